#include "Common/text_finder.h"

#include <string.h>  // memmem

#include <vector>

namespace zelk {

// glibc's memmem runs a two-way search on long needles, and on short ones a shift table
// that costs at most the needle's length per byte.
std::size_t Finder::find(std::string_view text, std::size_t from) const {
  if (from > text.size()) return std::string_view::npos;
  const void* hit = ::memmem(text.data() + from, text.size() - from, needle_.data(), needle_.size());
  if (hit == nullptr) return std::string_view::npos;
  return static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
}

// Knuth-Morris-Pratt over the reversed needle, reading the text from its end. There is no
// backward memmem; this needs a table as long as the needle, and each text byte moves the
// match at most once forward and, in total, as often back.
std::size_t Finder::rfind(std::string_view text) const {
  const std::size_t m = needle_.size();
  if (m == 0) return text.size();
  if (m > text.size()) return std::string_view::npos;
  auto reversed = [&](std::size_t i) { return needle_[m - 1 - i]; };
  // border[i]: the longest proper border of the first i + 1 bytes of the reversed needle.
  std::vector<std::size_t> border(m, 0);
  for (std::size_t i = 1, k = 0; i < m; ++i) {
    while (k > 0 && reversed(i) != reversed(k)) k = border[k - 1];
    if (reversed(i) == reversed(k)) ++k;
    border[i] = k;
  }
  std::size_t matched = 0;
  for (std::size_t pos = text.size(); pos-- > 0;) {
    while (matched > 0 && text[pos] != reversed(matched)) matched = border[matched - 1];
    if (text[pos] == reversed(matched)) ++matched;
    if (matched == m) return pos;
  }
  return std::string_view::npos;
}

}  // namespace zelk
