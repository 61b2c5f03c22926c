#include "Compiler/ImportsResolution/imports_resolver.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>

#include "Compiler/Core/Config/config_schema.h"
#include "Compiler/Core/SectionAnalyzers/general_semantic_analyzer.h"
#include "Compiler/Core/Tokenizer/config_token_splitter.h"
#include "Compiler/Core/Tokenizer/lexer.h"
#include "Compiler/Core/general_parser.h"

namespace zelk {

namespace fs = std::filesystem;

namespace {

bool is_url(std::string_view path) {
  return path.substr(0, 7) == "http://" || path.substr(0, 8) == "https://";
}

// Identifies an imported file for cycle and repeat detection: its canonical path, or the
// path as given when it cannot be canonicalised.
std::string import_key(const std::string& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(fs::path(path), ec);
  return ec ? path : canonical.string();
}

std::string display_name(const std::string& key) {
  fs::path p(key);
  std::string name = p.filename().string();
  return name.empty() ? key : name;
}

std::string parent_text(const std::string& path) { return fs::path(path).parent_path().string(); }

// The settings an imported file's own CONFIG section selects.
ErrorManagerSettings settings_of(const QelScript& script) {
  ConfigExtractor extractor(ErrorManager::new_shared());
  extractor.error_manager->set_log_sink([](std::string_view) {});
  ConfigExtraction extraction;
  if (script.config) extraction.config = *script.config;
  configure_error_manager(extractor, extraction);
  return extraction.settings;
}

}  // namespace

Result<QelScript> parse_import_source(std::string_view text, const SharedErrorManager& manager) {
  const ReportSourceScope report_source(manager, text);
  Lexer lexer(text, manager->settings(), manager);
  TokenizeResult lexed = std::move(lexer).tokenize();
  SplitTokens split = split_config_tokens(std::move(lexed.tokens));
  ConfigExtractor extractor(manager);
  ConfigExtraction config = extractor.extract_from_tokens(split.config);
  GeneralParser parser(std::move(split.other), config, config.settings, manager, /*concurrent=*/true, true);
  auto parsed = std::move(parser).parse();
  if (!parsed) return Err(fmt::format("Parse errors in imported file: {}", parsed.error().to_string()));
  if (auto lexer_errors = manager->lexer_errors(); !lexer_errors.empty()) {
    return Err(fmt::format("Parse errors in imported file: {}", lexer_errors.front().message));
  }
  if (auto parser_errors = manager->parser_errors(); !parser_errors.empty()) {
    // Sections parsed side by side record in the order they finish: name the earliest in
    // the file, so the message does not change from run to run.
    const auto earliest = std::min_element(parser_errors.begin(), parser_errors.end(), [](const auto& a, const auto& b) {
      return std::tie(a.line, a.column) < std::tie(b.line, b.column);
    });
    return Err(fmt::format("Parse errors in imported file: {}", earliest->message));
  }
  return std::move(parsed).value();
}

ImportsResolver::ImportsResolver(SymbolTable& symbols, const ErrorManagerSettings& settings,
                                 SharedErrorManager error_manager, std::string cache_directory)
    : cache_directory_(std::move(cache_directory)),
      symbols_(symbols),
      settings_(settings),
      error_manager_(std::move(error_manager)) {
  const DebugMode mode = error_manager_->is_debug_enabled();
  debug_ = mode != DebugMode::Off;
  verbose_ = mode == DebugMode::Verbose;
}

std::string ImportsResolver::import_cache_directory() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return (fs::path(home) / ".zelk_cache").string();
  return ".zelk_cache";
}

std::string ImportsResolver::base_directory(const ErrorManagerSettings& settings) {
  if (!settings.source_path || settings.source_path->empty()) return ".";
  fs::path path(*settings.source_path);
  if (path == path.root_path()) return ".";
  return path.parent_path().string();
}

std::string ImportsResolver::resolve_import_path(std::string_view base, std::string_view path) {
  if (!path.empty() && path.front() == '/') return std::string(path);
  std::string out(base);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(path);
  return out;
}

