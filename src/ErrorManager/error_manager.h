// The diagnostics hub: one list of error records per family, the settings a source's CONFIG
// selects, a has-errors flag, and the timestamped, coloured log on standard error.
//
// Reports never stop the caller; after a report a component asks `should_halt()` and decides
// itself whether to go on. Nothing here fails or throws.
//
// Thread-safety: every public operation locks the manager's own mutex for its whole
// duration, except `has_errors` and `should_halt` while nothing was reported (they read an
// atomic flag) and a log line below the lowest level written (it returns at once); a report
// holds the lock from building the record to appending it, so the log line and the list
// entry of one report are never separated by another's. Managers are shared through
// `SharedErrorManager`.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ErrorManager/error_records.h"
#include "ErrorManager/error_settings.h"
#include "ErrorManager/source_excerpt.h"

namespace zelk {

class ErrorManager;
using SharedErrorManager = std::shared_ptr<ErrorManager>;

class ErrorManager {
 public:
  /// Receives one complete log line: colour escape, "[time] [level] message", reset, "\n".
  using LogSink = std::function<void(std::string_view line)>;

  /// Empty lists, default settings, no errors, lowest log level Info.
  ErrorManager() = default;
  ErrorManager(const ErrorManager&) = delete;
  ErrorManager& operator=(const ErrorManager&) = delete;

  /// A handle to a fresh manager.
  static SharedErrorManager new_shared();

  /// Replaces the settings; Debug lines are written from now on unless `debug_mode` is Off.
  /// The record lists and the has-errors flag stay.
  void configure(ErrorManagerSettings settings);
  /// A copy of the current settings.
  ErrorManagerSettings settings() const;
  /// The configured debug mode: anything but Off switches debug output on, Verbose asks
  /// for detailed output.
  DebugMode is_debug_enabled() const;
  /// True once any report was made (a Warning-severity semantic report included), until
  /// `clear`.
  bool has_errors() const;
  /// True when an error was reported and the error-handling mode is Halt.
  bool should_halt() const;
  /// Empties every record list and resets the has-errors flag; settings and log level stay.
  void clear();

  /// Copies of the record lists, in report order.
  std::vector<LexerErrorRecord> lexer_errors() const;
  std::vector<ParserErrorRecord> parser_errors() const;
  std::vector<SemanticErrorRecord> semantic_errors() const;
  std::vector<ImportErrorRecord> import_errors() const;
  std::vector<ValueResolutionErrorRecord> value_resolution_errors() const;
  std::vector<DLMErrorRecord> dlm_errors() const;
  std::vector<BinaryErrorRecord> binary_errors() const;
  std::vector<RuntimeErrorRecord> runtime_errors() const;

  void log_debug(std::string_view message);
  void log_info(std::string_view message);
  void log_warning(std::string_view message);
  void log_error(std::string_view message);
  /// Writes "[HH:MM:SS.mmm] [Level] message" in the level's colour, when the level is at
  /// least the lowest level written (Info, or Debug when debug output is on). The message is
  /// used unchanged, line feeds included.
  void write_log(LogLevel level, std::string_view message);
  /// Sends log lines to `sink` instead of standard error (an empty function restores
  /// standard error, or the capture a host routed to the thread: see output_capture.h). The sink runs with the manager's lock held and must not call back
  /// into this manager.
  void set_log_sink(LogSink sink);
  /// A log line held back: its level and message, as given to `write_log`.
  struct HeldLogLine {
    LogLevel level;
    std::string message;
  };
  /// Keeps the log lines in `held` (unformatted) instead of writing them, so that another
  /// manager can write them later, once it is known they are wanted; null writes them again.
  void hold_log(std::vector<HeldLogLine>* held);

  // Reports: each builds its family's record (code, severity, standard quick fixes), logs
  // its text form with the family prefix, appends it to the family's list and sets the
  // has-errors flag. Lexer, parser and import records are Fatal under Halt, else Error.

  /// Code "QLL{kind:03}L{line}C{column}". A marker line ("^--" under the column) is built
  /// when a source line is given and the column is above 0.
  void report_lexer_error(LexerErrorKind kind, std::string message, std::size_t line, std::size_t column,
                          std::optional<std::string> suggestion = std::nullopt,
                          std::optional<std::string> source_line = std::nullopt);
  /// Code "QL{kind:03}L{line}C{column}"; marker line as for the lexer. Without a source
  /// line given, the line is quoted from the report source (`ReportSourceScope`), if any.
  void report_parser_error(ParserErrorKind kind, std::string message, std::size_t line, std::size_t column,
                           std::optional<std::string> suggestion = std::nullopt,
                           std::optional<std::string> source_line = std::nullopt);
  /// The same record, kept without its log line: for the reports of a section past
  /// `kMaxPrintedReportsPerSection`, which the section counts in one line instead
  /// (`log_reports_not_printed`).
  void keep_parser_error(ParserErrorKind kind, std::string message, std::size_t line, std::size_t column);
  /// The one Error line that stands for the `count` reports a section kept without printing.
  void log_reports_not_printed(std::string_view section, std::size_t count);

