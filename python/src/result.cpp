/*
 * Implements an immutable success-or-failure value for Python, along with the methods that chain
 * work on it. Instances are made in new_result, which stores either a value or an error text;
 * after that only the collector and the destructor write to those fields. The chaining methods
 * read the state, run the caller's Python function through call_one where that state asks for it,
 * and finish in new_result or copy_of, leaving the receiver as it was. An exception raised by such
 * a function travels on as a null return and is not turned into a failed result. Other C++ code
 * enters through result_ok and result_err.
 */
#include "result.h"

#include <string>

#include "boundary.h"
#include "class_docs.h"
#include "error.h"
#include "py_types.h"

namespace zelk::py {
namespace {

// Exactly one of `value` and `error` is set; `error` is a str.
struct ResultObject {
  PyObject_HEAD
  PyObject* value;
  PyObject* error;
};

// Null until result_type() has built the type.
PyObject* g_result_type = nullptr;

// An unchecked cast: the caller must already know that the object is a ZelkResult, either as a
// method's receiver or after is_result().
ResultObject* as_result(PyObject* self) { return reinterpret_cast<ResultObject*>(self); }
// The state is read from `error` alone. A success holding Python's None is still a success,
// because None is a real object and not a null pointer.
bool is_success(PyObject* self) { return as_result(self)->error == nullptr; }

// Reads the global without building the type. Its callers are methods of an existing result, so
// the type has been built by then.
bool is_result(PyObject* obj) { return PyObject_TypeCheck(obj, reinterpret_cast<PyTypeObject*>(g_result_type)); }

// Takes new references to whichever of the two is given.
PyObject* new_result(PyObject* value, PyObject* error) {
  auto* type = reinterpret_cast<PyTypeObject*>(result_type());
  if (type == nullptr) return nullptr;
  // Python's default allocator zero-fills the object and starts collector tracking at once, so
  // both fields are null, and may be visited that way, until the assignments below.
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  PyObject* obj = alloc(type, 0);
  if (obj == nullptr) return nullptr;
  ResultObject* r = as_result(obj);
  // `error` decides the state and wins over `value`: (v, null) stores v as the value, (null, e)
  // stores e as the error. At least one must be non-null, because Py_NewRef does not accept null.
  r->value = error == nullptr ? Py_NewRef(value) : nullptr;
  r->error = error != nullptr ? Py_NewRef(error) : nullptr;
  return obj;
}

// A new result with the same state as `source`.
PyObject* copy_of(PyObject* source) {
  // The copy shares the held object with the source, so a change made inside a mutable value shows
  // through both results.
  ResultObject* r = as_result(source);
  return new_result(r->value, r->error);
}

// Returns a new reference, or null with the Python error set. Whether `callable` can be called is
// not checked beforehand, so a wrong argument raises only on the branch that uses it:
// ok(1).unwrap_or_else(5) simply returns 1.
PyObject* call_one(PyObject* callable, PyObject* arg) {
  PyRef args = PyRef::steal(PyTuple_Pack(1, arg));
  if (!args) return nullptr;
  return PyObject_CallObject(callable, args.get());
}

// The argument of the callables: the success value, or the failure message.
PyObject* payload(PyObject* self) {
  // The returned reference is borrowed from `self`, which must stay alive while it is used.
  ResultObject* r = as_result(self);
  return r->error != nullptr ? r->error : r->value;
}

// A value may be a container that refers back to this result, a cycle that reference counting
// alone cannot free, so the collector has to see both fields. Py_VISIT skips the null one.
int result_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(as_result(self)->value);
  Py_VISIT(as_result(self)->error);
  // An instance of a type built from a spec owns a reference to that type, so the type is reported
  // too.
  Py_VISIT(reinterpret_cast<PyObject*>(Py_TYPE(self)));
  return 0;
}

// Py_CLEAR nulls the field before it releases the object, so Python code run by that release
// cannot meet a stale pointer, and a second call finds nothing left to release.
int result_clear(PyObject* self) {
  Py_CLEAR(as_result(self)->value);
  Py_CLEAR(as_result(self)->error);
  return 0;
}

// Untracking comes first, so that a collection started while the fields are being released does
// not visit a half-destroyed object. The instance itself goes last, since the fields live inside
// it.
void result_dealloc(PyObject* self) {
  PyObject_GC_UnTrack(self);
  result_clear(self);
  free_instance(self);
}

PyObject* ok(PyObject*, PyObject* args, PyObject* kwargs) {
  PyObject* value = nullptr;
  if (!parse_arguments("ok", args, kwargs, {"value"}, &value)) return nullptr;
  return new_result(value, nullptr);
}

// Accepts str and its subclasses; otherwise sets a TypeError and returns false. For err(5) the
// text is: err() argument 'message' must be str, not int.
bool require_str(PyObject* obj, const char* function, const char* parameter) {
  if (PyUnicode_Check(obj)) return true;
  PyRef type_name = PyRef::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(obj)), "__name__"));
  if (!type_name) return false;
  PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be str, not %U", function, parameter, type_name.get());
  return false;
}

