// Invocation of QuickFunctions and lambdas, calls by name and instance-method calls, and
// the depth accounting they share.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <optional>

#include "Builtins/Instance/instance_method_registry.h"
#include "Builtins/Resolver/argument_checks.h"
#include "Builtins/Static/static_object_registry.h"
#include "Compiler/Core/ValueResolution/declared_types.h"
#include "Compiler/Core/ValueResolution/function_interpreter.h"
#include "Compiler/Core/ValueResolution/literal_evaluation.h"
#include "Compiler/Core/ValueResolution/operators.h"

namespace zelk {
namespace {

using Error = InterpreterError;

constexpr std::string_view kLambdaContextName = "<lambda>";
// The method name of a call applied to a value rather than to a name (`f()(x)`).
constexpr std::string_view kCallMethod = "__call__";

std::uintptr_t stack_address() { return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)); }

// A lambda's value is a function value, marked as such: a text of the same bytes, written,
// read or computed, is a text and nothing else.
bool is_lambda_reference(const QelValue& value) { return value.is_function(); }

// How many arguments a call to a function with `params` needs at least, and the error for a
// call with `given` arguments that does not fit them, reported at `position`.
std::size_t required_arguments(const std::vector<QuickFunctionParam>& params) {
  std::size_t required = 0;
  for (const auto& p : params) required += p.default_value ? 0 : 1;
  return required;
}
Error argument_count_mismatch(const std::vector<QuickFunctionParam>& params, std::size_t given, Position position) {
  return Error{Error::ParameterCountMismatch{params.size(), given, required_arguments(params), position}};
}

}  // namespace

/// Counts one call in progress for its lifetime; the outermost call also marks where the
/// native stack began. A QuickFunction call makes its limit the one in force while it runs
/// (a lambda keeps the limit of the function it runs in).
class DepthGuard {
 public:
  DepthGuard(FunctionInterpreter& interpreter, std::optional<std::uint32_t> limit)
      : interpreter_(interpreter), saved_limit_(interpreter.depth_limit_) {
    if (interpreter_.call_depth_ == 0) interpreter_.stack_base_ = stack_address();
    ++interpreter_.call_depth_;
    if (limit) interpreter_.depth_limit_ = *limit;
  }
  ~DepthGuard() {
    interpreter_.depth_limit_ = saved_limit_;
    if (--interpreter_.call_depth_ == 0) interpreter_.stack_base_ = 0;
  }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

 private:
  FunctionInterpreter& interpreter_;
  std::uint32_t saved_limit_;
};

std::uint32_t call_depth_limit(const QuickFunctionDecl& declaration) noexcept {
  // Counted in 64 bits: no declaration is large enough to wrap them.
  const std::uint64_t limit = std::uint64_t{kBaseCallDepth} +
                              std::uint64_t{kCallDepthPerParameter} * declaration.parameters.size() +
                              declaration.body.size() / kStatementsPerCallDepth;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(limit, kMaxCallDepth));
}

FunctionInterpreter::FunctionInterpreter(std::vector<QuickFunctionDecl> functions, const SymbolTable* symbols,
                                         std::shared_ptr<const SharedValues> shared_values,
                                         SharedErrorManager error_manager, Options options)
    : functions_(std::move(functions)),
      symbols_(symbols),
      shared_values_(std::move(shared_values)),
      error_manager_(error_manager ? std::move(error_manager) : ERROR_MANAGER()),
      debug_(options.debug),
      trace_(options.trace) {
  // The first declaration of a name wins.
  for (std::size_t i = 0; i < functions_.size(); ++i) function_index_.try_emplace(functions_[i].name, i);
}

const QuickFunctionDecl* FunctionInterpreter::find_function(std::string_view name) const {
  auto it = function_index_.find(name);
  return it == function_index_.end() ? nullptr : &functions_[it->second];
}

const LambdaRecord* FunctionInterpreter::find_lambda(std::string_view key) const {
  auto it = lambda_registry_.find(key);
  return it == lambda_registry_.end() ? nullptr : it->second.get();
}

bool FunctionInterpreter::is_lambda_value(const QelValue& value) const {
  return is_lambda_reference(value) && find_lambda(*value.value.as_string()) != nullptr;
}

void FunctionInterpreter::debug_log(std::string_view line) const { error_manager_->log_debug(line); }

