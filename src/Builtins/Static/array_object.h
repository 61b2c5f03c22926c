// The `Array` static object: builds arrays (range, fill, of, repeat, concat, fromString)
// and computes over them (sort, unique, slice, filter, search, flatten, sum, min, max).
//
// Not the Array instance methods: several names are shared with different rules on
// purpose (`filter` keeps the equal items here, `slice` counts negative positions from the
// end, `flatten` opens every level, `sum` and friends reject non-numeric items).
#pragma once

#include "Builtins/Static/static_object_registry.h"

namespace zelk {

/// Most items `Array.fill` makes: a filled array is a literal's stand-in, not bulk data.
inline constexpr int MAX_FILL_COUNT = 10000;
/// Most times `Array.repeat` repeats its array.
inline constexpr int MAX_REPEAT_TIMES = 1000;

/// The object named "Array" with its twenty methods.
StaticObject make_array_object();

}  // namespace zelk
