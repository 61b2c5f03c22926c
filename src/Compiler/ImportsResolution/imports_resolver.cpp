#include "Compiler/ImportsResolution/imports_resolver.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "Common/utf8.h"
#include "Compiler/Core/SectionAnalyzers/general_semantic_analyzer.h"
#include "Compiler/Core/SectionEnhancers/ast_enhancer.h"
#include "Compiler/ImportsResolution/kept_imports.h"

namespace zelk {

namespace fs = std::filesystem;

namespace {

// A file's namespace, and what it was made from: its analysis and enhancement read the
// parse, the importing analysis's settings and the namespaces of the file's own imports; the
// namespace records the alias and the written path too.
struct KeptNamespace {
  std::weak_ptr<const ImportsResolver::LoadedImport> loaded;
  ErrorManagerSettings settings;
  std::string alias;
  std::string written_path;
  ImportsResolver::LocalNamespaces local;
  ImportsResolver::SharedNamespace ns;
};

}  // namespace

void ImportsResolver::forget_kept_imports() {
  kept_store<LoadedImport>().clear();
  kept_store<KeptNamespace>().clear();
}

std::unordered_map<std::string, QuickFunctionDecl> export_functions(const QuickFuncsSection* section) {
  std::unordered_map<std::string, QuickFunctionDecl> functions;
  if (section == nullptr) return functions;
  for (const auto& decl : section->entries) {
    const bool global = !decl.scopes || (decl.scopes->size() == 1 && ascii_iequal(decl.scopes->front(), "global"));
    if (!global) continue;
    QuickFunctionDecl exported = decl.clone();
    if (!exported.scopes) exported.scopes = std::vector<std::string>{"global"};
    functions.insert_or_assign(decl.name, std::move(exported));
  }
  return functions;
}

std::unordered_map<std::string, EnumValueMap> export_enums(const EnumsSection* section) {
  std::unordered_map<std::string, EnumValueMap> enums;
  if (section == nullptr) return enums;
  for (const auto& decl : section->entries) {
    EnumValueMap values;
    std::int32_t next = 0;
    for (const auto& field : decl.fields) {
      const std::int32_t value = field.value.value_or(next);
      values.insert_or_assign(field.name, value);
      // Wraps like the 32-bit counter it is, instead of overflowing.
      next = static_cast<std::int32_t>(static_cast<std::uint32_t>(value) + 1u);
    }
    enums.insert_or_assign(decl.name, std::move(values));
  }
  return enums;
}

ImportsResolver::ImportsResolver(SymbolTable& symbols, const ErrorManagerSettings& settings,
                                 SharedErrorManager error_manager, std::string cache_directory)
    : cache_(std::move(cache_directory), error_manager),
      symbols_(symbols),
      settings_(settings),
      error_manager_(std::move(error_manager)) {
  debug_ = error_manager_->is_debug_enabled() != DebugMode::Off;
}

std::string ImportsResolver::import_cache_directory() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0' && is_valid_utf8(home)) {
    return (fs::path(home) / ".zelk_cache").string();
  }
  return ".zelk_cache";
}

std::string ImportsResolver::base_directory(const ErrorManagerSettings& settings) {
  if (!settings.source_path || settings.source_path->empty()) return ".";
  fs::path path(*settings.source_path);
  if (path == path.root_path()) return ".";
  return path.parent_path().string();
}

void ImportsResolver::import_error(ImportErrorKind kind, std::string message, const std::string& alias,
                                   std::optional<std::string> path, std::optional<std::string> resolved,
                                   std::optional<std::vector<std::string>> chain, Position position,
                                   std::optional<Position> declaration) {
  // A place in the imported file names the file that declares the import: the one being
  // resolved (nested), else the source being loaded. Anything else found while a file is
  // being resolved (its own analysis, or one of its own imports, failed) is in that file, at
  // `position` when there is one, and names where it is imported in turn.
  std::optional<std::string> importer;
  std::optional<std::string> declaring_file;
  // The stack entry the record names as the importer, when it is one: the file it is
  // imported by in turn (the source being loaded, for the first), and so on up.
  std::optional<std::size_t> named;
  if (declaration && !resolving_stack_.empty()) {
    importer = resolving_stack_.back();
    named = resolving_stack_.size() - 1;
  } else if (!declaration && !resolving_stack_.empty()) {
    declaring_file = resolving_stack_.back();
    declaration = declared_at_.back();
    if (resolving_stack_.size() >= 2) {
      importer = resolving_stack_[resolving_stack_.size() - 2];
      named = resolving_stack_.size() - 2;
    }
  }
  std::vector<std::pair<std::string, std::uint32_t>> outer;
  if (named) {
    for (std::size_t i = *named + 1; i-- > 0;) {
      outer.emplace_back(i > 0 ? resolving_stack_[i - 1] : std::string(),
                         static_cast<std::uint32_t>(declared_at_[i].line));
    }
  }
  told_.push_back(Cause{kind, message, alias, !importer && (!declaring_file || resolved == declaring_file)});
  error_manager_->report_import_error(kind, std::move(message), alias, std::move(path), std::move(resolved),
                                      std::move(chain), static_cast<std::uint32_t>(position.line),
                                      static_cast<std::uint32_t>(position.column), std::nullopt, declaration,
                                      std::move(importer), std::move(declaring_file), std::move(outer));
}

