// The value of an ASCII hexadecimal digit, for the readers of hex escapes, colours, GUIDs and
// IPv6 addresses. Either letter case; nothing outside ASCII is a digit.
#pragma once

namespace zelk {

/// 0..15 for '0'..'9', 'a'..'f' and 'A'..'F'; -1 for any other character.
constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr bool is_hex_digit(char c) { return hex_value(c) >= 0; }

}  // namespace zelk
