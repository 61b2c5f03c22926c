// Tokens: what the lexer makes of `.zelk` text and every section parser consumes.
//
// A token is a small value (24 bytes): its kind, a payload (a number, a boolean, or a view of
// its text), its 1-based line and byte column, and the section it was found in.
//
/// Ownership: a token's text is a view, never an owned string. The lexer points it into the
/// source or into the side buffer of its `TokenizeResult` (decoded escapes, messages);
/// keyword, operator and ASCII symbol texts point to static storage. A token is valid while
/// the buffers it views are: keep the `TokenizeResult` (and a borrowed source) alive.
/// Tokens are immutable plain values and safe to read from any thread.
#pragma once

#include <cassert>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ErrorManager/position.h"

namespace zelk {

/// The 36 token kinds; the numeric value is the kind's fixed ordinal.
enum class TokenKind : std::uint8_t {
  Keyword,
  ArithmeticOp,
  ArithmeticAssignOp,
  ComparisonOp,
  LogicalOp,
  BitwiseOp,
  Identifier,
  Integer,
  Long,
  Float,
  Double,
  ScientificNotation,
  String,
  StringSingle,
  InterpolatedString,
  Bool,
  Symbol,
  HexColor,
  Date,
  Timestamp,
  DoubleColon,
  Arrow,
  SwitchCase,
  BlobConstructor,
  TupleConstructor,
  RegexConstructor,
  SectionConfig,
  SectionImports,
  SectionDLM,
  SectionEnums,
  SectionQuickFuncs,
  SectionData,
  SectionSecurity,
  Comment,
  Error,
  EndOfFile,
};

/// The variant name ("Keyword", "SectionDLM", "EndOfFile", ...).
std::string_view to_string(TokenKind kind);

/// The section a token lies in.
enum class SectionKind : std::uint8_t { NoSection, Config, Imports, Dlm, Enums, QuickFuncs, Data, Security };

/// "CONFIG", "IMPORTS", "DLM", "ENUMS", "QUICKFUNCS", "DATA", "SECURITY"; "" for NoSection.
std::string_view section_name(SectionKind kind);
/// The kind whose section name equals `name` exactly (upper case, no '@'); NoSection otherwise.
SectionKind section_kind_from_name(std::string_view name);

namespace detail {
/// One static byte per ASCII character: the texts of ASCII symbol tokens.
struct AsciiChars {
  char chars[128];
  constexpr AsciiChars() : chars{} {
    for (int i = 0; i < 128; ++i) chars[i] = static_cast<char>(i);
  }
};
inline constexpr AsciiChars kAsciiChars{};
}  // namespace detail

/// A token kind with its payload. Text payloads are views (see the file comment).
class TokenType {
 public:
  constexpr TokenType() = default;

