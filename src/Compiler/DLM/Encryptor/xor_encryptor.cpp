/*
 * Encrypts and decrypts by XORing the data with a key repeated end to end, so one routine serves
 * both directions. A module gets its key either from `initialize`, which loads a stored one or
 * draws a random one, or from `set_password`, which hashes the password. Two flags and a stored
 * fault message record which of these happened; `encrypt` reads the fault and the password
 * requirement before touching data, and `get_metadata` reads the flags to decide whether the key
 * may be published.
 */
#include "Compiler/DLM/Encryptor/xor_encryptor.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include "Common/base64.h"

namespace zelk {

namespace {

constexpr std::size_t kXorKeySize = 32;

}  // namespace

XorEncryptor::XorEncryptor(std::optional<SecuritySection> security)
    : context_("DEncryptor.xor", kEncryptorPriority), security_(std::move(security)) {}

void XorEncryptor::initialize(DlmMetadata metadata) {
  context_.log(LogLevel::Warning, "⚠️ XOR cipher provides LOW security - use only for testing!");
  key_fault_.reset();
  // State from an earlier call is dropped first, so a module initialised twice is judged only by
  // the latest metadata.
  password_mode_ = false;
  password_required_ = false;
  if (auto key_data = metadata.find("key_data"); key_data != metadata.end()) {
    auto decoded = base64_decode(key_data->second);
    if (decoded) {
      // The length is not checked here: a 5-byte key is accepted and simply repeats every 5 bytes.
      key_.assign(decoded->begin(), decoded->end());
      wipe_bytes(decoded->data(), decoded->size());
    } else {
      // Refused rather than replaced by a random key, which would turn the data into noise
      // without a word (XOR has no tag to notice).
      key_fault_ = fmt::format("Invalid key_data in key file: {}", decoded.error());
      key_.clear();
      context_.log(LogLevel::Warning, *key_fault_);
    }
    // The map was taken by value, so this erases the Base64 text of the key in this copy, whether
    // or not it decoded.
    wipe_bytes(key_data.value().data(), key_data.value().size());
    context_.debug_log(LogLevel::Debug, "Loaded XOR key from metadata");
  } else if (metadata.empty()) {
    key_ = random_key(kXorKeySize);
    context_.debug_log(LogLevel::Debug, "Generated random XOR key");
    context_.log(LogLevel::Info, "Generated new XOR encryption key (keyfile mode)");
  } else {
    // Key-file entries without the key: it was derived from a password.
    key_.clear();
    password_required_ = true;
    context_.debug_log(LogLevel::Debug, "No XOR key in metadata (password mode)");
  }
  context_.debug_log(LogLevel::Debug, fmt::format("Initialized XOR encryptor with {}-byte key", key_.size()));
}

Status XorEncryptor::set_password(std::string_view password) {
  context_.debug_log(LogLevel::Debug, "Setting password for XOR encryption");
  if (password.empty()) return Err(context_.report(DLMErrorKind::KeyGenerationFailed, "Password cannot be empty"));
  SecretBytes key(kXorKeySize);
  unsigned int size = 0;
  if (EVP_Digest(password.data(), password.size(), key.data(), &size, EVP_sha256(), nullptr) != 1 ||
      size != kXorKeySize)
    return Err(context_.report(DLMErrorKind::KeyGenerationFailed, "Password digest failed"));
  // The key and flags change only after the digest succeeded, so a failed call leaves the previous
  // key in use.
  key_ = std::move(key);
  password_mode_ = true;
  password_required_ = false;
  key_fault_.reset();
  return {};
}

Result<std::vector<std::uint8_t>> XorEncryptor::encrypt(std::span<const std::uint8_t> data) {
  if (data.empty())
    return Err(context_.report(DLMErrorKind::InvalidFunctionSignature, "Cannot encrypt null or empty data"));
  // The fault comes before the empty-key test because `initialize` also clears the key on a fault;
  // the other way round, the specific reason would be lost.
  if (key_fault_) return Err(context_.report(DLMErrorKind::InvalidFunctionSignature, *key_fault_));
  if (password_required_)
    return Err(context_.report(DLMErrorKind::InvalidFunctionSignature, "Password required for decryption"));
  if (key_.empty()) return Err(context_.report(DLMErrorKind::InvalidFunctionSignature, "Encryption key not set"));
  context_.debug_log(LogLevel::Info, fmt::format("Encrypting {} bytes with XOR cipher...", data.size()));

  std::vector<std::uint8_t> out(data.size());
  const std::size_t key_size = key_.size();
  std::size_t k = 0;
  // `k` is `i` modulo the key size: with a 32-byte key, bytes 0 and 32 both meet `key_[0]`. The
  // empty-key refusal above keeps that index valid.
  for (std::size_t i = 0; i < data.size(); ++i) {
    out[i] = data[i] ^ key_[k];
    if (++k == key_size) k = 0;
  }
  context_.debug_log(LogLevel::Info, fmt::format("✅ XOR encryption complete: {} bytes", out.size()));
  return out;
}

Result<std::vector<std::uint8_t>> XorEncryptor::decrypt(std::span<const std::uint8_t> data) { return encrypt(data); }

// Looks only at whether a SECURITY section was given; the state of the key plays no part.
Status XorEncryptor::validate() const {
  if (security_) return {};
  return Err(std::string("XOR encryptor requires @SECURITY section"));
}

DlmMetadata XorEncryptor::get_metadata() const {
  DlmMetadata metadata;
  metadata.insert_or_assign("algorithm", "xor");
  // A password-derived key stays out of the metadata, and so out of the key file.
  if (!password_mode_ && !password_required_) metadata.insert_or_assign("key_data", base64_encode(key_));
  // Reads 0 while a password is still awaited, since the key is empty then.
  metadata.insert_or_assign("key_length", std::to_string(key_.size()));
  context_.add_identity(metadata);
  metadata.insert_or_assign("security_level", "LOW");
  return metadata;
}

}  // namespace zelk
