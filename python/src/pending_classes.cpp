#include "pending_classes.h"

#include <string>

#include "boundary.h"
#include "class_docs.h"
#include "error.h"
#include "py_types.h"

namespace zelk::py {
namespace {

struct PlainObject {
  PyObject_HEAD
};

// The constructor of a class that is not available yet: a ZelkError naming the class.
PyObject* not_available(PyTypeObject* type, PyObject*, PyObject*) {
  PyRef name = PyRef::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__name__"));
  if (!name) return nullptr;
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(name.get(), &size);
  if (text == nullptr) return nullptr;
  return zelk_error("[zelk] " + std::string(text, static_cast<std::size_t>(size)) + " is not available yet")
      .raise();
}

// `name` must be a string literal: the type keeps pointing at it.
PyObject* plain_type(PyObject*& cache, const char* name, const char* doc, newfunc tp_new) {
  if (cache != nullptr) return cache;
  PyType_Slot slots[] = {
      {Py_tp_new, reinterpret_cast<void*>(tp_new)},
      {Py_tp_dealloc, reinterpret_cast<void*>(free_instance)},
      {doc != nullptr ? Py_tp_doc : 0, const_cast<char*>(doc)},
      {0, nullptr},
  };
  PyType_Spec spec = {name, sizeof(PlainObject), 0, Py_TPFLAGS_DEFAULT, slots};
  cache = make_type(&spec);
  return cache;
}

PyObject* g_merger = nullptr;

}  // namespace

PyObject* merger_type() { return plain_type(g_merger, "tallowcrest.zelk.ZelkMerger", kMergerDoc, guarded<not_available>); }

}  // namespace zelk::py
