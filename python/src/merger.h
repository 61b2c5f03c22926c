// ZelkMerger: merges `.zelk` files or source texts into a new ZelkDatabase under a conflict
// strategy and an array strategy; and the method ZelkDatabase.merge_with.
#pragma once

#include "py_ref.h"

namespace zelk::py {

/// The ZelkMerger type (borrowed), built on first use and kept for the process.
PyObject* merger_type();

/// ZelkDatabase's merge_with, ended by a null entry.
extern PyMethodDef g_merge_with_methods[];

}  // namespace zelk::py
