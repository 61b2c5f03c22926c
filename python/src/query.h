// ZelkQuery: a chainable, immutable query over an ordered list of Python objects.
//
// Filtering and ordering methods return a new query holding references to the same objects;
// projections return lists; terminal methods return one value. Nothing is copied but the
// references, and nothing here touches the core: a query made from a database owns its
// items and outlives the database.
#pragma once

#include <vector>

#include "py_ref.h"

namespace zelk::py {

/// The ZelkQuery type (borrowed), built on first use and kept for the process.
PyObject* query_type();

/// A new query over `items` (taken over); null with a Python error.
PyObject* query_new(std::vector<PyRef> items);

}  // namespace zelk::py
