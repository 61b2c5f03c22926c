/*
 * Turns bytes into padded Base64 text and back. The encoder packs three bytes into 24 bits and
 * cuts them into four digits; the decoder shifts digits into an accumulator and takes a byte out
 * as soon as eight bits are there, so what remains at the end shows whether unused bits were set.
 */
#include "Common/base64.h"

#include <fmt/format.h>

namespace zelk {

namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// A printable character as itself, any other byte as its code.
std::string shown(char c) {
  auto b = static_cast<unsigned char>(c);
  if (b >= 0x20 && b < 0x7F) return fmt::format("'{}'", c);
  return fmt::format("byte 0x{:02x}", b);
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out.push_back(ALPHABET[(v >> 18) & 63]);
    out.push_back(ALPHABET[(v >> 12) & 63]);
    out.push_back(ALPHABET[(v >> 6) & 63]);
    out.push_back(ALPHABET[v & 63]);
  }
  std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // The byte 0x4D alone gives the digits 19 and 16, so its text is `TQ==`.
    std::uint32_t v = bytes[i] << 16;
    if (rest == 2) v |= bytes[i + 1] << 8;
    out.push_back(ALPHABET[(v >> 18) & 63]);
    out.push_back(ALPHABET[(v >> 12) & 63]);
    out.push_back(rest == 2 ? ALPHABET[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) {
    return Err(fmt::format("length {} is not a multiple of 4", text.size()));
  }
  std::size_t padding = 0;
  // The length is a multiple of four here, so a text that is not empty has a character before the
  // last.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  const std::size_t data_end = text.size() - padding;

  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data_end; ++i) {
    int d = base64_digit(text[i]);
    if (d < 0) {
      if (text[i] == '=') return Err(fmt::format("padding '=' inside the data at offset {}", i));
      return Err(fmt::format("invalid character {} at offset {}", shown(text[i]), i));
    }
    acc = (acc << 6) | static_cast<std::uint32_t>(d);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  // One "=" leaves 2 spare bits, two leave 4; they must be zero.
  if (acc != 0) {
    // `TR==` leaves 1 in its four spare bits and is refused at offset 1; `TQ==` leaves 0. A
    // nonzero `acc` means a digit was read, so `data_end - 1` does not wrap.
    return Err(fmt::format("the last character at offset {} has unused bits set", data_end - 1));
  }
  return out;
}

}  // namespace zelk
