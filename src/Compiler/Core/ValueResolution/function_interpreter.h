// FunctionInterpreter: runs QuickFunction bodies.
//
// One interpreter serves one compilation. It holds the script's own functions, reads the
// symbol table (imported namespaces, enums, CONFIG entries) and the resolver's shared map of
// DATA values, and keeps what running code leaves behind: the lines written by `log:` and
// the lambdas created so far.
//
// Every evaluation takes a `Frame`: the execution context of the running function, the scope
// context (variable name -> DATA path, for calls made from DATA) and the namespace whose
// function is running (null for the script's own functions). Failures are
// `InterpreterError` values; nothing is thrown.
//
// A function of an imported file runs in its own file's names: a call by name reaches that
// file's functions (scoped ones included), an alias that file's own imports, an enum that
// file's enums first. The importing script's names never leak into it.
//
// Depth: QuickFunction calls and lambda invocations share one counter, each call held to
// its function's limit, and every call also checks the native stack used so far. The
// outermost call switches to a stack of the interpreter's own (still on the calling thread),
// so neither deep call chains nor calls through large expressions can overflow the thread's
// stack, whichever thread loads.
//
// Work: calls, lambda invocations and statements all count against one budget for the
// interpreter's life (one load), so no source runs for long however its calls branch; the
// values and text that copies and built-in calls touch count against a second one, so no
// step can hide hours of work either.
//
// The implementation is split by concern: calls and lambdas (function_calls.cpp),
// expressions (expression_evaluator.cpp), statements (statement_executor.cpp), literals
// (literal_evaluation.cpp), names and enums (identifier_resolution.cpp) and operators
// (operators.cpp).
//
// Not thread-safe: one interpreter runs on one thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Builtins/Core/qel_value.h"
#include "Builtins/Core/work_meter.h"
#include "Common/side_stack.h"
#include "Common/text_map.h"
#include "Compiler/AST/ast_nodes.h"
#include "Compiler/AST/qel_script.h"
#include "Compiler/Core/SectionAnalyzers/semantic_types.h"
#include "Compiler/Core/ValueResolution/execution_context.h"
#include "Compiler/Core/ValueResolution/interpreter_error.h"
#include "ErrorManager/error_manager.h"

