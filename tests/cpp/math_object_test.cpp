// The Math static object, through the static dispatch.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Builtins/Static/math_object.h"
#include "builtin_test_support.h"

namespace zelk {
namespace {

using namespace testing_support;

// NaN is unequal even to itself and -0.0 equals 0.0, so results are compared as text such as
// "Double: NaN" or "Double: -0", which tells these values apart.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// The method name goes in twice, so for sqrt the text is "error: Error calling Math.sqrt: Invalid
// arguments for method sqrt".
std::string invalid(const char* method) {
  return fmt::format("error: Error calling Math.{}: Invalid arguments for method {}", method,
                     method);
}

// Each call runs while its row is built, and the check at the end compares them all. The expected
// text carries the type as well as the value, so a Double 2 where an Int 2 is due fails.
TEST(MathObject, Values) {
  std::vector<OutcomeCase> cases;
  // Int arguments still give Double results where the method's result is Double.
  cases.push_back({"max of Ints", call_static("Math", "max", I(1), I(2)), "Double: 2"});
  // The NaN operand comes second here and first in the min row, so neither result may depend on
  // argument order.
  cases.push_back({"max ignores one NaN", call_static("Math", "max", I(1), D(NaN)), "Double: 1"});
  cases.push_back({"min ignores one NaN", call_static("Math", "min", D(NaN), I(1)), "Double: 1"});
  cases.push_back({"max of two NaNs", call_static("Math", "max", D(NaN), D(NaN)), "Double: NaN"});
  // The two zeros compare equal, so a plain comparison keeps whichever comes first. This row and
  // the next put the wrong zero first, which makes such a tie show up.
  cases.push_back({"max ranks 0 above -0", call_static("Math", "max", D(-0.0), D(0.0)),
                   "Double: 0"});
  cases.push_back({"min ranks -0 below 0", call_static("Math", "min", D(0.0), D(-0.0)),
                   "Double: -0"});
  cases.push_back({"min mixed", call_static("Math", "min", L(-3), F(2.5f)), "Double: -3"});
  cases.push_back({"abs of -0", call_static("Math", "abs", D(-0.0)), "Double: 0"});
  // A Long is read as the nearest double.
  cases.push_back({"abs of 2^53 + 1", call_static("Math", "abs", L(9007199254740993LL)),
                   "Double: 9007199254740992"});
  cases.push_back({"sqrt", call_static("Math", "sqrt", I(9)), "Double: 3"});
  // -0.0 is not below zero, so it passes the domain check, and the IEEE square root keeps its
  // sign.
  cases.push_back({"sqrt of -0", call_static("Math", "sqrt", D(-0.0)), "Double: -0"});
  cases.push_back({"pow", call_static("Math", "pow", I(2), I(10)), "Double: 1024"});
  // Poles, undefined powers and overflow come back as inf or NaN, not as errors: 10 to the 400th
  // is past the largest double, about 1.8e308.
  cases.push_back({"pow(0, -1)", call_static("Math", "pow", I(0), I(-1)), "Double: inf"});
  cases.push_back({"pow of a negative base, fractional", call_static("Math", "pow", I(-8), D(0.5)),
                   "Double: NaN"});
  cases.push_back({"pow overflows", call_static("Math", "pow", I(10), I(400)), "Double: inf"});
  cases.push_back({"floor", call_static("Math", "floor", D(-1.5)), "Int: -2"});
  // 3e9 is above the Int maximum, and casting an out-of-range double to an integer is undefined in
  // C++, so the limit must be applied before the cast.
  cases.push_back({"floor saturates", call_static("Math", "floor", D(3e9)), "Int: 2147483647"});
  cases.push_back({"ceil", call_static("Math", "ceil", F(1.2f)), "Int: 2"});
  cases.push_back({"ceil saturates", call_static("Math", "ceil", D(-3e9)), "Int: -2147483648"});
  // Halves go away from zero. Rounding to even would give 2 and -2 for this row and the next.
  cases.push_back({"round 2.5", call_static("Math", "round", D(2.5)), "Int: 3"});
  cases.push_back({"round -2.5", call_static("Math", "round", D(-2.5)), "Int: -3"});
  // This is the largest double below 0.5. Adding 0.5 to it rounds up to 1.0, so a floor(x + 0.5)
  // implementation would return 1.
  cases.push_back({"round just below a half", call_static("Math", "round", D(0.49999999999999994)),
                   "Int: 0"});
  cases.push_back({"truncate", call_static("Math", "truncate", D(-1.9)), "Int: -1"});
  cases.push_back({"truncate inf", call_static("Math", "truncate", D(INF)), "Int: 2147483647"});
  // Int has no NaN, so these Int-returning methods must turn it into 0 explicitly.
  for (const char* m : {"floor", "ceil", "round", "truncate", "sign"}) {
    cases.push_back({m, call_static("Math", m, D(NaN)), "Int: 0"});
  }
  cases.push_back({"sin", call_static("Math", "sin", I(0)), "Double: 0"});
  cases.push_back({"sin of inf", call_static("Math", "sin", D(INF)), "Double: NaN"});
  cases.push_back({"cos", call_static("Math", "cos", I(0)), "Double: 1"});
  cases.push_back({"tan", call_static("Math", "tan", I(0)), "Double: 0"});
  cases.push_back({"log", call_static("Math", "log", I(1)), "Double: 0"});
  // The result must be exactly 3; dividing two natural logarithms can land just beside it.
  cases.push_back({"log10", call_static("Math", "log10", I(1000)), "Double: 3"});
  cases.push_back({"exp", call_static("Math", "exp", I(0)), "Double: 1"});
  cases.push_back({"exp overflows", call_static("Math", "exp", I(1000)), "Double: inf"});
  cases.push_back({"sign", call_static("Math", "sign", D(-0.5)), "Int: -1"});
  cases.push_back({"sign of -0", call_static("Math", "sign", D(-0.0)), "Int: 0"});
  cases.push_back({"clamp below", call_static("Math", "clamp", I(-3), I(0), I(10)), "Double: 0"});
  cases.push_back({"clamp above", call_static("Math", "clamp", I(30), I(0), I(10)),
                   "Double: 10"});
  // Equal bounds are accepted, since only a minimum above the maximum is refused; 5 is pulled down
  // to 1.
  cases.push_back({"clamp equal bounds", call_static("Math", "clamp", I(5), I(1), I(1)),
                   "Double: 1"});
  // A NaN value passes through, while a NaN bound is refused, as RefusedArguments shows.
  cases.push_back({"clamp keeps NaN", call_static("Math", "clamp", D(NaN), I(1), I(2)),
                   "Double: NaN"});
  cases.push_back({"pi", call_static("Math", "pi"), "Double: 3.141592653589793"});
  cases.push_back({"e", call_static("Math", "e"), "Double: 2.718281828459045"});
  cases.push_back({"radians", call_static("Math", "radians", I(180)),
                   "Double: 3.141592653589793"});
  cases.push_back({"degrees", call_static("Math", "degrees", D(3.141592653589793)),
                   "Double: 180"});
  // The result takes the sign of the dividend: -7 = 3 * -2 - 1. A floored modulo would give 2.
  cases.push_back({"remainder -7, 3", call_static("Math", "remainder", I(-7), I(3)),
                   "Double: -1"});
  cases.push_back({"remainder 7, -3", call_static("Math", "remainder", I(7), I(-3)),
                   "Double: 1"});
  // The quotient 2.75 is truncated to 2, leaving 1.5. IEEE remainder rounds it to 3 and would give
  // -0.5.
  cases.push_back({"remainder 5.5, 2", call_static("Math", "remainder", D(5.5), I(2)),
                   "Double: 1.5"});
  cases.push_back({"remainder by NaN", call_static("Math", "remainder", I(5), D(NaN)),
                   "Double: NaN"});
  check_outcomes(cases);
}

// Wrong counts, non-numeric arguments and inputs outside a method's domain are all refused
// by the argument check before the handler runs.
TEST(MathObject, RefusedArguments) {
  struct Row {
    const char* label;
    Result<QelValue> result;
    const char* method;
  };
  // NaN must fail the sqrt and log checks, so a bare x < 0 test is not enough, as NaN makes it
  // false. A digit String is not converted to a number.
  const Row rows[] = {
      {"sqrt(-1)", call_static("Math", "sqrt", I(-1)), "sqrt"},
      {"sqrt(NaN)", call_static("Math", "sqrt", D(NaN)), "sqrt"},
      {"log(0)", call_static("Math", "log", I(0)), "log"},
      {"log(NaN)", call_static("Math", "log", D(NaN)), "log"},
      {"log10(-1)", call_static("Math", "log10", L(-1)), "log10"},
      {"clamp min above max", call_static("Math", "clamp", I(5), I(10), I(1)), "clamp"},
      {"clamp NaN bound", call_static("Math", "clamp", I(5), D(NaN), I(1)), "clamp"},
      {"remainder by 0", call_static("Math", "remainder", I(5), I(0)), "remainder"},
      {"remainder by -0", call_static("Math", "remainder", I(5), D(-0.0)), "remainder"},
      {"max with a digit String", call_static("Math", "max", S("3"), I(1)), "max"},
      {"abs of a Bool", call_static("Math", "abs", B(true)), "abs"},
      {"floor of null", call_static("Math", "floor", N()), "floor"},
      {"pi takes nothing", call_static("Math", "pi", I(1)), "pi"},
      {"max of one", call_static("Math", "max", I(1)), "max"},
      {"clamp of two", call_static("Math", "clamp", I(1), I(2)), "clamp"},
      {"sin of two", call_static("Math", "sin", I(1), I(2)), "sin"},
  };
  for (const Row& row : rows) EXPECT_EQ(describe(row.result), invalid(row.method)) << row.label;
  // An unknown name fails with its own message, whatever the arguments.
  EXPECT_EQ(describe(call_static("Math", "hypot", I(1))),
            "error: Error calling Math.hypot: Math object has no method: hypot");
}

// Called without their check, the guarded handlers still refuse their bad inputs.
TEST(MathObject, GuardedHandlersStandAlone) {
  // Holds the handler and its arguments instead of a finished result, so the loop below calls the
  // handler directly.
  struct Row {
    const char* label;
    MethodHandler handler;
    QelList args;
    const char* expected;
  };
  std::vector<Row> rows;
  rows.push_back({"sqrt", math_sqrt, make_qel_list(I(-1)),
                  "error: Cannot calculate square root of negative number"});
  rows.push_back({"log", math_log, make_qel_list(I(0)),
                  "error: Cannot calculate logarithm of non-positive number"});
  rows.push_back({"log10", math_log10, make_qel_list(D(-2)),
                  "error: Cannot calculate logarithm of non-positive number"});
  rows.push_back({"clamp", math_clamp, make_qel_list(I(5), I(10), I(1)),
                  "error: Min value cannot be greater than max value"});
  // -0.0 equals 0.0, so the handler's own zero test catches it too.
  rows.push_back({"remainder", math_remainder, make_qel_list(I(5), D(-0.0)),
                  "error: Division by zero"});
  rows.push_back({"sqrt passes", math_sqrt, make_qel_list(I(4)), "Double: 2"});
  for (const Row& row : rows) EXPECT_EQ(describe(row.handler(row.args)), row.expected) << row.label;
}

TEST(MathObject, Signatures) {
  const StaticObject* math = StaticObjectRegistry::get_object("Math");
  // Stops the test here on null, because the next line dereferences the pointer.
  ASSERT_NE(math, nullptr);
  // Equals the number of different methods that Values calls; adding or removing a method means
  // changing it.
  EXPECT_EQ(math->method_count(), 22u);
  auto info = StaticObjectRegistry::get_method_info("Math", "clamp");
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->param_count, 3);
  EXPECT_EQ(info->return_type, QelType::Double);
  EXPECT_EQ(info->description, "Clamps a value between minimum and maximum bounds");
  EXPECT_EQ(StaticObjectRegistry::get_method_info("Math", "round")->return_type, QelType::Int);
}

}  // namespace
}  // namespace zelk
