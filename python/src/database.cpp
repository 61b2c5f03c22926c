// ZelkDatabase: state, lifecycle and the static loaders. The getters live in
// database_getters.cpp.
#include "database.h"

#include <filesystem>
#include <new>
#include <system_error>

#include <fmt/format.h>
#include <string>
#include <vector>

#include "ErrorManager/failure_detail.h"
#include "Runtime/qel_loader.h"
#include "boundary.h"
#include "class_docs.h"
#include "database_methods.h"
#include "fast_args.h"
#include "merger.h"
#include "py_types.h"
#include "result.h"
#include "schema.h"

namespace zelk::py {
namespace {

// `data` is constructed in place by `database_new` and destroyed by the deallocator; empty
// means freed.
struct DatabaseObject {
  // Has to stay the first member: `as_db` casts between `PyObject*` and `DatabaseObject*`, which
  // works only while both start at the same address.
  PyObject_HEAD
  std::shared_ptr<const QelData> data;
};

// An unchecked cast. Methods and slots of the type get a fitting `self` from the interpreter; code
// holding some other object has to ask `is_database` first.
DatabaseObject* as_db(PyObject* self) { return reinterpret_cast<DatabaseObject*>(self); }

// Null until `database_type()` succeeds. The reference is kept for the life of the process and
// handed out as borrowed.
PyObject* g_database_type = nullptr;

// The object's memory comes from the type's allocator, not from C++ `new`, so nothing destroys the
// C++ member unless this function does.
void database_dealloc(PyObject* self) {
  // Runs after `close()` too: an emptied shared pointer is still a constructed object. It must
  // come before the memory is given back, and frees the data only if no call still holds a copy.
  as_db(self)->data.~shared_ptr();
  free_instance(self);
}

// A failed load's exception carries, after the core's text, what the loader's reports know
// of it: the file, the first specific reason and its line and column.
Outcome from_load(const QelLoader& loader, Result<QelData> loaded, std::string_view context, std::string_view file) {
  // `loader` has to be the one that made `loaded`, and still be alive, because the details of a
  // failure are read from its error manager.
  if (!loaded) {
    std::string text = std::move(loaded).error();
    text += failure_detail(*loader.error_manager(), text, file);
    return Outcome::fail(to_zelk_error(context, text));
  }
  // `database_new` can return null with a Python error set. The outcome then has neither value nor
  // error text, a case `raise_outcome` and `result_of` both pass on.
  return Outcome::of(database_new(std::move(loaded).value()));
}

// A loader body: binds one `str` parameter (a text, or a file path), or fails before the
// body runs (a Python error, raised even by a `try_` twin).
using TextBody = Outcome (*)(std::string_view text);
using TextConverter = bool (*)(const char* function, const char* parameter, PyObject* obj, std::string_view& out);

// `text` is only a view and keeps nothing alive itself, so it is used within the call that bound
// it and not stored.
template <TextConverter convert>
bool bind_text(const char* function, const char* parameter, PyObject* const* args, Py_ssize_t nargs,
               PyObject* kwnames, std::string_view& text) {
  PyObject* arg = nullptr;
  // The `&&` order counts: `convert` may look at `arg` only once binding has succeeded, as the
  // parameter is required and `arg` is null before that.
  return bind_arguments(function, args, nargs, kwnames, {parameter}, 1, &arg) &&
         convert(function, parameter, arg, text);
}

// Shared by `load` and `try_load`, which differ only in how they finish the outcome, so the error
// context reads "load" for both.
Outcome load_body(std::string_view path) {
  if (path.empty()) return Outcome::fail(empty_path_error(path));
  std::error_code unknown;
  // The `error_code` overload reports a missing file without throwing and returns the largest
  // `uintmax_t`. That is why 0 is passed on when `unknown` is set; the loader then meets the
  // problem itself and words the error.
  const std::uintmax_t size = std::filesystem::file_size(std::filesystem::path(path), unknown);
  return within_memory("load", fmt::format("the file '{}'", path), unknown ? 0 : size, [&] {
    // A fresh loader for each load, so the reports `from_load` reads speak of this file alone.
    QelLoader loader;
    return from_load(loader, loader.load_text(std::string(path), QelLoadOptions{}), "load", path);
  });
}

// `load_str_body` takes further parameters, and a function pointer carries no default arguments,
// so this one-parameter form is what fits `TextBody`.
Outcome load_str_source(std::string_view source) { return load_str_body(source); }

// The raising form of a loader: a bad argument and a failed load both end as a Python exception.
template <TextBody body, TextConverter convert>
PyObject* raising(const char* function, const char* parameter, PyObject* const* args, Py_ssize_t nargs,
                  PyObject* kwnames) {
  std::string_view text;
  if (!bind_text<convert>(function, parameter, args, nargs, kwnames, text)) return nullptr;
  return raise_outcome(body(text));
}

// The `try_` form: a failed load becomes a failed result, while a bad argument has already
// returned null above and still raises.
template <TextBody body, TextConverter convert>
PyObject* wrapped(const char* function, const char* parameter, PyObject* const* args, Py_ssize_t nargs,
                  PyObject* kwnames) {
  std::string_view text;
  if (!bind_text<convert>(function, parameter, args, nargs, kwnames, text)) return nullptr;
  return result_of(body(text));
}

// `body` and `convert` are template arguments, so each use makes its own function with the
// signature the METH_FASTCALL and METH_KEYWORDS flags call for. The first parameter is ignored, as
// a static method has no `self`.
#define ZELK_TEXT_LOADER(fn, impl, body, convert, name, parameter)                            \
  PyObject* fn(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {       \
    return impl<body, convert>(name, parameter, args, nargs, kwnames);                        \
  }

// The name given here appears in argument errors only. A failed load is worded by the body, so
// `try_load_str` reports it under "load_str".
ZELK_TEXT_LOADER(load_str, raising, load_str_source, str_argument, "load_str", "source")
ZELK_TEXT_LOADER(try_load_str, wrapped, load_str_source, str_argument, "try_load_str", "source")
ZELK_TEXT_LOADER(from_json, raising, from_json_body, str_argument, "from_json", "json")
ZELK_TEXT_LOADER(try_from_json, wrapped, from_json_body, str_argument, "try_from_json", "json")
ZELK_TEXT_LOADER(from_toml, raising, from_toml_body, str_argument, "from_toml", "toml")
ZELK_TEXT_LOADER(try_from_toml, wrapped, from_toml_body, str_argument, "try_from_toml", "toml")

#undef ZELK_TEXT_LOADER

// A file loader: the path as Python's file functions encode it. The core refuses a path
// holding a NUL byte, so the twin reports it as a failed result.
template <PyObject* (*finish)(Outcome)>
PyObject* load_file(const char* function, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg = nullptr;
  std::string path;
  // Only one of the two checks sets the error: conversion is tried once binding has filled `arg`,
  // and either failure returns null with the exception pending.
  if (!bind_arguments(function, args, nargs, kwnames, {"path"}, 1, &arg) ||
      !fs_path_argument(function, "path", arg, path)) {
    return nullptr;
  }
  // `finish` alone separates the twins: `raise_outcome` throws the error in Python, `result_of`
  // wraps it.
  return finish(load_body(path));
}

PyObject* load(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return load_file<raise_outcome>("load", args, nargs, kwnames);
}

PyObject* try_load(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return load_file<result_of>("try_load", args, nargs, kwnames);
}

PyObject* load_encrypted(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Null marks an argument that was not given; the test on `argv[1]` below depends on this
  // starting value.
  PyObject* argv[2] = {nullptr, nullptr};
  if (!bind_arguments("load_encrypted", args, nargs, kwnames, {"enc_path", "key_path"}, 1, argv)) return nullptr;
  std::string enc_path;
  if (!path_argument("load_encrypted", "enc_path", argv[0], enc_path)) return nullptr;
  std::optional<std::string> key_path;
  // Leaving `key_path` out and passing None mean the same: the optional stays empty and
  // `options.key_path` keeps its default.
  if (argv[1] != nullptr && argv[1] != Py_None) {
    std::string text;
    if (!path_argument("load_encrypted", "key_path", argv[1], text)) return nullptr;
    key_path = text;  // an empty key path is passed on as given
  }
  // Tested after both arguments are converted, so an unusable `key_path` is reported ahead of an
  // empty `enc_path`.
  if (enc_path.empty()) return empty_path_error(enc_path).raise();
  QelLoadOptions options;
  if (key_path) options.key_path = std::string(*key_path);
  QelLoader loader;
  return raise_outcome(
      from_load(loader, loader.load_encrypted(std::string(enc_path), options), "load_encrypted", enc_path));
}

PyObject* load_encrypted_password(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* argv[2] = {nullptr, nullptr};
  if (!bind_arguments("load_encrypted_password", args, nargs, kwnames, {"enc_path", "password"}, 2, argv)) {
    return nullptr;
  }
  std::string enc_path;
  std::string_view password;
  if (!path_argument("load_encrypted_password", "enc_path", argv[0], enc_path) ||
      !str_argument("load_encrypted_password", "password", argv[1], password)) {
    return nullptr;
  }
  if (enc_path.empty()) return empty_path_error(enc_path).raise();
  // An empty password is refused before the loader is made, so this error appears whether or not
  // the file exists.
  if (password.empty()) return zelk_error("[zelk] password cannot be empty").raise();
  QelLoader loader;
  QelLoadOptions options = QelLoadOptions{}.with_password(std::string(password));
  return raise_outcome(
      from_load(loader, loader.load_encrypted(std::string(enc_path), options), "load_encrypted_password", enc_path));
}

// Drops the database's own reference; data pinned by a call in progress lives on until that
// call returns. The member is emptied before the data is released.
PyObject* close(PyObject* self, PyObject*) {
  // Moving from a shared pointer leaves it empty, so anything that reaches this object while the
  // data is being destroyed sees a freed database. A second `close()` moves an empty pointer and
  // does nothing.
  std::shared_ptr<const QelData> dropped = std::move(as_db(self)->data);
  dropped.reset();
  Py_RETURN_NONE;
}

// Returns a new reference because the interpreter owns what a method returns. The data is not
// looked at, so entering a closed database succeeds and the first read inside the block raises.
PyObject* enter(PyObject* self, PyObject*) { return Py_NewRef(self); }

// The three arguments are required by the `with` protocol but not read; binding them only checks
// the call.
PyObject* exit_(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* argv[3] = {nullptr, nullptr, nullptr};
  if (!bind_arguments("__exit__", args, nargs, kwnames, {"_exc_type", "_exc_val", "_exc_tb"}, 3, argv)) {
    return nullptr;
  }
  // `close` returns a new reference to None; holding it in a `PyRef` drops it again.
  PyRef none = PyRef::steal(close(self, nullptr));
  // A false result tells Python not to swallow an exception raised inside the block.
  Py_RETURN_FALSE;
}

PyObject* get_is_valid(PyObject* self, void*) { return PyBool_FromLong(as_db(self)->data != nullptr); }

PyObject* get_entry_count(PyObject* self, void*) {
  std::shared_ptr<const QelData> data = as_db(self)->data;
  if (!data) return freed_error().raise();
  return PyLong_FromLong(static_cast<std::int32_t>(data->data.size()));
}

// Answers for a freed database instead of raising, so printing or logging a closed one works. With
// three stored paths it gives `ZelkDatabase(entries=3)`.
PyObject* database_repr(PyObject* self) {
  std::shared_ptr<const QelData> data = as_db(self)->data;
  if (!data) return PyUnicode_FromString("ZelkDatabase(freed)");
  return PyUnicode_FromFormat("ZelkDatabase(entries=%zu)", data->data.size());
}

// For loaders, which are called on the class; methods that need an instance leave METH_STATIC out.
constexpr int kStatic = METH_FASTCALL | METH_KEYWORDS | METH_STATIC;

// `close` and `free` share one function. The null row at the end is what stops the copying loop in
// `all_methods()`.
PyMethodDef g_lifecycle_methods[] = {
    {"load", ZELK_METHOD(load), kStatic, "load(path)\n--\n\n"
     "Load the `.zelk` file at `path` (a str; encoded as Python's own file\n"
     "functions encode it) and return a ZelkDatabase.\n"
     "\n"
     "Files the source imports are read on every load; what reading one makes is\n"
     "kept for later loads while its text stays the same, for up to 1,024 files\n"
     "and 256 KB of their text in a process. Past that, the files used longest\n"
     "ago are parsed and analysed anew when imported again (about 35 us a small\n"
     "file, against 10-18 us kept).\n"
     "\n"
     "Raises ZelkError when the file cannot be read or its source fails to\n"
     "compile; the message names the file, the first reason, its line and column."},
    {"load_str", ZELK_METHOD(load_str), kStatic, "load_str(source)\n--\n\n"
     "Compile the QelScript `source` text and return a ZelkDatabase.\n"
     "\n"
     "Raises ZelkError when the source fails to compile (the message gives the\n"
     "first reason, its line and column) or is empty."},
    {"from_json", ZELK_METHOD(from_json), kStatic, "from_json(json)\n--\n\n"
     "Build a database from a JSON document whose top level is an object; every\n"
     "key must be a QelScript name. Returns a ZelkDatabase.\n"
     "\n"
     "Raises ZelkError on malformed JSON, a key that is not a name, or a value\n"
     "QelScript cannot hold (NaN, too deep)."},
    {"from_toml", ZELK_METHOD(from_toml), kStatic, "from_toml(toml)\n--\n\n"
     "Build a database from a TOML document. Returns a ZelkDatabase.\n"
     "\n"
     "Raises ZelkError on malformed TOML, a key that is not a name, or a value\n"
     "QelScript cannot hold."},
    {"load_encrypted", ZELK_METHOD(load_encrypted), kStatic, "load_encrypted(enc_path, key_path=None)\n--\n\n"
     "Load an encrypted build (`name.zelk.enc`) with its key file: `key_path`, or\n"
     "`name.zelk.key` found beside the data file. Returns a ZelkDatabase.\n"
     "\n"
     "Raises ZelkError when a file is missing (naming the folders searched), the\n"
     "key does not match, or the content fails to load."},
    {"load_encrypted_password", ZELK_METHOD(load_encrypted_password), kStatic,
     "load_encrypted_password(enc_path, password)\n--\n\n"
     "Load an encrypted build (`name.zelk.enc`) whose key is derived from\n"
     "`password`. Returns a ZelkDatabase.\n"
     "\n"
     "Raises ZelkError when the file is missing, the password is empty or wrong,\n"
     "or the content fails to load."},
    {"try_load", ZELK_METHOD(try_load), kStatic, "try_load(path)\n--\n\n"
     "As load(), returning a ZelkResult: the database on success, else a failed\n"
     "result holding \"ZelkError: \" and the error text. Never raises ZelkError; a\n"
     "wrong argument type still raises TypeError."},
    {"try_load_str", ZELK_METHOD(try_load_str), kStatic, "try_load_str(source)\n--\n\n"
     "As load_str(), returning a ZelkResult: the database on success, else a failed\n"
     "result holding \"ZelkError: \" and the error text. Never raises ZelkError; a\n"
     "wrong argument type still raises TypeError."},
    {"try_from_json", ZELK_METHOD(try_from_json), kStatic, "try_from_json(json)\n--\n\n"
     "As from_json(), returning a ZelkResult: the database on success, else a failed\n"
     "result holding \"ZelkError: \" and the error text. Never raises ZelkError; a\n"
     "wrong argument type still raises TypeError."},
    {"try_from_toml", ZELK_METHOD(try_from_toml), kStatic, "try_from_toml(toml)\n--\n\n"
     "As from_toml(), returning a ZelkResult: the database on success, else a failed\n"
     "result holding \"ZelkError: \" and the error text. Never raises ZelkError; a\n"
     "wrong argument type still raises TypeError."},
    {"close", ZELK_METHOD(close), METH_NOARGS, "close($self)\n--\n\n"
     "Release the data now. Every later read raises ZelkError (\"has been freed\");\n"
     "closing twice is harmless. Returns None."},
    {"free", ZELK_METHOD(close), METH_NOARGS, "free($self)\n--\n\n"
     "The same as close()."},
    {"__enter__", ZELK_METHOD(enter), METH_NOARGS, "__enter__($self)\n--\n\n"
     "Enter a `with` block: returns the database itself."},
    {"__exit__", ZELK_METHOD(exit_), METH_FASTCALL | METH_KEYWORDS,
     "__exit__($self, _exc_type, _exc_val, _exc_tb)\n--\n\n"
     "Leave a `with` block: closes the database; exceptions propagate."},
    {nullptr, nullptr, 0, nullptr},
};

// The null in the setter place makes both attributes read-only: assigning to them raises
// AttributeError.
PyGetSetDef g_getset[] = {
    {"is_valid", guarded<get_is_valid>, nullptr,
     const_cast<char*>("True until close() or free() releases the data."), nullptr},
    {"entry_count", guarded<get_entry_count>, nullptr,
     const_cast<char*>("The number of stored paths (tables and array items count too)."), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The lifecycle methods, the getters and the queries: one table for the type.
std::vector<PyMethodDef>& all_methods() {
  // Static because CPython's method objects keep pointers to these rows, so the vector must
  // outlive the type and must not grow once the type is built. The lambda fills it once, on first
  // use.
  static std::vector<PyMethodDef> methods = [] {
    std::vector<PyMethodDef> out;
    // Each loop stops before its table's null row. Copying that row too would end the joined table
    // early and hide every method after it.
    for (PyMethodDef* m = g_lifecycle_methods; m->ml_name != nullptr; ++m) out.push_back(*m);
    for (PyMethodDef* m = g_getter_methods; m->ml_name != nullptr; ++m) out.push_back(*m);
    for (PyMethodDef* m = g_query_methods; m->ml_name != nullptr; ++m) out.push_back(*m);
    for (PyMethodDef* m = g_conversion_methods; m->ml_name != nullptr; ++m) out.push_back(*m);
    for (PyMethodDef* m = g_schema_methods; m->ml_name != nullptr; ++m) out.push_back(*m);
    for (PyMethodDef* m = g_merge_with_methods; m->ml_name != nullptr; ++m) out.push_back(*m);
    // The single end row of the joined table: parts of 3 and 2 methods would give 5 rows and this
    // one.
    out.push_back({nullptr, nullptr, 0, nullptr});
    return out;
  }();
  return methods;
}

}  // namespace

// Compiles source text for `load_str`, its `try_` twin and unpickling. Unpickling supplies the
// last two arguments: enum names keyed by their substitutes, and the top-level arrays to hold as
// lists.
Outcome load_str_body(std::string_view source, const EnumRenames& original_enum_names,
                      const std::vector<std::string>& list_roots) {
  // The helper's wording is reused, so the message reads "[zelk] Path is null or empty: 'source
  // string is empty'".
  if (source.empty()) return Outcome::fail(empty_path_error("source string is empty"));
  return within_memory("load_str", "the source", source.size(), [&] {
    QelLoader loader;
    Result<QelData> loaded = loader.load_from_str(source, original_enum_names);
    // Has to happen here, while the data is still this function's own: `from_load` moves it into a
    // database, where it is const and may be shared.
    if (loaded) loaded.value().hold_as_lists(list_roots);
    // The file name is left empty, as a text has none to report.
    return from_load(loader, std::move(loaded), "load_str", {});
  });
}

// With "the source" and 2048 the message says "loading the source (2048 bytes) needs more memory
// than this process can get".
PendingError out_of_memory_error(std::string_view method, std::string_view input, std::uint64_t size) {
  return to_zelk_error(method, fmt::format("Out of memory: loading {} ({} bytes) needs more memory than this process "
                                           "can get",
                                           input, size));
}

// Ends a raising call. If the outcome holds neither error nor value, `release()` yields null,
// which is what CPython expects when a Python error is already pending.
PyObject* raise_outcome(Outcome outcome) {
  if (outcome.error) return outcome.error->raise();
  return outcome.value.release();
}

PyObject* result_of(Outcome outcome) {
  if (outcome.error) return result_err(pyerr_to_string(*outcome.error));
  // No value and no error means a Python exception is pending, for instance when the object could
  // not be allocated. It is passed on, so even a `try_` twin raises here.
  if (!outcome.value) return nullptr;
  return result_ok(outcome.value.get());
}

PendingError freed_error() { return zelk_error("[zelk] ZelkDatabase has been freed and cannot be used."); }

// `filler` goes between the quotes and need not be a path: the text loaders pass a phrase such as
// "json string is empty".
PendingError empty_path_error(std::string_view filler) {
  std::string message = "[zelk] Path is null or empty: '";
  message += filler;
  message += '\'';
  return zelk_error(std::move(message));
}

// Builds the type on first use. If `make_type` returns null the pointer stays null, so the caller
// gets null and a later call tries again.
PyObject* database_type() {
  if (g_database_type == nullptr) {
    PyType_Slot slots[] = {
        {Py_tp_new, ZELK_SLOT(no_constructor)},
        {Py_tp_dealloc, reinterpret_cast<void*>(database_dealloc)},
        {Py_tp_methods, all_methods().data()},
        {Py_tp_getset, g_getset},
        {Py_tp_repr, ZELK_SLOT(database_repr)},
        {Py_tp_doc, const_cast<char*>(kDatabaseDoc)},
        {0, nullptr},
    };
    // CPython takes the part before the last dot as `__module__` and the rest as the class name.
    // Without the base-type flag the class cannot be subclassed.
    PyType_Spec spec = {"tallowcrest.zelk.ZelkDatabase", sizeof(DatabaseObject), 0, Py_TPFLAGS_DEFAULT, slots};
    g_database_type = make_type(&spec);
  }
  return g_database_type;
}

// False has two meanings: `obj` is something else, or the type itself could not be built.
bool is_database(PyObject* obj) {
  PyObject* type = database_type();
  return type != nullptr && PyObject_TypeCheck(obj, reinterpret_cast<PyTypeObject*>(type));
}

PyObject* database_new(QelData data) {
  auto* type = reinterpret_cast<PyTypeObject*>(database_type());
  if (type == nullptr) return nullptr;
  // Allocation gives raw object memory with the Python header set up; no C++ constructor has run
  // on `data` yet.
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  PyObject* obj = alloc(type, 0);
  if (obj == nullptr) return nullptr;
  // Constructs the member in place; a plain assignment would treat unconstructed memory as a live
  // shared pointer. The matching destructor call is in `database_dealloc`.
  new (&as_db(obj)->data) std::shared_ptr<const QelData>(std::make_shared<const QelData>(std::move(data)));
  return obj;
}

// Returning by value makes the copy that keeps the data alive after a `close()`. Callers have to
// test it for null before reading.
std::shared_ptr<const QelData> database_data(PyObject* obj) { return as_db(obj)->data; }

}  // namespace zelk::py
