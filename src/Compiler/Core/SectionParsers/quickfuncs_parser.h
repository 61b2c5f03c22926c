// The QUICKFUNCS parser's working record, shared by its three source files (internal to them
// and to the tests):
//   quickfuncs_section_parser.cpp  cursor, reports, guards, the section loop, declarations,
//                                  parameters and type annotations;
//   quickfuncs_statements.cpp      blocks and statements of function bodies;
//   quickfuncs_expressions.cpp     expressions, literals, lambdas and interpolated strings.
//
// Every parse operation works at the current token and always yields a node (a placeholder
// after an error) unless said otherwise.
//
// Bounds. The parser recurses once per nesting level of the source, and the tree it builds is
// walked recursively by every later stage, so both are bounded:
// - `depth` counts the open nesting levels of expressions (expressions, parentheses, argument
//   lists, literals, unary operators), `statement_depth` those of statement branches (blocks
//   and single-statement branches); each has kMaxNestingDepth, and past it the innermost
//   construct reports and the whole function is dropped. A statement branch does not count
//   against the expressions inside it.
// - Loops that wrap what they already built (`a + b + c`, `x.f().g()[0]`) are flat in the
//   source and count no nesting level; the tree keeps them as chains that every walk follows
//   in a loop (`chain_operand`), so they add no tree level either. `elif` clauses stay a flat
//   list in their `If`. `peak` follows an upper estimate of the tree depth of what was just
//   parsed, so that nesting of both kinds together stops at kMaxTreeLevels, within
//   kMaxAstDepth.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "Compiler/AST/ast_nodes.h"
#include "Compiler/AST/qel_script.h"
#include "Compiler/Core/Tokenizer/token.h"
#include "Compiler/Core/Tokenizer/token_words.h"
#include "ErrorManager/error_manager.h"
#include "ErrorManager/error_settings.h"

namespace zelk {

/// What to write instead of a named argument (`f(name = value)`), in DATA and in functions.
inline constexpr std::string_view kPositionalArgumentsHint =
    "arguments are positional: write the values in the order of the function's parameters, without names";

}  // namespace zelk

namespace zelk::quickfuncs_parsing {

/// Open nesting levels (see the file comment). Shown in the depth messages.
inline constexpr std::size_t kMaxNestingDepth = 64;
/// Tree levels a nesting level adds at most (a value node and the collection inside it).
inline constexpr std::size_t kTreeLevelsPerNesting = 2;
/// The deepest estimated tree a chain may build: above what nesting alone can reach, and a
/// margin below kMaxAstDepth for the levels the estimate leaves out (the declaration's own).
inline constexpr std::size_t kMaxTreeLevels = kMaxAstDepth - kMaxNestingDepth;
static_assert(kMaxNestingDepth * kTreeLevelsPerNesting < kMaxTreeLevels);
/// Parts of one dotted name (`a.b.c`). The name reads a DATA path or members of an object,
/// and later stages turn it into one member access per part, so it is as deep as it is
/// long; DATA paths have at most this many segments too. Its levels also count as a chain's.
inline constexpr std::size_t kMaxDottedNameParts = kMaxNestingDepth;
/// Declarations and statements begun, per token of the section. Each one consumes at least
/// one token, so valid input needs at most one per token; the budget only stops a fault in
/// the parser's own progress, and it is reported when spent.
inline constexpr std::size_t kIterationsPerToken = 3;
/// Longest source line copied into an error report (a generated one-line source would
/// otherwise copy megabytes per report). An error beyond this column has no source line.
inline constexpr std::size_t kMaxSourceLineBytes = 1024;

/// A word the QUICKFUNCS section reserves: it names no function, parameter or variable.
bool reserved(std::string_view word);

/// Where the nesting limit was hit; each has its own advice in the depth message.
enum class DepthSite : std::uint8_t { Expression, CallChain, DataStructure, Statement };

class QuickFuncsParser {
 public:
  /// `start_depth`: the nesting levels already open around this token list (a placeholder
  /// of an interpolated string is parsed by its own parser inside the host's expression).
  QuickFuncsParser(std::span<const Token> tokens, ErrorHandlingMode mode, DebugMode debug, SharedErrorManager em,
                   std::size_t start_depth = 0);

  /// The section loop; nullopt in Halt mode once an error was reported.
  std::optional<QuickFuncsSection> parse();

