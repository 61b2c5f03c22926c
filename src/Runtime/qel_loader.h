// QelLoader: the object through which a `.zelk` file or source string becomes a `QelData`.
//
// A load reads the source, compiles it through the compile pipeline (compile_pipeline.h)
// and flattens the resolved tree into the data store (qel_data.h). `load_text` can answer a
// repeated load of an unchanged file from the loader's load cache (load_cache.h) when the
// options enable caching. `hot_reload_mtime` and `hot_reload` serve a file watcher.
//
// A file whose DLM section names a compressor or an encryptor also writes its packed,
// compressed and encrypted form "{stem}.zelk.enc" with the key file "{stem}.zelk.key"
// (qel_loader_dlm.cpp); `load_encrypted` reads such a pair back. A DLM section that names
// only an auditor writes no pair: the load writes its entry to the "{stem}.zelk.au" audit
// file in the output folder and returns the data as usual.
//
/// Ownership and threads: a loader owns one ErrorManager, which every load operation clears
/// at its start, reconfigures from the source's CONFIG section and logs and reports through,
/// and its cache. Loads on one loader from several threads are memory-safe (the cache has
/// its own lock, the ErrorManager its own), but they share that one manager: its records,
/// settings and clearing mix, so a syntax error of one load can stop another in Halt mode.
/// Give each thread its own loader for independent outcomes.
#pragma once

#include <chrono>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Common/result.h"
#include "Compiler/AST/qel_script.h"
#include "Compiler/DLM/dlm_secrets.h"
#include "ErrorManager/error_manager.h"
#include "ErrorManager/error_settings.h"
#include "Runtime/exported_enum_names.h"
#include "Runtime/qel_data.h"

namespace zelk {

class LoadCache;

/// The options of one load.
struct QelLoadOptions {
  /// Password of an encrypted load (wiped when the options are released).
  std::optional<SecretText> password;
  /// Key file of an encrypted load.
  std::optional<std::string> key_path;
  /// Key file text of an encrypted load (only with `allow_direct_key_content`).
  std::optional<std::string> key_content;
  /// Key file address of an encrypted load (only with `allow_url_key_loading`).
  std::optional<std::string> key_url;
  /// Folder of the DLM outputs of a file load; the source's folder when absent.
  std::optional<std::string> output_dir;
  /// Further folders searched for the key file of an encrypted load.
  std::optional<std::vector<std::string>> key_search_dirs;
  /// Set by callers; read by no load operation.
  std::chrono::nanoseconds timeout = std::chrono::seconds(10);
  bool allow_url_key_loading = false;
  bool allow_direct_key_content = false;
  /// Set true by callers; read by no load operation.
  bool reserved_flag = true;
  /// `load_text` fails when the compiled source has no DATA section.
  bool throw_on_missing_sections = false;
  /// `load_text` answers from and fills the loader's load cache.
  bool enable_caching = false;
  /// Compatibility mode of `load_text`'s compile: 0 Strict, 1 Permissive, 2 BestEffort,
  /// 3 Strict (only the two low bits count).
  std::uint8_t compile_mode = 0;

  /// A copy with `password` set.
  QelLoadOptions with_password(std::string value) const;
  /// A copy with `key_content` set.
  QelLoadOptions with_key_content(std::string value) const;
};

/// The compatibility mode `compile_mode` selects.
CompatibilityMode compile_mode_to_compatibility(std::uint8_t compile_mode);

/// A file's modification time since the Unix epoch; `nanoseconds` lies in 0..999,999,999.
struct FileTime {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  friend bool operator==(const FileTime&, const FileTime&) = default;
};

/// What tells one version of a file from another without reading it: the modification time,
/// the size (an edit within the clock's resolution usually changes it), the device and inode
/// (a file replaced by another, say by a rename or a copy that keeps the time, is another
/// file even when time and size agree), and the status-change time, which every write and
/// rename moves and no program can set back (a time restored with `utime` still shows).
/// A path that goes through symbolic links names another version whenever one of them is
/// pointed elsewhere, however old the files they point at: the newest change of those links
/// is part of the stamp, as a write's times are.
struct FileStamp {
  FileTime modified;
  std::uint64_t size = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  FileTime changed;
  /// The newest status-change time of the links the path goes through (zero for none).
  FileTime links_changed;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

class QelLoader {
 public:
  /// A loader with its own fresh ErrorManager and an empty cache. Never fails.
  QelLoader();
  /// Builds the process-wide tables every load reads (the built-in names the analysis
  /// checks, the active version's features, the CONFIG defaults, the enum registry), reserves the store's first
  /// slabs and reads the calling thread's stack bounds: what the first load of a process
  /// would otherwise do. For a host to call once at its start; calling it again,
  /// or never, changes nothing but when they are built.
  static void prepare_process();
  ~QelLoader();
  QelLoader(QelLoader&&) noexcept;
  QelLoader& operator=(QelLoader&&) noexcept;
  QelLoader(const QelLoader&) = delete;
  QelLoader& operator=(const QelLoader&) = delete;

