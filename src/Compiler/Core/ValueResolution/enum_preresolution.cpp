/*
 * Walks every DATA entry, checks each enum reference it reaches against the symbol table, and then
 * appends the imported enums it recorded to ENUMS. One resolver object serves the whole walk: two
 * mutually recursive methods go down through values and expressions, sharing the counters, the
 * first error and the place being walked. An enum value stays in DATA as it is, while an enum
 * access inside an expression is overwritten with its number. ENUMS is touched only after all
 * entries have passed, so a failed run leaves that section alone.
 */
#include "Compiler/Core/ValueResolution/enum_preresolution.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Common/text_map.h"
#include "Compiler/AST/ast_children.h"

namespace zelk {
namespace {

// The caller sets `place` before each top-level value() call, since a message built deeper down
// can learn its DATA path only from there. Once `error` is set, value() and expression() return at
// once, so the walk unwinds without counting or rewriting anything more.
class EnumPreResolver {
 public:
  EnumPreResolver(const SymbolTable& symbols, TextMap<EnumValueMap>& imported, const DataSection* data)
      : symbols_(symbols), imported_(imported), data_(data) {}

  // Both counters count references, not distinct enums: the same enum field written three times
  // adds three.
  std::uint64_t local = 0;
  std::uint64_t imported_count = 0;
  std::optional<std::string> error;
  /// Where the value being walked lies, for messages (its DATA path is built only then): the
  /// entry's name or table path, the member's name in a table, the item's index in a group.
  struct Place {
    // Views and points into the DATA entry being walked, so a Place is good only while that entry
    // stays put.
    std::string_view name;
    const std::vector<std::string>* table = nullptr;
    std::optional<std::size_t> item;
  } place;

  // An enum value is only checked and counted here. Expressions held inside the value go to
  // expression(), which may rewrite them in place, and the depth carries on across both methods,
  // so mixed nesting is bounded as one.
  void value(AstValue& v, std::size_t depth) {
    if (error) return;
    if (depth > kMaxAstDepth) return too_deep();
    if (auto* e = v.as<AstValue::EnumValue>()) return check_enum_value(*e);
    if (v.is<AstValue::Range>()) return;  // range ends are not entered by this walk
    for_each_child_value(
        v, [&](AstValue& child) { value(child, depth + 1); }, [&](Expression& x) { expression(x, depth + 1); });
  }

  void expression(Expression& e, std::size_t depth) {
    if (error) return;
    if (depth > kMaxAstDepth) return too_deep();
    if (auto* a = e.as<Expression::EnumAccess>()) {
      // The literal is fully built, position included, before the assignment destroys the node `a`
      // points into; `a` must not be used after it. When enum_access() gives nothing, the error is
      // already set and the node stays.
      if (auto number = enum_access(*a)) e = Expression(Expression::Value{AstValue(AstValue::Integer{*number, a->position}), a->position});
      return;
    }
    // Not entered by this walk: plain and instance method calls, dotted names, type casts and
    // the call forms resolved elsewhere.
    if (is_any_of<Expression::FunctionCall, Expression::InstanceMethodCall, Expression::QualifiedIdentifier,
                  Expression::TypeCast, Expression::QelFunctionCall, Expression::BuiltinFunction,
                  Expression::StaticFunction>(e)) {
      return;
    }
    // The last callback turns down an instance method call met as a link of a chain, in line with
    // the list above, which stops at one met as the expression itself.
    for_each_child_expression_flat(
        e, [&](Expression& child) { expression(child, depth + 1); }, [&](AstValue& v) { value(v, depth + 1); },
        [](const Expression& link) { return !link.is<Expression::InstanceMethodCall>(); });
  }

 private:
  // Null means the enum is unknown. The result points into the symbol table's own map, so nothing
  // is copied until a caller chooses to.
  static const EnumValueMap* find(const std::unordered_map<std::string, EnumValueMap>& enums, std::string_view name) {
    auto it = enums.find(std::string(name));
    return it == enums.end() ? nullptr : &it->second;
  }

