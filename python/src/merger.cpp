// ZelkMerger: the two strategies of a merge and the calls that merge files or source texts
// into a new ZelkDatabase; and ZelkDatabase.merge_with.
//
// Source texts are compiled from memory, never written to a file: nothing is left behind in
// a shared folder whatever happens, and a relative import in a text resolves as it does for
// `load_str`. Each text keeps its label, which conflict messages name.
//
// Arguments are all converted (and weights checked) before anything is compiled, so the
// first bad item is reported and nothing is merged; a merge that fails returns no partial
// result and changes no object.
#include "merger.h"

#include <cmath>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "Runtime/merge.h"
#include "borrow.h"
#include "boundary.h"
#include "class_docs.h"
#include "database.h"
#include "database_methods.h"
#include "error.h"
#include "fast_args.h"
#include "py_types.h"
#include "result.h"

namespace zelk::py {
namespace {

// The settings live inside the Python object. The flag guards them: the two setters ask for it
// exclusively, the merges and the repr ask for it shared.
struct MergerObject {
  PyObject_HEAD
  ZelkMerger merger;
  BorrowFlag borrow;
};

MergerObject* as_merger(PyObject* self) { return reinterpret_cast<MergerObject*>(self); }

PyObject* g_merger_type = nullptr;

// One row ties the spelling Python passes to the enum value and to the spelling the repr prints.
struct StrategyName {
  std::string_view name;
  MergeStrategy value;
  const char* shown;
};
// Read in both directions: by name when a strategy is set, by value for the repr. The message in
// unknown_strategy and the docstring of with_strategy spell the names out again, so a new row
// means changing those too.
constexpr StrategyName kStrategies[] = {
    {"weighted_priority", MergeStrategy::WeightedPriority, "WeightedPriority"},
    {"primary_wins", MergeStrategy::PrimaryWins, "PrimaryWins"},
    {"secondary_wins", MergeStrategy::SecondaryWins, "SecondaryWins"},
    {"throw_on_conflict", MergeStrategy::ThrowOnConflict, "ThrowOnConflict"},
};

struct ArrayStrategyName {
  std::string_view name;
  ArrayMergeStrategy value;
  const char* shown;
};
// As with kStrategies, the names are repeated in unknown_array_strategy and in the docstring of
// with_array_strategy.
constexpr ArrayStrategyName kArrayStrategies[] = {
    {"replace", ArrayMergeStrategy::Replace, "Replace"},
    {"concat", ArrayMergeStrategy::Concat, "Concat"},
    {"concat_dedup", ArrayMergeStrategy::ConcatDedup, "ConcatDedup"},
};

// Exact names only: no case folding, no trimming.
std::optional<MergeStrategy> parse_merge_strategy(std::string_view name) {
  for (const auto& s : kStrategies) {
    if (s.name == name) return s.value;
  }
  return std::nullopt;
}

std::optional<ArrayMergeStrategy> parse_array_merge_strategy(std::string_view name) {
  for (const auto& s : kArrayStrategies) {
    if (s.name == name) return s.value;
  }
  return std::nullopt;
}

// Only builds the error; nothing is raised until the caller calls raise() on it.
PendingError unknown_strategy(std::string_view name) {
  return zelk_error("[zelk] Unknown merge strategy '" + std::string(name) +
                    "'. Expected one of: weighted_priority, primary_wins, secondary_wins, throw_on_conflict.");
}

PendingError unknown_array_strategy(std::string_view name) {
  return zelk_error("[zelk] Unknown array merge strategy '" + std::string(name) +
                    "'. Expected one of: replace, concat, concat_dedup.");
}

const char* shown_name(MergeStrategy s) {
  for (const auto& n : kStrategies) {
    if (n.value == s) return n.shown;
  }
  // Reached only by a value that has no row in the table; it keeps the result non-null for the %s
  // in merger_repr.
  return "ThrowOnConflict";
}

const char* shown_name(ArrayMergeStrategy s) {
  for (const auto& n : kArrayStrategies) {
    if (n.value == s) return n.shown;
  }
  return "ConcatDedup";
}

PyObject* merger_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  if (!parse_arguments("ZelkMerger", args, kwargs, {}, nullptr)) return nullptr;
  // The allocator is fetched through PyType_GetSlot, so the code does not depend on the layout of
  // PyTypeObject.
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  PyObject* obj = alloc(type, 0);
  if (obj == nullptr) return nullptr;
  // tp_alloc hands out zeroed memory and runs no C++ constructor. Placement new starts the
  // merger's lifetime and gives the strategies their defaults; without it the later reads would be
  // of an object that was never constructed.
  new (&as_merger(obj)->merger) ZelkMerger{};
  as_merger(obj)->borrow = 0;
  return obj;
}

// The name is parsed before the borrow is asked for, so an unknown name raises without touching
// the merger. Success returns a new reference to the same object, which lets calls be chained.
PyObject* with_strategy(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg = nullptr;
  std::string_view name;
  if (!bind_arguments("with_strategy", args, nargs, kwnames, {"strategy"}, 1, &arg) ||
      !str_argument("with_strategy", "strategy", arg, name)) {
    return nullptr;
  }
  auto value = parse_merge_strategy(name);
  if (!value) return unknown_strategy(name).raise();
  // run_merge holds the flag shared while it converts items, and a weight's `__float__` is Python
  // code that may call back into this method. Asking for the flag exclusively keeps the setting
  // from changing under a running merge; when it is not granted, nothing is written.
  Borrow hold = Borrow::exclusive(as_merger(self)->borrow);
  if (!hold.ok()) return nullptr;
  as_merger(self)->merger.strategy = *value;
  return Py_NewRef(self);
}

// Follows the same order as with_strategy: parse the name, take the exclusive borrow, then write.
PyObject* with_array_strategy(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg = nullptr;
  std::string_view name;
  if (!bind_arguments("with_array_strategy", args, nargs, kwnames, {"strategy"}, 1, &arg) ||
      !str_argument("with_array_strategy", "strategy", arg, name)) {
    return nullptr;
  }
  auto value = parse_array_merge_strategy(name);
  if (!value) return unknown_array_strategy(name).raise();
  Borrow hold = Borrow::exclusive(as_merger(self)->borrow);
  if (!hold.ok()) return nullptr;
  as_merger(self)->merger.array_strategy = *value;
  return Py_NewRef(self);
}

// A weight: Python's float conversion, then refused unless finite (a NaN would decide every
// collision by comparisons that are never true). False with the Python error set.
bool weight_argument(PyObject* obj, double& out) {
  out = PyFloat_AsDouble(obj);
  // -1.0 is a legal weight as well as the failure value of PyFloat_AsDouble; only the pending
  // error tells the two apart.
  if (out == -1.0 && PyErr_Occurred()) return false;
  if (!std::isfinite(out)) {
    // Raised at once instead of being handed back as a refusal, so in try_merge_files_weighted it
    // reaches the result through result_of_python_error.
    zelk_error("[zelk] weight must be a finite number").raise();
    return false;
  }
  return true;
}

// The list argument of a merge method; TypeError naming `parameter` when it is not a list.
// This check is raised by the `try_` twins as well.
bool list_argument(const char* function, const char* parameter, PyObject* const* args, Py_ssize_t nargs,
                   PyObject* kwnames, PyObject*& list) {
  list = nullptr;
  if (!bind_arguments(function, args, nargs, kwnames, {parameter}, 1, &list)) return false;
  if (!PyList_Check(list)) return argument_type_error(function, parameter, "list", list);
  return true;
}

// Item i of a list that Python code run during the conversion may shrink: a new reference,
// or null once the list has ended.
PyRef list_item(PyObject* list, Py_ssize_t i) {
  if (i >= PyList_Size(list)) return {};
  // PyList_GetItem lends the list's own reference. Converting the item may run code that removes
  // it from the list, so the caller gets a reference of its own to keep it alive.
  return PyRef::steal(Py_NewRef(PyList_GetItem(list, i)));
}

// The merge methods of ZelkMerger end here, so a failure of the core starts with "[zelk:merge]"
// whichever of them was called; merge_with uses its own context.
Outcome merged(Result<QelData> data) {
  if (!data) return Outcome::fail(to_zelk_error("merge", data.error()));
  return Outcome::of(database_new(std::move(data).value()));
}

// The paths of `merge_files`; false with the Python error set.
bool read_paths(PyObject* list, std::vector<std::string>& paths) {
  // The loop has no upper bound: it ends when list_item returns null, so the length is looked at
  // afresh for each item.
  for (Py_ssize_t i = 0;; ++i) {
    PyRef item = list_item(list, i);
    if (!item) return true;
    std::string path;
    // The name is fixed, so a bad item passed to try_merge_files is reported under "merge_files"
    // as well.
    if (!fs_path_argument("merge_files", "paths", item.get(), path)) return false;
    paths.push_back(std::move(path));
  }
}

// A merge body ends in one of three ways: an outcome with an error for a refusal or a failed
// merge, an outcome from database_new, or an empty Outcome when a Python error is already pending.
// run_merge tells them apart.
Outcome merge_files_body(const ZelkMerger& merger, PyObject* list) {
  if (PyList_Size(list) == 0) return Outcome::fail(zelk_error("[zelk] merge_files: no paths provided"));
  std::vector<std::string> paths;
  if (!read_paths(list, paths)) return Outcome{};
  return merged(merger.merge_files(paths));
}

// False has two meanings. With `refusal` set, the item had the wrong shape and no Python error is
// pending; with `refusal` empty, a conversion failed and its Python error is set.
bool read_weighted(PyObject* list, std::vector<MergeFileSource>& sources, std::optional<PendingError>& refusal) {
  for (Py_ssize_t i = 0;; ++i) {
    PyRef item = list_item(list, i);
    if (!item) return true;
    if (!PyTuple_Check(item.get())) {
      refusal = zelk_error("[zelk] merge_files_weighted expects a list of (path, weight) tuples");
      return false;
    }
    // Checking the size first guarantees that both PyTuple_GetItem calls below find an item and
    // never return null.
    if (PyTuple_Size(item.get()) != 2) {
      refusal = zelk_error("[zelk] merge_files_weighted expects 2-tuples of (path, weight)");
      return false;
    }
    std::string path;
    double weight = 0;
    // The path is converted before the weight, so for (5, "x") the TypeError about the path is the
    // one reported and the weight is never looked at.
    if (!fs_path_argument("merge_files_weighted", "path", PyTuple_GetItem(item.get(), 0), path) ||
        !weight_argument(PyTuple_GetItem(item.get(), 1), weight)) {
      return false;
    }
    // The weight goes on as given: 1.5 passes through here unchanged, since only non-finite values
    // were refused.
    sources.push_back(MergeFileSource{std::move(path), weight});
  }
}

Outcome merge_files_weighted_body(const ZelkMerger& merger, PyObject* list) {
  if (PyList_Size(list) == 0) return Outcome::fail(zelk_error("[zelk] merge_files_weighted: no paths provided"));
  std::vector<MergeFileSource> sources;
  std::optional<PendingError> refusal;
  // Without a refusal the Python error is still pending, and the empty Outcome leaves it for
  // run_merge to handle.
  if (!read_weighted(list, sources, refusal)) return refusal ? Outcome::fail(std::move(*refusal)) : Outcome{};
  return merged(merger.merge_files_weighted(sources));
}

// Reads triples under the same rule as read_weighted: `refusal` for a wrong shape, a pending
// Python error for a failed conversion.
bool read_texts(PyObject* list, std::vector<MergeTextSource>& sources, std::optional<PendingError>& refusal) {
  for (Py_ssize_t i = 0;; ++i) {
    PyRef item = list_item(list, i);
    if (!item) return true;
    if (!PyTuple_Check(item.get())) {
      refusal = zelk_error("[zelk] merge_strings expects a list of (label, source, weight) tuples");
      return false;
    }
    if (PyTuple_Size(item.get()) != 3) {
      refusal = zelk_error("[zelk] merge_strings expects 3-tuples of (label, source, weight)");
      return false;
    }
    std::string_view label;
    std::string_view text;
    double weight = 0;
    // `label` and `text` are views into str objects held by the tuple. Converting the weight may
    // run Python code, but `item` keeps the tuple alive and a tuple keeps its members, so the
    // views stay valid until they are copied below.
    if (!str_argument("merge_strings", "label", PyTuple_GetItem(item.get(), 0), label) ||
        !str_argument("merge_strings", "source", PyTuple_GetItem(item.get(), 1), text) ||
        !weight_argument(PyTuple_GetItem(item.get(), 2), weight)) {
      return false;
    }
    // Copied because `item` is released at the end of this round, long before merge_texts reads
    // the sources.
    sources.push_back(MergeTextSource{std::string(label), std::string(text), weight});
  }
}

Outcome merge_strings_body(const ZelkMerger& merger, PyObject* list) {
  if (PyList_Size(list) == 0) return Outcome::fail(zelk_error("[zelk] merge_strings: no sources provided"));
  std::vector<MergeTextSource> sources;
  std::optional<PendingError> refusal;
  if (!read_texts(list, sources, refusal)) return refusal ? Outcome::fail(std::move(*refusal)) : Outcome{};
  return merged(merger.merge_texts(sources));
}

// A failed result for a Python error raised while the items were read (a TypeError of a
// conversion, or whatever an item's own `__float__` raised): "{type}: {message}".
PyObject* result_of_python_error() {
  if (error_must_pass_through()) return nullptr;  // KeyboardInterrupt is no failed merge
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  // Fetching takes the error out of the interpreter, so the attribute lookup and the str() below
  // run with none pending. The value may still be a bare message or null at this point;
  // normalising turns it into an exception instance.
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  // Ownership is taken only after normalising, which may replace all three pointers.
  PyRef owned_type = PyRef::steal(type);
  PyRef owned_value = PyRef::steal(value);
  PyRef owned_traceback = PyRef::steal(traceback);
  std::string text = "Exception";
  PyRef qualname = PyRef::steal(type != nullptr ? PyObject_GetAttrString(type, "__qualname__") : nullptr);
  Py_ssize_t size = 0;
  const char* utf8 = qualname ? PyUnicode_AsUTF8AndSize(qualname.get(), &size) : nullptr;
  if (utf8 != nullptr) text.assign(utf8, static_cast<std::size_t>(size));
  // Drops an error from reading `__qualname__`; the text then keeps the plain "Exception".
  PyErr_Clear();
  text += ": ";
  PyRef str = PyRef::steal(value != nullptr ? PyObject_Str(value) : nullptr);
  utf8 = str ? PyUnicode_AsUTF8AndSize(str.get(), &size) : nullptr;
  // Null also covers a message that exists but cannot be encoded as UTF-8, such as one with a lone
  // surrogate.
  if (utf8 != nullptr) {
    text.append(utf8, static_cast<std::size_t>(size));
  } else {
    PyErr_Clear();
    text += "<exception str() failed>";
  }
  // A weight given as "x", for example, makes the text "TypeError: must be real number, not str".
  return result_err(text);
}

using MergeBody = Outcome (*)(const ZelkMerger&, PyObject* list);

// The common frame of the merge methods. `body` does the work and `wrap` decides how failure is
// reported: false raises, true puts it into a ZelkResult. A wrong list argument or a borrow that
// is not granted raises in both cases, since those checks come before the body runs.
template <MergeBody body, bool wrap>
PyObject* run_merge(PyObject* self, const char* function, const char* parameter, PyObject* const* args,
                    Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* list = nullptr;
  if (!list_argument(function, parameter, args, nargs, kwnames, list)) return nullptr;
  Borrow hold = Borrow::shared(as_merger(self)->borrow);
  if (!hold.ok()) return nullptr;
  // The body works on a copy of the settings taken under the borrow, not on the object's own
  // fields.
  const ZelkMerger merger = as_merger(self)->merger;
  // The sources copied out of the list are the merge's work too: the trim waits until they
  // are freed.
  store_heap::TrimOnExit trim;
  Outcome outcome = body(merger, list);
  if constexpr (!wrap) {
    return raise_outcome(std::move(outcome));
  } else {
    // An outcome with neither error nor value means that a step stopped with a Python error
    // pending. It has to be turned into text here, because result_of is to receive outcomes that
    // carry their own error or value.
    if (!outcome.error && !outcome.value && PyErr_Occurred()) return result_of_python_error();
    return result_of(std::move(outcome));
  }
}

// Gives each instance of run_merge a function with the signature the method table needs, and binds
// the names that the list check puts into its messages.
#define ZELK_MERGE_METHOD(fn, body, wrap, name, parameter)                                    \
  PyObject* fn(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {  \
    return run_merge<body, wrap>(self, name, parameter, args, nargs, kwnames);                \
  }

// A raising method and its `try_` twin share one body, so a change to the body changes both.
ZELK_MERGE_METHOD(merge_files, merge_files_body, false, "merge_files", "paths")
ZELK_MERGE_METHOD(try_merge_files, merge_files_body, true, "try_merge_files", "paths")
ZELK_MERGE_METHOD(merge_files_weighted, merge_files_weighted_body, false, "merge_files_weighted", "paths_and_weights")
ZELK_MERGE_METHOD(try_merge_files_weighted, merge_files_weighted_body, true, "try_merge_files_weighted",
                  "paths_and_weights")
ZELK_MERGE_METHOD(merge_strings, merge_strings_body, false, "merge_strings", "sources")

#undef ZELK_MERGE_METHOD

PyObject* merger_repr(PyObject* self) {
  // A shared borrow is enough because the strategies are only read. After
  // with_strategy("primary_wins") and with_array_strategy("concat") the text is
  // "ZelkMerger(strategy=PrimaryWins, array_strategy=Concat)".
  Borrow hold = Borrow::shared(as_merger(self)->borrow);
  if (!hold.ok()) return nullptr;
  const ZelkMerger& m = as_merger(self)->merger;
  return PyUnicode_FromFormat("ZelkMerger(strategy=%s, array_strategy=%s)", shown_name(m.strategy),
                              shown_name(m.array_strategy));
}

// Must match the signature of the functions in the table: the interpreter picks how to call them
// from these flags alone.
constexpr int kFast = METH_FASTCALL | METH_KEYWORDS;

// The type keeps a pointer to this table instead of copying it, so it needs static storage. The
// null entry marks its end.
PyMethodDef g_methods[] = {
    {"with_strategy", ZELK_METHOD(with_strategy), kFast,
     "with_strategy($self, strategy)\n--\n\nSets the conflict strategy: \"weighted_priority\" (the default: the\n"
     "higher weight wins, the earlier source on equal weights), \"primary_wins\",\n"
     "\"secondary_wins\" or \"throw_on_conflict\". Returns the merger."},
    {"with_array_strategy", ZELK_METHOD(with_array_strategy), kFast,
     "with_array_strategy($self, strategy)\n--\n\nSets how colliding group arrays combine: \"replace\", \"concat\"\n"
     "or \"concat_dedup\". Returns the merger."},
    {"merge_files", ZELK_METHOD(merge_files), kFast,
     "merge_files($self, paths)\n--\n\nMerges the files; earlier files weigh more (1.0 down to 0.0)."},
    {"merge_files_weighted", ZELK_METHOD(merge_files_weighted), kFast,
     "merge_files_weighted($self, paths_and_weights)\n--\n\nMerges (path, weight) pairs; weights are limited to "
     "0.0..1.0,\nand of two equal weights the earlier pair wins."},
    {"try_merge_files", ZELK_METHOD(try_merge_files), kFast,
     "try_merge_files($self, paths)\n--\n\nAs merge_files, returning a ZelkResult."},
    {"try_merge_files_weighted", ZELK_METHOD(try_merge_files_weighted), kFast,
     "try_merge_files_weighted($self, paths_and_weights)\n--\n\nAs merge_files_weighted, returning a ZelkResult."},
    {"merge_strings", ZELK_METHOD(merge_strings), kFast,
     "merge_strings($self, sources)\n--\n\nMerges (label, source, weight) triples of QelScript text; of two\n"
     "equal weights the earlier triple wins, and conflict messages name the labels."},
    {nullptr, nullptr, 0, nullptr},
};

// ZelkDatabase.merge_with: both databases are written as `.zelk` text and merged from memory,
// self first (weight 1.0, the primary source), other second (weight 0.0). No file is written,
// so `temp_dir` is only checked for its type.
PyObject* merge_with(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // One slot for each name passed to bind_arguments, which writes all four.
  PyObject* argv[4] = {nullptr, nullptr, nullptr, nullptr};
  if (!bind_arguments("merge_with", args, nargs, kwnames, {"other", "strategy", "array_strategy", "temp_dir"}, 1,
                      argv)) {
    return nullptr;
  }
  // `other` is the one required parameter, so argv[0] cannot be null here.
  if (!is_database(argv[0])) {
    argument_type_error("merge_with", "other", "ZelkDatabase", argv[0]);
    return nullptr;
  }
  std::optional<std::string_view> names[3];
  // Entry i describes argv[i + 1]; the order must follow the names bound above, since names[0] and
  // names[1] are parsed as the two strategies.
  const char* parameters[3] = {"strategy", "array_strategy", "temp_dir"};
  for (int i = 0; i < 3; ++i) {
    PyObject* arg = argv[i + 1];
    // None counts as left out, so the default of a new merger applies.
    if (arg == nullptr || arg == Py_None) continue;
    std::string_view text;
    if (!str_argument("merge_with", parameters[i], arg, text)) return nullptr;
    // The view borrows from the argument, which the caller keeps alive for the length of the call.
    names[i] = text;
  }
  ZelkMerger merger;
  if (names[0]) {
    auto s = parse_merge_strategy(*names[0]);
    if (!s) return unknown_strategy(*names[0]).raise();
    merger.strategy = *s;
  }
  if (names[1]) {
    auto a = parse_array_merge_strategy(*names[1]);
    if (!a) return unknown_array_strategy(*names[1]).raise();
    merger.array_strategy = *a;
  }
  // The shared pointers keep both sets of data alive until the method returns, even if a database
  // lets go of its own meanwhile. Passing a database to its own merge_with simply yields two
  // pointers to the same data.
  std::shared_ptr<const QelData> mine = database_data(self);
  std::shared_ptr<const QelData> theirs = database_data(argv[0]);
  // A null pointer stands for a database that has been freed; this is checked before either one is
  // dereferenced.
  if (!mine || !theirs) return freed_error().raise();
  // The texts written here are the merge's work too: the trim waits until they are freed.
  store_heap::TrimOnExit trim;
  auto mine_text = exported_text_of(*mine);
  if (!mine_text) return mine_text.error().raise();
  auto their_text = exported_text_of(*theirs);
  if (!their_text) return their_text.error().raise();
  std::vector<MergeTextSource> sources;
  // Weight 1.0 against 0.0 makes self win under weighted_priority, and its first place makes it
  // the primary source. The enum names and list roots travel beside the text as separate fields.
  // Each move empties a different member, so their order does not matter.
  sources.push_back(MergeTextSource{"self", std::move(mine_text.value().text), 1.0,
                                    std::move(mine_text.value().original_enum_names),
                                    std::move(mine_text.value().list_roots)});
  sources.push_back(MergeTextSource{"other", std::move(their_text.value().text), 0.0,
                                    std::move(their_text.value().original_enum_names),
                                    std::move(their_text.value().list_roots)});
  Result<QelData> data = merger.merge_texts(sources);
  if (!data) return to_zelk_error("merge_with", data.error()).raise();
  // Both objects are created before either is checked; if one is null, its PyRef partner releases
  // the other on return.
  PyRef db = PyRef::steal(database_new(std::move(data).value()));
  PyRef conflicts = PyRef::steal(PyList_New(0));
  if (!db || !conflicts) return nullptr;
  // PyTuple_Pack takes references of its own, so the two PyRefs still release theirs. The list is
  // returned empty: nothing is added to it here.
  return PyTuple_Pack(2, db.get(), conflicts.get());
}

}  // namespace

// Defined outside the unnamed namespace because the header declares it extern. It is kept apart
// from g_methods since its function expects a database as self, not a merger.
PyMethodDef g_merge_with_methods[] = {
    {"merge_with", ZELK_METHOD(merge_with), METH_FASTCALL | METH_KEYWORDS,
     "merge_with($self, other, strategy=None, array_strategy=None, temp_dir=None)\n--\n\n"
     "Merges this database (the primary source) with `other` into a new database;\n"
     "returns `(database, [])`. Both are merged from memory: `temp_dir` is accepted\n"
     "and no file is written."},
    {nullptr, nullptr, 0, nullptr},
};

// Built on the first call and then returned from g_merger_type. If make_type returns null, the
// pointer stays null and the next call tries again.
PyObject* merger_type() {
  if (g_merger_type == nullptr) {
    // This array may be local, as it is read only while the type is being created; the method
    // table it points to may not.
    PyType_Slot slots[] = {
        {Py_tp_new, ZELK_SLOT(merger_new)},
        {Py_tp_dealloc, reinterpret_cast<void*>(free_instance)},
        {Py_tp_methods, g_methods},
        {Py_tp_repr, ZELK_SLOT(merger_repr)},
        {Py_tp_doc, const_cast<char*>(kMergerDoc)},
        {0, nullptr},
    };
    // The size makes tp_alloc reserve room for the merger and the borrow flag behind the object
    // header. Without Py_TPFLAGS_BASETYPE, Python code cannot subclass the type.
    PyType_Spec spec = {"tallowcrest.zelk.ZelkMerger", sizeof(MergerObject), 0, Py_TPFLAGS_DEFAULT, slots};
    g_merger_type = make_type(&spec);
  }
  return g_merger_type;
}

}  // namespace zelk::py
