// Schema checks over a loaded `QelData`: a list of expected fields (path, type, required or
// optional, an optional custom check) and the list of failures one pass over the data gives.
//
// A field's path is an exact key of the flat map (dotted members, "[index]" items); there is
// no pattern matching here (path_glob.h serves the queries). Validation reports, it never
// fails: a missing optional field and a matching field without a custom check produce
// nothing; every other field produces at most one finding, in field order.
//
/// Thread-safety: `validate` only reads the schema and the data.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Runtime/data_value.h"
#include "Runtime/qel_data.h"

namespace zelk {

/// The type a schema field asks for, in this fixed order.
enum class ExpectedType : std::uint8_t {
  String, Int, Long, Float, Double, Bool, Array, Object, Date, Timestamp, HexColor, Blob, Regex, Enum, Any,
};

/// "string", "int", ..., "hexcolor", ..., "any".
std::string_view expected_type_name(ExpectedType type);
/// The type whose name is exactly `name` (case-sensitive, no trimming).
std::optional<ExpectedType> parse_expected_type(std::string_view name);

/// The lower-case kind name of a stored value: "null", "bool", ..., "hexcolor", ..., "enum".
std::string_view value_kind_name(DataKind kind);

/// Whether a stored value satisfies an expected type. String also takes the text kinds
/// (Date, Timestamp, HexColor, Blob, Regex); Int takes an Enum (its number); Long takes an
/// Int; Double takes any number; Any takes everything; the rest only their own kind, so
/// Null and Tuple satisfy Any alone.
bool type_matches(ExpectedType type, const DataValue& value);

enum class ValidationErrorKind : std::uint8_t { Missing, WrongType, InvalidValue };

/// "missing", "wrong_type", "invalid_value".
std::string_view validation_error_kind_name(ValidationErrorKind kind);

/// One finding.
struct SchemaValidationError {
  std::string path;
  std::string expected;
  std::string actual;
  ValidationErrorKind kind = ValidationErrorKind::Missing;
};

/// A caller's extra check of a present, type-matching field, given the whole data: nullopt
/// when it passes, otherwise the text reported as the finding's `actual`.
using SchemaCheck = std::function<std::optional<std::string>(const QelData&)>;

struct SchemaField {
  /// The exact flat-map key.
  std::string path;
  /// Kept for the caller; validation does not read it.
  std::optional<std::string> description;
  /// Empty when the field has none.
  SchemaCheck validator;
  bool required = true;
  ExpectedType expected = ExpectedType::Any;
};

/// An ordered list of fields; the order of addition is the order of checking and reporting.
/// The same path may occur several times; each occurrence is checked on its own.
struct SchemaBuilder {
  std::vector<SchemaField> fields;

  /// The findings of one pass, in field order:
  ///  - absent and required: {path, "{type} (required)", "missing", Missing};
  ///  - present with a kind the type does not take: {path, "{type}", "{kind}", WrongType};
  ///  - present, matching, and a custom check that returns a text:
  ///    {path, "custom validation to pass", that text, InvalidValue}.
  std::vector<SchemaValidationError> validate(const QelData& data) const;
};

}  // namespace zelk
