/*
 * Keeps downloaded import text on disk in one folder per URL, and works out a safe file name from
 * the URL itself. The constructor creates and checks the cache folder; until that check passes the
 * usable flag stays false, and lookups, writes and removals return at once. Lookups and writes
 * derive their paths from the URL's SHA-256 digest and last path segment, so no index is needed. A
 * store records the redirect target beside the copy before the copy itself, both through the same
 * temporary-file-and-rename writer. Failures are logged as warnings and reach the caller only as
 * an empty or ignored result.
 */
#include "Compiler/ImportsResolution/cloud_file_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Common/utf8.h"
#include "Compiler/ImportsResolution/hash_verifier.h"
#include "Compiler/ImportsResolution/import_keys.h"
#include "Compiler/ImportsResolution/imports_resolver.h"

namespace zelk {

namespace {

// Plain range checks, so neither the locale nor a negative char value can change the answer, as
// they could with isalpha.
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Expects a lower-case scheme; the caller lowers each character as it collects the scheme.
bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// Characters a host may not hold (besides controls and space).
bool is_forbidden_host_char(char c) {
  return std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos;
}

// Checks what stands between the slashes and the path. User information is cut off, the rest is
// split into host and port, and each is checked by itself: "user:pw@host:8080" leaves "host" and
// "8080". An empty port, as in "host:", is accepted.
bool valid_authority(std::string_view authority, bool host_required) {
  // The last '@' is the one that counts, since the user information before it may hold others.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(0, close + 1);
    port = authority.substr(close + 1);
    // After the closing bracket only a port may follow, so "[::1]x" is refused while "[::1]:80"
    // passes.
    if (!port.empty() && !port.starts_with(':')) return false;
    if (!port.empty()) port.remove_prefix(1);
  } else if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
    // Splitting at the first colon leaves a second one in the port, where the digit check refuses
    // it.
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return !host_required;
  if (!host.starts_with('[')) {
    for (const char c : host) {
      if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F || is_forbidden_host_char(c)) return false;
    }
  }
  std::uint32_t value = 0;
  for (const char c : port) {
    if (!is_digit(c)) return false;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Testing after each digit keeps the value at 655359 or less before the return, so a long run
    // of digits cannot wrap round to a valid port. Leading zeros do no harm.
    if (value > 65535) return false;
  }
  return true;
}

// A path segment with the bytes the URL standard's path set escapes percent-encoded.
std::string encode_segment(std::string_view segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(segment.size());
  for (const char c : segment) {
    // Where char is signed, a byte above 0x7F would be negative: it would give a wrong index into
    // the hex digits.
    const auto b = static_cast<unsigned char>(c);
    // '%' is not in the list, so an escape already in the URL stays as it is: "a%20b" is
    // unchanged, and "a b" becomes the same "a%20b".
    if (b <= 0x20 || b >= 0x7F || std::string_view("\"#<>?`{}").find(c) != std::string_view::npos) {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0x0F]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool is_single_dot(std::string_view s) { return s == "." || ascii_iequal(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || ascii_iequal(s, ".%2e") || ascii_iequal(s, "%2e.") || ascii_iequal(s, "%2e%2e");
}

}  // namespace

std::optional<std::string> url_last_path_segment(std::string_view url) {
  // Leading and trailing controls and spaces are dropped, tabs and line breaks anywhere.
  while (!url.empty() && static_cast<unsigned char>(url.front()) <= 0x20) url.remove_prefix(1);
  while (!url.empty() && static_cast<unsigned char>(url.back()) <= 0x20) url.remove_suffix(1);
  std::string text;
  text.reserve(url.size());
  for (const char c : url) {
    if (c != '\t' && c != '\n' && c != '\r') text.push_back(c);
  }
  std::string_view rest = text;

  const std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(rest.front())) return std::nullopt;
  std::string scheme;
  for (const char c : rest.substr(0, colon)) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    scheme.push_back(ascii_lower(c));
  }
  rest.remove_prefix(colon + 1);
  const bool special = is_special_scheme(scheme);
  auto is_separator = [special](char c) { return c == '/' || (special && c == '\\'); };

  bool has_authority = true;
  if (special) {
    while (!rest.empty() && is_separator(rest.front())) rest.remove_prefix(1);
  } else if (rest.starts_with("//")) {
    rest.remove_prefix(2);
  } else if (rest.starts_with('/')) {
    has_authority = false;  // a path without a host
  } else {
    return std::nullopt;  // an opaque path ("mailto:x") does not begin with "/"
  }
  if (has_authority) {
    std::size_t end = 0;
    while (end < rest.size() && !is_separator(rest[end]) && rest[end] != '?' && rest[end] != '#') ++end;
    if (!valid_authority(rest.substr(0, end), special && scheme != "file")) return std::nullopt;
    rest.remove_prefix(end);
  }
  // Cut before the walk, so a '/' inside a query cannot start a segment. With neither mark
  // present, find_first_of gives npos and substr keeps the whole text.
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (!special && !rest.empty() && !rest.starts_with('/')) return std::nullopt;

  std::vector<std::string> segments;
  if (!rest.empty()) {
    rest.remove_prefix(1);  // the separator the path begins with
    while (true) {
      std::size_t end = 0;
      while (end < rest.size() && !is_separator(rest[end])) ++end;
      const std::string_view segment = rest.substr(0, end);
      // A path ending in a separator gets one more round with an empty rest, so "/a/" ends in an
      // empty segment rather than in "a".
      const bool last = end == rest.size();
      if (is_double_dot(segment)) {
        if (!segments.empty()) segments.pop_back();
        // A dot segment at the end names a folder: "/a/b/.." leaves "a" and then an empty segment,
        // so the result is empty and not "a".
        if (last) segments.emplace_back();
      } else if (is_single_dot(segment)) {
        if (last) segments.emplace_back();
      } else {
        segments.push_back(encode_segment(segment));
      }
      if (last) break;
      rest.remove_prefix(end + 1);
    }
  } else if (!special) {
    return std::nullopt;  // an empty path is not one that begins with "/"
  }
  // A special URL's path is never empty: "/" at least, whose last segment is empty.
  return segments.empty() ? std::string() : segments.back();
}

