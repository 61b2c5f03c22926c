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

/// Scans the literal at `start` (a digit, or '-' followed by a digit). `expression_context`
/// marks code where '-' is also subtraction: there a single dash after digits does not start a
/// date; a date needs the full shape digits-digits-digits (2024-01-15), so `10-2` stays a
/// subtraction. `scratch` is reused working storage.
NumberScan scan_number(std::string_view source, std::size_t start, bool expression_context, std::string& scratch);

}  // namespace zelk
