// The report operations: each turns a caller's facts into a complete record (code, severity,
// the family's standard quick fixes, the default import suggestion), logs its text form and
// keeps it. A report holds the manager's lock from the first step to the last.
#include <fmt/format.h>

#include "ErrorManager/error_manager.h"

namespace zelk {

namespace {

using Fixes = std::vector<std::string>;

// Gives the enumerator's underlying number, which the report operations print inside their codes.
// Reordering or renumbering a kind enum therefore changes the codes that users see. The {:03} in
// those formats pads to at least three digits and cuts nothing off: 7 prints as 007 and 1234 as
// 1234.
template <class Kind>
unsigned number_of(Kind kind) {
  return static_cast<unsigned>(kind);
}

/// A run of spaces, one per column, then "^--"; only under a given source line and a column.
std::optional<std::string> caret_line_for(const std::optional<std::string>& source_line, std::size_t column) {
  // Column 0 counts as no position, so it gives no marker even when a source line is at hand.
  if (!source_line || column == 0) return std::nullopt;
  // The parentheses pick the constructor that takes a count and a fill character. Column 3 gives
  // three spaces, and the append below makes the string "   ^--" with the caret at index 3.
  std::string caret(column, ' ');
  caret += "^--";
  return caret;
}

// One overload exists per kind enum, so record_of can call a single name and let the argument's
// type choose the table. A kind without a case gets an empty list, which means no standard fixes.
// Because of the default label, compilers usually do not warn when a new enumerator is left out
// here, so add its case by hand.
Fixes quick_fixes_for(ParserErrorKind kind) {
  switch (kind) {
    case ParserErrorKind::UnexpectedToken: return {"Remove unexpected token", "Replace with expected token"};
    case ParserErrorKind::MissingToken: return {"Insert missing token", "Check surrounding syntax"};
    case ParserErrorKind::UnknownStaticObject:
      return {"Use Math, DateTime, Array, Random, or Enum", "Check object name spelling"};
    case ParserErrorKind::UnknownStaticMethod:
      return {"Check available methods for this object", "Verify method name spelling"};
    case ParserErrorKind::SectionSyntaxError:
      return {"Check section syntax in documentation", "Verify parentheses and commas"};
    default: return {};
  }
}

// These texts depend on the kind alone and never quote the identifier or position. What is
// specific to one report belongs in its message or suggestion, which record_of stores in separate
// fields.
Fixes quick_fixes_for(SemanticErrorKind kind) {
  switch (kind) {
    case SemanticErrorKind::UndefinedReference:
      return {"Check if identifier is defined before use", "Verify spelling of identifier", "Check scope visibility"};
    case SemanticErrorKind::DuplicateDefinition: return {"Use a different name", "Remove duplicate definition"};
    case SemanticErrorKind::TypeMismatch: return {"Check expected type", "Add type conversion"};
    case SemanticErrorKind::InvalidScope:
      return {"Check function scope declaration", "Verify scope matches usage location"};
    case SemanticErrorKind::CircularDependency: return {"Break circular reference", "Restructure dependencies"};
    case SemanticErrorKind::UnreachableCode: return {"Remove unreachable code", "Fix control flow logic"};
    case SemanticErrorKind::MissingReturn: return {"Add return statement", "Ensure all code paths return"};
    case SemanticErrorKind::InvalidEnumValue: return {"Check enum definition in @ENUMS", "Use valid enum member"};
    case SemanticErrorKind::ScopeViolation:
      return {"Check function scope matches call location", "Make function globally accessible"};
    default: return {};
  }
}

// Kinds that fall to the default here, such as ParseError and SemanticError, carry no quick fixes
// but still get a sentence from default_import_suggestion when the caller gives none.
Fixes quick_fixes_for(ImportErrorKind kind) {
  switch (kind) {
    case ImportErrorKind::FileNotFound:
      return {"Check file path spelling", "Verify file exists in expected location",
              "Use relative paths from importing file"};
    case ImportErrorKind::CircularDependency:
      return {"Remove one of the imports in the cycle", "Extract shared code into a new file",
              "Restructure dependencies to avoid cycle"};
    case ImportErrorKind::InvalidPath:
      return {"Use forward slashes (/) in paths", "Ensure path ends with .qelscript",
              "Use relative paths instead of absolute"};
    case ImportErrorKind::DuplicateAlias:
      return {"Rename one of the import aliases", "Remove duplicate import if not needed"};
    case ImportErrorKind::AliasConflict:
      return {"Choose a different alias name", "Avoid names that conflict with built-ins"};
    case ImportErrorKind::InvalidExtension: return {"Add .qelscript extension to path"};
    case ImportErrorKind::SelfImport: return {"Remove this import declaration"};
    default: return {};
  }
}

Fixes quick_fixes_for(DLMErrorKind kind) {
  switch (kind) {
    case DLMErrorKind::InvalidFunctionSignature:
      return {"Check parameter types match", "Verify return type is correct", "Review library API documentation"};
    case DLMErrorKind::LoadFailed:
      return {"Check library is compatible with platform", "Verify all dependencies are available",
              "Check file permissions"};
    case DLMErrorKind::UnsupportedPlatform:
      return {"Use platform-specific library", "Check library supports current OS"};
    case DLMErrorKind::InvalidLibraryPath:
      return {"Use absolute path", "Check path separators", "Verify path format"};
    case DLMErrorKind::SecurityViolation: return {"Library blocked by security policy", "Update security settings"};
    default: return {};
  }
}

Fixes quick_fixes_for(BinaryErrorType kind) {
  switch (kind) {
    case BinaryErrorType::SerializationFailed:
      return {"Check data types are serializable", "Verify data structure is valid"};
    case BinaryErrorType::DeserializationFailed:
      return {"Check file is not corrupted", "Verify file format is correct", "Try regenerating the file"};
    case BinaryErrorType::InvalidFormat:
      return {"Check file has correct extension (.qelscript.bin)", "Verify file is a valid QelScript binary"};
    case BinaryErrorType::VersionMismatch:
      return {"Update QelScript to compatible version", "Regenerate binary from source .qelscript file"};
    case BinaryErrorType::CorruptedData:
      return {"Restore from backup", "Regenerate binary from source", "Check file integrity"};
    case BinaryErrorType::CompressionFailed: return {"Check available memory", "Reduce data size"};
    case BinaryErrorType::DecompressionFailed: return {"Check file is not corrupted", "Verify compression format"};
    case BinaryErrorType::ChecksumMismatch: return {"File may be corrupted or modified", "Regenerate from source"};
    default: return {};
  }
}

Fixes quick_fixes_for(RuntimeErrorKind kind) {
  switch (kind) {
    case RuntimeErrorKind::InvalidOperation: return {"Verify operation is supported", "Check operand types"};
    case RuntimeErrorKind::ResourceNotFound: return {"Check resource path", "Verify resource exists"};
    case RuntimeErrorKind::PermissionDenied:
      return {"Check file/resource permissions", "Run with appropriate privileges"};
    case RuntimeErrorKind::TimeoutExpired: return {"Increase timeout value", "Check for blocking operations"};
    default: return {};
  }
}

/// The suggestion an import report carries when its caller gives none.
std::string default_import_suggestion(ImportErrorKind kind, const std::string& alias,
                                      const std::optional<std::string>& import_path) {
  // The view borrows the caller's string and copies nothing, so import_path must stay alive and
  // unmoved until this function returns. An absent path prints as unknown: for GeneralError with
  // alias "utils" and no path the result is "Import resolution failed for 'utils' from 'unknown'."
  const std::string_view path = import_path ? std::string_view(*import_path) : std::string_view("unknown");
  // The switch has no default label, so a compiler with switch warnings on can point out an
  // enumerator that lacks a case.
  switch (kind) {
    case ImportErrorKind::FileNotFound:
      return fmt::format(
          "Check that the file path '{}' is correct and the file exists. Paths are resolved relative to the "
          "importing file's directory.",
          path);
    case ImportErrorKind::CircularDependency:
      return "Remove the circular import chain to break the cycle. Consider extracting shared code into a "
             "separate utility file.";
    case ImportErrorKind::InvalidPath:
      return "Import paths must use forward slashes (/) and end with .qelscript extension. Use relative paths "
             "(e.g., '../shared/utils.qelscript') instead of absolute paths.";
    case ImportErrorKind::ParseError:
      return fmt::format("Fix syntax errors in the imported file '{}' before importing it.", path);
    case ImportErrorKind::SemanticError:
      return fmt::format("Fix semantic errors in the imported file '{}' before importing it.", path);
    case ImportErrorKind::DuplicateAlias:
      return fmt::format(
          "Import alias '{}' is already used. Choose a different alias or remove the duplicate import.", alias);
    case ImportErrorKind::AliasConflict:
      return fmt::format(
          "Import alias '{}' conflicts with a built-in name or existing symbol. Choose a different alias that "
          "doesn't conflict.",
          alias);
    case ImportErrorKind::InvalidExtension:
      return "Import path must end with .qelscript extension. QelScript only supports importing .qelscript "
             "files.";
    case ImportErrorKind::CloudImportNotSupported:
      return "Cloud imports (from_cloud) are not yet implemented in v1.0.0. Use local file imports (from) "
             "instead.";
    case ImportErrorKind::HashVerificationFailed:
      return "The imported file's hash does not match the expected hash. The file may have been modified or "
             "corrupted.";
    case ImportErrorKind::SelfImport: return "A file cannot import itself. Remove this import declaration.";
    case ImportErrorKind::EnhancementError:
      return fmt::format(
          "AST enhancement failed for imported file '{}'. Check for issues with parameter defaults in the "
          "imported file.",
          path);
    case ImportErrorKind::GeneralError:
      return fmt::format("Import resolution failed for '{}' from '{}'.", alias, path);
  }
  // Reached only by a value that no case names, for example a number cast to the enum. It repeats
  // the GeneralError sentence, so the function returns a usable text for such a value too.
  return fmt::format("Import resolution failed for '{}' from '{}'.", alias, path);
}

/// The log message of a report: the family prefix, then the record's whole text form.
template <class Record>
std::string log_message(std::string_view prefix, const Record& record) {
  // The prefix is copied into the string first and the record then writes its text to that same
  // string. A record type used here needs a fmt member that accepts a std::string.
  std::string message(prefix);
  record.fmt(message);
  return message;
}

/// A record with the fields every family with quick fixes fills alike; the caller adds its
/// family's own.
template <class Record, class Kind>
Record record_of(Kind kind, ErrorSeverity severity, std::string code, std::string message,
                 std::optional<std::string> suggestion) {
  // The type of kind selects the quick_fixes_for overload, so a family without such an overload
  // cannot be built through this template. That is why the value resolution report fills its
  // record by hand, and why lexer and parser records go through source_positioned instead.
  Record record;
  record.severity = severity;
  record.code = std::move(code);
  record.quick_fixes = quick_fixes_for(kind);
  record.message = std::move(message);
  record.suggestion = std::move(suggestion);
  record.kind = kind;
  return record;
}

/// The fields lexer and parser records share: the caller's facts, with the marker line built
/// under the source line.
template <class Record, class Kind>
Record source_positioned(Kind kind, std::string message, std::size_t line, std::size_t column,
                         std::optional<std::string> suggestion, std::optional<std::string> source_line) {
  Record record;
  // The line must be capped before the marker is made, so that the marker belongs to the text that
  // is stored and not to the longer text the caller passed.
  source_line = capped_source_line(std::move(source_line), column);
  // Reads source_line, so it has to run before that string is moved into the record further down.
  record.caret_line = caret_line_for(source_line, column);
  record.message = std::move(message);
  record.suggestion = std::move(suggestion);
  record.kind = kind;
  record.line = line;
  record.column = column;
  record.source_line = std::move(source_line);
  return record;
}

}  // namespace

// The common last step of the report operations. The caller must already hold mutex_, as the
// _locked ending says of the other helpers too; none of them takes the lock itself. The record is
// taken by value and ends up owned by the list of its family. With print false only the log line
// is skipped: the record is still kept and the flag is still set.
template <class Record>
void ErrorManager::keep_locked(LogLevel level, std::string_view prefix, Record record, std::vector<Record>& list,
                               bool print) {
  // Logging comes first because the next statement moves the record away, after which there would
  // be no text left to format.
  if (print) write_log_locked(level, log_message(prefix, record));
  list.push_back(std::move(record));
  // Set after the push, so an acquire load that sees true also sees the writes made before it. The
  // flag goes up for every kept record whatever its severity, which includes semantic records
  // stored as warnings.
  has_errors_.store(true, std::memory_order_release);
}

// Maps the error handling mode to a severity: Halt gives Fatal, while Continue and Recover both
// give Error. It reads settings_, so the lock must be held. Lexer, parser and import reports use
// it; the other families have a fixed severity or take one from the caller.
ErrorSeverity ErrorManager::halting_severity_locked() const {
  return settings_.error_handling == ErrorHandlingMode::Halt ? ErrorSeverity::Fatal : ErrorSeverity::Error;
}

void ErrorManager::report_lexer_error(LexerErrorKind kind, std::string message, std::size_t line,
                                      std::size_t column, std::optional<std::string> suggestion,
                                      std::optional<std::string> source_line) {
  std::lock_guard lock(mutex_);
  // Unlike the parser path, this builds the record only from the source line the caller passed. An
  // excerpt from the report source is added after logging, so the log text and the marker line do
  // not include it.
  auto record = source_positioned<LexerErrorRecord>(kind, std::move(message), line, column, std::move(suggestion),
                                                    std::move(source_line));
  record.severity = halting_severity_locked();
  record.code = fmt::format("QLL{:03}L{}C{}", number_of(kind), line, column);
  // Must be read before the record is moved into keep_locked; afterwards the moved-from record can
  // no longer tell whether the caller supplied a line.
  const bool quoted = record.source_line.has_value();
  keep_locked(LogLevel::Error, "[Lexer] ", std::move(record), lexer_errors_);
  // The kept record quotes its line even where the log line does not, so that a failure's
  // detail can show the character the lexer refused.
  if (!quoted && report_source_) lexer_errors_.back().source_line = report_source_->excerpt(line, column);
  // back() is still the record pushed above, because the lock has been held since then and no
  // other report can have been added. Only InvalidCharacter looks up a character, and only while a
  // report source is set.
  if (kind == LexerErrorKind::InvalidCharacter && report_source_) {
    const std::string_view refused = report_source_->character_at(line, column);
    // An empty view means there is no character to show, and the field is then left as it was.
    // Otherwise the text is copied into a string of its own, so the record does not depend on the
    // report source, which may be released long before the record is read.
    if (!refused.empty()) lexer_errors_.back().character = std::string(refused);
  }
}

// Takes the lock and leaves the work to keep_parser_error_locked with printing on. Do not call it
// from code that already holds the lock; such code must use the _locked form.
void ErrorManager::report_parser_error(ParserErrorKind kind, std::string message, std::size_t line,
                                       std::size_t column, std::optional<std::string> suggestion,
                                       std::optional<std::string> source_line) {
  std::lock_guard lock(mutex_);
  keep_parser_error_locked(kind, std::move(message), line, column, std::move(suggestion), std::move(source_line),
                           true);
}

// The quiet counterpart of report_parser_error: the record is stored and counts as an error, but
// nothing is logged. The caller counts these itself and can pass the total to
// log_reports_not_printed. No source line is passed, yet the record can still get one from the
// report source.
void ErrorManager::keep_parser_error(ParserErrorKind kind, std::string message, std::size_t line,
                                     std::size_t column) {
  std::lock_guard lock(mutex_);
  keep_parser_error_locked(kind, std::move(message), line, column, std::nullopt, std::nullopt, false);
}

void ErrorManager::keep_parser_error_locked(ParserErrorKind kind, std::string message, std::size_t line,
                                            std::size_t column, std::optional<std::string> suggestion,
                                            std::optional<std::string> source_line, bool print) {
  // A line given by the caller wins; the report source is asked only when there is none. This
  // happens before the record is built, so the excerpt goes through the same capping, gets a
  // marker line and appears in the log text.
  if (!source_line && report_source_) source_line = report_source_->excerpt(line, column);
  auto record = source_positioned<ParserErrorRecord>(kind, std::move(message), line, column, std::move(suggestion),
                                                     std::move(source_line));
  record.severity = halting_severity_locked();
  record.code = fmt::format("QL{:03}L{}C{}", number_of(kind), line, column);
  // source_positioned leaves this field alone because lexer records share it and have no table of
  // fixes, so the parser adds its own here.
  record.quick_fixes = quick_fixes_for(kind);
  keep_locked(LogLevel::Error, "[Parser] ", std::move(record), parser_errors_, print);
}

// Writes one summary line in place of the ones that were held back: a count of 7 for section ENUMS
// gives "[Parser] 7 more error(s) in the ENUMS section were kept but not printed". It changes
// neither the lists nor the error flag, and the count is the caller's word, not checked against
// parser_errors_.
void ErrorManager::log_reports_not_printed(std::string_view section, std::size_t count) {
  // A zero count returns before the lock is taken, so callers can call this unconditionally.
  if (count == 0) return;
  std::lock_guard lock(mutex_);
  write_log_locked(LogLevel::Error,
                   fmt::format("[Parser] {} more error(s) in the {} section were kept but not printed", count, section));
}

// Replaces whatever source was set before; there is no stack of sources. The manager shares
// ownership, so the text object stays alive while reports may still quote from it. A null pointer
// leaves the manager without a source.
void ErrorManager::set_report_source(std::shared_ptr<const SourceText> source) {
  std::lock_guard lock(mutex_);
  report_source_ = std::move(source);
}

// An empty result means that no report source is set, which differs from a line whose indent is
// zero. The lock covers the whole lookup, so the source cannot be replaced halfway.
std::optional<std::size_t> ErrorManager::indent_width(std::size_t line) const {
  std::lock_guard lock(mutex_);
  if (!report_source_) return std::nullopt;
  return report_source_->indent_width(line);
}

// Drops the source only if it is still the one the caller installed. If scope A sets its source, B
// then sets another and A ends first, the addresses differ and B's source stays. Clearing does not
// bring back an earlier source.
void ErrorManager::clear_report_source(const SourceText* source) {
  std::lock_guard lock(mutex_);
  if (report_source_.get() == source) report_source_.reset();
}

// Installs the text as the report source for the lifetime of this object. A null manager is
// allowed and makes the scope do nothing, so both the constructor and the destructor test for it.
ReportSourceScope::ReportSourceScope(SharedErrorManager manager, std::string_view text)
    : manager_(std::move(manager)), source_(std::make_shared<const SourceText>(text)) {
  if (manager_) manager_->set_report_source(source_);
}

// source_ is still held while this runs, so its address cannot have been reused by another source
// and the comparison in clear_report_source is reliable.
ReportSourceScope::~ReportSourceScope() {
  if (manager_) manager_->clear_report_source(source_.get());
}

// The printing entry point for semantic reports; it takes the lock and passes everything on. Its
// quiet counterpart, keep_semantic_error, differs in that it logs nothing and carries no
// suggestion.
void ErrorManager::report_semantic_error(SemanticErrorKind kind, std::string message, std::uint32_t line,
                                         std::uint32_t column, std::optional<std::string> section,
                                         std::optional<std::string> suggestion, std::optional<Position> earlier) {
  std::lock_guard lock(mutex_);
  keep_semantic_error_locked(kind, std::move(message), line, column, std::move(section), std::move(suggestion),
                             earlier, true);
}

void ErrorManager::keep_semantic_error(SemanticErrorKind kind, std::string message, std::uint32_t line,
                                       std::uint32_t column, std::optional<std::string> section,
                                       std::optional<Position> earlier) {
  std::lock_guard lock(mutex_);
  keep_semantic_error_locked(kind, std::move(message), line, column, std::move(section), std::nullopt, earlier,
                             false);
}

void ErrorManager::keep_semantic_error_locked(SemanticErrorKind kind, std::string message, std::uint32_t line,
                                              std::uint32_t column, std::optional<std::string> section,
                                              std::optional<std::string> suggestion, std::optional<Position> earlier,
                                              bool print) {
  auto record = record_of<SemanticErrorRecord>(kind, ErrorSeverity::Warning,
                                               fmt::format("QLSEM{:03}L{}C{}", number_of(kind), line, column),
                                               std::move(message), std::move(suggestion));
  record.line = line;
  record.column = column;
  record.section = std::move(section);
  record.earlier = earlier;
  keep_locked(LogLevel::Warning, "[Semantic] ", std::move(record), semantic_errors_, print);
}

void ErrorManager::report_import_error(ImportErrorKind kind, std::string message, std::string import_alias,
                                       std::optional<std::string> import_path,
                                       std::optional<std::string> resolved_path,
                                       std::optional<std::vector<std::string>> circular_chain, std::uint32_t line,
                                       std::uint32_t column, std::optional<std::string> suggestion,
                                       std::optional<Position> declaration, std::optional<std::string> importer,
                                       std::optional<std::string> declaring_file,
                                       std::vector<std::pair<std::string, std::uint32_t>> outer_importers) {
  std::lock_guard lock(mutex_);
  // Has to run before the moves below, since it reads the alias and the path. Any suggestion from
  // the caller is kept, even an empty string, because only an absent optional asks for the
  // default.
  if (!suggestion) suggestion = default_import_suggestion(kind, import_alias, import_path);
  // The code carries the kind alone, so a kind numbered 4 is IMP004 wherever it occurs; the
  // position is found in the line and column fields.
  auto record = record_of<ImportErrorRecord>(kind, halting_severity_locked(), fmt::format("IMP{:03}", number_of(kind)),
                                             std::move(message), std::move(suggestion));
  record.line = line;
  record.column = column;
  record.import_alias = std::move(import_alias);
  record.import_path = std::move(import_path);
  record.resolved_path = std::move(resolved_path);
  record.declaration = declaration;
  record.importer = std::move(importer);
  record.declaring_file = std::move(declaring_file);
  record.outer_importers = std::move(outer_importers);
  record.circular_chain = std::move(circular_chain);
  keep_locked(LogLevel::Error, "[Imports] ", std::move(record), import_errors_);
}

void ErrorManager::report_value_resolution_error(ValueResolutionErrorKind kind, std::string message,
                                                 std::uint32_t line, std::uint32_t column,
                                                 std::optional<std::string> section,
                                                 std::optional<std::string> variable,
                                                 std::optional<std::string> function,
                                                 std::optional<std::string> suggestion) {
  std::lock_guard lock(mutex_);
  // Filled field by field because this family has no quick_fixes_for overload. The severity stays
  // Error even when the mode is Halt.
  ValueResolutionErrorRecord record;
  record.severity = ErrorSeverity::Error;
  record.code = fmt::format("QLVAL{:03}L{}C{}", number_of(kind), line, column);
  record.message = std::move(message);
  record.suggestion = std::move(suggestion);
  record.kind = kind;
  record.line = line;
  record.column = column;
  record.section = std::move(section);
  record.variable = std::move(variable);
  record.function = std::move(function);
  keep_locked(LogLevel::Error, "[ValueResolution] ", std::move(record), value_resolution_errors_);
}

void ErrorManager::report_dlm_error(DLMErrorKind kind, std::string message, std::optional<std::string> library_path,
                                    std::optional<std::string> function, std::optional<std::string> suggestion,
                                    ErrorSeverity severity) {
  std::lock_guard lock(mutex_);
  // The severity comes from the caller here, but the log level below is Error regardless, so a
  // report passed in as a warning is still logged as an error. The code has no position: a kind
  // numbered 5 gives QLDLM005.
  auto record = record_of<DLMErrorRecord>(kind, severity, fmt::format("QLDLM{:03}", number_of(kind)), std::move(message),
                                          std::move(suggestion));
  record.library_path = std::move(library_path);
  record.function = std::move(function);
  keep_locked(LogLevel::Error, "[DLM] ", std::move(record), dlm_errors_);
}

void ErrorManager::report_binary_error(BinaryErrorType kind, std::string message, std::optional<std::string> file,
                                       std::optional<std::string> expected_version,
                                       std::optional<std::string> actual_version,
                                       std::optional<std::string> suggestion) {
  std::lock_guard lock(mutex_);
  // The severity is Error in every mode. The two versions are stored as given, without being
  // compared, so the caller decides whether they differ and which kind to report.
  auto record = record_of<BinaryErrorRecord>(kind, ErrorSeverity::Error, fmt::format("QLBIN{:03}", number_of(kind)),
                                             std::move(message), std::move(suggestion));
  record.file = std::move(file);
  record.expected_version = std::move(expected_version);
  record.actual_version = std::move(actual_version);
  keep_locked(LogLevel::Error, "[BinarySerialization] ", std::move(record), binary_errors_);
}

void ErrorManager::report_runtime_error(RuntimeErrorKind kind, std::string message,
                                        std::optional<std::string> function, std::vector<std::string> stack_trace,
                                        std::optional<std::string> suggestion) {
  std::lock_guard lock(mutex_);
  // The severity is Error in every mode, and the code has no position. The stack trace is stored
  // in the order the caller built it, and an empty one is accepted.
  auto record = record_of<RuntimeErrorRecord>(kind, ErrorSeverity::Error, fmt::format("QLRT{:03}", number_of(kind)),
                                              std::move(message), std::move(suggestion));
  record.function = std::move(function);
  record.stack_trace = std::move(stack_trace);
  keep_locked(LogLevel::Error, "[Runtime] ", std::move(record), runtime_errors_);
}

}  // namespace zelk
