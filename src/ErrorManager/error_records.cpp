#include "ErrorManager/error_records.h"

#include <fmt/format.h>

#include <cassert>
#include <iterator>

#include "Common/debug_text.h"

namespace zelk {

std::string_view to_string(ErrorSeverity severity) {
  switch (severity) {
    case ErrorSeverity::Info: return "Info";
    case ErrorSeverity::Warning: return "Warning";
    case ErrorSeverity::Error: return "Error";
    case ErrorSeverity::Fatal: return "Fatal";
  }
  assert(false && "ErrorSeverity out of range");
  return "";
}

std::string_view to_string(LexerErrorKind kind) {
  switch (kind) {
    case LexerErrorKind::InvalidCharacter: return "InvalidCharacter";
    case LexerErrorKind::UnterminatedString: return "UnterminatedString";
    case LexerErrorKind::InvalidNumericFormat: return "InvalidNumericFormat";
    case LexerErrorKind::InvalidHexColor: return "InvalidHexColor";
    case LexerErrorKind::InvalidRegexLiteral: return "InvalidRegexLiteral";
    case LexerErrorKind::AmbiguousPrefixedConstructor: return "AmbiguousPrefixedConstructor";
    case LexerErrorKind::InvalidStaticCallPattern: return "InvalidStaticCallPattern";
  }
  assert(false && "LexerErrorKind out of range");
  return "";
}

std::string_view to_string(ParserErrorKind kind) {
  switch (kind) {
    case ParserErrorKind::UnexpectedToken: return "UnexpectedToken";
    case ParserErrorKind::MissingToken: return "MissingToken";
    case ParserErrorKind::InvalidType: return "InvalidType";
    case ParserErrorKind::DuplicateDefinition: return "DuplicateDefinition";
    case ParserErrorKind::UndefinedReference: return "UndefinedReference";
    case ParserErrorKind::TypeMismatch: return "TypeMismatch";
    case ParserErrorKind::InvalidOperation: return "InvalidOperation";
    case ParserErrorKind::UnsupportedFeature: return "UnsupportedFeature";
    case ParserErrorKind::UnknownStaticObject: return "UnknownStaticObject";
    case ParserErrorKind::UnknownStaticMethod: return "UnknownStaticMethod";
    case ParserErrorKind::UnknownInstanceMethod: return "UnknownInstanceMethod";
    case ParserErrorKind::InvalidMethodSignature: return "InvalidMethodSignature";
    case ParserErrorKind::InvalidBuiltinCall: return "InvalidBuiltinCall";
    case ParserErrorKind::SectionSyntaxError: return "SectionSyntaxError";
    case ParserErrorKind::Other: return "Other";
    case ParserErrorKind::InvalidIdentifier: return "InvalidIdentifier";
    case ParserErrorKind::InvalidLiteral: return "InvalidLiteral";
  }
  assert(false && "ParserErrorKind out of range");
  return "";
}

std::string_view to_string(SemanticErrorKind kind) {
  switch (kind) {
    case SemanticErrorKind::UndefinedReference: return "UndefinedReference";
    case SemanticErrorKind::DuplicateDefinition: return "DuplicateDefinition";
    case SemanticErrorKind::TypeMismatch: return "TypeMismatch";
    case SemanticErrorKind::InvalidScope: return "InvalidScope";
    case SemanticErrorKind::CircularDependency: return "CircularDependency";
    case SemanticErrorKind::UnreachableCode: return "UnreachableCode";
    case SemanticErrorKind::MissingReturn: return "MissingReturn";
    case SemanticErrorKind::InvalidEnumValue: return "InvalidEnumValue";
    case SemanticErrorKind::ScopeViolation: return "ScopeViolation";
    case SemanticErrorKind::InvalidConfiguration: return "InvalidConfiguration";
    case SemanticErrorKind::MissingRequiredSection: return "MissingRequiredSection";
    case SemanticErrorKind::IncompatibleTypes: return "IncompatibleTypes";
    case SemanticErrorKind::InvalidOperation: return "InvalidOperation";
    case SemanticErrorKind::ImportError: return "ImportError";
    case SemanticErrorKind::CircularImport: return "CircularImport";
    case SemanticErrorKind::NamespaceNotFound: return "NamespaceNotFound";
    case SemanticErrorKind::ImportedFunctionNotFound: return "ImportedFunctionNotFound";
    case SemanticErrorKind::ImportedEnumNotFound: return "ImportedEnumNotFound";
    case SemanticErrorKind::InvalidReference: return "InvalidReference";
    case SemanticErrorKind::InvalidLiteral: return "InvalidLiteral";
    case SemanticErrorKind::NameConflict: return "NameConflict";
  }
  assert(false && "SemanticErrorKind out of range");
  return "";
}

std::string_view to_string(ImportErrorKind kind) {
  switch (kind) {
    case ImportErrorKind::FileNotFound: return "FileNotFound";
    case ImportErrorKind::CircularDependency: return "CircularDependency";
    case ImportErrorKind::InvalidPath: return "InvalidPath";
    case ImportErrorKind::ParseError: return "ParseError";
    case ImportErrorKind::SemanticError: return "SemanticError";
    case ImportErrorKind::DuplicateAlias: return "DuplicateAlias";
    case ImportErrorKind::AliasConflict: return "AliasConflict";
    case ImportErrorKind::InvalidExtension: return "InvalidExtension";
    case ImportErrorKind::CloudImportNotSupported: return "CloudImportNotSupported";
    case ImportErrorKind::HashVerificationFailed: return "HashVerificationFailed";
    case ImportErrorKind::SelfImport: return "SelfImport";
    case ImportErrorKind::EnhancementError: return "EnhancementError";
    case ImportErrorKind::GeneralError: return "GeneralError";
  }
  assert(false && "ImportErrorKind out of range");
  return "";
}

std::string_view to_string(ValueResolutionErrorKind kind) {
  switch (kind) {
    case ValueResolutionErrorKind::UndefinedVariable: return "UndefinedVariable";
    case ValueResolutionErrorKind::UndefinedFunction: return "UndefinedFunction";
    case ValueResolutionErrorKind::InvalidFunctionCall: return "InvalidFunctionCall";
    case ValueResolutionErrorKind::TypeMismatch: return "TypeMismatch";
    case ValueResolutionErrorKind::InvalidArgument: return "InvalidArgument";
    case ValueResolutionErrorKind::CircularReference: return "CircularReference";
    case ValueResolutionErrorKind::DivisionByZero: return "DivisionByZero";
    case ValueResolutionErrorKind::NullReference: return "NullReference";
    case ValueResolutionErrorKind::IndexOutOfBounds: return "IndexOutOfBounds";
    case ValueResolutionErrorKind::InvalidOperation: return "InvalidOperation";
    case ValueResolutionErrorKind::UnsupportedOperation: return "UnsupportedOperation";
    case ValueResolutionErrorKind::InvalidConversion: return "InvalidConversion";
    case ValueResolutionErrorKind::ParameterCountMismatch: return "ParameterCountMismatch";
    case ValueResolutionErrorKind::MissingRequiredParameter: return "MissingRequiredParameter";
    case ValueResolutionErrorKind::InvalidEnumValue: return "InvalidEnumValue";
    case ValueResolutionErrorKind::InvalidRegexPattern: return "InvalidRegexPattern";
    case ValueResolutionErrorKind::StaticMethodNotFound: return "StaticMethodNotFound";
    case ValueResolutionErrorKind::InstanceMethodNotFound: return "InstanceMethodNotFound";
    case ValueResolutionErrorKind::PropertyNotFound: return "PropertyNotFound";
    case ValueResolutionErrorKind::InvalidPropertyAccess: return "InvalidPropertyAccess";
  }
  assert(false && "ValueResolutionErrorKind out of range");
  return "";
}

std::string_view to_string(RuntimeErrorKind kind) {
  switch (kind) {
    case RuntimeErrorKind::NullReference: return "NullReference";
    case RuntimeErrorKind::IndexOutOfBounds: return "IndexOutOfBounds";
    case RuntimeErrorKind::DivisionByZero: return "DivisionByZero";
    case RuntimeErrorKind::StackOverflow: return "StackOverflow";
    case RuntimeErrorKind::InvalidCast: return "InvalidCast";
    case RuntimeErrorKind::InvalidOperation: return "InvalidOperation";
    case RuntimeErrorKind::ResourceNotFound: return "ResourceNotFound";
    case RuntimeErrorKind::PermissionDenied: return "PermissionDenied";
    case RuntimeErrorKind::TimeoutExpired: return "TimeoutExpired";
    case RuntimeErrorKind::InvalidState: return "InvalidState";
    case RuntimeErrorKind::NotImplemented: return "NotImplemented";
    case RuntimeErrorKind::UnsupportedOperation: return "UnsupportedOperation";
    case RuntimeErrorKind::ExternalCallFailed: return "ExternalCallFailed";
    case RuntimeErrorKind::MemoryAllocationFailed: return "MemoryAllocationFailed";
    case RuntimeErrorKind::InvalidArgument: return "InvalidArgument";
    case RuntimeErrorKind::AssertionFailed: return "AssertionFailed";
  }
  assert(false && "RuntimeErrorKind out of range");
  return "";
}

std::string_view to_string(DLMErrorKind kind) {
  switch (kind) {
    case DLMErrorKind::LibraryNotFound: return "LibraryNotFound";
    case DLMErrorKind::FunctionNotFound: return "FunctionNotFound";
    case DLMErrorKind::InvalidFunctionSignature: return "InvalidFunctionSignature";
    case DLMErrorKind::LoadFailed: return "LoadFailed";
    case DLMErrorKind::InvocationFailed: return "InvocationFailed";
    case DLMErrorKind::UnsupportedPlatform: return "UnsupportedPlatform";
    case DLMErrorKind::InvalidLibraryPath: return "InvalidLibraryPath";
    case DLMErrorKind::SecurityViolation: return "SecurityViolation";
    case DLMErrorKind::VersionMismatch: return "VersionMismatch";
    case DLMErrorKind::DependencyMissing: return "DependencyMissing";
    case DLMErrorKind::KeyGenerationFailed: return "KeyGenerationFailed";
    case DLMErrorKind::KeyFileMissing: return "KeyFileMissing";
    case DLMErrorKind::ModuleExecutionFailed: return "ModuleExecutionFailed";
  }
  assert(false && "DLMErrorKind out of range");
  return "";
}

std::string_view to_string(BinaryErrorType kind) {
  switch (kind) {
    case BinaryErrorType::SerializationFailed: return "SerializationFailed";
    case BinaryErrorType::DeserializationFailed: return "DeserializationFailed";
    case BinaryErrorType::InvalidFormat: return "InvalidFormat";
    case BinaryErrorType::VersionMismatch: return "VersionMismatch";
    case BinaryErrorType::CorruptedData: return "CorruptedData";
    case BinaryErrorType::UnsupportedType: return "UnsupportedType";
    case BinaryErrorType::CompressionFailed: return "CompressionFailed";
    case BinaryErrorType::DecompressionFailed: return "DecompressionFailed";
    case BinaryErrorType::InvalidHeader: return "InvalidHeader";
    case BinaryErrorType::ChecksumMismatch: return "ChecksumMismatch";
    case BinaryErrorType::EncodingError: return "EncodingError";
    case BinaryErrorType::BufferOverflow: return "BufferOverflow";
  }
  assert(false && "BinaryErrorType out of range");
  return "";
}

namespace {

template <class... Args>
void append(std::string& out, fmt::format_string<Args...> format, Args&&... args) {
  fmt::format_to(std::back_inserter(out), format, std::forward<Args>(args)...);
}

template <class Kind>
void header(std::string& out, const std::string& code, ErrorSeverity severity, Kind kind) {
  append(out, "[{}] {}: {}\n", code, to_string(severity), to_string(kind));
}

void optional_line(std::string& out, std::string_view label, const std::optional<std::string>& value) {
  if (value) append(out, "{}: {}\n", label, *value);
}

/// The position line; a record at 0, 0 has none, one with a single 0 shows it.
void location_line(std::string& out, std::uint32_t line, std::uint32_t column) {
  if (line != 0 || column != 0) append(out, "Location: Line {}, Column {}\n", line, column);
}

void list_lines(std::string& out, std::string_view title, std::string_view bullet,
                const std::vector<std::string>& entries) {
  if (entries.empty()) return;
  out += title;
  for (const auto& entry : entries) append(out, "{}{}\n", bullet, entry);
}

void quick_fix_lines(std::string& out, const std::vector<std::string>& quick_fixes) {
  list_lines(out, "Quick Fixes:\n", "  - ", quick_fixes);
}

/// The body shared by lexer and parser records.
template <class Record>
void lexical_body(std::string& out, const Record& r) {
  append(out, "[{}] {}: {} at line {}, column {}\n", r.code, to_string(r.severity), to_string(r.kind),
         r.line, r.column);
  append(out, "Message: {}\n", r.message);
  // The marker line only makes sense under the source it points into.
  if (r.source_line) {
    out += "Source:\n";
    append(out, "{}\n", *r.source_line);
    if (r.caret_line) append(out, "{}\n", *r.caret_line);
  }
  optional_line(out, "Suggestion", r.suggestion);
}

template <class Record>
std::string text_of(const Record& record) {
  std::string out;
  record.fmt(out);
  return out;
}

}  // namespace

void LexerErrorRecord::fmt(std::string& out) const { lexical_body(out, *this); }
std::string LexerErrorRecord::to_string() const { return text_of(*this); }

void ParserErrorRecord::fmt(std::string& out) const {
  lexical_body(out, *this);
  quick_fix_lines(out, quick_fixes);
}
std::string ParserErrorRecord::to_string() const { return text_of(*this); }

void SemanticErrorRecord::fmt(std::string& out) const {
  header(out, code, severity, kind);
  optional_line(out, "Section", section);
  location_line(out, line, column);
  append(out, "Message: {}\n", message);
  optional_line(out, "Suggestion", suggestion);
  quick_fix_lines(out, quick_fixes);
}
std::string SemanticErrorRecord::to_string() const { return text_of(*this); }

void ImportErrorRecord::fmt(std::string& out) const {
  header(out, code, severity, kind);
  location_line(out, line, column);
  append(out, "Import Alias: {}\n", import_alias);
  optional_line(out, "Import Path", import_path);
  optional_line(out, "Resolved Path", resolved_path);
  append(out, "Message: {}\n", message);
  if (circular_chain) list_lines(out, "Circular Import Chain:\n", "  → ", *circular_chain);
  optional_line(out, "Suggestion", suggestion);
  list_lines(out, "Quick Fixes:\n", "  • ", quick_fixes);
}
std::string ImportErrorRecord::to_string() const { return text_of(*this); }

void ValueResolutionErrorRecord::fmt(std::string& out) const {
  header(out, code, severity, kind);
  optional_line(out, "Section", section);
  location_line(out, line, column);
  optional_line(out, "Variable", variable);
  optional_line(out, "Function", function);
  append(out, "Message: {}\n", message);
  optional_line(out, "Suggestion", suggestion);
  quick_fix_lines(out, quick_fixes);
}
std::string ValueResolutionErrorRecord::to_string() const { return text_of(*this); }

void DLMErrorRecord::fmt(std::string& out) const {
  header(out, code, severity, kind);
  optional_line(out, "Library Path", library_path);
  optional_line(out, "Function", function);
  append(out, "Message: {}\n", message);
  optional_line(out, "Suggestion", suggestion);
  quick_fix_lines(out, quick_fixes);
}
std::string DLMErrorRecord::to_string() const { return text_of(*this); }

void BinaryErrorRecord::fmt(std::string& out) const {
  header(out, code, severity, kind);
  optional_line(out, "File", file);
  optional_line(out, "Expected Version", expected_version);
  optional_line(out, "Actual Version", actual_version);
  append(out, "Message: {}\n", message);
  optional_line(out, "Suggestion", suggestion);
  quick_fix_lines(out, quick_fixes);
}
std::string BinaryErrorRecord::to_string() const { return text_of(*this); }

void RuntimeErrorRecord::fmt(std::string& out) const {
  header(out, code, severity, kind);
  optional_line(out, "Function", function);
  location_line(out, line, column);
  append(out, "Message: {}\n", message);
  list_lines(out, "Stack Trace:\n", "  at ", stack_trace);
  optional_line(out, "Suggestion", suggestion);
  quick_fix_lines(out, quick_fixes);
}
std::string RuntimeErrorRecord::to_string() const { return text_of(*this); }

void BinarySerializationError::fmt(std::string& out) const {
  append(out, "[{}] at {}: {}", zelk::to_string(error_type), location, message);
  if (position) {
    out += " (";
    position->fmt(out);
    out += ')';
  }
}
std::string BinarySerializationError::to_string() const { return text_of(*this); }

void BinarySerializationError::fmt_debug(std::string& out) const {
  append(out, "BinarySerializationError {{ error_type: {}, message: ", zelk::to_string(error_type));
  append_debug_quoted(out, message);
  out += ", location: ";
  append_debug_quoted(out, location);
  out += ", position: ";
  if (position) {
    out += "Some(";
    position->fmt_debug(out);
    out += ')';
  } else {
    out += "None";
  }
  out += " }";
}

}  // namespace zelk
