// The boundary between the interpreter and the binding: every function the interpreter calls
// (methods, properties, slots) is entered through `guarded<fn>`, which for the length of
// the call
//  - sends what the core prints through Python's own `sys.stderr` and `sys.stdout` (so
//    `redirect_stderr`, `redirect_stdout`, pytest's capture or a replaced stream see it),
//    written when the call ends, in order. Never while the call runs: a stream's `write`
//    may call the module again, and the call may hold the compile lock then;
//  - turns a C++ exception that escapes the function into a Python exception: `MemoryError`
//    for `std::bad_alloc`, `ZelkError` for anything else, instead of `std::terminate`;
//  - lets the core hear Ctrl-C: the core asks at its natural steps whether a signal is
//    pending (Python's handlers run then), and stops at the first that raised; the call then
//    ends with that exception (KeyboardInterrupt), whatever the function made of the stop.
#pragma once

#include <type_traits>

#include "Common/interruption.h"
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

/// Finds once what the writers above look up on their first use (the names of the streams in
/// `sys`, its namespace, `write`, io.TextIOWrapper), for the module's import to call: every
/// call that loads writes log lines, and the first would look them up. Keeps a pending
/// Python error as it is.
void prepare_python_streams();

/// Sets the Python error for the C++ exception being handled; only inside a catch block.
void raise_escaped_exception() noexcept;

/// The exception a signal handler raised while the core asked, kept until the call ends.
struct PendingSignal {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
};

/// The core's interrupt check (interruption.h): runs the handlers of pending signals; true
/// when one raised, whose exception is then kept in `pending` (a PendingSignal) and cleared.
bool python_signal_raised(void* pending) noexcept;

/// Makes the kept exception the call's, replacing any error set since.
void restore_signal(PendingSignal& pending) noexcept;

template <auto Fn>
struct Boundary;

template <class R, class... Args, R (*Fn)(Args...)>
struct Boundary<Fn> {
  static_assert(std::is_pointer_v<R> || std::is_same_v<R, int> || std::is_same_v<R, Py_ssize_t>,
                "a guarded function reports failure by its result");

  static R enter(Args... args) noexcept {
    OutputCapture output(write_to_python, python_stream_joins);
    PendingSignal pending;
    InterruptScope interrupt(python_signal_raised, &pending);
    try {
      R result = Fn(args...);
      if (!interrupt.interrupted()) return result;
      if constexpr (std::is_same_v<R, PyObject*>) Py_XDECREF(result);
      restore_signal(pending);
    } catch (...) {
      raise_escaped_exception();
      if (interrupt.interrupted()) restore_signal(pending);
    }
    if constexpr (std::is_pointer_v<R>) {
      return nullptr;
    } else {
      return -1;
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
