// The compiled binary form of a resolved script: the container (header, section payloads,
// offset table, SHA-256 trailer), its identifiers and limits, and the little-endian byte
// writer and bounded reader that the packer and the unpacker share.
//
// Layout of an image of N sections, T the table position:
//   0       16 bytes   header: "KLEZ", version 1.0.0, flags, N (u32), T (u32)
//   16      T - 16     section payloads, back to back, in table order
//   T       12 x N     offset table: id (u32), offset (u32), length (u32) per section
//   T+12N   32         SHA-256 of every byte before it
// Every integer and float is little-endian on any host; there is no padding anywhere.
//
// What this file is not: it knows nothing of the syntax tree (value_encoder.h,
// value_decoder.h, binary_packer.h, binary_unpacker.h do).
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ErrorManager/error_records.h"

namespace zelk {

inline constexpr std::array<std::uint8_t, 4> kBinaryMagic = {'K', 'L', 'E', 'Z'};
/// The only version the writer writes; the reader accepts any minor and patch of major 1.
inline constexpr std::uint8_t kBinaryVersionMajor = 1;
inline constexpr std::uint8_t kBinaryVersionMinor = 0;
inline constexpr std::uint8_t kBinaryVersionPatch = 0;

inline constexpr std::size_t kHeaderSize = 16;
inline constexpr std::size_t kOffsetEntrySize = 12;
inline constexpr std::size_t kDigestSize = 32;
/// Header and trailer: the image of a script with no section.
inline constexpr std::size_t MIN_BINARY_SIZE = kHeaderSize + kDigestSize;
/// Offsets, lengths and counts are 32-bit fields, and the reader takes them as signed: a
/// larger image would wrap them into nonsense.
inline constexpr std::uint64_t kMaxImageBytes = 0x7FFF'FFFF;
/// Section id, payload length and item count at the head of every payload.
inline constexpr std::size_t kPayloadPrefixSize = 12;

// Limits on values. A reader must be able to refuse what a hostile image declares before
// it allocates for it, and the writer refuses to produce what the reader would refuse.
/// Bytes of a string value, blob text, regex pattern or enum name: large texts belong in
/// files of their own, not inside one configuration value.
inline constexpr std::uint64_t MAX_STRING_LENGTH = 1'048'576;
/// Elements of one array.
inline constexpr std::uint64_t MAX_ARRAY_COUNT = 1'048'576;
/// Properties of one object.
inline constexpr std::uint64_t MAX_OBJECT_PROPERTIES = 100'000;
/// Arrays, objects and tuples nested in one another. Also bounds the recursion of the
/// value encoder and decoder, whatever the input.
inline constexpr std::uint64_t MAX_NESTING_DEPTH = 5;

enum class SectionId : std::uint32_t { Config = 1, Enums = 2, Data = 3, Security = 4, Imports = 5 };

/// Header flag bits; the flags byte is the OR over the sections in the table.
namespace SectionFlags {
inline constexpr std::uint8_t NONE = 0x00;
inline constexpr std::uint8_t CONFIG = 0x01;
inline constexpr std::uint8_t ENUMS = 0x02;
inline constexpr std::uint8_t DATA = 0x04;
inline constexpr std::uint8_t SECURITY = 0x08;
inline constexpr std::uint8_t IMPORTS = 0x10;
/// Bit 0x20 has no name; the reader drops it.
inline constexpr std::uint8_t RESERVED_6 = 0x40;
inline constexpr std::uint8_t RESERVED_7 = 0x80;
inline constexpr std::uint8_t KNOWN_MASK = 0xDF;
}  // namespace SectionFlags

/// The flag bit the writer sets for a table entry of id `id` (any unknown id: IMPORTS).
std::uint8_t section_flag(std::uint32_t id);
/// "@CONFIG", "@ENUMS", "@DATA", "@SECURITY", any other id "@IMPORTS".
std::string_view section_label(std::uint32_t id);
/// "Config", "Enums", "Data", "Security", any other id "Imports".
std::string_view section_name(std::uint32_t id);
/// "SectionFlags(CONFIG | DATA)", "SectionFlags(0x0)".
std::string flags_text(std::uint8_t flags);

enum class BinaryValueTag : std::uint8_t {
  Int = 1,
  Long = 2,
  Float = 3,
  Double = 4,
  String = 5,
  Bool = 6,
  Null = 7,
  Array = 8,
  Object = 9,
  Date = 10,
  Timestamp = 11,
  HexColor = 12,
  Tuple = 13,
  Blob = 14,
  Regex = 15,
  Enum = 16,
  InvalidType = 0xFF,
};

enum class BlobEncoding : std::uint8_t { Base64 = 1, Base32 = 2, Hex = 3, Raw = 4, Auto = 0xFF };
/// "Base64", "Base32", "Hex", "Raw", "Auto".
std::string_view to_string(BlobEncoding encoding);

/// Date and Timestamp values count 100-nanosecond ticks from the Unix epoch.
inline constexpr std::int64_t kTicksPerSecond = 10'000'000;
inline constexpr std::int64_t kTicksPerDay = 86'400 * kTicksPerSecond;

/// Values written or read per type, indexed by tag (1..16); slot 0 counts "invalid".
struct TypeCounts {
  std::array<std::uint64_t, 17> by_tag{};