InterpreterError FunctionInterpreter::budget_exhausted(std::string_view function_name, Position position) const {
  std::string message;
  if (steps_taken_ > kMaxEvaluationSteps) {
    message = fmt::format(
        "Evaluation budget exhausted in '{}': one load may take at most {} steps (calls, statements and expression "
        "nodes)",
        function_name, kMaxEvaluationSteps);
  } else if (work_.values > kMaxEvaluationWorkValues) {
    message = fmt::format(
        "Evaluation budget exhausted in '{}': the copies and built-in calls of one load may touch at most {} values",
        function_name, kMaxEvaluationWorkValues);
  } else {
    message = fmt::format(
        "Evaluation budget exhausted in '{}': the copies and built-in calls of one load may touch at most {} bytes "
        "of text",
        function_name, kMaxEvaluationWorkBytes);
  }
  return Error{Error::InvalidOperation{std::move(message), position}};
}

namespace {

// Counts the top level of a value: its items or entries, or one value and its bytes of text.
void add_top_level(WorkMeter& meter, const QelValue& value) {
  if (const auto items = value.value.as_list()) {
    meter.values += items->size();
  } else if (const ObjectMap* entries = value.value.as_object()) {
    meter.values += entries->size();
  } else {
    meter.values += 1;
    if (const auto text = value.value.as_text()) meter.text_bytes += text->size();
  }
}

// What a built-in call reads, for its charge. Most calls walk their receiver and arguments
// (a search, a sum, a join, a sort), and are charged them by their top level up front. The
// calls named below read a few items, a count or a few bytes, or copy what they read into
// their result (which is charged by what it holds); or they walk what they compare or
// write and charge that themselves, item by item and byte by byte, so that a search that
// finds its item at once costs one unit. They are charged one unit for the receiver and
// for each container argument, their text arguments by their bytes: a walk the charge
// stood for would be counted twice, and a call that reads one item of a million would be
// charged a million.
struct ReadsLittle {
  std::string_view family;  // a receiver's type name ("*": every type's), or a static object's name
  bool static_object;
  std::initializer_list<std::string_view> methods;
};

// Whether `table` lists `method` for `family`, or, for an instance method its family lacks,
// among every type's.
template <std::size_t N>
bool listed_in(const ReadsLittle (&table)[N], std::string_view family, bool static_object, std::string_view method) {
  auto listed = [&](std::string_view row_family) {
    for (const ReadsLittle& row : table) {
      if (row.family == row_family && row.static_object == static_object) {
        return std::find(row.methods.begin(), row.methods.end(), method) != row.methods.end();
      }
    }
    return false;
  };
  // A type's own methods first; what its family lacks, every type's methods answer.
  return listed(family) || (!static_object && listed("*"));
}

bool reads_little(std::string_view family, bool static_object, std::string_view method) {
  static const ReadsLittle kTable[] = {
      // Items read by position or counted, copies into the result (charged as the result),
      // and searches that count the items they visit.
      {"Array", false, {"length", "isEmpty", "get", "first", "last", "set", "push", "pop", "shift", "unshift",
                        "slice", "reverse", "concat", "contains", "indexOf", "lastIndexOf",
                        // The Tuple family's, which arrays answer too.
                        "second", "third", "fourth", "fifth", "sixth", "containsAny", "toArray", "swap"}},
      {"Tuple", false, {"length", "get", "first", "second", "third", "fourth", "fifth", "sixth", "contains",
                        "containsAny", "toArray", "reverse", "swap"}},
      {"Object", false, {"add", "set", "remove", "merge", "get", "has", "count", "keys", "values", "entries",
                         "toArray", "containsValue"}},
      // A text's length and emptiness are read from its size, its ends compared with the
      // argument's bytes; a piece counts the characters stepped over to reach it, and a text
      // built from the receiver is charged as the result.
      {"String", false, {"length", "isEmpty", "startsWith", "endsWith", "substring", "charAt", "toUpper", "toLower",
                         "padLeft", "padRight"}},
      {"Blob", false, {"size", "slice", "toBytes", "mimeType"}},
      // Every type's: a tag, a test or a value handed back, or a walk that charges each item
      // and byte it compares, hashes or writes.
      {"*", false, {"type", "isNull", "isNotNull", "isNumeric", "clone", "isEmpty", "isNotEmpty", "defaultIfNull",
                    "defaultIfEmpty", "toString", "equals", "notEquals", "hashCode", "json", "debug", "toBytes",
                    "size"}},
      {"Array", true, {"slice", "reverse", "concat", "repeat", "fill", "of", "contains", "indexOf", "lastIndexOf"}},
      {"Random", true, {"choice", "choices", "shuffle"}},
  };
  return listed_in(kTable, family, static_object, method);
}

// Of the calls that read little, those that only place their arguments into the result
// (shared, not copied): an argument is one unit, a text's bytes included, since none of them
// is read.
bool keeps_arguments(std::string_view family, bool static_object, std::string_view method) {
  static const ReadsLittle kTable[] = {
      {"Array", false, {"push", "unshift", "set"}},
      {"Array", true, {"of", "fill"}},
      {"Object", false, {"set", "add"}},
  };
  return listed_in(kTable, family, static_object, method);
}

// Counts an argument a call reads little of: one value, and a text's bytes.
void add_one(WorkMeter& meter, const QelValue& value) {
  meter.values += 1;
  if (const auto text = value.value.as_text()) meter.text_bytes += text->size();
}

}  // namespace

