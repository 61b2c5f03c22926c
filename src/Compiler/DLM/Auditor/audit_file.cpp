#include "Compiler/DLM/Auditor/audit_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <filesystem>
#include <iterator>
#include <limits>

#include "Common/regular_file.h"
#include "Common/utf8.h"
#include "Compiler/DLM/KeyManagement/key_file.h"
#include "Compiler/DLM/dlm_file_io.h"
#include "ErrorManager/output_capture.h"

namespace zelk {

namespace {

namespace fs = std::filesystem;

constexpr unsigned kPrivateFileMode = 0600;
constexpr unsigned kSharedFileMode = 0644;
constexpr mode_t kAllWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

void text_field(std::string& out, std::string_view key, std::string_view value) {
  write_key_string_field(out, key, sanitize_key_value(value));
}

bool exists(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

// The whole file, when it is a regular one: a FIFO or a device under the audit file's name
// is never waited on or read. No size cap: the count must see every entry of a file we
// wrote, and its size is bounded by the rotation.
std::optional<std::string> read_whole(const std::string& path) {
  auto text = read_regular_file(path, std::numeric_limits<std::uintmax_t>::max());
  if (!text) return std::nullopt;
  return std::move(text).value();
}

// Why the file `status` describes may not be written as the audit file, or nothing. Writing
// or changing the mode through a symbolic link, or through a hard link (a second name of a
// file that lives elsewhere too), would reach another file of the user's.
std::optional<std::string> refusal_of(const struct stat& status) {
  if (S_ISLNK(status.st_mode)) return "a symbolic link";
  if (!S_ISREG(status.st_mode)) return "not a regular file";
  if (status.st_nlink > 1) return fmt::format("a hard link ({} names)", status.st_nlink);
  return std::nullopt;
}

Status refuse(const std::string& path, const std::string& why) {
  return Err(fmt::format("Audit file '{}' is {}; it is left untouched", path, why));
}

// Files that are not regular ones of one name are refused before anything touches them.
Status check_regular_or_missing(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return {};
  if (auto why = refusal_of(status)) return refuse(path, *why);
  return {};
}

// Writes all of `text` at the end of the open file; a write that takes no bytes fails.
Status write_all(int fd, std::string_view text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(errno_text(errno));
    }
    if (n == 0) return Err(errno_text(EIO));
    written += static_cast<std::size_t>(n);
  }
  return {};
}

void relock_or_warn(const std::string& path) {
  if (auto locked = lock_read_only(path); !locked)
    write_output(OutputStream::Log,
                 fmt::format("[AuditFileManager] Warning: could not re-lock audit file: {}\n", locked.error()));
}

// Changes the mode through the opened file, never through a symbolic link (which is
// refused), so no other file's mode can change.
Status change_write_bits(const std::string& path, bool add) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    const std::string reason = errno == ELOOP ? "a symbolic link" : errno_text(errno);
    return Err(fmt::format("Cannot read metadata for '{}': {}", path, reason));
  }
  struct stat status {};
  std::optional<std::string> failure;
  if (::fstat(fd, &status) != 0) {
    failure = fmt::format("Cannot read metadata for '{}': {}", path, errno_text(errno));
  } else if (auto why = refusal_of(status)) {
    failure = fmt::format("Cannot read metadata for '{}': {}", path, *why);
  } else {
    const mode_t mode = add ? (status.st_mode | S_IWUSR) : (status.st_mode & ~kAllWriteBits);
    if (::fchmod(fd, mode & 07777) != 0) {
      const std::string reason = errno_text(errno);
      failure = add ? fmt::format("Cannot unlock '{}' for writing: {}", path, reason)
                    : fmt::format("Cannot lock '{}' read-only: {}", path, reason);
    }
  }
  ::close(fd);
  if (failure) return Err(std::move(*failure));
  return {};
}

}  // namespace

