/*
 * Rebuilds a syntax tree from a binary image in stages, each relying on the one before: size and
 * digest, header, offset table, section decoding, merge. `deserialize` drives them and hands each
 * selected table entry to `decode_section`, which bounds-checks the entry and runs one `read_*`
 * function over that slice. Every section has its own `SectionReader` with cursor, codec state and
 * enum numbers, so sections share nothing while they decode and may run in parallel. Errors travel
 * up as `Result` values. Only the merge, on the calling thread, touches the caller's manager about
 * them and decides whether one stops the call.
 */
#include "Compiler/Core/BinarySerialization/binary_unpacker.h"

#include <fmt/format.h>
#include <oneapi/tbb.h>

#include <algorithm>
#include <cstring>

#include "Common/utf8.h"
#include "ErrorManager/output_capture.h"

namespace zelk {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kLogPrefix = "[BinarySerialization] ";

// The fewest bytes one item of each kind takes, so that a declared count can be checked
// against the bytes left before memory is reserved for it.
constexpr std::size_t kMinConfigItem = 4 + 1;     // key length, value tag
constexpr std::size_t kMinEnumItem = 4 + 4;       // name length, field count
constexpr std::size_t kMinEnumField = 4 + 4;      // name length, value
// The smallest case decides: a table or group takes at least 1 + 4 + 4 = 9 bytes, but a simple
// property can fit in 6, so 6 is the bound that holds for every entry type.
constexpr std::size_t kMinDataItem = 1 + 4 + 1;   // type, name length, value tag (or count)
constexpr std::size_t kMinSecurityItem = 4 + 4;   // name length, field count
constexpr std::size_t kMinKeyedValue = 4 + 1;     // key length, value tag

// Limits only the reservation, not the loop that follows: a declared count of 1,000,000 with 50
// bytes left and 5-byte items reserves 10 slots, and the loop then ends with a read error when the
// bytes run out. `item_bytes` must not be zero.
std::size_t reservable(std::uint32_t count, const ByteCursor& cursor, std::size_t item_bytes) {
  return std::min<std::size_t>(count, cursor.remaining() / item_bytes);
}

// The default branch stands for id 4, since `decode_section` builds a reader only for ids 1 to 4.
std::string_view section_location(std::uint32_t id) {
  switch (id) {
    case 1: return "ConfigSection";
    case 2: return "EnumsSection";
    case 3: return "DataSection";
    default: return "SecuritySection";
  }
}

// The working state of one section decode.
class SectionReader {
 public:
  // `numbers_` must stay declared above `decoder_`: members are built in declaration order, and
  // the decoder is constructed from it.
  SectionReader(std::span<const std::uint8_t> slice, std::uint32_t id)
      : cursor_(slice), id_(id), decoder_(numbers_) {}

  // A failure at `location`; every kind but the section id check is reported to the
  // section's own manager.
  BinarySerializationError fail(BinaryErrorType kind, std::string message, std::string_view location,
                                bool report = true) {
    // The fresh manager keeps parallel sections from touching a shared one; `deserialize` reports
    // the returned error again to the caller's manager. This must come before the next line, which
    // moves `message` away.
    if (report) ErrorManager::new_shared()->report_binary_error(kind, message);
    return BinarySerializationError{kind, std::move(message), std::string(location), std::nullopt};
  }
  BinarySerializationError fail(ReadError error, std::string_view location) {
    return fail(error.kind, std::move(error.message), location);
  }

  // Section id, length (not used: the table's length bounds the reads) and item count.
  Result<std::uint32_t, BinarySerializationError> head() {
    // The location names the section as a whole, because no item has been reached yet.
    const std::string_view location = section_location(id_);
    std::uint32_t id;
    std::int32_t length, count;
    if (!cursor_.u32(id)) return Err(fail(ReadError{.message = std::string(kShortRead)}, location));
    if (id != id_)
      return Err(
          fail(BinaryErrorType::InvalidFormat, fmt::format("Invalid section ID: 0x{:08X}", id), location, false));
    // The length is read only to move the cursor on to the count.
    if (!cursor_.i32(length) || !cursor_.i32(count))
      return Err(fail(ReadError{.message = std::string(kShortRead)}, location));
    // The count is read as signed, so the bytes of 0xFFFFFFFF arrive as -1 and stop here; the cast
    // below therefore never changes the value.
    if (count < 0) return Err(fail(out_of_range_field("entry count", count), location));
    return static_cast<std::uint32_t>(count);
  }

