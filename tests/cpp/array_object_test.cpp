// The Array static object, through the static dispatch.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "Builtins/Resolver/argument_checks.h"
#include "Builtins/Static/array_object.h"
#include "builtin_test_support.h"

namespace zelk {
namespace {

using namespace testing_support;

// Exercises the static Array object by name through call_static, where the array is an ordinary
// first argument rather than a receiver. One table compares outcomes as text, and the other tests
// compare extremes as doubles, read counts and result types from the registry, and push sizes and
// nesting past what a naive build could handle. Several names also exist as instance methods with
// different results, so an expectation cannot be carried over from one family to the other. The
// four-letter array made here gives the slice rows room to count from both ends.
QelValue abcd() { return A(S("a"), S("b"), S("c"), S("d")); }

// Shared names keep this object's own rules: filter keeps the equal items, slice counts
// negative positions from the end, flatten opens every level, and the numeric methods
// refuse non-numeric items.
TEST(ArrayObject, Table) {
  // Used to show that max skips NaN when a real number is present: NaN and 2 give 2.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // range includes both ends, so 1 to 5 gives five items. A negative slice position has the length
  // added: for four items, start -2 becomes 2 and gives c and d, while end -1 becomes 3 and gives
  // a, b and c. fromString matches separators from the left, so "a::b:::c" leaves the third colon
  // on ":c", and an empty separator splits by character, keeping the two bytes of é together.
  // concat with one argument fails on the count, but with a non-array among enough arguments it
  // gives its own message.
  const OutcomeCase cases[] = {
      {"range", call_static("Array", "range", I(1), I(5)), "Array: [1, 2, 3, 4, 5]"},
      {"range of one", call_static("Array", "range", I(5), I(5)), "Array: [5]"},
      // A number with a fraction is refused, never truncated; a whole one is taken.
      {"range refuses fractions", call_static("Array", "range", D(1.9), F(3.9f)),
       "error: Error calling Array.range: Invalid arguments for method range: parameter 'start' takes a whole number, got 1.9; write a whole number, or round the value first (Math.round, Math.floor)"},
      {"range of whole floats", call_static("Array", "range", D(1.0), F(3.0f)), "Array: [1, 2, 3]"},
      {"range at the top of Int", call_static("Array", "range", I(2147483646), I(2147483647)),
       "Array: [2147483646, 2147483647]"},
      {"range backwards", call_static("Array", "range", I(5), I(1)),
       "error: Error calling Array.range: Start value cannot be greater than end value"},
      {"range with a String", call_static("Array", "range", I(1), S("5")),
       "error: Error calling Array.range: Invalid arguments for method range"},
      {"fill", call_static("Array", "fill", S("x"), I(3)), R"(Array: ["x", "x", "x"])"},
      {"fill 0", call_static("Array", "fill", I(0), I(0)), "Array: []"},
      {"fill -1", call_static("Array", "fill", I(0), I(-1)),
       "error: Error calling Array.fill: Count cannot be negative"},
      {"fill 10001", call_static("Array", "fill", I(0), I(10001)),
       "error: Error calling Array.fill: Count cannot exceed 10000"},
      {"fill with null", call_static("Array", "fill", N(), I(1)),
       "error: Error calling Array.fill: Invalid arguments for method fill"},
      {"fill with a Long count", call_static("Array", "fill", I(0), L(1)),
       "error: Error calling Array.fill: Invalid arguments for method fill"},
      {"empty", call_static("Array", "empty"), "Array: []"},
      {"empty takes nothing", call_static("Array", "empty", I(1)),
       "error: Error calling Array.empty: Invalid arguments for method empty"},
      {"of", call_static("Array", "of", I(1), S("a"), L(2)), R"(Array: [1, "a", 2L])"},
      {"of nothing", call_static("Array", "of"), "Array: []"},
      {"repeat", call_static("Array", "repeat", A(I(1), I(2)), I(3)),
       "Array: [1, 2, 1, 2, 1, 2]"},
      {"repeat 0", call_static("Array", "repeat", A(I(1)), I(0)), "Array: []"},
      {"repeat -1", call_static("Array", "repeat", A(I(1)), I(-1)),
       "error: Error calling Array.repeat: Times cannot be negative"},
      {"repeat 1001", call_static("Array", "repeat", A(I(1)), I(1001)),
       "error: Error calling Array.repeat: Times cannot exceed 1000"},
      {"repeat with a Double", call_static("Array", "repeat", A(I(1)), D(2)),
       "error: Error calling Array.repeat: Invalid arguments for method repeat"},
      {"concat", call_static("Array", "concat", A(I(1)), A(), A(I(2), I(3))), "Array: [1, 2, 3]"},
      {"concat with a non-array", call_static("Array", "concat", A(I(1)), I(2)),
       "error: Error calling Array.concat: All arguments must be arrays"},
      {"concat of one", call_static("Array", "concat", A(I(1))),
       "error: Error calling Array.concat: Invalid arguments for method concat"},
      {"fromString", call_static("Array", "fromString", S("a,b,,c"), S(",")),
       R"(Array: ["a", "b", "", "c"])"},
      {"fromString: ends", call_static("Array", "fromString", S(",a,"), S(",")),
       R"(Array: ["", "a", ""])"},
      {"fromString: long separator", call_static("Array", "fromString", S("a::b:::c"), S("::")),
       R"(Array: ["a", "b", ":c"])"},
      {"fromString: empty text", call_static("Array", "fromString", S(""), S(",")),
       R"(Array: [""])"},
      {"fromString: characters", call_static("Array", "fromString", S("h\xC3\xA9llo"), S("")),
       "Array: [\"h\", \"\xC3\xA9\", \"l\", \"l\", \"o\"]"},
      {"fromString: no characters", call_static("Array", "fromString", S(""), S("")),
       "Array: []"},
      {"fromString with an Int", call_static("Array", "fromString", S("a"), I(1)),
       "error: Error calling Array.fromString: Invalid arguments for method fromString"},
      {"reverse", call_static("Array", "reverse", A(I(1), I(2))), "Array: [2, 1]"},
      {"reverse of a Tuple", call_static("Array", "reverse", T(I(1))),
       "error: Error calling Array.reverse: Invalid arguments for method reverse"},
      {"sort by text", call_static("Array", "sort", A(I(10), I(9), I(100))),
       "Array: [10, 100, 9]"},
      {"sort: capitals first, stable",
       call_static("Array", "sort", A(S("b"), S("B"), S("a"), I(1), S("1"))),
       R"(Array: [1, "1", "B", "a", "b"])"},
      {"unique", call_static("Array", "unique", A(I(1), D(1.0), I(2))), "Array: [1, 2]"},
      {"unique: a digit String is not a number", call_static("Array", "unique", A(I(1), S("1"))),
       R"(Array: [1, "1"])"},
      {"slice", call_static("Array", "slice", abcd(), I(1), I(3)), R"(Array: ["b", "c"])"},
      {"slice from the end", call_static("Array", "slice", abcd(), I(-2), I(4)),
       R"(Array: ["c", "d"])"},
      {"slice: negative end", call_static("Array", "slice", abcd(), I(0), I(-1)),
       R"(Array: ["a", "b", "c"])"},
      {"slice: far negative", call_static("Array", "slice", abcd(), I(-10), I(-9)), "Array: []"},
      {"slice backwards", call_static("Array", "slice", abcd(), I(3), I(1)), "Array: []"},
      {"slice past the end", call_static("Array", "slice", abcd(), I(0), I(100)),
       R"(Array: ["a", "b", "c", "d"])"},
      {"slice with a Long", call_static("Array", "slice", abcd(), L(0), I(1)),
       "error: Error calling Array.slice: Invalid arguments for method slice"},
      {"filter keeps the equal items", call_static("Array", "filter", A(I(1), I(2), D(1)), I(1)),
       "Array: [1, 1]"},
      {"contains", call_static("Array", "contains", A(I(1), I(2)), L(2)), "Bool: true"},
      {"contains missing", call_static("Array", "contains", A(I(1)), S("1")), "Bool: false"},
      {"indexOf", call_static("Array", "indexOf", A(I(1), I(2), I(1)), I(1)), "Int: 0"},
      {"lastIndexOf", call_static("Array", "lastIndexOf", A(I(1), I(2), I(1)), I(1)), "Int: 2"},
      {"indexOf missing", call_static("Array", "indexOf", A(I(1)), I(3)), "Int: -1"},
      {"lastIndexOf missing", call_static("Array", "lastIndexOf", A(I(1)), I(3)), "Int: -1"},
      {"flatten every level",
       call_static("Array", "flatten", A(I(1), A(I(2)), A(I(3), A()), T(I(4), I(5)))),
       "Array: [1, 2, 3, t:(4, 5)]"},
      {"sum", call_static("Array", "sum", A(I(1), L(2), F(0.5f), D(0.25))), "Double: 3.75"},
      {"sum of []", call_static("Array", "sum", A()), "Double: 0"},
      {"sum with a String", call_static("Array", "sum", A(I(1), S("2"))),
       "error: Error calling Array.sum: Array contains non-numeric values"},
      {"average", call_static("Array", "average", A(I(1), I(2))), "Double: 1.5"},
      {"average of []", call_static("Array", "average", A()),
       "error: Error calling Array.average: Cannot calculate average of empty array"},
      {"average with a Bool", call_static("Array", "average", A(B(true))),
       "error: Error calling Array.average: Array contains non-numeric values"},
      {"min", call_static("Array", "min", A(I(3), D(-1.5), L(2))), "Double: -1.5"},
      {"max", call_static("Array", "max", A(I(3), D(-1.5), L(2))), "Double: 3"},
      {"min of []", call_static("Array", "min", A()),
       "error: Error calling Array.min: Cannot find minimum of empty array"},
      {"max of []", call_static("Array", "max", A()),
       "error: Error calling Array.max: Cannot find maximum of empty array"},
      {"min with null", call_static("Array", "min", A(I(1), N())),
       "error: Error calling Array.min: Array contains non-numeric values"},
      {"max with null", call_static("Array", "max", A(N())),
       "error: Error calling Array.max: Array contains non-numeric values"},
      {"max passes NaN over", call_static("Array", "max", A(D(nan), I(2))), "Double: 2"},
  };
  // The rows were evaluated during initialisation, so a failing method does not cut the table
  // short: its error is stored in the row as an outcome like any other.
  check_outcomes(cases);
}

// min and max start from the largest finite double and pass NaN over, so NaN alone (or an
// infinity beyond the start) leaves the start.
TEST(ArrayObject, ExtremesStartFromTheLargestFiniteDouble) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Infinity is not below the largest finite double, so min cannot replace its start with it. In
  // the same way, -inf is not above -max, so max keeps its start.
  const double inf = std::numeric_limits<double>::infinity();
  // This is the start for min, and its negation is the start for max. The smallest positive double
  // would be wrong there, because arrays of negative numbers would never beat it.
  const double max = std::numeric_limits<double>::max();
  struct Case {
    const char* method;
    QelValue array;
    double expected;
  };
  // The array is not const because the loop moves each argument out of its row. In the last row
  // inf is above -max and so replaces the start, unlike the four rows before it, where no item
  // wins a comparison and the start itself comes back.
  Case cases[] = {
      {"min", A(D(nan)), max},
      {"min", A(D(inf)), max},
      {"max", A(D(nan)), -max},
      {"max", A(D(-inf), D(nan)), -max},
      {"max", A(D(inf)), inf},
  };
  for (Case& c : cases) {
    auto result = call_static("Array", c.method, std::move(c.array));
    ASSERT_TRUE(result.ok()) << c.method;
    // Exact comparison is fine here: the result is either the start or an item, with no arithmetic
    // that could round, and equal infinities compare equal.
    EXPECT_EQ(*result->value.as_double(), c.expected) << c.method;
  }
}

// `of` takes any count and `concat` two or more; every other count is exact.
TEST(ArrayObject, Signatures) {
  struct Signature {
    const char* name;
    // There is no receiver to count, so reverse has 1 for its array and empty has 0. A value of -1
    // marks a method with no fixed count, and its lower limit is then given by min_args: 0 for of,
    // 2 for concat.
    std::int32_t params;
    std::int32_t min_args;
    QelType result;
  };
  const Signature signatures[] = {
      {"range", 2, 2, QelType::Array},       {"fill", 2, 2, QelType::Array},
      {"empty", 0, 0, QelType::Array},       {"of", -1, 0, QelType::Array},
      {"repeat", 2, 2, QelType::Array},      {"concat", -1, 2, QelType::Array},
      {"fromString", 2, 2, QelType::Array},  {"reverse", 1, 1, QelType::Array},
      {"sort", 1, 1, QelType::Array},        {"unique", 1, 1, QelType::Array},
      {"slice", 3, 3, QelType::Array},       {"filter", 2, 2, QelType::Array},
      {"contains", 2, 2, QelType::Bool},     {"indexOf", 2, 2, QelType::Int},
      {"lastIndexOf", 2, 2, QelType::Int},   {"flatten", 1, 1, QelType::Array},
      {"sum", 1, 1, QelType::Double},        {"average", 1, 1, QelType::Double},
      {"min", 1, 1, QelType::Double},        {"max", 1, 1, QelType::Double},
  };
  const StaticObject* object = StaticObjectRegistry::get_object("Array");
  ASSERT_NE(object, nullptr);
  // The table below has one row for each of these 20 methods, so adding a method means changing
  // both.
  EXPECT_EQ(object->method_count(), 20u);
  for (const Signature& s : signatures) {
    auto info = StaticObjectRegistry::get_method_info("Array", s.name);
    ASSERT_TRUE(info.has_value()) << s.name;
    EXPECT_EQ(info->param_count, s.params) << s.name;
    EXPECT_EQ(info->min_args, s.min_args) << s.name;
    EXPECT_EQ(info->return_type, s.result) << s.name;
  }
}

// Sizes chosen by the caller are checked before anything is built: a range up to the top
// of Int or a repeat of a large array fails at once instead of exhausting memory.
TEST(ArrayObject, ResultBounds) {
  const std::string too_large = "Result too large (limit 10000000)";
  // Both ends count, so this range would hold 2147483648 items, one more than an Int can express.
  // The size must be worked out in a wider type, or it would overflow before the limit is
  // compared.
  EXPECT_EQ(describe(call_static("Array", "range", I(0), I(2147483647))),
            "error: Error calling Array.range: " + too_large);
  // The widest possible range has 4294967296 items, which would wrap to 0 in 32 unsigned bits and
  // slip under the limit. The lowest Int is written as a subtraction because 2147483648 does not
  // fit in an int before the minus sign is applied.
  EXPECT_EQ(describe(call_static("Array", "range", I(-2147483647 - 1), I(2147483647))),
            "error: Error calling Array.range: " + too_large);
  // Starting at 1 makes the end equal the item count, so this asks for 10000001 items, just one
  // over the limit.
  EXPECT_EQ(describe(call_static("Array", "range", I(1),
                                 I(static_cast<std::int32_t>(MAX_BUILT_RESULT_SIZE) + 1))),
            "error: Error calling Array.range: " + too_large);

  // 10001 items repeated 1000 times make 10001000, just over the limit, while 10000 items would
  // land exactly on it. The 1000 repeats are the most that repeat accepts, so the size check is
  // what fails here, not the check on times.
  QelList wide(10001);
  EXPECT_EQ(describe(call_static("Array", "repeat", QelValue::make_array(std::move(wide)),
                                 I(1000))),
            "error: Error calling Array.repeat: " + too_large);
  // An empty separator makes one item per character, so this text would give 10000001 items. Its
  // length in bytes is still below the separate 16777216-byte text bound.
  EXPECT_EQ(describe(call_static("Array", "fromString",
                                 S(std::string(MAX_BUILT_RESULT_SIZE + 1, 'x')),
                                 S(""))),
            "error: Error calling Array.fromString: " + too_large);
}

// Nesting deeper than any stack would allow flattens without recursion.
TEST(ArrayObject, FlattenDeepNesting) {
  QelValue nested = A(I(1));
  // Each turn wraps the previous array as the first item of a new one, adding one level and one
  // Int. Moving it keeps a turn cheap, where copying would walk the whole nest again each time.
  for (int i = 0; i < 200000; ++i) nested = A(std::move(nested), I(i));
  auto flat = call_static("Array", "flatten", std::move(nested));
  ASSERT_TRUE(flat.ok());
  // The innermost 1 plus one Int from each of the 200000 turns gives 200001 items, so a dropped
  // level or an array left unopened would change the count.
  EXPECT_EQ(flat->value.as_list()->size(), 200001u);
}

}  // namespace
}  // namespace zelk
