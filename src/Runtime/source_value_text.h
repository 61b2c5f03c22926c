// Whether a caller's pre-formatted value text stands for exactly one DATA value, so that a
// program-written source can place it after "key = " without it ending the entry, adding
// another entry or closing the section.
//
/// Thread-safety: pure function (each call lexes with its own lexer and diagnostics).
#pragma once

#include <string_view>

namespace zelk {

/// True when the lexer, inside DATA, reads `text` without an error as one value: at least
/// one token; no line break, comment or section marker; brackets balanced, never closed
/// before they open; and no ",", "=", ":" or "::" outside brackets.
bool is_single_value_text(std::string_view text);

}  // namespace zelk
