// File access of the loaders: a file's modification time and its whole text, with the
// system's own error texts, so that a missing file can be told apart from one the process
// may not read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Common/result.h"
#include "Runtime/qel_loader.h"

namespace zelk {

/// Why a file's status could not be read.
struct FileStatusError {
  /// The system's error number.
  int code = 0;
  /// The system's text for it ("No such file or directory", "Permission denied", ...).
  std::string text;
  /// True when the path names no file (it, or a folder on the way, does not exist).
  bool missing() const;
};

/// The modification time of `path` (following symbolic links).
Result<FileTime, FileStatusError> file_modified_time(const std::string& path);
/// The modification time, size, device and inode of `path` (following symbolic links), and
/// the newest change of the links it follows, in any of its components. A path holding a NUL
/// byte is refused (EINVAL), never cut short at it.
Result<FileStamp, FileStatusError> file_stamp(const std::string& path);

/// The whole file as text. Only a regular file is read (a device or a FIFO fails at once,
/// without blocking); fails as `read_regular_file` does, with "stream did not contain valid
/// UTF-8" for bytes that are not UTF-8, or when the file is larger than a source may be
/// (`kMaxSourceBytes`).
Result<std::string> read_source_file(const std::string& path);

/// The refusal of an empty source file: "Source file is empty: {}" with the path.
std::string empty_source_message(std::string_view path);

}  // namespace zelk
