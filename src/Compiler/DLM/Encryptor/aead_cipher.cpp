/*
 * Seals and opens one message per call through OpenSSL's EVP interface and keeps no state between
 * calls. Both directions check the buffer sizes, create a context, then run one short-circuiting
 * chain: key and nonce, associated data, text, final step. The order matters: associated data goes
 * in before the text, and the tag is read after the final step when sealing but supplied before it
 * when opening. The first step that fails ends the chain, and the output buffer is wiped.
 */
#include "Compiler/DLM/Encryptor/aead_cipher.h"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>

#include "Compiler/DLM/dlm_secrets.h"

namespace zelk {

namespace {

const EVP_CIPHER* cipher_of(AeadAlgorithm algorithm) {
  switch (algorithm) {
    case AeadAlgorithm::Aes128Gcm: return EVP_aes_128_gcm();
    case AeadAlgorithm::Aes256Gcm: return EVP_aes_256_gcm();
    case AeadAlgorithm::ChaCha20Poly1305: return EVP_chacha20_poly1305();
  }
  // Reached only for a value outside the enumerators.
  return nullptr;
}

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }  // clears the key schedule
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

/// OpenSSL's text for the most recent error on this thread, or `fallback`; empties the queue.
std::string openssl_error(std::string_view fallback) {
  const unsigned long code = ERR_get_error();
  // The error queue belongs to the thread and outlives this call, so an entry left behind could be
  // reported later as the cause of an unrelated failure.
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  char buffer[256];
  ERR_error_string_n(code, buffer, sizeof buffer);
  return buffer;
}

// The EVP init calls take bare pointers and read as many bytes as the cipher implies, so a short
// span would be read past its end. A 16-byte key for AES-256-GCM stops here with "key of 16 bytes,
// expected 32".
Status check_sizes(AeadAlgorithm algorithm, std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce) {
  if (key.size() != aead_key_size(algorithm))
    return Err(fmt::format("key of {} bytes, expected {}", key.size(), aead_key_size(algorithm)));
  if (nonce.size() != kAeadNonceSize) return Err(fmt::format("nonce of {} bytes, expected {}", nonce.size(), kAeadNonceSize));
  return {};
}

/// EVP counts in int; longer spans are fed in pieces. `out` null: associated data.
using Update = int (*)(EVP_CIPHER_CTX*, unsigned char*, int*, const unsigned char*, int);
// `written` advances only for text, because associated data produces no output. An empty span
// makes no call and succeeds. A 3 GiB input takes four calls: three of 1073741823 bytes and one of
// 3.
bool update_all(Update update, EVP_CIPHER_CTX* ctx, std::span<const std::uint8_t> in, std::uint8_t* out,
                std::size_t& written) {
  std::size_t pos = 0;
  while (pos < in.size()) {
    const int step = static_cast<int>(std::min<std::size_t>(in.size() - pos, INT_MAX / 2));
    int produced = 0;
    if (update(ctx, out ? out + written : nullptr, &produced, in.data() + pos, step) != 1) return false;
    pos += static_cast<std::size_t>(step);
    if (out) written += static_cast<std::size_t>(produced);
  }
  return true;
}

}  // namespace

std::size_t aead_key_size(AeadAlgorithm algorithm) { return algorithm == AeadAlgorithm::Aes128Gcm ? 16 : 32; }

Status aead_seal(AeadAlgorithm algorithm, std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                 std::span<const std::uint8_t> associated_data, std::span<const std::uint8_t> plaintext,
                 std::span<std::uint8_t> out) {
  if (Status sizes = check_sizes(algorithm, key, nonce); !sizes) return sizes;
  // The size must match exactly because the tag is placed right after the text: 100 bytes of
  // plaintext need 116, with the tag at offset 100.
  if (out.size() != plaintext.size() + kAeadTagSize) return Err(std::string("output buffer of the wrong size"));
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return Err(openssl_error("cannot allocate a cipher context"));
  std::size_t written = 0;
  int final_len = 0;
  if (EVP_EncryptInit_ex2(ctx.get(), cipher_of(algorithm), key.data(), nonce.data(), nullptr) != 1 ||
      !update_all(EVP_EncryptUpdate, ctx.get(), associated_data, nullptr, written) ||
      !update_all(EVP_EncryptUpdate, ctx.get(), plaintext, out.data(), written) ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &final_len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kAeadTagSize),
                          out.data() + plaintext.size()) != 1) {
    wipe_bytes(out.data(), out.size());
    return Err(openssl_error("the cipher refused the input"));
  }
  return {};
}

Status aead_open(AeadAlgorithm algorithm, std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                 std::span<const std::uint8_t> associated_data, std::span<const std::uint8_t> ciphertext,
                 std::span<const std::uint8_t> tag, std::span<std::uint8_t> out) {
  if (Status sizes = check_sizes(algorithm, key, nonce); !sizes) return sizes;
  if (tag.size() != kAeadTagSize) return Err(std::string("tag of the wrong size"));
  if (out.size() != ciphertext.size()) return Err(std::string("output buffer of the wrong size"));
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return Err(openssl_error("cannot allocate a cipher context"));
  std::size_t written = 0;
  int final_len = 0;
  // The final step compares the computed tag with the supplied one, so the tag has to be set
  // before it.
  if (EVP_DecryptInit_ex2(ctx.get(), cipher_of(algorithm), key.data(), nonce.data(), nullptr) != 1 ||
      !update_all(EVP_DecryptUpdate, ctx.get(), associated_data, nullptr, written) ||
      !update_all(EVP_DecryptUpdate, ctx.get(), ciphertext, out.data(), written) ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kAeadTagSize),
                          const_cast<std::uint8_t*>(tag.data())) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out.data() + written, &final_len) != 1) {
    // The update calls have already written decrypted bytes by the time the tag is compared.
    wipe_bytes(out.data(), out.size());
    ERR_clear_error();
    return Err(std::string("authentication failed"));
  }
  return {};
}

}  // namespace zelk
