/*
 * Reads GUID texts into sixteen bytes and writes those bytes back in several notations, behind the
 * `Guid` static object. Nearly every handler follows the same path: parse_guid picks the notation
 * by length and read_digits decodes it, then guid_text or hex_digits renders the result. Because
 * output is always built from bytes, differences in case, braces or prefix disappear on the way.
 * Handlers differ mainly in how they answer bad text: with an error, null or false.
 */
#include "Builtins/Static/guid_object.h"

#include <fmt/format.h>

#include "Builtins/Static/byte_arrays.h"
#include "Builtins/Static/thread_random.h"
#include "Common/hex_digit.h"

namespace zelk {

namespace {

using Args = std::span<const QelValue>;

// 32 hexadecimal digits, with hyphens exactly where `hyphenated` says.
std::optional<GuidBytes> read_digits(std::string_view text, bool hyphenated) {
  // The bytes must start at zero, because each digit is OR-ed into its half.
  GuidBytes bytes{};
  std::size_t digit = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // These are the hyphen places of 8-4-4-4-12. They are skipped without advancing digit, so
    // digit counts hexadecimal digits only.
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    int v = hex_value(text[i]);
    // The bound on digit keeps the write below inside the sixteen bytes, whatever the text's
    // length.
    if (v < 0 || digit >= 32) return std::nullopt;
    // An even digit fills the high half and an odd one the low half: "a7" gives 0xa0, then 0xa7.
    bytes[digit / 2] = static_cast<std::uint8_t>(bytes[digit / 2] | (digit % 2 == 0 ? v << 4 : v));
    ++digit;
  }
  if (digit != 32) return std::nullopt;
  return bytes;
}

Result<QelValue> make_new(Args) {
  GuidBytes bytes;
  // A GUID must never be guessable: without random bytes the call fails.
  if (!try_random_fill(bytes)) return Err("Cannot generate a GUID: the random source failed");
  // Keeps the random low half and sets the high half to 4: 0xB7 becomes 0x47.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  // Keeps six random bits and sets the top two to binary 10: 0xF1 becomes 0xB1. The first digit of
  // the fourth group is therefore 8, 9, a or b.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return QelValue::make_string(guid_text(bytes));
}

Result<QelValue> parse(Args a) {
  std::string text = a[0].to_display_string();
  auto bytes = parse_guid(text);
  if (!bytes) return Err(fmt::format("Invalid GUID format: {}", text));
  return QelValue::make_string(guid_text(*bytes));
}

Result<QelValue> try_parse(Args a) {
  auto bytes = parse_guid(a[0].to_display_string());
  return bytes ? QelValue::make_string(guid_text(*bytes)) : QelValue::make_null();
}

Result<QelValue> validate(Args a) {
  return QelValue::make_bool(parse_guid(a[0].to_display_string()).has_value());
}

Result<QelValue> empty(Args) { return QelValue::make_string(guid_text(GuidBytes{})); }

// The zero padding makes each byte exactly two characters, 0x0a giving "0a". guid_text cuts this
// text at fixed places and relies on the length of 32.
std::string hex_digits(const GuidBytes& b) {
  std::string out;
  out.reserve(32);
  for (std::uint8_t byte : b) fmt::format_to(std::back_inserter(out), "{:02x}", byte);
  return out;
}

Result<QelValue> format(Args a) {
  std::string text = a[0].to_display_string();
  auto bytes = parse_guid(text);
  if (!bytes) return Err(fmt::format("Invalid GUID: {}", text));
  std::string spec = a[1].to_display_string();
  // Clearing bit 0x20 turns 'n' (0x6E) into 'N' (0x4E). A specifier that is empty or longer than
  // one character becomes '\0' and ends in the default case.
  const char letter = spec.size() == 1 ? static_cast<char>(spec[0] & ~0x20) : '\0';  // upper case
  const GuidBytes& b = *bytes;
  switch (letter) {
    case 'N': return QelValue::make_string(hex_digits(b));
    case 'D': return QelValue::make_string(guid_text(b));
    case 'B': return QelValue::make_string("{" + guid_text(b) + "}");
    case 'P': return QelValue::make_string("(" + guid_text(b) + ")");
    case 'X': {
      // In a format string a doubled brace stands for one, so this writes an opening brace, the
      // first three fields, and a second brace that starts the list of the last eight bytes.
      std::string out = fmt::format("{{0x{:02x}{:02x}{:02x}{:02x},0x{:02x}{:02x},0x{:02x}{:02x},{{0x{:02x}",
                                    b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8]);
      for (std::size_t i = 9; i < 16; ++i) fmt::format_to(std::back_inserter(out), ",0x{:02x}", b[i]);
      // This is a plain string, not a format string, so both braces are written: one closes the
      // byte list, the other the whole.
      out += "}}";
      return QelValue::make_string(std::move(out));
    }
    default:
      return Err(fmt::format("Invalid GUID format specifier: {}. Valid: N, D, B, P, X", spec));
  }
}

