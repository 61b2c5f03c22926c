// Expression checks of QuickFunction bodies: operators and operand types, conditions,
// names, QuickFunction, imported, static and instance calls, enum accesses, dotted names.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <iterator>

#include "Builtins/Instance/instance_method_registry.h"
#include "Builtins/Static/static_object_registry.h"
#include "Common/overloaded.h"
#include "Compiler/Core/SectionAnalyzers/name_hints.h"
#include "Compiler/Core/SectionAnalyzers/quickfuncs_checks.h"
#include "Compiler/Core/SectionAnalyzers/type_rules.h"

namespace zelk {
namespace {

// Checks the expressions of function bodies against inferred types and the symbol table, reporting
// through push_error and push_warning. validate_expression is the way in: it unrolls a chain,
// validates its foot, then hands each link to check_node with the type of what lies below.
// check_node picks the rules by node kind and returns to validate_expression for nested parts with
// a smaller budget, or passes calls and dotted names to their own checks. Types come from the
// function's scope, so variables must be declared there before an expression using them is
// checked. An operand of unknown or Any type draws no type error.
bool is_numeric(const DataType& t) { return is_numeric_kind(t.kind()); }
bool is_integral(const DataType& t) { return t.kind() == DataType::Int || t.kind() == DataType::Long; }
bool is_any(const DataType& t) { return t.kind() == DataType::Any; }
bool is_array(const DataType& t) { return t.kind() == DataType::Array || t.kind() == DataType::TypedArray; }
// Tells apart what can be judged from what cannot: no value means the type could not be inferred,
// and Any means it may be anything at run time. Both give false, and the callers then make no
// claim.
bool known_not_any(const std::optional<DataType>& t) { return t && !is_any(*t); }

bool one_of(std::string_view op, std::initializer_list<std::string_view> valid) {
  return std::find(valid.begin(), valid.end(), op) != valid.end();
}

/// The scalar types whose ternary branches are compared.
bool scalar(const DataType& t) {
  switch (t.kind()) {
    case DataType::Int: case DataType::Long: case DataType::Float: case DataType::Double: case DataType::String:
    case DataType::Bool: case DataType::Timestamp: case DataType::Date: case DataType::Enum:
      return true;
    // Arrays, objects, Any and the other kinds are left out, so a ternary with an array in one
    // branch and an int in the other gets no warning.
    default: return false;
  }
}

/// The names of a table, in ascending order, joined by ", ".
template <class Map>
std::string sorted_names(const Map& map) {
  std::vector<std::string_view> names;
  names.reserve(map.size());
  for (const auto& entry : map) names.emplace_back(entry.first);
  std::sort(names.begin(), names.end());
  return fmt::format("{}", fmt::join(names, ", "));
}

// The list is written by hand and not read from the registry, so a static object added there shows
// in this hint only when it is added here as well.
const std::string kStaticObjectsHint = "Available static objects: Math, DateTime, Array, Random, Enum, Guid, IpAddress, Qel";

bool is_binary_operation(const Expression& e) {
  return e.is<Expression::ArithmeticOp>() || e.is<Expression::BitwiseOp>() || e.is<Expression::ComparisonOp>() ||
         e.is<Expression::LogicalOp>();
}

// An operand that is itself an operation without parentheses around it is part of one flat
// run of operators as written (`a + b + c`, `a + b * c`): it is checked with its operator's
// budget, so a long sum is no deeper than one term. Parentheses and everything else nest.
std::size_t operand_budget(const Expression& operand, std::size_t budget) {
  // At budget 110, the right side of `a + b * c` is checked with 110. In `a + (b * c)` the
  // parentheses get 109 and the product inside them 108. At budget 1 a nested operand gets 0,
  // which validate_expression reports.
  return is_binary_operation(operand) ? budget : budget - 1;
}

/// The member and method-call links met going down from a method call's receiver.
std::size_t method_chain_depth(const Expression::InstanceMethodCall* call) {
  // The call itself is not counted. For `s.trim().len()`, asked about len, the trim call counts 1
  // and s ends the walk, so the result is 1. An index access or parentheses end the count too, as
  // only member and method links are followed.
  std::size_t chain = 0;
  for (const Expression* link = call->instance.get(); link != nullptr;) {
    if (const auto* p = link->as<Expression::PropertyAccess>()) {
      ++chain;
      link = p->object.get();
    } else if (const auto* m = link->as<Expression::InstanceMethodCall>()) {
      ++chain;
      link = m->instance.get();
    } else {
      break;
    }
  }
  return chain;
}

}  // namespace

bool has_instance_method(QelType type, std::string_view method) {
  if (InstanceMethodRegistry::has_method(type, method)) return true;
  // The fallback goes one way: an Array gets the Tuple methods, but a Tuple does not get those of
  // Array.
  return type == QelType::Array && InstanceMethodRegistry::has_method(QelType::Tuple, method);
}

std::string available_functions_hint(const NamespaceInfo& ns) {
  return "Available functions: " + sorted_names(ns.functions);
}

void QuickFuncsChecks::validate_arguments(const std::vector<Expression>& arguments, std::size_t budget) {
  // Arguments stand side by side and do not nest in one another, so each starts with the same
  // budget; the caller has already taken off the level of the call.
  for (const auto& a : arguments) validate_expression(a, budget);
}

void QuickFuncsChecks::unsupported(std::string_view what, std::string_view suggestion, Position position) {
  // One code and one message form serve all refused node kinds. The node's own arguments are not
  // looked into, since the node cannot run whatever they hold.
  push_error("QFUNC078", "UNSUPPORTED_EXPRESSION",
             fmt::format("{} in function '{}' is not supported in this version", what, function_name()),
             std::string(suggestion), position);
}

// A chain (`a + b + c`, `x[0][1]`, `s.trim().len()`) is written flat, so it is checked in a
// loop at one budget: its foot first, then each link from the bottom up with the type of the
// link below it, spending the budget only on what each link holds beside its chain operand.
void QuickFuncsChecks::validate_expression(const Expression& e, std::size_t budget) {
  if (budget == 0) {
    push_error("QFUNC074", "EXPRESSION_DEPTH_EXCEEDED",
               fmt::format("Maximum expression depth exceeded in function '{}'", function_name()),
               "Simplify deeply nested expressions.", e.position());
    return;
  }
  // Links are gathered from the top down. For `a + b + c` the list holds the whole sum, then `a +
  // b`, and the foot is `a`. Walking the list backwards checks `a + b` first and the whole sum
  // second.
  std::vector<const Expression*> links;
  const Expression* foot = &e;
  // A link that ends the chain becomes the foot itself, so what lies below it is neither gathered
  // nor checked.
  for (const Expression* next = chain_operand(*foot); next != nullptr && !ends_chain(*foot);
       next = chain_operand(*foot)) {
    links.push_back(foot);
    foot = next;
  }
  // No links means that the node has no chain operand or that its own checks end here. There is no
  // operand type to hand over in either case.
  if (links.empty()) return check_node(e, budget, std::nullopt);
  // This recursion goes one step only: the foot has no chain operand to follow or ends the chain,
  // so the nested call finds no links and goes straight to check_node.
  validate_expression(*foot, operand_budget(*foot, budget));
  std::optional<DataType> type = infer(*foot);
  for (auto it = links.rbegin(); it != links.rend(); ++it) {
    check_node(**it, budget, type);
    // The type is carried upward from the one already known instead of being inferred afresh for
    // each link. The topmost link is skipped because nothing above it in this chain needs its
    // type.
    if (std::next(it) != links.rend()) type = scope_.types().link_type(**it, type);
  }
}

bool QuickFuncsChecks::ends_chain(const Expression& link) const {
  // The operator lists here must match those in check_node. An operator refused here but accepted
  // there would end the walk, and its left operand would never be checked.
  if (const auto* op = link.as<Expression::ArithmeticOp>()) {
    return !one_of(op->operator_, {"+", "-", "*", "/", "%", "**", "%%", "%&", "&%"});
  }
  if (const auto* op = link.as<Expression::BitwiseOp>()) return !one_of(op->operator_, {"&", "|", "^", "<<", ">>"});
  if (const auto* op = link.as<Expression::ComparisonOp>()) {
    return !one_of(op->operator_, {"==", "!=", "<", ">", "<=", ">="});
  }
  if (const auto* op = link.as<Expression::LogicalOp>()) return !one_of(op->operator_, {"&&", "||", "and", "or"});
  // The limit is the one check_instance_call reports on. A call with ten links below it goes on;
  // with eleven the walk stops, and a single error stands for the whole chain.
  if (const auto* call = link.as<Expression::InstanceMethodCall>()) return method_chain_depth(call) > kMaxMethodChain;
  return false;
}

void QuickFuncsChecks::check_node(const Expression& e, std::size_t budget, const std::optional<DataType>& operand) {
  const std::string& fn = function_name();
  // The budget must be at least 1, or this unsigned subtraction would wrap to a huge value;
  // validate_expression returns at 0 before it gets here.
  const std::size_t b = budget - 1;
  using E = Expression;
  std::visit(
      Overloaded{
          [&](const E::Parenthesized& p) { validate_expression(*p.expression, b); },
          // Links: their chain operand was checked by the caller, which gives its type.
          [&](const E::PropertyAccess&) {},
          [&](const E::IndexAccess& i) { validate_expression(*i.index, b); },
          [&](const E::Value& v) { check_collection(v.value, budget); },
          [&](const E::ConfigAccess&) {},
          // Node kinds the evaluator of this version refuses: reported here, not at run time.
          [&](const E::TypeCast& t) {
            unsupported(fmt::format("Type cast to {}", t.target_type.to_string()),
                        "Remove the cast; values convert through their methods (toString, toInt, ...).", t.position);
          },
          [&](const E::FunctionCall& c) {
            unsupported(fmt::format("Function call '{}()'", c.name),
                        "Call a QuickFunction defined in @QUICKFUNCS or a static object method.", c.position);
          },
          [&](const E::QelFunctionCall& c) {
            unsupported(fmt::format("Qel function call '{}()'", c.function_name),
                        "Use the Qel static object instead, e.g. Qel.method(...).", c.position);
          },
          [&](const E::BuiltinFunction& c) {
            unsupported(fmt::format("Built-in function call '{}'", c.method), "Call the method on the value instead.",
                        c.position);
          },
          [&](const E::StaticFunction& c) {
            unsupported(fmt::format("Static function call '{}.{}()'", c.class_name, c.method),
                        "Call the static object's method directly.", c.position);
          },
          [&](const E::ObjectAccess& a) {
            unsupported(fmt::format("DATA object access '{}'", fmt::join(a.path, ".")),
                        "Pass the DATA value to the function as an argument.", a.position);
          },
          [&](const E::ArithmeticOp& op) {
            // The walk ended at this node for the same reason, so neither operand is examined:
            // what an unknown operator asks of them cannot be told.
            if (!one_of(op.operator_, {"+", "-", "*", "/", "%", "**", "%%", "%&", "&%"})) {
              push_error("QFUNC025", "INVALID_ARITHMETIC_OPERATOR",
                         fmt::format("Invalid arithmetic operator '{}' in function '{}'", op.operator_, fn),
                         "Valid operators: +, -, *, /, %, **, %%, %&, &%", op.left->position());
              return;
            }
            // The right operand is validated here, while the left one is the chain operand that
            // the caller has already checked and typed.
            validate_expression(*op.right, operand_budget(*op.right, budget));
            const std::optional<DataType>& l = operand;
            std::optional<DataType> r = infer(*op.right);
            if (!l || !r) return;
            const bool ls = l->kind() == DataType::String;
            const bool rs = r->kind() == DataType::String;
            // Exactly one side is a string. Text plus an int is QFUNC026, since no conversion is
            // made for the user. Text plus an Any value passes, as that value may be a string at
            // run time.
            if (op.operator_ == "+" && ls != rs) {
              const DataType& other = ls ? *r : *l;
              if (!is_any(other)) {
                push_error("QFUNC026", "INVALID_STRING_OPERATION",
                           fmt::format("Cannot concatenate string with {} in function '{}'", other.to_debug_string(), fn),
                           "Use only string + string, or convert to string first.", op.left->position());
              }
              return;
            }
            // Has to come before the numeric tests, which would report both strings. Only `+` is
            // let through: a string on the left of `*` goes on and gets QFUNC027.
            if (op.operator_ == "+" && ls && rs) return;
            // `+` joins two arrays, as it runs (a value of any type may be an array).
            if (op.operator_ == "+" && (is_array(*l) || is_array(*r)) && (is_array(*l) || is_any(*l)) &&
                (is_array(*r) || is_any(*r))) {
              return;
            }
            // The sides are tested independently, so subtracting one string from another gives
            // both QFUNC027 and QFUNC028.
            if (!is_numeric(*l) && !is_any(*l)) {
              push_error("QFUNC027", "NON_NUMERIC_OPERAND",
                         fmt::format("Left operand of '{}' must be numeric, got {} in '{}'", op.operator_,
                                     l->to_debug_string(), fn),
                         "Use int, float, or double.", op.left->position());
            }
            if (!is_numeric(*r) && !is_any(*r)) {
              push_error("QFUNC028", "NON_NUMERIC_OPERAND",
                         fmt::format("Right operand of '{}' must be numeric, got {} in '{}'", op.operator_,
                                     r->to_debug_string(), fn),
                         "Use int, float, or double.", op.right->position());
            }
          },
          [&](const E::BitwiseOp& op) {
            if (!one_of(op.operator_, {"&", "|", "^", "<<", ">>"})) {
              push_error("QFUNC029", "INVALID_BITWISE_OPERATOR",
                         fmt::format("Invalid bitwise operator '{}' in function '{}'", op.operator_, fn),
                         "Valid operators: &, |, ^, <<, >>", op.left->position());
              return;
            }
            validate_expression(*op.right, operand_budget(*op.right, budget));
            const std::optional<DataType>& l = operand;
            std::optional<DataType> r = infer(*op.right);
            // Each side is judged alone, so a bad left operand is reported even when the type of
            // the right one is unknown. Float and double are refused along with the non-numeric
            // types.
            if (l && !is_integral(*l) && !is_any(*l)) {
              push_error("QFUNC030", "NON_INT_BITWISE_OPERAND",
                         fmt::format("{} operand of '{}' must be int or long, got {} in '{}'", "Left", op.operator_,
                                     l->to_debug_string(), fn),
                         "Convert to int/long or use arithmetic operators instead.", op.left->position());
            }
            if (r && !is_integral(*r) && !is_any(*r)) {
              push_error("QFUNC031", "NON_INT_BITWISE_OPERAND",
                         fmt::format("{} operand of '{}' must be int or long, got {} in '{}'", "Right", op.operator_,
                                     r->to_debug_string(), fn),
                         "Convert to int/long or use arithmetic operators instead.", op.right->position());
            }
          },
          [&](const E::ComparisonOp& op) {
            if (!one_of(op.operator_, {"==", "!=", "<", ">", "<=", ">="})) {
              push_error("QFUNC032", "INVALID_COMPARISON_OPERATOR",
                         fmt::format("Invalid comparison operator '{}' in function '{}'", op.operator_, fn),
                         "Valid operators: ==, !=, >, <, >=, <=", op.left->position());
              return;
            }
            validate_expression(*op.right, operand_budget(*op.right, budget));
            const std::optional<DataType>& l = operand;
            std::optional<DataType> r = infer(*op.right);
            // A comparison is about the pair, so unlike the bitwise and logical checks it needs
            // both types before it says anything.
            if (!known_not_any(l) || !known_not_any(r)) return;
            // Equality between types that do not compare is only a warning, while an ordering of
            // non-numbers is an error. Two strings may thus be tested with `==`, but `<` between
            // them gives QFUNC033.
            if (op.operator_ == "==" || op.operator_ == "!=") {
              if (!types_comparable(*l, *r)) {
                push_warning("QFUNC_WARN002",
                             fmt::format("Comparing incompatible types {} and {} in function '{}'",
                                         l->to_debug_string(), r->to_debug_string(), fn),
                             op.left->position());
              }
              return;
            }
            if (!is_numeric(*l) || !is_numeric(*r)) {
              push_error("QFUNC033", "NON_NUMERIC_COMPARISON",
                         fmt::format("Operator '{}' requires numeric types, got {} and {} in '{}'", op.operator_,
                                     l->to_debug_string(), r->to_debug_string(), fn),
                         "Use numeric types (int, float, double) for relational comparisons.", op.left->position());
            }
          },
          [&](const E::LogicalOp& op) {
            if (!one_of(op.operator_, {"&&", "||", "and", "or"})) {
              push_error("QFUNC034", "INVALID_LOGICAL_OPERATOR",
                         fmt::format("Invalid logical operator '{}' in function '{}'", op.operator_, fn),
                         "Valid operators: &&, ||, and, or", op.left->position());
              return;
            }
            validate_expression(*op.right, operand_budget(*op.right, budget));
            const std::optional<DataType>& l = operand;
            std::optional<DataType> r = infer(*op.right);
            // A number does not stand in for a bool: an int to the left of `&&` gives QFUNC035.
            // The right side is tested on its own below, so both errors may appear for one
            // operator.
            if (known_not_any(l) && l->kind() != DataType::Bool) {
              push_error("QFUNC035", "NON_BOOL_LOGICAL_OPERAND",
                         fmt::format("{} operand of '{}' must be bool, got {} in '{}'", "Left", op.operator_,
                                     l->to_debug_string(), fn),
                         "Use comparison operators to create boolean values.", op.left->position());
            }
            if (known_not_any(r) && r->kind() != DataType::Bool) {
              push_error("QFUNC036", "NON_BOOL_LOGICAL_OPERAND",
                         fmt::format("{} operand of '{}' must be bool, got {} in '{}'", "Right", op.operator_,
                                     r->to_debug_string(), fn),
                         "Use comparison operators to create boolean values.", op.right->position());
            }
          },
          [&](const E::UnaryOp& op) {
            const Position at = op.operand->position();
            if (!one_of(op.operator_, {"!", "not", "-", "+", "~?"})) {
              push_error("QFUNC037", "INVALID_UNARY_OPERATOR",
                         fmt::format("Invalid unary operator '{}' in function '{}'", op.operator_, fn),
                         "Valid operators: !, not, -, +, ~?", at);
              return;
            }
            // Unary operators nest instead of forming a chain, so each spends one level: `!!x` at
            // budget 110 checks x with 108.
            validate_expression(*op.operand, b);
            std::optional<DataType> t = infer(*op.operand);
            // Past this point the type is known. The three branches below ask for different
            // operators, so one node gets at most one of these errors.
            if (!known_not_any(t)) return;
            if (op.operator_ == "~?" && !is_integral(*t)) {
              push_error("QFUNC039", "NON_INT_BITWISE_NOT",
                         fmt::format("Bitwise NOT (~?) requires int or long, got {} in '{}'", t->to_debug_string(), fn),
                         "Convert to int or long before using bitwise NOT.", at);
            } else if ((op.operator_ == "!" || op.operator_ == "not") && t->kind() != DataType::Bool) {
              push_error("QFUNC038", "NON_BOOL_NOT_OPERAND",
                         fmt::format("Logical NOT requires bool, got {} in '{}'", t->to_debug_string(), fn),
                         "Use a comparison to create a boolean value.", at);
            } else if ((op.operator_ == "-" || op.operator_ == "+") && !is_numeric(*t)) {
              push_error("QFUNC040", "NON_NUMERIC_UNARY",
                         fmt::format("Unary '{}' requires numeric type, got {} in '{}'", op.operator_,
                                     t->to_debug_string(), fn),
                         "Use int, float, or double.", at);
            }
          },
          [&](const E::Conditional& c) {
            validate_expression(*c.condition, b);
            std::optional<DataType> t = infer(*c.condition);
            if (known_not_any(t) && t->kind() != DataType::Bool) {
              push_error("QFUNC041", "NON_BOOL_TERNARY_CONDITION",
                         fmt::format("Ternary condition must be bool, got {} in '{}'", t->to_debug_string(), fn),
                         "Use comparison operators to create a boolean condition.", c.condition->position());
            }
            // Both branches are checked whatever the condition turned out to be, so a wrong
            // condition does not hide errors in them.
            validate_expression(*c.true_value, b);
            validate_expression(*c.false_value, b);
            std::optional<DataType> l = infer(*c.true_value);
            std::optional<DataType> r = infer(*c.false_value);
            // Only two known scalar types are compared, and a mismatch is a warning, not an error.
            if (known_not_any(l) && known_not_any(r) && scalar(*l) && scalar(*r) && !types_comparable(*l, *r)) {
              push_warning("QFUNC_WARN003",
                           fmt::format("Ternary branches have incompatible types {} and {} in '{}'",
                                       l->to_debug_string(), r->to_debug_string(), fn),
                           c.condition->position());
            }
          },
          [&](const E::Identifier& id) {
            // A bare name is accepted when any one of the tables knows it: variables, parameters,
            // enums, functions, static objects or import aliases. A name found in none of them
            // only gets a warning.
            if (scope_.contains(id.name) || scope_.is_parameter(id.name) || symbols_.has_enum(id.name) ||
                symbols_.has_function(id.name) ||
                std::find(symbols_.static_objects().begin(), symbols_.static_objects().end(), id.name) !=
                    symbols_.static_objects().end() ||
                symbols_.has_namespace(id.name)) {
              return;
            }
            push_warning("QFUNC_WARN001",
                         fmt::format("Identifier '{}' not found in local scope or symbol table in function '{}'",
                                     id.name, fn),
                         id.position);
          },
          [&](const E::QuickFuncCall& call) { check_quickfunc_call(call, b); },
          [&](const E::ImportedFunctionCall& call) { check_imported_call(call, b); },
          [&](const E::StaticMethodCall& call) { check_static_call(call, b); },
          [&](const E::InstanceMethodCall& call) { check_instance_call(call, b, operand); },
          [&](const E::EnumAccess& access) { check_enum_access(access); },
          [&](const E::QualifiedIdentifier& q) { check_qualified(q, b); },
      },
      e.node);
}

void QuickFuncsChecks::check_quickfunc_call(const Expression::QuickFuncCall& call, std::size_t b) {
  // A variable hides a function of the same name. It may hold a lambda whose parameters are not
  // known here, so the arguments are validated but not counted.
  if (scope_.contains(call.name)) {
    validate_arguments(call.arguments, b);
    return;
  }
  const FunctionSignature* signature = symbols_.function(call.name);
  if (signature == nullptr) {
    push_error("QFUNC042", "FUNCTION_NOT_FOUND", fmt::format("Function '{}' is not defined in @QUICKFUNCS", call.name),
               "Define the function in @QUICKFUNCS or check the spelling.", call.position);
    return;
  }
  // The mismatch does not return, so the arguments are still validated below. For an undefined
  // function, by contrast, the return above leaves them unexamined.
  if (signature->parameters.size() != call.arguments.size()) {
    push_error("QFUNC043", "WRONG_ARGUMENT_COUNT",
               fmt::format("Function '{}' expects {} arguments, got {}", call.name, signature->parameters.size(),
                           call.arguments.size()),
               fmt::format("Check the function signature: {}", signature->to_string()), call.position);
  }
  validate_arguments(call.arguments, b);
}

void QuickFuncsChecks::check_imported_call(const Expression::ImportedFunctionCall& call, std::size_t b) {
  // A variable with the name of an import alias wins, so the call is taken as one on that variable
  // and neither the import nor the argument count is looked at.
  if (scope_.contains(call.namespace_name)) {
    validate_arguments(call.arguments, b);
    return;
  }
  const NamespaceInfo* ns = symbols_.find_namespace(call.namespace_name);
  if (ns == nullptr) {
    push_error("QFUNC044", "NAMESPACE_NOT_FOUND",
               unknown_namespace_text(ctx_, symbols_, call.namespace_name, call.function_name,
                                      fmt::format("function '{}'", function_name()),
                                      fmt::format("Namespace '{}' not found. Did you import it in @IMPORTS?",
                                                  call.namespace_name)),
               fmt::format("Add to @IMPORTS: {} from \"path/to/file.zelk\"", call.namespace_name), call.position);
    return;
  }
  auto fn = ns->functions.find(call.function_name);
  if (fn == ns->functions.end()) {
    push_error("QFUNC045", "IMPORTED_FUNCTION_NOT_FOUND",
               fmt::format("Function '{}' not found in namespace '{}'", call.function_name, call.namespace_name),
               available_functions_hint(*ns), call.position);
  } else {
    const QuickFunctionDecl& decl = fn->second;
    if (decl.parameters.size() != call.arguments.size()) {
      push_error("QFUNC046", "PARAMETER_COUNT_MISMATCH",
                 fmt::format("Function '{}.{}' expects {} parameter(s) but got {}", call.namespace_name,
                             call.function_name, decl.parameters.size(), call.arguments.size()),
                 fmt::format("Expected: {}", signature_of(decl).to_string()), call.position);
    }
    // verbose() tests the flag as well, but its arguments are evaluated before the call. Testing
    // it here spares building the return type text when nothing will be logged.
    if (ctx_.verbose) verbose("Validated {}.{}() — return type {}", call.namespace_name, call.function_name,
                              optional_type_debug(decl.return_type));
  }
  // Reached for a missing function and for a wrong count as well, so the arguments are validated
  // whenever the namespace exists.
  validate_arguments(call.arguments, b);
}

void QuickFuncsChecks::check_static_call(const Expression::StaticMethodCall& call, std::size_t b) {
  // The method is looked up only once the object is known to exist, so a misspelt object gives one
  // error and not two. The arguments are validated in every case.
  if (!StaticObjectRegistry::has_object(call.object_name)) {
    push_error("QFUNC049", "STATIC_OBJECT_NOT_FOUND", fmt::format("Static object '{}' is not defined", call.object_name),
               kStaticObjectsHint, call.position);
  } else if (!StaticObjectRegistry::has_method(call.object_name, call.method_name)) {
    push_error("QFUNC050", "STATIC_METHOD_NOT_FOUND",
               static_method_missing_text(call.object_name, call.method_name), "", call.position);
  }
  validate_arguments(call.arguments, b);
}

void QuickFuncsChecks::check_instance_call(const Expression::InstanceMethodCall& call, std::size_t b,
                                           const std::optional<DataType>& instance) {
  // The same count and limit made ends_chain stop the walk here, so the receiver has not been
  // checked. If the two tests differed, a long chain could pass with its lower part unexamined.
  if (const std::size_t chain = method_chain_depth(&call); chain > kMaxMethodChain) {
    push_error("QFUNC066", "METHOD_CHAIN_TOO_DEEP",
               fmt::format("Method chain depth ({}) exceeds maximum of {} in function '{}'", chain, kMaxMethodChain,
                           function_name()),
               "Break up the method chain into intermediate variables.", call.instance->position());
    return;
  }
  // With an unknown or Any receiver the method cannot be looked up, so only the arguments are
  // checked.
  if (known_not_any(instance)) check_method_exists(*instance, call.method_name, call.instance->position());
  validate_arguments(call.arguments, b);
}

void QuickFuncsChecks::check_method_exists(const DataType& type, std::string_view method, Position at) {
  std::optional<QelType> tag = data_type_to_qel_type(type);
  // A type without a runtime tag has no method table to consult, so nothing is claimed about it.
  if (!tag || has_instance_method(*tag, method)) return;
  // A number variable may hold another number kind than the one it was first given (an int
  // variable a float), and an enum value runs as an int: any number's method may be meant.
  if (is_numeric(type) || type.kind() == DataType::Enum) {
    // A method that only Float has is therefore accepted on a variable known as Int. The error is
    // left for names that none of the four number kinds has.
    for (QelType number : {QelType::Int, QelType::Long, QelType::Float, QelType::Double}) {
      if (has_instance_method(number, method)) return;
    }
  }
  // Comes after the lookups, so a type whose table holds this name has already passed. What is
  // left gets a message about calling a value, since the user never wrote the name `__call__`.
  if (method == "__call__") {
    // `(expr)(args)`: a call applied to a value of a type that is no function.
    push_error("QFUNC047", "INSTANCE_METHOD_NOT_FOUND",
               fmt::format("A {} value cannot be called: only a function value (a lambda) takes arguments",
                           type.to_debug_string()),
               "Call a function, or a variable or expression holding a lambda.", at);
    return;
  }
  push_error("QFUNC047", "INSTANCE_METHOD_NOT_FOUND",
             fmt::format("Type '{}' has no instance method '{}'", type.to_debug_string(), method),
             fmt::format("Type '{}' has no such method.", type.to_debug_string()), at);
}

void QuickFuncsChecks::check_enum_value_method(std::string_view method, const std::vector<Expression>& arguments,
                                               Position at, std::size_t budget) {
  // The receiver is always an enum value, so the number kinds tried in check_method_exists count
  // here too: a method of any of them is accepted.
  check_method_exists(DataType::Enum, method, at);
  validate_arguments(arguments, budget);
}

void QuickFuncsChecks::check_enum_access(const Expression::EnumAccess& access) {
  if (ctx_.verbose) {
    verbose("Validating enum access: {}",
            access.namespace_name
                ? fmt::format("{}.{}.{}", *access.namespace_name, access.enum_name, access.value)
                : fmt::format("{}.{}", access.enum_name, access.value));
  }
  // Without a namespace the enum must be one of this source's own; with one, only the imported
  // tables are asked. The two never fall back to each other.
  if (!access.namespace_name) {
    auto it = symbols_.enums.find(access.enum_name);
    if (it == symbols_.enums.end()) {
      push_error("QFUNC052", "ENUM_NOT_FOUND", fmt::format("Enum '{}' not defined in @ENUMS section", access.enum_name),
                 "Define the enum in @ENUMS or check the spelling.", access.position);
      return;
    }
    if (it->second.contains(access.value)) return;
    push_error("QFUNC053", "ENUM_VALUE_NOT_FOUND",
               fmt::format("Enum '{}' does not have value '{}' called in '{}'", access.enum_name, access.value,
                           function_name()),
               fmt::format("Valid values: {}", sorted_names(it->second)), access.position);
    return;
  }
  const std::string& ns = *access.namespace_name;
  if (const EnumValueMap* values = symbols_.imported_enum(ns, access.enum_name)) {
    if (!values->contains(access.value)) {
      push_error("QFUNC056", "ENUM_VALUE_NOT_FOUND",
                 fmt::format("Enum '{}.{}' does not have value '{}'", ns, access.enum_name, access.value),
                 fmt::format("Valid values: {}", sorted_names(*values)), access.position);
    }
    // Returns whether or not the value was found: the enum exists, so the "enum not found" error
    // below must not follow.
    return;
  }
  std::string suggestion;
  // The suggestion stays empty when the namespace is unknown or holds no enums, so no list without
  // entries is shown.
  if (const NamespaceInfo* info = symbols_.find_namespace(ns); info != nullptr && !info->enums.empty()) {
    suggestion = "Available enums: " + sorted_names(info->enums);
  }
  push_error("QFUNC055", "IMPORTED_ENUM_NOT_FOUND",
             fmt::format("Enum '{}' not found in namespace '{}'", access.enum_name, ns), std::move(suggestion),
             access.position);
}

void QuickFuncsChecks::check_qualified(const Expression::QualifiedIdentifier& q, std::size_t b) {
  // A single part is no dotted name: it is not checked here, and nothing is recorded for it.
  if (q.parts.size() < 2) return;
  const std::string& p0 = q.parts[0];
  const std::vector<Expression>* arguments = q.arguments ? &*q.arguments : nullptr;
  // The name reaches what it reaches wherever a body holds it (lambdas and defaults are
  // classified the same way); the checks follow from that.
  QualifiedIdentifierResolution resolved =
      classify_dotted_name(q.parts, arguments != nullptr, scope_.contains(p0) || scope_.is_parameter(p0), symbols_);
  switch (resolved.kind) {
    case ReferenceKind::LocalEnumAccess: {
      // The lookup is used without a test for a miss: this kind means that the first part is an
      // enum of the source, and the classifier must keep to that.
      const auto& values = symbols_.enums.find(p0)->second;
      if (!values.contains(q.parts[1])) {
        push_error("QFUNC052", "ENUM_VALUE_NOT_FOUND",
                   fmt::format("Enum '{}' does not have value '{}'", p0, q.parts[1]),
                   fmt::format("Valid values: {}", sorted_names(values)), q.position);
      }
      // With arguments the last part is a method called on the value: in `Color.Red.toString()`,
      // Red is looked up as the value and toString as the method.
      if (arguments) check_enum_value_method(q.parts.back(), *arguments, q.position, b);
      break;
    }
    case ReferenceKind::ImportedEnumAccess:
      // Four parts such as `ns.Color.Red.toString()`: the first three are rebuilt as an enum
      // access and checked as such, and the last one is checked as a method. Without arguments the
      // three-part form goes to check_namespace_access.
      if (arguments) {
        check_enum_access(Expression::EnumAccess{p0, q.parts[1], q.parts[2], q.position});
        check_enum_value_method(q.parts.back(), *arguments, q.position, b);
        break;
      }
      check_namespace_access(q.parts, arguments, q.position, b);
      break;
    case ReferenceKind::ImportedFunctionCall:
    // A name such as `ns.Color` without a value shares this path; check_namespace_access reports
    // it as unsupported.
    case ReferenceKind::NamespaceEnumReference:
      check_namespace_access(q.parts, arguments, q.position, b);
      break;
    case ReferenceKind::StaticObjectAccess:
      check_static_method(q.parts, arguments, b, q.position);
      break;
    default:
      // A property of a variable ("local"), of a DATA value ("data"), or of a name found
      // nowhere ("unknown").
      if (resolved.label == "local" && arguments && q.parts.size() == 2) {
        // v.m(...) calls a method of v's type when that type is known. An Object's (or an
        // `any` value's) property may hold the lambda it calls, which the type does not
        // tell: that call is left to the run.
        const VariableInfo* info = scope_.find(p0);
        if (info != nullptr && info->data_type && info->data_type->kind() != DataType::Object &&
            !is_any(*info->data_type)) {
          check_method_exists(*info->data_type, q.parts[1], q.position);
        }
      }
      // A warning and not an error, since the name may still resolve at run time.
      if (resolved.label == "unknown") {
        push_warning("QFUNC_WARN001",
                     fmt::format("Identifier '{}' not found in scope — will be resolved at runtime", p0), q.position);
      }
      if (arguments) validate_arguments(*arguments, b);
      break;
  }
  // Stored even when a check above has reported the name, and last, because the resolution is
  // moved out here. Assigning rather than inserting matters for names in lambdas, which
  // record_lambda_names may already have entered under the same key.
  result_.resolutions.insert_or_assign(resolution_key(q.parts, q.position, arguments != nullptr), std::move(resolved));
}

}  // namespace zelk
