/*
 * Keeps what is known about each variable while a function body is checked, and collects the names
 * a statement reads. A change to `variables_` is mirrored into `types_`, so the two must be edited
 * together. `reset` starts a function; inside a nested scope `declare` and `set_types` save the
 * old state through `remember`, and `close_nested` plays these saves back. The usage walk is
 * separate and writes into the caller's `VariableUsage`.
 */
#include "Compiler/Core/SectionAnalyzers/variable_scope.h"

#include <variant>

#include "Compiler/AST/ast_children.h"

namespace zelk {
namespace {

// The walks for statements, expressions and values call one another and pass one depth count
// along, so any mix of nesting stops past `kMaxAstDepth`; names below that are not recorded.
class UsageWalker {
 public:
  explicit UsageWalker(VariableUsage& usage) : u_(usage) {}

  void statement(const Statement& s, std::size_t depth) {
    if (depth > kMaxAstDepth) return;
    const std::size_t d = depth + 1;
    // The target is held as a plain name, not as a child expression, so the child walk below would
    // not report it.
    if (auto* a = s.as<Statement::ArithmeticAssignment>()) record(a->variable);
    for_each_child_of_statement(
        s, [&](const Statement& child) { statement(child, d); }, [&](const Expression& x) { expression(x, d); },
        [&](const AstValue& v) { value(v, d); }, CaseValues::Skip);  // case values are not looked into
  }

  void expression(const Expression& e, std::size_t depth) {
    if (depth > kMaxAstDepth) return;
    const std::size_t d = depth + 1;
    if (auto* id = e.as<Expression::Identifier>()) return record(id->name);
    if (auto* q = e.as<Expression::QualifiedIdentifier>()) {
      // In `a.b.c` only `a` can name a variable. There is no return here, so the children of the
      // name are still walked.
      if (!q->parts.empty()) record(q->parts.front());
    }
    // The arguments of plain function calls and of the builtin, static and QEL call forms are
    // not looked into.
    if (is_any_of<Expression::FunctionCall, Expression::QelFunctionCall, Expression::BuiltinFunction,
                  Expression::StaticFunction>(e)) {
      return;
    }
    for_each_child_expression_flat(
        e, [&](const Expression& child) { expression(child, d); }, [&](const AstValue& v) { value(v, d); });
  }

  void value(const AstValue& v, std::size_t depth) {
    if (depth > kMaxAstDepth) return;
    const std::size_t d = depth + 1;
    if (auto* id = v.as<AstValue::Identifier>()) return record(id->value);
    if (auto* l = v.as<AstValue::Lambda>()) {
      if (l->body) expression(*l->body, d);
      return;
    }
    for_each_child_value(
        v, [&](const AstValue& child) { value(child, d); }, [&](const Expression& x) { expression(x, d); });
  }

 private:
  void record(const std::string& name) {
    if (u_.parameters != nullptr && u_.parameters->contains(name)) return;
    u_.used.insert(name);
  }

  VariableUsage& u_;
};

}  // namespace

std::optional<DataType> declared_element_type(const DataType& type) {
  if (type.kind() == DataType::TypedArray) return from_element_type(type.element());
  if (type.kind() == DataType::TypedTuple) {
    const auto& slot = type.tuple_slots()[0];
    if (slot) return from_element_type(*slot);
  }
  return std::nullopt;
}

void VariableScope::reset(const QuickFunctionDecl& function) {
  // `types_` lives on from function to function, and `variables_` is the list of names it holds,
  // so this must run before the clear below.
  for (const auto& [name, info] : variables_) {
    types_.set_variable_type(name, std::nullopt);
    types_.set_element_type(name, std::nullopt);
  }
  variables_.clear();
  parameters_.clear();
  undo_.clear();
  // With the count at zero, the `declare` calls below leave no undo entries for the parameters.
  nested_ = 0;
  for (const auto& p : function.parameters) {
    parameters_.insert(p.name);
    VariableInfo info;
    info.immutable = true;
    info.is_parameter = true;
    info.data_type = p.param_type;
    if (p.param_type) info.element_type = declared_element_type(*p.param_type);
    declare(p.name, info);
  }
}

void VariableScope::remember(const std::string& name) {
  if (nested_ == 0) return;
  const VariableInfo* before = find(name);
  // Stores a copy, because the caller is about to overwrite the entry that `before` points to.
  undo_.emplace_back(name, before ? std::optional<VariableInfo>(*before) : std::nullopt);
}

void VariableScope::close_nested(std::size_t mark) {
  // Newest first, so the oldest state wins. If `x` is unknown outside, then declared Int and
  // retyped String inside, `undo_` holds (x, none), (x, Int): the first step restores Int, the
  // second erases `x`.
  while (undo_.size() > mark) {
    auto [name, before] = std::move(undo_.back());
    undo_.pop_back();
    types_.set_variable_type(name, before ? before->data_type : std::nullopt);
    types_.set_element_type(name, before ? before->element_type : std::nullopt);
    if (before) {
      variables_.insert_or_assign(name, std::move(*before));
    } else {
      variables_.erase(name);
    }
  }
  if (nested_ > 0) --nested_;
}

void VariableScope::declare(const std::string& name, VariableInfo info) {
  remember(name);
  types_.set_variable_type(name, info.data_type);
  types_.set_element_type(name, info.element_type);
  variables_.insert_or_assign(name, std::move(info));
}

void VariableScope::set_types(const std::string& name, std::optional<DataType> type,
                              std::optional<DataType> element) {
  auto it = variables_.find(name);
  // An unknown name is ignored; otherwise `types_` would hold a name missing from `variables_`,
  // which `reset` would not clear.
  if (it == variables_.end()) return;
  remember(name);
  it = variables_.find(name);
  it->second.data_type = type;
  it->second.element_type = element;
  types_.set_variable_type(name, type);
  types_.set_element_type(name, element);
}

const VariableInfo* VariableScope::find(std::string_view name) const {
  auto it = variables_.find(std::string(name));
  return it == variables_.end() ? nullptr : &it->second;
}

void collect_variable_usage(VariableUsage& usage, const Statement& statement) {
  UsageWalker(usage).statement(statement, 0);
}

}  // namespace zelk
