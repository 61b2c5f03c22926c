#include "boundary.h"

#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include "error.h"

namespace zelk::py {
namespace {

const char* sys_name_of(OutputStream stream) {
  switch (stream) {
    case OutputStream::Log: return "stderr";
  }
  return "stderr";
}

std::FILE* file_of(OutputStream stream) {
  switch (stream) {
    case OutputStream::Log: return stderr;
  }
  return stderr;
}

// Calls `sys.<name>.write(text)`; false (with the Python error cleared) when the stream is
// missing, None or refuses the text.
bool write_through_sys(const char* name, std::string_view text) {
  PyRef stream = PyRef::borrow(PySys_GetObject(name));  // held: `write` may replace it
  if (!stream || stream.get() == Py_None) return false;
  // The core's text is UTF-8; bytes of a source that is not are shown as \xNN escapes.
  PyRef str = PyRef::steal(
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "backslashreplace"));
  PyRef written = str ? PyRef::steal(PyObject_CallMethod(stream.get(), "write", "O", str.get())) : PyRef{};
  if (written) return true;
  PyErr_Clear();
  return false;
}

}  // namespace

void write_to_python(OutputStream stream, std::string_view text) {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  if (!write_through_sys(sys_name_of(stream), text)) {
    // Nothing is dropped: without a usable Python stream the text goes where it always went.
    std::FILE* file = file_of(stream);
    std::fwrite(text.data(), 1, text.size(), file);
    std::fflush(file);
  }
  PyErr_Restore(type, value, traceback);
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
