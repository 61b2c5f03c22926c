// QelScript: the root of a syntax tree, its seven sections and the records of their entries.
//
// The general parser and the section parsers fill a QelScript; analysis reads it; later
// stages rewrite deep copies (`QelScript::clone`) and leave the source tree unchanged.
// A section is absent when the source has none; an empty section (present, no entries) is
// a different thing. Entries keep the order their parser produced.
//
// Ownership as in ast_nodes.h: the root owns its sections, a section its entries, every
// record its children. Records that hold syntax-tree values (`QuickFunctionDecl`,
// `DataEntry`, `PropertyAssignment`, `SecurityEntry` and their sections, and the root) are
// move-only and copied through `clone`; the flat records (`ConfigValue`, `ConfigEntry`,
// `DLMModule`, `EnumField`, `EnumDeclaration`, like `ImportDeclaration`) are plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Compiler/AST/ast_nodes.h"
#include "Compiler/AST/data_type.h"
#include "Compiler/Core/SectionParsers/dlm_module_kinds.h"
#include "Compiler/Core/SectionParsers/import_declaration.h"
#include "ErrorManager/error_settings.h"
#include "ErrorManager/position.h"

namespace zelk {

/// The value of one CONFIG entry.
class ConfigValue {
 public:
  struct String { std::string value; };
  struct Integer { std::int32_t value = 0; };
  struct Float { float value = 0; };
  struct Boolean { bool value = false; };
  struct Date { std::string value; };
  struct Timestamp { std::string value; };
  /// Feature names.
  struct Features { std::vector<std::string> value; };
  struct ErrorHandling { ErrorHandlingMode value = ErrorHandlingMode::Halt; };
  struct Compatibility { CompatibilityMode value = CompatibilityMode::Strict; };
  struct DebugMode { zelk::DebugMode value = zelk::DebugMode::Off; };

  using Node = std::variant<String, Integer, Float, Boolean, Date, Timestamp, Features, ErrorHandling,
                            Compatibility, DebugMode>;
  Node node;

  template <class T>
    requires ast_detail::is_alternative<std::decay_t<T>, Node>::value
  ConfigValue(T&& alt) : node(std::forward<T>(alt)) {}  // NOLINT: implicit by design

  template <class T> bool is() const { return std::holds_alternative<T>(node); }
  template <class T> T* as() { return std::get_if<T>(&node); }
  template <class T> const T* as() const { return std::get_if<T>(&node); }

  /// As the value would be written back: "\"text\"", 5, 1.5, true, dates and timestamps
  /// unquoted, features joined by "," in quotes ("\"imports,enums\""), modes by their
  /// CONFIG word in quotes ("\"best_effort\"").
  void fmt(std::string& out) const;
  std::string to_string() const;
  /// `String("x")`, `Features(["a", "b"])`, `ErrorHandling(Halt)`, ...
  void fmt_debug(std::string& out) const;

  friend bool operator==(const ConfigValue&, const ConfigValue&);
};

struct ConfigEntry {
  std::string key;
  ConfigValue value;
  /// Of the key token; line 0, column 0 for entries supplied as defaults.
  Position position{};

  ConfigEntry clone() const { return *this; }
  void fmt_debug(std::string& out) const;
  friend bool operator==(const ConfigEntry&, const ConfigEntry&) = default;
};

struct DLMModule {
  DLMModuleType module_type = DLMModuleType::ParseError;
  std::optional<DLMSubtype> subtype;
  Position position{};
  /// What the source wrote for a type or subtype the parser did not know ("DEncryptor.chacha21"),
  /// so messages quote the user's words rather than "ParseError"; empty for a known module.
  std::string written;

  /// The module type's name, then "." and the subtype's source name when there is one
  /// ("DCompressor.gzip", "DAuditor"); no position.
  void fmt_display(std::string& out) const;
  std::string to_string() const;
  /// `DLMModule { module_type: DCompressor, subtype: Some(Gzip), position: ..., written: "" }`.
  void fmt_debug(std::string& out) const;
  friend bool operator==(const DLMModule&, const DLMModule&) = default;
};

struct EnumField {
  std::string name;
  /// Present when the source gives the member an explicit value.
  std::optional<std::int32_t> value;
  Position position{};

  friend bool operator==(const EnumField&, const EnumField&) = default;
};

struct EnumDeclaration {
  std::string name;
  std::vector<EnumField> fields;
  Position position{};
  /// Fields the parser dropped outside Halt (written, but not whole), with where they stand:
  /// a value naming one is told that, not only that the enum lacks it.
  std::vector<EnumField> dropped;

  void fmt_debug(std::string& out) const;
  friend bool operator==(const EnumDeclaration&, const EnumDeclaration&) = default;
};

struct QuickFunctionParam {
  std::string name;
  std::optional<DataType> param_type;
  std::optional<Expression> default_value;
  Position position{};

  friend bool operator==(const QuickFunctionParam&, const QuickFunctionParam&);
};

struct QuickFunctionDecl {
  std::string name;
  std::optional<DataType> return_type;
  std::vector<QuickFunctionParam> parameters;
  /// The scope paths.
  std::optional<std::vector<std::string>> scopes;
  std::vector<Statement> body;
  Position position{};
  /// Set when the parser reported a fault inside the body and went on (outside Halt): the
  /// first report, with its place. Such a body is not the one written, so the function never
  /// runs: every call of it fails with this text.
  std::optional<std::string> fault;

  /// A deep, independent copy (parameters, defaults and the whole body).
  QuickFunctionDecl clone() const;
  void fmt_debug(std::string& out) const;
  friend bool operator==(const QuickFunctionDecl&, const QuickFunctionDecl&);
};

/// One item of a DATA `TableProperty`.
struct PropertyAssignment {
  std::string name;
  std::optional<DataType> declared_type;
  AstValue value;
  Position position{};

