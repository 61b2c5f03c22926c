/*
 * Implements the shared data types of the section analyzers: copying signatures and namespaces,
 * classifying dotted names, and looking up symbols. A dotted text can be split into parts, which
 * are then classified against a `SymbolTable` in a fixed order of precedence. Lookups hand out
 * pointers into the tables, or null when the name is absent, so a result lasts only as long as the
 * entry it points to. Built-in symbols live in one shared instance that a table may or may not
 * refer to.
 */
#include "Compiler/Core/SectionAnalyzers/semantic_types.h"

#include <fmt/format.h>

#include "Builtins/Static/static_object_registry.h"
#include "Compiler/Core/SectionAnalyzers/type_rules.h"

namespace zelk {

// Copies field by field because the default value is duplicated through its own `clone()`. A field
// added to the struct must be added here as well, or clones silently lose it.
ParameterSignature ParameterSignature::clone() const {
  ParameterSignature copy;
  copy.name = name;
  copy.param_type = param_type;
  if (default_value) copy.default_value = default_value->clone();
  copy.has_default = has_default;
  return copy;
}

FunctionSignature FunctionSignature::clone() const {
  FunctionSignature copy;
  copy.name = name;
  copy.parameters.reserve(parameters.size());
  for (const auto& p : parameters) copy.parameters.push_back(p.clone());
  copy.scopes = scopes;
  copy.return_type = return_type;
  copy.line = line;
  copy.column = column;
  return copy;
}

// A function f with scopes a and b and one defaulted parameter x reads `~f<R> => a,b(x<T> =
// <default>)`, where R and T are the type texts from `optional_type_debug`. Without scopes the
// arrow is left out.
std::string FunctionSignature::to_string() const {
  std::string scope_part;
  if (!scopes.empty()) {
    scope_part = " => ";
    for (std::size_t i = 0; i < scopes.size(); ++i) {
      if (i > 0) scope_part += ',';
      scope_part += scopes[i];
    }
  }
  std::string params;
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    if (i > 0) params += ", ";
    params += fmt::format("{}<{}>{}", parameters[i].name, optional_type_debug(parameters[i].param_type),
                          parameters[i].has_default ? " = <default>" : "");
  }
  return fmt::format("~{}<{}>{}({})", name, optional_type_debug(return_type), scope_part, params);
}

FunctionSignature signature_of(const QuickFunctionDecl& decl, bool valid_names_only) {
  FunctionSignature sig;
  sig.name = decl.name;
  for (const auto& p : decl.parameters) {
    // Skipped parameters leave no gap, so with `valid_names_only` the positions and the count in
    // the signature can differ from those of the declaration.
    if (valid_names_only && !is_valid_identifier(p.name)) continue;
    ParameterSignature ps;
    ps.name = p.name;
    ps.param_type = p.param_type;
    if (p.default_value) ps.default_value = p.default_value->clone();
    ps.has_default = p.default_value.has_value();
    sig.parameters.push_back(std::move(ps));
  }
  // A declaration without scopes and one with an empty list both end up with empty `scopes`.
  if (decl.scopes) sig.scopes = *decl.scopes;
  sig.return_type = decl.return_type;
  sig.line = static_cast<std::uint32_t>(decl.position.line);
  sig.column = static_cast<std::uint32_t>(decl.position.column);
  return sig;
}

std::string resolution_key(const std::vector<std::string>& parts, Position position, bool called) {
  std::string key;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) key += '.';
    key += parts[i];
  }
  key += fmt::format("@{}:{}", position.line, position.column);
  if (called) key += "()";
  return key;
}

// The first matching rule wins: variable, local enum, namespace, static object, then known data.
// `parts` must hold at least one element, since the first is read unconditionally. The last member
// of the result names the owner, or says "local", "data" or "unknown".
QualifiedIdentifierResolution classify_dotted_name(const std::vector<std::string>& parts, bool called, bool variable,
                                                   const SymbolTable& symbols) {
  const std::string& p0 = parts.front();
  if (variable) return {parts, ReferenceKind::ObjectPropertyAccess, "local"};
  // `Enum.Value`, and `Enum.Value.method(...)`: a method of the value the name reads.
  if (parts.size() == (called ? 3 : 2) && symbols.has_enum(p0)) return {parts, ReferenceKind::LocalEnumAccess, p0};
  if (symbols.has_namespace(p0)) {
    // For an alias `m`, uncalled `m.E.V` is an enum access by its length alone, and uncalled `m.E`
    // is an enum reference. A called name stays a function call unless it has four parts, as in
    // `m.E.V.f()`, and `E` really is an enum of that namespace.
    ReferenceKind kind = ReferenceKind::ImportedFunctionCall;
    if (!called && parts.size() == 3) kind = ReferenceKind::ImportedEnumAccess;
    if (called && parts.size() == 4 && symbols.imported_enum(p0, parts[1]) != nullptr) {
      kind = ReferenceKind::ImportedEnumAccess;
    }
    if (!called && parts.size() == 2) kind = ReferenceKind::NamespaceEnumReference;
    return {parts, kind, p0};
  }
  // Tested after namespaces, so an import alias that shares a static object's name hides the
  // object.
  if (StaticObjectRegistry::has_object(p0)) return {parts, ReferenceKind::StaticObjectAccess, p0};
  if (symbols.variables.find(p0) != symbols.variables.end()) return {parts, ReferenceKind::ObjectPropertyAccess, "data"};
  return {parts, ReferenceKind::ObjectPropertyAccess, "unknown"};
}

