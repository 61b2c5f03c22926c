// Statement checks of QuickFunction bodies: nesting, return types and paths, conditions,
// switches, assignments, compound assignments, object creations and declarations.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "Common/overloaded.h"
#include "Compiler/Core/SectionAnalyzers/quickfuncs_checks.h"
#include "Compiler/Core/SectionAnalyzers/reserved_words.h"
#include "Compiler/Core/SectionAnalyzers/type_rules.h"

namespace zelk {
namespace {

// The type keywords a variable may not be named after ("long" is not among them).
constexpr std::array<std::string_view, 15> kDataTypeKeywords = {
    "float", "blob", "regex", "object", "timestamp", "any", "double", "tuple",
    "hex",   "array", "string", "bool", "date", "enum", "int"};

// Matched by exact text before check_assignment_operator runs, so that function sees no other
// spelling. The bitwise ones are listed there a second time. A new bitwise operator added here
// alone would get the numeric check but not the integral one.
constexpr std::array<std::string_view, 11> kCompoundOperators = {"+=", "-=", "*=", "/=", "%=", "&=",
                                                                  "|=", "^=", "**=", "<<=", ">>="};

// False both for a type that could not be inferred and for Any, so a check guarded by this stays
// silent when nothing definite is known. True also means the optional holds a value, which is why
// callers dereference it right after.
bool known_not_any(const std::optional<DataType>& t) { return t && t->kind() != DataType::Any; }

// A lambda literal written directly as a variable's value (it may call itself by that name).
bool written_lambda(const Expression& value) {
  // as<> gives null when the expression is another kind of node, so a lambda nested inside a
  // larger expression does not count as written directly.
  const auto* literal = value.as<Expression::Value>();
  return literal != nullptr && literal->value.is<AstValue::Lambda>();
}

}  // namespace

// No function is selected here. The statement checks dereference function_, so begin_function has
// to run before them.
QuickFuncsChecks::QuickFuncsChecks(const SectionAnalyzerContext& ctx, const SymbolTable& symbols,
                                   SectionAnalysisResult& result)
    : ctx_(ctx), symbols_(symbols), result_(result), scope_(symbols) {}

// Keeps a pointer to the declaration, not a copy, so the declaration must outlive the checks of
// its body. Resetting the scope in the same step keeps function_ and the known variables in
// agreement.
void QuickFuncsChecks::begin_function(const QuickFunctionDecl& function) {
  function_ = &function;
  scope_.reset(function);
}

// Records a finding and returns normally. Nothing here stops the analysis, so each caller decides
// whether to go on or to leave its branch.
void QuickFuncsChecks::push_error(std::string code, std::string name, std::string message, std::string suggestion,
                                  Position position, std::optional<Position> earlier) {
  // The log line must be formatted before the next statement, which moves code, name and message
  // into the diagnostic.
  if (ctx_.debug) ctx_.error_manager->log_error(fmt::format("[{}] {}: {}", code, name, message));
  result_.errors.push_back(SemanticDiagnostic{std::move(code), std::move(name), std::move(message), "QUICKFUNCS",
                                              std::move(suggestion), position, earlier});
}

// Goes into the warnings list rather than the errors, so a warning alone does not make the result
// fail. It is logged at debug level, unlike push_error.
void QuickFuncsChecks::push_warning(std::string code, std::string message, Position position) {
  if (ctx_.debug) ctx_.error_manager->log_debug(fmt::format("[{}] {}", code, message));
  result_.warnings.push_back(SemanticWarning{std::move(code), std::move(message), "QUICKFUNCS", position});
}

// The whole list shares one flag: a single statement that returns on all its paths is enough to
// set it, and later statements leave it set. Statements after a return are still checked.
void QuickFuncsChecks::statements(const std::vector<Statement>& list, std::size_t depth, std::size_t limit,
                                  bool& returns) {
  for (const auto& s : list) validate_statement(s, depth, limit, returns);
}

// all_paths_return is only ever raised to true here, never lowered. The caller must pass a
// variable that starts as false, and a fresh one for each branch whose outcome matters separately.
void QuickFuncsChecks::validate_statement(const Statement& statement, std::size_t depth, std::size_t limit,
                                          bool& all_paths_return) {
  const std::string& fn = function_name();
  // The caller's limit is tested before the fixed nesting maximum, so a statement beyond both
  // yields QFUNC073 alone. Either return also ends the descent, so nothing inside the rejected
  // statement is examined.
  if (depth > limit) {
    push_error("QFUNC073", "VALIDATION_DEPTH_EXCEEDED",
               fmt::format("Maximum validation depth ({}) exceeded in function '{}'", limit, fn),
               "Simplify deeply nested code structures.", statement.position());
    return;
  }
  if (depth > kMaxStatementDepth) {
    push_error("QFUNC014", "NESTING_TOO_DEEP",
               fmt::format("Function '{}' exceeds maximum nesting depth of {}", fn, kMaxStatementDepth),
               "Extract nested code into separate functions.", statement.position());
    return;
  }
  // Dereferenced for each kind of statement, not just for Return, so the function must have a
  // return type before its body is checked.
  const DataType& declared = *function_->return_type;
  std::visit(
      Overloaded{
          [&](const Statement::Log& s) { validate_expression(s.value, limit); },
          [&](const Statement::ExpressionStatement& s) { validate_expression(s.expression, limit); },
          [&](const Statement::Return& s) {
            // Returned and assigned values are validated with the fixed kValueBudget, while
            // conditions and log values use the limit handed down by the caller.
            validate_expression(s.value, kValueBudget);
            std::optional<DataType> t = infer(s.value);
            // Inside a lambda only the type comparison is dropped. The value has been validated
            // already, and the statement still counts as a return for the list it stands in.
            if (lambda_depth_ > 0) {
              // A lambda's own result: the function's type is not its type.
            } else if (!t) {
              verbose("Cannot infer return expression type in '{}' — skipping type check (normal for "
                      "complex or pre-enhancement expressions)",
                      fn);
            } else if (t->kind() != DataType::Any) {
              if (types_compatible(*t, declared)) {
                // The test avoids building two debug strings for each matching return when verbose
                // output is off.
                if (ctx_.verbose) verbose("Return type {} matches expected {} in '{}'", t->to_debug_string(),
                                          declared.to_debug_string(), fn);
              } else {
                push_error("QFUNC015", "RETURN_TYPE_MISMATCH",
                           fmt::format("Function '{}' returns {} but declared return type is {}", fn,
                                       t->to_debug_string(), declared.to_debug_string()),
                           fmt::format("Change the return value to match {} or update the function return type",
                                       declared.to_debug_string()),
                           s.value.position());
              }
            }
            // Reached after a type mismatch too, so a return of the wrong type is still a return
            // as far as the paths are concerned.
            all_paths_return = true;
          },
          [&](const Statement::If& s) {
            // The `elif` clauses were written flat: each is checked as one more branch of this
            // statement, at the same depth as the then-branch.
            auto condition = [&](const Expression& c) {
              // Shared by the `if` and its `elif` clauses. A condition of unknown type or Any
              // passes; one inferred as Int, for instance, gives QFUNC016, and the branch behind
              // it is still checked.
              validate_expression(c, limit);
              std::optional<DataType> t = infer(c);
              if (known_not_any(t) && t->kind() != DataType::Bool) {
                push_error("QFUNC016", "NON_BOOLEAN_CONDITION",
                           fmt::format("If statement condition must be boolean, got {}", t->to_debug_string()),
                           "Use comparison operators (==, !=, >, <, etc.) to create boolean conditions.",
                           c.position());
              }
            };
            condition(s.condition);
            bool every_branch_returns = false;
            statements(s.then_branch, depth + 1, limit, every_branch_returns);
            for (const ElifClause& clause : s.elif_clauses) {
              condition(clause.condition);
              bool returns = false;
              statements(clause.block, depth + 1, limit, returns);
              // One branch that can fall through settles the outcome. If the then-branch returns,
              // one elif does not and a later one does, the flag goes true, false, false. The
              // clause is checked beforehand into its own variable, so this never skips a check.
              every_branch_returns = every_branch_returns && returns;
            }
            // An else-branch holding nothing but an `if` reads as one more clause of the chain.
            bool else_returns = false;
            // Without an else-branch else_returns stays false, since control can pass the
            // statement when no condition holds.
            if (s.else_branch) {
              // With the outer `if` at depth 3, an else-branch holding a single `if` is visited at
              // depth 3 and that inner then-branch at 4. If the else-branch holds two statements,
              // they are at depth 4 already.
              const bool lone_if = s.else_branch->size() == 1 && s.else_branch->front().is<Statement::If>();
              statements(*s.else_branch, lone_if ? depth : depth + 1, limit, else_returns);
            }
            if (every_branch_returns && else_returns) all_paths_return = true;
          },
          [&](const Statement::Switch& s) {
            validate_expression(s.expression, limit);
            // Every case is checked; whether all of them return is worked out beside.
            bool every_case_returns = true;
            // Each case gets its own flag, so a return in one case cannot hide a missing one in
            // another.
            for (const auto& c : s.cases) {
              check_collection(c.case_value, limit);
              bool returns = false;
              statements(c.statements, depth + 1, limit, returns);
              every_case_returns = every_case_returns && returns;
            }
            // Without a default case a value may match nothing, so the switch never counts as
            // returning. With no cases at all, every_case_returns is still true and the default
            // alone decides.
            if (s.default_case) {
              bool returns = false;
              statements(s.default_case->statements, depth + 1, limit, returns);
              if (every_case_returns && returns) all_paths_return = true;
            }
          },
          [&](const Statement::Assignment& s) {
            const Position at = s.value.position();
            // Returning here leaves only this visitor branch: the rest of the assignment is
            // skipped, and the next statement of the list is checked as usual.
            if (!check_variable_name("QFUNC017", s.variable, at)) return;
            const VariableInfo* info = scope_.find(s.variable);
            if (info == nullptr) {
              push_error("QFUNC072", "UNDECLARED_VARIABLE",
                         fmt::format("Variable '{}' used before declaration in function '{}'", s.variable, fn),
                         fmt::format("Declare it first: let {} = ...; or const {} = ...;", s.variable, s.variable),
                         at);
              return;
            }
            // Tested before the value is looked at, so an assignment to an immutable variable
            // gives this one error and none about its value.
            if (info->immutable) {
              push_error("QFUNC018", "CONST_REASSIGNMENT",
                         fmt::format("Cannot reassign const variable '{}' in function '{}'", s.variable, fn),
                         "Use 'let mut' instead of 'const' or 'let' to allow mutation.", at);
              return;
            }
            // Holds the variable's name only while its lambda is being validated, so the body can
            // refer to itself. It is cleared straight afterwards so that later expressions do not
            // see it.
            lambda_self_ = written_lambda(s.value) ? s.variable : std::string();
            validate_expression(s.value, kValueBudget);
            lambda_self_.clear();
            std::optional<DataType> t = infer(s.value);
            // Looked up afresh because validation and inference ran since the first lookup; the
            // earlier pointer is not relied on across them.
            info = scope_.find(s.variable);
            // A variable without a type takes that of the first assigned value whose type is known
            // and not Any. Once Int is recorded this way, later assignments are compared with Int
            // below. Until then each assignment passes unchecked.
            if (!info->data_type) {
              if (!known_not_any(t)) return;
              std::optional<DataType> element = info->element_type;
              // Plain Array and Tuple types say nothing about their elements, so the element type
              // is worked out from the value itself. The typed forms carry it in the type. For
              // other kinds the element type already recorded is kept.
              if (t->kind() == DataType::Array || t->kind() == DataType::Tuple) {
                element = scope_.types().element_type(s.value);
              } else if (t->kind() == DataType::TypedArray || t->kind() == DataType::TypedTuple) {
                element = declared_element_type(*t);
              }
              scope_.set_types(s.variable, t, element);
              if (ctx_.verbose) verbose("Inferred type {} for variable '{}'", t->to_debug_string(), s.variable);
              return;
            }
            if (known_not_any(t) && !types_compatible(*t, *info->data_type)) {
              push_error("QFUNC019", "TYPE_MISMATCH_REASSIGNMENT",
                         fmt::format("Cannot assign {} to variable '{}' of type {}", t->to_debug_string(), s.variable,
                                     info->data_type->to_debug_string()),
                         "Variable types cannot change once assigned (unless type is 'any').", at);
            }
          },
          [&](const Statement::ArithmeticAssignment& s) {
            const Position at = s.value.position();
            const VariableInfo* info = scope_.find(s.variable);
            if (info == nullptr) {
              push_error("QFUNC020", "UNDEFINED_VARIABLE",
                         fmt::format("Variable '{}' used before assignment in function '{}'", s.variable, fn),
                         "Declare the variable before using arithmetic assignment.", at);
              return;
            }
            if (info->immutable) {
              push_error("QFUNC021", "CONST_REASSIGNMENT",
                         fmt::format("Cannot modify const variable '{}' with '{}'", s.variable, s.operator_),
                         "Remove 'const' to make the variable mutable.", at);
              return;
            }
            // An unknown operator ends the branch before the value is validated, so the operand
            // rules are applied only to operators they were written for.
            if (std::find(kCompoundOperators.begin(), kCompoundOperators.end(), s.operator_) ==
                kCompoundOperators.end()) {
              push_error("QFUNC022", "INVALID_ARITHMETIC_ASSIGN_OP",
                         fmt::format("Invalid arithmetic assignment operator '{}'", s.operator_),
                         "Valid operators: +=, -=, *=, /=, %=, **=, &=, |=, ^=, <<=, >>=", at);
              return;
            }
            validate_expression(s.value, kValueBudget);
            std::optional<DataType> t = infer(s.value);
            info = scope_.find(s.variable);
            // If either side is unknown or Any, the operand rules are skipped. Unlike a plain
            // assignment, this one never gives an untyped variable a type.
            if (known_not_any(info->data_type) && known_not_any(t)) {
              check_assignment_operator(s.operator_, *info->data_type, *t, at);
            }
          },
          [&](const Statement::ObjectCreation& s) {
            const Position at = s.object.position();
            if (!check_variable_name("QFUNC023", s.variable, at)) return;
            const VariableInfo* info = scope_.find(s.variable);
            // A name that is not yet known is fine here, since this statement can also introduce
            // the variable; only an existing immutable one is refused.
            if (info != nullptr && info->immutable) {
              push_error("QFUNC024", "CONST_REASSIGNMENT",
                         fmt::format("Cannot reassign const variable '{}' in function '{}'", s.variable, fn),
                         "Remove 'const' to allow reassignment.", at);
              return;
            }
            check_collection(s.object, kValueBudget);
            // A new name becomes a mutable Object with no element type. A name already in scope
            // keeps the entry it has.
            if (info == nullptr) scope_.declare(s.variable, VariableInfo{false, false, DataType::Object, std::nullopt});
          },
          [&](const Statement::VariableDeclaration& s) {
            const Position at = s.position;
            const std::string& name = s.variable_name;
            if (!check_variable_name("QFUNC067", name, at)) return;
            if (std::find(kDataTypeKeywords.begin(), kDataTypeKeywords.end(), name) != kDataTypeKeywords.end()) {
              // The cast to unsigned char is needed because toupper is undefined for negative
              // values. name[0] exists, as the name has just matched a keyword. For `date` the
              // message suggests 'myDate' or 'dateValue'.
              const char first = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
              push_error("QFUNC067B", "DATA_TYPE_KEYWORD_AS_VARIABLE",
                         fmt::format("Variable '{}' in function '{}' cannot use a data type keyword as name", name, fn),
                         fmt::format("Use a different name like 'my{}{}' or '{}Value'", first, name.substr(1), name),
                         at);
              return;
            }
            if (is_reserved_in_section(name, "QUICKFUNCS")) {
              push_error("QFUNC068", "RESERVED_KEYWORD_AS_VARIABLE", reserved_word_message(name, "QUICKFUNCS"),
                         fmt::format("Choose a different name for variable '{}'", name), at);
              return;
            }
            // The branch handling above neither opens nor closes a scope, so a name declared in a
            // then-branch is still known when the else-branch is checked, and declaring it there
            // again is an error.
            if (scope_.contains(name)) {
              push_error("QFUNC069", "VARIABLE_REDECLARATION",
                         fmt::format("Variable '{}' already declared in function '{}'", name, fn),
                         "Each variable must be declared only once. Use assignment to change its value.", at);
              return;
            }
            lambda_self_ = written_lambda(s.value) ? name : std::string();
            // Runs before the name is declared at the end of this branch, so a value that mentions
            // its own variable does not find it in scope. A directly written lambda is the
            // exception, through lambda_self_.
            validate_expression(s.value, kValueBudget);
            lambda_self_.clear();
            std::optional<DataType> t = infer(s.value);
            // An annotation of Any, or a value whose type is unknown, passes. After a mismatch the
            // branch goes on and declares the variable, so later uses of it are not reported as
            // undeclared.
            if (s.data_type && t && s.data_type->kind() != DataType::Any && !types_compatible(*s.data_type, *t)) {
              push_error("QFUNC071", "VARIABLE_TYPE_MISMATCH",
                         fmt::format("Variable '{}' declared as {} but assigned value of type {}", name,
                                     s.data_type->to_debug_string(), t->to_debug_string()),
                         fmt::format("Change the value to match {} or remove the type annotation",
                                     s.data_type->to_debug_string()),
                         at);
            }
            VariableInfo info;
            // Only `let mut` gives a mutable variable: Const is immutable whatever is_mutable
            // says, and a plain `let` is immutable as well.
            info.immutable = s.declaration_type == VariableKind::Const || !s.is_mutable;
            // The annotation wins over the inferred type, even after a mismatch. With neither, the
            // type stays empty, and a later assignment to a mutable variable may fill it in.
            info.data_type = s.data_type ? s.data_type : t;
            if (info.data_type) {
              if (info.data_type->kind() == DataType::Array || info.data_type->kind() == DataType::Tuple) {
                info.element_type = scope_.types().element_type(s.value);
              } else {
                info.element_type = declared_element_type(*info.data_type);
              }
            }
            // Has to come before the declaration below, which moves info away.
            if (ctx_.verbose) verbose("Declared {} variable '{}' type={} element_type={}",
                                      info.immutable ? "immutable" : "mutable", name, optional_type_debug(info.data_type),
                                      optional_type_debug(info.element_type));
            scope_.declare(name, std::move(info));
          },
      },
      statement.node);
}

// Reports the error itself under the caller's code, so a caller that gets false has only to stop.
bool QuickFuncsChecks::check_variable_name(std::string code, const std::string& name, Position at) {
  if (is_valid_identifier(name)) return true;
  push_error(std::move(code), "INVALID_VARIABLE_NAME",
             fmt::format("Invalid variable name '{}' in function '{}'", name, function_name()),
             "Variable names must start with a letter and contain only alphanumeric characters and underscores.", at);
  return false;
}

// Expects two known types, neither of them Any; the caller filters the rest. Apart from the string
// cases of `+=`, the checks do not exclude each other, so one statement can give several errors.
void QuickFuncsChecks::check_assignment_operator(std::string_view op, const DataType& v, const DataType& w,
                                                 Position position) {
  auto numeric = [](const DataType& t) {
    switch (t.kind()) {
      // Enum counts as numeric but not as integral, so `+=` on an Enum passes while `|=` on it
      // gives QFUNC064.
      case DataType::Int: case DataType::Long: case DataType::Float: case DataType::Double: case DataType::Enum:
        return true;
      default: return false;
    }
  };
  auto integral = [](const DataType& t) { return t.kind() == DataType::Int || t.kind() == DataType::Long; };
  if (op == "+=") {
    const bool vs = v.kind() == DataType::String;
    const bool ws = w.kind() == DataType::String;
    if (vs && ws) return;
    // Both being strings was handled above, so this means exactly one is. It returns at once, so
    // String += Int gives QFUNC061 without a further numeric error. String -= Int skips this block
    // and gives QFUNC062.
    if (vs || ws) {
      push_error("QFUNC061", "INVALID_STRING_CONCAT_ASSIGN",
                 fmt::format("Cannot use '+=' to concatenate string with non-string in function '{}'", function_name()),
                 "Use only string += string, or convert to string first.", position);
      return;
    }
  }
  // No return follows, so the right operand is examined too: Bool += Bool gives both QFUNC062 and
  // QFUNC063.
  if (!numeric(v)) {
    push_error("QFUNC062", "NON_NUMERIC_ARITHMETIC_ASSIGN",
               fmt::format("Arithmetic assignment '{}' requires numeric type, left operand is {}", op,
                           v.to_debug_string()),
               "Use int, float, or double.", position);
  }
  if (!numeric(w)) {
    push_error("QFUNC063", "NON_NUMERIC_ARITHMETIC_ASSIGN",
               fmt::format("Arithmetic assignment '{}' requires numeric type, right operand is {}", op,
                           w.to_debug_string()),
               "Use int, float, or double.", position);
  }
  // Applied on top of the numeric checks. Float <<= String gives QFUNC063 for the right operand,
  // then QFUNC064 and QFUNC065, because neither side is Int or Long.
  if (op == "&=" || op == "|=" || op == "^=" || op == "<<=" || op == ">>=") {
    if (!integral(v)) {
      push_error("QFUNC064", "NON_INT_BITWISE_ASSIGN",
                 fmt::format("Bitwise assignment '{}' requires int or long, got {}", op, v.to_debug_string()),
                 "Convert to int or long before using bitwise assignment.", position);
    }
    if (!integral(w)) {
      push_error("QFUNC065", "NON_INT_BITWISE_ASSIGN",
                 fmt::format("Bitwise assignment '{}' requires int or long, got {}", op, w.to_debug_string()),
                 "Convert to int or long before using bitwise assignment.", position);
    }
  }
}

}  // namespace zelk
