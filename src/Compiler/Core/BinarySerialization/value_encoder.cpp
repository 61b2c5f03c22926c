/*
 * Turns syntax-tree values into the tagged binary form that the value decoder reads back. A
 * value's node kind first becomes a tag; the payload is then checked and written after it, and
 * containers recurse for their elements. The codec state carries the path of open containers
 * through that recursion, which serves both the nesting limit and the location in error messages.
 * Enum values need a number besides their names, so the scope built from local declarations and
 * imported namespaces must exist before encoding starts. Whatever the reader would refuse, such as
 * bad UTF-8 or an invalid regex, is refused here too.
 */
#include "Compiler/Core/BinarySerialization/value_encoder.h"

#include <fmt/format.h>

#include <cassert>
#include <charconv>

#include "Builtins/Core/qel_value.h"
#include "Builtins/Instance/regex_cache.h"
#include "Common/base64.h"
#include "Common/hex_digit.h"
#include "Common/joined_text.h"
#include "Common/rfc3339_scan.h"

namespace zelk {

// Gives the open containers from the outside in, such as "Array > Object", or "Root" when none is
// open.
std::string CodecState::path_text() const {
  if (path.empty()) return "Root";
  return joined(path, " > ");
}

// Pushes before testing the depth, so the message includes the container that went too deep. The
// entry stays on the path after a failure.
Status CodecState::enter(std::string_view kind) {
  path.push_back(kind);
  if (depth() > MAX_NESTING_DEPTH)
    return Err(fmt::format("Nesting depth {} exceeds maximum {} at {}", depth(), MAX_NESTING_DEPTH, path_text()));
  return {};
}

// Pairs with one earlier enter. The encoder calls it just when a container succeeded; an error
// return skips it and leaves the path where the failure happened.
void CodecState::leave() {
  assert(!path.empty() && "Cannot exit - not in nested structure");
  path.pop_back();
}

// Numbers the fields the way C enums do: one without a value takes the previous number plus one,
// starting at 0. For A, B = 5, C the result is 0, 5, 6. A field name declared twice keeps its last
// number, though both declarations advance the counter.
EnumValueMap effective_enum_values(const EnumDeclaration& declaration) {
  EnumValueMap fields;
  // Counted unsigned so that a field after 2147483647 wraps instead of overflowing, as the
  // data store counts.
  std::uint32_t counter = 0;
  for (const EnumField& field : declaration.fields) {
    if (field.value) counter = static_cast<std::uint32_t>(*field.value);
    // Casting back to signed gives the wrapped result: the field after 2147483647 gets
    // -2147483648.
    fields.insert_or_assign(field.name, static_cast<std::int32_t>(counter));
    ++counter;
  }
  return fields;
}

// Collects the enums whose names carry a namespace, cut at the first dot: "a.B" becomes enum "B"
// in namespace "a", and "a.b.C" becomes "b.C" in "a". EnumScope::find cuts at the same place, so
// the two must change together. Names without a dot are left out, and a repeated name keeps its
// last declaration.
NamespaceMap imported_enum_namespaces(const QelScript& script) {
  NamespaceMap namespaces;
  if (!script.enums) return namespaces;
  for (const EnumDeclaration& declaration : script.enums->entries) {
    const std::size_t dot = declaration.name.find('.');
    if (dot == std::string::npos) continue;
    NamespaceInfo& info = namespaces[declaration.name.substr(0, dot)];
    info.name = declaration.name.substr(0, dot);
    info.enums.insert_or_assign(declaration.name.substr(dot + 1), effective_enum_values(declaration));
  }
  return namespaces;
}

// Local enums are numbered and stored here, but the imported map is kept as a pointer and must
// outlive this scope. Either argument may be null.
EnumScope::EnumScope(const EnumsSection* local, const NamespaceMap* imported) : imported_(imported) {
  if (local == nullptr) return;
  for (const EnumDeclaration& declaration : local->entries)
    local_.insert_or_assign(declaration.name, effective_enum_values(declaration));
}

// A dot in the name decides where to look: plain names go to the local table, dotted ones to the
// imported namespaces, with no fallback between them. An unknown namespace, enum or field gives
// nullopt, which encode_value reports as an error.
std::optional<std::int32_t> EnumScope::find(std::string_view enum_name, std::string_view field) const {
  const EnumValueMap* table = nullptr;
  const std::size_t dot = enum_name.find('.');
  if (dot == std::string_view::npos) {
    auto it = local_.find(enum_name);
    if (it != local_.end()) table = &it->second;
  } else if (imported_ != nullptr) {
    const std::string_view ns = enum_name.substr(0, dot);
    const std::string_view name = enum_name.substr(dot + 1);
    auto it = imported_->find(std::string(ns));
    if (it != imported_->end()) {
      auto e = it->second.enums.find(std::string(name));
      if (e != it->second.enums.end()) table = &e->second;
    }
  }
  if (table == nullptr) return std::nullopt;
  auto f = table->find(field);
  if (f == table->end()) return std::nullopt;
  return f->second;
}

// Switches on the position of the node kind in the variant, so the case numbers must follow the
// order of its alternatives. Positions without a case, such as 7 and 13, give InvalidType, which
// encode_value turns into an error.
BinaryValueTag value_type_tag(const AstValue& value) {
  using V = AstValue;
  using T = BinaryValueTag;
  switch (value.node.index()) {
    case 0: return T::Int;     // Integer
    case 1: return T::Long;    // Long
    case 2: return T::Float;   // Float
    case 3:                    // Double
    case 4: return T::Double;  // ScientificNotation
    case 5: return T::String;
    case 6: return T::Bool;
    case 8: return T::HexColor;
    case 9: return T::Date;
    case 10: return T::Timestamp;
    case 11: return T::Null;
    case 12: return T::Array;
    case 14: return T::Object;
    // Tuples, blobs and regexes share one node kind and differ by prefix alone.
    case 15: {
      const auto& c = *value.as<V::PrefixedConstructor>();
      if (c.prefix == "t") return T::Tuple;
      if (c.prefix == "b") return T::Blob;
      if (c.prefix == "r") return T::Regex;
      return T::InvalidType;
    }
    case 16: return T::Enum;
    default: return T::InvalidType;
  }
}

namespace {

// These stop the build when a kind is added or removed, or when one of the three pinned kinds
// moves. Any change to the variant means going through the switch above again.
static_assert(std::variant_size_v<AstValue::Node> == 25, "value_type_tag numbers the node kinds");
static_assert(std::is_same_v<std::variant_alternative_t<15, AstValue::Node>, AstValue::PrefixedConstructor>);
static_assert(std::is_same_v<std::variant_alternative_t<16, AstValue::Node>, AstValue::EnumValue>);
static_assert(std::is_same_v<std::variant_alternative_t<11, AstValue::Node>, AstValue::Null>);

std::string located(BinaryErrorType kind, std::string message, const CodecState& state) {
  return BinarySerializationError{kind, std::move(message), state.path_text(), std::nullopt}.to_string();
}

// A limited text (string value, blob, regex, enum name): within the length limit, and
// UTF-8 as the format's reader requires (it refuses anything else, so writing it would make
// an image that cannot be read back).
Status check_text(std::string_view text, const CodecState& state) {
  // The limit counts bytes, not characters: "é" in UTF-8 uses two.
  if (text.size() > MAX_STRING_LENGTH)
    return Err(fmt::format("String length {} exceeds maximum {} at {}", text.size(), MAX_STRING_LENGTH,
                           state.path_text()));
  if (auto bad = utf8_error(text)) return Err(std::move(*bad));
  return {};
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads one or two decimal digits at `i`.
bool short_number(std::string_view s, std::size_t& i, unsigned& out) {
  // Takes two digits at most and leaves the rest to the caller: from "123" it reads 12, and the 3
  // then fails the caller's test for a separator or the end. With no digit at `i`, neither `i` nor
  // `out` changes.
  if (i >= s.size() || !is_digit(s[i])) return false;
  unsigned v = static_cast<unsigned>(s[i++] - '0');
  if (i < s.size() && is_digit(s[i])) v = v * 10 + static_cast<unsigned>(s[i++] - '0');
  out = v;
  return true;
}

// Parses an optional sign, a year, and a month and day of one or two digits, giving the day count
// from the epoch. Both separators must be the same and nothing may follow the day, so "2024-1-5"
// passes and "2024-01/05" fails.
std::optional<std::int64_t> date_with_separator(std::string_view s, char separator) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  // At most six year digits: the day count must fit the calendar code's 32 bits.
  std::size_t start = i;
  std::int64_t year = 0;
  while (i < s.size() && is_digit(s[i]) && i - start < 6) year = year * 10 + (s[i++] - '0');
  // A seventh year digit ends up here too: the loop stopped after six, and a digit is not the
  // separator.
  if (i == start || i >= s.size() || s[i] != separator) return std::nullopt;
  ++i;
  unsigned month = 0, day = 0;
  if (!short_number(s, i, month) || i >= s.size() || s[i] != separator) return std::nullopt;
  ++i;
  if (!short_number(s, i, day) || i != s.size()) return std::nullopt;
  auto civil = QelDateTime::from_civil(static_cast<int>(negative ? -year : year), month, day);
  if (!civil) return std::nullopt;
  return civil->days;
}

// Widens every accepted form to four hex pairs, red, green, blue and alpha, with FF as the alpha
// when none is given. "#1af" becomes 11 AA FF FF, which the decoder gives back as "#11AAFF". The
// leading '#' is optional.
Status encode_hex_color(std::string_view text, ByteWriter& out) {
  if (!text.empty() && text.front() == '#') text.remove_prefix(1);
  char pairs[8];
  switch (text.size()) {
    case 3:
    case 4:
      for (std::size_t i = 0; i < text.size(); ++i) pairs[2 * i] = pairs[2 * i + 1] = text[i];
      if (text.size() == 3) pairs[6] = pairs[7] = 'F';
      break;
    case 6:
    case 8:
      for (std::size_t i = 0; i < text.size(); ++i) pairs[i] = text[i];
      if (text.size() == 6) pairs[6] = pairs[7] = 'F';
      break;
    default:
      return Err(fmt::format("Invalid hex color length: {}", text.size()));
  }
  std::uint8_t rgba[4];
  for (std::size_t p = 0; p < 4; ++p) {
    const char* first = pairs + 2 * p;
    // An unsigned reading of the pair, which allows a leading "+" as the integer parser
    // of the format's other readers does.
    std::size_t skip = first[0] == '+' ? 1 : 0;
    // For the pair "+5" the loop starts at the second character and gives 5; "++" fails, since the
    // second '+' is no hex digit.
    unsigned value = 0;
    bool ok = true;
    for (std::size_t k = skip; k < 2; ++k) {
      const int digit = hex_value(first[k]);
      if (digit < 0) {
        ok = false;
        break;
      }
      value = value * 16 + static_cast<unsigned>(digit);
    }
    if (!ok) return Err("invalid digit found in string");
    rgba[p] = static_cast<std::uint8_t>(value);
  }
  // Written after all four pairs have parsed, so a bad colour puts no bytes in the output.
  out.u8(static_cast<std::uint8_t>(BinaryValueTag::HexColor));
  for (std::uint8_t b : rgba) out.u8(b);
  return {};
}

// Tries the narrowest alphabet first, since many texts fit several: "ABCD" fits all three and
// counts as hex. Empty text is hex as well.
Result<BlobEncoding> blob_encoding_of(std::string_view text) {
  bool all_hex = true;
  bool all_base32 = true;
  for (char c : text) {
    all_hex = all_hex && is_hex_digit(c);
    all_base32 = all_base32 && ((c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7') || c == '=');
  }
  if (all_hex) {
    // An odd number of hex digits is an error at once, with no try at the wider encodings: "ABC"
    // fails although its letters are also in the Base32 alphabet.
    if (text.size() % 2 != 0)
      return Err(fmt::format("Invalid blob data for encoding {}", to_string(BlobEncoding::Hex)));
    return BlobEncoding::Hex;
  }
  if (all_base32) return BlobEncoding::Base32;
  // Decoded just to learn whether it is valid; the blob is stored as its text.
  if (!base64_decode(text))
    return Err(fmt::format("Invalid blob data for encoding {}", to_string(BlobEncoding::Base64)));
  return BlobEncoding::Base64;
}

// The first argument of a blob or regex constructor, when it is a String node.
const std::string* string_argument(const AstValue::PrefixedConstructor& c) {
  // The pointer refers into the constructor's own argument, so it lasts no longer than that node.
  // Null covers both a missing argument and one of another kind.
  if (c.arguments.empty()) return nullptr;
  const auto* s = c.arguments.front().as<AstValue::String>();
  return s == nullptr ? nullptr : &s->value;
}

}  // namespace

// Each attempt parses the whole text with one separator, so a mixed date fails both. Days before
// the epoch come out negative.
Result<std::int64_t> parse_binary_date(std::string_view text) {
  if (auto days = date_with_separator(text, '-')) return *days;
  if (auto days = date_with_separator(text, '/')) return *days;
  return Err(std::string("expected a calendar date as YYYY-MM-DD or YYYY/MM/DD"));
}

// Gives ticks from the epoch in UTC. The scan settles the syntax; the ranges of the time and the
// existence of the date are checked here.
Result<std::int64_t> parse_binary_timestamp(std::string_view s) {
  auto fail = [](std::string_view why) { return Err(std::string(why)); };
  // A timestamp written without an offset loads, so it is packed too, read as UTC.
  auto scanned = scan_rfc3339(s, Rfc3339Offset::Optional);
  if (!scanned) return fail(rfc3339_fault_text(scanned.error()));
  const Rfc3339Fields& f = scanned.value();
  const unsigned hour = f.hour, minute = f.minute;
  unsigned second = f.second;
  // The fraction, to the tick (7 digits); finer digits cannot be stored and are dropped.
  std::int64_t fraction_ticks = 0;
  std::int64_t scale = kTicksPerSecond;
  for (const char digit : f.fraction) {
    // At scale 1 the seventh digit has been added, and dividing further would give 0. For ".75"
    // the loop adds 7 * 1,000,000 and 5 * 100,000, making 7,500,000 ticks.
    if (scale == 1) break;
    scale /= 10;
    fraction_ticks += (digit - '0') * scale;
  }
  if (hour > 23 || minute > 59 || second > 60) return fail("time of day out of range");
  if (second == 60) second = 59;  // a leap second reads as the second before it
  auto civil = QelDateTime::from_civil(static_cast<int>(f.year), f.month, f.day);
  if (!civil) return fail("no such calendar date");
  // The 64-bit first term makes the whole sum signed, so taking off the offset may go below zero:
  // 00:30 at +01:00 on the epoch day is 1800 - 3600 = -1800 seconds.
  const std::int64_t seconds = std::int64_t{civil->days} * 86'400 + hour * 3600 + minute * 60 + second - f.offset_seconds;
  // The fraction counts forward even before the epoch: second -1 with .75 is -10,000,000 +
  // 7,500,000 = -2,500,000 ticks, which the decoder floors back to second -1 and .75.
  return seconds * kTicksPerSecond + fraction_ticks;  // four-digit years: far inside 64 bits
}

// Writes the tag, then the payload. A container writes its header before its elements, so when an
// element fails the output already holds part of the container and must not be used. The path is
// not unwound either.
Status ValueEncoder::encode_value(const AstValue& value, ByteWriter& out, CodecState& state) const {
  using V = AstValue;
  using T = BinaryValueTag;
  const T tag = value_type_tag(value);
  // Called after a value's own checks, so a refused string, date or regex leaves nothing behind.
  auto write_tag = [&] { out.u8(static_cast<std::uint8_t>(tag)); };
  switch (tag) {
    case T::Int:
      write_tag();
      out.i32(value.as<V::Integer>()->value);
      break;
    case T::Long:
      write_tag();
      out.i64(value.as<V::Long>()->value);
      break;
    case T::Float:
      write_tag();
      out.f32(value.as<V::Float>()->value);
      break;
    case T::Double:
      write_tag();
      // Two node kinds share this tag. A number in scientific notation therefore comes back from
      // the decoder as a plain Double.
      if (const auto* d = value.as<V::Double>()) out.f64(d->value);
      else out.f64(value.as<V::ScientificNotation>()->value);
      break;
    case T::String: {
      const std::string& s = value.as<V::String>()->value;
      if (auto ok = check_text(s, state); !ok) return ok;
      write_tag();
      out.string(s);
      break;
    }
    case T::Bool:
      write_tag();
      out.u8(value.as<V::Boolean>()->value ? 1 : 0);
      break;
    case T::Null:
      write_tag();
      break;
    case T::Array: {
      const auto& items = value.as<V::Array>()->values;
      // Entered before the count is checked, so that the error's path includes this array. The
      // recursion below is bounded by the same call.
      if (auto ok = state.enter("Array"); !ok) return ok;
      if (items.size() > MAX_ARRAY_COUNT)
        return Err(fmt::format("Array count {} exceeds maximum {} at {}", items.size(), MAX_ARRAY_COUNT,
                               state.path_text()));
      write_tag();
      out.u32(static_cast<std::uint32_t>(items.size()));
      // Describes the first element alone, or Null for an empty array. Elements may differ in
      // kind, as each writes its own tag, and the decoder skips this byte.
      out.u8(static_cast<std::uint8_t>(items.empty() ? T::Null : value_type_tag(items.front())));
      for (const AstValue& item : items)
        if (auto ok = encode_value(item, out, state); !ok) return ok;
      state.leave();
      break;
    }
    case T::Object: {
      const auto& properties = value.as<V::Object>()->properties;
      if (auto ok = state.enter("Object"); !ok) return ok;
      if (properties.size() > MAX_OBJECT_PROPERTIES)
        return Err(fmt::format("Object property count {} exceeds maximum {} at {}", properties.size(),
                               MAX_OBJECT_PROPERTIES, state.path_text()));
      write_tag();
      out.u32(static_cast<std::uint32_t>(properties.size()));
      for (const ObjectProperty& property : properties) {
        // Keys must be UTF-8 but have no length limit, matching the decoder, which reads them with
        // read_text.
        if (auto bad = utf8_error(property.key)) return Err(std::move(*bad));
        out.string(property.key);
        if (auto ok = encode_value(property.value, out, state); !ok) return ok;
      }
      state.leave();
      break;
    }
    case T::Date: {
      const std::string& text = value.as<V::Date>()->value;
      auto days = parse_binary_date(text);
      if (!days) return Err(fmt::format("Invalid date format: {} ({})", text, days.error()));
      std::int64_t ticks;
      // Six-digit years reach about 365 million days, while 64-bit ticks hold only some 10.7
      // million, so the product has to be checked.
      if (__builtin_mul_overflow(*days, kTicksPerDay, &ticks))
        return Err(fmt::format("Invalid date format: {} (outside the range of the tick count)", text));
      write_tag();
      out.i64(ticks);
      break;
    }
    case T::Timestamp: {
      const std::string& text = value.as<V::Timestamp>()->value;
      auto ticks = parse_binary_timestamp(text);
      if (!ticks) return Err(fmt::format("Invalid timestamp format: {} ({})", text, ticks.error()));
      write_tag();
      out.i64(*ticks);
      break;
    }
    case T::HexColor:
      // Writes its own tag, since the digits have to be parsed first.
      if (auto ok = encode_hex_color(value.as<V::HexColor>()->value, out); !ok) return ok;
      break;
    case T::Tuple: {
      const auto& arguments = value.as<V::PrefixedConstructor>()->arguments;
      if (auto ok = state.enter("Tuple"); !ok) return ok;
      // The empty tuple t:() is a value a source loads, so the packed form holds it too.
      if (arguments.size() > 6)
        return Err(located(BinaryErrorType::InvalidFormat,
                           fmt::format("Tuple must have 0-6 elements, got {}", arguments.size()), state));
      write_tag();
      out.u8(static_cast<std::uint8_t>(arguments.size()));
      for (const AstValue& item : arguments)
        if (auto ok = encode_value(item, out, state); !ok) return ok;
      state.leave();
      break;
    }
    case T::Blob: {
      const std::string* text = string_argument(*value.as<V::PrefixedConstructor>());
      if (text == nullptr) return Err("Blob constructor requires string argument");
      auto encoding = blob_encoding_of(*text);
      if (!encoding) return Err(std::move(encoding).error());
      // Adds the length limit, which finding the encoding does not test.
      if (auto ok = check_text(*text, state); !ok) return ok;
      write_tag();
      // The decoder skips this byte and keeps just the text, from which the encoding is worked out
      // again when the value is next encoded.
      out.u8(static_cast<std::uint8_t>(*encoding));
      out.string(*text);
      break;
    }
    case T::Regex: {
      const std::string* pattern = string_argument(*value.as<V::PrefixedConstructor>());
      if (pattern == nullptr) return Err("Regex constructor requires string argument");
      if (auto ok = check_text(*pattern, state); !ok) return ok;
      // The decoder compiles the pattern as well and refuses the value if that fails, so a bad one
      // is stopped before it is written.
      auto re = compiled_regex(*pattern);
      if (!re->ok()) return Err(fmt::format("Invalid regex pattern: {}", re->error()));
      write_tag();
      out.string(*pattern);
      break;
    }
    case T::Enum: {
      const auto& e = *value.as<V::EnumValue>();
      // The number is stored beside both names, so an enum value that the scope cannot resolve has
      // no encoding.
      auto number = enums_.find(e.enum_name, e.value);
      if (!number)
        return Err(fmt::format("EnumValue {}.{} cannot be resolved for binary encoding", e.enum_name, e.value));
      if (auto ok = check_text(e.enum_name, state); !ok) return ok;
      if (auto ok = check_text(e.value, state); !ok) return ok;
      write_tag();
      out.string(e.enum_name);
      out.string(e.value);
      // The same 32 bits are read back as signed: -1 goes out as FFFFFFFF and returns as -1.
      out.u32(static_cast<std::uint32_t>(*number));
      break;
    }
    case T::InvalidType:
      // A constructor lands here when its prefix is not t, b or r, and the message names that
      // prefix; other kinds are shown by their debug text.
      if (const auto* c = value.as<V::PrefixedConstructor>())
        return Err(located(BinaryErrorType::UnsupportedType,
                           fmt::format("Unsupported prefixed constructor: {}", c->prefix), state));
      return Err(located(BinaryErrorType::UnsupportedType,
                         fmt::format("Unsupported value type for serialization: {}", value.to_debug_string()), state));
  }
  // Reached on success alone. A container is counted after its elements, and a value that failed
  // is not counted.
  state.count(tag);
  return {};
}

}  // namespace zelk