namespace zelk {

/// Call depth. A function may be called while at most `limit` calls (its own included) are
/// in progress: kBaseCallDepth, plus kCallDepthPerParameter for each parameter and one for
/// each kStatementsPerCallDepth statements of its body, never above kMaxCallDepth. Functions
/// cannot call themselves (the analysis refuses call cycles), so depth comes from chains of
/// distinct functions and from lambdas; the limit stops a runaway lambda long before memory
/// does, and leaves every plain chain of up to kBaseCallDepth functions alone. A lambda is
/// held to the limit of the function it runs in.
inline constexpr std::uint32_t kBaseCallDepth = 1000;
inline constexpr std::uint32_t kCallDepthPerParameter = 10;
inline constexpr std::uint32_t kStatementsPerCallDepth = 5;
inline constexpr std::uint32_t kMaxCallDepth = 10000;

/// Native stack the calls of one evaluation run on: a stack of their own, so that the depth
/// a program may reach does not depend on the thread it is loaded from. One level of a plain
/// call chain takes about 2.3 KiB in an optimised build (kMaxCallDepth levels: 22 MiB) and
/// under 6 KiB in an unoptimised one, so kMaxCallDepth levels fit with room for larger
/// bodies. Address space only: the pages are committed as deep as the calls reach.
inline constexpr std::size_t kEvaluationStackBytes = 64 * 1024 * 1024 * kStackFrameScale;
/// The part of that stack left unused by calls: the deepest body's expressions and the
/// builtins they call run below the last call. Past the rest a call fails with
/// `RecursionLimitExceeded` instead of overflowing.
inline constexpr std::size_t kEvaluationStackReserve = 2 * 1024 * 1024 * kStackFrameScale;
/// The budget when the evaluation stack cannot be reserved (an address-space limit) and the
/// calls run on the caller's own stack: it leaves over a third of a 1 MiB thread stack to the
/// caller and to the deepest body's own expressions (whose nesting the parser bounds).
inline constexpr std::size_t kCallerStackBudget = 640 * 1024;

/// Evaluation steps one interpreter (so one load) may take: QuickFunction calls, lambda
/// invocations, statements and every expression node evaluated, literals included, counted
/// together. The depth limit bounds how deep calls go, not how many there are: a function
/// calling the next one twice, 40 levels deep, makes 2^40 calls, and a sum of 20,000 literal
/// terms is 40,000 nodes however it is called. A step took under 200 ns on a busy machine (a
/// named function and a recursive lambda alike, `make bench`), so this ends any source
/// within a few seconds, while a real configuration takes thousands of steps.
inline constexpr std::uint64_t kMaxEvaluationSteps = 10'000'000;

/// The work one load's copies and built-in calls may do (see WorkMeter), in values and in
/// bytes of text. One step may copy a large argument, search a 16 MiB text or sort a million
/// items, so the step budget alone let a load run for hours. Copying a value and dropping
/// the copy took about 80 ns, a byte of text well under one (2 GiB of 10 MiB texts in under
/// a second), so either bound is reached within a few seconds; a real configuration touches
/// thousands of values, not tens of millions. (A sort also counts its comparisons.)
inline constexpr std::uint64_t kMaxEvaluationWorkValues = 30'000'000;
inline constexpr std::uint64_t kMaxEvaluationWorkBytes = std::uint64_t{2} << 30;

/// Bytes of the lines of Log statements one interpreter keeps (see `log_lines`): each line is
/// charged its bytes, but what is charged is dropped again, while kept lines would stay for
/// the whole load; lines past this are not kept.
inline constexpr std::size_t kMaxKeptLogBytes = 16 * 1024 * 1024;

/// Variable name -> DATA path text ("DATA.server.port"), in insertion order. The texts are
/// views: the value resolver keeps each path once, for longer than any call it makes.
using ScopeContext = TextMap<std::string_view>;
/// DATA path text -> value: the value resolver's data context, read here.
using SharedValues = TextMap<QelValue>;

/// A lambda as created by evaluating a lambda literal.
struct LambdaRecord {
  Expression body;
  std::vector<std::string> parameters;
  /// Empty when the body is a single expression.
  std::vector<Statement> statements;
  /// The variables visible where the lambda was written, when there were any.
  std::optional<std::vector<std::pair<std::string, QelValue>>> captured;
  /// The types the captured variables were declared with, for those declared with one.
  std::vector<std::pair<std::string, DataType>> captured_types;
  /// The imported file whose function wrote the lambda (null: the loaded source). Its body
  /// names what they name in that file, whichever file's function calls it.
  const NamespaceInfo* written_in = nullptr;
  /// The variable a `let f = (...) => ...` (or `f = ...`) stored the lambda in, and the
  /// lambda's own key: the body sees that name as the lambda itself, so it may call itself
  /// although it was made before the variable held it. Empty for any other lambda.
  std::string self_name;
  std::string key;
};

/// What every evaluation receives besides its node.
struct Frame {
  ExecutionContext& context;
  const ScopeContext& scope;
  /// The namespace whose function is running; null for the script's own functions.
  const NamespaceInfo* ns = nullptr;
};

/// The outcome of one statement: its value, and whether a `return` produced it (which ends
/// the enclosing function or lambda body at once).
struct Flow {
  QelValue value;
  bool returned = false;
};

class FunctionInterpreter {
 public:
  struct Options {
    /// Debug-level log lines (the debug mode is Regular or Verbose).
    bool debug = false;
    /// Trace-level log lines (the debug mode is Verbose).
    bool trace = false;
  };

  /// `symbols` must outlive the interpreter; `shared_values` may be null (no DATA values).
  FunctionInterpreter(std::vector<QuickFunctionDecl> functions, const SymbolTable* symbols,
                      std::shared_ptr<const SharedValues> shared_values, SharedErrorManager error_manager,
                      Options options);

  // ---- Invocation

