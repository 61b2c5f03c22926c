// ExecutionContext: the variables of one running QuickFunction or lambda.
//
// A context holds a stack of scopes (the root scope is never removed) and, optionally, a
// shared parent that lookups and assignments reach when the own scopes lack a name. The
// interpreter creates one context per call, without a parent, and drops it when the call
// returns. Branches of `if:` and `chk:` run in the same scope, so a variable declared in a
// branch stays visible after it.
//
// Variables carry no flags: constness is checked before anything runs. A context owns its
// values; `lookup` hands out copies, `find` a borrowed pointer for readers that copy at
// most once.
//
// Not thread-safe: one thread uses a context at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "Builtins/Core/qel_value.h"
#include "Common/result.h"
#include "Compiler/AST/data_type.h"

namespace zelk {

/// Why a context operation failed.
class ContextError {
 public:
  struct InvalidVariableName { std::string message; };
  struct AlreadyDefined { std::string name; };
  struct UndefinedVariable { std::string name; std::string function_name; };
  struct CannotExitRoot {};
  using Node = std::variant<InvalidVariableName, AlreadyDefined, UndefinedVariable, CannotExitRoot>;
  Node node;

  ContextError() : node(CannotExitRoot{}) {}
  template <class T>
    requires(!std::is_same_v<std::decay_t<T>, ContextError> && std::is_constructible_v<Node, T &&>)
  ContextError(T&& alt) : node(std::forward<T>(alt)) {}  // NOLINT: implicit by design

  /// "Invalid variable name: {}", "Variable '{}' already defined in current scope",
  /// "Undefined variable '{}' in function '{}'", "Cannot exit root scope".
  std::string to_string() const;
};

class ExecutionContext {
 public:
  /// One scope: its variables in declaration order. Functions hold few variables, so a
  /// flat list searched from the end beats hashing every name.
  using Scope = std::vector<std::pair<std::string, QelValue>>;

  /// One empty root scope, the given name, no parent.
  explicit ExecutionContext(std::string function_name);

  const std::string& function_name() const noexcept { return function_name_; }
  void set_parent(std::shared_ptr<ExecutionContext> parent) { parent_ = std::move(parent); }

  /// Declares `name` in the innermost scope; fails when that scope already holds it (an
  /// outer scope or the parent holding it is shadowing, which is allowed).
  Result<void, ContextError> declare(std::string_view name, QelValue value);
  /// A copy of the innermost binding of `name`, here or in the parent.
  Result<QelValue, ContextError> lookup(std::string_view name) const;
  /// The innermost binding, borrowed until the context changes; null when absent or empty.
  const QelValue* find(std::string_view name) const;
  /// Replaces the innermost binding (here, else in the parent); never creates one.
  Result<void, ContextError> assign(std::string_view name, QelValue value);
  /// True when a scope here or the parent holds `name`; false for an empty name.
  bool is_defined(std::string_view name) const;

  /// Records that `name` was declared here with `type`: what is later assigned to it is held
  /// as that type too.
  void set_declared_type(std::string_view name, const DataType& type) { declared_types_.emplace_back(name, type); }
  /// The type `name` was last declared with here, or null (none, or declared without one).
  const DataType* declared_type(std::string_view name) const {
    for (auto it = declared_types_.rbegin(); it != declared_types_.rend(); ++it) {
      if (it->first == name) return &it->second;
    }
    return nullptr;
  }

  /// The variables declared here with a type, in declaration order: a lambda made here keeps
  /// them, so what its body assigns to such a variable is held as that type too.
  const std::vector<std::pair<std::string, DataType>>& declared_types() const noexcept { return declared_types_; }

  /// A snapshot of every visible variable (copies): the parent's first, then the scopes
  /// from the root inwards, inner bindings replacing outer ones.
  std::vector<std::pair<std::string, QelValue>> capture_variables() const;

  /// Empties the context for another call, named `function_name`, keeping its room: a
  /// caller that makes many calls one after the other reuses one context.
  void reuse_for(std::string_view function_name);

  /// Opens and closes a nested scope; the root cannot be closed.
  void push_scope();
  Result<void, ContextError> pop_scope();
  std::size_t scope_count() const noexcept { return 1 + inner_.size(); }

 private:
  QelValue* find_own(std::string_view name);
  const QelValue* find_own(std::string_view name) const;

  Scope& innermost() noexcept { return inner_.empty() ? root_ : inner_.back(); }

  /// The root scope lives in the context itself: a context is made for every call, and
  /// nested scopes are rare.
  Scope root_;
  /// Scopes opened inside the root, innermost last.
  std::vector<Scope> inner_;
  std::string function_name_;
  std::shared_ptr<ExecutionContext> parent_;
  /// The variables declared with a type, in declaration order (few: most have none).
  std::vector<std::pair<std::string, DataType>> declared_types_;
};

}  // namespace zelk
