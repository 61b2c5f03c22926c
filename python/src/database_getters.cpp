// ZelkDatabase: the typed getters, get_json, the enum getters and inspection.
//
// Every read looks its path up in the flat map directly; no Python object is built except
// the one returned. The strict getters (int, long, float) accept only their own kind; the
// lenient ones (string, double, bool) follow looser rules and other message texts. A
// default replaces a missing path or an unaccepted kind, nothing else.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "Common/closest_name.h"
#include "Common/numeric_cast.h"
#include "Common/utf8.h"
#include "Runtime/data_json.h"
#include "Runtime/qel_data.h"
#include "boundary.h"
#include "database.h"
#include "database_methods.h"
#include "fast_args.h"

namespace zelk::py {
namespace {

// The name of each kind in error messages, in DataKind order.
constexpr const char* kMessageNames[] = {"null",     "bool",      "int",       "long",  "float", "double",
                                         "string",   "date",      "timestamp", "hexcolor", "blob", "regex",
                                         "array",    "object",    "tuple",     "enum"};
// The name `get_type` returns, in DataKind order.
constexpr const char* kTypeNames[] = {"null",     "bool",      "int",       "long",  "float", "double",
                                      "string",   "date",      "timestamp", "hex_color", "blob", "regex",
                                      "array",    "object",    "tuple",     "enum"};

// The index is not range-checked, so both name tables need one entry per kind at the position of
// its DataKind value. A kind added or moved in the enum has to be added or moved in both.
const char* message_name(const DataValue& v) { return kMessageNames[static_cast<std::size_t>(v.kind())]; }

// Initial room of get_json's text buffer: one small value needs no reallocation.
constexpr std::size_t kJsonBufferStart = 128;

// ---- the six typed getters -----------------------------------------------------------------

// Each getter describes its value type, how a default converts, which kinds it accepts and
// its failure texts.
struct IntGetter {
  using Value = std::int32_t;
  // Used for errors about the default and as the context of every lookup failure, including
  // failures of the `try_` twin. `try_name` appears only when the twin's own arguments are bad.
  static constexpr const char* name = "get_int";
  static constexpr const char* try_name = "try_get_int";
  static constexpr bool strict = true;
  static constexpr const char* strict_word = "int";
  // A false return has to come with a Python exception set, because typed_getter answers it by
  // returning null without raising anything itself. The same contract holds for `convert` in the
  // other getters.
  static bool convert(PyObject* obj, Value& out) {
    // Named by the method and the parameter: a str default is a slip worth pointing at.
    if (!PyIndex_Check(obj)) return argument_type_error(name, "default", "int", obj);
    // Goes through `__index__`, so any integer-like object works as a default, and True counts as
    // 1. That call may run Python code and may raise.
    PyRef index = PyRef::steal(PyNumber_Index(obj));
    if (!index) return false;
    int overflow = 0;
    // A result of -1 is ambiguous: a real -1, a raised error, or a value beyond 64 bits. The last
    // sets `overflow` but raises nothing: 2**70 gives v = -1 with overflow = 1, which the range
    // test alone would let through as -1.
    long long v = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
    if (v == -1 && PyErr_Occurred()) return false;
    // The range test catches what fits 64 bits but not 32: 2147483647 passes, 2147483648 raises
    // OverflowError.
    if (overflow != 0 || v < std::numeric_limits<Value>::min() || v > std::numeric_limits<Value>::max()) {
      PyErr_SetString(PyExc_OverflowError, "get_int() argument 'default' does not fit a 32-bit signed integer");
      return false;
    }
    out = static_cast<Value>(v);
    return true;
  }
  // Tests which kind is stored, not whether the number would fit, so a Long holding 5 is refused
  // here.
  static std::optional<Value> accept(const DataValue& v) {
    if (auto i = v.as_int()) return *i;
    // An enum value reads as its number. LongGetter has no such branch, so an enum path that works
    // with get_int fails with get_long.
    if (const DataEnum* e = v.as_enum()) return e->value;
    return std::nullopt;
  }
  static PyObject* to_python(Value v) { return PyLong_FromLong(v); }
};

// The 64-bit counterpart of IntGetter. Widening goes one way only: an Int is accepted here, while
// IntGetter refuses a Long, since narrowing could lose the value.
struct LongGetter {
  using Value = std::int64_t;
  static constexpr const char* name = "get_long";
  static constexpr const char* try_name = "try_get_long";
  static constexpr bool strict = true;
  static constexpr const char* strict_word = "long";
  static bool convert(PyObject* obj, Value& out) {
    // The message asks for "int" because Python has a single integer type; "long" appears only in
    // messages about stored values.
    if (!PyIndex_Check(obj)) return argument_type_error(name, "default", "int", obj);
    PyRef index = PyRef::steal(PyNumber_Index(obj));
    if (!index) return false;
    long long v = PyLong_AsLongLong(index.get());  // OverflowError beyond 64 bits
    // -1 is also a legal default, so only a pending exception marks it as a failure.
    if (v == -1 && PyErr_Occurred()) return false;
    out = v;
    return true;
  }
  static std::optional<Value> accept(const DataValue& v) {
    if (auto l = v.as_long()) return *l;
    if (auto i = v.as_int()) return *i;
    return std::nullopt;
  }
  static PyObject* to_python(Value v) { return PyLong_FromLongLong(v); }
};

// Shared by the float and double getters. The number check turns away a str with a message naming
// the parameter; ints and bools pass and are converted. PyFloat_AsDouble can still raise, for
// instance OverflowError for an int too large for a double.
bool convert_double(const char* function, PyObject* obj, double& out) {
  if (!PyNumber_Check(obj)) return argument_type_error(function, "default", "float", obj);
  out = PyFloat_AsDouble(obj);
  // -1.0 is both the error value and a valid result, so the pending exception decides.
  return !(out == -1.0 && PyErr_Occurred());
}

// Stores 32 bits but talks to Python in 64, so a default is narrowed on the way in and every
// result is widened on the way out.
struct FloatGetter {
  using Value = float;
  static constexpr const char* name = "get_float";
  static constexpr const char* try_name = "try_get_float";
  static constexpr bool strict = true;
  static constexpr const char* strict_word = "float";
  // Narrowed to 32 bits by rounding to nearest, as a source literal is: up to half a step
  // past the largest float gives the largest float. A finite default beyond that no Float
  // can hold: refused, as get_int refuses a default past its range, instead of turning
  // into an infinity. An infinity (and NaN) given as the default is kept.
  static bool convert(PyObject* obj, Value& out) {
    double d = 0;
    if (!convert_double(name, obj, d)) return false;
    out = narrow_to_float(d);
    // Comparing both widths tells an overflow from a given infinity. A default of 1e39 is finite
    // as a double but infinite as a float, so it raises; float('inf') is not finite to begin with,
    // so it is kept.
    if (std::isinf(out) && std::isfinite(d)) {
      PyErr_SetString(PyExc_OverflowError, "get_float() argument 'default' does not fit a 32-bit float");
      return false;
    }
    return true;
  }
  static std::optional<Value> accept(const DataValue& v) { return v.as_float(); }
  // Widening is exact but shows the 32-bit rounding: a Float holding 0.1 arrives in Python as
  // 0.10000000149011612. A default of 0.1 comes back the same way, as it was narrowed first.
  static PyObject* to_python(Value v) { return PyFloat_FromDouble(static_cast<double>(v)); }
};

// The value type is a view that owns no text. A default's view depends on the caller's str object,
// which the argument array keeps alive for the whole call, and a stored value's view is used only
// while the data is pinned.
struct StringGetter {
  using Value = std::string_view;
  static constexpr const char* name = "get_string";
  static constexpr const char* try_name = "try_get_string";
  static constexpr bool strict = false;
  static constexpr const char* lenient_target = "String";
  static bool convert(PyObject* obj, Value& out) { return str_argument(name, "default", obj, out); }
  static std::optional<Value> accept(const DataValue& v) {
    switch (v.kind()) {
      case DataKind::String:
      case DataKind::Date:
      case DataKind::Timestamp:
      case DataKind::HexColor: return v.as_text();
      default: return std::nullopt;
    }
  }
  // Builds a new Python str, so the result no longer depends on the view or on the data behind it.
  static PyObject* to_python(Value v) { return make_str(v).release(); }
};

// The widest numeric getter: all four number kinds are accepted, but not an enum, which get_int
// does accept.
struct DoubleGetter {
  using Value = double;
  static constexpr const char* name = "get_double";
  static constexpr const char* try_name = "try_get_double";
  static constexpr bool strict = false;
  static constexpr const char* lenient_target = "double";
  static bool convert(PyObject* obj, Value& out) { return convert_double(name, obj, out); }
  static std::optional<Value> accept(const DataValue& v) {
    switch (v.kind()) {
      // Each accessor returns something that may be empty; dereferencing it is valid because the
      // case has already fixed the kind. A new case must pair the kind with its own accessor.
      case DataKind::Double: return *v.as_double();
      case DataKind::Float: return static_cast<double>(*v.as_float());
      case DataKind::Int: return static_cast<double>(*v.as_int());
      // A double holds 53 significant bits, so a Long beyond 2^53 may round: 9007199254740993
      // reads as 9007199254740992.0. Use get_long where every digit matters.
      case DataKind::Long: return static_cast<double>(*v.as_long());
      default: return std::nullopt;
    }
  }
  static PyObject* to_python(Value v) { return PyFloat_FromDouble(v); }
};

// Accepts nothing but a stored Bool, yet it is marked lenient, which only selects the "Cannot
// convert" wording for its failures.
struct BoolGetter {
  using Value = bool;
  static constexpr const char* name = "get_bool";
  static constexpr const char* try_name = "try_get_bool";
  static constexpr bool strict = false;
  static constexpr const char* lenient_target = "bool";
  // A real bool only: an int default is refused, not read as a truth value.
  static bool convert(PyObject* obj, Value& out) {
    if (!PyBool_Check(obj)) return argument_type_error(name, "default", "bool", obj);
    // Python has just two bool objects, so comparing identity with Py_True is enough once the type
    // check has passed.
    out = obj == Py_True;
    return true;
  }
  static std::optional<Value> accept(const DataValue& v) { return v.as_bool(); }
  static PyObject* to_python(Value v) { return PyBool_FromLong(v); }
};

// Stores up to this many paths are searched for a near spelling of a missing one; a larger
// store is searched only for a path ending in the same name, a plain comparison per path, so
// a miss costs no more than a pass over the keys.
constexpr std::size_t kMaxSpellingSearchPaths = 20'000;

// The path a missing one most likely meant: the same path in another letter case (`Timeout`
// for `TIMEOUT`), one that ends in it after a '.' (`kill_switch` for
// `dark_mode.kill_switch`), else a near spelling. Only on the failure path.
std::optional<std::string> nearest_path(const QelData& data, std::string_view path) {
  // Holds the best suffix match so far. It is not returned at once, because a later key may equal
  // the whole path in another letter case, and that match wins.
  std::optional<std::string> ending;
  FlatMap::KeyWriter key_of(data.data);
  for (const auto& entry : data.data) {
    const std::string_view key = key_of(entry);
    if (ascii_iequal(key, path)) return std::string(key);
    // The size test must come first, as it keeps the index from wrapping below zero. For `port` in
    // `a.port` the index is 6 - 4 - 1 = 1, the dot; in `export` it is the `x`, so that key is no
    // match. Among several matches the shortest key wins, and the first one on a tie.
    if (key.size() > path.size() && key.ends_with(path) && key[key.size() - path.size() - 1] == '.' &&
        (!ending || key.size() < ending->size())) {
      ending = std::string(key);
    }
  }
  // One return serves two cases: a suffix match was found, or the store is too large for a
  // spelling search, where `ending` is empty and no suggestion is made.
  if (ending || data.data.size() > kMaxSpellingSearchPaths) return ending;
  // `texts` owns the key strings and `keys` only views them, so `texts` must stay alive and
  // unchanged until the chosen name has been copied into the result.
  std::vector<std::string> texts;
  texts.reserve(data.data.size());
  for (const auto& entry : data.data) texts.push_back(data.data.key(entry));
  const std::vector<std::string_view> keys(texts.begin(), texts.end());
  // Stricter than a name's slip for short paths: `host` is not a slip of `port`.
  auto meant = closest_name(path, keys);
  // The allowed distance grows with the candidate's length but is at least 1. For `port` it is
  // max(1, 4 / 3) = 1, and `host` is 2 edits away, so it is dropped; for `timeout` it is 7 / 3 =
  // 2.
  if (meant && edit_distance(path, *meant) > std::max<std::size_t>(1, meant->size() / 3)) return std::nullopt;
  if (!meant) return std::nullopt;
  return std::string(*meant);
}

// One wording for every getter: "path not found: 'x'", and the nearest path that exists.
std::string missing_text(const QelData& data, std::string_view path) {
  std::string text = fmt::format("path not found: '{}'", path);
  if (auto meant = nearest_path(data, path)) text += fmt::format(" — did you mean '{}'?", *meant);
  return text;
}

template <class G>
std::string wrong_kind_text(std::string_view path, const DataValue& v) {
  // The branch must be chosen at compile time: strict getters have no `lenient_target` and lenient
  // ones no `strict_word`, so a plain `if` would not compile. An Int read with get_long's strict
  // siblings gives "'a.b' is int, not float"; read with get_bool it gives "Type conversion failed
  // for 'a.b': Cannot convert int to bool".
  if constexpr (G::strict) {
    return fmt::format("'{}' is {}, not {}", path, message_name(v), G::strict_word);
  } else {
    return fmt::format("Type conversion failed for '{}': Cannot convert {} to {}", path, message_name(v),
                       G::lenient_target);
  }
}

// The body shared by a getter and its `try_` twin (which passes no default). `data` was
// pinned before any argument conversion could call back into Python.
template <class G>
Outcome typed_get(const std::shared_ptr<const QelData>& data, std::string_view path,
                  const std::optional<typename G::Value>& fallback) {
  // An empty path and a freed database fail before the default is considered, so a default never
  // hides them. When both apply, the empty path is the one reported.
  if (path.empty()) return Outcome::fail(empty_path_error(path));
  if (!data) return Outcome::fail(freed_error());
  const DataValue* found = data->find(path);
  if (found != nullptr) {
    // The condition tests whether the kind was accepted, not the value itself, so a stored 0,
    // false or empty string is returned and does not fall through to the default.
    if (auto v = G::accept(*found)) return Outcome::of(G::to_python(*v));
  }
  // Comes before the error text is built, so a miss with a default skips the nearest-path search
  // entirely.
  if (fallback) return Outcome::of(G::to_python(*fallback));
  // `found` is null only for a missing path, which picks between the two wordings. It also guards
  // the dereference in the second one.
  return Outcome::fail(to_zelk_error(G::name, found == nullptr ? missing_text(*data, path) : wrong_kind_text<G>(path, *found)));
}

template <class G>
PyObject* typed_getter(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* argv[2] = {nullptr, nullptr};
  if (!bind_arguments(G::name, args, nargs, kwnames, {"path", "default"}, 1, argv)) return nullptr;
  std::shared_ptr<const QelData> data = database_data(self);
  std::string_view path;
  if (!str_argument(G::name, "path", argv[0], path)) return nullptr;
  std::optional<typename G::Value> fallback;
  // An explicit None means the same as leaving the default out, so a missing path still raises
  // with `default=None`.
  if (argv[1] != nullptr && argv[1] != Py_None) {
    typename G::Value v{};
    // Runs before the lookup, so a default of the wrong type raises even when the path exists and
    // the default would not be needed.
    if (!G::convert(argv[1], v)) return nullptr;
    fallback = v;
  }
  return raise_outcome(typed_get<G>(data, path, fallback));
}

template <class G>
PyObject* try_typed_getter(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Only failures of the lookup end up in the returned result. Wrong arguments, such as a missing
  // or non-str path, still return null here and raise as usual.
  PyObject* arg = nullptr;
  if (!bind_arguments(G::try_name, args, nargs, kwnames, {"path"}, 1, &arg)) return nullptr;
  std::shared_ptr<const QelData> data = database_data(self);
  std::string_view path;
  if (!str_argument(G::try_name, "path", arg, path)) return nullptr;
  return result_of(typed_get<G>(data, path, std::nullopt));
}

// ---- get_json and the enum getters ---------------------------------------------------------

// Empty path, freed, missing path: the checks these three share. Null when they pass.
std::optional<PendingError> check_path(const QelData* data, std::string_view path, std::string_view context,
                                       const DataValue*& found) {
  // Same order of checks as typed_get, so all getters report the same error first. `found` is
  // written only after the first two checks pass, and it points into the data, so the caller must
  // keep its shared pointer while using it.
  if (path.empty()) return empty_path_error(path);
  if (data == nullptr) return freed_error();
  found = data->find(path);
  if (found == nullptr) return to_zelk_error(context, missing_text(*data, path));
  return std::nullopt;
}

Outcome json_body(const std::shared_ptr<const QelData>& data, std::string_view path) {
  const DataValue* found = nullptr;
  // On a pass `found` is not null, so it is dereferenced below without another test.
  if (auto err = check_path(data.get(), path, "get_json", found)) return Outcome::fail(std::move(*err));
  std::string text;
  text.reserve(kJsonBufferStart);
  data_value_to_json(*found, text);  // never fails: every value has a JSON text
  return Outcome::of(make_str(text).release());
}

PyObject* get_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg = nullptr;
  if (!bind_arguments("get_json", args, nargs, kwnames, {"path"}, 1, &arg)) return nullptr;
  std::shared_ptr<const QelData> data = database_data(self);
  std::string_view path;
  if (!str_argument("get_json", "path", arg, path)) return nullptr;
  return raise_outcome(json_body(data, path));
}

// Shares json_body with get_json, so a lookup failure carries the context "get_json"; the twin's
// own name appears only in argument errors.
PyObject* try_get_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg = nullptr;
  if (!bind_arguments("try_get_json", args, nargs, kwnames, {"path"}, 1, &arg)) return nullptr;
  std::shared_ptr<const QelData> data = database_data(self);
  std::string_view path;
  if (!str_argument("try_get_json", "path", arg, path)) return nullptr;
  return result_of(json_body(data, path));
}

