// The ErrorManager: its state, its log lines and its reports (codes, severities, quick fixes,
// default import suggestions), and its behaviour under concurrent use.
#include "ErrorManager/error_manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace zelk {
namespace {

/// Whether `time` has the form "HH:MM:SS.mmm" (digits at the digit places).
bool is_time_field(std::string_view time) {
  // A '0' marks a digit place and the other characters must match as they are. Ranges are not
  // checked, so "99:99:99.999" has the right form too.
  constexpr std::string_view kShape = "00:00:00.000";
  if (time.size() != kShape.size()) return false;
  for (std::size_t i = 0; i < time.size(); ++i) {
    const bool digit = time[i] >= '0' && time[i] <= '9';
    if (kShape[i] == '0' ? !digit : time[i] != kShape[i]) return false;
  }
  return true;
}

/// The message inside "ESC[{colour}m[HH:MM:SS.mmm] [{level}] {message}ESC[0m\n", or nothing
/// when the line is not framed that way.
std::optional<std::string> framed_message(std::string_view line, std::string_view colour, std::string_view level) {
  const std::string head = "\x1b[" + std::string(colour) + "m[";
  const std::string tail = "\x1b[0m\n";
  // Starts with the bracket that closes the time field, so the time is checked separately between
  // head and this part.
  const std::string level_part = "] [" + std::string(level) + "] ";
  constexpr std::size_t kTimeWidth = 12;  // "09:41:07.123"
  // This check comes first because the slices below rely on it: without it they could overlap or
  // start past the end. For "97" and "Info" the parts take 6 + 12 + 9 + 5 = 32 bytes, so a 32-byte
  // line is the shortest accepted and carries an empty message.
  if (line.size() < head.size() + kTimeWidth + level_part.size() + tail.size()) return std::nullopt;
  // The tail is compared at the very end of the input, not at the first line feed, so a message
  // may contain line feeds of its own.
  if (line.substr(0, head.size()) != head || line.substr(line.size() - tail.size()) != tail) return std::nullopt;
  if (!is_time_field(line.substr(head.size(), kTimeWidth))) return std::nullopt;
  if (line.substr(head.size() + kTimeWidth, level_part.size()) != level_part) return std::nullopt;
  const std::size_t start = head.size() + kTimeWidth + level_part.size();
  // What lies between the level and the tail. With "Info" the message starts at byte 27, and a
  // 35-byte line leaves 35 - 5 - 27 = 3 bytes.
  return std::string(line.substr(start, line.size() - tail.size() - start));
}

/// A manager whose log lines are collected instead of written to standard error.
class ManagerTest : public ::testing::Test {
 protected:
  ManagerTest() {
    // The view is copied into a string, as it need not outlive the call. The sink holds this
    // fixture's address, so the manager must not log after the fixture is gone. It takes no lock
    // either: the threaded test relies on the manager to call it from one thread at a time.
    manager->set_log_sink([this](std::string_view line) { lines.emplace_back(line); });
  }

  void set_mode(ErrorHandlingMode mode, DebugMode debug = DebugMode::Off) {
    // Starts from a default-constructed settings object, and configure replaces the whole set.
    // Calling this therefore also resets whatever other settings a test had made.
    ErrorManagerSettings settings;
    settings.error_handling = mode;
    settings.debug_mode = debug;
    manager->configure(std::move(settings));
  }

  /// The message of a collected line, after checking its frame: the colour, the time, the
  /// level, then the reset code and a line feed.
  static std::string message_of(const std::string& line, std::string_view colour, std::string_view level) {
    auto message = framed_message(line, colour, level);
    if (!message) {
      // ASSERT macros cannot be used in a function that returns a value, so a bad line is recorded
      // as a failure and the test goes on with an empty message.
      ADD_FAILURE() << "malformed line: " << line;
      return "";
    }
    return *message;
  }

