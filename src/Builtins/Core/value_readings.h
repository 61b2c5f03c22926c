// Readings of a payload as one kind of thing, used where a built-in decides by a value's
// type tag but must read whatever payload the value carries (a declared type can pair a
// tag with another payload kind).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "Builtins/Core/qel_value.h"
#include "Common/result.h"
#include "Common/rfc3339_scan.h"

namespace zelk {

/// As a 32-bit float: a Float unchanged; other numbers and number texts rounded to the
/// nearest float; anything else (a Bool included) 0.
float payload_as_f32(const QelValueData& payload);

/// As a truth value: numbers when not zero (NaN counts as not zero), a String when not
/// empty, a Bool its value, an Array when it has items, Null false, anything else true.
bool payload_truth(const QelValueData& payload);

/// As a date-time in UTC: a Date or Timestamp unchanged; a String parsed as an RFC 3339
/// date-time with its offset. A text that does not parse fails with
/// "Cannot read '{}' as a date-time"; any other payload with "Cannot read {} as a date-time"
/// (the payload kind's name). Never substitutes a time of its own.
Result<QelDateTime> payload_as_datetime(const QelValueData& payload);

/// "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)", "T" also "t" or a blank and "Z" also
/// "z"; taken in UTC. Fraction digits beyond nanoseconds are dropped. A leap second (second
/// 60) is kept as `QelDateTime::is_leap_second` says. nullopt when the
/// text is not such a date-time or names a date or time that does not exist. With
/// `Rfc3339Offset::Optional` a text that ends after the time is UTC (as a timestamp literal).
std::optional<QelDateTime> parse_rfc3339(std::string_view text, Rfc3339Offset offset = Rfc3339Offset::Required);

/// Whole seconds since 1970-01-01T00:00:00Z, the fraction dropped.
std::int64_t unix_seconds(const QelDateTime& when);

}  // namespace zelk
