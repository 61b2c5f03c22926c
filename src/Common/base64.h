// Standard Base64 (RFC 4648, alphabet A-Z a-z 0-9 "+" "/", "=" padding) in both directions.
//
// Decoding is strict: the length must be a multiple of four, padding is required and may
// only end the text, and the bits a final character carries beyond the last byte must be
// zero, so every byte sequence has exactly one accepted text.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Common/result.h"

namespace zelk {

/// The value of a Base64 digit (A-Z a-z 0-9 "+" "/"): 0..63; -1 for any other character,
/// the padding "=" included.
constexpr int base64_digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

/// The padded Base64 text of `bytes`.
std::string base64_encode(std::span<const std::uint8_t> bytes);

/// The bytes of a padded Base64 text, or a description of the first fault found, such as
/// "invalid character '!' at offset 3".
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace zelk
