// Literal syntax-tree values (`AstValue`) as run-time values.
//
// Two readers: the interpreter evaluates literals inside function bodies with full access to
// the running function (`FunctionInterpreter::evaluate_value`, in literal_evaluation.cpp),
// and the value resolver converts self-contained DATA literals without an interpreter
// (`literal_to_value`). Regular expressions are checked by compiling them once; blob texts
// must be strict, canonical Base64.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Builtins/Core/qel_value.h"
#include "Common/result.h"
#include "Compiler/AST/ast_nodes.h"

namespace zelk {

/// The number of the enum value `value` of `enum_name` as a DATA literal names it ("Color",
/// or "alias.Color" for an imported enum), or nullopt when there is none.
using EnumNumberLookup = std::function<std::optional<std::int32_t>(std::string_view enum_name, std::string_view value)>;

/// The value of a literal that needs no interpreter, or nullopt: names, calls, expressions,
/// lambdas and ranges have none, nor has a date or timestamp that cannot be read (it never
/// becomes the current time), nor a container holding any of those. An enum value is the
/// Int `enums` gives it, as the interpreter evaluates the same literal; without `enums`, or
/// when it knows no such value, it has none.
std::optional<QelValue> literal_to_value(const AstValue& literal, const EnumNumberLookup* enums = nullptr);

/// A Regex value of `pattern`, or "Invalid regex pattern: {}" with the engine's reason.
Result<QelValue> compile_regex_literal(std::string_view pattern);

/// A Blob value keeping `text` unchanged when it is strict, canonical Base64 (padding
/// required, no trailing bits); else "Invalid base64 blob data: {}" with "Invalid byte {},
/// offset {}.", "Encoded text cannot have a 6-bit remainder.", "Invalid last symbol {},
/// offset {}." or "Invalid padding".
Result<QelValue> decode_blob_base64(std::string_view text);

/// A literal expression that evaluates back to `value` (as far as literals can say it: a
/// Tuple comes back as an Array, an Enum-tagged value as its text; a Timestamp keeps every
/// digit of its fraction, in UTC), every node at `position`. Fails for a value nested deeper
/// than a syntax tree may be.
Result<Expression> value_to_expression(const QelValue& value, Position position);

/// The value `value` arrives as when it is written as a literal and that literal evaluated,
/// worked out on the value itself: Tuples become Arrays, a Date keeps no time of day, a
/// value tagged Enum, Void or Any becomes its text, a number tagged apart from its payload
/// takes the tag's reading. Values already in that form
/// are returned as they came. Fails, as `value_to_expression` does, for a value nested deeper
/// than a syntax tree may be.
Result<QelValue> literal_form(QelValue value);
/// True when `literal_form` would give `value` back as it came. Reads the value, copies
/// nothing.
bool is_literal_form(const QelValue& value);

/// The DATA literal of a computed value, every node at `position`: a Tuple stays a
/// `t:(...)` constructor, the rest as `value_to_expression` writes it. Fails for a value
/// nested deeper than a syntax tree may be.
Result<AstValue> value_to_ast_value(const QelValue& value, Position position);

/// A date literal's text as a Date, or why it is not one; it keeps the rules of a DATA
/// literal (source_forms.h): "YYYY-MM-DD", years 0000 to 9999, a day the calendar has.
Result<QelValue> parse_date_literal(std::string_view text);
/// A timestamp literal's text as a Timestamp in UTC (a time without an offset is UTC), or
/// why it is not one, by the same rules.
Result<QelValue> parse_timestamp_literal(std::string_view text);

}  // namespace zelk