// The parameter selects both the method name in errors and the string returned, giving the method
// table two separate functions from one body. There is no default and no `try_` twin, so the error
// is raised directly instead of going through an Outcome.
template <bool field>
PyObject* enum_getter(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const char* name = field ? "get_enum_field" : "get_enum_name";
  PyObject* arg = nullptr;
  if (!bind_arguments(name, args, nargs, kwnames, {"path"}, 1, &arg)) return nullptr;
  std::shared_ptr<const QelData> data = database_data(self);
  std::string_view path;
  if (!str_argument(name, "path", arg, path)) return nullptr;
  const DataValue* found = nullptr;
  if (auto err = check_path(data.get(), path, name, found)) return err->raise();
  const DataEnum* e = found->as_enum();
  // The path exists at this point, so the text blames the kind of the value and offers no nearest
  // path.
  if (e == nullptr) return to_zelk_error(name, fmt::format("'{}' is not an enum", path)).raise();
  return make_str(field ? e->field_name : e->enum_name).release();
}

// ---- inspection ----------------------------------------------------------------------------

// Binds the one `str` parameter of an inspection method and pins the data; null data (with
// no Python error) means freed, which has been raised already.
bool inspect_args(const char* name, const char* parameter, bool optional, PyObject* self, PyObject* const* args,
                  Py_ssize_t nargs, PyObject* kwnames, std::shared_ptr<const QelData>& data, std::string_view& text) {
  // Stays null when an optional parameter is omitted, and `text` is then left as the caller set
  // it. For get_keys that is an empty prefix, meaning the top level.
  PyObject* arg = nullptr;
  if (!bind_arguments(name, args, nargs, kwnames, {parameter}, optional ? 0 : 1, &arg)) return false;
  data = database_data(self);
  if (arg != nullptr && !str_argument(name, parameter, arg, text)) return false;
  // Checked after the argument, so a wrong argument type is reported first even on a freed
  // database. Unlike the getters, there is no check for an empty path here.
  if (!data) {
    freed_error().raise();
    return false;
  }
  return true;
}

