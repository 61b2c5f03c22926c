#include "Compiler/Core/SectionParsers/quickfuncs_section_parser.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Common/utf8.h"
#include "Compiler/Core/SectionParsers/quickfuncs_parser.h"
#include "Compiler/Core/Tokenizer/lexer.h"
#include "parser_test_support.h"

namespace zelk {
namespace {

using quickfuncs_parsing::kMaxNestingDepth;
using testing_support::dump_errors;

constexpr ErrorHandlingMode kHalt = ErrorHandlingMode::Halt;
constexpr ErrorHandlingMode kContinue = ErrorHandlingMode::Continue;

// ---------------------------------------------------------------------------------------------
// Canonical texts, built from the tree's display texts

std::string type_suffix(const std::optional<DataType>& type) { return type ? "<" + type->to_string() + ">" : ""; }

std::string dump_block(const std::vector<Statement>& block);

// One statement in source-like form: "return (a + 1)", "let mut x<int> = 0", "x += 1",
// "if c { ... } elif d { ... } else { ... }", "chk v { -> 1 { ... } -> miss { ... } }", "log: x".
std::string dump_statement(const Statement& s) {
  if (auto* r = s.as<Statement::Return>()) return "return " + r->value.to_string();
  if (auto* i = s.as<Statement::If>()) {
    std::string out = "if " + i->condition.to_string() + " " + dump_block(i->then_branch);
    for (const ElifClause& clause : i->elif_clauses) {
      out += " elif " + clause.condition.to_string() + " " + dump_block(clause.block);
    }
    if (i->else_branch) out += " else " + dump_block(*i->else_branch);
    return out;
  }
  if (auto* w = s.as<Statement::Switch>()) {
    std::string out = "chk " + w->expression.to_string() + " {";
    for (const auto& c : w->cases) out += " -> " + c.case_value.to_string() + " " + dump_block(c.statements);
    if (w->default_case) out += " -> miss " + dump_block(w->default_case->statements);
    return out + " }";
  }
  if (auto* a = s.as<Statement::Assignment>()) return a->variable + " = " + a->value.to_string();
  if (auto* a = s.as<Statement::ArithmeticAssignment>()) {
    return a->variable + " " + a->operator_ + " " + a->value.to_string();
  }
  if (auto* l = s.as<Statement::Log>()) return "log: " + l->value.to_string();
  if (auto* e = s.as<Statement::ExpressionStatement>()) return e->expression.to_string();
  if (auto* v = s.as<Statement::VariableDeclaration>()) {
    return std::string(v->declaration_type == VariableKind::Let ? "let " : "const ") + (v->is_mutable ? "mut " : "") +
           v->variable_name + type_suffix(v->data_type) + " = " + v->value.to_string();
  }
  return "<other>";
}

std::string dump_block(const std::vector<Statement>& block) {
  if (block.empty()) return "{}";
  std::string out = "{ ";
  for (std::size_t i = 0; i < block.size(); ++i) out += (i ? "; " : "") + dump_statement(block[i]);
  return out + " }";
}

// "~f<int>(a<int> = 1, b) => global { return (a + b) }"
std::string dump_function(const QuickFunctionDecl& f) {
  std::string out = "~" + f.name + type_suffix(f.return_type) + "(";
  for (std::size_t i = 0; i < f.parameters.size(); ++i) {
    const auto& p = f.parameters[i];
    out += (i ? ", " : "") + p.name + type_suffix(p.param_type);
    if (p.default_value) out += " = " + p.default_value->to_string();
  }
  out += ")";
  if (f.scopes) {
    out += " =>";
    for (std::size_t i = 0; i < f.scopes->size(); ++i) out += (i ? ", " : " ") + (*f.scopes)[i];
  }
  return out + " " + dump_block(f.body);
}

std::string dump(const std::optional<QuickFuncsSection>& section) {
  if (!section) return "<none>";
  std::string out;
  for (const auto& f : section->entries) out += (out.empty() ? "" : "\n") + dump_function(f);
  return out;
}

/// The variant name of a node, from its debug text ("QualifiedIdentifier", "Value", ...).
template <class Node>
std::string kind(const Node& node) {
  const std::string debug = node.to_debug_string();
  return debug.substr(0, debug.find(' '));
}

// ---------------------------------------------------------------------------------------------
// Running the parser

struct Parsed {
  std::optional<QuickFuncsSection> section;
  std::string errors;  // "code message | ..." (the code holds the position in the source)
  std::vector<std::string> log;
};

// The body of `@QUICKFUNCS(...)`, lexed as in a source and handed over as the general parser
// does: the tokens after the marker, comments dropped, ending in EndOfFile.
Parsed parse(const std::string& body, ErrorHandlingMode mode = kContinue, DebugMode debug = DebugMode::Off) {
  testing_support::silence_process_manager();
  Parsed out;
  auto em = ErrorManager::new_shared();
  ErrorManagerSettings settings;
  settings.error_handling = mode;
  settings.debug_mode = debug;
  em->configure(settings);
  em->set_log_sink([&out](std::string_view line) { out.log.emplace_back(line); });
  Lexer lexer(std::make_shared<const std::string>("@QUICKFUNCS(" + body + ")"), settings, em);
  TokenizeResult lexed = std::move(lexer).tokenize();
  std::vector<Token> tokens;
  for (std::size_t i = 1; i < lexed.tokens.size(); ++i) {
    if (lexed.tokens[i].kind() != TokenKind::Comment) tokens.push_back(lexed.tokens[i]);
  }
  out.section = QuickFuncsSectionParser(tokens, settings, em).parse();
  out.errors = dump_errors(*em);
  return out;
}

/// The body of the only function of `~f { <body> }`.
std::string body_of(const std::string& body, std::string* errors = nullptr) {
  Parsed p = parse("~f { " + body + " }");
  if (errors) *errors = p.errors;
  if (!p.section || p.section->entries.size() != 1) return "<no function>";
  return dump_block(p.section->entries[0].body);
}

/// The value of `return <expression>` alone in a function.
const Expression* returned(const Parsed& p) {
  if (!p.section || p.section->entries.size() != 1 || p.section->entries[0].body.empty()) return nullptr;
  auto* r = p.section->entries[0].body[0].as<Statement::Return>();
  return r ? &r->value : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Declarations

// A declaration is '~', a name, an optional return type, optional parameters, optional scopes
// after "=>" (else "global") and a body in braces.
TEST(QuickFuncsParser, Declarations) {
  struct Case {
    std::string source;
    std::string dump;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"~f { }", "~f() => global {}"},
      {"~total<int>(a<int>, b<int> = 1) => global { return a + b }",
       "~total<int>(a<int>, b<int> = 1) => global { return (a + b) }"},
      {"~f<int> => user.profile, global { }", "~f<int>() => user.profile, global {}"},
      {"~f<INT>(x<String>) { }", "~f<int>(x<string>) => global {}"},
      {"~f<any>(a<Any>) { }", "~f<any>(a<any>) => global {}"},
      // Defaults: after the brackets, inside them, and with '=' fused into ">=".
      {"~f<int>(a<int> = 1, b<int = 2>, c<int>= 3) { }", "~f<int>(a<int> = 1, b<int> = 2, c<int> = 3) => global {}"},
      {"~f<int>(x, y = 1, z) { }", "~f<int>(x, y = 1, z) => global {}"},
      // `long` is the one keyword a parameter may be named.
      {"~f<int>(long<int>) { }", "~f<int>(long<int>) => global {}"},
      // Element types; a nested group is read past, and ">>" closes two brackets.
      {"~f<array<string>> { }", "~f<array<string>>() => global {}"},
      {"~f<array<array<int>>> { }", "~f<array<array>>() => global {}"},
      {"~f<tuple<int,bool>>(t<tuple<string, long>>) { }", "~f<tuple<int,bool>>(t<tuple<string,long>>) => global {}"},
      {"~f<tuple<int,bool,string,long,float,double,hex>> { }", "~f<tuple<int,bool,string,long,float,double>>() => global {}"},
      // ',' and ';' between declarations are ignored.
      {"~a { }, ~b { }; ~c { }", "~a() => global {}\n~b() => global {}\n~c() => global {}"},
  };
  for (const auto& c : cases) {
    Parsed p = parse(c.source);
    EXPECT_EQ(dump(p.section), c.dump) << c.source;
    EXPECT_EQ(p.errors, "") << c.source;
  }
}

TEST(QuickFuncsParser, PositionsAreThoseOfTheOpeningTokens) {
  Parsed p = parse("\n~f(a, b = x + 1) {\n  let y = a\n  return y * 2 }");
  ASSERT_TRUE(p.section);
  EXPECT_EQ(p.section->position, (Position{1, 12}));  // the section's '('
  const auto& f = p.section->entries.at(0);
  EXPECT_EQ(f.position, (Position{2, 1}));
  EXPECT_EQ(f.parameters.at(1).position, (Position{2, 7}));
  EXPECT_EQ(f.parameters.at(1).default_value->position(), (Position{2, 13}));  // the operator
  EXPECT_EQ(f.body.at(0).position(), (Position{3, 3}));
  EXPECT_EQ(f.body.at(1).position(), (Position{4, 3}));
  EXPECT_EQ(f.body.at(1).as<Statement::Return>()->value.position(), (Position{4, 12}));
}

// ---------------------------------------------------------------------------------------------
// Statements

TEST(QuickFuncsParser, Statements) {
  struct Case {
    std::string body;
    std::string dump;
  };
  const std::vector<Case> cases = {
      {"return 1", "{ return 1 }"},
      // A bare return (before ';' or '}') returns null.
      {"return;", "{ return null }"},
      {"return", "{ return null }"},
      {"let x = 1; let mut y<int> = 2 const z<string> = \"a\"",
       "{ let x = 1; let mut y<int> = 2; const z<string> = \"a\" }"},
      // The '=' fused into ">=" by the closing bracket is the declaration's '='.
      {"let x<int>= 1", "{ let x<int> = 1 }"},
      {"x = 1; x += 2; x **= 2; x <<= 2; x &= 1; x >>= 1",
       "{ x = 1; x += 2; x **= 2; x <<= 2; x &= 1; x >>= 1 }"},
      {"long = 5", "{ long = 5 }"},
      {"log: x; LOG: 1 Log: \"a\"", "{ log: x; log: 1; log: \"a\" }"},
      {"f(1); g()", "{ f(1); g() }"},
      // Empty statements are nothing.
      {"; ; return 1;;", "{ return 1 }"},
      {"if: a { return 1 }", "{ if a { return 1 } }"},
      {"if: a then return 1 else return 2", "{ if a { return 1 } else { return 2 } }"},
      {"if: a {A} elif: b {B} elif: c {C} else {D}",
       "{ if a { A } elif b { B } elif c { C } else { D } }"},
      {"if: a {} elif: b {}", "{ if a {} elif b {} }"},
      // An else-branch holding an `if` is nesting as written, not a clause.
      {"if: a {} else { if: b {} }", "{ if a {} else { if b {} } }"},
      {"if: x > 1 { if: y { return 1 } } return 0", "{ if (x > 1) { if y { return 1 } }; return 0 }"},
      {"chk: v { -> 1 then return \"a\" -> 2 => return \"b\" -> miss { return \"c\" } }",
       "{ chk v { -> 1 { return \"a\" } -> 2 { return \"b\" } -> miss { return \"c\" } } }"},
      // Case values are single tokens, dotted names, or literals.
      {"chk: v { -> Color.red then 1 -> null then 2 -> \"s\" then 3 -> [1, 2] then 4 -> -1 then 5 -> true then 6 }",
       "{ chk v { -> Color.red { 1 } -> null { 2 } -> \"s\" { 3 } -> [1, 2] { 4 } -> -1 { 5 } -> true { 6 } } }"},
      {"chk: v { }", "{ chk v { } }"},
      {"let mut total<int> = 0; if: n > 10 { total += n } elif: n > 5 { total = 5 } else { return 0 } "
       "chk: kind { -> \"a\" then log: \"A\" -> miss => return -1 } return total",
       "{ let mut total<int> = 0; if (n > 10) { total += n } elif (n > 5) { total = 5 } else { return 0 }; "
       "chk kind { -> \"a\" { log: \"A\" } -> miss { return -1 } }; return total }"},
  };
  for (const auto& c : cases) {
    std::string errors;
    EXPECT_EQ(body_of(c.body, &errors), c.dump) << c.body;
    EXPECT_EQ(errors, "") << c.body;
  }
}

TEST(QuickFuncsParser, ElifClausesKeepTheirOwnPositions) {
  Parsed p = parse("~f {\n if: a {}\n elif: b {} }");
  ASSERT_TRUE(p.section);
  const auto* outer = p.section->entries.at(0).body.at(0).as<Statement::If>();
  ASSERT_TRUE(outer && outer->elif_clauses.size() == 1);
  EXPECT_FALSE(outer->else_branch);
  EXPECT_EQ(outer->position, (Position{2, 2}));
  EXPECT_EQ(outer->elif_clauses[0].position, (Position{3, 2}));
}

// ---------------------------------------------------------------------------------------------
// Expressions

// Each row: the expression, its display text (binary operators parenthesised), and the kind of
// its top node where the display text alone does not tell.
TEST(QuickFuncsParser, Expressions) {
  struct Case {
    std::string source;
    std::string display;
    std::string kind = {};
  };
  const std::vector<Case> cases = {
      // Precedence and associativity.
      {"a + b * c ** d ** e", "(a + (b * (c ** (d ** e))))"},
      {"a - b - c", "((a - b) - c)"},
      {"a-1", "(a - 1)"},
      {"a < b == c < d", "((a < b) == (c < d))", "ComparisonOp"},
      {"x & y == z", "(x & (y == z))", "BitwiseOp"},
      {"a | b ^ c & d << 1", "(a | (b ^ (c & (d << 1))))"},
      {"a && b || c and d or e", "(((a && b) || (c and d)) or e)", "LogicalOp"},
      {"a % b %% c %& d &% e / f", "(((((a % b) %% c) %& d) &% e) / f)", "ArithmeticOp"},
      {"a ? b : c ? d : e", "a ? b : c ? d : e", "Conditional"},
      {"(a ? b : c) ? d : e", "(a ? b : c) ? d : e", "Conditional"},
      {"a or b ? c : d", "(a or b) ? c : d"},
      // Unary operators bind tighter than every binary one.
      {"not a and b", "(nota and b)"},
      {"-a ** 2", "(-a ** 2)"},
      {"--x", "--x", "UnaryOp"},
      {"!x", "!x"},
      {"~?x", "~?x"},
      // Literals.
      {"42", "42", "Value"},
      {"42L", "42L"},
      {"1.5", "1.5"},
      {"1.5f", "1.5f"},
      {"1.5e3", "1.5e3"},
      {"'single'", "\"single\""},
      {"null", "null"},
      {"true", "true"},
      {"#ff0000", "#ff0000"},
      {"2024-01-15", "2024-01-15"},
      // Names and calls: a name with ".name" parts is one dotted path, whatever it names.
      {"x", "x", "Identifier"},
      {"f(1)", "f(1)", "QuickFuncCall"},
      {"user.profile.name", "user.profile.name", "QualifiedIdentifier"},
      {"Math.max(1, 2)", "Math.max(1, 2)", "QualifiedIdentifier"},
      {"v.len()", "v.len()", "QualifiedIdentifier"},
      {"a.b[0]", "a.b[0]", "IndexAccess"},
      // Member chains on other primaries.
      {"\"abc\".len()", "\"abc\".len()", "InstanceMethodCall"},
      {"(x).y", "(x).y", "PropertyAccess"},
      {"arr[0].name", "arr[0].name", "PropertyAccess"},
      {"arr[0].name()", "arr[0].name()", "InstanceMethodCall"},
      {"f().g().h(1)", "f().g().h(1)", "InstanceMethodCall"},
      {"m[0](1)", "m[0].__call__(1)", "InstanceMethodCall"},
      {"(a + b) * 2", "(((a + b)) * 2)"},
      // Lambdas.
      {"(a, b) => a + b", "(a, b) => (a + b)", "Value"},
      {"(x) = > x", "(x) => x"},
      {"() => 1", "() => 1"},
      {"(x<int>) => x", "(x) => x"},
      // Collection literals and constructors.
      {"[1, x, [2]]", "[1, <ToEvaluate: x>, [2]]", "Value"},
      {"[1, 2,]", "[1, 2]"},
      {"{ a: 1, \"b\" = 2, }", "{a = 1, b = 2}"},
      {"{ a: x, b: m.n, c: f() }", "{a = x, b = m.n, c = <ToEvaluate: f()>}"},
      {"{ a<int>: 1 }", "{a = 1}"},
      {"b:(\"aGk=\")", "b:(\"aGk=\")"},
      {"b:()", "b:(\"\")"},
      {"r:(\"a+\")", "r:(\"a+\")"},
      {"t:(1, x)", "t:(<ToEvaluate: 1>, <ToEvaluate: x>)"},
      {"t:()", "t:()"},
  };
  for (const auto& c : cases) {
    Parsed p = parse("~f { return " + c.source + " }");
    const Expression* e = returned(p);
    ASSERT_NE(e, nullptr) << c.source;
    EXPECT_EQ(e->to_string(), c.display) << c.source;
    if (!c.kind.empty()) EXPECT_EQ(kind(*e), c.kind) << c.source;
    EXPECT_EQ(p.errors, "") << c.source;
  }
}

TEST(QuickFuncsParser, LambdaBlocksKeepTheirStatements) {
  Parsed p = parse("~f { return (x) => { let y = x * 2; return y } }");
  const Expression* e = returned(p);
  ASSERT_NE(e, nullptr);
  const auto* lambda = e->as<Expression::Value>()->value.as<AstValue::Lambda>();
  ASSERT_NE(lambda, nullptr);
  EXPECT_EQ(lambda->body->to_string(), "null");
  EXPECT_EQ(dump_block(lambda->statements), "{ let y = (x * 2); return y }");
  EXPECT_EQ(p.errors, "");
}

// A call applies to the value of any expression before it: `f(1)(2)` calls what f(1) gives.
// A literal is never called: a '(' after one starts the next statement.
TEST(QuickFuncsParser, ACallAppliesToAnyCalleeButALiteral) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"f(1)(2)", "{ f(1).__call__(2) }"},
      {"f()(1)(2)", "{ f().__call__(1).__call__(2) }"},
      {"o.get(\"k\")(1)", "{ o.get(\"k\").__call__(1) }"},
      {"[g][0](1)", "{ [<ToEvaluate: g>][0].__call__(1) }"},
      {"((x) => x)(3)", "{ ((x) => x).__call__(3) }"},
      {"1 (2)", "{ 1; (2) }"},
  };
  for (const auto& [source, expected] : cases) {
    std::string errors;
    EXPECT_EQ(body_of(source, &errors), expected) << source;
    EXPECT_EQ(errors, "") << source;
  }
}

