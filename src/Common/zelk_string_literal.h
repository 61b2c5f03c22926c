// Texts as `.zelk` string literals that the lexer reads back unchanged: the inverse of the
// lexer's escape decoding, shared by every writer of source text (the `.zelk` writer, the
// builder, conversions).
//
// A backslash goes before the closing quote and before a backslash; NUL, tab, line feed and
// carriage return become \0, \t, \n and \r. Every other byte, UTF-8 included, is copied as
// it is: inside a quoted literal only the closing quote, a backslash and a raw line feed end
// or change the scan, so no text can leave the literal.
//
/// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace zelk {

/// Appends `text` escaped for a literal opened and closed by `quote` (no quotes added).
void escape_string_literal(std::string& out, std::string_view text, char quote);

/// Appends `"` + escaped `text` + `"` to `out`.
void append_zelk_string_literal(std::string& out, std::string_view text);

/// `"` + escaped `text` + `"`.
std::string zelk_string_literal(std::string_view text);

}  // namespace zelk
