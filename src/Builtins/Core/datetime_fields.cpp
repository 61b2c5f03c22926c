/*
 * Answers one question about a date-time for each handler, by running a small lambda on argument 0
 * once with_datetime has read it. The calendar facts come from to_civil and the datetime_calendar
 * functions; this code picks the number and wraps it as an Int, a Long or a String. The handlers
 * index their arguments without looking at the count, so the arity check has to come first.
 */
#include "Builtins/Core/datetime_fields.h"

#include <cstdint>
#include <string>

#include "Builtins/Core/datetime_calendar.h"
#include "Builtins/Core/datetime_text.h"
#include "Builtins/Core/value_readings.h"

namespace zelk {

namespace {

using Args = std::span<const QelValue>;

// Captures field by reference, which is sound because with_datetime runs the lambda before it
// returns.
template <class F>
Result<QelValue> int_field(Args a, F&& field) {
  return with_datetime(a[0], [&](const QelDateTime& t) -> Result<QelValue> {
    return QelValue::make_int(static_cast<std::int32_t>(field(t)));
  });
}

}  // namespace

Result<QelValue> datetime_year(Args a) {
  return int_field(a, [](const QelDateTime& t) { return to_civil(t).year; });
}
Result<QelValue> datetime_month(Args a) {
  return int_field(a, [](const QelDateTime& t) { return to_civil(t).month; });
}
Result<QelValue> datetime_day(Args a) {
  return int_field(a, [](const QelDateTime& t) { return to_civil(t).day; });
}
Result<QelValue> datetime_hour(Args a) {
  return int_field(a, [](const QelDateTime& t) { return to_civil(t).hour; });
}
Result<QelValue> datetime_minute(Args a) {
  return int_field(a, [](const QelDateTime& t) { return to_civil(t).minute; });
}
Result<QelValue> datetime_second(Args a) {
  return int_field(a, [](const QelDateTime& t) { return to_civil(t).second; });
}
Result<QelValue> datetime_millisecond(Args a) {
  // Division drops what lies below the millisecond: 999'999'999 nanoseconds give 999.
  return int_field(a, [](const QelDateTime& t) { return to_civil(t).nanosecond / 1'000'000; });
}
Result<QelValue> datetime_day_of_week(Args a) { return int_field(a, day_of_week); }
Result<QelValue> datetime_day_of_year(Args a) { return int_field(a, day_of_year); }

Result<QelValue> datetime_unix_seconds(Args a) {
  return with_datetime(a[0], [](const QelDateTime& t) -> Result<QelValue> {
    // Whole seconds of the milliseconds: a leap second counts as the second after it.
    const std::int64_t millis = unix_millis(t);
    // Takes one off when the remainder is negative, which rounds down: -1500 ms divides to -1 with
    // -500 left over, giving -2.
    return QelValue::make_long(millis / 1000 - (millis % 1000 < 0 ? 1 : 0));
  });
}

Result<QelValue> datetime_unix_millis(Args a) {
  return with_datetime(a[0], [](const QelDateTime& t) -> Result<QelValue> {
    return QelValue::make_long(unix_millis(t));
  });
}

Result<QelValue> datetime_format(Args a) {
  return with_datetime(a[0], [&](const QelDateTime& t) -> Result<QelValue> {
    // A bad format comes back as an error text and is passed on unchanged.
    auto text = format_datetime(t, a[1].to_display_string());
    if (!text) return Err(std::move(text).error());
    return QelValue::make_string(std::move(*text));
  });
}

}  // namespace zelk
