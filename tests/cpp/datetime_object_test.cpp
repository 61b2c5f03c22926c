// The DateTime static object, through the static dispatch. Date-times are UTC; the clock
// methods are checked by shape and range only.
#include <gtest/gtest.h>

#include <limits>

#include "builtin_test_support.h"

namespace zelk {
namespace {

using namespace testing_support;

// parse insists on a date, a time and an offset, but is relaxed about how they are written. The
// separator may be T, t or a blank; the offset may be Z, z, utc, or hours and minutes with a
// colon, a blank or nothing between them. The offset is subtracted to reach UTC, so a negative one
// moves the time forward: 23:30 at -01:30 becomes 01:00 the next day, here in the next year.
// Trailing blanks pass, other leftover text does not. A non-String argument is refused earlier,
// with the message about invalid arguments.
TEST(DateTimeObject, ParseReadsRelaxedRfc3339WithARequiredOffset) {
  const OutcomeCase cases[] = {
      {"offset subtracted", call_static("DateTime", "parse", S("2024-03-10T12:00:00+02:00")),
       "Timestamp: 2024-03-10T10:00:00.000Z"},
      {"blank separator, utc in lower case",
       call_static("DateTime", "parse", S("2024-03-10 12:00:00 utc")),
       "Timestamp: 2024-03-10T12:00:00.000Z"},
      {"z, fraction kept", call_static("DateTime", "parse", S("2024-03-10t12:00:00.25z")),
       "Timestamp: 2024-03-10T12:00:00.250Z"},
      {"offset without colon, negative, crossing midnight",
       call_static("DateTime", "parse", S("2024-12-31T23:30:00-0130")),
       "Timestamp: 2025-01-01T01:00:00.000Z"},
      {"offset with a blank and trailing blanks",
       call_static("DateTime", "parse", S("2024-03-10T12:00:00 +01 00  ")),
       "Timestamp: 2024-03-10T11:00:00.000Z"},
      {"one-digit fields", call_static("DateTime", "parse", S("2024-3-5T1:2:3Z")),
       "Timestamp: 2024-03-05T01:02:03.000Z"},
      {"date alone", call_static("DateTime", "parse", S("2024-03-10")),
       "error: Error calling DateTime.parse: Cannot parse '2024-03-10' as a valid date"},
      {"no offset", call_static("DateTime", "parse", S("2024-03-10T12:00:00")),
       "error: Error calling DateTime.parse: Cannot parse '2024-03-10T12:00:00' as a valid date"},
      {"text left over", call_static("DateTime", "parse", S("2024-03-10T12:00:00Z x")),
       "error: Error calling DateTime.parse: Cannot parse '2024-03-10T12:00:00Z x' as a valid date"},
      {"no such day", call_static("DateTime", "parse", S("2023-02-29T00:00:00Z")),
       "error: Error calling DateTime.parse: Cannot parse '2023-02-29T00:00:00Z' as a valid date"},
      {"a number is no text", call_static("DateTime", "parse", I(5)),
       "error: Error calling DateTime.parse: Invalid arguments for method parse"},
  };
  // The expected strings begin with the type name, so a row fails when the right moment comes back
  // as a Date where a Timestamp is due.
  check_outcomes(cases);
}

// Three stages can refuse a call, and the message tells them apart. Arguments come first: a whole
// Double or Float is accepted, but a fraction, a NaN or a String is not, and nothing is truncated.
// Next come components that name no real date or time, such as 2023-2-29 or hour 24. Last comes a
// real date outside the years 0000 to 9999, whose message carries the range in brackets.
TEST(DateTimeObject, CreateAndUnixTime) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Some of the numbers are exact edges. 253402300799 is the last second of 9999, so adding 1 must
  // fail, and -62167219201 is one second before year 0000 begins. Month -1 prints as 4294967295,
  // which is 2^32 - 1, because the month is held as an unsigned 32-bit number by the time the
  // message is built. 1e300 is a whole number but does not fit 64 bits, so its message names the
  // 64-bit limits. 4102444800 exceeds 2^31 - 1, so the seconds must not pass through a 32-bit
  // integer.
  const OutcomeCase cases[] = {
      {"create", call_static("DateTime", "create", I(2024), I(2), I(29)), "Date: 2024-02-29"},
      {"create: no Feb 29 in 2023", call_static("DateTime", "create", I(2023), I(2), I(29)),
       "error: Error calling DateTime.create: Invalid date components: 2023-2-29"},
      {"create: a negative month shows unsigned",
       call_static("DateTime", "create", I(2024), I(-1), I(1)),
       "error: Error calling DateTime.create: Invalid date components: 2024-4294967295-1"},
      // A date lies in the years 0000 to 9999.
      {"create: the last day a date holds", call_static("DateTime", "create", I(9999), I(12), I(31)),
       "Date: 9999-12-31"},
      {"create: the first day a date holds", call_static("DateTime", "create", I(0), I(1), I(1)),
       "Date: 0000-01-01"},
      {"create: past the last year", call_static("DateTime", "create", I(10000), I(1), I(1)),
       "error: Error calling DateTime.create: Invalid date components: 10000-1-1 (a date or timestamp lies in the years 0000 to 9999)"},
      {"create: before the first year", call_static("DateTime", "create", I(-1), I(12), I(31)),
       "error: Error calling DateTime.create: Invalid date components: -1-12-31 (a date or timestamp lies in the years 0000 to 9999)"},
      {"createTime: past the last year",
       call_static("DateTime", "createTime", I(10000), I(1), I(1), I(0), I(0), I(0)),
       "error: Error calling DateTime.createTime: Invalid datetime components (a date or timestamp lies in the years 0000 to 9999)"},
      {"fromUnixTime: the last second a timestamp holds",
       call_static("DateTime", "fromUnixTime", L(253402300799)), "Timestamp: 9999-12-31T23:59:59.000Z"},
      {"fromUnixTime: past it", call_static("DateTime", "fromUnixTime", L(253402300800)),
       "error: Error calling DateTime.fromUnixTime: Invalid Unix timestamp: 253402300800 (a date or timestamp lies in the years 0000 to 9999)"},
      {"fromUnixTime: before the first year", call_static("DateTime", "fromUnixTime", L(-62167219201)),
       "error: Error calling DateTime.fromUnixTime: Invalid Unix timestamp: -62167219201 (a date or timestamp lies in the years 0000 to 9999)"},
      {"create from whole numbers of other kinds", call_static("DateTime", "create", D(2024.0), L(1), F(2)),
       "Date: 2024-01-02"},
      {"create refuses a fraction", call_static("DateTime", "create", D(2024.9), L(1), F(2)),
       "error: Error calling DateTime.create: Invalid arguments for method create: parameter 'year' takes a whole number, got 2024.9; write a whole number, or round the value first (Math.round, Math.floor)"},
      {"create with a String", call_static("DateTime", "create", S("2024"), I(1), I(1)),
       "error: Error calling DateTime.create: Invalid arguments for method create"},
      {"createTime", call_static("DateTime", "createTime", I(2024), I(1), I(1), I(23), I(59), I(59)),
       "Timestamp: 2024-01-01T23:59:59.000Z"},
      {"createTime: hour 24",
       call_static("DateTime", "createTime", I(2024), I(1), I(1), I(24), I(0), I(0)),
       "error: Error calling DateTime.createTime: Invalid datetime components"},
      {"createTime: negative second",
       call_static("DateTime", "createTime", I(2024), I(1), I(1), I(0), I(0), I(-1)),
       "error: Error calling DateTime.createTime: Invalid datetime components"},
      {"fromUnixTime -1", call_static("DateTime", "fromUnixTime", I(-1)),
       "Timestamp: 1969-12-31T23:59:59.000Z"},
      {"fromUnixTime refuses a fraction", call_static("DateTime", "fromUnixTime", D(1.9)),
       "error: Error calling DateTime.fromUnixTime: Invalid arguments for method fromUnixTime: parameter 'seconds' takes a whole number, got 1.9; write a whole number, or round the value first (Math.round, Math.floor)"},
      {"fromUnixTime refuses NaN", call_static("DateTime", "fromUnixTime", D(nan)),
       "error: Error calling DateTime.fromUnixTime: Invalid arguments for method fromUnixTime: parameter 'seconds' takes a whole number, got nan; write a whole number, or round the value first (Math.round, Math.floor)"},
      {"fromUnixTime beyond 2038", call_static("DateTime", "fromUnixTime", L(4102444800)),
       "Timestamp: 2100-01-01T00:00:00.000Z"},
      {"fromUnixTime out of range", call_static("DateTime", "fromUnixTime", D(1e300)),
       "error: Error calling DateTime.fromUnixTime: Invalid arguments for method fromUnixTime: parameter 'seconds' takes a whole number from -9223372036854775808 to 9223372036854775807, got 1e+300; write a whole number, or round the value first (Math.round, Math.floor)"},
      {"toUnixTime rounds down", call_static("DateTime", "toUnixTime", TS(1969, 12, 31, 23, 59, 59, 500'000'000)),
       "Long: -1L"},
      {"toUnixMillis", call_static("DateTime", "toUnixMillis", TS(1969, 12, 31, 23, 59, 59, 500'000'000)),
       "Long: -500L"},
      {"toUnixTime of a Date", call_static("DateTime", "toUnixTime", DT(2000, 1, 1)),
       "Long: 946684800L"},
      {"toUnixTime of a String", call_static("DateTime", "toUnixTime", S("2000-01-01T00:00:00Z")),
       "error: Error calling DateTime.toUnixTime: Invalid arguments for method toUnixTime"},
  };
  check_outcomes(cases);
}

// These methods accept years well beyond 0000 to 9999, and their edges are where the calendar
// itself ends, at the years -262143 and 262142. isLeapYear answers false outside that span instead
// of failing: 400'000 divides by 400 and would otherwise count as a leap year. Year 0 and year -4
// follow the same rule as later years.
TEST(DateTimeObject, CalendarQuestions) {
  // The two extreme December rows fail at different steps of finding a month's last day, which
  // goes through the first day of the following month. After December 262142 that first day does
  // not exist, giving "Invalid date". After December -262144 it does exist, as 1 January -262143,
  // but the day before it does not, giving "Failed to calculate last day". In compare, a Date
  // stands for its midnight, so it equals a Timestamp at 00:00, and a single nanosecond is enough
  // to make two values differ.
  const OutcomeCase cases[] = {
      {"1900 is no leap year", call_static("DateTime", "isLeapYear", I(1900)), "Bool: false"},
      {"2000", call_static("DateTime", "isLeapYear", I(2000)), "Bool: true"},
      {"2024", call_static("DateTime", "isLeapYear", I(2024)), "Bool: true"},
      {"year 0", call_static("DateTime", "isLeapYear", I(0)), "Bool: true"},
      {"-4", call_static("DateTime", "isLeapYear", I(-4)), "Bool: true"},
      {"outside the supported years", call_static("DateTime", "isLeapYear", I(400'000)),
       "Bool: false"},
      {"Feb 2024", call_static("DateTime", "daysInMonth", I(2024), I(2)), "Int: 29"},
      {"Feb 2023", call_static("DateTime", "daysInMonth", I(2023), I(2)), "Int: 28"},
      {"Dec", call_static("DateTime", "daysInMonth", I(2023), I(12)), "Int: 31"},
      {"month 13", call_static("DateTime", "daysInMonth", I(2024), I(13)),
       "error: Error calling DateTime.daysInMonth: Invalid month: 13"},
      {"month 0", call_static("DateTime", "daysInMonth", I(2024), I(0)),
       "error: Error calling DateTime.daysInMonth: Invalid month: 0"},
      {"December of the last year has no following month",
       call_static("DateTime", "daysInMonth", I(262142), I(12)),
       "error: Error calling DateTime.daysInMonth: Invalid date"},
      {"December of the year before the first has no last day",
       call_static("DateTime", "daysInMonth", I(-262144), I(12)),
       "error: Error calling DateTime.daysInMonth: Failed to calculate last day"},
      {"Sunday", call_static("DateTime", "dayOfWeek", DT(2024, 1, 7)), "Int: 0"},
      {"Monday", call_static("DateTime", "dayOfWeek", DT(2024, 1, 8)), "Int: 1"},
      {"Saturday before 1970", call_static("DateTime", "dayOfWeek", DT(1969, 12, 27)), "Int: 6"},
      {"dayOfYear", call_static("DateTime", "dayOfYear", TS(2024, 3, 10, 9, 5, 7)), "Int: 70"},
      {"dayOfYear Dec 31 of a leap year", call_static("DateTime", "dayOfYear", DT(2024, 12, 31)),
       "Int: 366"},
      {"year of a Date", call_static("DateTime", "year", DT(-44, 3, 15)), "Int: -44"},
      {"month", call_static("DateTime", "month", DT(2024, 3, 15)), "Int: 3"},
      {"day", call_static("DateTime", "day", DT(2024, 3, 15)), "Int: 15"},
      {"hour", call_static("DateTime", "hour", TS(2024, 3, 10, 9, 5, 7, 123'456'789)), "Int: 9"},
      {"minute", call_static("DateTime", "minute", TS(2024, 3, 10, 9, 5, 7)), "Int: 5"},
      {"second", call_static("DateTime", "second", TS(2024, 3, 10, 9, 5, 7)), "Int: 7"},
      {"millisecond", call_static("DateTime", "millisecond", TS(2024, 3, 10, 9, 5, 7, 123'456'789)),
       "Int: 123"},
      {"hour of a Date", call_static("DateTime", "hour", DT(2024, 1, 1)),
       "error: Error calling DateTime.hour: Invalid arguments for method hour"},
      {"compare Date and Timestamp", call_static("DateTime", "compare", DT(2024, 1, 1), TS(2024, 1, 1)),
       "Int: 0"},
      {"compare earlier", call_static("DateTime", "compare", TS(2024, 1, 1), TS(2024, 1, 1, 0, 0, 0, 1)),
       "Int: -1"},
      {"compare later", call_static("DateTime", "compare", DT(2024, 1, 2), TS(2024, 1, 1, 23)),
       "Int: 1"},
  };
  // Weekdays count from Sunday as 0, and days before 1970 must not give a negative result:
  // 1969-12-27 is five days before a Thursday, so it is a Saturday, 6.
  check_outcomes(cases);
}

// Which type comes back depends on the method. addDays, addMonths and addYears keep a Date a Date,
// while addHours turns it into a Timestamp, so 25 hours after 2024-01-01 is 01:00 on the next day.
// Amounts are checked more strictly than in the instance methods: a String such as "1" is refused
// here, where the instance addMinutes reads "90" as a number. NaN still adds nothing.
TEST(DateTimeObject, Arithmetic) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Months and years treat a missing day differently. addMonths falls back to the last day of the
  // target month, so 31 January 2024 plus 13 months is 28 February 2025. addYears fails instead:
  // 29 February 2024 plus 1 has no such day, while plus 4 does. That failure has no range note,
  // unlike 2024 plus 8000, which leaves the supported years. addSeconds keeps what lies below the
  // millisecond: 999'999 ns plus 1 ms is 1'999'999 ns, printed as .001.
  const OutcomeCase cases[] = {
      {"addDays keeps a Date", call_static("DateTime", "addDays", DT(2024, 1, 31), I(1)),
       "Date: 2024-02-01"},
      {"addDays 1.5 on a Timestamp", call_static("DateTime", "addDays", TS(2024, 1, 31, 10), D(1.5)),
       "Timestamp: 2024-02-01T22:00:00.000Z"},
      {"addDays backwards", call_static("DateTime", "addDays", TS(2024, 3, 1), I(-1)),
       "Timestamp: 2024-02-29T00:00:00.000Z"},
      {"addHours on a Date gives a Timestamp", call_static("DateTime", "addHours", DT(2024, 1, 1), I(25)),
       "Timestamp: 2024-01-02T01:00:00.000Z"},
      {"addMinutes", call_static("DateTime", "addMinutes", TS(2024, 1, 1), L(-1)),
       "Timestamp: 2023-12-31T23:59:00.000Z"},
      {"addSeconds below a millisecond adds nothing",
       call_static("DateTime", "addSeconds", TS(2024, 1, 1), D(0.0004)),
       "Timestamp: 2024-01-01T00:00:00.000Z"},
      {"addSeconds keeps the nanoseconds below the millisecond",
       call_static("DateTime", "addSeconds", TS(2024, 1, 1, 0, 0, 0, 999'999), D(0.001)),
       "Timestamp: 2024-01-01T00:00:00.001Z"},
      {"addDays NaN adds nothing", call_static("DateTime", "addDays", TS(2024, 1, 1), D(nan)),
       "Timestamp: 2024-01-01T00:00:00.000Z"},
      {"addDays with a String", call_static("DateTime", "addDays", TS(2024, 1, 1), S("1")),
       "error: Error calling DateTime.addDays: Invalid arguments for method addDays"},
      // Shifts past the years a value holds, and amounts that saturate the millisecond count,
      // fail instead of wrapping.
      {"addDays past the last year", call_static("DateTime", "addDays", DT(9999, 12, 31), I(1)),
       "error: Error calling DateTime.addDays: Date-time out of range: a date or timestamp lies in the years 0000 to 9999"},
      {"addDays before the first year", call_static("DateTime", "addDays", DT(0, 1, 1), D(-0.5)),
       "error: Error calling DateTime.addDays: Date-time out of range: a date or timestamp lies in the years 0000 to 9999"},
      {"addSeconds saturating low", call_static("DateTime", "addSeconds", TS(2024, 1, 1), D(-1e300)),
       "error: Error calling DateTime.addSeconds: Date-time out of range: a date or timestamp lies in the years 0000 to 9999"},
      {"addHours saturating high", call_static("DateTime", "addHours", TS(2024, 1, 1), D(1e300)),
       "error: Error calling DateTime.addHours: Date-time out of range: a date or timestamp lies in the years 0000 to 9999"},
      {"addMonths to month end", call_static("DateTime", "addMonths", DT(2024, 1, 31), I(1)),
       "Date: 2024-02-29"},
      {"addMonths common year", call_static("DateTime", "addMonths", DT(2023, 1, 31), I(1)),
       "Date: 2023-02-28"},
      {"addMonths back over the year", call_static("DateTime", "addMonths", DT(2024, 1, 15), I(-1)),
       "Date: 2023-12-15"},
      {"addMonths back to Feb", call_static("DateTime", "addMonths", DT(2024, 3, 31), I(-1)),
       "Date: 2024-02-29"},
      {"addMonths keeps the time of a Timestamp",
       call_static("DateTime", "addMonths", TS(2024, 1, 31, 13, 14, 15), I(13)),
       "Timestamp: 2025-02-28T13:14:15.000Z"},
      {"addMonths out of range", call_static("DateTime", "addMonths", DT(2024, 1, 1), I(2'147'483'647)),
       "error: Error calling DateTime.addMonths: Invalid month addition (a date or timestamp lies in the years 0000 to 9999)"},
      {"addMonths past the last year", call_static("DateTime", "addMonths", DT(9999, 12, 1), I(1)),
       "error: Error calling DateTime.addMonths: Invalid month addition (a date or timestamp lies in the years 0000 to 9999)"},
      {"addYears Feb 29 into a common year", call_static("DateTime", "addYears", DT(2024, 2, 29), I(1)),
       "error: Error calling DateTime.addYears: Invalid year addition"},
      {"addYears Feb 29 four years on", call_static("DateTime", "addYears", DT(2024, 2, 29), I(4)),
       "Date: 2028-02-29"},
      {"addYears out of range", call_static("DateTime", "addYears", DT(2024, 1, 1), I(300'000)),
       "error: Error calling DateTime.addYears: Invalid year addition (a date or timestamp lies in the years 0000 to 9999)"},
      {"addYears past the last year", call_static("DateTime", "addYears", DT(2024, 3, 15), I(8000)),
       "error: Error calling DateTime.addYears: Invalid year addition (a date or timestamp lies in the years 0000 to 9999)"},
      {"subtract", call_static("DateTime", "subtract", TS(2024, 1, 2, 12), TS(2024, 1, 1)),
       "Double: 1.5"},
      {"subtract swapped", call_static("DateTime", "subtract", TS(2024, 1, 1), TS(2024, 1, 2, 12)),
       "Double: -1.5"},
      {"subtractMillis drops the sub-millisecond part toward zero",
       call_static("DateTime", "subtractMillis", TS(2024, 1, 1), TS(2024, 1, 1, 0, 0, 0, 1'999'999)),
       "Long: -1L"},
      {"subtractMillis across the whole range",
       call_static("DateTime", "subtractMillis", DT(262142, 12, 31), DT(-262143, 1, 1)),
       "Long: 16544868019200000L"},
  };
  // subtract gives days as a Double, so 36 hours is 1.5. subtractMillis cuts toward zero, making
  // -1.999999 ms into -1, whereas toUnixTime rounds down. The widest span is 191491528 days, or
  // 16544868019200000 ms. That fits 64 bits easily, but the same span in nanoseconds, about
  // 1.65e22, would not, so the difference must not be formed as a 64-bit nanosecond count.
  check_outcomes(cases);
}

// The clock's value cannot be written into a table, so the test takes one reading first and then
// requires later readings to fall between it and a fixed upper limit.
TEST(DateTimeObject, ClockByShapeAndRange) {
  // The inner call's value() unwraps the Timestamp so that it can be passed on as an argument.
  // This reading has to come before the loop, since it is the lower bound for both methods.
  auto before = call_static("DateTime", "toUnixMillis", call_static("DateTime", "now").value());
  ASSERT_TRUE(before);
  // now and utcNow must meet the same conditions: both give a Timestamp, and both are measured
  // against the same first reading.
  for (const char* method : {"now", "utcNow"}) {
    auto now = call_static("DateTime", method);
    ASSERT_TRUE(now) << method;
    EXPECT_EQ(now->qel_type, QelType::Timestamp);
    // The clone leaves the reading in now intact while the copy goes into the call. The comparison
    // below allows equality, because two readings can fall within the same millisecond.
    auto millis = call_static("DateTime", "toUnixMillis", now->clone());
    // Later than the first reading and before 2100.
    EXPECT_GE(*millis->value.as_long(), *before->value.as_long()) << method;
    EXPECT_LT(*millis->value.as_long(), 4102444800000LL) << method;
  }
  // today must be a Date at exactly midnight. The two time fields are read from the payload
  // itself, because the printed form of a Date shows the day alone and would hide a leftover time.
  // The day is not compared with anything.
  auto today = call_static("DateTime", "today");
  ASSERT_TRUE(today);
  EXPECT_EQ(today->qel_type, QelType::Date);
  EXPECT_EQ(today->value.as_date()->seconds_of_day, 0u);
  EXPECT_EQ(today->value.as_date()->nanoseconds, 0u);
}

TEST(DateTimeObject, RegisteredSignatures) {
  auto info = StaticObjectRegistry::get_method_info("DateTime", "addDays");
  // The fields of info are read through -> below, so a missing registration has to stop the test
  // at this point.
  ASSERT_TRUE(info);
  // The two parameters are the date-time and the amount. The static form takes the date-time as an
  // ordinary argument, where the instance form has it as the receiver.
  EXPECT_EQ(info->param_count, 2);
  // A Date stays a Date, so the result type depends on the data.
  EXPECT_EQ(info->return_type, QelType::Any);
  // The exact number of methods on the DateTime object. Registering another one or dropping one
  // fails this line until the number is changed with it.
  EXPECT_EQ(StaticObjectRegistry::get_object("DateTime")->method_count(), 31u);
}

}  // namespace
}  // namespace zelk
