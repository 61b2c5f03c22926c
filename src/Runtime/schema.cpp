/*
 * Checks loaded data against a list of expected fields and collects the findings. Each field is
 * either a pattern, tested against the key of every stored entry, or an exact key looked up
 * directly. Both ways share the type test and the name tables that supply the wording of a
 * finding. Problems in the data are returned as findings, and a finding for one field does not
 * stop the checks of the next.
 */
#include "Runtime/schema.h"

#include <algorithm>
#include <array>

#include "Runtime/path_glob.h"

namespace zelk {
namespace {

// Indexed by the numeric value of ExpectedType, so the order must follow that enum: HexColor is 10
// and so is "hexcolor". A missing name would still compile and leave an empty entry at the end.
constexpr std::array<std::string_view, 15> kTypeNames = {
    "string", "int", "long", "float", "double", "bool", "array", "object",
    "date", "timestamp", "hexcolor", "blob", "regex", "enum", "any",
};

// Indexed by DataKind, whose order differs from ExpectedType: "string" is entry 6 here but entry 0
// above. The two tables can't stand in for each other.
constexpr std::array<std::string_view, 16> kKindNames = {
    "null", "bool", "int", "long", "float", "double", "string", "date",
    "timestamp", "hexcolor", "blob", "regex", "array", "object", "tuple", "enum",
};

}  // namespace

std::string_view expected_type_name(ExpectedType type) { return kTypeNames[static_cast<std::size_t>(type)]; }

// Searches the same table `expected_type_name` reads, so the two stay inverse: "date" is found at
// index 8, which casts to Date. An unknown name gives nullopt.
std::optional<ExpectedType> parse_expected_type(std::string_view name) {
  for (std::size_t i = 0; i < kTypeNames.size(); ++i) {
    if (kTypeNames[i] == name) return static_cast<ExpectedType>(i);
  }
  return std::nullopt;
}

std::string_view value_kind_name(DataKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

// Widening goes one way: a stored Int satisfies Int, Long and Double but not Float, while a stored
// Long fails Int.
bool type_matches(ExpectedType type, const DataValue& value) {
  const DataKind k = value.kind();
  switch (type) {
    case ExpectedType::String:
      return k == DataKind::String || k == DataKind::Date || k == DataKind::Timestamp || k == DataKind::HexColor ||
             k == DataKind::Blob || k == DataKind::Regex;
    case ExpectedType::Int: return k == DataKind::Int || k == DataKind::Enum;
    case ExpectedType::Long: return k == DataKind::Int || k == DataKind::Long;
    case ExpectedType::Float: return k == DataKind::Float;
    case ExpectedType::Double:
      return k == DataKind::Int || k == DataKind::Long || k == DataKind::Float || k == DataKind::Double;
    case ExpectedType::Bool: return k == DataKind::Bool;
    case ExpectedType::Array: return k == DataKind::Array;
    case ExpectedType::Object: return k == DataKind::Object;
    case ExpectedType::Date: return k == DataKind::Date;
    case ExpectedType::Timestamp: return k == DataKind::Timestamp;
    case ExpectedType::HexColor: return k == DataKind::HexColor;
    case ExpectedType::Blob: return k == DataKind::Blob;
    case ExpectedType::Regex: return k == DataKind::Regex;
    case ExpectedType::Enum: return k == DataKind::Enum;
    case ExpectedType::Any: return true;
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
  return false;
}

std::string_view validation_error_kind_name(ValidationErrorKind kind) {
  switch (kind) {
    case ValidationErrorKind::Missing: return "missing";
    case ValidationErrorKind::WrongType: return "wrong_type";
    case ValidationErrorKind::InvalidValue: return "invalid_value";
  }
  return "missing";
}

std::vector<SchemaValidationError> SchemaBuilder::validate(const QelData& data) const {
  std::vector<SchemaValidationError> out;
  for (const SchemaField& field : fields) {
    // A path with a "*" segment (`jobs.*.batch_size`) is a pattern, read as query_many reads
    // one: every path it matches is checked, and a required one matches at least one.
    const PathGlob glob(field.path);
    // Only a segment that is exactly "*" selects the pattern branch.
    if (std::find(glob.segments().begin(), glob.segments().end(), "*") != glob.segments().end()) {
      bool matched = false;
      FlatMap::KeyWriter key_of(data.data);
      for (const auto& entry : data.data) {
        const std::string_view key = key_of(entry);
        const DataValue& value = entry.second;
        if (!glob.matches(key)) continue;
        // Set before the type test, so a match of the wrong type counts as present and isn't also
        // reported as missing.
        matched = true;
        if (!type_matches(field.expected, value)) {
          // Reports the concrete key, not the pattern, once per mismatch: two string values under
          // a pattern expecting int give two findings.
          out.push_back({std::string(std::string_view(key)), std::string(expected_type_name(field.expected)),
                         std::string(value_kind_name(value.kind())), ValidationErrorKind::WrongType});
        }
      }
      if (!matched && field.required) {
        out.push_back({field.path, std::string(expected_type_name(field.expected)) + " (required)", "missing",
                       ValidationErrorKind::Missing});
      }
      // The check receives the whole data, so it runs once per pattern, not once per match, and
      // its finding carries the pattern as path.
      if (matched && field.validator) {
        if (std::optional<std::string> failure = field.validator(data)) {
          out.push_back({field.path, "custom validation to pass", std::move(*failure), ValidationErrorKind::InvalidValue});
        }
      }
      continue;
    }
    const DataValue* value = data.find(field.path);
    if (value == nullptr) {
      if (field.required) {
        std::string expected(expected_type_name(field.expected));
        expected += " (required)";
        out.push_back({field.path, std::move(expected), "missing", ValidationErrorKind::Missing});
      }
      continue;
    }
    if (!type_matches(field.expected, *value)) {
      out.push_back({field.path, std::string(expected_type_name(field.expected)),
                     std::string(value_kind_name(value->kind())), ValidationErrorKind::WrongType});
      // Skips the custom check, which can therefore rely on the field having an accepted type.
      continue;
    }
    if (field.validator) {
      // Only nullopt passes; an empty returned text still counts as a failure.
      if (std::optional<std::string> failure = field.validator(data)) {
        out.push_back({field.path, "custom validation to pass", std::move(*failure), ValidationErrorKind::InvalidValue});
      }
    }
  }
  return out;
}

}  // namespace zelk
