// Copies, equality, positions and debug texts of the value, expression and statement nodes.
#include "Compiler/AST/ast_nodes.h"

#include "Compiler/AST/node_fields.h"

namespace zelk {
namespace ast_detail {
namespace {

ZELK_NODE_FIELDS(CompatibilityResult::Compatible);
ZELK_NODE_FIELDS(CompatibilityResult::CompatibleWithWarnings, warnings);
ZELK_NODE_FIELDS(CompatibilityResult::Incompatible, reason, required_version);
ZELK_NODE_FIELDS(CompatibilityResult::Deprecated, message, suggested_alternative);

ZELK_NODE_FIELDS(AstValue::Integer, value, position);
ZELK_NODE_FIELDS(AstValue::Long, value, position);
ZELK_NODE_FIELDS(AstValue::Float, value, position);
ZELK_NODE_FIELDS(AstValue::Double, value, position);
ZELK_NODE_FIELDS(AstValue::ScientificNotation, value, position);
ZELK_NODE_FIELDS(AstValue::String, value, position);
ZELK_NODE_FIELDS(AstValue::Boolean, value, position);
ZELK_NODE_FIELDS(AstValue::InterpolatedString, template_, expressions, position);
ZELK_NODE_FIELDS(AstValue::HexColor, value, position);
ZELK_NODE_FIELDS(AstValue::Date, value, position);
ZELK_NODE_FIELDS(AstValue::Timestamp, value, position);
ZELK_NODE_FIELDS(AstValue::Null, position);
ZELK_NODE_FIELDS(AstValue::Array, values, position);
ZELK_NODE_FIELDS(AstValue::NestedArray, values, level, position);
ZELK_NODE_FIELDS(AstValue::Object, properties, position);
ZELK_NODE_FIELDS(AstValue::PrefixedConstructor, prefix, arguments, position);
ZELK_NODE_FIELDS(AstValue::EnumValue, enum_name, value, position);
ZELK_NODE_FIELDS(AstValue::Identifier, value, position);
ZELK_NODE_FIELDS(AstValue::QuickFuncCall, function_name, arguments, position);
ZELK_NODE_FIELDS(AstValue::Expression, expr, position);
ZELK_NODE_FIELDS(AstValue::Range, start, end, position);
ZELK_NODE_FIELDS(AstValue::Lambda, parameters, body, statements, position);
ZELK_NODE_FIELDS(AstValue::ParseError, message, position);
ZELK_NODE_FIELDS(AstValue::Error, message, position);
ZELK_NODE_FIELDS(AstValue::UnknownElement, element_type, element_name, element_data, compatibility_result);
ZELK_NODE_FIELDS(AstValue::Unknown, element, position);

ZELK_NODE_FIELDS(Expression::Identifier, name, position);
ZELK_NODE_FIELDS(Expression::QualifiedIdentifier, parts, arguments, position);
ZELK_NODE_FIELDS(Expression::FunctionCall, name, arguments, position);
ZELK_NODE_FIELDS(Expression::QuickFuncCall, name, arguments, position);
ZELK_NODE_FIELDS(Expression::QelFunctionCall, function_name, arguments, position);
ZELK_NODE_FIELDS(Expression::StaticMethodCall, object_name, method_name, arguments, position);
ZELK_NODE_FIELDS(Expression::InstanceMethodCall, instance, method_name, arguments, position);
ZELK_NODE_FIELDS(Expression::BuiltinFunction, target, method, arguments, position);
ZELK_NODE_FIELDS(Expression::StaticFunction, class_name, method, arguments, position);
ZELK_NODE_FIELDS(Expression::ImportedFunctionCall, namespace_name, function_name, arguments, position);
ZELK_NODE_FIELDS(Expression::ArithmeticOp, left, operator_, right, position);
ZELK_NODE_FIELDS(Expression::BitwiseOp, left, operator_, right, position);
ZELK_NODE_FIELDS(Expression::ComparisonOp, left, operator_, right, position);
ZELK_NODE_FIELDS(Expression::LogicalOp, left, operator_, right, position);
ZELK_NODE_FIELDS(Expression::UnaryOp, operator_, operand, position);
ZELK_NODE_FIELDS(Expression::ConfigAccess, key, position);
ZELK_NODE_FIELDS(Expression::EnumAccess, namespace_name, enum_name, value, position);
ZELK_NODE_FIELDS(Expression::ObjectAccess, path, position);
ZELK_NODE_FIELDS(Expression::PropertyAccess, object, property, position);
ZELK_NODE_FIELDS(Expression::IndexAccess, object, index, position);
ZELK_NODE_FIELDS(Expression::Value, value, position);
ZELK_NODE_FIELDS(Expression::Parenthesized, expression, position);
ZELK_NODE_FIELDS(Expression::Conditional, condition, true_value, false_value, position);
ZELK_NODE_FIELDS(Expression::TypeCast, expression, target_type, position);

ZELK_NODE_FIELDS(ObjectProperty, key, value, position);
ZELK_NODE_FIELDS(SwitchCase, case_value, statements, position);

ZELK_NODE_FIELDS(Statement::Return, value, position);
ZELK_NODE_FIELDS(Statement::If, condition, then_branch, else_branch, position);
ZELK_NODE_FIELDS(Statement::Switch, expression, cases, default_case, position);
ZELK_NODE_FIELDS(Statement::Assignment, variable, value, position);
ZELK_NODE_FIELDS(Statement::ArithmeticAssignment, variable, operator_, value, position);
ZELK_NODE_FIELDS(Statement::ObjectCreation, variable, object, position);
ZELK_NODE_FIELDS(Statement::Log, value, position);
ZELK_NODE_FIELDS(Statement::ExpressionStatement, expression, position);
ZELK_NODE_FIELDS(Statement::VariableDeclaration, declaration_type, is_mutable, variable_name, data_type, value,
                 position);

template <class Variant>
Position position_of(const Variant& node) {
  return std::visit([](const auto& alt) { return alt.position; }, node);
}

template <class Node>
std::string debug_string(const Node& node) {
  std::string s;
  node.fmt_debug(s);
  return s;
}

// A vector of nodes must move its elements when it grows; a throwing move would make it
// fall back to the deleted copies.
static_assert(std::is_nothrow_move_constructible_v<AstValue>);
static_assert(std::is_nothrow_move_constructible_v<Expression>);
static_assert(std::is_nothrow_move_constructible_v<Statement>);
static_assert(std::is_nothrow_move_constructible_v<ObjectProperty>);
static_assert(std::is_nothrow_move_constructible_v<SwitchCase>);

}  // namespace
}  // namespace ast_detail

using ast_detail::append_canonical;
using ast_detail::append_debug;
using ast_detail::deep_clone;
using ast_detail::deep_equal;

void CompatibilityResult::fmt_debug(std::string& out) const { append_debug(out, node); }
std::string CompatibilityResult::to_debug_string() const { return ast_detail::debug_string(*this); }
bool operator==(const CompatibilityResult& a, const CompatibilityResult& b) { return deep_equal(a.node, b.node); }

Position AstValue::position() const { return ast_detail::position_of(node); }
AstValue AstValue::clone() const { return AstValue(deep_clone(node)); }
void AstValue::fmt_debug(std::string& out) const { append_debug(out, node); }
std::string AstValue::to_debug_string() const { return ast_detail::debug_string(*this); }
bool operator==(const AstValue& a, const AstValue& b) { return deep_equal(a.node, b.node); }
void append_canonical_form(std::string& out, const AstValue& v) { append_canonical(out, v.node); }

Position Expression::position() const { return ast_detail::position_of(node); }
Expression Expression::clone() const { return Expression(deep_clone(node)); }
void Expression::fmt_debug(std::string& out) const { append_debug(out, node); }
std::string Expression::to_debug_string() const { return ast_detail::debug_string(*this); }
bool operator==(const Expression& a, const Expression& b) { return deep_equal(a.node, b.node); }
void append_canonical_form(std::string& out, const Expression& e) { append_canonical(out, e.node); }

ObjectProperty ObjectProperty::clone() const { return deep_clone(*this); }
void ObjectProperty::fmt_debug(std::string& out) const { append_debug(out, *this); }
bool operator==(const ObjectProperty& a, const ObjectProperty& b) { return deep_equal(a, b); }

std::string_view to_string(VariableKind kind) { return kind == VariableKind::Let ? "Let" : "Const"; }

SwitchCase SwitchCase::clone() const { return deep_clone(*this); }
void SwitchCase::fmt_debug(std::string& out) const { append_debug(out, *this); }
bool operator==(const SwitchCase& a, const SwitchCase& b) { return deep_equal(a, b); }

Position Statement::position() const { return ast_detail::position_of(node); }
Statement Statement::clone() const { return Statement(deep_clone(node)); }
void Statement::fmt_debug(std::string& out) const { append_debug(out, node); }
std::string Statement::to_debug_string() const { return ast_detail::debug_string(*this); }
bool operator==(const Statement& a, const Statement& b) { return deep_equal(a.node, b.node); }
void append_canonical_form(std::string& out, const Statement& s) { append_canonical(out, s.node); }

std::vector<AstValue> clone_ast_value_vec(const std::vector<AstValue>& values) { return deep_clone(values); }
std::vector<Expression> clone_expression_vec(const std::vector<Expression>& expressions) {
  return deep_clone(expressions);
}
std::vector<ObjectProperty> clone_object_property_vec(const std::vector<ObjectProperty>& properties) {
  return deep_clone(properties);
}
std::vector<Statement> clone_statement_vec(const std::vector<Statement>& statements) {
  return deep_clone(statements);
}

}  // namespace zelk
