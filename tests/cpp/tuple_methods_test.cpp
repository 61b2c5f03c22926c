// The Tuple methods, through the instance dispatch, on tuples and (by the fallback) arrays.
#include <gtest/gtest.h>

#include "builtin_test_support.h"

namespace zelk {
namespace {

using namespace testing_support;

// Built anew for each row; its valid indexes are 0 to 2, which is the [0, 2] in the range errors.
QelValue t123() { return T(I(1), I(2), I(3)); }

TEST(TupleMethods, Table) {
  // Each expected text starts with the result's type, or with "error:" when the call fails. The
  // error names the receiver's own type, so swap on an empty array reports Array.swap although the
  // rest of the message speaks of a tuple. An index of 1.9 is refused rather than cut to 1, while
  // 1.0 counts as 1 and gives the second element. contains compares numbers by value, so 2 matches
  // 2.0, but the string "1" does not match 1.
  const OutcomeCase cases[] = {
      {"length", call(t123(), "length"), "Int: 3"},
      {"get 2", call(t123(), "get", I(2)), "Int: 3"},
      {"get 3", call(t123(), "get", I(3)),
       "error: Error calling Tuple.get: Tuple index 3 out of range [0, 2]"},
      {"get -1", call(t123(), "get", I(-1)),
       "error: Error calling Tuple.get: Tuple index -1 out of range [0, 2]"},
      {"get with a String", call(t123(), "get", S("1")),
       "error: Error calling Tuple.get: Index must be numeric"},
      {"get refuses a fraction", call(t123(), "get", D(1.9)), "error: Error calling Tuple.get: Invalid arguments for method get: parameter 'index' takes a whole number, got 1.9; write a whole number, or round the value first (Math.round, Math.floor)"},
      {"get takes a whole Double", call(t123(), "get", D(1.0)), "Int: 2"},
      {"get beyond 5", call(T(I(0), I(1), I(2), I(3), I(4), I(5), I(6)), "get", I(6)), "Int: 6"},
      {"get on ()", call(QelValue::make_tuple({}), "get", I(0)),
       "error: Error calling Tuple.get: Tuple index 0 out of range (the tuple is empty)"},
      {"swap on an empty array", call(QelValue::make_array({}), "swap", I(0), I(0)),
       "error: Error calling Array.swap: Index 0 out of range (the tuple is empty)"},
      {"first", call(T(I(7), I(8)), "first"), "Int: 7"},
      {"first of ()", call(QelValue::make_tuple({}), "first"),
       "error: Error calling Tuple.first: Tuple is empty"},
      {"third of (1, 2)", call(T(I(1), I(2)), "third"),
       "error: Error calling Tuple.third: Tuple does not have a third element"},
      {"sixth", call(T(I(1), I(2), I(3), I(4), I(5), L(6)), "sixth"), "Long: 6L"},
      {"contains across numeric types", call(T(I(1), D(2.0)), "contains", I(2)), "Bool: true"},
      {"containsAny", call(T(I(1), D(2.0)), "containsAny", I(2)), "Bool: true"},
      {"contains missing", call(T(I(1)), "contains", S("1")), "Bool: false"},
      {"reverse", call(T(I(1), S("a")), "reverse"), R"(Tuple: t:("a", 1))"},
      {"toArray", call(T(I(1), S("a")), "toArray"), R"(Array: [1, "a"])"},
      {"swap", call(t123(), "swap", I(0), I(2)), "Tuple: t:(3, 2, 1)"},
      {"swap same index", call(t123(), "swap", I(1), I(1)), "Tuple: t:(1, 2, 3)"},
      {"swap out of range", call(t123(), "swap", I(0), I(5)),
       "error: Error calling Tuple.swap: Index 5 out of range [0, 2]"},
      {"swap non-numeric", call(t123(), "swap", I(0), S("1")),
       "error: Error calling Tuple.swap: Indices must be numeric"},
      {"array second", call(A(I(10), I(20), I(30)), "second"), "Int: 20"},
      {"array swap gives a Tuple", call(A(I(10), I(20)), "swap", I(0), I(1)),
       "Tuple: t:(20, 10)"},
  };
  check_outcomes(cases);
}

// A handler called directly with a receiver that is not a Tuple says so.
TEST(TupleMethods, NonTupleReceiver) {
  // Fetches the handler from the registry by type and name, which bypasses the choice by receiver
  // type that the calls in the table go through.
  const MethodDescriptor* length = InstanceMethodRegistry::get_method(QelType::Tuple, "length");
  ASSERT_NE(length, nullptr);
  // The receiver is the first entry of the argument list, so this Array stands where the handler
  // expects its Tuple.
  QelList args = make_qel_list(A(I(1)));
  // The text lacks the "Error calling Tuple.length:" lead that errors in the table have, so that
  // lead is added around the handler and not by it.
  EXPECT_EQ(describe(length->call(args)), "error: Cannot call length() on Array");
}

}  // namespace
}  // namespace zelk
