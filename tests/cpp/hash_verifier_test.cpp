/*
 * Pins the digests that HashVerifier computes and the exact text it reports for bad input. The
 * helper check folds a verification into one string, so a table row states success and failure in
 * the same way, and upper supplies inputs in the other letter case. The last test reads the fields
 * of the error directly, because the path appears in none of the expected texts.
 */
#include "Compiler/ImportsResolution/hash_verifier.h"

#include <gtest/gtest.h>

#include <string>

namespace zelk {
namespace {

// Digests of "abc" (the standard test vectors).
const std::string kSha256Abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
// The two adjacent literals are joined into one digest of 128 hex characters, 64 from each.
const std::string kSha512Abc =
    "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
    "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f";

std::string upper(std::string s) {
  // The cast to unsigned char comes first because toupper is undefined for negative values other
  // than EOF, which a signed char can hold.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The empty text when the check passes, else the error's full text.
std::string check(const std::string& content, const std::string& expected) {
  // The alias is fixed here, which is why the mismatch rows expect 'lib' in their text.
  auto r = HashVerifier::verify(content, expected, "lib", "/p/lib.zelk");
  return r ? std::string() : r.error().to_string();
}

TEST(HashVerifier, Digests) {
  EXPECT_EQ(HashVerifier::compute_hash("sha256", "abc"), kSha256Abc);
  EXPECT_EQ(HashVerifier::compute_hash("sha512", "abc"), kSha512Abc);
}

// The checks run in order and the first that fails names the error; nothing is trimmed, and
// the characters are examined before the length.
TEST(HashVerifier, ChecksInOrder) {
  // Sixty-four zeros are well-formed hex of the right length for sha256, so such a hash gets
  // through the format checks and fails only at the comparison.
  const std::string wrong(64, '0');
  struct Case {
    std::string content;
    std::string expected;
    std::string error;
  };
  // Rows with several faults show which one wins: empty content is reported although "md5:zz" is
  // bad too. Algorithm and hex are quoted in lower case ('md5', 'xyz'), but a mismatch repeats the
  // expected hash as it was given, so "SHA256:" stays upper case beside a lower-case actual
  // digest.
  const Case cases[] = {
      {"abc", "sha256:" + kSha256Abc, ""},
      {"abc", upper("sha256:" + kSha256Abc), ""},
      {"abc", "sha512:" + kSha512Abc, ""},
      {"", "md5:zz", "Content cannot be empty"},
      {"abc", "", "Expected hash cannot be empty"},
      {"abc", kSha256Abc, "Invalid hash format '" + kSha256Abc + "'. Expected format: 'algorithm:hexstring'"},
      {"abc", "sha256:ab:cd", "Invalid hash format 'sha256:ab:cd'. Expected format: 'algorithm:hexstring'"},
      {"abc", "MD5:00", "Unsupported hash algorithm 'md5'. Supported: sha256, sha512"},
      {"abc", "md5:", "Unsupported hash algorithm 'md5'. Supported: sha256, sha512"},
      {"abc", " sha256:" + kSha256Abc, "Unsupported hash algorithm ' sha256'. Supported: sha256, sha512"},
      {"abc", "sha256:", "Invalid hex string in hash: ''"},
      {"abc", "sha256:XYZ", "Invalid hex string in hash: 'xyz'"},
      {"abc", "sha256:" + kSha256Abc + " ", "Invalid hex string in hash: '" + kSha256Abc + " '"},
      {"abc", "sha256:" + kSha256Abc.substr(1), "Invalid sha256 hash length: expected 64 hex chars, got 63"},
      {"abc", "sha256:" + kSha512Abc, "Invalid sha256 hash length: expected 64 hex chars, got 128"},
      {"abc", "sha256:" + wrong,
       "Hash verification failed for 'lib'\n  Expected: sha256:" + wrong + "\n  Actual:   sha256:" + kSha256Abc},
      {"abc", "SHA256:" + upper(wrong),
       "Hash verification failed for 'lib'\n  Expected: SHA256:" + upper(wrong) + "\n  Actual:   sha256:" + kSha256Abc},
  };
  for (const auto& c : cases) EXPECT_EQ(check(c.content, c.expected), c.error) << c.expected;
}

TEST(HashVerifier, ErrorCarriesTheImport) {
  // The 128 letters 'a' have the length of a sha512 digest, so this reaches the comparison, and
  // actual is filled with the algorithm prefix and the computed digest.
  auto r = HashVerifier::verify("abc", "sha512:" + std::string(128, 'a'), "lib", "/p/lib.zelk");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().alias, "lib");
  EXPECT_EQ(r.error().path, "/p/lib.zelk");
  EXPECT_EQ(r.error().message, "Hash verification failed for 'lib'");
  EXPECT_EQ(r.error().actual, "sha512:" + kSha512Abc);
}

}  // namespace
}  // namespace zelk