  // Returns a view, so callers copy it into a `std::string` for everything they store in the tree.
  Result<std::string_view, BinarySerializationError> text(std::string_view what, std::string_view location) {
    auto t = ValueDecoder::read_text(cursor_, what);
    if (!t) return Err(fail(std::move(t).error(), location));
    return *t;
  }
  // The same sign rule as in `head`, for counts nested inside an item. Zero is valid and simply
  // skips the caller's loop.
  Result<std::uint32_t, BinarySerializationError> count(std::string_view what, std::string_view location) {
    std::int32_t v;
    if (!cursor_.i32(v)) return Err(fail(ReadError{.message = std::string(kShortRead)}, location));
    if (v < 0) return Err(fail(out_of_range_field(what, v), location));
    return static_cast<std::uint32_t>(v);
  }
  // For callers that want the finished value in hand, for instance to convert it or check its kind
  // before storing it.
  Result<AstValue, BinarySerializationError> value(std::string_view location) {
    auto v = decoder_.decode_value(cursor_, state_);
    if (!v) return Err(fail(std::move(v).error(), location));
    return std::move(v).value();
  }
  // Decodes in place into `slot` (the hot path of DATA: no finished value is moved).
  std::optional<BinarySerializationError> value_into(AstValue& slot, std::string_view location) {
    // Mind the sense of the result: `nullopt` means success. On failure the callers return at
    // once, so whatever was left in `slot` is dropped with the half-built section.
    ReadError error;
    if (decoder_.decode_into(cursor_, state_, slot, error)) return std::nullopt;
    return fail(std::move(error), location);
  }

  ByteCursor& cursor() { return cursor_; }
  std::string path_text() const { return state_.path_text(); }
  // Empties the reader's table, so call it once, after the last value is decoded.
  EnumNumbers take_numbers() { return std::move(numbers_); }