// ---------------------------------------------------------------------------------------------
// Interpolated strings

// Placeholders are cut out of the string and parsed on their own; "{}" and escaped braces are
// text, written escaped in the template so that only slot markers read as slots; "{ }" is a
// null placeholder. A placeholder is lexed as code, so `{a-1}` subtracts.
TEST(QuickFuncsParser, InterpolatedStrings) {
  struct Case {
    std::string source;
    std::string template_;
    std::string expressions;  // display texts joined by " | "
  };
  const std::vector<Case> cases = {
      {R"($"Hello {name}, you are {age + 1}!")", "Hello {0}, you are {1}!", "name | (age + 1)"},
      {R"($"{a-1} {a - b} {first-name}")", "{0} {1} {2}", "(a - 1) | (a - b) | first-name"},
      {R"($"{} and { }")", R"(\{\} and {0})", "null"},
      {R"($"\{x\} {x}")", R"(\{x\} {0})", "x"},
      {R"($"\{0\} \\ {x}")", R"(\{0\} \\ {0})", "x"},
      {R"($"{user.name} {f(1, 2)} {xs[0]}")", "{0} {1} {2}", "user.name | f(1, 2) | xs[0]"},
      {R"($"plain")", "plain", ""},
  };
  for (const auto& c : cases) {
    Parsed p = parse("~f { return " + c.source + " }");
    const Expression* e = returned(p);
    ASSERT_NE(e, nullptr) << c.source;
    const auto* s = e->as<Expression::Value>()->value.as<AstValue::InterpolatedString>();
    ASSERT_NE(s, nullptr) << c.source;
    EXPECT_EQ(s->template_, c.template_) << c.source;
    std::string expressions;
    for (const auto& x : s->expressions) expressions += (expressions.empty() ? "" : " | ") + x.to_string();
    EXPECT_EQ(expressions, c.expressions) << c.source;
    EXPECT_EQ(p.errors, "") << c.source;
  }
}

