// A text shown between double quotes for a reader, with everything that would not show
// plainly escaped: the form the validation findings use in their repr.
//
/// Thread-safety: pure function (ICU's character properties are read-only data).
#pragma once

#include <string>
#include <string_view>

namespace zelk {

/// Appends `"` + `text` + `"` to `out`, where `"` and `\` are preceded by a backslash; tab,
/// carriage return, line feed and NUL are written \t, \r, \n and \0; a character that is
/// not printable (general category Cc, Cf, Cs, Co, Cn, Zl, Zp, or Zs other than the blank)
/// or that extends the character before it (Grapheme_Extend: combining marks and the
/// like) is written \u{hex} with its code point in lower-case hex without leading zeros;
/// every other character, non-ASCII included, is copied. Bytes that are not UTF-8 are
/// written \u{fffd}.
void append_quoted_text(std::string& out, std::string_view text);

}  // namespace zelk
