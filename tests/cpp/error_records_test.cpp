// Text forms of the error records and names of the kinds: what users read on standard error.
#include "ErrorManager/error_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelk {
namespace {

// Pins the exact text that error records print and the number behind each listed kind name. The
// text tests fill records field by field, render them with to_string (or fmt and fmt_debug) and
// pass name, actual and expected text to expect_texts, which compares them whole, so a changed
// label, space or newline fails. The kind tests go the other way, casting integers to an enum and
// comparing the names. The tests share no state: the record helpers build a fresh value on each
// call.
struct TextCase {
  const char* name;
  std::string text;
  std::string expected;
};

void expect_texts(const std::vector<TextCase>& cases) {
  // EXPECT_EQ does not stop the loop, so one mismatch still lets the later cases run. The streamed
  // name is what tells the failing row apart.
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected) << c.name;
}

// Sets just what the header and message lines need and leaves the source line, marker and
// suggestion at their defaults. Tests add to their own returned copy, so a new field set here
// would show up in all the lexer cases.
LexerErrorRecord lexer_record() {
  LexerErrorRecord r;
  r.code = "QLL002L3C7";
  r.severity = ErrorSeverity::Fatal;
  r.kind = LexerErrorKind::InvalidNumericFormat;
  r.line = 3;
  r.column = 7;
  r.message = "bad number";
  return r;
}

ParserErrorRecord parser_record() {
  ParserErrorRecord r;
  r.code = "QL000L12C1";
  r.severity = ErrorSeverity::Error;
  r.kind = ParserErrorKind::UnexpectedToken;
  r.line = 12;
  r.column = 1;
  r.message = "unexpected ','";
  return r;
}

// Lexer and parser records: the source block appears only with a source line, and the
// marker line only under it; the parser adds its quick fixes last.
TEST(ErrorRecordText, LexerAndParser) {
  auto minimal = lexer_record();

  auto full = lexer_record();
  full.source_line = "x = 1.2.3";
  full.caret_line = "       ^--";
  full.suggestion = "Use one decimal point";

  // Expected to print exactly what the minimal record prints: a marker with no source line above
  // it is dropped, and no "Source:" heading appears.
  auto caret_without_source = lexer_record();
  caret_without_source.caret_line = "       ^--";

  auto source_without_caret = lexer_record();
  source_without_caret.source_line = "x = 1.2.3";

  auto parser_full = parser_record();
  parser_full.source_line = ", a";
  parser_full.caret_line = " ^--";
  parser_full.suggestion = "Remove it";
  parser_full.quick_fixes = {"Remove unexpected token", "Replace with expected token"};

  auto parser_caret_only = parser_record();
  parser_caret_only.caret_line = " ^--";

  // The to_string calls run while this list is built, so the records must be complete by here.
  // Adjacent literals join into one expected string, and each line of it, the last included, ends
  // in a newline.
  expect_texts({
      {"lexer minimal", minimal.to_string(),
       "[QLL002L3C7] Fatal: InvalidNumericFormat at line 3, column 7\n"
       "Message: bad number\n"},
      {"lexer full", full.to_string(),
       "[QLL002L3C7] Fatal: InvalidNumericFormat at line 3, column 7\n"
       "Message: bad number\n"
       "Source:\n"
       "x = 1.2.3\n"
       "       ^--\n"
       "Suggestion: Use one decimal point\n"},
      {"lexer caret without source", caret_without_source.to_string(),
       "[QLL002L3C7] Fatal: InvalidNumericFormat at line 3, column 7\n"
       "Message: bad number\n"},
      {"lexer source without caret", source_without_caret.to_string(),
       "[QLL002L3C7] Fatal: InvalidNumericFormat at line 3, column 7\n"
       "Message: bad number\n"
       "Source:\n"
       "x = 1.2.3\n"},
      {"parser full", parser_full.to_string(),
       "[QL000L12C1] Error: UnexpectedToken at line 12, column 1\n"
       "Message: unexpected ','\n"
       "Source:\n"
       ", a\n"
       " ^--\n"
       "Suggestion: Remove it\n"
       "Quick Fixes:\n"
       "  - Remove unexpected token\n"
       "  - Replace with expected token\n"},
      {"parser caret only, no fixes", parser_caret_only.to_string(),
       "[QL000L12C1] Error: UnexpectedToken at line 12, column 1\n"
       "Message: unexpected ','\n"},
  });
}