  void count(BinaryValueTag tag) { ++by_tag[tag == BinaryValueTag::InvalidType ? 0 : static_cast<std::size_t>(tag)]; }
  TypeCounts& operator+=(const TypeCounts& other);
  /// By type name ("int", "long", ..., "enum", "invalid"), only the non-zero counts.
  std::map<std::string, std::uint64_t> by_name() const;
};

/// "int", "long", "float", "double", "string", "bool", "null", "array", "object", "date",
/// "timestamp", "hex", "tuple", "blob", "regex", "enum"; anything else "invalid".
std::string_view type_name(BinaryValueTag tag);

struct BinaryHeader {
  std::array<std::uint8_t, 4> magic = kBinaryMagic;
  std::uint8_t major = kBinaryVersionMajor;
  std::uint8_t minor = kBinaryVersionMinor;
  std::uint8_t patch = kBinaryVersionPatch;
  std::uint8_t flags = SectionFlags::NONE;
  /// As the reader sees them: signed; the writer never writes a negative one.
  std::int32_t section_count = 0;
  std::int64_t table_position = kHeaderSize;

  /// "ZELK Binary Header v1.0.0 (Sections: 2, Flags: SectionFlags(CONFIG | DATA))".
  std::string to_string() const;
};

struct OffsetEntry {
  std::uint32_t section_id = 0;
  /// Absolute from byte 0 of the image; signed to the reader.
  std::int64_t offset = 0;
  std::int64_t length = 0;

  /// "@DATA: Offset=16, Length=40".
  std::string to_string() const;
};

/// SHA-256 (FIPS 180-4) of `bytes`.
std::array<std::uint8_t, kDigestSize> sha256(std::span<const std::uint8_t> bytes);

/// Appends little-endian fields to a byte buffer.
class ByteWriter {
 public:
  explicit ByteWriter(std::vector<std::uint8_t>& out) : out_(out) {}

  void u8(std::uint8_t v) { out_.push_back(v); }
  void u32(std::uint32_t v) { put(v); }
  void i32(std::int32_t v) { put(static_cast<std::uint32_t>(v)); }
  void i64(std::int64_t v) { put(static_cast<std::uint64_t>(v)); }
  void f32(float v) { put(std::bit_cast<std::uint32_t>(v)); }
  void f64(double v) { put(std::bit_cast<std::uint64_t>(v)); }
  void bytes(std::string_view s) { out_.insert(out_.end(), s.begin(), s.end()); }
  /// u32 byte length, then the bytes. Callers check the length first where it is limited;
  /// names and keys longer than 4 GiB cannot come from a source the front end accepts.
  void string(std::string_view s) {
    u32(static_cast<std::uint32_t>(s.size()));
    bytes(s);
  }
  /// Overwrites the u32 at `position`.
  void patch_u32(std::size_t position, std::uint32_t v);
  std::size_t size() const { return out_.size(); }

 private:
  template <class U>
  void put(U v) {
    const std::size_t at = out_.size();
    out_.resize(at + sizeof(U));
    for (std::size_t i = 0; i < sizeof(U); ++i) out_[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  std::vector<std::uint8_t>& out_;
};

/// The short-read text of every bounded read.
inline constexpr std::string_view kShortRead = "failed to fill whole buffer";

/// Reads little-endian fields from a slice; no read ever leaves it. A failed read returns
/// false (or nullopt) and leaves the position unchanged.
class ByteCursor {
 public:
  explicit ByteCursor(std::span<const std::uint8_t> data) : data_(data) {}

  std::size_t remaining() const { return data_.size() - pos_; }
  std::size_t position() const { return pos_; }

  bool u8(std::uint8_t& v) {
    if (remaining() < 1) return false;
    v = data_[pos_++];
    return true;
  }
  bool u32(std::uint32_t& v) { return get(v); }
  bool i32(std::int32_t& v) {
    std::uint32_t u;
    if (!get(u)) return false;
    v = static_cast<std::int32_t>(u);
    return true;
  }
  bool i64(std::int64_t& v) {
    std::uint64_t u;
    if (!get(u)) return false;
    v = static_cast<std::int64_t>(u);
    return true;
  }
  bool f32(float& v) {
    std::uint32_t u;
    if (!get(u)) return false;
    v = std::bit_cast<float>(u);
    return true;
  }
  bool f64(double& v) {
    std::uint64_t u;
    if (!get(u)) return false;
    v = std::bit_cast<double>(u);
    return true;
  }
  bool skip(std::size_t n) {
    if (remaining() < n) return false;
    pos_ += n;
    return true;
  }
  /// A view of the next `n` bytes, which are consumed.
  std::optional<std::string_view> take(std::size_t n) {
    if (remaining() < n) return std::nullopt;
    std::string_view s(reinterpret_cast<const char*>(data_.data() + pos_), n);
    pos_ += n;
    return s;
  }

 private:
  template <class U>
  bool get(U& v) {
    if (remaining() < sizeof(U)) return false;
    U r = 0;
    for (std::size_t i = 0; i < sizeof(U); ++i) r |= static_cast<U>(data_[pos_ + i]) << (8 * i);
    v = r;
    pos_ += sizeof(U);
    return true;
  }
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

/// Null when `text` is valid UTF-8; else "invalid utf-8 sequence of {} bytes from index {}"
/// or "incomplete utf-8 byte sequence from index {}".
std::optional<std::string> utf8_error(std::string_view text);

}  // namespace zelk
