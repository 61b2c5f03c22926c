// The vocabulary of diagnostics: severities, one kind enumeration and one error record per
// family (lexer, parser, semantic, imports, value resolution, DLM, binary format, runtime),
// and the text form of every record.
//
// Records are plain values that own their texts. They are built by the ErrorManager's report
// operations and read back through the manager; the text forms here are what a user sees on
// standard error, so they are fixed byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ErrorManager/position.h"

namespace zelk {

enum class ErrorSeverity : std::uint8_t { Info, Warning, Error, Fatal };

// Each kind's numeric value is the number shown in diagnostic codes, so the order of the
// variants is part of the output and must not change.

enum class LexerErrorKind : std::uint8_t {
  InvalidCharacter,
  UnterminatedString,
  InvalidNumericFormat,
  InvalidHexColor,
  InvalidRegexLiteral,
  AmbiguousPrefixedConstructor,
  InvalidStaticCallPattern,
};

enum class ParserErrorKind : std::uint8_t {
  UnexpectedToken,
  MissingToken,
  InvalidType,
  DuplicateDefinition,
  UndefinedReference,
  TypeMismatch,
  InvalidOperation,
  UnsupportedFeature,
  UnknownStaticObject,
  UnknownStaticMethod,
  UnknownInstanceMethod,
  InvalidMethodSignature,
  InvalidBuiltinCall,
  SectionSyntaxError,
  Other,
  InvalidIdentifier,
  InvalidLiteral,
};

enum class SemanticErrorKind : std::uint8_t {
  UndefinedReference,
  DuplicateDefinition,
  TypeMismatch,
  InvalidScope,
  CircularDependency,
  UnreachableCode,
  MissingReturn,
  InvalidEnumValue,
  ScopeViolation,
  InvalidConfiguration,
  MissingRequiredSection,
  IncompatibleTypes,
  InvalidOperation,
  ImportError,
  CircularImport,
  NamespaceNotFound,
  ImportedFunctionNotFound,
  ImportedEnumNotFound,
  InvalidReference,
  InvalidLiteral,
  NameConflict,
};

enum class ImportErrorKind : std::uint8_t {
  FileNotFound = 1,
  CircularDependency = 2,
  InvalidPath = 3,
  ParseError = 4,
  SemanticError = 5,
  DuplicateAlias = 6,
  AliasConflict = 7,
  InvalidExtension = 8,
  CloudImportNotSupported = 9,
  HashVerificationFailed = 10,
  SelfImport = 11,
  EnhancementError = 12,
  GeneralError = 99,
};

enum class ValueResolutionErrorKind : std::uint8_t {
  UndefinedVariable,
  UndefinedFunction,
  InvalidFunctionCall,
  TypeMismatch,
  InvalidArgument,
  CircularReference,
  DivisionByZero,
  NullReference,
  IndexOutOfBounds,
  InvalidOperation,
  UnsupportedOperation,
  InvalidConversion,
  ParameterCountMismatch,
  MissingRequiredParameter,
  InvalidEnumValue,
  InvalidRegexPattern,
  StaticMethodNotFound,
  InstanceMethodNotFound,
  PropertyNotFound,
  InvalidPropertyAccess,
};

enum class RuntimeErrorKind : std::uint8_t {
  NullReference,
  IndexOutOfBounds,
  DivisionByZero,
  StackOverflow,
  InvalidCast,
  InvalidOperation,
  ResourceNotFound,
  PermissionDenied,
  TimeoutExpired,
  InvalidState,
  NotImplemented,
  UnsupportedOperation,
  ExternalCallFailed,
  MemoryAllocationFailed,
  InvalidArgument,
  AssertionFailed,
};

enum class DLMErrorKind : std::uint8_t {
  LibraryNotFound,
  FunctionNotFound,
  InvalidFunctionSignature,
  LoadFailed,
  InvocationFailed,
  UnsupportedPlatform,
  InvalidLibraryPath,
  SecurityViolation,
  VersionMismatch,
  DependencyMissing,
  KeyGenerationFailed,
  KeyFileMissing,
  ModuleExecutionFailed,
};

enum class BinaryErrorType : std::uint8_t {
  SerializationFailed,
  DeserializationFailed,
  InvalidFormat,
  VersionMismatch,
  CorruptedData,
  UnsupportedType,
  CompressionFailed,
  DecompressionFailed,
  InvalidHeader,
  ChecksumMismatch,
  EncodingError,
  BufferOverflow,
};

/// The variant name of each enumeration ("Fatal", "InvalidNumericFormat", "GeneralError", ...).
std::string_view to_string(ErrorSeverity severity);
std::string_view to_string(LexerErrorKind kind);
std::string_view to_string(ParserErrorKind kind);
std::string_view to_string(SemanticErrorKind kind);
std::string_view to_string(ImportErrorKind kind);
std::string_view to_string(ValueResolutionErrorKind kind);
std::string_view to_string(RuntimeErrorKind kind);
std::string_view to_string(DLMErrorKind kind);
std::string_view to_string(BinaryErrorType kind);

// Every record has `fmt(out)`, which appends its multi-line text form (each line ending in
// a line feed, optional lines only when their field is present or non-empty), and
// `to_string()`, which returns it.

struct LexerErrorRecord {
  std::string code;
  std::string message;
  std::optional<std::string> suggestion;
  ErrorSeverity severity = ErrorSeverity::Error;
  LexerErrorKind kind = LexerErrorKind::InvalidCharacter;
  std::size_t line = 0;
  std::size_t column = 0;
  /// The source text shown with the error; the caret line is printed only under it.
  std::optional<std::string> source_line;
  std::optional<std::string> caret_line;
  /// For a refused character: its bytes as written, also where the line is too long to
  /// quote. Not part of the text form: a failure's detail names it.
  std::optional<std::string> character;

