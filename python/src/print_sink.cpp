#include "print_sink.h"

#include <cstdio>
#include <string_view>

#include "Builtins/Static/print_output.h"
#include "py_ref.h"

namespace zelk::py {
namespace {

// Writes `text` with sys.stdout.write. Calls arrive on the interpreter's thread during a
// call from Python, but the thread state is ensured anyway so that a print from any other
// thread is safe too. Without an interpreter the text goes to C's stdout; when sys.stdout
// is missing or None the text is dropped, as print() does. A failing write is reported as
// unraisable: the script's call itself goes on.
void write_to_sys_stdout(std::string_view text) {
  if (!Py_IsInitialized()) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return;
  }
  PyGILState_STATE gil = PyGILState_Ensure();
  // Keep an exception the caller may already have pending.
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyObject* out = PySys_GetObject("stdout");  // borrowed
  if (out != nullptr && out != Py_None) {
    PyRef str = PyRef::steal(
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
    PyRef written = str ? PyRef::steal(PyObject_CallMethod(out, "write", "O", str.get())) : PyRef();
    if (!written) PyErr_WriteUnraisable(out);
  }
  PyErr_Restore(type, value, traceback);
  PyGILState_Release(gil);
}

}  // namespace

void install_print_sink() { set_print_sink(write_to_sys_stdout); }

}  // namespace zelk::py