void ImportsResolver::register_namespace(const std::string& alias, const SharedNamespace& ns, bool top_level) {
  if (!top_level && top_level_aliases_.contains(alias)) return;
  // The table entry is a copy carrying the alias it is listed under; nested namespaces stay
  // shared with every other import of the same file.
  NamespaceInfo entry = ns->clone();
  entry.name = alias;
  symbols_.namespaces.insert_or_assign(alias, std::move(entry));
}

bool ImportsResolver::resolve_import(const std::string& alias, const QelScript& script,
                                     const std::string& resolved_path, Position declared_at) {
  return resolve_file(alias, script, resolved_path, import_key(resolved_path), /*top_level=*/true, declared_at);
}

std::string ImportsResolver::base_of(const std::string& key) const {
  const auto redirected = redirected_.find(key);
  return import_base_directory(redirected == redirected_.end() ? key : redirected->second);
}

bool ImportsResolver::resolve_nested(const QelScript& script, const std::string& key, LocalNamespaces& local) {
  const std::string base = base_of(key);
  // A file that came from the network imports only from the network: its relative paths
  // resolve against its URL and are downloaded from there, and an absolute path, which would
  // name a file of this machine, is refused. Remote text must never read local files.
  const bool remote = is_url_import(key);
  for (const auto& written : script.imports->entries) {
    ImportDeclaration downloaded;
    if (remote && !written.is_cloud) {
      if (written.path.starts_with('/')) {
        import_error(ImportErrorKind::InvalidPath,
                     fmt::format("Remote file '{}' may not import the local file '{}'", key, written.path),
                     written.alias, written.path, written.path, std::nullopt, written.position);
        return false;
      }
      downloaded = written;
      downloaded.is_cloud = true;
      downloaded.path = resolve_import_path(base, written.path);
    }
    const ImportDeclaration& decl = downloaded.is_cloud ? downloaded : written;
    const std::string resolved = decl.is_cloud ? decl.path : resolve_import_path(base, decl.path);
    const std::string nested_key = import_key(resolved);
    if (resolving_.contains(nested_key)) {
      import_error(ImportErrorKind::CircularDependency,
                   fmt::format("Circular dependency detected: {}", format_import_chain(resolving_stack_, nested_key)),
                   decl.alias, decl.path, nested_key, import_chain_names(resolving_stack_, nested_key),
                   decl.position);
      return false;
    }
    // A file reached again (a diamond, or a second alias) is the same namespace, looked up
    // by its key: the alias it was first registered under may name another file by now.
    if (auto done = resolved_.find(nested_key); done != resolved_.end()) {
      local.insert_or_assign(decl.alias, done->second);
      register_namespace(decl.alias, done->second, /*top_level=*/false);
      continue;
    }
    if (auto failed = failed_.find(nested_key); failed != failed_.end()) {
      // Failed before: this import fails for the same reason, told here too.
      import_error(failed->second.kind, failed->second.message, decl.alias, decl.path, nested_key, std::nullopt,
                   decl.position);
      return false;
    }
    if (resolving_stack_.size() >= kMaxImportDepth) {
      import_error(ImportErrorKind::GeneralError,
                   fmt::format("Import nesting too deep (max {}): {}", kMaxImportDepth,
                               format_import_chain(resolving_stack_, nested_key)),
                   decl.alias, decl.path, nested_key, import_chain_names(resolving_stack_, nested_key),
                   decl.position);
      return false;
    }
    debug("[ImportsResolver] Loading '{}' from '{}'", decl.alias, resolved);
    written_paths_.try_emplace(nested_key, written.path);
    auto loaded = load_shared(decl, resolved);
    if (!loaded) return false;
    if (!resolve_file(decl.alias, (*loaded)->script, resolved, nested_key, /*top_level=*/false, decl.position,
                      *loaded)) {
      return false;
    }
    if (auto done = resolved_.find(nested_key); done != resolved_.end()) local.insert_or_assign(decl.alias, done->second);
  }
  return true;
}

