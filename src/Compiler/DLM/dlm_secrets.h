// Buffers for key material that are wiped when released, and the secure random source of
// keys, nonces and salts.
//
// `SecretBytes` is a byte vector whose allocator clears every block with OPENSSL_cleanse
// before giving it back, so a key leaves no copy behind on destruction, reassignment or
// growth. `SecretText` does the same for a password, whose characters may also sit inside
// the string object itself. Random bytes come straight from OpenSSL's generators (keys from the private one),
// never through the built-ins' buffered generator, which would keep a copy of what it
// handed out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>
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

/// A password: its whole buffer (inline or on the heap, stale bytes included) is wiped when
/// it is destroyed, replaced or moved from, and so is the buffer of a string moved into it.
class SecretText {
 public:
  SecretText() = default;
  SecretText(std::string&& text) noexcept : text_(std::move(text)) { wipe(text); }  // NOLINT: implicit
  SecretText(const std::string& text) : text_(text) {}                                // NOLINT: implicit
  SecretText(const char* text) : text_(text) {}                                       // NOLINT: implicit
  SecretText(const SecretText&) = default;
  SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { other.wipe(); }
  SecretText& operator=(SecretText other) noexcept {
    wipe();
    text_.swap(other.text_);
    return *this;
  }
  ~SecretText() { wipe(); }

  std::string_view view() const noexcept { return text_; }
  operator std::string_view() const noexcept { return text_; }  // NOLINT: implicit
  bool empty() const noexcept { return text_.empty(); }
  friend bool operator==(const SecretText& a, std::string_view b) noexcept { return a.text_ == b; }

 private:
  static void wipe(std::string& text) noexcept {
    wipe_bytes(text.data(), text.capacity());
    text.clear();
  }
  void wipe() noexcept { wipe(text_); }
  std::string text_;
};

/// `size` fresh key bytes.
SecretBytes random_key(std::size_t size);

}  // namespace zelk
