// The on-disk cache of downloaded cloud imports, under `$HOME/.zelk_cache` (or `.zelk_cache`
// in the working directory): one folder per URL, named by the first 16 hex digits of the
// SHA-256 of the whole URL (its query included: two queries may name two versions of a
// file), holding one file named after the URL's last path segment. A file that exists there
// is the cached copy; there is no index and no expiry.
//
// The cache holds code that later loads run, so it is kept private: folders 0700, files
// 0600, written under a temporary name and renamed into place, and a cache folder that
// someone else owns or may write into is not used at all. File names come from the URL
// only when they are plain names; anything else is replaced by a name made from the digest,
// so no URL can place a file outside its entry folder.
//
// No cache failure fails an import: each one is a Warning line, and the import goes on
// with the downloaded text. One cache serves one imports resolver, on its thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "ErrorManager/error_manager.h"

namespace zelk {

/// The last segment of the path of `url` as a WHATWG URL parser normalises it (dot
/// segments, "%2e" forms included, resolved; percent escapes kept; characters outside the
/// path set percent-encoded). Nothing when the URL does not parse or its path does not
/// begin with "/".
std::optional<std::string> url_last_path_segment(std::string_view url);

class CloudFileCache {
 public:
  /// Longer file names from URLs are replaced by the digest name: every file system takes
  /// names of this length, with room for the temporary prefix and suffix.
  static constexpr std::size_t kMaxFileName = 200;

  /// Creates `cache_dir` (and its missing parents) with mode 0700 and checks that it is a
  /// folder of the current user that nobody else may write into; otherwise logs a Warning
  /// and leaves the cache unused.
  CloudFileCache(std::string cache_dir, SharedErrorManager error_manager);

  /// The name of the cache file of `url`: its last path segment when that is 1 to 200 of
  /// [A-Za-z0-9._%-] and not "." or "..", else "import_{first 8 digest digits}.zelk".
  static std::string file_name(std::string_view url);
  /// `cache_dir` / first 16 digest digits / `file_name`. Touches no file.
  std::string cache_path(std::string_view url) const;

  /// Whether the cache can be used at all (see the constructor).
  bool usable() const { return usable_; }
  /// True when the entry's file exists.
  bool is_cached(std::string_view url) const;
  /// The entry's text; nothing when it is missing (silently) or unreadable (with a Warning).
  std::optional<std::string> get(std::string_view url) const;
  /// Writes the entry through a temporary file and a rename, with the URL its download was
  /// redirected to (or without one); failures are Warnings.
  void store(std::string_view url, std::string_view content,
             const std::optional<std::string>& redirected_to = std::nullopt) const;
  /// The URL the entry's download was redirected to, when it was.
  std::optional<std::string> redirected_to(std::string_view url) const;
  /// Deletes the entry's file (a copy that failed its check); failures are Warnings.
  void remove(std::string_view url) const;

  const std::string& cache_dir() const { return cache_dir_; }

 private:
  /// Writes `path` through a temporary file in its folder and a rename; false after a
  /// Warning naming `url`.
  bool write_file(std::string_view url, const std::string& path, std::string_view content) const;

  std::string cache_dir_;
  SharedErrorManager error_manager_;
  bool usable_ = false;
};

}  // namespace zelk
