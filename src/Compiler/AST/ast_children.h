#pragma once
// One place that knows which fields of a syntax-tree node hold child nodes, so the passes
// that walk the tree (name collection, enum and reference rewriting, ...) only spell out the
// node kinds they treat specially and hand every other kind here.
//
// The helpers do not recurse: they call back once per direct child, and the caller recurses
// (and bounds the depth with kMaxAstDepth) itself; `for_each_child_expression_flat` walks a
// chain (`chain_operand`) in a loop, so that the caller recurses only where the tree nests. Children are visited in source order
// (left before right, the instance before the arguments, the object before the index).
// Work on `Expression&` / `AstValue&` or their const forms alike.

#include <concepts>
#include <type_traits>
#include <variant>
#include <vector>

#include "Compiler/AST/ast_nodes.h"

namespace zelk {

/// True when the node `n` (an `Expression` or an `AstValue`) is of any of the given kinds; a
/// pass uses it to name the kinds it must not descend into before handing the rest on.
template <class... Kinds, class N>
  requires std::same_as<std::remove_const_t<N>, Expression> || std::same_as<std::remove_const_t<N>, AstValue>
bool is_any_of(N& n) {
  return (n.template is<Kinds>() || ...);
}

/// Calls `on_expression(child)` for each direct child expression of `e`, and `on_value(v)`
/// for the literal value of an `Expression::Value`. Leaves (identifiers, config, enum and
/// object access) have no children.
template <class E, class OnExpression, class OnValue>
  requires std::same_as<std::remove_const_t<E>, Expression>
void for_each_child_expression(E& e, OnExpression&& on_expression, OnValue&& on_value) {
  auto sub = [&](auto& child) {
    if (child) on_expression(*child);
  };
  auto list = [&](auto& items) {
    for (auto& item : items) on_expression(item);
  };
  std::visit(
      [&](auto& n) {
        using T = std::remove_cvref_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Expression::QualifiedIdentifier>) {
          if (n.arguments) list(*n.arguments);
        } else if constexpr (std::is_same_v<T, Expression::FunctionCall> ||
                             std::is_same_v<T, Expression::QuickFuncCall> ||
                             std::is_same_v<T, Expression::QelFunctionCall> ||
                             std::is_same_v<T, Expression::StaticMethodCall> ||
                             std::is_same_v<T, Expression::StaticFunction> ||
                             std::is_same_v<T, Expression::ImportedFunctionCall>) {
          list(n.arguments);
        } else if constexpr (std::is_same_v<T, Expression::InstanceMethodCall>) {
          sub(n.instance);
          list(n.arguments);
        } else if constexpr (std::is_same_v<T, Expression::BuiltinFunction>) {
          sub(n.target);
          if (n.arguments) list(*n.arguments);
        } else if constexpr (std::is_same_v<T, Expression::ArithmeticOp> ||
                             std::is_same_v<T, Expression::BitwiseOp> ||
                             std::is_same_v<T, Expression::ComparisonOp> ||
                             std::is_same_v<T, Expression::LogicalOp>) {
          sub(n.left);
          sub(n.right);
        } else if constexpr (std::is_same_v<T, Expression::UnaryOp>) {
          sub(n.operand);
        } else if constexpr (std::is_same_v<T, Expression::PropertyAccess>) {
          sub(n.object);
        } else if constexpr (std::is_same_v<T, Expression::IndexAccess>) {
          sub(n.object);
          sub(n.index);
        } else if constexpr (std::is_same_v<T, Expression::Value>) {
          on_value(n.value);
        } else if constexpr (std::is_same_v<T, Expression::Parenthesized> ||
                             std::is_same_v<T, Expression::TypeCast>) {
          sub(n.expression);
        } else if constexpr (std::is_same_v<T, Expression::Conditional>) {
          sub(n.condition);
          sub(n.true_value);
          sub(n.false_value);
        }
      },
      e.node);
}

/// Like `for_each_child_expression`, but a chain (see `chain_operand`) below `e` is walked
/// here in a loop rather than handed on, so a walk that recurses through this never recurses
/// along a chain. `enter(link)` is asked for each link below `e`, from the top down, before
/// anything in it is visited: it does there what the walk does at every node, and answers
/// false when the walk must not look into that link (the chain ends there). The callbacks then
/// get, in source order, the operand at the chain's foot, then the other children of each
/// entered link from the bottom up, then those of `e`.
template <class E, class OnExpression, class OnValue, class Enter>
  requires std::same_as<std::remove_const_t<E>, Expression>
