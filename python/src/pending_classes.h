// The classes whose behaviour is not built yet. Each exists with its final name, docstring
// and text signature, so the module's surface is complete; using one raises a ZelkError
// that says so. A class moves to its own file when it is built.
#pragma once

#include "py_ref.h"

namespace zelk::py {

/// The type objects (borrowed), built on first use and kept for the process.
PyObject* merger_type();

}  // namespace zelk::py
