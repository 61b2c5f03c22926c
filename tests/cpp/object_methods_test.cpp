// The Object methods, through the instance dispatch. Objects are never changed in place.
#include <gtest/gtest.h>

#include "builtin_test_support.h"

namespace zelk {
namespace {

using namespace testing_support;

// Each row pairs a label and a finished call with its expected text: the kind, a colon and the
// value, or "error: " and the message. Value suffixes carry the tag, so 2L in a row means a Long
// stayed a Long.
TEST(ObjectMethods, Table) {
  // The calls run while this array is being built, so all results exist before the first one is
  // compared.
  const OutcomeCase cases[] = {
      {"add overwrites", call(O("a", I(1)), "add", S("a"), I(2)), "Object: {a: 2}"},
      {"set overwrites", call(O("a", I(1)), "set", S("a"), I(2)), "Object: {a: 2}"},
      {"add a new key", call(O("a", I(1)), "add", S("b"), L(2)), "Object: {a: 1, b: 2L}"},
      {"a non-text key is its short text", call(O(), "add", I(1), B(true)),
       "Object: {1: true}"},
      {"remove", call(O("a", I(1), "b", I(2)), "remove", S("a")), "Object: {b: 2}"},
      {"remove a missing key", call(O("a", I(1)), "remove", S("z")), "Object: {a: 1}"},
      {"merge: the argument wins", call(O("a", I(1), "b", I(2)), "merge", O("b", I(3), "c", I(4))),
       "Object: {a: 1, b: 3, c: 4}"},
      {"merge with a non-object", call(O(), "merge", A()),
       "error: Error calling Object.merge: Invalid arguments for method merge"},
      {"get finds a key stored from an Int", call(O("1", S("x")), "get", I(1)),
       R"(String: "x")"},
      {"get of a missing key", call(O("a", I(1)), "get", S("b")), "Null: null"},
      {"has", call(O("a", I(1)), "has", S("a")), "Bool: true"},
      {"count of {}", call(O(), "count"), "Int: 0"},
      {"keys", call(O("a", I(1), "b", I(2)), "keys"), R"(Array: ["a", "b"])"},
      {"keys of {}", call(O(), "keys"), "Array: []"},
      {"values keep tags", call(O("a", L(1), "b", N()), "values"), "Array: [1L, null]"},
      {"entries are tuples", call(O("a", I(1)), "entries"), R"(Array: [t:("a", 1)])"},
      {"toArray is entries", call(O("a", I(1)), "toArray"), R"(Array: [t:("a", 1)])"},
      {"containsValue by number", call(O("a", I(1)), "containsValue", D(1.0)), "Bool: true"},
      {"containsValue needs the tag", call(O("a", I(1)), "containsValue", S("1")),
       "Bool: false"},
      {"containsValue on {}", call(O(), "containsValue", N()), "Bool: false"},
      {"wrong count", call(O(), "add", S("a")),
       "error: Error calling Object.add: Invalid arguments for method add"},
  };
  check_outcomes(cases);
}

// Both calls get the same named receiver. Had set written into it the text would end as {a: 2},
// and had remove done so the key would be gone.
TEST(ObjectMethods, ReceiverUnchanged) {
  QelValue receiver = O("a", I(1));
  // Success is asserted first, because a call that failed would also leave the receiver unchanged
  // and the last check would prove nothing.
  ASSERT_TRUE(call(receiver, "set", S("a"), I(2)).ok());
  ASSERT_TRUE(call(receiver, "remove", S("a")).ok());
  // The receiver is moved into describe, so this has to be its last use.
  EXPECT_EQ(describe(std::move(receiver)), "Object: {a: 1}");
}

}  // namespace
}  // namespace zelk