void for_each_child_expression_flat(E& e, OnExpression&& on_expression, OnValue&& on_value, Enter&& enter) {
  E* below = chain_operand(e);
  if (below == nullptr) return for_each_child_expression(e, on_expression, on_value);
  std::vector<E*> links{&e};
  for (;;) {
    E* next = chain_operand(*below);
    if (next == nullptr) {
      on_expression(*below);
      break;
    }
    if (!enter(*below)) break;
    links.push_back(below);
    below = next;
  }
  for (auto it = links.rbegin(); it != links.rend(); ++it) {
    E* skip = chain_operand(**it);
    for_each_child_expression(
        **it,
        [&](auto& child) {
          if (&child != skip) on_expression(child);
        },
        on_value);
  }
}

/// The same for walks that do nothing at links (binary operators, member, index and
/// method-call links) but look into each.
template <class E, class OnExpression, class OnValue>
  requires std::same_as<std::remove_const_t<E>, Expression>
void for_each_child_expression_flat(E& e, OnExpression&& on_expression, OnValue&& on_value) {
  for_each_child_expression_flat(e, on_expression, on_value, [](E&) { return true; });
}

/// Calls `on_value(child)` for each direct child value of `v` (list items, object property
/// values, constructor arguments, range ends) and `on_expression(child)` for each embedded
/// expression (interpolations, QuickFunction arguments, `AstValue::Expression`). A lambda is
/// not handled here: its parameters and statements need the caller's own scope handling.
template <class V, class OnValue, class OnExpression>
  requires std::same_as<std::remove_const_t<V>, AstValue>
void for_each_child_value(V& v, OnValue&& on_value, OnExpression&& on_expression) {
  std::visit(
      [&](auto& n) {
        using T = std::remove_cvref_t<decltype(n)>;
        if constexpr (std::is_same_v<T, AstValue::Array> || std::is_same_v<T, AstValue::NestedArray>) {
          for (auto& item : n.values) on_value(item);
        } else if constexpr (std::is_same_v<T, AstValue::Object>) {
          for (auto& p : n.properties) on_value(p.value);
        } else if constexpr (std::is_same_v<T, AstValue::PrefixedConstructor>) {
          for (auto& item : n.arguments) on_value(item);
        } else if constexpr (std::is_same_v<T, AstValue::Range>) {
          if (n.start) on_value(*n.start);
          if (n.end) on_value(*n.end);
        } else if constexpr (std::is_same_v<T, AstValue::InterpolatedString>) {
          for (auto& x : n.expressions) on_expression(x);
        } else if constexpr (std::is_same_v<T, AstValue::QuickFuncCall>) {
          for (auto& x : n.arguments) on_expression(x);
        } else if constexpr (std::is_same_v<T, AstValue::Expression>) {
          if (n.expr) on_expression(*n.expr);
        }
      },
      v.node);
}

/// Calls `on_statement` for each nested statement of `s` (the branches of an `If`, the cases
/// of a `Switch` including the default), `on_expression` for each expression it holds (the
/// condition, the switch subject, the assigned or returned value) and `on_value` for an object
/// creation's literal and each case value (the default case has no value of its own). A
/// `Switch` is visited subject first, then each case value followed by its statements; a
/// walk that does not look into case values passes `CaseValues::Skip`.
enum class CaseValues { Visit, Skip };

template <class S, class OnStatement, class OnExpression, class OnValue>
  requires std::same_as<std::remove_const_t<S>, Statement>
void for_each_child_of_statement(S& s, OnStatement&& on_statement, OnExpression&& on_expression, OnValue&& on_value,
                                 CaseValues case_values = CaseValues::Visit) {
  auto block = [&](auto& statements) {
    for (auto& item : statements) on_statement(item);
  };
  std::visit(
      [&](auto& n) {
        using T = std::remove_cvref_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Statement::Return> || std::is_same_v<T, Statement::Log> ||
                      std::is_same_v<T, Statement::Assignment> ||
                      std::is_same_v<T, Statement::ArithmeticAssignment> ||
                      std::is_same_v<T, Statement::VariableDeclaration>) {
          on_expression(n.value);
        } else if constexpr (std::is_same_v<T, Statement::ExpressionStatement>) {
          on_expression(n.expression);
        } else if constexpr (std::is_same_v<T, Statement::ObjectCreation>) {
          on_value(n.object);
        } else if constexpr (std::is_same_v<T, Statement::If>) {
          on_expression(n.condition);
          block(n.then_branch);
          for (auto& clause : n.elif_clauses) {
            on_expression(clause.condition);
            block(clause.block);
          }
          if (n.else_branch) block(*n.else_branch);
        } else if constexpr (std::is_same_v<T, Statement::Switch>) {
          on_expression(n.expression);
          for (auto& c : n.cases) {
            if (case_values == CaseValues::Visit) on_value(c.case_value);
            block(c.statements);
          }
          if (n.default_case) block(n.default_case->statements);
        }
      },
      s.node);
}

}  // namespace zelk
