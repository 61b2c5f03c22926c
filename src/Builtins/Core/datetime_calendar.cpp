#include "Builtins/Core/datetime_calendar.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <tuple>

#include <date/date.h>
#include <fmt/format.h>

#include "Builtins/Core/datetime_text.h"
#include "Builtins/Core/value_readings.h"

namespace zelk {

namespace {

constexpr std::int64_t SECONDS_PER_DAY = 86'400;
constexpr std::int64_t NANOS_PER_SECOND = 1'000'000'000;
constexpr std::int64_t NANOS_PER_MILLI = 1'000'000;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

QelDateTime with_day(std::int64_t day, std::uint32_t seconds, std::uint32_t nanos) {
  return QelDateTime{static_cast<std::int32_t>(day), seconds, nanos};
}

}  // namespace

bool is_supported_year(std::int64_t year) {
  return year >= MIN_SUPPORTED_YEAR && year <= MAX_SUPPORTED_YEAR;
}

std::string value_year_note(std::int64_t year) {
  // The year's first day answers for the whole year. Beyond the calendar questions' years
  // the day count is not asked for: such a year is out of range anyway.
  if (is_supported_year(year) && is_value_day(days_from_civil(year, 1, 1))) return {};
  return fmt::format(" (a date or timestamp lies in the years {:04} to {})", kFirstValueYear, kLastValueYear);
}

std::optional<QelDateTime> supported_datetime(std::int64_t year, unsigned month, unsigned day,
                                              unsigned hour, unsigned minute, unsigned second,
                                              std::uint32_t nanos) {
  if (!is_supported_year(year)) return std::nullopt;
  auto when = QelDateTime::from_civil(static_cast<int>(year), month, day, hour, minute, second, nanos);
  if (!when || !is_value_day(when->days)) return std::nullopt;
  return when;
}

QelDateTime normalized(const QelDateTime& when) {
  // A leap second is an instant of its own, the last of its day: kept as it is.
  if (when.is_leap_second()) return when;
  if (when.seconds_of_day < SECONDS_PER_DAY && when.nanoseconds < NANOS_PER_SECOND) return when;
  std::int64_t seconds = std::int64_t{when.seconds_of_day} + when.nanoseconds / NANOS_PER_SECOND;
  std::int64_t day = std::int64_t{when.days} + seconds / SECONDS_PER_DAY;
  // A stored day at the very end of the 32-bit range cannot carry further; keep its last
  // second rather than wrap.
  if (day > std::numeric_limits<std::int32_t>::max()) {
    return QelDateTime{std::numeric_limits<std::int32_t>::max(), SECONDS_PER_DAY - 1,
                       static_cast<std::uint32_t>(NANOS_PER_SECOND - 1)};
  }
  return with_day(day, static_cast<std::uint32_t>(seconds % SECONDS_PER_DAY),
                  static_cast<std::uint32_t>(when.nanoseconds % NANOS_PER_SECOND));
}

Result<QelDateTime> read_datetime(const QelValue& value) {
  if (const QelDateTime* d = value.value.as_date()) return normalized(*d);
  if (const QelDateTime* t = value.value.as_timestamp()) return normalized(*t);
  if (const auto s = value.value.as_string()) {
    if (auto parsed = parse_relaxed_rfc3339(*s)) return *parsed;
  }
  return Err(fmt::format("Cannot convert {} to date-time", payload_kind_name(value.kind())));
}

std::int64_t millis_from_double(double millis) {
  if (std::isnan(millis)) return 0;
  // 2^63 is exact in a double; anything at or beyond it saturates.
  constexpr double LIMIT = 9223372036854775808.0;
  if (millis >= LIMIT) return std::numeric_limits<std::int64_t>::max();
  if (millis <= -LIMIT) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(millis);  // truncates toward zero
}

Result<QelDateTime> add_millis(const QelDateTime& when, std::int64_t millis) {
  const QelDateTime start = normalized(when);
  // No shift leaves the value itself, a leap second too (which any shift counts as the
  // second after it).
  if (millis == 0) return start;
  // Whole days and the rest, so nothing here can overflow 64 bits (not even the day count
  // times the day's length, which floor division could push below the 64-bit minimum).
  std::int64_t day_shift = millis / MILLIS_PER_DAY;
  std::int64_t rest = millis % MILLIS_PER_DAY;
  if (rest < 0) {
    rest += MILLIS_PER_DAY;  // 0 .. MILLIS_PER_DAY - 1
    day_shift -= 1;
  }
  std::int64_t sub_milli = start.nanoseconds % NANOS_PER_MILLI;
  std::int64_t milli_of_day =
      std::int64_t{start.seconds_of_day} * 1000 + start.nanoseconds / NANOS_PER_MILLI + rest;
  if (milli_of_day >= MILLIS_PER_DAY) {
    milli_of_day -= MILLIS_PER_DAY;
    day_shift += 1;
  }
  std::int64_t day = std::int64_t{start.days} + day_shift;
  if (!is_value_day(day)) return Err(DATE_OUT_OF_RANGE);
  return with_day(day, static_cast<std::uint32_t>(milli_of_day / 1000),
                  static_cast<std::uint32_t>((milli_of_day % 1000) * NANOS_PER_MILLI + sub_milli));
}

std::optional<QelDateTime> add_years(const QelDateTime& when, std::int64_t years) {
  const QelDateTime start = normalized(when);
  CivilTime c = to_civil(start);
  auto moved = supported_datetime(c.year + years, c.month, c.day);
  if (!moved) return std::nullopt;
  return QelDateTime{moved->days, start.seconds_of_day, start.nanoseconds};
}

std::optional<QelDateTime> add_months(const QelDateTime& when, std::int64_t months) {
  const QelDateTime start = normalized(when);
  CivilTime c = to_civil(start);
  std::int64_t total = static_cast<std::int64_t>(c.month) - 1 + months;
  std::int64_t year = c.year + floor_div(total, 12);
  auto month = static_cast<unsigned>(total - floor_div(total, 12) * 12 + 1);
  if (!is_supported_year(year)) return std::nullopt;
  unsigned day = std::min(c.day, days_in_month(year, month));
  auto moved = supported_datetime(year, month, day);
  if (!moved) return std::nullopt;
  return QelDateTime{moved->days, start.seconds_of_day, start.nanoseconds};
}

int day_of_week(const QelDateTime& when) {
  // 1970-01-01 was a Thursday (4).
  std::int64_t shifted = std::int64_t{normalized(when).days} + 4;
  return static_cast<int>(shifted - floor_div(shifted, 7) * 7);
}

int day_of_year(const QelDateTime& when) {
  CivilTime c = to_civil(normalized(when));
  // The calendar repeats every 400 years: count within a year of the same cycle position,
  // which always fits the calendar library's years.
  auto year_in_cycle = static_cast<int>(c.year - floor_div(c.year, 400) * 400);
  auto jan1 = QelDateTime::from_civil(year_in_cycle, 1, 1);
  auto same = QelDateTime::from_civil(year_in_cycle, c.month, c.day);
  return static_cast<int>(same->days - jan1->days) + 1;
}

std::int64_t unix_millis(const QelDateTime& when) {
  const QelDateTime t = normalized(when);
  return unix_seconds(t) * 1000 + t.nanoseconds / NANOS_PER_MILLI;
}

std::int64_t millis_between(const QelDateTime& a, const QelDateTime& b) {
  const QelDateTime x = normalized(a);
  const QelDateTime y = normalized(b);
  __int128 nanos = static_cast<__int128>(unix_seconds(x) - unix_seconds(y)) * NANOS_PER_SECOND +
                   (static_cast<std::int64_t>(x.nanoseconds) - y.nanoseconds);
  return static_cast<std::int64_t>(nanos / NANOS_PER_MILLI);  // division truncates toward zero
}

int compare_datetimes(const QelDateTime& a, const QelDateTime& b) {
  const QelDateTime x = normalized(a);
  const QelDateTime y = normalized(b);
  auto key = [](const QelDateTime& t) { return std::tuple(t.days, t.seconds_of_day, t.nanoseconds); };
  if (key(x) < key(y)) return -1;
  return key(y) < key(x) ? 1 : 0;
}

std::optional<QelDateTime> from_unix_seconds(std::int64_t seconds) {
  std::int64_t day = floor_div(seconds, SECONDS_PER_DAY);
  if (!is_value_day(day)) return std::nullopt;
  return with_day(day, static_cast<std::uint32_t>(seconds - day * SECONDS_PER_DAY), 0);
}

QelDateTime utc_clock_now() {
  using namespace std::chrono;
  auto now = time_point_cast<nanoseconds>(system_clock::now());
  auto day = floor<date::days>(now);
  auto in_day = now - day;
  auto secs = duration_cast<seconds>(in_day);
  return QelDateTime{static_cast<std::int32_t>(day.time_since_epoch().count()),
                     static_cast<std::uint32_t>(secs.count()),
                     static_cast<std::uint32_t>((in_day - secs).count())};
}

}  // namespace zelk
