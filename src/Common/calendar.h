// The Gregorian calendar's month lengths, shared by the literal checks of the lexer, the
// forms a program-written source keeps to and the date built-ins.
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

}  // namespace zelk
