// ZelkDatabase: the whole database as JSON, TOML, `.zelk` text or Python objects, the way
// back from Python objects, and pickling (by way of the `.zelk` text).
//
// The text conversions rebuild a syntax tree from the flat map first (data_to_script.h) and
// walk or write it; to_table and from_table go through JSON text and Python's own `json`
// module, so there is one conversion path between stored values and Python values.
#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Common/interruption.h"
#include "Runtime/compile_pipeline.h"
#include "Runtime/converter.h"
#include "Runtime/data_value.h"
#include "Runtime/data_json.h"
#include "Runtime/data_to_script.h"
#include "Runtime/import_store.h"
#include "Runtime/mixed_imports.h"
#include "Runtime/qel_loader.h"
#include "Runtime/zelk_text_writer.h"
#include "boundary.h"
#include "database.h"

#include "database_methods.h"
#include "error.h"
#include "fast_args.h"
#include "py_types.h"

namespace zelk::py {
namespace {

// Initial room of to_json's text buffer.
constexpr std::size_t kJsonBufferStart = 128;

// A Python bool or a NumPy boolean; anything else (an int included) is a TypeError.
bool bool_argument(const char* function, const char* parameter, PyObject* obj, bool& out) {
  if (PyBool_Check(obj)) {
    out = obj == Py_True;
    return true;
  }
  if (is_numpy_bool(obj)) {
    int truth = PyObject_IsTrue(obj);
    if (truth < 0) return false;
    out = truth != 0;
    return true;
  }
  return argument_type_error(function, parameter, "bool", obj);
}

// The tree of a live database, or the error raised. `context` is "to_json:ast" and the like.
std::optional<QelScript> script_of(const QelData& data, const char* context, std::optional<PendingError>& error) {
  Result<QelScript> script = data_to_script(TextWriterOptions::for_import(), data.data);
  if (!script) {
    error = to_zelk_error(context, script.error());
    return std::nullopt;
  }
  return std::move(script).value();
}

// The members of the JSON document of a store: from the layout of its tree when every path
// of it is a key of the store (the values are the store's own), else from the whole tree.
std::optional<DataObject> json_members_of(const QelData& data, std::optional<PendingError>& error) {
  if (std::optional<Result<QelScript>> layout = data_to_script_layout(TextWriterOptions::for_import(), data.data)) {
    if (!*layout) {
      error = to_zelk_error("to_json:ast", layout->error());
      return std::nullopt;
    }
    bool complete = true;
    DataObject members = script_json_members(**layout, data.data, &complete);
    if (complete) return members;
  }
  std::optional<QelScript> script = script_of(data, "to_json:ast", error);
  if (!script) return std::nullopt;
  return script_json_members(*script, data.data);
}

Outcome to_json_body(const QelData& data, bool indented) {
  std::optional<PendingError> error;
  std::optional<DataObject> found = json_members_of(data, error);
  if (!found) return Outcome::fail(std::move(*error));
  DataObject& members = *found;
  std::string text;
  text.reserve(kJsonBufferStart);
  if (indented) {
    data_map_to_json_pretty(members, text, JsonPrettyState{});
  } else {
    data_map_to_json(members, text);
  }
  return Outcome::of(make_str(text).release());
}

PyObject* to_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg = nullptr;
  if (!bind_arguments("to_json", args, nargs, kwnames, {"indented"}, 0, &arg)) return nullptr;
  bool indented = true;
  if (arg != nullptr && !bool_argument("to_json", "indented", arg, indented)) return nullptr;
  std::shared_ptr<const QelData> data = database_data(self);
  if (!data) return freed_error().raise();
  return raise_outcome(to_json_body(*data, indented));
}

PyObject* to_toml(PyObject* self, PyObject*) {
  std::shared_ptr<const QelData> data = database_data(self);
  if (!data) return freed_error().raise();
  std::optional<PendingError> error;
  std::optional<QelScript> script = script_of(*data, "to_toml:ast", error);
  if (!script) return error->raise();
  Result<std::string> text = script_to_toml(*script);
  if (!text) return to_zelk_error("to_toml:serialize", text.error()).raise();
  return make_str(*text).release();
}

// The `.zelk` text of a database (to_zelk).
Outcome zelk_text_body(PyObject* self) {
  std::shared_ptr<const QelData> data = database_data(self);
  if (!data) return Outcome::fail(freed_error());
  auto exported = exported_text_of(*data);
  if (!exported) return Outcome::fail(std::move(exported).error());
  return Outcome::of(make_str(exported.value().text).release());
}

PyObject* to_zelk(PyObject* self, PyObject*) { return raise_outcome(zelk_text_body(self)); }

// "{what}: {the Python error's text}" as a ZelkError with `context`; the Python error is
// taken over, unless it must pass through (KeyboardInterrupt, SystemExit, MemoryError).
PyObject* python_failure(const char* context, const char* what) {
  if (PyErr_Occurred() && error_must_pass_through()) return nullptr;
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  PyRef t = PyRef::steal(type), v = PyRef::steal(value), tb = PyRef::steal(traceback);
  std::string text = "attempted to fetch exception but none was set";
  std::string type_name = "SystemError";
  if (v) {
    PyRef qualname = PyRef::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(v.get())), "__qualname__"));
    PyRef str = PyRef::steal(PyObject_Str(v.get()));
    PyErr_Clear();
    const char* q = qualname ? PyUnicode_AsUTF8AndSize(qualname.get(), nullptr) : nullptr;
    const char* s = str ? PyUnicode_AsUTF8AndSize(str.get(), nullptr) : nullptr;
    PyErr_Clear();
    type_name = q != nullptr ? q : "Exception";
    text = s != nullptr ? s : "<exception str() failed>";
  }
  return to_zelk_error(context, std::string(what) + ": " + type_name + ": " + text).raise();
}

