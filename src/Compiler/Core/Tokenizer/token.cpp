/*
 * Writes tokens out as text in three forms and maps section names and reserved words to their enum
 * values and tokens. Each form has an appending method that does the work and a wrapper that
 * returns a fresh string; the display and lexeme forms borrow from each other for a few kinds.
 * Names, section conversions and keyword lookup all go by position, so the order of TokenKind, of
 * SectionKind, of the tables here and of the numbers in the keyword switch must be changed
 * together. Nothing here keeps mutable state.
 */
#include "Compiler/Core/Tokenizer/token.h"

#include <array>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "Common/number_text.h"

namespace zelk {

namespace {

constexpr std::string_view kSectionNames[] = {"", "CONFIG", "IMPORTS", "DLM", "ENUMS", "QUICKFUNCS", "DATA", "SECURITY"};

// Shortest round-trip digits with a fraction or an exponent always present, exponent without
// '+' or leading zeros: 2.0, 0.1, 1e20, 1.5e-7.
template <class F>
void append_debug_float(std::string& out, F value) {
  // A NaN is unequal to itself, which makes this the test for it. Leaving here gives one spelling
  // whatever the NaN's sign, where to_chars could write "nan" or "-nan".
  if (value != value) {
    out += "NaN";
    return;
  }
  char buf[64];
  // Without a format argument to_chars picks the shorter of fixed and exponent form, at most 24
  // characters for a double, so the buffer cannot run out and `ec` is not read.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  std::string_view s(buf, static_cast<std::size_t>(end - buf));
  // Infinities must leave before the search for 'e': "inf" has none and would be taken for a fixed
  // number below.
  if (s == "inf" || s == "-inf") {
    out += s;
    return;
  }
  auto e = s.find('e');
  if (e == std::string_view::npos) {
    // The fixed form of to_chars spells out the binary value (12345678901234567168 for a
    // source's 12345678901234567890.0); the shortest digits padded with zeros read back
    // the same and are what the user wrote.
    append_decimal_number(out, value);
    return;
  }
  // From "1e+20" the part "1" is copied, the '+' dropped and "20" appended, giving 1e20. From
  // "1.5e-07" the '-' is kept and the leading zero skipped, giving 1.5e-7. The zero loop stops
  // before the last digit, so an exponent keeps at least one.
  out += s.substr(0, e);
  out += 'e';
  std::size_t i = e + 1;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    if (s[i] == '-') out += '-';
    ++i;
  }
  while (i + 1 < s.size() && s[i] == '0') ++i;
  out += s.substr(i);
}

// Takes the byte as unsigned so that bytes from 0x80 up are not negative and caught by the control
// character test. They pass through unchanged, which keeps UTF-8 sequences whole.
void append_escaped_char(std::string& out, unsigned char c, char quote) {
  switch (c) {
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\0': out += "\\0"; return;
    case '\\': out += "\\\\"; return;
    default: break;
  }
  // Just the quote in use is escaped: with '"' around the text, an apostrophe inside stays as it
  // is.
  if (c == static_cast<unsigned char>(quote)) {
    out += '\\';
    out += quote;
  } else if (c < 0x20 || c == 0x7F) {
    fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", c);
  } else {
    out += static_cast<char>(c);
  }
}

void append_debug_text(std::string& out, std::string_view text, char quote) {
  out += quote;
  for (char c : text) append_escaped_char(out, static_cast<unsigned char>(c), quote);
  out += quote;
}

void append_int(std::string& out, std::int64_t v) {
  // The longest value, -9223372036854775808, takes 20 characters, so the conversion always fits
  // and `ec` can be ignored.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

}  // namespace

std::string_view to_string(TokenKind kind) {
  // Indexed by the ordinal of TokenKind: a kind added or moved in the enum needs the same change
  // here, or every later kind prints a wrong name.
  static constexpr std::string_view names[] = {
      "Keyword",        "ArithmeticOp",      "ArithmeticAssignOp", "ComparisonOp",   "LogicalOp",
      "BitwiseOp",      "Identifier",        "Integer",            "Long",           "Float",
      "Double",         "ScientificNotation", "String",            "StringSingle",   "InterpolatedString",
      "Bool",           "Symbol",            "HexColor",           "Date",           "Timestamp",
      "DoubleColon",    "Arrow",             "SwitchCase",         "BlobConstructor", "TupleConstructor",
      "RegexConstructor", "SectionConfig",   "SectionImports",     "SectionDLM",     "SectionEnums",
      "SectionQuickFuncs", "SectionData",    "SectionSecurity",    "Comment",        "Error",
      "EndOfFile",
  };
  auto i = static_cast<std::size_t>(kind);
  // A value beyond the table, possible through a cast, gives "EndOfFile" instead of a read past
  // the end.
  return i < std::size(names) ? names[i] : "EndOfFile";
}

std::string_view section_name(SectionKind kind) {
  auto i = static_cast<std::size_t>(kind);
  return i < std::size(kSectionNames) ? kSectionNames[i] : "";
}

SectionKind section_kind_from_name(std::string_view name) {
  for (std::size_t i = 1; i < std::size(kSectionNames); ++i) {
    if (kSectionNames[i] == name) return static_cast<SectionKind>(i);
  }
  return SectionKind::NoSection;
}

TokenType TokenType::section(SectionKind kind) {
  if (kind == SectionKind::NoSection) return bare(TokenKind::EndOfFile);
  // Relies on both enums listing the sections in the same order without gaps. Data is 6, and
  // SectionConfig + 6 - 1 is SectionData.
  return bare(static_cast<TokenKind>(static_cast<int>(TokenKind::SectionConfig) + static_cast<int>(kind) - 1));
}

SectionKind TokenType::section_kind() const {
  if (!is_section()) return SectionKind::NoSection;
  // The inverse of `section`: SectionData lies 5 after SectionConfig, and 5 + 1 is Data. The check
  // above keeps other kinds from giving a value outside the enum.
  return static_cast<SectionKind>(static_cast<int>(kind_) - static_cast<int>(TokenKind::SectionConfig) + 1);
}

bool operator==(const TokenType& a, const TokenType& b) {
  // The kinds must agree before the payload is touched, since it is a union and the kind tells
  // which member is set. It also makes Integer 5 and Long 5 different tokens.
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case TokenKind::Integer:
    case TokenKind::Long:
      return a.payload_.i64 == b.payload_.i64;
    case TokenKind::Float:
      // Comparing bits makes a NaN equal to a NaN of the same bits, and 0.0 different from -0.0,
      // the reverse of `==` on floats.
      return std::memcmp(&a.payload_.f32, &b.payload_.f32, sizeof(float)) == 0;
    case TokenKind::Double:
    case TokenKind::ScientificNotation:
      return std::memcmp(&a.payload_.f64, &b.payload_.f64, sizeof(double)) == 0;
    case TokenKind::Bool:
      return a.payload_.b == b.payload_.b;
    default:
      // Kinds without a payload hold a null pointer and length 0, so both texts are empty and the
      // tokens compare equal.
      return a.text() == b.text();
  }
}