  friend bool operator==(const LexerErrorRecord&, const LexerErrorRecord&) = default;
  void fmt(std::string& out) const;
  std::string to_string() const;
};

struct ParserErrorRecord {
  std::string code;
  std::string message;
  std::optional<std::string> suggestion;
  ErrorSeverity severity = ErrorSeverity::Error;
  ParserErrorKind kind = ParserErrorKind::UnexpectedToken;
  std::size_t line = 0;
  std::size_t column = 0;
  std::optional<std::string> source_line;
  std::optional<std::string> caret_line;
  std::vector<std::string> quick_fixes;

  friend bool operator==(const ParserErrorRecord&, const ParserErrorRecord&) = default;
  void fmt(std::string& out) const;
  std::string to_string() const;
};

struct SemanticErrorRecord {
  std::string code;
  std::string message;
  std::optional<std::string> suggestion;
  ErrorSeverity severity = ErrorSeverity::Warning;
  SemanticErrorKind kind = SemanticErrorKind::UndefinedReference;
  std::vector<std::string> quick_fixes;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  std::optional<std::string> section;
  /// For a repeated name, where it was first defined (line, column). Not part of the text
  /// form: a failure's detail shows it.
  std::optional<Position> earlier;

  friend bool operator==(const SemanticErrorRecord&, const SemanticErrorRecord&) = default;
  void fmt(std::string& out) const;
  std::string to_string() const;
};

struct ImportErrorRecord {
  std::string code;
  std::string message;
  std::optional<std::string> suggestion;
  ErrorSeverity severity = ErrorSeverity::Error;
  ImportErrorKind kind = ImportErrorKind::GeneralError;
  std::vector<std::string> quick_fixes;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  /// Always printed, even when empty.
  std::string import_alias;
  /// The path as written in the source.
  std::optional<std::string> import_path;
  std::optional<std::string> resolved_path;
  /// The import chain of a cycle.
  std::optional<std::vector<std::string>> circular_chain;
  /// When line and column are a place in the imported file (a syntax error there): where
  /// the import is declared, and the file declaring it when that is itself an import
  /// (none: the source being loaded). Not part of the text form: a failure's detail shows
  /// them.
  std::optional<Position> declaration;
  std::optional<std::string> importer;
  /// When line and column are a place in an imported file that declares the failed import
  /// (a missing file it names): that file; `declaration` and `importer` then say where it is
  /// imported itself.
  std::optional<std::string> declaring_file;
  /// The importers above `importer`, nearest first, each the file (empty: the source being
  /// loaded) and the line of its import of the file below it; a failure's detail shows them
  /// as further "imported by" lines, up to the top.
  std::vector<std::pair<std::string, std::uint32_t>> outer_importers;

