// The QUICKFUNCS section loop, declarations, parameters and type annotations, with the cursor,
// reports and guards that the statement and expression grammars share.
#include "Compiler/Core/SectionParsers/quickfuncs_section_parser.h"

#include <algorithm>
#include <array>
#include <limits>

#include "Common/utf8.h"
#include "Compiler/Core/SectionAnalyzers/reserved_words.h"
#include "Compiler/Core/SectionParsers/angle_brackets.h"
#include "Compiler/Core/SectionParsers/quickfuncs_parser.h"

namespace zelk {

namespace {

// Gives three steps per token, so 10 tokens allow 30. The division test comes first because the
// product could wrap for a huge count; then the largest value is used instead. Zero tokens give a
// budget of zero, which is harmless in the section loop because that loop does not start without a
// token.
std::size_t iteration_budget(std::size_t token_count) {
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  return token_count > kMax / quickfuncs_parsing::kIterationsPerToken
             ? kMax
             : token_count * quickfuncs_parsing::kIterationsPerToken;
}

}  // namespace

QuickFuncsSectionParser::QuickFuncsSectionParser(std::span<const Token> tokens, const ErrorManagerSettings& settings)
    : QuickFuncsSectionParser(tokens, settings, ERROR_MANAGER()) {}

// A null manager is replaced by the shared one, so the log call below and the working parser can
// use the pointer without testing it.
QuickFuncsSectionParser::QuickFuncsSectionParser(std::span<const Token> tokens, const ErrorManagerSettings& settings,
                                                 SharedErrorManager error_manager)
    : tokens_(tokens),
      mode_(settings.error_handling),
      debug_mode_(settings.debug_mode),
      error_manager_(error_manager ? std::move(error_manager) : ERROR_MANAGER()) {
  // Logs through the member because the parameter may already have been moved from.
  if (debug_mode_ != DebugMode::Off) {
    error_manager_->log_debug(
        fmt::format("QuickFunctions parser: {} tokens, strategy: {}", tokens_.size(), to_string(mode_)));
  }
}

// Builds a new working parser for the call, so the cursor, nesting counters, budget and halt state
// start afresh.
std::optional<QuickFuncsSection> QuickFuncsSectionParser::parse() {
  quickfuncs_parsing::QuickFuncsParser parser(tokens_, mode_, debug_mode_, error_manager_);
  return parser.parse();
}

namespace quickfuncs_parsing {

namespace {

constexpr std::string_view kSection = "QUICKFUNCS";
/// Binding strength of '+' and '-', the loosest operators an in-bracket default may hold.
constexpr int kInBracketDefaultPrecedence = 11;

/// The type words of annotations: every `DataType` but `Function` and `Range`, by display name.
std::optional<DataType> type_word(std::string_view word) {
  // Built once, on the first lookup. `Function` serves as the table size, so this relies on the
  // annotation kinds being numbered from 0 without gaps and standing before `Function` in the
  // enum; a kind added after it is not found here.
  static const std::array<std::string, DataType::Function> kWords = [] {
    std::array<std::string, DataType::Function> words;
    for (std::size_t i = 0; i < words.size(); ++i) words[i] = DataType(static_cast<DataType::Kind>(i)).to_string();
    return words;
  }();
  // Only the written word is lowered, so a display name must itself be lower case to be matched.
  const std::string lower = ascii_lowered(word);
  for (std::size_t i = 0; i < kWords.size(); ++i) {
    if (kWords[i] == lower) return DataType(static_cast<DataType::Kind>(i));
  }
  return std::nullopt;
}

/// The element type words, by display name.
std::optional<ElementType> element_word(std::string_view word) {
  static const std::array<std::string, ElementType::kCodeCount> kWords = [] {
    std::array<std::string, ElementType::kCodeCount> words;
    // `from_code` is dereferenced without a test, so it has to yield a type for every code below
    // `kCodeCount`.
    for (std::uint8_t i = 0; i < words.size(); ++i) words[i] = ElementType::from_code(i)->to_string();
    return words;
  }();
  const std::string lower = ascii_lowered(word);
  for (std::uint8_t i = 0; i < kWords.size(); ++i) {
    if (kWords[i] == lower) return ElementType::from_code(i);
  }
  return std::nullopt;
}

// Keywords count as words too, so a name the lexer made a keyword still reaches the table lookup
// or the `reserved` test, where it is accepted or reported by name.
bool is_word(const Token& t) { return t.kind() == TokenKind::Keyword || t.kind() == TokenKind::Identifier; }

std::string type_text(const std::optional<DataType>& type) { return type ? type->to_string() : "none"; }

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += ", ";
    out += parts[i];
  }
  return out;
}

}  // namespace