  SharedErrorManager manager = ErrorManager::new_shared();
  // One entry per sink call. An entry can span several text lines, because a report's text form
  // contains line feeds.
  std::vector<std::string> lines;
};
// A fresh manager writes Info, Warning and Error lines but not Debug; configure with a debug
// mode other than Off adds Debug lines, and Off drops them again.
TEST_F(ManagerTest, LogLevelsFollowDebugMode) {
  manager->log_debug("d0");
  manager->log_info("i");
  manager->log_warning("w");
  manager->log_error("e");
  // "d0" is missing, so the three entries are the info, the warning and the error, in the order of
  // the calls.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(message_of(lines[0], "97", "Info"), "i");
  EXPECT_EQ(message_of(lines[1], "93", "Warning"), "w");
  EXPECT_EQ(message_of(lines[2], "91", "Error"), "e");

  // Regular and Verbose are both tried because either one must let Debug lines through. The final
  // switch to Off then shows that the level follows the latest configure and does not stick at the
  // lowest one set.
  set_mode(ErrorHandlingMode::Halt, DebugMode::Regular);
  manager->log_debug("d1");
  set_mode(ErrorHandlingMode::Halt, DebugMode::Verbose);
  manager->log_debug("d2");
  set_mode(ErrorHandlingMode::Halt, DebugMode::Off);
  manager->log_debug("d3");
  // Three lines from before plus "d1" and "d2"; "d3" would have been a sixth.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(message_of(lines[3], "90", "Debug"), "d1");
  EXPECT_EQ(message_of(lines[4], "90", "Debug"), "d2");
  EXPECT_EQ(manager->is_debug_enabled(), DebugMode::Off);
}

// The message is written unchanged, embedded line feeds included.
TEST_F(ManagerTest, WriteLogKeepsMessage) {
  // The message ends in a line feed of its own, which must survive in front of the reset code and
  // the line feed that the frame adds.
  manager->write_log(LogLevel::Warning, "two\nlines\n");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(message_of(lines[0], "93", "Warning"), "two\nlines\n");
}

/// Milliseconds since local midnight of `t`, as a log line's time field shows it.
long local_millis_of_day(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // Cutting to whole milliseconds first means that the seconds and the fraction come from the same
  // number and cannot disagree at a second's edge.
  const auto since_epoch = duration_cast<milliseconds>(t.time_since_epoch());
  const std::time_t seconds = static_cast<std::time_t>(duration_cast<std::chrono::seconds>(since_epoch).count());
  std::tm local{};
  localtime_r(&seconds, &local);
  // The broken-down time has no fraction, so the milliseconds are taken from the epoch count.
  // 09:41:07.123 gives ((9 * 60 + 41) * 60 + 7) * 1000 + 123 = 34867123.
  return ((local.tm_hour * 60L + local.tm_min) * 60 + local.tm_sec) * 1000 + since_epoch.count() % 1000;
}

/// The time field "HH:MM:SS.mmm" in milliseconds since midnight.
long millis_of_field(std::string_view field) {
  // The offsets 0, 3, 6 and 9 used below skip the two colons and the point. std::stol reads base
  // 10 by default, so a leading zero as in "09" does no harm.
  auto number = [&](std::size_t at, std::size_t width) { return std::stol(std::string(field.substr(at, width))); };
  return ((number(0, 2) * 60 + number(3, 2)) * 60 + number(6, 2)) * 1000 + number(9, 3);
}

// Each line shows the local wall-clock time at which it was written, to the millisecond, also
// when a thread's lines run on into the next second. The lines start just before a second
// ends and go on for a few milliseconds past it.
TEST_F(ManagerTest, LogTimeIsTheLocalTimeOfTheWrite) {
  using namespace std::chrono;
  const auto start = system_clock::now();
  // Aims at 3 ms before a full second. Adding 5 ms before rounding up keeps that target at least 2
  // ms in the future: from x.200 it is x.997, while from x.996 the sum is already in the next
  // second and the target becomes 997 ms of that one.
  std::this_thread::sleep_until(ceil<seconds>(start + milliseconds(5)) - milliseconds(3));
  // Counted from the actual wake-up, so the loop gets its 8 ms even if the sleep ran long. After a
  // punctual wake-up about 5 of them lie past the second's end.
  const auto until = system_clock::now() + milliseconds(8);
  std::size_t checked = 0;
  while (system_clock::now() < until) {
    // The write is bracketed by two clock readings cut to milliseconds in the same way as the
    // shown time, so the shown value has to lie between them, both ends included.
    const long before = local_millis_of_day(system_clock::now());
    lines.clear();
    manager->log_info("t");
    const long after = local_millis_of_day(system_clock::now());
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_EQ(message_of(lines[0], "97", "Info"), "t");
    // The count restarts at zero at midnight, which would make the bracket empty, so such a round
    // is skipped and not counted.
    if (after < before) continue;  // across midnight
    // The time field begins right after the six bytes of the colour code and opening bracket, and
    // is 12 characters wide.
    const long shown = millis_of_field(std::string_view(lines[0]).substr(std::string_view("\x1b[97m[").size(), 12));
    EXPECT_LE(before, shown) << lines[0];
    EXPECT_LE(shown, after) << lines[0];
    ++checked;
  }
  // Without this the test would pass even if no round had been compared.
  EXPECT_GT(checked, 0u);
}

TEST(ErrorManagerStderr, DefaultSinkWritesOneLineToStderr) {
  // No sink is set here, so the lines take the manager's default way out.
  auto manager = ErrorManager::new_shared();
  ::testing::internal::CaptureStderr();
  manager->log_error("to stderr");
  manager->log_debug("dropped");
  const std::string captured = ::testing::internal::GetCapturedStderr();
  // The whole captured text has to be a single framed line. A second line, such as the dropped
  // debug one, would either break the frame or end up inside the message.
  EXPECT_EQ(framed_message(captured, "91", "Error"), "to stderr") << captured;
}

// Codes: the kind's number padded to three digits; line and column unpadded.
TEST_F(ManagerTest, ReportCodes) {
  // The calls follow the order in which the lists are read back below, family by family, so the
  // expected codes can be read alongside them. The positions are picked to show zero, one-digit
  // and longer numbers without padding.
  manager->report_lexer_error(LexerErrorKind::InvalidNumericFormat, "m", 3, 7);
  manager->report_parser_error(ParserErrorKind::UnexpectedToken, "m", 12, 1);
  manager->report_parser_error(ParserErrorKind::InvalidLiteral, "m", 1234, 56);
  manager->report_semantic_error(SemanticErrorKind::CircularDependency, "m", 0, 0);
  manager->report_semantic_error(SemanticErrorKind::NameConflict, "m", 8, 9);
  // A position is given here, yet the expected code is plain "IMP099". Import, DLM, binary and
  // runtime codes carry no line or column, whereas lexer, parser, semantic and value resolution
  // codes do.
  manager->report_import_error(ImportErrorKind::GeneralError, "m", "a", std::nullopt, std::nullopt, std::nullopt, 4,
                               5);
  manager->report_import_error(ImportErrorKind::FileNotFound, "m", "a", std::nullopt, std::nullopt, std::nullopt, 0,
                               0);
  manager->report_value_resolution_error(ValueResolutionErrorKind::InvalidOperation, "m", 5, 2);
  manager->report_dlm_error(DLMErrorKind::LoadFailed, "m", std::nullopt, std::nullopt, std::nullopt,
                            ErrorSeverity::Error);
  manager->report_binary_error(BinaryErrorType::BufferOverflow, "m");
  manager->report_runtime_error(RuntimeErrorKind::AssertionFailed, "m", std::nullopt, {});

  std::vector<std::string> codes;
  for (const auto& r : manager->lexer_errors()) codes.push_back(r.code);
  for (const auto& r : manager->parser_errors()) codes.push_back(r.code);
  for (const auto& r : manager->semantic_errors()) codes.push_back(r.code);
  for (const auto& r : manager->import_errors()) codes.push_back(r.code);
  for (const auto& r : manager->value_resolution_errors()) codes.push_back(r.code);
  for (const auto& r : manager->dlm_errors()) codes.push_back(r.code);
  for (const auto& r : manager->binary_errors()) codes.push_back(r.code);
  for (const auto& r : manager->runtime_errors()) codes.push_back(r.code);
  EXPECT_EQ(codes, (std::vector<std::string>{"QLL002L3C7", "QL000L12C1", "QL016L1234C56", "QLSEM004L0C0",
                                             "QLSEM020L8C9", "IMP099", "IMP001", "QLVAL009L5C2", "QLDLM003",
                                             "QLBIN011", "QLRT015"}));
}

// The marker line needs both a source line and a column above 0; it is one space per column
// then "^--".
TEST_F(ManagerTest, CaretLine) {
  // Under Halt these records would be Fatal, and the texts expected below say "Error".
  set_mode(ErrorHandlingMode::Continue);
  // The four reports cover the combinations: source line with column 0, source line with a column,
  // a column without source line, and both again with a suggestion added.
  manager->report_lexer_error(LexerErrorKind::InvalidCharacter, "m", 1, 0, std::nullopt, "a $ b");
  manager->report_lexer_error(LexerErrorKind::InvalidCharacter, "m", 1, 3, std::nullopt, "a $ b");
  manager->report_parser_error(ParserErrorKind::Other, "m", 1, 5);
  manager->report_parser_error(ParserErrorKind::Other, "m", 1, 2, "fix", "x y");

  const auto lexer = manager->lexer_errors();
  const auto parser = manager->parser_errors();
  ASSERT_EQ(lexer.size(), 2u);
  ASSERT_EQ(parser.size(), 2u);
  EXPECT_EQ(lexer[0].caret_line, std::nullopt);
  // Without a usable column the source line is still shown and just the marker line is left out.
  EXPECT_EQ(lexer[0].to_string(),
            "[QLL000L1C0] Error: InvalidCharacter at line 1, column 0\nMessage: m\nSource:\na $ b\n");
  // Column 3 gives three spaces before the marker.
  EXPECT_EQ(lexer[1].caret_line, "   ^--");
  EXPECT_EQ(parser[0].source_line, std::nullopt);
  EXPECT_EQ(parser[0].caret_line, std::nullopt);
  EXPECT_EQ(parser[1].to_string(),
            "[QL014L1C2] Error: Other at line 1, column 2\nMessage: m\nSource:\nx y\n  ^--\nSuggestion: fix\n");
}

// Without a source line of its own, a parser report quotes its line from the report source
// while one is set: the line as written (a '\r' before the line feed dropped), one space in,
// cut at the cap without splitting a UTF-8 sequence; nothing for an empty or missing line or
// a column beyond the cap. A line a caller gives is capped by the same rule.
TEST_F(ManagerTest, ParserReportsQuoteTheReportSource) {
  set_mode(ErrorHandlingMode::Continue);
  std::string wide;
  // One two-byte character per byte of the cap makes this line twice as long as the cap, so it has
  // to be cut.
  for (std::size_t i = 0; i < kMaxSourceExcerptBytes; ++i) wide += "\u00e9";  // two bytes each
  const std::string source = "a = \"x\" // c\r\n\n" + wide + "\nlast";
  struct Case {
    // Line and column passed to the report, and the excerpt the record should hold, with nullopt
    // for none.
    std::size_t line, column;
    std::optional<std::string> quoted;
  };
  const Case cases[] = {
      {1, 9, " a = \"x\" // c"},
      {2, 1, std::nullopt},
      {3, 1, " " + wide.substr(0, kMaxSourceExcerptBytes - 2)},
      {3, kMaxSourceExcerptBytes + 1, std::nullopt},
      {4, 2, " last"},
      {5, 1, std::nullopt},
      {0, 1, std::nullopt},
  };
  {
    // The source is set for as long as this object lives. The enclosing block exists to end it
    // before the last report of the test.
    const ReportSourceScope scope(manager, source);
    for (const Case& c : cases) manager->report_parser_error(ParserErrorKind::Other, "m", c.line, c.column);
    // A line passed by the caller wins over the report source and is stored without the extra
    // leading space.
    manager->report_parser_error(ParserErrorKind::Other, "m", 1, 1, std::nullopt, "given");
    // Single-byte characters can be cut exactly at the cap, so the full cap is kept here, unlike
    // in the two-byte row above.
    manager->report_parser_error(ParserErrorKind::Other, "m", 1, 1, std::nullopt, std::string(5000, 'g'));
  }
  manager->report_parser_error(ParserErrorKind::Other, "m", 1, 1);

  const auto records = manager->parser_errors();
  ASSERT_EQ(records.size(), std::size(cases) + 3);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(records[i].source_line, cases[i].quoted) << cases[i].line << ':' << cases[i].column;
    // The marker line comes and goes with the excerpt; a record must not have one without the
    // other.
    EXPECT_EQ(records[i].caret_line.has_value(), cases[i].quoted.has_value());
  }
  EXPECT_EQ(records[std::size(cases)].source_line, "given");
  EXPECT_EQ(records[std::size(cases) + 1].source_line, std::string(kMaxSourceExcerptBytes, 'g'));
  // The scope has ended: nothing is quoted any more.
  EXPECT_EQ(records.back().source_line, std::nullopt);
}

