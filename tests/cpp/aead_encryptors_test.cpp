/*
 * Drives three authenticated ciphers, ChaCha20-Poly1305, AES-256-GCM and AES-128-GCM, through one
 * table, so that a rule written once is checked for all three. The usual path is a forward module
 * that gets its key from `initialize({})` or `set_password`, encrypts, and hands its payload and
 * metadata to a reverse module built without a section, which must give the input back. A payload
 * is 12 nonce bytes, then the ciphertext, then the 16-byte tag. Failures are compared by their
 * exact text. Where reports are counted in a loop, the shared error manager is cleared first,
 * because it keeps the reports of earlier steps.
 */
#include "Compiler/DLM/Encryptor/aead_encryptor.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "Common/base64.h"
#include "dlm_test_support.h"

namespace zelk {
namespace {

using testing_support::bytes_of;
using testing_support::DlmModuleTest;
using testing_support::from_hex;
using testing_support::sample_text;
using testing_support::to_hex;
using Bytes = std::vector<std::uint8_t>;

// Damage, truncation and a wrong password all give this one text, so the tests hold the modules to
// not telling a caller which of them happened.
constexpr std::string_view kRefused = "Decryption failed — invalid password or corrupted data";

// What is expected of one module, plus the way to build it. `nonce_key` is the metadata name the
// nonce is published under, "nonce" for ChaCha20 and "iv" for the AES modules, and `too_short`
// differs in the same word.
struct Member {
  std::string_view name, algorithm, nonce_key, security_level, too_short;
  std::size_t key_length;
  // The argument matters beyond key setup: with a section `validate()` succeeds, with
  // `std::nullopt` it fails.
  std::function<std::unique_ptr<DEncryptor>(std::optional<SecuritySection>)> make;
};
// The order of the rows counts. The GCM vectors pick their module by position, 1 for AES-256 and 2
// for AES-128, so a row inserted earlier would run them against the wrong cipher.
const Member kMembers[] = {
    {"DEncryptor.chacha20", "chacha20-poly1305", "nonce", "HIGH",
     "Encrypted data too short (minimum 12 bytes for nonce)", 32,
     [](std::optional<SecuritySection> s) { return std::make_unique<ChaCha20Encryptor>(std::move(s)); }},
    {"DEncryptor.aes256", "aes256-gcm", "iv", "HIGH", "Encrypted data too short (minimum 12 bytes for IV)", 32,
     [](std::optional<SecuritySection> s) { return std::make_unique<Aes256Encryptor>(std::move(s)); }},
    {"DEncryptor.aes128", "aes128-gcm", "iv", "MEDIUM", "Encrypted data too short (minimum 12 bytes for IV)", 16,
     [](std::optional<SecuritySection> s) { return std::make_unique<Aes128Encryptor>(std::move(s)); }},
};

/// A SECURITY section in password mode with cheap Argon2 parameters, to keep tests fast.
SecuritySection cheap_password_section(std::int32_t memory = 64) {
  // One pass and one lane over 64 KiB is just enough work to be accepted: memory must be at least
  // 8 x parallelism, here 8 KiB. A caller that passes 4 gets a section whose key derivation fails.
  SecurityEntry encryption;
  encryption.name = "encryption";
  encryption.fields.push_back(ObjectProperty{"mode", AstValue(AstValue::String{"password", {}}), {}});
  // The numbers must be integer literals. A text such as "64" in a kdf field would be passed over
  // and the costly default of 65536 KiB used instead.
  encryption.fields.push_back(ObjectProperty{"kdf_memory", AstValue(AstValue::Integer{memory, {}}), {}});
  encryption.fields.push_back(ObjectProperty{"kdf_iterations", AstValue(AstValue::Integer{1, {}}), {}});
  encryption.fields.push_back(ObjectProperty{"kdf_parallelism", AstValue(AstValue::Integer{1, {}}), {}});
  SecuritySection section;
  section.entries.push_back(std::move(encryption));
  return section;
}

/// The key-file view of a module: what the reverse side gets to initialise with.
DlmMetadata without_identity(DlmMetadata metadata) {
  // `get_metadata` adds these two entries to describe the module, not the key. The parameter is a
  // copy, so a test can strip the same metadata twice, once for the right password and once for a
  // wrong one.
  metadata.erase("module_name");
  metadata.erase("priority");
  return metadata;
}

// Adds nothing to the shared fixture; it only gives these tests their own suite name.
class AeadTest : public DlmModuleTest {};

// ---- known answers -------------------------------------------------------------------------

// GCM test cases 3 (AES-128) and 15 (AES-256) of the GCM specification (McGrew and Viega, as
// used by NIST): 96-bit IV, no associated data. Fed to the modules as a payload.
TEST_F(AeadTest, GcmMatchesTheStandardVectors) {
  // 64 bytes, or four AES blocks, so the counter has to advance correctly between blocks. Both key
  // sizes share this text.
  const std::string_view plaintext =
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de6"
      "57ba637b391aafd255";
  struct Case {
    // Index into `kMembers`.
    std::size_t member;
    std::string_view key, ciphertext, tag;
  };
  const Case cases[] = {
      {2, "feffe9928665731c6d6a8f9467308308",
       "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac97"
       "3d58e091473f5985",
       "4d5c2af327cd64a62cf35abd2ba6fab4"},
      {1, "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
       "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0a"
       "bcc9f662898015ad",
       "b094dac5d93471bdec1a502270e3cc6c"},
  };
  for (const Case& c : cases) {
    auto module = kMembers[c.member].make(std::nullopt);
    module->initialize({{"key_data", base64_encode(from_hex(c.key))}});
    // Built in payload order: 12 bytes of IV, 64 of ciphertext, 16 of tag, 92 in all.
    const Bytes payload = from_hex(fmt::format("cafebabefacedbaddecaf888{}{}", c.ciphertext, c.tag));
    auto plain = module->decrypt(payload);
    ASSERT_TRUE(plain) << kMembers[c.member].name << ": " << plain.error();
    EXPECT_EQ(to_hex(*plain), plaintext);

    // The cipher layer itself, forwards.
    Bytes sealed(plain->size() + kAeadTagSize);
    // `encrypt` draws its own nonce and so cannot reproduce a published vector; the forward
    // direction is checked one layer down, where the IV is an argument. The output buffer must
    // already have room for the tag: 64 + 16 = 80 bytes.
    ASSERT_TRUE(aead_seal(c.member == 2 ? AeadAlgorithm::Aes128Gcm : AeadAlgorithm::Aes256Gcm,
                          from_hex(c.key), from_hex("cafebabefacedbaddecaf888"), {}, *plain, sealed));
    EXPECT_EQ(to_hex(sealed), fmt::format("{}{}", c.ciphertext, c.tag));
  }
}

// RFC 8439, section 2.8.2: ChaCha20-Poly1305 with associated data.
TEST_F(AeadTest, ChaCha20Poly1305MatchesTheRfc8439Vector) {
  const Bytes key = from_hex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  const Bytes nonce = from_hex("070000004041424344454647");
  // Associated data is authenticated but not encrypted: it influences the tag, adds no bytes to
  // the output, and must be passed again unchanged to open the message.
  const Bytes aad = from_hex("50515253c0c1c2c3c4c5c6c7");
  const Bytes plaintext = bytes_of(
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would "
      "be it.");
  // The last 32 hex digits are the tag. The 228 before them are the ciphertext of the 114-byte
  // text, which ends in a partial cipher block.
  const std::string expected =
      "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b1a71de0a9e060b"
      "2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc3ff4def08e4b7a9de576d26586ce"
      "c64b6116"
      "1ae10b594f09e26a7e902ecbd0600691";
  Bytes sealed(plaintext.size() + kAeadTagSize);
  ASSERT_TRUE(aead_seal(AeadAlgorithm::ChaCha20Poly1305, key, nonce, aad, plaintext, sealed));
  EXPECT_EQ(to_hex(sealed), expected);

  Bytes opened(plaintext.size());
  // `aead_seal` writes ciphertext and tag in one piece, while `aead_open` takes them apart: the
  // first 114 bytes and the last 16.
  ASSERT_TRUE(aead_open(AeadAlgorithm::ChaCha20Poly1305, key, nonce, aad, std::span(sealed).first(plaintext.size()),
                        std::span(sealed).last(kAeadTagSize), opened));
  EXPECT_EQ(opened, plaintext);
}

// When the tag does not verify, nothing of the decrypted bytes is left in the buffer.
TEST_F(AeadTest, FailedTagLeavesNoPlaintext) {
  // A 32-byte key fits both algorithms in the loop; AES-128 would need a key of 16.
  const Bytes key(32, 9), nonce(12, 1), plaintext = sample_text(1000);
  Bytes sealed(plaintext.size() + kAeadTagSize);
  for (AeadAlgorithm algorithm : {AeadAlgorithm::Aes256Gcm, AeadAlgorithm::ChaCha20Poly1305}) {
    // Sealing again in each round also overwrites the tag byte that the previous round flipped.
    ASSERT_TRUE(aead_seal(algorithm, key, nonce, {}, plaintext, sealed));
    // Only the tag is changed. The ciphertext is intact, so decrypting it would yield the real
    // plaintext if the buffer were not cleared.
    sealed.back() ^= 1;
    // The 0xAA filling tells a cleared buffer from one that was never written: bytes left at 0xAA
    // would fail the comparison with zeros below.
    Bytes out(plaintext.size(), 0xAA);
    EXPECT_FALSE(aead_open(algorithm, key, nonce, {}, std::span(sealed).first(plaintext.size()),
                           std::span(sealed).last(kAeadTagSize), out));
    EXPECT_EQ(out, Bytes(plaintext.size(), 0));
  }
}

// ---- keyfile mode ------------------------------------------------------------------------

TEST_F(AeadTest, KeyfileModeRoundTripsThroughKeyData) {
  const Bytes input = sample_text(100);
  for (const Member& m : kMembers) {
    // An empty section has no encryption block, so no password is involved: `initialize({})`
    // provides a key, which the metadata then publishes as `key_data`.
    auto forward = m.make(SecuritySection{});
    forward->initialize({});
    auto payload = forward->encrypt(input);
    ASSERT_TRUE(payload) << m.name;
    // 12 bytes of nonce + 100 of ciphertext + 16 of tag. Neither cipher mode pads, so the overhead
    // stays at 28 bytes.
    EXPECT_EQ(payload->size(), 128u);
    // Read after `encrypt`, because the nonce in the metadata changes with each encryption.
    const DlmMetadata metadata = forward->get_metadata();
    // The payload starts with the nonce the metadata publishes.
    auto nonce = base64_decode(metadata.at(std::string(m.nonce_key)));
    ASSERT_TRUE(nonce);
    EXPECT_EQ(*nonce, Bytes(payload->begin(), payload->begin() + 12));

    auto reverse = m.make(std::nullopt);
    reverse->initialize({{"key_data", metadata.at("key_data")}});  // no nonce: not needed to decrypt
    auto plain = reverse->decrypt(*payload);
    ASSERT_TRUE(plain) << m.name << ": " << plain.error();
    EXPECT_EQ(*plain, input);
  }
}

// Every encryption draws a fresh nonce; reusing one under the same key would expose the
// XOR of two plaintexts and allow tag forgery. The metadata reports the last nonce.
TEST_F(AeadTest, EveryEncryptionUsesAFreshNonce) {
  // With equal input and an equal key, the nonce is the only thing that can make the two payloads
  // differ.
  const Bytes input = bytes_of("same input every time");
  for (const Member& m : kMembers) {
    auto module = m.make(SecuritySection{});
    module->initialize({});
    auto first = module->encrypt(input);
    auto second = module->encrypt(input);
    ASSERT_TRUE(first && second);
    EXPECT_NE(Bytes(first->begin(), first->begin() + 12), Bytes(second->begin(), second->begin() + 12)) << m.name;
    EXPECT_NE(*first, *second);
    auto published = base64_decode(module->get_metadata().at(std::string(m.nonce_key)));
    ASSERT_TRUE(published);
    // The published nonce belongs to the second payload, so metadata saved between two encryptions
    // does not describe the later one.
    EXPECT_EQ(*published, Bytes(second->begin(), second->begin() + 12));
    // Both still decrypt with the one key.
    EXPECT_TRUE(module->decrypt(*first));
    // `decrypt` takes the nonce from the front of the payload. That is why the first payload still
    // opens although the metadata now names another nonce.
    EXPECT_TRUE(module->decrypt(*second));
  }
}

// Any damage is refused with the one message: at the nonce, in the ciphertext, in the tag,
// and cuts. Too short for a nonce is answered without a report; empty is its own error.
TEST_F(AeadTest, TamperedAndTruncatedPayloadsAreRefused) {
  // 40 bytes of input make a payload of 12 + 40 + 16 = 68 bytes, so n is 68 below.
  const Bytes input = sample_text(40);
  for (const Member& m : kMembers) {
    auto module = m.make(SecuritySection{});
    module->initialize({});
    auto payload = module->encrypt(input);
    ASSERT_TRUE(payload);
    const std::size_t n = payload->size();

    // Both ends of each region are tried where it counts: 0 and 11 bound the nonce, 12 is the
    // first ciphertext byte, 30 lies inside the ciphertext, and n - 16 = 52 and n - 1 = 67 bound
    // the tag.
    for (std::size_t at : {std::size_t{0}, std::size_t{11}, std::size_t{12}, std::size_t{30}, n - 16, n - 1}) {
      ERROR_MANAGER()->clear();
      Bytes damaged = *payload;
      // One flipped bit in a fresh copy, so damage does not add up from one offset to the next.
      damaged[at] ^= 0x01;
      auto out = module->decrypt(damaged);
      ASSERT_FALSE(out) << m.name << " byte " << at;
      EXPECT_EQ(out.error(), kRefused);
      const auto errors = dlm_errors();
      // Exactly one report per refused call; the clearing above keeps the earlier offsets out of
      // the count.
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0].kind, DLMErrorKind::InvocationFailed);
      EXPECT_EQ(errors[0].suggestion, "Verify password and data integrity");
      // For these modules the report's library path holds the module name, not a file path.
      EXPECT_EQ(errors[0].library_path, std::string(m.name));
    }

