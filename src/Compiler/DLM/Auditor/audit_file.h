// The `.zelk.au` audit file: one `@compilation` entry per audited compilation of a source,
// after a header and an `@AUDIT_CONFIG` block.
//
//   // QelScript Audit File v1.0.0
//   // Generated: 2026-12-10T01:23:45Z
//   // Source: config.zelk
//
//   @AUDIT_CONFIG(
//     source_file -> "config.zelk",
//     max_entries -> 100,
//     format -> "structured",
//     created -> "2026-12-10T01:23:45Z",
//   )
//
//   // ─── Compilation History ───...
//
//   @compilation(
//     index -> 1,
//     ...
//   )
//
// Field lines follow the key file's grammar (key_file.h), and as there, values are never
// escaped: every text value has its double quotes and control characters replaced by "?"
// when written, so no value can end its field or start a line of its own. Lines that start
// with a field name are therefore always the writer's own, which is what lets the Enhanced
// auditor find its snapshot by a line-anchored search.
//
// `AuditFileManager` owns one file: it creates it (header and first entry in one piece),
// appends, counts complete entries and, when the file is full, moves it aside to
// "{path}.archive_{YYYYmmdd_HHMMSS}" (never over an existing archive). The file and its
// archives are read-only between writes; the file is created 0600 for builds that encrypt
// and 0644 otherwise (before the write bits go). Count, rotation and append run under an
// exclusive lock on the folder, so concurrent builds never write the same index.
//
// Failures are returned as text; the only thing written elsewhere is the re-lock warning,
// which goes straight to standard error.
//
// Thread-safety: a manager is used by one thread at a time; the free functions are pure or
// touch only the paths they are given.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Common/result.h"

namespace zelk {

using AuditTime = std::chrono::sys_seconds;

/// Entries per file before it is moved to an archive; both auditors use this.
inline constexpr std::size_t kAuditMaxEntries = 100;
/// Archive names carry seconds; rotations within one second (or an archive already there)
/// get "_1", "_2", ... up to this many tries, after which the rotation fails rather than
/// overwrite anything.
inline constexpr int kMaxArchiveNameAttempts = 1000;

/// The first line of every audit file.
inline constexpr std::string_view kAuditFileTitle = "// QelScript Audit File v1.0.0";
/// The line between the configuration block and the entries (79 characters, 189 bytes).
inline constexpr std::string_view kAuditHistoryRule =
    "// \u2500\u2500\u2500 Compilation History "
    "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
    "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
    "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500";

/// What the `@AUDIT_CONFIG` block of a new file shows.
struct AuditConfig {
  std::string source_file;
  std::string format = "structured";
  std::size_t max_entries = kAuditMaxEntries;
  AuditTime created{};
};

/// One history entry.
struct AuditEntry {
  std::string compilation_id;
  std::string source_checksum;
  std::string status;
  std::vector<std::string> modules_executed;
  std::optional<std::string> changes_summary;
  /// 1-based position in its file; `append_entry` sets it.
  std::size_t index = 0;
  double execution_time_ms = 0;
  AuditTime timestamp{};
  /// The Enhanced auditor's Base64 snapshot, written inside the summary's value after " | "
  /// as `ast_snapshot -> "..."` (Base64 holds no double quote, so the pair stays
  /// unambiguous for the reader that searches for it).
  std::optional<std::string> ast_snapshot;

  /// The entry's text, ending in ")" and an empty line.
  std::string to_text() const;
};

/// "%Y%m%d_%H%M%S", the stamp of archive names.
std::string format_archive_stamp(AuditTime time);
/// The 13 lines before the first entry.
std::string audit_file_header(const AuditConfig& config);

class AuditFileManager {
 public:
  /// `private_file`: a new file is created 0600 (the build encrypts), else 0644.
  AuditFileManager(std::string audit_path, std::size_t max_entries, bool private_file = false);

  /// Rotates a full file, then appends `entry` with the index it computes (creating the file
  /// with a header from `config` when there is none) and makes the file read-only again.
  /// Errors: "Cannot unlock audit file for rotation: {}", "Failed to rotate audit file: {}",
  /// "Failed to create audit file: {}", "Cannot unlock audit file for writing: {}", "Failed to
  /// open audit file for append: {}", "Failed to append to audit file: {}".
  Status append_entry(const AuditEntry& entry, const AuditConfig& config) const;
  /// The same with `now` as the time of a rotation's archive name.
  Status append_entry_at(const AuditEntry& entry, const AuditConfig& config, AuditTime now) const;

  /// The complete `@compilation` blocks of the file at `path`; 0 when it cannot be read.
  static std::size_t count_entries(const std::string& path);
  /// The same over text in memory.
  static std::size_t count_entries_in(std::string_view text);

  const std::string& audit_path() const { return audit_path_; }
  std::size_t max_entries() const { return max_entries_; }
  bool private_file() const { return private_file_; }

 private:
  Status rotate(AuditTime now) const;

  std::string audit_path_;
  std::size_t max_entries_;
  bool private_file_;
};

/// The source file's name without its last extension ("archive.tar.zelk" -> "archive.tar",
/// ".hidden" -> ".hidden"). Error: "Invalid source file path: {}" when the path ends in no
/// ordinary UTF-8 file name.
Result<std::string> audit_source_stem(const std::string& source_path);

struct AuditPath {
  std::string path;
  /// A file an earlier run left in the output folder was moved beside the source.
  bool relocated = false;
};

/// Where "{stem}.zelk.au" lives: beside the source; a file only the output folder (a
/// different folder) has is moved beside the source first, or, when it cannot be moved
/// (or the source's folder already has one by then), used where it is.
AuditPath resolve_audit_path(const std::string& source_path, const std::string& output_dir, const std::string& stem);

/// Adds the owner's write permission (never group's or others'); nothing when the path does
/// not exist. Errors: "Cannot read metadata for '{}': {}", "Cannot unlock '{}' for writing: {}".
Status unlock_for_write(const std::string& path);
/// Clears every write permission; nothing when the path does not exist. Errors: "Cannot read
/// metadata for '{}': {}", "Cannot lock '{}' read-only: {}".
Status lock_read_only(const std::string& path);

}  // namespace zelk
