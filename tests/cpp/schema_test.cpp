/*
 * Checks how a schema judges data: which stored kinds each expected type takes, that type names
 * parse back to their types, and which findings validation reports and in what order. The type
 * tests feed values from sample() straight to the matcher. The validation tests build fields with
 * field(), take data from load() or an empty object, and compare the text dump() makes of the
 * findings, so a change in kind, path, wording or order fails as one string.
 */
#include "Runtime/schema.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/qel_loader.h"

namespace zelk {
namespace {

DataValue sample(DataKind kind) {
  switch (kind) {
    case DataKind::Null: return DataValue::make_null();
    case DataKind::Bool: return DataValue::make_bool(true);
    case DataKind::Int: return DataValue::make_int(1);
    case DataKind::Long: return DataValue::make_long(1);
    case DataKind::Float: return DataValue::make_float(1);
    case DataKind::Double: return DataValue::make_double(1);
    case DataKind::Array: return DataValue::make_array({});
    case DataKind::Tuple: return DataValue::make_tuple({});
    case DataKind::Object: return DataValue::make_object({});
    case DataKind::Enum: return DataValue::make_enum("E", "F", 1);
    // The remaining kinds all hold text, and "x" serves even for a date or a colour: only the kind
    // is under test, not the form of the text. A new kind that isn't text needs a case of its own
    // above.
    default: return DataValue::make_text(kind, "x");
  }
}

// Which stored kinds each expected type takes, as the kind names joined by blanks.
TEST(SchemaTypes, AcceptanceTable) {
  // Names in a row stand in the numeric order of DataKind, because the loop below appends them in
  // that order; reordering the enum means reordering the rows.
  const std::vector<std::pair<ExpectedType, std::string>> table = {
      {ExpectedType::String, "string date timestamp hexcolor blob regex"},
      {ExpectedType::Int, "int enum"},
      {ExpectedType::Long, "int long"},
      {ExpectedType::Float, "float"},
      {ExpectedType::Double, "int long float double"},
      {ExpectedType::Bool, "bool"},
      {ExpectedType::Array, "array"},
      {ExpectedType::Object, "object"},
      {ExpectedType::Date, "date"},
      {ExpectedType::Timestamp, "timestamp"},
      {ExpectedType::HexColor, "hexcolor"},
      {ExpectedType::Blob, "blob"},
      {ExpectedType::Regex, "regex"},
      {ExpectedType::Enum, "enum"},
      {ExpectedType::Any,
       "null bool int long float double string date timestamp hexcolor blob regex array object tuple enum"},
  };
  for (const auto& [type, accepted] : table) {
    std::string got;
    // Enum is taken as the last kind, so a kind added after it is tested only once this bound
    // moves.
    for (int k = 0; k <= static_cast<int>(DataKind::Enum); ++k) {
      if (!type_matches(type, sample(static_cast<DataKind>(k)))) continue;
      if (!got.empty()) got += ' ';
      got += value_kind_name(static_cast<DataKind>(k));
    }
    EXPECT_EQ(got, accepted) << expected_type_name(type);
  }
}

// Type names are matched exactly: no case folding, no trimming.
TEST(SchemaTypes, NamesRoundTripExactly) {
  for (int t = 0; t <= static_cast<int>(ExpectedType::Any); ++t) {
    auto type = static_cast<ExpectedType>(t);
    // A name that fails to parse fails here too, since a result without a value equals no type.
    EXPECT_EQ(parse_expected_type(expected_type_name(type)), type);
  }
  for (std::string_view bad : {"Int", " int", "int ", "", "hex_color", "hexColor", "integer"}) {
    EXPECT_FALSE(parse_expected_type(bad)) << bad;
  }
}

QelData load(std::string_view source) {
  QelLoader loader;
  // Set before the load, so that what is logged during it goes to an empty sink.
  loader.error_manager()->set_log_sink([](std::string_view) {});
  auto data = loader.load_from_str(source);
  // ASSERT_TRUE can't be used in a function that returns a value, so a failed load is recorded
  // with its error and value() is still reached.
  EXPECT_TRUE(data) << data.error();
  return std::move(data).value();
}

// One line per finding, as "kind path: expected / actual"; no findings give an empty string.
std::string dump(const std::vector<SchemaValidationError>& errors) {
  std::string out;
  for (const auto& e : errors) {
    out += std::string(validation_error_kind_name(e.kind)) + " " + e.path + ": " + e.expected + " / " + e.actual + "\n";
  }
  return out;
}

SchemaField field(std::string path, ExpectedType type, bool required = true) {
  SchemaField f;
  f.path = std::move(path);
  f.expected = type;
  f.required = required;
  return f;
}

// At most one finding per field, in field order; optional absent fields give nothing.
TEST(SchemaValidate, FindingsInFieldOrder) {
  QelData data = load(
      "@ENUMS(\n  Level { Low, High = 5 }\n)\n@DATA(\n  port = 8080\n  big = 5L\n  ratio = 0.5\n  day = 2024-01-15\n"
      "  level = Level.High\n  items = [1, 2]\n  nothing = null\n)");
  SchemaBuilder schema;
  // Entries that share a path are judged separately. Optional excuses absence only: "nothing"
  // holds null, which Any takes, but the optional String entry still reports a wrong type.
  schema.fields = {
      field("port", ExpectedType::Int),
      field("big", ExpectedType::Int),             // a Long is not an Int
      field("port", ExpectedType::Double),         // an Int widens to Double
      field("ratio", ExpectedType::Float),         // a Double is not a Float
      field("level", ExpectedType::Int),           // an enum has a number
      field("level", ExpectedType::String),
      field("day", ExpectedType::String),
      field("items[1]", ExpectedType::Int),        // exact item keys
      field("items", ExpectedType::Array),
      field("nothing", ExpectedType::Any),
      field("nothing", ExpectedType::String, false),
      field("absent", ExpectedType::Enum),
      field("absent", ExpectedType::Any),
      field("absent", ExpectedType::Int, false),
      field("port.x", ExpectedType::Any, false),
  };
  EXPECT_EQ(dump(schema.validate(data)),
            "wrong_type big: int / long\n"
            "wrong_type ratio: float / double\n"
            "wrong_type level: string / enum\n"
            "wrong_type nothing: string / null\n"
            "missing absent: enum (required) / missing\n"
            "missing absent: any (required) / missing\n");
}

TEST(SchemaValidate, CustomChecksRunOnlyOnMatchingPresentFields) {
  QelData data = load("@DATA(\n  port = 80\n)");
  int calls = 0;
  // A returned text becomes the finding's actual part. The check looks up "port" whichever field
  // it hangs on, so it would fail for all three fields if it ran for them.
  auto failing = [&calls](const QelData& d) -> std::optional<std::string> {
    ++calls;
    return d.find("port") != nullptr ? std::optional<std::string>("port below 1024") : std::nullopt;
  };
  SchemaBuilder schema;
  schema.fields = {field("port", ExpectedType::Int), field("port", ExpectedType::String), field("gone", ExpectedType::Int)};
  for (auto& f : schema.fields) f.validator = failing;
  EXPECT_EQ(dump(schema.validate(data)),
            "invalid_value port: custom validation to pass / port below 1024\n"
            "wrong_type port: string / int\n"
            "missing gone: int (required) / missing\n");
  // The count also catches a check that ran on the mismatched or absent field and had its result
  // dropped.
  EXPECT_EQ(calls, 1);
}

TEST(SchemaValidate, EmptyDataReportsEveryRequiredField) {
  QelData empty;
  SchemaBuilder schema;
  // "b" before "a" shows that findings aren't sorted by path, and of the two "a" entries only the
  // required one reports.
  schema.fields = {field("b", ExpectedType::Bool), field("a", ExpectedType::Long, false), field("a", ExpectedType::Long)};
  EXPECT_EQ(dump(schema.validate(empty)), "missing b: bool (required) / missing\nmissing a: long (required) / missing\n");
  EXPECT_TRUE(SchemaBuilder{}.validate(empty).empty());
}

}  // namespace
}  // namespace zelk
