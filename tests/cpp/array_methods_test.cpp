// The Array methods, through the instance dispatch.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Builtins/Resolver/argument_checks.h"
#include "builtin_test_support.h"

namespace zelk {
namespace {

using namespace testing_support;

// Runs the Array instance methods by name through call() and compares each outcome as text, either
// a type tag with its value or the full error message. The table covers results and failures, and
// later tests check that a receiver survives its calls, that the registry's counts match its
// argument validation, and that join respects the text bound. The two small builders make a new
// array on each call, so no table row can affect another. Changing the wording of an error or the
// way a value is displayed therefore breaks rows here even when the method still computes the same
// result.
QelValue a123() { return A(I(1), I(2), I(3)); }
// The receiver with no items splits the methods in two: pop, shift, first, last, max, min and
// average fail on it, while join gives an empty String and sum gives -0.
QelValue empty() { return QelValue::make_array({}); }

// Item equality is the loose one: numbers by value across types, everything else by tag
// and contents. Nothing changes the receiver; a failed check stops the method.
TEST(ArrayMethods, Table) {
  // NaN is unequal to itself, so distinct keeps both copies. It also wins no comparison, which is
  // why an array of NaN alone gives -inf for max and inf for min.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The calls run in order while this array is initialised, so each row already holds a finished
  // outcome. The type tag in the expected text matters: get on a Long item must give 5L, not 5.
  // For sum, a digit String is read as its number and other non-numbers count as 0, so 1, "2.5",
  // true and null add up as 1 + 2.5 + 0 + 0 = 3.5. distinct keeps the first of equal items: 1, 1.0
  // and 1L collapse to the Int 1, while "1" stays.
  const OutcomeCase cases[] = {
      {"length", call(a123(), "length"), "Int: 3"},
      {"isEmpty", call(empty(), "isEmpty"), "Bool: true"},
      {"isEmpty shadows the universal one", call(A(I(0)), "isEmpty"), "Bool: false"},
      {"contains across numeric types", call(a123(), "contains", D(2.0)), "Bool: true"},
      {"contains: a digit String is not a number", call(A(S("1")), "contains", I(1)),
       "Bool: false"},
      {"contains: true is not 1", call(A(I(1)), "contains", B(true)), "Bool: false"},
      {"indexOf a Long", call(a123(), "indexOf", L(2)), "Int: 1"},
      {"indexOf missing", call(a123(), "indexOf", I(9)), "Int: -1"},
      {"lastIndexOf", call(A(I(1), I(2), I(1)), "lastIndexOf", I(1)), "Int: 2"},
      {"lastIndexOf missing", call(A(I(1)), "lastIndexOf", I(2)), "Int: -1"},
      {"count", call(A(I(1), I(2), I(1)), "count", I(1)), "Int: 2"},
      {"get", call(a123(), "get", I(1)), "Int: 2"},
      {"get keeps the item's tag", call(A(L(5)), "get", I(0)), "Long: 5L"},
      {"get past the end", call(A(I(1), I(2)), "get", I(2)),
       "error: Error calling Array.get: Invalid arguments for method get"},
      {"get -1", call(A(I(1), I(2)), "get", I(-1)),
       "error: Error calling Array.get: Invalid arguments for method get"},
      {"get with a Long index", call(A(I(1), I(2)), "get", L(1)),
       "error: Error calling Array.get: Invalid arguments for method get"},
      {"set", call(a123(), "set", I(0), S("x")), R"(Array: ["x", 2, 3])"},
      {"set out of range", call(a123(), "set", I(3), I(0)),
       "error: Error calling Array.set: Invalid arguments for method set"},
      {"push", call(A(I(1), I(2)), "push", I(3)), "Array: [1, 2, 3]"},
      {"unshift", call(A(I(1)), "unshift", A()), "Array: [[], 1]"},
      {"pop", call(a123(), "pop"), "Array: [1, 2]"},
      {"pop of []", call(empty(), "pop"),
       "error: Error calling Array.pop: Invalid arguments for method pop"},
      {"shift of one item", call(A(I(1)), "shift"), "Array: []"},
      {"shift of []", call(empty(), "shift"),
       "error: Error calling Array.shift: Invalid arguments for method shift"},
      {"slice", call(a123(), "slice", I(1), I(2)), "Array: [2]"},
      {"slice: negative start is the front", call(a123(), "slice", I(-5), I(2)),
       "Array: [1, 2]"},
      {"slice: end past the end", call(a123(), "slice", I(1), I(10)), "Array: [2, 3]"},
      {"slice: start after end", call(a123(), "slice", I(2), I(1)), "Array: []"},
      {"slice: start equals end", call(a123(), "slice", I(3), I(3)), "Array: []"},
      // A negative end is clamped to 0 rather than read before the items.
      {"slice: negative end", call(a123(), "slice", I(0), I(-1)), "Array: []"},
      {"slice: both negative", call(a123(), "slice", I(-3), I(-1)), "Array: []"},
      {"slice: Long bound", call(a123(), "slice", I(0), L(2)),
       "error: Error calling Array.slice: Invalid arguments for method slice"},
      {"join", call(A(I(1), A(I(2), I(3)), S("x")), "join", S("-")), R"(String: "1-[...]-x")"},
      {"join of []", call(empty(), "join", S(",")), R"(String: "")"},
      {"join with an Int separator", call(a123(), "join", I(0)),
       "error: Error calling Array.join: Invalid arguments for method join"},
      {"reverse", call(a123(), "reverse"), "Array: [3, 2, 1]"},
      {"sort by text", call(A(I(10), I(9), I(2), I(100)), "sort"), "Array: [10, 100, 2, 9]"},
      {"sort: capitals first", call(A(S("b"), S("B"), S("a")), "sort"),
       R"(Array: ["B", "a", "b"])"},
      {"sort is stable", call(A(S("1"), I(1), L(1)), "sort"), R"(Array: ["1", 1, 1L])"},
      {"sort: bytes, not code points", call(A(S("\xC3\xA9"), S("z")), "sort"),
       "Array: [\"z\", \"\xC3\xA9\"]"},
      {"concat", call(A(I(1)), "concat", A(I(2), I(3))), "Array: [1, 2, 3]"},
      {"concat with a Tuple", call(A(I(1)), "concat", T(I(2))),
       "error: Error calling Array.concat: Invalid arguments for method concat"},
      {"filter drops the equal items", call(A(I(1), I(2), I(1)), "filter", I(1)), "Array: [2]"},
      {"flatten one level", call(A(I(1), A(I(2), A(I(3))), T(I(4), I(5))), "flatten"),
       "Array: [1, 2, [3], t:(4, 5)]"},
      {"distinct", call(A(I(1), D(1.0), L(1), S("1")), "distinct"), R"(Array: [1, "1"])"},
      {"distinct of containers", call(A(A(I(1)), A(I(1)), T(I(1)), O("k", I(1)), O("k", I(1))),
                                      "distinct"),
       "Array: [[1], t:(1), {k: 1}]"},
      {"distinct keeps NaN", call(A(D(nan), D(nan)), "distinct"), "Array: [NaN, NaN]"},
      {"first", call(a123(), "first"), "Int: 1"},
      {"last", call(a123(), "last"), "Int: 3"},
      {"first of []", call(empty(), "first"),
       "error: Error calling Array.first: Invalid arguments for method first"},
      {"last of []", call(empty(), "last"),
       "error: Error calling Array.last: Invalid arguments for method last"},
      {"max", call(A(I(1), S("7.5"), D(3)), "max"), "Double: 7.5"},
      {"min: non-numeric counts as 0", call(A(I(5), B(true)), "min"), "Double: 0"},
      {"max passes NaN over", call(A(D(nan), I(2)), "max"), "Double: 2"},
      {"max of NaN alone", call(A(D(nan)), "max"), "Double: -inf"},
      {"min of NaN alone", call(A(D(nan)), "min"), "Double: inf"},
      {"max of []", call(empty(), "max"),
       "error: Error calling Array.max: Invalid arguments for method max"},
      {"min of []", call(empty(), "min"),
       "error: Error calling Array.min: Invalid arguments for method min"},
      {"sum", call(A(I(1), S("2.5"), B(true), N()), "sum"), "Double: 3.5"},
      {"sum of [] is -0", call(empty(), "sum"), "Double: -0"},
      {"average", call(A(I(2), I(4)), "average"), "Double: 3"},
      {"average of []", call(empty(), "average"),
       "error: Error calling Array.average: Invalid arguments for method average"},
      {"wrong count", call(a123(), "contains"),
       "error: Error calling Array.contains: Invalid arguments for method contains"},
      {"Tuple methods still reach arrays", call(a123(), "third"), "Int: 3"},
  };
  check_outcomes(cases);
}

// One named receiver goes through all six calls, so a change made in place would carry over to the
// final text: pop would leave [1], for example, and reverse would leave [2, 1].
TEST(ArrayMethods, ReceiverStaysUnchanged) {
  QelValue receiver = A(I(1), I(2));
  for (const char* method : {"pop", "shift", "reverse", "sort"}) {
    // Success has to be asserted, because a call that failed early would also leave the receiver
    // unchanged and the last check would then prove nothing.
    ASSERT_TRUE(call(receiver, method).ok()) << method;
  }
  ASSERT_TRUE(call(receiver, "push", I(3)).ok());
  ASSERT_TRUE(call(receiver, "set", I(0), I(9)).ok());
  // The receiver is moved away here, so this must stay its last use.
  EXPECT_EQ(describe(std::move(receiver)), "Array: [1, 2]");
}

// Analysis reads the counts (receiver included) and result types; every count is exact.
TEST(ArrayMethods, Signatures) {
  struct Signature {
    const char* name;
    // An instance method's array counts as its first parameter: get(index) has 2 and length has 1.
    std::int32_t params;
    // Any stands where the result is an item of the array, whose tag depends on the contents, as
    // with get, first and last.
    QelType result;
  };
  const Signature signatures[] = {
      {"length", 1, QelType::Int},       {"contains", 2, QelType::Bool},
      {"indexOf", 2, QelType::Int},      {"lastIndexOf", 2, QelType::Int},
      {"get", 2, QelType::Any},          {"set", 3, QelType::Array},
      {"push", 2, QelType::Array},       {"pop", 1, QelType::Array},
      {"shift", 1, QelType::Array},      {"unshift", 2, QelType::Array},
      {"slice", 3, QelType::Array},      {"join", 2, QelType::String},
      {"reverse", 1, QelType::Array},    {"sort", 1, QelType::Array},
      {"concat", 2, QelType::Array},     {"filter", 2, QelType::Array},
      {"flatten", 1, QelType::Array},    {"isEmpty", 1, QelType::Bool},
      {"first", 1, QelType::Any},        {"last", 1, QelType::Any},
      {"distinct", 1, QelType::Array},   {"count", 2, QelType::Int},
      {"max", 1, QelType::Double},       {"min", 1, QelType::Double},
      {"sum", 1, QelType::Double},       {"average", 1, QelType::Double},
  };
  const MethodMap* map = InstanceMethodRegistry::methods_of(QelType::Array);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->size(), 42u);  // 26 own, 16 universal (isEmpty is the family's)
  for (const Signature& s : signatures) {
    const MethodDescriptor* m = map->find(s.name);
    ASSERT_NE(m, nullptr) << s.name;
    EXPECT_EQ(m->param_count(), s.params) << s.name;
    // Equal minimum and declared counts are what make a count exact, with no optional arguments.
    EXPECT_EQ(m->min_args(), s.params) << s.name;
    EXPECT_EQ(m->return_type(), s.result) << s.name;
    // One argument too many always fails, whatever the arguments are.
    QelList args = make_qel_list(A(I(1), I(2)));
    // The list already holds the receiver, so adding one Int per declared parameter, receiver
    // included, ends one over. For get that is 1 + 2 = 3 arguments against 2.
    for (std::int32_t i = 0; i < s.params; ++i) args.push_back(I(0));
    EXPECT_FALSE(m->validate_args(args)) << s.name;
  }
  // The word NOT matters: this filter turns [1, 2, 1] with 1 into [2], whereas the static
  // Array.filter keeps the equal items.
  EXPECT_EQ(map->find("filter")->description(),
            "Returns a new array with elements NOT equal to the filter value");
}

// Joined text is held to the text bound before it is built.
TEST(ArrayMethods, JoinedTextBound) {
  // Half of 16777216 is 8388608 with no remainder, so two such texts fill the bound exactly.
  QelValue long_text = S(std::string(MAX_BUILT_STRING_BYTES / 2, 'x'));
  QelValue halves = A(long_text.clone(), long_text.clone());
  auto exact = call(halves, "join", S(""));
  ASSERT_TRUE(exact.ok());
  // With an empty separator the total is 8388608 + 0 + 8388608 = 16777216 bytes, which shows that
  // the bound itself is still allowed.
  EXPECT_EQ(exact->value.as_string()->size(), MAX_BUILT_STRING_BYTES);
  // The one-byte separator brings the total to 16777217, the smallest size that must fail.
  EXPECT_EQ(describe(call(halves, "join", S("-"))),
            "error: Error calling Array.join: Result too large (limit 16777216 bytes)");
}

}  // namespace
}  // namespace zelk