// A placeholder that is not one whole expression is reported at its place in the placeholder.
TEST(QuickFuncsParser, MalformedPlaceholdersAreReported) {
  EXPECT_EQ(parse(R"(~f { return $"{a b}" })").errors,
            "QL000L1C3 Expected the end of the interpolated expression, found b");
  EXPECT_EQ(parse(R"(~f { return $"{a +}" })").errors, "QL000L1C4 Expected an expression, found end of input");
  EXPECT_EQ(parse(R"(~f { return $"{-}" })").errors, "QL000L1C2 Expected an expression, found end of input");
  EXPECT_EQ(parse(R"(~f { return $"{)}" })").errors, "QL000L1C1 Expected an expression, found )");
}

// ---------------------------------------------------------------------------------------------
// Errors

// Every syntax error is reported with its kind (the code's number) and position. In Halt mode
// the first report ends the parse with no section; in Continue mode the faulty construct is
// replaced or skipped and the rest is still parsed.
TEST(QuickFuncsParser, ErrorsInHaltAndContinue) {
  struct Case {
    std::string source;
    std::string first_error;
    std::string continued;  // the section parsed in Continue mode
  };
  const std::vector<Case> cases = {
      // Declarations and types.
      {"~<int> { } ~g { }", "QL001L1C14 Expected function name after '~'", "~g() => global {}"},
      {"~if { } ~g { }", "QL001L1C14 Expected function name after '~'", "~g() => global {}"},
      {"~f<int> ~g { }", "QL001L1C21 Expected '{' to open body of function 'f'", "~g() => global {}"},
      {"f { } ~g { }", "QL000L1C13 Expected '~' to start function definition, found f", "~g() => global {}"},
      {"~f<integer> { }", "QL002L1C16 Invalid type annotation 'integer'", "~f() => global {}"},
      {"~f<1> { }", "QL002L1C16 Expected type name inside '<>', found 1", "~f() => global {}"},
      {"~f<int { } ~g { }", "QL001L1C20 Expected '>' to close type annotation", ""},
      {"~f<int> => { }", "QL000L1C24 Expected scope identifier or 'global' after '=>', found {", "~f<int>() => {}"},
      {"~f => if, global { }", "QL000L1C19 Cannot use reserved keyword 'if' in scope path", ""},
      {"~f => a.if { }", "QL000L1C21 Expected identifier after '.' in path", ""},
      {"~f(int) { }", "QL001L1C16 Expected parameter name", ""},
      {"~f(a<integer>) { }", "QL002L1C18 Invalid parameter type 'integer'", "~f(a) => global {}"},
      {"~f(a<1>) { }", "QL002L1C18 Expected type keyword inside '<>', found 1", "~f(a) => global {}"},
      {"~f(a<int) { }", "QL001L1C21 Expected '>' to close parameter type annotation", "~f(a<int>) => global {}"},
      {"~f(a b) { }", "QL001L1C18 Expected ')' after the parameters, found the name 'b'", ""},
      {"~f<array<integer>> { }",
       "QL002L1C22 Unknown element type 'integer' in typed collection annotation; valid types: int, long, float, "
       "double, string, bool, hex, blob, regex, object, date, timestamp, enum, any, array, tuple",
       "~f<array>() => global {}"},
      {"~f<array<1>> { }", "QL002L1C22 Expected element type keyword inside typed collection, found `1`", ""},
      {"~f<array<int { }", "QL001L1C26 Expected '>' to close array element type (e.g. <array<int>>)", ""},
      {"~f<tuple<int { }", "QL001L1C26 Expected '>' to close tuple element types (e.g. <tuple<int,bool>>)", ""},
      // Statements.
      {"~f { log = 1 }", "QL001L1C22 Expected ':' after 'log'", "~f() => global { null; 1 }"},
      {"~f { const mut x = 1 }", "QL006L1C24 'const' declarations cannot be mutable — use 'let mut' instead",
       "~f() => global { const x = 1 }"},
      {"~f { let x }", "QL001L1C24 Expected '=' after variable declaration 'x'", "~f() => global { null }"},
      {"~f { let 1 }", "QL001L1C22 Expected variable name after 'let'", "~f() => global { null; 1 }"},
      {"~f { if x > 1 { } }", "QL001L1C21 Expected ':' after 'if': the form is `if: condition { ... }`",
       "~f() => global { if false {}; (x > 1); {} }"},
      {"~f { if: a return 1 }", "QL001L1C24 Expected '{' or 'then' after if condition",
       "~f() => global { if a {}; return 1 }"},
      {"~f { if: a {} elif: b return 1 }", "QL001L1C35 Expected '{' after elif condition",
       "~f() => global { if a {}; return 1 }"},
      {"~f { chk: v { 1 then x } }", "QL000L1C27 Expected '->' to begin switch case", "~f() => global { chk v { } }"},
      {"~f { chk: v { -> 1 x } }", "QL001L1C32 Expected 'then', '=>', or '{' after switch case value", ""},
      {"~f { chk v { } }", "QL001L1C22 Expected ':' after 'chk': the form is `chk: value { -> case then ... }`", ""},
      {"~f { if: a {} elif b {} }", "QL001L1C32 Expected ':' after 'elif': the form is `elif: condition { ... }`",
       ""},
      // The section's own ')' is no statement: the block left open is told where it ends.
      {"~f { return 1", "QL001L1C25 Expected '}'", "~f() => global { return 1 }"},
      {"~f { if: a { return 1 }", "QL001L1C35 Expected '}'", "~f() => global { if a { return 1 } }"},
      // Expressions.
      {"~f { return 1 + }", "QL000L1C29 Expected an expression, found }", "~f() => global { return (1 + null) }"},
      {"~f { return ~g(1) }", "QL000L1C25 Expected an expression, found ~", "~f() => global { return null; g(1) }"},
      {"~f { y = x >>= 1 }", "QL000L1C24 Expected an expression, found >>=", "~f() => global { y = x; null; 1 }"},
      {"~f { x = (1 }", "QL001L1C25 Expected ')'", "~f() => global { x = null }"},
      {"~f { return a ? b }", "QL001L1C31 Expected ':' in ternary expression", "~f() => global { return a }"},
      {"~f { return a. }", "QL000L1C28 Expected identifier after '.'", "~f() => global { return a }"},
      {"~f { return f(1, 2,) }", "QL000L1C32 Trailing comma in function arguments", "~f() => global { return f(1, 2) }"},
      {"~f { return f(1 }", "QL001L1C29 Expected ')'", "~f() => global { return f(1) }"},
      {"~f { return (a, 1) => a }", "QL000L1C29 Expected parameter name in lambda", ""},
      {"~f { return (a) = b }", "QL001L1C31 Expected '>'", "~f() => global { return null; b }"},
      {"~f { return (a) => { return a }", "QL001L1C43 Expected '}'", ""},
      {"~f { return { 'c': 1 } }", "QL000L1C27 Expected property name, found c", "~f() => global { return {} }"},
      {"~f { return { a 1 } }", "QL001L1C29 Expected ':' or '=' after property 'a'", "~f() => global { return {} }"},
      {"~f { return [1, 2 }", "QL001L1C31 Expected ']'", "~f() => global { return [1, 2] }"},
      {"~f { return b:(1 }", "QL001L1C30 Expected ')'", "~f() => global { return null }"},
  };
  for (const auto& c : cases) {
    Parsed halt = parse(c.source, kHalt);
    EXPECT_EQ(dump(halt.section), "<none>") << c.source;
    EXPECT_EQ(halt.errors, c.first_error) << c.source;
    Parsed cont = parse(c.source, kContinue);
    EXPECT_EQ(cont.errors.substr(0, cont.errors.find(" | ")), c.first_error) << c.source;
    if (!c.continued.empty()) EXPECT_EQ(dump(cont.section), c.continued) << c.source << "\n" << cont.errors;
    // Recover skips no further than Continue here: the grammar resumes at the next token.
    Parsed recovered = parse(c.source, ErrorHandlingMode::Recover);
    EXPECT_EQ(dump(recovered.section), dump(cont.section)) << c.source;
    EXPECT_EQ(recovered.errors, cont.errors) << c.source;
  }
}