  /// Parser reports quote their source line from `source` until `clear_report_source` with
  /// the same object (another source set meanwhile stays).
  void set_report_source(std::shared_ptr<const SourceText> source);
  /// How deep line `line` of the report source is indented (`SourceText::indent_width`);
  /// nothing without a report source.
  std::optional<std::size_t> indent_width(std::size_t line) const;
  void clear_report_source(const SourceText* source);
  /// Code "QLSEM{kind:03}L{line}C{column}"; severity and log level Warning. `earlier`: for a
  /// repeated name, where it was first defined (kept in the record, not printed).
  void report_semantic_error(SemanticErrorKind kind, std::string message, std::uint32_t line,
                             std::uint32_t column, std::optional<std::string> section = std::nullopt,
                             std::optional<std::string> suggestion = std::nullopt,
                             std::optional<Position> earlier = std::nullopt);
  /// The same record, kept without its log line: for a finding its stage already logged in
  /// its own words (or keeps to itself), so that a failure's detail can still name it.
  void keep_semantic_error(SemanticErrorKind kind, std::string message, std::uint32_t line, std::uint32_t column,
                           std::optional<std::string> section = std::nullopt,
                           std::optional<Position> earlier = std::nullopt);
  /// Code "IMP{kind:03}"; without a suggestion the kind's default suggestion is used.
  /// `declaration` and `importer`: see ImportErrorRecord.
  void report_import_error(ImportErrorKind kind, std::string message, std::string import_alias,
                           std::optional<std::string> import_path, std::optional<std::string> resolved_path,
                           std::optional<std::vector<std::string>> circular_chain, std::uint32_t line,
                           std::uint32_t column, std::optional<std::string> suggestion = std::nullopt,
                           std::optional<Position> declaration = std::nullopt,
                           std::optional<std::string> importer = std::nullopt,
                           std::optional<std::string> declaring_file = std::nullopt,
                           std::vector<std::pair<std::string, std::uint32_t>> outer_importers = {});
  /// Code "QLVAL{kind:03}L{line}C{column}"; severity Error.
  void report_value_resolution_error(ValueResolutionErrorKind kind, std::string message, std::uint32_t line,
                                     std::uint32_t column, std::optional<std::string> section = std::nullopt,
                                     std::optional<std::string> variable = std::nullopt,
                                     std::optional<std::string> function = std::nullopt,
                                     std::optional<std::string> suggestion = std::nullopt);
  /// Code "QLDLM{kind:03}"; the record keeps exactly the severity given.
  void report_dlm_error(DLMErrorKind kind, std::string message, std::optional<std::string> library_path,
                        std::optional<std::string> function, std::optional<std::string> suggestion,
                        ErrorSeverity severity);
  /// Code "QLBIN{kind:03}"; severity Error.
  void report_binary_error(BinaryErrorType kind, std::string message,
                           std::optional<std::string> file = std::nullopt,
                           std::optional<std::string> expected_version = std::nullopt,
                           std::optional<std::string> actual_version = std::nullopt,
                           std::optional<std::string> suggestion = std::nullopt);
  /// Code "QLRT{kind:03}"; severity Error; the record has no position.
  void report_runtime_error(RuntimeErrorKind kind, std::string message, std::optional<std::string> function,
                            std::vector<std::string> stack_trace,
                            std::optional<std::string> suggestion = std::nullopt);

 private:
  void write_log_locked(LogLevel level, std::string_view message);
  ErrorSeverity halting_severity_locked() const;
  /// The last steps of every report: log the record's text with the family prefix (when
  /// `print`), keep it, and set the has-errors flag.
  template <class Record>
  void keep_locked(LogLevel level, std::string_view prefix, Record record, std::vector<Record>& list,
                   bool print = true);
  void keep_semantic_error_locked(SemanticErrorKind kind, std::string message, std::uint32_t line,
                                  std::uint32_t column, std::optional<std::string> section,
                                  std::optional<std::string> suggestion, std::optional<Position> earlier,
                                  bool print);
  void keep_parser_error_locked(ParserErrorKind kind, std::string message, std::size_t line, std::size_t column,
                                std::optional<std::string> suggestion, std::optional<std::string> source_line,
                                bool print);

  mutable std::mutex mutex_;
  std::vector<LexerErrorRecord> lexer_errors_;
  std::vector<ParserErrorRecord> parser_errors_;
  std::vector<SemanticErrorRecord> semantic_errors_;
  std::vector<ImportErrorRecord> import_errors_;
  std::vector<ValueResolutionErrorRecord> value_resolution_errors_;
  std::vector<DLMErrorRecord> dlm_errors_;
  std::shared_ptr<const SourceText> report_source_;
  std::vector<BinaryErrorRecord> binary_errors_;
  std::vector<RuntimeErrorRecord> runtime_errors_;
  ErrorManagerSettings settings_;
  /// Written under the lock; `has_errors` and `should_halt` read it without, so that the
  /// question a stage asks after each entry costs no lock while nothing was reported.
  std::atomic<bool> has_errors_{false};
  /// Written under the lock; read without it too, so that a line below the level costs
  /// no lock.
  std::atomic<LogLevel> min_level_{LogLevel::Info};
  LogSink sink_;
  std::vector<HeldLogLine>* held_log_ = nullptr;
};

/// Reports a section parser prints at most; the rest are kept and counted in one line, so
/// that a line of thousands of errors cannot flood standard error.
inline constexpr std::size_t kMaxPrintedReportsPerSection = 100;

/// While alive, parser reports on `manager` quote their lines from `text`, which must
/// outlive the scope (a compile's source).
class ReportSourceScope {
 public:
  ReportSourceScope(SharedErrorManager manager, std::string_view text);
  ~ReportSourceScope();
  ReportSourceScope(const ReportSourceScope&) = delete;
  ReportSourceScope& operator=(const ReportSourceScope&) = delete;

 private:
  SharedErrorManager manager_;
  std::shared_ptr<const SourceText> source_;
};

/// The process-wide manager, created on first use (thread-safe) and kept for the whole
/// process; used by components built without an explicit manager.
const SharedErrorManager& ERROR_MANAGER();

}  // namespace zelk
