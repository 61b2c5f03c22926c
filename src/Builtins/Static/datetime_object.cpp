/*
 * Builds the static object that creates, parses, shifts and compares dates and times, leaving
 * calendar arithmetic to shared helpers. make_datetime_object registers each method with a
 * handler, an arity and, where it takes arguments, a validator. The handlers index their arguments
 * without checking, so arity and validator must have been satisfied before one runs. Those that
 * work on existing dates open them with read_datetime or with_datetime, pass failures on as a
 * Result, and wrap the outcome as a Date or a Timestamp. The handlers keep nothing between calls.
 */
#include "Builtins/Static/datetime_object.h"

#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "Builtins/Core/datetime_calendar.h"
#include "Builtins/Core/datetime_fields.h"
#include "Builtins/Core/datetime_text.h"
#include "Builtins/Resolver/argument_checks.h"

namespace zelk {

namespace {

using Args = std::span<const QelValue>;

bool is_datetime_tag(QelType t) { return t == QelType::Date || t == QelType::Timestamp; }

bool validate_string_arg(Args a) { return !a.empty() && a[0].qel_type == QelType::String; }
bool validate_datetime_arg(Args a) { return !a.empty() && is_datetime_tag(a[0].qel_type); }
bool validate_timestamp_arg(Args a) { return !a.empty() && a[0].qel_type == QelType::Timestamp; }
bool validate_two_datetime_args(Args a) {
  return a.size() >= 2 && is_datetime_tag(a[0].qel_type) && is_datetime_tag(a[1].qel_type);
}
// Accepts every numeric type because the shifts allow fractions, such as one and a half days.
// addYears and addMonths share this predicate though they read 32-bit integers; their whole-number
// rule lives in kIntegerParameters, not here.
bool validate_datetime_and_number(Args a) {
  return a.size() >= 2 && is_datetime_tag(a[0].qel_type) && a[1].is_numeric();
}
bool validate_datetime_and_format(Args a) {
  return a.size() >= 2 && is_datetime_tag(a[0].qel_type) && a[1].qel_type == QelType::String;
}

// A result of the same kind as `like`: a Date stays a Date, anything else is a Timestamp.
QelValue same_kind(const QelValue& like, const QelDateTime& when) {
  return like.qel_type == QelType::Date ? QelValue::make_date(when) : QelValue::make_timestamp(when);
}

// Registered as both now and utcNow, so the two names give the same UTC clock and neither applies
// a local time zone.
Result<QelValue> now(Args) { return QelValue::make_timestamp(utc_clock_now()); }

Result<QelValue> today(Args) {
  QelDateTime t = utc_clock_now();
  // Keeps the day number and zeroes the other two fields. The day comes from the UTC clock, so the
  // date changes at UTC midnight, not at local midnight.
  return QelValue::make_date(QelDateTime{t.days, 0, 0});
}

Result<QelValue> parse(Args a) {
  std::string text = a[0].to_display_string();
  auto when = parse_relaxed_rfc3339(text);
  if (!when) return Err(fmt::format("Cannot parse '{}' as a valid date", text));
  return QelValue::make_timestamp(*when);
}

Result<QelValue> parse_exact(Args a) {
  std::string text = a[0].to_display_string();
  std::string format = a[1].to_display_string();
  auto when = parse_datetime_exact(text, format);
  if (!when) return Err(fmt::format("Cannot parse '{}' using format '{}'", text, format));
  return QelValue::make_timestamp(*when);
}

// Month and day are read as unsigned numbers, so a negative one is huge and invalid.
unsigned as_unsigned(const QelValue& v) { return static_cast<std::uint32_t>(v.to_i32()); }

Result<QelValue> create(Args a) {
  std::int32_t year = a[0].to_i32();
  // A month of -1 becomes 4294967295 here, which no calendar has, so it is refused like any other
  // month that is too large and needs no sign test of its own.
  unsigned month = as_unsigned(a[1]);
  unsigned day = as_unsigned(a[2]);
  auto when = supported_datetime(year, month, day);
  if (!when) return Err(fmt::format("Invalid date components: {}-{}-{}{}", year, month, day, value_year_note(year)));
  return QelValue::make_date(*when);
}

Result<QelValue> create_time(Args a) {
  std::int32_t year = a[0].to_i32();
  auto when = supported_datetime(year, as_unsigned(a[1]), as_unsigned(a[2]), as_unsigned(a[3]),
                                 as_unsigned(a[4]), as_unsigned(a[5]));
  if (!when) return Err("Invalid datetime components" + value_year_note(year));
  return QelValue::make_timestamp(*when);
}

Result<QelValue> from_unix_time(Args a) {
  // Read in 64 bits, matching the wide flag of this parameter in kIntegerParameters. A 32-bit
  // count of seconds would end at 2147483647, in January 2038.
  std::int64_t seconds = a[0].to_i64();
  auto when = from_unix_seconds(seconds);
  // Every count of seconds names a day; only the range can refuse it.
  if (!when) return Err(fmt::format("Invalid Unix timestamp: {}{}", seconds, value_year_note(kLastValueYear + 1)));
  return QelValue::make_timestamp(*when);
}

Result<QelValue> leap_year(Args a) {
  std::int64_t year = a[0].to_i32();
  // A year outside the supported range answers false instead of failing, whereas daysInMonth
  // reports an error for such a year.
  return QelValue::make_bool(is_supported_year(year) && is_leap_year(year));
}

Result<QelValue> month_days(Args a) {
  std::int64_t year = a[0].to_i32();
  unsigned month = as_unsigned(a[1]);
  // The month is unsigned, so zero fails the first comparison and a negative input, now huge,
  // fails the second. Past this line it is 1 to 12, which the day count below depends on.
  if (month < 1 || month > 12) return Err(fmt::format("Invalid month: {}", month));
  // The first day of the following month must exist for the month to have an end.
  std::int64_t next_year = month == 12 ? year + 1 : year;
  // For December the year tested is the following one, so December of the last supported year is
  // refused while its other months pass. The year is held in 64 bits, so adding 1 to the largest
  // Int cannot overflow.
  if (!is_supported_year(next_year)) return Err("Invalid date");
  // For January to November next_year is the year itself and has just passed, so this can fail
  // only for December, when the following year is supported and the given one is not.
  if (!is_supported_year(year)) return Err("Failed to calculate last day");
  return QelValue::make_int(static_cast<std::int32_t>(days_in_month(year, month)));
}

Result<QelValue> compare(Args a) {
  // The first argument is opened before the second, so if both are unreadable the caller sees the
  // first one's error. The validator lets a Date be compared with a Timestamp.
  auto x = read_datetime(a[0]);
  if (!x) return Err(std::move(x).error());
  auto y = read_datetime(a[1]);
  if (!y) return Err(std::move(y).error());
  return QelValue::make_int(compare_datetimes(*x, *y));
}

// Shifts by amount x factors milliseconds, the product formed in double precision in the
// order of the factors. `keep_kind`: a Date stays a Date.
template <int F1, int F2, int F3, bool KeepKind>
Result<QelValue> shift(Args a) {
  // For addDays with 1.5 the factors 24, 3600 and 1000 give 36, 129600 and then 129600000
  // milliseconds. Multiplying in double keeps the fraction of the amount until the conversion
  // below.
  double product = a[1].to_f64();
  for (double factor : {static_cast<double>(F1), static_cast<double>(F2), static_cast<double>(F3)}) {
    product *= factor;
  }
  std::int64_t millis = millis_from_double(product);
  return with_datetime(a[0], [&](const QelDateTime& t) -> Result<QelValue> {
    auto moved = add_millis(t, millis);
    if (!moved) return Err(std::move(moved).error());
    // With KeepKind false, a Date that is shifted by hours, minutes or seconds comes back as a
    // Timestamp.
    return KeepKind ? same_kind(a[0], *moved) : QelValue::make_timestamp(*moved);
  });
}

Result<QelValue> plus_years(Args a) {
  // Widened to 64 bits so that adding the amount to a year in the error path cannot overflow, even
  // for the largest Int.
  std::int64_t years = a[1].to_i32();
  return with_datetime(a[0], [&](const QelDateTime& t) -> Result<QelValue> {
    auto moved = add_years(t, years);
    // The note is given the year the caller was aiming for, not the starting one: 2024 plus 10000
    // passes 12024.
    if (!moved) return Err("Invalid year addition" + value_year_note(to_civil(normalized(t)).year + years));
    return same_kind(a[0], *moved);
  });
}

Result<QelValue> plus_months(Args a) {
  std::int64_t months = a[1].to_i32();
  return with_datetime(a[0], [&](const QelDateTime& t) -> Result<QelValue> {
    auto moved = add_months(t, months);
    if (!moved) {
      const CivilTime c = to_civil(normalized(t));
      // Counts months from year 0 with January as 0. March 2024 plus 10 months is 2024 * 12 + 2 +
      // 10 = 24300, and dividing by 12 gives 2025, the target year.
      const std::int64_t month_index = c.year * 12 + (c.month - 1) + months;
      // Integer division truncates toward zero, so an index of -5 would give year 0. Every
      // negative index is therefore passed on as year -1.
      return Err("Invalid month addition" + value_year_note(month_index >= 0 ? month_index / 12 : -1));
    }
    return same_kind(a[0], *moved);
  });
}

Result<QelValue> difference_millis(Args a) {
  auto x = read_datetime(a[0]);
  if (!x) return Err(std::move(x).error());
  auto y = read_datetime(a[1]);
  if (!y) return Err(std::move(y).error());
  // Returned as a Long because 32 bits of milliseconds cover less than 25 days.
  return QelValue::make_long(millis_between(*x, *y));
}

Result<QelValue> difference_days(Args a) {
  // Calls the handler above directly, so both subtractions read their arguments alike and fail
  // with the same errors.
  auto millis = difference_millis(a);
  if (!millis) return millis;
  // On success difference_millis has built its value with make_long, so the Long is there to
  // dereference. Both operands are converted before dividing, since integer division would drop
  // the part of a day.
  return QelValue::make_double(static_cast<double>(*millis->value.as_long()) /
                               static_cast<double>(MILLIS_PER_DAY));
}

}  // namespace

StaticObject make_datetime_object() {
  // This name and the method names below are also lookup keys: kIntegerParameters lists rows under
  // "DateTime" for create, addYears and others. Renaming a method without its rows would end its
  // whole-number check.
  StaticObject object("DateTime");
  auto add = [&](const char* name, const char* description, std::int32_t params, QelType result,
                 MethodHandler handler, ArgValidator validator) {
    object.add_method(make_method(name, description, params, result, handler, validator));
  };
  // addDays, addYears and addMonths give a Date for a Date and a Timestamp otherwise, so
  // analysis is told their result depends on the data.
  add("now", "Returns the current date and time", 0, QelType::Timestamp, now, nullptr);
  add("today", "Returns today's date with time set to midnight", 0, QelType::Date, today, nullptr);
  add("utcNow", "Returns the current UTC date and time", 0, QelType::Timestamp, now, nullptr);
  add("parse", "Parses a date string into a timestamp", 1, QelType::Timestamp, parse,
      validate_string_arg);
  add("parseExact", "Parses a date string with a specific format", 2, QelType::Timestamp,
      parse_exact, validate_two_string_args);
  // The validator looks only at numeric tags, and an empty list passes it, so the arity of 3 is
  // what covers the three reads in create.
  add("create", "Creates a date from year, month, and day components", 3, QelType::Date, create,
      validate_all_numeric);
  add("createTime",
      "Creates a timestamp from year, month, day, hour, minute, and second components", 6,
      QelType::Timestamp, create_time, validate_all_numeric);
  add("fromUnixTime",
      "Creates a timestamp from Unix time (seconds since 1970-01-01). Accepts int or long — use "
      "long for dates beyond year 2038.",
      1, QelType::Timestamp, from_unix_time, validate_all_numeric);
  add("toUnixTime",
      "Converts a timestamp to Unix time (whole seconds since 1970-01-01) as a long.", 1,
      QelType::Long, datetime_unix_seconds, validate_datetime_arg);
  add("toUnixMillis", "Converts a timestamp to milliseconds since 1970-01-01 as a long.", 1,
      QelType::Long, datetime_unix_millis, validate_datetime_arg);
  add("isLeapYear", "Checks if a year is a leap year", 1, QelType::Bool, leap_year,
      validate_all_numeric);
  add("daysInMonth", "Returns the number of days in the specified month and year", 2,
      QelType::Int, month_days, validate_all_numeric);
  add("compare", "Compares two dates (-1: first is earlier, 0: equal, 1: first is later)", 2,
      QelType::Int, compare, validate_two_datetime_args);
  // The factors turn days into hours, seconds and milliseconds in turn. The shorter units below
  // fill their spare places with 1, which leaves the product unchanged.
  add("addDays", "Adds the specified number of days to a date", 2, QelType::Any,
      shift<24, 3600, 1000, true>, validate_datetime_and_number);
  add("addHours", "Adds the specified number of hours to a timestamp", 2, QelType::Timestamp,
      shift<3600, 1000, 1, false>, validate_datetime_and_number);
  add("addMinutes", "Adds the specified number of minutes to a timestamp", 2,
      QelType::Timestamp, shift<60, 1000, 1, false>, validate_datetime_and_number);
  add("addSeconds", "Adds the specified number of seconds to a timestamp", 2,
      QelType::Timestamp, shift<1000, 1, 1, false>, validate_datetime_and_number);
  add("format", "Formats a date using the specified format string", 2, QelType::String,
      datetime_format, validate_datetime_and_format);
  add("dayOfWeek", "Gets the day of week (0=Sunday, 1=Monday, ..., 6=Saturday)", 1,
      QelType::Int, datetime_day_of_week, validate_datetime_arg);
  add("dayOfYear", "Gets the day of the year (1-366)", 1, QelType::Int, datetime_day_of_year,
      validate_datetime_arg);
  add("year", "Gets the year component of a date", 1, QelType::Int, datetime_year,
      validate_datetime_arg);
  add("month", "Gets the month component of a date (1-12)", 1, QelType::Int, datetime_month,
      validate_datetime_arg);
  add("day", "Gets the day component of a date (1-31)", 1, QelType::Int, datetime_day,
      validate_datetime_arg);
  // From here to millisecond the validator admits only a Timestamp, so asking a Date for its hour
  // is refused, while year, month and day accept both kinds.
  add("hour", "Gets the hour component of a timestamp (0-23)", 1, QelType::Int, datetime_hour,
      validate_timestamp_arg);
  add("minute", "Gets the minute component of a timestamp (0-59)", 1, QelType::Int,
      datetime_minute, validate_timestamp_arg);
  add("second", "Gets the second component of a timestamp (0-59)", 1, QelType::Int,
      datetime_second, validate_timestamp_arg);
  add("millisecond", "Gets the millisecond component of a timestamp (0-999)", 1, QelType::Int,
      datetime_millisecond, validate_timestamp_arg);
  add("addYears", "Adds the specified number of years to a date", 2, QelType::Any, plus_years,
      validate_datetime_and_number);
  add("addMonths", "Adds the specified number of months to a date", 2, QelType::Any,
      plus_months, validate_datetime_and_number);
  add("subtract", "Calculates the difference between two dates in days (fractional)", 2,
      QelType::Double, difference_days, validate_two_datetime_args);
  add("subtractMillis",
      "Calculates the difference between two timestamps in milliseconds as a long.", 2,
      QelType::Long, difference_millis, validate_two_datetime_args);
  return object;
}

}  // namespace zelk
