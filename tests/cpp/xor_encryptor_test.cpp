/*
 * Exercises XorEncryptor with a key from initialize, which reads key_data or generates a key when
 * given no metadata, and with a key that set_password derives. One module's get_metadata is passed
 * to another's initialize, as when a key file is read back, and the second must recover the first
 * one's input. Failures are checked in the returned result and, for unusable keys, in the recorded
 * errors too.
 */
#include "Compiler/DLM/Encryptor/xor_encryptor.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "Common/base64.h"
#include "dlm_test_support.h"

namespace zelk {
namespace {

using testing_support::bytes_of;
using testing_support::DlmModuleTest;
using testing_support::sample_text;
using Bytes = std::vector<std::uint8_t>;

class XorTest : public DlmModuleTest {};

// Takes the metadata by value, so the caller's map keeps the two entries dropped here.
DlmMetadata key_file_view(DlmMetadata metadata) {
  metadata.erase("module_name");
  metadata.erase("priority");
  return metadata;
}

TEST_F(XorTest, KeyfileModeIsAnInvolutionWithTheRepeatingKey) {
  XorEncryptor module{SecuritySection{}};
  module.initialize({});
  EXPECT_TRUE(logged("Info", "Generated new XOR encryption key (keyfile mode)"));
  const Bytes input = sample_text(1000);
  auto once = module.encrypt(input);
  ASSERT_TRUE(once);
  EXPECT_EQ(once->size(), input.size());
  auto back = module.decrypt(*once);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, input);

  const DlmMetadata metadata = module.get_metadata();
  EXPECT_EQ(metadata.size(), 6u);
  EXPECT_EQ(metadata.at("algorithm"), "xor");
  EXPECT_EQ(metadata.at("key_length"), "32");
  // Base64 turns each started group of 3 bytes into 4 characters: 32 bytes make 11 groups, so 44
  // characters.
  EXPECT_EQ(metadata.at("key_data").size(), 44u);
  EXPECT_EQ(metadata.at("security_level"), "LOW");
  EXPECT_EQ(metadata.at("module_name"), "DEncryptor.xor");
  EXPECT_EQ(metadata.at("priority"), "3");

  // Built without a SecuritySection: decrypting needs only the key, while validate insists on the
  // section.
  XorEncryptor reverse;
  reverse.initialize(key_file_view(metadata));
  auto plain = reverse.decrypt(*once);
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, input);
}

TEST_F(XorTest, KeyRepeatsOverTheInput) {
  XorEncryptor module;
  module.initialize({{"key_data", base64_encode(bytes_of("\x01\x02\x03\x04\x05"))}});
  // XOR with zero gives the key itself, so the output shows the five key bytes starting over after
  // the fifth.
  auto out = module.encrypt(Bytes(12, 0));
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, (Bytes{1, 2, 3, 4, 5, 1, 2, 3, 4, 5, 1, 2}));
  // Each call starts at the first key byte: 0xFF ^ 1 = 0xFE. Had the position carried over from
  // the 12 bytes before, the first byte would use key byte 3.
  auto shorter = module.encrypt(Bytes(3, 0xFF));
  ASSERT_TRUE(shorter);
  EXPECT_EQ(*shorter, (Bytes{0xFE, 0xFD, 0xFC}));
}

