/*
 * Shared groundwork for the binding's classes: creating types, refusing construction, freeing
 * instances, checking for a strict bool and parsing arguments. make_type, strict_truth and
 * parse_arguments report failure as null, -1 or false with a Python error set. strict_truth asks
 * is_numpy_bool before it lets an object that is not a Python bool decide its own truth.
 */
#include "py_types.h"

#include <string>
#include <vector>

namespace zelk::py {

PyObject* make_type(PyType_Spec* spec) { return PyType_FromSpec(spec); }

PyObject* no_constructor(PyTypeObject*, PyObject*, PyObject*) {
  PyErr_SetString(PyExc_TypeError, "No constructor defined");
  return nullptr;
}

void free_instance(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_fn(self);
  // The type is read before the free, because self is gone afterwards, and is released last
  // because free_fn came from it.
  Py_DECREF(type);
}

bool is_numpy_bool(PyObject* obj) {
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(obj));
  PyRef module = PyRef::steal(PyObject_GetAttrString(type, "__module__"));
  PyRef name = PyRef::steal(PyObject_GetAttrString(type, "__name__"));
  // Either lookup may have failed; clearing the error turns that into a plain false.
  PyErr_Clear();
  return module && name && PyUnicode_Check(module.get()) && PyUnicode_Check(name.get()) &&
         PyUnicode_CompareWithASCIIString(module.get(), "numpy") == 0 &&
         (PyUnicode_CompareWithASCIIString(name.get(), "bool_") == 0 ||
          PyUnicode_CompareWithASCIIString(name.get(), "bool") == 0);
}

int strict_truth(PyObject* obj, const char* what) {
  if (PyBool_Check(obj)) return obj == Py_True;
  if (is_numpy_bool(obj)) return PyObject_IsTrue(obj);
  PyErr_Format(PyExc_TypeError, "%s must return a bool", what);
  return -1;
}

bool parse_arguments(const char* function, PyObject* args, PyObject* kwargs,
                     std::initializer_list<const char*> names, PyObject** out) {
  // "OO...:function" with the keyword list: the host's own messages name the parameter.
  std::string format(names.size(), 'O');
  // Two names and the function "f" give "OO:f".
  format += ':';
  format += function;
  std::vector<char*> keywords;
  for (const char* name : names) keywords.push_back(const_cast<char*>(name));
  // The parser finds the end of the keyword list by this null.
  keywords.push_back(nullptr);
  switch (names.size()) {
    case 0: return PyArg_ParseTupleAndKeywords(args, kwargs, format.c_str(), keywords.data()) != 0;
    case 1: return PyArg_ParseTupleAndKeywords(args, kwargs, format.c_str(), keywords.data(), &out[0]) != 0;
    case 2:
      return PyArg_ParseTupleAndKeywords(args, kwargs, format.c_str(), keywords.data(), &out[0], &out[1]) != 0;
    case 3:
      return PyArg_ParseTupleAndKeywords(args, kwargs, format.c_str(), keywords.data(), &out[0], &out[1],
                                         &out[2]) != 0;
    default: PyErr_SetString(PyExc_SystemError, "too many parameters"); return false;
  }
}

}  // namespace zelk::py
