// Loading one import: its text (a local file, or a cloud file from the cache or the
// network), the check against its pinned digest, and the parse.

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <tuple>
#include <vector>

#include "Common/interruption.h"
#include "Common/regular_file.h"
#include "Common/utf8.h"
#include "Compiler/Core/Tokenizer/config_token_splitter.h"
#include "Compiler/Core/Tokenizer/configured_scan.h"
#include "Compiler/Core/Tokenizer/lexer.h"
#include "Compiler/Core/Tokenizer/section_markers.h"
#include "Compiler/Core/general_parser.h"
#include "Compiler/ImportsResolution/cloud_provider.h"
#include "Compiler/ImportsResolution/hash_verifier.h"
#include "Compiler/ImportsResolution/imports_resolver.h"
#include "Compiler/ImportsResolution/kept_imports.h"

namespace zelk {

namespace {

// The syntax error a failed parse is named by: the first lexer error, else the parser error
// earliest in the file (sections parsed side by side record in the order they finish, so
// the earliest by place keeps the message the same from run to run). Nothing when neither
// stage recorded one.
struct SyntaxError {
  std::string message;
  Position position;
};

std::optional<SyntaxError> first_syntax_error(const ErrorManager& manager) {
  if (auto lexer_errors = manager.lexer_errors(); !lexer_errors.empty()) {
    const auto& first = lexer_errors.front();
    return SyntaxError{first.message, {first.line, first.column}};
  }
  const auto parser_errors = manager.parser_errors();
  if (parser_errors.empty()) return std::nullopt;
  const auto earliest = std::min_element(parser_errors.begin(), parser_errors.end(), [](const auto& a, const auto& b) {
    return std::tie(a.line, a.column) < std::tie(b.line, b.column);
  });
  return SyntaxError{earliest->message, {earliest->line, earliest->column}};
}

}  // namespace

Result<QelScript> parse_import_source(std::string_view text, const SharedErrorManager& manager,
                                      std::string source_path, const ErrorManagerSettings* unwritten) {
  text = without_byte_order_mark(text);
  const ReportSourceScope report_source(manager, text);
  // The file is scanned twice (its CONFIG section first): each lexer warning is told once.
  const LexerWarnings lexer_warnings(manager);
  ErrorManagerSettings lexer_settings = ErrorManagerSettings::default_settings();
  lexer_settings.source_path = source_path;
  SharedErrorManager scratch = ErrorManager::new_shared();
  scratch->set_log_sink([](std::string_view) {});
  // The file is read in the modes of its own CONFIG section, wherever that stands.
  ConfiguredScan scanned =
      scan_configured(text, std::move(lexer_settings), manager, scratch, source_path, unwritten);
  const ConfigExtraction& config = scanned.config;
  GeneralParser parser(std::move(scanned.split.other), config, config.settings, manager, /*concurrent=*/true, true);
  auto parsed = std::move(parser).parse();
  if (!parsed) return Err(fmt::format("Parse errors in imported file: {}", parsed.error().to_string()));
  // In Halt a syntax error fails the file; a mode that goes on past errors has recovered
  // from them, and the caller tells of each.
  if (config.settings.error_handling == ErrorHandlingMode::Halt) {
    if (auto first = first_syntax_error(*manager)) {
      return Err(fmt::format("Parse errors in imported file: {}", first->message));
    }
  }
  return std::move(parsed).value();
}

Result<std::string> read_import_file(const std::string& path, std::uintmax_t max_bytes) {
  auto text = read_regular_file(path, max_bytes);
  if (!text) return Err(std::move(text).error());
  if (!is_valid_utf8(*text)) return Err(invalid_utf8_error(*text));
  return text;
}

Status ImportsResolver::check_pinned_digest(const ImportDeclaration& decl, const std::string& resolved_path,
                                            std::string_view text, bool quiet) {
  if (!decl.verify_hash) return {};
  auto verified = HashVerifier::verify(text, *decl.verify_hash, decl.alias, resolved_path);
  if (!verified) {
    const HashVerificationError& error = verified.error();
    if (!quiet) {
      import_error(ImportErrorKind::HashVerificationFailed, error.message, decl.alias, decl.path, resolved_path,
                   std::nullopt, decl.position);
    }
    return Err(fmt::format("Hash verification failed: {}", error.to_string()));
  }
  debug("[ImportsResolver] Hash verification passed for '{}'", decl.alias);
  return {};
}

Result<ImportsResolver::FetchedText> ImportsResolver::fetch_cloud_text(const ImportDeclaration& decl) {
  debug("[ImportsResolver] Downloading cloud import: {}", decl.path);
  // A pin that cannot match anything is the fault, whatever the cache or the server holds.
  if (decl.verify_hash) {
    if (auto form = HashVerifier::check_form(*decl.verify_hash, decl.alias, decl.path); !form) {
      import_error(ImportErrorKind::HashVerificationFailed, form.error().message, decl.alias, decl.path, decl.path,
                   std::nullopt, decl.position);
      return Err(fmt::format("Hash verification failed: {}", form.error().to_string()));
    }
  }

  // The whole URL keys the cache: two queries may name two versions of a file.
  const std::string& url = decl.path;
  std::optional<std::string> rejected;
  if (cache_.is_cached(url)) {
    if (auto cached = cache_.get(url)) {
      if (check_pinned_digest(decl, decl.path, *cached, /*quiet=*/true))
        return FetchedText{std::move(*cached), true, false, cache_.redirected_to(url)};
      // A copy that does not match its pin (altered on disk, or cached before the pin
      // changed) is never used: the file is fetched once more.
      error_manager_->log_warning(fmt::format(
          "[ImportsResolver] Cached copy of '{}' failed hash verification; downloading it again", url));
      rejected = std::move(*cached);
    } else {
      debug("[ImportsResolver] Cache read failed, downloading fresh copy");
    }
  }

  auto downloaded = download_cloud_text(decl, /*record=*/!rejected);
  if (!downloaded) {
    // The mismatch is what is wrong; the copy stays, since nothing better replaced it.
    if (rejected) return Err(check_pinned_digest(decl, decl.path, *rejected).error());
    return Err(std::move(downloaded).error());
  }
  if (auto checked = check_pinned_digest(decl, decl.path, downloaded->text); !checked) {
    if (rejected) cache_.remove(url);  // the server's copy fails the pin as well
    return Err(std::move(checked).error());
  }
  return std::move(downloaded).value();
}

Result<ImportsResolver::FetchedText> ImportsResolver::download_cloud_text(const ImportDeclaration& decl, bool record) {
  std::string lower = decl.path;
  for (char& c : lower) c = ascii_lower(c);
  std::string refusal;
  if (lower.starts_with("https://") || lower.starts_with("http://")) {
    // Downloaded below.
  } else if (lower.starts_with("s3://")) {
    refusal = "S3 cloud imports are not yet supported in v1.0.0. Use a direct HTTPS URL instead: {}";
  } else if (lower.starts_with("azure://")) {
    refusal = "Azure Blob Storage imports are not yet supported in v1.0.0. Use a direct HTTPS URL instead: {}";
  } else if (lower.starts_with("gs://")) {
    refusal = "Google Cloud Storage imports are not yet supported in v1.0.0. Use a direct HTTPS URL instead: {}";
  } else {
    refusal = "Unsupported cloud URL scheme. Supported in v1.0.0: http://, https://. URL: {}";
  }
  if (!refusal.empty()) {
    std::string message = fmt::format(fmt::runtime(refusal), decl.path);
    if (record) {
      import_error(ImportErrorKind::CloudImportNotSupported, message, decl.alias, decl.path, decl.path, std::nullopt,
                   decl.position);
    }
    return Err(std::move(message));
  }

  HttpCloudProvider provider(error_manager_);
  auto downloaded = provider.download(decl.path);
  if (!downloaded) {
    std::string message = fmt::format("Cloud download failed: {}", downloaded.error().to_string());
    if (record) {
      import_error(ImportErrorKind::FileNotFound, message, decl.alias, decl.path, decl.path, std::nullopt,
                   decl.position);
    } else {
      error_manager_->log_warning(fmt::format("[ImportsResolver] {}", message));
    }
    return Err(std::move(message));
  }
  return FetchedText{std::move(downloaded).value(), false, true, provider.redirected_to()};
}

Result<ImportsResolver::FetchedText> ImportsResolver::fetch_text(const ImportDeclaration& decl,
                                                                 const std::string& resolved_path) {
  if (decl.is_cloud) return fetch_cloud_text(decl);
  debug("[ImportsResolver] Reading local import: {}", resolved_path);
  if (texts_ != nullptr) {
    if (auto held = texts_->find(resolved_path); held != texts_->end()) {
      if (auto checked = check_pinned_digest(decl, resolved_path, held->second); !checked) {
        return Err(std::move(checked).error());
      }
      return FetchedText{held->second};
    }
  }
  auto text = read_import_file(resolved_path, kMaxImportBytes);
  if (!text) {
    std::string message = fmt::format("Failed to read file: {}", text.error());
    import_error(ImportErrorKind::FileNotFound, message, decl.alias, decl.path, resolved_path, std::nullopt,
                 decl.position);
    return Err(std::move(message));
  }
  if (auto checked = check_pinned_digest(decl, resolved_path, *text); !checked) return Err(std::move(checked).error());
  return FetchedText{std::move(text).value()};
}

ImportsResolver::ParsedText ImportsResolver::parse_text(const ImportDeclaration& decl,
                                                        const std::string& resolved_path, std::string_view text) {
  if (is_blank_source(text)) {
    error_manager_->log_warning(fmt::format("[ImportsResolver] Imported file '{}' is empty", resolved_path));
    return ParsedText{QelScript{}, nullptr};
  }
  debug("[ImportsResolver] Parsing imported file '{}'", decl.alias);
  // A manager of the file's own: its CONFIG section configures it, and its records stay
  // apart from the importing analysis's.
  SharedErrorManager file_manager = ErrorManager::new_shared();
  const ErrorManagerSettings settings = import_settings(resolved_path);
  // Two kinds of line leave a parse apart from its manager: its unknown escapes, told once at
  // the end of the load, and its CONFIG section's validation lines, written straight out. A
  // parse that may have written either is not kept, so that every load writes them: a marker
  // counts in every spelling the lexer reads as one (`@config(` too).
  static constexpr std::string_view kConfig[] = {"CONFIG"};
  bool escapes = false;
  std::optional<Result<QelScript>> read;
  const bool quiet = writes_no_line(*file_manager, [&] {
    const LexerWarnings noted(file_manager);
    read.emplace(parse_import_source(text, file_manager, resolved_path, &settings));
    escapes = noted.any();
  });
  Result<QelScript> parsed = std::move(*read);
  const bool clean = parsed && quiet && !file_manager->has_errors() && !escapes &&
                     !shows_section_marker(text, kConfig);
  if (parsed) log_recovered_reports(resolved_path, *file_manager);
  return ParsedText{std::move(parsed), std::move(file_manager), clean};
}

void ImportsResolver::log_recovered_reports(const std::string& resolved_path, const ErrorManager& file_manager) {
  // In the order of the file: sections parsed side by side record as they finish.
  const auto lexer_errors = file_manager.lexer_errors();
  const auto parser_errors = file_manager.parser_errors();
  std::vector<std::tuple<std::size_t, std::size_t, std::string_view>> found;
  for (const auto& r : lexer_errors) found.emplace_back(r.line, r.column, r.message);
  for (const auto& r : parser_errors) found.emplace_back(r.line, r.column, r.message);
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return std::tie(std::get<0>(a), std::get<1>(a)) < std::tie(std::get<0>(b), std::get<1>(b));
  });
  for (const auto& [line, column, message] : found) {
    error_manager_->log_warning(fmt::format("[ImportsResolver] {}:{}:{}: {}", resolved_path, line, column, message));
  }
}

