// The lexical forms a program-written `.zelk` source must keep to when it places a caller's
// text outside a string literal: names (keys, paths, enum names) and the unquoted literals
// of dates, timestamps and hex colours. A text that passes is read back by the lexer as the
// one token written, so it can neither end the entry nor open another entry or section.
//
/// Thread-safety: pure functions.
#pragma once

#include <string_view>

namespace zelk {

/// A name: a letter or "_", then letters, digits and "_"; a "-" may join two such words
/// (max-width), as names outside code are read.
bool is_source_identifier(std::string_view text);

/// Names joined by single dots (server.tls.port).
bool is_source_dotted_identifier(std::string_view text);

/// YYYY-MM-DD naming a real calendar day.
bool is_date_literal(std::string_view text);

/// An ISO 8601 date-time: a date literal, "T", HH:MM:SS (hour 0-23, minute and second
/// 0-59), an optional fraction of 1 to 9 digits after ".", and an optional offset "Z" or
/// "+HH:MM" / "-HH:MM".
bool is_timestamp_literal(std::string_view text);

/// "#" followed by at most eight hex digits (what the lexer takes as one colour token).
bool is_hex_color_literal(std::string_view text);

}  // namespace zelk
