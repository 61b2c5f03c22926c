// The SECURITY, IMPORTS, ENUMS and DLM section parsers and the framework they share, through
// the whole front end: lexer -> CONFIG split -> CONFIG extraction -> general parser.
#include <gtest/gtest.h>

#include <string>

#include "Compiler/Core/SectionParsers/dlm_section_parser.h"
#include "Compiler/Core/SectionParsers/enums_section_parser.h"
#include "Compiler/Core/SectionParsers/security_section_parser.h"
#include "parser_test_support.h"

namespace zelk {
namespace {

using testing_support::compile;
using testing_support::dump;

/// A source whose sections start on line 2, under a CONFIG that selects `mode`.
std::string in_mode(std::string_view mode, std::string_view sections) {
  return fmt::format("@CONFIG(error_handling -> \"{}\")\n{}", mode, sections);
}

struct Row {
  std::string_view mode;
  std::string_view sections;
  std::string_view tree;    // the section's dump, "<none>" when absent
  std::string_view errors;  // "code message" list
};

/// What `Parser` alone reads of `section` (one section, as if on line 2) in `mode`: its
/// dump, "<none>" when it gives up. The DLM and SECURITY sections are used only when read
/// whole, so what their parsers recover from a fault shows only here.
template <class Parser>
std::string read_alone(std::string_view mode, std::string_view section) {
  testing_support::QuietManager quiet;
  ErrorManagerSettings settings;
  settings.error_handling = mode == "halt"       ? ErrorHandlingMode::Halt
                            : mode == "continue" ? ErrorHandlingMode::Continue
                                                 : ErrorHandlingMode::Recover;
  quiet.manager->configure(settings);
  const std::string text = "\n" + std::string(section);
  Lexer lexer(text, ErrorManagerSettings::default_settings(), quiet.manager);
  TokenizeResult lexed = std::move(lexer).tokenize();
  // The tokens from the section's '(' on.
  Parser parser(std::span<const Token>(lexed.tokens).subspan(1), settings, quiet.manager);
  return dump(parser.parse());
}

/// Each row through the whole front end, and through `Parser` alone: a section with a fault
/// is never used in part, whatever the mode, though its parser reads what it can.
template <class Parser, std::size_t N, class Dump>
void check_whole_or_nothing(const Row (&rows)[N], Dump slot) {
  for (const auto& row : rows) {
    auto c = compile(in_mode(row.mode, row.sections));
    SCOPED_TRACE(row.sections);
    EXPECT_EQ(c->errors, row.errors);
    EXPECT_EQ(read_alone<Parser>(row.mode, row.sections), row.tree);
    if (row.errors.empty()) {
      ASSERT_TRUE(c->script) << *c->failure;
      EXPECT_EQ(slot(*c->script), row.tree);
    } else {
      EXPECT_FALSE(c->script);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// DLM

TEST(DlmSectionParser, GrammarAndErrorsPerMode) {
  const Row rows[] = {
      {"halt", "@DLM(DCompressor.gzip, DEncryptor.aes256)", "DCompressor.gzip@2:6, DEncryptor.aes256@2:24", ""},
      {"halt", "@DLM(DEncryptor)", "DEncryptor@2:6", ""},
      {"halt", "@DLM()", "", ""},
      // Unknown names stay in the list as ParseError kinds; names are case-sensitive.
      {"halt", "@DLM(DCompressor.zip, DCompression.gzip, DCompressor.GZIP)",
       "DCompressor.ParseError@2:6, ParseError.gzip@2:23, DCompressor.ParseError@2:42", ""},
      // Any pairing is accepted here; the analysis judges it.
      {"halt", "@DLM(DCompressor.aes128)", "DCompressor.aes128@2:6", ""},
      // Modules may follow each other without a comma.
      {"halt", "@DLM(DCompressor.gzip DAuditor.diy)", "DCompressor.gzip@2:6, DAuditor.diy@2:23", ""},
      // A number where a separator belongs: Halt gives the section up, Continue skips it.
      {"halt", "@DLM(DCompressor.gzip 5, DAuditor.diy)", "<none>",
       "QL000L2C23 Expected ',' or ')' after DLM module, found 5"},
      {"continue", "@DLM(DCompressor.gzip 5 DAuditor.diy)", "DCompressor.gzip@2:6, DAuditor.diy@2:25",
       "QL000L2C23 Expected ',' or ')' after DLM module, found 5"},
      {"recover", "@DLM(DCompressor.gzip 5 6 DAuditor.diy)", "DCompressor.gzip@2:6, DAuditor.diy@2:27",
       "QL000L2C23 Expected ',' or ')' after DLM module, found 5"},
      // Recovery stops in front of a ',' without taking it, so the next entry starts there.
      {"recover", "@DLM(DCompressor.gzip 5, DAuditor.diy)", "DCompressor.gzip@2:6, DAuditor.diy@2:26",
       "QL000L2C23 Expected ',' or ')' after DLM module, found 5 | "
       "QL000L2C24 Expected DLM module type (DCompressor, DAuditor, DEncryptor)"},
      // No subtype after '.': Continue keeps the module without one.
      {"continue", "@DLM(DCompressor.)", "DCompressor@2:6", "QL000L2C18 Expected DLM module subtype after '.'"},
      {"halt", "@DLM(DCompressor.)", "<none>", "QL000L2C18 Expected DLM module subtype after '.'"},
      {"continue", "@DLM(\"gzip\", DAuditor.diy)", "DAuditor.diy@2:14",
       "QL000L2C6 Expected DLM module type (DCompressor, DAuditor, DEncryptor)"},
  };
  check_whole_or_nothing<DLMSectionParser>(rows, [](const QelScript& s) { return dump(s.dlm); });
}

// ---------------------------------------------------------------------------------------------
// ENUMS

TEST(EnumsSectionParser, GrammarAndErrorsPerMode) {
  const Row rows[] = {
      {"halt", "@ENUMS(Color { Red, Green = 5, Blue })", "Color@2:8{Red@2:16, Green=5@2:21, Blue@2:32}", ""},
      {"halt", "@ENUMS(A { X } B { Y = -1, })", "A@2:8{X@2:12} B@2:16{Y=-1@2:20}", ""},
      {"halt", "@ENUMS()", "", ""},
      // A keyword that ENUMS does not reserve is a name; a reserved one is refused.
      {"halt", "@ENUMS(string { int })", "string@2:8{int@2:17}", ""},
      {"halt", "@ENUMS(if { A })", "<none>", "QL000L2C8 Cannot use reserved keyword 'if' as enum name"},
      {"continue", "@ENUMS(E { null })", "E@2:8{}", "QL000L2C12 Cannot use reserved keyword 'null' as field name"},
      // A comma between declarations is reported and both declarations are kept.
      {"continue", "@ENUMS(A { X }, B { Y })", "A@2:8{X@2:12} B@2:17{Y@2:21}",
       "QL013L2C15 Commas are not allowed between enum declarations"},
      // A field that fails (a value that is not an integer, a stray character in its name)
      // is dropped with the rest of it, and the next field takes the number the source gives
      // it, written out; a comma left out keeps both fields.
      {"continue", "@ENUMS(Color { Green = dark })", "Color@2:8{}",
       "QL000L2C24 Expected integer value after '=' in field 'Green'"},
      {"continue", "@ENUMS(Color { Red, Gr$een, Blue, Cyan })", "Color@2:8{Red@2:16, Blue=2@2:29, Cyan@2:35}",
       "QL000L2C23 Expected ',' or '}' after field in 'Color', found $"},
      {"continue", "@ENUMS(Color { Red = 4, Gr$een = 9, Blue })", "Color@2:8{Red=4@2:16, Blue=6@2:37}",
       "QL000L2C27 Expected ',' or '}' after field in 'Color', found $"},
      {"continue", "@ENUMS(Color { Red Green })", "Color@2:8{Red@2:16, Green@2:20}",
       "QL000L2C20 Expected ',' or '}' after field in 'Color', found Green"},
      {"halt", "@ENUMS(Color { Green = dark })", "<none>",
       "QL000L2C24 Expected integer value after '=' in field 'Green'"},
      // An unclosed declaration before the next one: both reports, and the next is still read.
      {"continue", "@ENUMS(A { X B { Y } )", "A@2:8{X@2:12} B@2:14{Y@2:18}",
       "QL001L2C14 Missing '}' to close enum 'A' — found start of next enum | "
       "QL001L2C14 Expected '}' to close enum 'A'"},
      {"continue", "@ENUMS(A X })", "",
       "QL001L2C10 Expected '{' after enum name 'A' | QL000L2C12 Expected enum name identifier"},
      {"recover", "@ENUMS(A X { Y })", "A@2:8{Y@2:14}", "QL001L2C10 Expected '{' after enum name 'A'"},
  };
  for (const auto& row : rows) {
    auto c = compile(in_mode(row.mode, row.sections));
    SCOPED_TRACE(row.sections);
    EXPECT_EQ(c->errors, row.errors);
    if (c->script) EXPECT_EQ(dump(c->script->enums), row.tree);
    else EXPECT_EQ(row.tree, "<none>") << *c->failure;
  }
}

// ---------------------------------------------------------------------------------------------
// IMPORTS

TEST(ImportsSectionParser, GrammarAndErrorsPerMode) {
  const Row rows[] = {
      {"halt", R"(@IMPORTS(util from "lib/util.zelk"))", R"(util@2:10 from "lib/util.zelk")", ""},
      // The suffix check reads the part before '?'.
      {"halt", R"(@IMPORTS(u from 'util.zelk?v=2', n from_cloud "https://x.org/a.zelk" verify "sha256:ab"))",
       R"(u@2:10 from "util.zelk?v=2", n@2:34 from_cloud "https://x.org/a.zelk" verify "sha256:ab")", ""},
      {"halt", R"(@IMPORTS(a from "x.zelk" b from "y.zelk"))", R"(a@2:10 from "x.zelk", b@2:26 from "y.zelk")", ""},
      {"continue", R"(@IMPORTS(s from_cloud "s3://bucket/a.zelk"))", R"(s@2:10 from_cloud "s3://bucket/a.zelk")",
       "QL016L2C43 Cloud storage schemes (s3://, azure://, gs://) are not supported in v1.0.0. Use a direct "
       "HTTPS URL: s3://bucket/a.zelk"},
      {"continue", R"(@IMPORTS(f from_cloud "ftp://h/a.zelk"))", R"(f@2:10 from_cloud "ftp://h/a.zelk")",
       "QL016L2C39 Cloud import must be a valid HTTPS/HTTP URL ending in .zelk, got: ftp://h/a.zelk"},
      {"continue", R"(@IMPORTS(w from "lib\\w.zelk", v from "lib\\v"))",
       R"(w@2:10 from "lib\w.zelk", v@2:32 from "lib\v")",
       R"(QL016L2C30 Import path must use forward slashes, not backslashes: lib\w.zelk | )"
       R"(QL016L2C47 Import path must end with '.zelk', got: lib\v)"},
      {"continue", R"(@IMPORTS(e from ""))", R"(e@2:10 from "")", "QL016L2C19 Import path cannot be empty"},
      // Alias checks, first match only; the declaration goes on with the alias as written.
      {"continue", R"(@IMPORTS(Math from "m.zelk", qel from "q.zelk", Array from "a.zelk", my-lib from "l.zelk"))",
       R"(Math@2:10 from "m.zelk", qel@2:30 from "q.zelk", Array@2:49 from "a.zelk", my-lib@2:70 from "l.zelk")",
       "QL015L2C15 'Math' is a built-in object name and cannot be used as an import alias | "
       "QL015L2C34 'qel' is a reserved contextual identifier and cannot be used as an import alias | "
       "QL015L2C55 'Array' is a reserved keyword and cannot be used as an import alias | "
       "QL015L2C77 'my-lib' is not a valid identifier"},
      {"halt", R"(@IMPORTS(Math from "m.zelk"))", "<none>",
       "QL015L2C15 'Math' is a built-in object name and cannot be used as an import alias"},
      // The keyword array itself is no alias at all.
      {"continue", R"(@IMPORTS(array from "a.zelk"))", "",
       "QL000L2C10 Expected import alias identifier | "
       "QL000L2C10 Expected ',' or ')' after import declaration, found array | "
       "QL000L2C16 Expected import alias identifier | "
       "QL000L2C16 Expected ',' or ')' after import declaration, found from | "
       "QL000L2C21 Expected import alias identifier | "
       "QL000L2C21 Expected ',' or ')' after import declaration, found a.zelk"},
      // The same alias twice: the second is reported and dropped.
      {"continue", R"(@IMPORTS(a from "x.zelk", a from "y.zelk"))", R"(a@2:10 from "x.zelk")",
       "QL003L2C42 Duplicate import alias 'a' — each alias must be unique"},
      // A missing path gets the placeholder, which then fails the address check too.
      {"continue", R"(@IMPORTS(c from_cloud, d from "d.zelk"))",
       R"(c@2:10 from_cloud "cloud://invalid/path.zelk", d@2:24 from "d.zelk")",
       "QL000L2C22 Expected file path after 'from_cloud', found , | "
       "QL016L2C22 Cloud import must be a valid HTTPS/HTTP URL ending in .zelk, got: cloud://invalid/path.zelk"},
      // Continue drops the declaration; the path then fails as a separator and is skipped, and
      // the comma fails as the next alias.
      {"continue", R"(@IMPORTS(a "x.zelk", b from "y.zelk"))", R"(b@2:22 from "y.zelk")",
       "QL001L2C12 Expected 'from' or 'from_cloud' after import alias 'a', found x.zelk | "
       "QL000L2C12 Expected ',' or ')' after import declaration, found x.zelk | "
       "QL000L2C20 Expected import alias identifier"},
      {"recover", R"(@IMPORTS(a "x.zelk" from "y.zelk"))", R"(a@2:10 from "y.zelk")",
       "QL001L2C12 Expected 'from' or 'from_cloud' after import alias 'a', found x.zelk"},
      // A pin that cannot be read leaves the import out, with what was written as the hash.
      {"continue", R"(@IMPORTS(a from "x.zelk" verify 5))", "",
       "QL000L2C33 Expected hash string after 'verify', found 5"},
  };
  for (const auto& row : rows) {
    auto c = compile(in_mode(row.mode, row.sections));
    SCOPED_TRACE(row.sections);
    EXPECT_EQ(c->errors, row.errors);
    if (c->script) EXPECT_EQ(dump(c->script->imports), row.tree);
    else EXPECT_EQ(row.tree, "<none>") << *c->failure;
  }
}

TEST(ImportsSectionParser, InsecureHttpAndAbsolutePathsAreWarningsOnly) {
  auto c = compile(in_mode("halt",
                           R"(@IMPORTS(a from_cloud "http://localhost/a.zelk", b from_cloud "http://x.org/b.zelk", )"
                           R"(c from "/abs/c.zelk"))"));
  ASSERT_TRUE(c->script) << *c->failure;
  EXPECT_EQ(c->script->imports->entries.size(), 3u);
  EXPECT_EQ(c->errors, "");
  EXPECT_FALSE(c->quiet.logged("Warning", "prefer HTTPS: http://localhost/a.zelk"));
  EXPECT_TRUE(c->quiet.logged("Warning", "Insecure HTTP used for cloud import — prefer HTTPS: http://x.org/b.zelk"));
  EXPECT_TRUE(c->quiet.logged("Warning", "Import path '/abs/c.zelk' looks absolute — relative paths are recommended"));
}

// ---------------------------------------------------------------------------------------------
// SECURITY

TEST(SecuritySectionParser, GrammarAndErrorsPerMode) {
  const Row rows[] = {
      {"halt", R"(@SECURITY(encryption -> { mode = "password", kdf_memory = 65536 }))",
       R"(encryption@2:11{mode="password", kdf_memory=65536})", ""},
      // Value kinds; auto in any case becomes "auto"; a trailing comma is allowed; blocks may be
      // separated by commas or not; any block name is accepted here.
      {"halt", R"(@SECURITY(a -> { x = AUTO, y = true, z = null, w = 2.5, h = #fff, l = 5L, }, colour -> {} b -> {}))",
       R"(a@2:11{x="auto", y=true, z=null, w=2.5, h=#fff, l=5L} colour@2:78{} b@2:91{})", ""},
      // '-' and '>' apart are not an arrow.
      {"halt", R"(@SECURITY(encryption - > { mode = "x" }))", "<none>",
       "QL001L2C22 Expected '->' after security block key 'encryption', found -"},
      // Two fields without a comma: reported, both read.
      {"continue", R"(@SECURITY(k -> { a = 1 b = 2 }))", "k@2:11{a=1, b=2}",
       "QL001L2C24 Expected ',' between fields in security block 'k', found b"},
      // A date value: the field holds an Error value, the date then fails as a separator.
      {"continue", R"(@SECURITY(k -> { a = 2024-01-02 }))", R"(k@2:11{a=Error: Missing value for key 'a'})",
       "QL000L2C22 Expected value for field 'a', found 2024-01-02 | "
       "QL001L2C22 Expected ',' between fields in security block 'k', found 2024-01-02"},
      {"halt", R"(@SECURITY(k -> { a = 2024-01-02 }))", "<none>", "QL000L2C22 Expected value for field 'a', found 2024-01-02"},
      {"continue", R"(@SECURITY(k -> { a 1, b = 2 }))", "k@2:11{b=2}", "QL001L2C20 Expected '=' after field key 'a'"},
      {"recover", R"(@SECURITY(k -> { a 1 = 3, b = 2 }))", "k@2:11{a=3, b=2}", "QL001L2C20 Expected '=' after field key 'a'"},
      {"continue", R"(@SECURITY(k { a = 1 }))", "",
       "QL001L2C13 Expected '->' after security block key 'k', found { | "
       "QL001L2C17 Expected '->' after security block key 'a', found = | "
       "QL000L2C19 Expected security block key (encryption, validation, keystore, override, metadata) | "
       "QL000L2C21 Expected security block key (encryption, validation, keystore, override, metadata)"},
      // Recover finds the next arrow within ten tokens and goes on from there.
      {"recover", R"(@SECURITY(k { a = 1 } m -> { b = 2 }))", "k@2:11{b=2}",
       "QL001L2C13 Expected '->' after security block key 'k', found {"},
  };
  check_whole_or_nothing<SecuritySectionParser>(rows, [](const QelScript& s) { return dump(s.security); });
}

TEST(SecuritySectionParser, ValuesCarryTheirTokenPositions) {
  auto c = compile(in_mode("halt", "@SECURITY(k -> { a = 1 })"));
  ASSERT_TRUE(c->script) << *c->failure;
  std::string debug;
  c->script->security->entries.at(0).fmt_debug(debug);
  EXPECT_EQ(debug,
            "SecurityEntry { name: \"k\", fields: [ObjectProperty { key: \"a\", value: Integer { value: 1, position: "
            "Position { line: 2, column: 22 } }, position: Position { line: 2, column: 18 } }], position: Position { "
            "line: 2, column: 11 } }");
  EXPECT_EQ(c->script->security->position, (Position{2, 10}));
}

// ---------------------------------------------------------------------------------------------
// The shared framework

TEST(SectionParserFramework, MissingOpeningParenthesisPerMode) {
  // The general parser synthesises a missing '(' after a section keyword, so the framework's
  // own check is reached with a section list that lacks it.
  auto tokens_of = [](std::string_view body, TokenizeResult& keep) {
    auto em = ErrorManager::new_shared();
    Lexer lexer(body, ErrorManagerSettings::default_settings(), em);
    lexer.set_current_section(SectionKind::Enums);
    keep = std::move(lexer).tokenize();
    return keep.tokens;
  };
  struct Case {
    ErrorHandlingMode mode;
    std::string_view body;
    std::string_view tree;
    std::string_view errors;
  };
  const Case cases[] = {
      {ErrorHandlingMode::Halt, "A { X } )", "<none>", "QL001L1C1 Expected '(' to start ENUMS section"},
      {ErrorHandlingMode::Continue, "A { X } )", "", "QL001L1C1 Expected '(' to start ENUMS section"},
      {ErrorHandlingMode::Recover, "junk ( A { X } )", "A@1:8{X@1:12}", "QL001L1C1 Expected '(' to start ENUMS section"},
  };
  for (const auto& c : cases) {
    testing_support::QuietManager quiet;
    ErrorManagerSettings settings;
    settings.error_handling = c.mode;
    quiet.manager->configure(settings);
    TokenizeResult keep;
    auto tokens = tokens_of(c.body, keep);
    EnumsSectionParser parser(tokens, settings, quiet.manager);
    SCOPED_TRACE(c.body);
    EXPECT_EQ(dump(parser.parse()), c.tree);
    EXPECT_EQ(testing_support::dump_errors(*quiet.manager), c.errors);
  }
}

// Reports quote their line as written, one space in so that the marker under the column
// points at the token; every section parser quotes the same way and under the same cap.
TEST(SectionParserFramework, ErrorReportsQuoteTheSourceLine) {
  auto c = compile(in_mode("continue", "@DLM(DCompressor.gzip\n  DAuditor.diy 7 // seven)\n)"));
  const auto errors = c->quiet.manager->parser_errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].line, 3u);
  EXPECT_EQ(errors[0].column, 16u);
  EXPECT_EQ(errors[0].source_line, "   DAuditor.diy 7 // seven)");
  EXPECT_EQ(errors[0].caret_line, std::string(16, ' ') + "^--");

  const std::string padding(2 * kMaxSourceExcerptBytes, ' ');
  const char* const sections[] = {"@IMPORTS(a from \"a.zelk\" 7 ", "@ENUMS(E { A } 7 ", "@DLM(7 ",
                                  "@SECURITY(7 "};
  for (const char* section : sections) {
    SCOPED_TRACE(section);
    // Near the start of a long line: the line is cut at the cap.
    auto near = compile(in_mode("continue", std::string(section) + padding + ")"));
    auto near_errors = near->quiet.manager->parser_errors();
    ASSERT_FALSE(near_errors.empty());
    ASSERT_TRUE(near_errors[0].source_line);
    EXPECT_EQ(near_errors[0].source_line->size(), kMaxSourceExcerptBytes);
    // Beyond the cap: no line and no marker line.
    auto far = compile(in_mode("continue", std::string(section).insert(std::string(section).find('(') + 1, padding) + ")"));
    auto far_errors = far->quiet.manager->parser_errors();
    ASSERT_FALSE(far_errors.empty());
    EXPECT_EQ(far_errors[0].source_line, std::nullopt);
    EXPECT_EQ(far_errors[0].caret_line, std::nullopt);
  }
}

// A section prints at most kMaxPrintedReportsPerSection reports; the others are kept as
// records and counted in one line.
TEST(SectionParserFramework, PrintedReportsAreCappedPerSection) {
  std::string junk;
  std::string junk_lines;  // DATA drops what is left of a faulty entry's line with it
  for (int i = 0; i < 300; ++i) {
    junk += "7 ";
    junk_lines += "7\n";
  }
  const std::string sections[] = {"@IMPORTS(" + junk + ")", "@ENUMS(" + junk + ")", "@DLM(" + junk + ")",
                                  "@SECURITY(" + junk + ")", "@DATA(a = 1\n" + junk_lines + ")"};
  for (const std::string& section : sections) {
    SCOPED_TRACE(section.substr(0, 10));
    auto c = compile(in_mode("continue", section));
    const std::size_t records = c->quiet.manager->parser_errors().size();
    ASSERT_GT(records, kMaxPrintedReportsPerSection);
    std::size_t printed = 0;
    std::size_t summaries = 0;
    for (const std::string& line : *c->quiet.lines) {
      if (line.find("were kept but not printed") != std::string::npos) {
        ++summaries;
        EXPECT_NE(line.find(fmt::format("[Parser] {} more error(s)", records - kMaxPrintedReportsPerSection)),
                  std::string::npos);
      } else if (line.find("[Parser] [QL") != std::string::npos) {
        ++printed;
      }
    }
    EXPECT_EQ(printed, kMaxPrintedReportsPerSection);
    EXPECT_EQ(summaries, 1u);
  }
}

// Valid input needs one iteration per token, so a large section is never cut short; input
// that is almost all errors can reach the per-token cap, which is then reported.
TEST(SectionParserFramework, IterationCapIsRelativeAndReported) {
  std::string big = "@ENUMS(E { ";
  constexpr int kFields = 300000;  // past the old absolute cap of 500000 iterations with 2 tokens each
  for (int i = 0; i < kFields; ++i) big += fmt::format("F{}, ", i);
  big += "})";
  auto c = compile(in_mode("halt", big));
  ASSERT_TRUE(c->script) << *c->failure;
  EXPECT_EQ(c->script->enums->entries.at(0).fields.size(), static_cast<std::size_t>(kFields));

}

// A parser whose entries never move the cursor: the guard skips each token it sticks on, and
// the iteration cap, three passes per token, ends the loop with a report instead of running on.
class StuckParser : private SectionParserBase {
 public:
  StuckParser(std::span<const Token> tokens, const ErrorManagerSettings& settings, SharedErrorManager em)
      : SectionParserBase("STUCK", tokens, settings, std::move(em)) {}
  std::optional<EnumsSection> parse() {
    return run<EnumsSection>(0, "STUCK done: {} {}", false, [](std::vector<EnumDeclaration>&) { return true; });
  }
};

TEST(SectionParserFramework, IterationCapEndsAParserThatNeverMoves) {
  std::vector<Token> tokens{Token{TokenType::symbol('('), 1, 1, SectionKind::Enums}};
  for (std::uint32_t i = 0; i < 54; ++i) tokens.push_back(Token{TokenType::integer(1), 1, 2 + i, SectionKind::Enums});
  tokens.push_back(Token{TokenType::symbol(')'), 1, 60, SectionKind::Enums});
  tokens.push_back(Token{TokenType::bare(TokenKind::EndOfFile), 1, 61, SectionKind::NoSection});
  auto em = std::make_shared<ErrorManager>();
  ErrorManagerSettings settings;
  settings.error_handling = ErrorHandlingMode::Continue;
  em->configure(settings);
  StuckParser(tokens, settings, em).parse();
  std::string messages;
  for (const auto& record : em->parser_errors()) messages += record.message + "\n";
  // 57 tokens: the section's parentheses, 54 numbers and the end.
  EXPECT_NE(messages.find("STUCK parser exceeded 171 iterations — possible infinite loop"), std::string::npos)
      << messages;
}

}  // namespace
}  // namespace zelk

namespace zelk {
namespace {

// Debug output: the start line of each parser and its summary; an empty body writes no summary
// except in ENUMS.
TEST(SectionParserFramework, DebugLinesOfTheParsers) {
  auto c = compile("@CONFIG(debug_mode -> regular)\n@DLM(DAuditor.diy) @ENUMS() @IMPORTS()");
  ASSERT_TRUE(c->script) << *c->failure;
  EXPECT_TRUE(c->quiet.logged("Debug", "DLM parser: 6 tokens, strategy: Halt"));
  EXPECT_TRUE(c->quiet.logged("Debug", "DLM: parsed module 'DAuditor.diy'"));
  EXPECT_TRUE(c->quiet.logged("Debug", "DLM section done: 1 modules, errors: false"));
  EXPECT_TRUE(c->quiet.logged("Debug", "ENUMS section done: 0 declarations, errors: false"));
  EXPECT_FALSE(c->quiet.logged("Debug", "IMPORTS section done"));
  EXPECT_TRUE(c->quiet.logged("Info", "Initializing GeneralParser v1.0.0"));
  EXPECT_TRUE(c->quiet.logged("Info", "Error strategy: Halt | Compat: Strict | Debug: Regular | Concurrent: false | Propagate EM: true"));
}

}  // namespace
}  // namespace zelk