// ---------------------------------------------------------------------------------------------
// Nesting limits

const std::string kTooDeep = "Maximum nesting depth (64) exceeded.";

/// The node depth of a function's tree, read from its debug text: every node opens one brace
/// level ("Name { ... }"), and so does the `Position` at the bottom.
std::size_t tree_depth(const QuickFunctionDecl& f) {
  std::string text;
  f.fmt_debug(text);
  std::size_t depth = 0, deepest = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '\\') ++i;
      else if (c == '"') quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == '}') {
      --depth;
    }
  }
  return deepest - 1;  // the Position level
}

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

/// `open` n times, then `middle`, then `close` n times.
std::string nested(std::string_view open, std::string_view middle, std::string_view close, std::size_t n) {
  return repeat(open, n) + std::string(middle) + repeat(close, n);
}

// Each pair of parentheses is two levels (the parenthesised expression and the expression
// inside): in a statement's value 31 pairs fit, the 32nd is reported at the innermost
// expression and the function is dropped.
TEST(QuickFuncsNesting, ParenthesesCountTwoLevels) {
  Parsed fits = parse("~f { return " + nested("(", "x", ")", 31) + " }");
  EXPECT_EQ(fits.errors, "");
  ASSERT_TRUE(fits.section);
  EXPECT_EQ(fits.section->entries.size(), 1u);

  Parsed over = parse("~f { return " + nested("(", "x", ")", 32) + " } ~g { }");
  EXPECT_EQ(over.errors, "QL000L1C57 Maximum nesting depth (64) exceeded. Consider flattening this expression.");
  EXPECT_EQ(dump(over.section), "~g() => global {}");
  EXPECT_EQ(parse("~f { return " + nested("(", "x", ")", 32) + " } ~g { }", kHalt).section, std::nullopt);
}