PyObject* to_table(PyObject* self, PyObject*) {
  std::shared_ptr<const QelData> data = database_data(self);
  if (!data) return freed_error().raise();
  Outcome json = to_json_body(*data, true);
  if (json.error) return json.error->raise();
  if (!json.value) return nullptr;
  PyRef module = PyRef::steal(PyImport_ImportModule("json"));
  if (!module) return python_failure("to_table", "failed to import json module");
  PyRef loads = PyRef::steal(PyObject_GetAttrString(module.get(), "loads"));
  if (!loads) return python_failure("to_table", "json.loads failed");
  PyRef result = PyRef::steal(PyObject_CallFunctionObjArgs(loads.get(), json.value.get(), nullptr));
  if (!result) return python_failure("to_table", "json.loads failed");
  return result.release();
}

namespace {

// How deep the search for a value JSON cannot hold goes; json.dumps itself refuses deeper
// tables (its recursion limit) before this matters.
constexpr std::size_t kMaxTableSearchDepth = 1000;

// "module.qualname" of an object's type ("datetime.date").
std::string type_path(PyObject* value) {
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(value));
  PyRef module = PyRef::steal(PyObject_GetAttrString(type, "__module__"));
  PyRef name = PyRef::steal(PyObject_GetAttrString(type, "__qualname__"));
  PyErr_Clear();
  const char* m = module && PyUnicode_Check(module.get()) ? PyUnicode_AsUTF8AndSize(module.get(), nullptr) : nullptr;
  const char* n = name && PyUnicode_Check(name.get()) ? PyUnicode_AsUTF8AndSize(name.get(), nullptr) : nullptr;
  PyErr_Clear();
  std::string out = m != nullptr && std::string_view(m) != "builtins" ? std::string(m) + "." : std::string();
  return out + (n != nullptr ? n : "object");
}

