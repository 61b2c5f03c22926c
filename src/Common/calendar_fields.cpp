#include "Common/calendar_fields.h"

#include <array>
#include <cstdint>

#include <fmt/format.h>

#include "Common/calendar.h"

namespace zelk {
namespace {

/// Field values past this are out of range anyway; reading stops here so no count overflows.
constexpr std::uint64_t kFieldCap = 1'000'000'000;

constexpr std::array<std::string_view, 12> kMonthNames = {"January", "February", "March",     "April",
                                                          "May",     "June",     "July",      "August",
                                                          "September", "October", "November", "December"};

// Reads a run of digits at `i` (at least one); nullopt when there is none.
std::optional<std::uint64_t> digits_at(std::string_view text, std::size_t& i) {
  const std::size_t start = i;
  std::uint64_t value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    if (value < kFieldCap) value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
    ++i;
  }
  if (i == start) return std::nullopt;
  return value;
}

// The date at `i` in `text`; `i` ends after it. A text of another shape gives no fault and
// leaves `shaped` false.
std::optional<std::string> date_fault_at(std::string_view text, std::size_t& i, bool& shaped) {
  shaped = false;
  if (i < text.size() && text[i] == '-') return std::nullopt;  // a negative year: another shape
  auto year = digits_at(text, i);
  if (!year || i >= text.size() || text[i] != '-') return std::nullopt;
  ++i;
  auto month = digits_at(text, i);
  if (!month || i >= text.size() || text[i] != '-') return std::nullopt;
  ++i;
  auto day = digits_at(text, i);
  if (!day) return std::nullopt;
  shaped = true;
  if (*month < 1 || *month > 12) return fmt::format("month {} is not in the year", *month);
  if (*day < 1 || *day > days_in_month(static_cast<std::int64_t>(*year), static_cast<unsigned>(*month))) {
    return fmt::format("day {} is not in {} {}", *day, kMonthNames[*month - 1], *year);
  }
  return std::nullopt;
}

// One field of a time: the byte before it (none for the first), its name, what it lies in,
// and its largest value.
struct TimeField {
  char before;
  std::string_view name;
  std::string_view within;
  std::uint64_t max;
};
// A second of 60 is a leap second.
constexpr std::array<TimeField, 3> kClock = {
    TimeField{0, "hour", "day", 23}, TimeField{':', "minute", "hour", 59}, TimeField{':', "second", "minute", 60}};
// An offset from UTC: hours and minutes, in the same ranges.
constexpr std::array<TimeField, 2> kOffset = {TimeField{0, "offset hour", "day", 23},
                                              TimeField{':', "offset minute", "hour", 59}};

// The fields at `i`, in order; `i` ends after the last one read. A text of another shape
// gives no fault and leaves `shaped` false.
template <std::size_t N>
std::optional<std::string> time_fault_at(std::string_view text, std::size_t& i, const std::array<TimeField, N>& fields,
                                         bool& shaped) {
  shaped = false;
  for (const TimeField& field : fields) {
    if (field.before != 0) {
      if (i >= text.size() || text[i] != field.before) return std::nullopt;
      ++i;
    }
    auto value = digits_at(text, i);
    if (!value) return std::nullopt;
    if (*value > field.max) return fmt::format("{} {} is not in the {}", field.name, *value, field.within);
  }
  shaped = true;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> date_field_fault(std::string_view text) {
  std::size_t i = 0;
  bool shaped = false;
  auto fault = date_fault_at(text, i, shaped);
  if (!shaped || i != text.size()) return std::nullopt;
  return fault;
}

std::optional<std::string> timestamp_field_fault(std::string_view text) {
  std::size_t i = 0;
  bool shaped = false;
  if (auto fault = date_fault_at(text, i, shaped); fault || !shaped) return fault;
  if (i >= text.size() || (text[i] != 'T' && text[i] != 't')) return std::nullopt;
  ++i;
  if (auto fault = time_fault_at(text, i, kClock, shaped); fault || !shaped) return fault;
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (!digits_at(text, i)) return std::nullopt;
  }
  if (i >= text.size() || (text[i] != '+' && text[i] != '-')) return std::nullopt;
  ++i;
  // An offset is +HH:MM; another shape (+0100, +1) is a matter of form, which its readers
  // judge, not a field out of range.
  if (text.size() - i != 5 || text[i + 2] != ':') return std::nullopt;
  return time_fault_at(text, i, kOffset, shaped);
}

}  // namespace zelk
