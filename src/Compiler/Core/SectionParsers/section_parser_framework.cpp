/*
 * Runs the non-template steps of a section parse: `open` resets the guards and takes the '(',
 * `tick` vets every loop iteration, and `close` deals with the ')'. They share `position_`, a
 * cursor over the borrowed tokens that only moves forward. Errors go through `report`, which also
 * feeds `had_error` and `first_error`. `open` has to come before the loop, since it clears what an
 * earlier parse left in that state.
 */
#include "Compiler/Core/SectionParsers/section_parser_framework.h"

#include <fmt/format.h>

#include <algorithm>

namespace zelk {
namespace {

/// What reading past the end of a section's tokens yields.
const Token& end_token() {
  static const Token eof{TokenType::bare(TokenKind::EndOfFile), 1, 1, SectionKind::NoSection};
  return eof;
}

}  // namespace

// `section` is kept as a view, so its text must outlive the parser. A null `error_manager` is
// replaced by the process-wide one; the body uses the member, because the parameter may have been
// moved from.
SectionParserBase::SectionParserBase(std::string_view section, std::span<const Token> tokens,
                                     const ErrorManagerSettings& settings, SharedErrorManager error_manager)
    : section_(section),
      tokens_(tokens),
      settings_(settings),
      error_manager_(error_manager ? std::move(error_manager) : ERROR_MANAGER()) {
  debug_ = settings.debug_mode != DebugMode::Off;
  verbose_ = settings.debug_mode == DebugMode::Verbose;
  if (debug_)
    error_manager_->log_debug(fmt::format("{} parser: {} tokens, strategy: {}", section_, tokens_.size(),
                                          to_string(settings.error_handling)));
  // The cap grows with the input: 20 tokens allow 60 ticks.
  max_iterations_ = kIterationsPerToken * tokens_.size();
}

// An index past the list yields EndOfFile, so callers look ahead without a bounds check, even on
// an empty list.
const Token& SectionParserBase::peek(std::size_t ahead) const {
  const std::size_t i = position_ + ahead;
  return i < tokens_.size() ? tokens_[i] : end_token();
}

std::optional<Position> SectionParserBase::open(bool& empty) {
  stuck_count_ = 0;
  last_position_ = SIZE_MAX;
  had_error_ = false;
  first_error_.reset();
  capped_ = false;
  iterations_ = 0;
  empty = false;
  const Token& first = peek();
  const Position section_position = first.position();
  if (first.token_type.is_symbol('(')) {
    advance();
    return section_position;
  }
  report_at(ParserErrorKind::MissingToken, fmt::format("Expected '(' to start {} section", section_), first);
  if (halt()) return std::nullopt;
  if (recover()) {
    // Only peeks, so a failed search leaves the cursor in place. A '(' at k = 2 moves it by three,
    // to just past the '('.
    for (std::size_t k = 0; k < kSymbolLookahead; ++k) {
      const Token& t = peek(k);
      if (t.kind() == TokenKind::EndOfFile) break;
      if (t.token_type.is_symbol('(')) {
        position_ += k + 1;
        return section_position;
      }
    }
  }
  empty = true;
  return section_position;
}

bool SectionParserBase::in_body() const {
  if (position_ >= tokens_.size()) return false;
  const Token& t = tokens_[position_];
  return !t.token_type.is_symbol(')') && t.kind() != TokenKind::EndOfFile;
}

SectionParserBase::Step SectionParserBase::tick() {
  if (capped_) return Step::Leave;
  if (iterations_ >= max_iterations_) {
    // Remembered because an inner loop that leaves lets the outer loop tick again; that tick must
    // leave too, without a second report.
    capped_ = true;
    // Reported rather than silently cutting the section short.
    const Token& t = peek();
    report_at(ParserErrorKind::Other,
              fmt::format("{} parser exceeded {} iterations — possible infinite loop", section_, max_iterations_), t);
    return Step::Leave;
  }
  ++iterations_;
  if (position_ == last_position_) {
    // The first tick at a token only records its position. The next two there count 1 and 2 and
    // still Go; the fourth counts 3 and skips the token.
    if (++stuck_count_ > kMaxStuckIterations) {
      if (at_end()) return Step::Leave;
      advance();
      stuck_count_ = 0;
      return Step::Skip;
    }
  } else {
    last_position_ = position_;
    stuck_count_ = 0;
  }
  return Step::Go;
}

bool SectionParserBase::close() {
  const Token& t = peek();
  if (t.token_type.is_symbol(')')) {
    advance();
    return true;
  }
  // At the end of the input the report stands at the last token read, which it then quotes
  // whole: the end's own place is only one column past that token's start.
  const Token& at = t.kind() == TokenKind::EndOfFile && position_ > 0 && position_ <= tokens_.size()
                        ? tokens_[position_ - 1]
                        : t;
  report_at(ParserErrorKind::MissingToken, fmt::format("Expected ')' to close {} section", section_), at);
  // Outside Halt mode a missing ')' is only reported, and the section read so far is still
  // returned.
  return !halt();
}

void SectionParserBase::summary(std::string_view format, std::size_t entries) const {
  if (!debug_) return;
  error_manager_->log_debug(fmt::format(fmt::runtime(format), entries, had_error_ ? "true" : "false"));
}

void SectionParserBase::report(ParserErrorKind kind, std::string message, std::size_t line, std::size_t column) {
  had_error_ = true;
  // Copied, not moved, because the message is still needed for the report below.
  if (!first_error_) first_error_ = FirstError{message, line, column};
  if (++reports_ <= kMaxPrintedReportsPerSection) {
    error_manager_->report_parser_error(kind, std::move(message), line, column);
  } else {
    error_manager_->keep_parser_error(kind, std::move(message), line, column);
  }
}

std::optional<std::string> SectionParserBase::expect_identifier(std::string_view message) {
  const Token& t = peek();
  if (t.kind() == TokenKind::Keyword || t.kind() == TokenKind::Identifier) {
    std::string name(t.token_type.text());
    advance();
    return name;
  }
  report_at(ParserErrorKind::UnexpectedToken, std::string(message), t);
  return std::nullopt;
}

// Tokens passed over stay consumed even when the search fails, so a caller's further recovery
// starts after them.
bool SectionParserBase::recover_to_symbol(char c) {
  if (!recover()) return false;
  for (std::size_t k = 0; k < kSymbolLookahead; ++k) {
    const Token& t = peek();
    if (t.kind() == TokenKind::EndOfFile) return false;
    advance();
    if (t.token_type.is_symbol(c)) return true;
  }
  return false;
}

}  // namespace zelk
