// A fast hash of short texts for the open-addressing tables of the data store (the flat map
// of paths, object members, the key index).
//
// Those tables hash every path and member name of a load, most of them 4 to 40 bytes. The
// library's string hash is a call into a byte-wise loop; this one is inline, reads 8 or 16
// bytes at a time and mixes them with one 64x64->128-bit multiply per 16 bytes, which leaves
// every bit of the result depending on every input byte. Both halves of the result are
// usable: the tables take their slot from the low bits and a tag from the high ones.
//
// Not seeded and not meant to resist chosen inputs; the tables it serves hold the paths of a
// source the caller compiles anyway, and a probe sequence stays linear in the worst case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace zelk {

namespace text_hash_detail {

inline constexpr std::uint64_t kMul0 = 0xa076'1d64'78bd'642full;
inline constexpr std::uint64_t kMul1 = 0xe703'7ed1'a0b4'28dbull;
inline constexpr std::uint64_t kMul2 = 0x8ebc'6af0'9c88'c6e3ull;

/// The two halves of the 128-bit product, folded: the high half carries what the low half
/// loses.
inline std::uint64_t fold_mul(std::uint64_t a, std::uint64_t b) noexcept {
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

inline std::uint64_t read8(const char* p) noexcept {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline std::uint64_t read4(const char* p) noexcept {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

/// The state `h` with the `n` bytes at `p` mixed in.
inline std::uint64_t mix_bytes(std::uint64_t h, const char* p, std::size_t n) noexcept {
  while (n > 16) {
    h = fold_mul(read8(p) ^ kMul1, read8(p + 8) ^ h);
    p += 16;
    n -= 16;
  }
  // The last 0 to 16 bytes, as two words that may overlap; every byte lands in one of them.
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  if (n >= 8) {
    a = read8(p);
    b = read8(p + n - 8);
  } else if (n >= 4) {
    a = read4(p);
    b = read4(p + n - 4);
  } else if (n > 0) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])); };
    a = (byte(0) << 16) | (byte(n >> 1) << 8) | byte(n - 1);
  }
  return fold_mul(a ^ kMul1, b ^ h);
}

}  // namespace text_hash_detail

/// The hash of `text`'s bytes; equal texts hash equal on every run.
inline std::size_t text_hash(std::string_view text) noexcept {
  using namespace text_hash_detail;
  const std::uint64_t h =
      mix_bytes(kMul0 ^ (static_cast<std::uint64_t>(text.size()) * kMul2), text.data(), text.size());
  return static_cast<std::size_t>(fold_mul(h ^ kMul0, kMul2 ^ static_cast<std::uint64_t>(text.size())));
}

}  // namespace zelk
