// The seventeen methods every value answers, called through the instance dispatch.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Builtins/Instance/value_inspection.h"
#include "builtin_test_support.h"

namespace zelk {
namespace {

using namespace testing_support;

// Builds a value whose type tag need not match its payload, such as a text under a Hex tag or an
// int under an Enum tag. The tests use it to show which of the two a method reads: `type` and
// `clone` report the tag, while the date readings have to interpret the payload.
QelValue tagged(QelValueData payload, QelType tag) { return QelValue(std::move(payload), tag); }

TEST(UniversalMethods, TextTypeAndNullness) {
  // Each case pairs a label with the outcome of a call and the text expected for it, which is the
  // result's type name and then its display form, or "error: " and the message.
  std::vector<OutcomeCase> cases;
  cases.push_back({"toString of Bool", call(B(true), "toString"), R"(String: "true")"});
  // An array's `toString` is a fixed placeholder, whatever it holds; `json` is the method that
  // writes the items out.
  cases.push_back({"toString of Array", call(A(I(1)), "toString"), R"(String: "[...]")"});
  cases.push_back({"toString of Double", call(D(1.0), "toString"), R"(String: "1")"});
  cases.push_back({"type of Long", call(L(1), "type"), R"(String: "long")"});
  cases.push_back({"type of Timestamp",
                   call(QelValue::make_timestamp({}), "type"), R"(String: "timestamp")"});
  cases.push_back({"type reads the tag, not the payload",
                   call(tagged(QelValueData::make_string("x"), QelType::Hex), "type"),
                   R"(String: "hex")"});
  cases.push_back({"isNull of null", call(N(), "isNull"), "Bool: true"});
  cases.push_back({"isNotNull of 0", call(I(0), "isNotNull"), "Bool: true"});
  cases.push_back({"isNumeric of Float", call(F(1.5f), "isNumeric"), "Bool: true"});
  cases.push_back({"isNumeric of a digit String", call(S("1"), "isNumeric"), "Bool: false"});
  // An argument too many is refused rather than ignored, and the message names the receiver's type
  // as well as the method.
  cases.push_back({"wrong count", call(I(1), "isNull", I(2)),
                   "error: Error calling Int.isNull: Invalid arguments for method isNull"});
  check_outcomes(cases);
}

// Numbers compare by value across numeric types (within 1e-10 with a float involved);
// anything else needs the same tag and payload. NaN equals nothing.
TEST(UniversalMethods, Equality) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<OutcomeCase> cases;
  cases.push_back({"Int 1 vs Double 1.0", call(I(1), "equals", D(1.0)), "Bool: true"});
  cases.push_back({"Int 1 vs Long 1", call(I(1), "equals", L(1)), "Bool: true"});
  cases.push_back({"Int 1 vs String 1", call(I(1), "equals", S("1")), "Bool: false"});
  // This case and the next bracket the tolerance of 1e-10: a gap of 1e-12 is inside it and a gap
  // of 1e-9 is ten times too wide.
  cases.push_back({"close doubles", call(D(0.1), "equals", D(0.1 + 1e-12)), "Bool: true"});
  cases.push_back({"distant doubles", call(D(0.1), "equals", D(0.1 + 1e-9)), "Bool: false"});
  cases.push_back({"NaN vs itself", call(D(nan), "equals", D(nan)), "Bool: false"});
  // `notEquals` stays the exact negation of `equals`, so NaN, which equals nothing, answers true
  // here.
  cases.push_back({"NaN Float notEquals", call(F(std::nanf("")), "notEquals", F(std::nanf(""))),
                   "Bool: true"});
  cases.push_back({"arrays item by item", call(A(I(1), S("a")), "equals", A(I(1), S("a"))),
                   "Bool: true"});
  cases.push_back({"array vs tuple", call(A(I(1)), "equals", T(I(1))), "Bool: false"});
  cases.push_back({"null vs null", call(N(), "equals", N()), "Bool: true"});
  check_outcomes(cases);
}

// Zero numbers, "", false, empty arrays and objects and null are empty; a tuple never is,
// and NaN is not zero.
TEST(UniversalMethods, Emptiness) {
  std::vector<OutcomeCase> cases;
  cases.push_back({"false", call(B(false), "isEmpty"), "Bool: true"});
  cases.push_back({"Int 0", call(I(0), "isEmpty"), "Bool: true"});
  cases.push_back({"Double 0.0", call(D(0.0), "isEmpty"), "Bool: true"});
  cases.push_back({"null", call(N(), "isEmpty"), "Bool: true"});
  cases.push_back({"empty array", call(QelValue::make_array({}), "isEmpty"), "Bool: true"});
  cases.push_back({"empty object", call(O(), "isEmpty"), "Bool: true"});
  cases.push_back({"empty tuple", call(QelValue::make_tuple({}), "isEmpty"), "Bool: false"});
  cases.push_back({"NaN Float", call(F(std::nanf("")), "isEmpty"), "Bool: false"});
  cases.push_back({"isNotEmpty of empty String", call(S(""), "isNotEmpty"), "Bool: false"});
  // The Int 0 counts as empty, so the argument comes back with its own Long tag; it is not
  // converted to the receiver's type.
  cases.push_back({"defaultIfEmpty on 0", call(I(0), "defaultIfEmpty", L(7)), "Long: 7L"});
  cases.push_back({"defaultIfEmpty on 3", call(I(3), "defaultIfEmpty", L(7)), "Int: 3"});
  cases.push_back({"defaultIfNull on null", call(N(), "defaultIfNull", S("d")),
                   R"(String: "d")"});
  cases.push_back({"defaultIfNull keeps own tag", call(F(2.5f), "defaultIfNull", S("d")),
                   "Float: 2.5"});
  cases.push_back({"clone keeps the tag",
                   call(tagged(QelValueData::make_int(3), QelType::Enum), "clone"), "Enum: 3"});
  check_outcomes(cases);
}

TEST(UniversalMethods, SizeBytesAndHash) {
  std::vector<OutcomeCase> cases;
  // A text counts two for each UTF-8 byte, not for each character: the accented letter takes two
  // bytes, so the five characters are 6 bytes and the size is 12.
  cases.push_back({"size of a multi-byte String", call(S("h\xC3\xA9llo"), "size"), "Int: 12"});
  cases.push_back({"size of []", call(QelValue::make_array({}), "size"), "Int: 8"});
  cases.push_back({"size of {}", call(O(), "size"), "Int: 16"});
  // An array is 8, plus 8 for each item, plus the items' own sizes: 8 + 2*8 + 4 for the Int + 4
  // for "ab" = 32.
  cases.push_back({"size of [1, \"ab\"]", call(A(I(1), S("ab")), "size"), "Int: 32"});
  // An object is 16, plus 16 for each entry, plus key and value: 16 + 16 + 4 for "ab" + 1 for the
  // Bool = 37.
  cases.push_back({"size of {ab: true}", call(O("ab", B(true)), "size"), "Int: 37"});
  // The display text is "t:(1)", 5 bytes counted twice.
  cases.push_back({"size of a Tuple is its display text", call(T(I(1)), "size"), "Int: 10"});
  cases.push_back({"toBytes of Int 1", call(I(1), "toBytes"), "Array: [1, 0, 0, 0]"});
  cases.push_back({"toBytes of null", call(N(), "toBytes"), "Array: []"});
  // Each item is preceded by its byte length as a four-byte little-endian number, so the 4 here is
  // the length of the Int that follows.
  cases.push_back({"toBytes of [1]", call(A(I(1)), "toBytes"),
                   "Array: [4, 0, 0, 0, 1, 0, 0, 0]"});
  // Key and value each carry their own length: 1 and then 97 for "a", 1 and then 1 for true.
  cases.push_back({"toBytes of {a: true}", call(O("a", B(true)), "toBytes"),
                   "Array: [1, 0, 0, 0, 97, 1, 0, 0, 0, 1]"});
  cases.push_back({"toBytes of [[true]] nests lengths", call(A(A(B(false))), "toBytes"),
                   "Array: [5, 0, 0, 0, 1, 0, 0, 0, 0]"});
  cases.push_back({"toBytes of Double 1.0", call(D(1.0), "toBytes"),
                   "Array: [0, 0, 0, 0, 0, 0, 240, 63]"});
  // A date is its seconds since 1970 as a signed 64-bit little-endian number. One day earlier is
  // -86400, and the trailing 255 bytes are its sign extension.
  cases.push_back({"toBytes of a date before 1970",
                   call(QelValue::make_date(*QelDateTime::from_civil(1969, 12, 31)), "toBytes"),
                   "Array: [128, 174, 254, 255, 255, 255, 255, 255]"});
  // SipHash-1-3 (keys 0) of "\"abc\"" and 0xFF, modulo 2^31 - 1.
  cases.push_back({"hashCode of abc", call(S("abc"), "hashCode"), "Int: 144707351"});
  check_outcomes(cases);
  // Checks the full 64-bit hash before any reduction. Eleven bytes make one whole eight-byte block
  // and a three-byte tail, so both paths of the hash are covered.
  EXPECT_EQ(siphash13("12345678abc", 0, 0), 16930369509055874804ULL);
}

TEST(UniversalMethods, DebugText) {
  EXPECT_EQ(text_of(call(I(5), "debug")),
            "Type: int\nValue: 5\nIsNull: false\nIsNumeric: true\nIsEmpty: false\n"
            "EstimatedSize: 4 bytes");
  // 2^40 is past the largest 32-bit integer, hence the false on the last line, a line the Int
  // report above does not have.
  EXPECT_EQ(text_of(call(L(1LL << 40), "debug")),
            "Type: long\nValue: 1099511627776L\nIsNull: false\nIsNumeric: true\n"
            "IsEmpty: false\nEstimatedSize: 8 bytes\nFits i32: false");
  // The 34 bytes are 16 for the object, 16 for its entry, 2 for the key "k" and nothing for null.
  EXPECT_EQ(text_of(call(O("k", N()), "debug")),
            "Type: object\nValue: {k: null}\nIsNull: false\nIsNumeric: false\n"
            "IsEmpty: false\nEstimatedSize: 34 bytes\nKeys: 1");
}

// json() writes text any JSON parser accepts: escaped strings, shortest numbers, null for
// non-finite numbers, and big Longs quoted so that no digit is lost.
TEST(UniversalMethods, JsonText) {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<OutcomeCase> cases;
  cases.push_back({"Double 1.5", call(D(1.5), "json"), R"(String: "1.5")"});
  cases.push_back({"Double 3.0", call(D(3.0), "json"), R"(String: "3.0")"});
  cases.push_back({"Double 1e-7", call(D(1e-7), "json"), R"(String: "1e-7")"});
  // The digits must be the shortest for a float: widened to double first, the same value would
  // print as 0.10000000149011612.
  cases.push_back({"Float 0.1", call(F(0.1f), "json"), R"(String: "0.1")"});
  cases.push_back({"NaN in an array", call(A(I(1), D(std::nan(""))), "json"),
                   R"(String: "[1,null]")"});
  // An infinity keeps its sign and value, as to_json writes it.
  cases.push_back({"infinity", call(D(-inf), "json"), R"(String: "-1e999")"});
  // From 2^53 on, a parser that reads numbers as doubles can no longer tell neighbouring integers
  // apart, so the value is quoted; the next case, one lower, is the last to stay a bare number.
  // The doubled quotes are the display's own around those of the JSON text.
  cases.push_back({"Long 2^53", call(L(9007199254740992LL), "json"),
                   R"(String: ""9007199254740992"")"});
  cases.push_back({"Long 2^53 - 1", call(L(9007199254740991LL), "json"),
                   R"(String: "9007199254740991")"});
  cases.push_back({"quote and control characters", call(S("a\"b\t\x01\\"), "json"),
                   R"(String: ""a\"b\t\u0001\\"")"});
  cases.push_back({"object keys are escaped", call(O("k\"", A(B(true), N())), "json"),
                   R"(String: "{"k\"":[true,null]}")"});
  // The raw string needs the ~ delimiter because the expected text itself contains a parenthesis
  // followed by a quote, which would end a plain one.
  cases.push_back({"tuple as its display text", call(T(I(1), S("x")), "json"),
                   R"~(String: ""t:(1, \"x\")"")~"});
  cases.push_back({"date", call(QelValue::make_date(*QelDateTime::from_civil(2024, 3, 5)), "json"),
                   R"(String: ""2024-03-05"")"});
  check_outcomes(cases);
}

// A Date or Timestamp tag over a text payload reads the text as an RFC 3339 date-time; a
// text that does not parse is an error, never the current time.
TEST(UniversalMethods, DateTimeReadingsOfTextPayloads) {
  auto stamp = [](const char* text) {
    return tagged(QelValueData::make_string(text), QelType::Timestamp);
  };
  std::vector<OutcomeCase> cases;
  cases.push_back({"offset converted to UTC", call(stamp("2024-03-05T10:00:00.5+02:00"), "json"),
                   R"(String: ""2024-03-05T08:00:00.500Z"")"});
  // 01:00 less three hours is 22:00 on the day before, which is 29 February because 2024 is a leap
  // year.
  cases.push_back({"crossing midnight backwards", call(stamp("2024-03-01T01:00:00+03:00"), "json"),
                   R"(String: ""2024-02-29T22:00:00.000Z"")"});
  cases.push_back({"bytes of a parsed text", call(stamp("1970-01-01T00:00:01Z"), "toBytes"),
                   "Array: [1, 0, 0, 0, 0, 0, 0, 0]"});
  cases.push_back({"not a date-time", call(stamp("yesterday"), "json"),
                   "error: Error calling Timestamp.json: Cannot read 'yesterday' as a date-time"});
  // The text has the right shape, but 2023 has no 29 February: the day is checked against the
  // calendar, not rolled over to March.
  cases.push_back({"no such day", call(stamp("2023-02-29T00:00:00Z"), "toBytes"),
                   "error: Error calling Timestamp.toBytes: Cannot read '2023-02-29T00:00:00Z' "
                   "as a date-time"});
  // The message names the tag (Date) as the receiver and the payload (Int) as what could not be
  // read.
  cases.push_back({"not a text", call(tagged(QelValueData::make_int(5), QelType::Date), "json"),
                   "error: Error calling Date.json: Cannot read Int as a date-time"});
  check_outcomes(cases);
}

// Values nested far deeper than any thread stack allows recursion for still get their
// size, bytes, JSON text and hash.
TEST(UniversalMethods, DeepNestingDoesNotOverflow) {
  constexpr int DEPTH = 100000;
  QelValue value = I(1);
  // Each pass wraps the previous value in a one-item array, moving it in, so the finished value is
  // 100,000 arrays around a single Int.
  for (int i = 0; i < DEPTH; ++i) value = A(std::move(value));
  auto json = call(value, "json");
  ASSERT_TRUE(json.ok());
  // One opening and one closing bracket for each level, plus the digit 1: 200,001 characters.
  EXPECT_EQ(json->to_display_string().size(), 2u * DEPTH + 1);
  auto size = call(value, "size");
  ASSERT_TRUE(size.ok());
  // Each level adds 8 for the array and 8 for its one item, around the Int's 4: 1,600,004, which
  // still fits the 32-bit result.
  EXPECT_EQ(size->to_i32(), 16 * DEPTH + 4);
  auto bytes = call(value, "toBytes");
  ASSERT_TRUE(bytes.ok());
  // Each level puts one four-byte length in front of what it holds, around the Int's own 4 bytes:
  // 400,004.
  EXPECT_EQ(bytes->value.as_list()->size(), 4u * DEPTH + 4);
  EXPECT_TRUE(call(value, "hashCode").ok());
}

}  // namespace
}  // namespace zelk
