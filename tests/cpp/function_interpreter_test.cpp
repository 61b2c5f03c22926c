#include "Compiler/Core/ValueResolution/function_interpreter.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Compiler/Core/ValueResolution/identifier_resolution.h"
#include "Compiler/Core/ValueResolution/literal_evaluation.h"
#include "Compiler/Core/ValueResolution/operators.h"
#include "builtin_test_support.h"
#include "interpreter_test_support.h"

namespace zelk {
namespace {

using testing_support::A;
using testing_support::B;
using testing_support::D;
using testing_support::describe;
using testing_support::F;
using testing_support::I;
using testing_support::L;
using testing_support::N;
using testing_support::O;
using testing_support::S;
using testing_support::Script;
using testing_support::T;

constexpr Position kAt{3, 7};

// ---------------------------------------------------------------------------------------------
// Operators on values

struct OperatorCase {
  QelValue left;
  std::string op;
  QelValue right;
  std::string expected;
};

std::vector<OperatorCase> binary_cases() {
  std::vector<OperatorCase> c;
  auto add = [&](QelValue l, std::string op, QelValue r, std::string expected) {
    c.push_back({std::move(l), std::move(op), std::move(r), std::move(expected)});
  };
  constexpr std::int64_t kMinLong = std::numeric_limits<std::int64_t>::min();
  constexpr std::int32_t kMinInt = std::numeric_limits<std::int32_t>::min();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Numbers promote Int < Long < Float < Double; + joins Strings and Arrays.
  add(I(1), "+", I(2), "Int: 3");
  add(I(1), "+", L(2), "Long: 3L");
  add(I(1), "+", F(2.0f), "Float: 3");
  add(L(1), "+", D(2.5), "Double: 3.5");
  add(S("a"), "+", I(1), "String: \"a1\"");
  add(A(I(1)), "+", A(I(2)), "Array: [1, 2]");
  add(B(true), "+", I(1), "error: Invalid operation at Line 3, Column 7: Cannot add Bool and Int");
  add(S("a"), "-", I(1), "error: Invalid operation at Line 3, Column 7: Cannot subtract Int from String");
  // Integer overflow wraps.
  add(I(std::numeric_limits<std::int32_t>::max()), "+", I(1), fmt::format("Int: {}", kMinInt));
  add(I(kMinInt), "-", I(1), "Int: 2147483647");
  add(I(65536), "*", I(65536), "Int: 0");
  add(I(-46341), "*", I(46341), "Int: 2147479015");
  add(I(6), "*", I(-7), "Int: -42");
  // An int payload under another tag is read as its tag says: not a number.
  add(QelValue(QelValueData::make_int(2), QelType::Enum), "+", I(1),
      "error: Invalid operation at Line 3, Column 7: Cannot add Enum and Int");
  add(I(3), "-", QelValue(QelValueData::make_int(2), QelType::Enum),
      "error: Invalid operation at Line 3, Column 7: Cannot subtract Enum from Int");
  add(L(kMinLong), "-", L(1), "Long: 9223372036854775807L");
  add(L(kMinLong), "*", I(-1), fmt::format("Long: {}L", kMinLong));
  // Division: Int / Int is a Double; the 64-bit path truncates.
  add(I(7), "/", I(2), "Double: 3.5");
  add(L(7), "/", I(2), "Long: 3L");
  add(L(7), "/", I(0), "error: Division by zero at Line 3, Column 7");
  add(I(7), "/", I(0), "error: Division by zero at Line 3, Column 7");
  add(I(7), "%", I(2), "Double: 1");
  add(L(-7), "%", I(3), "Long: -1L");
  // A remainder by zero is refused as a quotient by zero is, floating ones too.
  add(D(7.0), "%", I(0), "error: Division by zero at Line 3, Column 7");
  add(I(7), "%", I(0), "error: Division by zero at Line 3, Column 7");
  add(L(7), "%", L(0), "error: Division by zero at Line 3, Column 7");
  // The one quotient without a 64-bit value wraps to the dividend; its remainders are 0.
  add(L(kMinLong), "/", L(-1), fmt::format("Long: {}L", kMinLong));
  add(L(kMinLong), "%", L(-1), "Long: 0L");
  add(L(kMinLong), "%%", L(-1), "Long: 0L");
  add(I(2), "**", I(10), "Double: 1024");
  add(I(1), "?", I(2), "error: Invalid operation at Line 3, Column 7: Unknown arithmetic operator: ?");
  // Circular modulo takes the sign of the divisor.
  add(I(-7), "%%", I(3), "Int: 2");
  add(L(7), "%%", I(-3), "Long: -2L");
  add(D(7.5), "%%", D(-2.0), "Double: -0.5");
  add(I(5), "%%", I(0), "error: Division by zero at Line 3, Column 7");
  add(S("5"), "%%", I(2), "error: Invalid operation at Line 3, Column 7: Circular modulo requires numeric operands");
  // Percentage: x * y / 100.
  add(I(5), "%&", I(20), "Int: 1");
  add(I(5), "%&", I(3), "Int: 0");
  add(I(5), "%&", D(3.0), "Double: 0.15");
  // Bitwise modulo: a AND (b - 1) for a positive b.
  add(I(13), "&%", I(8), "Int: 5");
  add(I(-13), "&%", I(8), "Int: 3");
  add(I(13), "&%", I(0), "error: Invalid operation at Line 3, Column 7: Bitwise modulo (&%) requires a positive right operand");
  add(L(13), "&%", L(8), "Long: 5L");
  // Shifts mask their count (5 bits for Int, 6 for Long); >> fills with the sign.
  add(I(1), "<<", I(33), "Int: 2");
  add(L(1), "<<", I(65), "Long: 2L");
  add(I(-8), ">>", I(1), "Int: -4");
  add(I(1), "<<", I(31), fmt::format("Int: {}", kMinInt));
  add(I(1), "<<", I(-1), fmt::format("Int: {}", kMinInt));
  add(I(5), "&", D(3.9), "Int: 1");
  add(I(5), "^", I(3), "Int: 6");
  add(S("a"), "&", I(1), "error: Invalid operation at Line 3, Column 7: Bitwise operator '&' requires numeric operands, got string and int");
  // Comparisons: numbers across kinds, floats within 1e-10; other kinds never equal.
  add(I(1), "==", D(1.0), "Bool: true");
  add(I(1), "==", L(1), "Bool: true");
  add(D(0.1 + 0.2), "==", D(0.3), "Bool: true");
  add(I(1), "==", S("1"), "Bool: false");
  add(I(1), "!=", S("1"), "Bool: true");
  add(S("a"), "<", S("b"), "Bool: true");
  add(S("ab"), ">=", S("a"), "Bool: true");
  add(I(2), "<=", L(2), "Bool: true");
  add(S("a"), "<", I(1), "error: Invalid operation at Line 3, Column 7: Cannot compare String with Int");
  add(N(), "<", N(), "error: Invalid operation at Line 3, Column 7: Type Null is not comparable");
  add(B(false), "<", B(true), "Bool: true");
  add(I(1), "=~", I(1), "error: Invalid operation at Line 3, Column 7: Unknown comparison operator: =~");
  // A NaN makes every ordering and equality false.
  for (std::string op : {"<", ">", "<=", ">=", "=="}) add(D(nan), op, I(1), "Bool: false");
  return c;
}

TEST(Operators, BinaryResults) {
  for (const auto& c : binary_cases()) {
    const bool comparison = c.op == "==" || c.op == "!=" || c.op == "<" || c.op == ">" || c.op == "<=" ||
                            c.op == ">=" || c.op == "=~";
    auto result = comparison ? apply_comparison(c.op, c.left, c.right, kAt) : apply_arithmetic(c.op, c.left, c.right, kAt);
    std::string left_text;
    c.left.fmt(left_text);
    EXPECT_EQ(describe(result), c.expected) << left_text << " " << c.op;
  }
}

TEST(Operators, UnaryResults) {
  struct Case {
    std::string op;
    QelValue operand;
    std::string expected;
  };
  std::vector<Case> cases;
  cases.push_back({"-", I(std::numeric_limits<std::int32_t>::min()), "Int: -2147483648"});
  cases.push_back({"-", L(5), "Long: -5L"});
  cases.push_back({"-", S("x"), "error: Invalid operation at Line 3, Column 7: Cannot negate non-numeric value"});
  cases.push_back({"+", S("x"), "error: Invalid operation at Line 3, Column 7: Unary '+' requires a numeric type, got String"});
  cases.push_back({"++", I(std::numeric_limits<std::int32_t>::max()), "Int: -2147483648"});
  cases.push_back({"--", D(1.5), "Double: 0.5"});
  cases.push_back({"++", N(), "error: Invalid operation at Line 3, Column 7: Cannot increment non-numeric value"});
  cases.push_back({"~?", I(5), "Int: -6"});
  cases.push_back({"~?", D(1.9), "Int: -2"});
  cases.push_back({"~?", L(0), "Long: -1L"});
  cases.push_back({"~?", B(true), "error: Invalid operation at Line 3, Column 7: Bitwise NOT requires numeric operand"});
  // An empty Object is truthy; an empty Array is not.
  cases.push_back({"!", O(), "Bool: false"});
  cases.push_back({"not", A(), "Bool: true"});
  cases.push_back({"!", D(std::nan("")), "Bool: false"});
  cases.push_back({"?", I(1), "error: Invalid operation at Line 3, Column 7: Unknown unary operator: ?"});
  for (const auto& c : cases) EXPECT_EQ(describe(apply_unary(c.op, c.operand, kAt)), c.expected) << c.op;
}

// ---------------------------------------------------------------------------------------------
// Functions run from source: each row defines functions and calls one of them from `main_`.

struct SourceCase {
  std::string functions;
  std::string call;
  std::string expected;
};

std::string run(const SourceCase& c) {
  Script script(c.functions + " ~main_ { return " + c.call + " }");
  if (!script.parse_errors.empty()) return "parse: " + script.parse_errors;
  return describe(script.call("main_"));
}

void expect_all(const std::vector<SourceCase>& cases) {
  for (const auto& c : cases) EXPECT_EQ(run(c), c.expected) << c.functions << "\n  call: " << c.call;
}

TEST(Interpreter, Statements) {
  expect_all({
      // A return inside a branch returns from the function at once.
      {"~g<int>(n<int>) { if: n > 0 { return 1 } return 2 }", "g(5)", "Int: 1"},
      {"~g<int>(n<int>) { if: n > 0 { return 1 } return 2 }", "g(-5)", "Int: 2"},
      {"~g<int>(n<int>) { chk: n { -> 1 then return 10 -> 2.0 then return 20 -> miss { return 0 } } return -1 }",
       "g(2)", "Int: 20"},
      {"~g(n) { chk: n { -> 1 then return 10 } return -1 }", "g(7)", "Int: -1"},
      {"~g(n) { if: n { if: true { return \"deep\" } } return \"flat\" }", "g(1)", "String: \"deep\""},
      // A body that falls off its end has the value of its last statement.
      {"~g() { let x = 4 x += 1 }", "g()", "Int: 5"},
      {"~g() { }", "g()", "Null: null"},
      {"~g() { if: false { return 1 } }", "g()", "Null: null"},
      // Branches share the function's scope.
      {"~g() { if: true { let y = 3 } return y }", "g()", "Int: 3"},
      {"~g() { if: true { let y = 3 } let y = 4 return y }", "g()",
       "error: Invalid operation at Line 1, Column 43: Variable 'y' already defined in current scope"},
      {"~g() { z = 1 z = z + 1 return z }", "g()", "Int: 2"},
      // Compound assignments.
      {"~g() { let mut x = 7 x %= 3 return x }", "g()", "Double: 1"},
      {"~g() { let mut x = 7L x %= 3 return x }", "g()", "Long: 1L"},
      {"~g() { let mut x = 7L x %= 0 return x }", "g()", "error: Division by zero at Line 1, Column 35"},
      {"~g() { let mut x = 1 x <<= 33 return x }", "g()", "Int: 2"},
      {"~g() { let mut x = 1L x <<= 33 return x }", "g()", "Long: 8589934592L"},
      {"~g() { let mut x = 6 x /= 4 return x }", "g()", "Double: 1.5"},
      {"~g() { let mut x = 6 x /= 0 return x }", "g()", "error: Division by zero at Line 1, Column 34"},
      {"~g() { let mut x = 2 x **= 3 return x }", "g()", "Double: 8"},
      {"~g() { let mut x = 6 x ^= 3 return x }", "g()", "Int: 5"},
      {"~g() { q += 1 }", "g()",
       "error: Undefined variable 'q' in function 'g' at Line 1, Column 20 (checked: execution context)"},
      // log: records the short text and yields null.
      {"~g() { log: $\"n={1 + 1}\" }", "g()", "Null: null"},
      // Object creation.
      {"~g() { let o = { a: 1, a: 2, b: \"x\" } return o.a }", "g()", "Int: 2"},
  });
}

TEST(Interpreter, Expressions) {
  expect_all({
      {"~g(a, b = a + 1) { return b }", "g(5)", "Int: 6"},
      {"~g(a, b) { return a - b }", "g(5, 2, 99)", "Int: 3"},
      {"~g(a, b) { return a }", "g(1)",
       "error: Parameter count mismatch at Line 1, Column 16: expected 2, got 1 (required: 2)"},
      {"~g(a) { return a }", "g(1 / 0)",
       "error: Division by zero at Line 1, Column 52 (in argument 1 at Line 1, Column 50)"},
      {"", "nope(1)", "error: Undefined function 'nope' at Line 1, Column 30"},
      // Conditional and short-circuit logic evaluate only what they need.
      {"~boom() { return 1 / 0 }", "true ? 1 : boom()", "Int: 1"},
      {"~boom() { return 1 / 0 }", "0 && boom()", "Bool: false"},
      {"~boom() { return 1 / 0 }", "1 || boom()", "Bool: true"},
      {"", "\"\" || \"x\"", "Bool: true"},
      // Indexing: arrays, objects by key text, strings by character.
      {"", "[10, 20, 30][1]", "Int: 20"},
      {"", "[10, 20, 30][\"1\"]", "Int: 20"},
      {"", "[10, 20, 30][1.0]", "Int: 20"},
      {"", "[10, 20, 30][1.9]",
       "error: Invalid operation at Line 1, Column 42: An index takes a whole number, got 1.9; write a whole number, "
       "or round the value first (Math.round, Math.floor)"},
      {"", "[10, 20, 30][3]", "error: Index 3 is outside the list of 3 items at Line 1, Column 42: indexes run 0 to 2"},
      {"", "[10, 20, 30][-1]", "error: Index -1 is outside the list of 3 items at Line 1, Column 42: indexes run 0 to 2 (a negative index "
       "does not count from the end: write list.length() - 1 for the last)"},
      {"", "\"abc\"[1]", "String: \"b\""},
      {"", "\"h\xC3\xA9llo\"[1]", "String: \"\xC3\xA9\""},
      {"", "\"h\xC3\xA9llo\"[2]", "String: \"l\""},
      {"", "\"h\xC3\xA9\"[2]", "error: Invalid operation at Line 1, Column 35: Index 2 is outside the text of 2 characters: indexes run 0 to 1"},
      {"", "{ \"1\": \"one\" }[1]", "String: \"one\""},
      {"", "5[0]", "error: Invalid operation at Line 1, Column 31: Cannot index type int"},
      // Member access.
      {"~g() { let o = { a: { b: 2 } } return o.a.b }", "g()", "Int: 2"},
      {"~g() { let a = 1 return a.b }", "g()", "error: Invalid operation at Line 1, Column 37: Cannot access property 'b' on Int"},
      {"~g() { let o = { a: 1 } return o.z }", "g()", "error: The value read has no member 'z' at Line 1, Column 44"},
      {"", "(5).x", "error: Invalid operation at Line 1, Column 33: Cannot access property 'x' on non-object type int"},
      // Built-ins: static objects by name, instance methods on values.
      {"", "Math.max(1, 7)", "Double: 7"},
      {"~g() { let s = \"abc\" return s.length() }", "g()", "Int: 3"},
      {"", "\"abc\".toUpper()", "String: \"ABC\""},
      {"", "Math.nosuch(1)",
       "error: Error calling Math.nosuch: Math object has no method: nosuch at Line 1, Column 30"},
      // Literals.
      {"", "t:(1, 2, 3, 4, 5, 6, 7, 1 / 0)", "Tuple: t:(1, 2, 3, 4, 5, 6)"},
      {"", "r:(\"(\")", "error: Invalid operation at Line 1, Column 30: Invalid regex pattern: missing ): ("},
      {"", "b:(\"aGVsbG8=\")", "Blob: b:(aGVsbG8=)"},
      {"", "b:(\"aGVsbG8\")", "error: Invalid operation at Line 1, Column 30: Invalid base64 blob data: Invalid padding"},
      {"", "2024-01-15", "Date: 2024-01-15"},
      // A day the calendar does not have is refused where it is written, in code too.
      {"", "2024-02-30",
       "parse: Invalid date 2024-02-30: day 30 is not in February 2024; Expected an expression, found end of input; "},
      {"", "[1, [2, 3]]", "Array: [1, [2, 3]]"},
      // A QuickFunction receives its arguments as their literals would give them: a Tuple as
      // an Array, also inside an Object; a lambda receives the value itself.
      {"~g(t) { return t }", "g(t:(1, \"a\"))", "Array: [1, \"a\"]"},
      {"~g(o) { return o }", "g({ k: t:(1) })", "Object: {k: [1]}"},
      {"~g() { let f = (t) => t return f(t:(1, 2)) }", "g()", "Tuple: t:(1, 2)"},
  });
}

// Interpolation is one pass over the template: text that comes from a value is never
// scanned for placeholders again.
TEST(Interpreter, InterpolationIsOnePass) {
  expect_all({
      {"~g(a, b) { return $\"{a}-{b}\" }", "g(\"{1}\", \"B\")", "String: \"{1}-B\""},
      {"~g(a, b) { return $\"{a}{a}-{b}\" }", "g(7, 8)", "String: \"77-8\""},
      {"~g(a) { return $\"{a} and \\{x\\}\" }", "g(1)", "String: \"1 and {x}\""},
      // A placeholder without an expression stays as written.
      {"~g(a) { return $\"{a}\\{5\\}\" }", "g(1)", "String: \"1{5}\""},
  });
}

// ---------------------------------------------------------------------------------------------
// Lambdas

TEST(Interpreter, Lambdas) {
  expect_all({
      {"~g() { let f = (x) => x * 2 return f(21) }", "g()", "Int: 42"},
      {"~apply(p, v) { return p(v) }", "apply((x) => x + 1, 1)", "Int: 2"},
      {"~g() { let f = (a, b) => a + b return f(1) }", "g()",
       "error: A lambda taking 2 arguments was called with 1 at Line 1, Column 51"},
      // A lambda sees the variables as they were when it was made; a parameter overrides one.
      {"~g() { let mut x = 1 let f = () => x x = 2 return f() }", "g()", "Int: 1"},
      {"~g() { let x = 1 let f = (x) => x return f(5) }", "g()", "Int: 5"},
      // A return ends a lambda's statements.
      {"~g() { let f = (x) => { let y = x + 1 return y log: \"never\" } return f(1) }", "g()", "Int: 2"},
      {"~g() { let f = (x) => { if: x > 0 { return \"pos\" } return \"neg\" } return f(1) }", "g()", "String: \"pos\""},
      // Called as a method: by a reference in a String, or by an object property.
      {"~g() { let o = { h: (x) => x * 3 } return o.h(2) }", "g()", "Int: 6"},
      {"~g() { let o = { h: \"text\" } return o.h(2) }", "g()",
       "error: Error calling Object.h: Type Object has no method: h at Line 1, Column 49"},
      // A text of a lambda key's form is a text: only a lambda's own value is called.
      {"", "\"__lam_99\".toUpper()", "String: \"__LAM_99\""},
      {"~g() { let f = (x) => x * 2 return \"__lam_0\".length() }", "g()", "Int: 7"},
      {"~g() { let f = (x) => x * 2 let s = \"__lam_\" + \"0\" return s(4) }", "g()",
       "error: Invalid operation at Line 1, Column 71: 's' holds a string value, not a function: only a lambda (or a "
       "QuickFunction) can be called"},
  });
}

// ---------------------------------------------------------------------------------------------
// Depth

// The analysis refuses recursion in scripts; the interpreter alone runs it, which makes a
// chain of any depth one function.
const char* kRecursive = "~r<int>(n<int>) { if: n <= 0 { return 0 } return 1 + r(n - 1) }";

// Statements after the return never run but raise the function's depth limit.
std::string dead_statements(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += " x = 1";
  return text;
}

// A function may be called while 1000 calls are in progress, 10 more per parameter and one
// more per 5 statements, never above 10000.
TEST(Interpreter, DepthLimitGrowsWithTheFunction) {
  struct Case {
    std::string source;
    std::uint32_t limit;
  };
  std::string params;
  for (int i = 0; i < 100; ++i) params += fmt::format("{}p{}", i ? ", " : "", i);
  std::string many_params;
  for (int i = 0; i < 1000; ++i) many_params += fmt::format("{}p{}", i ? ", " : "", i);
  const std::vector<Case> cases = {
      {"~f() { }", 1000},
      {"~f(a, b, c, d) {" + dead_statements(12) + " }", 1042},
      {"~f(" + params + ") {" + dead_statements(2000) + " }", 2400},
      {"~f(" + many_params + ") { }", kMaxCallDepth},
      {"~f() {" + dead_statements(50000) + " }", kMaxCallDepth},
  };
  for (const auto& c : cases) {
    Script script(c.source);
    ASSERT_EQ(script.parse_errors, "") << c.source.substr(0, 80);
    EXPECT_EQ(call_depth_limit(*script.interpreter->find_function("f")), c.limit) << c.source.substr(0, 80);
  }
}

TEST(Interpreter, RecursionStopsAtTheLimitAndReports) {
  Script script(kRecursive);
  const std::uint32_t limit = call_depth_limit(*script.interpreter->find_function("r"));
  ASSERT_EQ(limit, 1010u);
  // r(n) makes n + 1 calls.
  auto ok = script.call("r", make_qel_list(I(static_cast<std::int32_t>(limit) - 1)));
  EXPECT_EQ(describe(ok), fmt::format("Int: {}", limit - 1));
  auto failed = script.call("r", make_qel_list(I(100000)));
  EXPECT_EQ(describe(failed), fmt::format("error: Recursion limit exceeded in 'r' at Line 1, Column 13 (depth: {}, limit: {})",
                                          limit + 1, limit));
  EXPECT_EQ(script.interpreter->call_depth(), 0u);
  EXPECT_EQ(script.interpreter->depth_limit(), kBaseCallDepth);
  auto reports = script.manager->value_resolution_errors();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].code, "QLVAL009L1C13");
  EXPECT_EQ(reports[0].message, "Recursion limit exceeded in 'r'");
  // A failed call leaves the depth as it found it.
  EXPECT_EQ(describe(script.call("r", make_qel_list(I(3)))), "Int: 3");
}

