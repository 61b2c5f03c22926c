#include "Compiler/Core/SectionAnalyzers/semantic_types.h"

namespace zelk {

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

NamespaceInfo NamespaceInfo::clone() const {
  NamespaceInfo copy;
  copy.name = name;
  copy.path = path;
  copy.functions.reserve(functions.size());
  for (const auto& [fn_name, decl] : functions) copy.functions.emplace(fn_name, decl.clone());
  copy.enums = enums;
  copy.local_imports = local_imports;
  return copy;
}

namespace {
template <class Map>
auto find_in(const Map& map, std::string_view key) -> const typename Map::mapped_type* {
  auto it = map.find(std::string(key));
  return it == map.end() ? nullptr : &it->second;
}
}  // namespace

bool SymbolTable::has_enum(std::string_view name) const { return find_in(enums, name) != nullptr; }

bool SymbolTable::enum_has_value(std::string_view enum_name, std::string_view field) const {
  const EnumValueMap* values = find_in(enums, enum_name);
  return values != nullptr && values->contains(std::string(field));
}

bool SymbolTable::has_function(std::string_view name) const { return find_in(functions, name) != nullptr; }

bool SymbolTable::has_namespace(std::string_view alias) const { return find_in(namespaces, alias) != nullptr; }

const NamespaceInfo* SymbolTable::find_namespace(std::string_view alias) const { return find_in(namespaces, alias); }

const FunctionSignature* SymbolTable::function(std::string_view name) const { return find_in(functions, name); }

const EnumValueMap* SymbolTable::imported_enum(std::string_view alias, std::string_view enum_name) const {
  const NamespaceInfo* ns = find_in(namespaces, alias);
  return ns == nullptr ? nullptr : find_in(ns->enums, enum_name);
}

const SectionAnalysisResult* SemanticAnalysisResult::section(std::string_view key) const {
  auto it = section_results.find(std::string(key));
  return it == section_results.end() ? nullptr : &it->second;
}

}  // namespace zelk
