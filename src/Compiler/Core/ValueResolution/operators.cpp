/*
 * Computes the language's binary and unary operators on run-time values. At run time the
 * interpreter passes in a left operand already evaluated; the `evaluate_*` members at the end
 * evaluate the right one and hand both to a matching `apply_*` function, which needs no
 * interpreter. `apply_arithmetic` is the widest entry: it tries a quick path for two Ints, then
 * picks among the bitwise, modulo-like, 64-bit and general helpers by operator and type tag.
 * Integer sums, differences and products wrap instead of overflowing, and failures come back as an
 * `InterpreterError` holding the source position. Comparison and text work is charged to a shared
 * budget that `evaluate_comparison` checks afterwards.
 */
#include "Compiler/Core/ValueResolution/operators.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "Builtins/Core/value_readings.h"
#include "Common/numeric_cast.h"
#include "Compiler/Core/ValueResolution/function_interpreter.h"

namespace zelk {
namespace {

using Error = InterpreterError;

// Builds the error directly, so the message is kept as written; `error_from_message` would choose
// the kind of error from its wording.
EvalResult<QelValue> invalid(Position position, std::string message) {
  return Err(Error{Error::InvalidOperation{std::move(message), position}});
}

// These three tests read the type tag, not the payload. The two can differ, so code that needs the
// number goes through `to_i64` and its siblings or checks the payload pointer for null.
bool is_long(const QelValue& v) { return v.qel_type == QelType::Long; }
bool is_int_or_long(const QelValue& v) { return v.qel_type == QelType::Int || v.qel_type == QelType::Long; }
bool is_floating(const QelValue& v) { return v.qel_type == QelType::Float || v.qel_type == QelType::Double; }

// Wrapping two's complement arithmetic on 64 bits.
std::int64_t wrap_add(std::int64_t a, std::int64_t b) {
  // Signed overflow is undefined behaviour in C++, unsigned overflow is not, so the sum is taken
  // unsigned and cast back: 9223372036854775807 + 1 gives -9223372036854775808.
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
std::int64_t wrap_sub(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}
std::int64_t wrap_mul(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}
// Subtracting from an unsigned 0 keeps the smallest value defined: it has no positive counterpart
// in 64 bits and comes back as itself.
std::int64_t wrap_neg(std::int64_t a) { return static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(a)); }
// Truncating division and remainder for a non-zero divisor; the smallest value divided by
// -1 wraps to itself and leaves no remainder, where the hardware would trap.
std::int64_t wrap_div(std::int64_t a, std::int64_t b) { return b == -1 ? wrap_neg(a) : a / b; }
// The remainder takes the sign of the dividend, so -7 by 3 leaves -1. Callers must rule out a zero
// divisor first.
std::int64_t safe_rem(std::int64_t a, std::int64_t b) { return b == -1 ? 0 : a % b; }

// Keeps the low 32 bits: 2147483648 becomes -2147483648. Int results are worked out in 64 bits and
// cut down here, so the wrap happens in one place.
std::int32_t wrap32(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

// `count` must be below 64, since a wider shift is undefined; `apply_bitwise` masks it beforehand.
std::int64_t shift_left(std::int64_t a, unsigned count) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) << count);
}
// The 32-bit twin of `shift_left`, where `count` must be below 32.
std::int32_t shift_left32(std::int32_t a, unsigned count) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) << count);
}

// rem(x, y) = x - trunc(x / y) * y, computed exactly (fmod is exact).
double float_rem(double x, double y) { return std::fmod(x, y); }

// Gives the plain-text failure of a `QelValue` operation a position, and lets `error_from_message`
// decide whether it counts as a division by zero.
EvalResult<QelValue> from_text(Position position, Result<QelValue> r) {
  if (!r) return Err(error_from_message(position, std::move(r).error()));
  return std::move(r).value();
}