// The str check keeps the rule that `error` is a str, which result_repr relies on when it formats
// the text with %U.
PyObject* err(PyObject*, PyObject* args, PyObject* kwargs) {
  PyObject* message = nullptr;
  if (!parse_arguments("err", args, kwargs, {"message"}, &message)) return nullptr;
  if (!require_str(message, "err", "message")) return nullptr;
  return new_result(nullptr, message);
}

PyObject* get_is_success(PyObject* self, void*) { return PyBool_FromLong(is_success(self)); }
PyObject* get_is_failure(PyObject* self, void*) { return PyBool_FromLong(!is_success(self)); }

// The state is tested before the field is read, because `value` is null on a failure.
PyObject* get_value(PyObject* self, void*) {
  if (!is_success(self)) {
    PyErr_SetString(PyExc_ValueError, "Cannot access .value on a failed ZelkResult \xE2\x80\x94 check .is_success first.");
    return nullptr;
  }
  return Py_NewRef(as_result(self)->value);
}

PyObject* get_error(PyObject* self, void*) {
  if (is_success(self)) {
    PyErr_SetString(PyExc_ValueError, "Cannot access .error on a successful ZelkResult.");
    return nullptr;
  }
  return Py_NewRef(as_result(self)->error);
}

// Backs both or_raise and unwrap in the method table. The stored str is handed to the exception
// type as its argument.
PyObject* or_raise(PyObject* self, PyObject*) {
  if (is_success(self)) return Py_NewRef(as_result(self)->value);
  PyObject* type = zelk_error_type();
  if (type != nullptr) PyErr_SetObject(type, as_result(self)->error);
  return nullptr;
}

PyObject* unwrap_or(PyObject* self, PyObject* args, PyObject* kwargs) {
  PyObject* fallback = nullptr;
  if (!parse_arguments("unwrap_or", args, kwargs, {"fallback"}, &fallback)) return nullptr;
  return Py_NewRef(is_success(self) ? as_result(self)->value : fallback);
}

// The factory runs only on a failure, and what it returns goes to the caller as it is, not wrapped
// in a result.
PyObject* unwrap_or_else(PyObject* self, PyObject* args, PyObject* kwargs) {
  PyObject* factory = nullptr;
  if (!parse_arguments("unwrap_or_else", args, kwargs, {"factory"}, &factory)) return nullptr;
  if (is_success(self)) return Py_NewRef(as_result(self)->value);
  return call_one(factory, as_result(self)->error);
}

PyObject* map(PyObject* self, PyObject* args, PyObject* kwargs) {
  PyObject* f = nullptr;
  if (!parse_arguments("map", args, kwargs, {"f"}, &f)) return nullptr;
  if (!is_success(self)) return copy_of(self);
  PyRef mapped = PyRef::steal(call_one(f, as_result(self)->value));
  if (!mapped) return nullptr;
  // A returned ZelkResult is not flattened: mapping ok(2) with a function that returns ok(3) gives
  // ok(ok(3)). Use and_then for such functions.
  return new_result(mapped.get(), nullptr);
}

PyObject* and_then(PyObject* self, PyObject* args, PyObject* kwargs) {
  PyObject* f = nullptr;
  if (!parse_arguments("and_then", args, kwargs, {"f"}, &f)) return nullptr;
  if (!is_success(self)) return copy_of(self);
  PyRef next = PyRef::steal(call_one(f, as_result(self)->value));
  if (!next) return nullptr;
  // This check must come before copy_of, whose cast would otherwise read the fields of an
  // unrelated object.
  if (!is_result(next.get())) {
    PyErr_SetString(PyExc_TypeError, "and_then() callable must return a ZelkResult");
    return nullptr;
  }
  return copy_of(next.get());
}