 private:
  ByteCursor cursor_;
  std::uint32_t id_;
  CodecState state_;
  EnumNumbers numbers_;
  ValueDecoder decoder_;
};

using Section = Result<DecodedSection, BinarySerializationError>;

// Evaluates `expr` once and either returns its error from the enclosing function or declares `var`
// with the value. It expands to several statements and declares two names, so it must stand inside
// a braced block, and a name can be used only once per scope; this is also why the switch cases
// below have braces.
#define ZELK_TRY(var, expr)              \
  auto var##_result = (expr);            \
  if (!var##_result) return Err(std::move(var##_result).error()); \
  auto var = std::move(var##_result).value()

Section read_config(SectionReader& r) {
  ZELK_TRY(count, r.head());
  std::vector<ConfigEntry> entries;
  entries.reserve(reservable(count, r.cursor(), kMinConfigItem));
  for (std::uint32_t i = 0; i < count; ++i) {
    ZELK_TRY(key, r.text("key length", "ConfigEntry"));
    ZELK_TRY(value, r.value("ConfigEntry"));
    // The bytes gave a well-formed value; this step checks that its type suits the key. The helper
    // has no manager and reports nothing, so its error passes through `r.fail`, which reports it
    // and keeps its kind, message and location.
    auto typed = decode_config_entry(key, value);
    if (!typed) {
      const BinarySerializationError& e = typed.error();
      return Err(r.fail(e.error_type, e.message, e.location));
    }
    entries.push_back(ConfigEntry{std::string(key), std::move(typed).value(), {}});
  }
  return DecodedSection(std::move(entries));
}

// Each declaration is a name, a field count and then name and number pairs. Duplicate names are
// not looked for here; they are kept in file order.
Section read_enums(SectionReader& r) {
  ZELK_TRY(count, r.head());
  std::vector<EnumDeclaration> declarations;
  declarations.reserve(reservable(count, r.cursor(), kMinEnumItem));
  for (std::uint32_t i = 0; i < count; ++i) {
    ZELK_TRY(name, r.text("enum name length", "EnumDeclaration"));
    ZELK_TRY(field_count, r.count("enum field count", "EnumDeclaration"));
    EnumDeclaration declaration{std::string(name), {}, {}};
    // The bound is taken after the name and count are read, so it reflects what is really left:
    // 1000 declared fields with 80 bytes remaining reserve 10.
    declaration.fields.reserve(reservable(field_count, r.cursor(), kMinEnumField));
    for (std::uint32_t f = 0; f < field_count; ++f) {
      ZELK_TRY(field, r.text("enum field name length", "EnumField"));
      std::int32_t number;
      // Read straight from the cursor and not through `r.count`, because an enum value may be
      // negative.
      if (!r.cursor().i32(number)) return Err(r.fail(ReadError{.message = std::string(kShortRead)}, "EnumField"));
      declaration.fields.push_back(EnumField{std::string(field), number, {}});
    }
    declarations.push_back(std::move(declaration));
  }
  return DecodedSection(std::move(declarations));
}

// Shaped like the enum reader, but each field holds a full value in place of a plain number, so
// one field can take far more than the 5 bytes used for its bound.
Section read_security(SectionReader& r) {
  ZELK_TRY(count, r.head());
  std::vector<SecurityEntry> blocks;
  blocks.reserve(reservable(count, r.cursor(), kMinSecurityItem));
  for (std::uint32_t i = 0; i < count; ++i) {
    ZELK_TRY(name, r.text("block name length", "SecurityEntry"));
    ZELK_TRY(field_count, r.count("security field count", "SecurityEntry"));
    SecurityEntry block{std::string(name), {}, {}};
    block.fields.reserve(reservable(field_count, r.cursor(), kMinKeyedValue));
    for (std::uint32_t f = 0; f < field_count; ++f) {
      ZELK_TRY(key, r.text("field key length", "SecurityField"));
      ZELK_TRY(value, r.value("SecurityField"));
      block.fields.push_back(ObjectProperty{std::string(key), std::move(value), {}});
    }
    blocks.push_back(std::move(block));
  }
  return DecodedSection(std::move(blocks));
}

// "a..b." -> a, b: empty segments are dropped.
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // The test is `<=` so that the last segment, which has no dot after it, is handled by the same
  // code. For "a..b.": start 0 gives "a", start 2 finds a dot at once and adds nothing, start 3
  // gives "b", start 5 is the end and adds nothing, and start 6 stops. An empty path gives an
  // empty list.
  while (start <= path.size()) {
    std::size_t dot = path.find('.', start);
    if (dot == std::string_view::npos) dot = path.size();
    if (dot > start) parts.emplace_back(path.substr(start, dot - start));
    start = dot + 1;
  }
  return parts;
}

// Each entry starts with a type byte that selects its layout. Types 1 to 3 create their values as
// Null inside the container and decode into them; type 4 decodes first, because its value must be
// checked before it is stored.
Section read_data(SectionReader& r) {
  ZELK_TRY(count, r.head());
  std::vector<DataEntry> entries;
  entries.reserve(reservable(count, r.cursor(), kMinDataItem));
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint8_t type;
    if (!r.cursor().u8(type)) return Err(r.fail(ReadError{.message = std::string(kShortRead)}, "DataEntry"));
    switch (type) {
      case 1: {
        ZELK_TRY(name, r.text("property name length", "SimpleProperty"));
        // The reference stays valid through the decode because nothing is added to `entries` until
        // the next round. The `std::get` below cannot fail, as the entry was just built with that
        // alternative.
        auto& entry =
            entries.emplace_back(DataEntry::SimpleProperty{std::string(name), std::nullopt, AstValue::Null{}, {}});
        if (auto error = r.value_into(std::get<DataEntry::SimpleProperty>(entry.node).value, "SimpleProperty"))
          return Err(std::move(*error));
        break;
      }
      case 2: {
        ZELK_TRY(path, r.text("table path length", "TableProperty"));
        ZELK_TRY(property_count, r.count("table property count", "TableProperty"));
        // The table is built as a local and moved into `entries` only when all its properties are
        // read, so an error part way leaves no partial entry behind.
        DataEntry::TableProperty table{split_path(path), {}, {}};
        table.properties.reserve(reservable(property_count, r.cursor(), kMinKeyedValue));
        for (std::uint32_t p = 0; p < property_count; ++p) {
          ZELK_TRY(key, r.text("property key length", "PropertyAssignment"));
          auto& property =
              table.properties.emplace_back(PropertyAssignment{std::string(key), std::nullopt, AstValue::Null{}, {}});
          if (auto error = r.value_into(property.value, "PropertyAssignment")) return Err(std::move(*error));
        }
        entries.emplace_back(std::move(table));
        break;
      }
      case 3: {
        ZELK_TRY(path, r.text("group path length", "GroupArray"));
        ZELK_TRY(item_count, r.count("group item count", "GroupArray"));
        DataEntry::GroupArray group{split_path(path), {}, {}};
        // Group items carry no key, so the least one can take is its single tag byte.
        group.items.reserve(reservable(item_count, r.cursor(), 1));
        for (std::uint32_t k = 0; k < item_count; ++k) {
          auto& item = group.items.emplace_back(AstValue::Null{});
          if (auto error = r.value_into(item, "GroupArray")) return Err(std::move(*error));
        }
        entries.emplace_back(std::move(group));
        break;
      }
      case 4: {
        ZELK_TRY(name, r.text("property name length", "ObjectProperty"));
        ZELK_TRY(value, r.value("ObjectProperty"));
        // The value tag could announce any kind, while this entry type allows only an object, so
        // the kind is checked before the value is wrapped in the owning pointer.
        if (!value.is<AstValue::Object>()) {
          return Err(r.fail(BinaryErrorType::InvalidFormat,
                            fmt::format("Expected object literal for '{}', got {}", name, value.to_debug_string()),
                            r.path_text()));
        }
        entries.emplace_back(
            DataEntry::ObjectProperty{std::string(name), std::nullopt, std::make_unique<AstValue>(std::move(value)),
                                      {}});
        break;
      }
      default:
        // An entry has no length of its own, so an unknown one cannot be stepped over; the whole
        // section fails.
        return Err(r.fail(BinaryErrorType::InvalidFormat, fmt::format("Unknown data entry type: 0x{:02X}", type),
                          r.path_text()));
    }
  }
  return DecodedSection(std::move(entries));
}

#undef ZELK_TRY

// ASCII lower case. The keys and words matched below are ASCII, and no character outside
// ASCII lower-cases to an ASCII letter of them, so this matches as Unicode lower-casing would.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

double ms_of(std::chrono::nanoseconds d) {
  // Whole seconds and the rest are converted separately and then added: 2,500,000,000 ns becomes 2
  // + 0.5 = 2.5 s, which gives 2500 ms.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(d);
  const auto nanos = d - seconds;
  return (static_cast<double>(seconds.count()) + static_cast<double>(nanos.count()) / 1e9) * 1000.0;
}

}  // namespace

