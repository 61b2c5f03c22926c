// Code point ranges, the form in which the pattern rewrites (regex_translate.h) write the
// members of a class: a negated class spelt out is the complement of its ranges.
#pragma once

#include <utility>
#include <vector>

namespace zelk {

/// The last code point.
inline constexpr char32_t kMaxCodePoint = 0x10FFFF;

/// An inclusive range of code points.
using CodeRange = std::pair<char32_t, char32_t>;

/// The code points up to kMaxCodePoint that `ranges` (ascending, disjoint) leaves out, as
/// ranges in ascending order.
inline std::vector<CodeRange> complement(const std::vector<CodeRange>& ranges) {
  std::vector<CodeRange> out;
  char32_t next = 0;
  for (const auto& [lo, hi] : ranges) {
    if (lo > next) out.emplace_back(next, lo - 1);
    next = hi + 1;
  }
  if (next <= kMaxCodePoint) out.emplace_back(next, kMaxCodePoint);
  return out;
}

}  // namespace zelk
