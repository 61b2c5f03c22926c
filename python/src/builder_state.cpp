/*
 * Turns a BuilderState into nested Python lists and tuples, and reads that shape back. Writing
 * builds fresh lists and packs them into a six-item tuple; reading walks the same positions
 * through one shared sequence loop, with a callback for each kind of element. Failure travels as
 * false, null or an empty PyRef with the Python error set, so each step stops at the first
 * refusal. The two directions agree only through tuple positions, so a change to one needs the
 * same change in the other.
 */
#include "builder_state.h"

#include <limits>

#include "fast_args.h"

namespace zelk::py {
namespace {

// `obj` is a sequence but not a str; its items are read with `item` in order.
template <class Item>
bool each_of_sequence(PyObject* obj, const char* function, const char* parameter, Item item) {
  // A str passes PySequence_Check too, so it is refused first; otherwise "ab" would be read as the
  // items "a" and "b".
  if (PyUnicode_Check(obj) || !PySequence_Check(obj)) return argument_type_error(function, parameter, "sequence", obj);
  const Py_ssize_t size = PySequence_Size(obj);
  if (size < 0) return false;
  for (Py_ssize_t i = 0; i < size; ++i) {
    // The reference is held while `item` runs, which keeps borrowed pointers taken out of the
    // element valid for the whole callback.
    PyRef element = PyRef::steal(PySequence_GetItem(obj, i));
    if (!element || !item(element.get())) return false;
  }
  return true;
}

// A 2-tuple's two items, borrowed.
bool pair_of(PyObject* obj, const char* function, const char* parameter, PyObject*& first, PyObject*& second) {
  if (!PyTuple_Check(obj)) return argument_type_error(function, parameter, "tuple", obj);
  if (PyTuple_Size(obj) != 2) {
    PyErr_Format(PyExc_ValueError, "%s() argument '%s': expected a tuple of length 2, got one of length %zd",
                 function, parameter, PyTuple_Size(obj));
    return false;
  }
  // Both pointers live only as long as the tuple, so callers copy what they need before letting go
  // of it.
  first = PyTuple_GetItem(obj, 0);
  second = PyTuple_GetItem(obj, 1);
  return true;
}

// Copies the characters into `out`, so the stored text does not depend on the Python object's
// lifetime.
bool text_of(PyObject* obj, const char* function, const char* parameter, std::string& out) {
  std::string_view view;
  if (!str_argument(function, parameter, obj, view)) return false;
  out.assign(view);
  return true;
}

// A null `b` means the caller's own conversion failed with its error set; passing it through lets
// callers test only the result.
PyRef pair_tuple(std::string_view a, PyObject* b) {
  PyRef first = make_str(a);
  if (!first || b == nullptr) return {};
  return PyRef::steal(PyTuple_Pack(2, first.get(), b));
}

PyRef text_pair_list(const std::vector<TextPair>& pairs) {
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return {};
  for (const auto& [a, b] : pairs) {
    PyRef second = make_str(b);
    PyRef pair = pair_tuple(a, second.get());
    if (!pair || PyList_Append(list.get(), pair.get()) < 0) return {};
  }
  return list;
}

}  // namespace

bool int_argument(const char* function, const char* parameter, PyObject* obj, long long min, long long max,
                  long long& out) {
  // Accepts a bool as well (True gives 1) but refuses a float, even 2.0, since it has no
  // `__index__`.
  PyRef index = PyRef::steal(PyNumber_Index(obj));
  if (!index) {
    // Only a TypeError is reworded to name the parameter; another exception raised by the object's
    // `__index__` reaches the caller unchanged.
    if (PyErr_ExceptionMatches(PyExc_TypeError)) {
      PyErr_Clear();
      return argument_type_error(function, parameter, "int", obj);
    }
    return false;
  }
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
  // -1 is also a valid result, so only a pending error marks failure. Overflow returns -1 with no
  // error set and is caught by the next test.
  if (v == -1 && PyErr_Occurred()) return false;
  // With 32-bit bounds, 2147483648 fits a long long (overflow 0) but exceeds `max`, and the
  // message says 32-bit; 2**63 sets overflow itself.
  if (overflow != 0 || v < min || v > max) {
    PyErr_Format(PyExc_OverflowError, "%s() argument '%s' is out of range for a %s-bit signed integer", function,
                 parameter, max == std::numeric_limits<std::int32_t>::max() ? "32" : "64");
    return false;
  }
  out = v;
  return true;
}

// Each pair is stored only once both halves are read, but pairs before a bad one stay in `out`.
bool read_text_pairs(PyObject* obj, const char* function, const char* parameter, std::vector<TextPair>& out) {
  return each_of_sequence(obj, function, parameter, [&](PyObject* element) {
    PyObject *a = nullptr, *b = nullptr;
    TextPair pair;
    if (!pair_of(element, function, parameter, a, b) || !text_of(a, function, parameter, pair.first) ||
        !text_of(b, function, parameter, pair.second)) {
      return false;
    }
    out.push_back(std::move(pair));
    return true;
  });
}

PyObject* builder_state_to_python(const BuilderState& s) {
  PyRef config = text_pair_list(s.config);
  PyRef flat = text_pair_list(s.flat);
  PyRef enums = PyRef::steal(PyList_New(0));
  PyRef tables = PyRef::steal(PyList_New(0));
  PyRef arrays = PyRef::steal(PyList_New(0));
  if (!config || !flat || !enums || !tables || !arrays) return nullptr;
  for (const auto& [name, fields] : s.enums) {
    PyRef list = PyRef::steal(PyList_New(0));
    if (!list) return nullptr;
    for (const EnumFieldText& f : fields) {
      // None marks a field without an explicit value, which keeps it distinct from a field set to
      // 0.
      PyRef value = f.value ? PyRef::steal(PyLong_FromLong(*f.value)) : PyRef::borrow(Py_None);
      PyRef pair = pair_tuple(f.name, value.get());
      if (!pair || PyList_Append(list.get(), pair.get()) < 0) return nullptr;
    }
    PyRef entry = pair_tuple(name, list.get());
    if (!entry || PyList_Append(enums.get(), entry.get()) < 0) return nullptr;
  }
  for (const auto& [path, entries] : s.tables) {
    PyRef list = text_pair_list(entries);
    PyRef entry = pair_tuple(path, list.get());
    if (!entry || PyList_Append(tables.get(), entry.get()) < 0) return nullptr;
  }
  for (const auto& [path, items] : s.arrays) {
    PyRef list = PyRef::steal(PyList_New(0));
    if (!list) return nullptr;
    for (const std::string& item : items) {
      PyRef text = make_str(item);
      if (!text || PyList_Append(list.get(), text.get()) < 0) return nullptr;
    }
    PyRef entry = pair_tuple(path, list.get());
    if (!entry || PyList_Append(arrays.get(), entry.get()) < 0) return nullptr;
  }
  // PyTuple_Pack takes its own references, so the local PyRefs can release theirs on return.
  return PyTuple_Pack(6, config.get(), enums.get(), flat.get(), tables.get(), arrays.get(),
                      s.grouped ? Py_True : Py_False);
}

// Entries are appended as they are read, so `out` must start empty, and after a failure it may be
// partly filled.
bool builder_state_from_python(PyObject* obj, BuilderState& out) {
  constexpr const char* f = "__setstate__";
  constexpr const char* p = "state";
  if (!PyTuple_Check(obj)) return argument_type_error(f, p, "tuple", obj);
  if (PyTuple_Size(obj) != 6) {
    PyErr_Format(PyExc_ValueError, "%s() argument '%s': expected a tuple of length 6, got one of length %zd", f, p,
                 PyTuple_Size(obj));
    return false;
  }
  auto item = [obj](Py_ssize_t i) { return PyTuple_GetItem(obj, i); };
  // Positions 0 and 2 share the list-of-pairs shape, so both are read before the enums at position
  // 1.
  if (!read_text_pairs(item(0), f, p, out.config) || !read_text_pairs(item(2), f, p, out.flat)) return false;
  bool ok = each_of_sequence(item(1), f, p, [&](PyObject* element) {
    PyObject *name = nullptr, *fields = nullptr;
    std::pair<std::string, std::vector<EnumFieldText>> decl;
    if (!pair_of(element, f, p, name, fields) || !text_of(name, f, p, decl.first)) return false;
    if (!each_of_sequence(fields, f, p, [&](PyObject* field) {
          PyObject *field_name = nullptr, *value = nullptr;
          EnumFieldText text;
          if (!pair_of(field, f, p, field_name, value) || !text_of(field_name, f, p, text.name)) return false;
          if (value != Py_None) {
            long long v = 0;
            // These bounds make the narrowing cast below lossless.
            if (!int_argument(f, p, value, std::numeric_limits<std::int32_t>::min(),
                              std::numeric_limits<std::int32_t>::max(), v)) {
              return false;
            }
            text.value = static_cast<std::int32_t>(v);
          }
          decl.second.push_back(std::move(text));
          return true;
        })) {
      return false;
    }
    out.enums.push_back(std::move(decl));
    return true;
  });
  if (!ok) return false;
  ok = each_of_sequence(item(3), f, p, [&](PyObject* element) {
    PyObject *path = nullptr, *entries = nullptr;
    std::pair<std::string, std::vector<TextPair>> table;
    if (!pair_of(element, f, p, path, entries) || !text_of(path, f, p, table.first) ||
        !read_text_pairs(entries, f, p, table.second)) {
      return false;
    }
    out.tables.push_back(std::move(table));
    return true;
  });
  if (!ok) return false;
  ok = each_of_sequence(item(4), f, p, [&](PyObject* element) {
    PyObject *path = nullptr, *items = nullptr;
    std::pair<std::string, std::vector<std::string>> array;
    if (!pair_of(element, f, p, path, items) || !text_of(path, f, p, array.first)) return false;
    if (!each_of_sequence(items, f, p, [&](PyObject* text) {
          std::string s;
          if (!text_of(text, f, p, s)) return false;
          array.second.push_back(std::move(s));
          return true;
        })) {
      return false;
    }
    out.arrays.push_back(std::move(array));
    return true;
  });
  if (!ok) return false;
  // Only a real bool is taken, so 1 is refused; True is a single object, which makes the pointer
  // comparison enough.
  if (!PyBool_Check(item(5))) return argument_type_error(f, p, "bool", item(5));
  out.grouped = item(5) == Py_True;
  return true;
}

}  // namespace zelk::py
