#include "Common/zelk_string_literal.h"

namespace zelk {

void append_zelk_string_literal(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  std::size_t plain = 0;  // start of the run not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char* escape = nullptr;
    switch (text[i]) {
      case '\\': escape = "\\\\"; break;
      case '"': escape = "\\\""; break;
      case '\n': escape = "\\n"; break;
      case '\r': escape = "\\r"; break;
      case '\t': escape = "\\t"; break;
      default: continue;
    }
    out.append(text.data() + plain, i - plain);
    out += escape;
    plain = i + 1;
  }
  out.append(text.data() + plain, text.size() - plain);
  out += '"';
}

std::string zelk_string_literal(std::string_view text) {
  std::string out;
  append_zelk_string_literal(out, text);
  return out;
}

}  // namespace zelk
