// The random numbers of the built-ins: drawn from OpenSSL's cryptographically secure
// generator, which seeds itself from the operating system. Draws are not reproducible and no
// seed can be given.
//
// Thread-safety: each thread has its own generator; nothing is shared.
#pragma once

#include <cstdint>
#include <span>

namespace zelk {

std::uint32_t random_u32();
std::uint64_t random_u64();
/// Uniform in [0, bound) without modulo bias; `bound` must be at least 1.
std::uint64_t random_below(std::uint64_t bound);
/// Uniform in [low, high], both included, `low` <= `high`; the full 64-bit range is allowed.
std::int64_t random_between(std::int64_t low, std::int64_t high);
/// k x 2^-53 for a random 53-bit k: [0, 1), never 1.
double random_unit_double();
/// k x 2^-24 for a random 24-bit k: [0, 1), never 1.
float random_unit_float();
/// Fills `out` with random bytes.
void random_fill(std::span<std::uint8_t> out);
/// Fills `out` (a few bytes) from the same generator and tells whether it could: false when
/// the operating system's random source fails, where `random_fill` stops the process.
bool try_random_fill(std::span<std::uint8_t> out);

}  // namespace zelk
