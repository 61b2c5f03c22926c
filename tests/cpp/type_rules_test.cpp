#include "Compiler/Core/SectionAnalyzers/type_rules.h"

#include <gtest/gtest.h>

namespace zelk {
namespace {

// A value's type fits a declared type when the kinds match (typed arrays by element, Any
// elements matching everything), when either is Any, when both are numeric, and for the
// date/timestamp, array/typed-array and tuple/typed-tuple pairs in either order.
TEST(TypesCompatible, Table) {
  const DataType arr_int = DataType::typed_array(ElementType::Int);
  const DataType arr_str = DataType::typed_array(ElementType::String);
  const DataType arr_any = DataType::typed_array(ElementType::Any);
  DataType::TupleSlots slots{};
  slots[0] = ElementType::Int;
  const DataType tup_int = DataType::typed_tuple(slots);
  slots[0] = ElementType::Bool;
  const DataType tup_bool = DataType::typed_tuple(slots);
  struct Case {
    DataType inferred;
    DataType declared;
    bool expected;
  };
  const Case cases[] = {
      {DataType::Int, DataType::Int, true},
      {DataType::Int, DataType::Any, true},
      {DataType::Any, DataType::Bool, true},
      {DataType::Int, DataType::Double, true},
      {DataType::Enum, DataType::Long, true},
      {DataType::Float, DataType::Enum, true},
      {DataType::Date, DataType::Timestamp, true},
      {DataType::Timestamp, DataType::Date, true},
      {DataType::Array, arr_int, true},
      {arr_int, DataType::Array, true},
      {DataType::Tuple, tup_int, true},
      {tup_bool, tup_int, true},
      {arr_int, arr_int, true},
      {arr_int, arr_any, true},
      {arr_any, arr_str, true},
      {arr_int, arr_str, false},
      {DataType::Int, DataType::String, false},
      {DataType::Bool, DataType::String, false},
      {DataType::String, DataType::Int, false},
      {DataType::Array, DataType::Tuple, false},
      {DataType::Date, DataType::String, false},
      {DataType::Object, DataType::Array, false},
      {DataType::Hex, DataType::Blob, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(types_compatible(c.inferred, c.declared), c.expected)
        << c.inferred.to_debug_string() << " -> " << c.declared.to_debug_string();
  }
}

// An identifier: ASCII letter or '_' first, then ASCII letters, digits, '_'; nothing else.
// `==` compares any two typed arrays; otherwise the compatibility rule holds.
TEST(TypesComparable, Table) {
  const DataType arr_int = DataType::typed_array(ElementType::Int);
  const DataType arr_str = DataType::typed_array(ElementType::String);
  EXPECT_TRUE(types_comparable(arr_int, arr_str));
  EXPECT_FALSE(types_compatible(arr_int, arr_str));
  EXPECT_TRUE(types_comparable(DataType::Int, DataType::Double));
  EXPECT_FALSE(types_comparable(DataType::String, DataType::Int));
  EXPECT_FALSE(types_comparable(arr_int, DataType::Tuple));
}

TEST(IsValidIdentifier, Table) {
  const std::pair<const char*, bool> cases[] = {
      {"a", true},  {"_x2", true}, {"Color_1", true}, {"", false},       {"1x", false},
      {"x-y", false}, {"a b", false}, {"caf\xC3\xA9", false}, {"_", true}, {"\xC3\xA9t\xC3\xA9", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(is_valid_identifier(text), expected) << text;
}

}  // namespace
}  // namespace zelk
