/*
 * Gives Python a chainable builder for a list of expected fields and checks databases against that
 * list. The adding methods reduce their arguments to a path, a type and a required flag and meet
 * in add_field, which appends to the list inside the same object and returns that object.
 * with_description then edits the newest entry. A check can start from the builder or from the
 * database, and both ways end in run_validation. Methods that use the list first take a borrow on
 * the object's flag, exclusive for changing it and shared for reading it, and return null when the
 * borrow is refused.
 */
#include "schema.h"

#include <new>
#include <optional>
#include <string>

#include "Runtime/schema.h"
#include "borrow.h"
#include "boundary.h"
#include "class_docs.h"
#include "database.h"
#include "database_methods.h"
#include "fast_args.h"
#include "py_types.h"
#include "validation.h"

namespace zelk::py {
namespace {

// `schema` is always present: every change is made in place on the list, after all checks,
// so no failure can leave the builder without one. The invalid-state check below guards the
// invariant rather than a state any call can reach.
struct SchemaObject {
  PyObject_HEAD
  std::optional<SchemaBuilder> schema;
  // Guards `schema`. A borrow lasts as long as the local Borrow object that took it, which in the
  // methods below is until they return.
  BorrowFlag borrow;
};

SchemaObject* as_schema(PyObject* self) { return reinterpret_cast<SchemaObject*>(self); }

PyObject* g_schema_type = nullptr;

PendingError invalid_state_error() { return zelk_error("[zelk] ZelkSchemaBuilder is in an invalid state"); }

// Goes through schema_builder_type() and not the global, because validate_schema can be called
// before a builder has ever been made. If the type cannot be built the answer is false.
bool is_schema(PyObject* obj) {
  PyObject* type = schema_builder_type();
  return type != nullptr && PyObject_TypeCheck(obj, reinterpret_cast<PyTypeObject*>(type));
}

PyObject* schema_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  // The empty name list means that the constructor takes no arguments.
  if (!parse_arguments("ZelkSchemaBuilder", args, kwargs, {}, nullptr)) return nullptr;
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  PyObject* obj = alloc(type, 0);
  if (obj == nullptr) return nullptr;
  // The allocator hands out zeroed memory and runs no C++ constructor, so the optional must be
  // constructed in place; assigning to it would use an object that does not exist yet. It starts
  // with an empty builder, so field_count is 0 on a new object.
  new (&as_schema(obj)->schema) std::optional<SchemaBuilder>(SchemaBuilder{});
  as_schema(obj)->borrow = 0;
  return obj;
}

// Python frees the memory without running C++ destructors, so the optional is destroyed by hand,
// and before free_instance, while its storage still exists. No collector untracking is needed,
// because the type does not set the collector flag.
void schema_dealloc(PyObject* self) {
  as_schema(self)->schema.~optional();
  free_instance(self);
}

// Appends one field; `expected` is known good.
PyObject* add_field(PyObject* self, std::string_view path, ExpectedType expected, bool required) {
  // Exclusive because push_back may move the whole vector, which would leave a reader that is
  // walking it with stale references.
  Borrow hold = Borrow::exclusive(as_schema(self)->borrow);
  if (!hold.ok()) return nullptr;
  std::optional<SchemaBuilder>& schema = as_schema(self)->schema;
  if (!schema) return invalid_state_error().raise();
  SchemaField field;
  // A string_view owns nothing, and the field outlives this call, so the text is copied. The field
  // is filled in before the list is touched, so a failure here leaves the list as it was.
  field.path = std::string(path);
  field.expected = expected;
  field.required = required;
  // Paths are not compared with earlier ones: adding "hp" twice keeps two entries, and field_count
  // reports 2.
  schema->fields.push_back(std::move(field));
  // Returns the same builder with a new reference, not a copy. After
  // b.require_int("a").optional_bool("b"), b itself holds both fields.
  return Py_NewRef(self);
}

// Body of both require and optional; the template flag picks the name used in argument errors as
// well as the field's own flag.
template <bool Required>
PyObject* add_named(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const char* function = Required ? "require" : "optional";
  PyObject* argv[2] = {nullptr, nullptr};
  std::string_view path;
  std::string_view type_name;
  // The order matters: bind_arguments fills argv, so the str checks may read it only after binding
  // has succeeded. The first failing step ends the call.
  if (!bind_arguments(function, args, nargs, kwnames, {"path", "expected_type"}, 2, argv) ||
      !str_argument(function, "path", argv[0], path) ||
      !str_argument(function, "expected_type", argv[1], type_name)) {
    return nullptr;
  }
  // The type name is resolved before add_field is called, so an unknown one raises without
  // changing the builder.
  std::optional<ExpectedType> expected = parse_expected_type(type_name);
  if (!expected) {
    return zelk_error("[zelk] Unknown expected type '" + std::string(type_name) +
                      "'. Expected one of: string, int, long, float, double, bool, array, object, date, "
                      "timestamp, hexcolor, blob, regex, enum, any.")
        .raise();
  }
  return add_field(self, path, *expected, Required);
}

// The typed family: one body, the type, the flag and the method's name (for argument errors)
// fixed per method.
template <ExpectedType Type, bool Required, const char* Name>
PyObject* add_typed(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg = nullptr;
  std::string_view path;
  if (!bind_arguments(Name, args, nargs, kwnames, {"path"}, 1, &arg) || !str_argument(Name, "path", arg, path)) {
    return nullptr;
  }
  // The type is fixed at compile time, so there is no name to parse and no unknown-type error. For
  // example, require_int("hp") arrives here as add_field(self, "hp", ExpectedType::Int, true).
  return add_field(self, path, Type, Required);
}

PyObject* with_description(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg = nullptr;
  std::string_view description;
  if (!bind_arguments("with_description", args, nargs, kwnames, {"description"}, 1, &arg) ||
      !str_argument("with_description", "description", arg, description)) {
    return nullptr;
  }
  Borrow hold = Borrow::exclusive(as_schema(self)->borrow);
  if (!hold.ok()) return nullptr;
  std::optional<SchemaBuilder>& schema = as_schema(self)->schema;
  if (!schema) return invalid_state_error().raise();
  // Only the newest field is described: after adding "a" and then "b", the text goes to "b". A
  // second call replaces the first text, and on an empty builder the call changes nothing and
  // raises nothing.
  if (!schema->fields.empty()) schema->fields.back().description = std::string(description);
  return Py_NewRef(self);
}

PyObject* get_field_count(PyObject* self, void*) {
  Borrow hold = Borrow::shared(as_schema(self)->borrow);
  if (!hold.ok()) return nullptr;
  const std::optional<SchemaBuilder>& schema = as_schema(self)->schema;
  if (!schema) return invalid_state_error().raise();
  return PyLong_FromSize_t(schema->fields.size());
}

// Builds a new list on each access, so changing the returned list does not affect the builder.
PyObject* get_paths(PyObject* self, void*) {
  Borrow hold = Borrow::shared(as_schema(self)->borrow);
  if (!hold.ok()) return nullptr;
  const std::optional<SchemaBuilder>& schema = as_schema(self)->schema;
  if (!schema) return invalid_state_error().raise();
  // The list is created at full length with empty slots. If a later string cannot be made, the
  // PyRef releases the partly filled list, and Python's list cleanup accepts the slots that are
  // still empty.
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(schema->fields.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < schema->fields.size(); ++i) {
    PyRef path = make_str(schema->fields[i].path);
    if (!path) return nullptr;
    // PyList_SetItem takes over the reference it is given, hence release(); keeping it in `path`
    // as well would drop it twice.
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), path.release());
  }
  return list.release();
}

