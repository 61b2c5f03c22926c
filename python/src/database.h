// ZelkDatabase: the Python object holding the runtime data of one loaded source.
//
// The object owns its `QelData` through a shared pointer. Every method copies that pointer
// into a local before it reads, so `close()` (from anywhere: another thread, an argument's
// `__index__`, a callback) only drops the database's own reference and data in use stays
// alive until the call that uses it returns. Nothing ever changes a live QelData.
#pragma once

#include <memory>

#include "Runtime/qel_data.h"
#include "py_ref.h"

namespace zelk::py {

/// The ZelkDatabase type (borrowed), built on first use and kept for the process.
PyObject* database_type();

/// A new live database owning `data`; null with a Python error.
PyObject* database_new(QelData data);

/// True when `obj` is a ZelkDatabase.
bool is_database(PyObject* obj);

/// The data of a database, pinned for the caller; empty once the database has been freed.
/// `obj` must be a ZelkDatabase.
std::shared_ptr<const QelData> database_data(PyObject* obj);

}  // namespace zelk::py
