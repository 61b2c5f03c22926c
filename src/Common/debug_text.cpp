/*
 * Builds the quoted strings and bracketed lists of error texts and cuts overlong words. The list
 * functions all end in `append_debug_quoted`, so each item gets the same escaping. The appending
 * functions add to `out` without clearing it, while `with_bounded_runs` works on its own and
 * returns a new text.
 */
#include "Common/debug_text.h"

#include <fmt/format.h>

#include <iterator>

namespace zelk {

void append_debug_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (char ch : text) {
    // Where char is signed, UTF-8 bytes are negative and would wrongly pass a `< 0x20` test made
    // on `ch`.
    const auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<unsigned>(c));
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

void append_list_notation(std::string& out, const std::vector<std::string>& items) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    append_debug_quoted(out, items[i]);
  }
  out += ']';
}

void append_capped_list_notation(std::string& out, std::vector<std::string> items, std::size_t total,
                                 std::string_view what) {
  if (items.size() > kMaxListedErrors) items.resize(kMaxListedErrors);
  // Counted after the cut, so 50 listed of 60 give "... and 10 more"; the notice is an item itself
  // and gets quoted too.
  if (total > items.size()) items.push_back(fmt::format("... and {} more {}", total - items.size(), what));
  append_list_notation(out, items);
}

std::string list_notation(const std::vector<std::string>& items) {
  std::string out;
  append_list_notation(out, items);
  return out;
}

namespace {

constexpr bool is_run_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

std::string with_bounded_runs(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!is_run_byte(c)) {
      run = 0;
      out += c;
      continue;
    }
    ++run;
    if (run <= kMaxShownRunBytes) {
      out += c;
    } else if (run == kMaxShownRunBytes + 1) {
      // Later bytes of the run only advance `run`, so the mark is added once, at byte 121.
      out += "\u2026";
    }
  }
  return out;
}

}  // namespace zelk