// Text goes in exactly as stored, with no escaping: a quote or line break inside a string appears
// raw. `fmt_debug` is the form that escapes.
void TokenType::fmt_display(std::string& out) const {
  const auto name = to_string(kind_);
  switch (kind_) {
    case TokenKind::Integer:
      out += "Integer(";
      append_int(out, payload_.i64);
      out += ')';
      return;
    case TokenKind::Long:
      out += "Long(";
      append_int(out, payload_.i64);
      out += "L)";
      return;
    case TokenKind::Float:
      out += "Float(";
      append_plain_number(out, payload_.f32);
      out += ')';
      return;
    case TokenKind::Double:
    // Both kinds share one number format here, so the kind's name is what tells them apart;
    // `append_lexeme` formats ScientificNotation differently.
    case TokenKind::ScientificNotation:
      out += name;
      out += '(';
      append_plain_number(out, payload_.f64);
      out += ')';
      return;
    case TokenKind::Bool:
      out += payload_.b ? "Bool(true)" : "Bool(false)";
      return;
    case TokenKind::String:
      out += "String(\"";
      out += text();
      out += "\")";
      return;
    case TokenKind::StringSingle:
      out += "StringSingle('";
      out += text();
      out += "')";
      return;
    case TokenKind::InterpolatedString:
      out += "InterpolatedString($\"";
      out += text();
      out += "\")";
      return;
    case TokenKind::DoubleColon: out += "DoubleColon(::)"; return;
    case TokenKind::Arrow: out += "Arrow(=>)"; return;
    case TokenKind::SwitchCase: out += "SwitchCase(->)"; return;
    // Borrows the lexeme to get the prefix in front of the text: a blob with text `x` shows as
    // BlobConstructor(b:x).
    case TokenKind::BlobConstructor:
    case TokenKind::TupleConstructor:
    case TokenKind::RegexConstructor:
      out += name;
      out += '(';
      append_lexeme(out);
      out += ')';
      return;
    case TokenKind::SectionConfig:
    case TokenKind::SectionImports:
    case TokenKind::SectionDLM:
    case TokenKind::SectionEnums:
    case TokenKind::SectionQuickFuncs:
    case TokenKind::SectionData:
    case TokenKind::SectionSecurity:
      out += name;
      out += "(@";
      // The section's name comes from the other table, so SectionQuickFuncs shows as
      // SectionQuickFuncs(@QUICKFUNCS).
      out += section_name(section_kind());
      out += ')';
      return;
    case TokenKind::EndOfFile: out += "EndOfFile"; return;
    default:
      // Keyword, operators, Identifier, Symbol, HexColor, Date, Timestamp, Comment, Error.
      out += name;
      out += '(';
      out += text();
      out += ')';
      return;
  }
}

