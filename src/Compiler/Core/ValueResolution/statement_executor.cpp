// Statements of QuickFunction and lambda bodies.
//
// Every statement has a value; a body's value is that of its last statement unless a
// `return` ends it. A `return` nested in an `if:` or `chk:` branch ends the whole function
// (or lambda) body: the `returned` flag of the outcome travels up through every enclosing
// statement list. Branches open no scope of their own.
#include <fmt/format.h>

#include "Compiler/Core/ValueResolution/declared_types.h"
#include "Compiler/Core/ValueResolution/function_interpreter.h"
#include "Compiler/Core/ValueResolution/operators.h"

namespace zelk {
namespace {

using Error = InterpreterError;

std::string value_text(const QelValue& value) {
  std::string out;
  value.fmt(out);
  return out;
}

EvalResult<Flow> flow(EvalResult<QelValue> value, bool returned = false) {
  if (!value) return Err(std::move(value).error());
  return Flow{std::move(value).value(), returned};
}

// The new value of `current op= right`: the operator's own value, computed by the same code
// as `current op right`, so no spelling of an operator means anything else.
EvalResult<QelValue> compound(std::string_view op, const QelValue& current, const QelValue& right, Position position) {
  static constexpr std::string_view kCompound[] = {"+=", "-=", "*=", "/=", "%=", "**=",
                                                   "&=", "|=", "^=", "<<=", ">>="};
  for (std::string_view known : kCompound) {
    if (operator_is(op, known)) return apply_arithmetic(op.substr(0, op.size() - 1), current, right, position);
  }
  return Err(Error{Error::UnsupportedStatement{fmt::format("Arithmetic assignment operator: {}", op), position}});
}

// Holds `value` as the type `variable` was declared with (none: any value): the refusal, or
// nullopt.
std::optional<InterpreterError> held_by_variable(std::string_view variable, const DataType* declared_type,
                                                 QelValue& value, Position position) {
  if (declared_type == nullptr || hold_as_declared(*declared_type, value)) return std::nullopt;
  return Error{Error::InvalidOperation{fmt::format("Variable '{}' is declared <{}> but was given {}", variable,
                                                   declared_type->to_string(), not_held_text(*declared_type, value)),
                                       position}};
}

}  // namespace

std::string_view statement_kind_name(const Statement& statement) {
  static constexpr std::string_view kNames[] = {"Return",     "If",  "Switch",
                                                "Assignment", "ArithmeticAssignment", "ObjectCreation",
                                                "Log",        "ExpressionStatement",  "VariableDeclaration"};
  return kNames[statement.node.index()];
}

EvalResult<Flow> FunctionInterpreter::execute_block(std::span<const Statement> statements, Frame frame) {
  Flow result;
  for (const Statement& statement : statements) {
    auto outcome = execute_statement(statement, frame);
    if (!outcome) return outcome;
    result = std::move(outcome).value();
    if (result.returned) break;
  }
  return result;
}

EvalResult<Flow> FunctionInterpreter::execute_statement(const Statement& statement, Frame frame) {
  if (trace_) debug_log(fmt::format("[ExecuteStatement] {}", statement_kind_name(statement)));
  if (!take_step()) return Err(budget_exhausted(frame.context.function_name(), statement.position()));
  if (auto* s = statement.as<Statement::Return>()) {
    if (debug_) debug_log("[ExecuteReturn] Processing return statement");
    auto value = evaluate(s->value, frame);
    if (value && debug_) {
      debug_log(fmt::format("[ExecuteReturn] Evaluated to: {} = {}", qel_type_lower_name(value->qel_type),
                            value_text(*value)));
    }
    return flow(std::move(value), true);
  }
  if (auto* s = statement.as<Statement::If>()) {
    if (debug_) debug_log("[ExecuteIf] Evaluating condition");
    auto condition = evaluate(s->condition, frame);
    if (!condition) return Err(std::move(condition).error());
    bool taken = value_is_truthy(*condition);
    if (trace_) debug_log(fmt::format("[ExecuteIf] Condition: {}", taken));
    const std::vector<Statement>* branch = taken ? &s->then_branch : nullptr;
    std::string_view which = "THEN";
    // The elif clauses, in order, until one holds.
    for (std::size_t i = 0; branch == nullptr && i < s->elif_clauses.size(); ++i) {
      const ElifClause& clause = s->elif_clauses[i];
      auto elif_condition = evaluate(clause.condition, frame);
      if (!elif_condition) return Err(std::move(elif_condition).error());
      taken = value_is_truthy(*elif_condition);
      if (trace_) debug_log(fmt::format("[ExecuteIf] Elif {} condition: {}", i + 1, taken));
      if (taken) {
        branch = &clause.block;
        which = "ELIF";
      }
    }
    if (branch == nullptr && s->else_branch) {
      branch = &*s->else_branch;
      which = "ELSE";
    }
    if (branch == nullptr) {
      if (debug_) debug_log("[ExecuteIf] No branch taken");
      return Flow{};
    }
    if (debug_) debug_log(fmt::format("[ExecuteIf] Taking {} branch", which));
    auto outcome = execute_block(*branch, frame);
    if (outcome && outcome->returned && debug_) {
      debug_log(fmt::format("[ExecuteIf] Explicit return from {}: {}", which, value_text(outcome->value)));
    }
    return outcome;
  }
  if (auto* s = statement.as<Statement::Switch>()) {
    if (debug_) debug_log("[ExecuteSwitch] Evaluating switch expression");
    auto subject = evaluate(s->expression, frame);
    if (!subject) return Err(std::move(subject).error());
    if (trace_) {
      debug_log(fmt::format("[ExecuteSwitch] Switch value: {} = {}", qel_type_lower_name(subject->qel_type),
                            value_text(*subject)));
    }
    for (std::size_t i = 0; i < s->cases.size(); ++i) {
      auto label = evaluate_value(s->cases[i].case_value, frame);
      if (!label) return Err(std::move(label).error());
      if (trace_) debug_log(fmt::format("[ExecuteSwitch] Comparing with case [{}]: {}", i, value_text(*label)));
      if (subject->compare(*label)) {
        if (debug_) debug_log(fmt::format("[ExecuteSwitch] Match found at case [{}]", i));
        return execute_block(s->cases[i].statements, frame);
      }
    }
    if (!s->default_case) {
      if (debug_) debug_log("[ExecuteSwitch] No match and no default");
      return Flow{};
    }
    if (debug_) debug_log("[ExecuteSwitch] No match, executing default");
    return execute_block(s->default_case->statements, frame);
  }
  if (auto* s = statement.as<Statement::Assignment>()) {
    return flow(execute_assignment(s->variable, s->value, s->position, frame, false));
  }
  if (auto* s = statement.as<Statement::ArithmeticAssignment>()) return flow(execute_arithmetic_assignment(*s, frame));
  if (auto* s = statement.as<Statement::ObjectCreation>()) {
    auto object = evaluate_value(s->object, frame);
    if (!object) return Err(std::move(object).error());
    if (auto declared = frame.context.declare(s->variable, object->clone()); !declared) {
      return Err(Error{Error::InvalidOperation{declared.error().to_string(), s->position}});
    }
    return Flow{std::move(object).value(), false};
  }
  if (auto* s = statement.as<Statement::Log>()) {
    auto value = evaluate(s->value, frame);
    if (!value) return Err(std::move(value).error());
    std::string line = value->to_display_string();
    // The line is a copy of the value's text (a shared text may be long), and with debug
    // logs on it is written out too: charged before it is kept or written.
    if (!charge_work(1, line.size()) || (debug_ && !charge_written(line.size()))) {
      return Err(budget_exhausted(frame.context.function_name(), s->position));
    }
    if (debug_) debug_log(fmt::format("[log:] {}", line));
    keep_log_line(std::move(line));
    return Flow{};
  }
  if (auto* s = statement.as<Statement::ExpressionStatement>()) return flow(evaluate(s->expression, frame));
  const auto& s = *statement.as<Statement::VariableDeclaration>();
  if (debug_) debug_log(fmt::format("[ExecuteVariableDeclaration] {}", s.variable_name));
  return flow(execute_assignment(s.variable_name, s.value, s.position, frame, true,
                                 s.data_type ? &*s.data_type : nullptr));
}

EvalResult<QelValue> FunctionInterpreter::execute_assignment(const std::string& variable, const Expression& value_expr,
                                                             Position position, Frame frame, bool declaration,
                                                             const DataType* declared_type) {
  // A lambda belongs to the variable that holds it like any value: a call by that name finds
  // it through the scopes of this call, never through a name another call used. Written
  // directly as the variable's value, it also sees that name as itself, so it may recurse.
  const auto* literal = value_expr.as<Expression::Value>();
  const auto* lambda = literal ? literal->value.as<AstValue::Lambda>() : nullptr;
  auto make_own_lambda = [&]() -> EvalResult<QelValue> {
    // The step the literal would count, evaluated the usual way.
    if (!take_step()) return Err(budget_exhausted(frame.context.function_name(), literal->position));
    return make_lambda(*lambda, frame, variable);
  };
  auto value = lambda ? make_own_lambda() : evaluate(value_expr, frame);
  if (!value) return value;
  // A variable declared with a type holds each value it is given as that type, as a
  // parameter does.
  if (!declaration) declared_type = frame.context.declared_type(variable);
  if (auto refused = held_by_variable(variable, declared_type, *value, position)) return Err(std::move(*refused));
  if (debug_ && lambda) {
    debug_log(declaration ? fmt::format("[Lambda] Registered '{}' via key {}", variable, value->to_display_string())
                          : fmt::format("[Lambda] Updated registry for '{}' via key {}", variable,
                                        value->to_display_string()));
  }
  Result<void, ContextError> stored = (!declaration && frame.context.is_defined(variable))
                                          ? frame.context.assign(variable, value->clone())
                                          : frame.context.declare(variable, value->clone());
  if (!stored) return Err(Error{Error::InvalidOperation{stored.error().to_string(), position}});
  if (declaration && declared_type != nullptr) frame.context.set_declared_type(variable, *declared_type);
  return value;
}

EvalResult<QelValue> FunctionInterpreter::execute_arithmetic_assignment(const Statement::ArithmeticAssignment& s,
                                                                        Frame frame) {
  const QelValue* current = frame.context.find(s.variable);
  if (!current) {
    return Err(Error{Error::UndefinedVariable{s.variable, frame.context.function_name(), s.position,
                                              "execution context", {}}});
  }
  auto right = evaluate(s.value, frame);
  if (!right) return right;
  // The right side may have run code, but never code that changes this context.
  current = frame.context.find(s.variable);
  if (!current) {
    return Err(Error{Error::UndefinedVariable{s.variable, frame.context.function_name(), s.position,
                                              "execution context", {}}});
  }
  auto updated = compound(s.operator_, *current, *right, s.position);
  if (!updated) return updated;
  if (auto refused = held_by_variable(s.variable, frame.context.declared_type(s.variable), *updated, s.position)) {
    return Err(std::move(*refused));
  }
  if (auto stored = frame.context.assign(s.variable, updated->clone()); !stored) {
    return Err(Error{Error::InvalidOperation{stored.error().to_string(), s.position}});
  }
  return updated;
}

void FunctionInterpreter::keep_log_line(std::string line) {
  log_full_ = log_full_ || line.size() > kMaxKeptLogBytes - kept_log_bytes_;
  if (log_full_) return;
  kept_log_bytes_ += line.size();
  log_lines_.push_back(std::move(line));
}

}  // namespace zelk
