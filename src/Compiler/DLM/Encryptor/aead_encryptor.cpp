/*
 * Encrypts and decrypts payloads laid out as nonce, ciphertext and tag, with one shared
 * implementation that a constant `Member` record adapts to each of three ciphers. The key comes
 * from `key_data` or a random draw in `initialize`, or from a password in `set_password`, which
 * may need the KDF values `initialize` stored and so runs after it. `encrypt` and `decrypt` refuse
 * to work while the key is absent or marked faulty. `get_metadata` exports either the KDF's
 * entries or the raw key, depending on where the key came from.
 */
#include "Compiler/DLM/Encryptor/aead_encryptor.h"

#include <fmt/format.h>

#include "Common/base64.h"

namespace zelk {

namespace {

// The two AES records keep their nonce under the metadata key "iv", this one under "nonce".
// `take_nonce` and `get_metadata` both use that key, so changing it makes `take_nonce` pass over
// the entry in metadata written earlier.
const AeadEncryptor::Member kChaCha20{AeadAlgorithm::ChaCha20Poly1305, "DEncryptor.chacha20", "chacha20-poly1305",
                                      "ChaCha20", "ChaCha20-Poly1305", "nonce", "nonce", "HIGH", ""};
const AeadEncryptor::Member kAes256{AeadAlgorithm::Aes256Gcm, "DEncryptor.aes256", "aes256-gcm", "AES-256",
                                    "AES-256-GCM", "IV", "iv", "HIGH",
                                    "⏱️ Key derivation may take 1-2 seconds (this is intentional for security)"};
const AeadEncryptor::Member kAes128{AeadAlgorithm::Aes128Gcm, "DEncryptor.aes128", "aes128-gcm", "AES-128",
                                    "AES-128-GCM", "IV", "iv", "MEDIUM", ""};

std::vector<std::uint8_t> random_nonce() {
  std::vector<std::uint8_t> nonce(kAeadNonceSize);
  fill_public_random(nonce);
  return nonce;
}

}  // namespace

AeadEncryptor::AeadEncryptor(const Member& member, std::optional<SecuritySection> security)
    : member_(member), context_(member.module_name, kEncryptorPriority), security_(std::move(security)) {}

ChaCha20Encryptor::ChaCha20Encryptor(std::optional<SecuritySection> security)
    : AeadEncryptor(kChaCha20, std::move(security)) {}
Aes256Encryptor::Aes256Encryptor(std::optional<SecuritySection> security)
    : AeadEncryptor(kAes256, std::move(security)) {}
Aes128Encryptor::Aes128Encryptor(std::optional<SecuritySection> security)
    : AeadEncryptor(kAes128, std::move(security)) {}

// Without the entry the current nonce stays; text that does not decode is replaced by a random
// nonce. The value serves `get_metadata` only: `encrypt` draws its own nonce and `decrypt` reads
// the one at the front of the payload.
void AeadEncryptor::take_nonce(const DlmMetadata& metadata) {
  auto it = metadata.find(member_.nonce_key);
  if (it == metadata.end()) return;
  auto decoded = base64_decode(it->second);
  nonce_ = decoded ? std::move(decoded).value() : random_nonce();
}

void AeadEncryptor::initialize(DlmMetadata metadata) {
  key_fault_.reset();
  if (metadata.empty()) {
    // `set_password` needs all of the stored values together, so clearing these is enough to rule
    // out its stored-parameter branch.
    stored_memory_.reset();
    stored_iterations_.reset();
    stored_parallelism_.reset();
  } else if (auto key_data = metadata.find("key_data"); key_data != metadata.end()) {
    auto decoded = base64_decode(key_data->second);
    // The key no longer comes from a password, and a KDF left here would make `get_metadata`
    // export its parameters instead of this key.
    kdf_.reset();
    if (decoded && decoded->size() == key_size()) {
      key_.assign(decoded->begin(), decoded->end());
    } else {
      // A key that cannot be used is kept as a refusal: replacing it with a random key
      // would make the data undecryptable without a word.
      key_fault_ = decoded ? fmt::format("Invalid key_data in key file: expected {} bytes, got {}", key_size(),
                                         decoded->size())
                           : fmt::format("Invalid key_data in key file: {}", decoded.error());
      key_.clear();
      log(LogLevel::Warning, *key_fault_);
    }
    // The key now lives in `key_`, so both temporary copies, the decoded bytes and the Base64 text
    // in this method's own map, are erased.
    if (decoded) wipe_bytes(decoded->data(), decoded->size());
    wipe_bytes(key_data.value().data(), key_data.value().size());
    take_nonce(metadata);
    debug_log(LogLevel::Debug, fmt::format("Loaded {} key from metadata (keyfile mode)", member_.short_name));
    debug_log(LogLevel::Debug, fmt::format("Initialized {} encryptor", member_.cipher_name));
    // Returning here keeps a refused key refused: `key_` is then empty, and the code below would
    // fill it with a random one.
    return;
  } else {
    take_nonce(metadata);
    const auto number = [&](std::string_view key) -> std::optional<std::uint32_t> {
      auto it = metadata.find(key);
      return it == metadata.end() ? std::nullopt : parse_metadata_u32(it->second);
    };
    // An absent entry yields no value, so numbers from an earlier call do not linger.
    stored_memory_ = number("kdf_memory");
    stored_iterations_ = number("kdf_iterations");
    stored_parallelism_ = number("kdf_parallelism");
    if (auto salt = metadata.find("salt"); salt != metadata.end())
      if (auto decoded = base64_decode(salt->second)) stored_salt_ = std::move(decoded).value();
  }
  debug_log(LogLevel::Debug, fmt::format("Initialized {} in password mode (key pending set_password)", member_.short_name));
  // A key that is already set survives another call. Otherwise a random one makes the object
  // usable without a password, and `get_metadata` exports it as `key_data` because no KDF is set.
  if (key_.empty()) {
    key_ = random_key(key_size());
    nonce_ = random_nonce();
    debug_log(LogLevel::Debug,
              fmt::format("Generated random {} key and {}", member_.short_name, member_.nonce_word));
  }
  debug_log(LogLevel::Debug, fmt::format("Initialized {} encryptor", member_.cipher_name));
}

// Builds the KDF in a local and changes the members only once derivation has succeeded, so a
// failure leaves the previous key, nonce and KDF in place. A security section takes precedence
// over stored parameters.
Status AeadEncryptor::set_password(std::string_view password) {
  std::optional<Argon2KDF> kdf;
  bool fresh = false;
  if (security_) {
    log(LogLevel::Info, fmt::format("Deriving {} key from password using Argon2id...", member_.short_name));
    if (!member_.derive_warning.empty()) log(LogLevel::Warning, member_.derive_warning);
    kdf.emplace(security_->entries, ERROR_MANAGER());
    fresh = true;
  } else if (stored_salt_ && stored_memory_ && stored_iterations_ && stored_parallelism_) {
    log(LogLevel::Info,
        fmt::format("Deriving {} key from password using stored Argon2id params...", member_.short_name));
    // The same password gives the same key only with the same salt and cost values; any difference
    // would surface later as a failed decryption.
    auto rebuilt = Argon2KDF::from_params_with_salt(*stored_memory_, *stored_iterations_, *stored_parallelism_,
                                                    *stored_salt_);
    if (!rebuilt) return Err(fmt::format("Failed to build Argon2 KDF for decryption: {}", rebuilt.error()));
    kdf.emplace(std::move(rebuilt).value());
  } else {
    context_.report(DLMErrorKind::InvalidFunctionSignature,
                    "Security configuration not available and no KDF params in key file",
                    "Provide a @SECURITY section or a valid .zelk.key file with KDF parameters");
    return Err(std::string("Cannot derive key: no security config and no KDF params from key file"));
  }

  auto key = kdf->derive_key(password, key_size());
  if (!key) return Err(std::move(key).error());
  key_ = std::move(key).value();
  // With stored parameters the nonce loaded from the metadata is kept.
  if (fresh) nonce_ = random_nonce();
  kdf_ = std::move(kdf);
  // The derived key replaces whatever `key_data` was refused, so the refusal ends.
  key_fault_.reset();
  log(LogLevel::Info, fmt::format(" {} key derived successfully", member_.short_name));
  return {};
}

std::optional<std::string> AeadEncryptor::key_problem(std::string_view missing_message) const {
  // Tested first because a refused key also leaves `key_` empty, and the general message would
  // hide the actual cause.
  if (key_fault_) return context_.report(DLMErrorKind::InvalidFunctionSignature, *key_fault_);
  if (key_.empty()) return context_.report(DLMErrorKind::InvalidFunctionSignature, std::string(missing_message));
  return std::nullopt;
}

Result<std::vector<std::uint8_t>> AeadEncryptor::encrypt(std::span<const std::uint8_t> data) {
  if (data.empty())
    return Err(context_.report(DLMErrorKind::InvalidFunctionSignature, "Cannot encrypt null or empty data"));
  if (auto problem = key_problem("Encryption key not set")) return Err(std::move(*problem));
  debug_log(LogLevel::Info, fmt::format("Encrypting {} bytes with {}...", data.size(), member_.cipher_name));

  // A fresh nonce for each call: using one twice under the same key breaks both the secrecy and
  // the authentication of these ciphers.
  std::vector<std::uint8_t> nonce = random_nonce();
  // For 100 bytes of data the payload is 128: nonce at 0 to 11, ciphertext at 12 to 111, tag at
  // 112 to 127.
  std::vector<std::uint8_t> payload(kAeadNonceSize + data.size() + kAeadTagSize);
  std::copy(nonce.begin(), nonce.end(), payload.begin());
  Status sealed = aead_seal(member_.algorithm, key_, nonce, {}, data, std::span(payload).subspan(kAeadNonceSize));
  if (!sealed)
    return Err(context_.report(DLMErrorKind::InvocationFailed,
                               fmt::format("{} encryption failed: {}", member_.cipher_name, sealed.error()),
                               "Check key validity and available memory"));
  // Stored only after success, so the metadata names the nonce of the last payload actually
  // produced.
  nonce_ = std::move(nonce);
  debug_log(LogLevel::Info, fmt::format(" {} encryption complete: {} → {} bytes", member_.cipher_name, data.size(),
                                        payload.size()));
  return payload;
}

Result<std::vector<std::uint8_t>> AeadEncryptor::decrypt(std::span<const std::uint8_t> data) {
  if (data.empty())
    return Err(context_.report(DLMErrorKind::InvalidFunctionSignature, "Cannot decrypt null or empty data"));
  if (auto problem = key_problem("Decryption key not set")) return Err(std::move(*problem));
  if (data.size() < kAeadNonceSize)
    return Err(fmt::format("Encrypted data too short (minimum {} bytes for {})", kAeadNonceSize, member_.nonce_word));
  debug_log(LogLevel::Info, fmt::format("Decrypting {} bytes with {}...", data.size(), member_.cipher_name));

  const auto refuse = [&] {
    return Err(context_.report(DLMErrorKind::InvocationFailed, std::string(kDecryptionFailed),
                               "Verify password and data integrity"));
  };
  // Must come before the subtraction, which is unsigned: 20 bytes less 28 would wrap to a huge
  // size. Inputs of 12 to 27 bytes get the same refusal as a tag that does not verify.
  if (data.size() < kAeadNonceSize + kAeadTagSize) return refuse();
  const std::size_t text_size = data.size() - kAeadNonceSize - kAeadTagSize;
  std::vector<std::uint8_t> plaintext(text_size);
  // The empty associated data must match what `encrypt` passes, or no tag would verify.
  Status opened = aead_open(member_.algorithm, key_, data.first(kAeadNonceSize), {},
                            data.subspan(kAeadNonceSize, text_size), data.last(kAeadTagSize), plaintext);
  if (!opened) return refuse();  // aead_open has wiped the buffer
  debug_log(LogLevel::Info, fmt::format(" {} decryption complete: {} → {} bytes", member_.cipher_name, data.size(),
                                        plaintext.size()));
  return plaintext;
}

// Looks only for the security section; whether a key is usable is decided by `key_problem` at each
// encryption or decryption.
Status AeadEncryptor::validate() const {
  if (security_) return {};
  return Err(fmt::format("{} encryptor requires @SECURITY section", member_.short_name));
}

DlmMetadata AeadEncryptor::get_metadata() const {
  DlmMetadata metadata;
  metadata.insert_or_assign("algorithm", std::string(member_.algorithm_name));
  metadata.insert_or_assign("key_length", std::to_string(key_size()));
  metadata.insert_or_assign(std::string(member_.nonce_key), base64_encode(nonce_));
  context_.add_identity(metadata);
  metadata.insert_or_assign("security_level", std::string(member_.security_level));
  // A password-derived key is represented by its KDF entries, not added as `key_data`. In the
  // other case the result contains the key itself and has to be handled as a secret.
  if (kdf_) {
    for (auto& [key, value] : kdf_metadata(*kdf_)) metadata.insert_or_assign(key, value);
  } else if (!key_.empty()) {
    metadata.insert_or_assign("key_data", base64_encode(key_));
  }
  return metadata;
}

}  // namespace zelk