// A lambda is held to the limit of the function it runs in.
TEST(Interpreter, LambdaRecursionIsBounded) {
  auto result = run({"~g() { let f = (n) => f(n + 1) return f(0) }", "g()", ""});
  EXPECT_NE(result.find("Recursion limit exceeded in '<lambda>'"), std::string::npos) << result;
  EXPECT_NE(result.find("(depth: 1001, limit: 1000)"), std::string::npos) << result;
}

// Calls run on a stack of the interpreter's own, whatever the calling thread's stack: a
// recursion just within its limit runs, up to the largest limit, also on a 1 MiB thread
// stack; deeper ones, and deep ones through large expressions, end in the recursion error
// (from the depth limit or from the stack budget), never in a stack overflow.
TEST(Interpreter, DeepRecursionFitsASmallThreadStack) {
  struct Job {
    std::string source;
    std::int32_t argument;  // kAtLimit: one call short of the function's limit
    std::string expected;   // a part of the outcome's text; kAtLimit: the value at the limit
    std::string result = {};
  };
  constexpr std::int32_t kAtLimit = -1;
  std::string nested = "n - 1";
  for (int i = 0; i < 25; ++i) nested = "(" + nested + ")";
  // Near the longest chain of sums the parser accepts, so each call starts from the bottom
  // of a deep evaluation.
  std::string deep_sum;
  for (int i = 0; i < 180; ++i) deep_sum += " + 0";
  const std::string largest_limit = dead_statements(50000);
  const std::string limit_text = "Recursion limit exceeded in '";
  const std::string recursive_nested = "~r<int>(n<int>) { if: n <= 0 { return 0 } return 1 + r(" + nested + ") }";
  const std::string recursive_deepest = "~r<int>(n<int>) { if: n <= 0 { return 0 } return 1 + r(n - 1)" + largest_limit + " }";
  std::vector<Job> jobs = {
      {kRecursive, kAtLimit, ""},
      {kRecursive, 1000000, limit_text + "r' at Line 1, Column 13 (depth: 1011, limit: 1010)"},
      {recursive_nested, kAtLimit, ""},
      {recursive_nested, 1000000, limit_text + "r'"},
      {recursive_deepest, kAtLimit, ""},
      {recursive_deepest, 1000000, fmt::format("(depth: {}, limit: {})", kMaxCallDepth + 1, kMaxCallDepth)},
      {"~r(n) { let f = (k) => { if: k <= 0 { return 0 } return 1 + f(k - 1) } return f(n) }", 1000000,
       limit_text + "<lambda>'"},
      // Each call made from the bottom of a chain of 180 sums: the stack budget stops it.
      {"~r<int>(n<int>) { if: n <= 0 { return 0 } return r(n - 1)" + deep_sum + largest_limit + " }", 1000000,
       limit_text + "r'"},
  };
  for (auto& job : jobs) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 1024 * 1024);
    pthread_t thread;
    auto body = [](void* arg) -> void* {
      auto* j = static_cast<Job*>(arg);
      Script script(j->source);
      if (!script.parse_errors.empty()) {
        j->result = "parse: " + script.parse_errors;
        return nullptr;
      }
      std::int32_t argument = j->argument;
      if (argument == kAtLimit) {
        const auto limit = static_cast<std::int32_t>(call_depth_limit(*script.interpreter->find_function("r")));
        argument = limit - 1;
        j->expected = fmt::format("Int: {}", argument);
      }
      j->result = describe(script.call("r", make_qel_list(I(argument))));
      return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, body, &job), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_NE(job.result.find(job.expected), std::string::npos) << job.source.substr(0, 120) << "\n" << job.result;
  }
}

