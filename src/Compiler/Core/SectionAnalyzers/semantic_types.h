// The records semantic analysis produces and shares: diagnostics, per-section results, the
// symbol table of one script and the outcome of a whole run, plus the context each section
// analyzer receives.
//
// Agreed declaration of the DATA step (data_section_analyzer.h), which the driver calls once
// when the script has a DATA section (also an empty one):
//
//   class DataSectionAnalyzer {
//    public:
//     /// Checks `data`, fills `symbols.variables` and `indexes`; returns the "DATA" result
//     /// (errors, warnings, success = no errors).
//     static SectionAnalysisResult analyze(const SectionAnalyzerContext& ctx, const DataSection& data,
//                                          SymbolTable& symbols, DataIndexes& indexes);
//   };
//
// Ownership: every record owns its texts. A `SymbolTable` holds QuickFunction declarations
// (move-only syntax trees), so tables, namespaces and results move; `clone` makes the
// copies that imports need (nested namespaces are shared, read-only). Nothing here is shared
// between threads.
#pragma once

#include <tsl/ordered_map.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Builtins/Static/enum_object.h"
#include "Compiler/AST/data_type.h"
#include "Compiler/AST/qel_script.h"
#include "ErrorManager/error_manager.h"
#include "ErrorManager/position.h"

namespace zelk {

/// One semantic error.
struct SemanticDiagnostic {
  /// "SEM_VERSION", "ENUM001", "DLM002", "DATA1390", an import code, ...
  std::string code;
  /// The kind name: "VersionCompatibility", "DUPLICATE_ENUM_NAME", ...
  std::string name;
  std::string message;
  /// "IMPORTS", "ENUMS", "DLM", "DATA", "SECURITY", "QUICKFUNCS" or "VERSION_CHECK".
  std::string section;
  /// Empty when there is none.
  std::string suggestion;
  std::optional<Position> position;
  /// For a repeated name, where the name was first defined (looked up for the first few
  /// repeats of an analysis only: see `kMaxEarlierLookups`).
  std::optional<Position> earlier = std::nullopt;

  friend bool operator==(const SemanticDiagnostic&, const SemanticDiagnostic&) = default;
};

/// One semantic warning.
struct SemanticWarning {
  std::string code;
  std::string message;
  std::string section;
  std::optional<Position> position;

  friend bool operator==(const SemanticWarning&, const SemanticWarning&) = default;
};

/// What a dotted name of a function body turned out to be.
enum class ReferenceKind : std::uint8_t {
  /// A property path on a variable, a parameter, a DATA entry, or a name nobody knows.
  ObjectPropertyAccess,
  /// Enum.Value of a local enum.
  LocalEnumAccess,
  /// ns.Enum.Value of an imported enum.
  ImportedEnumAccess,
  /// ns.Enum: an imported enum named without a value.
  NamespaceEnumReference,
  /// ns.function(...).
  ImportedFunctionCall,
  /// Object.method(...) of a built-in static object.
  StaticObjectAccess,
};

/// How the QUICKFUNCS checks resolved one dotted name of a function body; the syntax-tree
/// enhancer turns it into a node. Only the QUICKFUNCS section result holds entries.
struct QualifiedIdentifierResolution {
  std::vector<std::string> parts;
  ReferenceKind kind = ReferenceKind::ObjectPropertyAccess;
  /// What the first part names: "local", "data", "unknown", or the enum, namespace or
  /// static-object name.
  std::string label;
};

/// The outcome of one section.
struct SectionAnalysisResult {
  /// The section key: "IMPORTS_SEMANTIC", "ENUMS", "QUICKFUNCS", "DLM", "DATA", "SECURITY".
  std::string section;
  std::vector<SemanticDiagnostic> errors;
  std::vector<SemanticWarning> warnings;
  /// Keyed by `resolution_key`: the same name at another place, or once called and once
  /// read, is another entry.
  std::unordered_map<std::string, QualifiedIdentifierResolution> resolutions;
  bool success = false;

  SectionAnalysisResult() = default;
  /// Empty lists, `success` false.
  explicit SectionAnalysisResult(std::string key) : section(std::move(key)) {}
};

/// "a.b.c@3:7", with "()" appended when the name is called.
std::string resolution_key(const std::vector<std::string>& parts, Position position, bool called);

/// One DATA name.
struct VariableSymbol {
  std::string name;
  /// "global", or the joined path of the table property.
  std::string scope;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  std::optional<DataType> declared_type;
  std::optional<DataType> inferred_type;
  /// True when `declared_type` is absent.
  bool untyped = true;

