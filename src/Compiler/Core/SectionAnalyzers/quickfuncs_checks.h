// The checks of QuickFunction bodies: statements, expressions, literal values, dotted names
// of namespaces and static objects, compound assignments.
//
// One `QuickFuncsChecks` serves one QUICKFUNCS section: the driver calls `begin_function`
// for each function whose body it checks, then `validate_statement` for each top-level
// statement. Every finding becomes a `SemanticDiagnostic` or `SemanticWarning` of the
// section result; nothing here stops the analysis or evaluates code.
//
// Depth: statements nest at most kMaxStatementDepth levels (deeper ones are reported and not
// looked into). Expressions carry a budget that every step down the tree spends, literal
// values included, so one check never walks deeper than its starting budget; an
// expression met with budget 0 is reported instead of examined.
//
// What the evaluator of this version cannot run (type casts, plain, Qel, built-in and
// static function-call nodes, DATA object-access nodes, an imported enum named without a
// value) is reported as unsupported here, so that a source that passes these checks never
// fails at run time for that reason.
//
// Ownership: borrows the context, the symbol table and the result, which outlive it.
// Not shared between threads.
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Compiler/AST/ast_nodes.h"
#include "Compiler/AST/qel_script.h"
#include "Compiler/Core/SectionAnalyzers/semantic_types.h"
#include "Compiler/Core/SectionAnalyzers/variable_scope.h"

namespace zelk {

class QuickFuncsChecks {
 public:
  /// Statements nested deeper than this are reported (QFUNC014).
  static constexpr std::size_t kMaxStatementDepth = 50;
  /// The expression budget of values, returns and declarations, and of literal values met
  /// at statement level. Well below kMaxAstDepth, so a check stays within the stack any
  /// tree walk may use.
  static constexpr std::size_t kValueBudget = 110;
  /// A method chain longer than this is hard to read and to debug (QFUNC066).
  static constexpr std::size_t kMaxMethodChain = 10;
  /// Literal sizes past which a function body is rather data (QFUNC057, QFUNC058, QFUNC059).
  static constexpr std::size_t kMaxArrayItems = 10000;
  static constexpr std::size_t kMaxObjectProperties = 1000;
  static constexpr std::size_t kMaxTupleArguments = 6;

  QuickFuncsChecks(const SectionAnalyzerContext& ctx, const SymbolTable& symbols, SectionAnalysisResult& result);

  /// Starts the checks of `function` (which must declare a return type): fills the scope
  /// with its parameters.
  void begin_function(const QuickFunctionDecl& function);
  const VariableScope& scope() const { return scope_; }

  /// The expression budget of conditions, switch subjects, log and expression statements:
  /// 100 plus one per ten top-level statements.
  static std::size_t validation_limit(std::size_t top_level_statements) { return 100 + top_level_statements / 10; }

  /// Appends an error of section "QUICKFUNCS"; logs it when debugging.
  void push_error(std::string code, std::string name, std::string message, std::string suggestion, Position position,
                  std::optional<Position> earlier = std::nullopt);
  /// Appends a warning of section "QUICKFUNCS"; logs it at Debug level when debugging.
  void push_warning(std::string code, std::string message, Position position);

  /// Checks one statement at nesting `depth`; sets `all_paths_return` when the statement
  /// returns on every path.
  void validate_statement(const Statement& statement, std::size_t depth, std::size_t validation_limit,
                          bool& all_paths_return);
  /// Checks one expression with the given budget.
  void validate_expression(const Expression& expression, std::size_t budget);
  /// Checks a literal value: sizes, duplicate keys, same-type arrays, embedded expressions.
  void check_collection(const AstValue& value, std::size_t budget);
  /// Duplicate keys of an object literal (not of nested ones).
  void check_object_keys(const AstValue& value);
  /// A dotted name whose first part is an import namespace; `budget` is that of its arguments.
  void check_namespace_access(const std::vector<std::string>& parts, const std::vector<Expression>* arguments,
                              Position position, std::size_t budget);
  /// A called dotted name whose first part is a static object; `budget` is that of its
  /// arguments.
  void check_static_method(const std::vector<std::string>& parts, const std::vector<Expression>* arguments,
                           std::size_t budget, Position position);
  /// The operand types of a compound assignment, both known and neither Any.
  void check_assignment_operator(std::string_view op, const DataType& variable, const DataType& value,
                                 Position position);

