#include "Runtime/source_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "Common/utf8.h"
#include "Compiler/Core/Tokenizer/lexer.h"

namespace zelk {

namespace {

std::string system_text(int code) { return std::strerror(code); }

// Closes the descriptor on every path.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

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
  // The system keeps the nanoseconds in 0..999,999,999 already; normalise anyway, so that a
  // time before the epoch with a negative part still compares exactly.
  std::int64_t seconds = status.st_mtim.tv_sec;
  std::int64_t nanos = status.st_mtim.tv_nsec;
  seconds += nanos / 1'000'000'000;
  nanos %= 1'000'000'000;
  if (nanos < 0) {
    nanos += 1'000'000'000;
    --seconds;
  }
  return FileStamp{FileTime{seconds, static_cast<std::uint32_t>(nanos)}, static_cast<std::uint64_t>(status.st_size),
                   static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

Result<std::string> read_source_file(const std::string& path) {
  if (path.find('\0') != std::string::npos) return Err(std::string("path contains a NUL byte"));
  Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return Err(system_text(errno));
  struct stat status {};
  if (::fstat(file.fd, &status) != 0) return Err(system_text(errno));
  if (S_ISDIR(status.st_mode)) return Err(system_text(EISDIR));
  if (static_cast<std::uintmax_t>(status.st_size) > kMaxSourceBytes) {
    return Err(fmt::format("file is larger than {} bytes", kMaxSourceBytes));
  }
  std::string text;
  text.resize(static_cast<std::size_t>(status.st_size));
  std::size_t filled = 0;
  // The size is a hint: the file may grow or shrink while it is read, so read to the end.
  while (true) {
    if (filled == text.size()) {
      if (text.size() >= kMaxSourceBytes) return Err(fmt::format("file is larger than {} bytes", kMaxSourceBytes));
      text.resize(text.size() + 4096);
    }
    const ssize_t got = ::read(file.fd, text.data() + filled, text.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Err(system_text(errno));
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  text.resize(filled);
  if (!is_valid_utf8(text)) return Err(std::string("stream did not contain valid UTF-8"));
  return text;
}

}  // namespace zelk
