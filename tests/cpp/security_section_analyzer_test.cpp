/*
 * Runs @SECURITY bodies through compile and then SecuritySectionAnalyzer, and compares what comes
 * back as one dumped string, so the code, wording, order and position of the findings all count.
 * With no module section handed over, findings are expected as warnings on a successful result.
 * With the @DLM section passed as a third argument, settings the build cannot honour are expected
 * as errors instead. The last test takes a third view of the same analysis, the lines it logs at
 * verbose level.
 */
#include "Compiler/Core/SectionAnalyzers/security_section_analyzer.h"

#include <gtest/gtest.h>

#include "semantic_test_support.h"

namespace zelk {
namespace {

using namespace testing_support;

// Wraps the blocks in "@SECURITY(...)" with no @DLM and analyses the parsed section. That prefix
// is 10 characters long, so the blocks start at column 11, which is where the 'crypto' rows expect
// their position. Pass a log to have the analysis run in verbose mode and to receive its lines;
// with null, debug output is off.
SectionAnalysisResult analyse_security(std::string_view blocks, QuietManager* log = nullptr) {
  silence_process_manager();
  auto c = compile(fmt::format("@SECURITY({})", blocks));
  // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void. The
  // failure is recorded here, and the next line returns an empty result so that the missing
  // section is not dereferenced.
  EXPECT_TRUE(c->script && c->script->security) << blocks << " " << c->errors;
  if (!c->script || !c->script->security) return SectionAnalysisResult("SECURITY");
  TestContext t(ErrorHandlingMode::Continue, log ? DebugMode::Verbose : DebugMode::Off);
  auto result = SecuritySectionAnalyzer::analyze(t.ctx(), *c->script->security);
  // The context and its own QuietManager go away when this function returns, so the lines are
  // copied out to the caller's log first.
  if (log != nullptr) *log->lines = *t.quiet.lines;
  return result;
}

// Without a module in @DLM nothing is built from the section: each finding of the review is a
// warning, and the result is successful.
TEST(SecuritySectionAnalyzer, WarningsTable) {
  // The body to wrap and the expected dump of its warnings. Findings are joined by " | ", and an
  // empty string means that no warning may appear.
  struct Case {
    const char* blocks;
    const char* warnings;
  };
  // A position marks the setting's name, not its value: in the mode = 5 row the body starts at
  // column 11 and "encryption -> { " takes 16 characters, so mode stands at 1:27. One gap can give
  // two findings, as a missing kdf in password mode does, and their order is part of the
  // expectation. The backup count rows fix the range as inclusive at both ends: 0 and 10 pass, -1
  // and 11 warn. An empty body gives SEC_WARN001 alone, without the missing encryption warning
  // that other bodies lacking that block receive.
  const Case cases[] = {
      {"", "SEC_WARN001 SECURITY section is empty - default settings will be used"},
      {R"(encryption -> { mode = "keyfile", algorithm = "aes256-gcm" })", ""},
      {R"(ENCRYPTION -> { mode = "keyfile", algorithm = "chacha20" })", ""},
      {R"(crypto -> { a = 1 })",
       "SEC_WARN002 Unknown security block key: crypto (ignored) @1:11 | "
       "SEC_WARN007 No encryption configuration found - defaults will be applied"},
      {R"(crypto -> {})",
       "SEC_WARN002 Unknown security block key: crypto (ignored) @1:11 | SEC_WARN002 Security block 'crypto' is empty "
       "@1:11 | SEC_WARN007 No encryption configuration found - defaults will be applied"},
      // Modes and algorithms are read without regard to case, as the build reads them.
      {R"(encryption -> { mode = "Password", algorithm = "aes256" })",
       "SEC_WARN007 Required field 'kdf' missing for mode 'password' - will use default | "
       "SEC_WARN007 Key derivation function not specified - will default to 'argon2id'"},
      {R"(encryption -> { mode = 5, algorithm = "aes256" })",
       "SEC_WARN007 Encryption mode must be a string - defaulting to 'keyfile' @1:27"},
      {R"(encryption -> { algorithm = "AES256" })",
       "SEC_WARN007 Encryption mode not specified - defaulting to 'keyfile' | "
       "SEC_WARN007 Required field 'mode' missing for mode 'keyfile' - will use default"},
      {R"(encryption -> { mode = "keyfile", algorithm = true })",
       "SEC_WARN007 Algorithm must be a string - will default to 'aes256-gcm' @1:45"},
      {R"(encryption -> { mode = "keyfile" })",
       "SEC_WARN007 Required field 'algorithm' missing for mode 'keyfile' - will use default | "
       "SEC_WARN007 Encryption algorithm not specified - will default to 'aes256-gcm'"},
      {R"(encryption -> { mode = "keyfile", algorithm = "xor" })",
       "SEC_WARN004 Algorithm 'xor' provides LOW security - obfuscation only"},
      {R"(encryption -> { mode = "password", algorithm = "aes256" })",
       "SEC_WARN007 Required field 'kdf' missing for mode 'password' - will use default | "
       "SEC_WARN007 Key derivation function not specified - will default to 'argon2id'"},
      {R"(encryption -> { mode = "password", algorithm = "aes256", kdf = "PBKDF2", kdf_memory = 32768, )"
       R"(kdf_iterations = 3, kdf_parallelism = 1 })",
       "SEC_WARN005 KDF parameter 'kdf_memory' value 32768 below recommended minimum 65536 | "
       "SEC_WARN005 KDF parameter 'kdf_parallelism' value 1 below recommended minimum 4"},
      {R"(encryption -> { mode = "password", algorithm = "aes256", kdf = "scrypt", kdf_iterations = -1 })",
       "SEC_WARN007 Unknown KDF algorithm: scrypt - will default to 'argon2id' | "
       "SEC_WARN005 KDF parameter 'kdf_iterations' value -1 below recommended minimum 3"},
      {R"(encryption -> { mode = "manual", key = "k", iv = "i" })",
       "SEC_WARN003 CRITICAL: Manual mode stores the encryption key in PLAINTEXT in source | "
       "SEC_WARN007 Encryption algorithm not specified - will default to 'aes256-gcm'"},
      {R"(encryption -> { mode = "manual", key = "k", iv = "i", algorithm = "aes256" } )"
       R"(override -> { manual_key_warning_accepted = true })",
       "SEC_WARN003 CRITICAL: Manual mode stores the encryption key in PLAINTEXT in source | "
       "SEC_WARN006 Manual mode enabled - encryption key stored in PLAINTEXT @1:88"},
      {R"(encryption -> { mode = "manual", key = "k", iv = "i", algorithm = "aes256" } )"
       R"(override -> { manual_key_warning_accepted = "yes" })",
       "SEC_WARN003 CRITICAL: Manual mode stores the encryption key in PLAINTEXT in source | "
       "SEC_WARN006 Manual mode key warning not explicitly accepted - encryption may fail @1:88"},
      {R"(encryption -> { mode = "keyfile", algorithm = "aes256" } keystore -> { backup_count = 11 })",
       "SEC_WARN008 Backup count 11 out of range (0-10) - will use default 3 @1:82"},
      {R"(encryption -> { mode = "keyfile", algorithm = "aes256" } keystore -> { backup_count = -1 })",
       "SEC_WARN008 Backup count -1 out of range (0-10) - will use default 3 @1:82"},
      {R"(encryption -> { mode = "keyfile", algorithm = "aes256" } keystore -> { backup_count = 10 })", ""},
      {R"(keystore -> { backup_count = 0 } validation -> { checksum_algorithm = "md5" })",
       "SEC_WARN007 No encryption configuration found - defaults will be applied | "
       "SEC_WARN007 Unknown checksum algorithm: md5 - will default to 'sha256' @1:60"},
      {R"(encryption -> { mode = "keyfile", algorithm = "aes256" } validation -> { checksum_algorithm = "HMAC-SHA512" })",
       ""},
  };
  // The checks in this loop are EXPECTs, so a failing row does not stop the rows after it;
  // printing the body tells which row failed.
  for (const auto& c : cases) {
    SectionAnalysisResult r = analyse_security(c.blocks);
    EXPECT_EQ(dump(r.warnings), c.warnings) << c.blocks;
    // Holds for the gravest rows too: a plaintext key in manual mode, or a manual key warning that
    // was not accepted, still leaves the error list empty.
    EXPECT_TRUE(r.errors.empty());
    EXPECT_TRUE(r.success);
  }
}

// With a module in @DLM, a value the build cannot carry out as written is refused, naming the
// field, the value and what it takes, with the review's own warning where it has one. One
// row per kind of refusal; the SECURITY body starts on line 1, column 22.
TEST(SecuritySectionAnalyzer, ValuesTheBuildCannotCarryOutAreRefused) {
  // The module list for @DLM, the body for @SECURITY and the expected dump of errors. An empty
  // string means that the combination is accepted.
  struct Case {
    const char* dlm;
    const char* blocks;
    const char* errors;
  };
  // The expected columns move with the length of the module name. "@DLM(DEncryptor.aes256)
  // @SECURITY(" is 34 characters, so the body starts at column 35 and a setting after "validation
  // -> { " at 51; with DEncryptor.xor, three characters shorter, the same place is column 48.
  // Change a module name and the positions in its row must change too, both in the message and
  // after the @. The last two rows belong together: without an encryptor a keystore block is
  // refused, while a metadata block passes.
  const Case cases[] = {
      {"DEncryptor.aes256", R"(validation -> { checksum_algorithm = "md5" })",
       "SEC001 Validation setting 'checksum_algorithm' is \"md5\" (line 1, column 51), which the build cannot carry "
       "out (Unknown checksum algorithm: md5 - will default to 'sha256'): it takes \"sha256\", the digest every "
       "build's data carries @1:51"},
      {"DEncryptor.aes256", R"(validation -> { checksum_algorithm = "SHA512" })",
       "SEC001 Validation setting 'checksum_algorithm' is \"SHA512\" (line 1, column 51), which the build cannot "
       "carry out: it takes \"sha256\", the digest every build's data carries @1:51"},
      {"DEncryptor.aes256", "keystore -> { backup_count = 11 }",
       "SEC001 Keystore setting 'backup_count' is 11 (line 1, column 49), which the build cannot carry out (Backup "
       "count 11 out of range (0-10) - will use default 3): it takes a whole number from 0 to 10 @1:49"},
      {"DEncryptor.aes256", R"(keystore -> { auto_generate = "yes" })",
       "SEC001 Keystore setting 'auto_generate' must be true or false, found a text (line 1, column 49): it takes "
       "true @1:49"},
      {"DEncryptor.aes256", R"(encryption -> { mode = 5 })",
       "SEC001 Encryption setting 'mode' must be a text, found a whole number (line 1, column 51) (Encryption mode "
       "must be a string - defaulting to 'keyfile'): it takes 'keyfile' or 'password' @1:51"},
      {"DEncryptor.aes256", R"(encryption -> { mode = "password", kdf = "pbkdf2" })",
       "SEC001 Encryption setting 'kdf' is \"pbkdf2\" (line 1, column 70), which the build cannot carry out: it "
       "takes \"argon2id\", the only derivation the build runs @1:70"},
      {"DEncryptor.xor", "validation -> { auth_tag_length = 128 }",
       "SEC001 Validation setting 'auth_tag_length' is 128 (line 1, column 48), which the build cannot carry out: it "
       "takes no value under DEncryptor.xor, which writes no authentication tag: remove it @1:48"},
      {"DEncryptor.xor", R"(encryption -> { mode = "password", kdf_memory = 64 })",
       "SEC001 Key derivation setting 'kdf_memory' (line 1, column 67) is not carried out by DEncryptor.xor in @DLM "
       "(line 1), which takes its key from a SHA-256 digest of the password with no key derivation: remove the "
       "setting, or choose DEncryptor.aes256 or another AEAD encryptor @1:67"},
      {"DCompressor.gzip", "keystore -> { auto_generate = true }",
       "SEC001 Security block 'keystore' (line 1) is carried out by an encrypted build only, but @DLM (line 1) names "
       "no DEncryptor, so the data would be written unencrypted and the block left undone: add DEncryptor.aes256 "
       "to @DLM, or remove the block @1:34"},
      {"DAuditor.diy", R"(metadata -> { owner = "ops" })", ""},
  };
  for (const auto& c : cases) {
    silence_process_manager();
    // (The parser completes the section of a source that encrypts, as a load does.)
    auto compiled = compile(fmt::format("@DLM({}) @SECURITY({})", c.dlm, c.blocks));
    // All three are dereferenced below, so a row that fails to parse ends the whole test here
    // instead of moving on to the next row.
    ASSERT_TRUE(compiled->script && compiled->script->security && compiled->script->dlm) << c.blocks;
    TestContext t(ErrorHandlingMode::Continue, DebugMode::Off);
    // The analyzer gets a plain pointer to the module section, which stays owned by the compiled
    // script; compiled therefore has to live until the analysis is over. This argument is what
    // separates these rows from the warnings table, where it is left out.
    SectionAnalysisResult r = SecuritySectionAnalyzer::analyze(t.ctx(), *compiled->script->security,
                                                               &*compiled->script->dlm);
    // Each refusing row expects exactly one error, so the defaults that the parser filled into the
    // section must not be refused alongside the written setting. Warnings are not compared here.
    EXPECT_EQ(dump(r.errors), c.errors) << c.blocks;
  }
}

// Passing a log switches analyse_security to verbose, and the returned result is not needed
// because the closing log line carries the counts. The two bodies reach a HIGH level by different
// routes: a randomly generated key, and a key derived from a password with Argon2id.
TEST(SecuritySectionAnalyzer, LevelLines) {
  QuietManager log;
  analyse_security(R"(keystore -> { auto_generate = true })", &log);
  EXPECT_TRUE(log.logged("Info", "Keystore auto-generation: true"));
  EXPECT_TRUE(log.logged("Info", "Security level: HIGH (randomly generated key)"));
  // The one warning is the missing encryption block, as for the keystore row without encryption in
  // the warnings table.
  EXPECT_TRUE(log.logged("Info", "SECURITY analysis complete: SUCCESS — errors: 0, warnings: 1"));
  QuietManager pw;
  analyse_security(R"(encryption -> { mode = "password", algorithm = "aes128-gcm", kdf = "argon2id" })", &pw);
  // The algorithm has a rating of its own: aes128-gcm is logged as MEDIUM while the overall level
  // on the next line is still HIGH, on account of how the key is obtained.
  EXPECT_TRUE(pw.logged("Info", "Encryption algorithm: Aes128Gcm (MEDIUM security)"));
  EXPECT_TRUE(pw.logged("Info", "Security level: HIGH (Argon2id-derived key)"));
}

}  // namespace
}  // namespace zelk
