/*
 * Checks the errors, warnings, suggestions, registered symbols and name resolutions that
 * QuickFuncsSectionAnalyzer yields for a list of quick functions. Most tests build the
 * declarations from small node builders, without lexer or parser, and give chosen nodes a position
 * so that a report can be traced to one of them. The helper analyze() runs them against freshly
 * built fixture symbols and returns the result and the symbols together in a Run. Tables of Case
 * rows go through check(), which compares the whole error text under Continue and then requires
 * the Halt run to give a beginning of that text. Tests that look at the error manager or the log
 * build their own TestContext, and ParsedSources starts from source text instead of nodes.
 */
#include "Compiler/Core/SectionAnalyzers/quickfuncs_section_analyzer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include "quickfuncs_test_support.h"
#include "semantic_test_support.h"

namespace zelk {
namespace {

using namespace qf;
using testing_support::dump;
using testing_support::TestContext;

// Local enum Color {Red, Green}; namespace ns with enum Level {High, Low} and calc(x) -> double;
// DATA entry server.port.
SymbolTable fixture_symbols() {
  SymbolTable symbols;
  // Name order and value order differ on purpose of the data: Red is 0 and Green is 1, yet the
  // suggestion test expects "Green, Red". A list sorted by number would read the other way round.
  symbols.insert_enum("Color", {{"Red", 0}, {"Green", 1}});
  NamespaceInfo ns;
  ns.name = "ns";
  ns.enums.emplace("Level", EnumValueMap{{"Low", 0}, {"High", 1}});
  // Mode has no values, which lets SuggestionsAreSorted reach the case of an empty list, where the
  // suggestion is just "Valid values: ".
  ns.enums.emplace("Mode", EnumValueMap{});
  QuickFunctionDecl calc;
  calc.name = "calc";
  calc.return_type = DataType::Double;
  calc.parameters.push_back(param("x"));
  ns.functions.emplace("calc", std::move(calc));
  // No test calls zeta. It gives the namespace a second function, so the expected text "Available
  // functions: calc, zeta" shows both the separator and the order.
  QuickFunctionDecl zeta;
  zeta.name = "zeta";
  ns.functions.emplace("zeta", std::move(zeta));
  symbols.namespaces.emplace("ns", std::move(ns));
  // The entry is stored under its full dotted name, and its parent object gets an entry of its own
  // below. Resolutions expects the dotted expression server.port to be labelled as data.
  VariableSymbol port;
  port.name = "server.port";
  port.declared_type = DataType::Int;
  symbols.variables.emplace("server.port", port);
  VariableSymbol server;
  server.name = "server";
  server.declared_type = DataType::Object;
  symbols.variables.emplace("server", server);
  return symbols;
}

// Keeps the symbol table next to the result because the analyzer writes function signatures into
// it; Registration reads them back after the run.
struct Run {
  SectionAnalysisResult result;
  SymbolTable symbols;
  // The text holds one "CODE message @line:column" per error, joined by " | ". Nodes built without
  // a position show up as @0:0, so a real position in an expected string names the node that was
  // given it.
  std::string errors() const { return dump(result.errors); }
  std::string warnings() const { return dump(result.warnings); }
};

// Runs one analysis with its own context and symbol table, so functions registered by one call
// cannot be seen by the next. The context ends with the call; a test that needs its manager or log
// has to create the context itself.
Run analyze(const std::vector<QuickFunctionDecl>& fns, ErrorHandlingMode mode = ErrorHandlingMode::Continue) {
  TestContext t(mode);
  // The symbols are placed in the Run before the analysis and passed from there, so what the
  // analyzer registers is in the table that the caller receives.
  Run r{{}, fixture_symbols()};
  r.result = QuickFuncsSectionAnalyzer::analyze(t.ctx(), fns, r.symbols);
  return r;
}

// One function ~f<int> => global (p<int>) with the body given and a closing `return 0`.
std::vector<QuickFunctionDecl> one(std::vector<Statement> stmts) {
  // The closing return keeps the return-path error QFUNC013 and the empty-body error QFUNC011 out
  // of tests about something else. With it, one({}) is a valid function. Tests about return paths
  // must build the function directly, since this line would hide what they look for.
  stmts.push_back(ret(num(0)));
  // The function sits at 1:1, which is where reports without a closer position land, such as the
  // invalid scopes and the unused variables.
  return functions(function("f", DataType::Int, node_list<QuickFunctionParam>(param("p")), std::move(stmts), at(1, 1)));
}

// The smallest function that passes every check here: an Int return type and a single return of 0.
// It serves where only the name or the signature matters.
QuickFunctionDecl leaf(std::string name, std::vector<QuickFunctionParam> params = {}) {
  return function(std::move(name), DataType::Int, std::move(params), body(ret(num(0))));
}

// Builds a switch whose cases share the label value 1; the tables expect no report about the
// repeated label, so only the case bodies matter. Passing no default leaves default_case unset,
// which is the form that does not return on all paths.
S switch_(E subject, std::vector<std::vector<S>> cases, std::optional<std::vector<S>> default_case) {
  S::Switch sw{std::move(subject), {}, std::nullopt, {}};
  for (auto& c : cases) sw.cases.push_back(SwitchCase{V::Integer{1, {}}, std::move(c), {}});
  // The default branch uses the same SwitchCase type as the others, so its value slot is filled
  // with Null.
  if (default_case) sw.default_case = SwitchCase{V::Null{}, std::move(*default_case), {}};
  return sw;
}

S nested_ifs(std::size_t levels) {
  S inner = ret(num(0), at(99, 1));
  // The old tree is moved into the body of the new if, which then replaces it in the same
  // variable, so the tree grows by one level per turn.
  for (std::size_t i = 0; i < levels; ++i) inner = if_(boolean(true), body(std::move(inner)), std::nullopt, at(i + 1, 1));
  return inner;
}

// Adds n parentheses around an expression. They change neither its type nor its value, which makes
// them a plain way to use up expression depth.
E parens(std::size_t n, E inner) {
  for (std::size_t i = 0; i < n; ++i) inner = paren(std::move(inner));
  return inner;
}

V nested_arrays(std::size_t n) {
  V inner = V::Integer{1, {}};
  for (std::size_t i = 0; i < n; ++i) inner = array(std::move(inner));
  return inner;
}

// Puts `links` property steps on p and closes with one method call. The reported chain depth
// equals `links`: chain(11) is reported as depth 11, so the closing toString is not added to the
// count.
E chain(std::size_t links) {
  E e = id("p");
  for (std::size_t i = 0; i < links; ++i) e = prop(std::move(e), "x");
  return method(std::move(e), "toString");
}

// An array literal of n Int items at 6:6; an object literal of n properties at 6:7.
V items_array(std::size_t n) {
  std::vector<V> items;
  // The capacity is set once because the tests ask for 10000 and 10001 items.
  items.reserve(n);
  for (std::size_t i = 0; i < n; ++i) items.push_back(V::Integer{1, {}});
  return V::Array{std::move(items), at(6, 6)};
}
V object_of(std::size_t n) {
  std::vector<ObjectProperty> props;
  // The keys k0, k1 and so on are all different, so the duplicate-key error QFUNC060 cannot mix
  // with the size limit under test.
  for (std::size_t i = 0; i < n; ++i) props.push_back(ObjectProperty{fmt::format("k{}", i), V::Integer{1, {}}, {}});
  return V::Object{std::move(props), at(6, 7)};
}

std::vector<QuickFunctionParam> many_params(std::size_t n) {
  std::vector<QuickFunctionParam> out;
  // Distinct names a0, a1 and so on keep the duplicate-parameter error QFUNC005 out of the tests
  // for the limit of 100.
  for (std::size_t i = 0; i < n; ++i) out.push_back(param(fmt::format("a{}", i)));
  return out;
}

std::vector<S> many_statements(std::size_t n) {
  std::vector<S> out;
  // Each statement is a return of 0, so a body of any size above zero returns on all paths and
  // matches an Int return type. That leaves the number of statements as the sole thing that can be
  // reported.
  for (std::size_t i = 0; i < n; ++i) out.push_back(ret(num(0)));
  return out;
}

// One table row. The functions come from a builder and not as a ready list because check()
// analyses them twice and takes a new list for each mode.
struct Case {
  const char* name;
  std::function<std::vector<QuickFunctionDecl>()> build;
  const char* errors;
};

// Continue reports every error of a case; Halt stops at the first check point after an
// error (the end of a statement or of a declaration step), so it reports a beginning of
// the same list.
void check(const Case& c) {
  // The comparison covers the full text: codes, messages, positions and order. An additional
  // report fails the row just as an absent one does.
  EXPECT_EQ(analyze(c.build()).errors(), c.errors) << c.name;
  const std::string all = c.errors;
  const std::string halted = analyze(c.build(), ErrorHandlingMode::Halt).errors();
  // The prefix test alone would accept a Halt run that reported nothing, since every string starts
  // with the empty one. Comparing the two empty() results closes that gap: a row with errors must
  // give at least one under Halt, and a valid row none.
  EXPECT_TRUE(all.starts_with(halted) && (halted.empty() == all.empty())) << c.name << " (Halt): " << halted;
}

// Declarations: names, return types, parameters, scopes, body size and return paths.
TEST(QuickFuncsAnalysis, DeclarationDiagnostics) {
  // The rows for bad names and for the absent return type use empty bodies, yet QFUNC011 is not
  // expected there, so these errors end the checks of that function. Parameter and scope errors do
  // not end anything: such a row lists one report for each bad entry.
  const Case cases[] = {
      {"valid function", [] { return one({}); }, ""},
      {"duplicate names: reported at the second, neither checked",
       [] {
         // Both bodies return a string from an Int function. Were either body checked, QFUNC015
         // would appear as well, so its absence shows that neither is.
         return functions(function("f", DataType::Int, {}, body(ret(str("x"))), at(1, 1)),
                          function("f", DataType::Int, {}, body(ret(str("x"))), at(2, 1)));
       },
       "QFUNC001 Function 'f' is defined multiple times @2:1"},
      {"invalid name", [] { return functions(function("1f", DataType::Int, {}, {}, at(1, 1))); },
       "QFUNC002 Function name '1f' is not a valid identifier @1:1"},
      {"reserved name", [] { return functions(function("then", DataType::Int, {}, {}, at(1, 1))); },
       "QFUNC002B 'then' is a reserved keyword and cannot be used as an identifier @1:1"},
      {"missing return type", [] { return functions(function("f", std::nullopt, {}, {}, at(1, 1))); },
       "QFUNC003 Function 'f' must specify a return type @1:1"},
      {"100 parameters pass", [] { return functions(function("f", DataType::Int, many_params(100), body(ret(num(0))))); },
       ""},
      {"101 parameters", [] { return functions(function("f", DataType::Int, many_params(101), body(ret(num(0))))); },
       "QFUNC004 Function 'f' has 101 parameters, exceeds limit of 100 @0:0"},
      {"parameter names",
       [] {
         // Six parameters, four reports: the first 'a' is accepted and the second is reported at
         // 1:5, and each bad parameter gets one report. Capitalised 'Int' and 'True' are refused,
         // while 'long' passes and must stay usable as a name.
         return functions(function("f", DataType::Int,
                                   node_list<QuickFunctionParam>(param("a", DataType::Int, {}, at(1, 3)),
                                                                 param("a", DataType::Int, {}, at(1, 5)),
                                                                 param("9x", DataType::Int, {}, at(1, 7)),
                                                                 param("Int", DataType::Int, {}, at(1, 9)),
                                                                 param("True", DataType::Int, {}, at(1, 11)),
                                                                 param("long", DataType::Int, {}, at(1, 13))),
                                   body(ret(num(0)))));
       },
       "QFUNC005 Parameter 'a' is defined multiple times in function 'f' @1:5 | "
       "QFUNC006 Parameter '9x' in function 'f' is not a valid identifier @1:7 | "
       "QFUNC006C Parameter 'Int' in function 'f' cannot use a data type keyword as name @1:9 | "
       "QFUNC006B 'True' is a reserved keyword and cannot be used as an identifier @1:11"},
      {"defaults: type mismatch and order",
       [] {
         // The default of a has the wrong type but still counts as a default, so b and c are each
         // reported for following it. The default of d is an Int for a Double parameter, which is
         // accepted.
         return functions(function("f", DataType::Int,
                                   node_list<QuickFunctionParam>(param("a", DataType::Int, str("x")), param("b"),
                                                                 param("c"), param("d", DataType::Double, num(1))),
                                   body(ret(num(0)))));
       },
       "QFUNC009 Default value type (String) does not match parameter type (Int) for 'a' in function 'f' @0:0 | "
       "QFUNC008 Non-default parameter 'b' cannot follow default parameters in function 'f' @0:0 | "
       "QFUNC008 Non-default parameter 'c' cannot follow default parameters in function 'f' @0:0"},
      {"scopes",
       [] {
         auto fns = one({});
         // "Global" and "user.profile" pass. The others fail for an empty name, an empty part
         // between two dots, and a part starting with a digit. The entries are plain strings
         // without positions, so all three reports carry the function's 1:1.
         fns[0].scopes = std::vector<std::string>{"Global", "user.profile", "", "user..profile", "9lives"};
         return fns;
       },
       "QFUNC010 Function 'f' has invalid scope syntax: '' @1:1 | "
       "QFUNC010 Function 'f' has invalid scope syntax: 'user..profile' @1:1 | "
       "QFUNC010 Function 'f' has invalid scope syntax: '9lives' @1:1"},
      {"1000 statements pass", [] { return functions(function("f", DataType::Int, {}, many_statements(1000))); }, ""},
      {"1001 statements", [] { return functions(function("f", DataType::Int, {}, many_statements(1001))); },
       "QFUNC012 Function 'f' has 1001 statements, exceeds limit of 1000 @0:0"},
      {"empty body", [] { return functions(function("f", DataType::typed_array(ElementType::String), {}, {})); },
       "QFUNC011 Function 'f' has an empty body but declares return type TypedArray(String) @0:0"},
      {"if without else does not return on all paths",
       [] { return functions(function("f", DataType::Int, {}, body(if_(boolean(true), body(ret(num(1))))))); },
       "QFUNC013 Function 'f' (return type Int) does not return on all code paths @0:0"},
      {"if with else returns on all paths",
       [] {
         // Built without one(), because a return after the if would satisfy the path check on its
         // own and the row would prove nothing about the else branch.
         return functions(function("f", DataType::Int, {}, body(if_(boolean(true), body(ret(num(1))), body(ret(num(2)))))));
       },
       ""},
  };
  for (const auto& c : cases) check(c);
}

// Statement checks.
TEST(QuickFuncsAnalysis, StatementDiagnostics) {
  // Rows with several statements depend on order, as variables declared by one statement are used
  // by the next. The errors are expected in statement order, and a failing statement does not keep
  // Continue from checking those after it.
  const Case cases[] = {
      {"51 nested levels: one report at the deepest statement, nothing inside checked",
       [] { return one(body(nested_ifs(51))); },
       "QFUNC014 Function 'f' exceeds maximum nesting depth of 50 @99:1"},
      {"50 nested levels pass", [] { return one(body(nested_ifs(50))); }, ""},
      {"return type", [] { return one(body(ret(str("a", at(3, 10))))); },
       "QFUNC015 Function 'f' returns String but declared return type is Int @3:10"},
      {"condition", [] { return one(body(if_(num(1, at(2, 4)), {}))); },
       "QFUNC016 If statement condition must be boolean, got Int @2:4"},
      {"assignments",
       [] {
         // The eight statements give five reports. Parameter p counts as const, and so does a
         // variable from a plain let. For m, which is Int, the string is refused but the Double
         // 2.5 is accepted, so a numeric value of another type does not raise QFUNC019.
         return one(body(assign("1a", num(1)), assign("ghost", num(1)), assign("p", num(1)), let_mut("m", num(5)),
                         assign("m", str("t")), assign("m", dbl(2.5)), let("fixed", num(1)), assign("fixed", num(2))));
       },
       "QFUNC017 Invalid variable name '1a' in function 'f' @0:0 | "
       "QFUNC072 Variable 'ghost' used before declaration in function 'f' @0:0 | "
       "QFUNC018 Cannot reassign const variable 'p' in function 'f' @0:0 | "
       "QFUNC019 Cannot assign String to variable 'm' of type Int @0:0 | "
       "QFUNC018 Cannot reassign const variable 'fixed' in function 'f' @0:0"},
      {"an untyped variable takes its first known type",
       [] { return one(body(let_mut("u", id("unknown")), assign("u", str("a")), assign("u", num(1)))); },
       "QFUNC019 Cannot assign Int to variable 'u' of type String @0:0"},
      {"compound assignments",
       [] {
         // Three of the five compound assignments are reported: an undeclared target, a const one
         // and an unknown operator. The operators "**=" and ">>=" are accepted on the Int variable
         // n, so they add nothing to the list.
         return one(body(compound("ghost", "+=", num(1)), konst("c", num(1)), compound("c", "+=", num(1)),
                         let_mut("n", num(1)), compound("n", "%%=", num(1)), compound("n", "**=", num(2)),
                         compound("n", ">>=", num(1))));
       },
       "QFUNC020 Variable 'ghost' used before assignment in function 'f' @0:0 | "
       "QFUNC021 Cannot modify const variable 'c' with '+=' @0:0 | "
       "QFUNC022 Invalid arithmetic assignment operator '%%=' @0:0"},
      {"compound assignment operand types",
       [] {
         // Text accepts "+=" with text only. For "-=" both sides are judged separately, so one
         // statement gives QFUNC062 and QFUNC063. The last two show the left side of a bitwise
         // operator being refused for a Float and for an Enum.
         return one(body(let_mut("s", str("a")), compound("s", "+=", str("b")), compound("s", "+=", num(1)),
                         compound("s", "-=", str("b")), let_mut("fl", flt(1)), compound("fl", "&=", num(1)),
                         let_mut("e", id("Color")), compound("e", "<<=", num(1))));
       },
       "QFUNC061 Cannot use '+=' to concatenate string with non-string in function 'f' @0:0 | "
       "QFUNC062 Arithmetic assignment '-=' requires numeric type, left operand is String @0:0 | "
       "QFUNC063 Arithmetic assignment '-=' requires numeric type, right operand is String @0:0 | "
       "QFUNC064 Bitwise assignment '&=' requires int or long, got Float @0:0 | "
       "QFUNC064 Bitwise assignment '<<=' requires int or long, got Enum @0:0"},
      // Each side of a bitwise assignment is judged on its own.
      {"bitwise assignment right operand",
       [] { return one(body(let_mut("n", num(1)), compound("n", "|=", dbl(1.5)), compound("n", "^=", num(2)))); },
       "QFUNC065 Bitwise assignment '|=' requires int or long, got Double @0:0"},
      {"object creations",
       [] {
         // The statements themselves have no position; 4:2 and 5:2 belong to the object literals,
         // so that is where these errors are placed. The variable o is created here as changeable:
         // the later assignment fails on its type with QFUNC019 and not as a const with QFUNC018.
         return one(body(S::ObjectCreation{"1a", V::Object{{}, at(4, 2)}, {}}, konst("c", num(1)),
                         S::ObjectCreation{"c", V::Object{{}, at(5, 2)}, {}},
                         S::ObjectCreation{"o", V::Object{{}, {}}, {}}, assign("o", num(1))));
       },
       "QFUNC023 Invalid variable name '1a' in function 'f' @4:2 | "
       "QFUNC024 Cannot reassign const variable 'c' in function 'f' @5:2 | "
       "QFUNC019 Cannot assign Int to variable 'o' of type Object @0:0"},
      {"declarations",
       [] {
         // The names 'long' and '_tmp' are accepted. Variable x stays declared despite the wrong
         // type of its value, since the last assignment is reported as changing a const and not as
         // using an undeclared name. That assignment also has the wrong type but yields QFUNC018
         // alone.
         return one(body(let("1a", num(1), {}, false, at(2, 1)), let("int", num(1), {}, false, at(3, 1)),
                         let("if", num(1), {}, false, at(4, 1)), let("p", num(1), {}, false, at(5, 1)),
                         let("x", str("a"), DataType::Int, false, at(6, 1)), let("long", num(1)), let("_tmp", num(1)),
                         assign("x", str("b"))));
       },
       "QFUNC067 Invalid variable name '1a' in function 'f' @2:1 | "
       "QFUNC067B Variable 'int' in function 'f' cannot use a data type keyword as name @3:1 | "
       "QFUNC068 'if' is a reserved keyword and cannot be used as an identifier @4:1 | "
       "QFUNC069 Variable 'p' already declared in function 'f' @5:1 | "
       "QFUNC071 Variable 'x' declared as Int but assigned value of type String @6:1 | "
       "QFUNC018 Cannot reassign const variable 'x' in function 'f' @0:0"},
      // Every case is checked even after one that does not return; all paths return only
      // when every case and the default return.
      {"switch checks every case",
       [] {
         // The first case returns, the second does not, and the third returns a string at 7:3. The
         // report at 7:3 proves the third case was still visited after the second had already
         // decided the path result, which then appears as QFUNC013.
         return functions(function(
             "f", DataType::Int, {},
             body(switch_(num(1), node_list<std::vector<S>>(body(ret(num(1))), body(expr(num(1))), body(ret(str("late", at(7, 3))))),
                          body(ret(num(0)))))));
       },
       "QFUNC015 Function 'f' returns String but declared return type is Int @7:3 | "
       "QFUNC013 Function 'f' (return type Int) does not return on all code paths @0:0"},
      {"switch returning everywhere",
       [] {
         // One case and the default both return, with no statement after the switch. The next row
         // drops the default and must fail.
         return functions(
             function("f", DataType::Int, {}, body(switch_(num(1), node_list<std::vector<S>>(body(ret(num(1)))), body(ret(num(0)))))));
       },
       ""},
      {"switch without default",
       [] { return functions(function("f", DataType::Int, {}, body(switch_(num(1), node_list<std::vector<S>>(body(ret(num(1)))), {})))); },
       "QFUNC013 Function 'f' (return type Int) does not return on all code paths @0:0"},
  };
  for (const auto& c : cases) check(c);
}

// Expression checks: operators, calls, names, enums, literals, depth.
TEST(QuickFuncsAnalysis, ExpressionDiagnostics) {
  // Wraps one expression into a builder for a table row. A std::function needs a callable that can
  // be copied, so the expression is held by a shared pointer, and clone() hands each of the two
  // runs in check() a tree of its own to move into the body.
  auto x = [](E e) { return [e = std::make_shared<E>(std::move(e))] { return one(body(expr(e->clone()))); }; };
  // Several rows hide the bad operator '@' in an argument to show whether arguments are visited.
  // For an undefined function or an unknown namespace they are not, so QFUNC025 is absent; for an
  // undefined static object they are, so it follows QFUNC049. The code can also depend on the
  // node: an unknown value of Color is QFUNC053 as an EnumAccess but QFUNC052 as a dotted name. In
  // the array row, the Double after an Int first element is accepted and the String is not.
  const Case cases[] = {
      {"arithmetic operator", x(arith(num(1), "@", num(2))),
       "QFUNC025 Invalid arithmetic operator '@' in function 'f' @0:0"},
      {"string plus int", x(arith(str("a"), "+", num(1))), "QFUNC026 Cannot concatenate string with Int in function 'f' @0:0"},
      {"string plus string", x(arith(str("a"), "+", str("b"))), ""},
      {"non-numeric operands", x(arith(boolean(true), "-", str("s"))),
       "QFUNC027 Left operand of '-' must be numeric, got Bool in 'f' @0:0 | "
       "QFUNC028 Right operand of '-' must be numeric, got String in 'f' @0:0"},
      {"unknown operand type is not checked", x(arith(id("p"), "+", id("nobody"))), ""},
      {"bitwise operator", x(bits(num(1), "&&&", num(2))), "QFUNC029 Invalid bitwise operator '&&&' in function 'f' @0:0"},
      {"bitwise operands", x(bits(id("Color"), "&", dbl(2))),
       "QFUNC030 Left operand of '&' must be int or long, got Enum in 'f' @0:0 | "
       "QFUNC031 Right operand of '&' must be int or long, got Double in 'f' @0:0"},
      {"comparison operator", x(cmp(num(1), "=<", num(2))),
       "QFUNC032 Invalid comparison operator '=<' in function 'f' @0:0"},
      {"relational on text", x(cmp(str("a"), "<", str("b"))),
       "QFUNC033 Operator '<' requires numeric types, got String and String in 'f' @0:0"},
      {"logical operator", x(logic(boolean(true), "xor", boolean(false))),
       "QFUNC034 Invalid logical operator 'xor' in function 'f' @0:0"},
      {"logical operands", x(logic(num(1), "and", str("s"))),
       "QFUNC035 Left operand of 'and' must be bool, got Int in 'f' @0:0 | "
       "QFUNC036 Right operand of 'and' must be bool, got String in 'f' @0:0"},
      {"unary operator", x(unary("~", num(1))), "QFUNC037 Invalid unary operator '~' in function 'f' @0:0"},
      {"logical not", x(unary("!", num(5))), "QFUNC038 Logical NOT requires bool, got Int in 'f' @0:0"},
      {"bitwise not", x(unary("~?", dbl(1.5))), "QFUNC039 Bitwise NOT (~?) requires int or long, got Double in 'f' @0:0"},
      {"unary minus", x(unary("-", boolean(true))), "QFUNC040 Unary '-' requires numeric type, got Bool in 'f' @0:0"},
      {"ternary condition", x(cond(num(1), num(1), num(2))), "QFUNC041 Ternary condition must be bool, got Int in 'f' @0:0"},
      {"undefined function: not looked into, and a call-graph finding",
       x(call("nope", args(arith(num(1), "@", num(1))))),
       "QFUNC042 Function 'nope' is not defined in @QUICKFUNCS @0:0 | "
       "QFUNC076 Function 'f' calls undefined function 'nope' @0:0"},
      {"argument count", [] { return functions(leaf("f"), function("g", DataType::Int, {}, body(ret(call("f", args(num(1))))))); },
       "QFUNC043 Function 'f' expects 0 arguments, got 1 @0:0"},
      {"unknown namespace", x(imported("zz", "calc", args(arith(num(1), "@", num(1))))),
       "QFUNC044 Namespace 'zz' not found. Did you import it in @IMPORTS? @0:0"},
      {"unknown imported function", x(imported("ns", "nosuch")),
       "QFUNC045 Function 'nosuch' not found in namespace 'ns' @0:0"},
      {"imported argument count", x(imported("ns", "calc", args(num(1), num(2)))),
       "QFUNC046 Function 'ns.calc' expects 1 parameter(s) but got 2 @0:0"},
      {"instance method", x(method(str("a"), "nosuch")),
       "QFUNC047 Type 'String' has no instance method 'nosuch' @0:0"},
      {"array receivers reach the tuple methods", x(method(val(array(V::Integer{1, {}})), "second")), ""},
      // A dotted call on a local of a known type is checked for the method; on an Object (whose
      // property may hold the lambda it calls) or an untyped name it is not.
      {"a dotted call on a typed local is checked for the method", [] { return one(body(let("xs", val(array(V::Integer{1, {}}))), expr(dotted_call({"xs", "second"}, {})), expr(dotted_call({"xs", "nosuch"}, {}, at(4, 4))), expr(dotted_call({"p", "toString"}, {})))); },
       "QFUNC047 Type 'TypedArray(Int)' has no instance method 'nosuch' @4:4"},
      {"a dotted call on an Object local is not checked for the method", [] { return one(body(S::ObjectCreation{"o", V::Object{{}, {}}, {}}, expr(dotted_call({"o", "nosuch"}, {})))); },
       ""},
      {"static object", x(static_call("Nope", "x", args(arith(num(1), "@", num(1))))),
       "QFUNC049 Static object 'Nope' is not defined @0:0 | "
       "QFUNC025 Invalid arithmetic operator '@' in function 'f' @0:0"},
      {"Ip is no static object", x(static_call("Ip", "x")), "QFUNC049 Static object 'Ip' is not defined @0:0"},
      {"static method", x(static_call("Random", "nosuch")),
       "QFUNC050 Static object 'Random' has no method 'nosuch' — its methods are alphanumeric, bytes, choice, choices, "
       "doubleRange, floatRange, longRange, nextBool, nextDouble, nextFloat, randomString, range, sample, shuffle, "
       "weighted @0:0"},
      {"dotted static method in another letter case", x(dotted_call({"Random", "NextBool"}, {})),
       "QFUNC050 Static object 'Random' has no method 'NextBool' — did you mean `Random.nextBool()`? @0:0"},
      {"a near alias", x(imported("nss", "calc", args(num(1)))),
       "QFUNC044 Namespace 'nss' not found. Did you import it in @IMPORTS? — did you mean 'ns'? @0:0"},
      {"enum access", x(E::EnumAccess{std::nullopt, "Nope", "A", at(2, 2)}),
       "QFUNC052 Enum 'Nope' not defined in @ENUMS section @2:2"},
      {"enum value, sorted list", x(E::EnumAccess{std::nullopt, "Color", "Purple", at(2, 2)}),
       "QFUNC053 Enum 'Color' does not have value 'Purple' called in 'f' @2:2"},
      {"dotted enum value", x(dotted({"Color", "Purple"}, at(2, 2))),
       "QFUNC052 Enum 'Color' does not have value 'Purple' @2:2"},
      {"imported enum missing", x(dotted({"ns", "Nope", "A"})), "QFUNC054 Namespace 'ns' does not have enum 'Nope' @0:0"},
      {"imported enum access missing", x(E::EnumAccess{"ns", "Nope", "A", at(2, 2)}),
       "QFUNC055 Enum 'Nope' not found in namespace 'ns' @2:2"},
      {"namespace member", x(dotted({"ns", "calc"})), "QFUNC055 Namespace 'ns' does not have member 'calc' @0:0"},
      {"imported enum value", x(dotted({"ns", "Level", "Mid"})), "QFUNC056 Enum 'ns.Level' does not have value 'Mid' @0:0"},
      {"imported enum value present", x(dotted({"ns", "Level", "High"})), ""},
      {"method chain of ten", x(chain(10)), ""},
      {"method chain of eleven", x(chain(11)), "QFUNC066 Method chain depth (11) exceeds maximum of 10 in function 'f' @0:0"},
      {"array items of different types", x(val(array(V::Integer{1, {}}, V::String{"a", {}}, V::Double{2.5, {}}))),
       "QFUNC077 Array element 2 has type String but array expects Int (from first element) in function 'f' @0:0"},
      {"duplicate keys",
       [] {
         std::vector<ObjectProperty> props;
         // Spelling out the first std::pair fixes the element type of the list, which allows the
         // remaining entries to be written as bare braces.
         for (auto [key, line] : {std::pair{"a", 1}, {"b", 2}, {"a", 3}, {"a", 4}})
           props.push_back(ObjectProperty{key, V::Integer{1, {}}, at(line, 1)});
         return one(body(S::ObjectCreation{"o", V::Object{std::move(props), {}}, {}}));
       },
       "QFUNC060 Duplicate object key 'a' in function 'f' @3:1 | QFUNC060 Duplicate object key 'a' in function 'f' @4:1"},
      // Literal sizes: the limit itself passes, one more is reported (and the items are still
      // checked).
      {"array of 10000 items", x(val(items_array(10000))), ""},
      {"array of 10001 items", x(val(items_array(10001))),
       "QFUNC057 Array has 10001 elements, exceeds limit of 10000 @6:6"},
      {"object of 1000 properties", x(val(object_of(1000))), ""},
      {"object of 1001 properties", x(val(object_of(1001))),
       "QFUNC058 Object has 1001 properties, exceeds limit of 1000 @6:7"},
      {"tuple of six", x(val(V::PrefixedConstructor{"t", node_list<V>(V::Integer{1, {}}, V::Integer{1, {}}, V::Integer{1, {}}, V::Integer{1, {}}, V::Integer{1, {}}, V::Integer{1, {}}), {}})),
       ""},
      {"tuple of seven", x(val(V::PrefixedConstructor{"T", node_list<V>(V::Integer{1, {}}, V::Integer{1, {}}, V::Integer{1, {}}, V::Integer{1, {}}, V::Integer{1, {}}, V::Integer{1, {}}, V::Integer{1, {}}), {}})),
       "QFUNC059 Tuple has 7 arguments, exceeds limit of 6 @0:0"},
      // What the evaluator cannot run is reported here, where it is written.
      {"type cast", x(E::TypeCast{boxed(num(1)), DataType::String, at(3, 5)}),
       "QFUNC078 Type cast to string in function 'f' is not supported in this version @3:5"},
      {"imported enum without value", x(dotted({"ns", "Level"}, at(3, 5))),
       "QFUNC078 Enum reference 'ns.Level' without a value in function 'f' is not supported in this version @3:5"},
      {"plain function call node", x(E::FunctionCall{"g", {}, at(3, 5)}),
       "QFUNC078 Function call 'g()' in function 'f' is not supported in this version @3:5"},
      {"Qel function call node", x(E::QelFunctionCall{"Join", {}, at(3, 5)}),
       "QFUNC078 Qel function call 'Join()' in function 'f' is not supported in this version @3:5"},
      {"static function node", x(E::StaticFunction{"Math", "abs", {}, at(3, 5)}),
       "QFUNC078 Static function call 'Math.abs()' in function 'f' is not supported in this version @3:5"},
      {"built-in function node", x(E::BuiltinFunction{boxed(id("p")), "len", std::nullopt, at(3, 5)}),
       "QFUNC078 Built-in function call 'len' in function 'f' is not supported in this version @3:5"},
      {"object access node", x(E::ObjectAccess{{"server", "port"}, at(3, 5)}),
       "QFUNC078 DATA object access 'server.port' in function 'f' is not supported in this version @3:5"},
  };
  for (const auto& c : cases) check(c);
}

// Suggestions list names in ascending order, so one source gives one text.
TEST(QuickFuncsAnalysis, SuggestionsAreSorted) {
  // The five statements each cause one error, in this order: a value not in a local enum, a
  // function not in ns, a value not in ns.Level, an enum not in ns, and a value looked up in the
  // empty enum ns.Mode. The indexes below follow that order.
  auto r = analyze(one(body(expr(E::EnumAccess{std::nullopt, "Color", "Purple", {}}), expr(imported("ns", "nosuch")),
                            expr(dotted({"ns", "Level", "Mid"})), expr(E::EnumAccess{"ns", "Nope", "A", {}}),
                            expr(E::EnumAccess{"ns", "Mode", "A", {}}))));
  // An ASSERT ends the test when the count is wrong, so the indexed reads below stay within the
  // list.
  ASSERT_EQ(r.result.errors.size(), 5u);
  EXPECT_EQ(r.result.errors[0].suggestion, "Valid values: Green, Red");
  EXPECT_EQ(r.result.errors[1].suggestion, "Available functions: calc, zeta");
  EXPECT_EQ(r.result.errors[2].suggestion, "Valid values: High, Low");
  EXPECT_EQ(r.result.errors[3].suggestion, "Available enums: Level, Mode");
  // The code is checked here too, because an enum without values must be reported as lacking the
  // value and not as an enum that could not be found.
  EXPECT_EQ(r.result.errors[4].code, "QFUNC056");
  EXPECT_EQ(r.result.errors[4].suggestion, "Valid values: ");
}

TEST(QuickFuncsAnalysis, SuggestionTexts) {
  // The order of the functions fixes the order of the errors: h, with its parameter called Int,
  // comes before g, which calls f without arguments.
  auto r = analyze(functions(
      function("f", DataType::Int, node_list<QuickFunctionParam>(param("a"), param("b", DataType::Int, num(1))),
               body(ret(num(0)))),
      function("h", DataType::Int, node_list<QuickFunctionParam>(param("Int")), body(ret(num(0)))),
      function("g", DataType::Int, {}, body(ret(call("f"))))));
  ASSERT_EQ(r.result.errors.size(), 2u) << r.errors();
  EXPECT_EQ(r.result.errors[0].suggestion, "Use a different name like 'myInt' or 'IntValue'");
  // The count of 2 includes b, although b has a default value.
  EXPECT_EQ(r.result.errors[1].message, "Function 'f' expects 2 arguments, got 0");
  // The signature prints the placeholder text <default> for b, not the value 1 that was given to
  // it.
  EXPECT_EQ(r.result.errors[1].suggestion,
            "Check the function signature: ~f<Some(Int)> => global(a<Some(Int)>, b<Some(Int)> = <default>)");
}

// Warnings: unknown names, comparisons and ternaries of different types, untypable array
// items, a missing scope, variables never read.
TEST(QuickFuncsAnalysis, Warnings) {
  // The third ternary, of an array against text, is expected to give no warning. The unknown name
  // inside the array is reported as an item whose type cannot be inferred and not a second time as
  // an unknown identifier. Unused variables come last and sorted by name, so unused_a precedes
  // unused_b although it is declared after it. Parameter p is never read either and is not
  // reported.
  auto fns = one(body(expr(id("ghost")), expr(cmp(str("a"), "==", num(1))), expr(cond(boolean(true), num(1), str("a"))),
                      expr(cond(boolean(true), val(array(V::Integer{1, {}})), str("a"))),
                      expr(val(array(V::Integer{1, {}}, V::Identifier{"ghost", {}}))), let("unused_b", num(1)),
                      let("unused_a", num(1)), let("used", num(1)), expr(id("used")), expr(dotted({"mystery", "x"}))));
  // Clearing the scopes is what triggers QFUNC_WARN006. It is expected first in the list, ahead of
  // anything found in the body.
  fns[0].scopes.reset();
  auto r = analyze(fns);
  // These findings are warnings only; an unknown name in particular must not become an error.
  EXPECT_EQ(r.errors(), "");
  EXPECT_EQ(r.warnings(),
            "QFUNC_WARN006 Function 'f' has no scope declaration — callable only within its definition context @1:1 | "
            "QFUNC_WARN001 Identifier 'ghost' not found in local scope or symbol table in function 'f' @0:0 | "
            "QFUNC_WARN002 Comparing incompatible types String and Int in function 'f' @0:0 | "
            "QFUNC_WARN003 Ternary branches have incompatible types Int and String in 'f' @0:0 | "
            "QFUNC_WARN008 Cannot infer type of array element 2 in function 'f' @0:0 | "
            "QFUNC_WARN001 Identifier 'mystery' not found in scope — will be resolved at runtime @0:0 | "
            "QFUNC_WARN005 Variable 'unused_a' declared but never used in function 'f' @1:1 | "
            "QFUNC_WARN005 Variable 'unused_b' declared but never used in function 'f' @1:1");
}

// The expression budget is spent by every step down, literal values included: 110 nested
// parentheses around a returned literal reach it with budget 0; 109 do not. Literal values
// no longer restart the budget, so nesting through arrays cannot go deeper than it.
TEST(QuickFuncsAnalysis, ExpressionBudget) {
  EXPECT_EQ(analyze(one(body(ret(parens(109, num(1)))))).errors(), "");
  // The position 5:5 was given to the literal in the middle, so the report is placed on the node
  // where the budget ran out and not on the outermost parenthesis.
  EXPECT_EQ(analyze(one(body(ret(parens(110, num(1, at(5, 5))))))).errors(),
            "QFUNC074 Maximum expression depth exceeded in function 'f' @5:5");
  // Conditions use the function's own limit: 100 + 30 / 10 = 103 for 30 statements.
  std::vector<S> stmts = many_statements(29);
  // The if joins the 29 returns and makes the count 30, which is the number used in the limit
  // above. Its 103 parentheses use up the 103 steps, so the literal inside is reached with nothing
  // left.
  stmts.insert(stmts.begin(), if_(parens(103, boolean(true)), {}));
  // at(0) throws when the list is empty, so a run without errors fails the test cleanly instead of
  // reading past the end. Just the code of the first error matters here, not the rest of the list.
  EXPECT_EQ(analyze(functions(function("f", DataType::Int, {}, std::move(stmts)))).result.errors.at(0).code, "QFUNC074");
  // An expression inside nested arrays inside parentheses shares one budget.
  V inner = V::Expression{boxed(parens(60, num(1))), {}};
  // The 60 arrays around 60 parentheses make 120 steps, more than the 110 that fail above, while
  // 60 of one kind would stay below. The error therefore appears only if arrays and parentheses
  // draw on the same budget.
  for (int i = 0; i < 60; ++i) inner = array(std::move(inner));
  EXPECT_EQ(analyze(one(body(expr(val(std::move(inner)))))).result.errors.at(0).code, "QFUNC074");
  // Arrays alone, with no parentheses in between, must run out of budget too.
  EXPECT_EQ(analyze(one(body(expr(val(nested_arrays(200)))))).result.errors.at(0).code, "QFUNC074");
}

// Call cycles fail the analysis, with the chain from the smallest name; calls of undefined
// functions too. Both are also reported to the error manager.
TEST(QuickFuncsAnalysis, CallGraphFindings) {
  {
    // Although b is declared first, the chain begins at a, the smallest name, and takes the
    // position of the call made by a, 2:9 and not 4:9. Function c calls into the cycle without
    // being part of it and adds no finding.
    auto r = analyze(functions(function("b", DataType::Int, {}, body(ret(call("a", {}, at(4, 9))))),
                               function("a", DataType::Int, {}, body(ret(call("b", {}, at(2, 9))))),
                               function("c", DataType::Int, {}, body(ret(call("a"))))));
    // A cycle is a failure of the whole section, not a warning, even though each body is valid
    // when taken alone.
    EXPECT_FALSE(r.result.success);
    EXPECT_EQ(r.errors(), "QFUNC075 Circular function call detected: a → b → a @2:9");
    // The call named for removal is the one that closes the chain. For a → b → a that is the call
    // from b back to a.
    EXPECT_EQ(r.result.errors[0].suggestion,
              "Remove or break the circular dependency.\nThis is an indirect circular dependency.\nConsider one of "
              "these approaches:\n  1. Remove the call from 'b' to 'a'\n2. Extract shared logic into a new utility "
              "function\n3. Restructure the functions to avoid the circular dependency");
  }
  {
    // A function calling itself is a cycle of length one. It has the same code as a longer one,
    // but its suggestion speaks of recursion.
    auto r = analyze(functions(function("f", DataType::Int, {}, body(ret(call("f", {}, at(1, 20)))))));
    EXPECT_EQ(r.errors(), "QFUNC075 Circular function call detected: f → f @1:20");
    EXPECT_EQ(r.result.errors[0].suggestion,
              "Remove or break the circular dependency.\nFunction 'f' calls itself directly (recursion).\nQelScript "
              "does not support recursion.\nConsider restructuring 'f' to avoid self-reference.");
  }
  // A parameter named like a function hides it: no cycle.
  EXPECT_EQ(analyze(functions(function("f", DataType::Int, node_list<QuickFunctionParam>(param("f", DataType::Any)),
                                       body(ret(call("f"))))))
                .errors(),
            "");
  // The context is created here and not through analyze() because the error manager belongs to it
  // and is read after the run.
  TestContext t(ErrorHandlingMode::Continue);
  SymbolTable symbols;
  auto fns = functions(function("f", DataType::Int, {}, body(ret(call("f")))));
  QuickFuncsSectionAnalyzer::analyze(t.ctx(), fns, symbols);
  EXPECT_TRUE(t.quiet.manager->has_errors());
  // The same finding reaches the manager exactly once, although it is also in the returned result.
  ASSERT_EQ(t.quiet.manager->semantic_errors().size(), 1u);
  EXPECT_EQ(t.quiet.manager->semantic_errors()[0].message, "Circular function call detected: f → f");
}

// Under Halt the first error ends the analysis: nothing after it, no call graph. Continue
// reports everything.
TEST(QuickFuncsAnalysis, HaltAndContinue) {
  // A builder and not a stored list, since the functions are analysed several times below and each
  // run takes a fresh list.
  auto fns = [] {
    // Three errors at three stages: a bad operator in the first statement of f, a wrong return
    // type in its second, and a cycle in g that is found only by the call graph.
    return functions(function("f", DataType::Int, {}, body(expr(arith(num(1), "@", num(1))), ret(str("x")))),
                     function("g", DataType::Int, {}, body(ret(call("g")))));
  };
  // Halt must stop after the first statement of f, so neither the return type error nor the cycle
  // in g may appear.
  EXPECT_EQ(analyze(fns(), ErrorHandlingMode::Halt).errors(),
            "QFUNC025 Invalid arithmetic operator '@' in function 'f' @0:0");
  EXPECT_EQ(analyze(fns(), ErrorHandlingMode::Continue).errors(),
            "QFUNC025 Invalid arithmetic operator '@' in function 'f' @0:0 | "
            "QFUNC015 Function 'f' returns String but declared return type is Int @0:0 | "
            "QFUNC075 Circular function call detected: g → g @0:0");
  auto halted = analyze(fns(), ErrorHandlingMode::Halt);
  // Stopping early still counts as a failed analysis, so a caller can rely on the flag in both
  // modes.
  EXPECT_FALSE(halted.result.success);
  // The check point is the end of a top-level statement.
  EXPECT_EQ(analyze(one(body(assign("1a", num(1)), assign("ghost", num(1)))), ErrorHandlingMode::Halt).errors(),
            "QFUNC017 Invalid variable name '1a' in function 'f' @0:0");
}

// Sources through the lexer, the parser and the whole semantic analysis.
TEST(QuickFuncsAnalysis, ParsedSources) {
  // The expected text is written for Continue. The Halt result is derived from it in the loop
  // below.
  struct Row {
    const char* functions;
    const char* continue_errors;
  };
  const Row rows[] = {
      {"~add<int>(a<int>, b<int> = 1) => global { return a + b }\n"
       "~label<string>(n<int>) => global {\n  let mut s = \"n=\"\n  s += n.toString()\n"
       "  if: n > 0 { return s } else { return \"none\" }\n}",
       ""},
      {"~a<int>(n<int>) => global { return b(n) }\n~b<int>(n<int>) => global { return a(n) }",
       "QFUNC075 Circular function call detected: a → b → a @4:36"},
      {"~f<int>(n<int>) => global { return nope(n) }",
       "QFUNC042 Function 'nope' is not defined in @QUICKFUNCS @4:36 | "
       "QFUNC076 Function 'f' calls undefined function 'nope' @4:36"},
      {"~f<int>(n<int>) => global { return \"x\" }",
       "QFUNC015 Function 'f' returns String but declared return type is Int @4:36"},
      {"~f<int>(n<int>) => global {\n  let x = 1\n  x = 2\n  return Color.Purple\n}",
       "QFUNC018 Cannot reassign const variable 'x' in function 'f' @6:7 | "
       "QFUNC052 Enum 'Color' does not have value 'Purple' @7:10"},
  };
  for (const auto& row : rows) {
    // The mode is set through the @CONFIG line of the source here, so the rows also depend on the
    // setting being carried from the text to the analyzer.
    for (const char* mode : {"continue", "halt"}) {
      // Doubled braces in the enum line are how fmt writes a literal brace. The functions are
      // inserted as an argument, so the braces in their bodies need no doubling.
      const std::string source = fmt::format("@CONFIG(error_handling -> \"{}\")\n@ENUMS(Color {{ Red, Green }})\n"
                                             "@QUICKFUNCS(\n{}\n)\n@DATA(x = 1)",
                                             mode, row.functions);
      auto a = testing_support::analyse(source);
      // Without a parsed script the result would say nothing about the analysis, so the test stops
      // here and prints the source together with the collected errors.
      ASSERT_TRUE(a.compiled->script) << source << "\n" << testing_support::dump_errors(*a.compiled->quiet.manager);
      const std::string all = row.continue_errors;
      if (std::string_view(mode) == "continue") {
        EXPECT_EQ(dump(a.result.errors), all) << row.functions;
      } else {
        // Halt is expected to give just the first entry, the text before the first " | ". When
        // there is a single error or none, find() returns npos and substr() keeps the whole text.
        // This holds because no statement in these rows raises two errors at once; the second
        // entry of the 'nope' row comes from the call graph, which Halt does not reach.
        EXPECT_EQ(dump(a.result.errors), all.substr(0, all.find(" | "))) << row.functions << " (Halt)";
      }
      EXPECT_EQ(a.result.success, all.empty()) << row.functions;
    }
  }
}

// With debugging on, every error is also an Error-level log line and the call graph is
// logged; with it off nothing is logged but the call-graph findings.
TEST(QuickFuncsAnalysis, DebugLog) {
  // The two functions give exactly two errors: the bad operator in f and the self-call in g at
  // 3:4. The totals in the log lines below follow from these.
  auto fns = [] {
    return functions(function("f", DataType::Int, {}, body(expr(arith(num(1), "@", num(1))), ret(num(0)))),
                     function("g", DataType::Int, {}, body(ret(call("g", {}, at(3, 4))))));
  };
  {
    // The context is kept here because the log is read from it afterwards.
    TestContext t(ErrorHandlingMode::Continue, DebugMode::Regular);
    SymbolTable symbols;
    QuickFuncsSectionAnalyzer::analyze(t.ctx(), fns(), symbols);
    EXPECT_TRUE(t.quiet.logged("Error", "[QFUNC025] INVALID_ARITHMETIC_OPERATOR: Invalid arithmetic operator '@'"));
    // Both functions are counted, but only g makes a call, so the graph has a single edge.
    EXPECT_TRUE(t.quiet.logged("Debug", "[Cycle Detector] Call Graph:\n  Functions: 2\n  Edges: 1"));
    EXPECT_TRUE(t.quiet.logged("Warning", "Detected 1 circular dependency cycle(s)"));
    // Line and column come from the position given to the call in g, not from the function itself.
    EXPECT_TRUE(t.quiet.logged("Error", "    1. g calls g at Line 3, Column 4"));
    // Both kinds of finding are in the total: QFUNC025 from the body and the cycle from the call
    // graph.
    EXPECT_TRUE(t.quiet.logged("Info", "QUICKFUNCS analysis complete: FAILURE — errors: 2, warnings: 0"));
  }
  {
    TestContext t(ErrorHandlingMode::Continue, DebugMode::Off);
    SymbolTable symbols;
    QuickFuncsSectionAnalyzer::analyze(t.ctx(), fns(), symbols);
    EXPECT_FALSE(t.quiet.logged("Error", "[QFUNC025]"));
    EXPECT_FALSE(t.quiet.logged("Debug", "[Cycle Detector]"));
  }
}

// Registration: every signature enters the symbol table before bodies are checked, so a
// function may call one declared later; duplicates are not registered.
TEST(QuickFuncsAnalysis, Registration) {
  // The call to late precedes its declaration and must not give QFUNC042. Parameter '9bad' is
  // dropped from the signature, so the call with one argument fits. The Long result is accepted in
  // a function declared Int.
  auto r = analyze(functions(function("early", DataType::Int, {}, body(ret(call("late", args(num(1)))))),
                             function("late", DataType::Long, node_list<QuickFunctionParam>(param("x"), param("9bad")),
                                      body(ret(id("x")))),
                             leaf("dup"), leaf("dup")));
  // The duplicate is expected first although late stands before dup in the source: duplicates are
  // found before the parameters of late are checked.
  EXPECT_EQ(r.errors(),
            "QFUNC001 Function 'dup' is defined multiple times @0:0 | "
            "QFUNC006 Parameter '9bad' in function 'late' is not a valid identifier @0:0");
  // The ASSERT protects the next line, which reads through the pointer.
  ASSERT_NE(r.symbols.function("late"), nullptr);
  EXPECT_EQ(r.symbols.function("late")->parameters.size(), 1u);
  // Not even the first dup is registered, so a lookup finds neither.
  EXPECT_EQ(r.symbols.function("dup"), nullptr);
  // The fixture adds no static objects itself, so adding, removing or reordering the built-in ones
  // changes these two expectations.
  EXPECT_EQ(r.symbols.static_objects().size(), 8u);
  EXPECT_EQ(r.symbols.static_objects().back(), "IpAddress");
}

// Dotted names are recorded with what they resolve to, one entry per place.
TEST(QuickFuncsAnalysis, Resolutions) {
  // Nine expressions give eight entries, because a name with one part, "single", is not recorded.
  // The name p.x occurs at two places and has an entry for each.
  auto r = analyze(one(body(expr(dotted({"p", "x"}, at(1, 1))), expr(dotted({"p", "x"}, at(2, 1))),
                            expr(dotted({"Color", "Red"}, at(3, 1))), expr(dotted({"ns", "Level", "High"}, at(4, 1))),
                            expr(dotted_call({"ns", "calc"}, args(num(1)), at(5, 1))),
                            expr(dotted_call({"Random", "nextBool"}, {}, at(6, 1))),
                            expr(dotted({"server", "port"}, at(7, 1))), expr(dotted({"who", "x"}, at(8, 1))),
                            expr(dotted({"single"}, at(9, 1))))));
  // Copying the entries into an ordered map makes the text below independent of the order in which
  // the resolutions are stored. Capital letters sort before small ones, so Color and Random come
  // first.
  std::map<std::string, std::string> seen;
  // The kind is printed as its number, so reordering the enum's values changes the expected text.
  // Kind 0 is shared by local, data and unknown names; the label tells them apart.
  for (const auto& [key, res] : r.result.resolutions) seen[key] = fmt::format("{}:{}", static_cast<int>(res.kind), res.label);
  std::string out;
  for (const auto& [key, value] : seen) out += key + "=" + value + " ";
  // A key is the name with its position, and a call adds "()" at the end, as in ns.calc@5:1(). An
  // enum of a namespace is labelled with the namespace, so ns.Level.High gives ns and not Level.
  EXPECT_EQ(out,
            "Color.Red@3:1=1:Color Random.nextBool@6:1()=5:Random ns.Level.High@4:1=2:ns ns.calc@5:1()=4:ns "
            "p.x@1:1=0:local p.x@2:1=0:local server.port@7:1=0:data who.x@8:1=0:unknown ");
}

// Analysis of a large generated section stays linear: the types of one body are updated in
// place, never rebuilt per query.
TEST(QuickFuncsAnalysis, ManyFunctions) {
  std::vector<QuickFunctionDecl> fns;
  // Makes 300 functions of 20 statements each, 6000 in all, where each one after f0 calls the one
  // before it.
  for (int i = 0; i < 300; ++i) {
    std::vector<S> stmts;
    // Every value needs the types of p and of the sum, so each statement asks for types while the
    // body's set of variables is still growing.
    for (int j = 0; j < 19; ++j) stmts.push_back(let(fmt::format("v{}", j), arith(id("p"), "+", num(j))));
    // f0 returns a plain number and so ends the chain. The other 299 calls all lead to a lower
    // number, which makes a very long path without a cycle. The argument v1 is a variable of the
    // calling body and is read back after the 19 declarations.
    stmts.push_back(ret(i == 0 ? num(0) : call(fmt::format("f{}", i - 1), args(id("v1")))));
    fns.push_back(function(fmt::format("f{}", i), DataType::Int, node_list<QuickFunctionParam>(param("p")), std::move(stmts)));
  }
  auto r = analyze(fns);
  // An empty list also shows that the long chain of calls is not taken for a cycle.
  EXPECT_EQ(r.errors(), "");
  EXPECT_TRUE(r.result.success);
}

}  // namespace
}  // namespace zelk
