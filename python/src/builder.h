// ZelkBuilder: writes a `.zelk` source from Python calls, compiles it into a ZelkDatabase and
// pickles its recorded texts. The text rules live in builder_text.h.
#pragma once

#include "py_ref.h"

namespace zelk::py {

/// The ZelkBuilder type (borrowed), built on first use and kept for the process.
PyObject* builder_type();

}  // namespace zelk::py
