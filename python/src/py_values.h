// Stored values (`DataValue`) as new Python objects, built straight from the store.
//
// The objects are those Python's `json.loads` gives for the value's JSON text: Int and Long
// an int; Float and Double a float (a Float takes the double its shortest 32-bit digits
// name, so 0.1f is 0.1; NaN and the infinities become None); every text kind a str; Array
// and Tuple a list; Object a dict in the member order the JSON text has; an Enum the dict
// {"enum_name": ..., "field_name": ..., "value": n}; Null None. No text is written or
// parsed on the way.
//
// Values can be nested arbitrarily deep, so the walk keeps its own stack and never recurses.
#pragma once

#include <string_view>
#include <unordered_map>
#include <vector>

#include "Runtime/data_value.h"
#include "py_ref.h"

namespace zelk::py {

/// Converts values of one store, one after another: member names repeated across objects
/// (an array of records) share one str. The names viewed stay the store's, so the store
/// must outlive the converter.
class DataToPython {
 public:
  /// A new object for `value`; null with a Python error (MemoryError, or UnicodeDecodeError
  /// for a stored text that is not UTF-8).
  PyRef convert(const DataValue& value);

 private:
  // A container being filled: `target` is borrowed (its parent, or the caller, owns it).
  struct Frame {
    PyObject* target;
    ListRef list;      // Array or Tuple
    ObjectRef object;  // Object
    std::size_t next;
  };

  PyRef start(const DataValue& v);
  bool step(Frame& top);
  PyObject* name(std::string_view text);

  std::vector<Frame> stack_;
  std::unordered_map<std::string_view, PyRef> names_;
};

/// One value alone.
inline PyRef data_value_to_python(const DataValue& value) { return DataToPython().convert(value); }

}  // namespace zelk::py
