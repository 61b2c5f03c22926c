// The Timestamp and Date methods, through the instance dispatch.
#include <gtest/gtest.h>

#include <limits>

#include "builtin_test_support.h"

namespace zelk {
namespace {

using namespace testing_support;

// Pins how amounts are read. addDays, addMinutes and addSeconds work in milliseconds and are
// lenient: a NaN, a Bool or an unreadable String counts as 0, and 0.0004 seconds is 0.4 ms, which
// drops to 0. addMilliseconds is stricter about fractions, refusing 1.9, yet reads a Bool as 1. A
// fractional day is a span of time: 1.5 days is 36 hours, taking 31 January 10:00 to 1 February
// 22:00.
TEST(TimestampMethods, Shifts) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The calls run while this array is being built, in row order, so the table already holds
  // finished outcomes when check_outcomes gets it. Each row has a label, an outcome and the
  // expected printed form, which starts with the type name and so checks the type along with the
  // value.
  const OutcomeCase cases[] = {
      {"addDays 1.5", call(TS(2024, 1, 31, 10), "addDays", D(1.5)),
       "Timestamp: 2024-02-01T22:00:00.000Z"},
      {"addHours -11", call(TS(2024, 1, 31, 10), "addHours", I(-11)),
       "Timestamp: 2024-01-30T23:00:00.000Z"},
      {"addMinutes reads a String amount", call(TS(2024, 1, 31, 10), "addMinutes", S("90")),
       "Timestamp: 2024-01-31T11:30:00.000Z"},
      {"a String that is no number adds nothing", call(TS(2024, 1, 31, 10), "addMinutes", S("x")),
       "Timestamp: 2024-01-31T10:00:00.000Z"},
      {"a Bool adds nothing", call(TS(2024, 1, 31, 10), "addDays", B(true)),
       "Timestamp: 2024-01-31T10:00:00.000Z"},
      {"NaN adds nothing", call(TS(2024, 1, 31, 10), "addDays", D(nan)),
       "Timestamp: 2024-01-31T10:00:00.000Z"},
      {"addSeconds below a millisecond", call(TS(2024, 1, 31, 10), "addSeconds", D(0.0004)),
       "Timestamp: 2024-01-31T10:00:00.000Z"},
      {"addMilliseconds refuses a fraction", call(TS(2024, 1, 31, 10), "addMilliseconds", D(1.9)),
       "error: Error calling Timestamp.addMilliseconds: Invalid arguments for method addMilliseconds: parameter 'milliseconds' takes a whole number, got 1.9; write a whole number, or round the value first (Math.round, Math.floor)"},
      {"addMilliseconds takes a whole Double", call(TS(2024, 1, 31, 10), "addMilliseconds", D(1.0)),
       "Timestamp: 2024-01-31T10:00:00.001Z"},
      {"addMilliseconds reads a Bool as 1", call(TS(2024, 1, 31, 10), "addMilliseconds", B(true)),
       "Timestamp: 2024-01-31T10:00:00.001Z"},
      {"addMilliseconds backwards over midnight", call(TS(2024, 1, 1), "addMilliseconds", L(-1)),
       "Timestamp: 2023-12-31T23:59:59.999Z"},
      // Past the years a value holds, and at the saturated ends of the millisecond count.
      {"addDays past the last year", call(TS(9999, 12, 31, 12), "addDays", I(1)),
       "error: Error calling Timestamp.addDays: Date-time out of range: a date or timestamp lies in the years 0000 to 9999"},
      {"addMilliseconds at the 64-bit minimum",
       call(TS(2024, 1, 1), "addMilliseconds", L(std::numeric_limits<std::int64_t>::min())),
       "error: Error calling Timestamp.addMilliseconds: Date-time out of range: a date or timestamp lies in the years 0000 to 9999"},
      {"addSeconds saturating", call(TS(2024, 1, 1), "addSeconds", D(-1e300)),
       "error: Error calling Timestamp.addSeconds: Date-time out of range: a date or timestamp lies in the years 0000 to 9999"},
      {"Date addDays stays a Date", call(DT(2024, 2, 28), "addDays", I(1)), "Date: 2024-02-29"},
      {"Date addDays 2", call(DT(2024, 2, 28), "addDays", I(2)), "Date: 2024-03-01"},
      {"Date has no addHours", call(DT(2024, 2, 28), "addHours", I(2)),
       "error: Error calling Date.addHours: Type Date has no method: addHours"},
      {"arity", call(TS(2024, 1, 1), "addDays"),
       "error: Error calling Timestamp.addDays: Invalid arguments for method addDays"},
  };
  check_outcomes(cases);
}

TEST(TimestampMethods, FieldsFormatAndUnixTime) {
  // One receiver serves many rows, so a call must leave it unchanged. The 123'000'000 nanoseconds
  // are what millisecond reads as 123.
  QelValue t = TS(2024, 3, 10, 9, 5, 7, 123'000'000);
  // Unix seconds round down, not toward zero: half a second before 1970 is -1 second, while the
  // millisecond count is exactly -500. A format argument that is not a String is turned into text
  // first, so 5 becomes "5", which holds no specifier and is copied as it stands.
  const OutcomeCase cases[] = {
      {"year", call(t, "year"), "Int: 2024"},
      {"month", call(t, "month"), "Int: 3"},
      {"day", call(t, "day"), "Int: 10"},
      {"hour", call(t, "hour"), "Int: 9"},
      {"minute", call(t, "minute"), "Int: 5"},
      {"second", call(t, "second"), "Int: 7"},
      {"millisecond", call(t, "millisecond"), "Int: 123"},
      {"dayOfYear", call(t, "dayOfYear"), "Int: 70"},
      {"dayOfWeek Sunday", call(TS(2024, 1, 7), "dayOfWeek"), "Int: 0"},
      {"dayOfWeek Saturday", call(TS(2024, 1, 13), "dayOfWeek"), "Int: 6"},
      {"format", call(t, "format", S("%Y/%m/%d %H:%M")), R"(String: "2024/03/10 09:05")"},
      {"format reads a number as its text", call(t, "format", I(5)), R"(String: "5")"},
      {"format with an unknown specifier", call(t, "format", S("%Y %q")),
       "error: Error calling Timestamp.format: Invalid format specifier '%q' in '%Y %q'"},
      {"toUnixTime epoch", call(TS(1970, 1, 1), "toUnixTime"), "Long: 0L"},
      {"toUnixTime before 1970", call(TS(1969, 12, 31, 23, 59, 59, 500'000'000), "toUnixTime"),
       "Long: -1L"},
      {"toUnixMillis before 1970", call(TS(1969, 12, 31, 23, 59, 59, 500'000'000), "toUnixMillis"),
       "Long: -500L"},
      {"Date toUnixTime", call(DT(2000, 1, 1), "toUnixTime"), "Long: 946684800L"},
      {"Date fields", call(DT(2024, 12, 31), "dayOfYear"), "Int: 366"},
      {"Date has no hour", call(DT(2000, 1, 1), "hour"),
       "error: Error calling Date.hour: Type Date has no method: hour"},
      {"universal methods are joined", call(DT(2000, 1, 1), "isNull"), "Bool: false"},
  };
  check_outcomes(cases);
}

// Half a day added to a Date leaves the printed day at 28 February, because a Date prints without
// its time. The 12 hours are still stored, and formatting with %H makes them visible.
TEST(DateMethods, FractionalDaysKeepTheTimeInside) {
  auto half = call(DT(2024, 2, 28), "addDays", D(0.5));
  // The result is dereferenced below as the receiver of a second call, so the test must stop here
  // if the shift failed.
  ASSERT_TRUE(half);
  EXPECT_EQ(describe(half), "Date: 2024-02-28");
  EXPECT_EQ(text_of(call(*half, "format", S("%H"))), "12");
}

// A receiver's payload need not be a date-time (a declared type can pair the tag with
// other payloads). A text reads as RFC 3339 with its offset; anything that does not read
// fails: there is no fallback to the current time.
TEST(TimestampMethods, ReceiverReading) {
  // The tag says Timestamp but the payload is a String, which is read when the method runs. The
  // offset is applied: 12:00 at +02:00 is 10:00 UTC, so hour gives 10. DateTime.parseExact differs
  // here, since it reads an offset without applying it.
  QelValue text(QelValueData::make_string("2024-03-10T12:00:00+02:00"), QelType::Timestamp);
  QelValue bad_text(QelValueData::make_string("yesterday"), QelType::Timestamp);
  QelValue number(QelValueData::make_int(5), QelType::Date);
  // In the two failing rows the prefix names the type from the tag, Timestamp or Date, while the
  // reason names the kind of the payload, String or Int.
  const OutcomeCase cases[] = {
      {"a date-time text", call(text, "hour"), "Int: 10"},
      {"a text that does not read", call(bad_text, "year"),
       "error: Error calling Timestamp.year: Cannot convert String to date-time"},
      {"a number", call(number, "toUnixTime"),
       "error: Error calling Date.toUnixTime: Cannot convert Int to date-time"},
  };
  check_outcomes(cases);
}

TEST(DateTimeMethods, RegisteredReturnTypesFollowResults) {
  const MethodDescriptor* date_add = InstanceMethodRegistry::get_method(QelType::Date, "addDays");
  // The descriptor is a pointer that is dereferenced on the next line, so a missing method must
  // end the test here.
  ASSERT_NE(date_add, nullptr);
  // The instance method is registered per receiver type, so it can promise a Date. The static
  // DateTime.addDays accepts both types and is registered as Any.
  EXPECT_EQ(date_add->return_type(), QelType::Date);
  // These totals are exact, so adding or removing an instance method for either type means
  // changing the number here. Date has nine fewer than Timestamp; among those it lacks are hour
  // and addHours.
  EXPECT_EQ(InstanceMethodRegistry::methods_of(QelType::Timestamp)->size(), 34u);
  EXPECT_EQ(InstanceMethodRegistry::methods_of(QelType::Date)->size(), 25u);
}

}  // namespace
}  // namespace zelk
