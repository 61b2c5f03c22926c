// The authenticated ciphers of the AEAD encryptors, on OpenSSL 3's EVP interface:
// AES-128-GCM, AES-256-GCM (96-bit IV, 128-bit tag) and ChaCha20-Poly1305 (RFC 8439).
//
// Stateless functions over caller-provided buffers: `aead_seal` writes ciphertext then tag,
// `aead_open` writes the plaintext only when the tag verifies and otherwise wipes what it
// wrote. Key and nonce lengths are checked before any cipher call. Safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "Common/result.h"

namespace zelk {

enum class AeadAlgorithm : std::uint8_t { Aes128Gcm, Aes256Gcm, ChaCha20Poly1305 };

inline constexpr std::size_t kAeadNonceSize = 12;
inline constexpr std::size_t kAeadTagSize = 16;

/// 16 for AES-128-GCM, 32 for the others.
std::size_t aead_key_size(AeadAlgorithm algorithm);

/// Encrypts `plaintext` into `out`, which must hold plaintext.size() + kAeadTagSize bytes:
/// the ciphertext, then the tag. Fails with the cipher's error text.
Status aead_seal(AeadAlgorithm algorithm, std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                 std::span<const std::uint8_t> associated_data, std::span<const std::uint8_t> plaintext,
                 std::span<std::uint8_t> out);

/// Decrypts `ciphertext` into `out` (same size) and verifies `tag`. On any failure `out` is
/// wiped, so no unauthenticated byte survives; fails with a description.
Status aead_open(AeadAlgorithm algorithm, std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                 std::span<const std::uint8_t> associated_data, std::span<const std::uint8_t> ciphertext,
                 std::span<const std::uint8_t> tag, std::span<std::uint8_t> out);

}  // namespace zelk