// The check both sides share; `freed_first` orders the two state checks as each side does.
PyObject* run_validation(PyObject* schema_obj, PyObject* db, bool freed_first) {
  // Held until the report has been built, so the fields cannot change while validate() walks them.
  Borrow hold = Borrow::shared(as_schema(schema_obj)->borrow);
  if (!hold.ok()) return nullptr;
  const std::optional<SchemaBuilder>& schema = as_schema(schema_obj)->schema;
  // This shared_ptr keeps the data alive for the whole check, even if the database lets go of it
  // in the meantime. Null means that the database has been freed.
  std::shared_ptr<const QelData> data = database_data(db);
  // The flag matters only when both states are bad: true reports the freed database, false the
  // invalid builder. With a valid builder, both settings give the freed error.
  if (freed_first && !data) return freed_error().raise();
  if (!schema) return invalid_state_error().raise();
  if (!data) return freed_error().raise();
  // Fields that do not match end up in the report and not in a Python exception.
  return validation_report_new(schema->validate(*data));
}

PyObject* validate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* db = nullptr;
  if (!bind_arguments("validate", args, nargs, kwnames, {"db"}, 1, &db)) return nullptr;
  // Must come before run_validation, which passes the object to database_data() without a check of
  // its own.
  if (!is_database(db)) {
    argument_type_error("validate", "db", "ZelkDatabase", db);
    return nullptr;
  }
  return run_validation(self, db, false);
}

