// ZelkWatcher: polls one `.zelk` file and reloads it into a new ZelkDatabase when it has
// changed. No thread, no timer: the program calls `check()` when it wants to know.
#pragma once

#include "py_ref.h"

namespace zelk::py {

/// The ZelkWatcher type (borrowed), built on first use and kept for the process.
PyObject* watcher_type();

}  // namespace zelk::py