bool FunctionInterpreter::charge_builtin_reads(std::string_view family, std::string_view method,
                                               const QelValue* receiver, std::span<const QelValue> arguments) noexcept {
  if (keeps_arguments(family, receiver == nullptr, method)) {
    work_.values += arguments.size() + (receiver != nullptr ? 1 : 0);
  } else if (reads_little(family, receiver == nullptr, method)) {
    if (receiver != nullptr) work_.values += 1;
    for (const QelValue& value : arguments) add_one(work_, value);
  } else {
    if (receiver != nullptr) add_top_level(work_, *receiver);
    for (const QelValue& value : arguments) add_top_level(work_, value);
  }
  return work_fits();
}

std::optional<InterpreterError> FunctionInterpreter::refuse_lambda_arguments(std::string_view owner,
                                                                            std::string_view method,
                                                                            const QelValue* receiver,
                                                                            std::span<const QelValue> arguments,
                                                                            Position position) const {
  if (!compares_with_values(method)) return std::nullopt;  // a function may be kept as an item
  const auto lambda = std::find_if(arguments.begin(), arguments.end(),
                                   [this](const QelValue& v) { return lambda_for_reference(v) != nullptr; });
  if (lambda == arguments.end()) return std::nullopt;
  std::string what;
  if (receiver != nullptr) {
    if (const MethodDescriptor* m = InstanceMethodRegistry::get_method(receiver->qel_type, method)) {
      what = m->description();
    }
  } else if (auto info = StaticObjectRegistry::get_method_info(owner, method)) {
    what = std::move(info->description);
  }
  const bool array = owner == "Array" || (receiver != nullptr && receiver->qel_type == QelType::Array);
  std::string message = fmt::format("argument {} is a function (a lambda), but {} takes values, never a function",
                                    lambda - arguments.begin() + 1, method);
  if (!what.empty()) fmt::format_to(std::back_inserter(message), " ({})", what);
  if (array) {
    message += "; to keep the items that meet a condition, walk the array with a lambda kept in a variable, "
               "as the language reference shows under \"Lambdas and repeated work\"";
  }
  return Error{Error::BuiltinCallFailed{std::string(owner), std::string(method),
                                        call_error_text(owner, method, message), position}};
}

