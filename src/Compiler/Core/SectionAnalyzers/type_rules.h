// Type and name rules shared by the semantic checks (parameter defaults, QuickFunction bodies,
// enum and field names), so every check that compares a value's type with a declared type
// agrees on one answer.
#pragma once

#include <string_view>

#include "Compiler/AST/data_type.h"

namespace zelk {

/// Int, Long, Float, Double, or Enum: the kinds arithmetic takes and that stand for one
/// another in the checks below.
bool is_numeric_kind(DataType::Kind k);

/// True when a value of type `inferred` may stand where `declared` is expected: the same kind
/// (two typed arrays when their element types are compatible by this same rule; two typed
/// tuples always), either side Any, both numeric (Int, Long, Float, Double, Enum), Date with
/// Timestamp, Array with TypedArray, Tuple with TypedTuple (each in either order).
bool types_compatible(const DataType& inferred, const DataType& declared);

/// `types_compatible`, except that any two typed arrays compare whatever their elements:
/// the rule of `==` and `!=`, which never fail on a collection's element type.
bool types_comparable(const DataType& a, const DataType& b);

/// A non-empty text whose first byte is an ASCII letter or '_' and whose other bytes are
/// ASCII letters, digits or '_'. Anything non-ASCII fails.
bool is_valid_identifier(std::string_view text);

/// The same rule as `is_valid_identifier`; the name enum and field checks use.
inline bool is_ascii_identifier(std::string_view text) { return is_valid_identifier(text); }

}  // namespace zelk
