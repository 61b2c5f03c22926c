// The methods of Timestamp and Date values: shifts, formatting, fields and Unix time. A
// receiver is read as a date-time (a String receiver as relaxed RFC 3339 text); one that does
// not read fails, it never stands for the current time.
#include <cstdint>
#include <string>

#include "Builtins/Core/datetime_calendar.h"
#include "Builtins/Core/datetime_fields.h"
#include "Builtins/Instance/instance_method_families.h"

namespace zelk {

namespace {

using Args = std::span<const QelValue>;

// Adds `millis` and wraps the result as a `Kind` value (Timestamp or Date).
template <QelType Kind>
Result<QelValue> shifted(Args a, std::int64_t millis) {
  // The handler reads only the receiver a[0] here; the amount was already turned into milliseconds
  // by the caller, so every shift method shares this one path.
  return with_datetime(a[0], [&](const QelDateTime& t) -> Result<QelValue> {
    auto moved = add_millis(t, millis);
    // A sum that add_millis refuses ends the call with its error, and no value is made.
    if (!moved) return Err(std::move(moved).error());
    // The result's tag comes from the template argument and not from the receiver, so a handler in
    // the Date table gives a Date and one in the Timestamp table a Timestamp.
    return Kind == QelType::Date ? QelValue::make_date(*moved) : QelValue::make_timestamp(*moved);
  });
}

// amount x `Factor` milliseconds, one double multiplication rounded toward zero.
template <std::int64_t Factor, QelType Kind>
Result<QelValue> shift_by(Args a) {
  // Fractions of a unit count: addDays(1.5) is 1.5 x 86,400,000 = 129,600,000 ms. What is left
  // below a millisecond is dropped: addSeconds(0.0625) gives 62.5 and moves by 62 ms, and -0.0625
  // moves by -62 ms.
  return shifted<Kind>(a, millis_from_double(a[1].to_f64() * static_cast<double>(Factor)));
}

// The amount is already in milliseconds, so it is read as a 64-bit integer and skips the double
// used by shift_by, which cannot hold every whole number above 2^53.
Result<QelValue> add_milliseconds(Args a) { return shifted<QelType::Timestamp>(a, a[1].to_i64()); }

struct Entry {
  const char* name;
  const char* description;
  // Counts the receiver too: addDays(n) has 2 and year() has 1. The registry compares this with
  // the receiver plus the arguments before it checks for whole numbers.
  std::int32_t params;
  QelType result;
  MethodHandler handler;
};

// Turns table rows into descriptors. A row has no column for an argument check, so the handlers
// themselves must deal with a receiver they cannot read.
MethodMap build(std::initializer_list<Entry> entries) {
  MethodMap map;
  for (const Entry& e : entries) {
    map.insert(make_method(e.name, e.description, e.params, e.result, e.handler));
  }
  return map;
}

}  // namespace

MethodMap build_timestamp_methods() {
  constexpr QelType TS = QelType::Timestamp;
  return build({
      {"addDays", "Returns a new Timestamp offset by N days", 2, TS, shift_by<86'400'000, TS>},
      {"addHours", "Returns a new Timestamp offset by N hours", 2, TS, shift_by<3'600'000, TS>},
      {"addMinutes", "Returns a new Timestamp offset by N minutes", 2, TS, shift_by<60'000, TS>},
      {"addSeconds", "Returns a new Timestamp offset by N seconds", 2, TS, shift_by<1'000, TS>},
      {"addMilliseconds", "Returns a new Timestamp offset by N milliseconds", 2, TS,
       add_milliseconds},
      {"format", "Formats the Timestamp using a strftime format string → String", 2,
       QelType::String, datetime_format},
      {"year", "Year component", 1, QelType::Int, datetime_year},
      {"month", "Month component (1–12)", 1, QelType::Int, datetime_month},
      {"day", "Day-of-month component (1–31)", 1, QelType::Int, datetime_day},
      {"hour", "Hour component (0–23)", 1, QelType::Int, datetime_hour},
      {"minute", "Minute component (0–59)", 1, QelType::Int, datetime_minute},
      {"second", "Second component (0–59)", 1, QelType::Int, datetime_second},
      {"millisecond", "Millisecond component (0–999)", 1, QelType::Int, datetime_millisecond},
      {"dayOfWeek", "Day of week (0=Sunday … 6=Saturday)", 1, QelType::Int, datetime_day_of_week},
      {"dayOfYear", "Day of year (1–366)", 1, QelType::Int, datetime_day_of_year},
      {"toUnixTime", "Seconds since 1970-01-01 as Long", 1, QelType::Long, datetime_unix_seconds},
      {"toUnixMillis", "Milliseconds since 1970-01-01 as Long", 1, QelType::Long,
       datetime_unix_millis},
  });
}

// Shares its field and format handlers with the Timestamp table but leaves out the time-of-day
// fields, the shorter shifts and toUnixMillis. addDays is instantiated for Date, so its result
// stays a Date.
MethodMap build_date_methods() {
  return build({
      {"format", "Formats the Date using a strftime format string → String", 2, QelType::String,
       datetime_format},
      {"addDays", "Returns a new Date offset by N days", 2, QelType::Date,
       shift_by<86'400'000, QelType::Date>},
      {"year", "Year component", 1, QelType::Int, datetime_year},
      {"month", "Month component (1–12)", 1, QelType::Int, datetime_month},
      {"day", "Day-of-month component (1–31)", 1, QelType::Int, datetime_day},
      {"dayOfWeek", "Day of week (0=Sunday … 6=Saturday)", 1, QelType::Int, datetime_day_of_week},
      {"dayOfYear", "Day of year (1–366)", 1, QelType::Int, datetime_day_of_year},
      {"toUnixTime", "Seconds since 1970-01-01 as Long", 1, QelType::Long, datetime_unix_seconds},
  });
}

}  // namespace zelk
