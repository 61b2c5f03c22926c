// Whether the fields of a date or timestamp literal name a day and a time the calendar has.
// A literal keeps its text as written; this only refuses the one whose month, day, hour,
// minute or second lies outside its range (2024-02-30, 2024-13-01T10:00:00Z), so that no
// value loads that every later reader of it would refuse.
//
// Only the fields are checked, not the form: a text that does not have the shape
// year-month-day (with a time after 'T' for a timestamp) passes, and is each reader's own to
// judge. Thread-safety: stateless.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelk {

/// Why the date text `text` (year-month-day, digits joined by '-') names no day, such as
/// "day 30 is not in February 2024"; nullopt when it does, or when it has another shape.
std::optional<std::string> date_field_fault(std::string_view text);

/// The same for a timestamp text: its date, then after 'T' (or 't') the hour, the minute
/// and, when written, the second (60 allowed, for a leap second).
std::optional<std::string> timestamp_field_fault(std::string_view text);

}  // namespace zelk
