// Shared by the QuickFunction analysis tests: short builders for hand-made function bodies
// (expressions, statements, declarations), so each case reads close to the source it
// stands for.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Compiler/AST/ast_nodes.h"
#include "Compiler/AST/qel_script.h"

namespace zelk::qf {

using E = Expression;
using S = Statement;
using V = AstValue;

// Takes the line first and the column second. Builders with a trailing Position default it to an
// empty one, so a case names a position only where its outcome depends on it.
inline Position at(std::size_t line, std::size_t column) { return Position{line, column}; }

inline E id(std::string name, Position p = {}) { return E::Identifier{std::move(name), p}; }
inline E val(V v, Position p = {}) { return E::Value{std::move(v), p}; }
// The position goes in twice, on the Integer and on the Value expression around it, so both nodes
// agree on where the literal stands. lng, dbl, flt and boolean take no position and leave both
// empty.
inline E num(std::int32_t v, Position p = {}) { return val(V::Integer{v, p}, p); }
inline E lng(std::int64_t v) { return val(V::Long{v, {}}); }
inline E dbl(double v) { return val(V::Double{v, {}}); }
inline E flt(float v) { return val(V::Float{v, {}}); }
inline E str(std::string v, Position p = {}) { return val(V::String{std::move(v), p}, p); }
inline E boolean(bool v) { return val(V::Boolean{v, {}}); }
inline E paren(E inner) { return E::Parenthesized{boxed(std::move(inner)), {}}; }

// Op can't be deduced from the arguments, so callers name it. It must be brace-initialisable as
// left, operator text, right, position. The operator text is not checked against the node type:
// arith(num(1), "<", num(2)) still builds an ArithmeticOp. The four wrappers below drop the
// position; call binary directly to set one.
template <class Op>
E binary(E l, std::string op, E r, Position p = {}) {
  return Op{boxed(std::move(l)), std::move(op), boxed(std::move(r)), p};
}
inline E arith(E l, std::string op, E r) { return binary<E::ArithmeticOp>(std::move(l), std::move(op), std::move(r)); }
inline E cmp(E l, std::string op, E r) { return binary<E::ComparisonOp>(std::move(l), std::move(op), std::move(r)); }
inline E logic(E l, std::string op, E r) { return binary<E::LogicalOp>(std::move(l), std::move(op), std::move(r)); }
inline E bits(E l, std::string op, E r) { return binary<E::BitwiseOp>(std::move(l), std::move(op), std::move(r)); }
inline E unary(std::string op, E operand) { return E::UnaryOp{std::move(op), boxed(std::move(operand)), {}}; }
inline E cond(E c, E t, E f) { return E::Conditional{boxed(std::move(c)), boxed(std::move(t)), boxed(std::move(f)), {}}; }
inline E prop(E object, std::string name) { return E::PropertyAccess{boxed(std::move(object)), std::move(name), {}}; }
inline E index(E object, E i) { return E::IndexAccess{boxed(std::move(object)), boxed(std::move(i)), {}}; }

template <class... A>
std::vector<E> args(A&&... a) {
  return node_list<E>(std::forward<A>(a)...);
}
// The position comes after the arguments, so a positioned call without arguments still spells them
// out: call("f", {}, at(1, 2)).
inline E call(std::string name, std::vector<E> a = {}, Position p = {}) {
  return E::QuickFuncCall{std::move(name), std::move(a), p};
}
inline E method(E instance, std::string name, std::vector<E> a = {}) {
  return E::InstanceMethodCall{boxed(std::move(instance)), std::move(name), std::move(a), {}};
}
inline E static_call(std::string object, std::string name, std::vector<E> a = {}) {
  return E::StaticMethodCall{std::move(object), std::move(name), std::move(a), {}};
}
inline E imported(std::string ns, std::string name, std::vector<E> a = {}) {
  return E::ImportedFunctionCall{std::move(ns), std::move(name), std::move(a), {}};
}
// A missing argument list, not an empty one, makes this a plain dotted name. dotted_call always
// stores a list, so dotted_call({"a", "b"}, {}) is a call with no arguments, while dotted({"a",
// "b"}) is no call at all.
inline E dotted(std::vector<std::string> parts, Position p = {}) { return E::QualifiedIdentifier{std::move(parts), std::nullopt, p}; }
inline E dotted_call(std::vector<std::string> parts, std::vector<E> a, Position p = {}) {
  return E::QualifiedIdentifier{std::move(parts), std::move(a), p};
}

template <class... I>
V array(I&&... items) {
  return V::Array{node_list<V>(std::forward<I>(items)...), {}};
}
inline V lambda(std::vector<std::string> params, E body) {
  return V::Lambda{std::move(params), boxed(std::move(body)), {}, {}};
}

inline S ret(E v, Position p = {}) { return S::Return{std::move(v), p}; }
// With type left as std::nullopt the declaration carries no written type; the type of the value is
// not copied into it.
inline S let(std::string name, E v, std::optional<DataType> type = std::nullopt, bool mut = false, Position p = {}) {
  return S::VariableDeclaration{VariableKind::Let, mut, std::move(name), type, std::move(v), p};
}
inline S let_mut(std::string name, E v, std::optional<DataType> type = std::nullopt) {
  return let(std::move(name), std::move(v), type, true);
}
inline S konst(std::string name, E v) { return S::VariableDeclaration{VariableKind::Const, false, std::move(name), std::nullopt, std::move(v), {}}; }
inline S assign(std::string name, E v) { return S::Assignment{std::move(name), std::move(v), {}}; }
inline S compound(std::string name, std::string op, E v) { return S::ArithmeticAssignment{std::move(name), std::move(op), std::move(v), {}}; }
inline S expr(E e) { return S::ExpressionStatement{std::move(e), {}}; }

template <class... St>
std::vector<S> body(St&&... s) {
  return node_list<S>(std::forward<St>(s)...);
}
// No else branch and an empty one are different trees: leaving out else_branch stores
// std::nullopt, while passing body() stores an else with no statements.
inline S if_(E c, std::vector<S> then_branch, std::optional<std::vector<S>> else_branch = std::nullopt, Position p = {}) {
  return S::If{std::move(c), std::move(then_branch), {}, std::move(else_branch), p};
}

// A bare param("x") is an Int parameter, not an untyped one; pass std::nullopt as the type for a
// parameter without one. A default value can only follow an explicit type.
inline QuickFunctionParam param(std::string name, std::optional<DataType> type = DataType::Int,
                                std::optional<E> default_value = std::nullopt, Position p = {}) {
  return QuickFunctionParam{std::move(name), type, std::move(default_value), p};
}

inline QuickFunctionDecl function(std::string name, std::optional<DataType> return_type, std::vector<QuickFunctionParam> params,
                                  std::vector<S> statements, Position p = {}) {
  QuickFunctionDecl f;
  f.name = std::move(name);
  f.return_type = return_type;
  f.parameters = std::move(params);
  // The scope list is fixed to this one entry, so a case that needs other scopes has to change the
  // returned declaration.
  f.scopes = std::vector<std::string>{"global"};
  f.body = std::move(statements);
  f.position = p;
  return f;
}

template <class... F>
std::vector<QuickFunctionDecl> functions(F&&... f) {
  return node_list<QuickFunctionDecl>(std::forward<F>(f)...);
}

}  // namespace zelk::qf