EvalResult<QelValue> FunctionInterpreter::finish_builtin(Result<QelValue> result, std::string_view owner,
                                                         std::string_view method, Position position,
                                                         const QelValue* receiver,
                                                         std::span<const QelValue> arguments) {
  // A built-in that failed for a reason of its own says so, whatever the budget.
  if (!result && !std::string_view(result.error()).ends_with(kWorkBudgetSpent)) {
    std::string message = std::move(result).error();
    // The argument check's bare refusal, told with the argument it refused.
    if (message.ends_with(invalid_arguments_text(method))) {
      const MethodDescriptor* descriptor = nullptr;
      std::optional<QelValue> as_tuple;
      if (receiver == nullptr) {
        if (const StaticObject* object = StaticObjectRegistry::get_object(owner)) descriptor = object->get_method(method);
      } else if (!(descriptor = InstanceMethodRegistry::get_method(receiver->qel_type, method)) &&
                 receiver->qel_type == QelType::Array) {
        // An array answers the Tuple methods as a tuple of its items.
        descriptor = InstanceMethodRegistry::get_method(QelType::Tuple, method);
        as_tuple.emplace(receiver->value.clone(), QelType::Tuple);
        receiver = &*as_tuple;
      }
      if (descriptor != nullptr) {
        message.resize(message.size() - invalid_arguments_text(method).size());
        message += explain_invalid_arguments(*descriptor, receiver, arguments);
      }
    }
    return Err(Error{Error::BuiltinCallFailed{std::string(owner), std::string(method), std::move(message), position}});
  }
  // A value a built-in makes holds the limits of its kind, as one written does: an array
  // answering a Tuple method (`swap`) would otherwise give a tuple no source can hold.
  if (result && result->qel_type == QelType::Tuple) {
    const QelItemsRef items = result->value.as_list();
    if (items && items->size() > DataType::kTupleSlots) {
      return Err(Error{Error::BuiltinCallFailed{
          std::string(owner), std::string(method),
          call_error_text(owner, method,
                          fmt::format("its result would be a tuple of {} items, and a tuple holds at most {}; "
                                      "make it from an array of at most {} items",
                                      items->size(), DataType::kTupleSlots, DataType::kTupleSlots)),
          position}});
    }
  }
  // A result that shares a container or a text (an item read out, the receiver itself) was
  // not built: one value. A new one counts what it holds at its top level, and the items
  // built with it (a pair for each entry, a text cut from another) what they hold: items
  // shared from elsewhere were not built, and count as one each.
  if (result && result->value.is_shared()) {
    work_.values += 1;
  } else if (result) {
    add_top_level(work_, *result);
    auto add_built = [this](const QelValue& item) {
      if (!item.value.is_shared() && (item.value.is_container() || item.kind() == PayloadKind::String)) {
        add_top_level(work_, item);
      }
    };
    if (const auto items = result->value.as_list()) {
      for (const QelValue& item : *items) add_built(item);
    } else if (const ObjectMap* entries = result->value.as_object()) {
      for (const auto& entry : *entries) add_built(entry.second);
    }
  }
  if (!result || !work_fits()) return Err(budget_exhausted(fmt::format("{}.{}", owner, method), position));
  return std::move(result).value();
}

bool FunctionInterpreter::stack_exhausted() const {
  if (stack_base_ == 0) return false;
  const std::uintptr_t here = stack_address();
  const std::uintptr_t used = here < stack_base_ ? stack_base_ - here : here - stack_base_;
  return used > stack_budget_;
}

std::optional<InterpreterError> FunctionInterpreter::check_depth(const std::string& function_name, Position position,
                                                                 std::uint32_t limit) {
  const std::uint32_t depth = call_depth_ + 1;
  if (depth <= limit && !stack_exhausted()) return std::nullopt;
  error_manager_->report_value_resolution_error(
      ValueResolutionErrorKind::InvalidOperation, fmt::format("Recursion limit exceeded in '{}'", function_name),
      static_cast<std::uint32_t>(position.line), static_cast<std::uint32_t>(position.column), "@QUICKFUNCS",
      std::nullopt, function_name, "Check for infinite recursion");
  return Error::RecursionLimitExceeded{function_name, position, depth, limit};
}

void FunctionInterpreter::with_evaluation_stack(const std::function<void()>& work) {
  if (on_evaluation_stack_) return work();
  const WorkMeterScope metered = metering();
  if (!evaluation_stack_) evaluation_stack_ = std::make_unique<PooledSideStack>(kEvaluationStackBytes);
  SideStack& stack = evaluation_stack_->get();
  on_evaluation_stack_ = true;
  struct Leave {
    FunctionInterpreter& interpreter;
    ~Leave() {
      interpreter.on_evaluation_stack_ = false;
      interpreter.stack_budget_ = kCallerStackBudget;
    }
  } leave{*this};
  if (!stack.usable()) return work();
  stack_budget_ = stack.size() - kEvaluationStackReserve;
  stack.run(work);
}

EvalResult<QelValue> FunctionInterpreter::on_evaluation_stack(const std::function<EvalResult<QelValue>()>& call) {
  std::optional<EvalResult<QelValue>> result;
  with_evaluation_stack([&] { result.emplace(call()); });
  return std::move(*result);
}

// ---- QuickFunction invocation

