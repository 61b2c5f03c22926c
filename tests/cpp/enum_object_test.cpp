// The enum registry and the Enum static object. The registry is process-wide, so the test
// of the never-registered state comes first in this file and the others build on it.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "Builtins/Static/enum_object.h"
#include "builtin_test_support.h"

namespace zelk {
namespace {

using namespace testing_support;

// Before anything is registered the failing methods say so; the others answer false or [].
TEST(EnumObject, A_NotInitialized) {
  // Clearing must not count as initializing: the count row below still expects "not initialized"
  // after this call.
  EnumObject::clear_registry();  // does nothing yet
  std::vector<OutcomeCase> cases;
  cases.push_back({"count", call_static("Enum", "count", S("Color")),
                   "error: Error calling Enum.count: Enum registry not initialized"});
  // The name is checked before the registry state, so an empty name gets its own error even while
  // nothing is registered.
  cases.push_back({"empty name first", call_static("Enum", "count", S("")),
                   "error: Error calling Enum.count: Enum name cannot be empty"});
  cases.push_back({"list", call_static("Enum", "list"), "Array: []"});
  cases.push_back({"exists", call_static("Enum", "exists", S("Color")), "Bool: false"});
  check_outcomes(cases);
}

// Registering a name again replaces its values, so a test can call this to get the three-value
// Color back, whatever an earlier test left under that name or cleared.
void register_color() {
  EnumObject::register_enum("Color", {{"Red", 0}, {"Green", 1}, {"Blue", 2}});
}

// Each call runs while its row is being built, so all rows see the three enums registered here;
// check_outcomes then compares the collected results.
TEST(EnumObject, Lookups) {
  register_color();
  // The dot is part of the registered name, and lookups pass the same full string. The single
  // value makes both min and random predictable, and being negative it shows that min does not
  // stop at 0.
  EnumObject::register_enum("colors.Shade", {{"Dark", -5}});
  // An enum without values is still registered. It separates "has no values" from "not found": max
  // and random fail on it, while toArray and getValues return an empty list.
  EnumObject::register_enum("Empty", {});
  std::vector<OutcomeCase> cases;
  cases.push_back({"getValue", call_static("Enum", "getValue", S("Color"), S("Green")), "Int: 1"});
  cases.push_back({"getName", call_static("Enum", "getName", S("Color"), I(2)),
                   R"(String: "Blue")"});
  // A fraction is an error and is not cut down: truncating 2.9 to 2 would wrongly answer Blue. The
  // next two rows show that 2.0 and the text "2" do reach Blue.
  cases.push_back({"getName refuses a fraction", call_static("Enum", "getName", S("Color"), D(2.9)),
                   "error: Error calling Enum.getName: Invalid arguments for method getName: parameter 'value' takes a whole number, got 2.9; write a whole number, or round the value first (Math.round, Math.floor)"});
  cases.push_back({"getName takes a whole Double", call_static("Enum", "getName", S("Color"), D(2.0)),
                   R"(String: "Blue")"});
  cases.push_back({"getName parses text", call_static("Enum", "getName", S("Color"), S("2")),
                   R"(String: "Blue")"});
  cases.push_back({"getName missing", call_static("Enum", "getName", S("Color"), I(7)),
                   "error: Error calling Enum.getName: Value 7 not found in enum 'Color'"});
  cases.push_back({"getValue missing", call_static("Enum", "getValue", S("Color"), S("Pink")),
                   "error: Error calling Enum.getValue: Value 'Pink' not found in enum 'Color'"});
  cases.push_back({"getValue empty value name", call_static("Enum", "getValue", S("Color"), S("")),
                   "error: Error calling Enum.getValue: Enum value name cannot be empty"});
  cases.push_back({"getValue empty enum name", call_static("Enum", "getValue", S(""), S("Red")),
                   "error: Error calling Enum.getValue: Enum name cannot be empty"});
  cases.push_back({"count", call_static("Enum", "count", S("Color")), "Int: 3"});
  cases.push_back({"min", call_static("Enum", "min", S("Color")), "Int: 0"});
  cases.push_back({"max", call_static("Enum", "max", S("Color")), "Int: 2"});
  cases.push_back({"min of a namespaced enum", call_static("Enum", "min", S("colors.Shade")),
                   "Int: -5"});
  cases.push_back({"max of no values", call_static("Enum", "max", S("Empty")),
                   "error: Error calling Enum.max: Enum 'Empty' has no values"});
  cases.push_back({"random of no values", call_static("Enum", "random", S("Empty")),
                   "error: Error calling Enum.random: Enum 'Empty' has no values"});
  cases.push_back({"random of one value", call_static("Enum", "random", S("colors.Shade")),
                   R"(String: "Dark")"});
  cases.push_back({"toArray sorted by value", call_static("Enum", "toArray", S("Color")),
                   R"(Array: [{name: "Red", value: 0}, {name: "Green", value: 1}, )"
                   R"({name: "Blue", value: 2}])"});
  cases.push_back({"toArray of no values", call_static("Enum", "toArray", S("Empty")),
                   "Array: []"});
  cases.push_back({"getValues of no values", call_static("Enum", "getValues", S("Empty")),
                   "Array: []"});
  cases.push_back({"hasValue", call_static("Enum", "hasValue", S("Color"), S("Red")),
                   "Bool: true"});
  cases.push_back({"hasValue missing", call_static("Enum", "hasValue", S("Color"), S("Pink")),
                   "Bool: false"});
  // Unlike getValue, which reports an empty value name as an error, hasValue just answers false.
  cases.push_back({"hasValue empty", call_static("Enum", "hasValue", S("Color"), S("")),
                   "Bool: false"});
  cases.push_back({"exists missing", call_static("Enum", "exists", S("Shape")), "Bool: false"});
  cases.push_back({"contains", call_static("Enum", "contains", S("Color"), L(1)), "Bool: true"});
  cases.push_back({"contains missing", call_static("Enum", "contains", S("Color"), I(9)),
                   "Bool: false"});
  // Asking whether an unknown enum exists gives false, but counting its values is an error that
  // names it.
  cases.push_back({"unknown enum", call_static("Enum", "count", S("Shape")),
                   "error: Error calling Enum.count: Enum 'Shape' not found"});
  cases.push_back({"wrong count", call_static("Enum", "list", S("x")),
                   "error: Error calling Enum.list: Invalid arguments for method list"});
  check_outcomes(cases);

  // getValues returns the names, not the numbers. They are gathered in a set because this check
  // does not depend on their order. Holding the result in a local keeps it alive while the loop
  // walks its list.
  auto names = call_static("Enum", "getValues", S("Color"));
  ASSERT_TRUE(names.ok());
  std::set<std::string> seen;
  for (const QelValue& v : *names->value.as_list()) seen.insert(v.to_display_string());
  EXPECT_EQ(seen, (std::set<std::string>{"Red", "Green", "Blue"}));
  // Three is the number registered at the top of this test, so the check relies on no other enum
  // being left in the process-wide registry.
  EXPECT_EQ(call_static("Enum", "list")->value.as_list()->size(), 3u);
}

TEST(EnumObject, RegisterReplacesAndClearKeepsInitialized) {
  register_color();
  // The new definition replaces the old one and is not merged into it: the count becomes 1, where
  // a merge would give 4.
  EnumObject::register_enum("Color", {{"Only", 9}});
  EXPECT_EQ(describe(call_static("Enum", "count", S("Color"))), "Int: 1");
  EnumObject::clear_registry();
  // The error is now "not found" and no longer "not initialized", so clearing empties the registry
  // without returning it to the state the first test needs. That is why that test has to run
  // before any registration.
  EXPECT_EQ(describe(call_static("Enum", "count", S("Color"))),
            "error: Error calling Enum.count: Enum 'Color' not found");
  EXPECT_EQ(describe(call_static("Enum", "list")), "Array: []");
}

TEST(EnumObject, RandomCoversEveryValue) {
  register_color();
  std::set<std::string> seen;
  // If draws are uniform, 200 of them miss a given one of the three values with a chance of
  // (2/3)^200, about 6e-36, so a failure points to the code and not to bad luck.
  for (int i = 0; i < 200; ++i) {
    auto r = call_static("Enum", "random", S("Color"));
    ASSERT_TRUE(r.ok());
    seen.insert(r->to_display_string());
  }
  EXPECT_EQ(seen, (std::set<std::string>{"Red", "Green", "Blue"}));
}

// Readers and writers on several threads at once (run under the sanitizers).
TEST(EnumObject, ConcurrentRegistrationAndReads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value, since the loop variable changes while the threads
    // run. Thread 0 registers Color 200 times; the other three read, and their results are
    // discarded because the timing decides what they see.
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) {
        if (t == 0) {
          register_color();
        } else {
          (void)call_static("Enum", "count", S("Color"));
          (void)call_static("Enum", "list");
        }
      }
    });
  }
  // Joining comes first so that the final count sees finished writes, and because destroying a
  // thread that is still joinable ends the program.
  for (auto& th : threads) th.join();
  // Repeated registration of the same enum must not pile up values, so the count stays 3 after 200
  // rounds.
  EXPECT_EQ(describe(call_static("Enum", "count", S("Color"))), "Int: 3");
}

}  // namespace
}  // namespace zelk
