// The general parser: the tokens left after CONFIG extraction to the syntax-tree root.
//
// It drops comments, cuts the tokens into one list per section, checks each section against
// the enabled features and the language version, hands it to its section parser and stores
// the results in the root, in source order. Sections can be parsed side by side on the
// worker pool (oneTBB) when asked for, with at least two sections, verbose logging off and an
// error-handling mode other than Halt; the outcomes are applied in source order either way.
//
// In Halt mode a lexer error, or any error a section parser reports, fails the parse with a
// `ParseError` carrying the first such record; Continue and Recover keep what could be read.
// A second section of a kind already seen is reported ("Section @DATA appears more than
// once") and left out; it fails the parse in Halt mode.
//
/// Use: `GeneralParser p(std::move(other_tokens), extraction, settings, manager, false, true);`
///      `Result<QelScript, ParseError> r = std::move(p).parse();`
/// The tokens view the buffers of their `TokenizeResult`, which must outlive the parse (the
/// tree owns its texts). `config` and `settings` are borrowed for the parser's lifetime.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Common/result.h"
#include "Compiler/AST/qel_script.h"
#include "Compiler/Core/Config/config_schema.h"
#include "Compiler/Core/SectionParsers/section_parser_framework.h"
#include "Compiler/Core/Tokenizer/token.h"
#include "ErrorManager/error_manager.h"

namespace zelk {

/// Why a parse stopped: a message and, optionally, the error that caused it.
struct ParseError {
  std::string message;
  std::unique_ptr<ParseError> cause;

  explicit ParseError(std::string message_, std::unique_ptr<ParseError> cause_ = nullptr)
      : message(std::move(message_)), cause(std::move(cause_)) {}
  ParseError(ParseError&&) noexcept = default;
  ParseError& operator=(ParseError&&) noexcept = default;
  /// Unlinks the cause chain iteratively, so a long chain cannot exhaust the stack.
  ~ParseError();

  /// "Parse error: {message}", then " | Caused by: {cause's text}" for every link.
  std::string to_string() const;
};

/// One section cut out of the token list.
struct SectionTokens {
  /// Upper-case name without '@': "IMPORTS", "DLM", "ENUMS", "QUICKFUNCS", "DATA", "SECURITY".
  std::string name;
  /// '(' through ')' (synthesised when missing), then an EndOfFile token: a view of the
  /// parser's own list, or of `repaired` when a bracket had to be synthesised.
  std::span<const Token> tokens() const { return repaired.empty() ? view : std::span<const Token>(repaired); }
  /// The section within the parser's list, which must outlive it (empty when repaired).
  std::span<const Token> view;
  /// A copy with the missing '(' or ')' added; empty for a well-formed section.
  std::vector<Token> repaired;
  /// Of the section keyword.
  Position keyword_position;
  /// A section of this kind came earlier in the source.
  bool duplicate = false;
  /// For a duplicate: the keyword of the first section of its kind.
  Position first_position;
  /// The input ended inside a comment left open before a ')' closed the section: a ')' that
  /// ends its body closes some bracket inside it, not the section.
  bool ends_unclosed = false;
};

/// A QUICKFUNCS section read apart from a parse (`bound_names_in`), cleanly and without a log
/// line, with the tokens it was read from ('(' to its EndOfFile): their count and where the
/// first stands.
struct ReadQuickFuncs {
  QuickFuncsSection section;
  std::size_t token_count = 0;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

/// The outcome of one section parser; the section is absent when its parser gave up.
struct ParsedSection {
  /// `fault`: set when the DLM or SECURITY section could not be read whole; the parse fails
  /// with it in every mode, as a build on part of either would be weaker than the source asks.
  struct Dlm {
    std::optional<DLMSection> section;
    std::optional<std::string> fault;
  };
  struct Enums { std::optional<EnumsSection> section; };
  struct Imports { std::optional<ImportsSection> section; };
  struct QuickFuncs { std::optional<QuickFuncsSection> section; };
  struct Data {
    std::optional<DataSection> section;
    /// Set when a fault's damage could not be bounded (`DataSectionParser::unbounded_damage`):
    /// the parse fails with it in every mode.
    std::optional<std::string> unbounded_damage;
  };
  struct Security {
    std::optional<SecuritySection> section;
    std::optional<std::string> fault;
  };
  std::variant<Dlm, Enums, Imports, QuickFuncs, Data, Security> node;
};

class GeneralParser {
 public:
  /// Takes the tokens over. `concurrent` allows the worker pool; `propagate_error_manager`
  /// makes the section parsers report to `error_manager` instead of the process-wide one.
  /// `may_hold_comments` false (the lexer met none) spares the pass that filters them out.
  GeneralParser(std::vector<Token> tokens, const ConfigExtraction& config, const ErrorManagerSettings& settings,
                SharedErrorManager error_manager, bool concurrent, bool propagate_error_manager,
                bool may_hold_comments = true);

