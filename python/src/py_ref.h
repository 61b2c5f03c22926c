// A small RAII layer over the CPython limited API: owned references and the pending error
// that carries a failure to the point where it is raised.
//
// Every function of the binding either returns a new reference or sets a Python error and
// returns null; PyRef makes the "release on every path" part automatic.
#pragma once

// The build defines Py_LIMITED_API (the stable ABI of Python 3.10 and later).
#include <Python.h>

#include <string>
#include <string_view>
#include <utility>

namespace zelk::py {

/// An owned (strong) reference, released when the PyRef goes away.
class PyRef {
 public:
  PyRef() = default;
  /// Takes over a new reference (which may be null when a call failed).
  static PyRef steal(PyObject* obj) { return PyRef(obj); }
  /// Adds a reference to a borrowed object.
  static PyRef borrow(PyObject* obj) {
    Py_XINCREF(obj);
    return PyRef(obj);
  }

  PyRef(const PyRef&) = delete;
  PyRef& operator=(const PyRef&) = delete;
  PyRef(PyRef&& other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}
  PyRef& operator=(PyRef&& other) noexcept {
    if (this != &other) {
      Py_XDECREF(obj_);
      obj_ = std::exchange(other.obj_, nullptr);
    }
    return *this;
  }
  ~PyRef() { Py_XDECREF(obj_); }

  PyObject* get() const noexcept { return obj_; }
  /// Hands the reference to the caller (a function returning a new reference).
  PyObject* release() noexcept { return std::exchange(obj_, nullptr); }
  explicit operator bool() const noexcept { return obj_ != nullptr; }

 private:
  explicit PyRef(PyObject* obj) : obj_(obj) {}
  PyObject* obj_ = nullptr;
};

/// A failure inside the binding, not yet handed to the interpreter: the exception type
/// (borrowed; exception types live for the process) and the message text.
struct PendingError {
  PyObject* type = nullptr;
  std::string message;

  /// Sets it as the current Python error; returns null so callers can `return err.raise();`.
  PyObject* raise() const;
};

/// A UTF-8 Python string from text; null with a Python error on failure.
inline PyRef make_str(std::string_view text) {
  return PyRef::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

}  // namespace zelk::py