bool reserved(std::string_view word) { return is_reserved_in_section(word, kSection); }

const Token& QuickFuncsParser::eof_token() {
  static const Token eof{TokenType::bare(TokenKind::EndOfFile), 1, 1, SectionKind::NoSection};
  return eof;
}

// A parser that starts inside an expression takes over the levels already open: `start_depth` 5
// sets `depth_` to 5 and `peak_` to 10, the value `base_level()` then returns. The iteration
// budget depends on this token list alone. `em` must not be null, as reports and logs dereference
// it untested.
QuickFuncsParser::QuickFuncsParser(std::span<const Token> tokens, ErrorHandlingMode mode, DebugMode debug,
                                   SharedErrorManager em, std::size_t start_depth)
    : tokens_(tokens),
      mode_(mode),
      debug_mode_(debug),
      debug_(debug != DebugMode::Off),
      verbose_(debug == DebugMode::Verbose),
      em_(std::move(em)),
      depth_(start_depth),
      peak_(start_depth * kTreeLevelsPerNesting),
      max_iterations_(iteration_budget(tokens.size())) {}

// ---------------------------------------------------------------------------------------------
// Cursor

bool QuickFuncsParser::is_blank(const Token& t) {
  const TokenType& type = t.token_type;
  switch (t.kind()) {
    // Strings count as visible whatever their text; the other kinds here show a fixed lexeme.
    case TokenKind::String:
    case TokenKind::StringSingle:
    case TokenKind::InterpolatedString:
    case TokenKind::EndOfFile:
    case TokenKind::DoubleColon:
    case TokenKind::Arrow:
    case TokenKind::SwitchCase:
    case TokenKind::BlobConstructor:
    case TokenKind::TupleConstructor:
    case TokenKind::RegexConstructor: return false;
    default: break;
  }
  // Tokens that carry no text are kept, since there is nothing to judge them by.
  if (type.is_section() || !type.has_text()) return false;
  const std::string_view text = type.text();
  // `all_of` holds for an empty range, so an empty text is blank as well.
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

// `advance` and the `expect_` methods do not skip comments, so the grammar calls this before it
// tests the current token. It can run to the end of the list, where `cur()` yields the end token.
void QuickFuncsParser::skip_trivia() {
  while (pos_ < tokens_.size() && (tokens_[pos_].kind() == TokenKind::Comment || is_blank(tokens_[pos_]))) advance();
}

// On failure the cursor stays on the unexpected token, so a loop that calls this has to make
// progress some other way.
bool QuickFuncsParser::expect_symbol(char c) {
  if (cur_is(c)) {
    advance();
    return true;
  }
  report_here(ParserErrorKind::MissingToken, fmt::format("Expected '{}'", c));
  return false;
}

bool QuickFuncsParser::expect_keyword_colon(std::string_view keyword, std::string_view form) {
  if (cur_is(':')) {
    advance();
    return true;
  }
  report_here(ParserErrorKind::MissingToken,
              fmt::format("Expected ':' after '{}': the form is `{}`", keyword, form));
  return false;
}

void QuickFuncsParser::skip_semicolon() {
  if (cur_is(';')) advance();
}

// What remains of a split operator is kept in `pending_gt` and `pending_eq`, which
// `parse_parameter_list` consults before it looks at the next token.
bool QuickFuncsParser::expect_closing_angle() { return angle_brackets::take_closing_angle(*this); }

// Pairs all parentheses in one pass with a stack and answers later calls from the table. For the
// tokens `( ( )` at 0, 1 and 2, entry 1 becomes 2 and entry 0 stays `npos`. A ')' with nothing
// open is ignored. Indices are stored in 32 bits, with the largest value kept for `npos`.
std::optional<std::size_t> QuickFuncsParser::matching_paren(std::size_t open) {
  constexpr std::uint32_t npos = std::numeric_limits<std::uint32_t>::max();
  if (!paren_match_built_) {
    paren_match_.assign(tokens_.size(), npos);
    std::vector<std::uint32_t> opened;
    for (std::size_t i = 0; i < tokens_.size(); ++i) {
      if (tokens_[i].token_type.is_symbol('(')) {
        opened.push_back(static_cast<std::uint32_t>(i));
      } else if (tokens_[i].token_type.is_symbol(')') && !opened.empty()) {
        paren_match_[opened.back()] = static_cast<std::uint32_t>(i);
        opened.pop_back();
      }
    }
    paren_match_built_ = true;
  }
  // Covers an index past the list, a '(' left open and a token that is no '(' at all.
  if (open >= paren_match_.size() || paren_match_[open] == npos) return std::nullopt;
  return paren_match_[open];
}

// ---------------------------------------------------------------------------------------------
// Reports and guards

std::optional<std::string> QuickFuncsParser::source_line_text(std::uint32_t line, std::uint32_t column) {
  if (column > kMaxSourceLineBytes) return std::nullopt;
  // The tokens are sorted by line, with the index as second key, so tokens of one line keep their
  // order in the list. Later reports then need just a binary search.
  if (!line_index_built_) {
    line_index_.reserve(tokens_.size());
    for (std::size_t i = 0; i < tokens_.size(); ++i) {
      line_index_.emplace_back(tokens_[i].line, static_cast<std::uint32_t>(i));
    }
    std::sort(line_index_.begin(), line_index_.end());
    line_index_built_ = true;
  }
  // Index 0 is the smallest second key, so the search lands on the first token of the line.
  auto first = std::lower_bound(line_index_.begin(), line_index_.end(), std::make_pair(line, std::uint32_t{0}));
  std::string text;
  for (auto it = first; it != line_index_.end() && it->first == line; ++it) {
    const Token& t = tokens_[it->second];
    if (t.kind() == TokenKind::EndOfFile) continue;  // not source text
    if (t.column > kMaxSourceLineBytes) break;
    // The line is rebuilt from lexemes, with spaces for whatever stood between them: with 3 bytes
    // written and the next token at column 6, three spaces are added. A token whose column is
    // already covered is appended directly.
    if (text.size() < t.column) text.append(t.column - text.size(), ' ');
    t.token_type.append_lexeme(text);
    // The test comes after the append, so one long lexeme can overshoot the limit before it is
    // cut. The cut goes through `utf8_prefix` so as not to end inside a multi-byte character.
    if (text.size() >= kMaxSourceLineBytes) {
      text.resize(utf8_prefix(text, kMaxSourceLineBytes).size());
      break;
    }
  }
  // Happens when no token but the end token lies on the line; the report then goes out without
  // source text.
  if (text.empty()) return std::nullopt;
  return text;
}

void QuickFuncsParser::report_at(ParserErrorKind kind, std::string message, const Token& at,
                                 std::optional<std::string> suggestion) {
  if (halted_) return;  // Halt: the first report ends the parse; what follows is unwinding
  ++report_count_;
  // Formatted here because `message` is moved into the manager below. Callers reset
  // `first_report_` to start a new span, and the first report of that span then stays in place as
  // the reason stored in a function's `fault`.
  if (!first_report_) first_report_ = fmt::format("{} (line {}, column {})", message, at.line, at.column);
  auto line = source_line_text(at.line, at.column);
  em_->report_parser_error(kind, std::move(message), at.line, at.column, std::move(suggestion), std::move(line));
  if (mode_ == ErrorHandlingMode::Halt) halted_ = true;
}

// Setting `too_deep_` makes `stopping()` true, so the open loops unwind up to `parse_declaration`,
// which drops the function and clears the flag.
void QuickFuncsParser::report_too_deep(DepthSite site) {
  std::string_view what;
  switch (site) {
    case DepthSite::Expression: what = "this expression"; break;
    case DepthSite::CallChain: what = "this call chain"; break;
    case DepthSite::DataStructure: what = "your data structure"; break;
    case DepthSite::Statement: what = "these nested statements"; break;
  }
  report_here(ParserErrorKind::UnexpectedToken,
              fmt::format("Maximum nesting depth ({}) exceeded. Consider flattening {}.", kMaxNestingDepth, what));
  too_deep_ = true;
}

// Takes the larger of the raised chain and the operand. A chain at 14 joined with an operand at 12
// stays at 14 for a plain link and becomes 15 with `levels` 1; an operand at 20 would make it 20
// in both cases. Reaching `kMaxTreeLevels` exactly is still accepted.
bool QuickFuncsParser::wrap_chain(std::size_t& chain_peak, std::size_t operand_peak, DepthSite site,
                                  std::size_t levels) {
  chain_peak = std::max(chain_peak + levels, operand_peak);
  if (chain_peak <= kMaxTreeLevels) return true;
  report_too_deep(site);
  return false;
}

// The test precedes the increment, so a budget of 30 grants 30 calls and the 31st reports.
// `parse_declaration` does not clear `capped_` as it does `too_deep_`, so the section loop ends
// too.
bool QuickFuncsParser::count_iteration() {
  if (capped_) return false;
  if (iterations_ >= max_iterations_) {
    // Reported, not a silent stop: the rest of the section was not read.
    report_here(ParserErrorKind::SectionSyntaxError,
                fmt::format("Maximum iterations ({}) exceeded — emergency loop termination (token-based: {})",
                            max_iterations_, max_iterations_));
    capped_ = true;
    return false;
  }
  ++iterations_;
  return true;
}

// Copies the lexer's reports once and sorts them by place; reports the lexer adds after the first
// call are not seen.
std::optional<std::string> QuickFuncsParser::lexer_report_between(Position from, Position to) {
  if (!lexer_reports_) {
    lexer_reports_.emplace();
    if (em_->has_errors()) {
      for (const LexerErrorRecord& record : em_->lexer_errors()) {
        lexer_reports_->emplace_back(static_cast<std::uint32_t>(record.line), static_cast<std::uint32_t>(record.column),
                                     record.message);
      }
      std::sort(lexer_reports_->begin(), lexer_reports_->end());
    }
  }
  // The first report at or after `from` (they are sorted), if it is not past `to`.
  auto it = std::lower_bound(lexer_reports_->begin(), lexer_reports_->end(),
                             std::make_tuple(static_cast<std::uint32_t>(from.line),
                                             static_cast<std::uint32_t>(from.column), std::string()));
  // The empty text in the search key sorts before any message, so a report placed exactly at
  // `from` is found as well.
  if (it == lexer_reports_->end()) return std::nullopt;
  const auto& [line, column, message] = *it;
  if (line > to.line || (line == to.line && column > to.column)) return std::nullopt;
  return fmt::format("{} (line {}, column {})", message, line, column);
}

// ---------------------------------------------------------------------------------------------
// The section loop

std::optional<QuickFuncsSection> QuickFuncsParser::parse() {
  debug_log("QuickFunctions: beginning section parse");
  QuickFuncsSection section;
  section.position = cur().position();
  // The opening '(' is optional here; the position above was taken before it, so it includes the
  // bracket when there is one.
  if (cur_is('(')) advance();
  // A starting guess, not a limit: 500 tokens reserve room for 10 functions, and a short section
  // for 2.
  section.entries.reserve(std::max<std::size_t>(tokens_.size() / 50, 2));

  // Only the section's own ')' ends it (the last one before EndOfFile); a stray ')' inside is
  // reported like any other stray token, so that nothing after it is dropped unseen.
  auto at_section_end = [this] {
    // The size test lets a ')' close the section also when the token list has no end token after
    // it.
    return at_end() || (cur_is(')') && (pos_ + 1 >= tokens_.size() || tokens_[pos_ + 1].kind() == TokenKind::EndOfFile));
  };
  // The line the last function kept ends on (0: none): a stray token there is its tail.
  std::uint32_t kept_end_line = 0;
  // Each pass consumes at least one token. The end is tested on both sides of `skip_trivia`,
  // because a comment may stand before the closing ')' and skipping it may reach the end.
  while (pos_ < tokens_.size() && !stopping()) {
    if (at_section_end()) break;
    skip_trivia();
    if (at_section_end()) break;
    if (!count_iteration()) break;
    const std::size_t start = pos_;
    const Token& t = cur();
    if (t.token_type.is_symbol('~')) {
      // Cleared before the attempt, so that when this declaration is dropped, stray tokens after
      // it are not charged to an earlier function.
      kept_end_line = 0;
      if (auto decl = parse_declaration()) {
        section.entries.push_back(std::move(*decl));
        // Uses the end line of the last token consumed, which can differ from its starting line
        // when the token spans several.
        if (pos_ > 0) kept_end_line = tokens_[pos_ - 1].end_line();
      }
    } else if (t.token_type.is_symbol(',') || t.token_type.is_symbol(';')) {
      // Separators between functions are optional and leave `kept_end_line` alone, so a stray
      // token after `};` on the same line still counts as a tail.
      advance();
      continue;
    } else {
      // A nonzero `kept_end_line` implies that an entry was pushed, which makes the
      // `section.entries.back()` below valid.
      const bool tail = kept_end_line != 0 && t.line == kept_end_line;
      // Reset so that what `first_report_` holds after the call below is the report on this stray
      // token.
      first_report_.reset();
      auto meaning = likely_meaning(tokens_, pos_, TokenPlace::FunctionStart);
      report_here(ParserErrorKind::UnexpectedToken,
                  meaning ? std::move(meaning->text)
                          : fmt::format("Expected '~' to start function definition, found {}", t.token_type.lexeme()),
                  "Each QuickFunction must begin with '~'");
      // A tail on the line the function before it ends on (`{ return 8000 } + 80 }`): what
      // was kept of that function is not the function written either.
      if (tail && !section.entries.back().fault && first_report_) section.entries.back().fault = first_report_;
      // Only the text of `meaning` was moved out above, so its flag can still be read.
      if (meaning && meaning->takes_the_line) {
        skip_meaning_line();
      } else {
        advance();
      }
    }
    // Last guard of progress: if a branch left the cursor where it was, one token is dropped so
    // that the loop cannot stand still.
    if (pos_ == start && !at_end()) advance();
  }
  // Only a halt discards the section. When the budget is spent, the functions read so far are
  // still returned.
  if (halted_) return std::nullopt;
  debug_log("QuickFunctions: section complete, {} functions", section.entries.size());
  return section;
}

// ---------------------------------------------------------------------------------------------
// Declarations

std::optional<QuickFunctionDecl> QuickFuncsParser::parse_declaration() {
  // Reads `~name<type> => scopes (parameters) { body }`, where type, scopes and parameters may be
  // left out. The cursor must be on '~', which is consumed untested. An empty result means the
  // function is dropped after a report; the section loop goes on from wherever the cursor was
  // left.
  QuickFunctionDecl decl;
  decl.position = cur().position();
  advance();  // '~'
  const Token& name = cur();
  // The name must directly follow '~', as no trivia is skipped between them. A wrong token is left
  // current, so in `~ ~f` the second '~' still starts a declaration.
  if (name.kind() != TokenKind::Identifier) {
    report_here(ParserErrorKind::MissingToken, "Expected function name after '~'",
                "Provide a valid identifier as the function name");
    return std::nullopt;
  }
  decl.name = std::string(name.token_type.text());
  advance();
  skip_trivia();
  debug_log("QuickFunctions: parsing '{}'", decl.name);

  if (cur_is('<')) decl.return_type = parse_type_annotation();
  skip_trivia();
  bool scopes_written = false;
  if (cur().kind() == TokenKind::Arrow) {
    advance();
    decl.scopes = parse_scopes();
    scopes_written = true;
  } else {
    // Holds when no scopes are written; scopes found after the parameters replace it below.
    decl.scopes = std::vector<std::string>{"global"};
  }
  skip_trivia();
  if (cur_is('(') && !stopping()) decl.parameters = parse_parameter_list();
  skip_trivia();
  // The scopes may also follow the parameters, as in `~f(a) => global { ... }`.
  if (cur().kind() == TokenKind::Arrow && !scopes_written && !stopping()) {
    advance();
    decl.scopes = parse_scopes();
    skip_trivia();
  }
  // A default value nested too deep leaves `stopping()` true here, so neither branch runs and no
  // missing '{' is reported; the `too_deep_` test below then drops the function.
  if (!stopping() && cur_is('{')) {
    // Count and first report are taken anew at the body, so reports on the head, such as an
    // unknown parameter type, do not set `fault`.
    const std::size_t reports_before = report_count_;
    const Position open = cur().position();
    first_report_.reset();
    decl.body = parse_block(false);
    // Outside Halt the parser went on past what it reported, and what it kept of the body
    // is not the body written (`return 8000 $ + 80` would give 8000): the function never runs.
    // Nor does one whose text the lexer reported (a string left open over its line).
    if (report_count_ > reports_before && first_report_) {
      decl.fault = std::move(first_report_);
    } else if (mode_ != ErrorHandlingMode::Halt && pos_ > 0) {
      // The range runs from the '{' to the last token the body consumed. It is consulted only when
      // the parser itself reported nothing in the body.
      decl.fault = lexer_report_between(open, tokens_[pos_ - 1].position());
    }
  } else if (!stopping()) {
    report_here(ParserErrorKind::MissingToken, fmt::format("Expected '{{' to open body of function '{}'", decl.name),
                "Add '{' after the parameter list");
    return std::nullopt;
  }
  // The flag is cleared because `stopping()` would otherwise end the section loop as well. In Halt
  // mode `halted_` still stands, so the parse ends all the same.
  if (too_deep_) {
    // Too deep to keep: drop the function and go on at the next one.
    too_deep_ = false;
    while (!at_end() && !cur_is('~')) advance();
    return std::nullopt;
  }
  // Reached with a halt or a spent budget: the function was not read to its end and is not kept.
  if (stopping()) return std::nullopt;
  debug_log("QuickFunctions: '{}' done — return={}, params={}, stmts={}", decl.name, type_text(decl.return_type),
            decl.parameters.size(), decl.body.size());
  debug_log("QuickFunctions: parsed '{}'", decl.name);
  return decl;
}

// Reads a list separated by commas. On a bad entry it reports, leaves that token current and
// returns the scopes read before it, possibly none.
std::vector<std::string> QuickFuncsParser::parse_scopes() {
  std::vector<std::string> scopes;
  while (!stopping()) {
    skip_trivia();
    const Token& t = cur();
    // Tested before the reserved words, so `global` is accepted whether or not the section
    // reserves it.
    if (t.token_type.is_keyword("global")) {
      advance();
      scopes.emplace_back("global");
    } else if (t.kind() == TokenKind::Keyword && reserved(t.token_type.text())) {
      report_here(ParserErrorKind::UnexpectedToken,
                  fmt::format("Cannot use reserved keyword '{}' in scope path", t.token_type.text()));
      break;
    } else if (is_word(t)) {
      // The dereference is sound because `is_word` has just held for the current token, the one
      // case in which `parse_scope_path` has a result.
      scopes.push_back(*parse_scope_path());
    } else {
      report_here(ParserErrorKind::UnexpectedToken,
                  fmt::format("Expected scope identifier or 'global' after '=>', found {}", t.token_type.lexeme()));
      break;
    }
    skip_trivia();
    // After a ',' another scope is required, so `=> a, {` is reported at the '{'.
    if (!cur_is(',')) break;
    advance();
  }
  verbose_log("QuickFunctions: scopes = [{}]", joined(scopes));
  return scopes;
}

std::optional<std::string> QuickFuncsParser::parse_scope_path() {
  if (!is_word(cur())) return std::nullopt;
  std::string path(cur().token_type.text());
  advance();
  while (cur_is('.')) {
    advance();
    skip_trivia();
    const Token& t = cur();
    // Later parts may be keywords as long as they are not reserved. The first part is not tested
    // here; `parse_scopes` has done that. After a bad part the path read so far is returned, so
    // `a.b.` followed by '{' gives `a.b`.
    if (t.kind() == TokenKind::Identifier || (t.kind() == TokenKind::Keyword && !reserved(t.token_type.text()))) {
      path += '.';
      path += t.token_type.text();
      advance();
    } else {
      report_here(ParserErrorKind::UnexpectedToken, "Expected identifier after '.' in path");
      break;
    }
  }
  return path;
}

// Reads `(name<type = default> = default, ...)` with the cursor on '('. Type and default are
// optional. After an error the parameters completed so far are returned, and `parse_declaration`
// goes on to look for the body.
std::vector<QuickFunctionParam> QuickFuncsParser::parse_parameter_list() {
  std::vector<QuickFunctionParam> params;
  advance();  // '('
  skip_trivia();
  if (cur_is(')')) {
    advance();
    return params;
  }
  while (!stopping()) {
    skip_trivia();
    const Token& t = cur();
    QuickFunctionParam param;
    param.position = t.position();
    if (t.kind() == TokenKind::Identifier) {
      param.name = std::string(t.token_type.text());
    } else if (t.kind() == TokenKind::Keyword && !reserved(t.token_type.text())) {
      param.name = std::string(t.token_type.text());
      verbose_log("QuickFunctions: keyword '{}' accepted as parameter name", param.name);
    } else {
      report_here(ParserErrorKind::MissingToken, "Expected parameter name");
      // For `(a,)` the missing name is reported at the ')', which is then consumed here so that
      // the body can follow. Any other token brings a second report.
      expect_symbol(')');
      return params;
    }
    advance();
    skip_trivia();

    if (cur_is('<')) {
      advance();
      skip_trivia();
      const Token& word = cur();
      if (is_word(word)) {
        param.param_type = type_word(word.token_type.text());
        // The parameter keeps an empty type and parsing goes on, so the default and the remaining
        // parameters are still read.
        if (!param.param_type) {
          report_here(ParserErrorKind::InvalidType,
                      fmt::format("Invalid parameter type '{}'", ascii_lowered(word.token_type.text())));
        }
      } else {
        report_here(ParserErrorKind::InvalidType,
                    fmt::format("Expected type keyword inside '<>', found {}", word.token_type.lexeme()));
      }
      advance();
      skip_trivia();
      if (param.param_type &&
          (param.param_type->kind() == DataType::Array || param.param_type->kind() == DataType::Tuple) &&
          cur_is('<')) {
        param.param_type = parse_element_types(param.param_type->kind());
      }
      skip_trivia();
      // In `a<array<int>> = 5` the inner list takes half of '>>' and leaves `pending_gt` set. The
      // '=' then stands after the outer bracket, so without this test its value would be read as
      // an in-bracket default.
      if (!pending_gt && cur_is('=')) {
        advance();
        skip_trivia();
        // Inside the brackets the default ends at the closing '>', which must not read as a
        // comparison (or a shift): only operators that bind tighter are part of it.
        param.default_value = parse_expression(kInBracketDefaultPrecedence);
        skip_trivia();
      }
      if (!expect_closing_angle()) {
        report_here(ParserErrorKind::MissingToken, "Expected '>' to close parameter type annotation");
      }
    }
    skip_trivia();
    // In `a<int>=5` the lexer joins '>' and '='; closing the bracket leaves `pending_eq` set, with
    // no '=' token left to consume. A default given inside the brackets stands: in `a<int = 1> =
    // 2` the second '=' is not read and is reported as a missing ')'.
    if (!param.default_value && (cur_is('=') || pending_eq)) {
      if (pending_eq) {
        pending_eq = false;
      } else {
        advance();
      }
      skip_trivia();
      // Outside the brackets no '>' has to be kept free, so the default is read from precedence 0.
      param.default_value = parse_expression(0);
      skip_trivia();
    }
    verbose_log("QuickFunctions: param '{}' type={} has_default={}", param.name, type_text(param.param_type),
                param.default_value.has_value());
    params.push_back(std::move(param));
    if (cur_is(',')) {
      advance();
      continue;
    }
    if (cur_is(')')) {
      advance();
    } else {
      report_here(ParserErrorKind::MissingToken,
                  unexpected_token_message("Expected ')' after the parameters, found ", tokens_, pos_,
                                           TokenPlace::FunctionParameter));
    }
    break;
  }
  return params;
}

// ---------------------------------------------------------------------------------------------
// Type annotations

std::optional<DataType> QuickFuncsParser::parse_type_annotation() {
  if (!cur_is('<')) return std::nullopt;
  advance();
  skip_trivia();
  std::optional<DataType> type;
  const Token& word = cur();
  if (is_word(word)) {
    type = type_word(word.token_type.text());
    if (!type) {
      report_here(ParserErrorKind::InvalidType,
                  fmt::format("Invalid type annotation '{}'", ascii_lowered(word.token_type.text())));
    }
  } else {
    report_here(ParserErrorKind::InvalidType,
                fmt::format("Expected type name inside '<>', found {}", word.token_type.lexeme()));
  }
  // The word is consumed even when it is invalid, so that the closing '>' can be matched and one
  // slip does not bring a second report.
  if (!at_end()) advance();
  skip_trivia();
  // The element list takes its own closing bracket. For `<array<int>>` that is one half of '>>',
  // and the other half closes this annotation below.
  if (type && (type->kind() == DataType::Array || type->kind() == DataType::Tuple) && cur_is('<')) {
    type = parse_element_types(type->kind());
  }
  if (!expect_closing_angle()) {
    report_here(ParserErrorKind::MissingToken, "Expected '>' to close type annotation");
    // Skip to the bracket that closes this annotation.
    std::size_t open = 1;
    while (open > 0 && !at_end()) {
      const Token& t = cur();
      if (t.token_type.is_symbol('<')) {
        ++open;
      } else if (t.token_type.is_symbol('>')) {
        --open;
      } else if (angle_brackets::is_op(t, TokenKind::BitwiseOp, ">>")) {
        // With one or two brackets open, '>>' ends the search: in `<int x<y>>` the count is 2 when
        // '>>' is met. With three open it closes two and the search goes on with one.
        if (open < 3) {
          advance();
          break;
        }
        open -= 2;
      }
      advance();
    }
  }
  return type;
}

// The cursor must be on '<'. The list is read up to and including its own closing bracket, while
// the bracket of the enclosing annotation is left to the caller.
DataType QuickFuncsParser::parse_element_types(DataType::Kind kind) {
  advance();  // '<'
  skip_trivia();
  if (kind == DataType::Array) {
    auto element = parse_element_type();
    skip_trivia();
    if (!expect_closing_angle()) {
      report_here(ParserErrorKind::MissingToken, "Expected '>' to close array element type (e.g. <array<int>>)");
    }
    // Without a valid element type the annotation falls back to a plain array, so the outer type
    // is not lost.
    return element ? DataType::typed_array(*element) : DataType(DataType::Array);
  }
  // Slots that are not written stay empty: `<tuple<int,bool>>` fills slots 0 and 1. An unknown
  // word leaves its own slot empty but still takes up its place, so the types after it keep their
  // positions.
  DataType::TupleSlots slots{};
  std::size_t count = 0;
  skip_trivia();
  slots[count++] = parse_element_type();
  skip_trivia();
  // The count is tested before the ',' is consumed, which keeps the write inside the array and
  // leaves the surplus ',' for the test below.
  while (cur_is(',') && count < DataType::kTupleSlots) {
    advance();
    skip_trivia();
    slots[count++] = parse_element_type();
    skip_trivia();
  }
  if (cur_is(',')) {
    // Element types past the sixth are read past without a report.
    advance();
    skip_trivia();
    angle_brackets::skip_to_closing_angle(*this);
  }
  skip_trivia();
  if (!expect_closing_angle()) {
    report_here(ParserErrorKind::MissingToken, "Expected '>' to close tuple element types (e.g. <tuple<int,bool>>)");
  }
  return DataType::typed_tuple(slots);
}

// A token that is no word is left current, so in `array<>` the '>' is reported and then still
// closes the list. An unknown word is reported and consumed, and the result is empty.
std::optional<ElementType> QuickFuncsParser::parse_element_type() {
  const Token& t = cur();
  if (!is_word(t)) {
    report_here(ParserErrorKind::InvalidType,
                fmt::format("Expected element type keyword inside typed collection, found `{}`", t.token_type.lexeme()));
    return std::nullopt;
  }
  auto element = element_word(t.token_type.text());
  if (!element) {
    report_here(ParserErrorKind::InvalidType,
                fmt::format("Unknown element type '{}' in typed collection annotation; valid types: int, long, float, "
                            "double, string, bool, hex, blob, regex, object, date, timestamp, enum, any, array, tuple",
                            ascii_lowered(t.token_type.text())));
  }
  advance();
  if (!cur_is('<')) return element;
  // A nested element list (`array<array<int>>`) is read past and not represented.
  angle_brackets::skip_nested_element_list(*this);
  return element;
}

}  // namespace quickfuncs_parsing
}  // namespace zelk
