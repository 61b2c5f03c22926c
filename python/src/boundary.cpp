#include "boundary.h"

#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include "error.h"

namespace zelk::py {
namespace {

// The names under which `sys` holds a stream: the one in use and the interpreter's own.
// Interned once for the process (as the module's types are); null when they could not be
// made.
struct StreamNames {
  const char* current_text;
  const char* original_text;
  PyObject* current;
  PyObject* original;
};

PyObject* interned(const char* text) {
  PyObject* made = PyUnicode_InternFromString(text);
  if (made == nullptr) PyErr_Clear();
  return made;
}

const StreamNames& names_of(OutputStream stream) {
  static const StreamNames log = {"stderr", "__stderr__", interned("stderr"), interned("__stderr__")};
  static const StreamNames print = {"stdout", "__stdout__", interned("stdout"), interned("__stdout__")};
  switch (stream) {
    case OutputStream::Log: return log;
    case OutputStream::Print: return print;
  }
  return log;
}

// The `sys` module's namespace, found once for the process; null when it could not be.
// `sys.stderr = ...` rebinds the name in it, so a lookup there sees what PySys_GetObject
// sees, without the fresh string of the name PySys_GetObject makes at every call (a call
// that logs looks a stream up three times).
PyObject* sys_namespace() {
  static PyObject* const found = [] {
    PyObject* sys = PyImport_AddModule("sys");  // borrowed
    PyObject* dict = sys != nullptr ? PyModule_GetDict(sys) : nullptr;  // borrowed
    if (dict == nullptr) {
      PyErr_Clear();
      return static_cast<PyObject*>(nullptr);
    }
    return Py_NewRef(dict);
  }();
  return found;
}

// `sys.<name>` (borrowed), or null when it is not there; never leaves a Python error set.
// `text` is the name again, for when the interned one or the namespace is missing.
PyObject* sys_lookup(PyObject* name, const char* text) {
  PyObject* ns = sys_namespace();
  if (ns == nullptr || name == nullptr) {
    PyObject* found = PySys_GetObject(text);
    if (found == nullptr) PyErr_Clear();
    return found;
  }
  PyObject* found = PyDict_GetItemWithError(ns, name);
  if (found == nullptr) PyErr_Clear();
  return found;
}

std::FILE* file_of(OutputStream stream) {
  switch (stream) {
    case OutputStream::Log: return stderr;
    case OutputStream::Print: return stdout;
  }
  return stderr;
}

// The method name "write", interned once for the process (as the module's types are): a
// load writes several lines, each a call of it, and a name made per call was a fresh string
// and an argument tuple each time. Null when it could not be made (the text then goes to
// the file, as for a stream that refuses it).
PyObject* write_method_name() {
  static PyObject* const name = [] {
    PyObject* made = PyUnicode_InternFromString("write");
    if (made == nullptr) PyErr_Clear();
    return made;
  }();
  return name;
}

// Calls `sys.<name>.write(text)`; false (with the Python error cleared) when the stream is
// missing, None or refuses the text.
bool write_through_sys(const StreamNames& names, std::string_view text) {
  PyRef stream = PyRef::borrow(sys_lookup(names.current, names.current_text));  // held: `write` may replace it
  if (!stream || stream.get() == Py_None) return false;
  // The core's text is UTF-8; bytes of a source that is not are shown as \xNN escapes.
  PyRef str = PyRef::steal(
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "backslashreplace"));
  PyObject* method = write_method_name();
  PyRef written = str && method != nullptr
                      ? PyRef::steal(PyObject_CallMethodObjArgs(stream.get(), method, str.get(), nullptr))
                      : PyRef{};
  if (written) return true;
  PyErr_Clear();
  return false;
}

// io.TextIOWrapper, looked up once for the process; null when it could not be.
PyObject* text_io_wrapper_type() {
  static PyObject* const type = [] {
    PyRef io = PyRef::steal(PyImport_ImportModule("io"));
    PyObject* found = io ? PyObject_GetAttrString(io.get(), "TextIOWrapper") : nullptr;
    if (found == nullptr) PyErr_Clear();
    return found;
  }();
  return type;
}

}  // namespace

bool python_stream_joins(OutputStream stream) {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  const StreamNames& names = names_of(stream);
  PyObject* current = sys_lookup(names.current, names.current_text);  // borrowed
  PyObject* wrapper = text_io_wrapper_type();
  const bool joins = current != nullptr && current == sys_lookup(names.original, names.original_text) &&
                     wrapper != nullptr && reinterpret_cast<PyObject*>(Py_TYPE(current)) == wrapper;
  PyErr_Restore(type, value, traceback);
  return joins;
}

void prepare_python_streams() {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  (void)names_of(OutputStream::Log);
  (void)names_of(OutputStream::Print);
  (void)sys_namespace();
  (void)write_method_name();
  (void)text_io_wrapper_type();
  PyErr_Restore(type, value, traceback);
}

void write_to_python(OutputStream stream, std::string_view text) {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  if (!write_through_sys(names_of(stream), text)) {
    // Nothing is dropped: without a usable Python stream the text goes where it always went.
    std::FILE* file = file_of(stream);
    std::fwrite(text.data(), 1, text.size(), file);
    std::fflush(file);
  }
  PyErr_Restore(type, value, traceback);
}

bool python_signal_raised(void* pending) noexcept {
  if (PyErr_CheckSignals() == 0) return false;
  auto* kept = static_cast<PendingSignal*>(pending);
  PyErr_Fetch(&kept->type, &kept->value, &kept->traceback);
  return true;
}

void restore_signal(PendingSignal& pending) noexcept {
  PyErr_Restore(pending.type, pending.value, pending.traceback);
  pending = PendingSignal{};
}

void raise_escaped_exception() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    try {
      zelk_error(std::string("[zelk] Internal error: ") + e.what()).raise();
    } catch (...) {
      PyErr_NoMemory();  // not even the message could be built
    }
  } catch (...) {
    if (PyObject* type = zelk_error_type()) PyErr_SetString(type, "[zelk] Internal error: unknown exception");
  }
}

}  // namespace zelk::py
