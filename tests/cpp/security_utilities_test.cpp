/*
 * Checks how the encryption module in @DLM decides the defaults of a @SECURITY section, and how a
 * missing or partial section is completed from them. Sections are built by hand instead of parsed,
 * so their entries carry no source position and dump as "@0:0". A section is moved into
 * ensure_security_section and the completed one comes back as an optional, which is compared as a
 * dump where the order of entries and fields counts.
 */
#include "Compiler/Utilities/security_utilities.h"

#include <gtest/gtest.h>

#include "parser_test_support.h"

namespace zelk {
namespace {

using testing_support::dump;

// Keeps the modules in the order given, which matters because the first encryptor in the list sets
// the defaults.
DLMSection dlm_of(std::vector<std::pair<DLMModuleType, std::optional<DLMSubtype>>> modules) {
  DLMSection s;
  for (auto [type, sub] : modules) s.entries.push_back({type, sub, {}});
  return s;
}

SecurityEntry entry(std::string name) {
  SecurityEntry e;
  e.name = std::move(name);
  return e;
}
// Takes the entry by value and hands it back, so calls can be nested; the innermost call's field
// comes first. Nothing checks for a key that is already there.
SecurityEntry with(SecurityEntry e, std::string key, AstValue value) {
  e.fields.push_back(ObjectProperty{std::move(key), std::move(value), {}});
  return e;
}

AstValue text(std::string s) { return AstValue(AstValue::String{std::move(s), {}}); }

// The dump of an entry made up wholly of defaults. It is passed to fmt::format as an argument, so
// its braces stay single, while those in the format strings have to be doubled.
constexpr std::string_view kValidation =
    "validation@0:0{checksum_algorithm=\"sha256\", auth_tag_length=128, hmac_algorithm=\"hmac-sha256\"}";
constexpr std::string_view kKeystore = "keystore@0:0{auto_generate=true, backup_count=3, backup_naming=\"timestamp\"}";

class SecurityUtilitiesTest : public ::testing::Test {
 protected:
  void SetUp() override { testing_support::silence_process_manager(); }
};

TEST_F(SecurityUtilitiesTest, AlgorithmFollowsTheFirstEncryptor) {
  struct Case {
    std::optional<DLMSubtype> subtype;
    std::string_view algorithm;
  };
  // The last two rows are the fallback: an encryptor with no subtype, or with one that is not a
  // cipher such as Gzip, gets aes256-gcm.
  const Case cases[] = {{DLMSubtype::Xor, "xor"},
                        {DLMSubtype::Aes128, "aes128-gcm"},
                        {DLMSubtype::Chacha20, "chacha20-poly1305"},
                        {DLMSubtype::Aes256, "aes256-gcm"},
                        {std::nullopt, "aes256-gcm"},
                        {DLMSubtype::Gzip, "aes256-gcm"}};
  for (const auto& c : cases)
    EXPECT_EQ(SecurityUtilities::algorithm_for({DLMModuleType::DEncryptor, c.subtype, {}}), c.algorithm);
}

TEST_F(SecurityUtilitiesTest, CompletesSections) {
  const auto aes128 = dlm_of({{DLMModuleType::DEncryptor, DLMSubtype::Aes128}});
  const auto aes256 = dlm_of({{DLMModuleType::DEncryptor, DLMSubtype::Aes256}});
  const auto xor_then_aes = dlm_of({{DLMModuleType::DCompressor, DLMSubtype::Gzip},
                                    {DLMModuleType::DEncryptor, DLMSubtype::Xor},
                                    {DLMModuleType::DEncryptor, DLMSubtype::Aes128}});

  // Only a validation entry: encryption inserted first, keystore appended.
  SecuritySection only_validation;
  // A position other than the default, so the check below shows that the completed section keeps
  // the one it came with.
  only_validation.position = {4, 10};
  only_validation.entries.push_back(with(entry("validation"), "x", text("y")));
  auto r = SecurityUtilities::ensure_security_section(std::move(only_validation), &aes128);
  ASSERT_TRUE(r);
  // The 16-byte key length goes with aes128. The written validation entry comes back with just its
  // x field: being present is enough, and its usual defaults are not added.
  EXPECT_EQ(dump(r), fmt::format("encryption@0:0{{mode=\"keyfile\", algorithm=\"aes128-gcm\", key_length=16}} "
                                 "validation@0:0{{x=\"y\"}} {}",
                                 kKeystore));
  EXPECT_EQ(r->position, (Position{4, 10}));

  // Password mode gains the KDF fields after what the author wrote.
  SecuritySection password;
  // The capitals are deliberate: the entry must be recognised as the encryption block, not joined
  // by a second one, and "Password" must bring in the KDF fields. Both spellings survive in the
  // result.
  password.entries.push_back(with(entry("Encryption"), "mode", text("Password")));
  r = SecurityUtilities::ensure_security_section(std::move(password), &aes256);
  EXPECT_EQ(dump(r), fmt::format("Encryption@0:0{{mode=\"Password\", algorithm=\"aes256-gcm\", key_length=32, "
                                 "kdf=\"argon2id\", kdf_memory=65536, kdf_iterations=3, kdf_parallelism=4}} {} {}",
                                 kValidation, kKeystore));

  // The author's algorithm decides the key length; existing fields are never changed.
  SecuritySection written;
  // The written AES128 wins over the aes256 module, giving key_length 16 rather than 32, and the
  // upper-case key counts as the algorithm, so none is added. A mode that is not a text stays as 1
  // and brings in no KDF fields.
  written.entries.push_back(with(with(entry("encryption"), "ALGORITHM", text("AES128")), "mode", AstValue(AstValue::Integer{1, {}})));
  r = SecurityUtilities::ensure_security_section(std::move(written), &aes256);
  EXPECT_EQ(dump(r), fmt::format("encryption@0:0{{ALGORITHM=\"AES128\", mode=1, key_length=16}} {} {}", kValidation,
                                 kKeystore));

  // The first encryptor sets the defaults.
  r = SecurityUtilities::ensure_security_section(std::nullopt, &xor_then_aes);
  // The compressor is passed over and xor, standing before aes128, decides: hence the algorithm
  // xor with a key length of 32.
  EXPECT_EQ(dump(r), fmt::format("encryption@0:0{{mode=\"keyfile\", algorithm=\"xor\", key_length=32}} {} {}",
                                 kValidation, kKeystore));

  // A completed section passes a second call unchanged.
  auto again = SecurityUtilities::ensure_security_section(SecuritySection{SecurityEntry::clone_vec(r->entries), r->position},
                                                          &xor_then_aes);
  // The second call was given a clone, because the section is consumed by the call and r is still
  // needed for this comparison.
  EXPECT_TRUE(again == r);
}

// With a compressor alone, or no module section at all, an absent section stays absent, and a
// written one comes back without added entries.
TEST_F(SecurityUtilitiesTest, WithoutAnEncryptorNothingChanges) {
  const auto gzip = dlm_of({{DLMModuleType::DCompressor, DLMSubtype::Gzip}});
  EXPECT_FALSE(SecurityUtilities::ensure_security_section(std::nullopt, &gzip).has_value());
  EXPECT_FALSE(SecurityUtilities::ensure_security_section(std::nullopt, nullptr).has_value());
  SecuritySection own;
  own.entries.push_back(entry("metadata"));
  auto r = SecurityUtilities::ensure_security_section(std::move(own), &gzip);
  EXPECT_EQ(dump(r), "metadata@0:0{}");
}

}  // namespace
}  // namespace zelk