bool ImportsResolver::resolve_file(const std::string& alias, const QelScript& script, const std::string& resolved_path,
                                   const std::string& key, bool top_level, Position declared_at,
                                   const std::shared_ptr<const LoadedImport>& loaded) {
  if (resolving_.contains(key)) {
    import_error(ImportErrorKind::CircularDependency,
                 fmt::format("Circular dependency detected: {}", format_import_chain(resolving_stack_, key)), alias,
                 resolved_path, key, import_chain_names(resolving_stack_, key));
    return false;
  }
  if (auto done = resolved_.find(key); done != resolved_.end()) {
    debug("[ImportsResolver] Import '{}' already resolved, skipping", alias);
    register_namespace(alias, done->second, top_level);
    return true;
  }
  // Processing it again would only repeat its errors: this import fails for the same
  // reason, told at its own declaration.
  if (auto failed = failed_.find(key); failed != failed_.end()) {
    import_error(failed->second.kind, failed->second.message, alias, resolved_path, key, std::nullopt, declared_at);
    return false;
  }
  if (resolving_stack_.size() >= kMaxImportDepth) {
    import_error(ImportErrorKind::GeneralError,
                 fmt::format("Import nesting too deep (max {}): {}", kMaxImportDepth,
                             format_import_chain(resolving_stack_, key)),
                 alias, resolved_path, key, import_chain_names(resolving_stack_, key));
    return false;
  }

  resolving_.insert(key);
  resolving_stack_.push_back(key);
  declared_at_.push_back(declared_at);
  const std::size_t told_before = told_.size();
  auto finish = [&](bool ok) {
    resolving_stack_.pop_back();
    declared_at_.pop_back();
    resolving_.erase(key);
    // What it failed of is the first failure told while it was resolved.
    if (!ok) {
      failed_.emplace(key, told_.size() > told_before
                               ? told_[told_before]
                               : Cause{ImportErrorKind::GeneralError, fmt::format("Import '{}' failed", alias), alias});
    }
    return ok;
  };

  LocalNamespaces local;
  if (script.imports && !resolve_nested(script, key, local)) return finish(false);

  std::vector<std::string> seeded;
  seeded.reserve(local.size());
  for (const auto& entry : local) seeded.push_back(entry.first);
  debug("[ImportsResolver] Seeding '{}' enhancement with {} namespace(s): [{}]", alias, local.size(),
        fmt::join(seeded, ", "));
  if (SharedNamespace kept = kept_namespace(key, loaded, alias, local)) {
    // What the analysis, the enhancement and the export would make again; their debug lines
    // are written as they would write them.
    const std::size_t declared = script.quickfuncs ? script.quickfuncs->entries.size() : 0;
    const std::size_t exported = kept->functions.size();
    debug("[ImportsResolver] Running semantic analysis on '{}' with {} seeded namespace(s)", alias,
          local.size());
    debug("[ImportsResolver] Running AST enhancement on '{}'", alias);
    debug("[ImportsResolver] Processed '{}' ({} functions)", alias, declared);
    if (script.quickfuncs) {
      debug("[ImportsResolver] Extracted {}/{} functions from '{}' ({} scoped, not exported)", exported,
            declared, alias, declared > exported ? declared - exported : 0);
    }
    debug("[ImportsResolver] Registered namespace '{}' with {} functions, {} enums, {} local imports",
          alias, exported, kept->enums.size(), local.size());
    resolved_.insert_or_assign(key, kept);
    register_namespace(alias, kept, top_level);
    return finish(true);
  }
  auto processed = process_imported_file(script, key, alias, local);
  if (!processed) return finish(false);
  const QelScript& enhanced = processed.value();

  NamespaceInfo ns;
  ns.name = alias;
  ns.path = key;
  if (auto written = written_paths_.find(key); written != written_paths_.end()) ns.written_path = written->second;
  const LocalNamespaces seed = processed_cleanly_ && loaded && loaded->kept ? local : LocalNamespaces{};
  ns.functions = export_functions(enhanced.quickfuncs ? &*enhanced.quickfuncs : nullptr);
  ns.enums = export_enums(enhanced.enums ? &*enhanced.enums : nullptr);
  if (enhanced.quickfuncs) {
    for (const QuickFunctionDecl& decl : enhanced.quickfuncs->entries) {
      if (!ns.functions.contains(decl.name)) ns.private_functions.try_emplace(decl.name, decl.clone());
    }
    const std::size_t declared = enhanced.quickfuncs->entries.size();
    const std::size_t exported = ns.functions.size();
    debug("[ImportsResolver] Extracted {}/{} functions from '{}' ({} scoped, not exported)", exported,
          declared, alias, declared > exported ? declared - exported : 0);
  }
  debug("[ImportsResolver] Registered namespace '{}' with {} functions, {} enums, {} local imports", alias,
        ns.functions.size(), ns.enums.size(), local.size());
  ns.local_imports = std::move(local);
  auto shared = std::make_shared<const NamespaceInfo>(std::move(ns));
  if (processed_cleanly_ && loaded && loaded->kept) keep_namespace(key, loaded, alias, seed, shared);
  resolved_.insert_or_assign(key, shared);
  register_namespace(alias, shared, top_level);
  return finish(true);
}

