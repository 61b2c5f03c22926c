// The `Qel` static object: logging through the process-wide error manager, an assertion, a
// trace line, printing, and the text builders `Format` and `Join`. Every argument becomes
// text by one rule, `qel_value_to_text`.
#pragma once

#include <string>

#include "Builtins/Static/static_object_registry.h"

namespace zelk {

/// Items an Array or Object shows in its text before the rest is summed up as
/// "... ({} more)": log and print lines stay readable whatever a script passes.
inline constexpr std::size_t MAX_SHOWN_ITEMS = 10;

/// The text of a value for logging, printing and formatting, chosen by its type tag:
/// numbers in plain decimal, Bool "true"/"false", Array "[a, b]" and Object "{ k: v }"
/// (at most MAX_SHOWN_ITEMS, then "... (N more)"), Tuple "t:(a, b)" (all items), Blob
/// "b:(<N bytes>)", Regex "r:(...)", Date "%Y-%m-%d", Timestamp "%Y-%m-%dT%H:%M:%S%.3fZ"
/// ("<invalid date>" when the payload does not read as a date-time), Null "null", anything
/// else its display text. Nesting depth is not limited by the thread's stack.
std::string qel_value_to_text(const QelValue& value);

/// The object named "Qel" with its twelve methods.
StaticObject make_qel_object();

}  // namespace zelk
