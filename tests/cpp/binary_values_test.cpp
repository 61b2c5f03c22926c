// Tagged values of the binary format: the bytes each value kind is written as, the texts
// parsed on the way, the limits at and past their bound, and the reader's answer to bytes
// no writer produces.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Compiler/Core/BinarySerialization/value_decoder.h"
#include "Compiler/Core/BinarySerialization/value_encoder.h"

namespace zelk {
namespace {

using V = AstValue;

std::string hex(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) out += fmt::format("{}{:02X}", i ? " " : "", bytes[i]);
  return out;
}

struct Encoded {
  std::vector<std::uint8_t> bytes;
  std::string error;
  CodecState state;
};

Encoded encode(const AstValue& value, const EnumScope& enums = EnumScope()) {
  Encoded e;
  ByteWriter w(e.bytes);
  auto ok = ValueEncoder(enums).encode_value(value, w, e.state);
  if (!ok) e.error = ok.error();
  return e;
}

struct Decoded {
  std::optional<AstValue> value;
  std::string error;
  BinaryErrorType kind = BinaryErrorType::DeserializationFailed;
  EnumNumbers numbers;
  std::size_t left = 0;
};

Decoded decode(const std::vector<std::uint8_t>& bytes) {
  Decoded d;
  ByteCursor cursor(bytes);
  CodecState state;
  auto v = ValueDecoder(d.numbers).decode_value(cursor, state);
  if (v) d.value.emplace(std::move(v).value());
  else {
    d.error = v.error().message;
    d.kind = v.error().kind;
  }
  d.left = cursor.remaining();
  return d;
}

AstValue nested_arrays(int levels) {
  AstValue v = V::Integer{1};
  for (int i = 0; i < levels; ++i) v = V::Array{node_list<AstValue>(std::move(v))};
  return v;
}

AstValue prefixed(const char* prefix, std::vector<AstValue> arguments) {
  return V::PrefixedConstructor{prefix, std::move(arguments)};
}

// The bytes of each kind, little-endian, no padding.
TEST(BinaryValuesTest, EachKindIsWrittenAsItsTagAndPayload) {
  struct Case {
    AstValue value;
    const char* bytes;
  };
  Case cases[] = {
      {V::Integer{5}, "01 05 00 00 00"},
      {V::Integer{-2}, "01 FE FF FF FF"},
      {V::Long{5}, "02 05 00 00 00 00 00 00 00"},
      {V::Float{1.5f}, "03 00 00 C0 3F"},
      {V::Double{1.5}, "04 00 00 00 00 00 00 F8 3F"},
      // A scientific-notation literal is a double.
      {V::ScientificNotation{1.5}, "04 00 00 00 00 00 00 F8 3F"},
      {V::String{"hi"}, "05 02 00 00 00 68 69"},
      {V::Boolean{true}, "06 01"},
      {V::Boolean{false}, "06 00"},
      {V::Null{}, "07"},
      // The empty array's element tag is Null; otherwise the first element's tag.
      {V::Array{}, "08 00 00 00 00 07"},
      {V::Array{node_list<AstValue>(V::Integer{1}, V::Integer{2})}, "08 02 00 00 00 01 01 01 00 00 00 01 02 00 00 00"},
      {V::Object{node_list<ObjectProperty>(ObjectProperty{"k", V::Null{}})}, "09 01 00 00 00 01 00 00 00 6B 07"},
      {V::Date{"1970-01-02"}, "0A 00 C0 69 2A C9 00 00 00"},
      {V::Date{"1969-12-31"}, "0A 00 40 96 D5 36 FF FF FF"},
      {V::Date{"2024/03/01"}, "0A 00 40 14 92 8C B9 3C 00"},
      {V::Date{"2024-03-01"}, "0A 00 40 14 92 8C B9 3C 00"},
      // Ticks of 100 ns: a fraction is stored to the tick, finer digits dropped; an offset
      // is taken off.
      {V::Timestamp{"1970-01-01T00:00:01Z"}, "0B 80 96 98 00 00 00 00 00"},
      {V::Timestamp{"1970-01-01T00:00:01.999Z"}, "0B F0 05 31 01 00 00 00 00"},
      {V::Timestamp{"1970-01-01T00:00:01.99900009Z"}, "0B F0 05 31 01 00 00 00 00"},
      {V::Timestamp{"1969-12-31T23:59:59.5Z"}, "0B C0 B4 B3 FF FF FF FF FF"},
      {V::Timestamp{"1970-01-01T02:00:00+02:00"}, "0B 00 00 00 00 00 00 00 00"},
      {V::Timestamp{"1970-01-01 00:00:01z"}, "0B 80 96 98 00 00 00 00 00"},
      {V::HexColor{"#FF8000"}, "0C FF 80 00 FF"},
      {V::HexColor{"FF8000"}, "0C FF 80 00 FF"},
      {V::HexColor{"#F80"}, "0C FF 88 00 FF"},
      {V::HexColor{"#F808"}, "0C FF 88 00 88"},
      {V::HexColor{"#12ab00ff"}, "0C 12 AB 00 FF"},
      {prefixed("t", node_list<AstValue>(V::Integer{1}, V::Boolean{true})), "0D 02 01 01 00 00 00 06 01"},
      // Blobs keep their text, with the encoding it reads as.
      {prefixed("b", node_list<AstValue>(V::String{"DEADBEEF"})), "0E 03 08 00 00 00 44 45 41 44 42 45 45 46"},
      {prefixed("b", node_list<AstValue>(V::String{""})), "0E 03 00 00 00 00"},
      {prefixed("b", node_list<AstValue>(V::String{"MZXW6==="})), "0E 02 08 00 00 00 4D 5A 58 57 36 3D 3D 3D"},
      {prefixed("b", node_list<AstValue>(V::String{"aGk="})), "0E 01 04 00 00 00 61 47 6B 3D"},
      {prefixed("r", node_list<AstValue>(V::String{"a+"})), "0F 02 00 00 00 61 2B"},
  };
  for (const Case& c : cases) {
    Encoded e = encode(c.value);
    EXPECT_EQ(e.error, "") << c.value.to_string();
    EXPECT_EQ(hex(e.bytes), c.bytes) << c.value.to_string();
  }
}

// Every value is counted by its type, nested ones included and before their container.
TEST(BinaryValuesTest, StatisticsCountEveryValue) {
  Encoded e = encode(V::Array{node_list<AstValue>(V::Integer{1}, V::Integer{2})});
  EXPECT_EQ(e.state.type_counts.by_name(), (std::map<std::string, std::uint64_t>{{"array", 1}, {"int", 2}}));
  EXPECT_EQ(e.state.values_written, 3u);
  EXPECT_TRUE(e.state.path.empty());
}

TEST(BinaryValuesTest, ValuesTheFormatCannotHoldFail) {
  struct Case {
    AstValue value;
    const char* error;
  };
  Case cases[] = {
      {V::HexColor{"#12345"}, "Invalid hex color length: 5"},
      {V::HexColor{""}, "Invalid hex color length: 0"},
      {V::HexColor{"#GG0000"}, "invalid digit found in string"},
      {V::Date{"2024-02-30"}, "Invalid date format: 2024-02-30 (expected a calendar date as YYYY-MM-DD or YYYY/MM/DD)"},
      {V::Date{"yesterday"}, "Invalid date format: yesterday (expected a calendar date as YYYY-MM-DD or YYYY/MM/DD)"},
      {V::Timestamp{"1970-01-01T00:00"}, "Invalid timestamp format: 1970-01-01T00:00 (expected a time as HH:MM:SS)"},
      {V::Timestamp{"1970-01-01T00:00:00+0100"},
       "Invalid timestamp format: 1970-01-01T00:00:00+0100 (expected an offset as +HH:MM)"},
      {V::Timestamp{"1970-01-01T24:00:00Z"},
       "Invalid timestamp format: 1970-01-01T24:00:00Z (time of day out of range)"},
      {prefixed("b", node_list<AstValue>(V::String{"abc"})), "Invalid blob data for encoding Hex"},
      {prefixed("b", node_list<AstValue>(V::String{"hello"})), "Invalid blob data for encoding Base64"},
      {prefixed("b", node_list<AstValue>(V::Integer{1})), "Blob constructor requires string argument"},
      {prefixed("b", {}), "Blob constructor requires string argument"},
      {prefixed("r", node_list<AstValue>(V::Integer{1})), "Regex constructor requires string argument"},
      {prefixed("r", node_list<AstValue>(V::String{"("})), "Invalid regex pattern: missing ): ("},
      {prefixed("t", node_list<AstValue>(V::Null{}, V::Null{}, V::Null{}, V::Null{}, V::Null{}, V::Null{}, V::Null{})),
       "[InvalidFormat] at Tuple: Tuple must have 0-6 elements, got 7"},
      {prefixed("x", {}), "[UnsupportedType] at Root: Unsupported prefixed constructor: x"},
      {prefixed("tt", {}), "[UnsupportedType] at Root: Unsupported prefixed constructor: tt"},
      {V::Array{node_list<AstValue>(V::Identifier{"x"})},
       "[UnsupportedType] at Array: Unsupported value type for serialization: Identifier { value: \"x\", position: "
       "Position { line: 0, column: 0 } }"},
      // Texts are UTF-8: the reader refuses anything else, so the writer does not write it.
      {V::String{"ab\xff"}, "invalid utf-8 sequence of 1 bytes from index 2"},
      {V::Object{node_list<ObjectProperty>(ObjectProperty{"k\xc3", V::Null{}})},
       "incomplete utf-8 byte sequence from index 1"},
      {prefixed("r", node_list<AstValue>(V::String{"\xed\xa0\x80"})), "invalid utf-8 sequence of 1 bytes from index 0"},
      // An enum value is written with its number; one that has none fails rather than
      // being stored as 0.
      {V::EnumValue{"Color", "Red"}, "EnumValue Color.Red cannot be resolved for binary encoding"},
      {V::EnumValue{"lib.Color", "Red"}, "EnumValue lib.Color.Red cannot be resolved for binary encoding"},
  };
  for (const Case& c : cases) EXPECT_EQ(encode(c.value).error, c.error) << c.value.to_string();
}

// Local enums take their declared numbers (unset fields count on from the previous one);
// `ns.Enum` is looked up in the namespace of that import.
TEST(BinaryValuesTest, EnumValuesTakeTheirNumbersFromTheScriptAndItsImports) {
  EnumsSection local;
  local.entries.push_back(EnumDeclaration{"Priority", {{"Low", {}, {}}, {"Medium", 5, {}}, {"High", {}, {}}}, {}});
  NamespaceMap imported;
  NamespaceInfo lib;
  EnumValueMap level;
  level.insert_or_assign("Top", 42);
  lib.enums.emplace("Level", std::move(level));
  imported.emplace("lib", std::move(lib));
  const EnumScope scope(&local, &imported);

  struct Case {
    const char* enum_name;
    const char* field;
    const char* bytes;  // "" = fails
  };
  const Case cases[] = {
      {"Priority", "High", "10 08 00 00 00 50 72 69 6F 72 69 74 79 04 00 00 00 48 69 67 68 06 00 00 00"},
      {"Priority", "Low", "10 08 00 00 00 50 72 69 6F 72 69 74 79 03 00 00 00 4C 6F 77 00 00 00 00"},
      {"lib.Level", "Top", "10 09 00 00 00 6C 69 62 2E 4C 65 76 65 6C 03 00 00 00 54 6F 70 2A 00 00 00"},
      {"Priority", "Nope", ""},
      {"lib.Priority", "High", ""},  // not an enum of that import
      {"other.Level", "Top", ""},    // no such import
      {"Level", "Top", ""},          // imported enums need their namespace
  };
  for (const Case& c : cases) {
    Encoded e = encode(V::EnumValue{c.enum_name, c.field}, scope);
    EXPECT_EQ(hex(e.bytes), c.bytes) << c.enum_name << "." << c.field;
    EXPECT_EQ(e.error.empty(), *c.bytes != '\0') << e.error;
  }
}

// Each limit holds at its bound and fails one past it, in writer and reader alike.
TEST(BinaryValuesTest, LimitsHoldAtTheirBoundAndFailPastIt) {
  const std::string at_limit(MAX_STRING_LENGTH, 'a');
  const std::string past_limit(MAX_STRING_LENGTH + 1, 'a');
  EXPECT_EQ(encode(V::String{at_limit}).error, "");
  EXPECT_EQ(encode(V::String{past_limit}).error, "String length 1048577 exceeds maximum 1048576 at Root");
  EXPECT_EQ(encode(prefixed("r", node_list<AstValue>(V::String{past_limit}))).error,
            "String length 1048577 exceeds maximum 1048576 at Root");
  EXPECT_EQ(encode(V::EnumValue{past_limit, "x"}, EnumScope()).error.substr(0, 9), "EnumValue");

  // What the writer accepts at a limit, the reader reads back.
  EXPECT_TRUE(decode(encode(V::String{at_limit}).bytes).value);
  EXPECT_TRUE(decode(encode(nested_arrays(5)).bytes).value);

  EXPECT_EQ(encode(nested_arrays(5)).error, "");
  EXPECT_EQ(encode(nested_arrays(6)).error,
            "Nesting depth 6 exceeds maximum 5 at Array > Array > Array > Array > Array > Array");

  std::vector<AstValue> items;
  items.reserve(MAX_ARRAY_COUNT + 1);
  for (std::size_t i = 0; i < MAX_ARRAY_COUNT; ++i) items.emplace_back(V::Null{});
  Encoded full = encode(V::Array{clone_ast_value_vec(items)});
  EXPECT_EQ(full.error, "");
  EXPECT_TRUE(decode(full.bytes).value);
  items.emplace_back(V::Null{});
  EXPECT_EQ(encode(V::Array{std::move(items)}).error, "Array count 1048577 exceeds maximum 1048576 at Array");

  std::vector<ObjectProperty> properties;
  for (std::size_t i = 0; i < MAX_OBJECT_PROPERTIES; ++i) properties.push_back(ObjectProperty{"k", V::Null{}});
  Encoded widest = encode(V::Object{clone_object_property_vec(properties)});
  EXPECT_EQ(widest.error, "");
  EXPECT_TRUE(decode(widest.bytes).value);
  properties.push_back(ObjectProperty{"k", V::Null{}});
  EXPECT_EQ(encode(V::Object{std::move(properties)}).error,
            "Object property count 100001 exceeds maximum 100000 at Object");
}

// The reader applies the same bounds to declared sizes, before it reads or reserves.
TEST(BinaryValuesTest, ReaderRefusesDeclaredSizesPastTheLimits) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    const char* error;
    BinaryErrorType kind;
  };
  using K = BinaryErrorType;
  const Case cases[] = {
      {{0x05, 0x01, 0x00, 0x10, 0x00}, "String length 1048577 exceeds maximum 1048576 at Root",
       K::DeserializationFailed},
      {{0x05, 0xFF, 0xFF, 0xFF, 0xFF}, "Negative or out-of-range field: string length -1", K::CorruptedData},
      {{0x05, 0x00, 0x00, 0x10, 0x00}, "failed to fill whole buffer", K::DeserializationFailed},
      {{0x08, 0x01, 0x00, 0x10, 0x00, 0x07}, "Array count 1048577 exceeds maximum 1048576 at Array",
       K::DeserializationFailed},
      {{0x08, 0x00, 0x00, 0x00, 0x80, 0x07}, "Negative or out-of-range field: array count -2147483648",
       K::CorruptedData},
      // A million elements declared, none present: a short read, not a million-item reservation.
      {{0x08, 0x00, 0x00, 0x10, 0x00, 0x07}, "failed to fill whole buffer", K::DeserializationFailed},
      {{0x09, 0xA1, 0x86, 0x01, 0x00}, "Object property count 100001 exceeds maximum 100000 at Object",
       K::DeserializationFailed},
      {{0x09, 0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, "Negative or out-of-range field: object key length -1",
       K::CorruptedData},
      {{0x0D, 0x07}, "Invalid tuple count: 7 (must be 0-6)", K::DeserializationFailed},
      {{0x0F, 0x01, 0x00, 0x00, 0x00, '('}, "Invalid regex pattern: missing ): (", K::DeserializationFailed},
      {{0x05, 0x02, 0x00, 0x00, 0x00, 0xC3, 0x28}, "invalid utf-8 sequence of 1 bytes from index 0",
       K::DeserializationFailed},
      {{0x05, 0x02, 0x00, 0x00, 0x00, 'a', 0xE2}, "incomplete utf-8 byte sequence from index 1",
       K::DeserializationFailed},
      {{0x05, 0x03, 0x00, 0x00, 0x00, 0xED, 0xA0, 0x80}, "invalid utf-8 sequence of 1 bytes from index 0",
       K::DeserializationFailed},
      {{0xFF}, "[UnsupportedType] at Root: Encountered InvalidType tag (0xFF) during decode", K::DeserializationFailed},
      {{0x11}, "[InvalidFormat] at Root: Unknown type tag: 0x11", K::DeserializationFailed},
      {{0x08, 0x01, 0x00, 0x00, 0x00, 0x07, 0x00}, "[InvalidFormat] at Array: Unknown type tag: 0x00",
       K::DeserializationFailed},
      {{0x01, 0x05, 0x00}, "failed to fill whole buffer", K::DeserializationFailed},
      {{}, "failed to fill whole buffer", K::DeserializationFailed},
  };
  for (const Case& c : cases) {
    Decoded d = decode(c.bytes);
    EXPECT_FALSE(d.value) << c.error;
    EXPECT_EQ(d.error, c.error);
    EXPECT_EQ(d.kind, c.kind) << c.error;
  }
  // Six nested arrays fail when the sixth is entered.
  std::vector<std::uint8_t> deep;
  for (int i = 0; i < 6; ++i) deep.insert(deep.end(), {0x08, 0x01, 0x00, 0x00, 0x00, 0x08});
  deep.insert(deep.end(), {0x07});
  EXPECT_EQ(decode(deep).error, "Nesting depth 6 exceeds maximum 5 at Array > Array > Array > Array > Array > Array");
}