template <class Given>
EvalResult<QelValue> FunctionInterpreter::enter_quick_function(const QuickFunctionDecl& declaration,
                                                               std::size_t given_count, Given& given,
                                                               ExecutionContext& context, const ScopeContext& scope,
                                                               const NamespaceInfo* ns) {
  if (needs_evaluation_stack()) {
    return on_evaluation_stack(
        [&] { return enter_quick_function(declaration, given_count, given, context, scope, ns); });
  }
  const std::uint32_t limit = call_depth_limit(declaration);
  if (auto error = check_depth(declaration.name, declaration.position, limit)) return Err(std::move(*error));
  DepthGuard guard(*this, limit);
  const auto& params = declaration.parameters;
  auto mismatch = [&](Position position) { return Err(argument_count_mismatch(params, given_count, position)); };
  if (given_count < required_arguments(params)) return mismatch(params.front().position);
  Frame frame{context, scope, ns};
  for (std::size_t i = 0; i < params.size(); ++i) {
    QelValue value;
    if (i < given_count) {
      auto got = given(i, frame);
      if (!got) return Err(std::move(got).error());
      value = std::move(got).value();
    } else if (params[i].default_value) {
      // A default may read the parameters declared before it.
      auto computed = evaluate(*params[i].default_value, frame);
      if (!computed) return Err(parameter_eval_failed(i, params[i].name, std::move(computed).error(), params[i].position));
      value = std::move(computed).value();
    } else {
      return mismatch(params[i].position);
    }
    // Every value a parameter is given passes here: it is held to the parameter's type.
    if (params[i].param_type && !hold_as_declared(*params[i].param_type, value)) {
      return Err(Error{Error::InvalidOperation{
          fmt::format("Parameter '{}' of function '{}' is declared <{}> but was given {}", params[i].name,
                      declaration.name, params[i].param_type->to_string(), not_held_text(*params[i].param_type, value)),
          params[i].position}});
    }
    if (auto declared = context.declare(params[i].name, std::move(value)); !declared) {
      return Err(Error{Error::InvalidOperation{declared.error().to_string(), params[i].position}});
    }
  }
  auto result = run_body(declaration, context, scope, ns);
  if (!result || !declaration.return_type) return result;
  // Every value a function gives passes here: it is held to the declared result type.
  if (hold_as_declared(*declaration.return_type, *result)) return result;
  return Err(Error{Error::InvalidOperation{
      fmt::format("Function '{}' is declared to return <{}> but gave {}", declaration.name,
                  declaration.return_type->to_string(), not_held_text(*declaration.return_type, *result)),
      declaration.position}});
}

EvalResult<QelValue> FunctionInterpreter::call_quick_function(const QuickFunctionDecl& declaration,
                                                              std::span<const Expression> arguments,
                                                              ExecutionContext& context, const ScopeContext& scope,
                                                              const NamespaceInfo* ns) {
  auto given = [&](std::size_t i, Frame frame) -> EvalResult<QelValue> {
    auto value = evaluate(arguments[i], frame);
    if (!value) {
      return Err(parameter_eval_failed(i, declaration.parameters[i].name, std::move(value).error(),
                                       arguments[i].start_position()));
    }
    return value;
  };
  return enter_quick_function(declaration, arguments.size(), given, context, scope, ns);
}

EvalResult<QelValue> FunctionInterpreter::call_quick_function_with_values(const QuickFunctionDecl& declaration,
                                                                          std::vector<QelValue> arguments,
                                                                          ExecutionContext& context,
                                                                          const ScopeContext& scope,
                                                                          const NamespaceInfo* ns) {
  return call_with_values(declaration, arguments, context, scope, ns);
}

EvalResult<QelValue> FunctionInterpreter::call_with_values(const QuickFunctionDecl& declaration,
                                                           std::span<QelValue> arguments, ExecutionContext& context,
                                                           const ScopeContext& scope, const NamespaceInfo* ns) {
  auto given = [&](std::size_t i, Frame) -> EvalResult<QelValue> { return std::move(arguments[i]); };
  return enter_quick_function(declaration, arguments.size(), given, context, scope, ns);
}

EvalResult<QelValue> FunctionInterpreter::run_body(const QuickFunctionDecl& declaration, ExecutionContext& context,
                                                   const ScopeContext& scope, const NamespaceInfo* ns) {
  if (declaration.fault) {
    return Err(Error{Error::InvalidOperation{
        fmt::format("the body of '{}' could not be read: {}", declaration.name, *declaration.fault),
        declaration.position}});
  }
  if (!take_step()) return Err(budget_exhausted(declaration.name, declaration.position));
  Frame frame{context, scope, ns};
  QelValue result;
  const std::size_t count = declaration.body.size();
  for (std::size_t i = 0; i < count; ++i) {
    const Statement& statement = declaration.body[i];
    if (debug_) debug_log(fmt::format("[Execute] Statement {}/{}: {}", i + 1, count, statement_kind_name(statement)));
    auto flow = execute_statement(statement, frame);
    if (!flow) return Err(std::move(flow).error());
    result = std::move(flow->value);
    // A return anywhere in the body, also inside a branch, ends the call at once.
    if (flow->returned) {
      if (debug_) debug_log(fmt::format("[Execute] Explicit return: {}", qel_type_lower_name(result.qel_type)));
      return result;
    }
  }
  if (debug_) debug_log(fmt::format("[Execute] Implicit return: {}", qel_type_lower_name(result.qel_type)));
  return result;
}

