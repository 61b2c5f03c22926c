/*
 * Runs the lexer on small sources and compares compact text dumps of its tokens and errors with
 * exact expected strings. Most tests go through lex, which gives a new Lexer its own error
 * manager, a section and an error mode, then renders both lists; run_cases feeds it whole tables
 * and also demands an empty error list. The section matters because the same bytes read
 * differently in data and in code, as with 12-25 or a hyphenated name. Other tests call the number
 * scanners, the placeholder splitter and the text arena directly, or drive a Lexer by hand to
 * check ownership, size limits and random input. The active version is state shared between tests,
 * so the fixture that changes it puts it back.
 */
#include "Compiler/Core/Tokenizer/lexer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Compiler/Core/Tokenizer/number_literals.h"
#include "Compiler/VersionControl/version_manager.h"

namespace zelk {
namespace {

// One line per token list: "Identifier(x)@1:1 Symbol(=)@1:3 Integer(5)@1:5 EndOfFile@1:6".
std::string dump(const std::vector<Token>& tokens) {
  // The separator goes in front of a token once something has been written, so there is no
  // trailing space and an empty list gives an empty string. The tables compare whole strings, so a
  // change to this format or to fmt_display touches nearly every expectation below.
  std::string out;
  for (const auto& t : tokens) {
    if (!out.empty()) out += ' ';
    t.token_type.fmt_display(out);
    out += '@' + std::to_string(t.line) + ':' + std::to_string(t.column);
  }
  return out;
}

// One line per error list: "QLL001L1C3 Unterminated string literal | QLL000L1C4 ...".
std::string dump_errors(const ErrorManager& em) {
  std::string out;
  for (const auto& e : em.lexer_errors()) {
    if (!out.empty()) out += " | ";
    out += e.code + ' ' + e.message;
  }
  return out;
}

// The two strings are copies rendered inside lex, so they stay valid whatever happens to the
// source. Token texts reached through result may still view the source or the result's buffer, so
// read them while those are alive.
struct Lexed {
  std::string tokens;
  std::string errors;
  TokenizeResult result;
};

// Gives a caller its own manager, so errors collected for one source cannot show up in the
// expectations of the next. Its settings are also what callers pass to the Lexer, which keeps both
// on the same error mode.
SharedErrorManager quiet_manager(ErrorHandlingMode mode, DebugMode debug = DebugMode::Off) {
  auto em = ErrorManager::new_shared();
  ErrorManagerSettings settings;
  settings.error_handling = mode;
  settings.debug_mode = debug;
  em->configure(settings);
  // Replaces the log output with a sink that drops its text, since many cases here provoke errors
  // on purpose.
  em->set_log_sink([](std::string_view) {});
  return em;
}

// Defaults to no section, Continue mode and debug output off, the setup under which most expected
// strings are written. Debug mode has to stay off for the short messages: other levels add details
// to the text.
Lexed lex(std::string_view source, SectionKind section = SectionKind::NoSection,
          ErrorHandlingMode mode = ErrorHandlingMode::Continue, DebugMode debug = DebugMode::Off) {
  auto em = quiet_manager(mode, debug);
  Lexer lexer(source, em->settings(), em);
  // Must come before tokenize, as the starting section decides how hyphens, minus signs, dates and
  // $ strings are read. A marker in the source can still switch the section later.
  lexer.set_current_section(section);
  Lexed out;
  // tokenize is called on an rvalue, so the lexer is used up by the call; another source needs
  // another Lexer. Errors are read from the manager afterwards, when the scan has finished.
  out.result = std::move(lexer).tokenize();
  out.tokens = dump(out.result.tokens);
  out.errors = dump_errors(*em);
  return out;
}

// One row for run_cases: a source, the section to start in and the full expected dump. Both texts
// are C strings, so a source or token holding a zero byte cannot be tested through this type.
struct Case {
  SectionKind section;
  const char* source;
  const char* tokens;
};

// Uses EXPECT rather than ASSERT, so a failing row is reported with its source and the remaining
// rows still run. Sources that should produce errors need another table, because the error list
// must be empty here.
void run_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    Lexed r = lex(c.source, c.section);
    EXPECT_EQ(r.tokens, c.tokens) << "source: " << c.source;
    EXPECT_EQ(r.errors, "") << "source: " << c.source;
  }
}

// Short names for the sections, used to keep the table rows readable.
constexpr auto None = SectionKind::NoSection;
constexpr auto Data = SectionKind::Data;
constexpr auto Funcs = SectionKind::QuickFuncs;
constexpr auto Imports = SectionKind::Imports;

// ----------------------------------------------------------------------------------------------
// Positions: lines count newlines, columns count bytes; carriage returns are ordinary bytes.

TEST(LexerPositions, LinesAndByteColumns) {
  // In the row with é, the letter takes two bytes, so the string fills columns 1 to 4, the space
  // is column 5 and x lands at 1:6. A newline inside a raw string, a block comment or an escape
  // also starts a new line for later tokens. A line comment that runs to the end of the input
  // leaves EndOfFile just after its two slashes, at 1:3.
  run_cases({
      {None, "", "EndOfFile@1:1"},
      {None, "  \n", "EndOfFile@2:1"},
      {None, "a\n  b", "Identifier(a)@1:1 Identifier(b)@2:3 EndOfFile@2:4"},
      {None, "a\r\nb", "Identifier(a)@1:1 Identifier(b)@2:1 EndOfFile@2:2"},
      {None, "\"é\" x", "String(\"é\")@1:1 Identifier(x)@1:6 EndOfFile@1:7"},
      {None, "`a\nbc` d", "String(\"a\nbc\")@1:1 Identifier(d)@2:5 EndOfFile@2:6"},
      {None, "/* a\n\n b */x", "Comment( a\n\n b )@1:1 Identifier(x)@3:6 EndOfFile@3:7"},
      {None, "// c\nx", "Comment( c)@1:1 Identifier(x)@2:1 EndOfFile@2:2"},
      {None, "// c", "Comment( c)@1:1 EndOfFile@1:3"},
      {None, "\"a\\\nb\" c", "String(\"a\nb\")@1:1 Identifier(c)@2:4 EndOfFile@2:5"},
  });
}

// Checks that a marker sets the section for itself and for the tokens after it, up to and
// including the closing parenthesis.
TEST(LexerPositions, SectionContext) {
  Lexed r = lex("// top\n@CONFIG(v = 1)\n@DATA(x = 1)");
  std::string sections;
  // Writes one digit per token, 14 in total: one for the comment, six for each section and one for
  // EndOfFile. The digits are the enum's integer values, so renumbering SectionKind changes the
  // expected string.
  for (const auto& t : r.result.tokens) sections += std::to_string(static_cast<int>(t.section_context()));
  // comment NoSection; CONFIG marker and its tokens Config; DATA marker and its tokens Data; EOF none.
  EXPECT_EQ(sections, "0" "111111" "666666" "0");
  EXPECT_EQ(r.tokens,
            "Comment( top)@1:1 SectionConfig(@CONFIG)@2:1 Symbol(()@2:8 Identifier(v)@2:9 Symbol(=)@2:11 "
            "Integer(1)@2:13 Symbol())@2:14 SectionData(@DATA)@3:1 Symbol(()@3:6 Identifier(x)@3:7 Symbol(=)@3:9 "
            "Integer(1)@3:11 Symbol())@3:12 EndOfFile@3:13");
}

