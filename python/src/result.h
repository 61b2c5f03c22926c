// ZelkResult: the outcome of an operation without raising — a success holding any Python
// object, or a failure holding a message. Immutable; every chaining call makes a new object.
#pragma once

#include <string_view>

#include "py_ref.h"

namespace zelk::py {

/// The ZelkResult type (borrowed), built on first use and kept for the process.
PyObject* result_type();

/// A new success holding `value` (a new reference is taken); null with a Python error.
PyObject* result_ok(PyObject* value);
/// A new failure holding `message`; null with a Python error.
PyObject* result_err(std::string_view message);

}  // namespace zelk::py