// A record kept past a section's printing cap is listed like any other but writes no line;
// the one line that counts them is written only for a count above zero.
TEST_F(ManagerTest, RecordsKeptWithoutPrinting) {
  set_mode(ErrorHandlingMode::Continue);
  // Takes the same route into the list as a printed report, with the usual code, and the lines
  // collected so far must stay empty.
  manager->keep_parser_error(ParserErrorKind::Other, "quiet", 2, 3);
  EXPECT_TRUE(lines.empty());
  ASSERT_EQ(manager->parser_errors().size(), 1u);
  EXPECT_EQ(manager->parser_errors()[0].code, "QL014L2C3");
  // A record that was not printed still counts as an error, so callers that test this flag do not
  // miss it.
  EXPECT_TRUE(manager->has_errors());
  // Zero must write nothing, which lets a caller pass its count without testing it first.
  manager->log_reports_not_printed("ENUMS", 0);
  EXPECT_TRUE(lines.empty());
  manager->log_reports_not_printed("ENUMS", 7);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(message_of(lines[0], "91", "Error"),
            "[Parser] 7 more error(s) in the ENUMS section were kept but not printed");
}

// Lexer, parser and import records are Fatal under Halt and Error otherwise; the other
// families have fixed severities, except DLM, which keeps the caller's.
TEST_F(ManagerTest, Severities) {
  struct Case {
    ErrorHandlingMode mode;
    ErrorSeverity expected;
  };
  for (const auto& c : {Case{ErrorHandlingMode::Halt, ErrorSeverity::Fatal},
                        Case{ErrorHandlingMode::Continue, ErrorSeverity::Error},
                        Case{ErrorHandlingMode::Recover, ErrorSeverity::Error}}) {
    // Records are read with at(0) below, so those of the previous mode have to go first.
    manager->clear();
    set_mode(c.mode);
    manager->report_lexer_error(LexerErrorKind::InvalidHexColor, "m", 1, 1);
    manager->report_parser_error(ParserErrorKind::Other, "m", 1, 1);
    manager->report_import_error(ImportErrorKind::SelfImport, "m", "a", std::nullopt, std::nullopt, std::nullopt,
                                 0, 0);
    const auto lexer = manager->lexer_errors().at(0);
    EXPECT_EQ(lexer.severity, c.expected) << to_string(c.mode);
    EXPECT_EQ(manager->parser_errors().at(0).severity, c.expected) << to_string(c.mode);
    EXPECT_EQ(manager->import_errors().at(0).severity, c.expected) << to_string(c.mode);
    // The severity is checked in the text form as well as in the field, because log lines are made
    // from that text.
    EXPECT_TRUE(lexer.to_string().starts_with("[QLL003L1C1] " + std::string(to_string(c.expected)) +
                                              ": InvalidHexColor at"))
        << lexer.to_string();
  }

  // The mode is still Recover from the last round. These families had no records in the loop, so
  // at(0) finds the ones made here.
  manager->report_semantic_error(SemanticErrorKind::TypeMismatch, "m", 1, 1);
  manager->report_value_resolution_error(ValueResolutionErrorKind::TypeMismatch, "m", 1, 1);
  manager->report_binary_error(BinaryErrorType::InvalidHeader, "m");
  manager->report_runtime_error(RuntimeErrorKind::InvalidState, "m", std::nullopt, {});
  // The same kind is reported with two different severities, which shows that the value comes from
  // the caller and not from the kind.
  manager->report_dlm_error(DLMErrorKind::KeyFileMissing, "m", std::nullopt, std::nullopt, std::nullopt,
                            ErrorSeverity::Info);
  manager->report_dlm_error(DLMErrorKind::KeyFileMissing, "m", std::nullopt, std::nullopt, std::nullopt,
                            ErrorSeverity::Fatal);
  EXPECT_EQ(manager->semantic_errors().at(0).severity, ErrorSeverity::Warning);
  EXPECT_EQ(manager->value_resolution_errors().at(0).severity, ErrorSeverity::Error);
  EXPECT_EQ(manager->binary_errors().at(0).severity, ErrorSeverity::Error);
  EXPECT_EQ(manager->runtime_errors().at(0).severity, ErrorSeverity::Error);
  EXPECT_EQ(manager->dlm_errors().at(0).severity, ErrorSeverity::Info);
  EXPECT_EQ(manager->dlm_errors().at(1).severity, ErrorSeverity::Fatal);
}

