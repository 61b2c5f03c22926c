// Small scanning steps shared by the readers of fixed-shape texts (dates, times, offsets):
// each moves a position forward only when it succeeds.
#pragma once

#include <cstddef>
#include <string_view>

namespace zelk {

/// Reads exactly `width` ASCII decimal digits at `pos` into `out` and moves past them; false,
/// with `pos` and `out` unchanged, when fewer digits stand there.
inline bool read_fixed_digits(std::string_view text, std::size_t& pos, std::size_t width, unsigned& out) {
  if (pos + width > text.size()) return false;
  unsigned value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  pos += width;
  out = value;
  return true;
}

/// Moves past `c` when it stands at `pos`.
inline bool skip_char(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace zelk