void ImportsResolver::import_error(ImportErrorKind kind, std::string message, const std::string& alias,
                                   std::optional<std::string> path, std::optional<std::string> resolved,
                                   std::optional<std::vector<std::string>> chain, Position position) {
  error_manager_->report_import_error(kind, std::move(message), alias, std::move(path), std::move(resolved),
                                      std::move(chain), static_cast<std::uint32_t>(position.line),
                                      static_cast<std::uint32_t>(position.column));
}

Result<QelScript> ImportsResolver::load_import(const ImportDeclaration& decl, const std::string& resolved_path) {
  auto fail = [&](ImportErrorKind kind, std::string message) -> Result<QelScript> {
    import_error(kind, message, decl.alias, decl.path, resolved_path, std::nullopt, decl.position);
    return Err(std::move(message));
  };
  if (decl.is_cloud) {
    return fail(ImportErrorKind::CloudImportNotSupported,
                fmt::format("Cloud imports are not supported yet: {}", decl.path));
  }
  if (decl.verify_hash) {
    // Accepting the file without checking the hash the source asks for would defeat it.
    return fail(ImportErrorKind::HashVerificationFailed,
                fmt::format("Hash verification failed: verifying imports is not supported yet ({})", resolved_path));
  }
  std::error_code ec;
  const auto size = fs::file_size(fs::path(resolved_path), ec);
  if (ec) {
    return fail(ImportErrorKind::FileNotFound, fmt::format("Failed to read file: {}: {}", resolved_path, ec.message()));
  }
  if (size > kMaxImportBytes) {
    return fail(ImportErrorKind::GeneralError,
                fmt::format("Failed to read file: {}: larger than {} bytes", resolved_path, kMaxImportBytes));
  }
  std::ifstream in(resolved_path, std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (!in && !in.eof()) {
    return fail(ImportErrorKind::FileNotFound, fmt::format("Failed to read file: {}", resolved_path));
  }
  const std::string text = std::move(buffer).str();
  if (text.empty()) return fail(ImportErrorKind::GeneralError, fmt::format("Imported file is empty: {}", resolved_path));
  SharedErrorManager file_manager = ErrorManager::new_shared();
  auto parsed = parse_import_source(text, file_manager);
  if (!parsed) return fail(ImportErrorKind::ParseError, parsed.error());
  return std::move(parsed).value();
}

bool ImportsResolver::resolve_import(const std::string& alias, QelScript script, const std::string& resolved_path) {
  return resolve_at_depth(alias, std::move(script), resolved_path, 0, nullptr);
}

bool ImportsResolver::resolve_nested(const std::vector<ImportDeclaration>& declarations, const std::string& base,
                                     std::size_t depth, std::unordered_map<std::string, SharedNamespace>* local) {
  bool all = true;
  for (const auto& decl : declarations) {
    const std::string resolved = decl.is_cloud ? decl.path : resolve_import_path(base, decl.path);
    if (debug_) error_manager_->log_debug(fmt::format("[ImportsResolver] Loading '{}' from '{}'", decl.alias, resolved));
    auto loaded = load_import(decl, resolved);
    bool ok = false;
    if (!loaded) {
      error_manager_->log_error(fmt::format("[ImportsResolver] Failed to load '{}': {}", decl.alias, loaded.error()));
    } else {
      SharedNamespace registered;
      ok = resolve_at_depth(decl.alias, std::move(loaded).value(), resolved, depth, &registered);
      if (!ok) {
        error_manager_->log_error(fmt::format("[ImportsResolver] Failed to resolve '{}'", decl.alias));
      } else if (local != nullptr) {
        local->insert_or_assign(decl.alias, std::move(registered));
      }
    }
    if (!ok) {
      all = false;
      if (settings_.error_handling == ErrorHandlingMode::Halt) break;
    }
  }
  return all;
}

bool ImportsResolver::resolve_at_depth(const std::string& alias, QelScript script, const std::string& resolved_path,
                                       std::size_t depth, SharedNamespace* registered) {
  const std::string key = import_key(resolved_path);
  if (depth >= kMaxImportDepth) {
    import_error(ImportErrorKind::GeneralError,
                 fmt::format("Import chain is deeper than {} files at '{}'", kMaxImportDepth, display_name(key)), alias,
                 resolved_path, key);
    return false;
  }
  if (resolving_.contains(key)) {
    std::vector<std::string> chain;
    for (const auto& k : resolving_stack_) chain.push_back(display_name(k));
    chain.push_back(display_name(key));
    import_error(ImportErrorKind::CircularDependency,
                 fmt::format("Circular dependency detected: {}", fmt::join(chain, " -> ")), alias, resolved_path, key,
                 chain);
    return false;
  }
  // The table gets its own copy under this alias (the file's own functions and enums; its
  // nested namespaces stay shared); the importer gets the shared namespace itself.
  auto register_ns = [&](const SharedNamespace& shared) {
    NamespaceInfo entry = shared->clone();
    entry.name = alias;
    symbols_.namespaces.insert_or_assign(alias, std::move(entry));
    if (registered != nullptr) *registered = shared;
  };
  if (auto done = resolved_.find(key); done != resolved_.end()) {
    register_ns(done->second);
    return true;
  }

  resolving_.insert(key);
  resolving_stack_.push_back(key);
  auto leave = [&] {
    resolving_stack_.pop_back();
    resolving_.erase(key);
  };

  std::unordered_map<std::string, SharedNamespace> local;
  if (script.imports && !script.imports->entries.empty()) {
    const std::string base = is_url(resolved_path) ? std::string(".") : parent_text(resolved_path);
    if (!resolve_nested(script.imports->entries, base.empty() ? "." : base, depth + 1, &local)) {
      leave();
      return false;
    }
  }

  ErrorManagerSettings file_settings = settings_of(script);
  file_settings.source_path = resolved_path;
  file_settings.skip_import_resolution = true;
  SharedErrorManager file_manager = ErrorManager::new_shared();
  file_manager->configure(file_settings);
  SymbolTable seed;
  for (const auto& [a, ns] : local) {
    NamespaceInfo entry = ns->clone();
    entry.name = a;
    seed.namespaces.emplace(a, std::move(entry));
  }
  GeneralSemanticAnalyzer analyzer(script, file_settings, file_manager,
                                   GeneralSemanticAnalyzer::import_options(file_settings), std::move(seed));
  SemanticAnalysisResult analysis = std::move(analyzer).analyze();
  leave();
  if (!analysis.success) {
    std::vector<std::string> messages;
    for (const auto& d : analysis.errors) messages.push_back(d.message);
    import_error(ImportErrorKind::SemanticError,
                 fmt::format("Semantic errors in imported file '{}': {}", display_name(key), fmt::join(messages, "; ")),
                 alias, resolved_path, key);
    return false;
  }

  NamespaceInfo ns;
  ns.name = alias;
  ns.path = key;
  if (script.quickfuncs) {
    for (const auto& decl : script.quickfuncs->entries) {
      QuickFunctionDecl exported = decl.clone();
      if (!exported.scopes) exported.scopes = std::vector<std::string>{"global"};
      ns.functions.insert_or_assign(decl.name, std::move(exported));
    }
  }
  if (analysis.symbol_table) ns.enums = std::move(analysis.symbol_table->enums);
  for (auto& [a, nested] : local) ns.local_imports.insert_or_assign(a, std::move(nested));
  auto shared = std::make_shared<const NamespaceInfo>(std::move(ns));
  resolved_.insert_or_assign(key, shared);
  register_ns(shared);
  return true;
}

bool ImportsResolver::resolve_all(const std::vector<ImportDeclaration>& declarations, const std::string& base) {
  error_manager_->log_info(
      fmt::format("[ImportsResolver] Resolving {} top-level import(s) from '{}'", declarations.size(), base));
  const bool all = resolve_nested(declarations, base, 0, nullptr);
  const std::size_t errors = error_manager_->import_errors().size();
  if (errors > 0) {
    error_manager_->log_warning(fmt::format("[ImportsResolver] Resolution completed with {} error(s)", errors));
  } else if (debug_) {
    error_manager_->log_info("[ImportsResolver] All top-level imports resolved successfully");
  }
  return all;
}

}  // namespace zelk