  // Factories. Text factories keep a view of `text`; it must outlive the token.
  static constexpr TokenType keyword(std::string_view text) { return with_text(TokenKind::Keyword, text); }
  static constexpr TokenType arithmetic_op(std::string_view text) { return with_text(TokenKind::ArithmeticOp, text); }
  static constexpr TokenType arithmetic_assign_op(std::string_view text) {
    return with_text(TokenKind::ArithmeticAssignOp, text);
  }
  static constexpr TokenType comparison_op(std::string_view text) { return with_text(TokenKind::ComparisonOp, text); }
  static constexpr TokenType logical_op(std::string_view text) { return with_text(TokenKind::LogicalOp, text); }
  static constexpr TokenType bitwise_op(std::string_view text) { return with_text(TokenKind::BitwiseOp, text); }
  static constexpr TokenType identifier(std::string_view text) { return with_text(TokenKind::Identifier, text); }
  static constexpr TokenType string(std::string_view text) { return with_text(TokenKind::String, text); }
  static constexpr TokenType string_single(std::string_view text) { return with_text(TokenKind::StringSingle, text); }
  /// The text between the quotes; `split_interpolated` (lexer.h) reads its escapes.
  static constexpr TokenType interpolated_string(std::string_view text) {
    return with_text(TokenKind::InterpolatedString, text);
  }
  static constexpr TokenType hex_color(std::string_view text) { return with_text(TokenKind::HexColor, text); }
  static constexpr TokenType date(std::string_view text) { return with_text(TokenKind::Date, text); }
  static constexpr TokenType timestamp(std::string_view text) { return with_text(TokenKind::Timestamp, text); }
  static constexpr TokenType comment(std::string_view text) { return with_text(TokenKind::Comment, text); }
  static constexpr TokenType error(std::string_view message) { return with_text(TokenKind::Error, message); }
  /// A symbol of one character, given as its UTF-8 bytes.
  static constexpr TokenType symbol_text(std::string_view character) {
    return with_text(TokenKind::Symbol, character);
  }
  /// An ASCII symbol; its text is static.
  static TokenType symbol(char c) {
    return with_text(TokenKind::Symbol, std::string_view(&detail::kAsciiChars.chars[static_cast<unsigned char>(c) & 0x7F], 1));
  }
  static constexpr TokenType blob_constructor(std::string_view text = {}) {
    return with_text(TokenKind::BlobConstructor, text);
  }
  static constexpr TokenType tuple_constructor(std::string_view text = {}) {
    return with_text(TokenKind::TupleConstructor, text);
  }
  static constexpr TokenType regex_constructor(std::string_view text = {}) {
    return with_text(TokenKind::RegexConstructor, text);
  }
  static constexpr TokenType integer(std::int32_t v) {
    TokenType t(TokenKind::Integer);
    t.payload_.i64 = v;
    return t;
  }
  static constexpr TokenType long_(std::int64_t v) {
    TokenType t(TokenKind::Long);
    t.payload_.i64 = v;
    return t;
  }
  static constexpr TokenType float_(float v) {
    TokenType t(TokenKind::Float);
    t.payload_.f32 = v;
    return t;
  }
  static constexpr TokenType double_(double v) {
    TokenType t(TokenKind::Double);
    t.payload_.f64 = v;
    return t;
  }
  static constexpr TokenType scientific(double v) {
    TokenType t(TokenKind::ScientificNotation);
    t.payload_.f64 = v;
    return t;
  }
  static constexpr TokenType boolean(bool v) {
    TokenType t(TokenKind::Bool);
    t.payload_.b = v;
    return t;
  }
  /// Kinds without payload: DoubleColon, Arrow, SwitchCase, the section kinds, EndOfFile.
  static constexpr TokenType bare(TokenKind kind) { return TokenType(kind); }
  /// The section token of a section kind (NoSection gives EndOfFile; callers never ask).
  static TokenType section(SectionKind kind);

  constexpr TokenKind kind() const { return kind_; }
  constexpr bool is(TokenKind kind) const { return kind_ == kind; }
  /// True for the seven section kinds.
  constexpr bool is_section() const {
    return kind_ >= TokenKind::SectionConfig && kind_ <= TokenKind::SectionSecurity;
  }
  /// The section kind of a section token; NoSection for other kinds.
  SectionKind section_kind() const;
  /// True when this is a Symbol holding exactly the ASCII character `c`.
  bool is_symbol(char c) const { return kind_ == TokenKind::Symbol && len_ == 1 && payload_.text[0] == c; }
  /// True when this is a Keyword with exactly this text.
  bool is_keyword(std::string_view word) const { return kind_ == TokenKind::Keyword && text() == word; }
  /// True when the kind carries a text payload (keywords and operators included).
  constexpr bool has_text() const {
    switch (kind_) {
      case TokenKind::Integer:
      case TokenKind::Long:
      case TokenKind::Float:
      case TokenKind::Double:
      case TokenKind::ScientificNotation:
      case TokenKind::Bool:
        return false;
      default:
        return true;
    }
  }

