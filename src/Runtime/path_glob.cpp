/*
 * Splits a pattern into views once, then walks a key beside them from left to right, stopping at
 * the first segment that fails.
 */
#include "Runtime/path_glob.h"

namespace zelk {

PathGlob::PathGlob(std::string_view pattern) {
  // An empty pattern still yields one empty segment, so the list is never empty.
  for (std::size_t start = 0;;) {
    std::size_t dot = pattern.find('.', start);
    segments_.push_back(pattern.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
}

bool PathGlob::matches(std::string_view key) const noexcept { return path_glob_match(key, segments_); }

bool path_glob_match(std::string_view key, const std::vector<std::string_view>& segments) noexcept {
  std::size_t start = 0;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    std::size_t dot = key.find('.', start);
    const bool last_of_key = dot == std::string_view::npos;
    // Key a.b against a.*.c fails at i = 1: the key ends there, the pattern does not.
    if (last_of_key != (i + 1 == segments.size())) return false;  // a different segment count
    std::string_view part = key.substr(start, last_of_key ? std::string_view::npos : dot - start);
    if (segments[i] != "*" && segments[i] != part) return false;
    start = dot + 1;  // unused after the last segment
  }
  // False here only for an empty list, which skips the loop.
  return !segments.empty();  // the last pattern segment met the key's last one
}

}  // namespace zelk
