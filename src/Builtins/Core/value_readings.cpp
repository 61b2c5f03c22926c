#include "Builtins/Core/value_readings.h"

#include <fmt/format.h>

#include "Common/digit_scan.h"
#include "Common/numeric_cast.h"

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
  if (const std::string* s = payload.as_string()) {
    if (auto parsed = parse_rfc3339(*s)) return *parsed;
    return Err(fmt::format("Cannot read '{}' as a date-time", *s));
  }
  return Err(fmt::format("Cannot read {} as a date-time", payload_kind_name(payload.kind())));
}

std::optional<QelDateTime> parse_rfc3339(std::string_view text) {
  std::size_t pos = 0;
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!read_fixed_digits(text, pos, 4, year) || !skip_char(text, pos, '-') ||
      !read_fixed_digits(text, pos, 2, month) || !skip_char(text, pos, '-') ||
      !read_fixed_digits(text, pos, 2, day)) {
    return std::nullopt;
  }
  if (pos >= text.size() || (text[pos] != 'T' && text[pos] != 't' && text[pos] != ' ')) {
    return std::nullopt;
  }
  ++pos;
  if (!read_fixed_digits(text, pos, 2, hour) || !skip_char(text, pos, ':') ||
      !read_fixed_digits(text, pos, 2, minute) || !skip_char(text, pos, ':') ||
      !read_fixed_digits(text, pos, 2, second)) {
    return std::nullopt;
  }
  std::uint32_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    std::size_t digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      if (digits < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(text[pos] - '0');
      ++digits;
      ++pos;
    }
    if (digits == 0) return std::nullopt;
    for (std::size_t i = digits; i < 9; ++i) nanos *= 10;
  }
  std::int64_t offset_seconds = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    bool negative = text[pos] == '-';
    ++pos;
    unsigned oh = 0, om = 0;
    if (!read_fixed_digits(text, pos, 2, oh) || !skip_char(text, pos, ':') ||
        !read_fixed_digits(text, pos, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset_seconds = (negative ? -1 : 1) * static_cast<std::int64_t>(oh * 3600 + om * 60);
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;

  auto local = QelDateTime::from_civil(static_cast<int>(year), month, day, hour, minute,
                                       second, nanos);
  if (!local) return std::nullopt;
  // Local time minus the offset is UTC.
  std::int64_t total = unix_seconds(*local) - offset_seconds;
  std::int64_t days = total / 86400;
  std::int64_t rest = total % 86400;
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
  return static_cast<std::int64_t>(when.days) * 86400 + when.seconds_of_day;
}

}  // namespace zelk
