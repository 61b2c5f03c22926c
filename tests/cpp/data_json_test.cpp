// JSON text of stored values: each kind's text, both layouts, and deep nesting.
#include "Runtime/data_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace zelk {
namespace {

// The comma fold appends the items from left to right, and forwarding lets temporaries be moved
// into the list. With no arguments it returns an empty list.
template <class... V>
DataList list(V&&... items) {
  DataList l;
  (l.push_back(std::forward<V>(items)), ...);
  return l;
}

// Takes the members by value so that their values can be moved out. A repeated key would replace
// the earlier value. The expected texts rely on the object keeping insertion order, as with "b\n"
// before "a" below.
DataObject object_of(std::vector<std::pair<std::string, DataValue>> members) {
  DataObject o;
  for (auto& [k, v] : members) o.insert_or_assign(k, std::move(v));
  return o;
}

std::string compact(const DataValue& v) {
  std::string out;
  data_value_to_json(v, out);
  return out;
}

// `depth` is the level at which the value is already nested. It indents the lines after the first
// one, but not the first, because the caller is taken to have written what stands before it.
std::string pretty(const DataValue& v, std::size_t depth = 0) {
  std::string out;
  JsonPrettyState state;
  state.depth = depth;
  data_value_to_json_pretty(v, out, state);
  return out;
}

// Every kind has one compact text; texts of the typed literals carry no kind marker.
TEST(DataJson, CompactTextOfEveryKind) {
  struct Case {
    DataValue value;
    const char* text;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<Case> cases;
  // The numeric cases sit on both sides of the switch to exponent form: as doubles, 1e15 is
  // written out and 1e16 is not, and 0.00001 is written out but 1e-6 is not. A whole double keeps
  // ".0", so its text differs from that of an integer.
  cases.push_back({DataValue::make_null(), "null"});
  cases.push_back({DataValue::make_bool(true), "true"});
  cases.push_back({DataValue::make_bool(false), "false"});
  cases.push_back({DataValue::make_int(3), "3"});
  cases.push_back({DataValue::make_int(std::numeric_limits<std::int32_t>::min()), "-2147483648"});
  cases.push_back({DataValue::make_long(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"});
  cases.push_back({DataValue::make_long(std::numeric_limits<std::int64_t>::max()), "9223372036854775807"});
  cases.push_back({DataValue::make_double(3.0), "3.0"});
  cases.push_back({DataValue::make_double(-0.0), "-0.0"});
  cases.push_back({DataValue::make_double(1e16), "1e+16"});
  cases.push_back({DataValue::make_double(1e15), "1000000000000000.0"});
  cases.push_back({DataValue::make_double(1e-5), "0.00001"});
  cases.push_back({DataValue::make_double(1e-6), "1e-6"});
  cases.push_back({DataValue::make_double(5e-324), "5e-324"});
  cases.push_back({DataValue::make_double(2.5e100), "2.5e+100"});
  cases.push_back({DataValue::make_double(123.456), "123.456"});
  cases.push_back({DataValue::make_double(nan), "null"});
  // An infinity is a number too large for a double, which reads back as the infinity.
  cases.push_back({DataValue::make_double(-inf), "-1e999"});
  // A float is formatted in its own width, never widened first.
  cases.push_back({DataValue::make_float(0.1f), "0.1"});
  // Floats switch form at other limits than doubles: 1e-6f is still written out, while 1e13f
  // already has an exponent.
  cases.push_back({DataValue::make_float(1e-6f), "0.000001"});
  cases.push_back({DataValue::make_float(1e13f), "1e+13"});
  cases.push_back({DataValue::make_float(std::numeric_limits<float>::infinity()), "1e999"});
  // The literal is split after \x01 because a hex escape takes in every hex digit that follows,
  // and `e` is one. Control characters below 0x20 are escaped; the slash, 0x7f and the UTF-8 bytes
  // pass through unchanged.
  cases.push_back({DataValue::make_string("a\tb\"c\\d\x01" "e\x1b/\x7f\xc3\xa9"),
                   "\"a\\tb\\\"c\\\\d\\u0001e\\u001b/\x7f\xc3\xa9\""});
  cases.push_back({DataValue::make_date("2024-01-02"), "\"2024-01-02\""});
  cases.push_back({DataValue::make_timestamp("2024-01-02T03:04:05Z"), "\"2024-01-02T03:04:05Z\""});
  cases.push_back({DataValue::make_hex_color("#ff8800"), "\"#ff8800\""});
  cases.push_back({DataValue::make_blob("aGk="), "\"aGk=\""});
  cases.push_back({DataValue::make_regex("^a+$"), "\"^a+$\""});
  cases.push_back({DataValue::make_array(list(DataValue::make_int(1), DataValue::make_double(nan))), "[1,null]"});
  cases.push_back({DataValue::make_tuple({}), "[]"});
  cases.push_back({DataValue::make_object({}), "{}"});
  // An enum value is written as an object with three fixed members, so its text alone cannot be
  // told from that of a plain object with the same members.
  cases.push_back({DataValue::make_enum("Color", "Red", 1), "{\"enum_name\":\"Color\",\"field_name\":\"Red\",\"value\":1}"});
  cases.push_back({DataValue::make_object(object_of([] {
                     std::vector<std::pair<std::string, DataValue>> m;
                     m.emplace_back("b\n", DataValue::make_array(list(DataValue::make_tuple({}))));
                     m.emplace_back("a", DataValue::make_enum("E", "F", -2));
                     return m;
                   }())),
                   "{\"b\\n\":[[]],\"a\":{\"enum_name\":\"E\",\"field_name\":\"F\",\"value\":-2}}"});
  for (const Case& c : cases) EXPECT_EQ(compact(c.value), c.text) << c.value.to_string();
}

// Pretty: one item a line, two spaces per level, ": " after keys, empty containers inline.
TEST(DataJson, PrettyLayout) {
  struct Case {
    DataValue value;
    std::size_t depth;
    const char* text;
  };
  std::vector<Case> cases;
  cases.push_back({DataValue::make_array(list(DataValue::make_int(1), DataValue::make_int(2))), 0, "[\n  1,\n  2\n]"});
  cases.push_back({DataValue::make_enum("Color", "Red", 1), 0,
                   "{\n  \"enum_name\": \"Color\",\n  \"field_name\": \"Red\",\n  \"value\": 1\n}"});
  cases.push_back({DataValue::make_object({}), 0, "{}"});
  cases.push_back({DataValue::make_tuple({}), 3, "[]"});
  cases.push_back({DataValue::make_string("x"), 2, "\"x\""});
  // At depth 1 the members are indented by four spaces and the closing brace by two, while the
  // opening brace has no indent.
  cases.push_back({DataValue::make_object(object_of([] {
                     std::vector<std::pair<std::string, DataValue>> m;
                     m.emplace_back("a", DataValue::make_array(list(DataValue::make_bool(true), DataValue::make_array({}))));
                     m.emplace_back("e", DataValue::make_enum("C", "G", 2));
                     return m;
                   }())),
                   1,
                   "{\n    \"a\": [\n      true,\n      []\n    ],\n    \"e\": {\n      \"enum_name\": \"C\",\n"
                   "      \"field_name\": \"G\",\n      \"value\": 2\n    }\n  }"});
  for (const Case& c : cases) EXPECT_EQ(pretty(c.value, c.depth), c.text) << c.value.to_string();
}

TEST(DataJson, MapsAndListsAppend) {
  DataObject map;
  map.insert_or_assign("server.port", DataValue::make_int(80));
  map.insert_or_assign("name", DataValue::make_string("svc"));
  // Starting with "x" proves that the writer appends and does not clear the string, which is why
  // the later checks call clear() themselves.
  std::string out = "x";
  data_map_to_json(map, out);
  // A dot in a key has no meaning here: "server.port" stays one flat member.
  EXPECT_EQ(out, "x{\"server.port\":80,\"name\":\"svc\"}");
  out.clear();
  data_map_to_json_pretty(map, out, JsonPrettyState{});
  EXPECT_EQ(out, "{\n  \"server.port\": 80,\n  \"name\": \"svc\"\n}");

  DataList items = list(DataValue::make_long(5), DataValue::make_null());
  out.clear();
  data_values_to_json(items, out);
  EXPECT_EQ(out, "[5,null]");
  out.clear();
  // The indent unit is part of the state, here a tab in place of the default two spaces.
  data_values_to_json_pretty(items, out, JsonPrettyState{"\t", 0});
  EXPECT_EQ(out, "[\n\t5,\n\tnull\n]");
}

// Nesting far deeper than any call stack would survive is written without recursion.
TEST(DataJson, DeepNestingIsWrittenWithoutRecursion) {
  // Wraps from the inside out, an array on even steps and an object on odd ones. With an even
  // depth the last wrap is an object, so the text starts with a brace.
  auto nest = [](int depth) {
    DataValue v = DataValue::make_int(7);
    for (int i = 0; i < depth; ++i) {
      if (i % 2 == 0) {
        v = DataValue::make_array(list(std::move(v)));
      } else {
        DataObject o;
        o.insert_or_assign("k", std::move(v));
        v = DataValue::make_object(std::move(o));
      }
    }
    return v;
  };
  constexpr int kDepth = 1'000'000;
  // The nested temporary is also destroyed in this statement, so the destructor has to cope with a
  // million levels as well as the writer.
  std::string out = compact(nest(kDepth));
  // Each array adds 2 characters, each object 6 for `{"k":` and `}`, and the innermost 7 adds 1:
  // 500,000 * 2 + 500,000 * 6 + 1 = 4,000,001.
  EXPECT_EQ(out.size(), std::size_t{kDepth / 2} * 2 + std::size_t{kDepth / 2} * 6 + 1);
  EXPECT_EQ(out.substr(0, 7), "{\"k\":[{");
  // Pretty text grows with the square of the depth (each line is indented), so less deep.
  std::string p = pretty(nest(2000));
  // At 2000 levels the indentation alone comes to about 8 million characters; a million levels
  // would need about 2 trillion.
  EXPECT_EQ(p.substr(0, 10), "{\n  \"k\": [");
  EXPECT_EQ(p.back(), '}');
}

}  // namespace
}  // namespace zelk
