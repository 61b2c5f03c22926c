// The DATA section loop, entry classification and the four entry grammars, with the loop
// guards and error reports every part of the DATA parser shares.
#include "Compiler/Core/SectionParsers/data_section_parser.h"

#include "Common/interruption.h"

#include <algorithm>
#include <array>
#include <limits>

#include "Common/joined_text.h"
#include "Common/zelk_string_literal.h"
#include "Compiler/Core/SectionAnalyzers/reserved_words.h"
#include "Compiler/Core/SectionParsers/data_parser.h"

namespace zelk {

namespace {

std::size_t iteration_budget(std::size_t token_count) {
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  return token_count > kMax / data_parsing::kIterationsPerToken ? kMax
                                                                : token_count * data_parsing::kIterationsPerToken;
}

}  // namespace

DataSectionParser::DataSectionParser(std::span<const Token> tokens, const ErrorManagerSettings& settings)
    : DataSectionParser(tokens, settings, ERROR_MANAGER()) {}

DataSectionParser::DataSectionParser(std::span<const Token> tokens, const ErrorManagerSettings& settings,
                                     SharedErrorManager error_manager)
    : tokens_(tokens),
      mode_(settings.error_handling),
      debug_mode_(settings.debug_mode),
      error_manager_(std::move(error_manager)) {
  if (debug_mode_ != DebugMode::Off) {
    error_manager_->log_debug(fmt::format("DATA section parser: {} tokens, strategy: {}, max_iter: {}",
                                          tokens_.size(), to_string(mode_), iteration_budget(tokens_.size())));
  }
}

std::optional<DataSection> DataSectionParser::parse() {
  data_parsing::DataParser parser(tokens_, mode_, debug_mode_, error_manager_, ends_unclosed_);
  std::optional<DataSection> section = parser.parse();
  error_manager_->log_reports_not_printed("DATA", parser.reports_not_printed());
  unbounded_damage_ = parser.unbounded_damage();
  return section;
}

namespace data_parsing {

std::string_view to_string(DataEntryType type) {
  switch (type) {
    case DataEntryType::Unknown: return "Unknown";
    case DataEntryType::SimpleProperty: return "SimpleProperty";
    case DataEntryType::TableProperty: return "TableProperty";
    case DataEntryType::GroupArray: return "GroupArray";
    case DataEntryType::ObjectProperty: return "ObjectProperty";
  }
  return "Unknown";
}

namespace {

bool is_name_token(const Token& t) { return t.kind() == TokenKind::Keyword || t.kind() == TokenKind::Identifier; }

/// An Identifier, or a Keyword not beginning with '@': where an entry may begin.
bool is_entry_start(const Token& t) {
  if (t.kind() == TokenKind::Identifier) return true;
  if (t.kind() != TokenKind::Keyword) return false;
  std::string_view text = t.token_type.text();
  return text.empty() || text.front() != '@';
}

bool is_marker_colon(const Token* t) { return t && t->token_type.is_symbol(':'); }

/// `true` or `false` where a name would stand: followed by what follows a name ('=', ':',
/// '.', '::' or '<'). It is said so (`value_word_message`), not as a stray token.
bool is_value_word_as_name(const Token& t, const Token* next) {
  if (t.kind() != TokenKind::Bool || next == nullptr) return false;
  const TokenType& n = next->token_type;
  return n.is_symbol('=') || n.is_symbol(':') || n.is_symbol('.') || n.is_symbol('<') ||
         next->kind() == TokenKind::DoubleColon;
}

std::string value_word_message_of(const Token& t) { return value_word_message(t.token_type.as_bool() ? "true" : "false"); }

constexpr std::string_view kTwoTierMessage =
    "TWO-TIER VIOLATION: Flat property '{}' cannot appear after grouped data.\n\n"
    "QelScript uses a two-tier system (inspired by TOML):\n\n"
    "TIER 1 (Flat Properties): property = value\n"
    "TIER 2 (Grouped Data):    table.path: ... OR array.path:: ...\n\n"
    "Correct order:\n"
    "@DATA(\n"
    "flat1 = \"value\",     // Tier 1 first\n"
    "flat2 = 42,\n"
    "table.prop: x = 1   // Tier 2 follows\n"
    "array:: item1, item2\n"
    ")\n\n"
    "Fix: Move '{}' before any table properties or group arrays.";

}  // namespace

const Token& DataParser::eof_token() {
  static const Token eof{TokenType::bare(TokenKind::EndOfFile), 1, 1, SectionKind::NoSection};
  return eof;
}

DataParser::DataParser(std::span<const Token> tokens, ErrorHandlingMode mode, DebugMode debug, SharedErrorManager em,
                       bool ends_unclosed)
    : tokens_(tokens),
      max_iterations_(iteration_budget(tokens.size())),
      mode_(mode),
      debug_(debug != DebugMode::Off),
      verbose_(debug == DebugMode::Verbose),
      em_(std::move(em)) {
  // The identifier analyzer logs at Debug whatever the parser's own mode; ask the manager once
  // whether such lines are written at all, so that no text is built for nothing.
  pattern_log_ = debug_ || em_->is_debug_enabled() != DebugMode::Off;
  // The list is '(' body ')' EndOfFile: the general parser ends a section at the ')' that
  // closes its '(' (or adds one), so any other ')' belongs to a group inside it.
  std::size_t last = tokens_.size();
  while (last > 0 && tokens_[last - 1].kind() == TokenKind::EndOfFile) --last;
  if (!ends_unclosed && last > 0 && tokens_[last - 1].token_type.is_symbol(')')) close_index_ = last - 1;
  if (mode_ != ErrorHandlingMode::Halt && em_->has_errors()) {
    for (const LexerErrorRecord& record : em_->lexer_errors()) {
      if (record.kind == LexerErrorKind::UnterminatedString) unclosed_strings_.emplace_back(record.line, record.column);
    }
    std::sort(unclosed_strings_.begin(), unclosed_strings_.end());
  }
}

// ---------------------------------------------------------------------------------------------
// Reports

void DataParser::report_error(ParserErrorKind kind, std::string message, std::uint32_t line, std::uint32_t column) {
  ++report_count_;
  ++faults_;
  // The manager quotes the source line; past the printing cap the record is kept unprinted.
  auto keep = [&](std::string text) {
    if (report_count_ <= kMaxPrintedReportsPerSection) {
      em_->report_parser_error(kind, std::move(text), line, column);
    } else {
      em_->keep_parser_error(kind, std::move(text), line, column);
    }
  };
  if (debug_) {
    std::string log = fmt::format("Error (strategy: {}): {}", zelk::to_string(mode_), message);
    keep(std::move(message));
    em_->log_debug(log);
  } else {
    keep(std::move(message));
  }
}

// ---------------------------------------------------------------------------------------------
// Loop guards

Pass DataParser::loop_guard(std::string_view stuck_line) {
  if (iterations_ >= max_iterations_) {
    // The budget is reported once, as an error: input that exhausts it was not read whole.
    if (!budget_reported_) {
      budget_reported_ = true;
      report_here(ParserErrorKind::SectionSyntaxError,
                  fmt::format("Maximum iterations ({}) exceeded — emergency loop termination (token-based: {})",
                              max_iterations_, max_iterations_));
    }
    return Pass::Stop;
  }
  ++iterations_;
  if (pos_ == last_pos_) {
    ++stuck_count_;
    debug_log("Position unchanged: {}, stuck count: {}", pos_, stuck_count_);
  } else {
    stuck_count_ = 0;
  }
  last_pos_ = pos_;
  if (stuck_count_ >= 3) {
    if (debug_ && !stuck_line.empty()) em_->log_debug(stuck_line);
    return force_advance() ? Pass::Skip : Pass::Stop;
  }
  return Pass::Parse;
}

bool DataParser::force_advance() {
  if (at_end()) {
    debug_log("Cannot recover from stuck state — at end of tokens");
    return false;
  }
  debug_log("Forcing advancement from stuck position {}", pos_);
  advance();
  stuck_count_ = 0;
  return true;
}

void DataParser::ensure_progress() {
  if (cur().kind() != TokenKind::EndOfFile) {
    debug_log("Ensuring progress by advancing from position {}", pos_);
    advance();
  } else {
    debug_log("Cannot ensure progress — at end of tokens");
  }
}

void DataParser::skip_to_symbols(std::string_view stops) {
  while (!at_end()) {
    const TokenType& t = cur().token_type;
    if (t.kind() == TokenKind::Symbol && t.text().size() == 1 && stops.find(t.text()[0]) != std::string_view::npos) {
      return;
    }
    advance();
  }
}

// ---------------------------------------------------------------------------------------------
// Recovery outside Halt

void DataParser::skip_token_or_group() {
  if (cur_is('(') && !at_section_close()) {
    const std::uint32_t line = cur().line;
    const std::size_t end = std::min(tokens_.size(), pos_ + kMaxStrayGroupTokens);
    std::size_t depth = 0;
    for (std::size_t i = pos_; i < end && i != close_index_; ++i) {
      const Token& t = tokens_[i];
      if (t.line != line || t.kind() == TokenKind::EndOfFile) break;
      if (t.token_type.is_symbol('(')) {
        ++depth;
      } else if (t.token_type.is_symbol(')') && --depth == 0) {
        pos_ = i + 1;
        return;
      }
    }
  }
  advance();
}

void DataParser::skip_rest_of_line(std::uint32_t line) {
  while (!at_end() && !at_section_close() && cur().line == line) skip_token_or_group();
}

std::size_t DataParser::dotted_name_end(std::size_t from, std::size_t max_names) const {
  std::size_t i = from;
  for (std::size_t names = 1; names < max_names; ++names) {
    const Token* dot = at(i + 1);
    const Token* name = at(i + 2);
    if (!dot || !dot->token_type.is_symbol('.') || !name || !is_name_token(*name)) break;
    i += 2;
  }
  return i;
}

bool DataParser::value_missing_at_line_end() {
  if (mode_ == ErrorHandlingMode::Halt || pos_ == 0 || pos_ >= tokens_.size()) return false;
  const Token& t = cur();
  if (t.line <= tokens_[pos_ - 1].end_line() || !is_name_token(t)) return false;
  // A name, or a dotted one (a grouped entry's path, or a flat name written as TOML does).
  const Token* next = at(dotted_name_end(pos_, kMaxPathSegments) + 1);
  if (next == nullptr) return false;
  const TokenType& type = next->token_type;
  return type.is_symbol('=') || type.is_symbol(':') || type.is_symbol('<') || next->kind() == TokenKind::DoubleColon;
}

void DataParser::report_for_line_end(ParserErrorKind kind, std::string message) {
  if (mode_ != ErrorHandlingMode::Halt && pos_ > 0 && pos_ < tokens_.size() && cur().line > tokens_[pos_ - 1].end_line()) {
    const Token& before = tokens_[pos_ - 1];
    report_error(kind, std::move(message), before.line, before.column);
    return;
  }
  report_here(kind, std::move(message));
}

bool DataParser::left_open(std::size_t index) {
  if (!unclosed_openers_) {
    // One pass over the section with one stack of open brackets. A closer closes the nearest
    // open bracket of its kind, and the brackets opened after that one are left open
    // (`{ q = [1 }` leaves the '['); a closer with none of its kind open closes nothing. Each
    // bracket is pushed and popped once, and a count per kind answers "none open" at once, so
    // the pass is linear. The section's own '(' and ')' take no part.
    struct Open {
      std::size_t index;
      char kind;
    };
    std::vector<Open> stack;
    std::array<std::size_t, 3> open_of_kind{};  // '{', '[', '('
    auto slot = [](char c) -> std::size_t { return c == '{' || c == '}' ? 0 : c == '[' || c == ']' ? 1 : 2; };
    std::vector<std::size_t> open;
    const std::size_t body_begin = !tokens_.empty() && tokens_[0].token_type.is_symbol('(') ? 1 : 0;
    const std::size_t body_end = close_index_ != static_cast<std::size_t>(-1) ? close_index_ : tokens_.size();
    for (std::size_t i = body_begin; i < body_end; ++i) {
      const TokenType& type = tokens_[i].token_type;
      // A list, a tuple or a call's arguments hold no member or entry: a line that begins
      // with one (`z = 4`, `g::`) ends those left open before it, which a ']' or ')' further on
      // (a stray one) does not close.
      auto holds_no_member = [&] { return stack.back().kind == '[' || stack.back().kind == '('; };
      if (!stack.empty() && holds_no_member() && i > body_begin && tokens_[i].line > tokens_[i - 1].end_line() &&
          begins_member_or_entry(i)) {
        while (!stack.empty() && holds_no_member()) {
          open.push_back(stack.back().index);
          --open_of_kind[slot(stack.back().kind)];
          stack.pop_back();
        }
      }
      if (type.kind() != TokenKind::Symbol || type.text().size() != 1) continue;
      const char c = type.text()[0];
      if (c == '{' || c == '[' || c == '(') {
        stack.push_back({i, c});
        ++open_of_kind[slot(c)];
        continue;
      }
      if (c != '}' && c != ']' && c != ')') continue;
      const char opener = c == '}' ? '{' : c == ']' ? '[' : '(';
      if (open_of_kind[slot(c)] == 0) {
        if (c == ')') stray_parens_.push_back(i);
        continue;
      }
      while (stack.back().kind != opener) {
        open.push_back(stack.back().index);
        --open_of_kind[slot(stack.back().kind)];
        stack.pop_back();
      }
      closer_openers_.emplace_back(i, stack.back().index);
      --open_of_kind[slot(c)];
      stack.pop_back();
    }
    for (const Open& o : stack) open.push_back(o.index);
    std::sort(open.begin(), open.end());
    unclosed_openers_ = std::move(open);
  }
  return std::binary_search(unclosed_openers_->begin(), unclosed_openers_->end(), index);
}

bool DataParser::begins_member_or_entry(std::size_t index) const {
  if (!is_name_token(tokens_[index])) return false;
  const Token* next = at(dotted_name_end(index, kMaxPathSegments) + 1);
  if (next == nullptr) return false;
  return next->token_type.is_symbol('=') || next->token_type.is_symbol(':') || next->kind() == TokenKind::DoubleColon;
}

std::optional<std::size_t> DataParser::opener_of(std::size_t index) {
  left_open(index);  // finds the pairs
  auto it = std::lower_bound(closer_openers_.begin(), closer_openers_.end(), std::make_pair(index, std::size_t{0}));
  if (it != closer_openers_.end() && it->first == index) return it->second;
  auto taken = std::lower_bound(lost_brace_closers_.begin(), lost_brace_closers_.end(),
                                std::make_pair(index, std::size_t{0}));
  if (taken != lost_brace_closers_.end() && taken->first == index) return taken->second;
  return std::nullopt;
}

bool DataParser::closes_outside(std::size_t index, std::size_t open) {
  if (!cur_is('}') && !cur_is(']') && !cur_is(')')) return false;
  const std::optional<std::size_t> opener = opener_of(index);
  return opener && *opener < open;
}

bool DataParser::open_list_ends_here(std::size_t open) {
  if (closes_outside(pos_, open)) return true;
  // A member or an entry is no item, on the list's line or a later one.
  if (!value_missing_at_line_end() && !at_assignment_start() && !at_grouped_entry_start()) return false;
  open_list_end_ = pos_;
  return true;
}

bool DataParser::closes_nothing(std::size_t index) { return !opener_of(index); }

bool DataParser::stray_paren(std::size_t index) {
  left_open(index);  // finds both
  return std::binary_search(stray_parens_.begin(), stray_parens_.end(), index);
}

void DataParser::skip_failed_entry(std::size_t entry_start, char closer) {
  if (mode_ == ErrorHandlingMode::Halt) return;
  // The line the entry has reached: where the last token it read ends, or its first token's.
  std::uint32_t line = pos_ > entry_start && pos_ > 0 ? tokens_[pos_ - 1].end_line() : cur().line;
  std::size_t depth = 0;
  // Whether the entry began as `name =` (or `server.port =`): then a name that begins an
  // assignment after it begins the next entry (`a = 1 ; b = 2` keeps `b`); otherwise such a
  // word is part of the faulty name (`srv x = 8080` stores no `x`, `w1 10LL= "s"` no `LL`).
  const bool past_equals = assignment_at(entry_start) || dotted_assignment_at(entry_start);
  // A table header that lost its ':' (`g0.t a = 0, b = 0`): the rest of its line is its
  // members, which go with it, commas and all (inside an object the ',' still ends a member).
  // So does a path broken after a '.' (`g0.,t: a = 1`), which no flat entry has. (A single
  // name before an assignment, `srv x = 8080, y = 1`, is no header: `y` stays.)
  const bool dotted = entry_start + 1 < tokens_.size() && is_name_token(tokens_[entry_start]) &&
                      tokens_[entry_start + 1].token_type.is_symbol('.');
  const bool lost_marker =
      dotted && (assignment_at(dotted_name_end(entry_start, kMaxPathSegments) + 1) || !past_equals);
  // A table's marker in the tail (`g = 0.t: a = 0, b = 0`): the rest of the line is its members.
  bool past_marker = false;
  while (!at_end() && !at_section_close()) {
    const Token& t = cur();
    const TokenType& type = t.token_type;
    if (depth == 0) {
      if (t.line != line || (closer != 0 && type.is_symbol(closer))) return;
      // The next ',' ends the failed unit, whatever it began with (`a 1, b = 2` keeps `b`).
      if (type.is_symbol(',') && (closer != 0 || (!lost_marker && !past_marker))) return;
      // A '}' or ']' that closes nothing is a fault of its own, which the section tells.
      if (closer == 0 && pos_ > entry_start && (type.is_symbol('}') || type.is_symbol(']')) && closes_nothing(pos_)) {
        return;
      }
      // (After a value too, where the entry began as a dotted name: `g0.t = 1: a = 2`.)
      // A path's marker follows a dotted name (`0.t:`); `f0 = t:$(1)` has none.
      if ((type.is_symbol(':') || t.kind() == TokenKind::DoubleColon) && pos_ > entry_start + 1 &&
          ((is_name_token(tokens_[pos_ - 1]) && tokens_[pos_ - 2].token_type.is_symbol('.')) ||
           dotted_name_end(entry_start, kMaxPathSegments) > entry_start)) {
        past_marker = true;
      }
      // `g0.t:(` reads the path's last name and its ':' as a constructor: a header too.
      const TokenKind kind = t.kind();
      if ((kind == TokenKind::TupleConstructor || kind == TokenKind::BlobConstructor ||
           kind == TokenKind::RegexConstructor) &&
          pos_ > entry_start && tokens_[pos_ - 1].token_type.is_symbol('.')) {
        past_marker = true;
      }
      // After a head `name =`, a name that begins an assignment begins the next unit (commas
      // are optional); a lone word there is the failed entry's tail (`port = 8x0`). A grouped
      // entry there is no more whole than the words before it (`10LLt:(true)`).
      // After a '.' or a '<' a name is part of the word before it (`Size.M`, `x<int`); after a
      // ':' it is a member of a header made by the fault (`g0.t = 1: a = 2`).
      const TokenType& before = pos_ > 0 ? tokens_[pos_ - 1].token_type : type;
      if (past_equals && !past_marker && pos_ > entry_start && is_entry_start(t) && !before.is_symbol('.') &&
          !before.is_symbol('<') && !before.is_symbol(':') && tokens_[pos_ - 1].kind() != TokenKind::DoubleColon &&
          (at_assignment_start() || starts_dotted_assignment()) && !at_grouped_entry_start()) {
        return;
      }
    }
    if ((type.is_symbol('{') || type.is_symbol('[') || type.is_symbol('(')) && !left_open(pos_)) {
      ++depth;
    } else if (depth > 0 && (type.is_symbol('}') || type.is_symbol(']') || type.is_symbol(')'))) {
      // What follows a bracket that closed on a later line is still this entry's.
      if (--depth == 0) line = t.line;
    } else if (depth == 0 && t.end_line() > line) {
      line = t.end_line();  // a raw string over several lines: its tail is on its last
    }
    advance();
  }
}

bool DataParser::at_assignment_start() const { return assignment_at(pos_); }

bool DataParser::assignment_at(std::size_t index) const {
  const Token* name = at(index);
  if (name == nullptr || !is_name_token(*name)) return false;
  // A name, maybe an annotation, then '=' (or the '=' a closing '>=' carries).
  std::size_t after = index + 1;
  const Token* next = at(after);
  if (next && next->token_type.is_symbol('<')) {
    auto span = annotation_span(after);
    if (!span) return false;
    if (span->second) return true;
    after = span->first + 1;
  }
  const Token* reached = at(after);
  return reached && reached->token_type.is_symbol('=');
}

void DataParser::skip_to_next_assignment() {
  std::uint32_t line = cur().line;
  std::size_t depth = 0;
  while (!at_end() && !at_section_close()) {
    const Token& t = cur();
    const TokenType& type = t.token_type;
    // After a '.' a name is part of the word before it (`11.t: a = 0` begins no table).
    const bool after_dot = pos_ > 0 && tokens_[pos_ - 1].token_type.is_symbol('.');
    if (depth == 0 && (t.line != line || type.is_symbol(',') ||
                       (!after_dot && (at_grouped_entry_start() || at_assignment_start())))) {
      return;
    }
    if ((type.is_symbol('{') || type.is_symbol('[') || type.is_symbol('(')) && !left_open(pos_)) {
      ++depth;
    } else if (depth > 0 && (type.is_symbol('}') || type.is_symbol(']') || type.is_symbol(')'))) {
      if (--depth == 0) line = t.line;
    }
    advance();
  }
}

void DataParser::report_missing_separator(std::string message) {
  report_for_line_end(ParserErrorKind::UnexpectedToken, std::move(message));
  --faults_;
}

bool DataParser::junk_after_unit(char closer) {
  if (mode_ == ErrorHandlingMode::Halt || at_end() || at_section_close() || pos_ == 0 || pos_ >= tokens_.size()) {
    return false;
  }
  if (cur_is(',')) {
    // Values after the ',' up to a '}', ']' or ')' that closes nothing (`n = 1, 2, 3]`, on
    // one line or over several): the unit's list lost its '[', and its first element is no
    // value written. The unit fails
    // (the report is its fault) and ends after that closer, whatever kind of unit it is.
    const std::size_t lost = lost_opener_closer();
    if (lost != static_cast<std::size_t>(-1)) {
      const Token& t = tokens_[lost];
      report_error(ParserErrorKind::UnexpectedToken,
                   fmt::format("'{}' closes nothing: the values before it are a list whose opening "
                               "bracket is missing, dropped with the value they follow",
                               t.token_type.text()),
                   t.line, t.column);
      pos_ = lost + 1;
    }
    return false;
  }
  if (cur().line != tokens_[pos_ - 1].end_line() || (closer != 0 && cur_is(closer))) return false;
  if (pos_ == open_list_end_) return false;  // the list left open before it has told its fault
  if (at_assignment_start() || at_grouped_entry_start()) return false;
  // A dotted name with its '=' (`server.port = 5`) begins a unit of its own, faulty as it is.
  return !starts_dotted_assignment();
}

std::size_t DataParser::line_depth(const Token& first) const {
  if (const std::optional<std::size_t> width = em_->indent_width(first.line)) return *width;
  return first.column - 1;
}

bool DataParser::after_lost_brace() const {
  return mode_ != ErrorHandlingMode::Halt && pos_ > 0 && pos_ < tokens_.size() &&
         tokens_[pos_ - 1].token_type.is_symbol('=') && cur().line > tokens_[pos_ - 1].end_line();
}

bool DataParser::skip_lost_brace_members() {
  constexpr std::size_t npos = static_cast<std::size_t>(-1);
  if (mode_ == ErrorHandlingMode::Halt || at_end() || at_section_close()) return false;
  const std::size_t from = pos_;
  // A scan from before this place stopped at a line further on that is no member's: so would
  // this one (the lines between are members; a '}' taken since only ends more searches), and
  // it is not done again.
  if (from >= lost_brace_scan_.first && from < lost_brace_scan_.second) return false;
  std::size_t depth = 0;
  // The first '}' at the members' depth ends the object that lost its '{'. The '{' it pairs
  // with, if any, is an object's around the members (`o = {` ... `u =` ... `},`): that object
  // then runs on to the next '}' of this depth, and so on outwards, and the last of them is
  // the one '}' too many that the lost '{' leaves, which closes nothing.
  std::size_t first = npos;
  std::size_t end = npos;
  std::size_t outermost = npos;  // the '{' of the outermost object around them so ended
  std::size_t i = from;
  for (; i < tokens_.size() && i != close_index_ && tokens_[i].kind() != TokenKind::EndOfFile; ++i) {
    const Token& t = tokens_[i];
    const TokenType& type = t.token_type;
    if (depth == 0) {
      if (type.is_symbol('}')) {
        const std::optional<std::size_t> opener = opener_of(i);
        if (first == npos) first = i;
        if (!opener) {
          end = i;
          break;
        }
        outermost = *opener;
        continue;
      }
      // A list or a call around the members ends: they were no object's.
      if ((type.is_symbol(']') || type.is_symbol(')')) && opener_of(i)) break;
      // Each line before it begins with a member (`a = 1`); anything else ends the search.
      const bool starts_line = i == from || t.line > tokens_[i - 1].end_line();
      if (starts_line && !assignment_at(i)) break;
    }
    if ((type.is_symbol('{') || type.is_symbol('[') || type.is_symbol('(')) && !left_open(i)) {
      ++depth;
    } else if (depth > 0 && (type.is_symbol('}') || type.is_symbol(']') || type.is_symbol(')'))) {
      --depth;
    }
  }
  if (end == npos) {
    lost_brace_scan_ = {from, i};
    return false;
  }
  const Token& closer = tokens_[first];
  if (first == end) {
    report_error(ParserErrorKind::SectionSyntaxError,
                 fmt::format("'}}' closes nothing: the members from line {} on belong to an object whose '{{' is "
                             "missing, and are dropped with it",
                             tokens_[from].line),
                 closer.line, closer.column);
  } else {
    // The '}' too many now closes the outermost object so ended: no later unit takes it for
    // the end of another object that lost its '{', and no list takes it for its own.
    const std::pair<std::size_t, std::size_t> taken{end, outermost};
    lost_brace_closers_.insert(std::lower_bound(lost_brace_closers_.begin(), lost_brace_closers_.end(), taken),
                               taken);
    report_error(ParserErrorKind::SectionSyntaxError,
                 fmt::format("'}}' ends an object whose '{{' is missing: the members from line {} on are its own, "
                             "and are dropped with it; the objects around them end one '}}' later",
                             tokens_[from].line),
                 closer.line, closer.column);
  }
  pos_ = first + 1;
  if (cur_is(',')) advance();
  return true;
}

std::size_t DataParser::lost_opener_closer() {
  constexpr std::size_t npos = static_cast<std::size_t>(-1);
  bool values = false;
  std::size_t depth = 0;
  for (std::size_t i = pos_ + 1; i < tokens_.size() && i != close_index_; ++i) {
    const Token& t = tokens_[i];
    const TokenType& type = t.token_type;
    if (t.kind() == TokenKind::EndOfFile) break;
    const bool closer = type.is_symbol('}') || type.is_symbol(']') || type.is_symbol(')');
    // A list written over lines runs on past a line that ends in its ',' (or inside a
    // bracket of it) and to its closer on a line of its own (`ports = 8080,` / `8443` / `]`);
    // any other line begins something else.
    if (t.line > tokens_[i - 1].end_line() && depth == 0 && !tokens_[i - 1].token_type.is_symbol(',') && !closer) {
      break;
    }
    if ((type.is_symbol('{') || type.is_symbol('[') || type.is_symbol('(')) && !left_open(i)) {
      ++depth;
    } else if (depth > 0 && closer) {
      --depth;
    } else if (depth == 0) {
      // `)` too: a tuple's values that lost their `t:(` are no list of their own either.
      if (closer && closes_nothing(i)) {
        // A closer that ends a list ends its line or meets a ',' or the closer of the list
        // around it (`9000]`, `5] }`); one with a word after it (`f}1 = 2`) closed no list.
        const Token* after = at(i + 1);
        const TokenType* next = after != nullptr ? &after->token_type : nullptr;
        const bool ends_list = next == nullptr || i + 1 == close_index_ || after->line != t.end_line() ||
                               next->is_symbol(',') || next->is_symbol('}') || next->is_symbol(']') ||
                               next->is_symbol(')') || after->kind() == TokenKind::EndOfFile;
        return values && ends_list ? i : npos;
      }
      // An assignment or a header after the ',' begins the next unit: no list runs on.
      if (type.is_symbol('=') || type.is_symbol(':') || type.is_symbol('<') || t.kind() == TokenKind::DoubleColon ||
          type.is_symbol(')') || type.is_symbol(']') || type.is_symbol('}')) {
        return npos;
      }
    }
    values = values || !type.is_symbol(',');
  }
  return npos;
}

bool DataParser::starts_dotted_assignment() const { return dotted_assignment_at(pos_); }

bool DataParser::dotted_assignment_at(std::size_t index) const {
  const Token* name = at(index);
  if (name == nullptr || !is_name_token(*name)) return false;
  const Token* after = at(dotted_name_end(index, kMaxPathSegments) + 1);
  return after != nullptr && after->token_type.is_symbol('=');
}

std::optional<std::size_t> DataParser::header_marker_on_line(std::size_t from) {
  if (from >= tokens_.size()) return std::nullopt;
  const std::uint32_t line = tokens_[from].line;
  std::size_t depth = 0;
  // An '=' after a name makes the line an assignment; one before any name is stray.
  bool named = false;
  for (std::size_t i = from; i < tokens_.size() && i != close_index_; ++i) {
    const Token& t = tokens_[i];
    const TokenType& type = t.token_type;
    if (t.line != line || t.kind() == TokenKind::EndOfFile) break;
    if (type.is_symbol('{') || type.is_symbol('[') || type.is_symbol('(')) {
      // A bracket that nothing closes holds nothing (`g(1.t:`).
      if (!left_open(i)) ++depth;
    } else if (type.is_symbol('}') || type.is_symbol(']') || type.is_symbol(')')) {
      if (depth > 0) --depth;  // one that closes nothing is a stray token (`)g0.t:`)
    } else if (depth == 0) {
      if ((named && type.is_symbol('=')) || type.is_symbol(',')) break;
      // A header has a path, however faulty (`5.t:` has `t`).
      if (named && (type.is_symbol(':') || t.kind() == TokenKind::DoubleColon)) return i;
      named = named || is_name_token(t);
    }
  }
  return std::nullopt;
}

bool DataParser::drop_table_members(std::uint32_t header_line) {
  ListScope<PropertyAssignment> members(assignment_lists);
  TableBody body = parse_table_members(members, header_line);
  if (body == TableBody::FaultyHeader) body = parse_table_members(members, header_line);
  if (body == TableBody::NotATable) return false;
  if (should_halt() || unbounded_damage_) return true;
  for (const PropertyAssignment& member : members.take()) {
    // Members on the header's own line go with its report.
    if (member.position.line == header_line) continue;
    report_error(ParserErrorKind::SectionSyntaxError,
                 fmt::format("Member '{}' is dropped with its table, whose header on line {} could not be read",
                             member.name, header_line),
                 static_cast<std::uint32_t>(member.position.line), static_cast<std::uint32_t>(member.position.column));
  }
  return true;
}

std::size_t DataParser::line_last(std::size_t from) {
  const std::uint32_t line = tokens_[from].line;
  // Many entries failing on one long line (`1, 1, 1, ...`) find its end once.
  if (line_end_.first != line || line_end_.second < from) {
    std::size_t last = from;
    while (last + 1 < tokens_.size() && last + 1 != close_index_ && tokens_[last + 1].line == line &&
           tokens_[last + 1].kind() != TokenKind::EndOfFile) {
      ++last;
    }
    line_end_ = {line, last};
  }
  return line_end_.second;
}

char DataParser::ends_as_header(std::size_t last) {
  // A bracket left open at the end of the line is a stray token after it (`g0.t:(`).
  const TokenType& closing = tokens_[last].token_type;
  if (last > 0 && (closing.is_symbol('(') || closing.is_symbol('[') || closing.is_symbol('{')) && left_open(last)) {
    --last;
  }
  const Token& end = tokens_[last];
  // The marker follows a path's last name (`f0 = -100:` ends in no header).
  const bool after_name = last > 0 && is_name_token(tokens_[last - 1]);
  if (end.kind() == TokenKind::DoubleColon) return after_name ? 'g' : 0;
  if (end.token_type.is_symbol(':')) {
    if (last > 1 && tokens_[last - 1].token_type.is_symbol(':')) return is_name_token(tokens_[last - 2]) ? 'g' : 0;
    return after_name ? ':' : 0;
  }
  // `g0.t:(`: the path's last name and its ':' read as a constructor.
  const TokenKind kind = end.kind();
  if ((kind == TokenKind::TupleConstructor || kind == TokenKind::BlobConstructor ||
       kind == TokenKind::RegexConstructor) &&
      last > 0 && tokens_[last - 1].token_type.is_symbol('.')) {
    return ':';
  }
  if (unclosed_string(end)) {
    std::string_view rest = end.token_type.text();
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.remove_suffix(1);
    if (rest.ends_with("::")) return 'g';
    if (rest.ends_with(':')) return ':';
  }
  return 0;
}

bool DataParser::failed_header_line() {
  if (mode_ == ErrorHandlingMode::Halt || at_end() || at_section_close() || pos_ == 0 ||
      tokens_[pos_ - 1].end_line() >= cur().line || at_grouped_entry_start()) {
    return false;
  }
  return header_marker_on_line(pos_) || ends_as_header(line_last(pos_)) != 0;
}

bool DataParser::unclosed_string(const Token& t) const {
  return !unclosed_strings_.empty() && (t.kind() == TokenKind::String || t.kind() == TokenKind::StringSingle) &&
         std::binary_search(unclosed_strings_.begin(), unclosed_strings_.end(),
                            std::pair<std::size_t, std::size_t>(t.line, t.column));
}

void DataParser::drop_failed_entry(std::size_t entry_start) {
  if (mode_ == ErrorHandlingMode::Halt) return;
  if (failed_entry_read_) {
    failed_entry_read_ = false;  // read to its end already
    return;
  }
  // A line that ends as a table's header does (`g0|.t:`, `g = 10.t:`, or a string left open
  // that took the rest of the line along, ending in ':'): the member lines after it are read
  // as the table's would be, so that none of them is taken for an entry, and dropped with it.
  const std::uint32_t line = tokens_[entry_start].line;
  const std::size_t last = line_last(entry_start);
  // The depth of the line the entry is on (where its first token stands on it). Many entries
  // failing on one long line find its start once.
  if (line_start_.first != line || line_start_.second > entry_start) {
    std::size_t first = entry_start;
    while (first > 1 && tokens_[first - 1].end_line() == line) --first;
    line_start_ = {line, first};
  }
  const std::size_t column = line_depth(tokens_[line_start_.second]);
  // The lines indented deeper than the failed header: its members, which go with it. A line
  // at its own depth or left of it (`f0 = t:` split from its `(0)`) is read as written.
  auto drop_deeper_lines = [&](std::string_view why) {
    pos_ = last + 1;
    while (!at_end() && !at_section_close() && line_depth(cur()) > column && !at_grouped_entry_start()) {
      report_here(ParserErrorKind::SectionSyntaxError,
                  fmt::format("Line dropped with the table header on line {}, which {}", line, why));
      skip_rest_of_line(cur().line);
    }
  };
  if (ends_as_header(last) == ':' && pos_ <= last + 1) {
    pos_ = last + 1;
    const Token* next = at(last + 1);
    if (next != nullptr && line_depth(*next) > column) drop_table_members(line);
    return;
  }
  // A dotted name whose line ends in a ':' after a value (`g0.t = 1:`): the same.
  if (tokens_[last].token_type.is_symbol(':') && last > entry_start && pos_ <= last + 1 &&
      dotted_name_end(entry_start, kMaxPathSegments) > entry_start) {
    drop_deeper_lines("could not be read");
    return;
  }
  // A dotted name alone on its line with lines indented deeper under it: a header that lost
  // its ':' (`g0.t`), whose members those lines are; they go with it. (At the same depth the
  // lines after a stray dotted name are entries of their own: `app.name`.)
  if (pos_ == entry_start && dotted_name_end(entry_start, kMaxPathSegments) == last && last > entry_start) {
    drop_deeper_lines("has no ':'");
    return;
  }
  // A header with members on its own line (`5.t: x = 1, b = 2`): the same.
  const std::optional<std::size_t> marker = header_marker_on_line(entry_start);
  if (marker && *marker >= pos_ && tokens_[*marker].token_type.is_symbol(':') && !is_marker_colon(at(*marker + 1))) {
    pos_ = *marker + 1;
    if (drop_table_members(line) || should_halt() || unbounded_damage_) return;
    // Nothing on the header's line is an assignment: the rest of the line goes, as below.
  }
  skip_failed_entry(entry_start);
  if (mode_ == ErrorHandlingMode::Recover) synchronize();
}

bool DataParser::brace_left_open() {
  if (mode_ == ErrorHandlingMode::Halt || !cur_is('{')) return false;
  if (!left_open(pos_)) return false;
  const Token& t = cur();
  // When the rest of the section lies on the brace's own line, the object ends with that
  // line, and nothing else can be taken into it.
  std::size_t last = close_index_ != static_cast<std::size_t>(-1) ? close_index_ : tokens_.size();
  while (last > pos_ + 1 && tokens_[last - 1].kind() == TokenKind::EndOfFile) --last;
  if (last <= pos_ + 1 || tokens_[last - 1].line == t.line) return false;
  report_here(ParserErrorKind::MissingToken, "Expected '}' to close object literal");
  unbounded_damage_ =
      fmt::format("Expected '}}' to close object literal (line {}, column {})", t.line, t.column);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Names and paths

std::optional<std::string_view> DataParser::parse_property_name() {
  const Token& t = cur();
  if (t.kind() == TokenKind::Bool) {
    report_here(ParserErrorKind::UnexpectedToken, value_word_message_of(t));
    return std::nullopt;
  }
  if (!is_name_token(t)) {
    report_here(ParserErrorKind::UnexpectedToken,
                unexpected_token_message("Expected a name, found ", tokens_, pos_, TokenPlace::DataEntry));
    return std::nullopt;
  }
  std::string_view name = t.token_type.text();
  advance();
  return name;
}

std::optional<std::vector<std::string>> DataParser::parse_table_path() {
  auto first = parse_property_name();
  if (!first) return std::nullopt;
  std::vector<std::string> parts;
  parts.emplace_back(*first);
  while (cur_is('.')) {
    if (parts.size() == kMaxPathSegments) {
      report_here(ParserErrorKind::SectionSyntaxError,
                  fmt::format("Path '{}' has more than {} segments", parts.front(), kMaxPathSegments));
      // The rest of the path goes in one step, so that it is not read again name by name.
      while (cur_is('.') && peek(1) != nullptr && is_name_token(*peek(1))) {
        advance();
        advance();
      }
      return std::nullopt;
    }
    advance();
    auto next = parse_property_name();
    if (!next) {
      report_here(ParserErrorKind::UnexpectedToken, "Expected identifier after '.' in table path");
      return parts;
    }
    parts.emplace_back(*next);
  }
  return parts;
}

bool DataParser::at_grouped_entry_start() {
  // The path reader takes keywords and type words as names (`adr.object:: 1`, `string:: 3`),
  // so the start of a grouped entry is told by the same test: otherwise which of two valid
  // entries comes first would decide whether the section loads.
  if (pos_ >= tokens_.size() || !is_name_token(cur())) return false;
  if (chain_start_ != static_cast<std::size_t>(-1) && pos_ >= chain_start_ && pos_ < chain_end_ &&
      (pos_ - chain_start_) % 2 == 0) {
    return chain_result_;
  }
  // Walk `a(.b)*` from the cursor; the token after the names decides.
  const std::size_t i = dotted_name_end(pos_, static_cast<std::size_t>(-1));
  const Token* after = at(i + 1);
  bool result = after && (after->kind() == TokenKind::DoubleColon || after->token_type.is_symbol(':'));
  chain_start_ = pos_;
  chain_end_ = i + 1;
  chain_result_ = result;
  return result;
}

std::optional<std::size_t> DataParser::find_group_marker(std::size_t from) {
  constexpr std::size_t npos = static_cast<std::size_t>(-1);
  // The marker follows the dotted name itself: a name without one (`app.name` alone on a
  // line, a stray `Color.Green,`) is no table, and must not take the next table's ':' and
  // every entry before it along. A path longer than any table may have is left to the
  // search below, so that the table parser reports its length.
  std::size_t i = from;
  for (std::size_t names = 1; names <= kMaxPathSegments; ++names) {
    const Token* name = at(i);
    if (name == nullptr || !is_name_token(*name)) return std::nullopt;
    const Token* after = at(i + 1);
    if (after == nullptr) return std::nullopt;
    if (after->kind() == TokenKind::DoubleColon || after->token_type.is_symbol(':')) return i + 1;
    if (!after->token_type.is_symbol('.')) return std::nullopt;
    i += 2;
  }
  if (marker_from_ != npos && from >= marker_from_ && (marker_found_ == npos || from <= marker_found_)) {
    if (marker_found_ == npos) return std::nullopt;
    return marker_found_;
  }
  std::size_t found = npos;
  for (std::size_t i = from; i < tokens_.size(); ++i) {
    const Token& t = tokens_[i];
    if (t.kind() == TokenKind::DoubleColon || t.token_type.is_symbol(':')) {
      found = i;
      break;
    }
  }
  marker_from_ = from;
  marker_found_ = found;
  if (found == npos) return std::nullopt;
  return found;
}

// ---------------------------------------------------------------------------------------------
// The section loop

std::optional<DataSection> DataParser::halt_exit(Position section_position) {
  if (mode_ != ErrorHandlingMode::Halt) {
    em_->log_warning("DATA section parsing completed with errors — returning empty section");
    return DataSection{{}, section_position};
  }
  em_->log_error("DATA section parsing halted due to errors");
  return std::nullopt;
}

void DataParser::synchronize() {
  debug_log("Attempting recovery through synchronization");
  std::size_t attempts = 0;
  std::size_t count = 0;
  bool at_limit = false;
  while (pos_ < tokens_.size()) {
    ++count;
    const Token& t = cur();
    if (t.kind() == TokenKind::EndOfFile) break;
    if (count > kMaxRecoverySkip) {
      at_limit = true;
      break;
    }
    // A '}' or ']' that closes nothing is a fault of its own, which the section tells; a new
    // line is read as Continue reads it (the skip before has ended the failed entry's line).
    const bool starts_line = pos_ > 0 && tokens_[pos_ - 1].end_line() < t.line;
    if (is_entry_start(t) || at_section_close() || t.token_type.is_symbol(',') || starts_line ||
        ((t.token_type.is_symbol('}') || t.token_type.is_symbol(']')) && closes_nothing(pos_))) {
      if (debug_) debug_log("Found recovery point at token: {}", t.token_type.lexeme());
      return;
    }
    skip_token_or_group();
    attempts = count;
  }
  debug_log("Recovery completed after {} attempts", attempts);
  if (!at_limit) ensure_progress();
}

std::optional<DataSection> DataParser::parse() {
  debug_log("Starting DATA section parse");
  stuck_count_ = 0;
  last_pos_ = static_cast<std::size_t>(-1);
  grouped = pending_gt = pending_eq = failed_entry_read_ = false;
  iterations_ = nesting_depth = call_depth = 0;
  verbose_log("Parse state reset");

  const Position section_position = cur().position();
  if (cur_is('(')) {
    advance();
  } else {
    report_here(ParserErrorKind::MissingToken, "Expected '(' to start DATA section");
    if (should_halt()) return halt_exit(section_position);
  }

  std::vector<DataEntry> entries;
  entries.reserve(std::max<std::size_t>(8, tokens_.size() / kTokensPerEntryHint));
  // Outside Halt, the entries kept before the latest entry that failed where a '{' may have
  // been closed early (its line ends after its '{' or '[', or in a string left open that took
  // the rest): the lines after it may be the members of the object it lost (npos: none such).
  // A line that ends after its '=' is every unit's (`skip_lost_brace_members`).
  constexpr std::size_t npos = static_cast<std::size_t>(-1);
  std::size_t kept_before_failure = npos;
  // Outside Halt, the latest entry kept whose value is an empty object (`f0 = {}`): a '}'
  // written early, whose members follow it up to a '}' that then closes nothing (npos: none).
  std::size_t empty_object_at = npos;
  // Outside Halt, an entry that began with a name failed since the last one kept: a closer
  // after it on its line is that entry's stray, not the end of a list that lost its '['.
  bool named_failure = false;
  // Outside Halt, the entries kept before the latest entry that failed, and its line.
  std::size_t failed_from = npos;
  std::uint32_t failed_line = 0;
  auto note_failure = [&](std::size_t entry_start) {
    if (entry_start >= tokens_.size()) return;
    const Token& end = tokens_[line_last(entry_start)];
    const TokenType& type = end.token_type;
    if (type.is_symbol('{') || type.is_symbol('[') || unclosed_string(end)) {
      kept_before_failure = entries.size();
    }
  };
  // A '}' or ']' at the cursor that closes nothing. At the start of its line it is a fault of
  // its own, which costs nothing else, unless an entry failed before it that lost the '{' it
  // closes (a string left open over it): the entries read since are that entry's members,
  // which go with it. (After values on its line it ended a list that lost its '[', which every
  // unit's end tells: `junk_after_unit`.) `including`: the entry whose value the closer
  // follows, which goes with it.
  auto closer_of_failed_entry = [&](std::optional<DataEntry>& including) {
    if (mode_ == ErrorHandlingMode::Halt || (!cur_is('}') && !cur_is(']')) || !closes_nothing(pos_)) return false;
    const Token& closer = cur();
    const bool starts_line = pos_ > 0 && tokens_[pos_ - 1].end_line() < closer.line;
    std::size_t from = entries.size();
    if (starts_line) {
      if (kept_before_failure != npos && kept_before_failure <= entries.size()) from = kept_before_failure;
    } else {
      // An entry failed on its line before it: the entries since were the members of the
      // object whose '{' it lost (`f0 = a = 0, b = 0 }`).
      if (closer.token_type.is_symbol('}') && failed_line == closer.line && failed_from <= entries.size()) {
        from = failed_from;
      }
    }
    // The entries since an empty object were its members, and it is not the object written.
    if (empty_object_at < from) from = empty_object_at;
    if (from < entries.size()) {
      report_here(ParserErrorKind::SectionSyntaxError,
                  fmt::format("'{}' closes nothing: the entries from line {} on are taken for members of an entry "
                              "whose bracket a fault took, and dropped with it",
                              closer.token_type.text(), entries[from].position().line));
    } else if (including) {
      // Right after the value of the entry it ends: that entry's tail.
      report_here(ParserErrorKind::UnexpectedToken, unexpected_here(TokenPlace::DataAfterValue));
    }
    if (from < entries.size() || including) {
      entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(from), entries.end());
      including.reset();
      kept_before_failure = empty_object_at = npos;
    } else {
      report_here(ParserErrorKind::UnexpectedToken,
                  fmt::format("'{}' closes nothing: no '{}' is open here", closer.token_type.text(),
                              closer.token_type.is_symbol('}') ? '{' : '['));
    }
    skip_token_or_group();
    if (cur_is(',')) advance();
    return true;
  };
  while (pos_ < tokens_.size() && !unbounded_damage_) {
    if (at_section_close() || cur().kind() == TokenKind::EndOfFile) break;
    // A host's request to stop: what was read is dropped (interruption.h).
    if (interrupt_requested_every(entries.size() + 1)) return DataSection{{}, section_position};
    Pass pass = loop_guard("Parser stuck in DATA section, attempting recovery");
    if (pass == Pass::Stop) break;
    if (pass == Pass::Skip) continue;

    const std::size_t reports_before = report_count_;
    const std::size_t entry_start = pos_;
    std::optional<DataEntry> entry;
    {
      UnitScope unit(*this);
      entry = parse_data_entry();
      // A flat entry's value ends where the next entry or a ',' begins; a tail after it on its
      // line (`port = 8x0`, `a = "x" + "y"`) leaves the entry in part. Tables and group arrays
      // judge their members and items themselves.
      if (entry && !entry->is<DataEntry::TableProperty>() && !entry->is<DataEntry::GroupArray>() &&
          junk_after_unit(0)) {
        if (closer_of_failed_entry(entry)) continue;
        report_here(ParserErrorKind::UnexpectedToken, unexpected_here(TokenPlace::DataAfterValue));
      }
      if (entry && mode_ != ErrorHandlingMode::Halt && unit.failed()) entry.reset();
    }
    if (entry) {
      if (mode_ != ErrorHandlingMode::Halt) {
        if (const auto* object = entry->as<DataEntry::ObjectProperty>()) {
          const auto* value = object->value->as<AstValue::Object>();
          if (value != nullptr && value->properties.empty()) empty_object_at = entries.size();
        }
      }
      entries.push_back(std::move(*entry));
      named_failure = false;
      verbose_log("Successfully parsed data entry");
      // An entry can succeed with errors reported inside it (a bad annotation, a replaced
      // value); in Halt mode such a section must not be handed back as if it were whole.
      if (report_count_ != reports_before && should_halt()) return halt_exit(section_position);
    } else {
      if (should_halt()) {
        debug_log("HALT detected - terminating DATA section parsing");
        return halt_exit(section_position);
      }
      if (unbounded_damage_) break;
      note_failure(entry_start);
      failed_from = entries.size();
      failed_line = entry_start < tokens_.size() ? tokens_[entry_start].line : 0;
      named_failure = named_failure || (entry_start < tokens_.size() && is_name_token(tokens_[entry_start]));
      // The failed entry goes whole: its tail is no entry (`server.port = 5` is not `port`).
      drop_failed_entry(entry_start);
      // An entry whose object lost its '{' (`f0 =` over its members) goes with its lines.
      if (after_lost_brace() && skip_lost_brace_members()) {
        kept_before_failure = npos;
        continue;
      }
    }

    verbose_log("Handling data entry separation");
    const Token& t = cur();
    if (t.token_type.is_symbol(',')) {
      advance();
      verbose_log("Consumed optional comma between data entries");
    } else if (at_section_close()) {
      verbose_log("Found closing parenthesis, ending DATA entries");
    } else if (is_entry_start(t) || is_value_word_as_name(t, peek(1))) {
      verbose_log("No comma — moving to next data entry (comma optional)");
    } else if (t.kind() == TokenKind::EndOfFile) {
      // The loop ends at its next test.
    } else {
      const bool starts_line = pos_ > 0 && tokens_[pos_ - 1].end_line() < t.line;
      std::optional<DataEntry> none;
      if (closer_of_failed_entry(none)) continue;
      report_here(ParserErrorKind::UnexpectedToken,
                  unexpected_here(starts_line ? TokenPlace::DataEntry : TokenPlace::DataAfterValue));
      if (should_halt()) return halt_exit(section_position);
      if (starts_line) {
        note_failure(pos_);
        // A line that begins with no name is an entry that failed (`5.t: x = 1`).
        drop_failed_entry(pos_);
      } else {
        skip_token_or_group();
      }
      // The ',' after the stray token (`a = 1 $, b = 2`) separates the entries as it would
      // without it; it is no second fault.
      if (cur_is(',')) advance();
    }
  }
  if (unbounded_damage_) return DataSection{{}, section_position};

  if (at_section_close()) {
    advance();
  } else {
    // At the end of the input the report stands at the last token read, which it then
    // quotes whole: the end's own place is only one column past that token's start.
    const Token* last = at_end() && pos_ > 0 ? at(pos_ - 1) : nullptr;
    std::string message = "Expected ')' to close DATA section";
    // A comment left open takes the section's ')' along: it is the cause to name.
    if (mode_ != ErrorHandlingMode::Halt && em_->has_errors()) {
      for (const LexerErrorRecord& record : em_->lexer_errors()) {
        if (record.message == "Unterminated multi-line comment") {
          message += fmt::format(": the comment opened at line {}, column {} runs to the end of the input",
                                 record.line, record.column);
          break;
        }
      }
    }
    if (last != nullptr && last->kind() != TokenKind::EndOfFile) {
      report_error(ParserErrorKind::MissingToken, std::move(message), last->line, last->column);
    } else {
      report_here(ParserErrorKind::MissingToken, std::move(message));
    }
    if (should_halt()) return halt_exit(section_position);
  }
  // Whatever loop stopped early (the iteration budget) has reported it; in Halt mode that
  // section is not whole either.
  if (report_count_ > 0 && should_halt()) return halt_exit(section_position);
  debug_log("DATA section parsed successfully with {} entries", entries.size());
  return DataSection{std::move(entries), section_position};
}

// ---------------------------------------------------------------------------------------------
// Entries

std::optional<std::pair<std::size_t, bool>> DataParser::annotation_span(std::size_t open) const {
  std::size_t depth = 1;
  const std::size_t end = std::min(tokens_.size(), open + 1 + kMaxAnnotationLookahead);
  for (std::size_t i = open + 1; i < end; ++i) {
    const Token& t = tokens_[i];
    const TokenType& type = t.token_type;
    if (t.kind() == TokenKind::EndOfFile) return std::nullopt;
    std::size_t closes = 0;
    bool carries_eq = false;
    if (type.is_symbol('<')) {
      ++depth;
    } else if (type.is_symbol('>')) {
      closes = 1;
    } else if (t.kind() == TokenKind::ComparisonOp && type.text() == ">=") {
      closes = 1;
      carries_eq = true;
    } else if (t.kind() == TokenKind::BitwiseOp && type.text() == ">>") {
      closes = 2;
    } else if (t.kind() == TokenKind::BitwiseOp && type.text() == ">>=") {
      closes = 2;
      carries_eq = true;
    }
    if (closes > 0) {
      if (closes >= depth) return std::make_pair(i, carries_eq);
      depth -= closes;
    }
  }
  return std::nullopt;
}

DataEntryType DataParser::classify_entry() {
  verbose_log("Parsing data entry");
  verbose_log("Determining data entry type");
  if (at_end()) return DataEntryType::Unknown;
  if (!is_name_token(cur())) {
    verbose_log("Could not determine entry type, defaulting to Unknown");
    return DataEntryType::Unknown;
  }
  std::size_t t_index = pos_ + 1;
  const Token* next = peek(1);
  if (next && next->token_type.is_symbol('<')) {
    auto span = annotation_span(pos_ + 1);
    if (!span) return DataEntryType::Unknown;
    if (span->second) {
      const Token* after = at(span->first + 1);
      return after && after->token_type.is_symbol('{') ? DataEntryType::ObjectProperty : DataEntryType::SimpleProperty;
    }
    t_index = span->first + 1;
  }
  const Token* t = at(t_index);
  if (!t) return DataEntryType::Unknown;
  const TokenType& type = t->token_type;
  if (type.is_symbol('.')) {
    auto marker = find_group_marker(t_index + 1);
    if (!marker) return DataEntryType::Unknown;
    const Token& m = tokens_[*marker];
    if (m.kind() == TokenKind::DoubleColon || is_marker_colon(at(*marker + 1))) return DataEntryType::GroupArray;
    return DataEntryType::TableProperty;
  }
  if (type.is_symbol(':')) return is_marker_colon(at(t_index + 1)) ? DataEntryType::GroupArray : DataEntryType::TableProperty;
  if (type.is_symbol('=')) {
    const Token* after = at(t_index + 1);
    return after && after->token_type.is_symbol('{') ? DataEntryType::ObjectProperty : DataEntryType::SimpleProperty;
  }
  if (t->kind() == TokenKind::Symbol) return DataEntryType::Unknown;
  if (t->kind() == TokenKind::DoubleColon) {
    verbose_log("Detected group array via DoubleColon token");
    return DataEntryType::GroupArray;
  }
  verbose_log("Could not determine entry type, defaulting to Unknown");
  return DataEntryType::Unknown;
}

std::optional<DataEntry> DataParser::parse_data_entry() {
  DataEntryType type = classify_entry();
  verbose_log("Determined data entry type: {}", to_string(type));
  switch (type) {
    case DataEntryType::SimpleProperty: return parse_simple_property();
    case DataEntryType::ObjectProperty: return parse_object_property();
    case DataEntryType::TableProperty: return parse_table_property();
    case DataEntryType::GroupArray: return parse_group_array();
    case DataEntryType::Unknown: break;
  }
  // A name or path that holds `true` or `false` (`true = 1`, `x.false: a = 1`): said so,
  // naming the word where it stands.
  for (std::size_t i = pos_; i < tokens_.size(); i += 2) {
    const Token& t = tokens_[i];
    if (t.kind() == TokenKind::Bool) {
      report_error(ParserErrorKind::UnexpectedToken, value_word_message_of(t), t.line, t.column);
      return std::nullopt;
    }
    const Token* dot = at(i + 1);
    if (!is_name_token(t) || dot == nullptr || !dot->token_type.is_symbol('.')) break;
  }
  report_here(ParserErrorKind::UnexpectedToken,
              unexpected_token_message("Unable to determine data entry type from ", tokens_, pos_,
                                       TokenPlace::DataEntry));
  return std::nullopt;
}

std::string DataParser::dotted_name_hint() {
  if (!cur_is('.') || pos_ == 0 || !is_name_token(tokens_[pos_ - 1])) return {};
  return "; a member's name holds no '.': nest a table (`path.name: key = value`) or an object "
         "(`name = { key = value }`)";
}

std::string DataParser::missing_equals_message(std::size_t name_index, std::string expected) {
  // A member's dotted name is told as such below, not as a flat property's.
  auto meaning = likely_meaning(tokens_, name_index, TokenPlace::DataEntry);
  if (meaning && meaning->kind != LikelyMeaning::Kind::DottedFlatName) return std::move(meaning->text);
  return expected + dotted_name_hint();
}

std::string DataParser::unexpected_here(TokenPlace place) {
  return unexpected_token_message("Unexpected token in DATA section: ", tokens_, pos_, place);
}

std::optional<AstValue> DataParser::parse_value_after_equals() {
  if (value_missing_at_line_end()) return std::nullopt;
  return parse_property_value();
}

bool DataParser::take_equals() {
  if (pending_eq) {
    pending_eq = false;
    return true;
  }
  if (cur_is('=')) {
    advance();
    return true;
  }
  return false;
}

std::optional<DataEntry> DataParser::parse_simple_property() {
  verbose_log("Parsing simple property");
  if (grouped) {
    const Token& t = cur();
    std::string name = is_name_token(t) ? std::string(t.token_type.text()) : std::string("unknown");
    report_here(ParserErrorKind::SectionSyntaxError, fmt::format(fmt::runtime(kTwoTierMessage), name, name));
    if (!should_halt()) {
      debug_log("Skipping illegal flat property '{}' after grouped data", name);
      advance();
    }
    return std::nullopt;
  }
  const Position name_position = cur().position();
  const std::size_t name_index = pos_;
  auto name = parse_property_name();
  if (!name) return std::nullopt;
  verbose_log("Parsed simple property name: {}", *name);
  std::optional<DataType> declared_type = parse_type_annotation();
  if (!take_equals()) {
    report_here(ParserErrorKind::MissingToken,
                missing_equals_message(name_index, fmt::format("Expected '=' after property name '{}'", *name)));
    if (should_halt()) return std::nullopt;
  }
  std::optional<AstValue> value = parse_value_after_equals();
  if (!value) {
    // No value is stored in its place: a null is a value the source did not write.
    if (should_halt() || unbounded_damage_) return std::nullopt;
    report_for_line_end(ParserErrorKind::UnexpectedToken,
                        fmt::format("Expected property value after '=' in property '{}'", *name));
    return std::nullopt;
  }
  verbose_log("Created simple property AST node: {}", *name);
  return some<DataEntry, DataEntry::SimpleProperty>(TextOf{*name}, declared_type, std::move(*value), name_position);
}

std::optional<DataEntry> DataParser::parse_object_property() {
  verbose_log("Parsing object property");
  const Position name_position = cur().position();
  const std::size_t name_index = pos_;
  auto name = parse_property_name();
  if (!name) return std::nullopt;
  verbose_log("Parsed object property name: {}", *name);
  std::optional<DataType> declared_type = parse_type_annotation();
  if (!take_equals()) {
    report_here(ParserErrorKind::MissingToken,
                missing_equals_message(name_index, fmt::format("Expected '=' after object property name '{}'", *name)));
    if (should_halt()) return std::nullopt;
  }
  auto value = parse_object_literal();
  if (!value) {
    if (unbounded_damage_) return std::nullopt;
    if (should_halt()) {
      debug_log("HALT detected during object literal parsing");
      return std::nullopt;
    }
    report_here(ParserErrorKind::UnexpectedToken,
                fmt::format("Expected object literal after '=' in object property '{}'", *name));
    return std::nullopt;
  }
  verbose_log("Created object property AST node: {}", *name);
  return some<DataEntry, DataEntry::ObjectProperty>(
      TextOf{*name}, declared_type, boxed(std::move(*value)), name_position);
}

DataParser::Assignment DataParser::parse_property_assignment(ListScope<PropertyAssignment>& into) {
  verbose_log("ParsePropertyAssignment START");
  const Position name_position = cur().position();
  const std::size_t name_index = pos_;
  auto name = parse_property_name();
  if (!name) return Assignment::None;
  verbose_log("Parsed assignment name: {}", *name);
  std::optional<DataType> declared_type = parse_type_annotation();
  if (!take_equals()) {
    report_here(ParserErrorKind::MissingToken,
                missing_equals_message(name_index, fmt::format("Expected '=' after assignment name '{}'", *name)));
    return Assignment::None;
  }
  std::optional<AstValue> value = parse_value_after_equals();
  if (!value) {
    // No null stands in for it: the member goes whole.
    if (should_halt() || unbounded_damage_) return Assignment::Faulty;
    report_for_line_end(ParserErrorKind::UnexpectedToken,
                        fmt::format("Expected value after '=' in assignment '{}'", *name));
    return Assignment::Faulty;
  }
  const PropertyAssignment& assignment =
      into.emplace(TextOf{*name}, declared_type, std::move(*value), name_position);
  if (verbose_) verbose_log("ParsePropertyAssignment END: {} = {}", *name, assignment.value.to_debug_string());
  return Assignment::Added;
}

std::optional<DataEntry> DataParser::parse_table_property() {
  const bool grouped_before = grouped;
  grouped = true;
  verbose_log("Parsing table property");
  const Position first_position = cur().position();
  auto path = parse_table_path();
  if (!path) return std::nullopt;
  if (!take_or_report(':', [&] { return fmt::format("Expected ':' after table path '{}'", joined(*path, ".")); })) return std::nullopt;
  const std::uint32_t header_line = pos_ > 0 ? tokens_[pos_ - 1].line : 0;
  ListScope properties(assignment_lists);
  switch (parse_table_members(properties, header_line, path->size() == 1)) {
    case TableBody::Read: break;
    case TableBody::NotATable:
      // No table was meant: the entries after it are read as they were written.
      if (!should_halt()) grouped = grouped_before;
      return std::nullopt;
    case TableBody::FaultyHeader:
      // A tail on the header's line leaves the header in part: the table goes whole, with the
      // member lines after it.
      drop_table_members(header_line);
      failed_entry_read_ = true;
      return std::nullopt;
  }
  return some<DataEntry, DataEntry::TableProperty>(std::move(*path), properties.take(), first_position);
}

DataParser::TableBody DataParser::parse_table_members(ListScope<PropertyAssignment>& properties,
                                                     std::uint32_t header_line, bool lone_name) {
  // Outside Halt a table's lines are recovered one by one: a line that begins with a name
  // (or anything but the next grouped entry) still belongs to the table, and a fault on it
  // costs that line alone, never the assignments on the lines after it. A member that is not
  // whole is dropped; the table around it stays whole (its members' faults stay with them).
  const bool recovering = mode_ != ErrorHandlingMode::Halt;
  UnitScope body(*this);
  auto starts_line = [this] { return pos_ > 0 && pos_ < tokens_.size() && tokens_[pos_ - 1].end_line() < cur().line; };
  // A token no assignment begins with, where the table expects its next one: on a line of its
  // own that line is skipped; after an assignment on the same line it is skipped with what
  // follows it up to the next assignment, so that the assignments after it stay in the table.
  auto recover_table_line = [&] {
    const Token& t = cur();
    // A line that begins with a stray token before a header (`$g1.t:`) is a grouped entry
    // that failed: the table ends before it, and the section drops it with its members.
    if (failed_header_line()) return false;
    report_here(ParserErrorKind::UnexpectedToken,
                is_value_word_as_name(t, peek(1))
                    ? value_word_message_of(t)
                    : unexpected_here(starts_line() ? TokenPlace::DataEntry : TokenPlace::DataAfterValue));
    if (should_halt()) return false;
    if (starts_line()) {
      skip_rest_of_line(t.line);
    } else {
      skip_to_next_assignment();
      if (cur_is(',')) advance();
    }
    return true;
  };

  while (pos_ < tokens_.size() && !unbounded_damage_) {
    if (at_section_close() || cur().kind() == TokenKind::EndOfFile) break;
    Pass pass = loop_guard({});
    if (pass == Pass::Stop) break;
    if (pass == Pass::Skip) continue;
    if (at_grouped_entry_start() || failed_header_line()) {
      verbose_log("Detected start of new data entry — ending table property");
      break;
    }
    const std::size_t assignment_start = pos_;
    Assignment outcome = Assignment::None;
    bool tail = false;
    {
      UnitScope member(*this);
      outcome = parse_property_assignment(properties);
      if (outcome == Assignment::Added && recovering) {
        // A tail after the value on its line (`port = 8x0, on = true`): the member goes whole.
        tail = junk_after_unit(0);
        if (tail) {
          report_here(ParserErrorKind::UnexpectedToken, unexpected_here(TokenPlace::DataAfterValue));
        }
        if (member.failed()) {
          properties.pop();
          outcome = Assignment::Faulty;
        }
      }
    }
    if (tail) {
      if (should_halt()) return TableBody::NotATable;
      skip_to_next_assignment();
    } else if (outcome != Assignment::Added) {
      if (should_halt()) return TableBody::NotATable;
      if (unbounded_damage_) break;
      // A member whose object lost its '{' (`m =` over its members) goes with its lines.
      if (after_lost_brace() && skip_lost_brace_members()) continue;
      if (recovering && outcome == Assignment::None && properties.size() == 0 &&
          tokens_[assignment_start].line == header_line) {
        // The first member on the header's own line is no assignment. After one name with an
        // '=' in that member (`f:0 = 0`, `f0: = 1`, a ':' slipped into a flat entry) no table
        // was meant, and the lines after it are not taken into one: the entry fails whole, and
        // the entries after it are read as they were written.
        bool assignment_later = false;
        for (std::size_t i = assignment_start; i < tokens_.size() && tokens_[i].line == header_line; ++i) {
          const TokenType& type = tokens_[i].token_type;
          if (lone_name && !assignment_later && type.is_symbol('=')) return TableBody::NotATable;
          if (type.is_symbol(',')) assignment_later = assignment_later || assignment_at(i + 1);
        }
        // With no member after it on the line either (`g0.t: $`: no flat entry has a dotted
        // name), the header has a tail, and the table goes whole. Otherwise the faulty member
        // goes alone (`t.x: m%z = 5, n = 2` keeps `n`).
        if (!assignment_later) {
          skip_rest_of_line(header_line);
          return TableBody::FaultyHeader;
        }
      }
      // The failed assignment goes whole; the table goes on after it.
      skip_failed_entry(assignment_start);
    }

    const Token& t = cur();
    if (at_grouped_entry_start() || at_section_close()) {
      verbose_log("Ending table property parsing");
      break;
    }
    if (t.token_type.is_symbol(',')) {
      advance();
      verbose_log("Consumed optional comma within table property");
      continue;
    }
    if (at_end()) continue;
    if (at_assignment_start()) {
      verbose_log("Next property detected without comma — continuing");
      continue;
    }
    if (is_name_token(t)) {
      // The next pass reports the line, or the dotted name (`server.port = 5`) that is no
      // assignment, and the table goes on after it.
      const Token* next = peek(1);
      if (recovering && (starts_line() || (next && next->token_type.is_symbol('.')))) continue;
      if (!recovering) {
        verbose_log("Token after identifier is not '=' — ending table property");
        break;
      }
    }
    if (recovering && recover_table_line()) continue;
    verbose_log("No more properties detected — ending table property");
    break;
  }
  return TableBody::Read;
}

std::optional<AstValue> DataParser::parse_array_item() {
  verbose_log("ParseArrayItem at position {}", pos_);
  const Token& t = cur();
  if (t.kind() == TokenKind::Identifier) {
    const Position position = t.position();
    PatternMatch match = analyze_identifier(pos_);
    switch (match.pattern) {
      case IdentifierPattern::SimpleIdentifier:
        advance();
        return some<AstValue, AstValue::Identifier>(TextOf{match.a}, position);
      case IdentifierPattern::LocalFunctionCall:
        verbose_log("Local function call in array: {}()", match.a);
        advance();
        return parse_value_call({}, match.a, position);
      case IdentifierPattern::LocalEnumAccess:
        verbose_log("Enum access in array: {}.{}", match.a, match.b);
        advance();
        advance();
        advance();
        return some<AstValue, AstValue::EnumValue>(TextOf{match.a}, TextOf{match.b}, position);
      case IdentifierPattern::ImportedFunctionCall:
        verbose_log("Imported function call in array: {}.{}()", match.a, match.b);
        advance();
        advance();
        advance();
        return parse_value_call(match.a, match.b, position);
      default:
        return parse_property_value();
    }
  }
  if (t.token_type.is_symbol('{')) return parse_object_literal();
  return parse_property_value();
}

std::optional<DataEntry> DataParser::parse_group_array() {
  grouped = true;
  verbose_log("Parsing group array");
  const Position first_position = cur().position();
  auto path = parse_table_path();
  if (!path) return std::nullopt;
  if (verbose_) verbose_log("Parsed group array path: {}", joined(*path, "."));
  if (cur().kind() == TokenKind::DoubleColon) {
    advance();
  } else if (cur_is(':') && is_marker_colon(peek(1))) {
    advance();
    advance();
  } else {
    report_here(ParserErrorKind::MissingToken,
                fmt::format("Expected '::' after table path '{}' for group array", joined(*path, ".")));
    if (should_halt()) return std::nullopt;
  }

  // Outside Halt the skip also ends where a new line begins, so that a fault costs the items
  // of its own line only; a group in parentheses is passed whole.
  auto skip_to_item_boundary = [this] {
    if (mode_ == ErrorHandlingMode::Halt) {
      while (!at_end() && !cur_is(')') && !cur_is(',') && !at_grouped_entry_start()) advance();
      return;
    }
    const std::uint32_t line = cur().line;
    while (!at_end() && !at_section_close() && !cur_is(',') && !at_grouped_entry_start() && cur().line == line) {
      skip_token_or_group();
    }
  };

  // A line that begins with a member where an item is due: an object item whose '{' is
  // missing, when a '}' that closes nothing ends its members.
  auto item_lost_brace = [this] {
    return pos_ > 0 && cur().line > tokens_[pos_ - 1].end_line() && assignment_at(pos_) && skip_lost_brace_members();
  };

  ListScope items(value_lists);
  // An item that is not whole is dropped; the array around it stays whole (its items' faults
  // stay with them). `appended_line`: the line the item just added ends on (0: none added).
  UnitScope body(*this);
  std::uint32_t appended_line = 0;
  while (pos_ < tokens_.size() && cur().kind() != TokenKind::EndOfFile && !unbounded_damage_) {
    appended_line = 0;
    Pass pass = loop_guard("Parser stuck in group array items, attempting recovery");
    if (pass == Pass::Stop) break;
    if (pass == Pass::Skip) continue;
    if (at_grouped_entry_start()) {
      verbose_log("Detected next grouped data entry — ending group array");
      break;
    }
    if (at_section_close()) {
      verbose_log("Found closing ')' — ending group array parsing");
      break;
    }
    // Outside Halt a line that begins an entry (`z = 3`) is no item: it is left to the
    // section, which reports it after grouped data; so is a line that begins with a stray
    // token before a header (`$g1.t:`), a grouped entry that failed. Unless a '}' that closes
    // nothing ends its members: an item that lost its '{', which goes alone.
    if (item_lost_brace()) continue;
    if (value_missing_at_line_end()) break;
    if (failed_header_line()) break;
    std::optional<AstValue> item;
    bool faulty = false;
    {
      UnitScope unit(*this);
      item = parse_array_item();
      faulty = item && mode_ != ErrorHandlingMode::Halt && unit.failed();
    }
    if (faulty) {
      // Reported inside it (an element that failed, a list left open): the item goes whole.
      skip_to_item_boundary();
    } else if (item) {
      items.push(std::move(*item));
      appended_line = tokens_[pos_ - 1].end_line();
      verbose_log("Parsed array item");
    } else {
      if (should_halt()) return std::nullopt;
      if (unbounded_damage_) break;
      report_here(ParserErrorKind::UnexpectedToken,
                  fmt::format("Failed to parse item in group array. Expected value or object, found: {}",
                              cur().token_type.lexeme()));
      if (should_halt()) return std::nullopt;
      skip_to_item_boundary();
    }

    const Token& t = cur();
    const TokenKind kind = t.kind();
    if (t.token_type.is_symbol(',')) {
      advance();
      verbose_log("Consumed optional comma within group array");
      bool trailing = false;
      if (at_grouped_entry_start()) {
        report_for_line_end(ParserErrorKind::SectionSyntaxError,
                            "TRAILING COMMA: Found comma before next data entry. Remove the trailing comma after the "
                            "last array item.");
        trailing = true;
      } else if (at_section_close()) {
        report_for_line_end(ParserErrorKind::SectionSyntaxError,
                            "TRAILING COMMA: Found comma before ')' in group array. Remove the trailing comma.");
        trailing = true;
      }
      if (trailing) {
        if (should_halt()) return std::nullopt;
        break;
      }
      continue;
    }
    if (at_section_close()) break;
    if (item_lost_brace()) continue;
    if (at_grouped_entry_start() || value_missing_at_line_end()) {
      verbose_log("No comma after item — group array items complete");
      break;
    }
    if (kind == TokenKind::EndOfFile) continue;
    switch (kind) {
      case TokenKind::Integer:
      case TokenKind::Long:
      case TokenKind::Float:
      case TokenKind::Double:
      case TokenKind::String:
      case TokenKind::StringSingle:
      case TokenKind::Bool:
      case TokenKind::HexColor:
      case TokenKind::Date:
      case TokenKind::Timestamp:
        verbose_log("Next primitive value detected without comma — continuing");
        continue;
      case TokenKind::BlobConstructor:
      case TokenKind::TupleConstructor:
      case TokenKind::RegexConstructor:
        verbose_log("Next prefixed constructor detected without comma — continuing");
        continue;
      case TokenKind::Identifier:
        verbose_log("Next identifier detected without comma — continuing");
        continue;
      default:
        break;
    }
    if (t.token_type.is_symbol('{') || t.token_type.is_symbol('[')) {
      verbose_log("Next object/array literal detected without comma — continuing");
      continue;
    }
    report_here(ParserErrorKind::UnexpectedToken,
                fmt::format("Expected array item, ',', or ')' in group array, found: {}", t.token_type.lexeme()));
    if (should_halt()) return std::nullopt;
    // A tail on the item's own line (`80;`) leaves the item in part: it goes whole. A literal
    // or a word there is an item of its own that is refused (`1 1e5`), the one before it whole.
    if (appended_line == t.line && !is_literal(kind, true) && kind != TokenKind::Keyword &&
        kind != TokenKind::InterpolatedString) {
      items.pop();
    }
    skip_to_item_boundary();
  }
  verbose_log("Created group array AST node with {} items", items.size());
  return some<DataEntry, DataEntry::GroupArray>(std::move(*path), items.take(), first_position);
}

}  // namespace data_parsing
}  // namespace zelk
