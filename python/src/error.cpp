#include "error.h"

#include "Common/debug_text.h"

#include <string>

namespace zelk::py {
namespace {

constexpr const char* kZelkErrorName = "tallowcrest.zelk.ZelkError";
constexpr const char* kZelkErrorDoc =
    "Raised when a QelScript operation fails.\nCatch this to handle any zelk error uniformly.";

// Created once and kept for the process: every raise reuses it. The interpreter lock
// guards the first creation.
PyObject* g_zelk_error = nullptr;

// A core text quotes what the user wrote (names, numbers, paths); a run of name characters
// past its bound is cut there, so that one name of kilobytes stays a readable line.
std::string prefixed(std::string_view context, std::string_view text) {
  std::string msg;
  msg.reserve(context.size() + text.size() + 8);
  msg += "[zelk:";
  msg += context;
  msg += "] ";
  msg += with_bounded_runs(text);
  return msg;
}

// A Python object's text as UTF-8; nullopt-like empty result signalled by `ok`.
bool utf8_of(PyObject* obj, std::string& out) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(obj, &size);
  if (data == nullptr) return false;
  out.assign(data, static_cast<std::size_t>(size));
  return true;
}

// An exception's text as a Python string. Its parts come from file names, source lines and
// the network, none of which is sure to be UTF-8: a byte that is not is shown as its \xNN
// escape, as Python's own repr of such a name shows it, so the exception is raised with a
// text that still tells the byte instead of a UnicodeDecodeError in its place.
PyRef message_str(std::string_view text) {
  return PyRef::steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "backslashreplace"));
}

}  // namespace

PyObject* PendingError::raise() const {
  PyObject* exc_type = type != nullptr ? type : zelk_error_type();
  if (exc_type == nullptr) return nullptr;
  PyRef msg = message_str(message);
  if (!msg) return nullptr;
  PyErr_SetObject(exc_type, msg.get());
  return nullptr;
}

PyObject* zelk_error_type() {
  if (g_zelk_error == nullptr) {
    g_zelk_error = PyErr_NewExceptionWithDoc(kZelkErrorName, kZelkErrorDoc, nullptr, nullptr);
  }
  return g_zelk_error;
}

PendingError to_zelk_error(std::string_view context, std::string_view text) {
  return PendingError{zelk_error_type(), prefixed(context, text)};
}

PendingError json_error_to_zelk(std::string_view context, std::string_view text) {
  return PendingError{zelk_error_type(), prefixed(context, text)};
}

PendingError zelk_error(std::string message) { return PendingError{zelk_error_type(), std::move(message)}; }

PyRef zelk_error_args(const PendingError& err) {
  PyObject* exc_type = err.type != nullptr ? err.type : zelk_error_type();
  if (exc_type == nullptr) return {};
  PyRef msg = message_str(err.message);
  if (!msg) return {};
  return PyRef::steal(PyTuple_Pack(2, exc_type, msg.get()));
}

std::string pyerr_to_string(const PendingError& err) {
  PyObject* exc_type = err.type != nullptr ? err.type : zelk_error_type();
  std::string text;
  PyRef qualname = PyRef::steal(exc_type != nullptr ? PyObject_GetAttrString(exc_type, "__qualname__") : nullptr);
  if (!qualname || !utf8_of(qualname.get(), text)) {
    PyErr_Clear();
    text = "Exception";
  }
  text += ": ";
  PyRef msg = message_str(err.message);
  PyRef args = msg ? PyRef::steal(PyTuple_Pack(1, msg.get())) : PyRef{};
  PyRef exc = args ? PyRef::steal(PyObject_CallObject(exc_type, args.get())) : PyRef{};
  PyRef str = exc ? PyRef::steal(PyObject_Str(exc.get())) : PyRef{};
  std::string exc_text;
  if (str && utf8_of(str.get(), exc_text)) {
    text += exc_text;
  } else {
    PyErr_Clear();
    text += "<exception str() failed>";
  }
  return text;
}

bool error_must_pass_through() {
  return !PyErr_ExceptionMatches(PyExc_Exception) || PyErr_ExceptionMatches(PyExc_MemoryError);
}

bool drop_ordinary_error() {
  if (error_must_pass_through()) return false;
  PyErr_Clear();
  return true;
}

}  // namespace zelk::py
