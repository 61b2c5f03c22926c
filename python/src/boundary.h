// The boundary between the interpreter and the binding: every function the interpreter calls
// (methods, properties, slots) is entered through `guarded<fn>`, which for the length of
// the call
//  - sends what the core prints through Python's own `sys.stderr` and `sys.stdout` (so
//    `redirect_stderr`, `redirect_stdout`, pytest's capture or a replaced stream see it),
//    written when the call ends, in order. Never while the call runs: a stream's `write`
//    may call the module again, and the call may hold the compile lock then;
//  - turns a C++ exception that escapes the function into a Python exception: `MemoryError`
//    for `std::bad_alloc`, `ZelkError` for anything else, instead of `std::terminate`.
#pragma once

#include <type_traits>

#include "ErrorManager/output_capture.h"
#include "py_ref.h"

namespace zelk::py {

/// The writer of the capture every call installs: the text goes to `sys.stderr` or, for
/// printed lines, `sys.stdout` (falling back to the process's own stream when that is
/// missing or its `write` fails). Keeps a pending Python error as it is.
void write_to_python(OutputStream stream, std::string_view text);

/// Whether the text a call queued for `stream` may go to it in one write: only while the
/// stream is the interpreter's own (`sys.stderr is sys.__stderr__`, an `io.TextIOWrapper`
/// itself), where one write and several leave the same bytes and no Python code sees the
/// calls. A replaced stream gets one write per piece. Keeps a pending Python error as it is.
bool python_stream_joins(OutputStream stream);

/// Sets the Python error for the C++ exception being handled; only inside a catch block.
void raise_escaped_exception() noexcept;

template <auto Fn>
struct Boundary;

template <class R, class... Args, R (*Fn)(Args...)>
struct Boundary<Fn> {
  static_assert(std::is_pointer_v<R> || std::is_same_v<R, int> || std::is_same_v<R, Py_ssize_t>,
                "a guarded function reports failure by its result");

  static R enter(Args... args) noexcept {
    OutputCapture output(write_to_python, python_stream_joins);
    try {
      return Fn(args...);
    } catch (...) {
      raise_escaped_exception();
      if constexpr (std::is_pointer_v<R>) {
        return nullptr;
      } else {
        return -1;
      }
    }
  }
};

/// `fn` with the boundary around it, for method tables, property tables and type slots.
/// The deallocation and garbage-collector slots go without: they run destructors and
/// reference drops only, which cannot throw.
template <auto Fn>
inline constexpr auto guarded = &Boundary<Fn>::enter;

}  // namespace zelk::py

/// A method table's entry for `fn`: guarded, cast to the PyCFunction the table stores.
#define ZELK_METHOD(fn) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(::zelk::py::guarded<fn>))
/// A type slot's entry for `fn`, guarded.
#define ZELK_SLOT(fn) reinterpret_cast<void*>(::zelk::py::guarded<fn>)
