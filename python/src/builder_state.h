// The builder's recorded texts as Python objects and back: the pickled state (a six-item
// tuple), pairs of texts, and the integer conversion the builder's arguments and the pickled
// enum values share. Conversions check shape only; they never reformat a text.
#pragma once

#include <vector>

#include "builder_text.h"
#include "py_ref.h"

namespace zelk::py {

/// An int (or an object with `__index__`) in [min, max]: TypeError naming the parameter for
/// another type, OverflowError outside the range.
bool int_argument(const char* function, const char* parameter, PyObject* obj, long long min, long long max,
                  long long& out);

/// A sequence (not a str) of 2-tuples of str, appended to `out`; TypeError (ValueError for a
/// tuple of another length) naming the parameter.
bool read_text_pairs(PyObject* obj, const char* function, const char* parameter, std::vector<TextPair>& out);

/// The six-item state tuple: (config, enums, flat, tables, arrays, grouped), texts as stored.
PyObject* builder_state_to_python(const BuilderState& state);

/// Reads a state tuple into `out` (which the caller swaps in only on success); false with a
/// Python error for another shape.
bool builder_state_from_python(PyObject* obj, BuilderState& out);

}  // namespace zelk::py