PyObject* ensure(PyObject* self, PyObject* args, PyObject* kwargs) {
  PyObject* argv[2] = {nullptr, nullptr};
  if (!parse_arguments("ensure", args, kwargs, {"predicate", "error_message"}, argv)) return nullptr;
  // Checked before the state is looked at, so a message of the wrong type raises even when it
  // would not have been used.
  if (!require_str(argv[1], "ensure", "error_message")) return nullptr;
  if (!is_success(self)) return copy_of(self);
  PyRef verdict = PyRef::steal(call_one(argv[0], as_result(self)->value));
  if (!verdict) return nullptr;
  // Negative means an error is set, zero is false and positive is true. With the predicate v > 9,
  // ok(5) becomes err(error_message) while ok(12) is copied.
  int truth = strict_truth(verdict.get(), "ensure() predicate");
  if (truth < 0) return nullptr;
  return truth != 0 ? copy_of(self) : new_result(nullptr, argv[1]);
}

PyObject* or_(PyObject* self, PyObject* args, PyObject* kwargs) {
  PyObject* fallback = nullptr;
  if (!parse_arguments("or_", args, kwargs, {"fallback"}, &fallback)) return nullptr;
  if (is_success(self)) return copy_of(self);
  // The fallback's type matters only when it is needed: ok(1).or_(5) gives ok(1), while
  // err("x").or_(5) raises TypeError.
  if (!is_result(fallback)) {
    PyErr_SetString(PyExc_TypeError, "or_() fallback must be a ZelkResult");
    return nullptr;
  }
  return copy_of(fallback);
}

PyObject* fold(PyObject* self, PyObject* args, PyObject* kwargs) {
  PyObject* argv[2] = {nullptr, nullptr};
  if (!parse_arguments("fold", args, kwargs, {"on_success", "on_failure"}, argv)) return nullptr;
  // Only the chosen function is called, and its return value is passed on unwrapped.
  return call_one(is_success(self) ? argv[0] : argv[1], payload(self));
}

// Shared body of tap and tap_error; `on_success` names the state in which `f` runs, and `name`
// serves argument errors.
PyObject* tap_when(PyObject* self, PyObject* args, PyObject* kwargs, const char* name, bool on_success) {
  PyObject* f = nullptr;
  if (!parse_arguments(name, args, kwargs, {"f"}, &f)) return nullptr;
  if (is_success(self) == on_success) {
    PyRef ignored = PyRef::steal(call_one(f, payload(self)));
    // The return value of `f` is dropped, but an exception it raised still ends the chain.
    if (!ignored) return nullptr;
  }
  return copy_of(self);
}

PyObject* tap(PyObject* self, PyObject* args, PyObject* kwargs) { return tap_when(self, args, kwargs, "tap", true); }
PyObject* tap_error(PyObject* self, PyObject* args, PyObject* kwargs) {
  return tap_when(self, args, kwargs, "tap_error", false);
}

PyObject* class_getitem(PyObject* cls, PyObject* args, PyObject* kwargs) {
  PyObject* item = nullptr;
  if (!parse_arguments("__class_getitem__", args, kwargs, {"_item"}, &item)) return nullptr;
  return Py_NewRef(cls);
}

// Truth follows the state and not the value, so ok(0) is true.
int result_bool(PyObject* self) { return is_success(self) ? 1 : 0; }

PyObject* result_repr(PyObject* self) {
  if (!is_success(self)) return PyUnicode_FromFormat("ZelkResult.err('%U')", as_result(self)->error);
  PyRef inner = PyRef::steal(PyObject_Repr(as_result(self)->value));
  if (!inner) {
    // A value whose repr() fails still has a result text; the placeholder stays empty.
    if (!drop_ordinary_error()) return nullptr;
    return PyUnicode_FromString("ZelkResult.ok()");
  }
  return PyUnicode_FromFormat("ZelkResult.ok(%U)", inner.get());
}