namespace {

bool same_namespaces(const ImportsResolver::LocalNamespaces& a, const ImportsResolver::LocalNamespaces& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) {
           return x.first == y.first && x.second == y.second;
         });
}

}  // namespace

ImportsResolver::SharedNamespace ImportsResolver::kept_namespace(const std::string& key,
                                                                 const std::shared_ptr<const LoadedImport>& loaded,
                                                                 const std::string& alias,
                                                                 const LocalNamespaces& local) const {
  if (!loaded || !loaded->kept) return nullptr;
  const auto kept = kept_store<KeptNamespace>().find(key);
  if (!kept) return nullptr;
  // The same parse, still alive (so no other can stand at its address): the same path and
  // text. The namespaces of the file's own imports compare by identity likewise, so a
  // changed nested file, made again, makes this one again too.
  if (kept->loaded.lock() != loaded) return nullptr;
  const auto written = written_paths_.find(key);
  const std::string& written_path = written == written_paths_.end() ? std::string() : written->second;
  if (kept->settings != import_settings(key) || kept->alias != alias || kept->written_path != written_path ||
      !same_namespaces(kept->local, local)) {
    return nullptr;
  }
  return kept->ns;
}

void ImportsResolver::keep_namespace(const std::string& key, const std::shared_ptr<const LoadedImport>& loaded,
                                     const std::string& alias, const LocalNamespaces& local,
                                     const SharedNamespace& ns) const {
  auto kept = std::make_shared<const KeptNamespace>(
      KeptNamespace{loaded, import_settings(key), alias, ns->written_path, local, ns});
  kept_store<KeptNamespace>().keep(key, std::move(kept), loaded->text.size());
}

ErrorManagerSettings ImportsResolver::import_settings(const std::string& path) const {
  ErrorManagerSettings file_settings = settings_;
  file_settings.source_path = path;
  file_settings.skip_import_resolution = true;
  return file_settings;
}