// The mirror image of validate: here `self` is the database and the builder is the argument, so it
// is the builder that needs the type check.
PyObject* validate_schema(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* schema = nullptr;
  if (!bind_arguments("validate_schema", args, nargs, kwnames, {"schema"}, 1, &schema)) return nullptr;
  if (!is_schema(schema)) {
    argument_type_error("validate_schema", "schema", "ZelkSchemaBuilder", schema);
    return nullptr;
  }
  return run_validation(schema, self, true);
}

// With these flags Python passes a C array of arguments, a count of the positional ones and a
// tuple of keyword names, matching the four-parameter signatures above. Keyword values follow the
// positional ones in the array.
constexpr int kCall = METH_FASTCALL | METH_KEYWORDS;

// These names are arrays because a string literal cannot be a template argument, while an array
// with static storage can. ZELK_TYPED finds each one by joining k_ to the method name, so a new
// typed method needs its own entry here.
constexpr char k_require_string[] = "require_string";
constexpr char k_require_int[] = "require_int";
constexpr char k_require_long[] = "require_long";
constexpr char k_require_float[] = "require_float";
constexpr char k_require_double[] = "require_double";
constexpr char k_require_bool[] = "require_bool";
constexpr char k_require_array[] = "require_array";
constexpr char k_require_object[] = "require_object";
constexpr char k_require_enum[] = "require_enum";
constexpr char k_optional_string[] = "optional_string";
constexpr char k_optional_int[] = "optional_int";
constexpr char k_optional_long[] = "optional_long";
constexpr char k_optional_float[] = "optional_float";
constexpr char k_optional_double[] = "optional_double";
constexpr char k_optional_bool[] = "optional_bool";
constexpr char k_optional_array[] = "optional_array";
constexpr char k_optional_object[] = "optional_object";

// `doc` is the method's docstring body: which field it adds.
#define ZELK_TYPED(name, type, required, doc)                                                           \
  {#name, ZELK_METHOD((add_typed<ExpectedType::type, required, k_##name>)), kCall, #name "($self, path)\n--\n\n" \
   doc "\nReturns the builder, for chaining."}

