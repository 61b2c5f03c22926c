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
  Py_DECREF(type);
}

bool parse_arguments(const char* function, PyObject* args, PyObject* kwargs,
                     std::initializer_list<const char*> names, PyObject** out) {
  // "OO...:function" with the keyword list: the host's own messages name the parameter.
  std::string format(names.size(), 'O');
  format += ':';
  format += function;
  std::vector<char*> keywords;
  for (const char* name : names) keywords.push_back(const_cast<char*>(name));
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
