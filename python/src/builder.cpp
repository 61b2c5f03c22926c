// Every adding method works in the same order: hold the builder exclusively, convert the
// arguments, refuse a flat property once tier-2 data exists (two-tier rule), run the
// method's own checks and build its value text, and only then append. So a failing call
// leaves the whole state as it was.
#include "builder.h"

#include <algorithm>
#include <limits>
#include <new>
#include <string>

#include "Common/base64.h"
#include "Common/source_forms.h"
#include "Common/zelk_string_literal.h"
#include "Runtime/qel_loader.h"
#include "Runtime/source_value_text.h"
#include "borrow.h"
#include "boundary.h"
#include "builder_state.h"
#include "builder_text.h"
#include "class_docs.h"
#include "database.h"
#include "database_methods.h"
#include "fast_args.h"
#include "py_types.h"

namespace zelk::py {
namespace {

// At most this many items in a tuple literal: the language's tuples hold up to six.
constexpr std::size_t kMaxTupleItems = 6;

// The Python object that carries a builder. Its memory comes raw from the type's allocator, so no
// C++ constructor runs by itself: `builder_new` constructs `state` in place and sets `borrow`, and
// `builder_dealloc` destroys `state`. A new field with a constructor or destructor needs the same
// care in both.
struct BuilderObject {
  PyObject_HEAD
  BuilderState state;
  // Held exclusively by the methods that change `state` and shared by those that read it. A call
  // keeps its hold while it converts arguments, and that conversion can run Python code which
  // calls the same builder again.
  BorrowFlag borrow;
};

// An unchecked cast: `self` must be an instance of the builder type, which holds for calls that
// come in through its own method table and slots.
BuilderObject* as_builder(PyObject* self) { return reinterpret_cast<BuilderObject*>(self); }
BuilderState& state_of(PyObject* self) { return as_builder(self)->state; }

// Created by the first successful `builder_type()` call and kept from then on; null until then.
PyObject* g_builder_type = nullptr;

// Lets a check that answers with bool set the Python error and fail in one expression. The false
// then travels up to the method, which returns nullptr with that error still set.
bool raise_false(PendingError err) {
  err.raise();
  return false;
}

// ---- argument conversion ----------------------------------------------------------------------

bool float_argument(const char* function, const char* parameter, PyObject* obj, double& out) {
  // Takes ints and objects with `__float__` or `__index__` as well as floats, so this call can run
  // Python code.
  out = PyFloat_AsDouble(obj);
  // -1.0 is both a legal value and the failure mark, so only a pending error tells them apart:
  // `set_float("x", -1.0)` passes here.
  if (out == -1.0 && PyErr_Occurred()) {
    // A TypeError is replaced by one that names the function and parameter. Other errors, such as
    // the OverflowError for an int too large for a double, go to the caller unchanged.
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return false;
    PyErr_Clear();
    return argument_type_error(function, parameter, "float", obj);
  }
  return true;
}

bool bool_argument(const char* function, const char* parameter, PyObject* obj, bool& out) {
  // Three outcomes besides the two truth values must be kept apart: -2 fails without raising here,
  // so its Python error has to be set already, while another negative value means "not a bool" and
  // gets its error below.
  const int truth = bool_like(obj);
  if (truth == -2) return false;
  if (truth < 0) return argument_type_error(function, parameter, "bool", obj);
  out = truth != 0;
  return true;
}

// Lists and their subclasses pass; tuples, generators and other iterables are refused, since the
// loops over the items use the PyList functions directly.
bool list_argument(const char* function, const char* parameter, PyObject* obj) {
  return PyList_Check(obj) || argument_type_error(function, parameter, "list", obj);
}

bool dict_argument(const char* function, const char* parameter, PyObject* obj) {
  return PyDict_Check(obj) || argument_type_error(function, parameter, "dict", obj);
}

// The item texts of a list, each formatted as a scalar; "{sep}"-joined into `out`.
bool append_scalar_items(PyObject* list, std::string& out, std::string_view path) {
  // The size is taken once and compared again on each turn. Items added while the loop runs are
  // ignored, and a list that shrinks meanwhile ends the loop early instead of being read past its
  // end.
  const Py_ssize_t size = PyList_Size(list);
  for (Py_ssize_t i = 0; i < size && i < PyList_Size(list); ++i) {
    // `PyList_GetItem` lends its reference; holding one for the turn keeps the item alive even if
    // the list drops it while it is being formatted.
    PyRef item = PyRef::borrow(PyList_GetItem(list, i));
    if (!item) return false;
    if (i > 0) out += ", ";
    // A failure leaves the items before this one in `out`, so callers must throw the text away.
    // `flat_setter` does, since its text is a local.
    if (!format_scalar(item.get(), out, ValuePlace{path}.item(static_cast<std::size_t>(i)))) return false;
  }
  return true;
}

// ---- flat setters -------------------------------------------------------------------------------

// The two-tier rule, checked after argument conversion and before every other check.
bool flat_allowed(PyObject* self, std::string_view path) {
  // `grouped` is set by the methods that add a table or a group array, and cleared by
  // `reset_grouped` and `reset`. It records that such a call succeeded, not that there are items:
  // a group array with an empty list sets it too.
  if (!state_of(self).grouped) return true;
  return raise_false(zelk_error("[zelk] Cannot add flat property '" + std::string(path) +
                                "' after table properties or group arrays. Flat properties must come first "
                                "(two-tier rule)."));
}

// The body shared by the flat setters with one value parameter: `convert` turns the
// argument into a typed value (no Python error left on success) and `write` checks it and
// produces the text.
template <class Setter>
PyObject* flat_setter(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Taken before the arguments are touched, because converting them can run Python code (a
  // `__float__`, say) that calls this builder again. It is released when `hold` goes out of scope,
  // on each return path.
  Borrow hold = Borrow::exclusive(as_builder(self)->borrow);
  if (!hold.ok()) return nullptr;
  PyObject* argv[2] = {nullptr, nullptr};
  std::string_view path;
  // `Setter::parameter` is the keyword callers may use and the name shown in errors: `base64_data`
  // for `set_blob`, `pattern` for `set_regex`, `value` for the scalar setters.
  if (!bind_arguments(Setter::name, args, nargs, kwnames, {"path", Setter::parameter}, 2, argv) ||
      !str_argument(Setter::name, "path", argv[0], path)) {
    return nullptr;
  }
  typename Setter::Value value{};
  // Runs before the two-tier rule, so a value of the wrong type is reported as such even when the
  // builder no longer takes flat properties.
  if (!Setter::convert(argv[1], value)) return nullptr;
  // A flat property is one name: the DATA grammar has no dotted flat entry, so a dotted
  // path here would write a source that does not parse. A word reserved in DATA names what
  // the source can still write under it: an object (`global = { ... }`, which the DATA
  // analysis takes) and a list (a group-array line, `builder_list_roots`).
  constexpr bool reserved_names = [] {
    // Only the list and object setters declare `takes_reserved_names`. The `requires` test makes
    // it optional, so a setter without it compiles and counts as false.
    if constexpr (requires { Setter::takes_reserved_names; }) return Setter::takes_reserved_names;
    return false;
  }();
  // The two-tier rule comes first: after a table or group array, a bad name gets the two-tier
  // message and not one about the name.
  if (!flat_allowed(self, path) || !(reserved_names ? check_identifier(path) : check_entry_name(path))) {
    return nullptr;
  }
  // Reached by `set_array` and `set_object` alone. It needs the state as it stands before this
  // entry is appended.
  if (reserved_names && !check_first_setting(state_of(self), path)) return nullptr;
  std::string text;
  bool written = false;
  // Picks the three-argument `write` where the setter has one, as the list and object setters do.
  // The scalar setters have no inner places to name and take two arguments.
  if constexpr (requires { Setter::write(value, text, path); }) {
    written = Setter::write(value, text, path);  // a container names its items' places
  } else {
    written = Setter::write(value, text);
  }
  // `write` has set the Python error by now; the half-built `text` dies with this call.
  if (!written) return nullptr;
  // The first change to the state, after everything that can refuse the call. `path` is a view
  // onto text the builder does not own, so it is copied. The entry goes to the end, which keeps
  // the order of the calls.
  state_of(self).flat.emplace_back(std::string(path), std::move(text));
  // Returning the builder itself allows chained calls, `b.set_int("a", 1).set_bool("b", True)`.
  // The caller receives its own reference, hence the increment.
  return Py_NewRef(self);
}

// The shape `flat_setter` expects of a setter: the method's name and parameter for messages, a
// default-constructible `Value`, a `convert` that sets the Python error when it fails, and a
// `write` that appends source text or raises. A new setter also needs its entry in `g_methods`.
struct StringSetter {
  static constexpr const char* name = "set_string";
  static constexpr const char* parameter = "value";
  using Value = std::string_view;
  static bool convert(PyObject* obj, Value& out) { return str_argument(name, parameter, obj, out); }
  static bool write(Value v, std::string& text) {
    append_zelk_string_literal(text, v);
    return true;
  }
};

template <const char* Name, long long Min, long long Max, bool LongSuffix>
struct IntegerSetter {
  static constexpr const char* name = Name;
  static constexpr const char* parameter = "value";
  using Value = long long;
  // The bounds go into the conversion, so `write` receives a value that already fits the target
  // type and has nothing left to refuse.
  static bool convert(PyObject* obj, Value& out) { return int_argument(name, parameter, obj, Min, Max, out); }
  static bool write(Value v, std::string& text) {
    text += std::to_string(v);
    // The same number gives different text by setter: 5 becomes `5` through `set_int` and `5L`
    // through `set_long`.
    if (LongSuffix) text += 'L';
    return true;
  }
};

// Named arrays because a string literal cannot be a template argument; an array with static
// storage can.
constexpr char kSetInt[] = "set_int";
constexpr char kSetLong[] = "set_long";
using IntSetter = IntegerSetter<kSetInt, std::numeric_limits<std::int32_t>::min(),
                                std::numeric_limits<std::int32_t>::max(), false>;
using LongSetter = IntegerSetter<kSetLong, std::numeric_limits<std::int64_t>::min(),
                                 std::numeric_limits<std::int64_t>::max(), true>;

// Shares its conversion with `DoubleSetter`; the two differ only in the function that writes the
// text. That function's result is passed on, so it can still refuse a converted value.
struct FloatSetter {
  static constexpr const char* name = "set_float";
  static constexpr const char* parameter = "value";
  using Value = double;
  static bool convert(PyObject* obj, Value& out) { return float_argument(name, parameter, obj, out); }
  static bool write(Value v, std::string& text) { return append_float_text(text, v); }
};

struct DoubleSetter {
  static constexpr const char* name = "set_double";
  static constexpr const char* parameter = "value";
  using Value = double;
  static bool convert(PyObject* obj, Value& out) { return float_argument(name, parameter, obj, out); }
  static bool write(Value v, std::string& text) { return append_double_text(text, v); }
};

struct BoolSetter {
  static constexpr const char* name = "set_bool";
  static constexpr const char* parameter = "value";
  using Value = bool;
  static bool convert(PyObject* obj, Value& out) { return bool_argument(name, parameter, obj, out); }
  static bool write(Value v, std::string& text) {
    // The source's spelling is lower case, unlike Python's own `True` and `False`.
    text += v ? "true" : "false";
    return true;
  }
};

struct DateSetter {
  static constexpr const char* name = "set_date";
  static constexpr const char* parameter = "value";
  using Value = std::string_view;
  static bool convert(PyObject* obj, Value& out) { return str_argument(name, parameter, obj, out); }
  static bool write(Value v, std::string& text) {
    // The text is written without quotes below, so this check is what keeps anything but a date
    // literal out of the source. A fault carries the reason, which ends the message.
    if (auto fault = date_literal_fault(v)) {
      return raise_false(zelk_error("[zelk] Invalid date '" + std::string(v) + "': " + *fault));
    }
    text += v;
    return true;
  }
};

struct TimestampSetter {
  static constexpr const char* name = "set_timestamp";
  static constexpr const char* parameter = "value";
  using Value = std::string_view;
  static bool convert(PyObject* obj, Value& out) { return str_argument(name, parameter, obj, out); }
  static bool write(Value v, std::string& text) {
    // As with dates, the accepted text goes into the source bare and exactly as given, so it must
    // be checked before it is appended.
    if (auto fault = timestamp_literal_fault(v)) {
      return raise_false(zelk_error("[zelk] Invalid timestamp '" + std::string(v) + "': " + *fault));
    }
    text += v;
    return true;
  }
};

struct HexColorSetter {
  static constexpr const char* name = "set_hex_color";
  static constexpr const char* parameter = "value";
  using Value = std::string_view;
  static bool convert(PyObject* obj, Value& out) { return str_argument(name, parameter, obj, out); }
  static bool write(Value v, std::string& text) {
    // The empty test has to come first: `v[0]` may be read only when there is a character. A
    // missing `#` gets its own message because it is a different mistake from bad digits.
    if (v.empty() || v[0] != '#') return raise_false(zelk_error("[zelk] Hex color must start with '#'"));
    if (!is_hex_color_literal(v)) {
      return raise_false(zelk_error("[zelk] Invalid hex color '" + std::string(v) +
                                    "': expected '#' and at most 8 hex digits"));
    }
    // Runs on texts that already passed the general literal test, and names what is still wrong
    // with their form.
    if (auto fault = hex_color_form_fault(v)) {
      return raise_false(zelk_error("[zelk] Invalid hex color '" + std::string(v) + "': " + *fault));
    }
    text += v;
    return true;
  }
};

struct BlobSetter {
  static constexpr const char* name = "set_blob";
  static constexpr const char* parameter = "base64_data";
  using Value = std::string_view;
  static bool convert(PyObject* obj, Value& out) { return str_argument(name, parameter, obj, out); }
  static bool write(Value v, std::string& text) {
    // Decoding serves as the check alone: the bytes are dropped and the caller's own text is
    // written. `aGk=` gives `b:("aGk=")`.
    if (auto decoded = base64_decode(v); !decoded) {
      return raise_false(zelk_error("[zelk] Invalid base64 blob data: " + decoded.error()));
    }
    // Base64 text holds no character a string literal must escape.
    text += "b:(\"";
    text += v;
    text += "\")";
    return true;
  }
};

struct RegexSetter {
  static constexpr const char* name = "set_regex";
  static constexpr const char* parameter = "pattern";
  using Value = std::string_view;
  static bool convert(PyObject* obj, Value& out) { return str_argument(name, parameter, obj, out); }
  static bool write(Value v, std::string& text) {
    // The pattern is written as a string literal inside the wrapper, so quotes in it are escaped
    // by the same rules as in `set_string`.
    text += "r:(";
    append_zelk_string_literal(text, v);
    text += ')';
    return true;
  }
};

// A list value: "[a, b]" or "t:(a, b)".
template <bool Tuple>
struct ListSetter {
  static constexpr const char* name = Tuple ? "set_tuple" : "set_array";
  static constexpr const char* parameter = "items";
  // True for arrays only, because a list under a reserved word can be written as a group-array
  // line. A tuple has no such second spelling, so its name must pass `check_entry_name`.
  static constexpr bool takes_reserved_names = !Tuple;
  using Value = PyObject*;
  static bool convert(PyObject* obj, Value& out) {
    // Stored without taking a reference: the caller of the method keeps its arguments alive until
    // the method returns.
    out = obj;
    return list_argument(name, parameter, obj);
  }
  static bool write(Value list, std::string& text, std::string_view path) {
    // Checked before any text is written. Six items pass and seven are refused; an empty list
    // passes as well and gives `t:()`. The message spells the limit out, so it must change
    // together with `kMaxTupleItems`.
    if (Tuple && static_cast<std::size_t>(PyList_Size(list)) > kMaxTupleItems) {
      return raise_false(zelk_error("[zelk] Tuples may have at most 6 elements"));
    }
    text += Tuple ? "t:(" : "[";
    // The path goes along so that an error about an item can say where the item stands.
    if (!append_scalar_items(list, text, path)) return false;
    text += Tuple ? ")" : "]";
    return true;
  }
};

struct ObjectSetter {
  static constexpr const char* name = "set_object";
  static constexpr const char* parameter = "props";
  static constexpr bool takes_reserved_names = true;
  using Value = PyObject*;
  static bool convert(PyObject* obj, Value& out) {
    out = obj;
    return dict_argument(name, parameter, obj);
  }
  // `format_object` supplies the whole literal, braces included, so nothing is added around it.
  static bool write(Value dict, std::string& text, std::string_view path) {
    return format_object(dict, text, ValuePlace{path});
  }
};

// set_enum(path, enum_name, field_name): "Enum.Field".
PyObject* set_enum(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Follows the steps of `flat_setter`, written out because it takes three arguments instead of
  // two.
  Borrow hold = Borrow::exclusive(as_builder(self)->borrow);
  if (!hold.ok()) return nullptr;
  PyObject* argv[3] = {nullptr, nullptr, nullptr};
  std::string_view path, enum_name, field_name;
  if (!bind_arguments("set_enum", args, nargs, kwnames, {"path", "enum_name", "field_name"}, 3, argv) ||
      !str_argument("set_enum", "path", argv[0], path) ||
      !str_argument("set_enum", "enum_name", argv[1], enum_name) ||
      !str_argument("set_enum", "field_name", argv[2], field_name)) {
    return nullptr;
  }
  // The reference is checked by its two names alone; the builder's state is not passed in. So
  // `set_enum` may come before the `add_enum` that defines the enum.
  if (!flat_allowed(self, path) || !check_entry_name(path) || !check_enum_reference(enum_name, field_name)) {
    return nullptr;
  }
  // Written without quotes, so that it reads as a reference and not as a string: `Level` and
  // `High` give `Level.High`.
  std::string text(enum_name);
  text += '.';
  text += field_name;
  state_of(self).flat.emplace_back(std::string(path), std::move(text));
  return Py_NewRef(self);
}

// ---- CONFIG and ENUMS ---------------------------------------------------------------------------

PyObject* set_config(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // There is no two-tier check in this method: config keys may still be added after tables and
  // group arrays.
  Borrow hold = Borrow::exclusive(as_builder(self)->borrow);
  if (!hold.ok()) return nullptr;
  PyObject* argv[2] = {nullptr, nullptr};
  std::string_view key, value;
  if (!bind_arguments("set_config", args, nargs, kwnames, {"key", "value"}, 2, argv) ||
      !str_argument("set_config", "key", argv[0], key) || !str_argument("set_config", "value", argv[1], value)) {
    return nullptr;
  }
  // Tested apart from the identifier check below so that an empty key gets a message of its own.
  if (key.empty()) return zelk_error("[zelk] Config key cannot be empty").raise();
  if (!check_identifier(key)) return nullptr;
  // The state keeps the value as finished source text, already quoted and escaped. Code that reads
  // `config` must not quote it again.
  state_of(self).config.emplace_back(std::string(key), zelk_string_literal(value));
  return Py_NewRef(self);
}

// Turns one item of the `fields` list into a name with an optional number: `"Low"` gives no
// number, `("High", 5)` gives 5. On failure the Python error is set and `out` is left alone.
bool enum_field(PyObject* item, EnumFieldText& out) {
  std::string_view name;
  if (PyUnicode_Check(item)) {
    if (!str_argument("add_enum", "fields", item, name) || !check_enum_name(name)) return false;
    out = {std::string(name), std::nullopt};
    return true;
  }
  if (!PyTuple_Check(item)) return raise_false(zelk_error("[zelk] Enum fields must be strings or (name, int) tuples"));
  if (PyTuple_Size(item) != 2) return raise_false(zelk_error("[zelk] Enum field tuple must be (name, value)"));
  // Both references are borrowed from the tuple, which the caller's hold on `item` keeps alive.
  PyObject* name_obj = PyTuple_GetItem(item, 0);
  PyObject* value_obj = PyTuple_GetItem(item, 1);
  long long value = 0;
  if (!str_argument("add_enum", "name", name_obj, name) ||
      !int_argument("add_enum", "value", value_obj, std::numeric_limits<std::int32_t>::min(),
                    std::numeric_limits<std::int32_t>::max(), value) ||
      !check_enum_name(name)) {
    return false;
  }
  // The cast loses nothing, since `int_argument` was given the 32-bit bounds above.
  out = {std::string(name), static_cast<std::int32_t>(value)};
  return true;
}

PyObject* add_enum(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Borrow hold = Borrow::exclusive(as_builder(self)->borrow);
  if (!hold.ok()) return nullptr;
  PyObject* argv[2] = {nullptr, nullptr};
  std::string_view name;
  if (!bind_arguments("add_enum", args, nargs, kwnames, {"name", "fields"}, 2, argv) ||
      !str_argument("add_enum", "name", argv[0], name) || !list_argument("add_enum", "fields", argv[1])) {
    return nullptr;
  }
  if (name.empty()) return zelk_error("[zelk] Enum name cannot be empty").raise();
  PyObject* list = argv[1];
  // Refused here, before the loop, which would otherwise run zero times and add an enum without
  // fields.
  if (PyList_Size(list) == 0) return zelk_error("[zelk] Enum must have at least one field").raise();
  if (!check_enum_name(name)) return nullptr;
  // Fields are gathered in a local, so a bad third field leaves no trace of the first two in the
  // builder.
  std::vector<EnumFieldText> fields;
  // The size is read on each turn, so the index stays inside the list even if it changes while an
  // item is being converted.
  for (Py_ssize_t i = 0; i < PyList_Size(list); ++i) {
    PyRef item = PyRef::borrow(PyList_GetItem(list, i));
    if (!item) return nullptr;
    EnumFieldText field;
    if (!enum_field(item.get(), field)) return nullptr;
    fields.push_back(std::move(field));
  }
  state_of(self).enums.emplace_back(std::string(name), std::move(fields));
  return Py_NewRef(self);
}

// ---- tier 2 -------------------------------------------------------------------------------------

// Whether `inner` is `outer` or lies under it (`outer` followed by a dot).
bool path_within(std::string_view inner, std::string_view outer) {
  // The size comparison comes first and keeps the last index in range. `server.port` lies within
  // `server`, because the character after the prefix is a dot; `servers` does not, because it is
  // an `s`.
  return inner.size() >= outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
         (inner.size() == outer.size() || inner[outer.size()] == '.');
}

// The source writes every table before every group array, so a table that writes where a
// group array added before it stands (its path, a path above it or below one of its
// members) would lose to that array, the reverse of the calls' order: refused at the call.
bool table_after_arrays_allowed(const BuilderState& state, std::string_view path, const std::vector<TextPair>& entries) {
  // Only arrays added earlier can collide. An array added after a table needs no such check, since
  // the written order then matches the order of the calls.
  for (const auto& array : state.arrays) {
    const std::string_view at = array.first;
    // With an array at `a.b`, a table at `a.b` or `a.b.x` is refused by the first test. A table at
    // `a` passes it and is then judged by its members: `b` collides, `c` does not.
    const bool collides = path_within(path, at) || std::any_of(entries.begin(), entries.end(), [&](const TextPair& e) {
                            const std::string member = std::string(path) + "." + e.first;
                            // Both directions count. The member may lie at or under the array, or
                            // the array may lie under the member: an array at `a.b.c` is refused a
                            // table `a` with a member `b`.
                            return path_within(member, at) || path_within(at, member);
                          });
    if (collides) {
      return raise_false(zelk_error("[zelk] Table '" + std::string(path) + "' writes where the group array '" +
                                    array.first +
                                    "' added before it stands; tables are written before group arrays, so add the "
                                    "table first or use another path"));
    }
  }
  return true;
}

// Checks one property and adds it to the caller's local list, not to the builder. Both sources of
// properties, the `props` dict and the extra keywords, pass through here and so obey the same
// rules.
bool table_entry(std::string_view path, PyObject* key, PyObject* value, std::vector<TextPair>& entries) {
  std::string_view name;
  // A table line takes any name as a member's but true and false, keywords included.
  if (!str_argument("with_table_properties", "key", key, name) || !check_identifier(name)) return false;
  std::string text;
  // The place handed on is the full one, table path and member name, so an error names the
  // property and not just the table.
  if (!format_scalar(value, text, ValuePlace{path}.member(name))) return false;
  entries.emplace_back(std::string(name), std::move(text));
  return true;
}

PyObject* with_table_properties(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Borrow hold = Borrow::exclusive(as_builder(self)->borrow);
  if (!hold.ok()) return nullptr;
  // Parsed by hand because unknown keywords are properties here and not mistakes. `nargs` counts
  // positional arguments alone.
  if (nargs > 2) {
    PyErr_Format(PyExc_TypeError, "with_table_properties() takes at most 2 positional arguments (%zd given)", nargs);
    return nullptr;
  }
  PyObject* path_obj = nargs > 0 ? args[0] : nullptr;
  PyObject* props = nargs > 1 ? args[1] : nullptr;
  // Keyword arguments other than `path` and `props` are properties, in call order.
  std::vector<std::pair<PyObject*, PyObject*>> extra;
  const Py_ssize_t nkw = kwnames != nullptr ? PyTuple_Size(kwnames) : 0;
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    PyObject* key = PyTuple_GetItem(kwnames, k);
    // In this calling convention the keyword values follow the positional ones in `args`, in the
    // order of `kwnames`. With one positional argument, the first keyword's value is `args[1]`.
    PyObject* value = args[nargs + k];
    PyObject** slot = nullptr;
    // These two words are taken by the parameters, so a property called `path` or `props` has to
    // be given inside the dict: `props={"path": "x"}`.
    if (PyUnicode_CompareWithASCIIString(key, "path") == 0) slot = &path_obj;
    if (PyUnicode_CompareWithASCIIString(key, "props") == 0) slot = &props;
    if (slot == nullptr) {
      extra.emplace_back(key, value);
      continue;
    }
    // A filled slot means the argument came twice, by position and by keyword. An explicit None
    // fills the slot too, as it is not a null pointer.
    if (*slot != nullptr) {
      PyErr_Format(PyExc_TypeError, "with_table_properties() got multiple values for argument '%U'", key);
      return nullptr;
    }
    *slot = value;
  }
  if (path_obj == nullptr) {
    PyErr_SetString(PyExc_TypeError, "with_table_properties() missing required argument 'path' (pos 1)");
    return nullptr;
  }
  std::string_view path;
  if (!str_argument("with_table_properties", "path", path_obj, path)) return nullptr;
  // Done after the keywords are sorted out; if None became null earlier, a None by position
  // followed by `props=` would go unnoticed as a double argument.
  if (props == Py_None) props = nullptr;
  if (props != nullptr && !dict_argument("with_table_properties", "props", props)) return nullptr;
  if (path.empty()) return zelk_error("[zelk] Table path cannot be empty").raise();
  if (!check_dotted_identifier(path)) return nullptr;
  std::vector<TextPair> entries;
  if (props != nullptr) {
    // A new list of pairs, which stays the same if code run during formatting changes the dict. It
    // also keeps the keys and values alive while views onto them are in use.
    PyRef items = PyRef::steal(PyDict_Items(props));
    if (!items) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_Size(items.get()); ++i) {
      // Borrowed from `items`, which this call owns until the loop is over.
      PyObject* pair = PyList_GetItem(items.get(), i);
      if (!table_entry(path, PyTuple_GetItem(pair, 0), PyTuple_GetItem(pair, 1), entries)) return nullptr;
    }
  }
  // Keyword properties come after those of the dict, in call order. Nothing here merges names:
  // with `props={"port": 1}` and `port=2`, both entries are kept, the keyword's last.
  for (const auto& [key, value] : extra) {
    if (!table_entry(path, key, value, entries)) return nullptr;
  }
  // Catches a call without properties, an empty dict and `props=None` without keywords alike.
  if (entries.empty()) return zelk_error("[zelk] with_table_properties requires at least one property").raise();
  BuilderState& state = state_of(self);
  // The last check, because it needs the finished member names. It must stay ahead of the next
  // statement, which moves `entries` away.
  if (!table_after_arrays_allowed(state, path, entries)) return nullptr;
  state.tables.emplace_back(std::string(path), std::move(entries));
  // Set only once the table is in, so a refused call leaves the flat setters usable.
  state.grouped = true;
  return Py_NewRef(self);
}

PyObject* with_group_array(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Borrow hold = Borrow::exclusive(as_builder(self)->borrow);
  if (!hold.ok()) return nullptr;
  PyObject* argv[2] = {nullptr, nullptr};
  std::string_view path;
  if (!bind_arguments("with_group_array", args, nargs, kwnames, {"path", "items"}, 2, argv) ||
      !str_argument("with_group_array", "path", argv[0], path) ||
      !list_argument("with_group_array", "items", argv[1])) {
    return nullptr;
  }
  if (path.empty()) return zelk_error("[zelk] Group array path cannot be empty").raise();
  if (!check_dotted_identifier(path)) return nullptr;
  std::vector<std::string> items;
  PyObject* list = argv[1];
  for (Py_ssize_t i = 0; i < PyList_Size(list); ++i) {
    PyRef item = PyRef::borrow(PyList_GetItem(list, i));
    if (!item) return nullptr;
    std::string text;
    // The position goes into the place, so an error can point at the item within the array.
    const ValuePlace place = ValuePlace{path}.item(static_cast<std::size_t>(i));
    // A dict becomes an inline object literal and everything else must be a scalar. Both write
    // into `text`, which is dropped if they fail.
    if (!(PyDict_Check(item.get()) ? format_object(item.get(), text, place) : format_scalar(item.get(), text, place))) {
      return nullptr;
    }
    items.push_back(std::move(text));
  }
  BuilderState& state = state_of(self);
  // An empty `items` list is accepted and stored as an array without items. Unlike the table
  // methods, this one needs no collision check, as arrays are written after tables anyway.
  state.arrays.emplace_back(std::string(path), std::move(items));
  state.grouped = true;
  return Py_NewRef(self);
}

PyObject* with_raw_table_properties(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Borrow hold = Borrow::exclusive(as_builder(self)->borrow);
  if (!hold.ok()) return nullptr;
  PyObject* argv[2] = {nullptr, nullptr};
  std::string_view path;
  std::vector<TextPair> entries;
  // The pairs are read straight into `entries` as text; the values do not pass through
  // `format_scalar` as those of `with_table_properties` do.
  if (!bind_arguments("_with_raw_table_properties", args, nargs, kwnames, {"path", "raw_props"}, 2, argv) ||
      !str_argument("_with_raw_table_properties", "path", argv[0], path) ||
      !read_text_pairs(argv[1], "_with_raw_table_properties", "raw_props", entries)) {
    return nullptr;
  }
  if (path.empty()) return zelk_error("[zelk] Table path cannot be empty").raise();
  if (entries.empty()) return zelk_error("[zelk] raw_props cannot be empty").raise();
  if (!check_dotted_identifier(path)) return nullptr;
  // All pairs are checked before one is stored, so a bad last entry keeps the whole block out.
  for (const TextPair& entry : entries) {
    if (!check_identifier(entry.first)) return nullptr;
    // The texts are used as written, so each must be one value: a text that closes the
    // entry or the section could add entries or sections of its own.
    if (!is_single_value_text(entry.second)) {
      return zelk_error("[zelk] Raw property value for '" + entry.first + "' is not a single value: " + entry.second)
          .raise();
    }
  }
  BuilderState& state = state_of(self);
  // Raw tables go into the same list as the others and are written before the arrays too, so the
  // same collision rule applies.
  if (!table_after_arrays_allowed(state, path, entries)) return nullptr;
  state.tables.emplace_back(std::string(path), std::move(entries));
  state.grouped = true;
  return Py_NewRef(self);
}

PyObject* reset(PyObject* self, PyObject*) {
  Borrow hold = Borrow::exclusive(as_builder(self)->borrow);
  if (!hold.ok()) return nullptr;
  // Replaces the whole state in one step, the `grouped` mark included, so flat setters work again.
  // A field added to `BuilderState` is then reset without a change here.
  state_of(self) = BuilderState{};
  // Returns None and not the builder, so a reset cannot be chained the way the adding methods can.
  Py_RETURN_NONE;
}

PyObject* reset_grouped(PyObject* self, PyObject*) {
  Borrow hold = Borrow::exclusive(as_builder(self)->borrow);
  if (!hold.ok()) return nullptr;
  BuilderState& state = state_of(self);
  state.tables.clear();
  state.arrays.clear();
  // Must go together with the two clears: left set, it would make the setters refuse flat
  // properties although no tier-2 data remains.
  state.grouped = false;
  Py_RETURN_NONE;
}

// ---- output ------------------------------------------------------------------------------------

PyObject* serialize(PyObject* self, PyObject*) {
  // A shared hold is enough for reading. It is refused while an adding method holds the builder,
  // for example when a `__float__` run by `set_float` calls `serialize`.
  Borrow hold = Borrow::shared(as_builder(self)->borrow);
  if (!hold.ok()) return nullptr;
  return make_str(serialize_builder(state_of(self))).release();
}

// The common part of `to_database` and `try_to_database`. It reports a load failure inside the
// Outcome, not as a Python error, so that each of the two can deliver it in its own way.
Outcome to_database_body(PyObject* self) {
  Borrow hold = Borrow::shared(as_builder(self)->borrow);
  // An Outcome with neither error nor value stands for a refused borrow.
  if (!hold.ok()) return Outcome{};
  // The database is loaded from the same text `serialize` returns, so what the builder holds has
  // to pass the loader like any other source.
  std::string source = serialize_builder(state_of(self));
  QelLoader loader;
  Result<QelData> data = loader.load_from_str(source);
  if (!data) return Outcome::fail(to_zelk_error("to_database", data.error()));
  // The text alone cannot say that a group-array line was set as a plain list, so the names come
  // from the builder. This has to happen before the data is moved into the database.
  data.value().hold_as_lists(builder_list_roots(state_of(self)));
  return Outcome::of(database_new(std::move(data).value()));
}

PyObject* to_database(PyObject* self, PyObject*) { return raise_outcome(to_database_body(self)); }
PyObject* try_to_database(PyObject* self, PyObject*) {
  // The empty Outcome is sorted out before `result_of`, as it holds nothing that could be wrapped.
  Outcome outcome = to_database_body(self);
  if (!outcome.error && !outcome.value) return nullptr;  // the borrow was refused
  return result_of(std::move(outcome));
}

PyObject* builder_repr(PyObject* self) {
  Borrow hold = Borrow::shared(as_builder(self)->borrow);
  if (!hold.ok()) return nullptr;
  const BuilderState& s = state_of(self);
  // The numbers count entries, not their contents: one `with_table_properties` call with three
  // properties adds 1 to `tables`. Config keys and enums are not shown.
  return PyUnicode_FromFormat("ZelkBuilder(flat=%zu, tables=%zu, arrays=%zu)", s.flat.size(), s.tables.size(),
                              s.arrays.size());
}

// ---- pickling ----------------------------------------------------------------------------------

PyObject* getstate(PyObject* self, PyObject*) {
  Borrow hold = Borrow::shared(as_builder(self)->borrow);
  if (!hold.ok()) return nullptr;
  return builder_state_to_python(state_of(self));
}

PyObject* reduce(PyObject* self, PyObject*) {
  Borrow hold = Borrow::shared(as_builder(self)->borrow);
  if (!hold.ok()) return nullptr;
  // The same state `getstate` gives, packed with the type and the constructor's arguments as
  // pickle expects them from `__reduce__`.
  PyRef state = PyRef::steal(builder_state_to_python(state_of(self)));
  // Empty because `builder_new` takes no arguments; the contents travel in the third item.
  PyRef no_args = PyRef::steal(PyTuple_New(0));
  if (!state || !no_args) return nullptr;
  // `PyTuple_Pack` takes references of its own, so the two local ones can be released on return.
  return PyTuple_Pack(3, reinterpret_cast<PyObject*>(Py_TYPE(self)), no_args.get(), state.get());
}

PyObject* setstate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Borrow hold = Borrow::exclusive(as_builder(self)->borrow);
  if (!hold.ok()) return nullptr;
  PyObject* arg = nullptr;
  if (!bind_arguments("__setstate__", args, nargs, kwnames, {"state"}, 1, &arg)) return nullptr;
  // Read into a local first: a malformed state raises and leaves the builder as it was. On success
  // the move replaces what the builder held, it does not add to it.
  BuilderState state;
  if (!builder_state_from_python(arg, state)) return nullptr;
  state_of(self) = std::move(state);
  Py_RETURN_NONE;
}