// A ZELK_TYPED row uses its first argument for the Python name, the signature text and the k_
// array, so the three cannot drift apart. The type and the flag are separate arguments and must be
// kept in step with the name and the docstring by hand.
PyMethodDef g_methods[] = {
    {"require", ZELK_METHOD(add_named<true>), kCall,
     "require($self, path, expected_type)\n--\n\nAdd a required field with an explicit type string. See the "
     "module\ndocstring for the full list of accepted type names."},
    {"optional", ZELK_METHOD(add_named<false>), kCall,
     "optional($self, path, expected_type)\n--\n\nAdd an optional field with an explicit type string."},
    ZELK_TYPED(require_string, String, true,
               "Add a required field: `path` must exist and hold a string (or a\n"
               "date, timestamp, hex colour, blob or regex; as require(path, \"string\"))."),
    ZELK_TYPED(require_int, Int, true,
               "Add a required field: `path` must exist and hold an Int (or an enum value)\n"
               "(as require(path, \"int\"))."),
    ZELK_TYPED(require_long, Long, true,
               "Add a required field: `path` must exist and hold a Long or an Int\n"
               "(as require(path, \"long\"))."),
    ZELK_TYPED(require_float, Float, true,
               "Add a required field: `path` must exist and hold a Float\n"
               "(as require(path, \"float\"))."),
    ZELK_TYPED(require_double, Double, true,
               "Add a required field: `path` must exist and hold any number\n"
               "(as require(path, \"double\"))."),
    ZELK_TYPED(require_bool, Bool, true,
               "Add a required field: `path` must exist and hold a Bool\n"
               "(as require(path, \"bool\"))."),
    ZELK_TYPED(require_array, Array, true,
               "Add a required field: `path` must exist and hold an array\n"
               "(as require(path, \"array\"))."),
    ZELK_TYPED(require_object, Object, true,
               "Add a required field: `path` must exist and hold an object (a table)\n"
               "(as require(path, \"object\"))."),
    ZELK_TYPED(require_enum, Enum, true,
               "Add a required field: `path` must exist and hold an enum value\n"
               "(as require(path, \"enum\"))."),
    ZELK_TYPED(optional_string, String, false,
               "Add an optional field: `path` may be missing, else it must hold a string\n"
               "(or a date, timestamp, hex colour, blob or regex; as optional(path, \"string\"))."),
    ZELK_TYPED(optional_int, Int, false,
               "Add an optional field: `path` may be missing, else it must hold an Int (or an enum value)\n"
               "(as optional(path, \"int\"))."),
    ZELK_TYPED(optional_long, Long, false,
               "Add an optional field: `path` may be missing, else it must hold a Long or an Int\n"
               "(as optional(path, \"long\"))."),
    ZELK_TYPED(optional_float, Float, false,
               "Add an optional field: `path` may be missing, else it must hold a Float\n"
               "(as optional(path, \"float\"))."),
    ZELK_TYPED(optional_double, Double, false,
               "Add an optional field: `path` may be missing, else it must hold any number\n"
               "(as optional(path, \"double\"))."),
    ZELK_TYPED(optional_bool, Bool, false,
               "Add an optional field: `path` may be missing, else it must hold a Bool\n"
               "(as optional(path, \"bool\"))."),
    ZELK_TYPED(optional_array, Array, false,
               "Add an optional field: `path` may be missing, else it must hold an array\n"
               "(as optional(path, \"array\"))."),
    ZELK_TYPED(optional_object, Object, false,
               "Add an optional field: `path` may be missing, else it must hold an object (a table)\n"
               "(as optional(path, \"object\"))."),
    {"with_description", ZELK_METHOD(with_description), kCall,
     "with_description($self, description)\n--\n\nAttach a human-readable description to the most recently added "
     "field."},
    {"validate", ZELK_METHOD(validate), kCall,
     "validate($self, db)\n--\n\nValidate `db` against this schema. Borrows \xE2\x80\x94 the same schema can be\nreused "
     "to validate multiple databases."},
    {nullptr, nullptr, 0, nullptr},
};

#undef ZELK_TYPED

// The null setters make both attributes read-only; the list changes only through the builder's
// methods.
PyGetSetDef g_getset[] = {
    {"field_count", guarded<get_field_count>, nullptr,
     const_cast<char*>("The number of fields added so far."), nullptr},
    {"paths", guarded<get_paths>, nullptr,
     const_cast<char*>("The paths of the fields added so far, in order."), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// Kept apart from the builder's own table and outside the unnamed namespace, so other sources can
// refer to it. It belongs on the database type, because validate_schema treats `self` as a
// database without checking.
PyMethodDef g_schema_methods[] = {
    {"validate_schema", ZELK_METHOD(validate_schema), kCall,
     "validate_schema($self, schema)\n--\n\nValidates this database against a schema built with\n"
     "`ZelkSchemaBuilder()`. Returns a `ZelkValidationReport`; data that fails the schema raises\nnothing."},
    {nullptr, nullptr, 0, nullptr},
};

// Builds the type on the first call. A failed build leaves the global null, so a later call tries
// again.
PyObject* schema_builder_type() {
  if (g_schema_type == nullptr) {
    // The slots and the spec are needed only while the type is being built and can be locals,
    // whereas g_methods and g_getset are static because the finished type still points into them.
    PyType_Slot slots[] = {
        {Py_tp_new, ZELK_SLOT(schema_new)},
        {Py_tp_dealloc, reinterpret_cast<void*>(schema_dealloc)},
        {Py_tp_methods, g_methods},
        {Py_tp_getset, g_getset},
        {Py_tp_doc, const_cast<char*>(kSchemaBuilderDoc)},
        {0, nullptr},
    };
    // The collector flag is left out because a builder holds C++ data and no references to Python
    // objects, so it cannot be part of a cycle. Without the base-type flag Python code cannot
    // subclass it.
    PyType_Spec spec = {"tallowcrest.zelk.ZelkSchemaBuilder", sizeof(SchemaObject), 0, Py_TPFLAGS_DEFAULT, slots};
    g_schema_type = make_type(&spec);
  }
  return g_schema_type;
}

}  // namespace zelk::py
