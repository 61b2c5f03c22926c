// The texts a program-written source places: string literals, names, unquoted literals and
// pre-formatted values, each checked against what the lexer reads back; and the quoted form
// of texts shown to a reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/quoted_text.h"
#include "Common/source_forms.h"
#include "Common/zelk_string_literal.h"
#include "Compiler/Core/Tokenizer/lexer.h"
#include "Runtime/source_value_text.h"

namespace zelk {
namespace {

// Lexes `source` as DATA content and returns a copy of the tokens. The full result is moved into
// the caller's `keep`, so whatever else it holds lives as long as the caller's variable.
std::vector<Token> lex_data(std::string_view source, TokenizeResult& keep) {
  auto em = ErrorManager::new_shared();
  em->set_log_sink([](std::string_view) {});
  Lexer lexer(source, em->settings(), em);
  // Has to come before tokenize(), which consumes the lexer as an rvalue.
  lexer.set_current_section(SectionKind::Data);
  keep = std::move(lexer).tokenize();
  return keep.tokens;
}

// Every text, escaped, lexes back as one string token holding exactly that text.
TEST(ZelkStringLiteral, LexesBackUnchanged) {
  // The text with a NUL passes its length, 3 + 1 + 4 = 8, because construction from a bare C
  // string would stop at "nul". The two texts holding section openers check that a quote inside a
  // text cannot close the literal and start a section.
  const std::string texts[] = {
      "",
      "plain",
      "back\\slash",
      "quote\"inside",
      "line\nfeed",
      "carriage\rreturn",
      "tab\there",
      "\\n is not a line feed",
      "ends with a backslash\\",
      "\"",
      "') @IMPORTS( evil = \"x\" ) @DATA( y = 1",
      "\")\n@IMPORTS(\n  x = \"http://h\"\n)\n@DATA(\n  y = \"",
      "caf\xC3\xA9 \xE2\x9C\x93",
      std::string("nul\0byte", 8),
      "bell\x07",
  };
  for (const std::string& text : texts) {
    const std::string literal = zelk_string_literal(text);
    TokenizeResult keep;
    std::vector<Token> tokens = lex_data(literal, keep);
    // Two tokens are the string and the end marker. A literal that closed too early would leave
    // extra tokens, and the assertion also guards the indexing of tokens[0] below.
    ASSERT_EQ(tokens.size(), 2u) << literal;
    EXPECT_TRUE(tokens[0].token_type.is(TokenKind::String)) << literal;
    EXPECT_EQ(tokens[0].token_type.text(), text) << literal;
  }
  // The round trip would accept any escape the lexer understands, so this pins the spelling: 11
  // characters become 6 letters, 5 two-character escapes and 2 quotes, 18 in all.
  EXPECT_EQ(zelk_string_literal("a\\b\"c\nd\re\tf"), "\"a\\\\b\\\"c\\nd\\re\\tf\"");
}

TEST(SourceForms, Identifiers) {
  struct Case {
    std::string_view text;
    bool identifier;
    bool dotted;
  };
  // A hyphen or dot must join two parts: leading, trailing and doubled ones fail, and so does a
  // digit straight after a hyphen. The dotted form takes the plain names too, so only
  // "server.tls.port" separates the two columns.
  const Case cases[] = {
      {"port", true, true},
      {"_x9", true, true},
      {"max-width", true, true},
      {"a-b-c_d", true, true},
      {"server.tls.port", false, true},
      {"", false, false},
      {"9lives", false, false},
      {"a b", false, false},
      {"a=1", false, false},
      {"a\n@IMPORTS(", false, false},
      {"a-", false, false},
      {"-a", false, false},
      {"a--b", false, false},
      {"a-9", false, false},
      {"a.", false, false},
      {".a", false, false},
      {"a..b", false, false},
      {"a[0]", false, false},
      {"caf\xC3\xA9", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_source_identifier(c.text), c.identifier) << c.text;
    EXPECT_EQ(is_source_dotted_identifier(c.text), c.dotted) << c.text;
  }
}

TEST(SourceForms, DatesTimestampsAndColours) {
  struct Case {
    std::string_view text;
    bool date;
    bool timestamp;
  };
  // No row is both a date and a timestamp. Dates follow the calendar: 1900 is divisible by 100 but
  // not by 400, so it has no 29 February, while 2000 has one. Timestamps need seconds, a capital T
  // and a digit after the fraction's dot; the zone may be absent, but a numeric offset needs its
  // colon. The whole text must match, so a trailing blank or line feed fails.
  const Case cases[] = {
      {"2024-01-15", true, false},
      {"2024-02-29", true, false},
      {"2023-02-29", false, false},  // not a leap year
      {"1900-02-29", false, false},
      {"2000-02-29", true, false},
      {"2024-13-01", false, false},
      {"2024-00-10", false, false},
      {"2024-04-31", false, false},
      {"2024-1-15", false, false},
      {"24-01-15", false, false},
      {"2024-01-15 ", false, false},
      {"2024-01-15\n)", false, false},
      {"2024-01-15T10:30:00Z", false, true},
      {"2024-01-15T10:30:00", false, true},
      {"2024-01-15T10:30:00.5Z", false, true},
      {"2024-01-15T10:30:00.123456789+02:00", false, true},
      {"2024-01-15T23:59:59-11:30", false, true},
      // A fraction of any length is one token, as the text road keeps it.
      {"2024-01-15T10:30:00.12345678901234567891Z", false, true},
      {"2024-01-15T24:00:00Z", false, false},
      {"2024-01-15T10:60:00Z", false, false},
      {"2024-01-15T10:30Z", false, false},
      {"2024-01-15T10:30:00.Z", false, false},
      {"2024-01-15T10:30:00ZZ", false, false},
      {"2024-01-15T10:30:00+0200", false, false},
      {"2024-01-15t10:30:00Z", false, false},
      {"2024-01-15T10:30:00Z\n@IMPORTS(", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_date_literal(c.text), c.date) << c.text;
    EXPECT_EQ(is_timestamp_literal(c.text), c.timestamp) << c.text;
  }
  // A lone '#' passes, as do 3, 6 and 8 digits; 9 digits are too many.
  for (std::string_view ok : {"#", "#fff", "#FF8800", "#12345678"}) EXPECT_TRUE(is_hex_color_literal(ok)) << ok;
  for (std::string_view bad : {"", "fff", "#123456789", "#ggg", "#fff ", "#fff\n)"}) {
    EXPECT_FALSE(is_hex_color_literal(bad)) << bad;
  }
}

// What passes lexes back as the one token written.
TEST(SourceForms, AcceptedLiteralsAreOneToken) {
  for (std::string_view text : {"2024-02-29", "2024-01-15T10:30:00Z", "2024-01-15T10:30:00.123456789+02:00", "#FF8800"}) {
    TokenizeResult keep;
    std::vector<Token> tokens = lex_data(text, keep);
    ASSERT_EQ(tokens.size(), 2u) << text;
    // The token's text equals the input, so the '#', the nine fraction digits and the offset come
    // back as written, not normalised.
    EXPECT_EQ(tokens[0].token_type.text(), text);
  }
}

// A pre-formatted value is one value: it cannot close its entry, its table or the section.
TEST(SingleValueText, RefusesWhatWouldEndTheEntry) {
  struct Case {
    std::string_view text;
    bool single;
  };
  // Commas and '=' count only outside strings and brackets: "{ a = 1, b = 2 }" is one value, while
  // "1, x = 2" would add an entry. A colon passes in a prefix such as "t:(" but not in "a: b".
  // Blank text, an unclosed bracket or string, an unmatched closer and a trailing comment are
  // refused.
  const Case cases[] = {
      {"1", true},
      {"\"a, b = c\"", true},
      {"b:(\"aGk=\")", true},
      {"r:(\"a|b\")", true},
      {"t:(1, 2)", true},
      {"[1, [2, 3]]", true},
      {"{ a = 1, b = 2 }", true},
      {"Level.High", true},
      {"2024-01-15T10:30:00Z", true},
      {"#fff", true},
      {"", false},
      {"   ", false},
      {"1, x = 2", false},
      {"1 x = 2", false},
      {"1 2", true},  // two values side by side: the compiler refuses it, it adds no entry
      {"1)", false},
      {"1 ) @IMPORTS( a = \"b\"", false},
      {"@IMPORTS(", false},
      {"1\nx = 2", false},
      {"1 // rest", false},
      {"[1, 2", false},
      {"]", false},
      {"a: b", false},
      {"a:: b", false},
      {"\"open", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_single_value_text(c.text), c.single) << c.text;
}

TEST(QuotedText, EscapesWhatDoesNotShow) {
  struct Case {
    std::string_view text;
    std::string_view quoted;
  };
  const Case cases[] = {
      {"port", R"("port")"},
      {"it's", R"("it's")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"t\tr\rn\n", R"("t\tr\rn\n")"},
      {std::string_view("nul\0", 4), R"("nul\0")"},
      {"bell\x07", R"("bell\u{7}")"},
      {"del\x7F", R"("del\u{7f}")"},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},                       // precomposed: shown
      {"e\xCC\x81", R"("e\u{301}")"},                           // combining acute accent
      {"zw\xE2\x80\x8Bsp", R"("zw\u{200b}sp")"},                // zero-width space (Cf)
      {"nb\xC2\xA0sp", R"("nb\u{a0}sp")"},                      // no-break space (Zs)
      {"line\xE2\x80\xA8sep", R"("line\u{2028}sep")"},          // line separator
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},             // emoji: shown
      {"pua\xEE\x80\x80", R"("pua\u{e000}")"},                  // private use
      {"a b", R"("a b")"},
      {"bad\xFF", R"("bad\u{fffd}")"},
  };
  for (const Case& c : cases) {
    // Fresh for each row, because the function appends and would otherwise add to the previous
    // row's text.
    std::string out;
    append_quoted_text(out, c.text);
    EXPECT_EQ(out, c.quoted) << c.text;
  }
}

}  // namespace
}  // namespace zelk