// ---- the type ----------------------------------------------------------------------------------

PyObject* builder_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  // The list of parameter names is empty, so the constructor accepts no arguments.
  if (!parse_arguments("ZelkBuilder", args, kwargs, {}, nullptr)) return nullptr;
  // Asks the type for its allocator instead of reading the type struct, whose layout the limited C
  // API hides.
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  PyObject* obj = alloc(type, 0);
  if (obj == nullptr) return nullptr;
  // The allocator returns zeroed memory, which is not yet a C++ object; using the vectors and
  // strings in it before this line would be undefined.
  new (&as_builder(obj)->state) BuilderState();
  // Zero means that nobody holds the builder.
  as_builder(obj)->borrow = 0;
  return obj;
}

// Destroys the state before the memory goes, since afterwards its strings and vectors would leak.
// No borrow is needed: a running method's caller holds a reference, so this cannot run during a
// call.
void builder_dealloc(PyObject* self) {
  as_builder(self)->state.~BuilderState();
  free_instance(self);
}

// Must match the functions' parameters (`self, args, nargs, kwnames`). `ZELK_METHOD` casts the
// real signature away, so the compiler does not notice a wrong flag; entries with `METH_NOARGS`
// need functions of two parameters.
constexpr int kCall = METH_FASTCALL | METH_KEYWORDS;