// Looks at the key first, then at the value's type. The four known keys turn text into a typed
// setting; any other key keeps the type of its value. Errors are only returned, and reporting them
// is left to the caller.
Result<ConfigValue, BinarySerializationError> decode_config_entry(std::string_view key, const AstValue& value) {
  auto fail = [](std::string message) {
    return Err(BinarySerializationError{BinaryErrorType::InvalidFormat, std::move(message), "Root", std::nullopt});
  };
  const std::string k = lower(key);
  // Null when the value is not a String; each text key below tests it before use.
  const auto* text = value.as<AstValue::String>();
  if (k == "debug_mode") {
    if (!text) return fail("debug_mode must be a string");
    const std::string v = lower(text->value);
    // An unknown word is not an error but falls back to Off. The text is not trimmed, so "Verbose"
    // matches after lower-casing while " verbose" gives Off.
    return ConfigValue(ConfigValue::DebugMode{v == "regular"   ? DebugMode::Regular
                                              : v == "verbose" ? DebugMode::Verbose
                                                               : DebugMode::Off});
  }
  if (k == "error_handling") {
    if (!text) return fail("error_handling must be a string");
    const std::string v = lower(text->value);
    // Unknown words give Halt, the mode in which a failed section stops the call.
    return ConfigValue(ConfigValue::ErrorHandling{v == "continue"  ? ErrorHandlingMode::Continue
                                                  : v == "recover" ? ErrorHandlingMode::Recover
                                                                   : ErrorHandlingMode::Halt});
  }
  if (k == "compatibility_mode") {
    if (!text) return fail("compatibility_mode must be a string");
    const std::string v = lower(text->value);
    // Unknown words give Strict.
    return ConfigValue(ConfigValue::Compatibility{v == "best_effort"  ? CompatibilityMode::BestEffort
                                                  : v == "permissive" ? CompatibilityMode::Permissive
                                                                      : CompatibilityMode::Strict});
  }
  if (k == "features") {
    if (!text) return fail("features must be a string");
    std::vector<std::string> features;
    std::string_view rest = text->value;
    // Splits at commas, trims each part and drops empty ones: "a, ,b" gives "a" and "b", and an
    // empty text gives an empty list. Without a comma, `substr(0, npos)` takes all that is left.
    // The break must come before `remove_prefix`, since npos + 1 wraps to 0, which would remove
    // nothing and loop forever.
    while (true) {
      const std::size_t comma = rest.find(',');
      std::string_view part = trim_unicode_space(rest.substr(0, comma));
      if (!part.empty()) features.emplace_back(part);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    return ConfigValue(ConfigValue::Features{std::move(features)});
  }
  // Reached only for keys other than the four above. A value of a kind not tried here falls
  // through to the error at the end.
  if (const auto* v = value.as<AstValue::Integer>()) return ConfigValue(ConfigValue::Integer{v->value});
  if (const auto* v = value.as<AstValue::Float>()) return ConfigValue(ConfigValue::Float{v->value});
  if (text) return ConfigValue(ConfigValue::String{text->value});
  if (const auto* v = value.as<AstValue::Boolean>()) return ConfigValue(ConfigValue::Boolean{v->value});
  if (const auto* v = value.as<AstValue::Date>()) return ConfigValue(ConfigValue::Date{v->value});
  if (const auto* v = value.as<AstValue::Timestamp>()) return ConfigValue(ConfigValue::Timestamp{v->value});
  return fail(fmt::format("Unsupported config value type: {}", value.to_debug_string()));
}

// Checks run before any cast or slicing, because a negative offset cast to `std::size_t` would
// become a huge position. Errors found here, before a reader exists, are returned without a
// report.
Result<SectionOutcome, BinarySerializationError> BinaryUnpacker::decode_section(std::span<const std::uint8_t> data,
                                                                               const OffsetEntry& entry) {
  // Both fields come from the file: 64-bit arithmetic, and a negative one is corrupt.
  if (entry.offset < 0 || entry.length < 0) {
    // When both fields are negative, the offset is the one named.
    const bool bad_offset = entry.offset < 0;
    return Err(BinarySerializationError{
        BinaryErrorType::CorruptedData,
        fmt::format("Negative or out-of-range field: {} {} of section {}", bad_offset ? "offset" : "length",
                    bad_offset ? entry.offset : entry.length, section_label(entry.section_id)),
        "BinaryData", std::nullopt});
  }
  // `deserialize` fills both fields from 32-bit values, so their sum fits easily in 64 bits. A
  // section may end exactly at the end of the data: with 50 bytes, offset 40 and length 10 pass,
  // while length 11 gives 51 and fails.
  const std::int64_t end = entry.offset + entry.length;
  if (end > static_cast<std::int64_t>(data.size())) {
    return Err(BinarySerializationError{
        BinaryErrorType::CorruptedData,
        fmt::format("Section {} extends beyond file: offset={}, length={}, file_size={}",
                    section_label(entry.section_id), entry.offset, entry.length, data.size()),
        "BinaryData", std::nullopt});
  }
  // Other ids succeed with an empty outcome, but only after their range has passed the checks
  // above.
  if (entry.section_id < 1 || entry.section_id > 4) return SectionOutcome{};
  // The reader gets only this section's slice, so a wrong count inside it cannot run on into the
  // next section.
  SectionReader reader(data.subspan(static_cast<std::size_t>(entry.offset), static_cast<std::size_t>(entry.length)),
                       entry.section_id);
  Section section = entry.section_id == 1   ? read_config(reader)
                    : entry.section_id == 2 ? read_enums(reader)
                    : entry.section_id == 3 ? read_data(reader)
                                            : read_security(reader);
  if (!section) return Err(std::move(section).error());
  // The enum numbers are taken only now, when the section has been read in full.
  return SectionOutcome{std::move(section).value(), reader.take_numbers()};
}

// The order of the stages matters: each one proves something the next relies on. Until the merge,
// a failure ends the call in every error mode; only errors from decoding single sections can be
// reduced to warnings.
DeserializationResult BinaryUnpacker::deserialize(BinaryPacker& context, std::span<const std::uint8_t> input) {
  const auto started = Clock::now();
  const SharedErrorManager& manager = context.error_manager();
  const bool verbose = context.verbose();
  const bool detailed = context.detailed();
  if (verbose) manager->log_info(fmt::format("{}Starting deserialization: {} bytes", kLogPrefix, input.size()));

  // Builds a fresh result, so nothing gathered earlier reaches the caller: `success` stays false
  // and `script` stays empty. `report` is false when the manager has already had this error; the
  // log line is written in either case.
  auto failure = [&](BinaryErrorType kind, std::string message, std::string_view location, bool report = true) {
    if (report) manager->report_binary_error(kind, message);
    DeserializationResult result;
    result.elapsed = Clock::now() - started;
    const std::string text =
        BinarySerializationError{kind, std::move(message), std::string(location), std::nullopt}.to_string();
    manager->log_error(fmt::format("[BinaryUnpacker] Deserialization failed: {}", text));
    result.errors.push_back(text);
    return result;
  };

  // Must come first: the subtraction below would wrap around for an input shorter than the digest.
  if (input.size() < MIN_BINARY_SIZE) {
    return failure(BinaryErrorType::CorruptedData,
                   fmt::format("File too small: {} bytes (minimum {} required)", input.size(), MIN_BINARY_SIZE),
                   "BinaryData");
  }
  // Nothing is interpreted before the digest matches.
  const std::span<const std::uint8_t> data = input.first(input.size() - kDigestSize);
  const auto digest = sha256(data);
  // The stored digest starts right where `data` ends and covers everything before it, header and
  // offset table included.
  if (std::memcmp(digest.data(), input.data() + data.size(), kDigestSize) != 0)
    return failure(BinaryErrorType::ChecksumMismatch, "Data integrity check failed - checksum mismatch", "BinaryData");

  ByteCursor header_cursor(data);
  BinaryHeader header;
  std::uint32_t table_position = 0;
  std::uint32_t count = 0;
  // The fields are read in file order: 4 magic bytes, 4 single bytes for version and flags, then
  // two 4-byte numbers.
  for (auto& b : header.magic) (void)header_cursor.u8(b);
  (void)header_cursor.u8(header.major);
  (void)header_cursor.u8(header.minor);
  (void)header_cursor.u8(header.patch);
  (void)header_cursor.u8(header.flags);
  (void)header_cursor.u32(count);
  (void)header_cursor.u32(table_position);  // 16 bytes: always there after the size check
  // Unknown flag bits are cleared, so they neither fail the image nor affect which sections are
  // selected.
  header.flags &= SectionFlags::KNOWN_MASK;
  // The cast brings out the sign: 0xFFFFFFFF becomes -1 and is refused by the range checks below.
  header.section_count = static_cast<std::int32_t>(count);
  header.table_position = static_cast<std::int32_t>(table_position);
  if (detailed) manager->log_debug(fmt::format("{}Header: {}", kLogPrefix, header.to_string()));
  if (header.magic != kBinaryMagic) {
    return failure(BinaryErrorType::InvalidHeader,
                   fmt::format("Invalid magic: expected \"KLEZ\", found {:02X} {:02X} {:02X} {:02X}", header.magic[0],
                               header.magic[1], header.magic[2], header.magic[3]),
                   "BinaryHeader");
  }
  // Only the major number is compared, so a different minor or patch number is accepted.
  if (header.major != kBinaryVersionMajor) {
    return failure(BinaryErrorType::InvalidHeader,
                   fmt::format("Unsupported format version {}.{}.{} (this reader reads version {}.x.x)", header.major,
                               header.minor, header.patch, kBinaryVersionMajor),
                   "BinaryHeader");
  }
  if (header.section_count < 0)
    return failure(BinaryErrorType::CorruptedData,
                   fmt::format("Negative or out-of-range field: section count {}", header.section_count),
                   "BinaryHeader");
  if (header.table_position < 0)
    return failure(BinaryErrorType::CorruptedData,
                   fmt::format("Negative or out-of-range field: table position {}", header.table_position),
                   "BinaryHeader");

  // Entries are read one by one, each needing its 12 bytes inside the data; the first that
  // does not fit ends the call. Reserving is bounded by what the data can hold.
  const auto data_size = static_cast<std::int64_t>(data.size());
  // A table position past the end gives 0 here, not a negative room that would turn into a huge
  // reservation when cast. With 100 data bytes and the table at 64, 36 / 12 leaves room for 3
  // entries.
  const std::int64_t table_room = std::max<std::int64_t>(data_size - header.table_position, 0);
  std::vector<OffsetEntry> entries;
  entries.reserve(static_cast<std::size_t>(
      std::min<std::int64_t>(header.section_count, table_room / static_cast<std::int64_t>(kOffsetEntrySize))));
  for (std::int32_t i = 0; i < header.section_count; ++i) {
    // Widened first, as `i` times 12 can exceed 32 bits. With the same 100 bytes and table at 64,
    // entry 2 starts at 88 and ends at 100, which fits; entry 3 would end at 112 and fails the
    // call.
    const std::int64_t at = header.table_position + std::int64_t{i} * kOffsetEntrySize;
    if (at + static_cast<std::int64_t>(kOffsetEntrySize) > data_size) {
      return failure(BinaryErrorType::DeserializationFailed,
                     fmt::format("Failed to read offset entry {}: {}", i, kShortRead), "OffsetTable");
    }
    ByteCursor table(data.subspan(static_cast<std::size_t>(at), kOffsetEntrySize));
    OffsetEntry e;
    std::int32_t offset = 0, length = 0;
    (void)table.u32(e.section_id);
    (void)table.i32(offset);
    (void)table.i32(length);
    // Negative values are carried along unchanged, and `decode_section` refuses them if the entry
    // is selected.
    e.offset = offset;
    e.length = length;
    // Id 5 is accepted in the table but never selected for decoding below; 0 or anything above 5
    // fails the call.
    if (e.section_id < 1 || e.section_id > 5) {
      return failure(BinaryErrorType::DeserializationFailed,
                     fmt::format("Failed to read offset entry {}: Invalid section ID: {}", i, e.section_id),
                     "OffsetTable");
    }
    if (detailed) manager->log_debug(fmt::format("{}  Offset entry {}: {}", kLogPrefix, i, e.to_string()));
    entries.push_back(e);
  }
  if (verbose) manager->log_info(fmt::format("{}{} sections found", kLogPrefix, header.section_count));

  std::vector<OffsetEntry> selected;
  // An entry is decoded only if its flag is set in the header; others are passed over without a
  // warning. Repeated ids all stay in the list, in table order.
  for (const OffsetEntry& e : entries)
    if (e.section_id <= 4 && (header.flags & section_flag(e.section_id)) != 0) selected.push_back(e);

  // One slot per selected entry, sized before any task starts, so each task writes only its own
  // element and no lock is needed. The optional lets a slot exist before its result does.
  std::vector<std::optional<Result<SectionOutcome, BinarySerializationError>>> outcomes(selected.size());
  if (selected.size() >= 2 && !detailed) {
    if (verbose) manager->log_info(fmt::format("{}Using concurrent section decoding (oneTBB)", kLogPrefix));
    // Captured on the calling thread and put in force inside each task, because pool threads do
    // not share the caller's thread state.
    const OutputRoute output = OutputRoute::current();
    // Returns only when every task is done, so the captured references stay valid and all slots
    // are filled before the merge.
    tbb::parallel_for(std::size_t{0}, selected.size(), [&](std::size_t i) {
      const OutputRoute::Scope in_task(output);
      outcomes[i].emplace(decode_section(data, selected[i]));
    });
  } else {
    if (verbose)
      manager->log_info(fmt::format("{}Using sequential section decoding {}", kLogPrefix, "(insufficient sections)"));
    for (std::size_t i = 0; i < selected.size(); ++i) outcomes[i].emplace(decode_section(data, selected[i]));
  }

  DeserializationResult result;
  std::optional<std::vector<ConfigEntry>> config;
  std::optional<std::vector<EnumDeclaration>> enums;
  std::optional<std::vector<DataEntry>> data_entries;
  std::optional<std::vector<SecurityEntry>> security;
  std::optional<std::pair<BinarySerializationError, std::uint32_t>> halting;
  // Going through the slots in table order, not in order of completion, makes the outcome the same
  // for parallel and sequential runs.
  for (std::size_t i = 0; i < selected.size(); ++i) {
    auto& outcome = *outcomes[i];
    const std::uint32_t id = selected[i].section_id;
    if (!outcome) {
      const BinarySerializationError& error = outcome.error();
      manager->report_binary_error(error.error_type, error.message);
      // Only the first halting error is kept, but the loop goes on so that later failed sections
      // are still reported to the manager.
      if (!halting && manager->should_halt()) halting.emplace(error, id);
      else if (!halting)
        result.warnings.push_back(fmt::format("Section {} dropped: {}", section_label(id), error.to_string()));
      continue;
    }
    if (halting) continue;
    SectionOutcome decoded = std::move(outcome).value();
    for (auto& [name, fields] : decoded.enum_numbers) {
      auto& known = result.enum_numbers[name];
      // `try_emplace` keeps the number already there, so here the first section wins, unlike the
      // sections themselves: if one gives a field 1 and a later one gives it 2, the result holds
      // 1.
      for (auto& [field, number] : fields) known.try_emplace(field, number);
    }
    // The held type alone decides the target, and assigning over an earlier section of the same
    // kind replaces it whole, with no merging of entries.
    std::visit(
        [&](auto& section) {
          using T = std::decay_t<decltype(section)>;
          if constexpr (std::is_same_v<T, std::vector<ConfigEntry>>) {
            config = std::move(section);
            if (verbose) manager->log_info(fmt::format("{}CONFIG section decoded", kLogPrefix));
          } else if constexpr (std::is_same_v<T, std::vector<EnumDeclaration>>) {
            enums = std::move(section);
            if (verbose) manager->log_info(fmt::format("{}ENUMS section decoded", kLogPrefix));
          } else if constexpr (std::is_same_v<T, std::vector<DataEntry>>) {
            data_entries = std::move(section);
            if (verbose) manager->log_info(fmt::format("{}DATA section decoded", kLogPrefix));
          } else if constexpr (std::is_same_v<T, std::vector<SecurityEntry>>) {
            security = std::move(section);
            if (verbose) manager->log_info(fmt::format("{}SECURITY section decoded", kLogPrefix));
          }
        },
        decoded.section);
  }
  if (halting) {
    auto& [error, id] = *halting;
    // The merge loop has already reported this error, hence no second report.
    return failure(error.error_type, error.message, section_name(id), /*report=*/false);
  }

  QelScript script;
  // Absent and empty stay distinct: a section with a count of 0 sets its member with an empty
  // list, while one that was missing or dropped leaves it unset.
  if (config) script.config = ConfigSection{std::move(*config), {}};
  if (enums) script.enums = EnumsSection{std::move(*enums), {}};
  if (data_entries) script.data = DataSection{std::move(*data_entries), {}};
  if (security) script.security = SecuritySection{std::move(*security), {}};

  // The context is updated only on this success path. The count is the one the header declares, so
  // it includes table entries that were not selected or were dropped.
  context.section_count = static_cast<std::uint64_t>(header.section_count);
  context.total_bytes = input.size();
  result.elapsed = Clock::now() - started;
  if (verbose)
    manager->log_info(fmt::format("{}Deserialization complete: {} bytes in {:.2f}ms", kLogPrefix, input.size(),
                                  ms_of(result.elapsed)));
  result.script = std::move(script);
  result.type_counts = context.type_counts.by_name();
  result.values_written = context.values_written;
  result.section_count = context.section_count;
  result.total_bytes = input.size();
  result.input_size = input.size();
  result.success = true;
  return result;
}

}  // namespace zelk