  // --- cursor (quickfuncs_section_parser.cpp) ---
  const Token& cur() const { return pos_ < tokens_.size() ? tokens_[pos_] : eof_token(); }
  void advance() {
    if (pos_ < tokens_.size()) ++pos_;
  }
  std::size_t position() const { return pos_; }
  bool at_end() const { return cur().kind() == TokenKind::EndOfFile; }
  /// The cursor is on the section's own ')': the last token before the end.
  bool at_section_close() const {
    return cur_is(')') && (pos_ + 1 >= tokens_.size() || tokens_[pos_ + 1].kind() == TokenKind::EndOfFile);
  }
  bool cur_is(char symbol) const { return cur().token_type.is_symbol(symbol); }
  bool cur_is_keyword(std::string_view word) const { return cur().token_type.is_keyword(word); }
  static const Token& eof_token();
  /// Skips comments and tokens without visible text (strings and EndOfFile excepted).
  void skip_trivia();
  /// A token whose text is empty or white space (strings, EndOfFile and fixed lexemes are not).
  static bool is_blank(const Token& t);
  /// Consumes Symbol `c`, or reports "Expected 'c'" and consumes nothing.
  bool expect_symbol(char c);
  /// The ':' that `if`, `elif` and `chk` are written with; when it is missing the report
  /// shows the whole form (`form`), since `if (x)` and `if x:` are the usual slips.
  bool expect_keyword_colon(std::string_view keyword, std::string_view form);
  /// Consumes ';' when it is the current token.
  void skip_semicolon();
  /// Closes one angle bracket, also as the first half of ">=", ">>" or ">>=" (the rest is
  /// left pending).
  bool expect_closing_angle();

  // --- reports, logs and guards (quickfuncs_section_parser.cpp) ---
  void report_at(ParserErrorKind kind, std::string message, const Token& at,
                 std::optional<std::string> suggestion = std::nullopt);
  void report_here(ParserErrorKind kind, std::string message, std::optional<std::string> suggestion = std::nullopt) {
    report_at(kind, std::move(message), cur(), std::move(suggestion));
  }
  /// Reports the depth message of `site` and drops the function being parsed.
  void report_too_deep(DepthSite site);
  /// True when the parse is being cut short: Halt after a report, a function dropped for its
  /// depth, or the iteration budget spent. Every loop ends when it holds.
  bool stopping() const { return halted_ || too_deep_ || capped_; }
  /// Counts one declaration or statement against the budget; false (reported once) when spent.
  bool count_iteration();
  std::size_t report_count() const { return report_count_; }
  bool debug() const { return debug_; }
  bool verbose() const { return verbose_; }
  template <class... Args>
  void debug_log(fmt::format_string<Args...> format, Args&&... args) {
    if (debug_) em_->log_debug(fmt::format(format, std::forward<Args>(args)...));
  }
  template <class... Args>
  void verbose_log(fmt::format_string<Args...> format, Args&&... args) {
    if (verbose_) em_->log_debug(fmt::format(format, std::forward<Args>(args)...));
  }

  /// One open nesting level for as long as it lives. `over()` when it went past the limit of
  /// its kind, or the tree it sits in past kMaxTreeLevels.
  class Nest {
   public:
    /// `levels` expression levels.
    explicit Nest(QuickFuncsParser& p, std::size_t levels = 1) : Nest(p, p.depth_, levels) {}
    /// One statement-branch level.
    struct StatementBranch {};
    Nest(QuickFuncsParser& p, StatementBranch) : Nest(p, p.statement_depth_, 1) {}
    ~Nest() { counter_ -= levels_; }
    Nest(const Nest&) = delete;
    Nest& operator=(const Nest&) = delete;
    bool over() const { return counter_ > kMaxNestingDepth || p_.base_level() > kMaxTreeLevels; }

   private:
    Nest(QuickFuncsParser& p, std::size_t& counter, std::size_t levels) : p_(p), counter_(counter), levels_(levels) {
      counter_ += levels_;
      p_.note_level(p_.base_level());
    }
    QuickFuncsParser& p_;
    std::size_t& counter_;
    std::size_t levels_;
  };
  std::size_t depth() const { return depth_; }
  /// The tree-level estimate of the current nesting level (where a chain's root sits): the
  /// open nesting levels of both kinds.
  std::size_t base_level() const { return (depth_ + statement_depth_) * kTreeLevelsPerNesting; }
  void note_level(std::size_t level) {
    if (level > peak_) peak_ = level;
  }
  /// Starts measuring a subtree: returns the measure in progress, to be passed to `end_peak`.
  std::size_t begin_peak() {
    const std::size_t saved = peak_;
    peak_ = base_level();
    return saved;
  }
  /// Ends a measure begun by `begin_peak`: `mine` joins the outer measure.
  void end_peak(std::size_t saved, std::size_t mine) { peak_ = saved > mine ? saved : mine; }
  /// One more wrap of a chain whose measure is `chain_peak`, joined with the newest operand's
  /// `operand_peak`; false (reported) when the chain grows too deep. A chain link (see
  /// `chain_operand`) adds no tree level, since every walk follows a chain in a loop; a
  /// ternary around its condition adds `levels` = 1.
  bool wrap_chain(std::size_t& chain_peak, std::size_t operand_peak, DepthSite site, std::size_t levels = 0);