 private:
  std::optional<DataType> infer(const Expression& e) const { return scope_.types().infer_type(e); }
  void statements(const std::vector<Statement>& list, std::size_t depth, std::size_t limit, bool& returns);
  void validate_arguments(const std::vector<Expression>& arguments, std::size_t budget);
  void check_qualified(const Expression::QualifiedIdentifier& q, std::size_t budget);
  /// `Enum.Value.method(arguments)`: the method must be one an enum value (an int) has.
  void check_enum_value_method(std::string_view method, const std::vector<Expression>& arguments, Position at,
                               std::size_t budget);
  void check_enum_access(const Expression::EnumAccess& access);
  /// Reports QFUNC047 when values of `type` have no instance method `method`.
  void check_method_exists(const DataType& type, std::string_view method, Position at);
  /// `instance` is the receiver's type (its checks were made by the chain walk).
  void check_instance_call(const Expression::InstanceMethodCall& call, std::size_t budget,
                           const std::optional<DataType>& instance);
  /// The checks of one node, its chain operand excepted: for a chain link (`chain_operand`),
  /// `operand` is the type of its chain operand, which the caller checks.
  void check_node(const Expression& e, std::size_t budget, const std::optional<DataType>& operand);
  /// A link whose checks end the chain walk there: an unknown operator, or a method chain too
  /// long (nothing below it is checked).
  bool ends_chain(const Expression& link) const;
  void check_quickfunc_call(const Expression::QuickFuncCall& call, std::size_t budget);
  void check_imported_call(const Expression::ImportedFunctionCall& call, std::size_t budget);
  void check_static_call(const Expression::StaticMethodCall& call, std::size_t budget);
  void check_array(const AstValue::Array& array, std::size_t budget);
  void unsupported(std::string_view what, std::string_view suggestion, Position position);
  /// Reports `name` under `code` when it is no valid variable name; true when it is valid.
  bool check_variable_name(std::string code, const std::string& name, Position at);
  /// Records how each dotted name of a lambda's body resolves, lambdas inside it included: its
  /// names mean what they mean around it.
  void record_lambda_names(const AstValue::Lambda& lambda);
  /// Checks a lambda's body as a function body is checked, in a scope nested in the
  /// function's: its parameters (of any type) and what it declares are gone after it. Its
  /// `return`s end the lambda, not the function: they are not held to the function's type.
  void check_lambda(const AstValue::Lambda& lambda, std::size_t budget);
  /// A Debug line when the debug mode is Verbose; formatted only then.
  template <class... Args>
  void verbose(fmt::format_string<Args...> format, Args&&... args) const {
    if (ctx_.verbose) ctx_.error_manager->log_debug(fmt::format(format, std::forward<Args>(args)...));
  }
  const std::string& function_name() const { return function_->name; }

  const SectionAnalyzerContext& ctx_;
  const SymbolTable& symbols_;
  SectionAnalysisResult& result_;
  const QuickFunctionDecl* function_ = nullptr;
  /// How many lambda bodies enclose what is being checked.
  std::size_t lambda_depth_ = 0;
  /// The variable a lambda written directly as its value is stored in: its body may call
  /// itself by that name (taken by the next `check_lambda`).
  std::string lambda_self_;
  VariableScope scope_;
};

/// True when values of the tag have the method; an Array also has the Tuple methods the
/// dispatch falls back to.
bool has_instance_method(QelType type, std::string_view method);

/// "Available functions: a, b" with the namespace's function names in ascending order.
std::string available_functions_hint(const NamespaceInfo& ns);

}  // namespace zelk