// One log line per report: the family prefix and the record's whole text form, at the
// family's level. Semantic reports are logged as warnings, all others as errors.
TEST_F(ManagerTest, ReportLogLines) {
  // No mode is set in this test, and the text expected below says "Fatal", so a fresh manager
  // behaves as it does under Halt.
  manager->report_lexer_error(LexerErrorKind::InvalidNumericFormat, "bad", 3, 7, "fix", "x = 1.2.3");
  manager->report_semantic_error(SemanticErrorKind::InvalidLiteral, "lit", 0, 0, "@DATA");
  manager->report_import_error(ImportErrorKind::ParseError, "m", "u", "./u.qelscript", std::nullopt, std::nullopt,
                               1, 1);
  manager->report_value_resolution_error(ValueResolutionErrorKind::InvalidOperation, "v", 0, 0);
  manager->report_dlm_error(DLMErrorKind::LoadFailed, "d", std::nullopt, std::nullopt, std::nullopt,
                            ErrorSeverity::Warning);
  manager->report_binary_error(BinaryErrorType::EncodingError, "b");
  manager->report_runtime_error(RuntimeErrorKind::NotImplemented, "r", "f", {"f"});
  // The lines come out in the order of the calls, so the parser line is the last one although
  // other tests list that family second.
  manager->report_parser_error(ParserErrorKind::Other, "p", 1, 1);
  ASSERT_EQ(lines.size(), 8u);

  // Comparing with the record's own text ties the log line to the stored record. The literal check
  // that follows pins down the text itself, which the first comparison could not do if both were
  // wrong in the same way.
  EXPECT_EQ(message_of(lines[0], "91", "Error"), "[Lexer] " + manager->lexer_errors()[0].to_string());
  EXPECT_EQ(message_of(lines[0], "91", "Error"),
            "[Lexer] [QLL002L3C7] Fatal: InvalidNumericFormat at line 3, column 7\n"
            "Message: bad\nSource:\nx = 1.2.3\n       ^--\nSuggestion: fix\n");
  // The one line here at warning level and in its colour; the record's own severity is Warning
  // too.
  EXPECT_EQ(message_of(lines[1], "93", "Warning"), "[Semantic] " + manager->semantic_errors()[0].to_string());
  EXPECT_EQ(message_of(lines[2], "91", "Error"), "[Imports] " + manager->import_errors()[0].to_string());
  EXPECT_EQ(message_of(lines[3], "91", "Error"),
            "[ValueResolution] " + manager->value_resolution_errors()[0].to_string());
  EXPECT_EQ(message_of(lines[4], "91", "Error"), "[DLM] " + manager->dlm_errors()[0].to_string());
  EXPECT_EQ(message_of(lines[5], "91", "Error"), "[BinarySerialization] " + manager->binary_errors()[0].to_string());
  EXPECT_EQ(message_of(lines[6], "91", "Error"), "[Runtime] " + manager->runtime_errors()[0].to_string());
  EXPECT_EQ(message_of(lines[7], "91", "Error"), "[Parser] " + manager->parser_errors()[0].to_string());
}