// The scan notes a CONFIG marker and a comment among its tokens; the load skips the CONFIG
// split and the comment filter on that word, so a miss would hand comments to the parser.
TEST(LexerTokens, NotesConfigMarkersAndComments) {
  // A row states which of the two flags the scan must raise; the token list itself is not
  // compared.
  struct Flags {
    const char* source;
    bool config;
    bool comments;
  };
  // The range-for keeps the temporary vector alive for the whole loop. The rows cover near misses
  // as well: a comment opener inside a string raises nothing, @Configs is no CONFIG marker, and an
  // unterminated block comment still counts as a comment.
  for (const Flags& c : std::vector<Flags>{
           {"@DATA(x = 1)", false, false},
           {"@config(v -> 1) @DATA(x = 1)", true, false},
           {"@DATA(x = 1 // note\n)", false, true},
           {"/* open", false, true},
           {"@DATA(s = \"// not a comment\")", false, false},
           {"@Configs(x)", false, false},
       }) {
    Lexed r = lex(c.source);
    EXPECT_EQ(r.result.has_config_section, c.config) << c.source;
    EXPECT_EQ(r.result.has_comments, c.comments) << c.source;
  }
}

// ----------------------------------------------------------------------------------------------
// Token kinds

TEST(LexerTokens, SectionMarkers) {
  // Marker names match in any letter case, and the token shows the upper-case form. A letter
  // straight after the name prevents the match, so @Configs falls apart into a symbol and an
  // identifier, while a digit does not: @DATA2 is the marker followed by Integer(2). A space after
  // @ also prevents it.
  run_cases({
      {None, "@config(", "SectionConfig(@CONFIG)@1:1 Symbol(()@1:8 EndOfFile@1:9"},
      {None, "@Data", "SectionData(@DATA)@1:1 EndOfFile@1:6"},
      {None, "@DATA2", "SectionData(@DATA)@1:1 Integer(2)@1:6 EndOfFile@1:7"},
      {None, "@Configs", "Symbol(@)@1:1 Identifier(Configs)@1:2 EndOfFile@1:9"},
      {None, "@ DATA", "Symbol(@)@1:1 Identifier(DATA)@1:3 EndOfFile@1:7"},
      {None, "@", "Symbol(@)@1:1 EndOfFile@1:2"},
      {None, "@QUICKFUNCS @imports @dlm @Enums @security",
       "SectionQuickFuncs(@QUICKFUNCS)@1:1 SectionImports(@IMPORTS)@1:13 SectionDLM(@DLM)@1:22 "
       "SectionEnums(@ENUMS)@1:27 SectionSecurity(@SECURITY)@1:34 EndOfFile@1:43"},
  });
}

// A hyphen joins two parts of a name when a letter follows it, outside code sections: max-width is
// one identifier in Data but three tokens in QuickFuncs. Followed by a digit, '>' or another
// hyphen it does not join, so a-1 gives a and Integer(-1). Reserved words are case-sensitive,
// which makes False a plain identifier.
TEST(LexerTokens, IdentifiersKeywordsAndHyphens) {
  run_cases({
      {None, "let x true False null", "Keyword(let)@1:1 Identifier(x)@1:5 Bool(true)@1:7 Identifier(False)@1:12 "
                                      "Keyword(null)@1:18 EndOfFile@1:22"},
      {Data, "max-width my-key_2 a-1", "Identifier(max-width)@1:1 Identifier(my-key_2)@1:11 Identifier(a)@1:20 "
                                       "Integer(-1)@1:21 EndOfFile@1:23"},
      {Funcs, "max-width", "Identifier(max)@1:1 ArithmeticOp(-)@1:4 Identifier(width)@1:5 EndOfFile@1:10"},
      {Data, "a->b a--b", "Identifier(a)@1:1 SwitchCase(->)@1:2 Identifier(b)@1:4 Identifier(a)@1:6 "
                          "ArithmeticOp(--)@1:7 Identifier(b)@1:9 EndOfFile@1:10"},
      {None, "from_cloud from-cloud _x", "Keyword(from_cloud)@1:1 Identifier(from-cloud)@1:12 Identifier(_x)@1:23 "
                                         "EndOfFile@1:25"},
  });
}

// The longest operator wins: >>= is one token, not >> and =. The kinds do not follow the spelling,
// since += is ArithmeticAssignOp while &= and <<= are BitwiseOp. The é row shows that a printable
// non-ASCII character becomes one Symbol, with its two bytes moving EndOfFile to 1:3.
TEST(LexerTokens, OperatorsAndSymbols) {
  run_cases({
      {Funcs, "x>>=1", "Identifier(x)@1:1 BitwiseOp(>>=)@1:2 Integer(1)@1:5 EndOfFile@1:6"},
      {Funcs, "a=>b", "Identifier(a)@1:1 Arrow(=>)@1:2 Identifier(b)@1:4 EndOfFile@1:5"},
      {Funcs, "**= <<= >_< :: != == <= >= && || += -= *= /= %= &= |= ^= << >> ~? ** ++ -- %% %& &%",
       "ArithmeticAssignOp(**=)@1:1 BitwiseOp(<<=)@1:5 BitwiseOp(>_<)@1:9 DoubleColon(::)@1:13 "
       "ComparisonOp(!=)@1:16 ComparisonOp(==)@1:19 ComparisonOp(<=)@1:22 ComparisonOp(>=)@1:25 "
       "LogicalOp(&&)@1:28 LogicalOp(||)@1:31 ArithmeticAssignOp(+=)@1:34 ArithmeticAssignOp(-=)@1:37 "
       "ArithmeticAssignOp(*=)@1:40 ArithmeticAssignOp(/=)@1:43 ArithmeticAssignOp(%=)@1:46 BitwiseOp(&=)@1:49 "
       "BitwiseOp(|=)@1:52 BitwiseOp(^=)@1:55 BitwiseOp(<<)@1:58 BitwiseOp(>>)@1:61 BitwiseOp(~?)@1:64 "
       "ArithmeticOp(**)@1:67 ArithmeticOp(++)@1:70 ArithmeticOp(--)@1:73 ArithmeticOp(%%)@1:76 "
       "ArithmeticOp(%&)@1:79 ArithmeticOp(&%)@1:82 EndOfFile@1:84"},
      {Funcs, "+ - * / % & ^ | ( ) [ ] { } , . : ; ? ! < = > ~ \\ $",
       "ArithmeticOp(+)@1:1 ArithmeticOp(-)@1:3 ArithmeticOp(*)@1:5 ArithmeticOp(/)@1:7 ArithmeticOp(%)@1:9 "
       "BitwiseOp(&)@1:11 BitwiseOp(^)@1:13 BitwiseOp(|)@1:15 Symbol(()@1:17 Symbol())@1:19 Symbol([)@1:21 "
       "Symbol(])@1:23 Symbol({)@1:25 Symbol(})@1:27 Symbol(,)@1:29 Symbol(.)@1:31 Symbol(:)@1:33 "
       "Symbol(;)@1:35 Symbol(?)@1:37 Symbol(!)@1:39 Symbol(<)@1:41 Symbol(=)@1:43 Symbol(>)@1:45 "
       "Symbol(~)@1:47 Symbol(\\)@1:49 Symbol($)@1:51 EndOfFile@1:52"},
      {None, "é", "Symbol(é)@1:1 EndOfFile@1:3"},
  });
}

