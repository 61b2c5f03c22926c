// The XOR encryptor: a repeating-key XOR that obfuscates without authenticating. Output has
// the length of the input; there is no header, nonce or tag.
//
// Keyfile mode keeps a random 32-byte key that travels as "key_data". Password mode keys
// the module with SHA-256 of the password and never publishes the key: its metadata has no
// key_data, so a key file written for it needs the password again. A module initialised
// from such key-file metadata refuses to work until `set_password` ("Password required for
// decryption"); an undecodable key_data is refused ("Invalid key_data in key file: {}").
// Key buffers are wiped when released.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Compiler/DLM/dlm_modules.h"
#include "Compiler/DLM/dlm_secrets.h"

namespace zelk {

class XorEncryptor final : public DEncryptor {
 public:
  /// `security`: the script's SECURITY section (forward pipeline); none from a key file.
  explicit XorEncryptor(std::optional<SecuritySection> security = std::nullopt);

  std::string_view name() const override { return context_.name; }
  std::string_view algorithm_name() const override { return "xor"; }
  std::uint32_t priority() const override { return context_.priority; }
  /// An empty map: a random key. "key_data": that key, whatever its length. Other entries
  /// without key_data (a password-mode key file): no key until `set_password`.
  void initialize(DlmMetadata metadata) override;
  /// Key = SHA-256 of the password; an empty password fails ("Password cannot be empty").
  Status set_password(std::string_view password) override;
  Result<std::vector<std::uint8_t>> encrypt(std::span<const std::uint8_t> data) override;
  /// The same operation as `encrypt`.
  Result<std::vector<std::uint8_t>> decrypt(std::span<const std::uint8_t> data) override;
  Status validate() const override;
  DlmMetadata get_metadata() const override;

 private:
  DlmContext context_;
  SecretBytes key_;
  std::optional<SecuritySection> security_;
  /// The key comes from a password and is never published.
  bool password_mode_ = false;
  /// Initialised from a password-mode key file: nothing works before `set_password`.
  bool password_required_ = false;
  /// Why the key_data of the last `initialize` is unusable; cleared when a key is set.
  std::optional<std::string> key_fault_;
};

}  // namespace zelk
