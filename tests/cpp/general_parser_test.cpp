// Section routing: cutting the tokens into sections, gating them, the outcome per
// error-handling mode, duplicates, the pool, and the SECURITY completion.
#include "Compiler/Core/general_parser.h"

#include <gtest/gtest.h>

#include "Compiler/VersionControl/version_manager.h"
#include "parser_test_support.h"

namespace zelk {
namespace {

using testing_support::compile;
using testing_support::dump;

/// Which slots are present: "CONFIG DLM DATA ...".
std::string slots(const QelScript& s) {
  std::string out;
  auto add = [&out](bool present, std::string_view name) {
    if (!present) return;
    if (!out.empty()) out += ' ';
    out += name;
  };
  add(s.config.has_value(), "CONFIG");
  add(s.imports.has_value(), "IMPORTS");
  add(s.dlm.has_value(), "DLM");
  add(s.enums.has_value(), "ENUMS");
  add(s.quickfuncs.has_value(), "QUICKFUNCS");
  add(s.data.has_value(), "DATA");
  add(s.security.has_value(), "SECURITY");
  return out;
}

TEST(ParseError, DisplaysEveryLinkOfTheChain) {
  ParseError e("a", std::make_unique<ParseError>("b", std::make_unique<ParseError>("c")));
  EXPECT_EQ(e.to_string(), "Parse error: a | Caused by: Parse error: b | Caused by: Parse error: c");
  EXPECT_EQ(ParseError("x").to_string(), "Parse error: x");
}

TEST(ParseError, ALongChainIsReleasedWithoutDeepRecursion) {
  auto head = std::make_unique<ParseError>("0");
  for (int i = 1; i < 200000; ++i) head = std::make_unique<ParseError>(std::to_string(i), std::move(head));
  head.reset();  // would overflow the stack if each link destroyed the next recursively
}

TEST(GeneralParser, ExtractsSectionsAndClosesOpenOnes) {
  struct Case {
    std::string_view source;
    std::string_view slots;
    std::string_view enums;
    std::string_view dlm;
  };
  const Case cases[] = {
      {"@CONFIG(version -> \"1.0.0\")", "CONFIG", "<none>", "<none>"},
      {"", "CONFIG", "<none>", "<none>"},
      // Closed sections one after the other: each ends where the next keyword stands.
      {"@ENUMS(A { X }) @DLM(DAuditor.diy)", "CONFIG DLM ENUMS", "A@1:8{X@1:12}", "DAuditor.diy@1:22"},
      {"@ENUMS(A { X })@DLM(DAuditor.diy)", "CONFIG DLM ENUMS", "A@1:8{X@1:12}", "DAuditor.diy@1:21"},
      // A missing '(' is synthesised; a section left open is closed before the next keyword.
      {"@ENUMS A { X } @DLM(DAuditor.diy)", "CONFIG DLM ENUMS", "A@1:8{X@1:12}", "DAuditor.diy@1:21"},
      {"@ENUMS(A { X } @DLM(DAuditor.diy)", "CONFIG DLM ENUMS", "A@1:8{X@1:12}", "DAuditor.diy@1:21"},
      // Comments between and inside sections are dropped.
      {"// c\n@DLM(/* x */ DCompressor.lzma) // d", "CONFIG DLM", "<none>", "DCompressor.lzma@2:14"},
  };
  for (const auto& c : cases) {
    auto r = compile(c.source);
    SCOPED_TRACE(c.source);
    ASSERT_TRUE(r->script) << *r->failure;
    EXPECT_EQ(slots(*r->script), c.slots);
    EXPECT_EQ(dump(r->script->enums), c.enums);
    EXPECT_EQ(dump(r->script->dlm), c.dlm);
    EXPECT_EQ(r->errors, "");
  }
  auto none = compile("@DLM(DAuditor.diy)");
  EXPECT_EQ(none->script->config->entries.size(), 8u);  // the minimal configuration
}

// A section keyword at the start of a line begins the next section even inside a bracket
// left open, which then costs its own section only; in the middle of a line it stays inside.
TEST(GeneralParser, AKeywordStartingALineEndsAnUnclosedBracket) {
  auto own_line = compile("@CONFIG(error_handling -> continue)\n@ENUMS(A { X } (\n@DLM(DAuditor.diy)");
  ASSERT_TRUE(own_line->script) << *own_line->failure;
  EXPECT_EQ(dump(own_line->script->dlm), "DAuditor.diy@3:6");
  auto same_line = compile("@CONFIG(error_handling -> continue)\n@ENUMS(A { X } ( @DLM(DAuditor.diy)");
  ASSERT_TRUE(same_line->script) << *same_line->failure;
  EXPECT_FALSE(same_line->script->dlm.has_value());
}

// Only a section keyword closes an open section; at the end of the source the section
// parser reports the missing ')', at the last token read (`diy`).
TEST(GeneralParser, ASectionOpenAtTheEndIsReportedByItsParser) {
  auto r = compile("@DLM(DAuditor.diy");
  ASSERT_TRUE(r->failure);
  EXPECT_EQ(*r->failure,
            "Parse error: Syntax error in @DLM | Caused by: Parse error: Expected ')' to close DLM section [QL001L1C15]");
}

TEST(GeneralParser, ATokenBetweenSectionsFailsInEveryMode) {
  for (std::string_view mode : {"halt", "continue"}) {
    auto r = compile(fmt::format("@CONFIG(error_handling -> {}) x @DLM()", mode));
    ASSERT_TRUE(r->failure);
    EXPECT_EQ(*r->failure, "Parse error: Expected section keyword, found: the name 'x'");
    auto second = compile(fmt::format("@CONFIG(error_handling -> {}) @DLM() @CONFIG()", mode));
    ASSERT_TRUE(second->failure);
    EXPECT_EQ(*second->failure, "Parse error: Expected section keyword, found: the section marker @CONFIG(");
  }
}

// In Halt mode an error inside a section fails the parse with that error; Continue and
// Recover keep what could be read, except of the DLM and SECURITY sections, which decide how
// the data is protected and are used whole or not at all.
TEST(GeneralParser, HaltModeFailsOnTheFirstRecordedError) {
  struct Case {
    std::string_view source;
    std::string_view failure;  // "" when the parse succeeds
    std::string_view slots;
  };
  const Case cases[] = {
      {"@SECURITY(k -> { a = 2024-01-02 }) @DLM(DAuditor.diy)",
       "Parse error: Syntax error in @SECURITY | Caused by: Parse error: Expected value for field 'a', found "
       "2024-01-02 [QL000L1C22]",
       ""},
      {"@CONFIG(error_handling -> continue) @SECURITY(k -> { a = 2024-01-02 }) @DLM(DAuditor.diy)",
       "Parse error: @SECURITY cannot be read as written, and a build on part of it would protect the data less "
       "than the source asks: Expected value for field 'a', found 2024-01-02 (line 1, column 58)",
       ""},
      // A backtick opens a raw string, which here runs to the end of its line.
      {"@CONFIG(error_handling -> recover) @DLM(DCompressor.gzip `\n DEncryptor.aes256)",
       "Parse error: @DLM cannot be read as written, and a build on part of it would protect the data less than the "
       "source asks: Unterminated raw string literal (line 1, column 58)",
       ""},
      // A comment left open swallows the rest of the section: the fault named is the comment.
      {"@CONFIG(error_handling -> continue) @DLM(DCompressor.gzip\n /* DEncryptor.aes256)",
       "Parse error: @DLM cannot be read as written, and a build on part of it would protect the data less than the "
       "source asks: Unterminated multi-line comment (line 2, column 2)",
       ""},
      {"@DATA(a = 1, b = { k: 1 })", "Parse error: Syntax error in @DATA | Caused by: ", ""},
      // A lexer error stops a Halt run before any section.
      {"@DLM(DAuditor.diy) @DATA(a = \"open", "Parse error: Lexical error | Caused by: ", ""},
      // So does an unclosed CONFIG section, which no longer swallows the sections after it.
      {"@CONFIG(version -> \"1.0.0\"\n@DLM(DAuditor.diy)",
       "Parse error: Syntax error in @CONFIG | Caused by: Parse error: Expected ')' to close CONFIG section before "
       "the next section [QL001L1C20]",
       ""},
      {"@CONFIG(error_handling -> continue\n@DLM(DAuditor.diy)", "", "CONFIG DLM"},
  };
  for (const auto& c : cases) {
    auto r = compile(c.source);
    SCOPED_TRACE(c.source);
    if (c.failure.empty()) {
      ASSERT_TRUE(r->script) << *r->failure;
      EXPECT_EQ(slots(*r->script), c.slots);
    } else {
      ASSERT_TRUE(r->failure);
      EXPECT_EQ(r->failure->substr(0, c.failure.size()), c.failure);
    }
  }
}

TEST(GeneralParser, ASecondSectionOfAKindIsReported) {
  auto halt = compile("@ENUMS(A { X }) @ENUMS(B { Y })");
  ASSERT_TRUE(halt->failure);
  EXPECT_EQ(*halt->failure, "Parse error: Section @ENUMS appears more than once, first at line 1, column 1");
  // Halt uses neither section, so its report says only what was found: both markers.
  EXPECT_EQ(halt->errors, "QL003L1C17 Section @ENUMS appears more than once, first at line 1, column 1");

  auto cont = compile("@CONFIG(error_handling -> continue) @ENUMS(A { X }) @ENUMS(B { Y })");
  ASSERT_TRUE(cont->script);
  EXPECT_EQ(dump(cont->script->enums), "A@1:44{X@1:48}");
  EXPECT_EQ(cont->errors,
            "QL003L1C53 Section @ENUMS appears more than once, first at line 1, column 37; only the first is used");

  // A second DLM or SECURITY section may hold the encryptor or the settings counted on: it
  // fails the parse in every mode.
  for (std::string_view mode : {"halt", "continue", "recover"}) {
    for (std::string_view name : {"DLM", "SECURITY"}) {
      const std::string body = name == "DLM" ? "DCompressor.gzip" : "metadata -> { a = 1 }";
      auto twice = compile(fmt::format("@CONFIG(error_handling -> {}) @{}({})\n@{}({})", mode, name, body, name, body));
      SCOPED_TRACE(fmt::format("{} {}", mode, name));
      ASSERT_TRUE(twice->failure);
      EXPECT_EQ(*twice->failure,
                fmt::format("Parse error: Section @{} appears more than once (line 2, first at line 1): the modules "
                            "and settings that protect the data are given in one section",
                            name));
      EXPECT_EQ(twice->errors,
                fmt::format("QL003L2C1 Section @{} appears more than once, first at line 1, column {}", name,
                            mode.size() + 29));
    }
  }
}

TEST(GeneralParser, SectionsAreGatedByFeatures) {
  auto halt = compile("@CONFIG(features -> basic) @ENUMS(A { X })");
  ASSERT_TRUE(halt->failure);
  EXPECT_EQ(*halt->failure, "Parse error: @ENUMS is not allowed with current feature settings");
  EXPECT_TRUE(halt->quiet.logged("Error", "Error parsing @ENUMS: @ENUMS is not allowed with current feature settings"));

  auto cont = compile("@CONFIG(features -> basic, error_handling -> continue) @ENUMS(A { X }) @DLM() @DATA()");
  ASSERT_TRUE(cont->script) << *cont->failure;
  EXPECT_EQ(slots(*cont->script), "CONFIG DATA");
  EXPECT_TRUE(cont->quiet.logged("Error", "Error parsing @ENUMS: @ENUMS is not allowed with current feature settings"));

  auto listed = compile("@CONFIG(features -> \"enums, data\") @ENUMS(A { X }) @DATA()");
  ASSERT_TRUE(listed->script) << *listed->failure;
  EXPECT_EQ(slots(*listed->script), "CONFIG ENUMS DATA");
}

TEST(GeneralParser, SectionsAreGatedByTheLanguageVersion) {
  // Lexed under 1.0.0, parsed after the active version changed to one without sections.
  auto parse_under_old_version = [](ErrorHandlingMode mode) {
    testing_support::QuietManager quiet;
    Lexer lexer("@DLM() @DATA()", ErrorManagerSettings::default_settings(), quiet.manager);
    TokenizeResult lexed = std::move(lexer).tokenize();
    ConfigExtraction config;
    config.settings.error_handling = mode;
    set_active_version("0.9.0");
    GeneralParser parser(lexed.tokens, config, config.settings, quiet.manager, false, true);
    auto result = std::move(parser).parse();
    set_active_version("1.0.0");
    return result;
  };
  auto halt = parse_under_old_version(ErrorHandlingMode::Halt);
  ASSERT_FALSE(halt.ok());
  EXPECT_EQ(halt.error().to_string(), "Parse error: @DLM is not supported in the current version");
  auto cont = parse_under_old_version(ErrorHandlingMode::Continue);
  ASSERT_TRUE(cont.ok());
  EXPECT_FALSE(cont->dlm || cont->data);
}

TEST(GeneralParser, QuickFuncsSectionsGoToTheirParser) {
  auto parsed = compile("@QUICKFUNCS(~f() { return 1 } ~g { })");
  ASSERT_TRUE(parsed->script && parsed->script->quickfuncs);
  ASSERT_EQ(parsed->script->quickfuncs->entries.size(), 2u);
  EXPECT_EQ(parsed->script->quickfuncs->entries[1].name, "g");
  EXPECT_EQ(parsed->errors, "");

  auto halt = compile("@QUICKFUNCS(f() { return 1 })");
  ASSERT_TRUE(halt->failure);
  EXPECT_EQ(*halt->failure,
            "Parse error: Syntax error in @QUICKFUNCS | Caused by: Parse error: Expected '~' to start function "
            "definition, found f [QL000L1C13]");
  auto cont = compile("@CONFIG(error_handling -> continue) @QUICKFUNCS(f { } ~g { }) @DLM()");
  ASSERT_TRUE(cont->script);
  EXPECT_EQ(slots(*cont->script), "CONFIG DLM QUICKFUNCS");
  ASSERT_EQ(cont->script->quickfuncs->entries.size(), 1u);
  EXPECT_EQ(cont->errors,
            "QL000L1C49 Expected '~' to start function definition, found f | QL000L1C51 Expected '~' to start "
            "function definition, found { | QL000L1C53 Expected '~' to start function definition, found }");
}

TEST(GeneralParser, AnEncryptorCompletesTheSecuritySection) {
  auto generated = compile("@DLM(DEncryptor.chacha20)");
  ASSERT_TRUE(generated->script);
  EXPECT_EQ(dump(generated->script->security),
            "encryption@0:0{mode=\"keyfile\", algorithm=\"chacha20-poly1305\", key_length=32} "
            "validation@0:0{checksum_algorithm=\"sha256\", auth_tag_length=128, hmac_algorithm=\"hmac-sha256\"} "
            "keystore@0:0{auto_generate=true, backup_count=3, backup_naming=\"timestamp\"}");
  // No encryptor and no SECURITY section: none, not an empty one.
  auto without = compile("@DLM(DCompressor.gzip)");
  ASSERT_TRUE(without->script);
  EXPECT_FALSE(without->script->security.has_value());
  auto kept = compile("@DLM(DCompressor.gzip) @SECURITY(metadata -> { a = 1 })");
  EXPECT_EQ(dump(kept->script->security), "metadata@1:34{a=1}");
}

TEST(GeneralParser, ThePoolGivesTheSameTreeAsSequentialParsing) {
  std::string source = "@CONFIG(error_handling -> continue)\n";
  source += "@IMPORTS(a from \"a.zelk\", b from \"b\")\n@ENUMS(A { X, Y = 2 } B { Z })\n";
  source += "@DLM(DCompressor.gzip DEncryptor.aes128)\n@SECURITY(validation -> { x = 1 })\n";
  source += "@ENUMS(C { W } 5)\n@DATA()\n";
  auto sequential = compile(source, false);
  auto pooled = compile(source, true);
  ASSERT_TRUE(sequential->script);
  ASSERT_TRUE(pooled->script);
  EXPECT_TRUE(*sequential->script == *pooled->script);
  EXPECT_EQ(dump(pooled->script->security),
            "encryption@0:0{mode=\"keyfile\", algorithm=\"aes128-gcm\", key_length=16} validation@5:11{x=1} "
            "keystore@0:0{auto_generate=true, backup_count=3, backup_naming=\"timestamp\"}");
  // The same reports, in any order.
  auto sorted = [](std::string s) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
      auto bar = s.find(" | ", start);
      parts.push_back(s.substr(start, bar - start));
      if (bar == std::string::npos) break;
      start = bar + 3;
    }
    std::sort(parts.begin(), parts.end());
    return parts;
  };
  EXPECT_EQ(sorted(sequential->errors), sorted(pooled->errors));
  EXPECT_EQ(sorted(pooled->errors).size(), 2u);
}

}  // namespace
}  // namespace zelk