// A constructor needs the lower-case letter, the colon and the parenthesis side by side; the token
// takes two bytes and leaves the parenthesis as its own symbol. A colour takes at most eight hex
// digits, so #0123456789 stops after 01234567 and the remaining 89 is read as a number. A bare #
// still gives a HexColor token.
TEST(LexerTokens, ConstructorsAndHexColours) {
  run_cases({
      {Data, "b:(", "BlobConstructor(b:)@1:1 Symbol(()@1:3 EndOfFile@1:4"},
      {Data, "r:( t:(", "RegexConstructor(r:)@1:1 Symbol(()@1:3 TupleConstructor(t:)@1:5 Symbol(()@1:7 EndOfFile@1:8"},
      {Data, "b: (", "Identifier(b)@1:1 Symbol(:)@1:2 Symbol(()@1:4 EndOfFile@1:5"},
      {Data, "B:(", "Identifier(B)@1:1 Symbol(:)@1:2 Symbol(()@1:3 EndOfFile@1:4"},
      {Data, "#FF8800 #abc #12345", "HexColor(#FF8800)@1:1 HexColor(#abc)@1:9 HexColor(#12345)@1:14 EndOfFile@1:20"},
      {Data, "#0123456789", "HexColor(#01234567)@1:1 Integer(89)@1:10 EndOfFile@1:12"},
      {Data, "#ABCDEF01ab", "HexColor(#ABCDEF01)@1:1 Identifier(ab)@1:10 EndOfFile@1:12"},
      {Data, "# x", "HexColor(#)@1:1 Identifier(x)@1:3 EndOfFile@1:4"},
  });
}

// Strings: escapes n r t 0 are decoded, every other escaped character stands for itself.
TEST(LexerTokens, Strings) {
  // A doubled quote is no escape, so 'it''s' gives two strings. Raw strings keep their
  // backslashes. $ opens an interpolated string in QuickFuncs and Imports but is a plain symbol in
  // Data. In the last row the quotes inside the braces do not close the string, which ends at
  // column 10 and puts x at 1:12.
  run_cases({
      {Data, "'it''s'", "StringSingle('it')@1:1 StringSingle('s')@1:5 EndOfFile@1:8"},
      {Data, R"("say \"hi\"" "\x")", "String(\"say \"hi\"\")@1:1 String(\"x\")@1:14 EndOfFile@1:18"},
      {Data, R"("a\tb\\c")", "String(\"a\tb\\c\")@1:1 EndOfFile@1:10"},
      {Data, R"("it's" 'say "x"')", "String(\"it's\")@1:1 StringSingle('say \"x\"')@1:8 EndOfFile@1:17"},
      {Data, "`raw \\n text`", "String(\"raw \\n text\")@1:1 EndOfFile@1:14"},
      {Data, "$\"a {x}\"", "Symbol($)@1:1 String(\"a {x}\")@1:2 EndOfFile@1:9"},
      {Funcs, "$\"a {x}\"", "InterpolatedString($\"a {x}\")@1:1 EndOfFile@1:9"},
      {Imports, "$'a {x}'", "InterpolatedString($\"a {x}\")@1:1 EndOfFile@1:9"},
      {Funcs, "$\"{ \"q\" }\" x", "InterpolatedString($\"{ \"q\" }\")@1:1 Identifier(x)@1:12 EndOfFile@1:13"},
  });
  // Tested apart from the table because a zero byte would cut a C string short. The explicit
  // length 3 makes the expected view cover a, the zero byte and b.
  Lexed r = lex(R"("a\0b")");
  ASSERT_EQ(r.result.tokens[0].token_type.text(), std::string_view("a\0b", 3));
}

// Names and strings are measured sixteen bytes at a time while sixteen bytes remain, byte by
// byte near the end: a run that ends exactly at, just before or just after a block end, a stop
// byte (escape, other quote, newline, non-ASCII byte, joining hyphen) right after a full block,
// and a run cut by the end of the input all read as byte by byte.
TEST(LexerTokens, RunsAcrossSixteenByteBlocks) {
  // Builds a run of n letters, so the lengths that matter stand out in the rows below.
  auto a = [](std::size_t n) { return std::string(n, 'a'); };
  // Holds std::string because the rows are put together at run time, and an errors field because
  // some runs are cut off on purpose.
  struct RunCase {
    SectionKind section;
    std::string source;
    std::string tokens;
    const char* errors;
  };
  // Counted from the byte after the opening quote, 15 letters and the closing quote fill exactly
  // one block, 16 letters put the quote first in the next block, and 17 put it second. With 15
  // letters the string ends at column 17, so x is at 1:19. The same idea places the two bytes of é
  // at positions 15 and 16, and starts é right after a 16-byte name in the last row.
  const RunCase cases[] = {
      {Data, "\"" + a(15) + "\" x", "String(\"" + a(15) + "\")@1:1 Identifier(x)@1:19 EndOfFile@1:20", ""},
      {Data, "\"" + a(16) + "\" x", "String(\"" + a(16) + "\")@1:1 Identifier(x)@1:20 EndOfFile@1:21", ""},
      {Data, "\"" + a(17) + "\" x", "String(\"" + a(17) + "\")@1:1 Identifier(x)@1:21 EndOfFile@1:22", ""},
      {Data, "\"" + a(40) + "\"", "String(\"" + a(40) + "\")@1:1 EndOfFile@1:43", ""},
      {Data, "\"" + a(16) + "\\tb\" x", "String(\"" + a(16) + "\tb\")@1:1 Identifier(x)@1:23 EndOfFile@1:24", ""},
      {Data, "'" + a(16) + "\"q' x", "StringSingle('" + a(16) + "\"q')@1:1 Identifier(x)@1:22 EndOfFile@1:23", ""},
      // Escaped strings: runs of plain bytes between escapes, longer than a block.
      {Data, "\"" + a(18) + "\\\"" + a(17) + "\\\\\" x",
       "String(\"" + a(18) + "\"" + a(17) + "\\\")@1:1 Identifier(x)@1:43 EndOfFile@1:44", ""},
      {Data, "\"" + a(16) + "\\\n" + a(2) + "\" x", "String(\"" + a(16) + "\n" + a(2) + "\")@1:1 Identifier(x)@2:5 EndOfFile@2:6",
       ""},
      {Data, "\"" + a(14) + "\xC3\xA9" + a(3) + "\" x",
       "String(\"" + a(14) + "\xC3\xA9" + a(3) + "\")@1:1 Identifier(x)@1:23 EndOfFile@1:24", ""},
      {Data, "\"" + a(16) + "\nx", "String(\"" + a(16) + "\")@1:1 Identifier(x)@2:1 EndOfFile@2:2",
       "QLL001L1C1 Unterminated string literal"},
      {Data, "\"" + a(20), "String(\"" + a(20) + "\")@1:1 EndOfFile@1:2", "QLL001L1C1 Unterminated string literal"},
      {Data, a(15) + " x", "Identifier(" + a(15) + ")@1:1 Identifier(x)@1:17 EndOfFile@1:18", ""},
      {Data, a(16) + " x", "Identifier(" + a(16) + ")@1:1 Identifier(x)@1:18 EndOfFile@1:19", ""},
      {Data, a(33) + " x", "Identifier(" + a(33) + ")@1:1 Identifier(x)@1:35 EndOfFile@1:36", ""},
      {Data, a(20), "Identifier(" + a(20) + ")@1:1 EndOfFile@1:21", ""},
      {Data, a(16) + "-b" + a(16) + " x",
       "Identifier(" + a(16) + "-b" + a(16) + ")@1:1 Identifier(x)@1:36 EndOfFile@1:37", ""},
      {Funcs, a(16) + "-b" + a(16) + " x",
       "Identifier(" + a(16) + ")@1:1 ArithmeticOp(-)@1:17 Identifier(b" + a(16) +
           ")@1:18 Identifier(x)@1:36 EndOfFile@1:37",
       ""},
      {Data, "Z_9" + a(13) + "\xC3\xA9" + a(16),
       "Identifier(Z_9" + a(13) + ")@1:1 Symbol(\xC3\xA9)@1:17 Identifier(" + a(16) + ")@1:19 EndOfFile@1:35", ""},
  };
  for (const auto& c : cases) {
    Lexed r = lex(c.source, c.section);
    EXPECT_EQ(r.tokens, c.tokens) << c.source;
    EXPECT_EQ(r.errors, c.errors) << c.source;
  }
}

