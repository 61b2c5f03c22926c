// The methods of numeric values: the Int, Long, Float and Double families.
//
// Each family reads its receiver in its own width and works in that width; every method's
// argument check requires the receiver's tag to be the family's. Conversions between widths
// are defined for every input: integers wrap where the language says so (Long to Int keeps
// the low 32 bits), floats saturate when they become integers and NaN gives 0.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "Builtins/Core/value_readings.h"
#include "Builtins/Instance/instance_method_families.h"
#include "Common/number_text.h"
#include "Common/numeric_cast.h"

namespace zelk {

namespace {

using Args = std::span<const QelValue>;

// How each family reads its receiver and makes a value of its own kind.
struct IntFamily {
  using T = std::int32_t;
  static constexpr QelType TAG = QelType::Int;
  static T read(const QelValue& v) { return v.to_i32(); }
  static QelValue make(T v) { return QelValue::make_int(v); }
};
struct LongFamily {
  using T = std::int64_t;
  static constexpr QelType TAG = QelType::Long;
  static T read(const QelValue& v) { return v.to_i64(); }
  static QelValue make(T v) { return QelValue::make_long(v); }
};
struct FloatFamily {
  using T = float;
  static constexpr QelType TAG = QelType::Float;
  static T read(const QelValue& v) { return payload_as_f32(v.value); }
  static QelValue make(T v) { return QelValue::make_float(v); }
};
struct DoubleFamily {
  using T = double;
  static constexpr QelType TAG = QelType::Double;
  static T read(const QelValue& v) { return v.to_f64(); }
  static QelValue make(T v) { return QelValue::make_double(v); }
};

// ---------------------------------------------------------------------------------------
// Argument checks

template <class Fam>
bool receiver_is_family(Args a) {
  return !a.empty() && a[0].qel_type == Fam::TAG;
}

// round(digits): the family's receiver and an integer count of decimal places.
template <class Fam>
bool round_args(Args a) {
  return a.size() >= 2 && a[0].qel_type == Fam::TAG &&
         (a[1].qel_type == QelType::Int || a[1].qel_type == QelType::Long);
}

// ---------------------------------------------------------------------------------------
// Methods every family has

template <class Fam>
Result<QelValue> abs(Args a) {
  using T = typename Fam::T;
  T v = Fam::read(a[0]);
  if constexpr (std::is_integral_v<T>) {
    // Two's-complement negation on the unsigned type: the most negative value stays itself
    // instead of overflowing.
    using U = std::make_unsigned_t<T>;
    return Fam::make(v < 0 ? static_cast<T>(U{0} - static_cast<U>(v)) : v);
  } else {
    return Fam::make(std::fabs(v));
  }
}

template <class Fam>
Result<QelValue> to_string(Args a) {
  auto v = Fam::read(a[0]);
  if constexpr (std::is_integral_v<typename Fam::T>) {
    return QelValue::make_string(fmt::format("{}", v));
  } else {
    return QelValue::make_string(plain_number(v));
  }
}

// NaN and both zeros give 0.
template <class Fam>
Result<QelValue> sign(Args a) {
  auto v = Fam::read(a[0]);
  return QelValue::make_int(v > 0 ? 1 : v < 0 ? -1 : 0);
}

// ---------------------------------------------------------------------------------------
// Integer families

template <class Fam>
bool lowest_bit(Args a) {
  using U = std::make_unsigned_t<typename Fam::T>;
  return (static_cast<U>(Fam::read(a[0])) & 1U) != 0;
}

template <class Fam>
Result<QelValue> is_even(Args a) {
  return QelValue::make_bool(!lowest_bit<Fam>(a));
}

template <class Fam>
Result<QelValue> is_odd(Args a) {
  return QelValue::make_bool(lowest_bit<Fam>(a));
}

template <class Fam>
Result<QelValue> is_positive(Args a) {
  return QelValue::make_bool(Fam::read(a[0]) > 0);
}

template <class Fam>
Result<QelValue> is_negative(Args a) {
  return QelValue::make_bool(Fam::read(a[0]) < 0);
}

template <class Fam>
Result<QelValue> to_float(Args a) {
  auto v = Fam::read(a[0]);
  if constexpr (std::is_same_v<typename Fam::T, double>) {
    return QelValue::make_float(narrow_to_float(v));
  } else {
    return QelValue::make_float(static_cast<float>(v));  // nearest, ties to even
  }
}

template <class Fam>
Result<QelValue> to_double(Args a) {
  return QelValue::make_double(static_cast<double>(Fam::read(a[0])));
}

Result<QelValue> int_to_long(Args a) { return QelValue::make_long(IntFamily::read(a[0])); }

// The low 32 bits, read as a signed value: a wrap, never a range error.
Result<QelValue> long_to_int(Args a) {
  return QelValue::make_int(static_cast<std::int32_t>(LongFamily::read(a[0])));
}

Result<QelValue> fits_in_int(Args a) {
  std::int64_t v = LongFamily::read(a[0]);
  return QelValue::make_bool(v >= std::numeric_limits<std::int32_t>::min() &&
                             v <= std::numeric_limits<std::int32_t>::max());
}

// ---------------------------------------------------------------------------------------
// Floating-point families

template <class Fam>
Result<QelValue> to_int(Args a) {
  return QelValue::make_int(truncate_saturating<std::int32_t>(Fam::read(a[0])));
}

template <class Fam>
Result<QelValue> to_long(Args a) {
  return QelValue::make_long(truncate_saturating<std::int64_t>(Fam::read(a[0])));
}

template <class Fam>
Result<QelValue> floor(Args a) {
  return QelValue::make_int(truncate_saturating<std::int32_t>(std::floor(Fam::read(a[0]))));
}

template <class Fam>
Result<QelValue> ceil(Args a) {
  return QelValue::make_int(truncate_saturating<std::int32_t>(std::ceil(Fam::read(a[0]))));
}

template <class Fam>
Result<QelValue> is_nan(Args a) {
  return QelValue::make_bool(std::isnan(Fam::read(a[0])));
}

template <class Fam>
Result<QelValue> is_infinity(Args a) {
  return QelValue::make_bool(std::isinf(Fam::read(a[0])));
}

template <class Fam>
Result<QelValue> is_finite(Args a) {
  return QelValue::make_bool(std::isfinite(Fam::read(a[0])));
}

// 10^exponent by repeated squaring in F; an infinity once it leaves F's range.
template <class F>
F power_of_ten(std::uint32_t exponent) {
  F result = 1;
  F base = 10;
  while (exponent != 0) {
    if ((exponent & 1U) != 0) result *= base;
    exponent >>= 1;
    if (exponent != 0) base *= base;
  }
  return result;
}

// Rounds to `digits` decimal places, halves away from zero, in the family's width. When the
// scaling leaves the finite range (a huge digits count, or a receiver so large that it has
// no fractional digits to round) the receiver is returned unchanged: scaling would only
// turn a finite number into an infinity or NaN.
template <class Fam>
Result<QelValue> round(Args a) {
  using F = typename Fam::T;
  F value = Fam::read(a[0]);
  std::int32_t digits = a[1].to_i32();
  if (digits < 0) return Err("Decimal places cannot be negative");
  F factor = power_of_ten<F>(static_cast<std::uint32_t>(digits));
  F product = value * factor;
  if (!std::isfinite(factor) || !std::isfinite(product)) return Fam::make(value);
  return Fam::make(std::round(product) / factor);
}

// ---------------------------------------------------------------------------------------
// Registration

// Adds methods that check only the receiver's tag, plus `round`'s own check.
template <class Fam>
struct FamilyBuilder {
  MethodMap map;