Result<QelValue> to_bytes(Args a) {
  std::string text = a[0].to_display_string();
  auto bytes = parse_guid(text);
  if (!bytes) return Err(fmt::format("Invalid GUID: {}", text));
  return byte_array(*bytes);
}

Result<QelValue> from_bytes(Args a) {
  auto items = byte_list_items(a[0]);
  if (!items) return Err(std::move(items).error());
  // The length is checked before the items are converted, and the copy into the fixed array below
  // depends on it.
  if ((*items).size() != 16) {
    return Err(fmt::format("GUID requires exactly 16 bytes, got {}", (*items).size()));
  }
  auto bytes = bytes_of(*items);
  if (!bytes) return Err(std::move(bytes).error());
  GuidBytes guid;
  std::copy(bytes->begin(), bytes->end(), guid.begin());
  return QelValue::make_string(guid_text(guid));
}

}  // namespace

// The length alone selects the notation: 38 is 36 plus two braces, and 45 is 36 plus the nine
// characters of the prefix. The prefix must be in lower case, while the digits may be in either.
std::optional<GuidBytes> parse_guid(std::string_view text) {
  switch (text.size()) {
    case 32: return read_digits(text, false);
    case 36: return read_digits(text, true);
    case 38:
      if (text.front() != '{' || text.back() != '}') return std::nullopt;
      return read_digits(text.substr(1, 36), true);
    case 45:
      if (text.substr(0, 9) != "urn:uuid:") return std::nullopt;
      return read_digits(text.substr(9), true);
    default: return std::nullopt;
  }
}

std::string guid_text(const GuidBytes& b) {
  std::string hex = hex_digits(b);
  // The cuts start at 0, 8, 12, 16 and 20, and the last piece takes the remaining twelve digits.
  return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4),
                     hex.substr(16, 4), hex.substr(20));
}

StaticObject make_guid_object() {
  StaticObject object("Guid");
  auto add = [&](const char* name, const char* description, std::int32_t params, QelType result,
                 MethodHandler handler) {
    object.add_method(make_method(name, description, params, result, handler));
  };
  add("new", "Generates a new GUID (UUID v4 format)", 0, QelType::String, make_new);
  add("parse", "Parses a GUID from string (throws error if invalid)", 1, QelType::String, parse);
  add("tryParse", "Tries to parse a GUID, returns null if invalid", 1, QelType::String,
      try_parse);
  add("validate", "Checks if a string is a valid GUID format", 1, QelType::Bool, validate);
  add("empty", "Returns the empty GUID (00000000-0000-0000-0000-000000000000)", 0,
      QelType::String, empty);
  add("format", "Formats a GUID using specified format (N, D, B, P, X)", 2, QelType::String,
      format);
  add("toBytes", "Converts a GUID to a byte array (16 bytes)", 1, QelType::Array, to_bytes);
  add("fromBytes", "Creates a GUID from a byte array (must be exactly 16 bytes)", 1,
      QelType::String, from_bytes);
  return object;
}

}  // namespace zelk
