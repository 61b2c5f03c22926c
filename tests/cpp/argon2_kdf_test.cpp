/*
 * Checks password-based key derivation from the bare Argon2id hash up to the record that holds
 * salt and costs. A record is built either from SECURITY entries, which draws a fresh salt, or
 * from given costs and a given salt, which makes the result repeatable. Neither way rejects bad
 * costs: the bounds are applied when `derive_key` runs, before the hash. The tests use small costs
 * such as 64 KiB where a key is really derived, and the large defaults only where values are read
 * back.
 */
#include "Compiler/DLM/KeyManagement/argon2_kdf.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>

#include "Common/base64.h"
#include "dlm_test_support.h"

namespace zelk {
namespace {

using testing_support::bytes_of;
using testing_support::DlmModuleTest;
using testing_support::to_hex;
using Bytes = std::vector<std::uint8_t>;

// Adds only a suite name to the shared fixture, whose captured log lines are reached as `lines_`.
class Argon2KdfTest : public DlmModuleTest {};

SecurityEntry entry(std::string name) {
  SecurityEntry e;
  e.name = std::move(name);
  return e;
}
// Takes the entry by value and returns it, so calls can be nested. The innermost call appends
// first, which decides the field order in the tests about repeated fields.
SecurityEntry with(SecurityEntry e, std::string key, AstValue value) {
  e.fields.push_back(ObjectProperty{std::move(key), std::move(value), {}});
  return e;
}
AstValue integer(std::int32_t v) { return AstValue(AstValue::Integer{v, {}}); }
AstValue text(std::string s) { return AstValue(AstValue::String{std::move(s), {}}); }
AstValue long_value(std::int64_t v) { return AstValue(AstValue::Long{v, {}}); }

// A salt of the one length that `from_params_with_salt` accepts, filled with a single byte so that
// results can be repeated.
Bytes salt_of(std::uint8_t byte) { return Bytes(kArgon2SaltLength, byte); }

// RFC 9106, section 5.3: Argon2id, version 0x13, 32 KiB, 3 passes, 4 lanes, 32-byte tag.
TEST_F(Argon2KdfTest, HashMatchesTheRfc9106Vector) {
  Bytes tag(32);
  // The inputs are password, salt, secret and associated data, then memory, passes and lanes. The
  // size of `tag` sets the output length. The 16-byte salt passes here because the fixed length of
  // 32 is a rule of the record, not of the hash.
  Status s = argon2id_hash(Bytes(32, 0x01), Bytes(16, 0x02), Bytes(8, 0x03), Bytes(12, 0x04), 32, 3, 4, tag);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(to_hex(tag), "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
}

// derive_key is that hash over the password and salt, with no secret and no associated
// data, the parameters in their places and the requested length.
TEST_F(Argon2KdfTest, DeriveKeyIsArgon2idOfPasswordAndSalt) {
  // Argon2 mixes the output length into its hash, so the 16-byte key is not the first half of the
  // 32-byte one and both lengths need their own check.
  for (std::size_t length : {16u, 32u}) {
    auto kdf = Argon2KDF::from_params_with_salt(64, 2, 2, salt_of(7));
    ASSERT_TRUE(kdf);
    auto key = kdf->derive_key("correct horse", length);
    ASSERT_TRUE(key) << key.error();
    Bytes expected(length);
    ASSERT_TRUE(argon2id_hash(bytes_of("correct horse"), salt_of(7), {}, {}, 64, 2, 2, expected));
    EXPECT_EQ(Bytes(key->begin(), key->end()), expected);
    EXPECT_TRUE(logged("Info", fmt::format("[Argon2KDF] Deriving {}-bit key from password using Argon2id...",
                                           length * 8)));
  }
  // The elapsed time varies, so the expected text stops just before it.
  EXPECT_TRUE(logged("Info", "[Argon2KDF] ✅ Key derivation complete in "));
}

TEST_F(Argon2KdfTest, SameInputsSameKeyFreshRecordsFreshSalt) {
  auto a = Argon2KDF::from_params_with_salt(64, 1, 1, salt_of(1));
  auto b = Argon2KDF::from_params_with_salt(64, 1, 1, salt_of(1));
  auto c = Argon2KDF::from_params_with_salt(64, 1, 1, salt_of(2));
  ASSERT_TRUE(a && b && c);
  // `a` and `b` agree in everything and must give one key; `c` differs only in its salt.
  auto ka = a->derive_key("pw", 32), kb = b->derive_key("pw", 32), kc = c->derive_key("pw", 32);
  ASSERT_TRUE(ka && kb && kc);
  EXPECT_EQ(*ka, *kb);
  EXPECT_NE(*ka, *kc);

  const std::vector<SecurityEntry> none;
  // Built from entries, a record draws its own salt. Two records with equal settings would
  // therefore derive different keys, and the salt has to be stored to derive a key again.
  Argon2KDF fresh1(none, ERROR_MANAGER()), fresh2(none, ERROR_MANAGER());
  EXPECT_EQ(fresh1.salt().size(), kArgon2SaltLength);
  EXPECT_NE(fresh1.salt(), fresh2.salt());
}

// The parameters come from the first "encryption" block (any case), each from its first
// field of that name (any case) when that holds an integer literal; otherwise the default.
TEST_F(Argon2KdfTest, ParametersComeFromTheEncryptionBlock) {
  struct Case {
    std::string what;
    std::vector<SecurityEntry> entries;
    std::uint32_t memory, iterations, parallelism;
  };
  std::vector<Case> cases;
  cases.push_back({"no section", {}, 65536, 3, 4});
  cases.push_back({"no encryption block", {}, 65536, 3, 4});
  // The field has the right name but sits in another block, so the default of 65536 stays.
  cases.back().entries.push_back(with(entry("validation"), "kdf_memory", integer(1024)));
  cases.push_back({"block without kdf fields", {}, 65536, 3, 4});
  cases.back().entries.push_back(with(entry("encryption"), "mode", text("password")));
  cases.push_back({"any case", {}, 1024, 3, 4});
  cases.back().entries.push_back(with(entry("ENCRYPTION"), "KDF_Memory", integer(1024)));
  // A text is no number; a long is the same number in another width.
  cases.push_back({"text and long values", {}, 1024, 3, 4});
  cases.back().entries.push_back(
      with(with(entry("encryption"), "kdf_iterations", text("5")), "kdf_memory", long_value(1024)));
  // The search stops at the first field of the name. The text "5" is unusable, yet the 7 behind it
  // is not tried, and the default of 3 applies.
  cases.push_back({"first field only", {}, 65536, 3, 4});
  cases.back().entries.push_back(
      with(with(entry("encryption"), "kdf_iterations", text("5")), "kdf_iterations", integer(7)));
  cases.push_back({"first block only", {}, 32768, 2, 1});
  cases.back().entries.push_back(
      with(with(with(entry("encryption"), "kdf_memory", integer(32768)), "kdf_iterations", integer(2)), "kdf_parallelism", integer(1)));
  // A second encryption block is ignored as a whole: memory stays 32768, not 99999.
  cases.back().entries.push_back(with(entry("encryption"), "kdf_memory", integer(99999)));
  // The 32 bits of -1 read as unsigned are 4294967295. The constructor keeps that value; the limit
  // check refuses it once a key is derived.
  cases.push_back({"negative integer as unsigned bits", {}, 4294967295u, 3, 4});
  cases.back().entries.push_back(with(entry("encryption"), "kdf_memory", integer(-1)));

  for (const Case& c : cases) {
    Argon2KDF kdf(c.entries, ERROR_MANAGER());
    EXPECT_EQ(kdf.memory_kib(), c.memory) << c.what;
    EXPECT_EQ(kdf.iterations(), c.iterations) << c.what;
    EXPECT_EQ(kdf.parallelism(), c.parallelism) << c.what;
  }
}

// An author's weak parameters are kept, with a warning for each.
TEST_F(Argon2KdfTest, WeakAuthorParametersAreKeptWithAWarning) {
  std::vector<SecurityEntry> weak;
  // 19455 and 1 are each one below the recommended value, while the record set up further down
  // uses exactly 19456 and 2 and must stay silent.
  weak.push_back(with(with(entry("encryption"), "kdf_memory", integer(19455)), "kdf_iterations", integer(1)));
  Argon2KDF kdf(weak, ERROR_MANAGER());
  EXPECT_EQ(kdf.memory_kib(), 19455u);
  EXPECT_EQ(kdf.iterations(), 1u);
  EXPECT_TRUE(logged("Warning", "[Argon2KDF] kdf_memory 19455 KiB is below the recommended 19456 KiB"));
  EXPECT_TRUE(logged("Warning", "[Argon2KDF] kdf_iterations 1 is below the recommended 2"));

  // Drops the warnings of the first record, which would otherwise be counted below.
  lines_->clear();
  std::vector<SecurityEntry> recommended;
  recommended.push_back(with(with(entry("encryption"), "kdf_memory", integer(19456)), "kdf_iterations", integer(2)));
  Argon2KDF fine(recommended, ERROR_MANAGER());
  EXPECT_EQ(count_logged("[Warning]"), 0u);
}

// Parameters outside RFC 9106's minimums or above the limits are refused before the
// library allocates anything; a key file asking for terabytes costs nothing.
TEST_F(Argon2KdfTest, ParametersOutsideTheBoundsAreRefused) {
  struct Case {
    std::uint32_t memory, iterations, parallelism;
    std::string_view fault;  // empty: accepted
  };
  // The rows sit on both sides of each bound. With 4 lanes the least memory is 8 x 4 = 32 KiB, so
  // 16 fails and 32 passes. For the work limit, 65536 x 16 = 1048576 is just allowed and 65536 x
  // 17 = 1114112 is not. Where memory alone is over its limit, that is the fault named, even if
  // the product is too large as well.
  const Case cases[] = {
      {16, 1, 4, "memory 16 KiB is below 8 x parallelism (32 KiB)"},
      {32, 1, 4, ""},
      {64, 0, 1, "iterations must be at least 1"},
      {64, 1, 0, "parallelism must be at least 1"},
      {kArgon2MaxMemoryKiB + 1, 1, 1, "memory 1048577 KiB exceeds the limit of 1048576 KiB"},
      {4294967295u, 3, 4, "memory 4294967295 KiB exceeds the limit of 1048576 KiB"},
      {2097152, 64, 4, "memory 2097152 KiB exceeds the limit of 1048576 KiB"},
      {64, kArgon2MaxIterations + 1, 1, "iterations 65 exceed the limit of 64"},
      {1024, 1, kArgon2MaxParallelism + 1, "parallelism 65 exceeds the limit of 64"},
      {1024, kArgon2MaxIterations, kArgon2MaxParallelism, ""},
      // The work (memory x passes) is bounded as well as each part.
      {kArgon2MaxMemoryKiB, 1, 4, ""},
      {kArgon2MaxMemoryKiB, 2, 4, "memory 1048576 KiB x 2 iterations exceeds the limit of 1048576 KiB-passes"},
      {65536, 16, 4, ""},
      {65536, 17, 4, "memory 65536 KiB x 17 iterations exceeds the limit of 1048576 KiB-passes"},
  };
  for (const Case& c : cases) {
    Status checked = check_argon2_parameters(c.memory, c.iterations, c.parallelism);
    // Accepted rows are only checked, not run, since some of them would really allocate 1 GiB.
    if (c.fault.empty()) {
      EXPECT_TRUE(checked) << c.memory << "/" << c.iterations << "/" << c.parallelism;
      continue;
    }
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), c.fault);

    ERROR_MANAGER()->clear();
    // Building the record succeeds even with refused costs; only the salt length is checked at
    // this point.
    auto kdf = Argon2KDF::from_params_with_salt(c.memory, c.iterations, c.parallelism, salt_of(3));
    ASSERT_TRUE(kdf);
    const auto start = std::chrono::steady_clock::now();
    auto key = kdf->derive_key("pw", 32);
    // A generous bound that still shows the hash was not started: filling the requested memory
    // would take far longer for the large rows.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error(), fmt::format("Invalid Argon2 parameters: {}", c.fault));
    const auto errors = dlm_errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].kind, DLMErrorKind::KeyGenerationFailed);
    EXPECT_EQ(errors[0].library_path, "Argon2KDF");
    EXPECT_EQ(errors[0].message, key.error());
  }
}