// Every reserved word is found, whatever its length and first letter.
TEST(LexerTokens, EveryReservedWordIsFound) {
  // Walks the lexer's own table, so a word added to KEYWORDS is covered without a change here.
  for (const KeywordEntry& entry : KEYWORDS) {
    Lexed r = lex(std::string(entry.word) + " x", Data);
    // Three tokens means the word, x and EndOfFile, so a word split into several tokens fails
    // here. ASSERT stops the test before the index below could read a list of the wrong shape.
    ASSERT_EQ(r.result.tokens.size(), 3u) << entry.word;
    EXPECT_EQ(r.result.tokens[0].token_type, entry.token) << entry.word;
  }
}

// Number scanning: one pass, rules in order; underscores vanish from the text.
TEST(LexerNumbers, DecimalLiterals) {
  // An integer beyond 32 bits becomes a Long: 2147483648 does, while -2147483648 still fits an
  // Integer. The suffixes differ: f is taken even before more letters, so 1foo is Float(1) and oo,
  // but L is taken only after a whole number with no letter following, so 10Lbs is Integer(10) and
  // Lbs. An exponent out of range gives inf or 0 and no error.
  run_cases({
      {Data, "42 -42 2147483648 42L", "Integer(42)@1:1 Integer(-42)@1:4 Long(2147483648L)@1:8 Long(42L)@1:19 "
                                      "EndOfFile@1:22"},
      {Data, "9223372036854775807 -2147483648", "Long(9223372036854775807L)@1:1 Integer(-2147483648)@1:21 "
                                                "EndOfFile@1:32"},
      {Data, "1_000_000 1_", "Integer(1000000)@1:1 Integer(1)@1:11 EndOfFile@1:13"},
      {Data, "3.14 3.14f 1e5 1E5 1.5e-3 1e5f", "Double(3.14)@1:1 Float(3.14)@1:6 ScientificNotation(100000)@1:12 "
                                               "ScientificNotation(100000)@1:16 ScientificNotation(0.0015)@1:20 "
                                               "Float(100000)@1:27 EndOfFile@1:31"},
      {Data, "5.", "Integer(5)@1:1 Symbol(.)@1:2 EndOfFile@1:3"},
      {Data, "1.2.3", "Double(1.2)@1:1 Symbol(.)@1:4 Integer(3)@1:5 EndOfFile@1:6"},
      {Data, "1foo", "Float(1)@1:1 Identifier(oo)@1:3 EndOfFile@1:5"},
      {Data, "1.5L 1e2L 10Lbs", "Double(1.5)@1:1 Identifier(L)@1:4 ScientificNotation(100)@1:6 Identifier(L)@1:9 "
                                "Integer(10)@1:11 Identifier(Lbs)@1:13 EndOfFile@1:16"},
      {Data, "0.5 007 0e3", "Double(0.5)@1:1 Integer(7)@1:5 ScientificNotation(0)@1:9 EndOfFile@1:12"},
      {Data, "-0x10", "Integer(0)@1:1 Identifier(x10)@1:3 EndOfFile@1:6"},
      {Data, "1e400 -1e400 1e-400 1e39f 1e-50f",
       "ScientificNotation(inf)@1:1 ScientificNotation(-inf)@1:7 ScientificNotation(0)@1:14 Float(inf)@1:21 "
       "Float(0)@1:27 EndOfFile@1:33"},
  });
}

// Plain literals are read without the full number scanner; what that path takes must be the
// very token (bit for bit) and length the full scanner gives, and it must leave everything
// else to it. Doubles are the rounding-sensitive part: each is one division or multiplication
// of exact values, never a chain of them.
TEST(LexerNumbers, PlainLiteralsMatchTheFullScanner) {
  // plain says whether scan_plain_number must accept the text; false means it must decline and
  // leave the text to scan_number.
  struct PlainCase {
    const char* text;
    bool plain;
  };
  // The accepted rows stay where doubles are exact: 15 decimal digits fit below 2^53, and powers
  // of ten are exact up to 10^22. That is why 1e23 is declined while 1.5e23 is accepted, being 15
  // times 10^22. Widening the plain path beyond these limits would risk a last bit that differs
  // from the full scanner. 12-25 has to be declined because its reading depends on the section.
  const PlainCase cases[] = {
      {"0", true}, {"7", true}, {"999999999", true}, {"-999999999", true}, {"-0", true}, {"12L", true},
      {"-12l", true}, {"0.1", true}, {"0.3", true}, {"2.675", true}, {"1.005", true}, {"-0.0", true},
      {"123456789.123456", true}, {"0.33333333333333", true}, {"5e-22", true}, {"5e22", true}, {"1.5e23", true},
      {"1.5e-7", true}, {"7E+09", true}, {"8.5e1", true}, {"1e0", true},
      // Too long, too large, suffixed, separated, hex, binary, dates, half-written exponents.
      {"1234567890", false}, {"0.1234567890123456", false}, {"1e23", false}, {"1e-23", false}, {"1e100", false},
      {"1.5f", false}, {"1f", false}, {"1_000", false}, {"1.5_0", false}, {"0x1F", false}, {"0b1", false},
      {"2024-01-02", false}, {"12-25", false}, {"1e", false}, {"1e+", false}, {"1.2.3", false}, {"1e5e", false},
      {"5.", false}, {"1.5L", false}, {"1e2L", false}, {"12Lx", false}, {"1x", false},
  };
  std::string scratch;
  for (const auto& c : cases) {
    // Tries each literal at the very end of the input and before a comma, a space and a
    // parenthesis, since the scanner must look at the next byte to know that the literal is
    // complete.
    for (const char* after : {"", ", x", " ", ")"}) {
      const std::string text = std::string(c.text) + after;
      TokenType plain;
      std::size_t stop = 0;
      const bool taken = scan_plain_number(text.data(), 0, text.size(), plain, stop);
      EXPECT_EQ(taken, c.plain) << text;
      // A declined literal has no token or end to compare, so plain and stop are not read in that
      // case.
      if (!taken) continue;
      // The plain scanner is not told whether it is in code or data, so its answer has to equal
      // the full scanner's in both.
      for (bool code : {false, true}) {
        NumberScan full = scan_number(text, 0, code, scratch);
        ASSERT_EQ(full.error, NumberError::None) << text;
        EXPECT_EQ(plain, full.token) << text << ": " << plain.debug() << " vs " << full.token.debug();
        // The ends must agree too; otherwise the token would be right but the scan would go on
        // from the wrong byte.
        EXPECT_EQ(stop, full.end) << text;
      }
    }
  }
}

// In data, digits joined by dashes form a date of two or three parts with no check of their shape,
// so 1.5-2 is a Date and 1-2-3-4 leaves Integer(-4) behind. A leading sign rules a date out: -1-2
// is two integers. In 1_0-5 the underscore is gone from the text, but columns still count source
// bytes, so EndOfFile is at 1:6.
TEST(LexerNumbers, DatesAndTimestamps) {
  run_cases({
      {Data, "2024-01-15", "Date(2024-01-15)@1:1 EndOfFile@1:11"},
      {Data, "12-25 1.5-2", "Date(12-25)@1:1 Date(1.5-2)@1:7 EndOfFile@1:12"},
      {Data, "1-2-3-4", "Date(1-2-3)@1:1 Integer(-4)@1:6 EndOfFile@1:8"},
      {Data, "-1-2", "Integer(-1)@1:1 Integer(-2)@1:3 EndOfFile@1:5"},
      {Data, "2024-01-15T10:30:00Z x", "Timestamp(2024-01-15T10:30:00Z)@1:1 Identifier(x)@1:22 EndOfFile@1:23"},
      {Data, "2024-01-15T10:30:00.5+05:30", "Timestamp(2024-01-15T10:30:00.5+05:30)@1:1 EndOfFile@1:28"},
      {Data, "2024-01-15T10:30:00:00", "Timestamp(2024-01-15T10:30:00)@1:1 Symbol(:)@1:20 Integer(0)@1:21 "
                                       "EndOfFile@1:23"},
      {Data, "10:30", "Integer(10)@1:1 Symbol(:)@1:3 Integer(30)@1:4 EndOfFile@1:6"},
      {Data, "1_0-5", "Date(10-5)@1:1 EndOfFile@1:6"},
  });
}