namespace {

// Beside a cached copy, the URL its download was redirected to. '~' is never in a name
// taken from a URL, so no copy can be named so.
constexpr std::string_view kLocationFile = "redirected~to";
// A URL, not a file: anything longer is no record of ours.
constexpr std::uintmax_t kMaxLocationBytes = 65536;

// Swaps the file name for the record's name, keeping the copy's entry folder.
std::string location_path(const std::string& copy_path) {
  return copy_path.substr(0, copy_path.rfind('/') + 1) + std::string(kLocationFile);
}

}  // namespace

CloudFileCache::CloudFileCache(std::string cache_dir, SharedErrorManager error_manager)
    : cache_dir_(std::move(cache_dir)), error_manager_(std::move(error_manager)) {
  // Every missing folder on the way is made private; existing ones are left as they are.
  for (std::size_t pos = 1; pos <= cache_dir_.size(); ++pos) {
    // Stops at each '/' and at the end, so "/home/u/c" tries "/home", "/home/u" and "/home/u/c".
    // Starting at 1 keeps a leading '/' from giving an empty prefix.
    if (pos != cache_dir_.size() && cache_dir_[pos] != '/') continue;
    const std::string prefix = cache_dir_.substr(0, pos);
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
      error_manager_->log_warning(fmt::format("Failed to create cache directory: {}", std::strerror(errno)));
      return;
    }
  }
  // EEXIST above also covers a plain file or another user's folder of that name, so what is really
  // there is examined now.
  struct stat status {};
  if (::stat(cache_dir_.c_str(), &status) != 0) {
    error_manager_->log_warning(fmt::format("Failed to create cache directory: {}", std::strerror(errno)));
    return;
  }
  if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    // Whoever may write here could plant the text that a later import runs.
    error_manager_->log_warning(fmt::format(
        "Cache directory '{}' is not a folder of the current user closed to other writers; cloud imports are "
        "downloaded without the cache",
        cache_dir_));
    return;
  }
  usable_ = true;
}

// The segment is judged after normalising: "my file.zelk" arrives as "my%20file.zelk", which is
// plain, and its length counts the escapes. Equal names from different URLs do not meet, because
// cache_path puts each under its own digest folder.
std::string CloudFileCache::file_name(std::string_view url) {
  const std::string digest = HashVerifier::compute_hash("sha256", url);
  static constexpr std::string_view kPlain = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._%-";
  if (auto segment = url_last_path_segment(url)) {
    const bool plain = !segment->empty() && segment->size() <= kMaxFileName && *segment != "." && *segment != ".." &&
                       segment->find_first_not_of(kPlain) == std::string::npos;
    if (plain) return std::move(*segment);
  }
  return fmt::format("import_{}.zelk", digest.substr(0, 8));
}

