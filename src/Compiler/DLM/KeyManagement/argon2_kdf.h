// Password key derivation with Argon2id (version 0x13, no secret, no associated data,
// libargon2) for the AEAD encryptors.
//
// The forward side builds an `Argon2KDF` from the script's SECURITY section, which draws a
// fresh 32-byte salt; the reverse side rebuilds it from the parameters and salt a key file
// stored. Either way `derive_key` refuses, before allocating anything, parameters outside
// the bounds below: a key file could otherwise make a reader allocate terabytes or run for
// hours. The writing side keeps an author's weak values but warns about them.
//
// A record is immutable after construction. Logs and reports go to the ErrorManager it
// holds; it runs on the caller's thread (Argon2 itself may use `parallelism` threads).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "Common/result.h"
#include "Compiler/AST/qel_script.h"
#include "Compiler/DLM/dlm_context.h"
#include "Compiler/DLM/dlm_secrets.h"
#include "ErrorManager/error_manager.h"

namespace zelk {

inline constexpr std::uint32_t kArgon2DefaultMemoryKiB = 65536;
inline constexpr std::uint32_t kArgon2DefaultIterations = 3;
inline constexpr std::uint32_t kArgon2DefaultParallelism = 4;
inline constexpr std::size_t kArgon2SaltLength = 32;

// Upper bounds on what a SECURITY section or a key file may ask for, so that one derivation
// stays within the memory and time a loader can afford: at most 1 GiB of working memory, and
// at most 1 GiB-pass of work (memory x passes: the time of a derivation grows with both), a
// few seconds on one core. The default (64 MiB x 3) is a fifth of that. 64 passes and 64
// lanes are each far beyond any recommended setting.
inline constexpr std::uint32_t kArgon2MaxMemoryKiB = 1048576;
inline constexpr std::uint64_t kArgon2MaxWorkKiB = 1048576;
inline constexpr std::uint32_t kArgon2MaxIterations = 64;
inline constexpr std::uint32_t kArgon2MaxParallelism = 64;

// Below these the derivation is cheaper to attack than the common recommendation for
// Argon2id (19 MiB, 2 passes); an author's lower values are kept, with a warning.
inline constexpr std::uint32_t kArgon2RecommendedMemoryKiB = 19456;
inline constexpr std::uint32_t kArgon2RecommendedIterations = 2;

/// Success, or a description of the first parameter outside the bounds: the limits above
/// (memory x iterations included), and RFC 9106's minimums (iterations and parallelism at
/// least 1, memory at least 8 x parallelism KiB).
Status check_argon2_parameters(std::uint32_t memory_kib, std::uint32_t iterations, std::uint32_t parallelism);

/// Raw Argon2id version 0x13 into `out` (its length is the tag length), with an optional
/// secret and associated data; the parameters are not bounded here. Fails with the library's
/// error text. The building block of `Argon2KDF::derive_key`.
Status argon2id_hash(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                     std::span<const std::uint8_t> secret, std::span<const std::uint8_t> associated_data,
                     std::uint32_t memory_kib, std::uint32_t iterations, std::uint32_t parallelism,
                     std::span<std::uint8_t> out);

class Argon2KDF {
 public:
  /// Parameters from the first SECURITY entry named "encryption" (any case): its first
  /// "kdf_memory", "kdf_iterations" and "kdf_parallelism" fields (any case) when they hold
  /// integer literals, otherwise the defaults; a fresh random salt. Warns when the memory or
  /// the iterations are below the recommendation. Never fails.
  Argon2KDF(const std::vector<SecurityEntry>& security, SharedErrorManager manager);

  /// A record with stored parameters, on the process-wide manager; the salt must be 32 bytes
  /// ("Invalid salt length: expected 32 bytes, got {}"). The parameters are checked by
  /// `derive_key`.
  static Result<Argon2KDF> from_params_with_salt(std::uint32_t memory_kib, std::uint32_t iterations,
                                                 std::uint32_t parallelism, std::vector<std::uint8_t> salt);

  /// `key_length` (16 or 32) bytes derived from the password's UTF-8 bytes and the salt.
  /// Failures are reported (KeyGenerationFailed, library "Argon2KDF") and returned:
  /// "Password cannot be empty", "Key length must be 16 or 32 bytes",
  /// "Invalid Argon2 parameters: {}", "Key derivation failed: {}".
  Result<SecretBytes> derive_key(std::string_view password, std::size_t key_length) const;

  std::uint32_t memory_kib() const { return memory_; }
  std::uint32_t iterations() const { return iterations_; }
  std::uint32_t parallelism() const { return parallelism_; }
  const std::vector<std::uint8_t>& salt() const { return salt_; }

 private:
  Argon2KDF(std::vector<std::uint8_t> salt, SharedErrorManager manager, std::uint32_t memory,
            std::uint32_t iterations, std::uint32_t parallelism);
  std::string report(std::string message, std::optional<std::string> suggestion = std::nullopt) const;

  std::vector<std::uint8_t> salt_;
  SharedErrorManager manager_;
  std::uint32_t memory_;
  std::uint32_t iterations_;
  std::uint32_t parallelism_;
};

/// The seven entries an encryptor publishes for a password-derived key: kdf_algorithm
/// "argon2id", kdf_version "1.3", kdf_memory, kdf_iterations, kdf_parallelism, salt (Base64)
/// and salt_length.
DlmMetadata kdf_metadata(const Argon2KDF& kdf);

}  // namespace zelk