// The recursion-limit report of the function interpreter, field by field.
TEST_F(ManagerTest, ValueResolutionRecursionReport) {
  // The arguments after the position are the section, an optional one left empty here, the
  // function and the suggestion. The empty one leaves no trace in the text below, not even a blank
  // line.
  manager->report_value_resolution_error(ValueResolutionErrorKind::InvalidOperation,
                                         "Recursion limit exceeded in 'fib'", 7, 3, "@QUICKFUNCS", std::nullopt,
                                         "fib", "Check for infinite recursion");
  EXPECT_EQ(manager->value_resolution_errors().at(0).to_string(),
            "[QLVAL009L7C3] Error: InvalidOperation\n"
            "Section: @QUICKFUNCS\n"
            "Location: Line 7, Column 3\n"
            "Function: fib\n"
            "Message: Recursion limit exceeded in 'fib'\n"
            "Suggestion: Check for infinite recursion\n");
}

// A runtime report has no position, so no location line.
TEST_F(ManagerTest, RuntimeReportHasNoPosition) {
  // The stack is printed in the order given, one "at" line per entry, and is independent of the
  // function argument, which has its own line.
  manager->report_runtime_error(RuntimeErrorKind::TimeoutExpired, "slow", "load", {"load", "main"});
  const auto record = manager->runtime_errors().at(0);
  EXPECT_EQ(record.line, 0u);
  EXPECT_EQ(record.column, 0u);
  // Quick fixes appear as the last block of the text form. The report in the test above has none
  // and shows no heading for them.
  EXPECT_EQ(record.to_string(),
            "[QLRT008] Error: TimeoutExpired\nFunction: load\nMessage: slow\nStack Trace:\n  at load\n  at main\n"
            "Quick Fixes:\n  - Increase timeout value\n  - Check for blocking operations\n");
}

using Fixes = std::vector<std::string>;