PyObject* exists(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::shared_ptr<const QelData> data;
  std::string_view path;
  if (!inspect_args("exists", "path", false, self, args, nargs, kwnames, data, path)) return nullptr;
  // A missing path is an ordinary answer, but a freed database still raises, through inspect_args.
  return PyBool_FromLong(data->find(path) != nullptr);
}

PyObject* get_type(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::shared_ptr<const QelData> data;
  std::string_view path;
  if (!inspect_args("get_type", "path", false, self, args, nargs, kwnames, data, path)) return nullptr;
  const DataValue* found = data->find(path);
  // Missing paths give "unknown" instead of an error. The names come from the second table, which
  // spells one kind `hex_color` where error messages say `hexcolor`.
  return PyUnicode_FromString(found == nullptr ? "unknown" : kTypeNames[static_cast<std::size_t>(found->kind())]);
}

PyObject* get_array_length(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::shared_ptr<const QelData> data;
  std::string_view path;
  if (!inspect_args("get_array_length", "path", false, self, args, nargs, kwnames, data, path)) return nullptr;
  const DataValue* found = data->find(path);
  // A default ListRef tests false, so a missing path takes the same -1 branch as a value that is
  // not an array.
  const ListRef items = found != nullptr ? found->array_ref() : ListRef();
  return PyLong_FromLong(!items ? -1 : static_cast<std::int32_t>(items.size()));
}

