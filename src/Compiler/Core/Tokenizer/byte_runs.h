// Byte classes of the lexer's hot loops, sixteen bytes at a time.
//
// Each function reads exactly sixteen bytes at `p` and answers with a 16-bit mask whose bit i
// is set when byte i belongs to the class; the caller guarantees that the sixteen bytes are
// inside the source (near its end it scans byte by byte instead). One block of compares
// replaces a loop whose exit, at a length that differs from token to token, the branch
// predictor keeps missing; it pays for names and strings, not for the byte or three of white
// space between tokens. x86-64 always has SSE2; elsewhere a plain loop gives the same masks.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zelk::byte_runs {

/// Bytes per block.
inline constexpr unsigned kBlock = 16;

/// Index of the first clear bit of a block mask: the length of the run at the block's start,
/// kBlock when the whole block belongs to the class.
inline unsigned run_length(unsigned mask) {
  return static_cast<unsigned>(__builtin_ctz(~mask | (1u << kBlock)));
}

#if defined(__SSE2__)

namespace detail {
inline __m128i load(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i eq(__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); }
/// Bytes in [lo, lo + count): shifted so that the range starts at -128, then one signed compare.
inline __m128i in_range(__m128i v, unsigned char lo, unsigned char count) {
  const __m128i shifted = _mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(0x80 - lo)));
  return _mm_cmplt_epi8(shifted, _mm_set1_epi8(static_cast<char>(0x80 + count)));
}
inline unsigned mask(__m128i v) { return static_cast<unsigned>(_mm_movemask_epi8(v)); }
}  // namespace detail

/// ASCII letters, digits and '_'.
inline unsigned identifier_bytes(const char* p) {
  const __m128i v = detail::load(p);
  const __m128i lower = _mm_or_si128(v, _mm_set1_epi8(0x20));  // folds 'A'-'Z' onto 'a'-'z'
  const __m128i hit = _mm_or_si128(_mm_or_si128(detail::in_range(lower, 'a', 26), detail::in_range(v, '0', 10)),
                                   detail::eq(v, '_'));
  return detail::mask(hit);
}

/// The bytes that end the plain run of a quoted string: either quote, backslash, newline.
inline unsigned string_stop_bytes(const char* p) {
  const __m128i v = detail::load(p);
  return detail::mask(_mm_or_si128(_mm_or_si128(detail::eq(v, '"'), detail::eq(v, '\'')),
                                   _mm_or_si128(detail::eq(v, '\\'), detail::eq(v, '\n'))));
}

#else

namespace detail {
template <class Test>
unsigned block_mask(const char* p, Test test) {
  unsigned m = 0;
  for (unsigned i = 0; i < kBlock; ++i) m |= static_cast<unsigned>(test(static_cast<unsigned char>(p[i]))) << i;
  return m;
}
}  // namespace detail

inline unsigned identifier_bytes(const char* p) {
  return detail::block_mask(p, [](unsigned char c) {
    const unsigned char lower = c | 0x20;
    return (lower >= 'a' && lower <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

inline unsigned string_stop_bytes(const char* p) {
  return detail::block_mask(p, [](unsigned char c) { return c == '"' || c == '\'' || c == '\\' || c == '\n'; });
}

#endif

}  // namespace zelk::byte_runs
