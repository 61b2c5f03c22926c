// The skeleton shared by the SECURITY, IMPORTS, ENUMS and DLM section parsers: the cursor
// over a section's tokens, the guards that make every parse end, the error report (its
// source line quoted by the ErrorManager, at most kMaxPrintedReportsPerSection printed), and
// the three ways of going on after an error (Halt, Continue, Recover), chosen by the
// settings' error-handling mode.
//
// A section's token list is '(' first, then the body, ')' and an EndOfFile token. A parser
// borrows it and the settings; both must outlive the parser. One parser per section and
// thread; several parsers may report into one ErrorManager at once (it locks itself).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Compiler/Core/Tokenizer/token.h"
#include "ErrorManager/error_manager.h"
#include "ErrorManager/error_settings.h"

namespace zelk {

/// Main-loop (and field-loop) iterations allowed per token of the section, with no absolute
/// cap, so a large valid section is never cut short. Valid input takes at most one
/// iteration per token; only input that is mostly errors (where the progress guard spends up
/// to four iterations on one bad token) can reach the cap, which is then reported as an
/// error, never a silent stop.
inline constexpr std::size_t kIterationsPerToken = 3;

/// The progress guard skips the token at the cursor once this many iterations in a row
/// began at it without moving the cursor.
inline constexpr std::size_t kMaxStuckIterations = 2;

/// Tokens Recover mode skips at most while looking for a parser's stop token.
inline constexpr std::size_t kMaxRecoverySkip = 50;

/// Tokens looked at for a symbol by `recover_to_symbol` (and for a missing '(').
inline constexpr std::size_t kSymbolLookahead = 10;

class SectionParserBase {
 public:
  SectionParserBase(const SectionParserBase&) = delete;
  SectionParserBase& operator=(const SectionParserBase&) = delete;

  /// True once an error was reported during the current parse.
  bool had_error() const { return had_error_; }

  /// The first error reported during the current parse: its message and place.
  struct FirstError {
    std::string message;
    std::size_t line = 0;
    std::size_t column = 0;
  };
  const std::optional<FirstError>& first_error() const { return first_error_; }

 protected:
  /// `section` is the upper-case name used in the fixed messages ("SECURITY", ...).
  SectionParserBase(std::string_view section, std::span<const Token> tokens, const ErrorManagerSettings& settings,
                    SharedErrorManager error_manager);

  enum class Step : std::uint8_t { Go, Skip, Leave };

  /// Opens a parse: resets the guards and consumes the section's '('. Returns the section
  /// position, or nothing when the parser must give up (Halt). `empty` is set when the parse
  /// must end at once with an empty section (no '(' in Continue mode, or none found).
  std::optional<Position> open(bool& empty);
  /// One guarded loop iteration: Leave when the iteration cap is hit (reported) or the
  /// guard stops at EndOfFile; Skip when the guard skipped a stuck token; else Go.
  Step tick();
  /// True while the token at the cursor is neither ')' nor EndOfFile.
  bool in_body() const;
  /// Closes a parse: consumes ')' or reports its absence. False when giving up (Halt).
  bool close();
  /// Logs the summary line at Debug when debug output is on; `format` has two "{}".
  void summary(std::string_view format, std::size_t entries) const;

