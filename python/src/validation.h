// ZelkValidationError and ZelkValidationReport: the findings of one schema check, as
// read-only values. Python code cannot construct either; reports come from validation and
// findings from a report's members. A report owns its findings and is tied to neither the
// schema nor the database it came from.
#pragma once

#include <vector>

#include "Runtime/schema.h"
#include "py_ref.h"

namespace zelk::py {

/// The type objects (borrowed), built on first use and kept for the process.
PyObject* validation_error_type();
PyObject* validation_report_type();

/// A new report holding `errors` (taken over, order kept); null with a Python error.
PyObject* validation_report_new(std::vector<SchemaValidationError> errors);

}  // namespace zelk::py