// Takes a remainder, adds the divisor and takes the remainder again, which lifts a negative first
// remainder. For -7 %% 3 the steps are -1, 2, 2; for 7 %% 3 they are 1, 4, 1, which is why the
// second remainder is needed.
EvalResult<QelValue> circular_modulo(const QelValue& left, const QelValue& right, Position position) {
  if (!left.is_numeric() || !right.is_numeric()) return invalid(position, "Circular modulo requires numeric operands");
  if (is_floating(left) || is_floating(right)) {
    double x = left.to_f64();
    double y = right.to_f64();
    double r = float_rem(float_rem(x, y) + y, y);
    // One Float operand is enough to make the result Float, even beside a Double; `percentage`
    // follows the same rule.
    if (left.qel_type == QelType::Float || right.qel_type == QelType::Float) {
      return QelValue::make_float(narrow_to_float(r));
    }
    return QelValue::make_double(r);
  }
  std::int64_t x = left.to_i64();
  std::int64_t y = right.to_i64();
  // Must come before `safe_rem`, whose `%` is undefined for a zero divisor.
  if (y == 0) return Err(Error{Error::DivisionByZero{position}});
  std::int64_t r = safe_rem(wrap_add(safe_rem(x, y), y), y);
  if (is_long(left) || is_long(right)) return QelValue::make_long(r);
  return QelValue::make_int(wrap32(r));
}

// Takes `right` percent of `left`: 200 %& 15 gives 200 * 15 / 100 = 30. The product is formed in
// double whatever the operand types, and the tags only choose the type of the result.
EvalResult<QelValue> percentage(const QelValue& left, const QelValue& right, Position position) {
  if (!left.is_numeric() || !right.is_numeric()) {
    return invalid(position, "Percentage operator requires numeric operands");
  }
  double p = left.to_f64() * right.to_f64() / 100.0;
  if (left.qel_type == QelType::Float || right.qel_type == QelType::Float) {
    return QelValue::make_float(narrow_to_float(p));
  }
  // Only a pair of Ints returns to Int, losing its fraction: 50 %& 5 is 2.5 and gives 2. A Long
  // with an Int or another Long falls through to Double.
  if (left.qel_type == QelType::Int && right.qel_type == QelType::Int) {
    return QelValue::make_int(truncate_saturating<std::int32_t>(p));
  }
  return QelValue::make_double(p);
}

// Masks the left operand with `right - 1`. For a power of two this is a modulo that is not
// negative: 13 &% 8 is 13 & 7 = 5, and -1 &% 8 is 7. For other divisors it is just a mask: 13 &% 6
// is 13 & 5 = 5, not 1. Only positivity is checked, not the power of two.
EvalResult<QelValue> bitwise_modulo(const QelValue& left, const QelValue& right, Position position) {
  if (!left.is_numeric() || !right.is_numeric()) return invalid(position, "Bitwise modulo requires numeric operands");
  constexpr std::string_view kNotPositive = "Bitwise modulo (&%) requires a positive right operand";
  if (is_long(left) || is_long(right)) {
    // An unreadable text and a payload that is no number read as 0: not positive.
    std::int64_t b = right.to_i64();
    if (b < 1) return invalid(position, std::string(kNotPositive));
    return QelValue::make_long(left.to_i64() & (b - 1));
  }
  std::int32_t b = right.to_i32();
  // With `b` at least 1, `b - 1` cannot overflow; a divisor of 1 gives the mask 0 and so the
  // result 0.
  if (b < 1) return invalid(position, std::string(kNotPositive));
  return QelValue::make_int(left.to_i32() & (b - 1));
}

// Expects two integers, at least one of them Long, as `apply_arithmetic` ensures. Results stay
// Long, except for `**`, which gives a Double.
EvalResult<QelValue> long_arithmetic(std::string_view op, std::int64_t a, std::int64_t b, Position position) {
  if (operator_is(op, "+")) return QelValue::make_long(wrap_add(a, b));
  if (operator_is(op, "-")) return QelValue::make_long(wrap_sub(a, b));
  if (operator_is(op, "*")) return QelValue::make_long(wrap_mul(a, b));
  if (operator_is(op, "/") || operator_is(op, "%")) {
    // Guards both `wrap_div` and `safe_rem`. The word "zero" in the message is what makes
    // `error_from_message` report a DivisionByZero.
    if (b == 0) return Err(error_from_message(position, "division by zero"));
    return QelValue::make_long(operator_is(op, "/") ? wrap_div(a, b) : safe_rem(a, b));
  }
  // Both operands are converted to double first, so integers beyond 2^53 may be rounded before the
  // power is taken.
  if (operator_is(op, "**")) return QelValue::make_double(std::pow(static_cast<double>(a), static_cast<double>(b)));
  return Err(error_from_message(position, fmt::format("Unknown arithmetic operator: {}", op)));
}

