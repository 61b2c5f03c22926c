// The static-object registry: the eight names, lookups and the wrapping of static calls.
#include <gtest/gtest.h>

#include "builtin_test_support.h"

namespace zelk {
namespace {

using namespace testing_support;

// Names match whole and exactly: a listed name cut short, written in another case or left empty is
// reported as absent, not as an error. The method counts are pinned, so adding a method to Random
// or Enum means changing them here.
TEST(StaticObjectRegistry, Names) {
  for (const char* name :
       {"Qel", "Math", "DateTime", "Array", "Random", "Enum", "Guid", "IpAddress"}) {
    EXPECT_TRUE(StaticObjectRegistry::has_object(name)) << name;
  }
  EXPECT_FALSE(StaticObjectRegistry::has_object("Ip"));
  EXPECT_FALSE(StaticObjectRegistry::has_object("math"));
  EXPECT_FALSE(StaticObjectRegistry::has_object(""));
  EXPECT_EQ(StaticObjectRegistry::get_object("Random")->method_count(), 15u);
  EXPECT_EQ(StaticObjectRegistry::get_object("Enum")->method_count(), 12u);
}

// An unknown or empty name, on either side, answers false or an empty optional here, while
// CallErrors gets an error text for the same kind of name.
TEST(StaticObjectRegistry, MethodQueries) {
  EXPECT_TRUE(StaticObjectRegistry::has_method("Random", "range"));
  EXPECT_FALSE(StaticObjectRegistry::has_method("Random", ""));
  EXPECT_FALSE(StaticObjectRegistry::has_method("", "range"));
  EXPECT_FALSE(StaticObjectRegistry::has_method("Nope", "range"));
  EXPECT_FALSE(StaticObjectRegistry::has_method("Random", "cube"));
  auto info = StaticObjectRegistry::get_method_info("Random", "range");
  // Stops the test when the optional is empty, since the lines below read through it.
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->name, "range");
  EXPECT_EQ(info->param_count, 2);
  EXPECT_EQ(info->min_args, 2);
  EXPECT_EQ(info->return_type, QelType::Int);
  EXPECT_EQ(info->description, "Returns a random integer between min and max (inclusive)");
  EXPECT_FALSE(StaticObjectRegistry::get_method_info("Random", "cube").has_value());
  EXPECT_FALSE(StaticObjectRegistry::get_method_info("", "range").has_value());
}

TEST(StaticObjectRegistry, CallErrors) {
  // Each failure is wrapped as "Error calling object.method: reason", with the names as given,
  // even when empty. The object name is checked before the method name, so with both empty the
  // object is the one reported. range(6, 1) passes the argument check and is refused later, by the
  // handler. range(5, 5) has one possible result, which lets a random method be compared with a
  // fixed text.
  const OutcomeCase cases[] = {
      {"unknown object", call_static("Foo", "bar", I(1)),
       "error: Error calling Foo.bar: Unknown static object: Foo"},
      {"names are case-sensitive", call_static("random", "range", I(1), I(2)),
       "error: Error calling random.range: Unknown static object: random"},
      {"unknown method", call_static("Random", "cube"),
       "error: Error calling Random.cube: Random object has no method: cube"},
      {"wrong count", call_static("Random", "range", I(1)),
       "error: Error calling Random.range: Invalid arguments for method range"},
      {"empty object name", call_static("", "sqrt"),
       "error: Error calling .sqrt: Object name cannot be empty"},
      {"both names empty", call_static("", ""),
       "error: Error calling .: Object name cannot be empty"},
      {"empty method name", call_static("Random", ""),
       "error: Error calling Random.: Method name cannot be empty"},
      {"handler error", call_static("Random", "range", I(6), I(1)),
       "error: Error calling Random.range: Min value cannot be greater than max value"},
      {"a success", call_static("Random", "range", I(5), I(5)), "Int: 5"},
  };
  check_outcomes(cases);
}

}  // namespace
}  // namespace zelk