// The location line is left out only at 0, 0; with one coordinate 0 it shows the 0.
TEST(ErrorRecordText, SemanticAndValueResolution) {
  // Line, column, section and suggestion are left at their defaults, so the expected text is only
  // the header and the message. This also pins that the position starts out as 0, 0.
  SemanticErrorRecord bare;
  bare.code = "QLSEM004L0C0";
  bare.severity = ErrorSeverity::Warning;
  bare.kind = SemanticErrorKind::CircularDependency;
  bare.message = "cycle";

  auto full = bare;
  full.code = "QLSEM004L0C4";
  full.column = 4;
  full.section = "@DATA";
  full.suggestion = "Break it";
  full.quick_fixes = {"Break circular reference", "Restructure dependencies"};

  // Severity is not set, yet the expected header says "Error", so this case also pins the default
  // severity. The variable and function lines belong between the location and the message.
  ValueResolutionErrorRecord value;
  value.code = "QLVAL009L5C2";
  value.kind = ValueResolutionErrorKind::InvalidOperation;
  value.line = 5;
  value.column = 2;
  value.section = "@QUICKFUNCS";
  value.variable = "v";
  value.function = "f";
  value.message = "Recursion limit exceeded in 'f'";
  value.suggestion = "Check for infinite recursion";

  ValueResolutionErrorRecord value_bare;
  value_bare.code = "QLVAL000L0C0";
  value_bare.kind = ValueResolutionErrorKind::UndefinedVariable;
  // Function is set without a variable, which shows that the two lines are decided separately:
  // "Function: g" prints with no "Variable:" line before it.
  value_bare.function = "g";
  value_bare.message = "m";

  expect_texts({
      {"semantic at 0,0", bare.to_string(),
       "[QLSEM004L0C0] Warning: CircularDependency\n"
       "Message: cycle\n"},
      {"semantic full at 0,4", full.to_string(),
       "[QLSEM004L0C4] Warning: CircularDependency\n"
       "Section: @DATA\n"
       "Location: Line 0, Column 4\n"
       "Message: cycle\n"
       "Suggestion: Break it\n"
       "Quick Fixes:\n"
       "  - Break circular reference\n"
       "  - Restructure dependencies\n"},
      {"value resolution full", value.to_string(),
       "[QLVAL009L5C2] Error: InvalidOperation\n"
       "Section: @QUICKFUNCS\n"
       "Location: Line 5, Column 2\n"
       "Variable: v\n"
       "Function: f\n"
       "Message: Recursion limit exceeded in 'f'\n"
       "Suggestion: Check for infinite recursion\n"},
      {"value resolution function only", value_bare.to_string(),
       "[QLVAL000L0C0] Error: UndefinedVariable\n"
       "Function: g\n"
       "Message: m\n"},
  });
}

// Import records always show the alias; the cycle and the quick fixes use their own bullets.
TEST(ErrorRecordText, Import) {
  ImportErrorRecord full;
  full.code = "IMP002";
  full.severity = ErrorSeverity::Fatal;
  full.kind = ImportErrorKind::CircularDependency;
  full.line = 2;
  full.column = 1;
  full.import_alias = "utils";
  full.import_path = "./utils.qelscript";
  full.resolved_path = "/p/utils.qelscript";
  full.message = "cycle";
  // The chain names its first entry again at the end to close the cycle. Entries print in order
  // with repeats kept, so a.qelscript appears on two of the three arrow lines.
  full.circular_chain = std::vector<std::string>{"a.qelscript", "b.qelscript", "a.qelscript"};
  full.suggestion = "Break it";
  full.quick_fixes = {"Remove one of the imports in the cycle", "Extract shared code into a new file"};

  ImportErrorRecord empty_parts;
  empty_parts.code = "IMP099";
  // 99 is the number of GeneralError, reached here by a cast, and the header must print that name
  // rather than the number.
  empty_parts.kind = static_cast<ImportErrorKind>(99);
  empty_parts.message = "m";
  // A chain that is set but has no entries must not leave a bare "Circular Import Chain:" heading
  // behind.
  empty_parts.circular_chain = std::vector<std::string>{};

  expect_texts({
      {"import full", full.to_string(),
       "[IMP002] Fatal: CircularDependency\n"
       "Location: Line 2, Column 1\n"
       "Import Alias: utils\n"
       "Import Path: ./utils.qelscript\n"
       "Resolved Path: /p/utils.qelscript\n"
       "Message: cycle\n"
       "Circular Import Chain:\n"
       "  \u2192 a.qelscript\n"
       "  \u2192 b.qelscript\n"
       "  \u2192 a.qelscript\n"
       "Suggestion: Break it\n"
       "Quick Fixes:\n"
       "  \u2022 Remove one of the imports in the cycle\n"
       "  \u2022 Extract shared code into a new file\n"},
      {"import empty alias, empty chain, kind 99", empty_parts.to_string(),
       "[IMP099] Error: GeneralError\n"
       "Import Alias: \n"
       "Message: m\n"},
  });
}

