#include "Common/zelk_string_literal.h"

#include <array>

namespace zelk {

// The bytes that may need an escape: the backslash, the four control characters written as
// escapes, and the two quotes. Texts are mostly without them, so a text is first scanned for
// one by a table lookup per byte and then copied whole.
constexpr std::array<bool, 256> kMayEscape = [] {
  std::array<bool, 256> table{};
  for (const char c : {'\\', '\0', '\t', '\n', '\r', '"', '\''}) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

void escape_string_literal(std::string& out, std::string_view text, char quote) {
  std::size_t run = 0;  // start of the run not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!kMayEscape[static_cast<unsigned char>(c)] && c != quote) continue;
    char code = 0;
    switch (c) {
      case '\\': code = '\\'; break;
      case '\0': code = '0'; break;
      case '\t': code = 't'; break;
      case '\n': code = 'n'; break;
      case '\r': code = 'r'; break;
      default:
        if (c == quote) code = quote;
        break;
    }
    if (code == 0) continue;
    out.append(text.data() + run, i - run);
    out += '\\';
    out += code;
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
}

void append_zelk_string_literal(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  escape_string_literal(out, text, '"');
  out += '"';
}

std::string zelk_string_literal(std::string_view text) {
  std::string out;
  append_zelk_string_literal(out, text);
  return out;
}

}  // namespace zelk