  /// Runs `declaration` with arguments given as expressions, evaluated in `context` (the
  /// callee's fresh context, named after the function) before each parameter is declared.
  EvalResult<QelValue> call_quick_function(const QuickFunctionDecl& declaration, std::span<const Expression> arguments,
                                           ExecutionContext& context, const ScopeContext& scope,
                                           const NamespaceInfo* ns);
  /// The same with arguments already evaluated: they move into the callee's context.
  EvalResult<QelValue> call_quick_function_with_values(const QuickFunctionDecl& declaration,
                                                       std::vector<QelValue> arguments, ExecutionContext& context,
                                                       const ScopeContext& scope, const NamespaceInfo* ns);
  /// The same, the values moved out of `arguments`, which stay the caller's: a caller making
  /// many calls one after the other binds each call's values into one list.
  EvalResult<QelValue> call_with_values(const QuickFunctionDecl& declaration, std::span<QelValue> arguments,
                                        ExecutionContext& context, const ScopeContext& scope,
                                        const NamespaceInfo* ns);
  /// Evaluates call arguments in order; the first failure becomes ParameterEvalFailed
  /// ("arg{i}", at the failing argument).
  EvalResult<std::vector<QelValue>> bind_call_arguments(std::span<const Expression> arguments, Frame frame);
  /// The same into `values`, emptied first (its room kept): the failure, or nullopt.
  std::optional<InterpreterError> bind_call_arguments_into(std::span<const Expression> arguments, Frame frame,
                                            std::vector<QelValue>& values);
  /// For arguments given as the values of their literals: takes the step evaluating each
  /// literal would (`count` of them), so that a call costs the budget alike however its
  /// arguments arrive. The budget's failure, at `position`, or nullopt.
  std::optional<InterpreterError> take_literal_argument_steps(std::size_t count, Frame frame, Position position);
  /// The same for a call from one QuickFunction of another by name: each value arrives as
  /// its literal would (`literal_form`: a Tuple as an Array, a Date without its time of
  /// day), without a literal being built. A value too deep for a literal fails the call with
  /// InvalidOperation at that argument.
  EvalResult<std::vector<QelValue>> bind_arguments_as_literals(std::span<const Expression> arguments, Frame frame);

  /// Counts the work of copies and built-in calls made on this thread against this
  /// interpreter's budget while the returned scope lives. Evaluation entry points hold one.
  WorkMeterScope metering() noexcept { return WorkMeterScope(&work_); }

  /// The budget spent so far.
  BudgetSpending spent_budget() const noexcept { return {steps_taken_, work_.values, work_.text_bytes}; }
  /// Counts `spent` as spent here too, where it is more than this interpreter spent: the
  /// spending of another run of the same work.
  void spend(const BudgetSpending& spent) noexcept {
    steps_taken_ = std::max(steps_taken_, spent.steps);
    work_.values = std::max(work_.values, spent.values);
    work_.text_bytes = std::max(work_.text_bytes, spent.text_bytes);
  }

  /// True once the load's step or work budget is spent: nothing more may run.
  bool budget_spent() const noexcept { return steps_taken_ > kMaxEvaluationSteps || !work_fits(); }
  /// The error of a step refused for the spent budget (or of a built-in call after which the
  /// work no longer fits), in `function_name` at `position`, naming the budget that ran out.
  InterpreterError budget_exhausted(std::string_view function_name, Position position) const;

  /// Runs `work` on the interpreter's own stack (kEvaluationStackBytes), where the calls it
  /// starts need no stack switch each: for a caller that starts many calls in a row.
  void with_evaluation_stack(const std::function<void()>& work);

  /// The first own function of that name, or null.
  const QuickFunctionDecl* find_function(std::string_view name) const;
  /// Hands the own functions back (in their order) to the owner that lent them; nothing may
  /// run on the interpreter afterwards.
  std::vector<QuickFunctionDecl> take_functions() && noexcept { return std::move(functions_); }

  /// Names the file of `callee` in `error`, the failure of a call into it made at `position`
  /// by code of `caller` (null for either: the loaded source): the positions of a failure in
  /// a function or lambda of another file are in that file.
  void name_file(InterpreterError& error, const NamespaceInfo* callee, const NamespaceInfo* caller,
                 Position position) const;

