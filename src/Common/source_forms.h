// The lexical forms a program-written `.zelk` source must keep to when it places a caller's
// text outside a string literal: names (keys, paths, enum names) and the unquoted literals
// of dates, timestamps and hex colours. A text that passes is read back by the lexer as the
// one token written, so it can neither end the entry nor open another entry or section.
//
/// Thread-safety: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelk {

/// A name: a letter or "_", then letters, digits and "_"; a "-" may join two such words
/// (max-width), as names outside code are read.
bool is_source_identifier(std::string_view text);

/// A member name of an object literal: a name as above but `true` and `false`, which the
/// literal reads as values (any other keyword or type word may name a member).
bool is_member_name(std::string_view text);

/// Names joined by single dots (server.tls.port).
bool is_source_dotted_identifier(std::string_view text);

/// YYYY-MM-DD naming a real calendar day.
bool is_date_literal(std::string_view text);

/// An ISO 8601 date-time as the lexer reads it as one token: a date literal, "T", HH:MM:SS
/// (hour 0-23, minute 0-59, second 0-60, a leap second included), an optional fraction of
/// digits after ".", and an optional offset "Z" or "+HH:MM" / "-HH:MM".
bool is_timestamp_literal(std::string_view text);

// The one form of each literal that every reader of its value takes (the data store, the
// built-in methods, the packed binary form): what a date, timestamp or colour literal that
// does not have it should have been, such as "expected a time as HH:MM:SS"; nullopt when it
// has the form. Whether the day and time exist is the calendar's question, not asked here.

// A date or timestamp lies in the years kFirstValueYear to kLastValueYear (calendar.h), a
// timestamp's instant in UTC too.

/// YYYY-MM-DD: a year of four digits, a two-digit month and day. A longer year is out of
/// range ("year 10000 is past 9999, the last year a date holds").
std::optional<std::string> date_form_fault(std::string_view text);

/// A date in that form, "T", HH:MM:SS, an optional fraction after ".", then "Z", an offset
/// "+HH:MM" / "-HH:MM", or nothing (a time without an offset is UTC); its instant in UTC in
/// the years 0000 to 9999.
std::optional<std::string> timestamp_form_fault(std::string_view text);

/// Why a program-written date or timestamp text would not load as the one literal written,
/// in the order the text road finds it: its day and time (calendar_fields.h), its form and
/// range (above), then, for a timestamp, a 't', 'z' or blank the lexer would not read as
/// part of it. Nullopt when it would load as written.
std::optional<std::string> date_literal_fault(std::string_view text);
std::optional<std::string> timestamp_literal_fault(std::string_view text);

/// "#" and 3, 4, 6 or 8 hex digits (RGB, RGBA, RRGGBB, RRGGBBAA).
std::optional<std::string> hex_color_form_fault(std::string_view text);

/// "#" followed by at most eight hex digits (what the lexer takes as one colour token).
bool is_hex_color_literal(std::string_view text);

/// For a name read where a literal was meant, the literal other languages spell that way:
/// " — did you mean `true`?" for True or TRUE, `false` for False, `null` for None, nil,
/// Null, NULL, undefined; empty for any other name. Appended to "Unresolved reference" texts.
std::string literal_spelling_hint(std::string_view name);

}  // namespace zelk
