/*
 * Looks for each '@' in the text and compares the run of ASCII letters after it, ignoring case,
 * with the wanted names, building no tokens.
 */
#include "Compiler/Core/Tokenizer/section_markers.h"

#include <algorithm>

#include "Common/utf8.h"

namespace zelk {

std::string_view section_marker_name(std::string_view source, std::size_t at) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  std::size_t end = at + 1;
  while (end < source.size() && letter(source[end])) ++end;
  return source.substr(at + 1, end - at - 1);
}

bool shows_section_marker(std::string_view source, std::span<const std::string_view> names) {
  for (std::size_t at = source.find('@'); at != std::string_view::npos; at = source.find('@', at + 1)) {
    // "@data2" gives the word "data" and matches DATA, while "@DATABASE" gives the longer word and
    // does not.
    const std::string_view word = section_marker_name(source, at);
    if (std::any_of(names.begin(), names.end(), [&](std::string_view name) { return ascii_iequal(word, name); })) {
      return true;
    }
  }
  return false;
}

}  // namespace zelk
