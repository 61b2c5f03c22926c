// LEB128 numbers: seven bits a byte, low bits first, the top bit set on every byte but the
// last. The store writes the lengths of long keys and the key index its distances so.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelk::leb128 {

/// The bytes `n` takes.
constexpr std::size_t size_of(std::uint64_t n) noexcept {
  std::size_t bytes = 1;
  for (; n >= 0x80; n >>= 7) ++bytes;
  return bytes;
}

/// Writes `n` at `at` (room for size_of(n) bytes); returns the bytes written.
inline std::size_t write(unsigned char* at, std::uint64_t n) noexcept {
  std::size_t bytes = 0;
  for (; n >= 0x80; n >>= 7) at[bytes++] = static_cast<unsigned char>(n | 0x80);
  at[bytes++] = static_cast<unsigned char>(n);
  return bytes;
}

/// Reads the number at `at` and moves `at` past it.
inline std::uint64_t read(const unsigned char*& at) noexcept {
  std::uint64_t n = 0;
  for (unsigned shift = 0;; shift += 7) {
    const unsigned char byte = *at++;
    n |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) return n;
  }
}

}  // namespace zelk::leb128
