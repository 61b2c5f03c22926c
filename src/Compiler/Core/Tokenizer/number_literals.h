// The number scanner: one left-to-right pass over a literal that starts with a digit (or with
// '-' and a digit) decides between Integer, Long, Float, Double, ScientificNotation, Date and
// Timestamp; "0x" and "0b" start hex and binary integers.
//
// It is a pure function of the text: it reports nothing and touches no shared state. The
// lexer turns a failure into its error report and best-effort token. A literal never spans a
// line, so the caller advances the column by the bytes consumed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Compiler/Core/Tokenizer/token.h"

namespace zelk {

enum class NumberError : std::uint8_t {
  None,
  /// A decimal text that does not convert (1e, 1e+, beyond the 64-bit range).
  InvalidDecimal,
  /// "0x" without hex digits.
  EmptyHex,
  /// Hex digits beyond the signed 64-bit range.
  InvalidHex,
  /// "0b" without binary digits.
  EmptyBinary,
  /// Binary digits beyond the signed 64-bit range.
  InvalidBinary,
};

struct NumberScan {
  /// The token when `error` is None. Date and Timestamp texts view the source, or `scratch`
  /// when `text_in_scratch` is set (underscores were removed); the caller must store those.
  TokenType token;
  NumberError error = NumberError::None;
  /// For errors: the text the messages quote (decimal text, or hex/binary digit text).
  /// Views the source or `scratch` as `text_in_scratch` says.
  std::string_view text;
  bool text_in_scratch = false;
  /// Byte offset just after the literal (and after a consumed suffix).
  std::size_t end = 0;
};

namespace number_detail {
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_ident_byte(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
/// Bytes after a plain literal that could make the full scanner read it differently: more
/// digits, a separator, a fraction or exponent, a date's dash, a suffix, the 'x' and 'b' of
/// "0x" and "0b".
struct ContinuesTable {
  bool v[256];
  constexpr ContinuesTable() : v{} {
    for (char c : {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '_', '.', 'e', 'E', '-', 'f', 'F', 'l', 'L', 'x',
                   'X', 'b', 'B'}) {
      v[static_cast<unsigned char>(c)] = true;
    }
  }
};
inline constexpr ContinuesTable kContinues{};
/// Powers of ten a double holds exactly.
inline constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                          1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
}  // namespace number_detail

/// The common literals without a conversion call: up to nine digits, after an optional '-',
/// then a fraction (fifteen significant digits at most) and an exponent of up to two digits,
/// or an 'L' suffix on an integer. Writes exactly the token that `scan_number` gives into
/// `token` and the offset after it into `stop`, or declines (false, nothing written) whenever
/// the literal is anything else or the byte after it could change how `scan_number` reads it.
/// `start` holds a digit, or '-' and a digit, and lies before `end`.
///
/// A double is the exact integer of its digits multiplied or divided by an exact power of
/// ten: one correctly rounded operation on two exact operands, so the same double that a
/// correctly rounding conversion of the text gives.
inline bool scan_plain_number(const char* data, std::size_t start, std::size_t end, TokenType& token,
                              std::size_t& stop) {
  using namespace number_detail;
  constexpr std::size_t kMaxIntegerDigits = 9;       // always fits a signed 32-bit integer
  constexpr std::size_t kMaxSignificantDigits = 15;  // below 2^53: exact in a double
  constexpr std::size_t kMaxExponentDigits = 2;
  constexpr int kMaxExactPower = 22;
  std::size_t q = start;
  const bool negative = data[q] == '-';
  if (negative) ++q;
  const std::size_t first = q;
  std::uint64_t mantissa = 0;
  while (q < end && q - first < kMaxIntegerDigits && is_digit(data[q])) mantissa = mantissa * 10 + (data[q++] - '0');
  const std::size_t integer_digits = q - first;
  if (integer_digits == 0) return false;
  bool fraction = false, exponent = false;
  int power = 0;  // the value is mantissa * 10^power
  if (q + 1 < end && data[q] == '.' && is_digit(data[q + 1])) {
    fraction = true;
    const std::size_t fraction_start = ++q;
    const std::size_t limit = kMaxSignificantDigits - integer_digits;
    while (q < end && q - fraction_start < limit && is_digit(data[q])) mantissa = mantissa * 10 + (data[q++] - '0');
    power = -static_cast<int>(q - fraction_start);
  }
  if (q < end && (data[q] == 'e' || data[q] == 'E')) {
    std::size_t k = q + 1;
    const bool minus = k < end && data[k] == '-';
    if (k < end && (data[k] == '+' || data[k] == '-')) ++k;
    const std::size_t digits_start = k;
    int value = 0;
    while (k < end && k - digits_start < kMaxExponentDigits && is_digit(data[k])) {
      value = value * 10 + (data[k++] - '0');
    }
    if (k == digits_start) return false;  // "1e" without digits: the full scanner reports it
    exponent = true;
    power += minus ? -value : value;
    q = k;
  }
  if (q < end) {
    const char after = data[q];
    if (!fraction && !exponent && (after == 'l' || after == 'L')) {
      if (q + 1 < end && is_ident_byte(data[q + 1])) return false;
      const auto value = static_cast<std::int64_t>(mantissa);
      token = TokenType::long_(negative ? -value : value);
      stop = q + 1;
      return true;
    }
    if (kContinues.v[static_cast<unsigned char>(after)]) return false;
  }
  if (!fraction && !exponent) {
    const auto value = static_cast<std::int32_t>(mantissa);
    token = TokenType::integer(negative ? -value : value);
  } else {
    if (power < -kMaxExactPower || power > kMaxExactPower) return false;
    double d = static_cast<double>(mantissa);
    d = power < 0 ? d / kExactPowers[-power] : d * kExactPowers[power];
    if (negative) d = -d;
    token = exponent ? TokenType::scientific(d) : TokenType::double_(d);
  }
  stop = q;
  return true;
}

/// Scans the literal at `start` (a digit, or '-' followed by a digit). `expression_context`
/// marks code where '-' is also subtraction: there a single dash after digits does not start a
/// date; a date needs the full shape digits-digits-digits (2024-01-15), so `10-2` stays a
/// subtraction. `scratch` is reused working storage.
NumberScan scan_number(std::string_view source, std::size_t start, bool expression_context, std::string& scratch);

}  // namespace zelk