std::string ImportsResolver::report_parse_failure(const ImportDeclaration& decl, const std::string& resolved_path,
                                                  ParsedText& parsed) {
  // The record names the file's first syntax error at its place in that file; the text
  // returned is the parser's own (with its chain of causes). A parse that stopped without
  // any record (a section its features leave out) still leaves one, so the import cannot
  // pass unnoticed: in that file, with no place in it, imported at the declaration.
  const std::optional<SyntaxError> first = first_syntax_error(*parsed.file_manager);
  import_error(ImportErrorKind::ParseError,
               first ? fmt::format("Parse errors in imported file: {}", first->message) : parsed.script.error(),
               decl.alias, decl.path, resolved_path, std::nullopt, first ? first->position : Position{},
               decl.position);
  return std::move(parsed.script).error();
}


Result<QelScript> ImportsResolver::load_import(const ImportDeclaration& decl, const std::string& resolved_path) {
  auto loaded = load_shared(decl, resolved_path);
  if (!loaded) return Err(std::move(loaded).error());
  return (*loaded)->script.clone();
}

Result<std::shared_ptr<const ImportsResolver::LoadedImport>> ImportsResolver::load_shared(
    const ImportDeclaration& decl, const std::string& resolved_path) {
  auto fetched = fetch_text(decl, resolved_path);
  if (!fetched) return Err(std::move(fetched).error());
  // The parse reads nothing but the text (its own CONFIG section sets its modes) and names
  // the path it was read at; a cloud file keeps to the cloud cache's rules.
  const bool keepable = !decl.is_cloud && !is_blank_source(fetched->text);
  if (keepable) {
    auto kept = kept_store<LoadedImport>().find(resolved_path);
    if (kept && kept->path == resolved_path && kept->text == fetched->text &&
        kept->settings == import_settings(resolved_path)) {
      debug("[ImportsResolver] Parsing imported file '{}'", decl.alias);
      return kept;
    }
  }
  ParsedText parsed = parse_text(decl, resolved_path, fetched->text);
  if (!parsed.script && fetched->cached) {
    // A cached copy that does not parse (a server's bad answer, kept before) is never served
    // without asking the server again; when that fails, the copy's own fault is reported.
    error_manager_->log_warning(fmt::format(
        "[ImportsResolver] Cached copy of '{}' does not parse; downloading it again", decl.path));
    if (auto fresh = download_cloud_text(decl, /*record=*/false)) {
      if (auto checked = check_pinned_digest(decl, decl.path, fresh->text); !checked)
        return Err(std::move(checked).error());
      fetched = std::move(fresh);
      parsed = parse_text(decl, resolved_path, fetched->text);
    }
  }
  if (!parsed.script) return Err(report_parse_failure(decl, resolved_path, parsed));
  // Only a download that parses is kept, so a bad answer is not served again.
  if (fetched->downloaded) cache_.store(decl.path, fetched->text, fetched->redirected_to);
  if (fetched->redirected_to) redirected_.insert_or_assign(import_key(resolved_path), *fetched->redirected_to);
  // Reading @DLM modules and SECURITY blocks also writes to the process-wide log, which
  // cannot be told apart from other loads' lines: such a file is parsed anew each time.
  const QelScript& script = parsed.script.value();
  // A parse a request to stop cut short is never kept (interruption.h).
  if (!keepable || !parsed.clean || script.dlm || script.security || interrupt_requested()) {
    return std::make_shared<const LoadedImport>(LoadedImport{{}, {}, std::move(parsed.script).value(), false});
  }
  // Whatever the later stages make of it, the parse itself may serve the next load.
  const std::size_t bytes = fetched->text.size();
  auto kept = std::make_shared<const LoadedImport>(
      LoadedImport{resolved_path, std::move(fetched->text), std::move(parsed.script).value(), true,
                   import_settings(resolved_path)});
  kept_store<LoadedImport>().keep(resolved_path, kept, bytes);
  return kept;
}

}  // namespace zelk
