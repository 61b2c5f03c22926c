/*
 * Reads a payload as a float, a truth value or a UTC date-time according to the kind it actually
 * holds. Date-time texts pass from payload_as_datetime to parse_rfc3339, which scans the fields,
 * builds a local civil time from them, then shifts it through unix_seconds and splits it back into
 * days and seconds. Unreadable input comes back as an Err or nullopt.
 */
#include "Builtins/Core/value_readings.h"

#include <fmt/format.h>

#include "Common/numeric_cast.h"
#include "Common/rfc3339_scan.h"

namespace zelk {

float payload_as_f32(const QelValueData& payload) {
  if (const float* f = payload.as_float()) return *f;
  return narrow_to_float(payload.to_f64());
}

bool payload_truth(const QelValueData& payload) {
  switch (payload.kind()) {
    case PayloadKind::Int: return *payload.as_int() != 0;
    case PayloadKind::Long: return *payload.as_long() != 0;
    case PayloadKind::Float: return *payload.as_float() != 0.0f;  // NaN != 0 holds
    case PayloadKind::Double: return *payload.as_double() != 0.0;
    case PayloadKind::String: return !payload.as_string()->empty();
    case PayloadKind::Bool: return *payload.as_bool();
    case PayloadKind::Array: return !payload.as_array()->empty();
    case PayloadKind::Null: return false;
    default: return true;
  }
}

Result<QelDateTime> payload_as_datetime(const QelValueData& payload) {
  if (const QelDateTime* d = payload.as_date()) return *d;
  if (const QelDateTime* t = payload.as_timestamp()) return *t;
  if (const auto s = payload.as_string()) {
    // The default offset mode applies, so a text without an offset fails here.
    if (auto parsed = parse_rfc3339(*s)) return *parsed;
    return Err(fmt::format("Cannot read '{}' as a date-time", *s));
  }
  return Err(fmt::format("Cannot read {} as a date-time", payload_kind_name(payload.kind())));
}

std::optional<QelDateTime> parse_rfc3339(std::string_view text, Rfc3339Offset offset) {
  auto scanned = scan_rfc3339(text, offset);
  if (!scanned) return std::nullopt;
  const Rfc3339Fields& f = scanned.value();
  // Nanoseconds: the first nine fraction digits, further digits dropped.
  std::uint32_t nanos = 0;
  for (std::size_t i = 0; i < 9; ++i) {
    // Missing digits count as zeros to keep the scale: "5" becomes 500000000.
    nanos = nanos * 10 + (i < f.fraction.size() ? static_cast<std::uint32_t>(f.fraction[i] - '0') : 0);
  }
  // A leap second is kept as the second before it with a second's more nanoseconds.
  const bool leap = f.second == 60;
  auto local = QelDateTime::from_civil(static_cast<int>(f.year), f.month, f.day, f.hour, f.minute,
                                       leap ? 59 : f.second, nanos);
  if (!local) return std::nullopt;
  // Added only after from_civil has taken second 59, so a leap second's nanoseconds run from
  // 1000000000 to 1999999999.
  if (leap) nanos += 1'000'000'000;
  // Local time minus the offset is UTC.
  std::int64_t total = unix_seconds(*local) - f.offset_seconds;
  std::int64_t days = total / 86400;
  std::int64_t rest = total % 86400;
  // Division truncates toward zero, so times before 1970 can leave a negative remainder: total -1
  // gives days 0, rest -1, corrected to day -1, second 86399.
  if (rest < 0) {
    rest += 86400;
    days -= 1;
  }
  QelDateTime utc;
  utc.days = static_cast<std::int32_t>(days);
  utc.seconds_of_day = static_cast<std::uint32_t>(rest);
  utc.nanoseconds = nanos;
  return utc;
}

std::int64_t unix_seconds(const QelDateTime& when) {
  // Widened before multiplying, since the product passes 32 bits from day 24856 on.
  return static_cast<std::int64_t>(when.days) * 86400 + when.seconds_of_day;
}

}  // namespace zelk