// Every family's standard quick fixes, and a few kinds that have none.
TEST_F(ManagerTest, QuickFixes) {
  // The actual list is already filled in when the row is built, so the row stays valid whatever is
  // reported afterwards.
  struct Case {
    const char* name;
    Fixes actual;
    Fixes expected;
  };
  // Reports one error of the given kind and returns the fixes of the newest record. It has to be
  // back(), as earlier rows have left their records in the same list; the other helpers work
  // alike.
  auto parser = [&](ParserErrorKind kind) {
    manager->report_parser_error(kind, "m", 1, 1);
    return manager->parser_errors().back().quick_fixes;
  };
  auto semantic = [&](SemanticErrorKind kind) {
    manager->report_semantic_error(kind, "m", 1, 1);
    return manager->semantic_errors().back().quick_fixes;
  };
  auto import = [&](ImportErrorKind kind) {
    manager->report_import_error(kind, "m", "a", std::nullopt, std::nullopt, std::nullopt, 1, 1);
    return manager->import_errors().back().quick_fixes;
  };
  // The severity is the same in all calls, since the rows vary just the kind.
  auto dlm = [&](DLMErrorKind kind) {
    manager->report_dlm_error(kind, "m", std::nullopt, std::nullopt, std::nullopt, ErrorSeverity::Error);
    return manager->dlm_errors().back().quick_fixes;
  };
  auto binary = [&](BinaryErrorType kind) {
    manager->report_binary_error(kind, "m");
    return manager->binary_errors().back().quick_fixes;
  };
  auto runtime = [&](RuntimeErrorKind kind) {
    manager->report_runtime_error(kind, "m", std::nullopt, {});
    return manager->runtime_errors().back().quick_fixes;
  };
  auto value = [&](ValueResolutionErrorKind kind) {
    manager->report_value_resolution_error(kind, "m", 1, 1);
    return manager->value_resolution_errors().back().quick_fixes;
  };

  // Building this table is what makes the reports: the helper calls run while the rows are
  // constructed, from top to bottom. Rows with an empty list check that a kind without standard
  // fixes gets none, not a generic text.
  const std::vector<Case> cases = {
      {"parser UnexpectedToken", parser(ParserErrorKind::UnexpectedToken),
       {"Remove unexpected token", "Replace with expected token"}},
      {"parser MissingToken", parser(ParserErrorKind::MissingToken),
       {"Insert missing token", "Check surrounding syntax"}},
      {"parser UnknownStaticObject", parser(ParserErrorKind::UnknownStaticObject),
       {"Use Math, DateTime, Array, Random, or Enum", "Check object name spelling"}},
      {"parser UnknownStaticMethod", parser(ParserErrorKind::UnknownStaticMethod),
       {"Check available methods for this object", "Verify method name spelling"}},
      {"parser SectionSyntaxError", parser(ParserErrorKind::SectionSyntaxError),
       {"Check section syntax in documentation", "Verify parentheses and commas"}},
      {"parser InvalidType", parser(ParserErrorKind::InvalidType), {}},
      {"semantic UndefinedReference", semantic(SemanticErrorKind::UndefinedReference),
       {"Check if identifier is defined before use", "Verify spelling of identifier", "Check scope visibility"}},
      {"semantic DuplicateDefinition", semantic(SemanticErrorKind::DuplicateDefinition),
       {"Use a different name", "Remove duplicate definition"}},
      {"semantic TypeMismatch", semantic(SemanticErrorKind::TypeMismatch),
       {"Check expected type", "Add type conversion"}},
      {"semantic InvalidScope", semantic(SemanticErrorKind::InvalidScope),
       {"Check function scope declaration", "Verify scope matches usage location"}},
      {"semantic CircularDependency", semantic(SemanticErrorKind::CircularDependency),
       {"Break circular reference", "Restructure dependencies"}},
      {"semantic UnreachableCode", semantic(SemanticErrorKind::UnreachableCode),
       {"Remove unreachable code", "Fix control flow logic"}},
      {"semantic MissingReturn", semantic(SemanticErrorKind::MissingReturn),
       {"Add return statement", "Ensure all code paths return"}},
      {"semantic InvalidEnumValue", semantic(SemanticErrorKind::InvalidEnumValue),
       {"Check enum definition in @ENUMS", "Use valid enum member"}},
      {"semantic ScopeViolation", semantic(SemanticErrorKind::ScopeViolation),
       {"Check function scope matches call location", "Make function globally accessible"}},
      {"semantic NameConflict", semantic(SemanticErrorKind::NameConflict), {}},
      {"import FileNotFound", import(ImportErrorKind::FileNotFound),
       {"Check file path spelling", "Verify file exists in expected location",
        "Use relative paths from importing file"}},
      {"import CircularDependency", import(ImportErrorKind::CircularDependency),
       {"Remove one of the imports in the cycle", "Extract shared code into a new file",
        "Restructure dependencies to avoid cycle"}},
      {"import InvalidPath", import(ImportErrorKind::InvalidPath),
       {"Use forward slashes (/) in paths", "Ensure path ends with .qelscript",
        "Use relative paths instead of absolute"}},
      {"import DuplicateAlias", import(ImportErrorKind::DuplicateAlias),
       {"Rename one of the import aliases", "Remove duplicate import if not needed"}},
      {"import AliasConflict", import(ImportErrorKind::AliasConflict),
       {"Choose a different alias name", "Avoid names that conflict with built-ins"}},
      {"import InvalidExtension", import(ImportErrorKind::InvalidExtension), {"Add .qelscript extension to path"}},
      {"import SelfImport", import(ImportErrorKind::SelfImport), {"Remove this import declaration"}},
      {"import ParseError", import(ImportErrorKind::ParseError), {}},
      {"dlm InvalidFunctionSignature", dlm(DLMErrorKind::InvalidFunctionSignature),
       {"Check parameter types match", "Verify return type is correct", "Review library API documentation"}},
      {"dlm LoadFailed", dlm(DLMErrorKind::LoadFailed),
       {"Check library is compatible with platform", "Verify all dependencies are available",
        "Check file permissions"}},
      {"dlm UnsupportedPlatform", dlm(DLMErrorKind::UnsupportedPlatform),
       {"Use platform-specific library", "Check library supports current OS"}},
      {"dlm InvalidLibraryPath", dlm(DLMErrorKind::InvalidLibraryPath),
       {"Use absolute path", "Check path separators", "Verify path format"}},
      {"dlm SecurityViolation", dlm(DLMErrorKind::SecurityViolation),
       {"Library blocked by security policy", "Update security settings"}},
      {"dlm LibraryNotFound", dlm(DLMErrorKind::LibraryNotFound), {}},
      {"binary SerializationFailed", binary(BinaryErrorType::SerializationFailed),
       {"Check data types are serializable", "Verify data structure is valid"}},
      {"binary DeserializationFailed", binary(BinaryErrorType::DeserializationFailed),
       {"Check file is not corrupted", "Verify file format is correct", "Try regenerating the file"}},
      {"binary InvalidFormat", binary(BinaryErrorType::InvalidFormat),
       {"Check file has correct extension (.qelscript.bin)", "Verify file is a valid QelScript binary"}},
      {"binary VersionMismatch", binary(BinaryErrorType::VersionMismatch),
       {"Update QelScript to compatible version", "Regenerate binary from source .qelscript file"}},
      {"binary CorruptedData", binary(BinaryErrorType::CorruptedData),
       {"Restore from backup", "Regenerate binary from source", "Check file integrity"}},
      {"binary CompressionFailed", binary(BinaryErrorType::CompressionFailed),
       {"Check available memory", "Reduce data size"}},
      {"binary DecompressionFailed", binary(BinaryErrorType::DecompressionFailed),
       {"Check file is not corrupted", "Verify compression format"}},
      {"binary ChecksumMismatch", binary(BinaryErrorType::ChecksumMismatch),
       {"File may be corrupted or modified", "Regenerate from source"}},
      {"binary UnsupportedType", binary(BinaryErrorType::UnsupportedType), {}},
      {"runtime InvalidOperation", runtime(RuntimeErrorKind::InvalidOperation),
       {"Verify operation is supported", "Check operand types"}},
      {"runtime ResourceNotFound", runtime(RuntimeErrorKind::ResourceNotFound),
       {"Check resource path", "Verify resource exists"}},
      {"runtime PermissionDenied", runtime(RuntimeErrorKind::PermissionDenied),
       {"Check file/resource permissions", "Run with appropriate privileges"}},
      {"runtime TimeoutExpired", runtime(RuntimeErrorKind::TimeoutExpired),
       {"Increase timeout value", "Check for blocking operations"}},
      {"runtime NullReference", runtime(RuntimeErrorKind::NullReference), {}},
      {"value resolution has none", value(ValueResolutionErrorKind::InvalidOperation), {}},
  };
  // EXPECT and not ASSERT, so one wrong list does not hide the others; the name tells which row
  // failed.
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

// Without a suggestion an import report uses its kind's default, naming the path ("unknown"
// when there is none) or the alias; a given suggestion is kept unchanged.
TEST_F(ManagerTest, DefaultImportSuggestions) {
  // There is no field for the alias because the loop passes "lib" for each row.
  struct Case {
    ImportErrorKind kind;
    std::optional<std::string> path;
    std::string expected;
  };
  const std::optional<std::string> path = "./lib.qelscript";
  const std::vector<Case> cases = {
      {ImportErrorKind::FileNotFound, path,
       "Check that the file path './lib.qelscript' is correct and the file exists. Paths are resolved relative "
       "to the importing file's directory."},
      {ImportErrorKind::FileNotFound, std::nullopt,
       "Check that the file path 'unknown' is correct and the file exists. Paths are resolved relative to the "
       "importing file's directory."},
      {ImportErrorKind::CircularDependency, path,
       "Remove the circular import chain to break the cycle. Consider extracting shared code into a separate "
       "utility file."},
      {ImportErrorKind::InvalidPath, path,
       "Import paths must use forward slashes (/) and end with .qelscript extension. Use relative paths (e.g., "
       "'../shared/utils.qelscript') instead of absolute paths."},
      {ImportErrorKind::ParseError, path,
       "Fix syntax errors in the imported file './lib.qelscript' before importing it."},
      {ImportErrorKind::SemanticError, std::nullopt,
       "Fix semantic errors in the imported file 'unknown' before importing it."},
      {ImportErrorKind::DuplicateAlias, path,
       "Import alias 'lib' is already used. Choose a different alias or remove the duplicate import."},
      {ImportErrorKind::AliasConflict, path,
       "Import alias 'lib' conflicts with a built-in name or existing symbol. Choose a different alias that "
       "doesn't conflict."},
      {ImportErrorKind::InvalidExtension, path,
       "Import path must end with .qelscript extension. QelScript only supports importing .qelscript files."},
      {ImportErrorKind::CloudImportNotSupported, path,
       "Cloud imports (from_cloud) are not yet implemented in v1.0.0. Use local file imports (from) instead."},
      {ImportErrorKind::HashVerificationFailed, path,
       "The imported file's hash does not match the expected hash. The file may have been modified or "
       "corrupted."},
      {ImportErrorKind::SelfImport, path, "A file cannot import itself. Remove this import declaration."},
      {ImportErrorKind::EnhancementError, path,
       "AST enhancement failed for imported file './lib.qelscript'. Check for issues with parameter defaults in "
       "the imported file."},
      {ImportErrorKind::GeneralError, path, "Import resolution failed for 'lib' from './lib.qelscript'."},
      {ImportErrorKind::GeneralError, std::nullopt, "Import resolution failed for 'lib' from 'unknown'."},
  };
  for (const auto& c : cases) {
    manager->report_import_error(c.kind, "m", "lib", c.path, std::nullopt, std::nullopt, 0, 0);
    // Each report adds to the same list, so the newest record is the one that belongs to this row.
    EXPECT_EQ(manager->import_errors().back().suggestion, c.expected) << to_string(c.kind);
  }

  // Uses a kind that has a default text, which must give way completely and not be appended.
  manager->report_import_error(ImportErrorKind::FileNotFound, "m", "lib", path, std::nullopt, std::nullopt, 0, 0,
                               "Look in ./vendor");
  EXPECT_EQ(manager->import_errors().back().suggestion, "Look in ./vendor");
}

// should_halt needs both a report and Halt; clear resets the errors but keeps settings and
// the log level.
TEST_F(ManagerTest, HasErrorsShouldHaltAndClear) {
  EXPECT_FALSE(manager->has_errors());
  EXPECT_FALSE(manager->should_halt());

  // Both modes that go on after an error are tried; the clear at the end of each round makes the
  // next one start without errors.
  for (auto mode : {ErrorHandlingMode::Continue, ErrorHandlingMode::Recover}) {
    set_mode(mode);
    manager->report_parser_error(ParserErrorKind::Other, "m", 1, 1);
    EXPECT_TRUE(manager->has_errors()) << to_string(mode);
    EXPECT_FALSE(manager->should_halt()) << to_string(mode);
    manager->clear();
  }

  // A semantic report is only a warning, yet it counts as an error.
  set_mode(ErrorHandlingMode::Halt, DebugMode::Regular);
  // Chosen because its severity is only Warning: the halt decision depends on a report having been
  // made, not on how severe it is.
  manager->report_semantic_error(SemanticErrorKind::TypeMismatch, "m", 1, 1);
  EXPECT_TRUE(manager->has_errors());
  EXPECT_TRUE(manager->should_halt());

  // Together with the semantic report above, these leave a record in seven of the eight lists
  // before clear. The parser list was filled and emptied in the loop.
  manager->report_lexer_error(LexerErrorKind::InvalidCharacter, "m", 1, 1);
  manager->report_import_error(ImportErrorKind::SelfImport, "m", "a", std::nullopt, std::nullopt, std::nullopt, 0,
                               0);
  manager->report_dlm_error(DLMErrorKind::LoadFailed, "m", std::nullopt, std::nullopt, std::nullopt,
                            ErrorSeverity::Info);
  manager->report_binary_error(BinaryErrorType::InvalidHeader, "m");
  manager->report_runtime_error(RuntimeErrorKind::InvalidState, "m", std::nullopt, {});
  manager->report_value_resolution_error(ValueResolutionErrorKind::NullReference, "m", 1, 1);
  manager->clear();
  EXPECT_FALSE(manager->has_errors());
  EXPECT_FALSE(manager->should_halt());
  EXPECT_TRUE(manager->lexer_errors().empty());
  EXPECT_TRUE(manager->parser_errors().empty());
  EXPECT_TRUE(manager->semantic_errors().empty());
  EXPECT_TRUE(manager->import_errors().empty());
  EXPECT_TRUE(manager->value_resolution_errors().empty());
  EXPECT_TRUE(manager->dlm_errors().empty());
  EXPECT_TRUE(manager->binary_errors().empty());
  EXPECT_TRUE(manager->runtime_errors().empty());
  // Had clear reset the settings, the next run with the same manager would lose its mode and debug
  // level.
  EXPECT_EQ(manager->settings().debug_mode, DebugMode::Regular);
  EXPECT_EQ(manager->settings().error_handling, ErrorHandlingMode::Halt);
  // Empties the lines collected by the fixture, which the manager's own clear does not touch, so
  // that the count below covers the debug line alone.
  lines.clear();
  manager->log_debug("still written");
  EXPECT_EQ(lines.size(), 1u);
}

// configure replaces every setting and leaves the records and the flag alone.
TEST_F(ManagerTest, ConfigureKeepsRecords) {
  // Made before configure on purpose, so there is something that the call could wrongly drop.
  manager->report_parser_error(ParserErrorKind::Other, "m", 1, 1);
  ErrorManagerSettings settings;
  settings.features = {"basic"};
  settings.version = "2.0.0";
  settings.source_path = "/src/a.zelk";
  settings.skip_import_resolution = true;
  settings.compatibility_mode = CompatibilityMode::Permissive;
  settings.debug_mode = DebugMode::Verbose;
  // Passed as a copy, not moved as in set_mode, because the original is compared with the stored
  // settings next.
  manager->configure(settings);
  EXPECT_EQ(manager->settings(), settings);
  EXPECT_EQ(manager->is_debug_enabled(), DebugMode::Verbose);
  EXPECT_TRUE(manager->has_errors());
  EXPECT_EQ(manager->parser_errors().size(), 1u);
}

// Identical reports are all kept, in order.
TEST_F(ManagerTest, ListsCopiedAndNeverDeduplicated) {
  manager->report_parser_error(ParserErrorKind::Other, "same", 1, 1);
  // Taken between the two reports. That it still has one entry afterwards shows that the caller
  // gets a copy and not a view of the live list.
  const auto snapshot = manager->parser_errors();
  manager->report_parser_error(ParserErrorKind::Other, "same", 1, 1);
  EXPECT_EQ(snapshot.size(), 1u);
  const auto now = manager->parser_errors();
  ASSERT_EQ(now.size(), 2u);
  // Whole records are compared, so the second report must not differ in any compared field, such
  // as a counter.
  EXPECT_EQ(now[0], now[1]);
  // Repeated reports are not merged in the log either.
  EXPECT_EQ(lines.size(), 2u);
}

// Reports from several threads: every record is kept, and the log lines come out in the same
// order as the list entries, each line whole.
TEST_F(ManagerTest, ConcurrentReportsStayIntact) {
  constexpr int kThreads = 8;
  constexpr int kReportsPerThread = 100;
  set_mode(ErrorHandlingMode::Continue);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value, because the loop variable changes while the thread
    // runs.
    threads.emplace_back([this, t] {
      for (int i = 0; i < kReportsPerThread; ++i) {
        // Thread and round make each text unique, such as "3-17", which lets a lost or doubled
        // message be noticed later.
        const std::string message = std::to_string(t) + "-" + std::to_string(i);
        if (i % 2 == 0) {
          // A source line makes the record's text span several lines, so a report torn apart by
          // another thread would not match its record.
          manager->report_parser_error(ParserErrorKind::UnexpectedToken, message, t + 1, i + 1, std::nullopt,
                                       std::string(40, 'x'));
        } else {
          manager->report_semantic_error(SemanticErrorKind::TypeMismatch, message, t + 1, i + 1, "@DATA");
        }
        manager->log_info(message);
      }
    });
  }
  // All threads must have ended before the lists and the collected lines are read, as the lines
  // have no lock of their own.
  for (auto& thread : threads) thread.join();

  const auto parser = manager->parser_errors();
  const auto semantic = manager->semantic_errors();
  // Even rounds report to the parser list and odd ones to the semantic list, so 8 threads with 100
  // rounds make 400 records in each and 800 in total.
  ASSERT_EQ(parser.size() + semantic.size(), static_cast<std::size_t>(kThreads * kReportsPerThread));
  // Each round writes one report line and one info line, 1600 in all.
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(2 * kThreads * kReportsPerThread));

  // These walk through the two record lists while the loop goes through the log. The n-th parser
  // line must be the n-th parser record, which holds only if storing a record and writing its line
  // happen as one step.
  std::size_t next_parser = 0;
  std::size_t next_semantic = 0;
  std::set<std::string> infos;
  for (const auto& line : lines) {
    if (line.find("] [Info] ") != std::string::npos) {
      infos.insert(message_of(line, "97", "Info"));
    } else if (line.find("] [Warning] ") != std::string::npos) {
      // Checked before indexing, so a surplus line ends the test and does not read past the list.
      ASSERT_LT(next_semantic, semantic.size());
      EXPECT_EQ(message_of(line, "93", "Warning"), "[Semantic] " + semantic[next_semantic++].to_string());
    } else {
      ASSERT_LT(next_parser, parser.size());
      EXPECT_EQ(message_of(line, "91", "Error"), "[Parser] " + parser[next_parser++].to_string());
    }
  }
  // The set drops repeats, so reaching 800 entries means that each info message arrived.
  EXPECT_EQ(infos.size(), static_cast<std::size_t>(kThreads * kReportsPerThread));
}

