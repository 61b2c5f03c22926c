// The argument checks shared by several families, and the bound on built results.
#include <gtest/gtest.h>

#include <functional>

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
