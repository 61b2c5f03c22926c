#include "Common/source_forms.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "Common/calendar.h"
#include "Common/calendar_fields.h"
#include "Common/hex_digit.h"
#include "Common/rfc3339_scan.h"

namespace zelk {
namespace {

constexpr bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The number written by `count` digits at `at`, or -1 when they are not all digits.
int digits_at(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return -1;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!is_digit(text[i])) return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// What a byte may be in a name, one table lookup per byte (names are checked for every key
// an import or export writes).
constexpr std::uint8_t kStartsWord = 1;  // a letter or "_"
constexpr std::uint8_t kInWord = 2;      // a letter, a digit or "_"
constexpr std::uint8_t kJoinsWords = 4;  // "-"
constexpr std::array<std::uint8_t, 256> kNameChars = [] {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    if (is_letter(ch) || ch == '_') table[c] = kStartsWord | kInWord;
    if (is_digit(ch)) table[c] = kInWord;
  }
  table['-'] = kJoinsWords;
  return table;
}();

// HH:MM with an hour below `max_hour`.
bool hour_minute_at(std::string_view text, std::size_t at, int max_hour) {
  const int hour = digits_at(text, at, 2);
  const int minute = digits_at(text, at + 3, 2);
  return hour >= 0 && hour < max_hour && text[at + 2] == ':' && minute >= 0 && minute < 60;
}

}  // namespace

bool is_source_identifier(std::string_view text) {
  if (text.empty()) return false;
  bool word_start = true;
  for (const char ch : text) {
    const std::uint8_t c = kNameChars[static_cast<unsigned char>(ch)];
    if (word_start) {
      if ((c & kStartsWord) == 0) return false;
      word_start = false;
    } else if ((c & kInWord) == 0) {
      if ((c & kJoinsWords) == 0) return false;
      word_start = true;
    }
  }
  return !word_start;  // a trailing "-" joins nothing
}

bool is_member_name(std::string_view text) { return is_source_identifier(text) && text != "true" && text != "false"; }

