// Building the module's classes on the stable ABI: one helper that makes a final (not
// subclassable) heap type from a spec, and the refusal used by classes without a constructor.
#pragma once

#include "py_ref.h"

namespace zelk::py {

/// A type object from `spec`, created once per process by the caller and kept for good;
/// null with a Python error on failure.
PyObject* make_type(PyType_Spec* spec);

/// tp_new of the classes that Python code cannot instantiate: TypeError "No constructor defined".
PyObject* no_constructor(PyTypeObject* type, PyObject* args, PyObject* kwargs);

/// Frees an instance of a heap type and drops the reference the instance held on its type.
void free_instance(PyObject* self);

/// Parses `args`/`kwargs` against positional-or-keyword parameter names, all required. Borrowed
/// results go to `out`; false with TypeError set when they do not fit.
bool parse_arguments(const char* function, PyObject* args, PyObject* kwargs,
                     std::initializer_list<const char*> names, PyObject** out);

}  // namespace zelk::py
