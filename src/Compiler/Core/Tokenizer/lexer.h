// The lexer: `.zelk` text to tokens with exact positions, lexical errors reported to the
// compilation's ErrorManager.
//
// The scanner reads bytes, never decoded characters, except to take a non-ASCII character
// outside strings whole. It does not copy the source: token texts view it, and only texts
// rebuilt from escapes and error messages go to the result's side buffer.
//
/// Use: `Lexer lexer(source, settings, error_manager); TokenizeResult r = std::move(lexer).tokenize();`
/// The lexer borrows `source` unless given a shared buffer; the tokens view it, so a borrowed
/// source must outlive the result. One lexer per text, on one thread. Tokenizing never fails:
/// errors are reported, best-effort tokens stand in for bad input (or the scan stops when the
/// manager's mode is Halt), and the list always ends with exactly one EndOfFile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <span>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "Common/utf8.h"
#include "Compiler/Core/Tokenizer/token.h"
#include "ErrorManager/error_manager.h"
#include "ErrorManager/error_settings.h"

namespace zelk {

/// Token positions and text lengths are 32-bit; a larger source is refused with one error.
inline constexpr std::size_t kMaxSourceBytes = 0xFFFFFFFFu;

/// `source` without one leading UTF-8 byte-order mark, which some editors write at the start
/// of a file (the text is UTF-8 either way). A mark anywhere else is left to the lexer.
constexpr std::string_view without_byte_order_mark(std::string_view source) {
  constexpr std::string_view kMark = "\xEF\xBB\xBF";
  return source.starts_with(kMark) ? source.substr(kMark.size()) : source;
}

/// Whether `source` holds no source at all: nothing, or only Unicode white space, once its
/// byte-order mark is left out. Every road that reads a source (a file, a string, a merge's
/// input, a watched file, an import) refuses such a text rather than loading a configuration
/// without settings: a file caught while an editor saves it is most often one of these.
inline bool is_blank_source(std::string_view source) { return is_blank_text(without_byte_order_mark(source)); }

/// Append-only storage for token texts that do not exist in the source. Texts never move once
/// stored, also when the arena itself is moved.
class TextArena {
 public:
  /// Copies `text` and returns a view of the copy, valid as long as the arena.
  std::string_view store(std::string_view text);

 private:
  /// Texts are packed into blocks of this size, so that rebuilt strings cost no allocation
  /// each; a longer text gets a block of its own.
  static constexpr std::size_t kBlockBytes = 16 * 1024;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t used_ = kBlockBytes;
};

struct TokenizeResult {
  /// In source order, ending with exactly one EndOfFile.
  std::vector<Token> tokens;
  /// Owns the texts rebuilt from escapes and the messages of Error tokens.
  TextArena texts;
  /// The source, when the lexer was given it to own; empty when it was borrowed.
  std::shared_ptr<const std::string> source;
  /// Whether the scan met a CONFIG marker, and a comment: false means `tokens` holds none, so
  /// that the passes looking for them (the CONFIG split, the comment filter) can be skipped.
  bool has_config_section = false;
  bool has_comments = false;
};

/// The cursor: byte offset plus line and column bookkeeping. The column is derived from the
/// start of the current line, so consuming bytes within a line costs nothing extra.
struct ScanState {
  std::size_t pos = 0;
  std::size_t end = 0;
  std::uint32_t line = 1;
  /// Offset that column 1 corresponds to.
  std::size_t line_start = 0;

  std::uint32_t column() const { return static_cast<std::uint32_t>(pos - line_start + 1); }
  /// Puts the cursor at the end of the input while keeping the given line and column, as the
  /// position rules ask for a token that runs to the end without its closing mark.
  void freeze_at_end(std::uint32_t frozen_line, std::uint32_t frozen_column) {
    pos = end;
    line = frozen_line;
    line_start = end - (frozen_column - 1);
  }
};

/// What `Lexer::next_token` gives back.
struct ScanOutcome {
  enum class Kind : std::uint8_t { Token, End, Halted };
  Kind kind = Kind::End;
  Token token;
  /// For Halted: the long message, which the driver reports again.
  std::string message;
};

/// The escapes a quoted string knows: \n, \r, \t and \0, and the characters that stand for
/// themselves (the quotes, the backslash, the braces, a line break). Any other character after
/// a backslash also stands for itself, the backslash dropped: "D:\data" reads "D:data". The
/// lexer keeps that reading and warns where it happens.
bool is_known_escape(char c);

/// Gathers, while it lives, the unknown escapes every lexer on this thread meets, and has
/// each distinct one told once (in the order first met) when it ends: to the scope around it
/// when there is one, else as a warning logged to `manager`. A compile may read its text more
/// than once, and through managers whose lines are dropped (a route tried first, a scan for
/// the CONFIG section); a warning belongs to the text, not to a scan. Without a scope, a lexer
/// logs to its own manager. Not copyable; used on one thread.
class LexerWarnings {
 public:
  /// `string_source` names a text loaded from a string in the warnings ("the source" when
  /// empty); a scope inside one hands its escapes out, to be named by the outermost.
  explicit LexerWarnings(SharedErrorManager manager, std::string string_source = {});
  /// A scope whose escapes are told nowhere: a look at part of a text from a place the read
  /// that counts may not lex alike (inside a string or a comment), which that read tells of.
  static LexerWarnings untold() { return LexerWarnings(nullptr, {}, false); }
  ~LexerWarnings();
  LexerWarnings(const LexerWarnings&) = delete;
  LexerWarnings& operator=(const LexerWarnings&) = delete;