// Static because the type goes on pointing at the table after it is made. The first line of each
// text, up to `--` and a blank line, is what Python reads as the method's signature for `help()`
// and `inspect`, so it must agree with the names the method binds. The null entry ends the table.
PyMethodDef g_methods[] = {
    {"set_config", ZELK_METHOD(set_config), kCall,
     "set_config($self, key, value)\n--\n\nAdd a key to the `@CONFIG` section.\n\n"
     "    b.set_config(\"version\", \"1.0.0\")   # version -> \"1.0.0\""},
    {"add_enum", ZELK_METHOD(add_enum), kCall,
     "add_enum($self, name, fields)\n--\n\nAdd an enum to the `@ENUMS` section.\n\n"
     "`fields` is a list of names (numbered automatically) or a list of (name, int) tuples.\n\n"
     "    b.add_enum(\"Level\", [\"Low\", (\"High\", 5)])   # Level { Low, High = 5 }"},
    {"set_string", ZELK_METHOD(flat_setter<StringSetter>), kCall,
     "set_string($self, path, value)\n--\n\nAdd a string flat property. Must be called before any `with_*` call."},
    {"set_int", ZELK_METHOD(flat_setter<IntSetter>), kCall,
     "set_int($self, path, value)\n--\n\nAdd an integer flat property."},
    {"set_long", ZELK_METHOD(flat_setter<LongSetter>), kCall,
     "set_long($self, path, value)\n--\n\nAdd a 64-bit integer flat property, explicitly typed as Long.\n\n"
     "Values beyond the 32-bit range are promoted to Long by the parser anyway, but a small\n"
     "value would re-parse as Int: the `L` suffix pins the type to Long."},
    {"set_float", ZELK_METHOD(flat_setter<FloatSetter>), kCall,
     "set_float($self, path, value)\n--\n\nAdd a float flat property."},
    {"set_double", ZELK_METHOD(flat_setter<DoubleSetter>), kCall,
     "set_double($self, path, value)\n--\n\nAdd a double flat property."},
    {"set_bool", ZELK_METHOD(flat_setter<BoolSetter>), kCall,
     "set_bool($self, path, value)\n--\n\nAdd a boolean flat property."},
    {"set_date", ZELK_METHOD(flat_setter<DateSetter>), kCall,
     "set_date($self, path, value)\n--\n\nAdd a date flat property. The value must be in the form YYYY-MM-DD."},
    {"set_timestamp", ZELK_METHOD(flat_setter<TimestampSetter>), kCall,
     "set_timestamp($self, path, value)\n--\n\nAdd a timestamp flat property. The value must be ISO 8601."},
    {"set_hex_color", ZELK_METHOD(flat_setter<HexColorSetter>), kCall,
     "set_hex_color($self, path, value)\n--\n\nAdd a hex color flat property. The value must start with \"#\"."},
    {"set_blob", ZELK_METHOD(flat_setter<BlobSetter>), kCall,
     "set_blob($self, path, base64_data)\n--\n\nAdd a blob flat property. The data must be valid base64."},
    {"set_regex", ZELK_METHOD(flat_setter<RegexSetter>), kCall,
     "set_regex($self, path, pattern)\n--\n\nAdd a regex flat property."},
    {"set_enum", ZELK_METHOD(set_enum), kCall,
     "set_enum($self, path, enum_name, field_name)\n--\n\nAdd an enum reference flat property.\n\n"
     "    b.set_enum(\"level\", \"Level\", \"High\")   # level = Level.High"},
    {"set_array", ZELK_METHOD(flat_setter<ListSetter<false>>), kCall,
     "set_array($self, path, items)\n--\n\nAdd a flat array property. Under a word no flat entry may carry\n"
     "(`global`, `if`) the source writes it as a group-array line (`if:: 1, 2`), its\n"
     "one spelling; `to_database` still holds it as the list it was set as.\n\n"
     "    b.set_array(\"ports\", [80, 443])   # ports = [80, 443]"},
    {"set_tuple", ZELK_METHOD(flat_setter<ListSetter<true>>), kCall,
     "set_tuple($self, path, items)\n--\n\nAdd a tuple flat property. Maximum 6 elements.\n\n"
     "    b.set_tuple(\"origin\", [0, 0])   # origin = t:(0, 0)"},
    {"set_object", ZELK_METHOD(flat_setter<ObjectSetter>), kCall,
     "set_object($self, path, props)\n--\n\nAdd an inline object literal flat property.\n\n"
     "    b.set_object(\"db\", {\"host\": \"localhost\"})   # db = { host = \"localhost\" }"},
    {"with_table_properties", ZELK_METHOD(with_table_properties), kCall,
     "with_table_properties($self, path, props=None, **kwargs)\n--\n\n"
     "Add a table property block (single-colon syntax). Once called, no further flat\n"
     "properties may be added.\n\n"
     "    b.with_table_properties(\"server\", {\"host\": \"0.0.0.0\"}, port=8080)\n"
     "    # server: host = \"0.0.0.0\", port = 8080"},
    {"with_group_array", ZELK_METHOD(with_group_array), kCall,
     "with_group_array($self, path, items)\n--\n\nAdd a group array (double-colon syntax). Once called, no further\n"
     "flat properties may be added.\n\n"
     "    b.with_group_array(\"tags\", [\"a\", \"b\"])   # tags:: \"a\", \"b\""},
    {"_with_raw_table_properties", ZELK_METHOD(with_raw_table_properties), kCall,
     "_with_raw_table_properties($self, path, raw_props)\n--\n\nInternal method used by the Python ML layer.\n\n"
     "Accepts pre-formatted value strings, so that blob and other special types can be stored\n"
     "in table property groups without the dict formatter, which only handles scalars."},
    {"reset_grouped", ZELK_METHOD(reset_grouped), METH_NOARGS,
     "reset_grouped($self)\n--\n\nResets all tier-2 grouped data. Flat properties and config are kept."},
    {"reset", ZELK_METHOD(reset), METH_NOARGS,
     "reset($self)\n--\n\nResets the entire builder to its initial empty state."},
    {"serialize", ZELK_METHOD(serialize), METH_NOARGS,
     "serialize($self)\n--\n\nSerialize all sections to a `.zelk` source string."},
    {"to_database", ZELK_METHOD(to_database), METH_NOARGS,
     "to_database($self)\n--\n\nBuild and load the database. Raises `ZelkError` on failure."},
    {"try_to_database", ZELK_METHOD(try_to_database), METH_NOARGS,
     "try_to_database($self)\n--\n\nBuild and load the database \xE2\x80\x94 railway variant. Never raises."},
    {"__getstate__", ZELK_METHOD(getstate), METH_NOARGS, "__getstate__($self)\n--\n\n"},
    {"__setstate__", ZELK_METHOD(setstate), kCall, "__setstate__($self, state)\n--\n\n"},
    {"__reduce__", ZELK_METHOD(reduce), METH_NOARGS,
     "__reduce__($self)\n--\n\nEnables `pickle.dumps` / `pickle.loads` of a builder, and so everything built on\n"
     "pickle (`multiprocessing`, `copy.deepcopy`, `joblib` caching). Pickle calls the\n"
     "no-argument constructor for a fresh empty builder, then `__setstate__(state)` to fill it."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Makes the type on the first call and returns the same one afterwards. The pointer is lent, so a
// caller that stores it must take its own reference. If creation fails the result is null and the
// next call tries again.
PyObject* builder_type() {
  if (g_builder_type == nullptr) {
    PyType_Slot slots[] = {
        {Py_tp_new, ZELK_SLOT(builder_new)},
        {Py_tp_dealloc, reinterpret_cast<void*>(builder_dealloc)},
        {Py_tp_methods, g_methods},
        {Py_tp_repr, ZELK_SLOT(builder_repr)},
        {Py_tp_doc, const_cast<char*>(kBuilderDoc)},
        {0, nullptr},
    };
    // The dotted name gives the type its `__module__` and `__name__`, by which pickle finds it
    // again, so it must stay importable under that name. Without the base-type flag Python code
    // cannot subclass it, and the size covers the C++ fields as well as the object header.
    PyType_Spec spec = {"tallowcrest.zelk.ZelkBuilder", sizeof(BuilderObject), 0, Py_TPFLAGS_DEFAULT, slots};
    g_builder_type = make_type(&spec);
  }
  return g_builder_type;
}

}  // namespace zelk::py
