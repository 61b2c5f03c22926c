// The Gregorian calendar's month lengths and day numbers, shared by the literal checks of the
// lexer, the forms a program-written source keeps to, the date built-ins and the reader of the
// packed form; and the one range of years a date or timestamp value lies in.
//
// Thread-safety: pure functions.
#pragma once

#include <array>
#include <cstdint>

namespace zelk {

/// Gregorian leap year.
constexpr bool is_leap_year(std::int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

/// 28 to 31; `month` must be 1..12.
constexpr unsigned days_in_month(std::int64_t year, unsigned month) {
  constexpr std::array<unsigned, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

/// Days from 1970-01-01 to `year`-`month`-`day` of the proleptic Gregorian calendar, negative
/// before it; `month` 1..12, `day` 1..31 (a day past the month's end counts on).
constexpr std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  // Years counted from March, so that a leap day ends its year; eras of 400 years.
  const std::int64_t y = month <= 2 ? year - 1 : year;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t year_of_era = y - era * 400;
  const std::int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146'097 + day_of_era - 719'468;
}

/// The first and the last year a date or timestamp value lies in. A date and a timestamp are
/// written with a four-digit year (RFC 3339), and every reader of their text reads four
/// digits, the reader of the packed form, which writes its instants back in UTC, among them: a
/// value outside the range would be made and then fail, or come back in another form, on some
/// later road (a pickle, a text export read again, an encrypted build).
inline constexpr std::int64_t kFirstValueYear = 0;
inline constexpr std::int64_t kLastValueYear = 9999;

/// Whether the UTC day `day` (days since 1970-01-01) lies in the years kFirstValueYear to
/// kLastValueYear. The one range check of every date and timestamp value, however it is made:
/// a literal (its instant in UTC), a built-in's result, a builder's value, a packed image
/// read back.
constexpr bool is_value_day(std::int64_t day) {
  return day >= days_from_civil(kFirstValueYear, 1, 1) && day < days_from_civil(kLastValueYear + 1, 1, 1);
}

static_assert(days_from_civil(1970, 1, 1) == 0 && days_from_civil(2000, 3, 1) == 11'017 &&
              days_from_civil(0, 1, 1) == -719'528 && days_from_civil(10'000, 1, 1) == 2'932'897);

}  // namespace zelk