  friend bool operator==(const PropertyAssignment&, const PropertyAssignment&);
};

/// One DATA entry; its position is that of its first token (its name or first path part).
class DataEntry {
 public:
  struct SimpleProperty {
    std::string name;
    std::optional<DataType> declared_type;
    AstValue value;
    Position position{};
  };
  struct TableProperty {
    std::vector<std::string> path;
    std::vector<PropertyAssignment> properties;
    Position position{};
  };
  struct GroupArray {
    std::vector<std::string> path;
    std::vector<AstValue> items;
    Position position{};
  };
  /// A named object entry (not the object-literal `zelk::ObjectProperty`); `value` holds an
  /// `Object` value.
  struct ObjectProperty {
    std::string name;
    std::optional<DataType> declared_type;
    std::unique_ptr<AstValue> value;
    Position position{};
  };

  using Node = std::variant<SimpleProperty, TableProperty, GroupArray, ObjectProperty>;
  Node node;

  template <class T>
    requires ast_detail::is_alternative<std::decay_t<T>, Node>::value
  DataEntry(T&& alt) : node(std::forward<T>(alt)) {}  // NOLINT: implicit by design
  explicit DataEntry(Node n) : node(std::move(n)) {}
  /// Builds variant `T` in its place from its fields, in order (as `AstValue`'s).
  template <class T, class... Fields>
    requires ast_detail::is_alternative<T, Node>::value
  explicit DataEntry(std::in_place_type_t<T>, Fields&&... fields)
      : node(ast_detail::node_in_place<Node, T>(std::forward<Fields>(fields)...)) {}
  DataEntry(DataEntry&&) noexcept = default;
  DataEntry& operator=(DataEntry&&) noexcept = default;
  DataEntry(const DataEntry&) = delete;
  DataEntry& operator=(const DataEntry&) = delete;
  ~DataEntry() = default;

  template <class T> bool is() const { return std::holds_alternative<T>(node); }
  template <class T> T* as() { return std::get_if<T>(&node); }
  template <class T> const T* as() const { return std::get_if<T>(&node); }
  Position position() const;

  /// A deep, independent copy.
  DataEntry clone() const;
  void fmt_debug(std::string& out) const;
  std::string to_debug_string() const;
  friend bool operator==(const DataEntry&, const DataEntry&);
};

/// One block of the SECURITY section: its name and its key/value fields.
struct SecurityEntry {
  std::string name;
  std::vector<ObjectProperty> fields;
  Position position{};

  static std::vector<SecurityEntry> clone_vec(const std::vector<SecurityEntry>& entries);
  void fmt_debug(std::string& out) const;
  friend bool operator==(const SecurityEntry&, const SecurityEntry&);
};

// Section records: the entries and the position of the token at which the parser began.
struct ConfigSection {
  std::vector<ConfigEntry> entries;
  Position position{};
  friend bool operator==(const ConfigSection&, const ConfigSection&) = default;
};
struct ImportsSection {
  std::vector<ImportDeclaration> entries;
  Position position{};
  friend bool operator==(const ImportsSection&, const ImportsSection&) = default;
};
struct DLMSection {
  std::vector<DLMModule> entries;
  Position position{};
  friend bool operator==(const DLMSection&, const DLMSection&) = default;
};
struct EnumsSection {
  std::vector<EnumDeclaration> entries;
  Position position{};
  friend bool operator==(const EnumsSection&, const EnumsSection&) = default;
};
struct QuickFuncsSection {
  std::vector<QuickFunctionDecl> entries;
  Position position{};
  friend bool operator==(const QuickFuncsSection&, const QuickFuncsSection&) = default;
};
struct DataSection {
  std::vector<DataEntry> entries;
  Position position{};
  friend bool operator==(const DataSection&, const DataSection&) = default;
};
struct SecuritySection {
  std::vector<SecurityEntry> entries;
  Position position{};
  friend bool operator==(const SecuritySection&, const SecuritySection&) = default;
};

/// The root of a syntax tree. The general parser always fills `config` (from the source
/// or from the defaults).
struct QelScript {
  std::optional<ConfigSection> config;
  std::optional<ImportsSection> imports;
  std::optional<DLMSection> dlm;
  std::optional<EnumsSection> enums;
  std::optional<QuickFuncsSection> quickfuncs;
  std::optional<DataSection> data;
  std::optional<SecuritySection> security;

  QelScript() = default;
  QelScript(QelScript&&) noexcept = default;
  QelScript& operator=(QelScript&&) noexcept = default;
  QelScript(const QelScript&) = delete;
  QelScript& operator=(const QelScript&) = delete;
  ~QelScript() = default;

  /// A deep, independent copy, section by section: absent sections stay absent, present
  /// ones keep their position and get copied entries.
  QelScript clone() const;
  friend bool operator==(const QelScript&, const QelScript&) = default;
};

/// Deep copies of entry lists, element by element.
std::vector<ConfigEntry> clone_config_entry_vec(const std::vector<ConfigEntry>& entries);
std::vector<EnumField> clone_enum_field_vec(const std::vector<EnumField>& fields);
std::vector<QuickFunctionParam> clone_quick_function_param_vec(const std::vector<QuickFunctionParam>& params);
std::vector<DataEntry> clone_data_entry_vec(const std::vector<DataEntry>& entries);
std::vector<PropertyAssignment> clone_property_assignment_vec(const std::vector<PropertyAssignment>& properties);

}  // namespace zelk