// Why json.dumps refused `table`, said with the key of the first value JSON has no form for
// ("the value at 'release.day' is a datetime.date: pass its ISO text, value.isoformat()");
// nullopt when no such value is found. A walk with its own stack, holding each container.
std::optional<std::string> unwritable_value(PyObject* table) {
  struct Item {
    PyRef value;
    std::string path;
    std::size_t depth;
  };
  std::vector<Item> stack;
  stack.push_back({PyRef::borrow(table), std::string(), 0});
  while (!stack.empty()) {
    Item item = std::move(stack.back());
    stack.pop_back();
    PyObject* v = item.value.get();
    if (v == Py_None || PyBool_Check(v) || PyLong_Check(v) || PyFloat_Check(v) || PyUnicode_Check(v)) continue;
    const bool is_dict = PyDict_Check(v);
    if ((is_dict || PyList_Check(v) || PyTuple_Check(v)) && item.depth < kMaxTableSearchDepth) {
      std::vector<Item> children;
      if (is_dict) {
        Py_ssize_t at = 0;
        PyObject *key = nullptr, *member = nullptr;
        while (PyDict_Next(v, &at, &key, &member)) {
          const char* text = PyUnicode_Check(key) ? PyUnicode_AsUTF8AndSize(key, nullptr) : nullptr;
          PyErr_Clear();
          std::string name = text != nullptr ? text : "?";
          children.push_back({PyRef::borrow(member), item.path.empty() ? name : item.path + "." + name, item.depth + 1});
        }
      } else {
        PyRef items = PyRef::steal(PySequence_List(v));
        if (!items) {
          PyErr_Clear();
          continue;
        }
        for (Py_ssize_t i = 0; i < PyList_Size(items.get()); ++i) {
          children.push_back({PyRef::borrow(PyList_GetItem(items.get(), i)), fmt::format("{}[{}]", item.path, i),
                              item.depth + 1});
        }
      }
      // In order: the first refused value is the one named.
      for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(std::move(*it));
      continue;
    }
    // The table itself is no mapping: that is told as json.dumps tells it.
    if (is_dict || PyList_Check(v) || PyTuple_Check(v) || item.path.empty()) continue;
    const std::string type = type_path(v);
    const bool calendar = type == "datetime.date" || type == "datetime.datetime" || type == "datetime.time";
    return fmt::format("the value at '{}' is a {}, which a table cannot hold: {}", item.path, type,
                       calendar ? "pass its ISO text (value.isoformat()), which loads as the date or timestamp it "
                                  "writes"
                                : "pass a str, int, float, bool, None, list or dict");
  }
  return std::nullopt;
}

}  // namespace

PyObject* from_table(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* table = nullptr;
  if (!bind_arguments("from_table", args, nargs, kwnames, {"table"}, 1, &table)) return nullptr;
  PyRef module = PyRef::steal(PyImport_ImportModule("json"));
  if (!module) return python_failure("from_table", "failed to import json module");
  PyRef dumps = PyRef::steal(PyObject_GetAttrString(module.get(), "dumps"));
  if (!dumps) return python_failure("from_table", "json.dumps failed");
  PyRef text = PyRef::steal(PyObject_CallFunctionObjArgs(dumps.get(), table, nullptr));
  if (!text) {
    if (PyErr_ExceptionMatches(PyExc_TypeError)) {
      PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
      PyErr_Fetch(&type, &value, &traceback);
      if (auto why = unwritable_value(table)) {
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(traceback);
        return to_zelk_error("from_table", *why).raise();
      }
      PyErr_Restore(type, value, traceback);
    }
    return python_failure("from_table", "json.dumps failed");
  }
  std::string_view json;
  if (!PyUnicode_Check(text.get())) {
    PyErr_SetString(PyExc_TypeError, "expected str");
    return python_failure("from_table", "json.dumps did not return a string");
  }
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(text.get(), &size);
  if (utf8 == nullptr) return python_failure("from_table", "json.dumps did not return a string");
  json = std::string_view(utf8, static_cast<std::size_t>(size));
  return raise_outcome(json_text_body(json, "from_table"));
}

// Pickling (and copy) goes by way of the `.zelk` text. A store whose enums the writer had to
// rename, or whose top-level lists it had to write as group-array lines, is unpickled by
// `_load_pickled`, which gives the enums their names back and holds those lists as lists;
// every other store by `load_str`, as pickles have always been (and still load).
PyObject* reduce(PyObject* self, PyObject*) {
  std::shared_ptr<const QelData> data = database_data(self);
  if (!data) return freed_error().raise();
  auto exported = exported_text_of(*data);
  if (!exported) return exported.error().raise();
  const ExportedText& text = exported.value();
  const bool renamed = !text.original_enum_names.empty();
  const bool lists = !text.list_roots.empty();
  PyRef loader =
      PyRef::steal(PyObject_GetAttrString(database_type(), renamed || lists ? "_load_pickled" : "load_str"));
  PyRef source = PyRef::steal(make_str(text.text).release());
  if (!loader || !source) return nullptr;
  if (!renamed && !lists) return Py_BuildValue("(O(O))", loader.get(), source.get());
  PyRef names = PyRef::steal(PyDict_New());
  if (!names) return nullptr;
  for (const auto& [substitute, original] : text.original_enum_names) {
    PyRef value = PyRef::steal(make_str(original).release());
    if (!value || PyDict_SetItemString(names.get(), substitute.c_str(), value.get()) < 0) return nullptr;
  }
  if (!lists) return Py_BuildValue("(O(OO))", loader.get(), source.get(), names.get());
  PyRef roots = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(text.list_roots.size())));
  if (!roots) return nullptr;
  for (std::size_t i = 0; i < text.list_roots.size(); ++i) {
    PyObject* root = make_str(text.list_roots[i]).release();
    if (root == nullptr || PyTuple_SetItem(roots.get(), static_cast<Py_ssize_t>(i), root) < 0) return nullptr;
  }
  return Py_BuildValue("(O(OOO))", loader.get(), source.get(), names.get(), roots.get());
}