// Every construct that nests counts toward the limit of its kind (expressions, statement
// branches): the deepest accepted input of each stays within the tree bound, one level more is
// reported once and drops the function.
TEST(QuickFuncsNesting, EachNestingConstructHasALimit) {
  struct Case {
    std::string name;
    std::function<std::string(std::size_t)> body;  // the body of `~f { ... }` nested n deep
    std::size_t fits;                               // accepted at this n
    std::size_t refused;                            // reported at this n
  };
  const std::vector<Case> cases = {
      {"unary", [](std::size_t n) { return "return " + repeat("- ", n) + "x"; }, 63, 64},
      {"doubled unary", [](std::size_t n) { return "return " + repeat("--", n) + "x"; }, 31, 32},
      {"not", [](std::size_t n) { return "return " + repeat("not ", n) + "x"; }, 63, 64},
      {"calls", [](std::size_t n) { return "return " + nested("f(", "1", ")", n); }, 31, 32},
      {"arrays", [](std::size_t n) { return "return " + nested("[", "1", "]", n); }, 31, 32},
      {"objects", [](std::size_t n) { return "return " + nested("{a: ", "1", "}", n); }, 31, 32},
      {"lambdas", [](std::size_t n) { return "return " + repeat("(x) => ", n) + "x"; }, 63, 64},
      {"constructors", [](std::size_t n) { return "return " + nested("b:(", "1", ")", n); }, 63, 64},
      {"right-associative power", [](std::size_t n) { return "return x" + repeat(" ** x", n); }, 63, 64},
      {"ternaries", [](std::size_t n) { return "return " + repeat("a ? b : ", n) + "c"; }, 63, 64},
      {"if blocks", [](std::size_t n) { return nested("if: a { ", "x", " }", n); }, 64, 65},
      {"then branches", [](std::size_t n) { return repeat("if: a then ", n) + "x"; }, 64, 65},
      {"else branches", [](std::size_t n) { return repeat("if: a { } else ", n) + "x"; }, 64, 65},
      {"switch cases", [](std::size_t n) { return nested("chk: v { -> 1 { ", "x", " } }", n); }, 64, 65},
      {"lambda blocks", [](std::size_t n) { return nested("return (x) => { ", "x", " }", n); }, 47, 48},
      {"sums of parentheses", [](std::size_t n) { return "return " + nested("(", "x", " + x)", n); }, 31, 32},
  };
  for (const auto& c : cases) {
    Parsed fits = parse("~f { " + c.body(c.fits) + " }");
    EXPECT_EQ(fits.errors, "") << c.name;
    ASSERT_TRUE(fits.section && fits.section->entries.size() == 1) << c.name;
    EXPECT_LE(tree_depth(fits.section->entries[0]), kMaxAstDepth) << c.name;

    Parsed over = parse("~f { " + c.body(c.refused) + " }");
    EXPECT_EQ(over.errors.find(" | "), std::string::npos) << c.name << ": " << over.errors;
    EXPECT_NE(over.errors.find(kTooDeep), std::string::npos) << c.name << ": " << over.errors;
    EXPECT_EQ(dump(over.section), "") << c.name;
  }
}

