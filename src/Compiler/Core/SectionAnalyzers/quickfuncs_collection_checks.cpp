// Literal values met in function bodies, namespace-qualified names and static-object calls
// written as dotted names.
#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "Builtins/Static/static_object_registry.h"
#include "Common/overloaded.h"
#include "Compiler/AST/ast_children.h"
#include "Compiler/Core/SectionAnalyzers/quickfuncs_checks.h"
#include "Compiler/Core/SectionAnalyzers/type_rules.h"

namespace zelk {
namespace {

// Checks the literal values, import-qualified names and static-object calls met in function
// bodies, and records what the dotted names inside lambdas resolve to. Literals enter through
// check_collection, which sends lambdas to check_lambda, dotted names to check_qualified and
// nested literals back to itself with one less budget; embedded expressions go to
// validate_expression, which may lead back here. Scope and symbol table decide what a name means,
// and findings go to the section result. A function must have been begun first, since the messages
// read its name.
std::string sorted_value_names(const EnumValueMap& values) {
  std::vector<std::string_view> names;
  names.reserve(values.size());
  for (const auto& entry : values) names.emplace_back(entry.first);
  std::sort(names.begin(), names.end());
  return fmt::format("{}", fmt::join(names, ", "));
}

// The dotted names of a lambda body, each classified as the function's own are. The names a
// lambda binds (its parameters, what its body declares) and those of the lambdas around it
// are variables there, as are the function's variables in scope where it was written.
class LambdaNames {
 public:
  LambdaNames(const VariableScope& scope, const SymbolTable& symbols,
              std::unordered_map<std::string, QualifiedIdentifierResolution>& resolutions)
      : scope_(scope), symbols_(symbols), resolutions_(resolutions) {}

  // Binds the parameters, walks the body, then cuts the list back to its old length, so names
  // bound in this lambda end with it while those of the lambdas around it stay. With an outer
  // lambda binding x and an inner one y, the list goes x, then x y, then x again.
  void lambda(const AstValue::Lambda& l, std::size_t depth) {
    // This walk reports nothing, so past the bound it simply stops, which keeps the recursion
    // within the tree limit.
    if (depth > kMaxAstDepth) return;
    const std::size_t bound = bound_.size();
    bound_.insert(bound_.end(), l.parameters.begin(), l.parameters.end());
    if (l.body) expression(*l.body, depth + 1);
    for (const Statement& s : l.statements) statement(s, depth + 1);
    bound_.resize(bound);
  }

 private:
  void record(const std::vector<std::string>& parts, Position position, bool called) {
    if (parts.size() < 2) return;
    // The key is built from the parts, the position and whether the name is called, just as in
    // check_qualified, so a later check of the same name replaces this entry instead of adding a
    // second one.
    resolutions_.insert_or_assign(resolution_key(parts, position, called),
                                  classify_dotted_name(parts, called, is_variable(parts[0]), symbols_));
  }

  void expression(const Expression& e, std::size_t depth) {
    if (depth > kMaxAstDepth) return;
    if (const auto* q = e.as<Expression::QualifiedIdentifier>()) record(q->parts, q->position, q->arguments.has_value());
    for_each_child_expression_flat(
        e, [&](const Expression& child) { expression(child, depth + 1); },
        [&](const AstValue& v) { value(v, depth + 1); });
  }

  void value(const AstValue& v, std::size_t depth) {
    if (depth > kMaxAstDepth) return;
    // A nested lambda goes through lambda() rather than the child walk, so that its parameters are
    // bound before the names in its body are classified.
    if (const auto* l = v.as<AstValue::Lambda>()) return lambda(*l, depth + 1);
    if (const auto* id = v.as<AstValue::Identifier>()) return record(dotted_value_parts(id->value), id->position, false);
    for_each_child_value(
        v, [&](const AstValue& child) { value(child, depth + 1); },
        [&](const Expression& x) { expression(x, depth + 1); });
  }

