/*
 * Checks how a @DLM section is judged: which module lists give errors or warnings, at what
 * position, and what reaches the error manager and the log. Most tests send module text through a
 * helper that parses it, runs the analyzer in a fresh context and hands back both the returned
 * result and the reported records. One test builds its section by hand, to set module types and
 * positions directly. The expected texts also fix the order of the work: duplicates are found
 * before modules are validated.
 */
#include "Compiler/Core/SectionAnalyzers/dlm_section_analyzer.h"

#include <gtest/gtest.h>

#include "semantic_test_support.h"

namespace zelk {
namespace {

using namespace testing_support;

// Pairs what analyze returned with what the context's error manager recorded, so a test can
// compare the two.
struct Outcome {
  SectionAnalysisResult result;
  std::vector<SemanticErrorRecord> reports;
};

// Parses a DLM section and analyses it in the given mode.
Outcome analyse_dlm(std::string_view modules, ErrorHandlingMode mode = ErrorHandlingMode::Continue,
                    DebugMode debug = DebugMode::Off, QuietManager* log = nullptr) {
  silence_process_manager();
  // The module list starts at column 6, after the five characters of "@DLM(". As
  // "DCompressor.gzip, " takes 18 more, the second module of that row is reported at 1:24.
  auto c = compile(fmt::format("@DLM({})", modules));
  EXPECT_TRUE(c->script && c->script->dlm) << modules << " " << c->errors;
  TestContext t(mode, debug);
  Outcome o;
  o.result = DLMSectionAnalyzer::analyze(t.ctx(), *c->script->dlm);
  o.reports = t.quiet.manager->semantic_errors();
  // The context ends with this function, so its lines are copied into the caller's manager.
  if (log != nullptr) *log->lines = *t.quiet.lines;
  return o;
}

TEST(DLMSectionAnalyzer, ChecksTable) {
  struct Case {
    const char* modules;
    const char* errors;
    const char* warnings;
  };
  // A repeated module expects the duplicate error alone: two xor encryptors give no LOW security
  // warning, though a single one does.
  const Case cases[] = {
      {"DCompressor.gzip, DEncryptor.aes256", "", ""},
      {"DCompressor.gzip, DCompressor.gzip", "DLM001 Module 'DCompressor.Gzip' is defined multiple times @1:24", ""},
      // One module of each kind runs: a second of a kind would be dropped without a word.
      {"DCompressor.gzip, DCompressor.lzma",
       "DLM001 @DLM names more than one compressor (DCompressor.gzip on line 1, DCompressor.lzma on line 1): the "
       "build runs one compressor, so name only the one meant @1:24",
       ""},
      {"DAuditor.diy, DEncryptor.aes256, DAuditor.enhanced",
       "DLM001 @DLM names more than one auditor (DAuditor.diy on line 1, DAuditor.enhanced on line 1): the build "
       "runs one auditor, so name only the one meant @1:39",
       ""},
      {"DEncryptor, DEncryptor", "DLM001 Module 'DEncryptor' is defined multiple times @1:18", ""},
      {"DEncryptor.aes256, DCompressor.gzip", "",
       "DLM_WARN002 DCompressor should appear before DEncryptor for optimal performance"},
      {"DAuditor.gzip", "DLM003 Subtype 'Gzip' is not valid for module type 'DAuditor' @1:6", ""},
      {"DCompressor.aes128", "DLM003 Subtype 'Aes128' is not valid for module type 'DCompressor' @1:6", ""},
      {"DAuditor", "", "DLM_WARN001 Module 'DAuditor' has no subtype specified - using default @1:6"},
      {"DEncryptor.xor",
       "", "DLM_WARN003 Encryption subtype 'Xor' provides LOW security - suitable for obfuscation only @1:6"},
      {"DEncryptor.xor, DEncryptor.xor", "DLM001 Module 'DEncryptor.Xor' is defined multiple times @1:22", ""},
  };
  for (const auto& c : cases) {
    Outcome o = analyse_dlm(c.modules);
    EXPECT_EQ(dump(o.result.errors), c.errors) << c.modules;
    EXPECT_EQ(dump(o.result.warnings), c.warnings) << c.modules;
    // Warnings leave success true. The next check wants one semantic record per error, so a row
    // with warnings alone expects no record.
    EXPECT_EQ(o.result.success, o.result.errors.empty());
    EXPECT_EQ(o.reports.size(), o.result.errors.size());
  }
}

TEST(DLMSectionAnalyzer, ParseErrorModuleAndReportKinds) {
  silence_process_manager();
  TestContext t;
  DLMSection section{{DLMModule{DLMModuleType::ParseError, std::nullopt, {3, 4}},
                      DLMModule{DLMModuleType::DAuditor, DLMSubtype::Xor, {4, 4}},
                      DLMModule{DLMModuleType::DAuditor, DLMSubtype::Xor, {5, 4}}},
                     {}};
  auto result = DLMSectionAnalyzer::analyze(t.ctx(), section);
  // The ParseError module stands first in the section, yet the duplicate at 5:4 is expected before
  // it, so index 1 below is the module at 3:4.
  EXPECT_EQ(dump(result.errors),
            "DLM001 Module 'DAuditor.Xor' is defined multiple times @5:4 | DLM002 Unknown module type: ParseError @3:4");
  EXPECT_EQ(result.errors[1].suggestion, "Valid module types: DCompressor, DAuditor, DEncryptor");
  auto reports = t.quiet.manager->semantic_errors();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].kind, SemanticErrorKind::DuplicateDefinition);
  EXPECT_EQ(reports[1].kind, SemanticErrorKind::InvalidConfiguration);
  EXPECT_EQ(reports[1].section, "DLM");

  auto sub = analyse_dlm("DAuditor.gzip");
  EXPECT_EQ(sub.result.errors[0].suggestion, "Valid subtypes for DAuditor: Diy, Enhanced");
  EXPECT_EQ(sub.reports[0].kind, SemanticErrorKind::InvalidConfiguration);
}

// Under Halt a duplicate ends the section before validation.
TEST(DLMSectionAnalyzer, HaltCutsTheSectionShort) {
  // An auditor with gzip gives DLM003 in the table above, so the lack of it here shows that
  // validation did not run.
  Outcome o = analyse_dlm("DAuditor.gzip, DAuditor.gzip, DCompressor.xor", ErrorHandlingMode::Halt);
  EXPECT_EQ(dump(o.result.errors), "DLM001 Module 'DAuditor.Gzip' is defined multiple times @1:21");
  EXPECT_FALSE(o.result.success);
}

TEST(DLMSectionAnalyzer, SummaryLine) {
  QuietManager log;
  analyse_dlm("DCompressor.gzip, DCompressor.gzip, DEncryptor.chacha20", ErrorHandlingMode::Continue,
              DebugMode::Regular, &log);
  EXPECT_TRUE(log.logged("Info", "DEncryptor.Chacha20 — Security Level: HIGH — modern, mobile-optimised"));
  // Three modules are written, but the repeated compressor is not counted: modules is 2 and errors
  // is 1.
  EXPECT_TRUE(log.logged("Info", "DLM analysis complete: FAILURE — modules: 2, encryptor: true, errors: 1, warnings: 0"));
}

}  // namespace
}  // namespace zelk