// What the reader builds from payloads: texts in the forms a source writes (UTC marked 'Z', an
// opaque colour without its alpha).
TEST(BinaryValuesTest, ReaderWritesDatesTimesAndColoursInCanonicalForm) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    const char* text;
  };
  const Case cases[] = {
      {{0x0A, 0, 0, 0, 0, 0, 0, 0, 0}, "1970-01-01"},
      {{0x0B, 0, 0, 0, 0, 0, 0, 0, 0}, "1970-01-01T00:00:00Z"},
      // A fraction is written with the digits it needs; an instant before the epoch counts
      // its fraction forward from the second before it.
      {{0x0B, 0xC0, 0xE1, 0xE4, 0x00, 0, 0, 0, 0}, "1970-01-01T00:00:01.5Z"},
      {{0x0B, 0x01, 0, 0, 0, 0, 0, 0, 0}, "1970-01-01T00:00:00.0000001Z"},
      {{0x0B, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "1969-12-31T23:59:59.9999999Z"},
      {{0x0B, 0xC0, 0xB4, 0xB3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "1969-12-31T23:59:59.5Z"},
      // A date's ticks are truncated toward zero to whole seconds.
      {{0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "1970-01-01"},
      {{0x0B, 0x80, 0x69, 0x67, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "1969-12-31T23:59:59Z"},
      {{0x0C, 0x12, 0xAB, 0x00, 0xFF}, "#12AB00"},
      {{0x0C, 0x12, 0xAB, 0x00, 0x80}, "#12AB0080"},
  };
  for (const Case& c : cases) {
    Decoded d = decode(c.bytes);
    ASSERT_TRUE(d.value) << d.error;
    const auto* date = d.value->as<V::Date>();
    const auto* ts = d.value->as<V::Timestamp>();
    const auto* colour = d.value->as<V::HexColor>();
    EXPECT_EQ(date ? date->value : ts ? ts->value : colour->value, c.text);
  }
  // A day before year 0 or past year 9999 has no text a literal holds: it is refused.
  const Case refused[] = {
      {{0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80}, "Invalid date timestamp"},
      {{0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, "Invalid date timestamp"},
      {{0x0B, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80}, "Invalid timestamp"},
      {{0x0B, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, "Invalid timestamp"},
  };
  for (const Case& c : refused) EXPECT_EQ(decode(c.bytes).error, c.text);
}

// Pack then read gives the same value for every kind (canonical texts, no positions).
TEST(BinaryValuesTest, EveryKindSurvivesTheRoundTrip) {
  EnumsSection local;
  local.entries.push_back(EnumDeclaration{"Color", {{"Red", {}, {}}, {"Blue", 9, {}}}, {}});
  const EnumScope scope(&local, nullptr);
  std::vector<AstValue> values = node_list<AstValue>(
      V::Integer{-7}, V::Long{INT64_MIN}, V::Float{0.25f}, V::Double{-1e300}, V::String{"grüße \"q\""},
      V::String{""}, V::Boolean{true}, V::Null{}, V::Array{}, V::Date{"2024-02-29"},
      V::Timestamp{"2024-05-01T12:30:00Z"}, V::HexColor{"#FF800080"},
      prefixed("t", node_list<AstValue>(V::Integer{1}, V::String{"x"})), prefixed("t", {}),
      prefixed("b", node_list<AstValue>(V::String{"aGVsbG8="})), prefixed("r", node_list<AstValue>(V::String{"^a+$"})),
      V::EnumValue{"Color", "Blue"},
      V::Object{node_list<ObjectProperty>(
          ObjectProperty{"list", V::Array{node_list<AstValue>(V::Integer{1}, V::String{"two"}, nested_arrays(3))}},
          ObjectProperty{"", V::Object{}})});
  for (const AstValue& original : values) {
    Encoded e = encode(original, scope);
    ASSERT_EQ(e.error, "") << original.to_string();
    Decoded d = decode(e.bytes);
    ASSERT_TRUE(d.value) << d.error;
    EXPECT_EQ(*d.value, original) << original.to_string() << " came back as " << d.value->to_string();
    EXPECT_EQ(d.left, 0u);
  }
  // The number stored with an enum value is kept beside the tree.
  Decoded d = decode(encode(V::EnumValue{"Color", "Blue"}, scope).bytes);
  EXPECT_EQ(d.numbers.at("Color").at("Blue"), 9);
}

}  // namespace
}  // namespace zelk
