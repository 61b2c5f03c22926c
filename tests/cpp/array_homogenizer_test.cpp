#include "Runtime/array_homogenizer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zelk {
namespace {

AstValue I(std::int32_t v) { return AstValue::Integer{v, {1, 2}}; }
AstValue L(std::int64_t v) { return AstValue::Long{v, {1, 3}}; }
AstValue F(float v) { return AstValue::Float{v, {1, 4}}; }
AstValue D(double v) { return AstValue::Double{v, {1, 5}}; }
AstValue S(double v) { return AstValue::ScientificNotation{v, {1, 6}}; }
AstValue Str(const char* v) { return AstValue::String{v, {}}; }
template <class... V>
AstValue Arr(V&&... items) {
  return AstValue::Array{node_list<AstValue>(std::forward<V>(items)...), {}};
}

struct Case {
  const char* name;
  AstValue value;
  const char* expected;  // display text after the walk
};

// The widest numeric kind of a literal list wins; mixed lists, single items and lists of
// Integers alone stay as they are. Widening never changes a value: a list with an item that
// the wider kind cannot hold exactly stays as it is.
TEST(ArrayHomogenizerTest, WidensListsToTheirWidestNumericKind) {
  std::vector<Case> cases;
  cases.push_back({"int and long", Arr(I(1), L(2)), "[1L, 2L]"});
  cases.push_back({"int and float", Arr(I(1), F(2.5f)), "[1f, 2.5f]"});
  // 2^24 + 1 is not a float: the list keeps its kinds rather than store 2^24.
  cases.push_back({"int that no float holds", Arr(I(16777217), F(0.5f)), "[16777217, 0.5f]"});
  cases.push_back({"int that a float holds", Arr(I(16777216), F(0.5f)), "[16777216f, 0.5f]"});
  cases.push_back({"large int to double exactly", Arr(I(2147483647), D(0.5)), "[2147483647.0, 0.5]"});
  cases.push_back({"long to float", Arr(L(3), F(0.5f)), "[3f, 0.5f]"});
  // 2^53 + 1 is not a double, nor is the largest Long (it would round to 2^63).
  cases.push_back({"long that no double holds", Arr(L(9007199254740993LL), D(0.5)), "[9007199254740993L, 0.5]"});
  cases.push_back({"largest long", Arr(L(INT64_MAX), D(0.5)), "[9223372036854775807L, 0.5]"});
  cases.push_back({"long that a double holds", Arr(L(9007199254740992LL), D(0.5)), "[9007199254740992.0, 0.5]"});
  cases.push_back({"long that no float holds", Arr(L(16777217), F(0.5f)), "[16777217L, 0.5f]"});
  cases.push_back({"float to double exactly", Arr(F(0.1f), D(1.0)), "[0.10000000149011612, 1.0]"});
  cases.push_back({"scientific ranks with double", Arr(I(1), S(1e5)), "[1.0, 1e5]"});
  cases.push_back({"all four kinds", Arr(I(1), L(2), F(3.5f), D(4.25)), "[1.0, 2.0, 3.5, 4.25]"});
  cases.push_back({"integers only", Arr(I(1), I(2)), "[1, 2]"});
  cases.push_back({"one item", Arr(L(1)), "[1L]"});
  cases.push_back({"empty", Arr(), "[]"});
  cases.push_back({"a string blocks widening", Arr(I(1), Str("x"), D(2.0)), "[1, \"x\", 2.0]"});
  // Inner lists are widened on their own; the outer list holds no numbers.
  cases.push_back({"nested", Arr(Arr(I(1), L(2)), Arr(I(3))), "[[1L, 2L], [3]]"});
  cases.push_back({"nested array node",
                   AstValue::NestedArray{node_list<AstValue>(Arr(I(1), F(2.0f)), I(5)), 2, {}},
                   "[[1f, 2f], 5]"});
  for (auto& c : cases) {
    ArrayHomogenizer::visit(c.value);
    EXPECT_EQ(c.value.to_string(), c.expected) << c.name;
  }
}

// Object members and constructor arguments are walked but never widened among themselves.
TEST(ArrayHomogenizerTest, WalksObjectsConstructorsAndRangesWithoutWideningThem) {
  std::vector<ObjectProperty> props;
  props.push_back(ObjectProperty{"a", I(1), {}});
  props.push_back(ObjectProperty{"b", L(2), {}});
  props.push_back(ObjectProperty{"c", Arr(I(1), L(2)), {}});
  AstValue obj = AstValue::Object{std::move(props), {}};
  ArrayHomogenizer::visit(obj);
  EXPECT_EQ(obj.to_string(), "{a = 1, b = 2L, c = [1L, 2L]}");

  AstValue tuple = AstValue::PrefixedConstructor{"t", node_list<AstValue>(I(1), L(2), Arr(I(3), D(1.5))), {}};
  ArrayHomogenizer::visit(tuple);
  EXPECT_EQ(tuple.to_string(), "t:(1, 2L, [3.0, 1.5])");

  AstValue range = AstValue::Range{std::make_unique<AstValue>(Arr(I(1), L(1))), std::make_unique<AstValue>(I(4)), {}};
  ArrayHomogenizer::visit(range);
  EXPECT_EQ(range.as<AstValue::Range>()->start->to_string(), "[1L, 1L]");
}

// A rewritten item keeps its position; items at the target rank are not touched.
TEST(ArrayHomogenizerTest, RewrittenItemsKeepTheirPositionAndKindAtTargetStays) {
  std::vector<AstValue> items = node_list<AstValue>(I(7), S(2.5));
  ArrayHomogenizer::homogenize_items(items);
  ASSERT_TRUE(items[0].is<AstValue::Double>());
  EXPECT_EQ(items[0].position(), (Position{1, 2}));
  EXPECT_TRUE(items[1].is<AstValue::ScientificNotation>());
}

}  // namespace
}  // namespace zelk