EvalResult<std::vector<QelValue>> FunctionInterpreter::bind_call_arguments(std::span<const Expression> arguments,
                                                                          Frame frame) {
  std::vector<QelValue> values;
  if (auto failed = bind_call_arguments_into(arguments, frame, values)) return Err(std::move(*failed));
  return values;
}

std::optional<InterpreterError> FunctionInterpreter::bind_call_arguments_into(std::span<const Expression> arguments,
                                                                              Frame frame,
                                                                              std::vector<QelValue>& values) {
  values.clear();
  values.reserve(arguments.size());
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    auto value = evaluate(arguments[i], frame);
    if (!value) {
      return parameter_eval_failed(i, fmt::format("arg{}", i), std::move(value).error(),
                                   arguments[i].start_position());
    }
    values.push_back(std::move(value).value());
  }
  return std::nullopt;
}

std::optional<InterpreterError> FunctionInterpreter::take_literal_argument_steps(std::size_t count, Frame frame,
                                                                                 Position position) {
  for (std::size_t i = 0; i < count; ++i) {
    if (!take_step()) return budget_exhausted(frame.context.function_name(), position);
  }
  return std::nullopt;
}

EvalResult<std::vector<QelValue>> FunctionInterpreter::bind_arguments_as_literals(std::span<const Expression> arguments,
                                                                                  Frame frame) {
  auto values = bind_call_arguments(arguments, frame);
  if (!values) return values;
  for (std::size_t i = 0; i < values->size(); ++i) {
    auto converted = literal_form(std::move((*values)[i]));
    if (!converted) {
      return Err(Error{Error::InvalidOperation{std::move(converted).error(), arguments[i].position()}});
    }
    (*values)[i] = std::move(converted).value();
  }
  return values;
}

std::optional<InterpreterError> FunctionInterpreter::function_argument(std::string_view owner, std::string_view method,
                                                                        const QelValue* receiver,
                                                                        std::span<const QelValue> values,
                                                                        std::span<const Expression> arguments,
                                                                        Position position) const {
  // Where the method compares values, the refusal says so and how to keep items by a condition.
  if (auto refused = refuse_lambda_arguments(owner, method, receiver, values, position)) return refused;
  // The built-ins that write what they are given as text walk it whole: a function anywhere
  // in it would be written as its key.
  static constexpr std::string_view kWritesText[] = {"join", "toString", "json", "debug", "hashCode", "toBytes"};
  if (std::find(std::begin(kWritesText), std::end(kWritesText), method) != std::end(kWritesText)) {
    const bool in_receiver = receiver != nullptr && receiver->holds_function();
    if (in_receiver || std::any_of(values.begin(), values.end(), [](const QelValue& v) { return v.holds_function(); }))
      return Error{Error::InvalidOperation{fmt::format("{} ({}.{})", kFunctionInText, owner, method), position}};
  }
  // A built-in reads its arguments as values: a function would reach it as its key's text.
  // Those that only place their arguments as items (push, set, Array.of) keep a function a
  // function, still callable from where it is placed.
  if (keeps_arguments(owner, receiver == nullptr, method)) return std::nullopt;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!values[i].is_function()) continue;
    return Error{Error::InvalidOperation{
        fmt::format("A function (a lambda) cannot be passed to {}.{} (argument {}): call it and pass what it returns",
                    owner, method, i + 1),
        i < arguments.size() ? arguments[i].position() : position}};
  }
  return std::nullopt;
}

// ---- Calls by name

namespace {

// "an int", "a string": a kind's name as a sentence reads it.
std::string with_article(std::string_view kind) {
  const bool vowel = !kind.empty() && std::string_view("aeiou").find(kind.front()) != std::string_view::npos;
  return fmt::format("{} {}", vowel ? "an" : "a", kind);
}

}  // namespace