std::string TokenType::display() const {
  std::string out;
  fmt_display(out);
  return out;
}

// This method and `fmt_display` call each other, for separate kinds: display asks here for the
// three constructors, and this asks display for the sections. Sending one kind both ways would
// recurse without end.
void TokenType::append_lexeme(std::string& out) const {
  switch (kind_) {
    case TokenKind::Integer: append_int(out, payload_.i64); return;
    case TokenKind::Long:
      append_int(out, payload_.i64);
      out += 'L';
      return;
    case TokenKind::Float: append_plain_number(out, payload_.f32); return;
    case TokenKind::Double: append_plain_number(out, payload_.f64); return;
    case TokenKind::ScientificNotation: append_scientific_number(out, payload_.f64); return;
    case TokenKind::Bool: out += payload_.b ? "true" : "false"; return;
    case TokenKind::DoubleColon: out += "::"; return;
    case TokenKind::Arrow: out += "=>"; return;
    case TokenKind::SwitchCase: out += "->"; return;
    case TokenKind::BlobConstructor: out += "b:"; out += text(); return;
    case TokenKind::TupleConstructor: out += "t:"; out += text(); return;
    case TokenKind::RegexConstructor: out += "r:"; out += text(); return;
    case TokenKind::SectionConfig:
    case TokenKind::SectionImports:
    case TokenKind::SectionDLM:
    case TokenKind::SectionEnums:
    case TokenKind::SectionQuickFuncs:
    case TokenKind::SectionData:
    case TokenKind::SectionSecurity:
      fmt_display(out);
      return;
    case TokenKind::EndOfFile: out += "EOF"; return;
    // Strings come out as their bare text, without the quotes they had in the source, so the
    // result cannot always be read back as the same token.
    default: out += text(); return;
  }
}

std::string TokenType::lexeme() const {
  std::string out;
  append_lexeme(out);
  return out;
}