// The full records fix the order of the optional lines, and the sparse ones show that unset fields
// leave no empty labels.
TEST(ErrorRecordText, DlmBinaryRuntime) {
  DLMErrorRecord dlm;
  dlm.code = "QLDLM003";
  dlm.severity = ErrorSeverity::Warning;
  dlm.kind = DLMErrorKind::LoadFailed;
  dlm.library_path = "/lib/x.so";
  dlm.function = "init";
  dlm.message = "m";
  dlm.suggestion = "s";
  dlm.quick_fixes = {"Check file permissions"};

  // Neither severity nor kind is set, so "Error: LibraryNotFound" comes from the defaults.
  // Reordering the enum or changing a default would show here.
  DLMErrorRecord dlm_bare;
  dlm_bare.code = "QLDLM000";
  dlm_bare.message = "m";

  BinaryErrorRecord binary;
  binary.code = "QLBIN003";
  binary.kind = BinaryErrorType::VersionMismatch;
  binary.file = "a.bin";
  binary.expected_version = "2";
  binary.actual_version = "1";
  binary.message = "m";
  binary.quick_fixes = {"Update QelScript to compatible version"};

  // Only the actual version is known. Its line must print without an "Expected Version:" line, and
  // the unset file name must leave no "File:" line.
  BinaryErrorRecord binary_actual_only;
  binary_actual_only.code = "QLBIN003";
  binary_actual_only.kind = BinaryErrorType::VersionMismatch;
  binary_actual_only.actual_version = "1";
  binary_actual_only.message = "m";

  RuntimeErrorRecord runtime;
  runtime.code = "QLRT005";
  runtime.kind = RuntimeErrorKind::InvalidOperation;
  runtime.function = "load";
  runtime.line = 4;
  runtime.column = 0;
  runtime.message = "m";
  // Frames print in vector order, so "at load" stands above "at main"; nothing sorts or reverses
  // them.
  runtime.stack_trace = {"load", "main"};
  runtime.suggestion = "s";
  runtime.quick_fixes = {"Verify operation is supported"};

  // Like the sparse library record, this leaves severity and kind alone and so pins their
  // defaults, Error and NullReference.
  RuntimeErrorRecord runtime_bare;
  runtime_bare.code = "QLRT000";
  runtime_bare.message = "m";

  expect_texts({
      {"dlm full", dlm.to_string(),
       "[QLDLM003] Warning: LoadFailed\n"
       "Library Path: /lib/x.so\n"
       "Function: init\n"
       "Message: m\n"
       "Suggestion: s\n"
       "Quick Fixes:\n"
       "  - Check file permissions\n"},
      {"dlm bare", dlm_bare.to_string(), "[QLDLM000] Error: LibraryNotFound\nMessage: m\n"},
      {"binary full", binary.to_string(),
       "[QLBIN003] Error: VersionMismatch\n"
       "File: a.bin\n"
       "Expected Version: 2\n"
       "Actual Version: 1\n"
       "Message: m\n"
       "Quick Fixes:\n"
       "  - Update QelScript to compatible version\n"},
      {"binary actual version only", binary_actual_only.to_string(),
       "[QLBIN003] Error: VersionMismatch\n"
       "Actual Version: 1\n"
       "Message: m\n"},
      {"runtime full", runtime.to_string(),
       "[QLRT005] Error: InvalidOperation\n"
       "Function: load\n"
       "Location: Line 4, Column 0\n"
       "Message: m\n"
       "Stack Trace:\n"
       "  at load\n"
       "  at main\n"
       "Suggestion: s\n"
       "Quick Fixes:\n"
       "  - Verify operation is supported\n"},
      {"runtime bare", runtime_bare.to_string(), "[QLRT000] Error: NullReference\nMessage: m\n"},
  });
}