std::string AuditEntry::to_text() const {
  std::string out = "@compilation(\n";
  write_key_number_field(out, "index", index);
  text_field(out, "compilation_id", compilation_id);
  text_field(out, "timestamp", format_key_time(timestamp));
  text_field(out, "source_checksum", source_checksum);
  text_field(out, "status", status);
  std::string modules;
  for (std::size_t i = 0; i < modules_executed.size(); ++i) {
    if (i) modules += ',';
    modules += modules_executed[i];
  }
  text_field(out, "modules_executed", modules);
  fmt::format_to(std::back_inserter(out), "  execution_time_ms -> {:.2f},\n", execution_time_ms);
  std::string summary = sanitize_key_value(changes_summary.value_or("none"));
  if (ast_snapshot) summary += fmt::format(" | ast_snapshot -> \"{}\"", sanitize_key_value(*ast_snapshot));
  write_key_string_field(out, "changes_summary", summary);
  out += ")\n\n";
  return out;
}

std::string format_archive_stamp(AuditTime time) {
  // "2026-12-10T01:23:45Z" -> "20261210_012345".
  std::string stamp;
  for (char c : format_key_time(time)) {
    if (c >= '0' && c <= '9') stamp += c;
    if (c == 'T') stamp += '_';
  }
  return stamp;
}

std::string audit_file_header(const AuditConfig& config) {
  const std::string created = format_key_time(config.created);
  const std::string source = sanitize_key_value(config.source_file);
  std::string out(kAuditFileTitle);
  out += "\n// Generated: ";
  out += created;
  out += '\n';
  if (!source.empty()) out += fmt::format("// Source: {}\n", source);
  out += "\n@AUDIT_CONFIG(\n";
  write_key_string_field(out, "source_file", source);
  write_key_number_field(out, "max_entries", config.max_entries);
  text_field(out, "format", config.format);
  write_key_string_field(out, "created", created);
  out += ")\n\n";
  out += kAuditHistoryRule;
  out += "\n\n";
  return out;
}

AuditFileManager::AuditFileManager(std::string audit_path, std::size_t max_entries, bool private_file)
    : audit_path_(std::move(audit_path)), max_entries_(max_entries), private_file_(private_file) {}