// Takes what the other paths leave: pairs with a floating or non-numeric operand, and two Ints
// under operators the quick path skips, such as `/`, `%` and `**`. The four basic operators are
// delegated to `QelValue`, which reports failures as text.
EvalResult<QelValue> general_arithmetic(std::string_view op, const QelValue& left, const QelValue& right,
                                        Position position) {
  if (operator_is(op, "+")) return from_text(position, left.add(right));
  if (operator_is(op, "-")) return from_text(position, left.subtract(right));
  if (operator_is(op, "*")) return from_text(position, left.multiply(right));
  if (operator_is(op, "/")) return from_text(position, left.divide(right));
  // A remainder and a power are of numbers only, as a quotient is: the reading of a text or
  // a list as a number would give NaN or 0, no value of the operands.
  if ((operator_is(op, "%") || operator_is(op, "**")) && (!left.is_numeric() || !right.is_numeric())) {
    return invalid(position, operator_is(op, "%")
                                 ? fmt::format("Cannot take the remainder of {} by {}", left.qel_type, right.qel_type)
                                 : fmt::format("Cannot raise {} to the power of {}", left.qel_type, right.qel_type));
  }
  if (operator_is(op, "%")) {
    // As `/` refuses a zero divisor, so does `%`: its remainder would be NaN, no value.
    if (right.is_numeric() && right.to_f64() == 0.0) return Err(Error{Error::DivisionByZero{position}});
    // The result is a Double even for two Ints: 7 % 3 gives 1.0 here, while the same operands with
    // one tagged Long give a Long 1 through `long_arithmetic`.
    return QelValue::make_double(float_rem(left.to_f64(), right.to_f64()));
  }
  if (operator_is(op, "**")) return QelValue::make_double(std::pow(left.to_f64(), right.to_f64()));
  return Err(error_from_message(position, fmt::format("Unknown arithmetic operator: {}", op)));
}

// Decides what `apply_arithmetic` forwards to `apply_bitwise`, so the list has to match the
// operators handled there.
bool is_bitwise_text(std::string_view op) {
  return operator_is(op, "&") || operator_is(op, "|") || operator_is(op, "^") || operator_is(op, "<<") ||
         operator_is(op, ">>");
}

// Compares the largest unit first and looks at a smaller one only on a tie, so the nanoseconds
// matter only within the same second of the same day.
int compare_datetime(const QelDateTime& a, const QelDateTime& b) {
  if (a.days != b.days) return a.days < b.days ? -1 : 1;
  if (a.seconds_of_day != b.seconds_of_day) return a.seconds_of_day < b.seconds_of_day ? -1 : 1;
  if (a.nanoseconds != b.nanoseconds) return a.nanoseconds < b.nanoseconds ? -1 : 1;
  return 0;
}

Ordering from_sign(int sign) { return sign < 0 ? Ordering::Less : sign > 0 ? Ordering::Greater : Ordering::Equal; }

}  // namespace

std::string_view qel_type_lower_name(QelType type) {
  // Indexed by the number of the enumerator, without a range check. The names must stay in the
  // order of `QelType`, and a new type needs its name at the same place.
  static constexpr std::string_view kNames[] = {"int",   "long",   "float", "double", "string", "bool",
                                                "array", "tuple",  "object", "hex",   "blob",   "regex",
                                                "date",  "timestamp", "enum", "null",  "void",   "any"};
  return kNames[static_cast<std::size_t>(type)];
}

// Truth depends on the payload alone, whatever the tag says. `!`, `&&` and `||` all ask here, so
// they agree on what counts as true.
bool value_is_truthy(const QelValue& value) { return payload_truth(value.value); }

float value_to_f32(const QelValue& value) { return payload_as_f32(value.value); }

InterpreterError error_from_message(Position position, std::string message) {
  // The wording of the message selects the error: any text containing "zero" becomes a
  // DivisionByZero and the text itself is dropped. Rewording a message that reaches this function
  // can therefore change the kind of error.
  if (message.find("zero") != std::string::npos) return Error::DivisionByZero{position};
  return Error::InvalidOperation{std::move(message), position};
}