  // ---- Evaluation

  EvalResult<QelValue> evaluate(const Expression& expression, Frame frame);
  EvalResult<Flow> execute_statement(const Statement& statement, Frame frame);
  /// Runs a statement list; stops after a `return`, which the result carries on.
  EvalResult<Flow> execute_block(std::span<const Statement> statements, Frame frame);
  EvalResult<QelValue> evaluate_value(const AstValue& literal, Frame frame);

  EvalResult<QelValue> resolve_identifier(std::string_view name, Position position, Frame frame);
  /// For a name that resolves to nothing: " — did you mean `true`?" for a literal as other
  /// languages spell it, `Math` for a built-in object in another letter case, or an import
  /// alias of the file the name is read in that it is a slip of; empty otherwise.
  std::string undefined_name_hint(std::string_view name, const NamespaceInfo* current) const;
  EvalResult<QelValue> evaluate_enum_access(const std::optional<std::string>& ns_alias, std::string_view enum_name,
                                            std::string_view value_name, Position position,
                                            const NamespaceInfo* current);

  EvalResult<QelValue> call_function(std::string_view name, std::span<const Expression> arguments, Position position,
                                     Frame frame);
  EvalResult<QelValue> invoke_lambda(const LambdaRecord& lambda, std::span<const Expression> arguments,
                                     Position position, Frame caller);

  // ---- State

  /// The lines of the Log statements run, in order, as many as kMaxKeptLogBytes keeps.
  const std::vector<std::string>& log_lines() const noexcept { return log_lines_; }
  std::uint32_t call_depth() const noexcept { return call_depth_; }
  /// The limit of the innermost function call in progress (kBaseCallDepth when none runs).
  std::uint32_t depth_limit() const noexcept { return depth_limit_; }
  /// The lambda registered under `key` ("__lam_{n}"), or null.
  const LambdaRecord* find_lambda(std::string_view key) const;
  /// Whether `value` is a reference to a lambda registered here (a function value).
  bool is_lambda_value(const QelValue& value) const;
  std::size_t lambda_count() const noexcept { return lambda_counter_; }
  const SymbolTable* symbols() const noexcept { return symbols_; }

 private:
  friend class DepthGuard;
  using LambdaHandle = std::shared_ptr<const LambdaRecord>;

  // Expressions (expression_evaluator.cpp).
  EvalResult<QelValue> evaluate_qualified(const Expression::QualifiedIdentifier& e, Frame frame);
  EvalResult<QelValue> evaluate_static_call(std::string_view object, std::string_view method,
                                            std::span<const Expression> arguments, Position position, Frame frame);
  EvalResult<QelValue> evaluate_imported_call(const Expression::ImportedFunctionCall& e, Frame frame);
  /// `alias`.`function` of an import, called with argument values already bound: the
  /// namespace and the function looked up (NamespaceNotFound, FunctionNotInNamespace at
  /// `position`), and a failure inside named by its file.
  EvalResult<QelValue> call_imported(std::string_view alias, std::string_view function, std::vector<QelValue> values,
                                     Position position, Frame frame);
  /// The namespace `alias` names where `current` runs: the running imported file's own
  /// import, or for the script's own functions (`current` null) the symbol table's.
  const NamespaceInfo* find_import(std::string_view alias, const NamespaceInfo* current) const;
  /// The builtin instance method `method` of an already computed `receiver`, with the
  /// arguments evaluated left to right (function_calls.cpp).
  EvalResult<QelValue> call_builtin_method(const QelValue& receiver, std::string_view method,
                                           std::span<const Expression> arguments, Position position, Frame frame);
  /// A chain (`chain_operand`: operator runs, member, index and method-call links), evaluated
  /// from its foot up in a loop, each link applied to the value of the link below: a chain is
  /// written flat, so its length costs no native stack.
  EvalResult<QelValue> evaluate_chain(const Expression& expression, Frame frame);
  /// Chain links, given the value of their chain operand.
  EvalResult<QelValue> evaluate_index(const Expression::IndexAccess& e, const QelValue& object, Frame frame);
  EvalResult<QelValue> evaluate_property(const Expression::PropertyAccess& e, const QelValue& object);
  EvalResult<QelValue> call_method_on(const QelValue& receiver, std::string_view method,
                                      std::span<const Expression> arguments, Position position, Frame frame);

