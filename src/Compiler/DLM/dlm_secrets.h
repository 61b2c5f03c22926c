// Buffers for key material that are wiped when released, and the secure random source of
// keys, nonces and salts.
//
// `SecretBytes` is a byte vector whose allocator clears every block with OPENSSL_cleanse
// before giving it back, so a key leaves no copy behind on destruction, reassignment or
// growth. Random bytes come straight from OpenSSL's generators (keys from the private one),
// never through the built-ins' buffered generator, which would keep a copy of what it
// handed out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <vector>

namespace zelk {

/// Clears `size` bytes at `data` in a way the compiler may not optimise away.
void wipe_bytes(void* data, std::size_t size) noexcept;

template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() noexcept = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}  // NOLINT: rebinding is implicit
  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept {
    wipe_bytes(p, n * sizeof(T));
    ::operator delete(p);
  }
  template <class U>
  friend bool operator==(const WipingAllocator&, const WipingAllocator<U>&) noexcept {
    return true;
  }
};

using SecretBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

/// Fills `out` with bytes for keys (OpenSSL's private generator).
void fill_key_random(std::span<std::uint8_t> out);
/// Fills `out` with bytes for nonces and salts (OpenSSL's public generator).
void fill_public_random(std::span<std::uint8_t> out);

/// `size` fresh key bytes.
SecretBytes random_key(std::size_t size);

}  // namespace zelk
