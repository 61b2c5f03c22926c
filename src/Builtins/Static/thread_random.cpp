#include "Builtins/Static/thread_random.h"

#include <openssl/rand.h>

#include <array>
#include <cstdlib>
#include <cstring>

namespace zelk {

namespace {

// OpenSSL's per-thread DRBG (seeded from the operating system) does the cryptography; a
// small per-thread buffer amortises the call over many draws.
class BufferedRandom {
 public:
  std::uint32_t next_u32() {
    if (position_ + sizeof(std::uint32_t) > buffer_.size()) refill();
    std::uint32_t v;
    std::memcpy(&v, buffer_.data() + position_, sizeof v);
    position_ += sizeof v;
    return v;
  }

 private:
  void refill() {
    // Without a working random source nothing here may go on guessing: stop the process
    // rather than hand out predictable numbers.
    if (RAND_bytes(buffer_.data(), static_cast<int>(buffer_.size())) != 1) std::abort();
    position_ = 0;
  }

  std::array<unsigned char, 256> buffer_{};
  std::size_t position_ = 256;  // empty: the first draw fills
};

BufferedRandom& generator() {
  thread_local BufferedRandom instance;
  return instance;
}

}  // namespace

std::uint32_t random_u32() { return generator().next_u32(); }

std::uint64_t random_u64() {
  std::uint64_t high = random_u32();
  return (high << 32) | random_u32();
}

std::uint64_t random_below(std::uint64_t bound) {
  // Reject the short top slice that would make some results more likely.
  const std::uint64_t threshold = (0 - bound) % bound;
  for (;;) {
    std::uint64_t x = random_u64();
    if (x >= threshold) return x % bound;
  }
}

std::int64_t random_between(std::int64_t low, std::int64_t high) {
  const std::uint64_t span = static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low);
  const std::uint64_t offset = span == UINT64_MAX ? random_u64() : random_below(span + 1);
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(low) + offset);
}

double random_unit_double() {
  return static_cast<double>(random_u64() >> 11) * 0x1.0p-53;
}

float random_unit_float() { return static_cast<float>(random_u32() >> 8) * 0x1.0p-24f; }

void random_fill(std::span<std::uint8_t> out) {
  std::size_t i = 0;
  while (i < out.size()) {
    std::uint32_t word = random_u32();
    for (int b = 0; b < 4 && i < out.size(); ++b) out[i++] = static_cast<std::uint8_t>(word >> (8 * b));
  }
}

bool try_random_fill(std::span<std::uint8_t> out) {
  return out.empty() || RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

}  // namespace zelk
