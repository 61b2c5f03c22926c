// What the files of ZelkDatabase share: the outcome of a method body (raised by a method,
// wrapped by its `try_` twin), the freed and empty-path checks, and the method tables.
#pragma once

#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "Common/result.h"
#include "Runtime/exported_enum_names.h"
#include "Runtime/store_heap.h"
#include "error.h"
#include "py_ref.h"

namespace zelk {
struct QelData;
}

namespace zelk::py {

/// The outcome of a method body: a new object, or a pending error, or neither when a Python
/// error is already set (a failure of the interpreter itself, raised as it is).
struct Outcome {
  PyRef value;
  std::optional<PendingError> error;

  static Outcome of(PyObject* new_ref) { return Outcome{PyRef::steal(new_ref), std::nullopt}; }
  static Outcome fail(PendingError err) { return Outcome{PyRef{}, std::move(err)}; }
};

/// The outcome of `load` (a call that loads an input of `size` bytes, named `input` in the
/// message: "the source", "the file 'x.zelk'"), or, when it could not get the memory it
/// needs, a ZelkError of `method` that says so and how large the input was: the process goes
/// on, and the caller learns which input did not fit.
template <class Load>
Outcome within_memory(std::string_view method, std::string_view input, std::uint64_t size, Load&& load);

/// The method's return: the value, or the error raised.
PyObject* raise_outcome(Outcome outcome);
/// The `try_` twin's return: a ZelkResult holding the value or the error's text.
PyObject* result_of(Outcome outcome);

/// "[zelk:{method}] Out of memory: loading {input} ({size} bytes) needs more memory than this
/// process can get"
PendingError out_of_memory_error(std::string_view method, std::string_view input, std::uint64_t size);

template <class Load>
Outcome within_memory(std::string_view method, std::string_view input, std::uint64_t size, Load&& load) {
  // Every loading door passes here: once the load and all it made are gone, the heap gives
  // back what it holds free of that work (a document read into a store keeps its members
  // while the store is loaded beside them).
  zelk::store_heap::TrimOnExit trim(size);
  try {
    return load();
  } catch (const std::bad_alloc&) {
    return Outcome::fail(out_of_memory_error(method, input, size));
  }
}

/// "[zelk] ZelkDatabase has been freed and cannot be used."
PendingError freed_error();
/// "[zelk] Path is null or empty: '{filler}'"
PendingError empty_path_error(std::string_view filler);

/// The getters and inspection methods, ended by a null entry.
extern PyMethodDef g_getter_methods[];
/// query and query_many, ended by a null entry.
extern PyMethodDef g_query_methods[];
/// The conversions (to_json, to_toml, to_zelk, to_table, from_table, __reduce__), ended by
/// a null entry.
extern PyMethodDef g_conversion_methods[];

/// The bodies of `from_json` and `from_toml` (and of `from_table`, by way of JSON): the text
/// converted to a tree, written as `.zelk` text and compiled.
Outcome from_json_body(std::string_view json);
/// The same for `method` ("from_table"), whose name labels each failure instead.
Outcome json_text_body(std::string_view json, std::string_view method);
Outcome from_toml_body(std::string_view toml);

/// The body of `load_str`; with `original_enum_names` (the writer's enum substitutes -> the
/// original names) for text an export wrote, so the enums keep the names the store had.
/// `list_roots`: top-level names whose group-array lines the writer gave lists
/// (`ExportedText::list_roots`), which the store holds as lists again.
Outcome load_str_body(std::string_view source, const EnumRenames& original_enum_names = {},
                      const std::vector<std::string>& list_roots = {});

/// A store as `.zelk` text for an export that comes back as a database (pickling, copying,
/// merge_with): the text `to_zelk` writes, and what loading it needs to give each enum back
/// the name the store had (empty unless an enum name holds ".").
struct ExportedText {
  std::string text;
  EnumRenames original_enum_names;
  /// The top-level lists the text writes as group-array lines, the one spelling a name no
  /// flat entry may carry (`global`) has: what reads the text back holds and merges them as
  /// the lists they are, not as group arrays.
  std::vector<std::string> list_roots;
};
/// Failures with to_zelk's contexts ("to_zelk:ast", "to_zelk:serialize").
Result<ExportedText, PendingError> exported_text_of(const QelData& data);

}  // namespace zelk::py