    // `length` is the number of bytes kept from the front, and `reported` tells whether the error
    // manager must receive an entry.
    struct Cut {
      std::size_t length;
      std::string_view message;
      bool reported;
    };
    // The lengths sit on the borders of the checks. 0 has its own message, and 11 is one short of
    // a nonce. 20 and 27 hold a nonce but less than the 28 bytes that nonce and tag need together.
    // At 67 the length is plausible, but the last 16 bytes are no longer the tag, so verification
    // fails.
    const Cut cuts[] = {{0, "Cannot decrypt null or empty data", true},
                        {11, m.too_short, false},
                        {20, kRefused, true},
                        {27, kRefused, true},
                        {n - 1, kRefused, true}};
    for (const Cut& cut : cuts) {
      ERROR_MANAGER()->clear();
      auto out = module->decrypt(std::span(*payload).first(cut.length));
      ASSERT_FALSE(out) << m.name << " length " << cut.length;
      EXPECT_EQ(out.error(), cut.message);
      EXPECT_EQ(dlm_errors().size(), cut.reported ? 1u : 0u);
    }
  }
}

TEST_F(AeadTest, MissingKeysAndEmptyInputFail) {
  for (const Member& m : kMembers) {
    auto fresh = m.make(std::nullopt);
    // 40 bytes are more than the 28 of nonce and tag, so the length cannot be what is refused
    // here.
    auto dec = fresh->decrypt(Bytes(40, 1));
    ASSERT_FALSE(dec);
    EXPECT_EQ(dec.error(), "Decryption key not set");
    auto enc = fresh->encrypt(bytes_of("x"));
    ASSERT_FALSE(enc);
    EXPECT_EQ(enc.error(), "Encryption key not set");
    // The empty input is tried only after `initialize`, so the test does not settle which message
    // wins when key and data are both missing.
    fresh->initialize({});
    auto empty = fresh->encrypt({});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "Cannot encrypt null or empty data");
  }
}