// Every kind begins with its name; those with a payload add it in parentheses.
void TokenType::fmt_debug(std::string& out) const {
  out += to_string(kind_);
  switch (kind_) {
    // No 'L' is added here, unlike in the other two forms: a long of 42 gives Long(42), and the
    // name alone tells it from an integer.
    case TokenKind::Integer:
    case TokenKind::Long:
      out += '(';
      append_int(out, payload_.i64);
      out += ')';
      return;
    case TokenKind::Float:
      out += '(';
      append_debug_float(out, payload_.f32);
      out += ')';
      return;
    case TokenKind::Double:
    case TokenKind::ScientificNotation:
      out += '(';
      append_debug_float(out, payload_.f64);
      out += ')';
      return;
    case TokenKind::Bool:
      out += payload_.b ? "(true)" : "(false)";
      return;
    case TokenKind::Symbol:
      out += '(';
      // A single byte may need escaping, as the apostrophe does: Symbol('\''). The length test
      // also guards the read of the first byte.
      if (len_ == 1) {
        out += '\'';
        append_escaped_char(out, static_cast<unsigned char>(payload_.text[0]), '\'');
        out += '\'';
      } else {
        out += '\'';
        out += text();  // a whole non-ASCII character
        out += '\'';
      }
      out += ')';
      return;
    // These stop at the name, without parentheses. Left to the default case they would print an
    // empty text, as in Arrow("").
    case TokenKind::DoubleColon:
    case TokenKind::Arrow:
    case TokenKind::SwitchCase:
    case TokenKind::SectionConfig:
    case TokenKind::SectionImports:
    case TokenKind::SectionDLM:
    case TokenKind::SectionEnums:
    case TokenKind::SectionQuickFuncs:
    case TokenKind::SectionData:
    case TokenKind::SectionSecurity:
    case TokenKind::EndOfFile:
      return;
    // Double quotes are used whatever quotes the source had, so a StringSingle holding it's prints
    // as StringSingle("it's").
    default:
      out += '(';
      append_debug_text(out, text(), '"');
      out += ')';
      return;
  }
}

std::string TokenType::debug() const {
  std::string out;
  fmt_debug(out);
  return out;
}

// A word's position here is the number `keyword_index` returns for it, so inserting or moving a
// row means renumbering that switch. The first two rows hold Bool tokens, which makes
// `is_keyword("true")` false for them; "null" is an ordinary Keyword. The texts are string
// literals, so views of them stay valid for the whole run.
const KeywordEntry KEYWORDS[kKeywordCount] = {
    {"true", TokenType::boolean(true)},
    {"false", TokenType::boolean(false)},
    {"int", TokenType::keyword("int")},
    {"long", TokenType::keyword("long")},
    {"float", TokenType::keyword("float")},
    {"double", TokenType::keyword("double")},
    {"string", TokenType::keyword("string")},
    {"bool", TokenType::keyword("bool")},
    {"hex", TokenType::keyword("hex")},
    {"blob", TokenType::keyword("blob")},
    {"regex", TokenType::keyword("regex")},
    {"object", TokenType::keyword("object")},
    {"date", TokenType::keyword("date")},
    {"timestamp", TokenType::keyword("timestamp")},
    {"array", TokenType::keyword("array")},
    {"tuple", TokenType::keyword("tuple")},
    {"enum", TokenType::keyword("enum")},
    {"any", TokenType::keyword("any")},
    {"let", TokenType::keyword("let")},
    {"mut", TokenType::keyword("mut")},
    {"const", TokenType::keyword("const")},
    {"return", TokenType::keyword("return")},
    {"if", TokenType::keyword("if")},
    {"elif", TokenType::keyword("elif")},
    {"else", TokenType::keyword("else")},
    {"then", TokenType::keyword("then")},
    {"global", TokenType::keyword("global")},
    {"and", TokenType::keyword("and")},
    {"or", TokenType::keyword("or")},
    {"not", TokenType::keyword("not")},
    {"from", TokenType::keyword("from")},
    {"from_cloud", TokenType::keyword("from_cloud")},
    {"verify", TokenType::keyword("verify")},
    {"null", TokenType::keyword("null")},
    {"chk", TokenType::keyword("chk")},
    {"miss", TokenType::keyword("miss")},
};