  friend bool operator==(const ImportErrorRecord&, const ImportErrorRecord&) = default;
  void fmt(std::string& out) const;
  std::string to_string() const;
};

struct ValueResolutionErrorRecord {
  std::string code;
  std::string message;
  std::optional<std::string> suggestion;
  ErrorSeverity severity = ErrorSeverity::Error;
  ValueResolutionErrorKind kind = ValueResolutionErrorKind::UndefinedVariable;
  std::vector<std::string> quick_fixes;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  std::optional<std::string> section;
  std::optional<std::string> variable;
  std::optional<std::string> function;

  friend bool operator==(const ValueResolutionErrorRecord&, const ValueResolutionErrorRecord&) = default;
  void fmt(std::string& out) const;
  std::string to_string() const;
};

struct DLMErrorRecord {
  std::string code;
  std::string message;
  std::optional<std::string> suggestion;
  ErrorSeverity severity = ErrorSeverity::Error;
  DLMErrorKind kind = DLMErrorKind::LibraryNotFound;
  std::vector<std::string> quick_fixes;
  std::optional<std::string> library_path;
  std::optional<std::string> function;

  friend bool operator==(const DLMErrorRecord&, const DLMErrorRecord&) = default;
  void fmt(std::string& out) const;
  std::string to_string() const;
};

struct BinaryErrorRecord {
  std::string code;
  std::string message;
  std::optional<std::string> suggestion;
  ErrorSeverity severity = ErrorSeverity::Error;
  BinaryErrorType kind = BinaryErrorType::SerializationFailed;
  std::vector<std::string> quick_fixes;
  std::optional<std::string> file;
  std::optional<std::string> expected_version;
  std::optional<std::string> actual_version;

  friend bool operator==(const BinaryErrorRecord&, const BinaryErrorRecord&) = default;
  void fmt(std::string& out) const;
  std::string to_string() const;
};

struct RuntimeErrorRecord {
  std::string code;
  std::string message;
  std::optional<std::string> suggestion;
  ErrorSeverity severity = ErrorSeverity::Error;
  RuntimeErrorKind kind = RuntimeErrorKind::NullReference;
  std::vector<std::string> quick_fixes;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  std::optional<std::string> function;
  std::vector<std::string> stack_trace;

  friend bool operator==(const RuntimeErrorRecord&, const RuntimeErrorRecord&) = default;
  void fmt(std::string& out) const;
  std::string to_string() const;
};

/// The error value the binary format reader and writer pass around. It is a plain value:
/// where a step must fail as an input/output error, the caller returns it in a Result and
/// uses `to_string()` as the error text.
struct BinarySerializationError {
  BinaryErrorType error_type = BinaryErrorType::SerializationFailed;
  std::string message;
  /// Where in the data the error arose (free text from the reader or writer).
  std::string location;
  std::optional<Position> position;

  friend bool operator==(const BinarySerializationError&, const BinarySerializationError&) = default;
  /// "[{error_type}] at {location}: {message}", then " ({position})" when a position is known.
  void fmt(std::string& out) const;
  std::string to_string() const;
  /// `BinarySerializationError { error_type: CorruptedData, message: "...", location: "...",
  /// position: Some(Position { line: 1, column: 2 }) }`, or `position: None`.
  void fmt_debug(std::string& out) const;
};

}  // namespace zelk