// A key_data that does not decode, or decodes to a key of the wrong length, is refused by
// every use instead of being replaced by a random key that would lose the data silently.
TEST_F(AeadTest, UnusableKeyDataIsRefused) {
  for (const Member& m : kMembers) {
    // A working module makes a genuine payload, so that a refusal below can only come from the bad
    // key.
    auto good = m.make(SecuritySection{});
    good->initialize({});
    auto payload = good->encrypt(bytes_of("secret data"));
    ASSERT_TRUE(payload);

    struct Case {
      std::string key_data;
      std::string fault;
    };
    // The space in the first text is at index 3, counting from 0. The length rows give 31 and 48
    // bytes for the 32-byte ciphers, 15 and 32 for AES-128. That last one would be a proper
    // AES-256 key and is still refused, because the length must match the module exactly.
    const Case cases[] = {
        {"not base64!!", "invalid character ' ' at offset 3"},
        {base64_encode(Bytes(m.key_length - 1, 7)),
         fmt::format("expected {} bytes, got {}", m.key_length, m.key_length - 1)},
        {base64_encode(Bytes(m.key_length + 16, 7)),
         fmt::format("expected {} bytes, got {}", m.key_length, m.key_length + 16)},
        {"", fmt::format("expected {} bytes, got 0", m.key_length)},
    };
    for (const Case& c : cases) {
      auto module = m.make(std::nullopt);
      // The fault does not surface as an error from this call. It is logged as a warning,
      // remembered, and returned by the later uses of the module.
      module->initialize({{"key_data", c.key_data}, {std::string(m.nonce_key), "AAAAAAAAAAAAAAAA"}});
      const std::string message = "Invalid key_data in key file: " + c.fault;
      EXPECT_TRUE(logged("Warning", message)) << m.name;
      ERROR_MANAGER()->clear();
      auto dec = module->decrypt(*payload);
      ASSERT_FALSE(dec);
      EXPECT_EQ(dec.error(), message) << m.name;
      auto enc = module->encrypt(bytes_of("more"));
      ASSERT_FALSE(enc);
      EXPECT_EQ(enc.error(), message);
      // One report from `decrypt` and one from `encrypt`; the clearing above removed whatever came
      // before them.
      EXPECT_EQ(dlm_errors().size(), 2u);
      // The unusable key is left out of the metadata, so it cannot be carried on into another key
      // file.
      EXPECT_EQ(module->get_metadata().count("key_data"), 0u);
    }
  }
}