// The value picks the type, with no wrap to a negative number: 0x7FFFFFFF is an Integer and
// 0x80000000 a Long. An L followed by another letter is not a suffix, so 0x10Lx gives 16 and Lx. A
// binary literal ends at the first digit other than 0 or 1, which splits 0b12 into 1 and 2.
TEST(LexerNumbers, HexAndBinary) {
  run_cases({
      {Data, "0x1F 0x_FF 0xFFL 0x7FFFFFFF 0x80000000", "Integer(31)@1:1 Integer(255)@1:6 Long(255L)@1:12 "
                                                      "Integer(2147483647)@1:18 Long(2147483648L)@1:29 EndOfFile@1:39"},
      {Data, "0x10Lx", "Integer(16)@1:1 Identifier(Lx)@1:5 EndOfFile@1:7"},
      {Data, "0b101 0b12 0B1_1l", "Integer(5)@1:1 Integer(1)@1:7 Integer(2)@1:10 Long(3L)@1:12 EndOfFile@1:18"},
      {Data, "0x7FFFFFFFFFFFFFFF", "Long(9223372036854775807L)@1:1 EndOfFile@1:19"},
  });
}

// ----------------------------------------------------------------------------------------------
// Errors: kind, code, message and position, and the best-effort token outside Halt.

struct ErrorCase {
  // The Halt table below uses this type as well, and its tokens are then those of Halt mode.
  const char* source;
  const char* tokens;  // Continue mode
  const char* errors;
};

TEST(LexerErrors, ReportsAndBestEffortTokens) {
  // In the last row the literal is split before b because a hex escape takes in all hex digits
  // that follow, and b is one.
  const ErrorCase cases[] = {
      {"1e", "Error(Invalid number: 1e)@1:1 EndOfFile@1:3", "QLL002L1C1 Invalid numeric format: 1e"},
      {"x = 1.5e- y", "Identifier(x)@1:1 Symbol(=)@1:3 Error(Invalid number: 1.5e-)@1:5 Identifier(y)@1:11 "
                      "EndOfFile@1:12",
       "QLL002L1C5 Invalid numeric format: 1.5e-"},
      {"9223372036854775808", "Error(Invalid number: 9223372036854775808)@1:1 EndOfFile@1:20",
       "QLL002L1C1 Invalid numeric format: 9223372036854775808"},
      {"9_223_372_036_854_775_808L", "Error(Invalid number: 9223372036854775808L)@1:1 EndOfFile@1:27",
       "QLL002L1C1 Invalid numeric format: 9223372036854775808L"},
      {"0xG", "Error(Empty hex literal)@1:1 Identifier(G)@1:3 EndOfFile@1:4",
       "QLL002L1C1 Hex literal '0x' has no digits"},
      {"0x8000000000000000", "Error(Invalid hex: 0x8000000000000000)@1:1 EndOfFile@1:19",
       "QLL002L1C1 Invalid hex literal: 0x8000000000000000"},
      {"0b", "Error(Empty binary literal)@1:1 EndOfFile@1:3", "QLL002L1C1 Binary literal '0b' has no digits"},
      {"0b1111111111111111111111111111111111111111111111111111111111111111",
       "Error(Invalid binary: 0b1111111111111111111111111111111111111111111111111111111111111111)@1:1 "
       "EndOfFile@1:67",
       "QLL002L1C1 Invalid binary literal: 0b1111111111111111111111111111111111111111111111111111111111111111"},
      {"a \"b", "Identifier(a)@1:1 String(\"b\")@1:3 EndOfFile@1:4", "QLL001L1C3 Unterminated string literal"},
      {"`abc", "String(\"abc\")@1:1 EndOfFile@1:2", "QLL001L1C1 Unterminated raw string literal"},
      {"/* a */ /* b", "Comment( a )@1:1 Comment( b)@1:9 EndOfFile@1:11",
       "QLL001L1C9 Unterminated multi-line comment"},
      {"x\x0C y", "Identifier(x)@1:1 Error(Invalid character: '\x0C')@1:2 Identifier(y)@1:4 EndOfFile@1:5",
       "QLL000L1C2 Unexpected character"},
      {"a\xC2\xA0" "b", "Identifier(a)@1:1 Error(Invalid character: '\xC2\xA0')@1:2 Identifier(b)@1:4 EndOfFile@1:5",
       "QLL000L1C2 Unexpected character"},
  };
  for (const auto& c : cases) {
    Lexed r = lex(c.source, Data);
    EXPECT_EQ(r.tokens, c.tokens) << "source: " << c.source;
    EXPECT_EQ(r.errors, c.errors) << "source: " << c.source;
  }
}

// With debug output on, the unexpected-character report names the character and its code.
TEST(LexerErrors, DebugMessagesNameTheCharacter) {
  // The character is printed as it is, followed by its code point in hex. The three bytes E3 80 80
  // decode to 0x3000 and make one error, not three.
  Lexed r = lex("a\x01", Data, ErrorHandlingMode::Continue, DebugMode::Regular);
  EXPECT_EQ(r.errors, "QLL000L1C2 Unexpected character: '\x01' (0x1)");
  r = lex("\xE3\x80\x80", Data, ErrorHandlingMode::Continue, DebugMode::Regular);  // ideographic space
  EXPECT_EQ(r.errors, "QLL000L1C1 Unexpected character: '\xE3\x80\x80' (0x3000)");
}

// In Halt mode the first error ends the scan: it is reported once, where the scanner found
// it, and the list holds what came before plus EndOfFile.
TEST(LexerErrors, HaltStopsAfterTheFirstError) {
  // The faulty token is left out, and EndOfFile stands where the scan stopped: in x 0xZ y that is
  // 1:5, just after 0x. Nothing behind it is read, so the second line of the second row leaves no
  // trace.
  const ErrorCase cases[] = {
      {"a \"b", "Identifier(a)@1:1 EndOfFile@1:4",
       "QLL001L1C3 Unterminated string literal"},
      {"a \"b\nc d", "Identifier(a)@1:1 EndOfFile@1:4",
       "QLL001L1C3 Unterminated string literal"},
      {"x 0xZ y", "Identifier(x)@1:1 EndOfFile@1:5",
       "QLL002L1C3 Hex literal '0x' has no digits"},
      {"x\n 1e+", "Identifier(x)@1:1 EndOfFile@2:5",
       "QLL002L2C2 Invalid numeric format: 1e+"},
      {"a \x7F", "Identifier(a)@1:1 EndOfFile@1:4",
       "QLL000L1C3 Unexpected character"},
      {"/* x", "EndOfFile@1:3",
       "QLL001L1C1 Unterminated multi-line comment"},
  };
  for (const auto& c : cases) {
    Lexed r = lex(c.source, Data, ErrorHandlingMode::Halt);
    EXPECT_EQ(r.tokens, c.tokens) << "source: " << c.source;
    EXPECT_EQ(r.errors, c.errors) << "source: " << c.source;
  }
  // Recover behaves as Continue.
  Lexed r = lex("a \"b", Data, ErrorHandlingMode::Recover);
  // Same source as the first Halt row, but here the string token is kept.
  EXPECT_EQ(r.tokens, "Identifier(a)@1:1 String(\"b\")@1:3 EndOfFile@1:4");
}

