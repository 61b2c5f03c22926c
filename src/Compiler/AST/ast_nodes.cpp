// Copies, equality, positions and debug texts of the value, expression and statement nodes.
#include "Compiler/AST/ast_nodes.h"

#include "Compiler/AST/node_fields.h"

namespace zelk {
namespace ast_detail {
namespace {

// Lists the fields of each node kind, then builds copying, comparison, debug text and canonical
// text on those lists through the helpers of node_fields.h. Values, statements and the small
// structs inside them hand their contents straight to `deep_clone`, `deep_equal` and
// `append_debug`, which recurse as the tree nests. Expressions first walk their chain of left
// operands in a loop, treating each link's first listed field as the way down and its other fields
// generically. The order of the fields in a list therefore matters as much as their presence.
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
// `statements` is part of the list and so of the debug text, while the display text of a lambda
// shows its parameters and body alone.
ZELK_NODE_FIELDS(AstValue::Lambda, parameters, body, statements, position);
ZELK_NODE_FIELDS(AstValue::ParseError, message, position);
ZELK_NODE_FIELDS(AstValue::Error, message, position);
// Not a value kind itself but what `Unknown` holds through `element`, so it needs a list for the
// generic helpers. It lists no position because `Unknown` carries one.
ZELK_NODE_FIELDS(AstValue::UnknownElement, element_type, element_name, element_data, compatibility_result);
ZELK_NODE_FIELDS(AstValue::Unknown, element, position);

ZELK_NODE_FIELDS(Expression::Identifier, name, position);
ZELK_NODE_FIELDS(Expression::QualifiedIdentifier, parts, arguments, position);
ZELK_NODE_FIELDS(Expression::FunctionCall, name, arguments, position);
ZELK_NODE_FIELDS(Expression::QuickFuncCall, name, arguments, position);
ZELK_NODE_FIELDS(Expression::QelFunctionCall, function_name, arguments, position);
ZELK_NODE_FIELDS(Expression::StaticMethodCall, object_name, method_name, arguments, position);
// A chain link: `instance` has to stay first, and the rest must follow the order in which the
// struct is initialised, since `clone_link` rebuilds the node by position in this list.
ZELK_NODE_FIELDS(Expression::InstanceMethodCall, instance, method_name, arguments, position);
ZELK_NODE_FIELDS(Expression::BuiltinFunction, target, method, arguments, position);
ZELK_NODE_FIELDS(Expression::StaticFunction, class_name, method, arguments, position);
ZELK_NODE_FIELDS(Expression::ImportedFunctionCall, namespace_name, function_name, arguments, position);
// The same holds for the four binary kinds: `left` first, then the operator, the right operand and
// the position, in initialisation order.
ZELK_NODE_FIELDS(Expression::ArithmeticOp, left, operator_, right, position);
ZELK_NODE_FIELDS(Expression::BitwiseOp, left, operator_, right, position);
ZELK_NODE_FIELDS(Expression::ComparisonOp, left, operator_, right, position);
ZELK_NODE_FIELDS(Expression::LogicalOp, left, operator_, right, position);
ZELK_NODE_FIELDS(Expression::UnaryOp, operator_, operand, position);
ZELK_NODE_FIELDS(Expression::ConfigAccess, key, position);
ZELK_NODE_FIELDS(Expression::EnumAccess, namespace_name, enum_name, value, position);
ZELK_NODE_FIELDS(Expression::ObjectAccess, path, position);
// `object` comes first here and in `IndexAccess` for the same reason; the index is an ordinary
// field and is handled by recursion.
ZELK_NODE_FIELDS(Expression::PropertyAccess, object, property, position);
ZELK_NODE_FIELDS(Expression::IndexAccess, object, index, position);
ZELK_NODE_FIELDS(Expression::Value, value, position);
ZELK_NODE_FIELDS(Expression::Parenthesized, expression, position);
ZELK_NODE_FIELDS(Expression::Conditional, condition, true_value, false_value, position);
ZELK_NODE_FIELDS(Expression::TypeCast, expression, target_type, position);

// Parts of other nodes rather than alternatives of a variant. They need lists of their own because
// their `clone`, `==` and `fmt_debug` pass the whole struct to the generic helpers.
ZELK_NODE_FIELDS(ObjectProperty, key, value, position);
ZELK_NODE_FIELDS(SwitchCase, case_value, statements, position);

ZELK_NODE_FIELDS(Statement::Return, value, position);
ZELK_NODE_FIELDS(ElifClause, condition, block, position);
ZELK_NODE_FIELDS(Statement::If, condition, then_branch, elif_clauses, else_branch, position);
ZELK_NODE_FIELDS(Statement::Switch, expression, cases, default_case, position);
ZELK_NODE_FIELDS(Statement::Assignment, variable, value, position);
ZELK_NODE_FIELDS(Statement::ArithmeticAssignment, variable, operator_, value, position);
ZELK_NODE_FIELDS(Statement::ObjectCreation, variable, object, position);
ZELK_NODE_FIELDS(Statement::Log, value, position);
ZELK_NODE_FIELDS(Statement::ExpressionStatement, expression, position);
ZELK_NODE_FIELDS(Statement::VariableDeclaration, declaration_type, is_mutable, variable_name, data_type, value,
                 position);

// Kept apart from the wider test below because these four share the field name `left`.
template <class Alt>
constexpr bool is_binary_link = std::is_same_v<Alt, Expression::ArithmeticOp> ||
                                std::is_same_v<Alt, Expression::BitwiseOp> ||
                                std::is_same_v<Alt, Expression::ComparisonOp> ||
                                std::is_same_v<Alt, Expression::LogicalOp>;
// Decides what counts as a chain for every walk here. A kind added to it also needs its operand as
// first listed field, a matching branch in `chain_slot_of`, and a `fmt_link_after` overload for
// the display text.
template <class Alt>
constexpr bool is_chain_link = is_binary_link<Alt> || std::is_same_v<Alt, Expression::PropertyAccess> ||
                               std::is_same_v<Alt, Expression::IndexAccess> ||
                               std::is_same_v<Alt, Expression::InstanceMethodCall>;

/// The owning pointer to a link's chain operand (see `chain_operand`). The operand is the
/// first field of every link kind; the chain walks below rely on that.
template <class Alt>
auto& chain_slot_of(Alt& alt) {
  using Plain = std::remove_const_t<Alt>;
  // The tests name the plain kinds, so const is stripped first; a const `ArithmeticOp` would
  // otherwise match neither test and fall through to `object`.
  if constexpr (is_binary_link<Plain>) {
    return alt.left;
  } else if constexpr (std::is_same_v<Plain, Expression::InstanceMethodCall>) {
    return alt.instance;
  } else {
    // What remains is `PropertyAccess` and `IndexAccess`, which both call their operand `object`.
    return alt.object;
  }
}

// Serves both overloads of `chain_operand`. A `unique_ptr` in a const node still gives out a
// pointer to a mutable child, so `Result` puts the const back for const callers.
template <class E>
auto* chain_operand_of(E& e) {
  using Result = std::conditional_t<std::is_const_v<E>, const Expression*, Expression*>;
  // The spelled-out return type is required: `std::visit` needs one type from all alternatives,
  // and a bare `nullptr` has another.
  return std::visit(
      [](auto& alt) -> Result {
        if constexpr (is_chain_link<std::remove_const_t<std::remove_reference_t<decltype(alt)>>>) {
          return chain_slot_of(alt).get();
        } else {
          // Null thus marks the foot of a chain. A link whose operand was taken away gives null as
          // well.
          return nullptr;
        }
      },
      e.node);
}

/// Detaches and hands over a link's chain operand; null for other nodes.
std::unique_ptr<Expression> take_chain_operand(Expression& e) {
  return std::visit(
      [](auto& alt) -> std::unique_ptr<Expression> {
        if constexpr (is_chain_link<std::decay_t<decltype(alt)>>) {
          // Moving out of the slot leaves it null, so the link can then be destroyed without
          // reaching the nodes below it.
          return std::move(chain_slot_of(alt));
        } else {
          return nullptr;
        }
      },
      e.node);
}

/// `link` rebuilt around `operand` (already copied) with copies of its other fields.
Expression clone_link(const Expression& link, Expression operand) {
  return std::visit(
      [&operand](const auto& alt) -> Expression {
        using Alt = std::decay_t<decltype(alt)>;
        if constexpr (is_chain_link<Alt>) {
          const auto fields = tie_fields(alt);
          // Indices are shifted by one to pass over the operand. `ArithmeticOp` lists four fields,
          // so `I` runs over 0, 1, 2 and copies fields 1, 2, 3 (operator, right operand, position)
          // behind the boxed new left operand.
          return [&]<std::size_t... I>(std::index_sequence<I...>) {
            return Expression(Alt{boxed(std::move(operand)), deep_clone(std::get<I + 1>(fields))...});
          }(std::make_index_sequence<NodeFields<Alt>::count - 1>());
        } else {
          return Expression(deep_clone(alt));  // not reached: only links are rebuilt
        }
      },
      link.node);
}

/// Field by field after the chain operand, for two links of the same kind.
bool link_fields_equal(const Expression& a, const Expression& b) {
  return std::visit(
      [&b](const auto& alt) {
        using Alt = std::decay_t<decltype(alt)>;
        const auto fa = tie_fields(alt);
        // `get_if` gives null for another kind and is dereferenced unchecked, so callers must
        // compare the variant indices first, as `operator==` does.
        const auto fb = tie_fields(*std::get_if<Alt>(&b.node));
        return [&]<std::size_t... I>(std::index_sequence<I...>) {
          // The fold stops at the first difference. Field 0 is left out because the caller steps
          // down to the operands itself.
          return (deep_equal(std::get<I + 1>(fa), std::get<I + 1>(fb)) && ...);
        }(std::make_index_sequence<NodeFields<Alt>::count - 1>());
      },
      a.node);
}

template <class Variant>
Position position_of(const Variant& node) {
  // Compiles only while every alternative of the variant has a `position` member, so a new node
  // kind needs one.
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
static_assert(std::is_nothrow_move_constructible_v<ElifClause>);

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
// Nodes cannot be copied implicitly, so a duplicate has to be asked for by name; the copied
// variant is wrapped in a new value.
AstValue AstValue::clone() const { return AstValue(deep_clone(node)); }
void AstValue::fmt_debug(std::string& out) const { append_debug(out, node); }
std::string AstValue::to_debug_string() const { return ast_detail::debug_string(*this); }
bool operator==(const AstValue& a, const AstValue& b) { return deep_equal(a.node, b.node); }
void append_canonical_form(std::string& out, const AstValue& v) { append_canonical(out, v.node); }

// The shared definition of a link for code outside this namespace;
// `for_each_child_expression_flat` steps down with it, so it splits chains at the same places as
// the loops here.
const Expression* chain_operand(const Expression& e) { return ast_detail::chain_operand_of(e); }
Expression* chain_operand(Expression& e) { return ast_detail::chain_operand_of(e); }

// Chains (see `chain_operand`) are copied, compared, printed and destroyed link by link in a
// loop; everything else recurses as the tree nests.

Expression::~Expression() {
  // Each link leaves with its operand already detached, so no destructor recurses down the chain.
  std::unique_ptr<Expression> link = ast_detail::take_chain_operand(*this);
  while (link) link = ast_detail::take_chain_operand(*link);
}

Position Expression::position() const { return ast_detail::position_of(node); }

Position Expression::start_position() const {
  // Down the left operands, a loop: the chain is as long as the expression is wide. A node
  // built without a place (0, 0) leaves the nearest known one above it.
  const Expression* e = this;
  // Starting from the node's own position means that the answer is (0, 0) only if no node on the
  // way down has a known place.
  Position start = position();
  for (;;) {
    // A deeper known place replaces the one above it. In `a.b + c` the walk visits `+`, `.b`, then
    // `a`: with `a` at 3:5 the result is 3:5, and with `a` at 0:0 the place of `.b` stands.
    if (const Position here = e->position(); here.line != 0 || here.column != 0) start = here;
    const Expression* left = nullptr;
    // Spelled out instead of using `chain_operand` because the walk also enters the condition of a
    // `Conditional`, which is not a chain link. Kinds not named here, such as `TypeCast` or
    // `BuiltinFunction`, end the walk at their own place.
    if (const auto* op = e->as<ArithmeticOp>()) left = op->left.get();
    else if (const auto* op = e->as<BitwiseOp>()) left = op->left.get();
    else if (const auto* op = e->as<ComparisonOp>()) left = op->left.get();
    else if (const auto* op = e->as<LogicalOp>()) left = op->left.get();
    else if (const auto* call = e->as<InstanceMethodCall>()) left = call->instance.get();
    else if (const auto* access = e->as<PropertyAccess>()) left = access->object.get();
    else if (const auto* access = e->as<IndexAccess>()) left = access->object.get();
    else if (const auto* choice = e->as<Conditional>()) left = choice->condition.get();
    if (left == nullptr) return start;
    e = left;
  }
}

Expression Expression::clone() const {
  const auto [links, foot] = ast_detail::chain_links(*this);
  // Copies the foot's variant directly; recursion happens here only for what nests inside the
  // foot.
  Expression copy(deep_clone(foot->node));
  // Rebuilds from the foot upwards. For `x.a.b` the copy is first `x`, then `x.a`, then `x.a.b`.
  // `clone_link` takes its operand by value, so the old `copy` has been moved out before the
  // result is assigned back to it.
  for (auto it = links.rbegin(); it != links.rend(); ++it) copy = ast_detail::clone_link(**it, std::move(copy));
  return copy;
}

void Expression::fmt_debug(std::string& out) const {
  const auto [links, foot] = ast_detail::chain_links(*this);
  // Opens each link from the top down and stops after the name of its first field, whose value is
  // whatever the next link or the foot prints.
  for (const Expression* link : links) {
    std::visit(
        [&out](const auto& alt) {
          using Alt = std::decay_t<decltype(alt)>;
          out += ast_detail::NodeFields<Alt>::name;
          out += " { ";
          out += ast_detail::field_name<Alt>(0);
          out += ": ";
        },
        link->node);
  }
  // The foot completes the innermost open field, so it must come between the two loops.
  append_debug(out, foot->node);
  for (auto it = links.rbegin(); it != links.rend(); ++it) {
    std::visit(
        [&out](const auto& alt) {
          // Starts at field 1, since field 0 is already printed. Going bottom up pairs each
          // closing brace with the latest one still open.
          ast_detail::append_debug_fields_from<1>(out, alt);
          out += " }";
        },
        (*it)->node);
  }
}

std::string Expression::to_debug_string() const { return ast_detail::debug_string(*this); }

bool operator==(const Expression& a, const Expression& b) {
  const Expression* x = &a;
  const Expression* y = &b;
  for (;;) {
    // Must come before `link_fields_equal`, which relies on equal kinds. It also settles chains of
    // different length: `a.x.x` against `a.x` agrees on the top link, then meets a
    // `PropertyAccess` against an `Identifier` and answers false.
    if (x->node.index() != y->node.index()) return false;
    const Expression* below_x = chain_operand(*x);
    const Expression* below_y = chain_operand(*y);
    // Usually both are feet of the same kind here, and the whole nodes are compared, which ends
    // the loop.
    if (below_x == nullptr || below_y == nullptr) return deep_equal(x->node, y->node);
    // Covers operators, names, right operands, indexes and arguments; these may recurse, while the
    // operands below are left to the loop.
    if (!ast_detail::link_fields_equal(*x, *y)) return false;
    x = below_x;
    y = below_y;
  }
}

// Goes to the chain helper with the whole expression, where values and statements pass their
// variant.
void append_canonical_form(std::string& out, const Expression& e) { ast_detail::append_canonical_chain(out, e); }

// A plain struct without a variant inside, so the helpers get the object itself and work from its
// field list; `ObjectProperty` and `SwitchCase` do the same.
ElifClause ElifClause::clone() const { return deep_clone(*this); }
void ElifClause::fmt_debug(std::string& out) const { append_debug(out, *this); }
bool operator==(const ElifClause& a, const ElifClause& b) { return deep_equal(a, b); }

ObjectProperty ObjectProperty::clone() const { return deep_clone(*this); }
void ObjectProperty::fmt_debug(std::string& out) const { append_debug(out, *this); }
bool operator==(const ObjectProperty& a, const ObjectProperty& b) { return deep_equal(a, b); }

// Everything other than `Let` reads as "Const", so a third kind would need a case of its own here.
std::string_view to_string(VariableKind kind) { return kind == VariableKind::Let ? "Let" : "Const"; }

SwitchCase SwitchCase::clone() const { return deep_clone(*this); }
void SwitchCase::fmt_debug(std::string& out) const { append_debug(out, *this); }
bool operator==(const SwitchCase& a, const SwitchCase& b) { return deep_equal(a, b); }

Position Statement::position() const { return ast_detail::position_of(node); }
// Nested blocks are copied by recursion; statements have no chain form, so the depth follows how
// deeply branches and cases nest.
Statement Statement::clone() const { return Statement(deep_clone(node)); }
void Statement::fmt_debug(std::string& out) const { append_debug(out, node); }
std::string Statement::to_debug_string() const { return ast_detail::debug_string(*this); }
bool operator==(const Statement& a, const Statement& b) { return deep_equal(a.node, b.node); }
void append_canonical_form(std::string& out, const Statement& s) { append_canonical(out, s.node); }

// A vector of nodes cannot be copied with `=` because its elements cannot be, so these four build
// a new vector of deep copies in the same order and leave the source untouched.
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
