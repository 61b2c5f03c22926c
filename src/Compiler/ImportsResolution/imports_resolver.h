// Resolution of a script's imports: each imported file is loaded, its own imports resolved
// first, analysed on its own, and registered as a namespace (its exported QuickFunctions,
// its enums and the namespaces of its own imports) under the import's alias in the importing
// analysis's symbol table.
//
// Local files are read with a size cap; cloud files come from the on-disk cache or are
// downloaded over HTTP(S). Either is checked against its pinned digest, if any, and parsed.
// Only a cloud text that passed its check (or had none) is cached. Every failure is an
// import error record in the resolver's error manager.
//
// Which namespace an alias names: each file resolves its functions and enums through the
// aliases it declared itself. The top-level table also lists the namespaces of nested
// imports, but a nested file's alias never replaces one the analysed script declared.
//
// One resolver serves one top-level analysis, on its thread; it borrows the symbol table
// and the settings for its lifetime.
//
// A local file's parse, and its analysed namespace, are kept between resolutions
// (kept_imports.h): a later import of the same file takes them when the file's text is
// byte for byte the one they were made from, read at the same path, with the same settings
// and the same namespaces of its own imports; a file whose parse or analysis wrote a log
// line or recorded a report is made again each time, so it tells what it told.
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Common/result.h"
#include "Compiler/AST/qel_script.h"
#include "Compiler/Core/SectionAnalyzers/semantic_types.h"
#include "Compiler/ImportsResolution/cloud_file_cache.h"
#include "Compiler/ImportsResolution/import_keys.h"
#include "ErrorManager/error_manager.h"

namespace zelk {

/// The front end over one source text: lexer, CONFIG extraction and general parser, into
/// `manager` (which the CONFIG step configures), in the modes of the text's own CONFIG
/// section. Fails with "Parse errors in imported file: {earliest error}" when the parse stops,
/// or in Halt when it reports lexer or parser errors; in the other modes the parse recovers,
/// and its reports stay in `manager`. `source_path` names the file in the settings. A text
/// that writes no CONFIG section is read with `unwritten` (its importer's settings), when given.
Result<QelScript> parse_import_source(std::string_view text, const SharedErrorManager& manager,
                                      std::string source_path = {},
                                      const ErrorManagerSettings* unwritten = nullptr);

/// The whole local file at `path` as UTF-8 text. Only a regular file of at most `max_bytes`
/// is read; anything else fails at once with the reason ("file too large ({} bytes, max {})",
/// "not a regular file", or the system's error text).
Result<std::string> read_import_file(const std::string& path, std::uintmax_t max_bytes);

/// The functions a file exports: those without a scope or scoped exactly "global" (any case),
/// keyed by name, an unscoped one given the scope ["global"]. A later one replaces an earlier
/// one of the same name.
std::unordered_map<std::string, QuickFunctionDecl> export_functions(const QuickFuncsSection* section);
/// The values of every enum of the section: a field's explicit value, else one more than the
/// field before it (the first counts from 0).
std::unordered_map<std::string, EnumValueMap> export_enums(const EnumsSection* section);

class ImportsResolver {
 public:
  using SharedNamespace = std::shared_ptr<const NamespaceInfo>;
  using LocalNamespaces = std::map<std::string, SharedNamespace>;
  /// One loaded import: its parse, and (when `kept` between resolutions) the path it was
  /// read at, the text it was made from and the settings it was read with.
  struct LoadedImport {
    std::string path;
    std::string text;
    QelScript script;
    bool kept = false;
    ErrorManagerSettings settings{};
  };

  /// Deeper chains of nested imports are refused, so the recursion stays bounded.
  static constexpr std::size_t kMaxImportDepth = 64;
  /// Larger imported files are refused before they are read: a source is text written by
  /// hand, and a device or a runaway file must not be read into memory.
  static constexpr std::uintmax_t kMaxImportBytes = 10'485'760;

  ImportsResolver(SymbolTable& symbols, const ErrorManagerSettings& settings, SharedErrorManager error_manager,
                  std::string cache_directory);

  /// `$HOME/.zelk_cache`, or ".zelk_cache" under the working directory without a usable HOME.
  static std::string import_cache_directory();
  /// The directory of `settings.source_path` (empty for a bare file name); "." without one.
  static std::string base_directory(const ErrorManagerSettings& settings);
  /// See the free function of the same name.
  static std::string resolve_import_path(std::string_view base, std::string_view path) {
    return zelk::resolve_import_path(base, path);
  }

