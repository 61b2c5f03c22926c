#include "Compiler/AST/ast_children.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace zelk {
namespace {

Expression id(std::string name) { return Expression::Identifier{std::move(name)}; }

// The direct children of `e` in visiting order: expressions by their display text, a
// literal value as "value:<text>".
std::vector<std::string> children(const Expression& e) {
  std::vector<std::string> out;
  for_each_child_expression(
      e, [&](const Expression& child) { out.push_back(child.to_string()); },
      [&](const AstValue& v) { out.push_back("value:" + v.to_string()); });
  return out;
}

struct ChildCase {
  std::string name;
  Expression expr;
  std::vector<std::string> expected;
};

// Every node kind that holds children hands each of them over once, in source order; leaves
// and missing (null) children give nothing. A kind left out of the helper would show here as
// an empty list, and every walk built on it would silently stop at that kind.
TEST(AstChildren, ExpressionKindsInSourceOrder) {
  std::vector<ChildCase> cases;
  auto row = [&cases](std::string name, Expression e, std::vector<std::string> expected) {
    cases.push_back({std::move(name), std::move(e), std::move(expected)});
  };
  using E = Expression;
  row("identifier", id("a"), {});
  row("config access", E::ConfigAccess{"k"}, {});
  row("enum access", E::EnumAccess{std::nullopt, "Color", "Red"}, {});
  row("object access", E::ObjectAccess{{"a", "b"}}, {});
  row("dotted name", E::QualifiedIdentifier{{"a", "b"}, std::nullopt}, {});
  row("called dotted name", E::QualifiedIdentifier{{"a", "b"}, node_list<Expression>(id("x"), id("y"))}, {"x", "y"});
  row("function call", E::FunctionCall{"f", node_list<Expression>(id("x"), id("y"))}, {"x", "y"});
  row("quickfunc call", E::QuickFuncCall{"f", node_list<Expression>(id("x"))}, {"x"});
  row("QEL function call", E::QelFunctionCall{"f", node_list<Expression>(id("x"))}, {"x"});
  row("static method", E::StaticMethodCall{"M", "f", node_list<Expression>(id("x"))}, {"x"});
  row("static function", E::StaticFunction{"M", "f", node_list<Expression>(id("x"))}, {"x"});
  row("imported call", E::ImportedFunctionCall{"ns", "f", node_list<Expression>(id("x"))}, {"x"});
  row("instance method", E::InstanceMethodCall{boxed(id("o")), "m", node_list<Expression>(id("x"), id("y"))},
      {"o", "x", "y"});
  row("builtin with arguments", E::BuiltinFunction{boxed(id("o")), "len", node_list<Expression>(id("x"))},
      {"o", "x"});
  row("builtin without arguments", E::BuiltinFunction{boxed(id("o")), "len", std::nullopt}, {"o"});
  row("arithmetic", E::ArithmeticOp{boxed(id("l")), "+", boxed(id("r"))}, {"l", "r"});
  row("bitwise", E::BitwiseOp{boxed(id("l")), "&", boxed(id("r"))}, {"l", "r"});
  row("comparison", E::ComparisonOp{boxed(id("l")), "<", boxed(id("r"))}, {"l", "r"});
  row("logical", E::LogicalOp{boxed(id("l")), "&&", boxed(id("r"))}, {"l", "r"});
  row("missing operand", E::ArithmeticOp{nullptr, "+", boxed(id("r"))}, {"r"});
  row("unary", E::UnaryOp{"-", boxed(id("x"))}, {"x"});
  row("property", E::PropertyAccess{boxed(id("o")), "p"}, {"o"});
  row("index", E::IndexAccess{boxed(id("o")), boxed(id("i"))}, {"o", "i"});
  row("value", E::Value{AstValue::Integer{5}}, {"value:5"});
  row("parenthesized", E::Parenthesized{boxed(id("x"))}, {"x"});
  row("conditional", E::Conditional{boxed(id("c")), boxed(id("t")), boxed(id("f"))}, {"c", "t", "f"});
  row("type cast", E::TypeCast{boxed(id("x")), DataType::Int}, {"x"});
  for (const ChildCase& c : cases) EXPECT_EQ(children(c.expr), c.expected) << c.name;
}

// A value hands over its child values and its embedded expressions; a lambda is left to the
// caller, since its parameters shadow names in its body.
TEST(AstChildren, ValueKinds) {
  auto collect = [](const AstValue& v) {
    std::vector<std::string> out;
    for_each_child_value(
        v, [&](const AstValue& child) { out.push_back("value:" + child.to_string()); },
        [&](const Expression& x) { out.push_back(x.to_string()); });
    return out;
  };
  using V = AstValue;
  const std::vector<std::string> one_two = {"value:1", "value:2"};
  EXPECT_EQ(collect(V::Array{node_list<AstValue>(V::Integer{1}, V::Integer{2})}), one_two);
  EXPECT_EQ(collect(V::NestedArray{node_list<AstValue>(V::Integer{1}, V::Integer{2}), 2}), one_two);
  EXPECT_EQ(collect(V::PrefixedConstructor{"b", node_list<AstValue>(V::Integer{1}, V::Integer{2})}), one_two);
  EXPECT_EQ(collect(V::Range{boxed(AstValue(V::Integer{1})), boxed(AstValue(V::Integer{2}))}), one_two);
  std::vector<ObjectProperty> properties;
  properties.push_back(ObjectProperty{"a", V::Integer{1}});
  properties.push_back(ObjectProperty{"b", V::Integer{2}});
  EXPECT_EQ(collect(V::Object{std::move(properties)}), one_two);
  EXPECT_EQ(collect(V::InterpolatedString{"{} {}", node_list<Expression>(id("x"), id("y"))}),
            (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(collect(V::QuickFuncCall{"f", node_list<Expression>(id("x"))}), (std::vector<std::string>{"x"}));
  EXPECT_EQ(collect(V::Expression{boxed(id("x"))}), (std::vector<std::string>{"x"}));
  EXPECT_TRUE(collect(V::Lambda{{"p"}, boxed(id("p")), {}}).empty());
  EXPECT_TRUE(collect(V::Identifier{"x"}).empty());
}

// A switch hands over its subject, then each case value with its statements, then the
// default's statements; with CaseValues::Skip the case values are left out.
TEST(AstChildren, SwitchCaseValuesByOption) {
  std::vector<SwitchCase> cases;
  cases.push_back(SwitchCase{AstValue::Integer{1}, node_list<Statement>(Statement::Log{id("one")})});
  cases.push_back(SwitchCase{AstValue::Integer{2}, node_list<Statement>(Statement::Log{id("two")})});
  SwitchCase fallback{AstValue::Null{}, node_list<Statement>(Statement::Log{id("other")})};
  const Statement s = Statement::Switch{id("k"), std::move(cases), std::move(fallback)};
  auto collect = [&s](CaseValues case_values) {
    std::vector<std::string> out;
    for_each_child_of_statement(
        s, [&](const Statement& child) { out.push_back("statement:" + child.as<Statement::Log>()->value.to_string()); },
        [&](const Expression& x) { out.push_back(x.to_string()); },
        [&](const AstValue& v) { out.push_back("value:" + v.to_string()); }, case_values);
    return out;
  };
  EXPECT_EQ(collect(CaseValues::Visit), (std::vector<std::string>{"k", "value:1", "statement:one", "value:2",
                                                                  "statement:two", "statement:other"}));
  EXPECT_EQ(collect(CaseValues::Skip),
            (std::vector<std::string>{"k", "statement:one", "statement:two", "statement:other"}));
}

}  // namespace
}  // namespace zelk