  /// The whole parse over the framework: open, the guarded main loop calling
  /// `entry(entries)` (false gives up), close, summary. The summary is written for an empty
  /// body only when `summary_when_empty`.
  template <class Section, class EntryFn>
  std::optional<Section> run(std::size_t reserve, std::string_view summary_format, bool summary_when_empty,
                             EntryFn&& entry) {
    reports_ = 0;
    std::optional<Section> section = run_loop<Section>(reserve, summary_format, summary_when_empty, entry);
    error_manager_->log_reports_not_printed(
        section_, reports_ > kMaxPrintedReportsPerSection ? reports_ - kMaxPrintedReportsPerSection : 0);
    return section;
  }
  template <class Section, class EntryFn>
  std::optional<Section> run_loop(std::size_t reserve, std::string_view summary_format, bool summary_when_empty,
                                  EntryFn& entry) {
    bool empty = false;
    const std::optional<Position> position = open(empty);
    if (!position) return std::nullopt;
    Section section;
    section.position = *position;
    if (empty) return section;
    section.entries.reserve(reserve);
    while (in_body()) {
      const Step step = tick();
      if (step == Step::Leave) {
        if (halt() && had_error()) return std::nullopt;
        break;
      }
      if (step == Step::Skip) continue;
      if (!entry(section.entries)) return std::nullopt;
    }
    if (!close()) return std::nullopt;
    if (summary_when_empty || iterations() > 0) summary(summary_format, section.entries.size());
    return section;
  }

  const Token& peek(std::size_t ahead = 0) const;
  void advance() {
    if (position_ < tokens_.size()) ++position_;
  }
  bool at_end() const { return peek().kind() == TokenKind::EndOfFile; }

  /// Reports a parser error at `line`:`column` (printed while under the section's printing
  /// cap, kept quietly past it); sets `had_error`.
  void report(ParserErrorKind kind, std::string message, std::size_t line, std::size_t column);
  void report_at(ParserErrorKind kind, std::string message, const Token& at) {
    report(kind, std::move(message), at.line, at.column);
  }

  /// Keyword text or Identifier name, consumed; otherwise reports UnexpectedToken with
  /// `message` and returns nothing without consuming.
  std::optional<std::string> expect_identifier(std::string_view message);
  /// Recover mode only: looks at most `kSymbolLookahead` tokens ahead for Symbol `c`,
  /// skipping the others (EndOfFile stops without being skipped); true and past it when
  /// found. Other modes: false, nothing moves.
  bool recover_to_symbol(char c);
  /// The error-handling mode after a report: false for Halt (give up); Continue skips one
  /// token; Recover skips until `stop()` holds at the cursor (or EndOfFile), at most
  /// `kMaxRecoverySkip` tokens, then one more.
  template <class Stop>
  bool after_error(Stop&& stop) {
    switch (mode()) {
      case ErrorHandlingMode::Halt: return false;
      case ErrorHandlingMode::Continue:
        if (!at_end()) advance();
        return true;
      case ErrorHandlingMode::Recover: {
        std::size_t skipped = 0;
        while (!at_end() && !stop()) {
          if (skipped == kMaxRecoverySkip) {
            advance();
            break;
          }
          advance();
          ++skipped;
        }
        return true;
      }
    }
    return false;
  }

  ErrorHandlingMode mode() const { return settings_.error_handling; }
  bool halt() const { return mode() == ErrorHandlingMode::Halt; }
  bool recover() const { return mode() == ErrorHandlingMode::Recover; }
  bool debug() const { return debug_; }
  void log_debug(std::string_view message) const {
    if (debug_) error_manager_->log_debug(message);
  }
  ErrorManager& error_manager() const { return *error_manager_; }
  std::size_t token_count() const { return tokens_.size(); }
  std::size_t iterations() const { return iterations_; }

 private:
  std::string_view section_;
  std::span<const Token> tokens_;
  std::size_t position_ = 0;
  std::size_t last_position_ = SIZE_MAX;
  std::size_t stuck_count_ = 0;
  std::size_t iterations_ = 0;
  std::size_t max_iterations_ = 0;
  /// The iteration cap was hit (and reported once); every later tick leaves.
  bool capped_ = false;
  const ErrorManagerSettings& settings_;
  SharedErrorManager error_manager_;
  bool debug_ = false;
  bool verbose_ = false;
  bool had_error_ = false;
  std::optional<FirstError> first_error_;
  /// Reports made by the current `run`.
  std::size_t reports_ = 0;
};

}  // namespace zelk
