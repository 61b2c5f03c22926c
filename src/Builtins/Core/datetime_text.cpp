/*
 * Turns date-times into text and text into date-times. The format-driven functions share one path:
 * tokenize splits the format into items, then put_item writes them from precomputed Fields, or
 * read_item gathers what the text says into Parsed and resolve builds a date-time from it and
 * cross-checks the rest. The relaxed RFC 3339 reader uses no format and walks a fixed shape with
 * the same digit and offset scanners. Scanners share a position that they move forward, and items
 * are views into the format, which must outlive them.
 */
#include "Builtins/Core/datetime_text.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "Builtins/Core/datetime_calendar.h"
#include "Builtins/Core/value_readings.h"
#include "Builtins/Core/work_meter.h"
#include "Common/digit_scan.h"
#include "Common/utf8.h"

namespace zelk {

namespace {

// ---------------------------------------------------------------------------------------
// Shared scanning

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
// Compares against the ASCII range, so neither the locale nor a negative char matters.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Finding no blank is fine: the position then stays where it is.
void skip_blanks(std::string_view text, std::size_t& pos) {
  while (pos < text.size() && is_blank(text[pos])) ++pos;
}

// Reads min_digits..max_digits decimal digits at `pos`.
bool read_number(std::string_view text, std::size_t& pos, std::size_t min_digits,
                 std::size_t max_digits, std::int64_t& out) {
  // Kept both to count the digits read and to go back when there are too few.
  std::size_t start = pos;
  std::int64_t value = 0;
  // The digit limit also keeps the value in range: the largest one asked for here is 18 digits,
  // which fits 64 bits. Digits beyond the limit stay for the next read, so "20240310" read with a
  // limit of 4 gives 2024 and leaves "0310".
  while (pos < text.size() && pos - start < max_digits && is_digit(text[pos])) {
    value = value * 10 + (text[pos] - '0');
    ++pos;
  }
  // On failure the position is restored and out keeps its old value.
  if (pos - start < min_digits) {
    pos = start;
    return false;
  }
  out = value;
  return true;
}

// Reads a fraction's digits (at least one), kept to nanoseconds; further digits are dropped.
bool read_fraction_digits(std::string_view text, std::size_t& pos, std::uint32_t& nanos) {
  // Counts the dropped digits too, so that a long fraction is not scaled up below.
  std::size_t digits = 0;
  std::uint32_t value = 0;
  while (pos < text.size() && is_digit(text[pos])) {
    // Nine digits reach at most 999'999'999, which fits 32 bits; a tenth could overflow.
    if (digits < 9) value = value * 10 + static_cast<std::uint32_t>(text[pos] - '0');
    ++digits;
    ++pos;
  }
  if (digits == 0) return false;
  // Scales a short fraction to nanoseconds: "25" is two digits with value 25, and seven more
  // factors of ten make 250'000'000.
  for (std::size_t i = digits; i < 9; ++i) value *= 10;
  nanos = value;
  return true;
}

// "+hh:mm", "+hh mm" or "+hhmm" (or "-"); the offset in seconds.
bool read_offset(std::string_view text, std::size_t& pos, bool allow_blank_separator,
                 std::int64_t& offset_seconds) {
  // A failure after the sign leaves the position moved, so callers give up on the text instead of
  // trying another reading.
  if (pos >= text.size() || (text[pos] != '+' && text[pos] != '-')) return false;
  bool negative = text[pos] == '-';
  ++pos;
  std::int64_t hours = 0, minutes = 0;
  if (!read_number(text, pos, 2, 2, hours)) return false;
  // The separator is optional; a blank counts as one just for the relaxed reader.
  if (pos < text.size() && (text[pos] == ':' || (allow_blank_separator && text[pos] == ' '))) ++pos;
  if (!read_number(text, pos, 2, 2, minutes) || hours > 23 || minutes > 59) return false;
  // "-05:30" becomes -(5 * 3600 + 30 * 60) = -19800.
  offset_seconds = (negative ? -1 : 1) * (hours * 3600 + minutes * 60);
  return true;
}

// The UTC date-time of local fields and an offset, within the years a value holds.
std::optional<QelDateTime> to_utc(std::int64_t year, std::int64_t month, std::int64_t day,
                                  std::int64_t hour, std::int64_t minute, std::int64_t second,
                                  std::uint32_t nanos, std::int64_t offset_seconds) {
  // Checked before the casts to unsigned. Second 60 is refused here, so a leap second cannot be
  // read from text; whether the day exists in its month is left to supported_datetime.
  if (month > 12 || day > 31 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  auto local = supported_datetime(year, static_cast<unsigned>(month), static_cast<unsigned>(day),
                                  static_cast<unsigned>(hour), static_cast<unsigned>(minute),
                                  static_cast<unsigned>(second), nanos);
  if (!local) return std::nullopt;
  if (offset_seconds == 0) return local;
  // Local time is UTC plus the offset, so the offset is taken away: 01:00 at +02:00 is 23:00 of
  // the day before. A shift across either end of the value years fails, as
  // 0000-01-01T00:00:00+01:00 does.
  auto shifted = add_millis(*local, -offset_seconds * 1000);
  if (!shifted) return std::nullopt;
  return *shifted;
}

// ---------------------------------------------------------------------------------------
// The specifier language

enum class Field {
  // Specifiers that differ just in padding share a field (%d and %e are both Day). The FractionDot
  // fields carry their point, the Fraction fields do not.
  Literal, Blanks, Year, Century, Year2, Month, MonthShort, MonthLong, Day, WeekdayShort,
  WeekdayLong, WeekdayFromSunday, WeekdayFromMonday, WeekFromSunday, WeekFromMonday, IsoYear,
  IsoYear2, IsoWeek, Ordinal, Hour, Hour12, AmPmLower, AmPmUpper, Minute, Second, Nanos,
  FractionAuto, FractionDot3, FractionDot6, FractionDot9, Fraction3, Fraction6, Fraction9,
  UnixSeconds, OffsetPlain, OffsetColon, OffsetColonSeconds, OffsetHours, ZoneName,
};

// One step of a tokenised format. The text is a view into the caller's format or into a string
// constant, so items must not outlive the format they came from.
struct Item {
  Field field;
  // No padding is the null character, not the digit '0'.
  char pad = '0';          // '0', ' ' or 0 (no padding), for numbers
  // Blanks use it as well: it holds the run to write, while reading ignores it.
  std::string_view text;   // for Literal
};

// A row of the one-letter specifier table; the pad applies when the format gives no flag.
struct Simple {
  char letter;
  Field field;
  char pad;  // default padding; 0 for specifiers that are not numbers
};

// Specifiers of more than one letter, and %%, %t and %n, are handled in tokenize before this table
// is searched.
constexpr Simple SIMPLE[] = {
    {'Y', Field::Year, '0'},          {'C', Field::Century, '0'},
    {'y', Field::Year2, '0'},         {'m', Field::Month, '0'},
    {'b', Field::MonthShort, 0},      {'h', Field::MonthShort, 0},
    {'B', Field::MonthLong, 0},       {'d', Field::Day, '0'},
    {'e', Field::Day, ' '},           {'a', Field::WeekdayShort, 0},
    {'A', Field::WeekdayLong, 0},     {'w', Field::WeekdayFromSunday, '0'},
    {'u', Field::WeekdayFromMonday, '0'}, {'U', Field::WeekFromSunday, '0'},
    {'W', Field::WeekFromMonday, '0'}, {'G', Field::IsoYear, '0'},
    {'g', Field::IsoYear2, '0'},      {'V', Field::IsoWeek, '0'},
    {'j', Field::Ordinal, '0'},       {'H', Field::Hour, '0'},
    {'k', Field::Hour, ' '},          {'I', Field::Hour12, '0'},
    {'l', Field::Hour12, ' '},        {'P', Field::AmPmLower, 0},
    {'p', Field::AmPmUpper, 0},       {'M', Field::Minute, '0'},
    {'S', Field::Second, '0'},        {'f', Field::Nanos, '0'},
    {'s', Field::UnixSeconds, '0'},   {'z', Field::OffsetPlain, 0},
    {'Z', Field::ZoneName, 0},
};

// Specifiers that stand for a sequence of others.
struct Composite {
  char letter;
  std::string_view expansion;
};

// An expansion must not contain another composite: tokenize reads it with composites switched off
// and would report an error.
constexpr Composite COMPOSITES[] = {
    {'D', "%m/%d/%y"}, {'x', "%m/%d/%y"}, {'F', "%Y-%m-%d"}, {'v', "%e-%b-%Y"},
    {'R', "%H:%M"},    {'T', "%H:%M:%S"}, {'X', "%H:%M:%S"}, {'r', "%I:%M:%S %p"},
    {'c', "%a %b %e %H:%M:%S %Y"},        {'+', "%Y-%m-%dT%H:%M:%S%.f%:z"},
};

// Decides whether a padding flag is accepted and whether reading may skip blanks first. A new
// numeric field in the table has to be listed here, or flags on it are refused.
bool is_number_field(Field f) {
  switch (f) {
    case Field::Year: case Field::Century: case Field::Year2: case Field::Month: case Field::Day:
    case Field::WeekdayFromSunday: case Field::WeekdayFromMonday: case Field::WeekFromSunday:
    case Field::WeekFromMonday: case Field::IsoYear: case Field::IsoYear2: case Field::IsoWeek:
    case Field::Ordinal: case Field::Hour: case Field::Hour12: case Field::Minute:
    case Field::Second: case Field::Nanos: case Field::UnixSeconds:
      return true;
    default:
      return false;
  }
}

// Splits a format into items; composites are expanded once (their expansions hold only
// simple specifiers, so this never nests deeper).
Status tokenize(std::string_view format, std::vector<Item>& items, bool allow_composites = true) {
  // Items are appended as they are found, so after an error the list may be partly filled; callers
  // then drop it.
  std::size_t pos = 0;
  while (pos < format.size()) {
    char c = format[pos];
    if (c != '%') {
      std::size_t start = pos;
      // A run of blanks is one item of its own because the two directions differ: it is written
      // exactly as it stands, but matches any number of blanks in a text, none included.
      if (is_blank(c)) {
        while (pos < format.size() && is_blank(format[pos])) ++pos;
        items.push_back(Item{Field::Blanks, 0, format.substr(start, pos - start)});
      } else {
        while (pos < format.size() && format[pos] != '%' && !is_blank(format[pos])) ++pos;
        items.push_back(Item{Field::Literal, 0, format.substr(start, pos - start)});
      }
      continue;
    }
    // Remembers where the '%' stands, for the error text, and steps past it.
    const std::size_t start = pos++;
    auto bad = [&](std::size_t end) -> Status {
      // Callers pass pos + 1 to quote the offending character too, which can lie beyond the end of
      // the format.
      if (end > format.size()) end = format.size();
      return Err(fmt::format("Invalid format specifier '{}' in '{}'",
                             format.substr(start, end - start), format));
    };
    if (pos >= format.size()) return Err(fmt::format("Incomplete format specifier at the end of '{}'", format));
    char flag = 0;
    // One flag at most: '-' for no padding, '_' for blanks, '0' for zeros. A second one is taken
    // as the specifier letter and refused.
    if (format[pos] == '-' || format[pos] == '_' || format[pos] == '0') {
      flag = format[pos++];
      if (pos >= format.size()) return bad(pos);
    }
    char letter = format[pos++];
    auto with_pad = [&](Field field, char default_pad) -> Status {
      // Padding has no meaning for names, offsets and the zone, so "%-B" is an error.
      if (flag != 0 && !is_number_field(field)) return bad(pos);
      // For day 5, %d writes "05", %e writes " 5", %-d writes "5" and %0e writes "05".
      char pad = flag == 0 ? default_pad : flag == '-' ? 0 : flag == '_' ? ' ' : '0';
      items.push_back(Item{field, pad, {}});
      return {};
    };
    switch (letter) {
      // In this switch, continue moves the outer loop on to the next part of the format, while
      // leaving by break goes on to the table search.
      case '%': if (flag) return bad(pos); items.push_back(Item{Field::Literal, 0, "%"}); continue;
      // Written as one tab or newline, but read like other blanks, so a text may have a space
      // there or nothing.
      case 't': case 'n': if (flag) return bad(pos); items.push_back(Item{Field::Blanks, 0, letter == 't' ? "\t" : "\n"}); continue;
      case '.': {
        // %.f, %.3f, %.6f, %.9f
        if (flag) return bad(pos);
        if (pos < format.size() && format[pos] == 'f') {
          ++pos;
          items.push_back(Item{Field::FractionAuto, 0, {}});
          continue;
        }
        // The bound on pos + 1 comes first because two characters are looked at.
        if (pos + 1 < format.size() && format[pos + 1] == 'f' &&
            (format[pos] == '3' || format[pos] == '6' || format[pos] == '9')) {
          char width = format[pos];
          pos += 2;
          items.push_back(Item{width == '3' ? Field::FractionDot3 : width == '6' ? Field::FractionDot6
                                                                               : Field::FractionDot9, 0, {}});
          continue;
        }
        return bad(pos + 1);
      }
      case '3': case '6': case '9': {
        // A digit here is part of the specifier and not a general width, so "%3d" is refused.
        if (flag || pos >= format.size() || format[pos] != 'f') return bad(pos + 1);
        ++pos;
        items.push_back(Item{letter == '3' ? Field::Fraction3 : letter == '6' ? Field::Fraction6
                                                                             : Field::Fraction9, 0, {}});
        continue;
      }
      case ':': {
        // %:z, %::z, %:::z
        std::size_t colons = 1;
        // Takes the whole run of colons before judging it, so that four or more are refused and
        // quoted together.
        while (pos < format.size() && format[pos] == ':') {
          ++colons;
          ++pos;
        }
        if (flag || colons > 3 || pos >= format.size() || format[pos] != 'z') return bad(pos + 1);
        ++pos;
        items.push_back(Item{colons == 1 ? Field::OffsetColon : colons == 2 ? Field::OffsetColonSeconds
                                                                           : Field::OffsetHours, 0, {}});
        continue;
      }
      default: break;
    }
    bool found = false;
    // Letters are case-sensitive: %m is the month and %M the minute.
    for (const Simple& s : SIMPLE) {
      if (s.letter == letter) {
        if (auto st = with_pad(s.field, s.pad); !st) return st;
        found = true;
        break;
      }
    }
    if (found) continue;
    for (const Composite& comp : COMPOSITES) {
      if (comp.letter == letter) {
        if (flag || !allow_composites) return bad(pos);
        // The expansion's items join the same list, so %T counts as five items: three numbers and
        // two literals. A flag is refused above because it would be unclear which part it applies
        // to.
        if (auto st = tokenize(comp.expansion, items, false); !st) return st;
        found = true;
        break;
      }
    }
    if (!found) return bad(pos);
  }
  return {};
}

// Indexed by day_of_week, so Sunday must stay first. The short form is the first three letters.
constexpr std::array<std::string_view, 7> WEEKDAYS = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
// Indexed by month - 1. The first three letters differ between months, which reading the short
// names relies on.
constexpr std::array<std::string_view, 12> MONTHS = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

// Rounds down where plain division rounds toward zero, which matters for years before 0000: -1 /
// 100 is 0 with remainder -1, and the differing signs make it -1.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}
// With a positive divisor the result lies in 0 to b - 1: -1 modulo 100 gives 99.
std::int64_t floor_mod(std::int64_t a, std::int64_t b) { return a - floor_div(a, b) * b; }

// ISO 8601 week-numbering year and week of a date.
struct IsoWeek {
  // Can differ from the civil year in the days around January 1.
  std::int64_t year;
  int week;
};

int iso_weeks_in_year(std::int64_t year) {
  // 53 weeks when January 1 is a Thursday, or a Wednesday in a leap year.
  // The calendar repeats every 400 years, so a year outside those a value holds (the year
  // before 0000) is asked at its place in the cycle.
  auto jan1 = QelDateTime::from_civil(static_cast<int>(floor_mod(year, 400)) + 2000, 1, 1);
  // The year asked for lies in 2000 to 2399, so January 1 exists and the optional is filled. Year
  // -1 is asked as 2399.
  int wd = day_of_week(*jan1);
  return (wd == 4 || (wd == 3 && is_leap_year(year))) ? 53 : 52;
}

// Counts the week by its Thursday. 2021-01-01 is a Friday, so (1 - 5 + 10) / 7 = 0 puts it in the
// last week of 2020, week 53. 2024-12-30 is a Monday with ordinal 365, so (365 - 1 + 10) / 7 = 53,
// more than the 52 weeks of 2024, which makes it week 1 of 2025.
IsoWeek iso_week_of(std::int64_t year, int ordinal, int weekday_from_sunday) {
  int iso_weekday = weekday_from_sunday == 0 ? 7 : weekday_from_sunday;
  // The sum is at least 1 - 7 + 10 = 4, so the truncating division rounds down here too.
  int week = (ordinal - iso_weekday + 10) / 7;
  if (week < 1) return IsoWeek{year - 1, iso_weeks_in_year(year - 1)};
  if (week > iso_weeks_in_year(year)) return IsoWeek{year + 1, 1};
  return IsoWeek{year, week};
}

// Everything a format may ask of one date-time, computed once.
struct Fields {
  // The members are filled in this order by format_datetime and must describe the same normalised
  // date-time, since the week numbers combine year, ordinal and weekday.
  CivilTime civil;
  int weekday;  // 0 Sunday
  int ordinal;  // 1..366
  std::int64_t unix;
};

// Pads on the left up to the width; a longer number is written whole. So -5 at width 2 becomes
// "-5", the sign taking one place.
void put_number(std::string& out, std::int64_t value, int width, char pad) {
  if (value < 0) {
    out.push_back('-');
    // The width counts the sign, as in the date library's own year text.
    put_number(out, -value, width > 1 ? width - 1 : 0, pad);
    return;
  }
  std::string digits = fmt::format("{}", value);
  // Without padding the width has no effect.
  if (pad != 0) {
    for (int i = static_cast<int>(digits.size()); i < width; ++i) out.push_back(pad);
  }
  out += digits;
}

void put_year(std::string& out, std::int64_t year, char pad) {
  // At least four digits, "-" before a negative year and its four digits, like the plain
  // date text of a value.
  if (year < 0) {
    // Handled apart from put_number, which would count the sign: year -5 gives "-0005" here, not
    // "-005". A negative year can arise as an ISO year, since 0000-01-01 is a Saturday and belongs
    // to a week of year -1.
    out.push_back('-');
    put_number(out, -year, 4, pad);
  } else {
    put_number(out, year, 4, pad);
  }
}

// Date-times are UTC, so the offset is a constant and just its shape depends on the specifier.
void put_offset(std::string& out, Field field) {
  switch (field) {
    case Field::OffsetPlain: out += "+0000"; break;
    case Field::OffsetColon: out += "+00:00"; break;
    case Field::OffsetColonSeconds: out += "+00:00:00"; break;
    default: out += "+00"; break;
  }
}

// Appends one item. Names are looked up by month - 1 and by weekday, so the fields must come from
// a normalised date-time.
void put_item(std::string& out, const Item& item, const Fields& f) {
  const CivilTime& c = f.civil;
  switch (item.field) {
    case Field::Literal: case Field::Blanks: out += item.text; break;
    case Field::Year: put_year(out, c.year, item.pad); break;
    case Field::Century: put_number(out, floor_div(c.year, 100), 2, item.pad); break;
    case Field::Year2: put_number(out, floor_mod(c.year, 100), 2, item.pad); break;
    case Field::Month: put_number(out, c.month, 2, item.pad); break;
    case Field::MonthShort: out += MONTHS[c.month - 1].substr(0, 3); break;
    case Field::MonthLong: out += MONTHS[c.month - 1]; break;
    case Field::Day: put_number(out, c.day, 2, item.pad); break;
    case Field::WeekdayShort: out += WEEKDAYS[f.weekday].substr(0, 3); break;
    case Field::WeekdayLong: out += WEEKDAYS[f.weekday]; break;
    case Field::WeekdayFromSunday: put_number(out, f.weekday, 1, item.pad); break;
    case Field::WeekdayFromMonday: put_number(out, f.weekday == 0 ? 7 : f.weekday, 1, item.pad); break;
    // Days before the year's first Sunday are week 0. Saturday 2024-01-06 gives (6 - 1 + 7 - 6) /
    // 7 = 0, and the Sunday after it (7 - 1 + 7 - 0) / 7 = 1. The check in resolve uses the same
    // formula, so the two must change together.
    case Field::WeekFromSunday: put_number(out, (f.ordinal - 1 + 7 - f.weekday) / 7, 2, item.pad); break;
    case Field::WeekFromMonday:
      // (weekday + 6) % 7 renumbers the days from Monday: Monday 1 becomes 0 and Sunday 0 becomes
      // 6.
      put_number(out, (f.ordinal - 1 + 7 - (f.weekday + 6) % 7) / 7, 2, item.pad);
      break;
    case Field::IsoYear: put_year(out, iso_week_of(c.year, f.ordinal, f.weekday).year, item.pad); break;
    case Field::IsoYear2:
      put_number(out, floor_mod(iso_week_of(c.year, f.ordinal, f.weekday).year, 100), 2, item.pad);
      break;
    case Field::IsoWeek: put_number(out, iso_week_of(c.year, f.ordinal, f.weekday).week, 2, item.pad); break;
    case Field::Ordinal: put_number(out, f.ordinal, 3, item.pad); break;
    case Field::Hour: put_number(out, c.hour, 2, item.pad); break;
    // Midnight and noon are both written 12; hour 13 is 1.
    case Field::Hour12: put_number(out, c.hour % 12 == 0 ? 12 : c.hour % 12, 2, item.pad); break;
    case Field::AmPmLower: out += c.hour < 12 ? "am" : "pm"; break;
    case Field::AmPmUpper: out += c.hour < 12 ? "AM" : "PM"; break;
    case Field::Minute: put_number(out, c.minute, 2, item.pad); break;
    case Field::Second: put_number(out, c.second, 2, item.pad); break;
    case Field::Nanos: put_number(out, c.nanosecond, 9, item.pad); break;
    case Field::FractionAuto:
      // As few digits of 3, 6 and 9 as hold the fraction exactly; nothing for none.
      if (c.nanosecond == 0) break;
      // The widest unit is tried first: 120'000'000 gives ".120", 120'500'000 gives ".120500".
      if (c.nanosecond % 1'000'000 == 0) {
        fmt::format_to(std::back_inserter(out), ".{:03}", c.nanosecond / 1'000'000);
      } else if (c.nanosecond % 1'000 == 0) {
        fmt::format_to(std::back_inserter(out), ".{:06}", c.nanosecond / 1'000);
      } else {
        fmt::format_to(std::back_inserter(out), ".{:09}", c.nanosecond);
      }
      break;
    // The fixed widths cut off and do not round, so 999'999'999 nanoseconds give ".999" and cannot
    // carry into the second.
    case Field::FractionDot3: fmt::format_to(std::back_inserter(out), ".{:03}", c.nanosecond / 1'000'000); break;
    case Field::FractionDot6: fmt::format_to(std::back_inserter(out), ".{:06}", c.nanosecond / 1'000); break;
    case Field::FractionDot9: fmt::format_to(std::back_inserter(out), ".{:09}", c.nanosecond); break;
    case Field::Fraction3: fmt::format_to(std::back_inserter(out), "{:03}", c.nanosecond / 1'000'000); break;
    case Field::Fraction6: fmt::format_to(std::back_inserter(out), "{:06}", c.nanosecond / 1'000); break;
    case Field::Fraction9: fmt::format_to(std::back_inserter(out), "{:09}", c.nanosecond); break;
    case Field::UnixSeconds: put_number(out, f.unix, 1, item.pad); break;
    case Field::OffsetPlain: case Field::OffsetColon: case Field::OffsetColonSeconds:
    case Field::OffsetHours:
      put_offset(out, item.field);
      break;
    case Field::ZoneName: out += "UTC"; break;
  }
}

// ---------------------------------------------------------------------------------------
// Exact parsing

// The fields a text gave; each may be given once, or again with the same value.
struct Parsed {
  // An empty slot means the text did not give the field. Values are stored in one form whichever
  // specifier gave them: weekday 0 is Sunday, hour12 runs from 0 to 11, and pm is 0 or 1.
  std::optional<std::int64_t> year, century, year2, month, day, ordinal, weekday, hour,
      hour12, pm, minute, second, nanos, unix, iso_year, iso_year2, iso_week, week_sun,
      week_mon;

  static bool set(std::optional<std::int64_t>& slot, std::int64_t value) {
    // Lets a format name a field twice, as %F with %Y does, as long as the text agrees with
    // itself.
    if (slot && *slot != value) return false;
    slot = value;
    return true;
  }
};

// Reads one of `names` (full name first, then its first three letters), in any case.
template <std::size_t N>
bool read_name(std::string_view text, std::size_t& pos, const std::array<std::string_view, N>& names,
               std::int64_t& index) {
  // The full name is tried before the short one, or "Monday" would match as "Mon" and leave "day"
  // behind. Both name specifiers of a kind therefore accept either form.
  for (std::size_t i = 0; i < N; ++i) {
    for (std::size_t len : {names[i].size(), std::size_t{3}}) {
      if (pos + len <= text.size() && ascii_iequal(text.substr(pos, len), names[i].substr(0, len))) {
        pos += len;
        index = static_cast<std::int64_t>(i);
        return true;
      }
    }
  }
  return false;
}

bool read_signed(std::string_view text, std::size_t& pos, std::size_t max_digits, std::int64_t& out) {
  bool negative = false;
  std::size_t start = pos;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
  // read_number goes back just to the first digit place, so the sign has to be given back here.
  if (!read_number(text, pos, 1, max_digits, out)) {
    pos = start;
    return false;
  }
  if (negative) out = -out;
  return true;
}

// Four digits at most, so that a year can run into the next number ("20240310"); a signed
// year may have up to six.
bool read_year(std::string_view text, std::size_t& pos, std::int64_t& out) {
  // With %Y%m%d, "20240310" splits into 2024, 03 and 10. Written "+20240310" the year takes six
  // digits, 202403, and the rest no longer fills month and day.
  bool has_sign = pos < text.size() && (text[pos] == '+' || text[pos] == '-');
  return read_signed(text, pos, has_sign ? 6 : 4, out);
}

// Matches one item at the position and stores what it says. After false the position and the slots
// may be half changed, so the parse has to be abandoned. Most ranges are left to resolve; those
// checked here are the ones lost once the value is converted.
bool read_item(std::string_view text, std::size_t& pos, const Item& item, Parsed& p) {
  std::int64_t v = 0;
  // Lets %e read " 5". Zero padding needs no such step because leading zeros are digits.
  if (item.pad == ' ' && is_number_field(item.field)) skip_blanks(text, pos);
  switch (item.field) {
    case Field::Literal:
      // Case-sensitive, unlike the names. Near the end substr returns a shorter piece, which then
      // fails to match; the position does not pass the end of the text, which substr would answer
      // with an exception.
      if (text.substr(pos, item.text.size()) != item.text) return false;
      pos += item.text.size();
      return true;
    case Field::Blanks: skip_blanks(text, pos); return true;
    case Field::Year: return read_year(text, pos, v) && Parsed::set(p.year, v);
    case Field::Century: return read_number(text, pos, 1, 4, v) && Parsed::set(p.century, v);
    case Field::Year2: return read_number(text, pos, 1, 2, v) && Parsed::set(p.year2, v);
    case Field::Month: return read_number(text, pos, 1, 2, v) && Parsed::set(p.month, v);
    case Field::MonthShort: case Field::MonthLong:
      // The index starts at 0 and months at 1: "March" is index 2, stored as 3.
      return read_name(text, pos, MONTHS, v) && Parsed::set(p.month, v + 1);
    case Field::Day: return read_number(text, pos, 1, 2, v) && Parsed::set(p.day, v);
    case Field::WeekdayShort: case Field::WeekdayLong:
      return read_name(text, pos, WEEKDAYS, v) && Parsed::set(p.weekday, v);
    case Field::WeekdayFromSunday:
      return read_number(text, pos, 1, 1, v) && v <= 6 && Parsed::set(p.weekday, v);
    case Field::WeekdayFromMonday:
      // Monday to Saturday keep their numbers and Sunday's 7 becomes 0, the numbering day_of_week
      // uses.
      return read_number(text, pos, 1, 1, v) && v >= 1 && v <= 7 && Parsed::set(p.weekday, v % 7);
    case Field::WeekFromSunday: return read_number(text, pos, 1, 2, v) && Parsed::set(p.week_sun, v);
    case Field::WeekFromMonday: return read_number(text, pos, 1, 2, v) && Parsed::set(p.week_mon, v);
    case Field::IsoYear: return read_year(text, pos, v) && Parsed::set(p.iso_year, v);
    case Field::IsoYear2: return read_number(text, pos, 1, 2, v) && Parsed::set(p.iso_year2, v);
    case Field::IsoWeek: return read_number(text, pos, 1, 2, v) && Parsed::set(p.iso_week, v);
    case Field::Ordinal: return read_number(text, pos, 1, 3, v) && Parsed::set(p.ordinal, v);
    case Field::Hour: return read_number(text, pos, 1, 2, v) && Parsed::set(p.hour, v);
    case Field::Hour12:
      // 12 is stored as 0, so that adding 12 for the afternoon gives 0 for 12 AM and 12 for 12 PM.
      return read_number(text, pos, 1, 2, v) && v >= 1 && v <= 12 && Parsed::set(p.hour12, v % 12);
    case Field::AmPmLower: case Field::AmPmUpper: {
      if (pos + 2 > text.size()) return false;
      std::string_view word = text.substr(pos, 2);
      bool am = ascii_iequal(word, "am");
      if (!am && !ascii_iequal(word, "pm")) return false;
      pos += 2;
      return Parsed::set(p.pm, am ? 0 : 1);
    }
    case Field::Minute: return read_number(text, pos, 1, 2, v) && Parsed::set(p.minute, v);
    case Field::Second: return read_number(text, pos, 1, 2, v) && Parsed::set(p.second, v);
    // A plain count of nanoseconds, not a fraction: "5" means 5 ns, where ".5" for %.f means
    // 500'000'000.
    case Field::Nanos: return read_number(text, pos, 1, 9, v) && Parsed::set(p.nanos, v);
    case Field::FractionAuto: {
      // Optional: no point means no fraction.
      if (pos >= text.size() || text[pos] != '.') return true;
      // Once there is a point, at least one digit must follow it.
      ++pos;
      std::uint32_t nanos = 0;
      return read_fraction_digits(text, pos, nanos) && Parsed::set(p.nanos, nanos);
    }
    case Field::FractionDot3: case Field::FractionDot6: case Field::FractionDot9: {
      std::uint32_t nanos = 0;
      // The point is required here, but the number of digits is free; the width in the specifier
      // shapes written text alone.
      return skip_char(text, pos, '.') && read_fraction_digits(text, pos, nanos) && Parsed::set(p.nanos, nanos);
    }
    case Field::Fraction3: case Field::Fraction6: case Field::Fraction9: {
      std::size_t width = item.field == Field::Fraction3 ? 3 : item.field == Field::Fraction6 ? 6 : 9;
      // With no point to mark it, the fraction must have exactly its width. For %3f, "045" is 45
      // and six factors of ten make it 45'000'000.
      if (!read_number(text, pos, width, width, v)) return false;
      for (std::size_t i = width; i < 9; ++i) v *= 10;
      return Parsed::set(p.nanos, v);
    }
    // 18 digits are the most that fit 64 bits whatever the digits are, after which the sign can be
    // applied without overflow.
    case Field::UnixSeconds: return read_signed(text, pos, 18, v) && Parsed::set(p.unix, v);
    case Field::OffsetPlain: case Field::OffsetColon: {
      std::int64_t offset = 0;
      // Both specifiers accept the offset with or without its colon. It must be well formed
      // although the time is not shifted by it.
      return read_offset(text, pos, false, offset);  // read, never applied
    }
    case Field::OffsetColonSeconds: {
      std::int64_t offset = 0, seconds = 0;
      return read_offset(text, pos, false, offset) && skip_char(text, pos, ':') &&
             read_number(text, pos, 2, 2, seconds) && seconds <= 59;
    }
    case Field::OffsetHours: {
      if (pos >= text.size() || (text[pos] != '+' && text[pos] != '-')) return false;
      ++pos;
      return read_number(text, pos, 2, 2, v) && v <= 23;
    }
    case Field::ZoneName: {
      std::size_t start = pos;
      while (pos < text.size() && std::isalpha(static_cast<unsigned char>(text[pos]))) ++pos;
      // A word of letters is required, but its value is dropped: whatever zone it names, the
      // fields are taken as UTC.
      return pos > start;
    }
  }
  return false;
}

// Checks a field that was given against the value the date-time has.
bool agrees(const std::optional<std::int64_t>& given, std::int64_t actual) {
  // A field the text did not give agrees with everything.
  return !given || *given == actual;
}

// Works in three stages: completes the year and the hour, builds a date-time from the Unix seconds
// or from the calendar fields, then compares the given fields with it. ISO year, ISO week and the
// other week numbers serve as checks and cannot determine a date by themselves.
std::optional<QelDateTime> resolve(Parsed& p) {
  // The year: given whole, or from century and two digits, or from two digits alone.
  if (p.year2 && *p.year2 > 99) return std::nullopt;
  if (p.century && p.year2) {
    // Century 20 with 24 gives 2024; a full year given as well must be that same year.
    if (!Parsed::set(p.year, *p.century * 100 + *p.year2)) return std::nullopt;
  } else if (p.year2 && !p.year) {
    // 69 becomes 2069 and 70 becomes 1970.
    p.year = *p.year2 < 70 ? 2000 + *p.year2 : 1900 + *p.year2;
  } else if (p.year) {
    if (!agrees(p.century, floor_div(*p.year, 100)) || !agrees(p.year2, floor_mod(*p.year, 100))) {
      return std::nullopt;
    }
  }
  // The hour: on the 24-hour clock, or on the 12-hour clock with its half of the day.
  if (p.hour12) {
    if (p.pm) {
      // hour12 is 0 to 11 here, so 3 PM gives 3 + 12 = 15. A 24-hour value given as well must
      // match.
      if (!Parsed::set(p.hour, *p.hour12 + 12 * *p.pm)) return std::nullopt;
    } else if (!p.hour || *p.hour % 12 != *p.hour12) {
      // Without AM or PM a 12-hour value is ambiguous, so it is accepted just beside a 24-hour one
      // that it agrees with.
      return std::nullopt;
    }
  } else if (p.pm && p.hour && (*p.hour >= 12) != (*p.pm == 1)) {
    return std::nullopt;
  }
  if (p.nanos && *p.nanos > 999'999'999) return std::nullopt;

  std::optional<QelDateTime> result;
  if (p.unix) {
    // Unix seconds decide the date-time when given; other fields are then compared with it
    // afterwards.
    result = from_unix_seconds(*p.unix);
    if (!result) return std::nullopt;
    // The fraction counts forward from the second, before 1970 as well: -1 with .5 is 23:59:59.5
    // on 1969-12-31.
    if (p.nanos) result->nanoseconds = static_cast<std::uint32_t>(*p.nanos);
  } else {
    // Hour and minute are required, so a date alone does not read as a date-time; a missing second
    // counts as 0.
    if (!p.year || !p.hour || !p.minute) return std::nullopt;
    if (*p.hour > 23 || *p.minute > 59 || (p.second && *p.second > 59)) return std::nullopt;
    std::int64_t month = 0, day = 0;
    // Month and day win over the ordinal, which is then checked further down.
    if (p.month && p.day) {
      month = *p.month;
      day = *p.day;
    } else if (p.ordinal) {
      auto jan1 = supported_datetime(*p.year, 1, 1);
      if (!jan1 || *p.ordinal < 1 || *p.ordinal > (is_leap_year(*p.year) ? 366 : 365)) return std::nullopt;
      // Ordinal 1 is January 1 itself, hence the - 1: ordinal 60 of 2024 lies 59 days later, on
      // February 29.
      CivilTime c = to_civil(QelDateTime{static_cast<std::int32_t>(jan1->days + *p.ordinal - 1), 0, 0});
      month = c.month;
      day = c.day;
    } else {
      return std::nullopt;
    }
    // Must come before the casts to unsigned. A day its month lacks, such as February 30, is
    // refused by supported_datetime.
    if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
    result = supported_datetime(*p.year, static_cast<unsigned>(month), static_cast<unsigned>(day),
                                static_cast<unsigned>(*p.hour), static_cast<unsigned>(*p.minute),
                                static_cast<unsigned>(p.second.value_or(0)),
                                static_cast<std::uint32_t>(p.nanos.value_or(0)));
    if (!result) return std::nullopt;
  }

  // Every other field given must agree with the date-time found.
  CivilTime c = to_civil(*result);
  int weekday = day_of_week(*result);
  int ordinal = day_of_year(*result);
  // Worked out from the result, not from the parsed slots, so the comparison below tests the text
  // against a real date.
  IsoWeek iso = iso_week_of(c.year, ordinal, weekday);
  // Refuses texts that contradict themselves: "Mon 2024-03-10 08:00" fails for "%a %F %H:%M"
  // because that day is a Sunday.
  bool consistent =
      agrees(p.year, c.year) && agrees(p.month, c.month) && agrees(p.day, c.day) &&
      agrees(p.ordinal, ordinal) && agrees(p.weekday, weekday) && agrees(p.hour, c.hour) &&
      agrees(p.minute, c.minute) && agrees(p.second, c.second) && agrees(p.iso_year, iso.year) &&
      agrees(p.iso_year2, floor_mod(iso.year, 100)) && agrees(p.iso_week, iso.week) &&
      agrees(p.week_sun, (ordinal - 1 + 7 - weekday) / 7) &&
      agrees(p.week_mon, (ordinal - 1 + 7 - (weekday + 6) % 7) / 7);
  if (!consistent) return std::nullopt;
  return result;
}

}  // namespace

// Looser than the standard form: one-digit months, days and times, a blank for the T, and blanks
// around the zone are accepted. "2024-3-5 7:08:09.5 +0200" reads as 2024-03-05T05:08:09.5. Seconds
// and a zone are required.
std::optional<QelDateTime> parse_relaxed_rfc3339(std::string_view text) {
  std::size_t pos = 0;
  std::int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  bool negative_year = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative_year = text[pos++] == '-';
  if (!read_number(text, pos, 4, 6, year) || !skip_char(text, pos, '-') ||
      !read_number(text, pos, 1, 2, month) || !skip_char(text, pos, '-') ||
      !read_number(text, pos, 1, 2, day)) {
    return std::nullopt;
  }
  if (negative_year) year = -year;
  // Exactly one separator character is taken; a second blank fails at the hour, which must start
  // with a digit.
  if (pos >= text.size() || (text[pos] != 'T' && text[pos] != 't' && text[pos] != ' ')) {
    return std::nullopt;
  }
  ++pos;
  if (!read_number(text, pos, 1, 2, hour) || !skip_char(text, pos, ':') ||
      !read_number(text, pos, 1, 2, minute) || !skip_char(text, pos, ':') ||
      !read_number(text, pos, 1, 2, second)) {
    return std::nullopt;
  }
  std::uint32_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    if (!read_fraction_digits(text, pos, nanos)) return std::nullopt;
  }
  skip_blanks(text, pos);
  std::int64_t offset_seconds = 0;
  // "Z" and "UTC" leave the offset at 0. Other texts must hold a numeric offset, so a missing zone
  // is refused and not assumed to be UTC.
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos + 3 <= text.size() && ascii_iequal(text.substr(pos, 3), "UTC")) {
    pos += 3;
  } else if (!read_offset(text, pos, true, offset_seconds)) {
    return std::nullopt;
  }
  skip_blanks(text, pos);
  // Trailing text after the zone makes the whole reading fail.
  if (pos != text.size()) return std::nullopt;
  return to_utc(year, month, day, hour, minute, second, nanos, offset_seconds);
}

Result<std::string> format_datetime(const QelDateTime& when, std::string_view format) {
  std::vector<Item> items;
  // The whole format is checked before anything is written, so a bad specifier near the end yields
  // an error and no partial text.
  if (auto st = tokenize(format, items); !st) return Err(std::move(st).error());
  // Charged before anything is written: a value for each item (a field is computed and
  // formatted, a composite such as %c being several), and the bytes the text may reach
  // (literal text as it is, a field at most kFieldWidth). A long pattern writes many times
  // its own size, so what the result's size alone would be charged comes too late and too
  // little.
  constexpr std::size_t kFieldWidth = 24;
  std::uint64_t bound = 0;
  for (const Item& item : items) {
    // "%Y-%m" has three items and a bound of 24 + 1 + 24 = 49 bytes.
    bound += item.field == Field::Literal || item.field == Field::Blanks ? item.text.size() : kFieldWidth;
  }
  if (!charge_work(items.size(), bound)) return Err(std::string(kWorkBudgetSpent));
  // Carries excess seconds and nanoseconds over once, so that the fields computed next agree on
  // the day.
  const QelDateTime t = normalized(when);
  Fields fields{to_civil(t), day_of_week(t), day_of_year(t), unix_seconds(t)};
  std::string out;
  // A starting guess; the string grows when names or composites need more.
  out.reserve(format.size() + 16);
  for (const Item& item : items) put_item(out, item, fields);
  return out;
}

// Walks the items from left to right without going back, so an item keeps what it took even if a
// later one then fails. A bad format and a text that does not match both give nullopt.
std::optional<QelDateTime> parse_datetime_exact(std::string_view text, std::string_view format) {
  std::vector<Item> items;
  if (!tokenize(format, items)) return std::nullopt;
  Parsed parsed;
  std::size_t pos = 0;
  for (const Item& item : items) {
    if (!read_item(text, pos, item, parsed)) return std::nullopt;
  }
  // The format must account for the entire text, trailing blanks included.
  if (pos != text.size()) return std::nullopt;
  return resolve(parsed);
}

}  // namespace zelk