  /// Builds the root (the CONFIG slot always present). Consumes the parser.
  Result<QelScript, ParseError> parse() &&;

  /// A QUICKFUNCS section already read from tokens this parser holds, with its settings
  /// (`bound_names_in`): the parse takes it in place of reading the section whose tokens are
  /// those (as many, from the same place), once; not for a section repaired or repeated, nor
  /// on the worker pool. The section still passes the feature and version gates.
  void take_read_quickfuncs(ReadQuickFuncs read) { read_quickfuncs_ = std::move(read); }

  /// Gates one section by features and version and runs its parser.
  Result<ParsedSection, ParseError> parse_section(const SectionTokens& section) const;
  /// Logs the error; returns it when parsing must stop (Halt), nothing otherwise.
  std::optional<ParseError> handle_section_error(std::string_view name, ParseError error) const;
  /// A section whose damage could not be bounded fails the parse whatever the mode: the
  /// error, or nothing.
  static std::optional<ParseError> unbounded_damage(const ParsedSection& parsed);
  /// Sets `open_comment_` from the lexer's tokens, before the comments are dropped.
  void note_open_comment(const std::vector<Token>& tokens);
  /// A DLM or SECURITY section that could not be read whole fails the parse whatever the
  /// mode: the error, or nothing.
  static std::optional<ParseError> protection_fault(const ParsedSection& parsed);
  /// A DLM section left out by the gate (at `dlm_at`, for the reason `why`) while the
  /// source asks for encryption fails the parse whatever the mode, as an encryption block
  /// without an encryptor does: the error, or nothing.
  static std::optional<ParseError> encryption_left_out(const QelScript& root, const std::vector<SectionTokens>& sections,
                                                       Position dlm_at, std::string_view why);
  /// Puts the outcome into its slot of `root`.
  static void store_section(QelScript& root, ParsedSection parsed);

  /// The sections from the cursor on, in source order (the parse's first step). Their views
  /// point into this parser's token list, whose slot after each such section now holds that
  /// section's EndOfFile: they are valid while the parser lives, and the list is not read as
  /// a whole again.
  Result<std::vector<SectionTokens>, ParseError> extract_sections();

 private:
  /// When the tokens from `i` on read `@WORD` (a '(' after it or not) and WORD names no
  /// section: the error naming it (kept with its place); nothing otherwise.
  std::optional<ParseError> unknown_section_at(std::size_t i) const;
  /// Why the DLM or SECURITY section `section`, read by `parser`, is not whole: the first
  /// lexer error inside it (a refused character, a comment left open that swallowed its
  /// end), else the parser's first error; nothing when it was read cleanly.
  std::optional<std::string> fault_inside(const SectionTokens& section, bool had_error,
                                          const std::optional<SectionParserBase::FirstError>& first_error) const;
  /// The manager the section parsers report to.
  const SharedErrorManager& section_manager() const;
  /// In Halt mode: the first lexer or parser error recorded in `manager` from index
  /// `parser_errors_before` of its parser list on, as a ParseError; nothing otherwise.
  std::optional<ParseError> halting_error(const ErrorManager& manager, std::string_view context,
                                          bool include_lexer, std::size_t parser_errors_before) const;

  std::vector<Token> tokens_;
  const ConfigExtraction& config_;
  const ErrorManagerSettings& settings_;
  SharedErrorManager error_manager_;
  /// Outside Halt: a block comment left open at the end of the input that took lines holding
  /// more than closing brackets along (what they held is lost, and where the comment should
  /// have ended cannot be told): its report, with its place.
  std::optional<std::string> open_comment_;
  /// Outside Halt: the input ends inside a block comment left open.
  bool ends_in_comment_ = false;
  std::size_t position_ = 0;
  bool debug_ = false;
  bool verbose_ = false;
  bool concurrent_ = false;
  bool imports_enabled_ = false;
  bool enums_enabled_ = false;
  bool dlm_enabled_ = false;
  bool quickfuncs_enabled_ = false;
  bool propagate_error_manager_ = true;
  /// See `take_read_quickfuncs`; given up when taken.
  mutable std::optional<ReadQuickFuncs> read_quickfuncs_;
};

}  // namespace zelk
