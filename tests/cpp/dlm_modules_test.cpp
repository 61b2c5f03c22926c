/*
 * Checks how compressors and encryptors are chosen, first from the subtypes of a script section
 * and then from the algorithm names of a key file. Both routes return either a module or an error
 * text, and a table lists the accepted and refused inputs for each. The two routes differ for
 * encryptors: one built from a section passes validate, one built from a key file does not. The
 * remaining tests cover what modules rely on, namely the debug flags taken from the global error
 * manager and the parsing of numbers in metadata.
 */
#include "Compiler/DLM/dlm_module_factory.h"

#include <gtest/gtest.h>

#include "Compiler/DLM/dlm_context.h"
#include "dlm_test_support.h"

namespace zelk {
namespace {

using testing_support::DlmModuleTest;

class DlmModulesTest : public DlmModuleTest {};

// Every built module's metadata names it and its priority, as `name` and `priority` do.
template <class Module>
void expect_identity(const Module& module, std::string_view name, std::string_view algorithm, std::uint32_t priority) {
  EXPECT_EQ(module.name(), name);
  EXPECT_EQ(module.algorithm_name(), algorithm);
  EXPECT_EQ(module.priority(), priority);
  // The metadata must agree with the module's own methods, with the priority written as decimal
  // text. A missing key makes at() throw, which also fails the test.
  const DlmMetadata metadata = module.get_metadata();
  EXPECT_EQ(metadata.at("module_name"), module.name());
  EXPECT_EQ(metadata.at("priority"), std::to_string(module.priority()));
  EXPECT_EQ(metadata.at("algorithm"), module.algorithm_name());
}

TEST_F(DlmModulesTest, SectionEntriesChooseTheImplementation) {
  struct Case {
    std::optional<DLMSubtype> subtype;
    std::string_view name, algorithm;  // empty name: refused
    std::string_view error;
  };
  // No subtype means the default, gzip here and AES-256 for encryptors. A subtype of the other
  // kind is refused with its name in the message, not replaced by the default.
  const Case compressors[] = {
      {std::nullopt, "DCompressor.gzip", "gzip", ""},
      {DLMSubtype::Gzip, "DCompressor.gzip", "gzip", ""},
      {DLMSubtype::Bzip2, "DCompressor.bzip2", "bzip2", ""},
      {DLMSubtype::Lzma, "DCompressor.lzma", "lzma", ""},
      {DLMSubtype::Aes256, "", "", "Unknown compressor subtype: Aes256"},
      {DLMSubtype::ParseError, "", "", "Unknown compressor subtype: ParseError"},
  };
  for (const Case& c : compressors) {
    auto module = make_compressor(c.subtype);
    if (c.name.empty()) {
      ASSERT_FALSE(module);
      EXPECT_EQ(module.error(), c.error);
      continue;
    }
    ASSERT_TRUE(module);
    expect_identity(**module, c.name, c.algorithm, 2);
  }
  const Case encryptors[] = {
      {std::nullopt, "DEncryptor.aes256", "aes256-gcm", ""},
      {DLMSubtype::Xor, "DEncryptor.xor", "xor", ""},
      {DLMSubtype::Aes128, "DEncryptor.aes128", "aes128-gcm", ""},
      {DLMSubtype::Aes256, "DEncryptor.aes256", "aes256-gcm", ""},
      {DLMSubtype::Chacha20, "DEncryptor.chacha20", "chacha20-poly1305", ""},
      {DLMSubtype::Gzip, "", "", "Unknown encryptor subtype: Gzip"},
      {DLMSubtype::ParseError, "", "", "Unknown encryptor subtype: ParseError"},
  };
  for (const Case& c : encryptors) {
    // An empty section is enough for validate to succeed below; its contents are not what is
    // tested.
    auto module = make_encryptor(c.subtype, SecuritySection{});
    if (c.name.empty()) {
      ASSERT_FALSE(module);
      EXPECT_EQ(module.error(), c.error);
      continue;
    }
    ASSERT_TRUE(module);
    (*module)->initialize({});
    // Encryptors report priority 3 and compressors 2.
    expect_identity(**module, c.name, c.algorithm, 3);
    EXPECT_TRUE((*module)->validate()) << "built from a section, it holds the section";
  }
}

TEST_F(DlmModulesTest, KeyFileAlgorithmsChooseTheImplementation) {
  struct Case {
    std::string_view text, name;  // empty name: refused
  };
  // Letter case is ignored, but the text is otherwise matched whole: a trailing space or the alias
  // "xz" is refused.
  const Case compressors[] = {{"gzip", "DCompressor.gzip"}, {"BZIP2", "DCompressor.bzip2"},
                              {"Lzma", "DCompressor.lzma"}, {"xz", ""}, {"gzip ", ""}};
  for (const Case& c : compressors) {
    auto module = compressor_from_key_file(c.text);
    if (c.name.empty()) {
      ASSERT_FALSE(module) << c.text;
      EXPECT_EQ(module.error(), fmt::format("Unknown compression algorithm in key file: '{}'", c.text));
    } else {
      ASSERT_TRUE(module) << c.text;
      EXPECT_EQ((*module)->name(), c.name);
    }
  }
  // Both AES names and ChaCha20 also have a long form with the authentication mode. Near misses
  // such as "aes-256" are refused, and so is empty text: unlike a missing subtype, it selects no
  // default.
  const Case encryptors[] = {
      {"xor", "DEncryptor.xor"},           {"aes128", "DEncryptor.aes128"},
      {"AES128-GCM", "DEncryptor.aes128"}, {"AES256", "DEncryptor.aes256"},
      {"aes256-gcm", "DEncryptor.aes256"}, {"ChaCha20", "DEncryptor.chacha20"},
      {"chacha20-poly1305", "DEncryptor.chacha20"},
      {"aes-256", ""}, {"chacha20poly1305", ""}, {"", ""},
  };
  for (const Case& c : encryptors) {
    auto module = encryptor_from_key_file(c.text);
    if (c.name.empty()) {
      ASSERT_FALSE(module) << c.text;
      EXPECT_EQ(module.error(), fmt::format("Unknown encryption algorithm in key file: '{}'", c.text));
    } else {
      ASSERT_TRUE(module) << c.text;
      EXPECT_EQ((*module)->name(), c.name);
      EXPECT_FALSE((*module)->validate()) << "built from a key file, it holds no section";
    }
  }
}

TEST_F(DlmModulesTest, ContextFollowsTheManagersDebugMode) {
  struct Case {
    DebugMode mode;
    bool debug, verbose;
  };
  const Case cases[] = {{DebugMode::Off, false, false}, {DebugMode::Regular, true, false}, {DebugMode::Verbose, true, true}};
  // The error manager is shared by the whole process, so its settings are put back after the loop.
  // The loop uses only EXPECT checks, which do not return early and so cannot skip that step.
  const ErrorManagerSettings saved = ERROR_MANAGER()->settings();
  for (const Case& c : cases) {
    ErrorManagerSettings settings = saved;
    settings.debug_mode = c.mode;
    ERROR_MANAGER()->configure(settings);
    // Built after configure, so that it takes up this case's mode.
    DlmContext context("DCompressor.gzip", kCompressorPriority);
    EXPECT_EQ(context.debug, c.debug);
    EXPECT_EQ(context.verbose, c.verbose);
    EXPECT_EQ(context.error_manager, ERROR_MANAGER());
    context.debug_log(LogLevel::Info, "progress");
  }
  ERROR_MANAGER()->configure(saved);
  // Three contexts log the line, but only those with debug on, Regular and Verbose, let it
  // through, which gives two.
  EXPECT_EQ(count_logged("[DCompressor.gzip] progress"), 2u);
}

TEST_F(DlmModulesTest, MetadataNumbersParseStrictly) {
  struct Case {
    std::string_view text;
    std::optional<std::uint64_t> u64;
    std::optional<std::uint32_t> u32;
  };
  // The boundaries are 2^32 - 1, the last value that fits 32 bits, and 2^64 - 1, the last that
  // fits 64; one more yields no value instead of wrapping around. A single leading plus and
  // leading zeros are accepted. A minus, a space or a suffix rejects the whole text.
  const Case cases[] = {
      {"16", 16, 16},
      {"+16", 16, 16},
      {"007", 7, 7},
      {"4294967295", 4294967295u, 4294967295u},
      {"4294967296", 4294967296u, std::nullopt},
      {"18446744073709551615", 18446744073709551615u, std::nullopt},
      {"18446744073709551616", std::nullopt, std::nullopt},
      {"-16", std::nullopt, std::nullopt},
      {"1 6", std::nullopt, std::nullopt},
      {" 16", std::nullopt, std::nullopt},
      {"16k", std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt},
      {"++1", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_metadata_u64(c.text), c.u64) << c.text;
    EXPECT_EQ(parse_metadata_u32(c.text), c.u32) << c.text;
  }
}

}  // namespace
}  // namespace zelk
