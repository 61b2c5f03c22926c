// Whole-segment glob over flat-map keys: "servers.*.status" matches servers.web.status.
//
// Keys and patterns are split at every "." (empty segments kept, so "a..b" has three). A
// pattern segment that is exactly "*" matches any one key segment, an empty one included;
// every other pattern segment must equal its key segment byte for byte ("*" inside a longer
// segment, "[" and "]" are ordinary characters). A key matches when it has as many
// segments as the pattern and each one matches. There is no "**": a match never spans
// segments, so servers[0].status has the two segments servers[0] and status.
//
/// Thread-safety: pure functions over the caller's texts.
#pragma once

#include <string_view>
#include <vector>

namespace zelk {

/// A pattern split at ".", ready to test many keys. The segments view the pattern's text,
/// which must outlive it.
class PathGlob {
 public:
  explicit PathGlob(std::string_view pattern);

  /// True when `key` matches segment for segment. Allocates nothing.
  bool matches(std::string_view key) const noexcept;

  const std::vector<std::string_view>& segments() const noexcept { return segments_; }

 private:
  std::vector<std::string_view> segments_;
};

/// `key` split at "." the same way, tested against pattern segments.
bool path_glob_match(std::string_view key, const std::vector<std::string_view>& segments) noexcept;

}  // namespace zelk
