/*
 * Stores files by way of temporaries, so that a final name changes hands only once the new content
 * is complete and flushed. write_temporary fills a name made by temporary_name, a rename puts it
 * in place, and sync_folder flushes the folder; write_file_atomically runs this sequence for a
 * single file. OutputFolderLock keeps cooperating processes apart meanwhile, and
 * remove_stale_temporaries, which knows leftovers only by the shape temporary_name gives them,
 * depends on that lock being held exclusively.
 */
#include "Compiler/DLM/dlm_file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>

#include "Common/utf8.h"
#include "Compiler/DLM/dlm_secrets.h"

namespace zelk {

namespace {

/// Hex digits after ".tmp-" in a temporary's name: 64 random bits, so writers never collide.
constexpr std::size_t kTemporarySuffixDigits = 16;

bool is_lower_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

std::string errno_text(int code) { return std::strerror(code); }

std::string file_name_or_unknown(const std::string& path) {
  std::string name = std::filesystem::path(path).filename().string();
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) return "unknown";
  return name;
}

std::string temporary_name(const std::string& path) {
  std::uint8_t random[kTemporarySuffixDigits / 2];
  fill_public_random(random);
  std::string name = path;
  name += ".tmp-";
  // Two digits per byte with the leading zero kept, so 8 bytes give exactly 16 digits and 0x0a
  // becomes "0a". remove_stale_temporaries compares that length and would miss a shorter name.
  for (std::uint8_t b : random) fmt::format_to(std::back_inserter(name), "{:02x}", b);
  return name;
}

Result<std::string> write_temporary(const std::string& path, std::span<const std::uint8_t> data, unsigned mode) {
  const std::string temp = temporary_name(path);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Err(errno_text(errno));
  // The errno value comes in as an argument, so it is read before close and unlink can overwrite
  // it.
  const auto fail = [&](int code) -> Result<std::string> {
    ::close(fd);
    ::unlink(temp.c_str());
    return Err(errno_text(code));
  };
  std::size_t written = 0;
  // A write may take only part of the data: if 6 of 10 bytes are accepted, the next round starts
  // at offset 6 with 4 left. Empty data skips the loop and gives an empty file.
  while (written < data.size()) {
    const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    // No progress and no errno would keep the loop running forever, so it counts as an I/O error.
    if (n == 0) return fail(EIO);
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(errno);
  if (::fchmod(fd, mode) != 0) return fail(errno);
  // Calling fail here would close the descriptor a second time, when its number may already belong
  // to a file of another thread, so this branch only unlinks.
  if (::close(fd) != 0) {
    const int code = errno;
    ::unlink(temp.c_str());
    return Err(errno_text(code));
  }
  return temp;
}

void sync_folder(const std::string& file_path) {
  const std::filesystem::path parent = std::filesystem::path(file_path).parent_path();
  const std::filesystem::path folder = parent.empty() ? std::filesystem::path(".") : parent;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

int rename_no_replace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int code = errno;
  // These three codes are taken as "no such rename here" and lead to the hard link; any other
  // code, EEXIST included, goes back to the caller.
  if (code != EINVAL && code != ENOSYS && code != ENOTSUP) return code;
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

OutputFolderLock::OutputFolderLock(const std::string& file_path, bool shared) {
  const std::filesystem::path parent = std::filesystem::path(file_path).parent_path();
  fd_ = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return;
  int result = 0;
  while ((result = ::flock(fd_, shared ? LOCK_SH : LOCK_EX)) != 0 && errno == EINTR) {
  }
  held_ = result == 0;
}

void remove_stale_temporaries(const std::string& path) {
  const std::filesystem::path file(path);
  const std::string prefix = file.filename().string() + ".tmp-";
  const std::filesystem::path parent = file.parent_path();
  DIR* folder = ::opendir(parent.empty() ? "." : parent.c_str());
  if (folder == nullptr) return;
  const int folder_fd = ::dirfd(folder);
  while (const dirent* entry = ::readdir(folder)) {
    const std::string_view name = entry->d_name;
    // For "a.zelk.enc" the prefix has 15 characters, so only names of exactly 31 reach the digit
    // check.
    if (name.size() != prefix.size() + kTemporarySuffixDigits || !name.starts_with(prefix)) continue;
    const std::string_view digits = name.substr(prefix.size());
    if (!std::all_of(digits.begin(), digits.end(), is_lower_hex_digit)) continue;
    struct stat status {};
    if (::fstatat(folder_fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode)) continue;
    ::unlinkat(folder_fd, entry->d_name, 0);
  }
  ::closedir(folder);
}

OutputFolderLock::~OutputFolderLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

Status write_file_atomically(const std::string& path, std::span<const std::uint8_t> data, unsigned mode) {
  auto temp = write_temporary(path, data, mode);
  if (!temp) return Err(std::move(temp).error());
  if (::rename(temp->c_str(), path.c_str()) != 0) {
    const int code = errno;
    ::unlink(temp->c_str());
    return Err(errno_text(code));
  }
  sync_folder(path);
  return {};
}

}  // namespace zelk
