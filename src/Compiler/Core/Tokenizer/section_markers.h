// Whether a text shows a section marker, without scanning it: for the choices made before a
// text is read (which road a source takes, whether a read may be kept for later loads).
#pragma once

#include <span>
#include <string_view>

namespace zelk {

/// Whether `source` shows the marker of one of the sections `names` (each without its '@') as
/// the lexer reads a marker: '@' and the name in any case, no letter after it. Its text
/// anywhere counts, in a string or a comment too, so the answer may be yes where the lexer
/// reads no marker, never no where it reads one. Any thread.
bool shows_section_marker(std::string_view source, std::span<const std::string_view> names);

/// The name the lexer reads for a marker whose '@' stands at `at` in `source`: the whole run of
/// ASCII letters after it, to be compared in any case (`ascii_iequal`).
std::string_view section_marker_name(std::string_view source, std::size_t at);

}  // namespace zelk