  void fail(std::string_view location, std::string_view message) {
    if (!error) error = fmt::format("Invalid enum access at {}: {}", location, message);
  }
  void too_deep() {
    if (!error) error = fmt::format("DATA value nested deeper than {} levels", kMaxAstDepth);
  }

  // The name is split at its first dot: `lib.Color` gives alias `lib` and enum `Color`, and a name
  // without a dot is looked up among the script's own enums. Success leaves the node unchanged.
  void check_enum_value(const AstValue::EnumValue& e) {
    const std::size_t dot = e.enum_name.find('.');
    if (dot == std::string::npos) {
      const EnumValueMap* values = find(symbols_.enums, e.enum_name);
      if (!values || values->find(e.value) == values->end()) {
        return fail(fmt::format("{}.{}", e.enum_name, e.value), fmt::format("Enum field '{}' not found", e.value));
      }
      ++local;
      return;
    }
    const std::string alias = e.enum_name.substr(0, dot);
    const std::string name = e.enum_name.substr(dot + 1);
    const std::string location = fmt::format("{}.{}.{}", alias, name, e.value);
    const NamespaceInfo* ns = symbols_.find_namespace(alias);
    if (!ns) return fail(location, fmt::format("Namespace '{}' not found", alias));
    const EnumValueMap* values = find(ns->enums, name);
    if (!values) return fail(location, fmt::format("Enum '{}' not found", name));
    if (values->find(e.value) == values->end()) return fail(location, fmt::format("Field '{}' not found", e.value));
    // Keyed by the full dotted name, so `lib.Color` and `other.Color` stay apart. Only the first
    // reference inserts, which fixes the order of the later merge; repeats still raise the
    // counter.
    if (imported_.find(e.enum_name) == imported_.end()) imported_.insert({e.enum_name, *values});
    ++imported_count;
  }

  // Returns the field's number, or nothing after recording an error. Nothing goes into `imported_`
  // here: the number replaces the access, so the rewritten expression no longer names the enum.
  std::optional<std::int32_t> enum_access(const Expression::EnumAccess& a) {
    if (!a.namespace_name) {
      if (const EnumValueMap* values = find(symbols_.enums, a.enum_name)) {
        if (auto it = values->find(a.value); it != values->end()) {
          ++local;
          return it->second;
        }
      }
      // An unknown enum and an unknown field of a known enum both end up here and share this
      // message.
      std::string message = fmt::format("Enum '{}' field '{}' not found", a.enum_name, a.value);
      // `f(sink.bucket)` with a DATA table `sink`: the grammar reads a dotted argument as an
      // enum value, which is not what the writer meant; say so, and where.
      if (const char* kind = data_kind(a.enum_name)) {
        message += fmt::format("; '{}' is {} of DATA, and a dotted name passed to a function reads an enum value "
                               "(at {}, line {}, column {})",
                               a.enum_name, kind, data_path(), a.position.line, a.position.column);
      }
      fail(fmt::format("{}.{}", a.enum_name, a.value), message);
      return std::nullopt;
    }
    const std::string location = fmt::format("{}.{}.{}", *a.namespace_name, a.enum_name, a.value);
    const NamespaceInfo* ns = symbols_.find_namespace(*a.namespace_name);
    if (!ns) {
      fail(location, fmt::format("Namespace '{}' not found", *a.namespace_name));
      return std::nullopt;
    }
    const EnumValueMap* values = find(ns->enums, a.enum_name);
    if (!values) {
      fail(location, fmt::format("Enum '{}' not found in namespace '{}'", a.enum_name, *a.namespace_name));
      return std::nullopt;
    }
    auto it = values->find(a.value);
    if (it == values->end()) {
      fail(location, fmt::format("Field '{}' not found", a.value));
      return std::nullopt;
    }
    ++imported_count;
    return it->second;
  }

  // Table path `a`, `b` with member `c` gives `DATA.a.b.c`; group array `xs` at item 2 gives
  // `DATA.xs[2]`; a plain entry `n` gives `DATA.n`.
  std::string data_path() const {
    std::string out = "DATA.";
    if (place.table) out += fmt::format("{}", fmt::join(*place.table, "."));
    if (place.table && !place.name.empty()) out += '.';
    out += place.name;
    if (place.item) out += fmt::format("[{}]", *place.item);
    return out;
  }