// Chains wrap what they built in a loop, as written: `elif` clauses stay a flat list of their
// `if`, operator runs and member, index and call links are walked in a loop by every later
// stage. No nesting limit applies to their length.
TEST(QuickFuncsNesting, ChainsHaveNoNestingLimit) {
  constexpr std::size_t n = 5000;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"if: a { }" + repeat(" elif: a { }", n), "if a {}" + repeat(" elif a {}", n)},
      {"return x" + repeat(" + x", n), "return " + repeat("(", n) + "x" + repeat(" + x)", n)},
      {"return f()" + repeat(".g()", n), "return f()" + repeat(".g()", n)},
      {"return x" + repeat("[0]", n), "return x" + repeat("[0]", n)},
      {"return (x)" + repeat(".p", n), "return (x)" + repeat(".p", n)},
  };
  for (const auto& [body, expected] : cases) {
    Parsed p = parse("~f { " + body + " }");
    EXPECT_EQ(p.errors, "") << body.substr(0, 40);
    ASSERT_TRUE(p.section && p.section->entries.size() == 1) << body.substr(0, 40);
    EXPECT_EQ(body_of(body), "{ " + expected + " }") << body.substr(0, 40);
  }
}

// A placeholder is parsed inside the string's expression: the levels around it count.
TEST(QuickFuncsNesting, PlaceholdersContinueTheHostsDepth) {
  EXPECT_EQ(parse("~f { return $\"{" + nested("(", "x", ")", 30) + "}\" }").errors, "");
  EXPECT_NE(parse("~f { return [$\"{" + nested("(", "x", ")", 31) + "}\"] }").errors.find(kTooDeep),
            std::string::npos);
}