std::string CloudFileCache::cache_path(std::string_view url) const {
  const std::string digest = HashVerifier::compute_hash("sha256", url);
  return fmt::format("{}/{}/{}", cache_dir_, digest.substr(0, 16), file_name(url));
}

bool CloudFileCache::is_cached(std::string_view url) const {
  if (!usable_) return false;
  struct stat status {};
  return ::stat(cache_path(url).c_str(), &status) == 0;
}

std::optional<std::string> CloudFileCache::get(std::string_view url) const {
  if (!usable_) return std::nullopt;
  const std::string path = cache_path(url);
  struct stat status {};
  // A missing file is settled here, so an ordinary miss logs nothing and only a failed read warns.
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  auto text = read_import_file(path, ImportsResolver::kMaxImportBytes);
  if (!text) {
    error_manager_->log_warning(fmt::format("Failed to read cached file for '{}': {}", url, text.error()));
    return std::nullopt;
  }
  error_manager_->log_debug(fmt::format("Cache hit: {} -> {}", url, path));
  return std::move(text).value();
}

void CloudFileCache::store(std::string_view url, std::string_view content,
                           const std::optional<std::string>& redirected_to) const {
  if (!usable_) return;
  const std::string path = cache_path(url);
  const std::string folder = path.substr(0, path.rfind('/'));
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    error_manager_->log_warning(fmt::format("Failed to create cache directory: {}", std::strerror(errno)));
    return;
  }
  // Where the copy came from goes first: a copy read without it would resolve its relative
  // imports against the URL as written.
  const std::string location = location_path(path);
  if (redirected_to) {
    // Without its record the copy is not written either; write_file has already logged why.
    if (!write_file(url, location, *redirected_to)) return;
  } else if (::unlink(location.c_str()) != 0 && errno != ENOENT) {
    error_manager_->log_warning(fmt::format("Failed to cache file for '{}': {}", url, std::strerror(errno)));
    return;
  }
  if (write_file(url, path, content)) error_manager_->log_debug(fmt::format("Cached: {} -> {}", url, path));
}

std::optional<std::string> CloudFileCache::redirected_to(std::string_view url) const {
  if (!usable_) return std::nullopt;
  const std::string location = location_path(cache_path(url));
  struct stat status {};
  if (::stat(location.c_str(), &status) != 0) return std::nullopt;
  auto text = read_import_file(location, kMaxLocationBytes);
  // The record is used as a base for imports, so text that is not a URL import is treated like a
  // failed read.
  if (!text || !is_url_import(*text)) {
    error_manager_->log_warning(fmt::format("Failed to read cached file for '{}': {}", url,
                                            text ? std::string("not a URL") : text.error()));
    return std::nullopt;
  }
  return std::move(text).value();
}

bool CloudFileCache::write_file(std::string_view url, const std::string& path, std::string_view content) const {
  const std::string folder = path.substr(0, path.rfind('/'));
  // A reader (another process) sees the old file or the new one, never a part of it.
  std::string temp = folder + "/.tmp_XXXXXX";
  // mkstemp fills in the X's in place, so temp then holds the real name. Using the target's own
  // folder keeps the rename within one file system.
  const int fd = ::mkstemp(temp.data());
  // Takes the error as a value, because later calls such as unlink may overwrite errno.
  auto fail = [&](int error) {
    error_manager_->log_warning(fmt::format("Failed to cache file for '{}': {}", url, std::strerror(error)));
    return false;
  };
  if (fd < 0) return fail(errno);
  std::size_t written = 0;
  int error = 0;
  if (::fchmod(fd, 0600) != 0) error = errno;
  while (error == 0 && written < content.size()) {
    // write may take fewer bytes than asked, so the loop goes on from the count so far. An
    // interrupted call leaves error at 0 and is tried again.
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno != EINTR) error = errno;
      continue;
    }
    written += static_cast<std::size_t>(n);
  }
  // A failed close can report a late write error, so it also prevents the rename; an earlier error
  // is kept as the one to report.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    return fail(error);
  }
  return true;
}

void CloudFileCache::remove(std::string_view url) const {
  if (!usable_) return;
  const std::string path = cache_path(url);
  // The redirect record goes with the copy, and a failure on the first file does not stop the
  // second from being tried.
  for (const std::string& file : {path, location_path(path)}) {
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
      error_manager_->log_warning(fmt::format("Failed to remove cached file for '{}': {}", url, std::strerror(errno)));
    }
  }
}

}  // namespace zelk
