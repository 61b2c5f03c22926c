// The AEAD encryptors: ChaCha20-Poly1305, AES-256-GCM and AES-128-GCM behind DEncryptor.
//
// Payload: a 12-byte nonce, the ciphertext (as long as the plaintext), a 16-byte tag; no
// associated data. Every `encrypt` draws a fresh nonce (a nonce reused under one key breaks
// both confidentiality and the tag); the metadata publishes the last one.
//
// Keys: keyfile mode keeps a random key that travels as "key_data" (Base64); password mode
// derives it with Argon2id and publishes only the derivation parameters and salt. A key_data
// that does not decode to a key of the cipher's length is refused by `encrypt` and `decrypt`
// ("Invalid key_data in key file: {}") rather than silently replaced. Key buffers are wiped
// when released.
//
// The three members differ only in their names, key length, metadata and messages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Compiler/DLM/Encryptor/aead_cipher.h"
#include "Compiler/DLM/KeyManagement/argon2_kdf.h"
#include "Compiler/DLM/dlm_modules.h"
#include "Compiler/DLM/dlm_secrets.h"

namespace zelk {

class AeadEncryptor : public DEncryptor {
 public:
  /// What tells the members apart.
  struct Member {
    AeadAlgorithm algorithm;
    std::string_view module_name;     // "DEncryptor.aes256"
    std::string_view algorithm_name;  // "aes256-gcm"
    std::string_view short_name;      // "AES-256": key, password and validate messages
    std::string_view cipher_name;     // "AES-256-GCM": encryption and decryption messages
    std::string_view nonce_word;      // "IV" or "nonce"
    std::string_view nonce_key;       // metadata key: "iv" or "nonce"
    std::string_view security_level;  // "HIGH" or "MEDIUM"
    std::string_view derive_warning;  // logged before a fresh derivation; empty for none
  };

  std::string_view name() const final { return context_.name; }
  std::string_view algorithm_name() const final { return member_.algorithm_name; }
  std::uint32_t priority() const final { return context_.priority; }
  void initialize(DlmMetadata metadata) final;
  Status set_password(std::string_view password) final;
  Result<std::vector<std::uint8_t>> encrypt(std::span<const std::uint8_t> data) final;
  Result<std::vector<std::uint8_t>> decrypt(std::span<const std::uint8_t> data) final;
  Status validate() const final;
  DlmMetadata get_metadata() const final;

  /// The nonce of the last `encrypt` (or of `initialize`, `set_password`).
  const std::vector<std::uint8_t>& nonce() const { return nonce_; }

 protected:
  /// `security`: the script's SECURITY section (forward pipeline); none from a key file.
  AeadEncryptor(const Member& member, std::optional<SecuritySection> security);

 private:
  std::size_t key_size() const { return aead_key_size(member_.algorithm); }
  void log(LogLevel level, std::string_view message) const { context_.log(level, message); }
  void debug_log(LogLevel level, std::string_view message) const { context_.debug_log(level, message); }
  /// Takes "iv"/"nonce" from the map: decoded, or fresh random bytes when it does not decode.
  void take_nonce(const DlmMetadata& metadata);
  /// The refusal of a key that cannot be used, or none.
  std::optional<std::string> key_problem(std::string_view missing_message) const;

  const Member& member_;
  DlmContext context_;
  SecretBytes key_;
  std::vector<std::uint8_t> nonce_;
  std::optional<SecuritySection> security_;
  std::optional<Argon2KDF> kdf_;
  std::optional<std::vector<std::uint8_t>> stored_salt_;
  std::optional<std::uint32_t> stored_memory_;
  std::optional<std::uint32_t> stored_iterations_;
  std::optional<std::uint32_t> stored_parallelism_;
  /// Why the key_data of the last `initialize` is unusable ("Invalid key_data in key file:
  /// ..."); cleared when a key is set.
  std::optional<std::string> key_fault_;
};

class ChaCha20Encryptor final : public AeadEncryptor {
 public:
  explicit ChaCha20Encryptor(std::optional<SecuritySection> security = std::nullopt);
};

class Aes256Encryptor final : public AeadEncryptor {
 public:
  explicit Aes256Encryptor(std::optional<SecuritySection> security = std::nullopt);
};

class Aes128Encryptor final : public AeadEncryptor {
 public:
  explicit Aes128Encryptor(std::optional<SecuritySection> security = std::nullopt);
};

}  // namespace zelk
