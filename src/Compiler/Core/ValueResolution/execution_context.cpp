/*
 * Keeps the variables of one running function as name and value pairs, in a root scope, a stack of
 * inner scopes and an optional parent context. Reads and assignments search from the innermost
 * scope outwards and then go on to the parent, while a declaration looks at the innermost scope
 * alone. Failures come back as ContextError values.
 */
#include "Compiler/Core/ValueResolution/execution_context.h"

#include <fmt/format.h>

namespace zelk {
namespace {

constexpr std::string_view kEmptyName = "Variable name cannot be empty";

ContextError empty_name() { return ContextError::InvalidVariableName{std::string(kEmptyName)}; }

}  // namespace

std::string ContextError::to_string() const {
  if (auto* e = std::get_if<InvalidVariableName>(&node)) return fmt::format("Invalid variable name: {}", e->message);
  if (auto* e = std::get_if<AlreadyDefined>(&node)) {
    return fmt::format("Variable '{}' already defined in current scope", e->name);
  }
  if (auto* e = std::get_if<UndefinedVariable>(&node)) {
    return fmt::format("Undefined variable '{}' in function '{}'", e->name, e->function_name);
  }
  return "Cannot exit root scope";
}

ExecutionContext::ExecutionContext(std::string function_name) : function_name_(std::move(function_name)) {}

// Everything tied to the previous function must go, the parent link included, or its variables
// would still be found under the new name.
void ExecutionContext::reuse_for(std::string_view function_name) {
  root_.clear();
  inner_.clear();
  parent_.reset();
  declared_types_.clear();
  function_name_.assign(function_name);
}

// Searches this context only, newest inner scope first and root last, so a shadowing variable
// wins. The pointer leads into the scope itself; pop_scope() or reuse_for() can destroy its
// target.
QelValue* ExecutionContext::find_own(std::string_view name) {
  auto in = [name](Scope& scope) -> QelValue* {
    for (auto& [key, value] : scope) {
      if (key == name) return &value;
    }
    return nullptr;
  };
  for (auto scope = inner_.rbegin(); scope != inner_.rend(); ++scope) {
    if (QelValue* found = in(*scope)) return found;
  }
  return in(root_);
}

// The cast lets both forms share one search, which itself changes nothing.
const QelValue* ExecutionContext::find_own(std::string_view name) const {
  return const_cast<ExecutionContext*>(this)->find_own(name);
}

// With `x` in the root scope, declaring `x` after push_scope() succeeds and hides the outer one;
// declaring it again in that same scope gives AlreadyDefined.
Result<void, ContextError> ExecutionContext::declare(std::string_view name, QelValue value) {
  if (name.empty()) return Err(empty_name());
  Scope& scope = innermost();
  for (const auto& entry : scope) {
    if (entry.first == name) return Err(ContextError::AlreadyDefined{std::string(name)});
  }
  scope.emplace_back(std::string(name), std::move(value));
  return {};
}

const QelValue* ExecutionContext::find(std::string_view name) const {
  if (name.empty()) return nullptr;
  if (const QelValue* own = find_own(name)) return own;
  return parent_ ? parent_->find(name) : nullptr;
}

// Hands out a clone, where find() gives a pointer to the stored value.
Result<QelValue, ContextError> ExecutionContext::lookup(std::string_view name) const {
  if (name.empty()) return Err(empty_name());
  if (const QelValue* found = find(name)) return found->clone();
  return Err(ContextError::UndefinedVariable{std::string(name), function_name_});
}

// Overwrites the nearest existing variable and does not create one.
Result<void, ContextError> ExecutionContext::assign(std::string_view name, QelValue value) {
  if (name.empty()) return Err(empty_name());
  if (QelValue* own = find_own(name)) {
    *own = std::move(value);
    return {};
  }
  // Asking the parent first keeps the error below in this context, so it names this function and
  // not the parent's. The write lands in the parent's own variable.
  if (parent_ && parent_->is_defined(name)) return parent_->assign(name, std::move(value));
  return Err(ContextError::UndefinedVariable{std::string(name), function_name_});
}

bool ExecutionContext::is_defined(std::string_view name) const { return find(name) != nullptr; }

// Collects from the outermost context inwards, a nearer variable replacing a farther one in its
// slot: parent `x`=1, `y`=2 and root `x`=3 give `x`=3, `y`=2. Values are clones, so later
// assignments do not replace the captured entries.
std::vector<std::pair<std::string, QelValue>> ExecutionContext::capture_variables() const {
  std::vector<std::pair<std::string, QelValue>> captured;
  if (parent_) captured = parent_->capture_variables();
  auto add = [&captured](const Scope& scope) {
    for (const auto& [name, value] : scope) {
      bool replaced = false;
      for (auto& entry : captured) {
        if (entry.first == name) {
          entry.second = value.clone();
          replaced = true;
          break;
        }
      }
      if (!replaced) captured.emplace_back(name, value.clone());
    }
  };
  add(root_);
  for (const Scope& scope : inner_) add(scope);
  return captured;
}

void ExecutionContext::push_scope() { inner_.emplace_back(); }

Result<void, ContextError> ExecutionContext::pop_scope() {
  // The root scope is not on this stack, so an unmatched pop is an error and leaves the root
  // variables in place.
  if (inner_.empty()) return Err(ContextError{ContextError::CannotExitRoot{}});
  inner_.pop_back();
  return {};
}

}  // namespace zelk