// fmt appends, so a record can be written after other text in the same buffer.
TEST(ErrorRecordText, FmtAppends) {
  // The prefix is what makes the check work: if fmt assigned to the buffer instead of appending,
  // "[Lexer] " would be lost and the comparison would fail.
  std::string out = "[Lexer] ";
  lexer_record().fmt(out);
  EXPECT_EQ(out, "[Lexer] " + lexer_record().to_string());
}

// Unlike the records above, this error renders on a single line with no trailing newline.
TEST(BinarySerializationErrorText, TextAndDebugForms) {
  // Initializers go by position: type, message, location, position. Message and location both take
  // text, so swapping them would still compile and only the expected output would catch it.
  BinarySerializationError no_position{BinaryErrorType::CorruptedData, "bad tag", "section 2", std::nullopt};
  BinarySerializationError with_position{BinaryErrorType::InvalidHeader, "short", "header", Position{3, 9}};
  // A position of 0, 0 is not the same as none: it prints "(Unknown Position)", while std::nullopt
  // adds nothing after the message.
  BinarySerializationError unknown_position{BinaryErrorType::EncodingError, "m", "l", Position{0, 0}};
  std::string debug;
  with_position.fmt_debug(debug);
  std::string debug_none;
  // Holds a quote, a newline and a backslash, the characters whose escaping is checked. In the
  // debug form the newline becomes a backslash and an n, and the single backslash becomes two.
  BinarySerializationError quoted{BinaryErrorType::CorruptedData, "say \"hi\"\n", "a\\b", std::nullopt};
  quoted.fmt_debug(debug_none);

  expect_texts({
      // No trailing space when no position is known.
      {"no position", no_position.to_string(), "[CorruptedData] at section 2: bad tag"},
      {"with position", with_position.to_string(), "[InvalidHeader] at header: short (Line 3, Column 9)"},
      {"position 0,0", unknown_position.to_string(), "[EncodingError] at l: m (Unknown Position)"},
      {"debug with position", debug,
       "BinarySerializationError { error_type: InvalidHeader, message: \"short\", location: \"header\", "
       "position: Some(Position { line: 3, column: 9 }) }"},
      {"debug escapes texts, no position", debug_none,
       "BinarySerializationError { error_type: CorruptedData, message: \"say \\\"hi\\\"\\n\", location: "
       "\"a\\\\b\", position: None }"},
  });
}

// Kind names are printed in every header and kind numbers appear in every code, so each
// variant's name and its place in the order are checked.
template <class Kind>
void expect_names_in_order(const std::vector<const char*>& names) {
  // The list index is the enum value, so this suits only enums numbered from 0 without gaps. For
  // ErrorSeverity, i = 3 must give "Fatal". The loop ends with the list, so a variant added after
  // the last listed one goes unchecked until its name is added.
  for (std::size_t i = 0; i < names.size(); ++i) {
    // This compares characters only while to_string returns a string type; if it returned const
    // char*, EXPECT_EQ would compare pointers.
    EXPECT_EQ(to_string(static_cast<Kind>(i)), names[i]) << "value " << i;
  }
}