// Two managers writing to standard error at once: each line arrives whole.
TEST(ErrorManagerStderr, ConcurrentWritersDoNotInterleave) {
  constexpr int kThreads = 4;
  constexpr int kLinesPerThread = 50;
  // Two managers are used because ordering the writes inside one manager would not keep the
  // other's output apart; whole lines need something that holds across both.
  auto first = ErrorManager::new_shared();
  auto second = ErrorManager::new_shared();
  ::testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Even threads use the first manager and odd ones the second, so each manager is also shared
      // by two threads.
      auto& manager = t % 2 == 0 ? first : second;
      // One repeated letter per thread, 'a' to 'd', makes a mixed line easy to recognise. The
      // length of 500 gives a write made in pieces more chance to be interrupted.
      for (int i = 0; i < kLinesPerThread; ++i) manager->log_warning(std::string(500, static_cast<char>('a' + t)));
    });
  }
  for (auto& thread : threads) thread.join();
  const std::string captured = ::testing::internal::GetCapturedStderr();

  std::size_t count = 0;
  std::size_t start = 0;
  while (start < captured.size()) {
    // Splitting at line feeds works here because the messages contain none.
    const auto end = captured.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    // The slice includes the line feed, since the frame that framed_message expects ends with it.
    const auto message = framed_message(std::string_view(captured).substr(start, end + 1 - start), "93", "Warning");
    ASSERT_TRUE(message) << "line " << count;
    EXPECT_EQ(message->size(), 500u) << "line " << count;
    // Finds a letter that differs from the first one, which would mean that another thread's text
    // got in.
    EXPECT_EQ(message->find_first_not_of(message->front()), std::string::npos) << "line " << count;
    ++count;
    start = end + 1;
  }
  // 4 threads with 50 lines each make 200, so a lost line is noticed even when all the others are
  // whole.
  EXPECT_EQ(count, static_cast<std::size_t>(kThreads * kLinesPerThread));
}

// The process-wide manager is created once, also when first reached from several threads.
TEST(ErrorManagerGlobal, SingleInstance) {
  // One slot per thread, sized before the threads start, so they write to different elements and
  // need no lock.
  std::vector<const ErrorManager*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = ERROR_MANAGER().get(); });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_NE(seen[0], nullptr);
  // A second instance created in a race would show up as a different address in one of the slots.
  for (const auto* p : seen) EXPECT_EQ(p, seen[0]);
  // Holds as long as nothing that ran earlier in the same process has configured this manager
  // differently, so other tests should leave its settings alone or restore them.
  EXPECT_EQ(ERROR_MANAGER()->settings(), ErrorManagerSettings::default_settings());
}

}  // namespace
}  // namespace zelk
