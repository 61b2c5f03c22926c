#include "Runtime/source_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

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

bool later(const FileTime& a, const FileTime& b) {
  return a.seconds != b.seconds ? a.seconds > b.seconds : a.nanoseconds > b.nanoseconds;
}

// As many links as the system itself follows in one path before it gives up (ELOOP).
constexpr int kMaxLinksFollowed = 40;

// The newest status-change (or modification) time of the symbolic links that `path` goes
// through, walked component by component as the system resolves it: a link in a folder on
// the way counts as one at the end does. Zero when it goes through none; a component that
// cannot be read ends the walk (the stat that follows says why).
FileTime newest_link_change(const std::string& path) {
  FileTime newest;
  // The components still to walk, the next one last.
  std::vector<std::string> todo;
  const auto push_components = [&todo](std::string_view text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
      const std::size_t slash = std::min(text.find('/', start), text.size());
      if (slash > start) parts.emplace_back(text.substr(start, slash - start));
      start = slash + 1;
    }
    todo.insert(todo.end(), parts.rbegin(), parts.rend());
  };
  push_components(path);
  std::string walked = path.starts_with('/') ? "/" : "";
  int followed = 0;
  while (!todo.empty()) {
    const std::string part = std::move(todo.back());
    todo.pop_back();
    if (part == ".") continue;
    std::string next = walked;
    if (!next.empty() && next.back() != '/') next += '/';
    next += part;
    struct stat status {};
    if (::lstat(next.c_str(), &status) != 0) break;
    if (!S_ISLNK(status.st_mode)) {
      walked = std::move(next);
      continue;
    }
    if (++followed > kMaxLinksFollowed) break;
    for (const FileTime& time : {file_time(status.st_ctim), file_time(status.st_mtim)}) {
      if (later(time, newest)) newest = time;
    }
    std::string target(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : 255) + 1, '\0');
    const ssize_t length = ::readlink(next.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) break;
    target.resize(static_cast<std::size_t>(length));
    // The target stands in for the link: from the root, or from the link's own folder.
    if (target.starts_with('/')) walked = "/";
    push_components(target);
  }
  return newest;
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
  return FileStamp{file_time(status.st_mtim),
                   static_cast<std::uint64_t>(status.st_size),
                   static_cast<std::uint64_t>(status.st_dev),
                   static_cast<std::uint64_t>(status.st_ino),
                   file_time(status.st_ctim),
                   newest_link_change(path)};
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