  /// Reads, compiles and flattens the `.zelk` file at `path`. Errors: "File not found: {}"
  /// (no such file), "Cannot access file {}: {}" (any other metadata failure, with the
  /// system's text), "Failed to read file {}: {}", the compile error text, "Expected @DATA
  /// section not found in '{}'", the DLM output texts ("Failed to create output directory
  /// {}: {}", "Binary serialization failed: [...]", "DLM pipeline failed: [...]"; a failed
  /// load removes the folders it created and leaves an earlier output pair as it was), or
  /// the auditor's texts (an unknown auditor, "Failed to start audit: {}", "Failed to
  /// finalize audit: {}").
  Result<QelData> load_text(const std::string& path, const QelLoadOptions& options);
  /// Compiles and flattens source text under the name "<string_input>", Strict mode, no
  /// cache, no DLM outputs. Errors: "Source string is empty" (empty or white space only, a
  /// byte-order mark aside), or the compile error text.
  Result<QelData> load_from_str(std::string_view source);
  /// The same for text an export wrote: before flattening, the enums the text names by a key
  /// of `original_enum_names` (the writer's substitutes) take back the name it maps to
  /// (exported_enum_names.h). Further error: the `restore_enum_names` text.
  Result<QelData> load_from_str(std::string_view source, const EnumRenames& original_enum_names);
  /// `load_from_str` of a text whose DATA section the literal route would read into `store`
  /// (import_store.h), given as `config_source`, that text without its DATA section. nullopt
  /// when that route would not run for the text: the caller loads the whole text instead.
  std::optional<Result<QelData>> load_with_store(std::string_view config_source, FlatMap store);
  /// Loads a `.zelk.enc` file: finds its key (`key_content`, `key_path`, `key_url`, or
  /// "{stem}.zelk.key" beside the file and then in `key_search_dirs`), parses the key text in
  /// memory, decrypts (with `password` when the key file is password-protected), decompresses
  /// and unpacks. Nothing is compiled and no file is written. Errors: "Encrypted file not
  /// found: {}", the key-search texts, "Failed to parse key file content: {}", "File is not
  /// password-protected", "Password required for decryption. ...", "Reverse pipeline failed:
  /// [...]", "Binary deserialization failed: [...]".
  Result<QelData> load_encrypted(const std::string& path, const QelLoadOptions& options);

  /// The loader's compile entry (compile_pipeline.h) over its own ErrorManager.
  Result<QelScript> compile_source(std::string_view source, std::string source_name, CompatibilityMode mode);

  /// The loader's ErrorManager (records and log of the last operation).
  const SharedErrorManager& error_manager() const { return error_manager_; }
  /// Number of cached loads (for tests and diagnostics).
  std::size_t cache_size() const;

 private:
  struct DlmOutcome {
    std::vector<std::string> modules;
    std::optional<std::string> encrypted_file;
    std::optional<std::string> key_file;
    std::optional<std::string> audit_file;
    bool encrypted = false;
    bool compressed = false;
  };
  /// Packs, compresses and encrypts `script` into the output pair of the file at `path`.
  Result<DlmOutcome> write_dlm_outputs(const std::string& path, const QelLoadOptions& options,
                                       const QelScript& script);
  /// Appends the audit entry of a file whose DLM section names an auditor and nothing that
  /// writes data. Errors: "Failed to create output directory {}: {}", "Unknown auditor
  /// subtype: {}", "Failed to start audit: {}", "Failed to finalize audit: {}".
  Result<DlmOutcome> write_audit_only(const std::string& path, const QelLoadOptions& options, const QelScript& script);

