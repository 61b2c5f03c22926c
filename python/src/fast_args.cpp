/*
 * Turns the raw argument array of a vectorcall into one slot per named parameter and reads single
 * slots as text or as file names. A method first calls bind_arguments, which fills the slots with
 * borrowed pointers, and then hands a slot to a converter. A converter that fails leaves a Python
 * error set and returns false, so the caller only has to return null. Type mismatches go through
 * argument_type_error, which keeps their wording the same for text and paths.
 */
#include "fast_args.h"

namespace zelk::py {

bool argument_type_error(const char* function, const char* parameter, const char* expected, PyObject* obj) {
  // If reading the type's name fails, the error of that lookup stays set in place of the
  // TypeError.
  PyRef type_name = PyRef::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(obj)), "__name__"));
  if (!type_name) return false;
  PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be %s, not %U", function, parameter, expected,
               type_name.get());
  return false;
}

bool bind_arguments(const char* function, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    std::initializer_list<const char*> names, std::size_t required, PyObject** out) {
  const auto count = static_cast<Py_ssize_t>(names.size());
  if (nargs > count) {
    PyErr_Format(PyExc_TypeError, "%s() takes at most %zd argument%s (%zd given)", function, count,
                 count == 1 ? "" : "s", nargs);
    return false;
  }
  // Null marks a parameter not given so far; the checks for a double and for a missing argument
  // below both rely on it.
  for (Py_ssize_t i = 0; i < count; ++i) out[i] = i < nargs ? args[i] : nullptr;

  const Py_ssize_t nkw = kwnames != nullptr ? PyTuple_Size(kwnames) : 0;
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    PyObject* key = PyTuple_GetItem(kwnames, k);
    if (key == nullptr) return false;
    Py_ssize_t slot = -1;
    Py_ssize_t i = 0;
    for (const char* name : names) {
      if (PyUnicode_CompareWithASCIIString(key, name) == 0) {
        slot = i;
        break;
      }
      ++i;
    }
    if (slot < 0) {
      PyErr_Format(PyExc_TypeError, "'%U' is an invalid keyword argument for %s()", key, function);
      return false;
    }
    if (out[slot] != nullptr) {
      PyErr_Format(PyExc_TypeError, "argument for %s() given by name ('%U') and position (%zd)", function, key,
                   slot + 1);
      return false;
    }
    // Keyword values follow the positional ones in the order of kwnames: with nargs 2, the value
    // of the first keyword is args[2].
    out[slot] = args[nargs + k];
  }

  std::size_t i = 0;
  for (const char* name : names) {
    if (i < required && out[i] == nullptr) {
      PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s' (pos %zu)", function, name, i + 1);
      return false;
    }
    ++i;
  }
  return true;
}

bool str_argument(const char* function, const char* parameter, PyObject* obj, std::string_view& out) {
  if (!PyUnicode_Check(obj)) return argument_type_error(function, parameter, "str", obj);
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(obj, &size);
  if (data == nullptr) return false;
  out = std::string_view(data, static_cast<std::size_t>(size));
  return true;
}

bool fs_path_argument(const char* function, const char* parameter, PyObject* obj, std::string& out) {
  if (!PyUnicode_Check(obj)) return argument_type_error(function, parameter, "str", obj);
  PyRef encoded = PyRef::steal(PyUnicode_EncodeFSDefault(obj));
  if (!encoded) return false;
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(encoded.get(), &data, &size) != 0) return false;
  out.assign(data, static_cast<std::size_t>(size));
  return true;
}

bool path_argument(const char* function, const char* parameter, PyObject* obj, std::string& out) {
  if (!fs_path_argument(function, parameter, obj, out)) return false;
  // The search runs over the full stored length, so bytes behind the first NUL do not hide it.
  // `out` is already filled when the path is refused.
  if (out.find('\0') != std::string::npos) {
    PyErr_SetString(PyExc_ValueError, "embedded null byte");
    return false;
  }
  return true;
}

PyRef fs_path_str(std::string_view path) {
  return PyRef::steal(PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size())));
}

}  // namespace zelk::py