  void statement(const Statement& s, std::size_t depth) {
    if (depth > kMaxAstDepth) return;
    // The name is bound before the children are visited, so a lambda stored in f sees f as a
    // variable in its own body. A name declared further down is not bound yet while earlier
    // statements are walked; once bound, it stays so to the end of the lambda, even when declared
    // in an inner block.
    if (const auto* d = s.as<Statement::VariableDeclaration>()) bound_.push_back(d->variable_name);
    if (const auto* c = s.as<Statement::ObjectCreation>()) bound_.push_back(c->variable);
    for_each_child_of_statement(
        s, [&](const Statement& child) { statement(child, depth + 1); },
        [&](const Expression& x) { expression(x, depth + 1); }, [&](const AstValue& v) { value(v, depth + 1); });
  }

  bool is_variable(const std::string& name) const {
    return std::find(bound_.begin(), bound_.end(), name) != bound_.end() || scope_.contains(name) ||
           scope_.is_parameter(name);
  }

  const VariableScope& scope_;
  const SymbolTable& symbols_;
  std::unordered_map<std::string, QualifiedIdentifierResolution>& resolutions_;
  // Used as a stack by lambda(). Duplicates do not matter, because is_variable only asks whether a
  // name is present.
  std::vector<std::string> bound_;
};

}  // namespace

void QuickFuncsChecks::record_lambda_names(const AstValue::Lambda& lambda) {
  LambdaNames(scope_, symbols_, result_.resolutions).lambda(lambda, 0);
}

void QuickFuncsChecks::check_lambda(const AstValue::Lambda& lambda, std::size_t budget) {
  // The names of the lambdas inside it are recorded with its own.
  if (lambda_depth_ == 0) record_lambda_names(lambda);
  // Taken and cleared before the budget test, so the name cannot reach a later lambda that is not
  // stored in that variable.
  const std::string self = std::exchange(lambda_self_, {});
  if (budget == 0) return;
  // What is declared from here on belongs to the lambda until close_nested(mark). No return stands
  // between the two calls, and a new one would leave the lambda's names in the function's scope.
  const std::size_t mark = scope_.open_nested();
  // A name already in scope keeps its entry; otherwise the variable being declared is entered as a
  // function, so that the body may call it.
  if (!self.empty() && !scope_.contains(self)) {
    scope_.declare(self, VariableInfo{true, false, DataType::Function, std::nullopt});
  }
  for (const std::string& parameter : lambda.parameters) {
    scope_.declare(parameter, VariableInfo{false, false, DataType::Any, std::nullopt});
  }
  ++lambda_depth_;
  if (lambda.statements.empty()) {
    if (lambda.body) validate_expression(*lambda.body, budget - 1);
  } else {
    // The flag is dropped on purpose: a lambda that returns on every path says nothing about the
    // paths of the function around it.
    bool returns = false;
    // Nesting starts from the number of enclosing lambdas, not from the depth of the statement
    // that holds this one: 1 for an outermost lambda, 2 for one inside it.
    statements(lambda.statements, lambda_depth_, budget - 1, returns);
  }
  --lambda_depth_;
  scope_.close_nested(mark);
}

void QuickFuncsChecks::check_array(const AstValue::Array& array, std::size_t budget) {
  const std::string& fn = function_name();
  if (array.values.size() > kMaxArrayItems) {
    push_error("QFUNC057", "ARRAY_TOO_LARGE",
               fmt::format("Array has {} elements, exceeds limit of {}", array.values.size(), kMaxArrayItems),
               fmt::format("Reduce array size to {} or fewer elements", kMaxArrayItems), array.position);
  }
  if (array.values.size() >= 2) {
    const TypeInferenceVisitor& types = scope_.types();
    // The first element sets the expected type. When that type is unknown or Any there is nothing
    // to compare with and the comparison is skipped. A later Any element is passed over alone, and
    // one whose type cannot be inferred only gets a warning.
    std::optional<DataType> first = types.infer_value_type(array.values[0]);
    if (first && first->kind() != DataType::Any) {
      for (std::size_t i = 1; i < array.values.size(); ++i) {
        std::optional<DataType> t = types.infer_value_type(array.values[i]);
        if (t && t->kind() == DataType::Any) continue;
        if (!t) {
          push_warning("QFUNC_WARN008", fmt::format("Cannot infer type of array element {} in function '{}'", i + 1, fn),
                       array.position);
        } else if (!types_compatible(*t, *first)) {
          // Elements count from 1 in the text, so a mismatch at index 2 reads "Array element 3".
          // Each mismatch gets its own error, placed at the array because that is the position at
          // hand.
          push_error("QFUNC077", "ARRAY_HETEROGENEOUS",
                     fmt::format("Array element {} has type {} but array expects {} (from first element) in "
                                 "function '{}'",
                                 i + 1, t->to_debug_string(), first->to_debug_string(), fn),
                     fmt::format("All array elements must be the same type. Convert element to {} or use separate "
                                 "arrays.",
                                 first->to_debug_string()),
                     array.position);
        }
      }
      if (ctx_.verbose) verbose("Array homogeneity validated: all {} elements are {}", array.values.size(),
                                first->to_debug_string());
    }
  }
  for (const auto& item : array.values) check_collection(item, budget - 1);
}

void QuickFuncsChecks::check_collection(const AstValue& value, std::size_t budget) {
  using V = AstValue;
  // Lambdas and names leave before the budget test: check_lambda handles budget 0 itself, and a
  // name without arguments has nothing to descend into.
  if (const auto* l = value.as<V::Lambda>()) return check_lambda(*l, budget);
  if (const auto* id = value.as<V::Identifier>()) {
    // `a.b` written as an object member or a label reads what the same name in an
    // expression reads.
    std::vector<std::string> parts = dotted_value_parts(id->value);
    if (parts.size() >= 2) check_qualified(Expression::QualifiedIdentifier{std::move(parts), std::nullopt, id->position}, budget);
    return;
  }
  const bool nests = value.is<V::Array>() || value.is<V::NestedArray>() || value.is<V::Object>() ||
                     value.is<V::PrefixedConstructor>() || value.is<V::InterpolatedString>() ||
                     value.is<V::Expression>();
  // Scalars end here even at budget 0. An array of two numbers met with budget 1 therefore passes,
  // although its items get 0, while an object inside that array is reported as too deep.
  if (!nests) return;
  // Nested literals spend the budget of the expression that holds them, as nested
  // expressions do, so one check never walks deeper than its starting budget.
  if (budget == 0) {
    push_error("QFUNC074", "EXPRESSION_DEPTH_EXCEEDED",
               fmt::format("Maximum expression depth exceeded in function '{}'", function_name()),
               "Simplify deeply nested expressions.", value.position());
    return;
  }
  std::visit(Overloaded{
                 [&](const V::Array& a) { check_array(a, budget); },
                 [&](const V::Object& o) {
                   check_object_keys(value);
                   if (o.properties.size() > kMaxObjectProperties) {
                     push_error("QFUNC058", "OBJECT_TOO_LARGE",
                                fmt::format("Object has {} properties, exceeds limit of {}", o.properties.size(),
                                            kMaxObjectProperties),
                                fmt::format("Reduce to {} or fewer properties", kMaxObjectProperties), o.position);
                   }
                   for (const auto& p : o.properties) check_collection(p.value, budget - 1);
                 },
                 [&](const V::PrefixedConstructor& c) {
                   // Only the prefixes t and T are held to the tuple size: six arguments pass,
                   // seven are reported. Any other prefix just has its arguments walked.
                   if ((c.prefix == "t" || c.prefix == "T") && c.arguments.size() > kMaxTupleArguments) {
                     push_error("QFUNC059", "TUPLE_TOO_LARGE",
                                fmt::format("Tuple has {} arguments, exceeds limit of {}", c.arguments.size(),
                                            kMaxTupleArguments),
                                fmt::format("Reduce tuple size to {} or fewer arguments", kMaxTupleArguments),
                                c.position);
                   }
                   for (const auto& a : c.arguments) check_collection(a, budget - 1);
                 },
                 [&](const V::InterpolatedString& s) {
                   for (const auto& e : s.expressions) validate_expression(e, budget - 1);
                 },
                 [&](const V::Expression& e) {
                   if (e.expr) validate_expression(*e.expr, budget - 1);
                 },
                 [](const auto&) {},  // NestedArray and the scalars
             },
             value.node);
}

void QuickFuncsChecks::check_object_keys(const AstValue& value) {
  const auto* object = value.as<AstValue::Object>();
  if (object == nullptr) return;
  std::unordered_set<std::string_view> seen;
  seen.reserve(object->properties.size());
  for (const auto& p : object->properties) {
    // The first occurrence of a key passes and each repeat is reported at its own position, so the
    // keys a, b, a, a give two errors.
    if (seen.insert(p.key).second) continue;
    push_error("QFUNC060", "DUPLICATE_OBJECT_KEY",
               fmt::format("Duplicate object key '{}' in function '{}'", p.key, function_name()),
               fmt::format("Each key must be unique. Remove or rename duplicate key '{}'.", p.key), p.position);
  }
}

void QuickFuncsChecks::check_namespace_access(const std::vector<std::string>& parts,
                                              const std::vector<Expression>* arguments, Position position,
                                              std::size_t budget) {
  // The namespace must be a declared one, because its record is used below without a null test;
  // check_qualified classifies the name before it calls this.
  const std::string& ns = parts[0];
  if (parts.size() == 3) {
    const EnumValueMap* values = symbols_.imported_enum(ns, parts[1]);
    if (values == nullptr) {
      push_error("QFUNC054", "IMPORTED_ENUM_NOT_FOUND",
                 fmt::format("Namespace '{}' does not have enum '{}'", ns, parts[1]),
                 "Check the imported file for available enums.", position);
    } else if (!values->contains(parts[2])) {
      push_error("QFUNC056", "ENUM_VALUE_NOT_FOUND",
                 fmt::format("Enum '{}.{}' does not have value '{}'", ns, parts[1], parts[2]),
                 fmt::format("Valid values: {}", sorted_value_names(*values)), position);
    }
    return;
  }
  if (parts.size() != 2) return;
  // The test is for null, not for emptiness: an empty argument list is still a call, with zero
  // arguments.
  if (arguments != nullptr) {
    const NamespaceInfo* info = symbols_.find_namespace(ns);
    auto fn = info->functions.find(parts[1]);
    if (fn == info->functions.end()) {
      push_error("QFUNC045", "IMPORTED_FUNCTION_NOT_FOUND",
                 fmt::format("Function '{}' not found in namespace '{}'", parts[1], ns), "", position);
      return;
    }
    if (fn->second.parameters.size() != arguments->size()) {
      push_error("QFUNC046", "PARAMETER_COUNT_MISMATCH",
                 fmt::format("Function '{}.{}' expects {} parameter(s) but got {}", ns, parts[1],
                             fn->second.parameters.size(), arguments->size()),
                 "", position);
    }
    // Runs after a count mismatch too, so errors inside the arguments show in the same run.
    validate_arguments(*arguments, budget);
    return;
  }
  if (symbols_.imported_enum(ns, parts[1]) != nullptr) {
    // The evaluator reads a dotted name from its first part as a value, and an import
    // alias is none: an enum named without a value cannot run.
    unsupported(fmt::format("Enum reference '{}.{}' without a value", ns, parts[1]),
                fmt::format("Name one of its values: {}.{}.<value>", ns, parts[1]), position);
    return;
  }
  push_error("QFUNC055", "NAMESPACE_MEMBER_NOT_FOUND",
             fmt::format("Namespace '{}' does not have member '{}'", ns, parts[1]),
             "Check the imported file for available functions and enums.", position);
}

void QuickFuncsChecks::check_static_method(const std::vector<std::string>& parts,
                                           const std::vector<Expression>* arguments, std::size_t budget,
                                           Position position) {
  // Without an argument list the name is a read and not a call, and no method is looked up.
  if (arguments == nullptr) return;
  if (parts.size() < 2 || !StaticObjectRegistry::has_method(parts[0], parts[1])) {
    push_error("QFUNC050", "STATIC_METHOD_NOT_FOUND",
               static_method_missing_text(parts[0], parts.size() > 1 ? parts[1] : ""), "", position);
  }
  validate_arguments(*arguments, budget);
}

}  // namespace zelk