  /// Reads, verifies and parses one import. On failure records an import error and returns
  /// its text.
  Result<QelScript> load_import(const ImportDeclaration& decl, const std::string& resolved_path);
  /// Forgets every kept parse and namespace (kept_imports.h): the next resolution makes them
  /// again.
  static void forget_kept_imports();
  /// Resolves a loaded top-level import: its own imports, its analysis, and its namespace
  /// under `alias`. False after recording an import error (or when the file failed before).
  /// `declared_at`: the place of its declaration in the source being loaded.
  bool resolve_import(const std::string& alias, const QelScript& script, const std::string& resolved_path,
                      Position declared_at = {});
  /// The top-level loop over `declarations` relative to `base`; in Halt mode it stops at
  /// the first failure. Returns whether every import was loaded and resolved.
  bool resolve_all(const std::vector<ImportDeclaration>& declarations, const std::string& base);

  const SharedErrorManager& error_manager() const { return error_manager_; }
  /// Local files whose text is in `texts` are taken from there, not read (see ImportTexts);
  /// borrowed for the resolver's lifetime.
  void use_texts(const ImportTexts* texts) { texts_ = texts; }

 private:
  /// `key`: the import key of `resolved_path`. `loaded`: the import `script` is the parse of,
  /// when it came from `load_shared` (its namespace may then be kept), else null.
  bool resolve_file(const std::string& alias, const QelScript& script, const std::string& resolved_path,
                    const std::string& key, bool top_level, Position declared_at,
                    const std::shared_ptr<const LoadedImport>& loaded = nullptr);
  /// Runs `work` with `manager`'s log lines held and writes them straight after (nothing
  /// else writes meanwhile): whether it wrote none, which decides whether what it made may
  /// be kept for later loads.
  template <class Work>
  static bool writes_no_line(ErrorManager& manager, Work&& work) {
    std::vector<ErrorManager::HeldLogLine> lines;
    manager.hold_log(&lines);
    work();
    manager.hold_log(nullptr);
    for (const auto& line : lines) manager.write_log(line.level, line.message);
    return lines.empty();
  }
  /// `load_import`, the parse shared: a local file's parse is taken from those kept when its
  /// path and text match, and kept when it was made cleanly.
  Result<std::shared_ptr<const LoadedImport>> load_shared(const ImportDeclaration& decl,
                                                         const std::string& resolved_path);
  /// The namespace kept from an earlier resolution for the file of `key` parsed as `loaded`
  /// with these settings, alias, written path and own imports; null when there is none.
  SharedNamespace kept_namespace(const std::string& key, const std::shared_ptr<const LoadedImport>& loaded,
                                 const std::string& alias, const LocalNamespaces& local) const;
  /// The settings an imported file is read and analysed with, wherever it writes none of its
  /// own: a copy of the importing analysis's, naming the file (`path`), its own imports left
  /// to this resolver. A file's CONFIG section sets the modes its text is read in; its
  /// analysis always takes these.
  ErrorManagerSettings import_settings(const std::string& path) const;
  /// Keeps `ns`, made from `loaded` with the same inputs, for later resolutions.
  void keep_namespace(const std::string& key, const std::shared_ptr<const LoadedImport>& loaded,
                      const std::string& alias, const LocalNamespaces& local, const SharedNamespace& ns) const;
  /// After the top-level `decl` failed: unless a failure told since `told_before` names it at
  /// its declaration, tells the first one once more so (see Cause).
  void told_at_declaration(const ImportDeclaration& decl, const std::string& resolved, std::size_t told_before);
  /// Resolves the file's own imports into `local`; false at the first failure.
  bool resolve_nested(const QelScript& script, const std::string& key, LocalNamespaces& local);
  /// Analyses the file with only its own imports known, then enhances it (parameter
  /// defaults, dotted names of function bodies); the enhanced script is what the file
  /// exports. On failure records an import error and returns its text.
  Result<QelScript> process_imported_file(const QelScript& script, const std::string& key, const std::string& alias,
                                          const LocalNamespaces& seed);
  /// Lists `ns` under `alias` in the top-level table, unless a nested alias would replace one
  /// that the analysed script declared itself.
  void register_namespace(const std::string& alias, const SharedNamespace& ns, bool top_level);
  /// An import's checked text, and where it came from: a copy from the cache is fetched
  /// again when it does not parse, a download is cached only once it parses.
  struct FetchedText {
    std::string text;
    bool cached = false;
    bool downloaded = false;
    /// For a cloud file that redirects led elsewhere: where they led.
    std::optional<std::string> redirected_to = std::nullopt;
  };
  /// The outcome of parsing an import's text, with the manager its errors went to.
  struct ParsedText {
    Result<QelScript> script;
    SharedErrorManager file_manager;
    /// The parse wrote no log line and recorded nothing, so it may be kept.
    bool clean = false;
  };
  /// Whether the last `process_imported_file` wrote no log line and recorded nothing, so
  /// that its namespace may be kept.
  bool processed_cleanly_ = false;