// Orders numbers across types; other values must share a tag and be dates, timestamps, texts or
// bools. Failures are plain text, to which `apply_comparison` adds the position.
Result<Ordering> compare_values(const QelValue& a, const QelValue& b) {
  if (a.is_numeric() && b.is_numeric()) {
    // Integers are compared as 64-bit values, because a double cannot tell neighbouring integers
    // beyond 2^53 apart.
    if (is_int_or_long(a) && is_int_or_long(b)) {
      std::int64_t x = a.to_i64();
      std::int64_t y = b.to_i64();
      return from_sign(x < y ? -1 : x > y ? 1 : 0);
    }
    double x = a.to_f64();
    double y = b.to_f64();
    // Equal means here that neither `<` nor `>` holds for a NaN. It does not settle `==` or the
    // equal half of `<=`, which ask `QelValue::compare`.
    if (std::isnan(x) || std::isnan(y)) return Ordering::Equal;
    return from_sign(x < y ? -1 : x > y ? 1 : 0);
  }
  // Numbers have been dealt with, so differing tags end here; a Date is not ordered against a
  // Timestamp although both hold a `QelDateTime`.
  if (a.qel_type != b.qel_type) return Err(fmt::format("Cannot compare {} with {}", a.qel_type, b.qel_type));
  const QelValueData& x = a.value;
  const QelValueData& y = b.value;
  const QelDateTime* dx = x.as_date() ? x.as_date() : x.as_timestamp();
  const QelDateTime* dy = y.as_date() ? y.as_date() : y.as_timestamp();
  if (dx && dy) return from_sign(compare_datetime(*dx, *dy));
  if (x.as_string() && y.as_string()) {
    // Texts are compared byte by byte up to the shorter one's length: that much work (the
    // caller fails once the budget is spent).
    charge_work(0, std::min(x.as_string()->size(), y.as_string()->size()));
    // Where one text is the start of the other, the shorter comes first: "app" is Less than
    // "apple".
    return from_sign(x.as_string()->compare(*y.as_string()));
  }
  if (x.as_bool() && y.as_bool()) return from_sign(static_cast<int>(*x.as_bool()) - static_cast<int>(*y.as_bool()));
  return Err(fmt::format("Type {} is not comparable", a.qel_type));
}

// One Long operand makes the whole operation 64-bit. Otherwise both operands, floating ones
// included, are read as 32-bit integers and the result is an Int.
EvalResult<QelValue> apply_bitwise(std::string_view op, const QelValue& left, const QelValue& right,
                                   Position position) {
  if (!left.is_numeric() || !right.is_numeric()) {
    return invalid(position, fmt::format("Bitwise operator '{}' requires numeric operands, got {} and {}", op,
                                         qel_type_lower_name(left.qel_type), qel_type_lower_name(right.qel_type)));
  }
  if (is_long(left) || is_long(right)) {
    std::int64_t a = left.to_i64();
    std::int64_t b = right.to_i64();
    // Only the low six bits of the count are used, which keeps the shift defined: 65 shifts by 1
    // and -1 by 63.
    auto count = static_cast<unsigned>(b & 63);
    if (operator_is(op, "&")) return QelValue::make_long(a & b);
    if (operator_is(op, "|")) return QelValue::make_long(a | b);
    if (operator_is(op, "^")) return QelValue::make_long(a ^ b);
    if (operator_is(op, "<<")) return QelValue::make_long(shift_left(a, count));
    if (operator_is(op, ">>")) return QelValue::make_long(a >> count);  // arithmetic: sign-filling
  } else {
    std::int32_t a = left.to_i32();
    std::int32_t b = right.to_i32();
    // Five bits for the 32-bit case: 1 << 33 shifts by 1 and gives 2, where a Long operand would
    // shift by the full 33.
    auto count = static_cast<unsigned>(b & 31);
    if (operator_is(op, "&")) return QelValue::make_int(a & b);
    if (operator_is(op, "|")) return QelValue::make_int(a | b);
    if (operator_is(op, "^")) return QelValue::make_int(a ^ b);
    if (operator_is(op, "<<")) return QelValue::make_int(shift_left32(a, count));
    if (operator_is(op, ">>")) return QelValue::make_int(a >> count);
  }
  return invalid(position, fmt::format("Unknown bitwise operator: {}", op));
}