// ---- password mode -----------------------------------------------------------------------

TEST_F(AeadTest, PasswordModeRoundTripsThroughStoredParameters) {
  const Bytes input = sample_text(500);
  for (const Member& m : kMembers) {
    auto forward = m.make(cheap_password_section());
    // No `initialize` is needed on this side: the section supplies the costs and `set_password`
    // derives the key from them.
    ASSERT_TRUE(forward->set_password("hunter2"));
    auto payload = forward->encrypt(input);
    ASSERT_TRUE(payload);
    const DlmMetadata metadata = forward->get_metadata();
    EXPECT_EQ(metadata.count("key_data"), 0u) << "a password-mode key file never holds the key";
    for (std::string_view key :
         {"kdf_algorithm", "kdf_version", "kdf_memory", "kdf_iterations", "kdf_parallelism", "salt", "salt_length"})
      EXPECT_EQ(metadata.count(std::string(key)), 1u) << key;
    // The section's value, not the default of 65536. The reverse side has no section and can
    // derive the same key only if the values really used are stored.
    EXPECT_EQ(metadata.at("kdf_memory"), "64");

    auto reverse = m.make(std::nullopt);
    // This must come before `set_password`, which finds the salt and the costs in this metadata.
    reverse->initialize(without_identity(metadata));
    ASSERT_TRUE(reverse->set_password("hunter2"));
    auto plain = reverse->decrypt(*payload);
    ASSERT_TRUE(plain) << m.name;
    EXPECT_EQ(*plain, input);

    auto wrong = m.make(std::nullopt);
    wrong->initialize(without_identity(metadata));
    // Setting a wrong password succeeds, since derivation yields some key for any password. The
    // mistake shows only when `decrypt` checks the tag.
    ASSERT_TRUE(wrong->set_password("hunter3"));
    auto refused = wrong->decrypt(*payload);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kRefused);
  }
  // Checked once, after the loop, because the text names one module.
  EXPECT_TRUE(logged("Warning", "[DEncryptor.aes256] ⏱️ Key derivation may take 1-2 seconds"));
}

