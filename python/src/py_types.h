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

/// Whether `obj` is a NumPy boolean scalar (`numpy.bool_`, named `numpy.bool` since NumPy 2),
/// told by its type's module and name so that NumPy need not be imported. Never sets an error.
bool is_numpy_bool(PyObject* obj);

/// The truth of a callable's result that must be a bool: a Python bool, or a NumPy boolean
/// scalar (`numpy.bool_`, named `numpy.bool` since NumPy 2), whose own truth decides. 1 or 0;
/// -1 with TypeError "{what} must return a bool" for anything else, an int included.
int strict_truth(PyObject* obj, const char* what);

/// Parses `args`/`kwargs` against positional-or-keyword parameter names, all required. Borrowed
/// results go to `out`; false with TypeError set when they do not fit.
bool parse_arguments(const char* function, PyObject* args, PyObject* kwargs,
                     std::initializer_list<const char*> names, PyObject** out);

}  // namespace zelk::py