  /// An unknown escape of `c`, its backslash at `line`, `column` of the text named `file`.
  void add(std::string_view file, std::uint32_t line, std::uint32_t column, char c);

  /// Whether an unknown escape came to this scope (from a lexer, or a scope inside it).
  bool any() const noexcept { return !escapes_.empty() || more_ > 0; }

  /// Distinct warnings logged one by one; past that, one line says how many more there were.
  static constexpr std::size_t kMaxLogged = 50;

 private:
  struct Escape {
    std::string file;
    std::uint32_t line, column;
    char c;
  };
  SharedErrorManager manager_;
  std::string string_source_;
  std::vector<Escape> escapes_;
  std::unordered_set<std::string> seen_;
  std::size_t more_ = 0;
  LexerWarnings* outer_;
  bool told_ = true;

  LexerWarnings(SharedErrorManager manager, std::string string_source, bool told);
};

/// The warning for an unknown escape of `c` at `line`, `column` of `file` (a path, or a name
/// such as "the source").
std::string unknown_escape_warning(std::string_view file, std::uint32_t line, std::uint32_t column, char c);

class Lexer {
 public:
  /// Prepares a lexer over `source` (borrowed). Reads the active language version once.
  Lexer(std::string_view source, ErrorManagerSettings settings, SharedErrorManager error_manager);
  /// The same over a source the result will own.
  Lexer(std::shared_ptr<const std::string> source, ErrorManagerSettings settings, SharedErrorManager error_manager);

  /// Runs the lexer to the end of the text and hands over the tokens; releases the lexer's
  /// reference to the ErrorManager.
  TokenizeResult tokenize() &&;

  // The scanner, one step at a time (the driver above is the usual entry).

  /// Skips spaces, tabs, carriage returns and newlines.
  void skip_whitespace(ScanState& s) const;
  /// Reads one token at the cursor; End when the cursor is at the end. Never skips white space.
  ScanOutcome next_token(ScanState& s);
  /// What `tokenize` does for its next tokens, for a caller that takes them a batch at a
  /// time instead of as one list: up to `out.size()` tokens are read into `out` in place
  /// (white space skipped, section markers checked against the language version and their
  /// sections noted, the sign rule kept, errors reported as `tokenize` reports them). Returns
  /// how many; `ended` is set once the end of the text, or a halting error, was reached
  /// (no EndOfFile token is made).
  std::size_t next_in_stream(ScanState& s, std::span<Token> out, bool& ended);
  /// A cursor at the start of the source.
  ScanState start_state() const { return ScanState{0, source_.size(), 1, 0}; }

  bool version_ok() const { return version_ok_; }
  SectionKind current_section() const { return current_section_; }
  /// Sets the section copied into the tokens that follow (the driver does this itself after
  /// each accepted section token).
  void set_current_section(SectionKind kind) { current_section_ = kind; }
  /// Feeds back the last significant token the caller kept, so that a '-' after an operand is
  /// read as subtraction in code (the driver does this itself).
  void note_token(const Token& token);

 private:
  enum class Step : std::uint8_t { Token, End, Halted };
  enum class Drive : std::uint8_t { Token, Skip, Stop };

  /// The driver's step for one token (see next_in_stream), shared by `tokenize`.
  Drive drive(ScanState& s, Token& token);
  /// A source over kMaxSourceBytes is reported once and read as empty: the cursor's end is
  /// moved to its start. Nothing for a source within the limit or a cursor already emptied.
  void refuse_oversized(ScanState& s);

