/*
 * Turns the numbers of the binary format into readable names, hashes an image, overwrites fields
 * already written and checks text for valid UTF-8. The three section lookups share one fallback,
 * so an id outside 1 to 4 reads as imports in its flag, label and name alike. The header and
 * offset entry texts are built on those lookups. No state is kept between calls.
 */
#include "Compiler/Core/BinarySerialization/binary_format.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <cassert>
#include <memory>

namespace zelk {

std::uint8_t section_flag(std::uint32_t id) {
  switch (id) {
    case 1: return SectionFlags::CONFIG;
    case 2: return SectionFlags::ENUMS;
    case 3: return SectionFlags::DATA;
    case 4: return SectionFlags::SECURITY;
    default: return SectionFlags::IMPORTS;
  }
}

std::string_view section_label(std::uint32_t id) {
  switch (id) {
    case 1: return "@CONFIG";
    case 2: return "@ENUMS";
    case 3: return "@DATA";
    case 4: return "@SECURITY";
    default: return "@IMPORTS";
  }
}

std::string_view section_name(std::uint32_t id) {
  switch (id) {
    case 1: return "Config";
    case 2: return "Enums";
    case 3: return "Data";
    case 4: return "Security";
    default: return "Imports";
  }
}

std::string flags_text(std::uint8_t flags) {
  // Rows stand in ascending bit order, which is the order the names are printed in. Bits without a
  // row stay in rest and come last as hex: 0x25 gives SectionFlags(CONFIG | DATA | 0x20).
  static constexpr std::pair<std::uint8_t, std::string_view> kNames[] = {
      {SectionFlags::CONFIG, "CONFIG"},         {SectionFlags::ENUMS, "ENUMS"},
      {SectionFlags::DATA, "DATA"},             {SectionFlags::SECURITY, "SECURITY"},
      {SectionFlags::IMPORTS, "IMPORTS"},       {SectionFlags::RESERVED_6, "RESERVED_6"},
      {SectionFlags::RESERVED_7, "RESERVED_7"},
  };
  std::string out = "SectionFlags(";
  if (flags == 0) return out + "0x0)";
  bool first = true;
  std::uint8_t rest = flags;
  for (const auto& [bit, name] : kNames) {
    if ((flags & bit) == 0) continue;
    if (!first) out += " | ";
    out += name;
    first = false;
    rest = static_cast<std::uint8_t>(rest & ~bit);
  }
  if (rest != 0) out += fmt::format("{}0x{:x}", first ? "" : " | ", rest);
  return out + ")";
}

std::string_view to_string(BlobEncoding encoding) {
  switch (encoding) {
    case BlobEncoding::Base64: return "Base64";
    case BlobEncoding::Base32: return "Base32";
    case BlobEncoding::Hex: return "Hex";
    case BlobEncoding::Raw: return "Raw";
    case BlobEncoding::Auto: return "Auto";
  }
  // Reached when the byte holds a value that is no enumerator, such as one cast from a raw number.
  return "Auto";
}

std::string_view type_name(BinaryValueTag tag) {
  switch (tag) {
    case BinaryValueTag::Int: return "int";
    case BinaryValueTag::Long: return "long";
    case BinaryValueTag::Float: return "float";
    case BinaryValueTag::Double: return "double";
    case BinaryValueTag::String: return "string";
    case BinaryValueTag::Bool: return "bool";
    case BinaryValueTag::Null: return "null";
    case BinaryValueTag::Array: return "array";
    case BinaryValueTag::Object: return "object";
    case BinaryValueTag::Date: return "date";
    case BinaryValueTag::Timestamp: return "timestamp";
    case BinaryValueTag::HexColor: return "hex";
    case BinaryValueTag::Tuple: return "tuple";
    case BinaryValueTag::Blob: return "blob";
    case BinaryValueTag::Regex: return "regex";
    case BinaryValueTag::Enum: return "enum";
    case BinaryValueTag::InvalidType: return "invalid";
  }
  return "invalid";
}

TypeCounts& TypeCounts::operator+=(const TypeCounts& other) {
  for (std::size_t i = 0; i < by_tag.size(); ++i) by_tag[i] += other.by_tag[i];
  return *this;
}

std::map<std::string, std::uint64_t> TypeCounts::by_name() const {
  std::map<std::string, std::uint64_t> out;
  for (std::size_t i = 0; i < by_tag.size(); ++i) {
    if (by_tag[i] == 0) continue;
    // count() files InvalidType under slot 0, because its value 0xFF lies past the 17 slots. This
    // turns the slot back into its tag, since 0 itself is no enumerator.
    auto tag = i == 0 ? BinaryValueTag::InvalidType : static_cast<BinaryValueTag>(i);
    out.emplace(type_name(tag), by_tag[i]);
  }
  return out;
}

std::string BinaryHeader::to_string() const {
  return fmt::format("ZELK Binary Header v{}.{}.{} (Sections: {}, Flags: {})", major, minor, patch, section_count,
                     flags_text(flags));
}

std::string OffsetEntry::to_string() const {
  return fmt::format("{}: Offset={}, Length={}", section_label(section_id), offset, length);
}

std::array<std::uint8_t, kDigestSize> sha256(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, kDigestSize> digest{};
  unsigned int size = 0;
  // One-shot digest; it fails only when the library cannot allocate, which leaves an
  // all-zero digest that no real image matches.
  const bool ok = EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr) == 1;
  assert(!ok || size == kDigestSize);
  (void)ok;
  return digest;
}

// The four bytes must already have been written, because this never grows the buffer. The low byte
// goes first: 0x01020304 is stored as 04 03 02 01.
void ByteWriter::patch_u32(std::size_t position, std::uint32_t v) {
  assert(position + 4 <= out_.size());
  for (std::size_t i = 0; i < 4; ++i) out_[position + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::optional<std::string> utf8_error(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    // ASCII runs, eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t word;
      // memcpy reads the word without asking for an aligned address.
      std::memcpy(&word, s + i, 8);
      // Tests the top bit of all eight bytes at once, so the host's byte order does not matter. On
      // a hit i stays at the start of the word, and the code below steps over its leading ASCII
      // bytes.
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    const unsigned char b0 = s[i];
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    // The width the first byte announces and the range its second byte must lie in (which
    // excludes overlong forms, surrogates and code points past U+10FFFF).
    std::size_t width = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      width = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      width = 3;
      // E0 80 to E0 9F would spell code points below U+0800, which fit in two bytes.
      if (b0 == 0xE0) lo = 0xA0;
      // ED A0 and up would reach the surrogates, U+D800 to U+DFFF.
      if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      width = 4;
      // F0 90 80 80 is U+10000, the first code point that needs four bytes.
      if (b0 == 0xF0) lo = 0x90;
      // F4 8F BF BF is U+10FFFF, the last code point there is.
      if (b0 == 0xF4) hi = 0x8F;
    } else {
      // Taken for a stray continuation byte (80 to BF), for C0 and C1, and for F5 to FF.
      return fmt::format("invalid utf-8 sequence of 1 bytes from index {}", i);
    }
    for (std::size_t k = 1; k < width; ++k) {
      // The end is tested before each byte, so a fault ahead of the cut wins: E2 82 at the end of
      // the text is incomplete, while E2 28 is invalid after 1 byte.
      if (i + k >= n) return fmt::format("incomplete utf-8 byte sequence from index {}", i);
      const unsigned char b = s[i + k];
      const bool fits = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
      if (!fits) return fmt::format("invalid utf-8 sequence of {} bytes from index {}", k, i);
    }
    i += width;
  }
  return std::nullopt;
}

}  // namespace zelk