EvalResult<QelValue> apply_arithmetic(std::string_view op, const QelValue& left, const QelValue& right,
                                      Position position) {
  // Two ints added, subtracted or multiplied, what bodies do most: wrapped to 32 bits as the
  // general path wraps them, without its reading of kinds and texts.
  const std::int32_t* a = left.qel_type == QelType::Int ? left.value.as_int() : nullptr;
  const std::int32_t* b = right.qel_type == QelType::Int ? right.value.as_int() : nullptr;
  // The length test keeps `**` from being taken for `*` by its first character. A value tagged Int
  // with another payload has a null pointer and takes the general path.
  if (a != nullptr && b != nullptr && op.size() == 1) {
    switch (op[0]) {
      // The 64-bit sum of two 32-bit numbers cannot overflow, so only `wrap32` changes it:
      // 2147483647 + 1 gives -2147483648.
      case '+': return QelValue::make_int(wrap32(wrap_add(*a, *b)));
      case '-': return QelValue::make_int(wrap32(wrap_sub(*a, *b)));
      case '*': return QelValue::make_int(wrap32(wrap_mul(*a, *b)));
      default: break;
    }
  }
  if (is_bitwise_text(op)) return apply_bitwise(op, left, right, position);
  // These three operators accept Long operands themselves, so they must be matched before the Long
  // branch below, where `long_arithmetic` would refuse them as unknown.
  if (operator_is(op, "&%")) return bitwise_modulo(left, right, position);
  if (operator_is(op, "%%")) return circular_modulo(left, right, position);
  if (operator_is(op, "%&")) return percentage(left, right, position);
  // Two plain Ints are left out on purpose of the condition: they go on to `general_arithmetic`,
  // as does a Long beside a floating number.
  if (is_int_or_long(left) && is_int_or_long(right) && (is_long(left) || is_long(right))) {
    return long_arithmetic(op, left.to_i64(), right.to_i64(), position);
  }
  return general_arithmetic(op, left, right, position);
}

// `==` and `!=` ask `QelValue::compare` and raise no error here for mismatched types, while the
// four ordering operators fail when `compare_values` has no order for the operands.
EvalResult<QelValue> apply_comparison(std::string_view op, const QelValue& left, const QelValue& right,
                                      Position position) {
  auto ordered = [&](Ordering wanted) -> EvalResult<bool> {
    auto order = compare_values(left, right);
    if (!order) return Err(Error{Error::InvalidOperation{std::move(order).error(), position}});
    return *order == wanted;
  };
  if (operator_is(op, "==")) return QelValue::make_bool(left.compare(right));
  if (operator_is(op, "!=")) return QelValue::make_bool(!left.compare(right));
  if (operator_is(op, "<") || operator_is(op, ">") || operator_is(op, "<=") || operator_is(op, ">=")) {
    // `<` and `<=` both look for Less, the other two for Greater; the strict part is settled
    // first.
    auto hit = ordered(op[0] == '<' ? Ordering::Less : Ordering::Greater);
    if (!hit) return Err(std::move(hit).error());
    if (*hit) return QelValue::make_bool(true);
    // Only the two-character operators accept equality, and they take it from `compare`, not from
    // an Equal order. For 3 <= 3 the order misses Less, then `compare` decides.
    return QelValue::make_bool(op.size() == 2 && left.compare(right));
  }
  return invalid(position, fmt::format("Unknown comparison operator: {}", op));
}

EvalResult<QelValue> apply_unary(std::string_view op, const QelValue& v, Position position) {
  if (operator_is(op, "!") || operator_is(op, "not")) return QelValue::make_bool(!value_is_truthy(v));
  if (operator_is(op, "-")) {
    if (!v.is_numeric()) return invalid(position, "Cannot negate non-numeric value");
    switch (v.qel_type) {
      // Negation happens in 64 bits, so the smallest Int is first 2147483648 and then wraps back
      // to -2147483648.
      case QelType::Int: return QelValue::make_int(wrap32(wrap_neg(v.to_i32())));
      case QelType::Long: return QelValue::make_long(wrap_neg(v.to_i64()));
      case QelType::Float: return QelValue::make_float(-value_to_f32(v));
      default: return QelValue::make_double(-v.to_f64());
    }
  }
  if (operator_is(op, "+")) {
    if (!v.is_numeric()) {
      return invalid(position, fmt::format("Unary '+' requires a numeric type, got {}", v.qel_type));
    }
    return v.clone();
  }
  // Only works out the new value; `v` is left as it was, and nothing here stores the result in a
  // variable.
  if (operator_is(op, "++") || operator_is(op, "--")) {
    const bool up = operator_is(op, "++");
    if (!v.is_numeric()) {
      return invalid(position, up ? "Cannot increment non-numeric value" : "Cannot decrement non-numeric value");
    }
    const std::int64_t step = up ? 1 : -1;
    switch (v.qel_type) {
      // Stepping past the end wraps: 2147483647 incremented gives -2147483648.
      case QelType::Int: return QelValue::make_int(wrap32(wrap_add(v.to_i32(), step)));
      case QelType::Long: return QelValue::make_long(wrap_add(v.to_i64(), step));
      case QelType::Float: return QelValue::make_float(value_to_f32(v) + (up ? 1.0f : -1.0f));
      default: return QelValue::make_double(v.to_f64() + (up ? 1.0 : -1.0));
    }
  }
  if (operator_is(op, "~?")) {
    if (!v.is_numeric()) return invalid(position, "Bitwise NOT requires numeric operand");
    // Inverting the bits of n gives -n - 1, so 5 becomes -6. Without a Long tag the operand is
    // read as 32 bits, even when it is floating.
    if (is_long(v)) return QelValue::make_long(~v.to_i64());
    return QelValue::make_int(~v.to_i32());
  }
  return invalid(position, fmt::format("Unknown unary operator: {}", op));
}