bool is_source_dotted_identifier(std::string_view text) {
  for (std::size_t start = 0;;) {
    const std::size_t dot = text.find('.', start);
    if (!is_source_identifier(text.substr(start, dot == std::string_view::npos ? dot : dot - start))) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

bool is_date_literal(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  const int year = digits_at(text, 0, 4);
  const int month = digits_at(text, 5, 2);
  const int day = digits_at(text, 8, 2);
  if (year < 0 || month < 1 || month > 12 || day < 1) return false;
  return day <= static_cast<int>(days_in_month(year, static_cast<unsigned>(month)));
}

bool is_timestamp_literal(std::string_view text) {
  // 2024-01-15T10:30:00 is the shortest form.
  if (text.size() < 19 || !is_date_literal(text.substr(0, 10)) || text[10] != 'T') return false;
  if (!hour_minute_at(text, 11, 24) || text[16] != ':') return false;
  const int second = digits_at(text, 17, 2);
  if (second < 0 || second > 60) return false;
  std::size_t at = 19;
  if (at < text.size() && text[at] == '.') {
    const std::size_t digits_start = ++at;
    while (at < text.size() && is_digit(text[at])) ++at;
    if (at == digits_start) return false;
  }
  if (at == text.size()) return true;
  if (text[at] == 'Z') return at + 1 == text.size();
  if (text[at] != '+' && text[at] != '-') return false;
  return text.size() == at + 6 && hour_minute_at(text, at + 1, 24);
}

bool is_hex_color_literal(std::string_view text) {
  // The lexer reads "#" and at most eight hex digits as one token.
  constexpr std::size_t kMaxDigits = 8;
  if (text.empty() || text[0] != '#' || text.size() > 1 + kMaxDigits) return false;
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (!is_hex_digit(text[i])) return false;
  }
  return true;
}

namespace {

// The digits of a year written longer than four digits at the start of `text` (followed by
// '-'), when it is past the last year; empty otherwise.
std::string_view year_past_range(std::string_view text) {
  std::size_t digits = 0;
  while (digits < text.size() && is_digit(text[digits])) ++digits;
  if (digits <= 4 || digits == text.size() || text[digits] != '-') return {};
  const std::string_view year = text.substr(0, digits);
  const std::size_t first = year.find_first_not_of('0');
  // More than four significant digits, or four: the year is past 9999.
  if (first == std::string_view::npos || year.size() - first < 5) return {};
  return year;
}

std::string past_range(std::string_view year, std::string_view what) {
  return fmt::format("year {} is past {}, the last year a {} holds", year, kLastValueYear, what);
}

// Where the instant of a timestamp written with an offset falls in UTC when that is outside
// the years a value holds; nullopt when it is inside. An offset is less than a day, so only
// the first and the last year can leave the range.
std::optional<std::string> instant_outside_range(const Rfc3339Fields& f) {
  if (f.offset_seconds == 0 || f.month < 1 || f.month > 12) return std::nullopt;
  // A leap second counts as the second before it, as the packed form stores it.
  const std::int64_t second = f.second == 60 ? 59 : f.second;
  const std::int64_t local = f.hour * 3'600 + f.minute * 60 + second - f.offset_seconds;
  const std::int64_t day = days_from_civil(f.year, f.month, f.day) + (local < 0 ? -1 : local >= 86'400 ? 1 : 0);
  if (is_value_day(day)) return std::nullopt;
  if (day < 0) return std::string("in UTC it falls before year 0000, the first year a timestamp holds");
  return fmt::format("in UTC it falls in year {}, past {}, the last year a timestamp holds", kLastValueYear + 1,
                     kLastValueYear);
}

}  // namespace

std::optional<std::string> date_form_fault(std::string_view text) {
  if (auto year = year_past_range(text); !year.empty()) return past_range(year, "date");
  if (text.size() == 10 && text[4] == '-' && text[7] == '-' && digits_at(text, 0, 4) >= 0 &&
      digits_at(text, 5, 2) >= 0 && digits_at(text, 8, 2) >= 0) {
    return std::nullopt;
  }
  return std::string(rfc3339_fault_text(Rfc3339Fault::Date));
}

std::optional<std::string> timestamp_form_fault(std::string_view text) {
  if (auto year = year_past_range(text); !year.empty()) return past_range(year, "timestamp");
  auto scanned = scan_rfc3339(text, Rfc3339Offset::Optional);
  if (!scanned) return std::string(rfc3339_fault_text(scanned.error()));
  return instant_outside_range(scanned.value());
}

// The day and time first, as the text road finds them: the lexer asks the calendar, the
// analysis then the form and range.
std::optional<std::string> date_literal_fault(std::string_view text) {
  if (auto fault = date_field_fault(text)) return fault;
  return date_form_fault(text);
}

std::optional<std::string> timestamp_literal_fault(std::string_view text) {
  if (auto fault = timestamp_field_fault(text)) return fault;
  if (auto fault = timestamp_form_fault(text)) return fault;
  if (!is_timestamp_literal(text)) return std::string("expected 'T' between the date and the time, and 'Z' in upper case");
  return std::nullopt;
}

std::optional<std::string> hex_color_form_fault(std::string_view text) {
  const std::size_t digits = text.empty() ? 0 : text.size() - 1;
  if (digits == 3 || digits == 4 || digits == 6 || digits == 8) return std::nullopt;
  return fmt::format("a hex colour has 3, 4, 6 or 8 digits, not {}", digits);
}

std::string literal_spelling_hint(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kSpellings[] = {
      {"True", "true"},  {"TRUE", "true"},  {"False", "false"}, {"FALSE", "false"},   {"None", "null"},
      {"none", "null"},  {"nil", "null"},   {"Null", "null"},   {"NULL", "null"},     {"undefined", "null"},
      {"Nil", "null"},   {"nullptr", "null"}};
  for (const auto& [written, meant] : kSpellings) {
    if (name == written) return fmt::format(" — did you mean `{}`?", meant);
  }
  return {};
}

}  // namespace zelk