Result<QelScript> ImportsResolver::process_imported_file(const QelScript& script, const std::string& key,
                                                         const std::string& alias, const LocalNamespaces& seed) {
  processed_cleanly_ = false;
  const ErrorManagerSettings file_settings = import_settings(key);
  SharedErrorManager file_manager = ErrorManager::new_shared();
  file_manager->configure(file_settings);
  // Only the file's own imports are known to it, under the aliases it declared.
  SymbolTable table;
  for (const auto& [local_alias, ns] : seed) {
    NamespaceInfo entry = ns->clone();
    entry.name = local_alias;
    table.namespaces.emplace(local_alias, std::move(entry));
  }
  debug("[ImportsResolver] Running semantic analysis on '{}' with {} seeded namespace(s)", alias,
        seed.size());
  std::optional<SemanticAnalysisResult> analysed;
  const bool quiet = writes_no_line(*file_manager, [&] {
    GeneralSemanticAnalyzer analyzer(script, file_settings, file_manager,
                                     GeneralSemanticAnalyzer::import_options(file_settings), std::move(table));
    analysed.emplace(std::move(analyzer).analyze());
  });
  const SemanticAnalysisResult& analysis = *analysed;
  if (!analysis.success) {
    // A version finding's text names its section already ("DLM: ..."); its kind name is no code.
    const std::string first = analysis.errors.empty()                      ? std::string("Unknown semantic error")
                              : analysis.errors.front().code == "SEM_VERSION" ? analysis.errors.front().message
                                  : fmt::format("{}: {}", analysis.errors.front().name, analysis.errors.front().message);
    // Placed in the file itself (this file is the top of the resolving stack), so the
    // detail names it with the line and column, then each importer up to the source.
    const Position place = analysis.errors.empty() ? Position{}
                                                   : analysis.errors.front().position.value_or(Position{});
    import_error(ImportErrorKind::SemanticError,
                 fmt::format("Semantic analysis failed for '{}': {} (total: {} errors)", alias, first,
                             analysis.errors.size()),
                 alias, key, key, std::nullopt, place);
    return Err(fmt::format("Semantic analysis failed for '{}'", alias));
  }
  debug("[ImportsResolver] Running AST enhancement on '{}'", alias);
  const bool file_debug = file_settings.debug_mode != DebugMode::Off;
  AstEnhancer enhancer(file_settings, ERROR_MANAGER(), file_debug, file_settings.debug_mode == DebugMode::Verbose,
                       /*log_to_caller=*/false);
  EnhancementResult enhanced = std::move(enhancer).enhance(script, analysis);
  if (!enhanced.success) {
    import_error(ImportErrorKind::EnhancementError,
                 fmt::format("AST enhancement failed for '{}': {} errors, {} warnings", alias, enhanced.errors.size(),
                             enhanced.warnings.size()),
                 alias, key, key);
    return Err(fmt::format("AST enhancement failed for '{}'", alias));
  }
  // The enhancer writes only in debug mode (to the process-wide manager, which is not held).
  processed_cleanly_ = quiet && !file_manager->has_errors() && enhanced.errors.empty() &&
                       enhanced.warnings.empty() && file_settings.debug_mode == DebugMode::Off && !debug_;
  debug("[ImportsResolver] Processed '{}' ({} functions)", alias,
        enhanced.script.quickfuncs ? enhanced.script.quickfuncs->entries.size() : 0);
  return std::move(enhanced.script);
}

void ImportsResolver::told_at_declaration(const ImportDeclaration& decl, const std::string& resolved,
                                          std::size_t told_before) {
  // The source reads the file through this alias: a failure found deeper (a cycle, a file it
  // imports) is told once more under it, at its declaration, so that the alias is known as an
  // import that failed, and why.
  if (told_before >= told_.size()) return;
  for (std::size_t i = told_before; i < told_.size(); ++i) {
    if (told_[i].names_top_level_import && told_[i].alias == decl.alias) return;
  }
  const Cause cause = told_[told_before];
  import_error(cause.kind, cause.message, decl.alias, decl.path, resolved, std::nullopt, decl.position);
}

bool ImportsResolver::resolve_all(const std::vector<ImportDeclaration>& declarations, const std::string& base) {
  error_manager_->log_info(
      fmt::format("[ImportsResolver] Resolving {} top-level import(s) from '{}'", declarations.size(), base));
  for (const auto& decl : declarations) top_level_aliases_.insert(decl.alias);
  bool all = true;
  for (const auto& decl : declarations) {
    const std::string resolved = decl.is_cloud ? decl.path : resolve_import_path(base, decl.path);
    debug("[ImportsResolver] Loading '{}' from '{}'", decl.alias, resolved);
    const std::string key = import_key(resolved);
    written_paths_.try_emplace(key, decl.path);
    const std::size_t told_before = told_.size();
    auto loaded = load_shared(decl, resolved);
    bool ok = false;
    if (!loaded) {
      error_manager_->log_error(fmt::format("[ImportsResolver] Failed to load '{}': {}", decl.alias, loaded.error()));
    } else if (!(ok = resolve_file(decl.alias, (*loaded)->script, resolved, key, /*top_level=*/true, decl.position,
                                   *loaded))) {
      error_manager_->log_error(fmt::format("[ImportsResolver] Failed to resolve '{}'", decl.alias));
    }
    if (!ok) {
      told_at_declaration(decl, resolved, told_before);
      all = false;
      if (settings_.error_handling == ErrorHandlingMode::Halt) break;
    }
  }
  const std::size_t errors = error_manager_->import_errors().size();
  if (errors > 0) {
    error_manager_->log_warning(fmt::format("[ImportsResolver] Resolution completed with {} error(s)", errors));
  } else if (debug_ && all) {
    error_manager_->log_info("[ImportsResolver] All top-level imports resolved successfully");
  }
  return all;
}

}  // namespace zelk