// ZelkDatabase._load_pickled(source, enum_names): `load_str` of a pickled text, with the
// enum names the writer substituted (substitute -> original) put back.
PyObject* load_pickled(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* argv[3] = {nullptr, nullptr, nullptr};
  if (!bind_arguments("_load_pickled", args, nargs, kwnames, {"source", "enum_names", "list_roots"}, 2, argv)) {
    return nullptr;
  }
  std::string_view source;
  if (!str_argument("_load_pickled", "source", argv[0], source)) return nullptr;
  if (!PyDict_Check(argv[1])) {
    argument_type_error("_load_pickled", "enum_names", "dict", argv[1]);
    return nullptr;
  }
  EnumRenames originals;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  Py_ssize_t at = 0;
  while (PyDict_Next(argv[1], &at, &key, &value)) {
    std::string_view substitute, original;
    if (!str_argument("_load_pickled", "enum_names", key, substitute) ||
        !str_argument("_load_pickled", "enum_names", value, original)) {
      return nullptr;
    }
    originals.insert_or_assign(std::string(substitute), std::string(original));
  }
  std::vector<std::string> list_roots;
  if (argv[2] != nullptr && argv[2] != Py_None) {
    if (!PyTuple_Check(argv[2])) {
      argument_type_error("_load_pickled", "list_roots", "tuple", argv[2]);
      return nullptr;
    }
    for (Py_ssize_t i = 0; i < PyTuple_Size(argv[2]); ++i) {
      std::string_view root;
      if (!str_argument("_load_pickled", "list_roots", PyTuple_GetItem(argv[2], i), root)) return nullptr;
      list_roots.emplace_back(root);
    }
  }
  return raise_outcome(load_str_body(source, originals, list_roots));
}

}  // namespace

Result<ExportedText, PendingError> exported_text_of(const QelData& data) {
  // Each array as its source wrote it, so that what loads the text back (a pickle, a merge)
  // tells group arrays from lists as the source did.
  Result<QelScript> script = data_to_script(TextWriterOptions::for_import(), data.data,
                                            data.arrays_are_lists ? ArrayLines::None : ArrayLines::AsWritten);
  if (!script) return Err(to_zelk_error("to_zelk:ast", script.error()));
  if (data.enum_declarations) declare_enums_as_stored(*script, *data.enum_declarations);
  // A top-level group-array line for an array the store holds as a list: the writer's one
  // spelling for a name no flat entry may carry.
  std::vector<std::string> list_roots;
  if (script->data) {
    for (const DataEntry& entry : script->data->entries) {
      const auto* group = entry.as<DataEntry::GroupArray>();
      if (group == nullptr || group->path.size() != 1) continue;
      auto stored = data.data.find(group->path[0]);
      if (stored == data.data.end() || (stored->second.written_as_group() && !data.arrays_are_lists)) continue;
      list_roots.push_back(group->path[0]);
    }
  }
  Result<std::string> text = to_zelk_string(TextWriterOptions::for_export(), *script);
  if (!text) return Err(to_zelk_error("to_zelk:serialize", text.error()));
  return ExportedText{std::move(text).value(), original_enum_names(*script), std::move(list_roots)};
}

