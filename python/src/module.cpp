// The module `tallowcrest.zelk._zelk`: its entry point and what it adds, in order.
//
// There are no module-level functions; everything else is reached through the classes.
#include "boundary.h"
#include "builder.h"
#include "database.h"
#include "error.h"
#include "merger.h"
#include "py_ref.h"
#include "query.h"
#include "result.h"
#include "schema.h"
#include "validation.h"
#include "watcher.h"

#include "Runtime/qel_loader.h"

namespace zelk::py {
namespace {

constexpr const char* kVersion = "1.0.0";

// The module may be initialised only once per process: its classes and the exception type
// are process-wide, and a second module object would share them half-way.
bool g_module_created = false;

// The module keeps no per-module state. The size is 0, not -1: with -1 the host answers a
// second import (after the module left sys.modules) by copying the first module's attributes,
// never calling the entry point, so the once-only check above would not be reached.
PyModuleDef g_module_def = {
    PyModuleDef_HEAD_INIT,
    "_zelk",
    "QelScript: load, read, query, convert and merge .zelk sources. The docstring of\n"
    "the tallowcrest.zelk package lists the classes and the type names\n"
    "ZelkSchemaBuilder.require() accepts.",
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// Appends `name` to the module's __all__ (creating the list on the first addition), then
// sets the attribute. Steals nothing: `value` stays the caller's.
bool add_exported(PyObject* module, const char* name, PyObject* value) {
  PyRef all = PyRef::steal(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
    PyErr_Clear();
    all = PyRef::steal(PyList_New(0));
    if (!all || PyObject_SetAttrString(module, "__all__", all.get()) < 0) return false;
  }
  PyRef name_obj = make_str(name);
  if (!name_obj || PyList_Append(all.get(), name_obj.get()) < 0) return false;
  return PyObject_SetAttrString(module, name, value) == 0;
}

struct ExportedClass {
  const char* name;
  PyObject* (*type)();
};

// The order of the module's attributes (and of __all__).
constexpr ExportedClass kClasses[] = {
    {"ZelkResult", result_type},
    {"ZelkDatabase", database_type},
    {"ZelkBuilder", builder_type},
    {"ZelkSchemaBuilder", schema_builder_type},
    {"ZelkValidationError", validation_error_type},
    {"ZelkValidationReport", validation_report_type},
    {"ZelkWatcher", watcher_type},
    {"ZelkQuery", query_type},
    {"ZelkMerger", merger_type},
};

bool fill_module(PyObject* module) {
  PyObject* error_type = zelk_error_type();
  if (error_type == nullptr || !add_exported(module, "ZelkError", error_type)) return false;
  for (const ExportedClass& cls : kClasses) {
    PyObject* type = cls.type();
    if (type == nullptr || !add_exported(module, cls.name, type)) return false;
  }
  PyRef version = make_str(kVersion);
  return version && add_exported(module, "__version__", version.get());
}

// Creates the module once per process.
PyObject* create_module() {
  if (g_module_created) {
    PyErr_SetString(PyExc_ImportError, "tallowcrest.zelk._zelk can be initialised only once per process");
    return nullptr;
  }
  PyRef module = PyRef::steal(PyModule_Create(&g_module_def));
  if (!module || !fill_module(module.get())) return nullptr;
  // What every load reads and would otherwise build at the first one of the process.
  prepare_python_streams();
  QelLoader::prepare_process();
  g_module_created = true;
  return module.release();
}

}  // namespace
}  // namespace zelk::py

extern "C" PyMODINIT_FUNC PyInit__zelk(void) { return zelk::py::guarded<zelk::py::create_module>(); }
