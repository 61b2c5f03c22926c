// ZelkError, and the one convention by which every failure of the core reaches Python:
// a core error text becomes "[zelk:{context}] {text}".
#pragma once

#include "py_ref.h"

namespace zelk::py {

/// The process-wide ZelkError type (borrowed), created on first use; null with a Python
/// error set when the interpreter refuses to create it.
PyObject* zelk_error_type();

/// "[zelk:{context}] {text}" for a core operation that failed.
PendingError to_zelk_error(std::string_view context, std::string_view text);
/// The same template for a failure of the JSON writer.
PendingError json_error_to_zelk(std::string_view context, std::string_view text);
/// A ZelkError with exactly this message (the binding's own argument checks, "[zelk] ...").
PendingError zelk_error(std::string message);

/// The exception type and message string of a pending error, for when the interpreter
/// needs the exception object; null with a Python error on failure.
PyRef zelk_error_args(const PendingError& err);

/// The text a failed result stores: "{type qualname}: {str(exception)}", or
/// "{type qualname}: <exception str() failed>" when str() itself fails.
std::string pyerr_to_string(const PendingError& err);

/// True when the pending Python error must reach the caller unchanged, never turned into a
/// ZelkError, a failed result, a skipped item or another conversion's attempt: a
/// BaseException outside Exception (KeyboardInterrupt, SystemExit, ...) or a MemoryError.
/// Every place that calls back into Python and handles its errors asks this first.
bool error_must_pass_through();
/// Clears the pending error unless it must pass through; true when cleared. For the places
/// that may drop a failure (a conversion tried before the next one, a comparison that counts
/// as "equal", an item left out).
bool drop_ordinary_error();

}  // namespace zelk::py