// ---------------------------------------------------------------------------------------------
// Names, enums and DATA values

TEST(Interpreter, IdentifierResolution) {
  Script script(
      "~local() { let port = 1 return port } ~data() { return port } ~nowhere() { return zz } "
      "~mapped() { return v } ~color() { return Color.Red }");
  script.shared->try_emplace("DATA.server.port", I(8080));
  script.shared->try_emplace("DATA.serverport", I(1));
  EXPECT_EQ(describe(script.call("local")), "Int: 1");
  EXPECT_EQ(describe(script.call("data")), "Int: 8080");
  EXPECT_EQ(describe(script.call("nowhere")),
            "error: Undefined variable 'zz' in function 'nowhere' at Line 1, Column 95 (checked: )");
  script.scope.insert({"a", "DATA.a"});
  script.scope.insert({"b", "DATA.b"});
  EXPECT_EQ(describe(script.call("nowhere")),
            "error: Undefined variable 'zz' in function 'nowhere' at Line 1, Column 95 (checked: a, b)");
  script.scope.insert({"v", "DATA.missing.port"});
  EXPECT_EQ(describe(script.call("mapped")),
            "error: The variable 'v' stands for 'DATA.missing.port', which holds no value at Line 1, Column 119");

  // A DATA value found by its last segment must be the only one: two are an error listing
  // both, sorted, and the exact path wins over any of them.
  script.shared->try_emplace("DATA.client.port", I(9090));
  EXPECT_EQ(describe(script.call("data")),
            "error: Invalid operation at Line 1, Column 68: Ambiguous reference 'port': it matches "
            "[DATA.client.port, DATA.server.port]");
  script.shared->try_emplace("DATA.port", I(1));
  EXPECT_EQ(describe(script.call("data")), "Int: 1");
}

