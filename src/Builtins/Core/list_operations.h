// Operations on the items of a list value (an Array or a Tuple) that several built-in families
// perform alike: the Array instance methods, the Array static object, the Tuple methods and
// the Random object. Equality is the language's loose equality (`QelValue::compare`).
#pragma once

#include <cstdint>
#include <span>

#include "Builtins/Core/qel_value.h"
#include "Common/result.h"

namespace zelk {

/// The items of an Array or Tuple payload; any other payload reads as the empty list (a
/// handler reached through its family's checks always has a list).
QelItems items_of(const QelValue& value);

/// Copies of `items`, last first.
QelList reversed_copy(QelItems items);

/// The `sort` handlers of the Array instance methods and of the Array static object: copies
/// of the items of `a[0]` ascending by display text, compared byte by byte (so 10 sorts
/// before 9); equal texts keep their order. Each text is made once, not at every comparison.
/// The sort's work is charged before it is done (see WorkMeter).
Result<QelValue> list_sorted(std::span<const QelValue> a);

/// The `distinct` and `unique` handlers: copies of the first of each group of equal items of
/// `a[0]`, in order. Charged before it is done, like `list_sorted`.
Result<QelValue> list_distinct(std::span<const QelValue> a);

/// Index of the first (or last) item equal to `value`, or -1. Each item visited is charged
/// to the work meter.
std::int32_t first_position_of(QelItems items, const QelValue& value);
std::int32_t last_position_of(QelItems items, const QelValue& value);

/// The `contains`, `indexOf` and `lastIndexOf` handlers of the Array instance methods and of
/// the Array static object, which mean the same: the list in `a[0]`, the value sought in `a[1]`.
Result<QelValue> list_contains(std::span<const QelValue> a);
Result<QelValue> list_index_of(std::span<const QelValue> a);
Result<QelValue> list_last_index_of(std::span<const QelValue> a);

}  // namespace zelk