Status AuditFileManager::append_entry(const AuditEntry& entry, const AuditConfig& config) const {
  return append_entry_at(entry, config, std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
}

Status AuditFileManager::rotate(AuditTime now) const {
  if (exists(audit_path_))
    if (auto unlocked = unlock_for_write(audit_path_); !unlocked)
      return Err(fmt::format("Cannot unlock audit file for rotation: {}", unlocked.error()));
  const std::string base = fmt::format("{}.archive_{}", audit_path_, format_archive_stamp(now));
  int code = EEXIST;
  std::string archive;
  // An archive of the same second (or one put there by hand) is never replaced.
  for (int attempt = 0; attempt < kMaxArchiveNameAttempts && code == EEXIST; ++attempt) {
    archive = attempt == 0 ? base : fmt::format("{}_{}", base, attempt);
    code = rename_no_replace(audit_path_, archive);
  }
  if (code != 0) {
    relock_or_warn(audit_path_);
    return Err(fmt::format("Failed to rotate audit file: {}", errno_text(code)));
  }
  relock_or_warn(archive);
  return {};
}

Status AuditFileManager::append_entry_at(const AuditEntry& entry, const AuditConfig& config, AuditTime now) const {
  // Count, rotate and append as one step: two builds must not both see 7 entries and both
  // write index 8, nor both rotate.
  const OutputFolderLock folder_lock(audit_path_, false);
  if (auto regular = check_regular_or_missing(audit_path_); !regular) return regular;
  if (folder_lock.held()) remove_stale_temporaries(audit_path_);
  if (count_entries(audit_path_) >= max_entries_)
    if (auto rotated = rotate(now); !rotated) return rotated;

  if (!exists(audit_path_)) {
    AuditEntry first = entry;
    first.index = 1;
    const std::string text = audit_file_header(config) + first.to_text();
    const std::span<const std::uint8_t> bytes{reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
    // The whole first entry appears at once, already read-only, and never replaces a file
    // another writer created meanwhile: that one is appended to instead.
    const unsigned mode = (private_file_ ? kPrivateFileMode : kSharedFileMode) & ~kAllWriteBits;
    auto temp = write_temporary(audit_path_, bytes, mode);
    if (!temp) return Err(fmt::format("Failed to create audit file: {}", temp.error()));
    const int code = rename_no_replace(*temp, audit_path_);
    if (code == 0) {
      sync_folder(audit_path_);
      return {};
    }
    ::unlink(temp->c_str());
    if (code != EEXIST) return Err(fmt::format("Failed to create audit file: {}", errno_text(code)));
  }

  if (auto unlocked = unlock_for_write(audit_path_); !unlocked)
    return Err(fmt::format("Cannot unlock audit file for writing: {}", unlocked.error()));
  AuditEntry next = entry;
  next.index = count_entries(audit_path_) + 1;
  Status result;
  const int fd = ::open(audit_path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    result = Err(fmt::format("Failed to open audit file for append: {}", errno_text(errno)));
  } else {
    // Checked again on the opened file: a link made since the first check must not be
    // written through either.
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
      result = Err(fmt::format("Failed to open audit file for append: {}", errno_text(errno)));
    } else if (auto why = refusal_of(status)) {
      result = refuse(audit_path_, *why);
    } else if (auto written = write_all(fd, next.to_text()); !written) {
      result = Err(fmt::format("Failed to append to audit file: {}", written.error()));
    }
    ::close(fd);
  }
  relock_or_warn(audit_path_);
  return result;
}

std::size_t AuditFileManager::count_entries(const std::string& path) {
  // The scan works on bytes, so a stray non-UTF-8 byte cannot reset the count (which would
  // restart the indexes and stop rotation for good).
  const auto text = read_whole(path);
  return text ? count_entries_in(*text) : 0;
}

std::size_t AuditFileManager::count_entries_in(std::string_view text) {
  static constexpr std::string_view kMarker = "@compilation";
  std::size_t count = 0;
  std::size_t pos = 0;
  while (true) {
    const std::size_t marker = text.find(kMarker, pos);
    if (marker == std::string_view::npos) return count;
    std::size_t i = text.find('(', marker + kMarker.size());
    if (i == std::string_view::npos) return count;
    std::size_t depth = 0;
    bool closed = false;
    for (; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '"' || c == '\'') {
        const std::size_t end = text.find(c, i + 1);
        if (end == std::string_view::npos) return count;
        i = end;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')') {
        if (depth == 1) {
          closed = true;
          break;
        }
        --depth;
      }
    }
    if (!closed) return count;
    ++count;
    pos = i + 1;
  }
}

Result<std::string> audit_source_stem(const std::string& source_path) {
  const fs::path path(source_path);
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name))
    return Err(fmt::format("Invalid source file path: {}", source_path));
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

AuditPath resolve_audit_path(const std::string& source_path, const std::string& output_dir, const std::string& stem) {
  const std::string file_name = stem + ".zelk.au";
  const fs::path source_folder = fs::path(source_path).parent_path();
  const std::string primary = (source_folder / file_name).string();
  if (exists(primary)) return {primary, false};
  const std::string secondary = (fs::path(output_dir) / file_name).string();
  if (!exists(secondary)) return {primary, false};
  std::error_code e1, e2;
  const fs::path a = fs::canonical(source_folder.empty() ? fs::path(".") : source_folder, e1);
  const fs::path b = fs::canonical(output_dir.empty() ? fs::path(".") : fs::path(output_dir), e2);
  if (!e1 && !e2 && a == b) return {primary, false};
  // Never over a file that appeared beside the source meanwhile.
  if (rename_no_replace(secondary, primary) == 0) return {primary, true};
  return {secondary, false};
}

Status unlock_for_write(const std::string& path) { return change_write_bits(path, true); }
Status lock_read_only(const std::string& path) { return change_write_bits(path, false); }

}  // namespace zelk