  // Operators (operators.cpp), given the value of the left operand.
  EvalResult<QelValue> evaluate_arithmetic(const QelValue& left, std::string_view op, const Expression& right,
                                           Position position, Frame frame);
  EvalResult<QelValue> evaluate_bitwise(const QelValue& left, std::string_view op, const Expression& right,
                                        Position position, Frame frame);
  EvalResult<QelValue> evaluate_comparison(const QelValue& left, std::string_view op, const Expression& right,
                                           Position position, Frame frame);
  EvalResult<QelValue> evaluate_logical(const QelValue& left, std::string_view op, const Expression& right,
                                        Position position, Frame frame);
  EvalResult<QelValue> evaluate_unary(std::string_view op, const Expression& operand, Position position, Frame frame);

  // Statements (statement_executor.cpp).
  /// Stores the value of `value` in `variable`; a declaration with a type (`declared_type`)
  /// holds it as that type first.
  EvalResult<QelValue> execute_assignment(const std::string& variable, const Expression& value, Position position,
                                          Frame frame, bool declaration, const DataType* declared_type = nullptr);
  EvalResult<QelValue> execute_arithmetic_assignment(const Statement::ArithmeticAssignment& s, Frame frame);

  // Calls (function_calls.cpp).
  LambdaHandle lambda_for_reference(const QelValue& value) const;
  EvalResult<QelValue> invoke_lambda_handle(const LambdaHandle& lambda, std::span<const Expression> arguments,
                                            Position position, Frame caller);
  /// What both forms of a QuickFunction call do: the move onto the evaluation stack, the
  /// depth check, the argument count, each parameter declared in turn (from `given(i, frame)`
  /// for the first `given_count`, else from its default), then the body.
  template <class Given>
  EvalResult<QelValue> enter_quick_function(const QuickFunctionDecl& declaration, std::size_t given_count,
                                            Given& given, ExecutionContext& context, const ScopeContext& scope,
                                            const NamespaceInfo* ns);
  EvalResult<QelValue> run_body(const QuickFunctionDecl& declaration, ExecutionContext& context,
                                const ScopeContext& scope, const NamespaceInfo* ns);
  /// Registers a new lambda and gives its reference; `self_name` is the variable it is being
  /// stored in, when it is written directly as that variable's value.
  EvalResult<QelValue> make_lambda(const AstValue::Lambda& lambda, Frame frame, std::string_view self_name = {});
  /// The error for a call of `function_name` (at `position`) when one more call would pass
  /// `limit` or the stack budget; the recursion report is filed then.
  std::optional<InterpreterError> check_depth(const std::string& function_name, Position position,
                                              std::uint32_t limit);
  /// True when no call is in progress and the evaluation stack is not yet in use: the call
  /// about to start must move onto it (`on_evaluation_stack`).
  bool needs_evaluation_stack() const noexcept { return call_depth_ == 0 && !on_evaluation_stack_; }
  /// Runs `call` (the outermost call) on the evaluation stack, or in place with the smaller
  /// caller's budget when that stack cannot be reserved.
  EvalResult<QelValue> on_evaluation_stack(const std::function<EvalResult<QelValue>()>& call);
  /// True when the native stack used since the outermost call passed its budget.
  bool stack_exhausted() const;
  /// Counts one evaluation step (a call, a statement or a node); false once the load's steps pass
  /// kMaxEvaluationSteps, and for every step after that. Inline, and the place of the step is
  /// looked up only when it fails: it runs once for every node.
  bool take_step() noexcept {
    if (++steps_taken_ <= kMaxEvaluationSteps) return work_fits();
    steps_taken_ = kMaxEvaluationSteps + 1;  // stays exhausted, and never wraps
    return false;
  }
  /// True while the work counted so far is within kMaxEvaluationWorkValues and
  /// kMaxEvaluationWorkBytes (the counts only grow, so once false it stays false).
  bool work_fits() const noexcept { return work_.within_limits(); }
  /// Counts what a built-in call of `method` is about to read: the receiver (null for a
  /// static method) and the arguments, each by its top level (copies inside count
  /// themselves), or one value each (a text by its bytes) for a method that reads a few
  /// items, copies what it reads into its result, or counts what it visits itself. `family`
  /// is the receiver's type name, or the static object's name when `receiver` is null. False when
  /// the load's work no longer fits, and the call must not be made.
  bool charge_builtin_reads(std::string_view family, std::string_view method, const QelValue* receiver,
                            std::span<const QelValue> arguments) noexcept;
  /// A built-in never calls a function: a lambda given to one that compares its arguments
  /// with values (`compares_with_values`: `filter`, `contains`, ...) would equal nothing, and
  /// the call would answer as if for any other value. BuiltinCallFailed for the first lambda
  /// among `arguments` of such a method, saying what the method does (and, for an array, how
  /// to keep items by a condition); nullopt otherwise. `owner` as in `charge_builtin_reads`.
  std::optional<InterpreterError> refuse_lambda_arguments(std::string_view owner, std::string_view method,
                                                          const QelValue* receiver,
                                                          std::span<const QelValue> arguments,
                                                          Position position) const;
  /// The outcome of a built-in call of `owner`.`method`: its result, counted by its top
  /// level, or BuiltinCallFailed with its own failure; the spent budget instead when the
  /// result's work no longer fits or the built-in gave up for it (heavy built-ins charge
  /// their work as they start and give up when it does not fit). A refusal by the method's
  /// argument check says which argument was wrong: `receiver` (null for a static method) and
  /// `arguments` are the call's.
  EvalResult<QelValue> finish_builtin(Result<QelValue> result, std::string_view owner, std::string_view method,
                                      Position position, const QelValue* receiver,
                                      std::span<const QelValue> arguments);

