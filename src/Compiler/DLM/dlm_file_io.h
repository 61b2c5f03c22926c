// The file primitives of the DLM outputs: data, key and audit files.
//
// Files that hold keys, encrypted data or audit history are never written in place: each is
// written to a fresh temporary name in its own folder (created exclusively, mode 0600,
// flushed, given its final mode) and then put under its final name. Names are taken with
// no-replace semantics where losing an existing file would lose data (audit files and their
// archives), and folders are locked while several steps must see one state.
//
// Every function reports failure as the system's error text; none throws.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "Common/result.h"

namespace zelk {

/// The system's text for an errno value.
std::string errno_text(int code);

/// The last component of `path` as text, or "unknown" when it is not an ordinary file name
/// (empty, "." or "..") or not valid UTF-8.
std::string file_name_or_unknown(const std::string& path);

/// A fresh name beside `path` ("{path}.tmp-" and 16 random hex digits) that no other writer
/// picks.
std::string temporary_name(const std::string& path);

/// Writes `data` to a new temporary file beside `path` (exclusive, 0600), flushes it and gives
/// it `mode`. Returns the temporary's name; nothing is left behind on failure.
Result<std::string> write_temporary(const std::string& path, std::span<const std::uint8_t> data, unsigned mode);

/// Flushes the folder holding `file_path`, so renames in it survive a crash. Best effort.
void sync_folder(const std::string& file_path);

/// Renames `from` to `to` only when `to` does not exist; the errno value of a failure, EEXIST
/// when `to` is taken, or 0. File systems without an atomic no-replace rename get a hard link
/// and an unlink instead, which refuses an existing name just the same.
int rename_no_replace(const std::string& from, const std::string& to);

/// An advisory lock on the folder holding `file_path` while it lives: exclusive while a build
/// replaces its output pair or appends to an audit file, shared while a load reads a pair.
/// Without a lock (a folder that cannot be opened) the work still runs. The lock belongs to
/// this object's descriptor: do not nest two locks on one folder in one thread.
class OutputFolderLock {
 public:
  OutputFolderLock(const std::string& file_path, bool shared);
  ~OutputFolderLock();
  OutputFolderLock(const OutputFolderLock&) = delete;
  OutputFolderLock& operator=(const OutputFolderLock&) = delete;

  /// Whether the lock was taken.
  bool held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

/// Removes the temporaries of `path` (its name, ".tmp-" and 16 hex digits, regular files
/// only) that a writer killed mid-way left in its folder. Call it only while holding the
/// folder's exclusive lock, under which every writer creates and renames its temporaries:
/// any one seen then is nobody's work in progress. Best effort.
void remove_stale_temporaries(const std::string& path);

/// Writes `data` to `path` through a temporary file as the pair writer does: exclusive
/// 0600 temporary in the same folder, flushed, given `mode`, renamed over `path`.
Status write_file_atomically(const std::string& path, std::span<const std::uint8_t> data, unsigned mode);

}  // namespace zelk