FunctionInterpreter::LambdaHandle FunctionInterpreter::lambda_for_reference(const QelValue& value) const {
  if (!is_lambda_reference(value)) return nullptr;
  auto it = lambda_registry_.find(*value.value.as_string());
  return it == lambda_registry_.end() ? nullptr : it->second;
}

EvalResult<QelValue> FunctionInterpreter::call_function(std::string_view name, std::span<const Expression> arguments,
                                                        Position position, Frame frame) {
  // A name is a variable of this call's scopes first (one holding a lambda is called), then
  // a function.
  if (const QelValue* held = frame.context.find(name)) {
    if (LambdaHandle lambda = lambda_for_reference(*held)) {
      if (debug_) {
        debug_log(fmt::format("[Lambda] Invoking '{}' via context reference key {}", name, *held->value.as_string()));
      }
      return invoke_lambda_handle(lambda, arguments, position, frame);
    }
  }
  // Arguments are evaluated before the function is looked up, and move into the callee.
  auto values = bind_arguments_as_literals(arguments, frame);
  if (!values) return Err(std::move(values).error());
  if (frame.ns) {
    // A function of an imported file calls the functions of its own file, scoped ones
    // included, and never the importer's: the importer's names mean nothing there.
    if (const QuickFunctionDecl* declaration = frame.ns->own_function(name)) {
      if (debug_) debug_log(fmt::format("[QuickFuncCall] Found '{}' in current namespace", name));
      ExecutionContext callee(std::string{name});
      return call_quick_function_with_values(*declaration, std::move(values).value(), callee, frame.scope, frame.ns);
    }
  } else if (const QuickFunctionDecl* declaration = find_function(name)) {
    ExecutionContext callee(std::string{name});
    return call_quick_function_with_values(*declaration, std::move(values).value(), callee, frame.scope, nullptr);
  }
  // `alias.name` written inside a list, an object or a tuple (a value rather than a call
  // expression) reaches the import as the same call written as an argument does.
  const std::size_t dot = name.find('.');
  if (dot != std::string_view::npos && find_import(name.substr(0, dot), frame.ns) != nullptr) {
    return call_imported(name.substr(0, dot), name.substr(dot + 1), std::move(values).value(), position, frame);
  }
  if (const QelValue* held = frame.context.find(name)) {
    return Err(Error{Error::InvalidOperation{
        fmt::format("'{}' holds {} value, not a function: only a lambda (or a QuickFunction) can be called", name,
                    with_article(qel_type_lower_name(held->qel_type))),
        position}});
  }
  return Err(Error{Error::UndefinedFunction{std::string(name), position}});
}

// ---- Lambdas

EvalResult<QelValue> FunctionInterpreter::invoke_lambda_handle(const LambdaHandle& lambda,
                                                               std::span<const Expression> arguments,
                                                               Position position, Frame caller) {
  // The registry may replace the entry while the lambda runs; this handle keeps it alive.
  LambdaHandle keep = lambda;
  return invoke_lambda(*keep, arguments, position, caller);
}

