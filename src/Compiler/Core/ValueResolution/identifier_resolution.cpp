/*
 * Turns a name in evaluated code into a value, and tells whether a literal or expression mentions
 * a name that has no DATA value yet. Resolution goes from the nearest meaning to the widest: a
 * variable of the running function, the scope context's mapping, a member of a variable, a DATA
 * path, and last a unique match on the final segments of a DATA key. Enum members take a separate
 * route through the running file's enums and the symbol table. The check for unknown names
 * evaluates nothing: two mutually recursive walks, one over literals and one over expressions,
 * stop at the first name not found in the map. Values found in a context or in the shared map are
 * cloned or read out, so resolving a name changes neither.
 */
#include "Compiler/Core/ValueResolution/identifier_resolution.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <vector>

#include "Builtins/Instance/instance_method_registry.h"
#include "Builtins/Static/static_object_registry.h"
#include "Common/source_forms.h"
#include "Compiler/AST/ast_children.h"
#include "Compiler/Core/SectionAnalyzers/name_hints.h"
#include "Compiler/Core/ValueResolution/data_walk.h"
#include "Compiler/Core/ValueResolution/operators.h"

namespace zelk {
namespace {

using Error = InterpreterError;

// True when `name` is the tail of `key` starting right after a dot: `port` matches
// `DATA.server.port` because the character before it, at index 16 - 4 - 1 = 11, is a dot, while
// `ort` does not match. The key must be strictly longer, which keeps the index in range and means
// an equal key is not a match, so callers look for the exact key first.
bool ends_with_segment(std::string_view key, std::string_view name) {
  return key.size() > name.size() && key.substr(key.size() - name.size()) == name &&
         key[key.size() - name.size() - 1] == '.';
}

// The pointer refers into `enums`, so it holds only while that map keeps the entry. Null means no
// enum of that name.
const EnumValueMap* find_enum(const std::unordered_map<std::string, EnumValueMap>& enums, std::string_view name) {
  auto it = enums.find(std::string(name));
  return it == enums.end() ? nullptr : &it->second;
}

// An optional rather than a plain number, since 0 is a legitimate enum value and must stay
// distinct from a missing member.
std::optional<std::int32_t> find_enum_value(const EnumValueMap& values, std::string_view name) {
  auto it = values.find(name);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

// The value a dotted name `a.b.c` reads as a DATA path: below the path its head maps to in
// the scope context, else the path as written, else under DATA; each from the longest of its
// leading paths that `values` holds, read down from there. A table member so has a value
// while other members of its table (a call reading it, say) are still being computed.
std::optional<QelValue> dotted_data_value(std::string_view name, const ScopeContext& scope, const SharedValues& values) {
  // The name must contain a dot, as the caller checks: without one, `head_end` is npos and taking
  // the rest of a mapped name from there would throw.
  const std::size_t head_end = name.find('.');
  std::string candidates[3];
  std::size_t count = 0;
  // The mapped path replaces only the head: with `server` mapped to `DATA.web.server`, the name
  // `server.port` becomes `DATA.web.server.port`. It goes first, so the mapping wins over a path
  // that merely reads the same.
  if (auto mapped = scope.find(name.substr(0, head_end)); mapped != scope.end()) {
    candidates[count++] = std::string(mapped->second) + std::string(name.substr(head_end));
  }
  candidates[count++] = std::string(name);
  candidates[count++] = "DATA." + std::string(name);
  for (std::size_t c = 0; c < count; ++c) {
    const std::string_view path = candidates[c];
    // Shortens the path one segment at a time: `DATA.web.port`, then `DATA.web`, then `DATA`. The
    // `end > 0` test stops at a path starting with a dot, before `end - 1` could wrap.
    for (std::size_t end = path.size(); end != std::string_view::npos && end > 0; end = path.rfind('.', end - 1)) {
      auto hit = values.find(path.substr(0, end));
      if (hit == values.end()) continue;
      if (end == path.size()) return hit->second.clone();
      // The rest handed down keeps its leading dot, such as `.port` below `DATA.web`.
      if (auto below = value_resolution::descend(hit->second, path.substr(end))) return below;
      // The longest held prefix decides for this candidate: when the member is not below it,
      // shorter prefixes are not tried and the search moves on to the next candidate.
      break;
    }
  }
  return std::nullopt;
}

}  // namespace

bool is_static_object(std::string_view name) { return StaticObjectRegistry::has_object(name); }

// Joins the member path of `expression` and `suffix` with a dot: `a.b` and `c` give `a.b.c`.
// Nullopt when the expression has no such path, which tells the caller to examine the expression
// itself.
std::optional<std::string> property_path_text(const Expression& expression, std::string_view suffix) {
  auto path = member_path(expression);
  if (!path) return std::nullopt;
  *path += '.';
  *path += suffix;
  return path;
}

// One match is enough here, even where several keys end in the name; `resolve_identifier` is what
// refuses an ambiguous one. Without an exact key this scans the whole map, so each unknown name
// costs a full pass.
bool name_is_known(std::string_view name, const SharedValues& known) {
  if (known.find(name) != known.end()) return true;
  for (const auto& entry : known) {
    if (ends_with_segment(entry.first, name)) return true;
  }
  return false;
}

// Descends into containers, constructor arguments and embedded expressions, and stops at the first
// unknown name. Empty containers and the remaining literal kinds give false.
bool value_references_unknown_name(const AstValue& value, const SharedValues& known) {
  if (auto* id = value.as<AstValue::Identifier>()) return !name_is_known(id->value, known);
  if (auto* a = value.as<AstValue::Array>()) {
    for (const auto& item : a->values) if (value_references_unknown_name(item, known)) return true;
    return false;
  }
  if (auto* a = value.as<AstValue::NestedArray>()) {
    for (const auto& item : a->values) if (value_references_unknown_name(item, known)) return true;
    return false;
  }
  if (auto* o = value.as<AstValue::Object>()) {
    for (const auto& p : o->properties) if (value_references_unknown_name(p.value, known)) return true;
    return false;
  }
  if (auto* c = value.as<AstValue::PrefixedConstructor>()) {
    for (const auto& item : c->arguments) if (value_references_unknown_name(item, known)) return true;
    return false;
  }
  if (auto* e = value.as<AstValue::Expression>()) {
    return e->expr && expression_references_unknown_name(*e->expr, known);
  }
  return false;
}

bool expression_references_unknown_name(const Expression& expression, const SharedValues& known) {
  auto any_argument = [&](const std::vector<Expression>& arguments) {
    for (const auto& a : arguments) if (expression_references_unknown_name(a, known)) return true;
    return false;
  };
  // A missing child counts as naming nothing, so partly filled nodes are not dereferenced.
  auto either = [&](const std::unique_ptr<Expression>& a, const std::unique_ptr<Expression>& b) {
    return (a && expression_references_unknown_name(*a, known)) || (b && expression_references_unknown_name(*b, known));
  };
  if (auto* e = expression.as<Expression::Identifier>()) return !name_is_known(e->name, known);
  // Only the arguments are examined; the function's own name is not a DATA name and is not looked
  // up.
  if (auto* e = expression.as<Expression::QuickFuncCall>()) return any_argument(e->arguments);
  if (auto* e = expression.as<Expression::ImportedFunctionCall>()) return any_argument(e->arguments);
  if (auto* e = expression.as<Expression::ArithmeticOp>()) return either(e->left, e->right);
  if (auto* e = expression.as<Expression::BitwiseOp>()) return either(e->left, e->right);
  if (auto* e = expression.as<Expression::ComparisonOp>()) return either(e->left, e->right);
  if (auto* e = expression.as<Expression::LogicalOp>()) return either(e->left, e->right);
  if (auto* e = expression.as<Expression::IndexAccess>()) return either(e->object, e->index);
  // Both branches count whatever the condition would give, since nothing is evaluated here.
  if (auto* e = expression.as<Expression::Conditional>()) {
    return (e->condition && expression_references_unknown_name(*e->condition, known)) ||
           either(e->true_value, e->false_value);
  }
  if (auto* e = expression.as<Expression::PropertyAccess>()) {
    if (!e->object) return false;
    // A plain member path is tested as a whole: `server.port` is known through the key
    // `DATA.server.port` even when no key ends in `server`. Testing the object alone would call it
    // unknown.
    if (auto path = property_path_text(*e->object, e->property)) return !name_is_known(*path, known);
    return expression_references_unknown_name(*e->object, known);
  }
  if (auto* e = expression.as<Expression::Value>()) return value_references_unknown_name(e->value, known);
  return false;
}

// ---- Inside the interpreter

EvalResult<QelValue> FunctionInterpreter::resolve_identifier(std::string_view name, Position position, Frame frame) {
  if (debug_) debug_log(fmt::format("[ResolveId] Resolving: {}", name));
  // Locals come first, so a parameter or variable hides a scope mapping or DATA value of the same
  // name.
  if (const QelValue* local = frame.context.find(name)) {
    if (trace_) debug_log(fmt::format("  Found in execution context: {}", qel_type_lower_name(local->qel_type)));
    return local->clone();
  }
  if (auto mapped = frame.scope.find(name); mapped != frame.scope.end()) {
    if (trace_) debug_log(fmt::format("  Checking scope context: {} -> {}", name, mapped->second));
    if (shared_values_) {
      if (auto hit = shared_values_->find(mapped->second); hit != shared_values_->end()) {
        if (trace_) debug_log(fmt::format("  Found in scope context: {}", qel_type_lower_name(hit->second.qel_type)));
        return hit->second.clone();
      }
    }
    // A mapped name without a value fails here instead of falling through: the search below could
    // otherwise answer with another DATA value whose key happens to end in the same name.
    return Err(Error{Error::ScopeMappingMismatch{std::string(name), std::string(mapped->second), position}});
  }
  if (const std::size_t dot = name.find('.'); dot != std::string_view::npos) {
    // A dotted name whose head is a variable after all reads that variable's member.
    if (const QelValue* local = frame.context.find(name.substr(0, dot))) {
      if (auto member = value_resolution::descend(*local, name.substr(dot))) return std::move(*member);
      // The variable has claimed the name, so a missing member is an error and DATA is not
      // searched. The error gives the last segment: for `user.address.zip` it names `zip`, even if
      // `address` is what was absent.
      return Err(Error{Error::PropertyNotFound{std::string(name.substr(name.rfind('.') + 1)), position}});
    }
  }
  // A miss here is not final: the suffix search below may still match `server.port` to a longer
  // key such as `DATA.eu.server.port`.
  if (shared_values_ && name.find('.') != std::string_view::npos) {
    if (auto value = dotted_data_value(name, frame.scope, *shared_values_)) {
      if (trace_) debug_log(fmt::format("  Found by path: {}", qel_type_lower_name(value->qel_type)));
      return std::move(*value);
    }
  }
  if (shared_values_) {
    // The exact path first (as written, then under DATA), then a unique last-segment match;
    // several matches are an error naming them, never whichever the map holds first.
    auto hit = shared_values_->find(name);
    if (hit == shared_values_->end()) hit = shared_values_->find(fmt::format("DATA.{}", name));
    if (hit == shared_values_->end()) {
      std::vector<std::string_view> matches;
      for (auto it = shared_values_->begin(); it != shared_values_->end(); ++it) {
        if (!ends_with_segment(it->first, name)) continue;
        // Keeps the first match for the case where it proves to be the only one; with two or more
        // the function returns an error before `hit` is read, and with none `hit` stays at the
        // end.
        if (matches.empty()) hit = it;
        matches.push_back(it->first);
      }
      if (matches.size() > 1) {
        // A name can match thousands of group items: the message lists ten.
        constexpr std::size_t kListed = 10;
        // Sorting makes the listed names independent of the map's order. The total is taken before
        // the list is cut, so 13 matches show ten names and `, ... and 3 more`.
        std::sort(matches.begin(), matches.end());
        const std::size_t total = matches.size();
        if (total > kListed) matches.resize(kListed);
        const std::string more = total > kListed ? fmt::format(", ... and {} more", total - kListed) : std::string();
        return Err(Error{Error::InvalidOperation{
            fmt::format("Ambiguous reference '{}': it matches [{}{}]", name, fmt::join(matches, ", "), more),
            position}});
      }
    }
    if (hit != shared_values_->end()) {
      if (trace_) debug_log(fmt::format("  Found by path search: {}", qel_type_lower_name(hit->second.qel_type)));
      return hit->second.clone();
    }
  }
  std::string checked;
  // The error lists the names of the scope context only, not the function's local variables.
  for (const auto& entry : frame.scope) {
    if (!checked.empty()) checked += ", ";
    checked += entry.first;
  }
  return Err(Error{Error::UndefinedVariable{std::string(name), frame.context.function_name(), position,
                                            std::move(checked), undefined_name_hint(name, frame.ns)}});
}

// Tries the hints in order and gives the first that is not empty, so one message carries at most
// one suggestion.
std::string FunctionInterpreter::undefined_name_hint(std::string_view name, const NamespaceInfo* current) const {
  if (std::string literal = literal_spelling_hint(name); !literal.empty()) return literal;
  if (std::string builtin = builtin_object_case_hint(name); !builtin.empty()) return builtin;
  // `E.A` or `lib.E.A` where `features` left out the section that would declare it. The
  // name may be a slip of a value's path as well, so the hint says when it applies.
  if (const std::size_t dot = name.find('.'); dot != std::string_view::npos && error_manager_) {
    const ErrorManagerSettings settings = error_manager_->settings();
    // `enums` is asked about first, so when both sections were left out the hint speaks of an
    // enumeration.
    for (std::string_view feature : {"enums", "imports"}) {
      if (std::string left_out = left_out_section_hint(settings, feature); !left_out.empty()) {
        return fmt::format("; if '{}' names {}, {}", name.substr(0, dot),
                           feature == "enums" ? "an enumeration" : "an import", left_out);
      }
    }
  }
  std::vector<std::string_view> aliases;
  // Inside an imported file only that file's own imports are offered, matching where an alias
  // would be looked up; the script's aliases would be useless advice there.
  if (current != nullptr) {
    for (const auto& entry : current->local_imports) aliases.push_back(entry.first);
  } else if (symbols_ != nullptr) {
    for (const auto& entry : symbols_->namespaces) aliases.push_back(entry.first);
  }
  return alias_slip_hint(name, std::move(aliases));
}

EvalResult<QelValue> FunctionInterpreter::evaluate_enum_access(const std::optional<std::string>& ns_alias,
                                                               std::string_view enum_name, std::string_view value_name,
                                                               Position position, const NamespaceInfo* current) {
  // With an alias, only that namespace's enums are consulted, with no fallback. An unknown alias
  // gives NamespaceNotFound; a missing enum and a missing member both give InvalidEnumAccess with
  // the full three-part name.
  if (ns_alias) {
    if (debug_) debug_log(fmt::format("[EnumAccess] Imported: {}.{}.{}", *ns_alias, enum_name, value_name));
    const NamespaceInfo* record = find_import(*ns_alias, current);
    if (!record) return Err(Error{Error::NamespaceNotFound{*ns_alias, position}});
    if (const EnumValueMap* values = find_enum(record->enums, enum_name)) {
      if (auto v = find_enum_value(*values, value_name)) return QelValue::make_int(*v);
    }
    return Err(Error{Error::InvalidEnumAccess{fmt::format("{}.{}.{}", *ns_alias, enum_name, value_name), position}});
  }
  if (current) {
    // The running file's enum takes precedence over one of the same name in the symbol table. When
    // the enum or the member is not found here, the lookup goes on to the symbol table below.
    if (const EnumValueMap* values = find_enum(current->enums, enum_name)) {
      if (auto v = find_enum_value(*values, value_name)) {
        if (trace_) {
          debug_log(fmt::format("[EnumAccess] Resolved '{}.{}' from current namespace enums", enum_name, value_name));
        }
        return QelValue::make_int(*v);
      }
    }
  }
  if (symbols_) {
    if (const EnumValueMap* values = find_enum(symbols_->enums, enum_name)) {
      if (auto v = find_enum_value(*values, value_name)) return QelValue::make_int(*v);
    }
  }
  return Err(Error{Error::InvalidEnumAccess{fmt::format("{}.{}", enum_name, value_name), position}});
}

}  // namespace zelk
