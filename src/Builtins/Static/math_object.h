// The `Math` static object: elementary functions over double-precision numbers, rounding
// to 32-bit integers, and the constants pi and e. Stateless; callable from any thread.
#pragma once

#include <span>

#include "Builtins/Static/static_object_registry.h"

namespace zelk {

/// The object named "Math" with its twenty-two methods.
StaticObject make_math_object();

/// The handlers whose domain the argument check already guards. They repeat the test and
/// fail with their own text ("Cannot calculate square root of negative number", "Cannot
/// calculate logarithm of non-positive number", "Min value cannot be greater than max
/// value", "Division by zero"), so they stay safe when called without the check.
Result<QelValue> math_sqrt(std::span<const QelValue> args);
Result<QelValue> math_log(std::span<const QelValue> args);
Result<QelValue> math_log10(std::span<const QelValue> args);
Result<QelValue> math_clamp(std::span<const QelValue> args);
Result<QelValue> math_remainder(std::span<const QelValue> args);

}  // namespace zelk