  // --- declarations and types (quickfuncs_section_parser.cpp) ---
  std::optional<QuickFunctionDecl> parse_declaration();
  std::vector<QuickFunctionParam> parse_parameter_list();
  std::vector<std::string> parse_scopes();
  std::optional<std::string> parse_scope_path();
  std::optional<DataType> parse_type_annotation();
  /// The element types after `array` or `tuple` (current token '<').
  DataType parse_element_types(DataType::Kind kind);
  std::optional<ElementType> parse_element_type();

  // --- statements (quickfuncs_statements.cpp) ---
  /// A block in braces. `nested`: a branch inside a statement or lambda (one nesting level).
  /// A missing '}' is reported with `unclosed` (default "Expected '}'").
  std::vector<Statement> parse_block(bool nested, std::string_view unclosed = {});
  std::optional<Statement> parse_statement();
  Statement parse_return();
  /// A loop as other languages write it, at its word: reported with `message` (what to
  /// write), and read past with its head and block.
  Statement parse_loop_attempt(std::string message);
  /// Reads past the rest of the current token's line (a '#' comment), not past the section's
  /// close.
  void skip_meaning_line();
  std::optional<Statement> parse_log();
  Statement parse_variable_declaration(VariableKind kind);
  Statement parse_if();
  Statement parse_switch();
  std::vector<Statement> parse_case_body();
  /// One statement as a branch (`then x`, `else x`, `=> x`): empty when there is none.
  std::vector<Statement> parse_single_statement_branch();
  AstValue parse_case_value();

  // --- expressions (quickfuncs_expressions.cpp) ---
  Expression parse_expression(int min_precedence);
  Expression parse_unary();
  Expression parse_primary();
  Expression parse_postfix(Expression primary, std::size_t& chain_peak);
  std::vector<Expression> parse_call_arguments();
  bool is_lambda_ahead();
  Expression parse_lambda();
  Expression parse_array_literal();
  Expression parse_object_literal();
  Expression parse_prefixed_constructor();
  Expression parse_interpolated_string();
  /// One placeholder's code of the interpolated string `string`, lexed and parsed by a
  /// parser of its own.
  Expression parse_placeholder(const std::string& code, const Token& string);
  static AstValue expression_to_value(Expression expression);
  /// The literal value of a literal token (numbers, strings, booleans, colours, dates).
  static std::optional<AstValue> literal_value(const Token& t);

  bool pending_gt = false;
  bool pending_eq = false;

 private:
  std::optional<std::string> source_line_text(std::uint32_t line, std::uint32_t column);
  /// Index of the ')' that closes the '(' at `open`, or none.
  std::optional<std::size_t> matching_paren(std::size_t open);

  std::span<const Token> tokens_;
  std::size_t pos_ = 0;
  ErrorHandlingMode mode_;
  DebugMode debug_mode_;
  bool debug_;
  bool verbose_;
  SharedErrorManager em_;
  std::size_t depth_ = 0;
  std::size_t statement_depth_ = 0;
  std::size_t peak_ = 0;
  std::size_t iterations_ = 0;
  std::size_t max_iterations_;
  std::size_t report_count_ = 0;
  // The first report since the function being parsed began its body, with its place.
  std::optional<std::string> first_report_;
  // Where placeholders' code is lexed apart (made on the first one): its lexer places reports
  // on the code's own lines, so they are told again at the string (see `parse_placeholder`).
  SharedErrorManager placeholder_lexing_;
  // The lexer's reports (line, column, text), read from the manager on first need.
  std::optional<std::vector<std::tuple<std::uint32_t, std::uint32_t, std::string>>> lexer_reports_;
  /// The first lexer report from `from` to `to` (a string left open inside a body), with its
  /// place; none when there is none.
  std::optional<std::string> lexer_report_between(Position from, Position to);
  // The token last reported as no expression (it may be met twice when left for a closer).
  std::size_t last_unexpected_ = static_cast<std::size_t>(-1);
  bool halted_ = false;
  bool too_deep_ = false;
  bool capped_ = false;
  // Tokens by line, (line, index) sorted, built on the first report.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> line_index_;
  bool line_index_built_ = false;
  // The closing index of every '(' (npos: unmatched), built on the first lambda test, so that
  // telling a lambda from parentheses costs no scan of the rest of the section.
  std::vector<std::uint32_t> paren_match_;
  bool paren_match_built_ = false;

  friend class Nest;
};

}  // namespace zelk::quickfuncs_parsing