TEST(Interpreter, EnumAccess) {
  Script script("");
  script.symbols.insert_enum("Color", EnumValueMap{{"Red", 1}, {"Green", -2}});
  NamespaceInfo ns;
  ns.enums["Color"] = EnumValueMap{{"Red", 7}};
  script.symbols.namespaces["lib"] = ns.clone();
  auto& in = *script.interpreter;
  auto text = [](EvalResult<QelValue> r) { return describe(r); };
  EXPECT_EQ(text(in.evaluate_enum_access(std::nullopt, "Color", "Green", kAt, nullptr)), "Int: -2");
  EXPECT_EQ(text(in.evaluate_enum_access(std::string("lib"), "Color", "Red", kAt, nullptr)), "Int: 7");
  // Inside an imported file's function its own enum comes first, the script's after it.
  EXPECT_EQ(text(in.evaluate_enum_access(std::nullopt, "Color", "Red", kAt, &ns)), "Int: 7");
  EXPECT_EQ(text(in.evaluate_enum_access(std::nullopt, "Color", "Green", kAt, &ns)), "Int: -2");
  EXPECT_EQ(text(in.evaluate_enum_access(std::string("nope"), "Color", "Red", kAt, nullptr)),
            "error: Namespace 'nope' not found at Line 3, Column 7");
  EXPECT_EQ(text(in.evaluate_enum_access(std::string("lib"), "Shade", "Red", kAt, nullptr)),
            "error: Invalid enum access 'lib.Shade.Red' at Line 3, Column 7");
  EXPECT_EQ(text(in.evaluate_enum_access(std::nullopt, "Color", "Blue", kAt, nullptr)),
            "error: Invalid enum access 'Color.Blue' at Line 3, Column 7");
}