  /// The checked text of a local or a cloud import; failures are recorded.
  Result<FetchedText> fetch_text(const ImportDeclaration& decl, const std::string& resolved_path);
  /// A cloud import's text: a malformed pin fails before the cache or the network is
  /// touched; then the cache (a copy that fails its pin is downloaded again, and kept when
  /// that download fails), else a download checked against the pin.
  Result<FetchedText> fetch_cloud_text(const ImportDeclaration& decl);
  /// The scheme check and the download of `decl.path`; the failure is recorded only when
  /// `record`.
  Result<FetchedText> download_cloud_text(const ImportDeclaration& decl, bool record);
  /// The folder the relative imports of the file of `key` are joined to: that of the URL a
  /// download of it was redirected to, as a browser resolves them, else of `key` itself.
  std::string base_of(const std::string& key) const;
  /// Parses `text` (an empty script for blank text) into a manager of its own; records
  /// nothing.
  ParsedText parse_text(const ImportDeclaration& decl, const std::string& resolved_path, std::string_view text);
  /// Logs, as warnings under the file's name and position, the errors a parse of an imported
  /// file recovered from (its own CONFIG chose a mode that goes on past them): its reports
  /// print as they arise, without telling which file they are in.
  void log_recovered_reports(const std::string& resolved_path, const ErrorManager& file_manager);
  /// Records the failure of `parsed` and returns its text.
  std::string report_parse_failure(const ImportDeclaration& decl, const std::string& resolved_path,
                                   ParsedText& parsed);
  /// Checks `text` against the declaration's pinned digest (when it has one); a failure is
  /// recorded unless `quiet`.
  Status check_pinned_digest(const ImportDeclaration& decl, const std::string& resolved_path, std::string_view text,
                             bool quiet = false);

  void import_error(ImportErrorKind kind, std::string message, const std::string& alias,
                    std::optional<std::string> path, std::optional<std::string> resolved,
                    std::optional<std::vector<std::string>> chain = std::nullopt, Position position = {},
                    std::optional<Position> declaration = std::nullopt);
  /// A Debug line, formatted only when it is written.
  template <class... Args>
  void debug(fmt::format_string<Args...> format, Args&&... args) const {
    if (debug_) error_manager_->log_debug(fmt::format(format, std::forward<Args>(args)...));
  }

  CloudFileCache cache_;
  std::vector<std::string> resolving_stack_;
  /// Beside each file of `resolving_stack_`: where the file before it (or the source being
  /// loaded) declares its import.
  std::vector<Position> declared_at_;
  SymbolTable& symbols_;
  const ErrorManagerSettings& settings_;
  SharedErrorManager error_manager_;
  std::unordered_set<std::string> resolving_;
  /// One namespace per import key, built once and shared by every import of that file.
  std::unordered_map<std::string, SharedNamespace> resolved_;
  /// A failure told: its kind and message, and whether it names an import of the source
  /// being loaded (`alias`), at its declaration, as a name read through that alias is told.
  struct Cause {
    ImportErrorKind kind;
    std::string message;
    std::string alias;
    bool names_top_level_import = false;
  };
  /// Every failure this resolver told, in order.
  std::vector<Cause> told_;
  /// Keys whose resolution failed, with the first failure told while each was resolved
  /// (another import of the file fails with it).
  std::unordered_map<std::string, Cause> failed_;
  /// Key -> the path as the first @IMPORTS naming the file wrote it.
  std::unordered_map<std::string, std::string> written_paths_;
  /// Key of a cloud file -> the URL its download was redirected to.
  std::unordered_map<std::string, std::string> redirected_;
  /// The aliases the analysed script declared; nested registrations leave them alone.
  std::unordered_set<std::string> top_level_aliases_;
  const ImportTexts* texts_ = nullptr;
  bool debug_ = false;
};

}  // namespace zelk