  friend bool operator==(const VariableSymbol&, const VariableSymbol&) = default;
};

/// One parameter of a QuickFunction signature.
struct ParameterSignature {
  std::string name;
  std::optional<DataType> param_type;
  std::optional<Expression> default_value;
  bool has_default = false;

  ParameterSignature clone() const;
};

/// A QuickFunction as the symbol table knows it.
struct FunctionSignature {
  std::string name;
  std::vector<ParameterSignature> parameters;
  std::vector<std::string> scopes;
  std::optional<DataType> return_type;
  std::uint32_t line = 0;
  std::uint32_t column = 0;

  FunctionSignature clone() const;
  /// "~add<Some(Int)> => global(a<Some(Int)>, b<Some(Int)> = <default>)": name, return type,
  /// scopes joined by "," after " => " when there are some, parameters with their types.
  std::string to_string() const;
};

/// The signature of a declaration: every parameter when `valid_names_only` is false, else
/// only those whose name is a valid identifier.
FunctionSignature signature_of(const QuickFunctionDecl& decl, bool valid_names_only = false);

/// A host-provided function the scripts may call.
struct BuiltinFunctionSignature {
  std::string name;
  std::string return_type;
  std::vector<std::string> parameter_types;

  friend bool operator==(const BuiltinFunctionSignature&, const BuiltinFunctionSignature&) = default;
};

/// What one imported file offers its importer, registered under the import's alias.
struct NamespaceInfo {
  /// The alias it is registered under.
  std::string name;
  /// The import key of the file.
  std::string path;
  /// The path as the first @IMPORTS naming the file wrote it (a failure inside the file is
  /// told by it); empty when not known.
  std::string written_path;
  /// Exported QuickFunctions by name (copies of their declarations).
  std::unordered_map<std::string, QuickFunctionDecl> functions;
  /// The file's other QuickFunctions (scoped, so not exported), by name. A scope limits who
  /// may call a function from outside its file: the file's own functions call these too.
  std::unordered_map<std::string, QuickFunctionDecl> private_functions;
  std::unordered_map<std::string, EnumValueMap> enums;
  /// The namespaces of the file's own imports, by alias. A file's namespace is built once
  /// per load and shared by every import of that file, at any depth: copying it per import
  /// made a file imported twice at each level of a chain cost twice as much per level. A
  /// shared namespace's `name` is the alias of its first import; the key here is the alias
  /// under this importer.
  std::map<std::string, std::shared_ptr<const NamespaceInfo>> local_imports;

  /// A copy of this namespace's own functions and enums; nested namespaces stay shared.
  NamespaceInfo clone() const;
  /// What a call by name from one of the file's own functions reaches: the exported function,
  /// else the private one; null when the file has neither.
  const QuickFunctionDecl* own_function(std::string_view name) const;
  /// The namespace the file imported under `alias`, or null: the file's own functions reach
  /// their imports through it, whatever the importer calls its own imports.
  const NamespaceInfo* own_import(std::string_view alias) const;
};

using NamespaceMap = std::unordered_map<std::string, NamespaceInfo>;
/// The large per-path maps of the DATA analysis: entries live in one vector (no allocation per
/// entry, as a node-based map would make) and iterate in insertion order, so output built
/// from them is the same on every run.
template <class V>
using AnalysisMap = tsl::ordered_map<std::string, V, std::hash<std::string>, std::equal_to<std::string>,
                                     std::allocator<std::pair<std::string, V>>, std::vector<std::pair<std::string, V>>>;
/// A property name -> the full DATA paths that end in it, in insertion order.
using ShortNameIndex = AnalysisMap<std::vector<std::string>>;
/// A full DATA path -> the type recorded for it.
using TypeIndex = AnalysisMap<DataType>;

/// The indexes the DATA analysis builds beside the symbol table.
struct DataIndexes {
  ShortNameIndex short_name_index;
  TypeIndex type_index;
};

/// The built-in names every script knows. Built once, on first use, and never changed
/// afterwards, so every symbol table shares the one copy and reads it without locks.
struct BuiltinSymbols {
  /// Names of the built-in static objects, without duplicates, in registration order.
  std::vector<std::string> static_objects;
  std::unordered_map<std::string, BuiltinFunctionSignature> builtin_functions;