// Inserting a variant in the middle shifts the number of those after it, and one name may have
// different numbers: InvalidOperation is 6 for the parser, 12 for semantic errors, 9 for value
// resolution and 5 at run time.
TEST(ErrorKinds, NamesAndNumbers) {
  expect_names_in_order<ErrorSeverity>({"Info", "Warning", "Error", "Fatal"});
  expect_names_in_order<LexerErrorKind>({"InvalidCharacter", "UnterminatedString", "InvalidNumericFormat",
                                         "InvalidHexColor", "InvalidRegexLiteral", "AmbiguousPrefixedConstructor",
                                         "InvalidStaticCallPattern"});
  // "Other" is number 14 and not last; InvalidIdentifier and InvalidLiteral follow as 15 and 16,
  // so moving it to the end would renumber them.
  expect_names_in_order<ParserErrorKind>(
      {"UnexpectedToken", "MissingToken", "InvalidType", "DuplicateDefinition", "UndefinedReference",
       "TypeMismatch", "InvalidOperation", "UnsupportedFeature", "UnknownStaticObject", "UnknownStaticMethod",
       "UnknownInstanceMethod", "InvalidMethodSignature", "InvalidBuiltinCall", "SectionSyntaxError", "Other",
       "InvalidIdentifier", "InvalidLiteral"});
  expect_names_in_order<SemanticErrorKind>(
      {"UndefinedReference", "DuplicateDefinition", "TypeMismatch", "InvalidScope", "CircularDependency",
       "UnreachableCode", "MissingReturn", "InvalidEnumValue", "ScopeViolation", "InvalidConfiguration",
       "MissingRequiredSection", "IncompatibleTypes", "InvalidOperation", "ImportError", "CircularImport",
       "NamespaceNotFound", "ImportedFunctionNotFound", "ImportedEnumNotFound", "InvalidReference",
       "InvalidLiteral", "NameConflict"});
  expect_names_in_order<ValueResolutionErrorKind>(
      {"UndefinedVariable", "UndefinedFunction", "InvalidFunctionCall", "TypeMismatch", "InvalidArgument",
       "CircularReference", "DivisionByZero", "NullReference", "IndexOutOfBounds", "InvalidOperation",
       "UnsupportedOperation", "InvalidConversion", "ParameterCountMismatch", "MissingRequiredParameter",
       "InvalidEnumValue", "InvalidRegexPattern", "StaticMethodNotFound", "InstanceMethodNotFound",
       "PropertyNotFound", "InvalidPropertyAccess"});
  expect_names_in_order<RuntimeErrorKind>(
      {"NullReference", "IndexOutOfBounds", "DivisionByZero", "StackOverflow", "InvalidCast", "InvalidOperation",
       "ResourceNotFound", "PermissionDenied", "TimeoutExpired", "InvalidState", "NotImplemented",
       "UnsupportedOperation", "ExternalCallFailed", "MemoryAllocationFailed", "InvalidArgument",
       "AssertionFailed"});
  expect_names_in_order<DLMErrorKind>({"LibraryNotFound", "FunctionNotFound", "InvalidFunctionSignature",
                                       "LoadFailed", "InvocationFailed", "UnsupportedPlatform",
                                       "InvalidLibraryPath", "SecurityViolation", "VersionMismatch",
                                       "DependencyMissing", "KeyGenerationFailed", "KeyFileMissing",
                                       "ModuleExecutionFailed"});
  // VersionMismatch is 3 here but 8 among the library kinds, so a number means something only
  // together with its enum.
  expect_names_in_order<BinaryErrorType>({"SerializationFailed", "DeserializationFailed", "InvalidFormat",
                                          "VersionMismatch", "CorruptedData", "UnsupportedType",
                                          "CompressionFailed", "DecompressionFailed", "InvalidHeader",
                                          "ChecksumMismatch", "EncodingError", "BufferOverflow"});
}

// Import kinds carry explicit numbers with a gap before GeneralError.
TEST(ErrorKinds, ImportKindNumbers) {
  // Numbers are paired with names because expect_names_in_order counts from 0 without gaps, while
  // these start at 1 and jump from 12 to 99. The values between are not tested.
  const std::vector<std::pair<int, const char*>> cases = {
      {1, "FileNotFound"},   {2, "CircularDependency"},       {3, "InvalidPath"},
      {4, "ParseError"},     {5, "SemanticError"},            {6, "DuplicateAlias"},
      {7, "AliasConflict"},  {8, "InvalidExtension"},         {9, "CloudImportNotSupported"},
      {10, "HashVerificationFailed"}, {11, "SelfImport"},     {12, "EnhancementError"},
      {99, "GeneralError"},
  };
  for (const auto& [value, name] : cases) {
    EXPECT_EQ(to_string(static_cast<ImportErrorKind>(value)), name) << value;
  }
}

}  // namespace
}  // namespace zelk
