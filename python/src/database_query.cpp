// ZelkDatabase: query and query_many, the two ways from a database into a ZelkQuery.
//
// The items are built straight from the stored values as the Python objects their JSON text
// would read back as (py_values.h), so they are plain objects with no tie to the database:
// the query outlives it.
#include <memory>
#include <string_view>
#include <vector>

#include "Runtime/path_glob.h"
#include "Runtime/qel_data.h"
#include "boundary.h"
#include "database.h"
#include "database_methods.h"
#include "fast_args.h"
#include "py_values.h"
#include "query.h"

namespace zelk::py {
namespace {

// Binds the one `str` argument and pins the data before anything can call back into Python.
bool query_args(const char* name, const char* parameter, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                PyObject* kwnames, std::shared_ptr<const QelData>& data, std::string_view& text) {
  PyObject* arg = nullptr;
  if (!bind_arguments(name, args, nargs, kwnames, {parameter}, 1, &arg)) return false;
  data = database_data(self);
  return str_argument(name, parameter, arg, text);
}

// The array at `path` as a query; None when the path is missing or holds no Array (a Tuple
// included).
PyObject* query(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::shared_ptr<const QelData> data;
  std::string_view path;
  if (!query_args("query", "path", self, args, nargs, kwnames, data, path)) return nullptr;
  if (path.empty()) return empty_path_error(path).raise();
  if (!data) return freed_error().raise();
  const DataValue* found = data->find(path);
  const ListRef array = found != nullptr ? found->array_ref() : ListRef();
  if (!array) Py_RETURN_NONE;
  std::vector<PyRef> items;
  items.reserve(array.size());
  DataToPython convert;
  for (const DataValue& v : array) {
    PyRef item = convert.convert(v);
    if (!item) return nullptr;
    items.push_back(std::move(item));
  }
  return query_new(std::move(items));
}

// Every value whose key matches the whole-segment glob, in the store's insertion order (so
// the same source gives the same order in every run); never None.
PyObject* query_many(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::shared_ptr<const QelData> data;
  std::string_view pattern;
  if (!query_args("query_many", "pattern", self, args, nargs, kwnames, data, pattern)) return nullptr;
  if (pattern.empty()) return empty_path_error(pattern).raise();
  if (!data) return freed_error().raise();
  const PathGlob glob(pattern);
  std::vector<PyRef> items;
  DataToPython convert;
  FlatMap::KeyWriter key_of(data->data);
  for (const auto& entry : data->data) {
    if (!glob.matches(key_of(entry))) continue;
    PyRef item = convert.convert(entry.second);
    if (!item) return nullptr;
    items.push_back(std::move(item));
  }
  return query_new(std::move(items));
}

constexpr int kFast = METH_FASTCALL | METH_KEYWORDS;

}  // namespace

PyMethodDef g_query_methods[] = {
    {"query", ZELK_METHOD(query), kFast,
     "query($self, path)\n--\n\n"
     "Query the array at `path` as a chainable `ZelkQuery` \xE2\x80\x94 mirrors the\n"
     "core's `QelData::query(path)`.\n"
     "\n"
     "Returns `None` if the path doesn't exist or isn't an array (the same\n"
     "\"wrong shape -> None, not error\" contract as the core method). A plain\n"
     "array literal and a GroupArray's items are covered alike: the flattener\n"
     "stores the full array at the base path for both.\n"
     "\n"
     "The items are plain Python objects built straight from the stored\n"
     "values \xE2\x80\x94 the same ones `json.loads(db.get_json(path))` gives \xE2\x80\x94 with\n"
     "no tie to the database.\n"
     "\n"
     "```python\n"
     "urgent = (db.query(\"tasks\")\n"
     "          .where_(lambda t: t[\"priority\"] == 3)\n"
     "          .order_by_desc(lambda t: t[\"due\"])\n"
     "          .to_list())\n"
     "```"},
    {"query_many", ZELK_METHOD(query_many), kFast,
     "query_many($self, pattern)\n--\n\n"
     "Query across every sibling path matched by a glob `pattern` (same\n"
     "whole-segment `*` syntax as the core's `QelData::select_many` /\n"
     "`query_many` \xE2\x80\x94 a `*` segment matches any single dotted segment\n"
     "verbatim, not a substring/prefix glob). Always returns an\n"
     "`ZelkQuery` (possibly empty) rather than `None`, matching the\n"
     "core's own `query_many` signature.\n"
     "\n"
     "For iterating a GroupArray's own items, use `query(path)` instead \xE2\x80\x94\n"
     "the flattener already stores the full array there directly.\n"
     "\n"
     "```python\n"
     "statuses = db.query_many(\"servers.*.status\").to_list()\n"
     "```"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace zelk::py
