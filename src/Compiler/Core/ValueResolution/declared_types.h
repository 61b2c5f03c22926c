// Declared types met by values: what a function result, a parameter or a typed variable
// holds once the value computed for it meets the type written for it.
//
// One rule for every kind: a value of the declared kind is kept; a value of another kind is
// converted where the conversion loses nothing (an Int under <long>, a whole 2.0 under
// <int>, a date under <timestamp>, the items of an array under <array<long>>) and refused
// otherwise (16777217 under <float>, a text under <date>, 5 under <string>, a three-item
// tuple under <tuple<int, string>>). Null passes under every type, any value under <any>.
#pragma once

#include <string>

#include "Builtins/Core/qel_value.h"
#include "Compiler/AST/data_type.h"

namespace zelk {

/// Holds `value` as `declared`: left as it is when it is already of that kind, converted in
/// place when nothing is lost; false, the value untouched, when the type cannot hold it.
/// Arrays and tuples are held item by item (a typed array's element type, a typed tuple's
/// size and slot types); items that are collections themselves are held by their kind.
/// `converted`, when given, is set to whether the value was changed.
bool hold_as_declared(const DataType& declared, QelValue& value, bool* converted = nullptr);

/// "{value} ({its type}), which <{declared}> cannot hold exactly": the end of the message of
/// a value `hold_as_declared` refused.
std::string not_held_text(const DataType& declared, const QelValue& value);

}  // namespace zelk