// Password mode: key = SHA-256(password), and that key is never published, so the key file
// cannot decrypt without the password.
TEST_F(XorTest, PasswordKeyStaysOutOfTheMetadata) {
  // Neither module is initialised; set_password alone makes them ready. Equal passwords must give
  // equal output, so nothing random enters the key.
  XorEncryptor a{SecuritySection{}}, b{SecuritySection{}};
  ASSERT_TRUE(a.set_password("open sesame"));
  ASSERT_TRUE(b.set_password("open sesame"));
  const Bytes input = bytes_of("the data");
  auto ea = a.encrypt(input), eb = b.encrypt(input);
  ASSERT_TRUE(ea && eb);
  EXPECT_EQ(*ea, *eb);
  Bytes digest(SHA256_DIGEST_LENGTH);
  // 11 is the length of "open sesame" without its terminating zero. The 8 input bytes are fewer
  // than the 32 of the digest, so the loop below needs no wrap-around.
  SHA256(reinterpret_cast<const unsigned char*>("open sesame"), 11, digest.data());
  for (std::size_t i = 0; i < input.size(); ++i) EXPECT_EQ((*ea)[i], input[i] ^ digest[i]);

  const DlmMetadata metadata = a.get_metadata();
  EXPECT_EQ(metadata.count("key_data"), 0u);
  EXPECT_EQ(metadata.at("key_length"), "32");
  // Looks at every value, so the key would be caught under another name as well.
  for (const auto& [key, value] : metadata) EXPECT_NE(value, base64_encode(digest)) << key;

  // Read back from that metadata: nothing works before the password is given.
  XorEncryptor reverse;
  // This metadata has no key_data either, but unlike an empty map it does not lead to a generated
  // key: the module waits for the password.
  reverse.initialize(key_file_view(metadata));
  for (auto result : {reverse.decrypt(*ea), reverse.encrypt(input)}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Password required for decryption");
  }
  // A refused password leaves the module usable, as the correct one is accepted right after.
  auto empty = reverse.set_password("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "Password cannot be empty");
  ASSERT_TRUE(reverse.set_password("open sesame"));
  auto plain = reverse.decrypt(*ea);
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, input);

  // A password given after a key_data replaces that key.
  XorEncryptor keyed;
  keyed.initialize({{"key_data", base64_encode(Bytes(32, 0x55))}});
  ASSERT_TRUE(keyed.set_password("open sesame"));
  auto same = keyed.encrypt(input);
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, *ea);
}

TEST_F(XorTest, UnusableKeysAreRefused) {
  struct Case {
    std::string what;
    DlmMetadata metadata;  // none: never initialised
    bool initialise;
    std::string error;
  };
  // An empty key_data is not the same as none: it leaves the key unset, where an empty map has one
  // generated.
  const Case cases[] = {
      {"never initialised", {}, false, "Encryption key not set"},
      {"key_data of nothing", {{"key_data", ""}}, true, "Encryption key not set"},
      {"undecodable key_data", {{"key_data", "@@@@"}}, true, "Invalid key_data in key file: invalid character '@' at offset 0"},
  };
  for (const Case& c : cases) {
    XorEncryptor module;
    if (c.initialise) module.initialize(c.metadata);
    // Drops whatever initialize recorded, so the single error counted below belongs to decrypt.
    ERROR_MANAGER()->clear();
    auto out = module.decrypt(bytes_of("data"));
    ASSERT_FALSE(out) << c.what;
    EXPECT_EQ(out.error(), c.error) << c.what;
    const auto errors = dlm_errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].kind, DLMErrorKind::InvalidFunctionSignature);
    EXPECT_EQ(errors[0].library_path, "DEncryptor.xor");
  }
  // This module has a generated key, so the refusals below are due to the empty input alone.
  XorEncryptor module;
  module.initialize({});
  auto empty = module.encrypt({});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "Cannot encrypt null or empty data");
  auto empty_dec = module.decrypt({});
  ASSERT_FALSE(empty_dec);
  EXPECT_EQ(empty_dec.error(), "Cannot encrypt null or empty data");
}

TEST_F(XorTest, EveryInitialisationWarnsAndValidateNeedsASection) {
  XorEncryptor forward{SecuritySection{}};
  XorEncryptor reverse;
  forward.initialize({});
  // A key of 4 bytes is taken as it is; the warning does not depend on where the key came from.
  reverse.initialize({{"key_data", base64_encode(Bytes(4, 1))}});
  EXPECT_EQ(count_logged("[DEncryptor.xor] ⚠️ XOR cipher provides LOW security - use only for testing!"), 2u);
  EXPECT_TRUE(forward.validate());
  auto invalid = reverse.validate();
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error(), "XOR encryptor requires @SECURITY section");
  EXPECT_EQ(reverse.algorithm_name(), "xor");
  EXPECT_EQ(reverse.priority(), 3u);
}

}  // namespace
}  // namespace zelk
