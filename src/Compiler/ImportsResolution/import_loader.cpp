// Loading one import: its text (a local file, or a cloud file from the cache or the
// network), the check against its pinned digest, and the parse.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <tuple>

#include "Common/utf8.h"
#include "Compiler/Core/Tokenizer/config_token_splitter.h"
#include "Compiler/Core/Tokenizer/lexer.h"
#include "Compiler/Core/general_parser.h"
#include "Compiler/ImportsResolution/cloud_provider.h"
#include "Compiler/ImportsResolution/hash_verifier.h"
#include "Compiler/ImportsResolution/imports_resolver.h"

namespace zelk {

namespace {

// Closes the descriptor on every path.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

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

Result<QelScript> parse_import_source(std::string_view text, const SharedErrorManager& manager) {
  text = without_byte_order_mark(text);
  const ReportSourceScope report_source(manager, text);
  Lexer lexer(text, manager->settings(), manager);
  TokenizeResult lexed = std::move(lexer).tokenize();
  SplitTokens split = split_config_tokens(std::move(lexed.tokens));
  ConfigExtractor extractor(manager);
  ConfigExtraction config = extractor.extract_from_tokens(split.config);
  GeneralParser parser(std::move(split.other), config, config.settings, manager, /*concurrent=*/true, true);
  auto parsed = std::move(parser).parse();
  if (!parsed) return Err(fmt::format("Parse errors in imported file: {}", parsed.error().to_string()));
  // A parse that went on past its errors (Continue, Recover) still fails the import.
  if (auto first = first_syntax_error(*manager)) {
    return Err(fmt::format("Parse errors in imported file: {}", first->message));
  }
  return std::move(parsed).value();
}

Result<std::string> read_import_file(const std::string& path, std::uintmax_t max_bytes) {
  // The system would read the path only up to the NUL: another file than the one named.
  if (path.find('\0') != std::string::npos) return Err(std::string("embedded null byte"));
  // Non-blocking, so that opening a FIFO does not wait for a writer; the type check below
  // then refuses it like any other file that is not a regular one.
  Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (file.fd < 0) return Err(std::string(std::strerror(errno)));
  struct stat status {};
  if (::fstat(file.fd, &status) != 0) return Err(std::string(std::strerror(errno)));
  if (S_ISDIR(status.st_mode)) return Err(std::string(std::strerror(EISDIR)));
  if (!S_ISREG(status.st_mode)) return Err(std::string("not a regular file"));
  auto too_large = [&](std::uintmax_t size) {
    return Err(fmt::format("file too large ({} bytes, max {})", size, max_bytes));
  };
  const auto size = static_cast<std::uintmax_t>(status.st_size);
  if (size > max_bytes) return too_large(size);
  std::string text(static_cast<std::size_t>(size), '\0');
  std::size_t filled = 0;
  // The size is a hint: the file may grow or shrink while it is read, so read to the end,
  // but never past the cap.
  while (true) {
    if (filled == text.size()) {
      if (text.size() >= max_bytes) {
        char probe = 0;
        ssize_t more = 0;
        do {
          more = ::read(file.fd, &probe, 1);
        } while (more < 0 && errno == EINTR);
        if (more > 0) return too_large(static_cast<std::uintmax_t>(text.size()) + 1);
        break;
      }
      text.resize(std::min<std::size_t>(text.size() + 4096, static_cast<std::size_t>(max_bytes)));
    }
    const ssize_t got = ::read(file.fd, text.data() + filled, text.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Err(std::string(std::strerror(errno)));
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  text.resize(filled);
  if (!is_valid_utf8(text)) return Err(std::string("stream did not contain valid UTF-8"));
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
  debug(fmt::format("[ImportsResolver] Hash verification passed for '{}'", decl.alias));
  return {};
}

Result<std::string> ImportsResolver::fetch_cloud_text(const ImportDeclaration& decl) {
  debug(fmt::format("[ImportsResolver] Downloading cloud import: {}", decl.path));
  const std::string url = url_without_query(decl.path);
  if (cache_.is_cached(url)) {
    if (auto cached = cache_.get(url)) {
      if (check_pinned_digest(decl, decl.path, *cached, /*quiet=*/true)) return std::move(*cached);
      // A copy that does not match its pin (altered on disk, or cached before the pin
      // changed) is never used: it is dropped and the file fetched once more.
      error_manager_->log_warning(fmt::format(
          "[ImportsResolver] Cached copy of '{}' failed hash verification; downloading it again", url));
      cache_.remove(url);
    } else {
      debug("[ImportsResolver] Cache read failed, downloading fresh copy");
    }
  }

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
    import_error(ImportErrorKind::CloudImportNotSupported, message, decl.alias, decl.path, decl.path, std::nullopt,
                 decl.position);
    return Err(std::move(message));
  }

  HttpCloudProvider provider(error_manager_);
  auto downloaded = provider.download(decl.path);
  if (!downloaded) {
    std::string message = fmt::format("Cloud download failed: {}", downloaded.error().to_string());
    import_error(ImportErrorKind::FileNotFound, message, decl.alias, decl.path, decl.path, std::nullopt,
                 decl.position);
    return Err(std::move(message));
  }
  std::string text = std::move(downloaded).value();
  // Only a text that passed its pin (or had none) is kept, so a bad download is not served
  // again on later loads.
  if (auto checked = check_pinned_digest(decl, decl.path, text); !checked) return Err(std::move(checked).error());
  cache_.store(url, text);
  return text;
}

Result<std::string> ImportsResolver::fetch_text(const ImportDeclaration& decl, const std::string& resolved_path) {
  if (decl.is_cloud) return fetch_cloud_text(decl);
  debug(fmt::format("[ImportsResolver] Reading local import: {}", resolved_path));
  auto text = read_import_file(resolved_path, kMaxImportBytes);
  if (!text) {
    std::string message = fmt::format("Failed to read file: {}", text.error());
    import_error(ImportErrorKind::FileNotFound, message, decl.alias, decl.path, resolved_path, std::nullopt,
                 decl.position);
    return Err(std::move(message));
  }
  if (auto checked = check_pinned_digest(decl, resolved_path, *text); !checked) return Err(std::move(checked).error());
  return text;
}

Result<QelScript> ImportsResolver::load_import(const ImportDeclaration& decl, const std::string& resolved_path) {
  auto text = fetch_text(decl, resolved_path);
  if (!text) return Err(std::move(text).error());
  if (is_blank_text(*text)) {
    error_manager_->log_warning(fmt::format("[ImportsResolver] Imported file '{}' is empty", resolved_path));
    return QelScript{};
  }
  debug(fmt::format("[ImportsResolver] Parsing imported file '{}'", decl.alias));
  // A manager of the file's own: its CONFIG section configures it, and its records stay
  // apart from the importing analysis's.
  SharedErrorManager file_manager = ErrorManager::new_shared();
  auto parsed = parse_import_source(*text, file_manager);
  if (!parsed) {
    // The record names the file's first syntax error at its place in that file; the text
    // returned is the parser's own (with its chain of causes). A parse that stopped without
    // any record still leaves one, at the declaration, so the import cannot pass unnoticed.
    if (auto first = first_syntax_error(*file_manager)) {
      import_error(ImportErrorKind::ParseError, fmt::format("Parse errors in imported file: {}", first->message),
                   decl.alias, decl.path, resolved_path, std::nullopt, first->position);
    } else {
      import_error(ImportErrorKind::ParseError, parsed.error(), decl.alias, decl.path, resolved_path, std::nullopt,
                   decl.position);
    }
    return Err(std::move(parsed).error());
  }
  return parsed;
}

}  // namespace zelk