  /// The text payload; empty for kinds without one.
  constexpr std::string_view text() const { return has_text() ? std::string_view(payload_.text, len_) : std::string_view(); }
  std::int32_t as_int() const {
    assert(kind_ == TokenKind::Integer);
    return static_cast<std::int32_t>(payload_.i64);
  }
  std::int64_t as_long() const {
    assert(kind_ == TokenKind::Long || kind_ == TokenKind::Integer);
    return payload_.i64;
  }
  float as_float() const {
    assert(kind_ == TokenKind::Float);
    return payload_.f32;
  }
  /// The 64-bit value of Double and ScientificNotation.
  double as_double() const {
    assert(kind_ == TokenKind::Double || kind_ == TokenKind::ScientificNotation);
    return payload_.f64;
  }
  bool as_bool() const {
    assert(kind_ == TokenKind::Bool);
    return payload_.b;
  }

  /// The display text: "Identifier(x)", "Long(42L)", "Symbol(()", "EndOfFile", ...
  void fmt_display(std::string& out) const;
  std::string display() const;
  /// The source-like text: "42L", "1.5e3", "b:", "SectionData(@DATA)", "EOF", ...
  std::string lexeme() const;
  void append_lexeme(std::string& out) const;
  /// The debug form: `Keyword("let")`, `Symbol(',')`, `Double(2.0)`, `DoubleColon`, ...
  void fmt_debug(std::string& out) const;
  std::string debug() const;

  /// Same kind and equal payload (texts by content, floats by bits).
  friend bool operator==(const TokenType& a, const TokenType& b);

 private:
  constexpr explicit TokenType(TokenKind kind) : kind_(kind) {}
  static constexpr TokenType with_text(TokenKind kind, std::string_view text) {
    TokenType t(kind);
    t.payload_.text = text.data();
    t.len_ = static_cast<std::uint32_t>(text.size());
    return t;
  }

  union Payload {
    const char* text;
    std::int64_t i64;
    double f64;
    float f32;
    bool b;
  };
  Payload payload_{nullptr};
  std::uint32_t len_ = 0;
  TokenKind kind_ = TokenKind::EndOfFile;
  /// Room a `Token` uses for its section, so that a token holds a full 32-bit column in 24
  /// bytes. Not part of the type's value: equality and every form ignore it.
  SectionKind context_ = SectionKind::NoSection;
  /// Lines the token's source text runs on past its first (a raw string written over several
  /// lines), at most 65535; room a `Token` has to spare, and not part of the value either.
  std::uint16_t extra_lines_ = 0;
  friend struct Token;
};

struct Token {
  TokenType token_type;
  /// 1-based line of the first byte.
  std::uint32_t line = 1;
  /// 1-based column of the first byte, counted in bytes from the start of the line.
  std::uint32_t column = 1;

  constexpr Token() = default;
  constexpr Token(TokenType type, std::uint32_t line_, std::uint32_t column_, SectionKind section)
      : token_type(type), line(line_), column(column_) {
    token_type.context_ = section;
  }

  constexpr TokenKind kind() const { return token_type.kind(); }
  /// The section the lexer was in; a section token carries its own kind, EndOfFile NoSection.
  constexpr SectionKind section_context() const { return token_type.context_; }
  constexpr void set_section_context(SectionKind section) { token_type.context_ = section; }
  Position position() const { return Position{line, column}; }
  /// The line of the token's last byte: a token written over several lines (a raw string)
  /// ends past its first; what follows it there stands on that line.
  constexpr std::uint32_t end_line() const { return line + token_type.extra_lines_; }
  constexpr void set_extra_lines(std::size_t lines) {
    token_type.extra_lines_ = static_cast<std::uint16_t>(lines < 0xFFFF ? lines : 0xFFFF);
  }
  friend bool operator==(const Token& a, const Token& b) {
    return a.token_type == b.token_type && a.line == b.line && a.column == b.column &&
           a.section_context() == b.section_context();
  }
};

/// The 36 reserved words: "true"/"false" give Bool, the others Keyword with the word.
inline constexpr std::size_t kKeywordCount = 36;
struct KeywordEntry {
  std::string_view word;
  TokenType token;
};
/// The table in a fixed order (booleans, type words, declarations and control, logic,
/// IMPORTS words, others).
extern const KeywordEntry KEYWORDS[kKeywordCount];

/// The token of a reserved word, or none. Exact and case-sensitive; never allocates.
std::optional<TokenType> keyword_token(std::string_view word);

}  // namespace zelk