std::vector<std::string> dotted_value_parts(std::string_view text) {
  std::vector<std::string> parts;
  // Text without a dot gives an empty list, not a list of one, so callers must check for that
  // before using the first part.
  if (text.find('.') == std::string_view::npos) return parts;
  std::size_t start = 0;
  // Empty pieces are kept: "a..b" gives "a", "" and "b", and "a." gives "a" and "". Whether the
  // parts are valid names is not checked here.
  for (std::size_t dot = text.find('.'); dot != std::string_view::npos; dot = text.find('.', start)) {
    parts.emplace_back(text.substr(start, dot - start));
    start = dot + 1;
  }
  parts.emplace_back(text.substr(start));
  return parts;
}

// Function declarations are cloned one by one, but `local_imports` copies its smart pointers, so
// the clone shares the imported namespaces with its source.
NamespaceInfo NamespaceInfo::clone() const {
  NamespaceInfo copy;
  copy.name = name;
  copy.path = path;
  copy.written_path = written_path;
  copy.functions.reserve(functions.size());
  for (const auto& [fn_name, decl] : functions) copy.functions.emplace(fn_name, decl.clone());
  copy.private_functions.reserve(private_functions.size());
  for (const auto& [fn_name, decl] : private_functions) copy.private_functions.emplace(fn_name, decl.clone());
  copy.enums = enums;
  copy.local_imports = local_imports;
  return copy;
}

// Public functions are searched first, so one of them wins over a private function of the same
// name.
const QuickFunctionDecl* NamespaceInfo::own_function(std::string_view name) const {
  const std::string key(name);
  if (auto it = functions.find(key); it != functions.end()) return &it->second;
  if (auto it = private_functions.find(key); it != private_functions.end()) return &it->second;
  return nullptr;
}

const NamespaceInfo* NamespaceInfo::own_import(std::string_view alias) const {
  auto it = local_imports.find(std::string(alias));
  return it == local_imports.end() ? nullptr : it->second.get();
}

namespace {
// The keys are `std::string`, hence the temporary built for each lookup. The returned pointer
// refers to the value inside the map, not to a copy.
template <class Map>
auto find_in(const Map& map, std::string_view key) -> const typename Map::mapped_type* {
  auto it = map.find(std::string(key));
  return it == map.end() ? nullptr : &it->second;
}
}  // namespace

const BuiltinSymbols& BuiltinSymbols::instance() {
  // Thread-safe lazy initialisation; nothing writes to it afterwards.
  static const BuiltinSymbols builtins = [] {
    BuiltinSymbols b;
    b.static_objects = {"Qel", "Math", "DateTime", "Array", "Random", "Enum", "Guid", "IpAddress"};
    const auto add_function = [&b](std::string name, std::string return_type, std::vector<std::string> parameters) {
      // `name` is copied here because the next line moves it away as the key.
      BuiltinFunctionSignature sig{name, std::move(return_type), std::move(parameters)};
      b.builtin_functions.insert_or_assign(std::move(name), std::move(sig));
    };
    add_function("logEvent", "void", {"string"});
    add_function("getSystemInfo", "object", {});
    add_function("validateConfig", "bool", {"string"});
    return b;
  }();
  return builtins;
}

const std::vector<std::string>& SymbolTable::static_objects() const {
  // A static empty list lets the function return a reference that stays valid even when `builtins`
  // is null.
  static const std::vector<std::string> none;
  return builtins ? builtins->static_objects : none;
}

const std::unordered_map<std::string, BuiltinFunctionSignature>& SymbolTable::builtin_functions() const {
  static const std::unordered_map<std::string, BuiltinFunctionSignature> none;
  return builtins ? builtins->builtin_functions : none;
}

bool SymbolTable::has_enum(std::string_view name) const { return find_in(enums, name) != nullptr; }

// False both for an unknown enum and for a known one without that value; use `has_enum` to tell
// them apart.
bool SymbolTable::enum_has_value(std::string_view enum_name, std::string_view field) const {
  const EnumValueMap* values = find_in(enums, enum_name);
  return values != nullptr && values->contains(std::string(field));
}

bool SymbolTable::has_function(std::string_view name) const { return find_in(functions, name) != nullptr; }

bool SymbolTable::has_namespace(std::string_view alias) const { return find_in(namespaces, alias) != nullptr; }

const NamespaceInfo* SymbolTable::find_namespace(std::string_view alias) const { return find_in(namespaces, alias); }

const FunctionSignature* SymbolTable::function(std::string_view name) const { return find_in(functions, name); }

// Null when either step fails: no namespace under that alias, or no such enum in it.
const EnumValueMap* SymbolTable::imported_enum(std::string_view alias, std::string_view enum_name) const {
  const NamespaceInfo* ns = find_in(namespaces, alias);
  return ns == nullptr ? nullptr : find_in(ns->enums, enum_name);
}

// Null means no result is stored under that exact key, which is different from a stored result
// that failed.
const SectionAnalysisResult* SemanticAnalysisResult::section(std::string_view key) const {
  auto it = section_results.find(std::string(key));
  return it == section_results.end() ? nullptr : &it->second;
}

}  // namespace zelk
