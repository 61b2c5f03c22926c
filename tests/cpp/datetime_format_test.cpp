// Formatting and exact parsing of date-times with the strftime-style specifiers, through
// DateTime.format and DateTime.parseExact: tables of {date-time, format, text}.
#include <gtest/gtest.h>

#include "builtin_test_support.h"

namespace zelk {
namespace {

using namespace testing_support;

// Runs DateTime.format through the static dispatch and returns plain text, so a success comes back
// unquoted and a failure comes back as its "error: ..." message. That lets one expected string in
// a table stand for either outcome. The date-time is taken by value and moved into the call, so a
// caller that still needs its value has to pass a clone.
std::string format(QelValue when, const char* fmt) {
  return text_of(call_static("DateTime", "format", std::move(when), S(fmt)));
}

// The rows pin the finer points of the specifiers. In %.3f the dot is part of the output, while
// %3f writes bare digits. Fractions are cut, not rounded: 123'456'789 ns gives .123456 for %.6f. A
// Sunday is 0 for %w but 7 for %u. The flags -, _ and 0 choose no padding, blanks or zeros, so day
// 5 prints as "5" with %-d and "05" with %0e.
TEST(DateTimeFormat, Specifiers) {
  struct Case {
    QelValue when;
    const char* format;
    // Either the formatted text or the full error message, since format() returns both as a
    // string.
    const char* expected;
  };
  // 2024-03-10 was a Sunday, day 70 of the year, in ISO week 10.
  const Case cases[] = {
      {TS(2024, 3, 10, 9, 5, 0), "%Y-%m-%d %H:%M %Z", "2024-03-10 09:05 UTC"},
      {TS(2024, 3, 10, 9, 5, 7, 123'456'789), "%Y/%m/%d %H:%M:%S%.3f", "2024/03/10 09:05:07.123"},
      {TS(2024, 3, 10, 9, 5, 7, 123'456'789), "%.6f|%.9f|%3f|%6f|%9f|%f",
       ".123456|.123456789|123|123456|123456789|123456789"},
      // %.f writes as few of 3, 6 or 9 digits as hold the fraction, nothing for none.
      {TS(2024, 3, 10, 9, 5, 7), "[%.f]", "[]"},
      {TS(2024, 3, 10, 9, 5, 7, 120'000'000), "[%.f]", "[.120]"},
      {TS(2024, 3, 10, 9, 5, 7, 120'500'000), "[%.f]", "[.120500]"},
      {TS(2024, 3, 10, 9, 5, 7, 1), "[%.f]", "[.000000001]"},
      {TS(2024, 3, 10, 9, 5, 7), "%z %:z %::z %:::z", "+0000 +00:00 +00:00:00 +00"},
      {TS(2024, 3, 10), "%a %A %b %B %h", "Sun Sunday Mar March Mar"},
      {TS(2024, 3, 10), "%j %w %u %U %W %G %g %V", "070 0 7 10 10 2024 24 10"},
      // ISO weeks at the turn of the year: 2021-01-01 belongs to week 53 of 2020.
      {TS(2021, 1, 1), "%G-W%V-%u", "2020-W53-5"},
      {TS(2024, 12, 30), "%G-W%V-%u", "2025-W01-1"},
      {TS(2024, 3, 10, 0, 5), "%I %l %p %P", "12 12 AM am"},
      {TS(2024, 3, 10, 15, 5), "%I:%M %p|%r", "03:05 PM|03:05:00 PM"},
      {TS(2024, 3, 5, 7, 8, 9), "%e|%k|%-d|%_m|%-H|%0e", " 5| 7|5| 3|7|05"},
      {TS(2024, 3, 5, 7, 8, 9), "%D|%x|%F|%v|%R|%T|%X", "03/05/24|03/05/24|2024-03-05| 5-Mar-2024|07:08|07:08:09|07:08:09"},
      {TS(2024, 3, 5, 7, 8, 9), "%c", "Tue Mar  5 07:08:09 2024"},
      {TS(2024, 3, 5, 7, 8, 9, 250'000'000), "%+", "2024-03-05T07:08:09.250+00:00"},
      {TS(2024, 3, 5, 7, 8, 9), "%C %y %s", "20 24 1709622489"},
      {TS(1969, 12, 31, 23, 59, 59), "%s", "-1"},
      {TS(2024, 3, 5), "100%% %t%n.", "100% \t\n."},
      {TS(-44, 3, 15), "%Y-%m-%d", "-0044-03-15"},
      {TS(12345, 1, 1), "%Y", "12345"},
      {TS(2024, 3, 5), "no specifiers", "no specifiers"},
      // An unknown or malformed specifier fails instead of producing text.
      {TS(2024, 3, 5), "%Q", "error: Error calling DateTime.format: Invalid format specifier '%Q' in '%Q'"},
      {TS(2024, 3, 5), "at %", "error: Error calling DateTime.format: Incomplete format specifier at the end of 'at %'"},
      {TS(2024, 3, 5), "%.2f", "error: Error calling DateTime.format: Invalid format specifier '%.2' in '%.2f'"},
      {TS(2024, 3, 5), "%-a", "error: Error calling DateTime.format: Invalid format specifier '%-a' in '%-a'"},
      {TS(2024, 3, 5), "%::::z", "error: Error calling DateTime.format: Invalid format specifier '%::::z' in '%::::z'"},
  };
  for (const Case& c : cases) {
    // The rows are const and format() consumes its argument, so each call gets a clone. The rows
    // have no names, so the format string is printed to identify a mismatch, and EXPECT lets the
    // remaining rows run.
    EXPECT_EQ(format(c.when.clone(), c.format), c.expected) << c.format;
  }
}

TEST(DateTimeFormat, DateFormatsItsStoredTime) {
  // The fourth argument is the hour. A Date can hold a time of day beside its day, and %H must
  // bring out that stored 12 instead of midnight.
  QelValue date = QelValue::make_date(*QelDateTime::from_civil(2024, 2, 28, 12));
  EXPECT_EQ(format(std::move(date), "%Y-%m-%d %H"), "2024-02-28 12");
}

TEST(DateTimeParseExact, Table) {
  struct Case {
    const char* text;
    const char* format;
    const char* expected;  // the Timestamp, or "fails"
  };
  const Case cases[] = {
      {"10/03/2024 14:30", "%d/%m/%Y %H:%M", "2024-03-10T14:30:00.000Z"},
      {"2024-03-10 14:30:15.5", "%Y-%m-%d %H:%M:%S%.f", "2024-03-10T14:30:15.500Z"},
      {"2024-03-10 14:30:15", "%Y-%m-%d %H:%M:%S%.f", "2024-03-10T14:30:15.000Z"},
      {"2024-03-10T14:30:15.123", "%Y-%m-%dT%H:%M:%S%.3f", "2024-03-10T14:30:15.123Z"},
      {"20240310 143015123", "%Y%m%d %H%M%S%3f", "2024-03-10T14:30:15.123Z"},
      // An offset is read but not applied: the wall-clock fields are the result.
      {"2024-03-10 14:30 +0200", "%Y-%m-%d %H:%M %z", "2024-03-10T14:30:00.000Z"},
      {"2024-03-10 14:30 -05:30", "%Y-%m-%d %H:%M %:z", "2024-03-10T14:30:00.000Z"},
      {"2024-03-10 14:30 UTC", "%Y-%m-%d %H:%M %Z", "2024-03-10T14:30:00.000Z"},
      {"Sun, 10 Mar 2024 02:30 pm", "%a, %d %b %Y %I:%M %p", "2024-03-10T14:30:00.000Z"},
      {"sunday 10 MARCH 2024 12:00 AM", "%A %d %B %Y %I:%M %p", "2024-03-10T00:00:00.000Z"},
      {"2024-070 09:00", "%Y-%j %H:%M", "2024-03-10T09:00:00.000Z"},
      {"3/5/24 7:08", "%m/%d/%y %H:%M", "2024-03-05T07:08:00.000Z"},
      // Two-digit years: 00 to 69 are this century, 70 to 99 the last one.
      {"3/5/69 7:08", "%m/%d/%y %H:%M", "2069-03-05T07:08:00.000Z"},
      {"3/5/70 7:08", "%m/%d/%y %H:%M", "1970-03-05T07:08:00.000Z"},
      {"+9999-01-01 00:00", "%Y-%m-%d %H:%M", "9999-01-01T00:00:00.000Z"},
      {"1709622489", "%s", "2024-03-05T07:08:09.000Z"},
      {"2024-03-05   07:08", "%Y-%m-%d %H:%M", "2024-03-05T07:08:00.000Z"},
      {"2024-03-0507:08", "%Y-%m-%d %H:%M", "2024-03-05T07:08:00.000Z"},
      {"2024-03-05 07:08:09", "%F %T", "2024-03-05T07:08:09.000Z"},
      // Missing, contradictory, out-of-range fields and leftovers fail.
      {"10/03/2024", "%d/%m/%Y", "fails"},
      {"10/03/2024 14", "%d/%m/%Y %H", "fails"},
      {"2024-03 14:30", "%Y-%m %H:%M", "fails"},
      {"2024-02-30 00:00", "%Y-%m-%d %H:%M", "fails"},
      {"2024-03-10 24:00", "%Y-%m-%d %H:%M", "fails"},
      {"2024-03-10 12:60", "%Y-%m-%d %H:%M", "fails"},
      {"2024-03-10 12:00 extra", "%Y-%m-%d %H:%M", "fails"},
      {"Mon 2024-03-10 12:00", "%a %Y-%m-%d %H:%M", "fails"},
      {"2024-03-10 2024-03-11 12:00", "%Y-%m-%d %Y-%m-%d %H:%M", "fails"},
      {"2024-03-10 02:00", "%Y-%m-%d %I:%M", "fails"},
      {"2024-03-10 13:00 AM", "%Y-%m-%d %H:%M %p", "fails"},
      {"2024-03-10 12:00", "%Y-%m-%d %H:%M %Q", "fails"},
      {"262143-01-01 00:00", "%Y-%m-%d %H:%M", "fails"},
      {"10000-01-01 00:00", "%Y-%m-%d %H:%M", "fails"},
      {"+12345-01-01 00:00", "%Y-%m-%d %H:%M", "fails"},
      {"0000-01-01 00:00 +0100", "%Y-%m-%d %H:%M %z", "0000-01-01T00:00:00.000Z"},
  };
  for (const Case& c : cases) {
    auto result = call_static("DateTime", "parseExact", S(c.text), S(c.format));
    // The failure message quotes the text and the format but gives no reason, so the word "fails"
    // is enough in the table and the message is built here. The marker is turned into a
    // std::string first because comparing two const char* would compare addresses, not characters.
    std::string expected =
        std::string(c.expected) == "fails"
            ? fmt::format("error: Error calling DateTime.parseExact: Cannot parse '{}' using format '{}'",
                          c.text, c.format)
            : fmt::format("Timestamp: {}", c.expected);
    EXPECT_EQ(describe(result), expected) << c.text << " / " << c.format;
  }
}

// Formats one instant and reads the text back with the same format string, so a specifier that is
// written one way and read another shows up here.
TEST(DateTimeParseExact, FormatThenParseGivesTheSameInstant) {
  // Each format carries enough to rebuild the instant. The last one is deliberately redundant:
  // 1999-12-31 is day 5 of ISO week 52 of 1999 and day 365 of the year, and the parser must find
  // these in agreement.
  const char* formats[] = {"%Y-%m-%d %H:%M:%S%.9f", "%+", "%c", "%s%.f", "%G %V %u %H:%M:%S%.f %j %Y"};
  QelValue when = TS(1999, 12, 31, 23, 59, 58, 987'654'321);
  for (const char* f : formats) {
    std::string text = format(when.clone(), f);
    auto back = call_static("DateTime", "parseExact", S(text), S(f));
    // A failed parse ends the whole test here, with the parser's own message, before the result is
    // described.
    ASSERT_TRUE(back) << f << ": " << back.error();
    // %c writes whole seconds, so its fraction is lost and comes back as .000. The other formats
    // keep it, and the printed form cuts .987654321 to .987 where rounding would give .988. Digits
    // below the millisecond are therefore not compared.
    auto expected = std::string(f) == "%c" ? "1999-12-31T23:59:58.000Z" : "1999-12-31T23:59:58.987Z";
    EXPECT_EQ(describe(back), fmt::format("Timestamp: {}", expected)) << f;
  }
}

}  // namespace
}  // namespace zelk
