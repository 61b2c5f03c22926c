/*
 * Implements the `Math` methods as small handlers and pairs each with the argument check meant to
 * pass before it runs. A handler reads its operands through `arg`, which does not test the index,
 * computes in double precision, and wraps the result with `dbl` or, for rounding and sign, as an
 * Int. Domain errors come back as `Err` results, while NaN and infinity are ordinary Double
 * results. `make_math_object` brings it together: one table entry ties a script name to its
 * parameter count, result type, handler and validator, so these must change together.
 */
#include "Builtins/Static/math_object.h"

#include <cmath>
#include <cstdint>

#include "Builtins/Resolver/argument_checks.h"
#include "Common/numeric_cast.h"

namespace zelk {

namespace {

using Args = std::span<const QelValue>;

// Every argument reaches a handler as a double: Int and Float exactly, Long to the nearest.
double arg(Args a, std::size_t i) { return a[i].to_f64(); }

QelValue dbl(double v) { return QelValue::make_double(v); }
// Integer results saturate at the Int range; NaN gives 0.
QelValue int_of(double v) { return QelValue::make_int(truncate_saturating<std::int32_t>(v)); }

// ---------------------------------------------------------------------------------------
// Argument checks of this object (the all-numeric one is shared)

bool validate_non_negative_arg(Args a) {
  // The empty test must come first, because `arg(a, 0)` would index past the end of an empty span.
  return !a.empty() && validate_all_numeric(a) && arg(a, 0) >= 0;  // NaN fails, -0.0 passes
}

bool validate_positive_arg(Args a) {
  return !a.empty() && validate_all_numeric(a) && arg(a, 0) > 0;  // NaN and 0 fail
}

bool validate_clamp_args(Args a) {
  // Equal bounds pass: with 5, 3, 3 the handler returns 3.
  return a.size() >= 3 && validate_all_numeric(a) && arg(a, 1) <= arg(a, 2);  // NaN fails
}

bool validate_nonzero_divisor(Args a) {
  // Both 0.0 and -0.0 compare equal to 0 and are refused; the dividend may be zero.
  return a.size() >= 2 && validate_all_numeric(a) && arg(a, 1) != 0;  // NaN passes
}

// ---------------------------------------------------------------------------------------
// Handlers

// IEEE maxNum / minNum: a single NaN operand is ignored, and 0.0 ranks above -0.0.
Result<QelValue> max(Args a) {
  double x = arg(a, 0), y = arg(a, 1);
  if (std::isnan(x)) return dbl(y);
  if (std::isnan(y)) return dbl(x);
  // Equal operands differ only when they are zeros of opposite sign, so the sign bit decides: for
  // -0.0 and 0.0 the first is negative and the second, 0.0, is returned.
  if (x == y) return dbl(std::signbit(x) ? y : x);
  return dbl(x > y ? x : y);
}

Result<QelValue> min(Args a) {
  double x = arg(a, 0), y = arg(a, 1);
  if (std::isnan(x)) return dbl(y);
  if (std::isnan(y)) return dbl(x);
  // Mirrors `max`: of two zeros the one with the sign bit set wins, so 0.0 and -0.0 give -0.0.
  if (x == y) return dbl(std::signbit(x) ? x : y);
  return dbl(x < y ? x : y);
}

// Working in double avoids the Int overflow at the lowest value: -2147483648 gives 2147483648.0.
Result<QelValue> abs(Args a) { return dbl(std::fabs(arg(a, 0))); }
Result<QelValue> pow(Args a) { return dbl(std::pow(arg(a, 0), arg(a, 1))); }
// Rounds toward negative infinity before the conversion, so -2.5 gives -3, and 3e9 ends at
// 2147483647.
Result<QelValue> floor(Args a) { return int_of(std::floor(arg(a, 0))); }
Result<QelValue> ceil(Args a) { return int_of(std::ceil(arg(a, 0))); }
Result<QelValue> round(Args a) { return int_of(std::round(arg(a, 0))); }  // halves away from 0
Result<QelValue> truncate(Args a) { return int_of(std::trunc(arg(a, 0))); }
Result<QelValue> sin(Args a) { return dbl(std::sin(arg(a, 0))); }
Result<QelValue> cos(Args a) { return dbl(std::cos(arg(a, 0))); }
Result<QelValue> tan(Args a) { return dbl(std::tan(arg(a, 0))); }
// No range check: a large argument such as 1000 overflows to infinity, which is returned as a
// value.
Result<QelValue> exp(Args a) { return dbl(std::exp(arg(a, 0))); }

Result<QelValue> sign(Args a) {
  // NaN fails both comparisons and gives 0, as do 0.0 and -0.0.
  double x = arg(a, 0);
  return QelValue::make_int(x > 0 ? 1 : x < 0 ? -1 : 0);
}

Result<QelValue> pi(Args) { return dbl(3.141592653589793); }
Result<QelValue> e(Args) { return dbl(2.718281828459045); }
Result<QelValue> radians(Args a) { return dbl(arg(a, 0) * 0.017453292519943295); }
Result<QelValue> degrees(Args a) { return dbl(arg(a, 0) * 57.29577951308232); }

// Shared by `math_log` and `math_log10` so that both fail with the same text.
constexpr const char* LOG_DOMAIN = "Cannot calculate logarithm of non-positive number";

}  // namespace

Result<QelValue> math_sqrt(Args a) {
  double x = arg(a, 0);
  // NaN is not below zero, so in a direct call it passes this test and comes back as NaN.
  if (x < 0) return Err("Cannot calculate square root of negative number");
  return dbl(std::sqrt(x));
}

Result<QelValue> math_log(Args a) {
  double x = arg(a, 0);
  // Zero is refused too, since its logarithm would be negative infinity.
  if (x <= 0) return Err(LOG_DOMAIN);
  return dbl(std::log(x));
}

Result<QelValue> math_log10(Args a) {
  double x = arg(a, 0);
  if (x <= 0) return Err(LOG_DOMAIN);
  return dbl(std::log10(x));
}

// Value against min first, then the result against max; a NaN value stays NaN.
Result<QelValue> math_clamp(Args a) {
  double value = arg(a, 0), low = arg(a, 1), high = arg(a, 2);
  if (low > high) return Err("Min value cannot be greater than max value");
  // With value 5 and bounds 0 and 3, `r` stays 5 here and the next line lowers it to 3.
  double r = value < low ? low : value;
  return dbl(r > high ? high : r);
}

// fmod: the result has the sign of the dividend.
Result<QelValue> math_remainder(Args a) {
  double divisor = arg(a, 1);
  if (divisor == 0) return Err("Division by zero");
  // For example, -7 and 3 give -1, and 7 and -3 give 1.
  return dbl(std::fmod(arg(a, 0), divisor));
}

StaticObject make_math_object() {
  StaticObject object("Math");
  // Captures `object` by reference, so it is usable only while this function builds the table.
  auto add = [&](const char* name, const char* description, std::int32_t params, QelType result,
                 MethodHandler handler, ArgValidator validator) {
    object.add_method(make_method(name, description, params, result, handler, validator));
  };
  constexpr QelType DBL = QelType::Double;
  constexpr QelType INT = QelType::Int;
  add("max", "Returns the maximum of two numbers", 2, DBL, max, validate_all_numeric);
  add("min", "Returns the minimum of two numbers", 2, DBL, min, validate_all_numeric);
  add("abs", "Returns the absolute value of a number", 1, DBL, abs, validate_all_numeric);
  add("sqrt", "Returns the square root of a number", 1, DBL, math_sqrt,
      validate_non_negative_arg);
  add("pow", "Returns base raised to the power of exponent", 2, DBL, pow, validate_all_numeric);
  add("floor", "Returns the largest integer less than or equal to a number", 1, INT, floor,
      validate_all_numeric);
  add("ceil", "Returns the smallest integer greater than or equal to a number", 1, INT, ceil,
      validate_all_numeric);
  add("round", "Returns a number rounded to the nearest integer", 1, INT, round,
      validate_all_numeric);
  add("sin", "Returns the sine of an angle in radians", 1, DBL, sin, validate_all_numeric);
  add("cos", "Returns the cosine of an angle in radians", 1, DBL, cos, validate_all_numeric);
  add("tan", "Returns the tangent of an angle in radians", 1, DBL, tan, validate_all_numeric);
  add("log", "Returns the natural logarithm of a number", 1, DBL, math_log,
      validate_positive_arg);
  add("log10", "Returns the base-10 logarithm of a number", 1, DBL, math_log10,
      validate_positive_arg);
  add("exp", "Returns e raised to the power of x", 1, DBL, exp, validate_all_numeric);
  add("sign", "Returns the sign of a number (-1, 0, or 1)", 1, INT, sign, validate_all_numeric);
  add("clamp", "Clamps a value between minimum and maximum bounds", 3, DBL, math_clamp,
      validate_clamp_args);
  // The constants take no arguments, so there is nothing to validate and their handlers ignore the
  // span.
  add("pi", "Returns the value of PI (3.14159...)", 0, DBL, pi, nullptr);
  add("e", "Returns the value of E (2.71828...)", 0, DBL, e, nullptr);
  add("radians", "Converts degrees to radians", 1, DBL, radians, validate_all_numeric);
  add("degrees", "Converts radians to degrees", 1, DBL, degrees, validate_all_numeric);
  add("truncate", "Returns the integer part of a number", 1, INT, truncate, validate_all_numeric);
  add("remainder", "Returns the remainder after division", 2, DBL, math_remainder,
      validate_nonzero_divisor);
  return object;
}

}  // namespace zelk
