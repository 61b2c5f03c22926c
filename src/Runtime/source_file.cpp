#include "Runtime/source_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "Common/regular_file.h"
#include "Common/utf8.h"
#include "Compiler/Core/Tokenizer/lexer.h"

namespace zelk {

namespace {

std::string system_text(int code) { return std::strerror(code); }

// The system keeps the nanoseconds in 0..999,999,999 already; normalise anyway, so that a
// time before the epoch with a negative part still compares exactly.
FileTime file_time(const struct timespec& time) {
  std::int64_t seconds = time.tv_sec;
  std::int64_t nanos = time.tv_nsec;
  seconds += nanos / 1'000'000'000;
  nanos %= 1'000'000'000;
  if (nanos < 0) {
    nanos += 1'000'000'000;
    --seconds;
  }
  return FileTime{seconds, static_cast<std::uint32_t>(nanos)};
}

}  // namespace

bool FileStatusError::missing() const { return code == ENOENT || code == ENOTDIR; }

Result<FileTime, FileStatusError> file_modified_time(const std::string& path) {
  auto stamp = file_stamp(path);
  if (!stamp) return Err(std::move(stamp).error());
  return stamp.value().modified;
}

Result<FileStamp, FileStatusError> file_stamp(const std::string& path) {
  // The system reads a path up to its first NUL, so such a path would name another file.
  if (path.find('\0') != std::string::npos) return Err(FileStatusError{EINVAL, "path contains a NUL byte"});
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    const int code = errno;
    return Err(FileStatusError{code, system_text(code)});
  }
  return FileStamp{file_time(status.st_mtim), static_cast<std::uint64_t>(status.st_size),
                   static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
                   file_time(status.st_ctim)};
}

Result<std::string> read_source_file(const std::string& path) {
  if (path.find('\0') != std::string::npos) return Err(std::string("path contains a NUL byte"));
  auto text = read_regular_file(path, kMaxSourceBytes);
  if (!text) return Err(std::move(text).error());
  if (!is_valid_utf8(*text)) return Err(invalid_utf8_error(*text));
  return text;
}

std::string empty_source_message(std::string_view path) { return fmt::format("Source file is empty: {}", path); }

}  // namespace zelk