// Input a hundred thousand levels deep is an error, never a stack overflow, and a chain a
// hundred thousand links long parses and is dropped: each case runs in a child process, so
// that a regression fails the test instead of ending the run.
TEST(QuickFuncsNestingDeathTest, HundredThousandLevelsAreAnError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr std::size_t n = 100000;
  const std::vector<std::string> bodies = {
      "return " + nested("(", "x", ")", n),
      "return " + repeat("-", n) + "x",
      "return " + repeat("! ", n) + "x",
      "return " + nested("f(", "1", ")", n),
      "return " + nested("[", "1", "]", n),
      "return " + nested("{a: ", "1", "}", n),
      "return " + repeat("(x) => ", n) + "x",
      "return " + nested("t:(", "1", ")", n),
      "return x" + repeat(" ** x", n),
      "return " + repeat("a ? b : ", n) + "c",
      nested("if: a { ", "x", " }", n),
      repeat("if: a then ", n) + "x",
      nested("chk: v { -> 1 { ", "x", " } }", n),
      nested("return (x) => { ", "x", " }", n),
      "return $\"{" + nested("(", "x", ")", n) + "}\"",
  };
  for (const auto& body : bodies) {
    const std::string source = "~f { " + body + " } ~g { return 1 }";
    EXPECT_EXIT(
        {
          Parsed p = parse(source);
          const bool reported = p.errors.find(kTooDeep) != std::string::npos;
          std::exit(reported && dump(p.section) == "~g() => global { return 1 }" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << body.substr(0, 40);
  }
  const std::vector<std::string> chains = {
      "return x" + repeat(" + x", n),
      "return f()" + repeat(".g()", n),
      "return x" + repeat("[0]", n),
      "if: a { }" + repeat(" elif: a { }", n),
  };
  for (const auto& body : chains) {
    const std::string source = "~f { " + body + " } ~g { return 1 }";
    EXPECT_EXIT(
        {
          Parsed p = parse(source);
          std::exit(p.errors.empty() && p.section && p.section->entries.size() == 2 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << body.substr(0, 40);
  }
}

// Mixed constructs nested at random stay within the tree bound when accepted and are reported
// when not; nothing in between.
TEST(QuickFuncsNesting, RandomNestingStaysWithinTheTreeBound) {
  std::mt19937 rng(20261212);
  auto pick = [&rng](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  std::function<std::string(std::size_t)> expression = [&](std::size_t depth) -> std::string {
    if (depth == 0) return "x";
    const std::string inner = expression(depth - 1);
    switch (pick(12)) {
      case 0: return "(" + inner + ")";
      case 1: return "-" + inner;
      case 2: return inner + " + y * z";
      case 3: return "f(" + inner + ", 1)";
      case 4: return "[" + inner + "]";
      case 5: return "{k: " + inner + "}";
      case 6: return "(a) => (" + inner + ")";
      case 7: return "b:(" + inner + ")";
      case 8: return "c ? " + inner + " : d";
      case 9: return "(" + inner + ").m(1)[0]";
      case 10: return "t:(" + inner + ")";
      default: return "(q) => { return " + inner + " }";
    }
  };
  std::function<std::string(std::size_t)> statement = [&](std::size_t depth) -> std::string {
    if (depth == 0 || pick(3) == 0) return "return " + expression(pick(70));
    const std::string inner = statement(depth - 1);
    switch (pick(4)) {
      case 0: return "if: c { " + inner + " }";
      case 1: return "if: c then " + inner;
      case 2: return "if: c { } elif: d { } else { " + inner + " }";
      default: return "chk: v { -> 1 => " + inner + " }";
    }
  };
  std::size_t accepted = 0, refused = 0;
  for (int i = 0; i < 300; ++i) {
    const std::string body = statement(pick(40));
    Parsed p = parse("~f { " + body + " }");
    ASSERT_TRUE(p.section);
    if (p.section->entries.size() == 1) {
      ++accepted;
      EXPECT_EQ(p.errors, "") << body;
      EXPECT_LE(tree_depth(p.section->entries[0]), kMaxAstDepth) << body;
    } else {
      ++refused;
      EXPECT_NE(p.errors.find(kTooDeep), std::string::npos) << body << "\n" << p.errors;
    }
  }
  // Both sides of the limit were exercised.
  EXPECT_GT(accepted, 0u);
  EXPECT_GT(refused, 0u);
}

// ---------------------------------------------------------------------------------------------
// Guards

// Declarations and statements draw on one budget of three per token; when it is spent the
// parse ends and says so once (a silent stop would lose the rest of the section).
TEST(QuickFuncsParser, IterationBudgetIsReportedOnce) {
  const std::vector<Token> tokens = {
      Token(TokenType::symbol('('), 1, 1, SectionKind::QuickFuncs),
      Token(TokenType::symbol(')'), 1, 2, SectionKind::QuickFuncs),
      Token(TokenType::bare(TokenKind::EndOfFile), 1, 3, SectionKind::NoSection),
  };
  auto em = ErrorManager::new_shared();
  em->set_log_sink([](std::string_view) {});
  quickfuncs_parsing::QuickFuncsParser parser(tokens, kContinue, DebugMode::Off, em);
  for (std::size_t i = 0; i < tokens.size() * quickfuncs_parsing::kIterationsPerToken; ++i) {
    ASSERT_TRUE(parser.count_iteration());
  }
  EXPECT_FALSE(parser.count_iteration());
  EXPECT_FALSE(parser.count_iteration());
  EXPECT_TRUE(parser.stopping());
  EXPECT_EQ(dump_errors(*em), "QL013L1C1 Maximum iterations (9) exceeded — emergency loop termination (token-based: 9)");
}

// A generated one-line source keeps its reports small: the source line shown with an error is
// cut at a fixed length, and an error far along the line shows none.
TEST(QuickFuncsParser, ReportsCopyAtMostOneBoundedSourceLine) {
  auto em = ErrorManager::new_shared();
  em->set_log_sink([](std::string_view) {});
  testing_support::silence_process_manager();
  const std::string body = "~f { return ) " + repeat("x = 1; ", 2000) + "} ~g { return ) }";
  Lexer lexer(std::make_shared<const std::string>("@QUICKFUNCS(" + body + ")"), ErrorManagerSettings{}, em);
  TokenizeResult lexed = std::move(lexer).tokenize();
  std::vector<Token> tokens(lexed.tokens.begin() + 1, lexed.tokens.end());
  ErrorManagerSettings settings;
  settings.error_handling = kContinue;
  ASSERT_TRUE(QuickFuncsSectionParser(tokens, settings, em).parse());
  const auto errors = em->parser_errors();
  ASSERT_EQ(errors.size(), 2u);
  ASSERT_TRUE(errors[0].source_line);
  EXPECT_EQ(errors[0].source_line->size(), quickfuncs_parsing::kMaxSourceLineBytes);
  EXPECT_EQ(errors[0].source_line->substr(0, 26), "            (~f { return )");
  EXPECT_GT(errors[1].column, quickfuncs_parsing::kMaxSourceLineBytes);
  EXPECT_FALSE(errors[1].source_line);

  // The cut never splits a character: with the two-byte characters at either parity against
  // the cap, the line stays valid UTF-8 and ends just before the character it would split.
  for (const std::string_view pad : {"", "x"}) {
    auto wide_em = ErrorManager::new_shared();
    wide_em->set_log_sink([](std::string_view) {});
    const std::string text = "~f { return ) \"" + std::string(pad) + repeat("\u00e9", 600) + "\" }";
    Lexer wide_lexer(std::make_shared<const std::string>("@QUICKFUNCS(" + text + ")"), ErrorManagerSettings{}, wide_em);
    TokenizeResult wide = std::move(wide_lexer).tokenize();
    std::vector<Token> wide_tokens(wide.tokens.begin() + 1, wide.tokens.end());
    ASSERT_TRUE(QuickFuncsSectionParser(wide_tokens, settings, wide_em).parse());
    const auto wide_errors = wide_em->parser_errors();
    ASSERT_FALSE(wide_errors.empty());
    ASSERT_TRUE(wide_errors[0].source_line);
    const std::string& line = *wide_errors[0].source_line;
    EXPECT_TRUE(is_valid_utf8(line)) << pad.size();
    EXPECT_GE(line.size(), quickfuncs_parsing::kMaxSourceLineBytes - 1);
    EXPECT_LE(line.size(), quickfuncs_parsing::kMaxSourceLineBytes);
  }
}

// Progress lines are written at Debug level only when debug output is on.
TEST(QuickFuncsParser, DebugLines) {
  Parsed on = parse("~f<int>(a) { return a }", kContinue, DebugMode::Regular);
  auto logged = [&on](std::string_view text) {
    for (const auto& line : on.log)
      if (line.find("[Debug]") != line.npos && line.find(text) != line.npos) return true;
    return false;
  };
  EXPECT_TRUE(logged("QuickFunctions parser: 15 tokens, strategy: Continue"));
  EXPECT_TRUE(logged("QuickFunctions: parsing 'f'"));
  EXPECT_TRUE(logged("QuickFunctions: 'f' done — return=int, params=1, stmts=1"));
  EXPECT_TRUE(logged("QuickFunctions: section complete, 1 functions"));
  Parsed off = parse("~f<int>(a) { return a }");
  EXPECT_TRUE(off.log.empty());
}

}  // namespace
}  // namespace zelk

namespace zelk {
namespace {

// Where one fault makes two reports, the second names what was being read; in Continue
// both are kept, in this order. Depth reports name the construct that went too deep.
TEST(QuickFuncsParser, SecondReportsNameTheConstruct) {
  struct Case {
    std::string source;
    std::string errors;  // every report of the Continue parse
  };
  const std::vector<Case> cases = {
      {"~f { return f(1 }", "QL001L1C29 Expected ')' | QL001L1C29 Expected ')' after function arguments"},
      {"~f { return (a b) => a }",
       "QL001L1C28 Expected ')' | QL001L1C28 Expected ')' after lambda parameters | QL001L1C28 Expected '=>' after "
       "lambda parameters | QL000L1C29 Expected an expression, found ) | QL000L1C31 Expected an expression, found =>"},
      {"~f { return (a) = b }", "QL001L1C31 Expected '>' | QL001L1C31 Expected '=>' after lambda parameters"},
      // The lambda's block and the function's block both lack their '}'.
      {"~f { return (a) => { return a", "QL001L1C41 Expected '}' to close lambda block | QL001L1C41 Expected '}'"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.source).errors, c.errors) << c.source;
  // The level past the limit names what opened it: an argument list the call chain, a
  // collection literal the data structure, anything else the expression. (A leading unary
  // minus moves the 65th level from the expression inside onto the construct.)
  const std::vector<std::pair<std::string, std::string>> depth = {
      {"-" + nested("f(", "1", ")", 32), "Consider flattening this call chain."},
      {"-" + nested("[", "1", "]", 32), "Consider flattening your data structure."},
      {"-" + nested("{a: ", "1", "}", 32), "Consider flattening your data structure."},
      {nested("f(", "1", ")", 32), "Consider flattening this expression."},
  };
  for (const auto& [value, advice] : depth) {
    const std::string errors = parse("~f { return " + value + " }").errors;
    EXPECT_NE(errors.find(kTooDeep + " " + advice), std::string::npos) << value.substr(0, 8) << ": " << errors;
  }
}

}  // namespace
}  // namespace zelk