TEST_F(Argon2KdfTest, PasswordKeyLengthAndSaltAreChecked) {
  auto kdf = Argon2KDF::from_params_with_salt(64, 1, 1, salt_of(0));
  ASSERT_TRUE(kdf);
  auto empty = kdf->derive_key("", 32);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "Password cannot be empty");
  // 24 bytes is a valid AES key size in general, but no module here uses it, so it is refused.
  auto odd = kdf->derive_key("pw", 24);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error(), "Key length must be 16 or 32 bytes");
  const auto errors = dlm_errors();
  // Both refusals are reported. For the key length, the reported message names the ciphers while
  // the returned error is shorter, so the two texts must be changed separately.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].message, "Password cannot be empty");
  EXPECT_EQ(errors[1].message, "Key length must be 16 (AES-128) or 32 (AES-256/ChaCha20)");

  // Nothing, one byte short and one byte over: the salt must be exactly 32 bytes, not merely long
  // enough.
  for (std::size_t length : {0u, 31u, 33u}) {
    auto bad = Argon2KDF::from_params_with_salt(64, 1, 1, Bytes(length, 1));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), fmt::format("Invalid salt length: expected 32 bytes, got {}", length));
  }
  EXPECT_EQ(dlm_errors().size(), 2u);  // the salt check reports nothing
}

