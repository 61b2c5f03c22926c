/*
 * Exposes the findings of a schema check to Python as two types, an error holding one finding and
 * a report holding a vector of them. validation_report_new turns the runtime's errors into texts
 * and stores them in a new report; the report's members then build error objects on demand, each
 * with its own copy of a finding. Both types keep a C++ member inside memory that Python
 * allocates, so creation is allocate followed by placement new, and the dealloc functions destroy
 * the member before the memory is freed.
 */
#include "validation.h"

#include <new>
#include <string>

#include "Common/quoted_text.h"
#include "boundary.h"
#include "class_docs.h"
#include "fast_args.h"
#include "py_types.h"

namespace zelk::py {
namespace {

// One finding as the four texts Python sees.
struct Finding {
  std::string path;
  std::string kind;
  std::string expected;
  std::string actual;
};

struct ErrorObject {
  PyObject_HEAD
  Finding finding;
};

struct ReportObject {
  PyObject_HEAD
  std::vector<Finding> findings;
};

PyObject* g_error_type = nullptr;
PyObject* g_report_type = nullptr;

ErrorObject* as_error(PyObject* self) { return reinterpret_cast<ErrorObject*>(self); }
ReportObject* as_report(PyObject* self) { return reinterpret_cast<ReportObject*>(self); }

// Gives the object's memory with its Python header set up, but runs no C++ constructor: the caller
// must construct the member with placement new before the object can be released. A null type
// means that building it failed, and the null is passed on.
PyObject* allocate(PyObject* type_obj) {
  auto* type = reinterpret_cast<PyTypeObject*>(type_obj);
  if (type == nullptr) return nullptr;
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  return alloc(type, 0);
}

// The finding is copied, so an error object stays usable after the report it came from is gone.
PyObject* error_new(const Finding& finding) {
  PyObject* obj = allocate(validation_error_type());
  if (obj == nullptr) return nullptr;
  new (&as_error(obj)->finding) Finding(finding);
  return obj;
}

// The destructor call has to come first, since free_instance gives the memory back and the strings
// inside would leak or be read after the free.
void error_dealloc(PyObject* self) {
  as_error(self)->finding.~Finding();
  free_instance(self);
}

void report_dealloc(PyObject* self) {
  as_report(self)->findings.~vector();
  free_instance(self);
}

// "[{kind}] '{path}': expected {expected}, got {actual}"
void append_line(std::string& out, const Finding& f) {
  // No newline is added, so the same text serves str() of one error and each line of a report. A
  // missing field gives, for example, "[missing] 'user.age': expected int (required), got
  // missing". The path goes in as it is, without escaping.
  out += '[';
  out += f.kind;
  out += "] '";
  out += f.path;
  out += "': expected ";
  out += f.expected;
  out += ", got ";
  out += f.actual;
}

// ---- ZelkValidationError -------------------------------------------------------------------

PyObject* get_path(PyObject* self, void*) { return make_str(as_error(self)->finding.path).release(); }
PyObject* get_kind(PyObject* self, void*) { return make_str(as_error(self)->finding.kind).release(); }
PyObject* get_expected(PyObject* self, void*) { return make_str(as_error(self)->finding.expected).release(); }
PyObject* get_actual(PyObject* self, void*) { return make_str(as_error(self)->finding.actual).release(); }

PyObject* error_str(PyObject* self) {
  std::string text;
  append_line(text, as_error(self)->finding);
  return make_str(text).release();
}

// Unlike error_str, this passes each text through append_quoted_text, so the four values stay
// distinguishable whatever they contain.
PyObject* error_repr(PyObject* self) {
  const Finding& f = as_error(self)->finding;
  std::string text = "ZelkValidationError(path=";
  append_quoted_text(text, f.path);
  text += ", kind=";
  append_quoted_text(text, f.kind);
  text += ", expected=";
  append_quoted_text(text, f.expected);
  text += ", actual=";
  append_quoted_text(text, f.actual);
  text += ')';
  return make_str(text).release();
}

// The null after each getter is the setter's place, which makes the attribute read-only: assigning
// to it raises AttributeError. The entry of nulls ends the table.
PyGetSetDef g_error_getset[] = {
    {"path", guarded<get_path>, nullptr, const_cast<char*>("The dotted path the finding is about."), nullptr},
    {"kind", guarded<get_kind>, nullptr,
     const_cast<char*>("What went wrong: \"missing\", \"wrong_type\" or \"invalid_value\"."), nullptr},
    {"expected", guarded<get_expected>, nullptr,
     const_cast<char*>("What the schema asked for (\"int\", \"int (required)\", ...)."), nullptr},
    {"actual", guarded<get_actual>, nullptr,
     const_cast<char*>("What the data holds there (a kind name, or \"missing\")."), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// no_constructor has to stay in the Py_tp_new slot. Without it the type would inherit object's
// constructor, and a call from Python could make an instance whose finding was never constructed
// but is still destroyed in error_dealloc.
PyType_Slot g_error_slots[] = {
    {Py_tp_new, ZELK_SLOT(no_constructor)},
    {Py_tp_dealloc, reinterpret_cast<void*>(error_dealloc)},
    {Py_tp_getset, g_error_getset},
    {Py_tp_str, ZELK_SLOT(error_str)},
    {Py_tp_repr, ZELK_SLOT(error_repr)},
    {Py_tp_doc, const_cast<char*>(kValidationErrorDoc)},
    {0, nullptr},
};

// The flags leave out garbage collection, which fits because the member holds strings and no
// Python references, so it cannot close a reference cycle. They also leave out
// Py_TPFLAGS_BASETYPE, so Python code cannot subclass the type.
PyType_Spec g_error_spec = {"tallowcrest.zelk.ZelkValidationError", sizeof(ErrorObject), 0, Py_TPFLAGS_DEFAULT,
                            g_error_slots};

// ---- ZelkValidationReport ------------------------------------------------------------------

// A new list of new error objects for the findings `keep` accepts, in report order.
template <class Keep>
PyObject* error_list(PyObject* self, Keep keep) {
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return nullptr;
  for (const Finding& f : as_report(self)->findings) {
    if (!keep(f)) continue;
    PyRef item = PyRef::steal(error_new(f));
    // PyList_Append takes its own reference, so item drops its one at the end of each round. On
    // failure the PyRef also frees the partly filled list.
    if (!item || PyList_Append(list.get(), item.get()) < 0) return nullptr;
  }
  return list.release();
}

PyObject* get_is_valid(PyObject* self, void*) { return PyBool_FromLong(as_report(self)->findings.empty()); }

PyObject* get_error_count(PyObject* self, void*) {
  return PyLong_FromSize_t(as_report(self)->findings.size());
}

// Each read of the attribute builds a fresh list, so changing the list does not touch the report,
// and two reads give different error objects. Callers that loop should read it once.
PyObject* get_errors(PyObject* self, void*) {
  return error_list(self, [](const Finding&) { return true; });
}

PyObject* failed_paths(PyObject* self, PyObject*) {
  const auto& findings = as_report(self)->findings;
  // The list starts with its full length and empty slots, which the loop fills by index. Returning
  // early is fine, as a list can be released with slots still null.
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(findings.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < findings.size(); ++i) {
    PyRef path = make_str(findings[i].path);
    if (!path) return nullptr;
    // PyList_SetItem takes over the reference, hence release(); keeping it in the PyRef would drop
    // it twice.
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), path.release());
  }
  return list.release();
}

PyObject* errors_of_kind(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg = nullptr;
  std::string_view kind;
  if (!bind_arguments("errors_of_kind", args, nargs, kwnames, {"kind"}, 1, &arg) ||
      !str_argument("errors_of_kind", "kind", arg, kind)) {
    return nullptr;
  }
  // The comparison is exact and case-sensitive, and a kind that no finding has gives an empty
  // list, not an error. The view is captured without a copy, which holds because the filter runs
  // before this call returns.
  return error_list(self, [kind](const Finding& f) { return f.kind == kind; });
}

// Truth means validity, the reverse of a container's: a report without findings is true, so `if
// report:` reads as "if valid". A negative result would signal a Python error.
int report_bool(PyObject* self) { return as_report(self)->findings.empty() ? 1 : 0; }

PyObject* report_str(PyObject* self) {
  const auto& findings = as_report(self)->findings;
  if (findings.empty()) return PyUnicode_FromString("Validation passed.");
  // The count is followed by one line per finding, with newlines only between them, so the text
  // does not end in one. Two findings give three lines in all.
  std::string text = "Validation failed with " + std::to_string(findings.size()) + " error(s):\n";
  for (std::size_t i = 0; i < findings.size(); ++i) {
    if (i > 0) text += '\n';
    append_line(text, findings[i]);
  }
  return make_str(text).release();
}

PyObject* report_repr(PyObject* self) {
  const auto& findings = as_report(self)->findings;
  return PyUnicode_FromFormat("ZelkValidationReport(is_valid=%s, error_count=%zu)", findings.empty() ? "true" : "false",
                              findings.size());
}

PyMethodDef g_report_methods[] = {
    {"failed_paths", ZELK_METHOD(failed_paths), METH_NOARGS, "failed_paths($self)\n--\n\n"
     "Return the paths of the findings, in order, each once."},
    {"errors_of_kind", ZELK_METHOD(errors_of_kind), METH_FASTCALL | METH_KEYWORDS,
     "errors_of_kind($self, kind)\n--\n\nFilter errors by kind: \"missing\" | \"wrong_type\" | \"invalid_value\"."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef g_report_getset[] = {
    {"is_valid", guarded<get_is_valid>, nullptr, const_cast<char*>("True when the validation found nothing."), nullptr},
    {"error_count", guarded<get_error_count>, nullptr, const_cast<char*>("The number of findings."), nullptr},
    {"errors", guarded<get_errors>, nullptr,
     const_cast<char*>("The findings, a list of ZelkValidationError in order."), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot g_report_slots[] = {
    {Py_tp_new, ZELK_SLOT(no_constructor)},
    {Py_tp_dealloc, reinterpret_cast<void*>(report_dealloc)},
    {Py_tp_methods, g_report_methods},
    {Py_tp_getset, g_report_getset},
    {Py_tp_str, ZELK_SLOT(report_str)},
    {Py_tp_repr, ZELK_SLOT(report_repr)},
    {Py_nb_bool, ZELK_SLOT(report_bool)},
    {Py_tp_doc, const_cast<char*>(kValidationReportDoc)},
    {0, nullptr},
};

PyType_Spec g_report_spec = {"tallowcrest.zelk.ZelkValidationReport", sizeof(ReportObject), 0, Py_TPFLAGS_DEFAULT,
                             g_report_slots};

}  // namespace

// A failed build leaves the pointer null, so the caller gets null and the next call tries again.
PyObject* validation_error_type() {
  if (g_error_type == nullptr) g_error_type = make_type(&g_error_spec);
  return g_error_type;
}

PyObject* validation_report_type() {
  if (g_report_type == nullptr) g_report_type = make_type(&g_report_spec);
  return g_report_type;
}

PyObject* validation_report_new(std::vector<SchemaValidationError> errors) {
  // The findings are converted before the Python object exists. If a string allocation throws
  // here, there is no half-built object to clean up.
  std::vector<Finding> findings;
  findings.reserve(errors.size());
  for (SchemaValidationError& e : errors) {
    // The texts are moved out of the by-value errors, while the kind becomes its name, the text
    // that errors_of_kind later compares with.
    findings.push_back({std::move(e.path), std::string(validation_error_kind_name(e.kind)), std::move(e.expected),
                        std::move(e.actual)});
  }
  PyObject* obj = allocate(validation_report_type());
  if (obj == nullptr) return nullptr;
  // Moving a vector does not throw, so once the memory is allocated the member is sure to be
  // constructed before report_dealloc can see it.
  new (&as_report(obj)->findings) std::vector<Finding>(std::move(findings));
  return obj;
}

}  // namespace zelk::py
