// Copies, equality and texts of the script root, its sections and their entry records.
#include "Compiler/AST/qel_script.h"

#include <fmt/format.h>

#include "Common/number_text.h"
#include "Compiler/AST/node_fields.h"

namespace zelk {
namespace ast_detail {
namespace {

// These lists drive `deep_clone`, `deep_equal` and `append_debug` for the structs below. Names
// bind by position, so each list must follow declaration order: a wrong count fails to compile,
// but two swapped names would still compile and mislabel the debug text.
ZELK_NODE_FIELDS(ConfigValue::String, value);
ZELK_NODE_FIELDS(ConfigValue::Integer, value);
ZELK_NODE_FIELDS(ConfigValue::Float, value);
ZELK_NODE_FIELDS(ConfigValue::Boolean, value);
ZELK_NODE_FIELDS(ConfigValue::Date, value);
ZELK_NODE_FIELDS(ConfigValue::Timestamp, value);
ZELK_NODE_FIELDS(ConfigValue::Features, value);
ZELK_NODE_FIELDS(ConfigValue::ErrorHandling, value);
ZELK_NODE_FIELDS(ConfigValue::Compatibility, value);
ZELK_NODE_FIELDS(ConfigValue::DebugMode, value);

ZELK_NODE_FIELDS(ConfigEntry, key, value, position);
ZELK_NODE_FIELDS(DLMModule, module_type, subtype, position, written);
ZELK_NODE_FIELDS(EnumField, name, value, position);
ZELK_NODE_FIELDS(EnumDeclaration, name, fields, position, dropped);
ZELK_NODE_FIELDS(QuickFunctionParam, name, param_type, default_value, position);
// Seven fields is the most `tie_fields` accepts; an eighth here trips its static_assert until a
// branch is added there.
ZELK_NODE_FIELDS(QuickFunctionDecl, name, return_type, parameters, scopes, body, position, fault);
ZELK_NODE_FIELDS(PropertyAssignment, name, declared_type, value, position);
ZELK_NODE_FIELDS(DataEntry::SimpleProperty, name, declared_type, value, position);
ZELK_NODE_FIELDS(DataEntry::TableProperty, path, properties, position);
ZELK_NODE_FIELDS(DataEntry::GroupArray, path, items, position);
ZELK_NODE_FIELDS(DataEntry::ObjectProperty, name, declared_type, value, position);
ZELK_NODE_FIELDS(SecurityEntry, name, fields, position);

// Sections are listed so that `QelScript::clone` can rebuild each one from cloned entries plus its
// position.
ZELK_NODE_FIELDS(ConfigSection, entries, position);
ZELK_NODE_FIELDS(ImportsSection, entries, position);
ZELK_NODE_FIELDS(DLMSection, entries, position);
ZELK_NODE_FIELDS(EnumsSection, entries, position);
ZELK_NODE_FIELDS(QuickFuncsSection, entries, position);
ZELK_NODE_FIELDS(DataSection, entries, position);
ZELK_NODE_FIELDS(SecuritySection, entries, position);

// These records live in vectors; a move that cannot throw lets a growing vector relocate them
// without losing elements halfway.
static_assert(std::is_nothrow_move_constructible_v<DataEntry>);
static_assert(std::is_nothrow_move_constructible_v<QuickFunctionDecl>);
static_assert(std::is_nothrow_move_constructible_v<SecurityEntry>);

// `ConfigValue::fmt` visits the variant with these overloads, so a new alternative needs one here,
// above that method, or the visit does not compile.
void fmt_config(std::string& out, const ConfigValue::String& v) {
  out += '"';
  out += v.value;
  out += '"';
}
void fmt_config(std::string& out, const ConfigValue::Integer& v) { fmt::format_to(std::back_inserter(out), "{}", v.value); }
void fmt_config(std::string& out, const ConfigValue::Float& v) { append_plain_number(out, v.value); }
void fmt_config(std::string& out, const ConfigValue::Boolean& v) { out += v.value ? "true" : "false"; }
void fmt_config(std::string& out, const ConfigValue::Date& v) { out += v.value; }
void fmt_config(std::string& out, const ConfigValue::Timestamp& v) { out += v.value; }
// An empty list still yields the pair of quotes, and a single feature gets no comma.
void fmt_config(std::string& out, const ConfigValue::Features& v) {
  out += '"';
  for (std::size_t i = 0; i < v.value.size(); ++i) {
    if (i > 0) out += ',';
    out += v.value[i];
  }
  out += '"';
}
// Shared by the three mode variants; the type of `mode` selects the `config_word` overload. The
// debug form takes its name from `debug_name` instead, as in `ErrorHandling(Halt)`.
template <class Mode>
void fmt_config_word(std::string& out, Mode mode) {
  out += '"';
  out += config_word(mode);
  out += '"';
}
void fmt_config(std::string& out, const ConfigValue::ErrorHandling& v) { fmt_config_word(out, v.value); }
void fmt_config(std::string& out, const ConfigValue::Compatibility& v) { fmt_config_word(out, v.value); }
void fmt_config(std::string& out, const ConfigValue::DebugMode& v) { fmt_config_word(out, v.value); }

}  // namespace
}  // namespace ast_detail

using ast_detail::append_debug;
using ast_detail::deep_clone;
using ast_detail::deep_equal;

void ConfigValue::fmt(std::string& out) const {
  std::visit([&out](const auto& v) { ast_detail::fmt_config(out, v); }, node);
}

std::string ConfigValue::to_string() const {
  std::string s;
  fmt(s);
  return s;
}

void ConfigValue::fmt_debug(std::string& out) const {
  // Each variant carries one unnamed payload, written in parentheses after the name.
  std::visit(
      [&out](const auto& v) {
        // Passing `v` itself to `append_debug` would give `String { value: "x" }`; writing the
        // name and payload separately gives `String("x")`.
        out += ast_detail::NodeFields<std::decay_t<decltype(v)>>::name;
        out += '(';
        append_debug(out, v.value);
        out += ')';
      },
      node);
}

// Compares the nodes, not the objects: `ConfigValue` has no field list, so `deep_equal(a, b)`
// would fall through to this operator and never end. The variant index is compared first, so a
// String and a Date holding the same text differ.
bool operator==(const ConfigValue& a, const ConfigValue& b) { return deep_equal(a.node, b.node); }

// No endless recursion here: `append_debug` tests for a field list before it looks for a
// `fmt_debug` member. Removing the list of such a struct would make this call itself.
void ConfigEntry::fmt_debug(std::string& out) const { append_debug(out, *this); }

void DLMModule::fmt_display(std::string& out) const {
  // The `zelk::` is needed because the member `to_string` hides the free functions inside this
  // class. `written` is not used, so a message quoting the user's words must read that field
  // itself.
  out += zelk::to_string(module_type);
  if (subtype) {
    out += '.';
    out += zelk::to_string(*subtype);
  }
}

std::string DLMModule::to_string() const {
  std::string s;
  fmt_display(s);
  return s;
}

void DLMModule::fmt_debug(std::string& out) const { append_debug(out, *this); }

void EnumDeclaration::fmt_debug(std::string& out) const { append_debug(out, *this); }

// `position` is a listed field, so equal parameters from different places in a source compare
// unequal; only the canonical form leaves positions out.
bool operator==(const QuickFunctionParam& a, const QuickFunctionParam& b) { return deep_equal(a, b); }

// `deep_clone` takes the field-list branch before its `clone()` branch, so this does not call
// itself.
QuickFunctionDecl QuickFunctionDecl::clone() const { return deep_clone(*this); }
void QuickFunctionDecl::fmt_debug(std::string& out) const { append_debug(out, *this); }
bool operator==(const QuickFunctionDecl& a, const QuickFunctionDecl& b) { return deep_equal(a, b); }

bool operator==(const PropertyAssignment& a, const PropertyAssignment& b) { return deep_equal(a, b); }

// Every alternative of `Node` must have a `position` field for this visit to compile.
Position DataEntry::position() const {
  return std::visit([](const auto& alt) { return alt.position; }, node);
}
// Works on `node` because `DataEntry` is not in the field lists: `deep_clone(*this)` would come
// straight back here. The same holds for `fmt_debug` and `operator==` below.
DataEntry DataEntry::clone() const { return DataEntry(deep_clone(node)); }
void DataEntry::fmt_debug(std::string& out) const { append_debug(out, node); }
std::string DataEntry::to_debug_string() const {
  std::string s;
  fmt_debug(s);
  return s;
}
bool operator==(const DataEntry& a, const DataEntry& b) { return deep_equal(a.node, b.node); }

std::vector<SecurityEntry> SecurityEntry::clone_vec(const std::vector<SecurityEntry>& entries) {
  return deep_clone(entries);
}
void SecurityEntry::fmt_debug(std::string& out) const { append_debug(out, *this); }
bool operator==(const SecurityEntry& a, const SecurityEntry& b) { return deep_equal(a, b); }

// Assigned section by section because the declared constructors stop `QelScript` from being an
// aggregate, which the field-list copy needs. A new section needs its own line here; without one
// the code still compiles, but copies lack that section.
QelScript QelScript::clone() const {
  QelScript copy;
  copy.config = deep_clone(config);
  copy.imports = deep_clone(imports);
  copy.dlm = deep_clone(dlm);
  copy.enums = deep_clone(enums);
  copy.quickfuncs = deep_clone(quickfuncs);
  copy.data = deep_clone(data);
  copy.security = deep_clone(security);
  return copy;
}

// Config entries and enum fields are plain values, so copying the vector is already deep; the
// lists below hold syntax-tree values and go through `deep_clone`.
std::vector<ConfigEntry> clone_config_entry_vec(const std::vector<ConfigEntry>& entries) { return entries; }
std::vector<EnumField> clone_enum_field_vec(const std::vector<EnumField>& fields) { return fields; }
std::vector<QuickFunctionParam> clone_quick_function_param_vec(const std::vector<QuickFunctionParam>& params) {
  return deep_clone(params);
}
// Each element is copied through `DataEntry::clone`, which hands its node back to `deep_clone`.
std::vector<DataEntry> clone_data_entry_vec(const std::vector<DataEntry>& entries) { return deep_clone(entries); }
std::vector<PropertyAssignment> clone_property_assignment_vec(const std::vector<PropertyAssignment>& properties) {
  return deep_clone(properties);
}

}  // namespace zelk