// An open brace at the end of the input takes precedence over the missing quote: there is one
// error, and it speaks of braces. UnclosedInterpolatedStringIsReported covers the balanced case.
TEST(LexerErrors, UnmatchedBracesInInterpolatedString) {
  Lexed r = lex("$\"a {x", Funcs);
  EXPECT_EQ(r.tokens, "InterpolatedString($\"a {x\")@1:1 EndOfFile@1:3");
  EXPECT_EQ(r.errors, "QLL001L1C1 Unmatched braces in interpolated string");
  r = lex("$\"a {x", Funcs, ErrorHandlingMode::Halt);
  EXPECT_EQ(r.errors,
            "QLL001L1C1 Unmatched braces in interpolated string");
}

// ----------------------------------------------------------------------------------------------
// Mended faults

// In code, '-' is a sign only where no operand ends before it; elsewhere it is subtraction.
// A date in code needs its full shape, so a dash between two numbers subtracts. Sections that
// hold only data keep reading '-' and a digit as a negative number, and 12-25 as a date.
TEST(LexerFaults, MinusAfterAnOperandIsSubtractionInCode) {
  run_cases({
      {Funcs, "return n-1", "Keyword(return)@1:1 Identifier(n)@1:8 ArithmeticOp(-)@1:9 Integer(1)@1:10 EndOfFile@1:11"},
      {Funcs, "10-2", "Integer(10)@1:1 ArithmeticOp(-)@1:3 Integer(2)@1:4 EndOfFile@1:5"},
      {Funcs, "1.5-2 1e3-1 x -1", "Double(1.5)@1:1 ArithmeticOp(-)@1:4 Integer(2)@1:5 ScientificNotation(1000)@1:7 "
                                  "ArithmeticOp(-)@1:10 Integer(1)@1:11 Identifier(x)@1:13 ArithmeticOp(-)@1:15 "
                                  "Integer(1)@1:16 EndOfFile@1:17"},
      {Funcs, "f(a)-1 a[0]-1", "Identifier(f)@1:1 Symbol(()@1:2 Identifier(a)@1:3 Symbol())@1:4 ArithmeticOp(-)@1:5 "
                               "Integer(1)@1:6 Identifier(a)@1:8 Symbol([)@1:9 Integer(0)@1:10 Symbol(])@1:11 "
                               "ArithmeticOp(-)@1:12 Integer(1)@1:13 EndOfFile@1:14"},
      // Where no operand can end, '-' keeps its sign.
      {Funcs, "return -1", "Keyword(return)@1:1 Integer(-1)@1:8 EndOfFile@1:10"},
      {Funcs, "x = -5, f(-1) [-2] a * -3 -> -4 :-5", "Identifier(x)@1:1 Symbol(=)@1:3 Integer(-5)@1:5 Symbol(,)@1:7 "
                                                 "Identifier(f)@1:9 Symbol(()@1:10 Integer(-1)@1:11 Symbol())@1:13 "
                                                 "Symbol([)@1:15 Integer(-2)@1:16 Symbol(])@1:18 Identifier(a)@1:20 "
                                                 "ArithmeticOp(*)@1:22 Integer(-3)@1:24 SwitchCase(->)@1:27 "
                                                 "Integer(-4)@1:30 Symbol(:)@1:33 Integer(-5)@1:34 EndOfFile@1:36"},
      {Funcs, "-1", "Integer(-1)@1:1 EndOfFile@1:3"},
      {Funcs, "a /* c */ -1", "Identifier(a)@1:1 Comment( c )@1:3 ArithmeticOp(-)@1:11 Integer(1)@1:12 EndOfFile@1:13"},
      // Dates keep working in code.
      {Funcs, "d = 2024-01-15", "Identifier(d)@1:1 Symbol(=)@1:3 Date(2024-01-15)@1:5 EndOfFile@1:15"},
      {Funcs, "2024-01-15T10:30:00Z", "Timestamp(2024-01-15T10:30:00Z)@1:1 EndOfFile@1:21"},
      // Placeholder expressions are lexed outside any section and follow the same rule.
      {None, "n-1", "Identifier(n)@1:1 ArithmeticOp(-)@1:2 Integer(1)@1:3 EndOfFile@1:4"},
      // Data keeps every negative number and date.
      {Data, "x = -5", "Identifier(x)@1:1 Symbol(=)@1:3 Integer(-5)@1:5 EndOfFile@1:7"},
      {Data, "list:: 1 -2 3", "Identifier(list)@1:1 DoubleColon(::)@1:5 Integer(1)@1:8 Integer(-2)@1:10 "
                              "Integer(3)@1:13 EndOfFile@1:14"},
      {Data, "12-25 a-1", "Date(12-25)@1:1 Identifier(a)@1:7 Integer(-1)@1:8 EndOfFile@1:10"},
  });
}

// An interpolated string whose braces are balanced but whose closing quote is missing is an
// unterminated string, reported like the other unterminated forms.
TEST(LexerFaults, UnclosedInterpolatedStringIsReported) {
  // The placeholder is closed, so the fault is the missing quote, and the message differs from the
  // one for unmatched braces.
  Lexed r = lex("$\"abc {x}", Funcs);
  EXPECT_EQ(r.tokens, "InterpolatedString($\"abc {x}\")@1:1 EndOfFile@1:3");
  EXPECT_EQ(r.errors, "QLL001L1C1 Unterminated string literal");
  r = lex("a $\"abc", Funcs, ErrorHandlingMode::Halt);
  // Opened at column 3, the string is dropped, and EndOfFile follows its two opening bytes at 1:5.
  EXPECT_EQ(r.tokens, "Identifier(a)@1:1 EndOfFile@1:5");
  EXPECT_EQ(r.errors, "QLL001L1C3 Unterminated string literal");
}

// Escaped braces stay marked in the token text, so the placeholder splitter keeps them as
// text: $"\{x\}" yields the literal {x} and no placeholder.
TEST(LexerFaults, EscapedBracesAreNotPlaceholders) {
  // The raw literal hands the lexer its backslashes untouched: two escaped braces, a real
  // placeholder, an escaped backslash before another placeholder, and escaped quotes.
  Lexed r = lex(R"($"\{x\} is {x}, \\{y}, \"q\"")", Funcs);
  ASSERT_EQ(r.errors, "");
  ASSERT_EQ(r.result.tokens[0].kind(), TokenKind::InterpolatedString);
  const std::string_view text = r.result.tokens[0].token_type.text();
  // The quotes are decoded, but the double backslash must stay double. Reduced to one, it would
  // stand right before {y} and the splitter would take that brace as escaped, losing the
  // placeholder.
  EXPECT_EQ(text, R"(\{x\} is {x}, \\{y}, "q")");

  // A row for split_interpolated, which works on token text and not on source, so the escapes here
  // are those the lexer leaves in place.
  struct SplitCase {
    const char* text;
    const char* pieces;  // literal runs as [..], placeholders as {..}
  };
  // A placeholder ends at the first closing brace without nesting: {a{b}c} gives the placeholder
  // a{b and the literal c}. An empty pair of braces is plain text, but a pair holding a space is a
  // placeholder. An opening brace that is never closed stays text, and empty input gives no
  // pieces.
  const SplitCase cases[] = {
      {R"(\{x\})", "[{x}]"},
      {R"(\{x\} is {x}, \\{y}, "q")", R"([{x} is ]{x}[, \]{y}[, "q"])"},
      {"Hello {name}, you are {age + 1}!", "[Hello ]{name}[, you are ]{age + 1}[!]"},
      {"{} and { }", "[{} and ]{ }"},
      {"{a{b}c}", "{a{b}[c}]"},
      {"open {x", "[open {x]"},
      {"", ""},
  };
  for (const auto& c : cases) {
    // Brackets mark each piece, so the comparison also catches literal text that was split in two:
    // [{x} is ] must arrive as one run, although it starts with unescaped braces.
    std::string got;
    for (const auto& p : split_interpolated(c.text)) {
      got += p.is_placeholder ? '{' : '[';
      got += p.text;
      got += p.is_placeholder ? '}' : ']';
    }
    EXPECT_EQ(got, c.pieces) << c.text;
  }
}

