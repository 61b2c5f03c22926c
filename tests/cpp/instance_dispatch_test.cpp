// The method model (arity rule, argument check, invalid-arguments error) and the instance
// dispatch: lookup by type tag, the universal methods joined to every tag, the Array to
// Tuple fallback and the wrapping of every failure.
#include <gtest/gtest.h>

#include <array>

#include "Builtins/Core/builtin_method.h"
#include "builtin_test_support.h"

namespace zelk {
namespace {

using namespace testing_support;

// Checks method descriptors on their own, then the dispatch that finds them by a value's tag. The
// descriptors in the method model tests share counting_handler, which bumps this counter, so a
// test can tell a refused call from one that reached the handler; the counter is global, so it
// must be set to zero before each call that is judged by it. The dispatch tests go through call()
// instead and compare the described outcome as text. The last test asks the registry directly,
// without calling anything.
int g_handler_runs = 0;

// Returns the number of arguments as an Int, but the tests look only at whether the call succeeded
// and at the counter.
Result<QelValue> counting_handler(std::span<const QelValue> args) {
  ++g_handler_runs;
  return QelValue::make_int(static_cast<std::int32_t>(args.size()));
}

// The empty test comes first because reading args[0] of an empty span is undefined.
bool first_is_int(std::span<const QelValue> args) {
  return !args.empty() && args[0].qel_type == QelType::Int;
}

// ints(3) holds 0, 1, 2. Since all are Int, a list of one or more also passes first_is_int, which
// leaves the count as the only reason for a refusal.
QelList ints(int count) {
  QelList out;
  for (int i = 0; i < count; ++i) out.push_back(I(i));
  return out;
}

// Exact methods accept only their count; variadic ones accept min_args or more, any count
// when min_args is 0; the check runs after the arity; the handler never runs on failure.
TEST(MethodModel, ArityRuleAndCheck) {
  auto exact = make_method("pair", "", 2, QelType::Int, counting_handler);
  auto at_least_two = make_variadic_method("concat", "", 2, QelType::Int, counting_handler);
  auto any = make_variadic_method("of", "", 0, QelType::Int, counting_handler);
  auto checked = make_method("check", "", 1, QelType::Int, counting_handler, first_is_int);
  // The method pointer is borrowed: the descriptors above own the objects and have to outlive the
  // table.
  struct Case {
    const MethodDescriptor* method;
    int count;
    bool accepted;
  };
  const Case cases[] = {
      {exact.get(), 1, false},        {exact.get(), 2, true},  {exact.get(), 3, false},
      {at_least_two.get(), 1, false}, {at_least_two.get(), 2, true},
      {at_least_two.get(), 5, true},  {any.get(), 0, true},    {any.get(), 7, true},
      {checked.get(), 1, true},
  };
  for (const Case& c : cases) {
    QelList args = ints(c.count);
    EXPECT_EQ(c.method->validate_args(args), c.accepted) << c.method->name() << " " << c.count;
    // Reset after validate_args and just before call, so that the count below belongs to this one
    // call.
    g_handler_runs = 0;
    auto result = c.method->call(args);
    EXPECT_EQ(result.ok(), c.accepted);
    EXPECT_EQ(g_handler_runs, c.accepted ? 1 : 0);
    if (!c.accepted) {
      EXPECT_EQ(result.error(), fmt::format("Invalid arguments for method {}", c.method->name()));
    }
  }
  // The count of one is right here and only the type is wrong, so the refusal comes from
  // first_is_int. It gives the same error text as a wrong count does.
  QelList strings = make_qel_list(S("1"));
  g_handler_runs = 0;
  EXPECT_EQ(describe(checked->call(strings)), "error: Invalid arguments for method check");
  EXPECT_EQ(g_handler_runs, 0);
  // A variadic method reports -1 as its parameter count and keeps its lower limit in min_args; for
  // an exact method min_args equals the count, here 2.
  EXPECT_EQ(at_least_two->param_count(), -1);
  EXPECT_EQ(at_least_two->min_args(), 2);
  EXPECT_EQ(exact->min_args(), 2);
}

// The name alone is the key: the second "m" differs in count and return type, yet it replaces the
// first instead of becoming an overload. A name that is absent gives a null pointer.
TEST(MethodModel, MapReplacesSameName) {
  MethodMap map;
  map.insert(make_method("m", "old", 1, QelType::Int, counting_handler));
  map.insert(make_method("m", "new", 2, QelType::Bool, counting_handler));
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map.find("m")->description(), "new");
  EXPECT_EQ(map.find("other"), nullptr);
}

// Errors carry the receiver's own tag even when the fallback ran: "third" on an Array is reported
// as Array.third, although the inner text speaks of a Tuple. The result's tag shows which family
// answered: swap comes back as a Tuple, reverse as an Array.
TEST(InstanceDispatch, OutcomesAndErrorTexts) {
  const OutcomeCase cases[] = {
      {"Array falls back to the Tuple method", call(A(I(1), I(2), I(3)), "second"), "Int: 2"},
      {"fallback swap gives a Tuple", call(A(I(10), I(20)), "swap", I(0), I(1)),
       "Tuple: t:(20, 10)"},
      {"fallback on an empty array",
       call(QelValue::make_array({}), "toArray"), "Array: []"},
      {"the Array family's own name wins", call(A(I(1), I(2)), "reverse"), "Array: [2, 1]"},
      // A receiver and up to three arguments are held in place, more on the heap: both alike.
      {"two arguments", call(S("abc"), "replace", S("b"), S("x")), R"(String: "axc")"},
      {"three arguments", call(S("abc"), "replace", S("b"), S("x"), S("y")),
       "error: Error calling String.replace: Invalid arguments for method replace"},
      {"four arguments", call(S("abc"), "replace", S("b"), S("x"), S("y"), S("z")),
       "error: Error calling String.replace: Invalid arguments for method replace"},
      {"fallback with four arguments", call(A(I(10), I(20)), "swap", I(0), I(1), I(0), I(1)),
       "error: Error calling Array.swap: Invalid arguments for method swap"},
      {"unknown method on Array", call(A(I(1)), "foo"),
       "error: Error calling Array.foo: Type Array has no method: foo"},
      {"unknown method on Int", call(I(1), "toUpper"),
       "error: Error calling Int.toUpper: Type Int has no method: toUpper"},
      {"wrong count", call(T(I(1)), "get"),
       "error: Error calling Tuple.get: Invalid arguments for method get"},
      {"handler error is wrapped with the receiver's type", call(A(I(1)), "third"),
       "error: Error calling Array.third: Tuple does not have a third element"},
      {"Void has no methods", call(QelValue(QelValueData::make_null(), QelType::Void), "type"),
       "error: Error calling Void.type: Type Void has no methods"},
      {"Any has no methods", call(QelValue(QelValueData::make_int(1), QelType::Any), "type"),
       "error: Error calling Any.type: Type Any has no methods"},
      {"Enum tag reaches the universal methods",
       call(QelValue(QelValueData::make_int(1), QelType::Enum), "type"), R"(String: "enum")"},
  };
  check_outcomes(cases);
}

TEST(InstanceDispatch, ReceiverAndArgumentsStayUnchanged) {
  QelValue receiver = O("a", I(1));
  QelValue value = A(I(2));
  // The receiver is passed without std::move because it is described again after the call: it must
  // still show 1 while the result holds the new list.
  auto result = call(receiver, "set", S("a"), std::move(value));
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(describe(std::move(receiver)), "Object: {a: 1}");
  EXPECT_EQ(describe(std::move(result)), "Object: {a: [2]}");
}

TEST(InstanceRegistry, MethodSetsPerTag) {
  // These 17 names are distinct, so finding each of them in a set of size 17 proves that the set
  // holds nothing else. A new universal method therefore needs a new entry here as well as new
  // sizes.
  const std::array<const char*, 17> universal = {
      "toString", "type",     "isNull",        "isNotNull",      "equals", "notEquals",
      "hashCode", "clone",    "toBytes",       "size",           "isEmpty", "isNotEmpty",
      "defaultIfNull", "defaultIfEmpty", "debug", "json",        "isNumeric"};
  for (QelType tag : {QelType::Bool, QelType::Hex, QelType::Enum, QelType::Null}) {
    // An assertion rather than an expectation, since the next line dereferences the pointer.
    ASSERT_NE(InstanceMethodRegistry::methods_of(tag), nullptr);
    EXPECT_EQ(InstanceMethodRegistry::methods_of(tag)->size(), 17u) << qel_type_name(tag);
    for (const char* name : universal) EXPECT_TRUE(InstanceMethodRegistry::has_method(tag, name));
  }
  EXPECT_EQ(InstanceMethodRegistry::methods_of(QelType::Tuple)->size(), 30u);
  EXPECT_EQ(InstanceMethodRegistry::methods_of(QelType::Object)->size(), 29u);
  // A tag without methods gives a null pointer, not an empty set, so a caller has to test the
  // pointer before using it.
  EXPECT_EQ(InstanceMethodRegistry::methods_of(QelType::Void), nullptr);
  EXPECT_EQ(InstanceMethodRegistry::methods_of(QelType::Any), nullptr);
  // The Tuple fallback belongs to the call alone.
  EXPECT_FALSE(InstanceMethodRegistry::has_method(QelType::Array, "second"));
  EXPECT_EQ(InstanceMethodRegistry::get_method(QelType::Array, "second"), nullptr);
  const MethodDescriptor* get = InstanceMethodRegistry::get_method(QelType::Tuple, "get");
  ASSERT_NE(get, nullptr);
  EXPECT_EQ(get->return_type(), QelType::Any);
  EXPECT_EQ(get->param_count(), 2);
}

}  // namespace
}  // namespace zelk
