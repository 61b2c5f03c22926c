// Conversions between number widths that are defined for every input. A plain cast of a
// float that lies outside the target's range is undefined behaviour in C++; these saturate
// or round instead, the same way on every platform.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace zelk {

/// Truncation toward zero, saturating at the ends of I's range; NaN gives 0.
template <class I, class F>
I truncate_saturating(F value) {
  static_assert(std::is_integral_v<I> && std::is_signed_v<I> && std::is_floating_point_v<F>);
  if (std::isnan(value)) return 0;
  // 2^(bits-1), exact in every float type.
  constexpr F kLimit = -static_cast<F>(std::numeric_limits<I>::min());
  if (value >= kLimit) return std::numeric_limits<I>::max();
  if (value <= -kLimit) return std::numeric_limits<I>::min();
  return static_cast<I>(value);
}

/// The nearest float, as IEEE rounding gives it: beyond the largest float by half a step or
/// more is an infinity of the same sign.
inline float narrow_to_float(double value) {
  constexpr double kMax = std::numeric_limits<float>::max();
  if (std::isfinite(value) && std::fabs(value) > kMax) {
    constexpr double kOverflowAt = 0x1.ffffffp127;  // the midpoint between max and 2^128
    float magnitude = std::fabs(value) >= kOverflowAt ? std::numeric_limits<float>::infinity()
                                                      : std::numeric_limits<float>::max();
    return value < 0 ? -magnitude : magnitude;
  }
  return static_cast<float>(value);
}

/// `n`, or the largest 32-bit count when it is larger: a line or a column kept in a record
/// that holds them in 32 bits.
inline std::uint32_t clamp_to_u32(std::size_t n) {
  constexpr std::size_t kMax = std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(n < kMax ? n : kMax);
}

}  // namespace zelk
