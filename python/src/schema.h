// ZelkSchemaBuilder: a fluent list of expected fields, checked against any number of
// databases (validation borrows the schema and changes neither side), and
// ZelkDatabase.validate_schema, the same check from the database's side.
#pragma once

#include "py_ref.h"

namespace zelk::py {

/// The ZelkSchemaBuilder type (borrowed), built on first use and kept for the process.
PyObject* schema_builder_type();

/// ZelkDatabase.validate_schema, ended by a null entry.
extern PyMethodDef g_schema_methods[];

}  // namespace zelk::py
