// Date-time text of the built-ins: the relaxed RFC 3339 reading, and formatting and parsing
// with strftime-style specifiers.
//
// The specifier language is our own, not C's strftime (which knows neither fraction nor
// colon-offset specifiers): %Y %C %y %m %b %h %B %d %e %a %A %w %u %U %W %G %g %V %j %D %x
// %F %v %H %k %I %l %P %p %M %S %f %.f %.3f %.6f %.9f %3f %6f %9f %R %T %X %r %s %z %:z
// %::z %:::z %Z %+ %c %t %n %%, and the padding flags "-" (none), "_" (blanks) and "0"
// (zeros) before a numeric specifier. Date-times carry no zone: the offset specifiers write
// UTC (+0000, +00:00) and %Z writes "UTC".
//
// Thread-safety: stateless.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Builtins/Core/qel_value.h"
#include "Common/result.h"

namespace zelk {

/// Date, "T" / "t" / a blank, time with an optional fraction, then a required offset ("Z",
/// "z", "UTC" in any case, or a sign with hours and minutes joined by ":", a blank or
/// nothing); blanks are allowed before the offset and at the end. Month, day, hour, minute
/// and second may have one or two digits. The result is in UTC, within the years a value
/// holds; nullopt for anything else.
std::optional<QelDateTime> parse_relaxed_rfc3339(std::string_view text);

/// The date-time written with `format`. An unknown specifier, a flag before a specifier
/// that takes none, or a "%" at the end fails with a message naming the specifier.
Result<std::string> format_datetime(const QelDateTime& when, std::string_view format);

/// Reads all of `text` with `format` (the same language as `format_datetime`; a blank in the
/// format matches any run of blanks, %n and %t too). The fields must give a whole date
/// (year, month and day; year and day of year; or %s) and at least the hour and the minute;
/// the second defaults to 0. An offset is read but not applied. nullopt when the text does
/// not match, is left over, or its fields are missing, contradictory or out of range.
std::optional<QelDateTime> parse_datetime_exact(std::string_view text, std::string_view format);

}  // namespace zelk
