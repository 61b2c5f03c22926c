#include "py_values.h"

#include <charconv>
#include <cmath>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zelk::py {
namespace {

// The double that the shortest decimal digits of a 32-bit float name: what reading the
// float's JSON text back gives (0.1f gives 0.1, not 0.10000000149011612).
double float_as_json_double(float f) {
  char buf[32];
  auto written = std::to_chars(buf, buf + sizeof buf, f);
  double d = static_cast<double>(f);
  std::from_chars(buf, written.ptr, d);
  return d;
}

PyObject* float_object(double d) {
  if (std::isnan(d)) Py_RETURN_NONE;  // as the JSON text: NaN is null, an infinity 1e999 (inf)
  return PyFloat_FromDouble(d);
}

PyRef enum_dict(const DataEnum& e) {
  PyRef dict = PyRef::steal(PyDict_New());
  PyRef enum_name = make_str(e.enum_name);
  PyRef field_name = make_str(e.field_name);
  PyRef value = PyRef::steal(PyLong_FromLong(e.value));
  if (!dict || !enum_name || !field_name || !value) return {};
  if (PyDict_SetItemString(dict.get(), "enum_name", enum_name.get()) < 0 ||
      PyDict_SetItemString(dict.get(), "field_name", field_name.get()) < 0 ||
      PyDict_SetItemString(dict.get(), "value", value.get()) < 0) {
    return {};
  }
  return dict;
}

}  // namespace

PyRef DataToPython::convert(const DataValue& root) {
  stack_.clear();
  PyRef out = start(root);
  if (!out) return {};
  while (!stack_.empty()) {
    if (!step(stack_.back())) return {};
  }
  return out;
}

// The object for `v`; a container comes back as an empty shell, pushed to be filled.
PyRef DataToPython::start(const DataValue& v) {
  switch (v.kind()) {
    case DataKind::Null: return PyRef::borrow(Py_None);
    case DataKind::Bool: return PyRef::steal(PyBool_FromLong(*v.as_bool()));
    case DataKind::Int: return PyRef::steal(PyLong_FromLong(*v.as_int()));
    case DataKind::Long: return PyRef::steal(PyLong_FromLongLong(*v.as_long()));
    case DataKind::Float: return PyRef::steal(float_object(float_as_json_double(*v.as_float())));
    case DataKind::Double: return PyRef::steal(float_object(*v.as_double()));
    case DataKind::String:
    case DataKind::Date:
    case DataKind::Timestamp:
    case DataKind::HexColor:
    case DataKind::Blob:
    case DataKind::Regex: return make_str(*v.as_text());
    case DataKind::Array:
    case DataKind::Tuple: {
      const ListRef items = v.list_ref();
      PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
      if (list && !items.empty()) stack_.push_back({list.get(), items, {}, 0});
      return list;
    }
    case DataKind::Object: {
      const ObjectRef members = v.object_ref();
      PyRef dict = PyRef::steal(PyDict_New());
      if (dict && !members.empty()) stack_.push_back({dict.get(), {}, members, 0});
      return dict;
    }
    case DataKind::Enum: return enum_dict(*v.as_enum());
  }
  PyErr_SetString(PyExc_SystemError, "unknown stored value kind");
  return {};
}

// Fills the next slot of `top`, popping it when that was the last. Pushing a child
// container may move `top`, so everything is read from it first.
bool DataToPython::step(Frame& top) {
  PyObject* target = top.target;
  const std::size_t at = top.next++;
  if (top.list) {
    const DataValue& child = top.list[at];
    if (top.next == top.list.size()) stack_.pop_back();
    PyRef item = start(child);
    if (!item) return false;
    // The list takes the reference over.
    return PyList_SetItem(target, static_cast<Py_ssize_t>(at), item.release()) == 0;
  }
  const MemberRef member = top.object.member(at);
  if (top.next == top.object.size()) stack_.pop_back();
  PyObject* key = name(member.first);
  if (key == nullptr) return false;
  PyRef value = start(member.second);
  return value && PyDict_SetItem(target, key, value.get()) == 0;
}

// The str of a member name, borrowed from the memo.
PyObject* DataToPython::name(std::string_view text) {
  auto found = names_.find(text);
  if (found != names_.end()) return found->second.get();
  PyRef str = make_str(text);
  if (!str) return nullptr;
  PyObject* borrowed = str.get();
  names_.emplace(text, std::move(str));
  return borrowed;
}

}  // namespace zelk::py
