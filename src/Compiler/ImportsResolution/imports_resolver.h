// Resolution of a script's imports: each imported file is loaded, its own imports resolved
// first, analysed on its own, and registered as a namespace (its QuickFunctions, its enums
// and the namespaces of its own imports) under the import's alias in the importing
// analysis's symbol table.
//
// Local files are supported. Cloud imports and hash verification are not yet: such an
// import fails with an import error that says so, never silently. Every failure is an
// import error record in the resolver's error manager.
//
// One resolver serves one top-level analysis, on its thread; it borrows the symbol table
// and the settings for its lifetime.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Common/result.h"
#include "Compiler/AST/qel_script.h"
#include "Compiler/Core/SectionAnalyzers/semantic_types.h"
#include "ErrorManager/error_manager.h"

namespace zelk {

/// The front end over one source text: lexer, CONFIG extraction and general parser, into
/// `manager` (which the CONFIG step configures). Fails with "Parse errors in imported file:
/// {first error}" when the parse stops or reports lexer or parser errors.
Result<QelScript> parse_import_source(std::string_view text, const SharedErrorManager& manager);

class ImportsResolver {
 public:
  using SharedNamespace = std::shared_ptr<const NamespaceInfo>;

  /// Deeper import chains are refused, so the recursion over nested imports stays bounded.
  static constexpr std::size_t kMaxImportDepth = 64;
  /// Imported files larger than this are refused before they are read whole.
  static constexpr std::uintmax_t kMaxImportBytes = 64u * 1024u * 1024u;

  ImportsResolver(SymbolTable& symbols, const ErrorManagerSettings& settings, SharedErrorManager error_manager,
                  std::string cache_directory);

  /// `$HOME/.zelk_cache`, or ".zelk_cache" under the working directory without a usable HOME.
  static std::string import_cache_directory();
  /// The directory of `settings.source_path` (empty for a bare file name); "." without one.
  static std::string base_directory(const ErrorManagerSettings& settings);
  /// `path` when it begins with "/", else `base` + "/" (unless empty or already ending in
  /// "/") + `path`. No normalisation.
  static std::string resolve_import_path(std::string_view base, std::string_view path);

  /// Reads and parses one import. On failure records an import error and returns its text.
  Result<QelScript> load_import(const ImportDeclaration& decl, const std::string& resolved_path);
  /// Resolves the file's own imports, analyses it and registers it under `alias`. False
  /// after recording an import error.
  bool resolve_import(const std::string& alias, QelScript script, const std::string& resolved_path);
  /// The top-level loop over `declarations` relative to `base`; in Halt mode it stops at
  /// the first failure. Returns whether every import was loaded and resolved.
  bool resolve_all(const std::vector<ImportDeclaration>& declarations, const std::string& base);

  const SharedErrorManager& error_manager() const { return error_manager_; }

 private:
  /// Resolves `declarations` of a file at `depth`, registering each into the top-level
  /// table and into `local`. Returns whether all succeeded.
  bool resolve_nested(const std::vector<ImportDeclaration>& declarations, const std::string& base, std::size_t depth,
                      std::unordered_map<std::string, SharedNamespace>* local);
  bool resolve_at_depth(const std::string& alias, QelScript script, const std::string& resolved_path,
                        std::size_t depth, SharedNamespace* registered);
  void import_error(ImportErrorKind kind, std::string message, const std::string& alias,
                    std::optional<std::string> path, std::optional<std::string> resolved,
                    std::optional<std::vector<std::string>> chain = std::nullopt, Position position = {});

  std::string cache_directory_;
  std::vector<std::string> resolving_stack_;
  SymbolTable& symbols_;
  const ErrorManagerSettings& settings_;
  SharedErrorManager error_manager_;
  std::unordered_set<std::string> resolving_;
  /// One namespace per import key, built once and shared by every import of that file.
  std::unordered_map<std::string, SharedNamespace> resolved_;
  bool debug_ = false;
  bool verbose_ = false;
};

}  // namespace zelk