// The METH_CLASS entries receive the class instead of an instance, and ok and err are how Python
// code makes results, since the constructor slot holds no_constructor. The type keeps pointing
// into this table, so it must have static storage.
PyMethodDef g_methods[] = {
    {"ok", ZELK_METHOD(ok), METH_VARARGS | METH_KEYWORDS | METH_CLASS, "ok($cls, value)\n--\n\n"
     "Make a successful result holding `value` (any object)."},
    {"err", ZELK_METHOD(err), METH_VARARGS | METH_KEYWORDS | METH_CLASS, "err($cls, message)\n--\n\n"
     "Make a failed result holding the error text `message` (a str)."},
    {"or_raise", ZELK_METHOD(or_raise), METH_NOARGS, "or_raise($self)\n--\n\n"
     "Return the value of a successful result; raise ZelkError with the error\n"
     "text of a failed one."},
    {"unwrap", ZELK_METHOD(or_raise), METH_NOARGS, "unwrap($self)\n--\n\n"
     "Return the value of a successful result; raise ZelkError with the error\n"
     "text of a failed one (the same as or_raise())."},
    {"unwrap_or", ZELK_METHOD(unwrap_or), METH_VARARGS | METH_KEYWORDS, "unwrap_or($self, fallback)\n--\n\n"
     "Return the value of a successful result, else `fallback`."},
    {"unwrap_or_else", ZELK_METHOD(unwrap_or_else), METH_VARARGS | METH_KEYWORDS,
     "unwrap_or_else($self, factory)\n--\n\n"
     "Return the value of a successful result, else `factory(error_text)`."},
    {"map", ZELK_METHOD(map), METH_VARARGS | METH_KEYWORDS, "map($self, f)\n--\n\n"
     "A successful result becomes ZelkResult.ok(f(value)); a failed one is returned\n"
     "as it is. An exception raised by `f` propagates."},
    {"and_then", ZELK_METHOD(and_then), METH_VARARGS | METH_KEYWORDS, "and_then($self, f)\n--\n\n"
     "Chain a step that may fail: on success returns `f(value)`, which must be a\n"
     "ZelkResult (TypeError otherwise); a failed result is returned as it is."},
    {"ensure", ZELK_METHOD(ensure), METH_VARARGS | METH_KEYWORDS, "ensure($self, predicate, error_message)\n--\n\n"
     "Keep a successful result when `predicate(value)` is True, else make it\n"
     "ZelkResult.err(error_message). `predicate` must return a bool (TypeError\n"
     "otherwise). A failed result is returned as it is."},
    {"or_", ZELK_METHOD(or_), METH_VARARGS | METH_KEYWORDS, "or_($self, fallback)\n--\n\n"
     "Return this result when it succeeded, else `fallback` (a ZelkResult)."},
    {"fold", ZELK_METHOD(fold), METH_VARARGS | METH_KEYWORDS, "fold($self, on_success, on_failure)\n--\n\n"
     "Return `on_success(value)` or `on_failure(error_text)`, whichever applies."},
    {"tap", ZELK_METHOD(tap), METH_VARARGS | METH_KEYWORDS, "tap($self, f)\n--\n\n"
     "Call `f(value)` on a successful result for its side effect; returns the\n"
     "result unchanged."},
    {"tap_error", ZELK_METHOD(tap_error), METH_VARARGS | METH_KEYWORDS, "tap_error($self, f)\n--\n\n"
     "Call `f(error_text)` on a failed result for its side effect; returns the\n"
     "result unchanged."},
    {"__class_getitem__", ZELK_METHOD(class_getitem), METH_VARARGS | METH_KEYWORDS | METH_CLASS,
     "__class_getitem__($cls, _item)\n--\n\n"
     "Lets `ZelkResult[T]` stand in type hints; returns the class itself."},
    {nullptr, nullptr, 0, nullptr},
};

// The null setters make these attributes read-only from Python, which is part of what keeps a
// result immutable.
PyGetSetDef g_getset[] = {
    {"is_success", guarded<get_is_success>, nullptr, const_cast<char*>("True when the result holds a value."), nullptr},
    {"is_failure", guarded<get_is_failure>, nullptr,
     const_cast<char*>("True when the result holds an error text."), nullptr},
    {"value", guarded<get_value>, nullptr,
     const_cast<char*>("The value of a successful result; ValueError on a failed one."), nullptr},
    {"error", guarded<get_error>, nullptr,
     const_cast<char*>("The error text of a failed result; ValueError on a successful one."), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot g_slots[] = {
    {Py_tp_new, ZELK_SLOT(no_constructor)},
    {Py_tp_dealloc, reinterpret_cast<void*>(result_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(result_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(result_clear)},
    {Py_tp_methods, g_methods},
    {Py_tp_getset, g_getset},
    {Py_tp_repr, ZELK_SLOT(result_repr)},
    {Py_nb_bool, ZELK_SLOT(result_bool)},
    {Py_tp_doc, const_cast<char*>(kResultDoc)},
    {0, nullptr},
};

// The collector flag requires the traverse slot above. Without the base-type flag Python code
// cannot subclass the type.
PyType_Spec g_spec = {
    "tallowcrest.zelk.ZelkResult",
    sizeof(ResultObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,
    g_slots,
};

}  // namespace

// When make_type fails the global stays null, so the next call tries again.
PyObject* result_type() {
  if (g_result_type == nullptr) g_result_type = make_type(&g_spec);
  return g_result_type;
}

PyObject* result_ok(PyObject* value) { return new_result(value, nullptr); }

PyObject* result_err(std::string_view message) {
  PyRef text = make_str(message);
  if (!text) return nullptr;
  // new_result takes its own reference to the str, so `text` may drop its one on return.
  return new_result(nullptr, text.get());
}

}  // namespace zelk::py