// Outside Halt, an unterminated quoted string ends with its line, so the lines after it (and
// the sections they hold) are still tokenized.
TEST(LexerFaults, UnterminatedStringEndsAtItsLine) {
  Lexed r = lex("@DATA(\n  a = \"oops\n  b = 2\n)\n@QUICKFUNCS(\n~f() { return $\"x\n }\n)", None);
  EXPECT_EQ(r.tokens,
            "SectionData(@DATA)@1:1 Symbol(()@1:6 Identifier(a)@2:3 Symbol(=)@2:5 String(\"oops\")@2:7 "
            "Identifier(b)@3:3 Symbol(=)@3:5 Integer(2)@3:7 Symbol())@4:1 SectionQuickFuncs(@QUICKFUNCS)@5:1 "
            "Symbol(()@5:12 Symbol(~)@6:1 Identifier(f)@6:2 Symbol(()@6:3 Symbol())@6:4 Symbol({)@6:6 "
            "Keyword(return)@6:8 InterpolatedString($\"x\")@6:15 Symbol(})@7:2 Symbol())@8:1 EndOfFile@8:2");
  EXPECT_EQ(r.errors, "QLL001L2C7 Unterminated string literal | QLL001L6C15 Unterminated string literal");
  // An escaped newline continues the string; the raw newline after it ends the line.
  r = lex("s = 'a\\\nb\nc");
  EXPECT_EQ(r.tokens, "Identifier(s)@1:1 Symbol(=)@1:3 StringSingle('a\\\nb')@1:5 Identifier(c)@3:1 EndOfFile@3:2");
}

// ----------------------------------------------------------------------------------------------
// Version gate: only a version outside 1.x tests section markers against its features.

class VersionGate : public ::testing::Test {
 protected:
  // The active version outlives a test, so leaving 2.0.0 in place would make later tests lose
  // their section markers. GoogleTest runs TearDown after a failed assertion too, so the reset
  // does not depend on the test passing.
  void TearDown() override { set_active_version("1.0.0"); }
};

// A refused marker leaves no token but its bytes still count, so the parenthesis after @CONFIG is
// at 1:8. The contents are tokenized as usual, and each refused marker gives its own error.
// Verbose debug output puts the version into the message, and Halt stops right behind the marker,
// at 1:6.
TEST_F(VersionGate, SectionsRefusedWithoutTheirFeature) {
  set_active_version("2.0.0");
  Lexed r = lex("@CONFIG(x)\n@DATA(y)", None);
  EXPECT_EQ(r.tokens, "Symbol(()@1:8 Identifier(x)@1:9 Symbol())@1:10 Symbol(()@2:6 Identifier(y)@2:7 "
                      "Symbol())@2:8 EndOfFile@2:9");
  EXPECT_EQ(r.errors, "QLL000L1C1 Token type not supported in current version | "
                      "QLL000L2C1 Token type not supported in current version");
  r = lex("@DATA(y)", None, ErrorHandlingMode::Continue, DebugMode::Verbose);
  EXPECT_EQ(r.errors, "QLL000L1C1 Token type not supported in version 2.0.0");
  r = lex("@DATA(y)", None, ErrorHandlingMode::Halt);
  EXPECT_EQ(r.tokens, "EndOfFile@1:6");
}

// Uses the @DATA(y) source that 2.0.0 refuses above; here the marker comes through and nothing is
// reported.
TEST_F(VersionGate, AnyOneDotVersionPassesUntested) {
  set_active_version("1.2");  // no features at all, but a 1.x version is never tested
  Lexed r = lex("@DATA(y)", None);
  EXPECT_EQ(r.errors, "");
  EXPECT_EQ(r.tokens, "SectionData(@DATA)@1:1 Symbol(()@1:6 Identifier(y)@1:7 Symbol())@1:8 EndOfFile@1:9");
}

// ----------------------------------------------------------------------------------------------
// Ownership: tokens view the source, or the result's side buffer for rebuilt texts.

TEST(LexerOwnership, OwnedSourceOutlivesTheCaller) {
  // Declared outside the block so that it outlives the lexer, the manager and the local pointer to
  // the source.
  TokenizeResult result;
  {
    auto em = quiet_manager(ErrorHandlingMode::Continue);
    // Covers both homes of a token text: the names can view the source directly, while the string
    // with the escaped tab has to be rebuilt, as its decoded text appears nowhere in the source.
    auto source = std::make_shared<const std::string>("a = \"x\\ty\" b");
    Lexer lexer(source, em->settings(), em);
    result = std::move(lexer).tokenize();
  }
  // The local pointer is gone by now, so the result must hold its own share of the source for the
  // token views to stay valid.
  ASSERT_TRUE(result.source);
  // Moving the result must not move the characters behind the views, which is why the dump is
  // taken from the moved object.
  TokenizeResult moved = std::move(result);
  EXPECT_EQ(dump(moved.tokens),
            "Identifier(a)@1:1 Symbol(=)@1:3 String(\"x\ty\")@1:5 Identifier(b)@1:12 EndOfFile@1:13");
}

// Stores 5000 texts and compares them after the last one, so an arena that relocated earlier texts
// while growing would fail here.
TEST(LexerOwnership, ArenaTextsStayPutAsItGrows) {
  TextArena arena;
  std::vector<std::string_view> views;
  std::vector<std::string> expected;
  for (int i = 0; i < 5000; ++i) {
    // Lengths run from 1 to 97, and every fiftieth text is a hundred times longer, which mixes
    // small and large requests. For i = 50 that is 51 * 100 = 5100 letters y.
    std::string t(static_cast<std::size_t>(1 + i % 97) * (i % 50 == 0 ? 100 : 1), static_cast<char>('a' + i % 26));
    expected.push_back(t);
    // t dies at the end of the round, so the view has to point at the arena's copy; expected keeps
    // a separate one to compare with.
    views.push_back(arena.store(t));
  }
  // The views must also survive a move of the arena, because they hold plain pointers to its
  // characters.
  TextArena moved = std::move(arena);
  for (std::size_t i = 0; i < views.size(); ++i) ASSERT_EQ(views[i], expected[i]) << i;
}

// ----------------------------------------------------------------------------------------------
// Bad input never crashes and always gives positioned errors.

void expect_sane(const std::string& source, ErrorHandlingMode mode) {
  // Checks properties that hold for whatever input is given instead of an exact dump, and leaves
  // the lexer in its starting section. A failed ASSERT returns from this helper only; the calling
  // test goes on.
  auto em = quiet_manager(mode);
  Lexer lexer(source, em->settings(), em);
  TokenizeResult r = std::move(lexer).tokenize();
  ASSERT_FALSE(r.tokens.empty());
  EXPECT_EQ(r.tokens.back().kind(), TokenKind::EndOfFile);
  // Leaves out the last token, which was checked above, so that an EndOfFile in the middle of the
  // list is caught. Copying the text reads all its bytes, which lets a memory checker notice a
  // view that points nowhere.
  for (std::size_t i = 0; i + 1 < r.tokens.size(); ++i) {
    const Token& t = r.tokens[i];
    ASSERT_NE(t.kind(), TokenKind::EndOfFile);
    ASSERT_GE(t.line, 1u);
    ASSERT_GE(t.column, 1u);
    // Every text is whole: inside the source or the side buffer, never dangling.
    std::string copy(t.token_type.text());
    (void)copy;
  }
  for (const auto& e : em->lexer_errors()) {
    ASSERT_GE(e.line, 1u);
    ASSERT_GE(e.column, 1u);
  }
}