EvalResult<QelValue> FunctionInterpreter::invoke_lambda(const LambdaRecord& lambda,
                                                        std::span<const Expression> arguments, Position position,
                                                        Frame caller) {
  if (arguments.size() != lambda.parameters.size()) {
    return Err(Error{Error::LambdaParamMismatch{lambda.parameters.size(), arguments.size(), position}});
  }
  if (!take_step()) return Err(budget_exhausted(kLambdaContextName, position));
  // Lambdas count toward the same depth as QuickFunction calls: a lambda calling itself
  // without end fails like a function doing so.
  if (needs_evaluation_stack()) {
    return on_evaluation_stack([&] { return invoke_lambda(lambda, arguments, position, caller); });
  }
  static const std::string kName(kLambdaContextName);
  if (auto error = check_depth(kName, position, depth_limit_)) return Err(std::move(*error));
  DepthGuard guard(*this, std::nullopt);
  ExecutionContext context{std::string(kLambdaContextName)};
  if (lambda.captured) {
    for (const auto& [name, value] : *lambda.captured) (void)context.declare(name, value.clone());
    // A captured variable keeps the type it was declared with: the body assigning to it is
    // held as the declaration would hold it. A parameter or the lambda's own name replaces
    // the captured variable, and with it the type.
    for (const auto& [name, type] : lambda.captured_types) {
      if (name == lambda.self_name ||
          std::find(lambda.parameters.begin(), lambda.parameters.end(), name) != lambda.parameters.end()) {
        continue;
      }
      context.set_declared_type(name, type);
    }
  }
  // The variable the lambda was stored in names the lambda itself, over a captured value of
  // that name (the variable was bound after the capture); a parameter still overrides it.
  if (!lambda.self_name.empty()) {
    QelValue self = QelValue::make_function(lambda.key);
    if (context.is_defined(lambda.self_name)) {
      (void)context.assign(lambda.self_name, std::move(self));
    } else {
      (void)context.declare(lambda.self_name, std::move(self));
    }
  }
  for (std::size_t i = 0; i < lambda.parameters.size(); ++i) {
    const std::string& name = lambda.parameters[i];
    auto value = evaluate(arguments[i], caller);
    if (!value) return Err(parameter_eval_failed(i, name, std::move(value).error(), position));
    auto bound = context.is_defined(name) ? context.assign(name, std::move(value).value())
                                          : context.declare(name, std::move(value).value());
    if (!bound) return Err(Error{Error::InvalidOperation{bound.error().to_string(), position}});
  }
  // The body runs in the file that wrote it: a lambda of the loaded source passed to an
  // imported function still calls the loaded source's functions and reads its enums.
  Frame frame{context, caller.scope, lambda.written_in};
  auto in_own_file = [&](InterpreterError error) {
    name_file(error, lambda.written_in, caller.ns, position);
    return error;
  };
  if (!lambda.statements.empty()) {
    auto flow = execute_block(lambda.statements, frame);
    if (!flow) return Err(in_own_file(std::move(flow).error()));
    return std::move(flow->value);
  }
  auto value = evaluate(lambda.body, frame);
  if (!value) return Err(in_own_file(std::move(value).error()));
  return value;
}

// ---- Instance methods

EvalResult<QelValue> FunctionInterpreter::call_method_on(const QelValue& receiver, std::string_view method,
                                                         std::span<const Expression> arguments, Position position,
                                                         Frame frame) {
  if (is_lambda_reference(receiver)) {
    // A function has no methods: running it in their place would give its result as if the
    // method had been applied to it.
    if (method != kCallMethod) {
      return Err(Error{Error::InvalidOperation{
          fmt::format("A function (a lambda) has no method '{}': call it first and use what it returns, as in "
                      "`f().{}()`",
                      method, method),
          position}});
    }
    const std::string_view key = *receiver.value.as_string();
    LambdaHandle lambda = lambda_for_reference(receiver);
    if (!lambda) {
      return Err(Error{Error::UndefinedFunction{fmt::format("<lambda ref '{}' not in registry>", key), position}});
    }
    if (debug_) debug_log(fmt::format("[InstanceMethodCall] Lambda ref '{}' invoked via '{}()'", key, method));
    return invoke_lambda_handle(lambda, arguments, position, frame);
  }
  if (method == kCallMethod) {
    // `(expr)(args)` on a value that is not a function.
    return Err(Error{Error::InvalidOperation{
        fmt::format("A {} value cannot be called: only a function value (a lambda) takes arguments",
                    qel_type_name(receiver.qel_type)),
        position}});
  }
  if (receiver.qel_type == QelType::Object) {
    if (const ObjectMap* object = receiver.value.as_object()) {
      if (const QelValue* property = object->find(method)) {
        if (LambdaHandle lambda = lambda_for_reference(*property)) {
          if (debug_) debug_log(fmt::format("[InstanceMethodCall] Object property lambda '{}' invoked", method));
          return invoke_lambda_handle(lambda, arguments, position, frame);
        }
      }
    }
  }
  return call_builtin_method(receiver, method, arguments, position, frame);
}

EvalResult<QelValue> FunctionInterpreter::call_builtin_method(const QelValue& receiver, std::string_view method,
                                                              std::span<const Expression> arguments,
                                                              Position position, Frame frame) {
  std::vector<QelValue> values;
  values.reserve(arguments.size());
  for (const Expression& argument : arguments) {
    auto value = evaluate(argument, frame);
    if (!value) return value;
    values.push_back(std::move(value).value());
  }
  const std::string_view owner = qel_type_name(receiver.qel_type);
  if (auto refused = function_argument(owner, method, &receiver, values, arguments, position)) {
    return Err(std::move(*refused));
  }
  if (!charge_builtin_reads(owner, method, &receiver, values)) {
    return Err(budget_exhausted(fmt::format("{}.{}", owner, method), position));
  }
  return finish_builtin(InstanceMethodRegistry::call_method(receiver, method, values), owner, method, position,
                        &receiver, values);
}

}  // namespace zelk
