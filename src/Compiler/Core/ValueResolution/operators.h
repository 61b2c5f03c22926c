// The operators of QuickFunction expressions, on values already computed.
//
// The interpreter evaluates the operands (left to right, the logical operators short-
// circuiting) and hands the values here. Operators are matched by their text. Integer
// arithmetic wraps in two's complement and is computed on unsigned types, so no input is
// undefined behaviour: shifts mask their count, and the one quotient without a 64-bit
// value (the smallest Long divided by -1) wraps to the dividend while its remainders are 0.
#pragma once

#include <string>
#include <string_view>

#include "Builtins/Core/qel_value.h"
#include "Common/result.h"
#include "Compiler/Core/ValueResolution/interpreter_error.h"
#include "ErrorManager/position.h"

namespace zelk {

enum class Ordering { Less, Equal, Greater };

/// Whether the operator text `op` is `text`. Operator texts are one to three characters:
/// compared inline, without a library call.
constexpr bool operator_is(std::string_view op, std::string_view text) {
  if (op.size() != text.size()) return false;
  for (std::size_t i = 0; i < op.size(); ++i) {
    if (op[i] != text[i]) return false;
  }
  return true;
}

/// The one truthiness rule: numbers when not zero (NaN is true, -0.0 false), Strings and
/// Arrays when not empty, a Bool itself, Null false, every other kind true (an empty Object
/// and an empty Tuple included). Decided by the payload.
bool value_is_truthy(const QelValue& value);
/// The 32-bit float reading of a value.
float value_to_f32(const QelValue& value);
/// An operation's error text as an error: DivisionByZero when it mentions "zero", else
/// InvalidOperation with the text.
InterpreterError error_from_message(Position position, std::string message);

/// Ordering for `<`, `>`, `<=`, `>=`: integers exactly, mixed numbers as doubles (a NaN makes
/// them Equal), dates chronologically, Strings bytewise, false before true; otherwise
/// "Cannot compare {} with {}" or "Type {} is not comparable".
Result<Ordering> compare_values(const QelValue& a, const QelValue& b);

/// `+ - * / % **`, `%% %& &%` and the bitwise texts `& | ^ << >>`.
EvalResult<QelValue> apply_arithmetic(std::string_view op, const QelValue& left, const QelValue& right,
                                      Position position);
/// `& | ^ << >>`.
EvalResult<QelValue> apply_bitwise(std::string_view op, const QelValue& left, const QelValue& right,
                                   Position position);
/// `== != < > <= >=`; always a Bool.
EvalResult<QelValue> apply_comparison(std::string_view op, const QelValue& left, const QelValue& right,
                                      Position position);
/// `- + ++ -- ~? ! not`. `++` and `--` only yield the new value.
EvalResult<QelValue> apply_unary(std::string_view op, const QelValue& operand, Position position);

/// The name of a type tag in lower case: "int", ..., "any".
std::string_view qel_type_lower_name(QelType type);

}  // namespace zelk
