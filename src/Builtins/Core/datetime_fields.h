// Handlers that read argument 0 as a date-time and answer one thing about it, the same for
// the Timestamp and Date methods (argument 0 is the receiver) and the DateTime object. A
// value that does not read as a date-time fails with `read_datetime`'s message.
#pragma once

#include <span>
#include <utility>

#include "Builtins/Core/datetime_calendar.h"
#include "Builtins/Core/qel_value.h"
#include "Common/result.h"

namespace zelk {

/// Runs `body` on `value` read as a date-time, or passes the failure on.
template <class F>
Result<QelValue> with_datetime(const QelValue& value, F&& body) {
  auto when = read_datetime(value);
  if (!when) return Err(std::move(when).error());
  return body(*when);
}

/// Int fields: civil year, month (1-12) and day (1-31); hour, minute, second, millisecond;
/// day of week (0 = Sunday) and day of year (1-366).
Result<QelValue> datetime_year(std::span<const QelValue> a);
Result<QelValue> datetime_month(std::span<const QelValue> a);
Result<QelValue> datetime_day(std::span<const QelValue> a);
Result<QelValue> datetime_hour(std::span<const QelValue> a);
Result<QelValue> datetime_minute(std::span<const QelValue> a);
Result<QelValue> datetime_second(std::span<const QelValue> a);
Result<QelValue> datetime_millisecond(std::span<const QelValue> a);
Result<QelValue> datetime_day_of_week(std::span<const QelValue> a);
Result<QelValue> datetime_day_of_year(std::span<const QelValue> a);

/// Long: whole seconds (or milliseconds) since 1970-01-01T00:00:00Z.
Result<QelValue> datetime_unix_seconds(std::span<const QelValue> a);
Result<QelValue> datetime_unix_millis(std::span<const QelValue> a);

/// String: the date-time written with the format text of argument 1 (`format_datetime`).
Result<QelValue> datetime_format(std::span<const QelValue> a);

}  // namespace zelk