  SharedErrorManager error_manager_;
  /// Behind a pointer so that the loader stays movable while the cache holds a mutex.
  std::unique_ptr<LoadCache> cache_;
};

/// The current time in UTC, as loads stamp their data.
QelDateTime loader_utc_now();

/// Flattens a compiled script as a load from a string does: version "1.0.0", loaded now,
/// not encrypted, no DLM outputs. Errors as `QelData::from_script`.
Result<QelData> data_from_compiled_script(QelScript script);

/// The modification time of `path`. Error: "hot_reload: cannot stat '{}': {}" (path, the
/// system's error text, or "invalid timestamp").
Result<FileTime> hot_reload_mtime(const std::string& path);

/// The stamp of `path` (time, size, device, inode), with the error text of `hot_reload_mtime`.
Result<FileStamp> hot_reload_stamp(const std::string& path);

/// The file system's times are as fine as its clock, which is whole seconds on some and two
/// seconds on FAT: a file whose times lie this close to the moment it was read may be saved
/// again without any part of its stamp changing.
inline constexpr std::int64_t kStampSettleSeconds = 2;

/// How long a watched file's new version must stand (its stamp and its bytes unchanged)
/// before a check hands it over. A save in progress is a version that stands only until the
/// writer goes on: an editor that rewrites a file in place cuts it short or writes it in
/// parts, milliseconds apart, and each part would load (a comment alone, the CONFIG line
/// alone, the front of one version over the back of another). A quarter of a second is far
/// beyond the pause between a save's writes and short beside the time a person takes to
/// save again. Stated in `ZelkWatcher.check`'s docstring.
inline constexpr std::chrono::milliseconds kWatchSettleTime{250};

/// What a file watcher keeps between reloads.
struct HotReloadRecord {
  std::string path;
  QelLoadOptions options;
  /// The stamp of the file as it was loaded last; absent until the first successful reload.
  /// A watcher compares the whole stamp, not the time alone: two writes within one tick of
  /// a coarse clock, or a copy that keeps the time, still change the size or the inode.
  std::optional<FileStamp> last_modified;
  /// Set while the loaded version's times lie within `kStampSettleSeconds` of its load: its
  /// stamp alone cannot tell a later save in the same tick, so the text is compared.
  bool unsettled = false;
  /// The SHA-256 of the text read just before the last load, kept while `unsettled`; absent
  /// when that read failed (every check then counts as a change).
  std::optional<std::array<std::uint8_t, 32>> unsettled_digest;
  /// A new version a check saw but has not handed over yet: its stamp, the SHA-256 of its
  /// bytes and when it was first seen (steady clock). Absent while the file is unchanged.
  struct Pending {
    FileStamp stamp;
    std::array<std::uint8_t, 32> digest{};
    std::chrono::steady_clock::time_point seen;
  };
  std::optional<Pending> pending;
};

/// Reads the file's stamp, loads it with a fresh loader (so never from a cache) and, on
/// success only, stores that stamp in `record.last_modified`. The stamp (and, for a file
/// saved just now, the text's digest) is read before the load, so a change written during
/// the load is seen by the next check.
Result<QelData> hot_reload(HotReloadRecord& record);

/// The watcher's check: the file's new version, loaded, once it has settled; nullopt while the
/// file is unchanged or its new version has not stood `kWatchSettleTime` yet. A version has
/// settled when two checks at least that far apart saw the same stamp and bytes, or when the
/// file's own times show no write for that long. A version written to while it was loaded is
/// not handed over (the text read may be part of two versions): the next checks see it anew.
/// A file that cannot be read as a regular file is loaded at once, so its error is not
/// delayed. Errors: the stat error of `hot_reload_stamp`, or the load's (`hot_reload`).
Result<std::optional<QelData>> hot_reload_check(HotReloadRecord& record);

/// Whether the file differs from the version loaded last (always, before the first load):
/// its stamp differs, or, while the record is unsettled, its text. With `settle`, a record
/// whose file is unchanged and now old enough is marked settled. Error: the stat error of
/// `hot_reload_stamp`.
Result<bool> hot_reload_changed(HotReloadRecord& record, bool settle);

}  // namespace zelk