  // What DATA has at the root `name`: "a table", "a group array", or null for neither.
  // Looked up only for a failing reference, so a scan will do.
  const char* data_kind(const std::string& name) const {
    if (data_ == nullptr) return nullptr;
    for (const DataEntry& entry : data_->entries) {
      // Only the first path segment is compared, so a table written as `sink.bucket` also answers
      // for `sink`.
      if (auto* t = entry.as<DataEntry::TableProperty>(); t && !t->path.empty() && t->path[0] == name) return "a table";
      if (auto* g = entry.as<DataEntry::GroupArray>(); g && !g->path.empty() && g->path[0] == name) {
        return "a group array";
      }
    }
    return nullptr;
  }

  const SymbolTable& symbols_;
  TextMap<EnumValueMap>& imported_;
  const DataSection* data_;
};

// Appends the recorded imported enums to ENUMS, in the order DATA first named them, each
// with its fields sorted by value (a stable sort: equal values keep the enum's own order).
std::size_t merge_imported_enums(QelScript& script, const TextMap<EnumValueMap>& imported) {
  // Leaves a script without ENUMS as it is when there is nothing to add, instead of giving it an
  // empty section.
  if (imported.empty()) return 0;
  if (!script.enums) script.enums.emplace();
  std::size_t added = 0;
  for (const auto& entry : imported) {
    const std::string& name = entry.first;
    const EnumValueMap& values = entry.second;
    const auto& entries = script.enums->entries;
    // An enum already declared under the same dotted name is kept as it stands and not counted as
    // added.
    if (std::any_of(entries.begin(), entries.end(), [&](const EnumDeclaration& d) { return d.name == name; })) continue;
    EnumDeclaration decl{name, {}, Position{}};
    decl.fields.reserve(values.size());
    for (const auto& [field, number] : values) decl.fields.push_back(EnumField{field, number, Position{}});
    // Each field was given a number just above, so both dereferences hold. Fields Red=2, Green=0,
    // Blue=2 come out as Green, Red, Blue.
    std::stable_sort(decl.fields.begin(), decl.fields.end(),
                     [](const EnumField& a, const EnumField& b) { return *a.value < *b.value; });
    script.enums->entries.push_back(std::move(decl));
    ++added;
  }
  return added;
}

}  // namespace

EnumPreResolution pre_resolve_enums(QelScript& script, const SymbolTable& symbols) {
  EnumPreResolution outcome;
  TextMap<EnumValueMap> imported;
  EnumPreResolver enums(symbols, imported, script.data ? &*script.data : nullptr);
  for (DataEntry& entry : script.data->entries) {
    if (auto* p = entry.as<DataEntry::SimpleProperty>()) {
      enums.place = {p->name};
      enums.value(p->value, 0);
    } else if (auto* t = entry.as<DataEntry::TableProperty>()) {
      for (PropertyAssignment& property : t->properties) {
        enums.place = {property.name, &t->path};
        enums.value(property.value, 0);
      }
    } else if (auto* g = entry.as<DataEntry::GroupArray>()) {
      // If an item fails, the remaining passes still move `place` on, but the message was built at
      // the moment of failure and value() now returns at once.
      for (std::size_t i = 0; i < g->items.size(); ++i) {
        enums.place = {{}, &g->path, i};
        enums.value(g->items[i], 0);
      }
    } else if (auto* o = entry.as<DataEntry::ObjectProperty>()) {
      enums.place = {o->name};
      if (o->value) enums.value(*o->value, 0);
    }
    // Returns with the counts still zero and before the merge; entries walked earlier keep their
    // rewritten expressions.
    if (enums.error) {
      outcome.error = std::move(enums.error);
      return outcome;
    }
  }
  outcome.local = enums.local;
  outcome.imported = enums.imported_count;
  outcome.merged = merge_imported_enums(script, imported);
  return outcome;
}

}  // namespace zelk
