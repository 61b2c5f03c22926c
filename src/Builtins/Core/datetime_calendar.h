// Calendar arithmetic on the date-times the built-ins work with: the supported range of
// years, reading a value as a date-time, shifting by milliseconds, months and years, and the
// clock. Date-times carry no zone; they are UTC throughout.
//
// Every operation that could leave the years a value holds (0000 to 9999, `is_value_day`)
// fails instead of producing a value, so a date-time handed out here can always be written,
// stored and read back.
//
// Thread-safety: stateless; the clock is read on each call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Builtins/Core/qel_value.h"
#include "Common/calendar.h"
#include "Common/result.h"

namespace zelk {

/// The years the calendar questions answer for (`isLeapYear`, `daysInMonth`). A date-time
/// value lies in the narrower years 0000 to 9999 (`is_value_day`, Common/calendar.h); results
/// beyond them are errors, never wrapped or clamped values.
inline constexpr std::int64_t MIN_SUPPORTED_YEAR = -262143;
inline constexpr std::int64_t MAX_SUPPORTED_YEAR = 262142;

inline constexpr std::int64_t MILLIS_PER_DAY = 86'400'000;

/// The error of a shift whose result leaves the years a value holds.
inline constexpr const char* DATE_OUT_OF_RANGE =
    "Date-time out of range: a date or timestamp lies in the years 0000 to 9999";

/// True when the year lies in MIN_SUPPORTED_YEAR..MAX_SUPPORTED_YEAR.
bool is_supported_year(std::int64_t year);

/// Said after a built-in's own refusal when the result would have had `year`: " (a date or
/// timestamp lies in the years 0000 to 9999)" when `year` is outside them, so that a date the
/// calendar has but no value holds is told apart from a wrong one; empty otherwise.
std::string value_year_note(std::int64_t year);

/// The date-time of those fields when they name an existing date and time in the years a
/// value holds; nullopt otherwise.
std::optional<QelDateTime> supported_datetime(std::int64_t year, unsigned month, unsigned day,
                                              unsigned hour = 0, unsigned minute = 0,
                                              unsigned second = 0, std::uint32_t nanos = 0);

/// Seconds of the day below 86400 and nanoseconds below 1e9, the excess carried over; a leap
/// second (second 60 of a minute) is kept as it is, an instant of its own day.
QelDateTime normalized(const QelDateTime& when);

/// A value read as a date-time: a Date or Timestamp payload as stored (normalised), a String
/// as `parse_relaxed_rfc3339` reads it. Anything else, or a String that does not read, fails
/// with "Cannot convert {} to date-time" (the payload kind); there is never a fallback time.
Result<QelDateTime> read_datetime(const QelValue& value);

/// The date-time `millis` milliseconds later (earlier when negative); the nanoseconds below
/// the millisecond stay. Fails with DATE_OUT_OF_RANGE when the result leaves the years a
/// value holds.
Result<QelDateTime> add_millis(const QelDateTime& when, std::int64_t millis);

/// Rounds a millisecond count computed in double precision toward zero, saturating at the
/// 64-bit limits; NaN gives 0.
std::int64_t millis_from_double(double millis);

/// Same month, day and time `years` later; nullopt when that date does not exist (February
/// 29 into a common year) or leaves the years a value holds.
std::optional<QelDateTime> add_years(const QelDateTime& when, std::int64_t years);
/// Calendar months later, the day lowered to the new month's last day where needed and the
/// time kept; nullopt when the year leaves the years a value holds.
std::optional<QelDateTime> add_months(const QelDateTime& when, std::int64_t months);

/// 0 for Sunday up to 6 for Saturday.
int day_of_week(const QelDateTime& when);
/// 1 for January 1 up to 365 or 366.
int day_of_year(const QelDateTime& when);
/// Whole milliseconds since 1970-01-01, rounded down.
std::int64_t unix_millis(const QelDateTime& when);
/// a - b in whole milliseconds, rounded toward zero.
std::int64_t millis_between(const QelDateTime& a, const QelDateTime& b);
/// -1, 0 or 1 by date, then second of the day, then nanoseconds.
int compare_datetimes(const QelDateTime& a, const QelDateTime& b);

/// The date-time `seconds` after 1970-01-01T00:00:00; nullopt outside the years a value
/// holds.
std::optional<QelDateTime> from_unix_seconds(std::int64_t seconds);

/// The system clock as UTC, at its full precision.
QelDateTime utc_clock_now();

}  // namespace zelk
