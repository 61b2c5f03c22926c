/*
 * Walks the text once, taking the bytes that have a short escape singly and the rest as whole
 * UTF-8 characters, and asks ICU whether each decoded character can be copied as it stands.
 */
#include "Common/quoted_text.h"

#include <unicode/uchar.h>

#include <fmt/format.h>

#include "Common/utf8.h"

namespace zelk {
namespace {

bool shows_plainly(char32_t c) {
  // The blank is itself a U_SPACE_SEPARATOR, so it must be let through before the switch refuses
  // that category.
  if (c == U' ') return true;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      break;
  }
  return !u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND);
}

}  // namespace

void append_quoted_text(std::string& out, std::string_view text) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const char byte = text[i];
    switch (byte) {
      case '"': out += "\\\""; ++i; continue;
      case '\\': out += "\\\\"; ++i; continue;
      case '\t': out += "\\t"; ++i; continue;
      case '\r': out += "\\r"; ++i; continue;
      case '\n': out += "\\n"; ++i; continue;
      case '\0': out += "\\0"; ++i; continue;
      default: break;
    }
    char32_t c = 0;
    std::size_t len = decode_utf8(text, i, c);
    if (len == 0) {
      // Nothing could be decoded here: stepping over one byte keeps the loop moving, and decoding
      // starts afresh at the next byte.
      c = 0xFFFD;
      len = 1;
      fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    } else if (shows_plainly(c)) {
      out.append(text.data() + i, len);
    } else {
      fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    }
    i += len;
  }
  out += '"';
}

}  // namespace zelk