// Without a section, `set_password` depends wholly on the stored entries. Absent or unreadable
// ones give one common message, while readable ones with bad values get the specific message of
// the check that refused them.
TEST_F(AeadTest, ReverseSetPasswordNeedsCompleteStoredParameters) {
  auto forward = Aes256Encryptor(cheap_password_section());
  ASSERT_TRUE(forward.set_password("pw"));
  const DlmMetadata stored = without_identity(forward.get_metadata());

  struct Case {
    std::string what;
    std::string key, value;  // replaced entry; empty value: removed
    std::string error;
  };
  const std::string missing = "Cannot derive key: no security config and no KDF params from key file";
  // Number texts are read strictly: "64k" is not taken as 64, and "-1" is refused, not wrapped to
  // a large unsigned value. A leading plus is accepted, so "+1000" becomes 1000 and fails only
  // against the limit of 64 lanes.
  const Case cases[] = {
      {"no salt", "salt", "", missing},
      {"no memory", "kdf_memory", "", missing},
      {"memory with a letter", "kdf_memory", "64k", missing},
      {"negative iterations", "kdf_iterations", "-1", missing},
      {"short salt", "salt", base64_encode(Bytes(16, 1)),
       "Failed to build Argon2 KDF for decryption: Invalid salt length: expected 32 bytes, got 16"},
      {"memory beyond the limit", "kdf_memory", "4194304",
       "Invalid Argon2 parameters: memory 4194304 KiB exceeds the limit of 1048576 KiB"},
      {"too many lanes", "kdf_parallelism", "+1000", "Invalid Argon2 parameters: parallelism 1000 exceeds the limit of 64"},
  };
  for (const Case& c : cases) {
    // Starting from the complete set each time leaves exactly one entry wrong per case.
    DlmMetadata metadata = stored;
    if (c.value.empty()) metadata.erase(c.key);
    else metadata.insert_or_assign(c.key, c.value);
    Aes256Encryptor reverse;
    reverse.initialize(std::move(metadata));
    auto set = reverse.set_password("pw");
    ASSERT_FALSE(set) << c.what;
    EXPECT_EQ(set.error(), c.error) << c.what;
  }

  Aes256Encryptor empty_password(cheap_password_section());
  auto set = empty_password.set_password("");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), "Password cannot be empty");
}

