// Texts joined with a separator: dotted paths, comma lists, a join built-in's result.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zelk {

/// The texts of `parts` (std::string or std::string_view items) with `separator` between each
/// two: {"a", "b"} and "." give "a.b"; no parts give "". Built in one allocation.
template <class Parts>
std::string joined(const Parts& parts, std::string_view separator) {
  std::size_t size = 0;
  for (const auto& part : parts) size += std::string_view(part).size() + separator.size();
  std::string out;
  out.reserve(size);
  bool first = true;
  for (const auto& part : parts) {
    if (!first) out += separator;
    first = false;
    out += part;
  }
  return out;
}

}  // namespace zelk