TEST(Interpreter, LogLinesAndLambdaKeys) {
  Script script("~g() { log: \"a\" log: [1, 2] let f = (x) => x let h = () => 1 return f }");
  EXPECT_EQ(describe(script.call("g")), "String: \"__lam_0\"");
  EXPECT_EQ(script.interpreter->log_lines(), (std::vector<std::string>{"a", "[...]"}));
  EXPECT_NE(script.interpreter->find_lambda("__lam_1"), nullptr);
  // A variable's name is no key: the variable holds the reference, in its own call.
  EXPECT_EQ(script.interpreter->find_lambda("f"), nullptr);
}

// The lines kept stop at kMaxKeptLogBytes (each is still charged): none after the first one
// past it is kept, so what is kept is always the start of the log.
TEST(Interpreter, LogLinesAreKeptUpToTheirBound) {
  Script script("~g(s) { log: s log: s log: s log: \"x\" return 1 }");
  const std::size_t third = kMaxKeptLogBytes / 3 + 1;
  EXPECT_EQ(describe(script.call("g", make_qel_list(QelValue::make_string(std::string(third, 'a'))))), "Int: 1");
  const auto& lines = script.interpreter->log_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), third);
  EXPECT_EQ(lines[1].size(), third);
}

// ---------------------------------------------------------------------------------------------
// Error texts