namespace {

// The database of an imported document's store: a document has lists, never group arrays.
Outcome imported_database(QelData data) {
  data.arrays_are_lists = true;
  return Outcome::of(database_new(std::move(data)));
}

// The database of an import whose DATA section's store `store` was written directly
// (import_store.h): `script` is the import's tree without DATA, whose text the load reads
// beside the store. nullopt when that load would not go the literal route (the caller then
// loads the whole text).
std::optional<Outcome> load_with_store(const QelScript& script, FlatMap store, std::string_view method) {
  Result<std::string> config_text = to_zelk_string(TextWriterOptions::for_import(), script);
  if (!config_text) return std::nullopt;
  QelLoader loader;
  std::optional<Result<QelData>> loaded = loader.load_with_store(*config_text, std::move(store));
  if (!loaded) return std::nullopt;
  if (!*loaded) return Outcome::fail(to_zelk_error(fmt::format("{}:load", method), loaded->error()));
  return imported_database(std::move(*loaded).value());
}

// The failure of an import that a request to stop cut short (interruption.h); the call
// raises the request's own exception in its place.
Outcome interrupted_import(std::string_view method) {
  return Outcome::fail(to_zelk_error(method, std::string(kInterruptedText)));
}

// The database of an import's tree. Where loading the tree's text would take the literal
// route, the store is written straight from the tree, which spares writing, lexing and
// reading that text; anything else, and `through_text`, loads the text.
Outcome load_imported(QelScript script, std::string_view method, bool through_text) {
  if (!through_text && script.data && !script.enums) {
    if (std::optional<FlatMap> store = imported_store(*script.data)) {
      std::optional<DataSection> data = std::move(script.data);
      script.data.reset();
      std::optional<Outcome> loaded = load_with_store(script, std::move(*store), method);
      if (loaded) return std::move(*loaded);
      script.data = std::move(data);
    }
    // The direct road gives up where a request to stop is heard: no other road is taken.
    if (interrupt_requested()) return interrupted_import(method);
  }
  Result<std::string> text = to_zelk_string(TextWriterOptions::for_import(), script);
  if (!text) return Outcome::fail(to_zelk_error(fmt::format("{}:reserialize", method), text.error()));
  QelLoader loader;
  Result<QelData> loaded = loader.load_from_str(*text);
  if (!loaded) return Outcome::fail(to_zelk_error(fmt::format("{}:load", method), loaded.error()));
  return imported_database(std::move(loaded).value());
}

// The database of a document's top-level members, which `convert` reads from its text. When
// every key is a plain name the members are the roots, and their lines go to the store
// straight from the members (import_store.h), with no tree made and read back; where that road
// gives up having spent the members, they are read again for the text's road.
template <class Convert>
Outcome load_members(Convert&& convert, std::string_view method, bool through_text) {
  // A document repeats its long member names in every record; read under one scope, each
  // name's text is one block that the document, the objects made from it and the store share.
  MemberName::SharingScope shared_names;
  Result<DataObject> top = convert();
  if (!top) return Outcome::fail(to_zelk_error(method, top.error()));
  const TextWriterOptions options = TextWriterOptions::for_import();
  const bool roots = members_are_roots(*top);
  if (!through_text && roots) {
    ImportedStore imported = imported_store(*top);
    if (imported.store) {
      if (std::optional<Outcome> loaded = load_with_store(data_script_frame(), std::move(*imported.store), method)) {
        return std::move(*loaded);
      }
    }
    // The direct road gives up where a request to stop is heard: no other road is taken.
    if (interrupt_requested()) return interrupted_import(method);
    if (imported.spent) {
      top = convert();
      if (!top) return Outcome::fail(to_zelk_error(method, top.error()));
    }
  }
  Result<QelScript> script = import_to_script(options, std::move(top).value());
  if (!script) return Outcome::fail(to_zelk_error(method, script.error()));
  // Members that are the roots were offered to the direct road above already: what it left
  // is the text's.
  return load_imported(std::move(script).value(), method, through_text || roots);
}

Outcome json_body(std::string_view json, std::string_view method, bool through_text) {
  if (json.empty()) return Outcome::fail(empty_path_error("json string is empty"));
  return within_memory(method, "the JSON text", json.size(), [&] {
    return load_members([json] { return json_text_members(json); }, method, through_text);
  });
}

// ZelkDatabase._from_json_text(json): from_json always by way of the written `.zelk` text,
// the road the direct one must agree with (for tests).
PyObject* from_json_text(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg = nullptr;
  if (!bind_arguments("_from_json_text", args, nargs, kwnames, {"json"}, 1, &arg)) return nullptr;
  std::string_view json;
  if (!str_argument("_from_json_text", "json", arg, json)) return nullptr;
  return raise_outcome(json_body(json, "from_json", /*through_text=*/true));
}

// ZelkDatabase._whole_road(on): every load from now on takes the whole road (True) or
// chooses its road (False), so that tests can hold each shorter road to it. Returns the
// setting before.
PyObject* whole_road(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg = nullptr;
  if (!bind_arguments("_whole_road", args, nargs, kwnames, {"on"}, 1, &arg)) return nullptr;
  bool on = false;
  if (!bool_argument("_whole_road", "on", arg, on)) return nullptr;
  return PyBool_FromLong(force_whole_road(on));
}

// ZelkDatabase._forget_kept_imports(): the imported files kept between loads are forgotten,
// so that tests can hold a load that takes them to one that makes them anew.
PyObject* forget_kept(PyObject*, PyObject*) {
  zelk::forget_kept_imports();
  Py_RETURN_NONE;
}

}  // namespace