TEST(LexerBadInput, NamedCases) {
  // source and tokens are std::string so that they can hold zero bytes.
  struct BadCase {
    std::string source;
    std::string tokens;
    const char* errors;
  };
  using namespace std::string_literals;
  // The s suffix keeps the length of a literal with a zero byte, which a C string would end early.
  // In the row with C3 the next byte does not continue the sequence, so C3 alone is refused and
  // the parenthesis is still read. ED A0 80 would encode a surrogate, which UTF-8 forbids, so it
  // gives three errors. In the last row the lone backslash at the end of the input stays in the
  // text.
  const BadCase cases[] = {
      {"@", "Symbol(@)@1:1 EndOfFile@1:2", ""},
      {"a\0b"s, "Identifier(a)@1:1 Error(Invalid character: '\0')@1:2 Identifier(b)@1:3 EndOfFile@1:4"s,
       "QLL000L1C2 Unexpected character"},
      // Invalid UTF-8 bytes are refused one by one and shown as U+FFFD.
      {"x\xFF\xC3(", "Identifier(x)@1:1 Error(Invalid character: '\xEF\xBF\xBD')@1:2 "
                     "Error(Invalid character: '\xEF\xBF\xBD')@1:3 Symbol(()@1:4 EndOfFile@1:5",
       "QLL000L1C2 Unexpected character | QLL000L1C3 Unexpected character"},
      {"\xED\xA0\x80", "Error(Invalid character: '\xEF\xBF\xBD')@1:1 Error(Invalid character: '\xEF\xBF\xBD')@1:2 "
                       "Error(Invalid character: '\xEF\xBF\xBD')@1:3 EndOfFile@1:4",
       "QLL000L1C1 Unexpected character | QLL000L1C2 Unexpected character | QLL000L1C3 Unexpected character"},
      {"\"\\", "String(\"\\\")@1:1 EndOfFile@1:2", "QLL001L1C1 Unterminated string literal"},
  };
  for (const auto& c : cases) {
    Lexed r = lex(c.source, Data);
    EXPECT_EQ(r.tokens, c.tokens) << c.source;
    EXPECT_EQ(r.errors, c.errors) << c.source;
  }
  // The second of the two bytes is refused, and in Halt mode that single error ends the scan.
  Lexed halted = lex("x\xFF", Data, ErrorHandlingMode::Halt);
  EXPECT_EQ(halted.errors, "QLL000L1C2 Unexpected character");
}

TEST(LexerBadInput, HugeInputsStayLinear) {
  // One megabyte of opening brackets: one token each, no nesting in the lexer.
  const std::string parens(1 << 20, '(');
  {
    // Drives the lexer by hand because lex would also render more than a million tokens to text.
    // The block frees the token list before the next large input.
    auto em = quiet_manager(ErrorHandlingMode::Continue);
    Lexer lexer(parens, em->settings(), em);
    TokenizeResult result = std::move(lexer).tokenize();
    // One token per bracket, plus EndOfFile.
    EXPECT_EQ(result.tokens.size(), parens.size() + 1);
    EXPECT_FALSE(em->has_errors());
  }
  Lexed r;
  // A megabyte of unclosed braces in an interpolated string is one error.
  std::string braces = "$\"" + std::string(1 << 20, '{');
  // lex is fine for this input, since the megabyte of braces ends up in a single token.
  r = lex(braces, Funcs);
  EXPECT_EQ(r.errors, "QLL001L1C1 Unmatched braces in interpolated string");
  // A line longer than 16 MiB still gives each token its own byte column.
  constexpr std::uint32_t kLong = (1u << 24) + 5;
  // kLong is 16777221, beyond the 16777215 that 24 bits can hold, so a column kept in 24 bits
  // would wrap. x follows the spaces at kLong + 1 and y two bytes later.
  r = lex(std::string(kLong, ' ') + "x y", Data);
  ASSERT_EQ(r.result.tokens.size(), 3u);
  EXPECT_EQ(r.result.tokens[0].column, kLong + 1);
  EXPECT_EQ(r.result.tokens[1].column, kLong + 3);
  EXPECT_EQ(r.result.tokens[0].line, 1u);
  // A long run of digits is one invalid number.
  r = lex(std::string(100000, '9'), Data);
  // The two tokens are the Error and EndOfFile; the digits are not split into several numbers.
  EXPECT_EQ(r.result.tokens.size(), 2u);
  EXPECT_EQ(r.result.tokens[0].kind(), TokenKind::Error);
}

// Random bytes (and random mixes of the language's own characters) in every mode and section:
// no crash, a list ending in EndOfFile, positions at least 1:1.
TEST(LexerBadInput, DeterministicFuzz) {
  // The seed is fixed and the standard defines the output of mt19937, so a failing round can be
  // repeated. Taking remainders directly avoids the library's distributions, whose results may
  // differ between implementations.
  std::mt19937 rng(20240115);
  const std::string alphabet = "@DATA(QUICKFUNCS)$\"'`{}[]\\/*-+0123456789xXbBeElLfFT:._#\n\t \r,=<>!&|%^~?";
  const SectionKind sections[] = {SectionKind::NoSection, SectionKind::Data, SectionKind::QuickFuncs,
                                  SectionKind::Imports};
  const ErrorHandlingMode modes[] = {ErrorHandlingMode::Continue, ErrorHandlingMode::Halt,
                                     ErrorHandlingMode::Recover};
  // i % 3 picks the mode and (i / 3) % 4 the section, so twelve rounds pass through the twelve
  // pairs once and each pair gets 250 inputs. Round 7, for example, runs in Halt mode in
  // QuickFuncs.
  for (int i = 0; i < 3000; ++i) {
    // Lengths run from 0 to 63, so empty input is included.
    std::size_t len = rng() % 64;
    std::string s;
    for (std::size_t k = 0; k < len; ++k) {
      // Odd rounds use arbitrary bytes, mostly invalid UTF-8; even rounds draw from the language's
      // own characters, which reach deeper into strings, numbers and markers.
      if (i % 2) {
        s += static_cast<char>(rng() & 0xFF);
      } else {
        s += alphabet[rng() % alphabet.size()];
      }
    }
    auto em = quiet_manager(modes[i % 3]);
    // s is declared inside the loop body and outlives the lexer and the tokens that may view it.
    Lexer lexer(s, em->settings(), em);
    lexer.set_current_section(sections[(i / 3) % 4]);
    TokenizeResult r = std::move(lexer).tokenize();
    ASSERT_FALSE(r.tokens.empty());
    ASSERT_EQ(r.tokens.back().kind(), TokenKind::EndOfFile);
    // Includes EndOfFile, whose position must be at least 1:1 even for empty input.
    for (const auto& t : r.tokens) {
      ASSERT_GE(t.line, 1u);
      ASSERT_GE(t.column, 1u);
    }
    for (const auto& e : em->lexer_errors()) {
      ASSERT_GE(e.line, 1u);
      ASSERT_GE(e.column, 1u);
    }
    // Every hundredth input is scanned again with a new manager, adding the checks on token texts
    // and on a stray EndOfFile that the loop above does not make.
    if (i % 100 == 0) expect_sane(s, modes[i % 3]);
  }
}

}  // namespace
}  // namespace zelk
