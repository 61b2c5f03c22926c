#include "Common/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace zelk {

namespace {

// Closes the descriptor on every path.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

std::string system_text(int code) { return std::strerror(code); }

template <class Buffer>
Result<Buffer> read_whole(const std::string& path, std::uintmax_t max_bytes) {
  if (path.find('\0') != std::string::npos) return Err(std::string("embedded null byte"));
  Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (file.fd < 0) return Err(system_text(errno));
  struct stat status {};
  if (::fstat(file.fd, &status) != 0) return Err(system_text(errno));
  if (S_ISDIR(status.st_mode)) return Err(system_text(EISDIR));
  if (!S_ISREG(status.st_mode)) return Err(std::string("not a regular file"));
  auto too_large = [&](std::uintmax_t size) {
    return Err(fmt::format("file too large ({} bytes, max {})", size, max_bytes));
  };
  const auto size = static_cast<std::uintmax_t>(status.st_size);
  if (size > max_bytes) return too_large(size);
  Buffer bytes;
  bytes.resize(static_cast<std::size_t>(size));
  std::size_t filled = 0;
  // The size is a hint: the file may grow or shrink while it is read, so read to the end,
  // but never past the cap.
  while (true) {
    if (filled == bytes.size()) {
      // Most files end at the size read: a small read tells, so the buffer is not doubled
      // (and held at twice the file, its new half zeroed) only to learn that.
      char probe[4096];
      ssize_t more = 0;
      do {
        more = ::read(file.fd, probe, sizeof probe);
      } while (more < 0 && errno == EINTR);
      if (more < 0) return Err(system_text(errno));
      if (more == 0) break;
      const std::size_t got = static_cast<std::size_t>(more);
      if (static_cast<std::uintmax_t>(filled) + got > max_bytes) {
        return too_large(std::min<std::uintmax_t>(static_cast<std::uintmax_t>(filled) + got, max_bytes + 1));
      }
      // It grew while read. Geometric growth: a file that keeps growing costs linear time.
      const std::uintmax_t grown = filled + std::max<std::size_t>(filled, sizeof probe);
      bytes.resize(static_cast<std::size_t>(std::min(grown, max_bytes)));
      std::memcpy(reinterpret_cast<char*>(bytes.data()) + filled, probe, got);
      filled += got;
      continue;
    }
    const ssize_t got = ::read(file.fd, reinterpret_cast<char*>(bytes.data()) + filled, bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Err(system_text(errno));
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

}  // namespace

Result<std::string> read_regular_file(const std::string& path, std::uintmax_t max_bytes) {
  return read_whole<std::string>(path, max_bytes);
}

Result<std::vector<std::uint8_t>> read_regular_bytes(const std::string& path, std::uintmax_t max_bytes) {
  return read_whole<std::vector<std::uint8_t>>(path, max_bytes);
}

}  // namespace zelk