// ---- The interpreter's operator nodes: operands first, then the values above.

namespace {

using ApplyBinary = EvalResult<QelValue> (*)(std::string_view, const QelValue&, const QelValue&, Position);

// The right operand, once the left one is a value; a failure is the result.
EvalResult<QelValue> evaluate_right(FunctionInterpreter& interpreter, const QelValue& left, std::string_view op,
                                    const Expression& right, Position position, Frame frame, ApplyBinary apply) {
  // `left` is held by reference while the right expression runs, so the caller must keep it alive
  // until `apply` has returned.
  auto r = interpreter.evaluate(right, frame);
  if (!r) return r;
  return apply(op, left, *r, position);
}

}  // namespace

EvalResult<QelValue> FunctionInterpreter::evaluate_arithmetic(const QelValue& left, std::string_view op,
                                                              const Expression& right, Position position,
                                                              Frame frame) {
  return evaluate_right(*this, left, op, right, position, frame, apply_arithmetic);
}

// Calls `apply_bitwise` directly, without the dispatch of `apply_arithmetic`, so an arithmetic
// operator arriving here is refused as unknown.
EvalResult<QelValue> FunctionInterpreter::evaluate_bitwise(const QelValue& left, std::string_view op,
                                                           const Expression& right, Position position, Frame frame) {
  return evaluate_right(*this, left, op, right, position, frame, apply_bitwise);
}

EvalResult<QelValue> FunctionInterpreter::evaluate_comparison(const QelValue& left, std::string_view op,
                                                              const Expression& right, Position position,
                                                              Frame frame) {
  // The budget check that follows concerns successful results only; a failed operand or an
  // impossible comparison keeps its own error.
  auto result = evaluate_right(*this, left, op, right, position, frame, apply_comparison);
  // Equality walks both operands, which sharing lets a small value stand for a huge tree of;
  // a walk the budget stopped gives no answer.
  if (result && !work_fits()) return Err(budget_exhausted(frame.context.function_name(), position));
  return result;
}

// Gives a Bool, not one of the operands. When the left side decides, the right expression is not
// evaluated, so neither its effects nor its errors occur.
EvalResult<QelValue> FunctionInterpreter::evaluate_logical(const QelValue& left, std::string_view op,
                                                           const Expression& right, Position position, Frame frame) {
  const bool left_true = value_is_truthy(left);
  if (operator_is(op, "&&") || operator_is(op, "and")) {
    if (!left_true) return QelValue::make_bool(false);
  } else if (operator_is(op, "||") || operator_is(op, "or")) {
    if (left_true) return QelValue::make_bool(true);
  } else {
    // An unknown operator is refused before the right side is evaluated.
    return invalid(position, fmt::format("Unknown logical operator: {}", op));
  }
  // Here the left side has not decided: it was true for `&&` or false for `||`, so the truth of
  // the right side is the answer in both cases.
  auto r = evaluate(right, frame);
  if (!r) return r;
  return QelValue::make_bool(value_is_truthy(*r));
}

EvalResult<QelValue> FunctionInterpreter::evaluate_unary(std::string_view op, const Expression& operand,
                                                         Position position, Frame frame) {
  // The operand is evaluated before the operator is looked at, so an error in the operand is
  // reported ahead of an unknown operator.
  auto v = evaluate(operand, frame);
  if (!v) return v;
  return apply_unary(op, *v, position);
}

}  // namespace zelk