  void add(const char* name, const char* description, QelType result, MethodHandler handler) {
    map.insert(make_method(name, description, 1, result, handler, receiver_is_family<Fam>));
  }
  void add_round(const char* description) {
    map.insert(make_method("round", description, 2, Fam::TAG, round<Fam>, round_args<Fam>));
  }
};

}  // namespace

MethodMap build_int_methods() {
  using Fam = IntFamily;
  FamilyBuilder<Fam> b;
  b.add("abs", "Returns the absolute value of the integer", QelType::Int, abs<Fam>);
  b.add("toString", "Converts the integer to a string representation", QelType::String,
        to_string<Fam>);
  b.add("toFloat", "Converts the integer to a float", QelType::Float, to_float<Fam>);
  b.add("toDouble", "Converts the integer to a double", QelType::Double, to_double<Fam>);
  b.add("toLong", "Converts the integer to a long (64-bit)", QelType::Long, int_to_long);
  b.add("sign", "Returns the sign of the integer (-1, 0, or 1)", QelType::Int, sign<Fam>);
  b.add("isEven", "Checks if the integer is even", QelType::Bool, is_even<Fam>);
  b.add("isOdd", "Checks if the integer is odd", QelType::Bool, is_odd<Fam>);
  b.add("isPositive", "Checks if the integer is positive", QelType::Bool, is_positive<Fam>);
  b.add("isNegative", "Checks if the integer is negative", QelType::Bool, is_negative<Fam>);
  return std::move(b.map);
}

MethodMap build_long_methods() {
  using Fam = LongFamily;
  FamilyBuilder<Fam> b;
  b.add("abs", "Returns the absolute value of the long", QelType::Long, abs<Fam>);
  b.add("toString", "Converts the long to a string representation", QelType::String,
        to_string<Fam>);
  b.add("toInt", "Converts the long to an integer (truncating cast to i32)", QelType::Int,
        long_to_int);
  b.add("toFloat", "Converts the long to a float (possible precision loss)", QelType::Float,
        to_float<Fam>);
  b.add("toDouble", "Converts the long to a double (possible precision loss for very large values)",
        QelType::Double, to_double<Fam>);
  b.add("sign", "Returns the sign of the long (-1, 0, or 1)", QelType::Int, sign<Fam>);
  b.add("isEven", "Checks if the long is even", QelType::Bool, is_even<Fam>);
  b.add("isOdd", "Checks if the long is odd", QelType::Bool, is_odd<Fam>);
  b.add("isPositive", "Checks if the long is positive", QelType::Bool, is_positive<Fam>);
  b.add("isNegative", "Checks if the long is negative", QelType::Bool, is_negative<Fam>);
  b.add("fitsInInt", "Returns true if the long value fits in an i32 without truncation",
        QelType::Bool, fits_in_int);
  return std::move(b.map);
}

MethodMap build_float_methods() {
  using Fam = FloatFamily;
  FamilyBuilder<Fam> b;
  b.add("abs", "Returns the absolute value of the float", QelType::Float, abs<Fam>);
  b.add("toString", "Converts the float to a string representation", QelType::String,
        to_string<Fam>);
  b.add("toInt", "Converts the float to an integer (truncated)", QelType::Int, to_int<Fam>);
  b.add("toLong", "Converts the float to a long (truncated)", QelType::Long, to_long<Fam>);
  b.add("toDouble", "Converts the float to a double", QelType::Double, to_double<Fam>);
  b.add_round("Rounds the float to the given number of decimal places (required; 0 = nearest integer)");
  b.add("floor", "Returns the largest integer less than or equal to the float", QelType::Int,
        floor<Fam>);
  b.add("ceil", "Returns the smallest integer greater than or equal to the float", QelType::Int,
        ceil<Fam>);
  b.add("sign", "Returns the sign of the float (-1, 0, or 1)", QelType::Int, sign<Fam>);
  b.add("isNaN", "Checks if the float is NaN (Not a Number)", QelType::Bool, is_nan<Fam>);
  b.add("isInfinity", "Checks if the float is infinite", QelType::Bool, is_infinity<Fam>);
  b.add("isFinite", "Checks if the float is finite (not NaN or infinite)", QelType::Bool,
        is_finite<Fam>);
  return std::move(b.map);
}

MethodMap build_double_methods() {
  using Fam = DoubleFamily;
  FamilyBuilder<Fam> b;
  b.add("abs", "Returns the absolute value of the double", QelType::Double, abs<Fam>);
  b.add("toString", "Converts the double to a string representation", QelType::String,
        to_string<Fam>);
  b.add("toInt", "Converts the double to an integer (truncated)", QelType::Int, to_int<Fam>);
  b.add("toLong", "Converts the double to a long (truncated)", QelType::Long, to_long<Fam>);
  b.add("toFloat", "Converts the double to a float", QelType::Float, to_float<Fam>);
  b.add("toDouble", "Returns the double value (identity conversion)", QelType::Double,
        to_double<Fam>);
  b.add_round("Rounds the double to the given number of decimal places (required; 0 = nearest integer)");
  b.add("floor", "Returns the largest integer less than or equal to the double", QelType::Int,
        floor<Fam>);
  b.add("ceil", "Returns the smallest integer greater than or equal to the double", QelType::Int,
        ceil<Fam>);
  b.add("sign", "Returns the sign of the double (-1, 0, or 1)", QelType::Int, sign<Fam>);
  b.add("isNaN", "Checks if the double is NaN (Not a Number)", QelType::Bool, is_nan<Fam>);
  b.add("isInfinity", "Checks if the double is infinite", QelType::Bool, is_infinity<Fam>);
  b.add("isFinite", "Checks if the double is finite (not NaN or infinite)", QelType::Bool,
        is_finite<Fam>);
  return std::move(b.map);
}

}  // namespace zelk