  static const BuiltinSymbols& instance();
};

/// The names known to one script.
struct SymbolTable {
  /// The built-in names; null until the analysis registers them.
  const BuiltinSymbols* builtins = nullptr;
  /// Import alias -> namespace.
  NamespaceMap namespaces;
  /// Enum name -> field name -> value.
  std::unordered_map<std::string, EnumValueMap> enums;
  /// Filled by the QUICKFUNCS analysis.
  std::unordered_map<std::string, FunctionSignature> functions;
  /// Filled by the DATA analysis.
  AnalysisMap<VariableSymbol> variables;
  /// "Enum.Field" -> where the ENUMS parser dropped that field (written, but not whole).
  std::unordered_map<std::string, Position> dropped_enum_fields;
  /// CONFIG entries as name -> text, for later passes; the analysis itself leaves it empty.
  std::unordered_map<std::string, std::string> config_entries;

  /// Names of the built-in static objects, in registration order; empty until registered.
  const std::vector<std::string>& static_objects() const;
  /// The built-in functions by name; empty until registered.
  const std::unordered_map<std::string, BuiltinFunctionSignature>& builtin_functions() const;

  /// Inserts or replaces the enum `name`.
  void insert_enum(std::string name, EnumValueMap fields) { enums.insert_or_assign(std::move(name), std::move(fields)); }

  bool has_enum(std::string_view name) const;
  /// True when the local enum exists and has the field.
  bool enum_has_value(std::string_view enum_name, std::string_view field) const;
  bool has_function(std::string_view name) const;
  bool has_namespace(std::string_view alias) const;
  /// Null when not registered.
  const NamespaceInfo* find_namespace(std::string_view alias) const;
  const FunctionSignature* function(std::string_view name) const;
  /// The value table of `enum_name` in namespace `alias`, or null.
  const EnumValueMap* imported_enum(std::string_view alias, std::string_view enum_name) const;
};

/// What a dotted name of a function body names, by its first part: a property path when that
/// part is a variable of the body (`variable`); else `Enum.Value` of a local enum, an imported
/// enum's value (either followed by a method call on it), the enum itself or a function of an
/// import, a static object's method, or a
/// property path of a DATA entry or of a name only the run can tell. No check is made: a name
/// that exists nowhere is classified as it is written.
QualifiedIdentifierResolution classify_dotted_name(const std::vector<std::string>& parts, bool called, bool variable,
                                                   const SymbolTable& symbols);

/// The parts of a dotted name written where a value goes (an object member, a `chk:` label),
/// which the parser keeps as one identifier text "a.b.c"; empty for a name without a dot.
/// Such a name is classified as the same name in an expression is.
std::vector<std::string> dotted_value_parts(std::string_view text);

/// The outcome of one run of the general semantic analysis.
struct SemanticAnalysisResult {
  /// In the order they were added.
  std::vector<SemanticDiagnostic> errors;
  std::vector<SemanticWarning> warnings;
  /// Set when the run finishes.
  std::optional<SymbolTable> symbol_table;
  std::chrono::nanoseconds analysis_time{0};
  /// Section key -> its result.
  std::map<std::string, SectionAnalysisResult> section_results;
  /// Built by the DATA analysis; absent when empty.
  std::optional<ShortNameIndex> short_name_index;
  std::optional<TypeIndex> type_index;
  /// True exactly when `errors` is empty after the run.
  bool success = false;

  /// The section result under `key`, or null.
  const SectionAnalysisResult* section(std::string_view key) const;
};

/// What each section analyzer of a run receives.
struct SectionAnalyzerContext {
  const ErrorManagerSettings& settings;
  /// The run's manager when errors propagate, else the process-wide one.
  SharedErrorManager error_manager;
  /// The debug mode is not Off.
  bool debug = false;
  /// The debug mode is Verbose.
  bool verbose = false;
  bool failed = false;
  /// The DATA analysis fills the symbol table's variables and the two DATA indexes. A load
  /// reads none of them, so it leaves them out (most of the analysis's time and memory).
  bool data_products = true;

  bool halting() const { return settings.error_handling == ErrorHandlingMode::Halt; }
};

}  // namespace zelk