TEST(InterpreterError, TextForms) {
  using Error = InterpreterError;
  const Position p{2, 5};
  struct Case {
    Error error;
    std::string text;
  };
  std::vector<Case> cases;
  cases.push_back({Error::RecursionLimitExceeded{"f", p, 201, 200},
                   "Recursion limit exceeded in 'f' at Line 2, Column 5 (depth: 201, limit: 200)"});
  cases.push_back({Error::UndefinedVariable{"x", "f", p, "a, b"},
                   "Undefined variable 'x' in function 'f' at Line 2, Column 5 (checked: a, b)"});
  cases.push_back({Error::UndefinedFunction{"g", {}}, "Undefined function 'g'"});
  cases.push_back({Error::NamespaceNotFound{"ns", p},
                   "Namespace 'ns' not found at Line 2, Column 5"});
  cases.push_back({Error::NamespaceNotFound{"Math", p},
                   "Namespace 'Math' not found at Line 2, Column 5: Math is a built-in object, and built-in objects "
                   "run only inside a QuickFunction: write one that returns the value (~name<type>() { return "
                   "Math.method(...) }) and call it here (name())"});
  cases.push_back({Error::UndefinedVariable{"None", "f", p, "a", " — did you mean `null`?"},
                   "Undefined variable 'None' in function 'f' at Line 2, Column 5 (checked: a) — did you mean `null`?"});
  cases.push_back({Error::FunctionNotInNamespace{"ns", "f", p},
                   "Function 'f' not found in namespace 'ns' at Line 2, Column 5"});
  cases.push_back({Error::ParameterCountMismatch{3, 1, 2, p},
                   "Parameter count mismatch at Line 2, Column 5: expected 3, got 1 (required: 2)"});
  cases.push_back({parameter_eval_failed(1, "b", Error::DivisionByZero{Position{0, 5}}, p),
                   "Division by zero at Line 0, Column 5 (in argument 2 at Line 2, Column 5)"});
  cases.push_back({Error::DivisionByZero{Position{0, 5}}, "Division by zero at Line 0, Column 5"});
  cases.push_back({Error::PropertyNotFound{"k", p}, "The value read has no member 'k' at Line 2, Column 5"});
  cases.push_back({Error::IndexOutOfBounds{-1, 3, p},
                   "Index -1 is outside the list of 3 items at Line 2, Column 5: indexes run 0 to 2 (a negative index does not "
                   "count from the end: write list.length() - 1 for the last)"});
  cases.push_back({Error::InvalidOperation{"bad", p}, "Invalid operation at Line 2, Column 5: bad"});
  cases.push_back({Error::UnsupportedStatement{"Arithmetic assignment operator: @=", p},
                   "The statement 'Arithmetic assignment operator: @=' cannot run at Line 2, Column 5"});
  cases.push_back({Error::UnsupportedExpression{"TypeCast", p},
                   "The expression 'TypeCast' cannot be computed at Line 2, Column 5"});
  cases.push_back({Error::BuiltinCallFailed{"Math", "x", "m \"q\"", p},
                   "m \"q\" at Line 2, Column 5"});
  cases.push_back({Error::InvalidEnumAccess{"E.V", p}, "Invalid enum access 'E.V' at Line 2, Column 5"});
  cases.push_back({Error::LambdaParamMismatch{2, 1, p},
                   "A lambda taking 2 arguments was called with 1 at Line 2, Column 5"});
  cases.push_back({Error::ConfigKeyNotFound{"k", p}, "CONFIG has no key 'k' at Line 2, Column 5"});
  cases.push_back({Error::ScopeMappingMismatch{"v", "DATA.v", p},
                   "The variable 'v' stands for 'DATA.v', which holds no value at Line 2, Column 5"});
  for (const auto& c : cases) EXPECT_EQ(c.error.to_string(), c.text) << c.error.variant_name();
  EXPECT_EQ(Error(Error::DivisionByZero{p}).to_debug_string(),
            "DivisionByZero { position: Position { line: 2, column: 5 } }");
  EXPECT_EQ(Error(Error::DivisionByZero{p}).to_pretty_debug_string(),
            "DivisionByZero {\n    position: Position {\n        line: 2,\n        column: 5,\n    },\n}");
}

// ---------------------------------------------------------------------------------------------
// Execution context

TEST(ExecutionContext, DeclareLookupAssign) {
  ExecutionContext context("f");
  EXPECT_TRUE(context.declare("x", I(1)));
  auto twice = context.declare("x", I(2));
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().to_string(), "Variable 'x' already defined in current scope");
  EXPECT_EQ(context.lookup("y").error().to_string(), "Undefined variable 'y' in function 'f'");
  EXPECT_EQ(context.assign("y", I(1)).error().to_string(), "Undefined variable 'y' in function 'f'");
  EXPECT_TRUE(context.assign("x", S("new")));
  EXPECT_EQ(context.lookup("x")->to_display_string(), "new");
  for (auto r : {context.declare("", I(1)), context.assign("", I(1))}) {
    EXPECT_EQ(r.error().to_string(), "Invalid variable name: Variable name cannot be empty");
  }
  EXPECT_EQ(context.lookup("").error().to_string(), "Invalid variable name: Variable name cannot be empty");
  EXPECT_FALSE(context.is_defined(""));
  EXPECT_EQ(context.pop_scope().error().to_string(), "Cannot exit root scope");
  // A parent is searched after the own scopes; an inner scope may shadow.
  auto parent = std::make_shared<ExecutionContext>("p");
  ASSERT_TRUE(parent->declare("z", I(9)));
  context.set_parent(parent);
  context.push_scope();
  ASSERT_TRUE(context.declare("x", I(5)));
  EXPECT_EQ(context.lookup("z")->to_display_string(), "9");
  ASSERT_TRUE(context.assign("z", I(10)));
  EXPECT_EQ(parent->lookup("z")->to_display_string(), "10");
  std::string captured;
  for (const auto& [name, value] : context.capture_variables()) captured += name + "=" + value.to_display_string() + " ";
  EXPECT_EQ(captured, "z=10 x=5 ");
}

// ---------------------------------------------------------------------------------------------
// Literals without an interpreter, regexes and blobs

TEST(Literals, BlobTextMustBeStrictBase64) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"aGVsbG8=", "Blob: b:(aGVsbG8=)"},
      {"", "Blob: b:()"},
      {"aGVsbG8", "error: Invalid base64 blob data: Invalid padding"},
      {"a", "error: Invalid base64 blob data: Encoded text cannot have a 6-bit remainder."},
      {"aGV!bG8=", "error: Invalid base64 blob data: Invalid byte 33, offset 3."},
      {"aG=sbG8=", "error: Invalid base64 blob data: Invalid byte 61, offset 2."},
      {"aGVsbG9=", "error: Invalid base64 blob data: Invalid last symbol 57, offset 6."},
      {"aGVsbG8==", "error: Invalid base64 blob data: Invalid padding"},
  };
  for (const auto& c : cases) {
    auto r = decode_blob_base64(c.text);
    std::string got = r ? testing_support::describe(r) : "error: " + r.error();
    EXPECT_EQ(got, c.expected) << c.text;
  }
}

