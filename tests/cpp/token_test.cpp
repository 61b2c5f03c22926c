/*
 * Pins down the token layer that the parsers build on: the texts a token gives for itself, the
 * numbering of its kinds, the lookup of section names and reserved words, and the equality of
 * token values. Tokens are made through the TokenType factories and then asked for their texts,
 * kind or payload. The lookups are tried both with names that must be found and with near misses
 * that must not. The tests share no state, so their order does not matter.
 */
#include "Compiler/Core/Tokenizer/token.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>

namespace zelk {
namespace {

// Each kind has three texts: display (messages of the general parser), lexeme (source-like,
// read by the section parsers and the text writer) and debug (DATA and CONFIG messages).
TEST(TokenTexts, DisplayLexemeAndDebugPerKind) {
  struct Case {
    TokenType type;
    const char* display;
    const char* lexeme;
    const char* debug;
  };
  // The texts differ most on numbers and quoting. For 3.0f display and lexeme give 3, while debug
  // keeps 3.0; 1e20 is written out in full except in debug. A scientific value gets its exponent
  // back in the lexeme only, so 1500.0 becomes 1.5e3 and 0.00012 becomes 1.2e-4. Quotes,
  // backslashes and newlines are escaped in debug alone. A section token repeats its display text
  // as its lexeme.
  const Case cases[] = {
      {TokenType::keyword("let"), "Keyword(let)", "let", "Keyword(\"let\")"},
      {TokenType::arithmetic_op("**"), "ArithmeticOp(**)", "**", "ArithmeticOp(\"**\")"},
      {TokenType::arithmetic_assign_op("+="), "ArithmeticAssignOp(+=)", "+=", "ArithmeticAssignOp(\"+=\")"},
      {TokenType::comparison_op("!="), "ComparisonOp(!=)", "!=", "ComparisonOp(\"!=\")"},
      {TokenType::logical_op("&&"), "LogicalOp(&&)", "&&", "LogicalOp(\"&&\")"},
      {TokenType::bitwise_op(">>="), "BitwiseOp(>>=)", ">>=", "BitwiseOp(\">>=\")"},
      {TokenType::identifier("max-width"), "Identifier(max-width)", "max-width", "Identifier(\"max-width\")"},
      {TokenType::integer(-5), "Integer(-5)", "-5", "Integer(-5)"},
      {TokenType::long_(42), "Long(42L)", "42L", "Long(42)"},
      {TokenType::float_(3.0f), "Float(3)", "3", "Float(3.0)"},
      {TokenType::float_(0.1f), "Float(0.1)", "0.1", "Float(0.1)"},
      {TokenType::double_(2.0), "Double(2)", "2", "Double(2.0)"},
      {TokenType::double_(1e20), "Double(100000000000000000000)", "100000000000000000000", "Double(1e20)"},
      {TokenType::scientific(1500.0), "ScientificNotation(1500)", "1.5e3", "ScientificNotation(1500.0)"},
      {TokenType::scientific(0.00012), "ScientificNotation(0.00012)", "1.2e-4", "ScientificNotation(0.00012)"},
      {TokenType::string("a\"b\\c"), "String(\"a\"b\\c\")", "a\"b\\c", "String(\"a\\\"b\\\\c\")"},
      {TokenType::string("x\ny"), "String(\"x\ny\")", "x\ny", "String(\"x\\ny\")"},
      {TokenType::string_single("it"), "StringSingle('it')", "it", "StringSingle(\"it\")"},
      {TokenType::interpolated_string("Hi {name}"), "InterpolatedString($\"Hi {name}\")", "Hi {name}",
       "InterpolatedString(\"Hi {name}\")"},
      {TokenType::boolean(false), "Bool(false)", "false", "Bool(false)"},
      {TokenType::symbol('('), "Symbol(()", "(", "Symbol('(')"},
      {TokenType::symbol('\''), "Symbol(')", "'", "Symbol('\\'')"},
      {TokenType::hex_color("#FF8800"), "HexColor(#FF8800)", "#FF8800", "HexColor(\"#FF8800\")"},
      {TokenType::date("2024-01-15"), "Date(2024-01-15)", "2024-01-15", "Date(\"2024-01-15\")"},
      {TokenType::timestamp("2024-01-15T10:30:00Z"), "Timestamp(2024-01-15T10:30:00Z)", "2024-01-15T10:30:00Z",
       "Timestamp(\"2024-01-15T10:30:00Z\")"},
      {TokenType::bare(TokenKind::DoubleColon), "DoubleColon(::)", "::", "DoubleColon"},
      {TokenType::bare(TokenKind::Arrow), "Arrow(=>)", "=>", "Arrow"},
      {TokenType::bare(TokenKind::SwitchCase), "SwitchCase(->)", "->", "SwitchCase"},
      {TokenType::blob_constructor(), "BlobConstructor(b:)", "b:", "BlobConstructor(\"\")"},
      {TokenType::tuple_constructor(), "TupleConstructor(t:)", "t:", "TupleConstructor(\"\")"},
      {TokenType::regex_constructor(), "RegexConstructor(r:)", "r:", "RegexConstructor(\"\")"},
      {TokenType::section(SectionKind::Config), "SectionConfig(@CONFIG)", "SectionConfig(@CONFIG)", "SectionConfig"},
      {TokenType::section(SectionKind::Imports), "SectionImports(@IMPORTS)", "SectionImports(@IMPORTS)",
       "SectionImports"},
      {TokenType::section(SectionKind::Dlm), "SectionDLM(@DLM)", "SectionDLM(@DLM)", "SectionDLM"},
      {TokenType::section(SectionKind::Enums), "SectionEnums(@ENUMS)", "SectionEnums(@ENUMS)", "SectionEnums"},
      {TokenType::section(SectionKind::QuickFuncs), "SectionQuickFuncs(@QUICKFUNCS)",
       "SectionQuickFuncs(@QUICKFUNCS)", "SectionQuickFuncs"},
      {TokenType::section(SectionKind::Data), "SectionData(@DATA)", "SectionData(@DATA)", "SectionData"},
      {TokenType::section(SectionKind::Security), "SectionSecurity(@SECURITY)", "SectionSecurity(@SECURITY)",
       "SectionSecurity"},
      {TokenType::comment(" note"), "Comment( note)", " note", "Comment(\" note\")"},
      {TokenType::error("Empty hex literal"), "Error(Empty hex literal)", "Empty hex literal",
       "Error(\"Empty hex literal\")"},
      {TokenType::bare(TokenKind::EndOfFile), "EndOfFile", "EOF", "EndOfFile"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.type.display(), c.display);
    EXPECT_EQ(c.type.lexeme(), c.lexeme) << c.display;
    EXPECT_EQ(c.type.debug(), c.debug) << c.display;
  }
}

// The .0 that debug adds to a whole value must not reach an infinity: the result is -inf, not
// -inf.0. NaN is checked through its text, since it compares unequal even to itself.
TEST(TokenTexts, NonFiniteFloats) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(TokenType::double_(inf).display(), "Double(inf)");
  EXPECT_EQ(TokenType::double_(-inf).lexeme(), "-inf");
  EXPECT_EQ(TokenType::double_(std::nan("")).debug(), "Double(NaN)");
  EXPECT_EQ(TokenType::float_(-std::numeric_limits<float>::infinity()).debug(), "Float(-inf)");
}

// The kind's ordinal is fixed: it is part of the token's contract with every parser.
TEST(TokenKinds, OrdinalsAndNames) {
  // These four ordinals are anchors over the range 0 to 35. A kind added before Symbol, for
  // example, would move Symbol from 16 to 17 and shift both anchors after it.
  EXPECT_EQ(static_cast<int>(TokenKind::Keyword), 0);
  EXPECT_EQ(static_cast<int>(TokenKind::Symbol), 16);
  EXPECT_EQ(static_cast<int>(TokenKind::SectionConfig), 26);
  EXPECT_EQ(static_cast<int>(TokenKind::EndOfFile), 35);
  EXPECT_EQ(to_string(TokenKind::ScientificNotation), "ScientificNotation");
  EXPECT_EQ(to_string(TokenKind::SectionDLM), "SectionDLM");
}

// Section names are matched exactly: upper case, no '@'.
TEST(SectionKinds, FromNameAndBack) {
  const std::pair<const char*, SectionKind> cases[] = {
      {"CONFIG", SectionKind::Config},     {"IMPORTS", SectionKind::Imports},
      {"DLM", SectionKind::Dlm},           {"ENUMS", SectionKind::Enums},
      {"QUICKFUNCS", SectionKind::QuickFuncs}, {"DATA", SectionKind::Data},
      {"SECURITY", SectionKind::Security}, {"quickfuncs", SectionKind::NoSection},
      {"QuickFuncs", SectionKind::NoSection}, {"", SectionKind::NoSection},
      {"@DATA", SectionKind::NoSection},
  };
  for (const auto& [name, kind] : cases) EXPECT_EQ(section_kind_from_name(name), kind) << name;
  // The values 1 to 7 are the real sections. Each goes from kind to token and back, then from kind
  // to name and back, so the factory and the name lookup must cover the same seven. A new section
  // needs this bound raised to be included.
  for (int k = 1; k <= 7; ++k) {
    auto kind = static_cast<SectionKind>(k);
    TokenType t = TokenType::section(kind);
    EXPECT_TRUE(t.is_section());
    EXPECT_EQ(t.section_kind(), kind);
    EXPECT_EQ(section_kind_from_name(section_name(kind)), kind);
  }
  EXPECT_FALSE(TokenType::identifier("DATA").is_section());
}

// Every reserved word maps to its own token; the lookup is exact and case-sensitive.
TEST(Keywords, TableIsCompleteAndExact) {
  // Collects the distinct words, so that a word listed twice in KEYWORDS shows up below as a set
  // smaller than kKeywordCount.
  std::set<std::string_view> words;
  for (const auto& entry : KEYWORDS) {
    words.insert(entry.word);
    auto t = keyword_token(entry.word);
    ASSERT_TRUE(t.has_value()) << entry.word;
    EXPECT_EQ(*t, entry.token) << entry.word;
    // These two words become Bool tokens that carry their value; the rest stay Keyword tokens
    // whose text is the word itself.
    if (entry.word == "true" || entry.word == "false") {
      EXPECT_EQ(t->kind(), TokenKind::Bool);
      EXPECT_EQ(t->as_bool(), entry.word == "true");
    } else {
      EXPECT_EQ(t->kind(), TokenKind::Keyword);
      EXPECT_EQ(t->text(), entry.word);
    }
  }
  EXPECT_EQ(words.size(), kKeywordCount);
  // The loop above compares the table with itself; this list also fails when one of these words is
  // dropped from both the table and the count.
  for (const char* w : {"and", "or", "not", "null", "from_cloud", "timestamp", "chk", "miss", "verify"}) {
    EXPECT_TRUE(words.count(w)) << w;
  }
  // Near misses of real words: changed case, a hyphen for the underscore, a letter too many (lets)
  // or too few (nul). A lookup that compared only a prefix would accept some of them.
  for (const char* w : {"True", "NULL", "Let", "From", "from-cloud", "", "i", "integer", "lets", "timestamps",
                        "from_clouds", "nul", "els", "AND"}) {
    EXPECT_FALSE(keyword_token(w).has_value()) << w;
  }
}

// Equality takes in both kind and payload: the same text as identifier and as string differs, and
// so does 1 as integer and as long. Passing a literal or a std::string makes no difference.
TEST(TokenValues, EqualityAndAccessors) {
  EXPECT_EQ(TokenType::identifier("a"), TokenType::identifier(std::string("a")));
  EXPECT_NE(TokenType::identifier("a"), TokenType::string("a"));
  EXPECT_NE(TokenType::integer(1), TokenType::long_(1));
  EXPECT_TRUE(TokenType::symbol(',').is_symbol(','));
  EXPECT_FALSE(TokenType::symbol(',').is_symbol('.'));
  EXPECT_TRUE(TokenType::keyword("let").is_keyword("let"));
  EXPECT_EQ(TokenType::long_(-9).as_long(), -9);
  EXPECT_EQ(TokenType::integer(7).as_int(), 7);
  Token t{TokenType::integer(1), 3, 7, SectionKind::Data};
  EXPECT_EQ(t.position(), (Position{3, 7}));
  // Tokens stay small: they are made by the million.
  EXPECT_LE(sizeof(Token), 24u);
}

}  // namespace
}  // namespace zelk
