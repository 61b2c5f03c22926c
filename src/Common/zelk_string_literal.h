// A text as a double-quoted `.zelk` string literal that the lexer reads back unchanged.
//
// Escapes, in the lexer's own terms: backslash -> \\, double quote -> \", line feed -> \n,
// carriage return -> \r, tab -> \t. Everything else, other control characters and non-ASCII
// text included, is copied as it is: inside a double-quoted literal only the closing quote,
// a backslash and a raw line feed end or change the scan, so no text can leave the literal.
//
/// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace zelk {

/// Appends `"` + escaped `text` + `"` to `out`.
void append_zelk_string_literal(std::string& out, std::string_view text);

/// `"` + escaped `text` + `"`.
std::string zelk_string_literal(std::string_view text);

}  // namespace zelk