Outcome json_text_body(std::string_view json, std::string_view method) {
  return json_body(json, method, /*through_text=*/false);
}

Outcome from_json_body(std::string_view json) { return json_text_body(json, "from_json"); }

Outcome from_toml_body(std::string_view toml) {
  if (toml.empty()) return Outcome::fail(empty_path_error("toml string is empty"));
  return within_memory("from_toml", "the TOML text", toml.size(), [&] {
    return load_members([toml] { return toml_text_members(toml); }, "from_toml", /*through_text=*/false);
  });
}

constexpr int kFast = METH_FASTCALL | METH_KEYWORDS;

PyMethodDef g_conversion_methods[] = {
    {"to_json", ZELK_METHOD(to_json), kFast, "to_json($self, indented=True)\n--\n\n"
     "Return the whole database as JSON text, indented when `indented` is true.\n"
     "Every member is the whole value of its path, as get_json gives it.\n"
     "\n"
     "Raises ZelkError when the data cannot be written."},
    {"to_toml", ZELK_METHOD(to_toml), METH_NOARGS, "to_toml($self)\n--\n\n"
     "Return the whole database as TOML text (nulls are left out: TOML has none).\n"
     "\n"
     "Raises ZelkError when the data cannot be written."},
    {"to_zelk", ZELK_METHOD(to_zelk), METH_NOARGS, "to_zelk($self)\n--\n\n"
     "Return the whole database as `.zelk` source text that load_str reads back\n"
     "to the same data.\n"
     "\n"
     "Raises ZelkError when the data cannot be written."},
    {"to_table", ZELK_METHOD(to_table), METH_NOARGS,
     "to_table($self)\n--\n\n"
     "Convert the *entire* database into a native Python dict/list\n"
     "structure. It reuses to_json() and hands the text to Python's own\n"
     "`json.loads`, rather than keeping a second converter that would have\n"
     "to stay in step with the JSON one.\n\n"
     "Pairs with `ZelkDatabase.from_table(table)` for a full round trip."},
    {"from_table", ZELK_METHOD(from_table), kFast | METH_STATIC,
     "from_table(table)\n--\n\n"
     "Build a database directly from a dict/list structure \xE2\x80\x94 the reverse\n"
     "of to_table(). Routes through json.dumps() + from_json() rather\n"
     "than a hand-rolled dict walker, for the same reason to_table()\n"
     "routes through json.loads(): one well-tested conversion path\n"
     "instead of two that have to agree with each other.\n\n"
     "```python\n"
     "db = ZelkDatabase.from_table({\"app_name\": \"MyGame\", \"port\": 8080})\n"
     "```"},
    {"__reduce__", ZELK_METHOD(reduce), METH_NOARGS, "__reduce__($self)\n--\n\n"
     "Pickling support: the database pickles as its `.zelk` text, and unpickles\n"
     "by compiling it again."},
    {"_from_json_text", ZELK_METHOD(from_json_text), kFast | METH_STATIC,
     "_from_json_text(json)\n--\n\n"
     "from_json() that always loads the `.zelk` text of the document's data, the\n"
     "road that from_json's direct store writing must agree with."},
    {"_whole_road", ZELK_METHOD(whole_road), kFast | METH_STATIC,
     "_whole_road(on)\n--\n\n"
     "Every load from now on takes the whole road (True: no stored literal data read\n"
     "beside the tree) or chooses its road (False). Returns the setting before."},
    {"_forget_kept_imports", ZELK_METHOD(forget_kept), METH_NOARGS | METH_STATIC,
     "_forget_kept_imports()\n--\n\n"
     "Forgets the imported files kept between loads: the next load reads, parses and\n"
     "analyses each file it imports anew."},
    {"_load_pickled", ZELK_METHOD(load_pickled), kFast | METH_STATIC,
     "_load_pickled(source, enum_names, list_roots=None)\n--\n\n"
     "Unpickling of a database whose imported enums the text names by substitutes,\n"
     "or whose top-level lists it writes as group-array lines: load_str(source), then\n"
     "each enum named by a key of `enum_names` takes back the name it maps to, and\n"
     "the arrays at the names in `list_roots` are held as lists."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace zelk::py