  void debug_log(std::string_view line) const;
  /// The error of a built-in call (`owner`.`method`, on `receiver` when it has one) given a
  /// function value among `values` (evaluated from `arguments`), or one that writes a
  /// function held anywhere in what it is given as text, if so.
  std::optional<InterpreterError> function_argument(std::string_view owner, std::string_view method,
                                                    const QelValue* receiver, std::span<const QelValue> values,
                                                    std::span<const Expression> arguments, Position position) const;

  std::vector<QuickFunctionDecl> functions_;
  TextMap<std::size_t> function_index_;
  const SymbolTable* symbols_;
  std::shared_ptr<const SharedValues> shared_values_;
  SharedErrorManager error_manager_;
  bool debug_;
  bool trace_;

  void keep_log_line(std::string line);
  std::vector<std::string> log_lines_;
  std::size_t kept_log_bytes_ = 0;
  bool log_full_ = false;  // a line was dropped: none after it is kept
  TextMap<LambdaHandle> lambda_registry_;
  std::uint64_t lambda_counter_ = 0;
  std::uint32_t call_depth_ = 0;
  /// Evaluation steps taken so far, against kMaxEvaluationSteps.
  std::uint64_t steps_taken_ = 0;
  /// The work of copies and built-in calls so far, against kMaxEvaluationWork*.
  WorkMeter work_{0, 0, kMaxEvaluationWorkValues, kMaxEvaluationWorkBytes};
  /// The native stack address at the outermost call in progress; 0 when none runs.
  std::uintptr_t stack_base_ = 0;
  /// The limit of the innermost QuickFunction call in progress.
  std::uint32_t depth_limit_ = kBaseCallDepth;
  /// Native stack the calls in progress may use below `stack_base_`.
  std::size_t stack_budget_ = kCallerStackBudget;
  /// Taken from the pool at the first call, kept for the interpreter's life.
  std::unique_ptr<PooledSideStack> evaluation_stack_;
  bool on_evaluation_stack_ = false;
};

/// The call-depth limit of `declaration` (see kBaseCallDepth).
std::uint32_t call_depth_limit(const QuickFunctionDecl& declaration) noexcept;

/// The name of a statement's kind: "Return", "If", ..., "VariableDeclaration".
std::string_view statement_kind_name(const Statement& statement);

}  // namespace zelk