PyObject* get_keys(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::shared_ptr<const QelData> data;
  std::string_view prefix;
  if (!inspect_args("get_keys", "prefix", true, self, args, nargs, kwnames, data, prefix)) return nullptr;
  std::optional<KeyNames> names = data->keys_under(prefix);
  PyRef list = PyRef::steal(PyList_New(0));
  // Covers two outcomes: if the list could not be created this returns null with the exception
  // already set, and if there are no names for the prefix it returns the empty list, not an error.
  if (!list || !names) return list.release();
  for (std::string_view name : *names) {
    PyRef item = make_str(name);
    // PyList_Append takes its own reference, so `item` gives up its one at the end of each round.
    // On failure the partly filled list is released by its PyRef.
    if (!item || PyList_Append(list.get(), item.get()) < 0) return nullptr;
  }
  return list.release();
}

}  // namespace

// These flags promise CPython the four-parameter form used by every function above: self, argument
// array, count and keyword names. Flags and signatures must change together.
constexpr int kFast = METH_FASTCALL | METH_KEYWORDS;

// CPython keeps pointers into this table, so it must live as long as the type. In each doc string
// the part up to the `--` line is the signature that `inspect` reads, which needs the method's
// exact name and the blank line after it. The null entry at the end stops the scan, so new methods
// go above it.
PyMethodDef g_getter_methods[] = {
    {"get_string", ZELK_METHOD(typed_getter<StringGetter>), kFast, "get_string($self, path, default=None)\n--\n\n"
     "Read the text at the dotted `path` (`a.b`, `items[0].name`).\n"
     "\n"
     "Strings, dates, timestamps, hex colours, blobs and regexes read as their\n"
     "text. Returns `default` when the path is missing or holds another kind and\n"
     "a default is given.\n"
     "\n"
     "Raises ZelkError when the path is missing or holds another kind and no\n"
     "default is given; a default of the wrong type raises TypeError before the\n"
     "data is read."},
    {"get_int", ZELK_METHOD(typed_getter<IntGetter>), kFast,
     "get_int($self, path, default=None)\n--\n\n"
     "Strict: only succeeds on an actual Int (or Enum ordinal) value \xE2\x80\x94\n"
     "does NOT silently coerce from Long/Float/Double.\n\n"
     "This is the same rule the schema validator uses for an int field, so a\n"
     "value that passes validation always reads back with get_int()."},
    {"get_long", ZELK_METHOD(typed_getter<LongGetter>), kFast,
     "get_long($self, path, default=None)\n--\n\n"
     "Accepts Long (exact) or Int (widened \xE2\x80\x94 i32 -> i64 is always\n"
     "lossless). Rejects Float/Double: those are different numeric\n"
     "families, and silently truncating one into a Long is exactly\n"
     "the kind of bug this method exists to prevent."},
    {"get_float", ZELK_METHOD(typed_getter<FloatGetter>), kFast,
     "get_float($self, path, default=None)\n--\n\n"
     "Strict: rejects Double, Int, and Long.\n\n"
     "A typed getter must not accept a value of another kind and quietly\n"
     "round or truncate it; use get_double() to read any number as a float."},
    {"get_double", ZELK_METHOD(typed_getter<DoubleGetter>), kFast,
     "get_double($self, path, default=None)\n--\n\n"
     "Widened from Float/Int/Long if needed \xE2\x80\x94 all three are always\n"
     "exact when promoted to f64 at the magnitudes QelScript configs\n"
     "realistically use.\n\n"
     "This matches the schema validator's rule for a double field, which\n"
     "accepts the same four kinds."},
    {"get_bool", ZELK_METHOD(typed_getter<BoolGetter>), kFast, "get_bool($self, path, default=None)\n--\n\n"
     "Read the bool at the dotted `path` (`a.b`, `items[0].name`).\n"
     "\n"
     "Only a Bool is accepted. Returns `default` when the path is missing or\n"
     "holds another kind and a default is given.\n"
     "\n"
     "Raises ZelkError when the path is missing or holds another kind and no\n"
     "default is given; a default of the wrong type raises TypeError before the\n"
     "data is read."},
    {"get_json", ZELK_METHOD(get_json), kFast, "get_json($self, path)\n--\n\n"
     "Return the whole value at `path` as compact JSON text (an object for a table,\n"
     "an array for a group array).\n"
     "\n"
     "Raises ZelkError when the path is missing."},
    {"get_enum_name", ZELK_METHOD(enum_getter<false>), kFast, "get_enum_name($self, path)\n--\n\n"
     "Return the enum's name (\"Color\") of the enum value at `path`.\n"
     "\n"
     "Raises ZelkError when the path is missing or does not hold an enum value."},
    {"get_enum_field", ZELK_METHOD(enum_getter<true>), kFast, "get_enum_field($self, path)\n--\n\n"
     "Return the field's name (\"Green\") of the enum value at `path`.\n"
     "\n"
     "Raises ZelkError when the path is missing or does not hold an enum value."},
    {"try_get_string", ZELK_METHOD(try_typed_getter<StringGetter>), kFast, "try_get_string($self, path)\n--\n\n"
     "As get_string(path), without a default: returns a ZelkResult holding the value,\n"
     "or a failed one holding the error text. Never raises ZelkError."},
    {"try_get_int", ZELK_METHOD(try_typed_getter<IntGetter>), kFast, "try_get_int($self, path)\n--\n\n"
     "As get_int(path), without a default: returns a ZelkResult holding the value,\n"
     "or a failed one holding the error text. Never raises ZelkError."},
    {"try_get_long", ZELK_METHOD(try_typed_getter<LongGetter>), kFast, "try_get_long($self, path)\n--\n\n"
     "As get_long(path), without a default: returns a ZelkResult holding the value,\n"
     "or a failed one holding the error text. Never raises ZelkError."},
    {"try_get_float", ZELK_METHOD(try_typed_getter<FloatGetter>), kFast, "try_get_float($self, path)\n--\n\n"
     "As get_float(path), without a default: returns a ZelkResult holding the value,\n"
     "or a failed one holding the error text. Never raises ZelkError."},
    {"try_get_double", ZELK_METHOD(try_typed_getter<DoubleGetter>), kFast, "try_get_double($self, path)\n--\n\n"
     "As get_double(path), without a default: returns a ZelkResult holding the value,\n"
     "or a failed one holding the error text. Never raises ZelkError."},
    {"try_get_bool", ZELK_METHOD(try_typed_getter<BoolGetter>), kFast, "try_get_bool($self, path)\n--\n\n"
     "As get_bool(path), without a default: returns a ZelkResult holding the value,\n"
     "or a failed one holding the error text. Never raises ZelkError."},
    {"try_get_json", ZELK_METHOD(try_get_json), kFast, "try_get_json($self, path)\n--\n\n"
     "As get_json(path), without a default: returns a ZelkResult holding the value,\n"
     "or a failed one holding the error text. Never raises ZelkError."},
    {"exists", ZELK_METHOD(exists), kFast, "exists($self, path)\n--\n\n"
     "Return True when `path` names a value (a table or an array counts)."},
    {"get_type", ZELK_METHOD(get_type), kFast, "get_type($self, path)\n--\n\n"
     "Return the kind name of the value at `path` (\"int\", \"string\", \"array\",\n"
     "\"object\", \"enum\", ...), or \"unknown\" when the path is missing."},
    {"get_array_length", ZELK_METHOD(get_array_length), kFast, "get_array_length($self, path)\n--\n\n"
     "Return the number of items of the array at `path`, or -1 when the path is\n"
     "missing or does not hold an array."},
    {"get_keys", ZELK_METHOD(get_keys), kFast, "get_keys($self, prefix='')\n--\n\n"
     "Return the names of the members directly below `prefix` (the top-level\n"
     "names when `prefix` is empty), as a list of str in stored order."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace zelk::py
