/*
 * Checks import text against a pinned "algorithm:hex" digest using ICU for lower-casing and
 * OpenSSL for hashing. Both public checks pass the verify text through read_pin, so a malformed
 * pin gives the same error from either. After that step check_form stops, while verify hashes the
 * content and compares the hex. No state is kept between calls, and failures come back as error
 * values.
 */
#include "Compiler/ImportsResolution/hash_verifier.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <limits>
#include <memory>
#include <vector>

#include "Common/utf8.h"

namespace zelk {

namespace {

// Unicode lower-casing in the root locale, so that a verify text written in any case reads
// the same; ill-formed bytes pass through unchanged.
std::string unicode_lower(std::string_view text) {
  // ICU takes the length as a signed 32-bit number, so a longer text is returned as it is rather
  // than narrowed to a wrong length.
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return std::string(text);
  std::string out;
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())), sink,
                            nullptr, status);
  return U_FAILURE(status) ? std::string(text) : out;
}

// Upper-case digits are rejected, so the text must be lower-cased before this test, as read_pin
// does.
bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

struct DigestContextFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

// Any name but "sha512" selects SHA-256, and the assert guards that only in debug builds. Callers
// must pass one of the two lower-case names, as verify does with the algorithm read_pin has
// accepted.
std::string HashVerifier::compute_hash(std::string_view algorithm, std::string_view content) {
  const EVP_MD* md = algorithm == "sha512" ? EVP_sha512() : EVP_sha256();
  assert(algorithm == "sha256" || algorithm == "sha512");
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  const std::unique_ptr<EVP_MD_CTX, DigestContextFree> ctx(EVP_MD_CTX_new());
  // Allocation is the only way these calls fail; an empty digest then matches no pin.
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), content.data(), content.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1) {
    return {};
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2u);
  for (unsigned int i = 0; i < length; ++i) {
    // The high four bits come first: byte 0x9f gives '9' and then 'f'. A 32-byte digest thus
    // becomes 64 characters.
    hex.push_back(kDigits[digest[i] >> 4]);
    hex.push_back(kDigits[digest[i] & 0x0F]);
  }
  return hex;
}

namespace {

// The verify text split and checked: its lower-cased algorithm and hex digits.
struct PinForm {
  std::string algorithm;
  std::string hex;
};

// The checks run in a fixed order and the first failing one names the error: the text is
// examined (format, algorithm, characters, length) before any digest is computed.
Result<PinForm, HashVerificationError> read_pin(std::string_view expected, std::string_view alias,
                                                       std::string_view path) {
  // These errors leave the actual digest unset because none has been computed yet;
  // HashVerificationError::to_string then prints the message alone.
  auto fail = [&](std::string message) {
    return Err(HashVerificationError{std::move(message), std::string(alias), std::string(path), std::string(expected),
                                     std::nullopt});
  };
  if (expected.empty()) return fail("Expected hash cannot be empty");
  const std::size_t colon = expected.find(':');
  // Exactly one colon is allowed. "sha256:" still passes here, with empty hex that the character
  // check below refuses.
  if (colon == std::string_view::npos || expected.find(':', colon + 1) != std::string_view::npos) {
    return fail(fmt::format("Invalid hash format '{}'. Expected format: 'algorithm:hexstring'", expected));
  }
  PinForm pin{unicode_lower(expected.substr(0, colon)), unicode_lower(expected.substr(colon + 1))};
  std::size_t digits = 0;
  if (pin.algorithm == "sha256") {
    digits = 64;
  } else if (pin.algorithm == "sha512") {
    digits = 128;
  } else {
    return fail(fmt::format("Unsupported hash algorithm '{}'. Supported: sha256, sha512", pin.algorithm));
  }
  if (pin.hex.empty() || !std::all_of(pin.hex.begin(), pin.hex.end(), is_lower_hex)) {
    return fail(fmt::format("Invalid hex string in hash: '{}'", pin.hex));
  }
  // Every character is a one-byte hex digit by now, so the byte size equals the digit count
  // reported in the message.
  if (pin.hex.size() != digits) {
    return fail(
        fmt::format("Invalid {} hash length: expected {} hex chars, got {}", pin.algorithm, digits, pin.hex.size()));
  }
  return pin;
}

}  // namespace

Result<void, HashVerificationError> HashVerifier::check_form(std::string_view expected, std::string_view alias,
                                                             std::string_view path) {
  auto pin = read_pin(expected, alias, path);
  if (!pin) return Err(std::move(pin).error());
  return {};
}

Result<void, HashVerificationError> HashVerifier::verify(std::string_view content, std::string_view expected,
                                                         std::string_view alias, std::string_view path) {
  // Tested before the pin is read, so empty content is reported even when the pin is malformed
  // too.
  if (content.empty()) {
    return Err(HashVerificationError{"Content cannot be empty", std::string(alias), std::string(path),
                                     std::string(expected), std::nullopt});
  }
  auto pin = read_pin(expected, alias, path);
  if (!pin) return Err(std::move(pin).error());
  std::string actual = compute_hash(pin->algorithm, content);
  if (ascii_iequal(pin->hex, actual)) return {};
  // The actual digest is shown with the lower-cased algorithm name, while the expected text keeps
  // the spelling of the import.
  return Err(HashVerificationError{fmt::format("Hash verification failed for '{}'", alias), std::string(alias),
                                   std::string(path), std::string(expected),
                                   fmt::format("{}:{}", pin->algorithm, actual)});
}

}  // namespace zelk