// A failing set_password leaves the module as it was.
TEST_F(AeadTest, FailedSetPasswordKeepsTheKey) {
  ChaCha20Encryptor module(cheap_password_section(/*memory=*/4));  // below 8 x parallelism
  // The module now has a working key, which the failing `set_password` could otherwise replace or
  // clear. The low memory value does no harm yet, as it is checked only when a key is derived.
  module.initialize({});
  const DlmMetadata before = module.get_metadata();
  auto payload = module.encrypt(bytes_of("kept"));
  ASSERT_TRUE(payload);
  auto set = module.set_password("pw");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), "Invalid Argon2 parameters: memory 4 KiB is below 8 x parallelism (8 KiB)");
  // Both views of the key are checked: the published one here, and the one in use by decrypting
  // the earlier payload.
  EXPECT_EQ(module.get_metadata().at("key_data"), before.at("key_data"));
  EXPECT_TRUE(module.decrypt(*payload));
}

// ---- metadata and validation -------------------------------------------------------------

TEST_F(AeadTest, MetadataAndValidation) {
  for (const Member& m : kMembers) {
    auto module = m.make(SecuritySection{});
    module->initialize({});
    EXPECT_EQ(module->name(), m.name);
    EXPECT_EQ(module->algorithm_name(), m.algorithm);
    EXPECT_EQ(module->priority(), 3u);
    const DlmMetadata metadata = module->get_metadata();
    // The entries looked up below are all there are, so a new metadata entry must be added to this
    // count.
    EXPECT_EQ(metadata.size(), 7u);
    EXPECT_EQ(metadata.at("algorithm"), m.algorithm);
    EXPECT_EQ(metadata.at("key_length"), std::to_string(m.key_length));
    EXPECT_EQ(metadata.at("security_level"), m.security_level);
    EXPECT_EQ(metadata.at("module_name"), m.name);
    EXPECT_EQ(metadata.at("priority"), "3");
    // 12 bytes become 16 base64 characters without padding. The entry is present although nothing
    // has been encrypted yet.
    EXPECT_EQ(metadata.at(std::string(m.nonce_key)).size(), 16u);
    // Base64 turns each started group of 3 bytes into 4 characters: 16 bytes make 6 groups and 24
    // characters, 32 bytes make 11 groups and 44.
    EXPECT_EQ(metadata.at("key_data").size(), m.key_length == 16 ? 24u : 44u);
    EXPECT_TRUE(module->validate());

    auto reverse = m.make(std::nullopt);
    auto invalid = reverse->validate();
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error(), fmt::format("{} encryptor requires @SECURITY section",
                                           m.key_length == 16 ? "AES-128" : m.nonce_key == "iv" ? "AES-256" : "ChaCha20"));
  }
}

}  // namespace
}  // namespace zelk