TEST_F(Argon2KdfTest, MetadataDescribesTheDerivation) {
  // No entries, so the defaults are what the metadata must show.
  Argon2KDF kdf(std::vector<SecurityEntry>{}, ERROR_MANAGER());
  const DlmMetadata metadata = kdf_metadata(kdf);
  ASSERT_EQ(metadata.size(), 7u);
  EXPECT_EQ(metadata.at("kdf_algorithm"), "argon2id");
  EXPECT_EQ(metadata.at("kdf_version"), "1.3");
  EXPECT_EQ(metadata.at("kdf_memory"), "65536");
  EXPECT_EQ(metadata.at("kdf_iterations"), "3");
  EXPECT_EQ(metadata.at("kdf_parallelism"), "4");
  EXPECT_EQ(metadata.at("salt_length"), "32");
  const std::string& salt = metadata.at("salt");
  EXPECT_EQ(salt.size(), 44u);
  // 32 bytes are ten groups of 3 and 2 left over, which makes 44 characters with a single padding
  // sign at the last index, 43.
  EXPECT_EQ(salt.find('='), 43u);
  auto decoded = base64_decode(salt);
  ASSERT_TRUE(decoded);
  // The stored text must decode to the very salt in use, or the reverse side would derive another
  // key from the right password.
  EXPECT_EQ(*decoded, kdf.salt());
}

}  // namespace
}  // namespace zelk