TEST(Literals, DataLiteralsWithoutAnInterpreter) {
  auto text = [](const AstValue& v) {
    auto r = literal_to_value(v);
    if (!r) return std::string("none");
    std::string out;
    r->fmt(out);
    return fmt::format("{}: {}", r->qel_type, out);
  };
  EXPECT_EQ(text(AstValue::Date{"2024-01-15", {}}), "Date: 2024-01-15");
  EXPECT_EQ(text(AstValue::Date{"2024-01-15T23:30:00-02:00", {}}), "Date: 2024-01-16");
  // An unreadable date or timestamp has no value; it never becomes the current time.
  EXPECT_EQ(text(AstValue::Date{"2024/01/15", {}}), "none");
  EXPECT_EQ(text(AstValue::Timestamp{"yesterday", {}}), "none");
  EXPECT_EQ(text(AstValue::Timestamp{"2024-01-15T10:30:00+02:00", {}}), "Timestamp: 2024-01-15T08:30:00.000Z");
  EXPECT_EQ(text(AstValue::Identifier{"x", {}}), "none");
  EXPECT_EQ(text(AstValue::InterpolatedString{"a{0}", {}, {}}), "String: \"a{0}\"");
  EXPECT_EQ(text(AstValue::PrefixedConstructor{"R", {}, {}}), "Regex: r:(.*)");
  EXPECT_EQ(text(AstValue::PrefixedConstructor{"b", node_list<AstValue>(AstValue::String{"!!", {}}), {}}), "none");
  EXPECT_EQ(text(AstValue::Array{node_list<AstValue>(AstValue::Integer{1, {}}, AstValue::Identifier{"x", {}}), {}}), "none");
  // An enum value is the number its lookup gives, in a container too; unknown, it has none
  // (never a made-up 0).
  EXPECT_EQ(text(AstValue::EnumValue{"C", "B", {}}), "none");
  const EnumNumberLookup enums = [](std::string_view e, std::string_view v) -> std::optional<std::int32_t> {
    if (e == "lib.C" && v == "B") return 5;
    return std::nullopt;
  };
  auto with_enums = [&](const AstValue& v) {
    auto r = literal_to_value(v, &enums);
    if (!r) return std::string("none");
    std::string out;
    r->fmt(out);
    return fmt::format("{}: {}", r->qel_type, out);
  };
  EXPECT_EQ(with_enums(AstValue::EnumValue{"lib.C", "B", {}}), "Int: 5");
  EXPECT_EQ(with_enums(AstValue::Array{node_list<AstValue>(AstValue::EnumValue{"lib.C", "B", {}}), {}}), "Array: [5]");
  EXPECT_EQ(with_enums(AstValue::EnumValue{"lib.C", "Z", {}}), "none");
}

TEST(Names, StaticObjectsAndPaths) {
  EXPECT_TRUE(is_static_object("Math"));
  EXPECT_TRUE(is_static_object("IpAddress"));
  EXPECT_FALSE(is_static_object("math"));
  Expression ab = Expression::PropertyAccess{boxed(Expression(Expression::Identifier{"a", {}})), "b", {}};
  EXPECT_EQ(property_path_text(ab, "c"), std::optional<std::string>("a.b.c"));
  SharedValues known;
  known.try_emplace("DATA.a.b", I(1));
  known.try_emplace("DATA.c", I(1));
  EXPECT_FALSE(value_references_unknown_name(AstValue::Identifier{"b", {}}, known));
  EXPECT_TRUE(value_references_unknown_name(AstValue::Identifier{"a", {}}, known));
  Expression cx = Expression::PropertyAccess{boxed(Expression(Expression::Identifier{"c", {}})), "x", {}};
  EXPECT_TRUE(expression_references_unknown_name(cx, known));
}

}  // namespace
}  // namespace zelk

namespace zelk {
namespace {

using testing_support::describe;
using testing_support::parse_functions;
using testing_support::Script;

// Imported functions run with their own namespace: their calls are looked up there first. Arguments are evaluated before the namespace is looked up.
TEST(Interpreter, ImportedCallsAndConfig) {
  Script script("");
  auto lib_functions = parse_functions("~twice(x) { return helper(x) * 2 } ~helper(x) { return x + 100 }");
  ASSERT_TRUE(lib_functions);
  NamespaceInfo lib;
  for (auto& f : *lib_functions) lib.functions.emplace(f.name, std::move(f));
  script.symbols.namespaces.emplace("lib", std::move(lib));
  script.symbols.config_entries["mode"] = "fast";
  // The parser writes a dotted call as a qualified name; the enhancer makes it an imported
  // call. Here the call node is built directly.
  auto& in = *script.interpreter;
  ExecutionContext context("t");
  Frame frame{context, script.scope, nullptr};
  auto call = [&](std::string ns, std::string fn, std::vector<Expression> args) {
    return describe(in.evaluate(Expression::ImportedFunctionCall{std::move(ns), std::move(fn), std::move(args), Position{1, 1}}, frame));
  };
  auto num = [](std::int32_t v) { return Expression(Expression::Value{AstValue::Integer{v, {}}, {}}); };
  auto div0 = [&] {
    return Expression(Expression::ArithmeticOp{boxed(num(1)), "/", boxed(num(0)), Position{1, 9}});
  };
  EXPECT_EQ(call("lib", "twice", node_list<Expression>(num(1))), "Int: 202");
  EXPECT_EQ(call("nope", "f", node_list<Expression>(num(1))),
            "error: Namespace 'nope' not found at Line 1, Column 1");
  EXPECT_EQ(call("nope", "f", node_list<Expression>(div0())),
            "error: Division by zero at Line 1, Column 9 (in argument 1 at Line 1, Column 9)");
  EXPECT_EQ(call("lib", "zz", {}),
            "error: Function 'zz' not found in namespace 'lib' at Line 1, Column 1");
  EXPECT_EQ(describe(in.evaluate(Expression::ConfigAccess{"mode", {}}, frame)), "String: \"fast\"");
  EXPECT_EQ(describe(in.evaluate(Expression::ConfigAccess{"nope", {}}, frame)),
            "error: CONFIG has no key 'nope'");
  // An unsupported kind fails without evaluating its operand.
  EXPECT_EQ(describe(in.evaluate(Expression::TypeCast{boxed(div0()), DataType(DataType::Int), Position{2, 2}}, frame)),
            "error: The expression 'TypeCast' cannot be computed at Line 2, Column 2");
}

// The expression form of a call: extra arguments are neither evaluated nor reported, and a
// default may read the parameters before it.
TEST(Interpreter, CallWithArgumentExpressions) {
  Script script("~two(a, b = a + 1) { return a * 10 + b }");
  auto& in = *script.interpreter;
  const QuickFunctionDecl* two = in.find_function("two");
  ASSERT_NE(two, nullptr);
  auto num = [](std::int32_t v) { return Expression(Expression::Value{AstValue::Integer{v, {}}, {}}); };
  auto div0 = Expression(Expression::ArithmeticOp{boxed(num(1)), "/", boxed(num(0)), {}});
  {
    ExecutionContext context("two");
    auto args = node_list<Expression>(num(1), num(2), std::move(div0));
    EXPECT_EQ(describe(in.call_quick_function(*two, args, context, script.scope, nullptr)), "Int: 12");
  }
  {
    ExecutionContext context("two");
    auto args = node_list<Expression>(num(5));
    EXPECT_EQ(describe(in.call_quick_function(*two, args, context, script.scope, nullptr)), "Int: 56");
  }
}

TEST(Interpreter, DebugLinesFollowTheFlags) {
  Script quiet("~g() { if: true { return 1 } }");
  std::vector<std::string> lines;
  Script loud("~g() { if: true { return 1 } }", {.debug = true, .trace = true});
  loud.manager->configure([] {
    ErrorManagerSettings s;
    s.debug_mode = DebugMode::Verbose;
    return s;
  }());
  loud.manager->set_log_sink([&lines](std::string_view line) { lines.emplace_back(line); });
  ASSERT_EQ(describe(loud.call("g")), "Int: 1");
  std::string all;
  for (const auto& l : lines) all += l;
  for (const char* expected : {"[Execute] Statement 1/1: If", "[ExecuteIf] Condition: true",
                               "[ExecuteIf] Explicit return from THEN: 1", "[Execute] Explicit return: int"}) {
    EXPECT_NE(all.find(expected), std::string::npos) << expected;
  }
}

}  // namespace
}  // namespace zelk

