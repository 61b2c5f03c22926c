// The argument checks shared by several families, and the bound on built results.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Builtins/Resolver/argument_checks.h"
#include "builtin_test_support.h"

namespace zelk {
namespace {

using namespace testing_support;

// The checks read type tags only: a String of digits is not numeric, a Tuple is not an
// Array, and only the tag Int counts as an index or a count.
TEST(ArgumentChecks, Table) {
  struct Case {
    const char* label;
    bool (*check)(std::span<const QelValue>);
    std::function<QelList()> args;
    bool expected;
  };
  const Case cases[] = {
      {"array arg", validate_array_arg, [] { return make_qel_list(A()); }, true},
      {"array arg: tuple", validate_array_arg, [] { return make_qel_list(T()); }, false},
      {"array arg: none", validate_array_arg, [] { return QelList{}; }, false},
      {"slice", validate_array_slice_args, [] { return make_qel_list(A(), I(9), I(-9)); }, true},
      {"slice: Long end", validate_array_slice_args,
       [] { return make_qel_list(A(), I(0), L(1)); }, false},
      {"slice: two args", validate_array_slice_args, [] { return make_qel_list(A(), I(0)); },
       false},
      {"array and int", validate_array_and_int, [] { return make_qel_list(A(), I(2)); }, true},
      {"array and int: Double", validate_array_and_int,
       [] { return make_qel_list(A(), D(2)); }, false},
      {"numeric: none", validate_all_numeric, [] { return QelList{}; }, true},
      {"numeric: all four", validate_all_numeric,
       [] { return make_qel_list(I(1), L(1), F(1), D(1)); }, true},
      {"numeric: digit String", validate_all_numeric, [] { return make_qel_list(I(1), S("2")); },
       false},
      {"numeric: Bool", validate_all_numeric, [] { return make_qel_list(B(true)); }, false},
      {"numeric: null", validate_all_numeric, [] { return make_qel_list(N()); }, false},
  };
  for (const Case& c : cases) {
    QelList args = c.args();
    EXPECT_EQ(c.check(args), c.expected) << c.label;
  }
}

// A whole-number parameter refuses a fraction, a number that is not finite and a number
// beyond the width its method reads; a whole number of any kind, a non-number (the method's
// own check decides) and a method without such parameters pass.
TEST(ArgumentChecks, WholeNumberParameters) {
  const std::string fix = "; write a whole number, or round the value first (Math.round, Math.floor)";
  struct Case {
    std::string owner, method;
    QelList args;
    std::string expected;  // empty: passes
  };
  std::vector<Case> cases;
  cases.push_back({"Array", "range", make_qel_list(D(1.5), I(4)),
                   "Invalid arguments for method range: parameter 'start' takes a whole number, got 1.5" + fix});
  cases.push_back({"Array", "range", make_qel_list(I(1), F(2.25f)),
                   "Invalid arguments for method range: parameter 'end' takes a whole number, got 2.25" + fix});
  cases.push_back({"Array", "range", make_qel_list(D(1.0), L(4)), ""});
  cases.push_back({"String", "substring", make_qel_list(S("abc"), L(1), D(-0.0)), ""});
  cases.push_back({"String", "substring", make_qel_list(S("abc"), L(4294967297), I(1)),
                   "Invalid arguments for method substring: parameter 'start' takes a whole number from -2147483648 "
                   "to 2147483647, got 4294967297" + fix});
  cases.push_back({"Random", "longRange", make_qel_list(L(4294967297), D(1e18)), ""});
  cases.push_back({"Random", "longRange", make_qel_list(D(std::numeric_limits<double>::infinity()), I(1)),
                   "Invalid arguments for method longRange: parameter 'min' takes a whole number, got inf" + fix});
  cases.push_back({"Tuple", "get", make_qel_list(T(I(1)), S("0.5")), ""});
  cases.push_back({"Math", "sqrt", make_qel_list(D(2.5)), ""});
  for (const Case& c : cases) {
    auto outcome = check_integer_arguments(c.owner, c.method, c.args);
    EXPECT_EQ(outcome.ok() ? std::string() : outcome.error(), c.expected) << c.owner << "." << c.method;
  }
  EXPECT_EQ(integer_parameters("DateTime", "createTime").size(), 6u);
  EXPECT_TRUE(integer_parameters("DateTime", "addDays").empty());
}

TEST(ArgumentChecks, ResultSizeLimit) {
  EXPECT_TRUE(check_result_size(MAX_BUILT_RESULT_SIZE).ok());
  auto too_big = check_result_size(MAX_BUILT_RESULT_SIZE + 1);
  ASSERT_FALSE(too_big.ok());
  EXPECT_EQ(too_big.error(), "Result too large (limit 10000000)");
}

TEST(ArgumentChecks, StringByteLimit) {
  EXPECT_TRUE(check_string_size(MAX_BUILT_STRING_BYTES).ok());
  auto too_big = check_string_size(MAX_BUILT_STRING_BYTES + 1);
  ASSERT_FALSE(too_big.ok());
  EXPECT_EQ(too_big.error(), "Result too large (limit 16777216 bytes)");
}

}  // namespace
}  // namespace zelk