namespace {

// The table index of each word, grouped by length and first letter, so that a lookup is one
// switch and at most a few short compares. Any identifier of another length, or starting with
// an upper-case letter, a digit or '_', misses at the first switch.
constexpr std::size_t kNoKeyword = kKeywordCount;

// Reads `n` bytes without checking the length of `w`; the caller must have established that it is
// exactly `n`, as the switch on size does below.
inline bool same(std::string_view w, const char* lit, std::size_t n) { return std::memcmp(w.data(), lit, n) == 0; }

// Returns a position in KEYWORDS, or kNoKeyword. For "else" the size picks 4, the letter 'e', then
// "enum" and "elif" fail and "else" gives 24. A new word needs a row in the table, a higher
// kKeywordCount and a branch here.
std::size_t keyword_index(std::string_view w) {
  // The size is tested before any character is read, so an empty word reaches the default case and
  // `w[0]` is never taken from it.
  switch (w.size()) {
    // With two words of this length, comparing both directly does the job without a switch on the
    // letter.
    case 2:
      if (same(w, "if", 2)) return 22;
      if (same(w, "or", 2)) return 28;
      return kNoKeyword;
    case 3:
      switch (w[0]) {
        case 'i': return same(w, "int", 3) ? 2 : kNoKeyword;
        case 'h': return same(w, "hex", 3) ? 8 : kNoKeyword;
        // Where words share length and first letter they are tried in turn. The full compare is
        // still needed elsewhere too: "ink" reaches the 'i' branch and must miss.
        case 'a':
          if (same(w, "any", 3)) return 17;
          if (same(w, "and", 3)) return 27;
          return kNoKeyword;
        case 'l': return same(w, "let", 3) ? 18 : kNoKeyword;
        case 'm': return same(w, "mut", 3) ? 19 : kNoKeyword;
        case 'n': return same(w, "not", 3) ? 29 : kNoKeyword;
        case 'c': return same(w, "chk", 3) ? 34 : kNoKeyword;
        default: return kNoKeyword;
      }
    case 4:
      switch (w[0]) {
        case 't':
          if (same(w, "true", 4)) return 0;
          if (same(w, "then", 4)) return 25;
          return kNoKeyword;
        case 'l': return same(w, "long", 4) ? 3 : kNoKeyword;
        case 'b':
          if (same(w, "bool", 4)) return 7;
          if (same(w, "blob", 4)) return 9;
          return kNoKeyword;
        case 'd': return same(w, "date", 4) ? 12 : kNoKeyword;
        case 'e':
          if (same(w, "enum", 4)) return 16;
          if (same(w, "elif", 4)) return 23;
          if (same(w, "else", 4)) return 24;
          return kNoKeyword;
        case 'f': return same(w, "from", 4) ? 30 : kNoKeyword;
        case 'n': return same(w, "null", 4) ? 33 : kNoKeyword;
        case 'm': return same(w, "miss", 4) ? 35 : kNoKeyword;
        default: return kNoKeyword;
      }
    case 5:
      switch (w[0]) {
        case 'f':
          if (same(w, "false", 5)) return 1;
          if (same(w, "float", 5)) return 4;
          return kNoKeyword;
        case 'r': return same(w, "regex", 5) ? 10 : kNoKeyword;
        case 'a': return same(w, "array", 5) ? 14 : kNoKeyword;
        case 't': return same(w, "tuple", 5) ? 15 : kNoKeyword;
        case 'c': return same(w, "const", 5) ? 20 : kNoKeyword;
        default: return kNoKeyword;
      }
    case 6:
      switch (w[0]) {
        case 'd': return same(w, "double", 6) ? 5 : kNoKeyword;
        case 's': return same(w, "string", 6) ? 6 : kNoKeyword;
        case 'o': return same(w, "object", 6) ? 11 : kNoKeyword;
        case 'r': return same(w, "return", 6) ? 21 : kNoKeyword;
        case 'g': return same(w, "global", 6) ? 26 : kNoKeyword;
        case 'v': return same(w, "verify", 6) ? 32 : kNoKeyword;
        default: return kNoKeyword;
      }
    // Lengths 9 and 10 have one word each, so a single compare settles them. No reserved word has
    // 7 or 8 letters, and those lengths fall to the default.
    case 9: return same(w, "timestamp", 9) ? 13 : kNoKeyword;
    case 10: return same(w, "from_cloud", 10) ? 31 : kNoKeyword;
    default: return kNoKeyword;
  }
}

}  // namespace

// The result is a copy of the table's token, so its text views the static literal and not `word`,
// and it stays valid after the buffer behind `word` is gone.
std::optional<TokenType> keyword_token(std::string_view word) {
  std::size_t i = keyword_index(word);
  if (i == kNoKeyword) return std::nullopt;
  return KEYWORDS[i].token;
}

}  // namespace zelk