namespace zelk {
namespace {

// Statements the parser does not write but the tree can hold.
TEST(Interpreter, StatementsBuiltDirectly) {
  testing_support::Script script("");
  auto& in = *script.interpreter;
  ExecutionContext context("t");
  Frame frame{context, script.scope, nullptr};
  auto num = [](std::int32_t v) { return Expression(Expression::Value{AstValue::Integer{v, {}}, {}}); };
  ASSERT_TRUE(context.declare("x", QelValue::make_int(1)));
  auto odd = in.execute_statement(Statement::ArithmeticAssignment{"x", "@=", num(2), Position{4, 1}}, frame);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().to_string(),
            "The statement 'Arithmetic assignment operator: @=' cannot run at Line 4, Column 1");
  std::vector<ObjectProperty> props;
  props.push_back(ObjectProperty{"k", AstValue::Integer{3, {}}, {}});
  auto made = in.execute_statement(Statement::ObjectCreation{"o", AstValue::Object{std::move(props), {}}, {}}, frame);
  ASSERT_TRUE(made);
  // A range is DATA-only: inside a function it is refused, not guessed at.
  AstValue range = AstValue::Range{boxed(AstValue(AstValue::Integer{1, {}})), boxed(AstValue(AstValue::Integer{5, {}})), {}};
  EXPECT_EQ(describe(in.evaluate(Expression::Value{std::move(range), Position{5, 2}}, frame)),
            "error: Invalid operation: Unsupported value type: Range");
  // An upper-case constructor prefix, as DATA may write it, builds the same Tuple.
  AstValue tuple = AstValue::PrefixedConstructor{"T", node_list<AstValue>(AstValue::Integer{1, {}}, AstValue::Integer{2, {}}), {}};
  EXPECT_EQ(describe(in.evaluate(Expression::Value{std::move(tuple), {}}, frame)), "Tuple: t:(1, 2)");
  std::string text;
  made->value.fmt(text);
  EXPECT_EQ(text, "{k: 3}");
  EXPECT_TRUE(context.is_defined("o"));
  EXPECT_FALSE(made->returned);
}

}  // namespace
}  // namespace zelk

namespace zelk {
namespace {

// A value written as a literal evaluates back to the value literals can say: a Tuple comes
// back as an Array, a Timestamp to the millisecond.
TEST(Literals, ValuesWrittenAsLiterals) {
  testing_support::Script script("");
  ExecutionContext context("t");
  Frame frame{context, script.scope, nullptr};
  auto round_trip = [&](const QelValue& v) {
    auto e = value_to_expression(v, Position{2, 3});
    if (!e) return "error: " + e.error();
    EXPECT_EQ(e->position(), (Position{2, 3}));
    return describe(script.interpreter->evaluate(*e, frame));
  };
  using testing_support::A;
  using testing_support::I;
  using testing_support::L;
  using testing_support::O;
  using testing_support::S;
  using testing_support::T;
  EXPECT_EQ(round_trip(T(I(1), S("a"))), "Array: [1, \"a\"]");
  // Arguments arrive in the form a literal gives them, worked out on the value: the same
  // result as the round trip for every kind.
  std::vector<QelValue> samples;
  samples.push_back(T(I(1), S("a")));
  samples.push_back(O("k", A(L(2), T(QelValue::make_blob("aGk=")))));
  samples.push_back(QelValue::make_timestamp(QelDateTime{19737, 3600, 123456789}));
  samples.push_back(QelValue::make_date(QelDateTime{19737, 0, 0}));
  samples.push_back(QelValue::make_regex("a+"));
  samples.push_back(QelValue(QelValueData::make_int(5), QelType::Enum));
  samples.push_back(QelValue(QelValueData::make_int(5), QelType::Long));
  samples.push_back(QelValue(QelValueData::make_double(2.5), QelType::Int));
  samples.push_back(A(D(1.5), B(true), N(), S("x")));
  for (const QelValue& v : samples) {
    EXPECT_EQ(testing_support::describe(literal_form(v.clone())), round_trip(v));
  }

  EXPECT_EQ(round_trip(O("k", A(L(2), QelValue::make_blob("aGk=")))), "Object: {k: [2L, b:(aGk=)]}");
  EXPECT_EQ(round_trip(QelValue::make_timestamp(QelDateTime{19737, 3600, 123456789})),
            "Timestamp: 2024-01-15T01:00:00.123Z");
  EXPECT_EQ(round_trip(QelValue::make_regex("a+")), "Regex: r:(a+)");
  EXPECT_EQ(round_trip(QelValue(QelValueData::make_int(5), QelType::Enum)), "String: \"5\"");
  QelValue deep = I(0);
  for (std::size_t i = 0; i < kMaxAstDepth; ++i) deep = A(std::move(deep));
  EXPECT_EQ(round_trip(deep),
            fmt::format("error: A value nested deeper than {} levels cannot be written as a literal", kMaxAstDepth));
  EXPECT_EQ(testing_support::describe(literal_form(deep.clone())),
            fmt::format("error: A value nested deeper than {} levels cannot be written as a literal", kMaxAstDepth));
}

}  // namespace
}  // namespace zelk
