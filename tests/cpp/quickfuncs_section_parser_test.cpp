#include "Compiler/Core/SectionParsers/quickfuncs_section_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
// "if c { ... } else { ... }", "chk v { -> 1 { ... } -> miss { ... } }", "log: x".
std::string dump_statement(const Statement& s) {
  if (auto* r = s.as<Statement::Return>()) return "return " + r->value.to_string();
  if (auto* i = s.as<Statement::If>()) {
    std::string out = "if " + i->condition.to_string() + " " + dump_block(i->then_branch);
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

}  // namespace
}  // namespace zelk
