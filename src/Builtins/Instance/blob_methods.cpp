// The methods of Blob values: size, mimeType, toHex, isValid, slice and toBytes.
//
// A Blob keeps the Base64 text it was written with; every method but isValid decodes it
// afresh and fails when it does not decode. The methods take no argument check of their
// own kind: they test the receiver (and slice its indices) themselves, so a direct call
// with a wrong receiver gets a message naming it.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "Builtins/Instance/instance_method_families.h"
#include "Builtins/Resolver/argument_checks.h"
#include "Common/base64.h"

namespace zelk {

namespace {

using Args = std::span<const QelValue>;
using Bytes = std::vector<std::uint8_t>;

// "{method}() requires a blob, got {tag}" for a receiver of another tag.
Status check_receiver(const QelValue& receiver, std::string_view method) {
  if (receiver.qel_type != QelType::Blob) {
    return Err(fmt::format("{}() requires a blob, got {}", method, receiver.qel_type));
  }
  return {};
}

// The decoded bytes; "Cannot convert {tag} to byte array" for a payload that is not Blob
// text and "Failed to decode blob: {fault}" for text that is not Base64.
Result<Bytes> decode(const QelValue& receiver) {
  const std::string* text = receiver.value.as_blob();
  if (text == nullptr) {
    return Err(fmt::format("Cannot convert {} to byte array", receiver.qel_type));
  }
  auto bytes = base64_decode(*text);
  if (!bytes) return Err(fmt::format("Failed to decode blob: {}", bytes.error()));
  return bytes;
}

Result<Bytes> bytes_of(const QelValue& receiver, std::string_view method) {
  if (auto st = check_receiver(receiver, method); !st) return Err(std::move(st).error());
  return decode(receiver);
}

Result<QelValue> size(Args a) {
  auto bytes = bytes_of(a[0], "size");
  if (!bytes) return Err(std::move(bytes).error());
  return QelValue::make_int(static_cast<std::int32_t>(bytes->size()));
}

struct Signature {
  std::size_t offset;
  std::string_view bytes;
};
struct MimeRule {
  std::size_t needs;
  std::array<Signature, 2> signatures;  // an empty second signature is always met
  std::string_view mime;
};

constexpr std::string_view sv(const char* s, std::size_t n) { return {s, n}; }

// The first rule whose signatures all match gives the type.
constexpr MimeRule MIME_RULES[] = {
    {8, {{{0, sv("\x89PNG\r\n\x1a\n", 8)}, {}}}, "image/png"},
    {3, {{{0, sv("\xff\xd8\xff", 3)}, {}}}, "image/jpeg"},
    {4, {{{0, "%PDF"}, {}}}, "application/pdf"},
    {4, {{{0, sv("PK\x03\x04", 4)}, {}}}, "application/zip"},
    {4, {{{0, "GIF8"}, {}}}, "image/gif"},
    {12, {{{0, "RIFF"}, {8, "WEBP"}}}, "image/webp"},
    {2, {{{0, "BM"}, {}}}, "image/bmp"},
    {4, {{{0, sv("\x00\x00\x01\x00", 4)}, {}}}, "image/x-icon"},
};

bool starts_with_at(const Bytes& data, const Signature& sig) {
  if (sig.offset + sig.bytes.size() > data.size()) return false;
  return std::equal(sig.bytes.begin(), sig.bytes.end(), data.begin() + sig.offset,
                    [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; });
}

Result<QelValue> mime_type(Args a) {
  auto bytes = bytes_of(a[0], "mimeType");
  if (!bytes) return Err(std::move(bytes).error());
  for (const MimeRule& rule : MIME_RULES) {
    if (bytes->size() < rule.needs) continue;
    if (std::all_of(rule.signatures.begin(), rule.signatures.end(),
                    [&](const Signature& s) { return starts_with_at(*bytes, s); })) {
      return QelValue::make_string(std::string(rule.mime));
    }
  }
  return QelValue::make_string("application/octet-stream");
}

Result<QelValue> to_hex(Args a) {
  auto bytes = bytes_of(a[0], "toHex");
  if (!bytes) return Err(std::move(bytes).error());
  if (auto st = check_string_size(bytes->size() * 2); !st) return Err(std::move(st).error());
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes->size() * 2);
  for (std::uint8_t b : *bytes) {
    out.push_back(DIGITS[b >> 4]);
    out.push_back(DIGITS[b & 0x0F]);
  }
  return QelValue::make_string(std::move(out));
}

Result<QelValue> to_bytes(Args a) {
  auto bytes = bytes_of(a[0], "toBytes");
  if (!bytes) return Err(std::move(bytes).error());
  if (auto st = check_result_size(bytes->size()); !st) return Err(std::move(st).error());
  QelList out;
  out.reserve(bytes->size());
  for (std::uint8_t b : *bytes) out.push_back(QelValue::make_int(b));
  return QelValue::make_array(std::move(out));
}

Result<QelValue> is_valid(Args a) {
  return QelValue::make_bool(a[0].qel_type == QelType::Blob && decode(a[0]).ok());
}

// Negative indices count as 0 and an end past the data stops at its end; a start past the
// data or past the end fails.
Result<QelValue> slice(Args a) {
  if (auto st = check_receiver(a[0], "slice"); !st) return Err(std::move(st).error());
  if (!a[1].is_numeric() || !a[2].is_numeric()) {
    return Err("slice() requires numeric start and end indices");
  }
  auto bytes = decode(a[0]);
  if (!bytes) return Err(std::move(bytes).error());
  const std::size_t n = bytes->size();
  const auto start = static_cast<std::size_t>(std::max(a[1].to_i32(), 0));
  const auto end = std::min(static_cast<std::size_t>(std::max(a[2].to_i32(), 0)), n);
  if (start > n) return Err(fmt::format("Start index {} out of bounds (size: {})", start, n));
  if (start > end) {
    return Err(fmt::format("Start index {} cannot be greater than end index {}", start, end));
  }
  return QelValue::make_blob(
      base64_encode(std::span<const std::uint8_t>(*bytes).subspan(start, end - start)));
}

}  // namespace

MethodMap build_blob_methods() {
  MethodMap map;
  auto add = [&](const char* name, const char* description, std::int32_t params, QelType result,
                 MethodHandler handler) {
    map.insert(make_method(name, description, params, result, handler));
  };
  add("size", "Returns the size of the blob in bytes", 1, QelType::Int, size);
  add("mimeType", "Detects and returns the MIME type based on magic bytes", 1, QelType::String,
      mime_type);
  add("toHex", "Converts the blob to a hexadecimal string representation", 1, QelType::String,
      to_hex);
  add("isValid", "Checks if the blob contains valid base64-encoded data", 1, QelType::Bool,
      is_valid);
  add("slice", "Returns a new blob containing bytes from start to end index (exclusive)", 3,
      QelType::Blob, slice);
  add("toBytes", "Converts the blob to an array of byte values (0-255)", 1, QelType::Array,
      to_bytes);
  return map;
}

}  // namespace zelk