  /// The scanner proper: writes the token into `out`, or leaves the long message of a halting
  /// error in `halt_message_`. Inlined into the driver: the common tokens are read by
  /// `scan_common` with the cursor in registers, every other one by `scan_rest`.
  Step scan(ScanState& s, Token& out);
  /// Punctuation, names, short integers and strings without escapes; false, with nothing
  /// consumed, for anything else.
  bool scan_common(ScanState& s, Token& out);
  /// Every token, by the full dispatch.
  Step scan_rest(ScanState& s, Token& out);
  // Error protocol: report, then Halted or the best-effort token.
  Step fail(LexerErrorKind kind, std::string short_message, std::uint32_t line, std::uint32_t column,
            std::string long_message, const Token& best_effort, Token& out);
  Token make(TokenType type, std::uint32_t line, std::uint32_t column) const {
    return Token{type, line, column, current_section_};
  }
  /// The same written into `out` field by field: a token built aside and copied in whole is
  /// read back before the stores that built it have settled, a stall on every token.
  void put(Token& out, TokenType type, std::uint32_t line, std::uint32_t column) const {
    out.token_type = type;
    place(out, line, column);
  }
  /// Writes the position and section of a token whose type is already in `out`.
  void place(Token& out, std::uint32_t line, std::uint32_t column) const {
    out.line = line;
    out.column = column;
    out.set_section_context(current_section_);
  }
  std::string_view store(std::string_view text) { return result_.texts.store(text); }
  /// Code sections, where '-' is also subtraction: QUICKFUNCS, and text outside any section
  /// (the expressions of interpolated-string placeholders are lexed there).
  bool expression_context() const {
    return current_section_ == SectionKind::QuickFuncs || current_section_ == SectionKind::NoSection;
  }

  Step scan_quoted(ScanState& s, char quote, Token& out);
  Step scan_interpolated(ScanState& s, Token& out);
  Step scan_raw(ScanState& s, Token& out);
  Step scan_line_comment(ScanState& s, Token& out);
  Step scan_block_comment(ScanState& s, Token& out);
  Step scan_number_at(ScanState& s, Token& out);
  Step scan_identifier(ScanState& s, Token& out);
  Step scan_other(ScanState& s, Token& out);
  bool try_section_marker(ScanState& s, Token& out);
  bool try_operator(ScanState& s, Token& out);

  /// Warns that the escape of `c` at `line`, `column` (the backslash) is no escape.
  void warn_unknown_escape(char c, std::uint32_t line, std::uint32_t column);

  std::string_view source_;
  std::shared_ptr<const std::string> owned_source_;
  SharedErrorManager error_manager_;
  ErrorManagerSettings settings_;
  TokenizeResult result_;
  std::string scratch_;
  std::string halt_message_;
  bool version_ok_ = false;
  bool debug_ = false;
  /// No operand ends right before the cursor: a '-' there followed by a digit is a sign.
  bool sign_allowed_ = true;
  SectionKind current_section_ = SectionKind::NoSection;
  std::string active_version_;
};

/// One piece of an interpolated-string text, as `split_interpolated` cuts it.
struct InterpolationPiece {
  /// True for the expression text of a placeholder, false for literal text.
  bool is_placeholder = false;
  /// Literal text with escaped braces and backslashes decoded, or the placeholder's text.
  std::string text;
};

/// Cuts the text of an InterpolatedString token into literal runs and placeholders.
///
/// In that text the lexer keeps `\{`, `\}` and `\\` as written, so that an escaped brace is
/// never taken for a placeholder: a placeholder is an unescaped '{', one or more bytes, and the
/// next unescaped '}' ("{}" stays literal text). Literal runs come back decoded, so the token
/// of `$"\{x\}"` gives the single literal piece "{x}". Adjacent literal runs are merged.
std::vector<InterpolationPiece> split_interpolated(std::string_view text);

/// An interpolated string's template is its literal text with each placeholder replaced by the
/// slot marker "{N}" (N counting placeholders from 0). Literal '{', '}' and '\\' are written
/// with a backslash before them, so that literal text is never read as a slot marker.
void append_template_literal(std::string& template_text, std::string_view literal);

/// The text a template gives: each slot marker "{N}" with N below `texts.size()` replaced by
/// `texts[N]`, escaped characters decoded, and everything else as written (a marker without a
/// text included). One pass: a text filled in is never read again.
std::string fill_template(std::string_view template_text, std::span<const std::string> texts = {});

}  // namespace zelk
