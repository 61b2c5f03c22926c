// The unpacker: the container checks (size, digest, header, table), section selection and
// merging, section payloads, and its answer to hostile bytes that carry a valid digest.
#include "Compiler/Core/BinarySerialization/binary_unpacker.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parser_test_support.h"

namespace zelk {
namespace {

using namespace testing_support;
using Bytes = std::vector<std::uint8_t>;

void put_u32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void append_u32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void append_text(Bytes& b, std::string_view s) {
  append_u32(b, static_cast<std::uint32_t>(s.size()));
  b.insert(b.end(), s.begin(), s.end());
}

// Replaces the trailer with the digest of what precedes it.
Bytes reseal(Bytes b) {
  b.resize(b.size() - kDigestSize);
  const auto digest = sha256(b);
  b.insert(b.end(), digest.begin(), digest.end());
  return b;
}

struct Section {
  std::uint32_t id;
  Bytes payload;
};

// An image as the writer lays it out, from the given payloads; flags name their ids.
Bytes assemble(const std::vector<Section>& sections) {
  Bytes b(16, 0);
  std::vector<std::array<std::uint32_t, 3>> table;
  std::uint8_t flags = 0;
  for (const Section& s : sections) {
    table.push_back({s.id, static_cast<std::uint32_t>(b.size()), static_cast<std::uint32_t>(s.payload.size())});
    b.insert(b.end(), s.payload.begin(), s.payload.end());
    flags |= section_flag(s.id);
  }
  const auto table_position = static_cast<std::uint32_t>(b.size());
  for (const auto& e : table)
    for (std::uint32_t v : e) append_u32(b, v);
  b[0] = 'K', b[1] = 'L', b[2] = 'E', b[3] = 'Z', b[4] = 1, b[7] = flags;
  put_u32(b, 8, static_cast<std::uint32_t>(table.size()));
  put_u32(b, 12, table_position);
  b.resize(b.size() + kDigestSize);
  return reseal(std::move(b));
}

// A payload: id, length (filled in), count, then the items.
Bytes payload(std::uint32_t id, std::int32_t count, const Bytes& items) {
  Bytes b;
  append_u32(b, id);
  append_u32(b, static_cast<std::uint32_t>(12 + items.size()));
  append_u32(b, static_cast<std::uint32_t>(count));
  b.insert(b.end(), items.begin(), items.end());
  return b;
}

Bytes simple_int(std::string_view name, std::int32_t v) {
  Bytes b{1};
  append_text(b, name);
  b.push_back(1);
  append_u32(b, static_cast<std::uint32_t>(v));
  return b;
}

struct Read {
  QuietManager quiet;
  DeserializationResult result;
  std::string error() const { return result.errors.empty() ? "" : result.errors.front(); }
};

std::unique_ptr<Read> read(const Bytes& bytes, ErrorHandlingMode mode = ErrorHandlingMode::Halt) {
  auto r = std::make_unique<Read>();
  ErrorManagerSettings settings;
  settings.error_handling = mode;
  r->quiet.manager->configure(settings);
  BinaryPacker context(r->quiet.manager);
  r->result = BinaryUnpacker::deserialize(context, bytes);
  return r;
}

Bytes packed(const QelScript& script) {
  BinaryPacker packer(ErrorManager::new_shared());
  SerializationResult r = packer.serialize(script);
  EXPECT_TRUE(r.success) << (r.errors.empty() ? "" : r.errors.front());
  return r.data;
}

std::string data_names(const QelScript& script) {
  std::string out;
  for (const DataEntry& e : script.data->entries) {
    if (const auto* s = e.as<DataEntry::SimpleProperty>()) out += s->name + "=" + s->value.to_string() + " ";
  }
  return out;
}

const Bytes kOneData = assemble({{3, payload(3, 1, simple_int("a", 1))}});

// Nothing is interpreted before the size and the digest are right.
TEST(BinaryUnpackerTest, SizeAndDigestAreCheckedFirst) {
  EXPECT_EQ(read(Bytes(47, 0))->error(),
            "[CorruptedData] at BinaryData: File too small: 47 bytes (minimum 48 required)");

  // The smallest image: no section at all.
  Bytes empty(16, 0);
  empty[0] = 'K', empty[1] = 'L', empty[2] = 'E', empty[3] = 'Z', empty[4] = 1, empty[12] = 16;
  empty.resize(48);
  auto r = read(reseal(empty));
  ASSERT_TRUE(r->result.success) << r->error();
  EXPECT_FALSE(r->result.script->config || r->result.script->data || r->result.script->enums);

  // One changed byte anywhere, the trailer included.
  for (std::size_t at : {std::size_t{0}, std::size_t{7}, std::size_t{20}, kOneData.size() - 40, kOneData.size() - 1}) {
    Bytes bad = kOneData;
    bad[at] ^= 0x01;
    auto failed = read(bad);
    EXPECT_EQ(failed->error(), "[ChecksumMismatch] at BinaryData: Data integrity check failed - checksum mismatch")
        << at;
    EXPECT_TRUE(failed->quiet.logged("Error", "[BinaryUnpacker] Deserialization failed: [ChecksumMismatch]"));
  }
  EXPECT_TRUE(read(kOneData)->result.success);
}

// Fields that no writer produces, under a valid digest: each is refused as what it is,
// never read past, never trusted for an allocation.
TEST(BinaryUnpackerTest, HostileHeaderAndTableFieldsAreRefused) {
  struct Case {
    const char* what;
    std::size_t at;  // u32 field, or a single byte when `byte`
    std::uint32_t value;
    bool byte;
    const char* error;
  };
  const std::size_t table = 16 + payload(3, 1, simple_int("a", 1)).size();
  const Case cases[] = {
      {"magic", 0, 'X', true, "[InvalidHeader] at BinaryHeader: Invalid magic: expected \"KLEZ\", found 58 4C 45 5A"},
      {"major version", 4, 2, true,
       "[InvalidHeader] at BinaryHeader: Unsupported format version 2.0.0 (this reader reads version 1.x.x)"},
      {"negative count", 8, 0xFFFFFFFF, false,
       "[CorruptedData] at BinaryHeader: Negative or out-of-range field: section count -1"},
      {"negative table", 12, 0x80000000, false,
       "[CorruptedData] at BinaryHeader: Negative or out-of-range field: table position -2147483648"},
      // A positive count is read entry by entry: the first entry that does not fit in the
      // data ends the call, however large the count (nothing is reserved for it).
      {"count past the table", 8, 0x7FFFFFFF, false,
       "[DeserializationFailed] at OffsetTable: Failed to read offset entry 1: failed to fill whole buffer"},
      {"count one past the table", 8, 2, false,
       "[DeserializationFailed] at OffsetTable: Failed to read offset entry 1: failed to fill whole buffer"},
      {"table past the data", 12, 60, false,
       "[DeserializationFailed] at OffsetTable: Failed to read offset entry 0: failed to fill whole buffer"},
      {"section id 0", table, 0, false,
       "[DeserializationFailed] at OffsetTable: Failed to read offset entry 0: Invalid section ID: 0"},
      {"section id 6", table, 6, false,
       "[DeserializationFailed] at OffsetTable: Failed to read offset entry 0: Invalid section ID: 6"},
      {"negative offset", table + 4, 0xFFFFFFF0, false,
       "[CorruptedData] at Data: Negative or out-of-range field: offset -16 of section @DATA"},
      {"negative length", table + 8, 0xFFFFFFFF, false,
       "[CorruptedData] at Data: Negative or out-of-range field: length -1 of section @DATA"},
      // The end is computed in 64 bits: the sum cannot wrap to a small number.
      {"huge length", table + 8, 0x7FFFFFFF, false,
       "[CorruptedData] at Data: Section @DATA extends beyond file: offset=16, length=2147483647, file_size=51"},
      // Into the trailer is beyond the data as well.
      {"length into the trailer", table + 8, 36, false,
       "[CorruptedData] at Data: Section @DATA extends beyond file: offset=16, length=36, file_size=51"},
  };
  ASSERT_EQ(kOneData.size(), 51u + 32u);
  for (const Case& c : cases) {
    Bytes b = kOneData;
    if (c.byte) b[c.at] = static_cast<std::uint8_t>(c.value);
    else put_u32(b, c.at, c.value);
    auto r = read(reseal(b));
    EXPECT_FALSE(r->result.success) << c.what;
    EXPECT_EQ(r->error(), c.error) << c.what;
    EXPECT_FALSE(r->result.script) << c.what;
  }
}

// Without entries to read, the table's position is never looked at; a table that starts
// inside the header is read from there like anywhere else.
TEST(BinaryUnpackerTest, TheTableIsReadWhereverItsEntriesFit) {
  Bytes none = kOneData;
  put_u32(none, 8, 0);
  put_u32(none, 12, 0x7FFFFFFF);
  auto r = read(reseal(none));
  ASSERT_TRUE(r->result.success) << r->error();
  EXPECT_FALSE(r->result.script->data);

  // At 8 the entry reads as id 1 (the count), so a CONFIG entry whose flag is not set.
  Bytes in_header = kOneData;
  put_u32(in_header, 12, 8);
  r = read(reseal(in_header));
  ASSERT_TRUE(r->result.success) << r->error();
  EXPECT_FALSE(r->result.script->data || r->result.script->config);
}

// What the header may differ in: minor and patch versions, the unnamed flag bit.
TEST(BinaryUnpackerTest, MinorVersionsAndTheUnnamedFlagAreAccepted) {
  Bytes b = kOneData;
  b[5] = 7, b[6] = 9, b[7] |= 0x20;
  auto r = read(reseal(b));
  ASSERT_TRUE(r->result.success) << r->error();
  EXPECT_EQ(data_names(*r->result.script), "a=1 ");
}

// Entries are decoded when their flag is set and their id is 1 to 4; the last of a kind wins.
TEST(BinaryUnpackerTest, SelectionAndMergeFollowTheTable) {
  const Bytes enums = payload(2, 0, {});
  Bytes two_data = assemble({{3, payload(3, 1, simple_int("first", 1))}, {3, payload(3, 1, simple_int("second", 2))}});
  auto r = read(two_data);
  ASSERT_TRUE(r->result.success);
  EXPECT_EQ(data_names(*r->result.script), "second=2 ");

  // ENUMS in the table but not in the flags: skipped without a word.
  Bytes hidden = assemble({{2, enums}, {3, payload(3, 1, simple_int("a", 1))}});
  hidden[7] &= static_cast<std::uint8_t>(~SectionFlags::ENUMS);
  r = read(reseal(hidden));
  ASSERT_TRUE(r->result.success);
  EXPECT_FALSE(r->result.script->enums);
  EXPECT_TRUE(r->result.script->data);

  // IMPORTS is never decoded, whatever it holds.
  r = read(assemble({{5, Bytes{0xDE, 0xAD}}, {3, payload(3, 0, {})}}));
  ASSERT_TRUE(r->result.success) << r->error();
  EXPECT_TRUE(r->result.script->data);
  EXPECT_EQ(r->result.section_count, 2u);
}

TEST(BinaryUnpackerTest, SectionPayloadFaults) {
  struct Case {
    const char* what;
    std::uint32_t id;
    Bytes payload;
    const char* error;
  };
  Bytes bad_type{9};
  Bytes not_object{4};
  append_text(not_object, "o");
  not_object.insert(not_object.end(), {1, 5, 0, 0, 0});
  Bytes negative_fields;
  append_text(negative_fields, "E");
  append_u32(negative_fields, 0xFFFFFFFF);
  Bytes long_config;
  append_text(long_config, "n");
  long_config.insert(long_config.end(), {2, 1, 0, 0, 0, 0, 0, 0, 0});
  Bytes bad_key;
  bad_key.push_back(1);
  append_u32(bad_key, 0xFFFFFFFE);
  Bytes ff_in_security;
  append_text(ff_in_security, "encryption");
  append_u32(ff_in_security, 1);
  append_text(ff_in_security, "k");
  ff_in_security.push_back(0xFF);
  const Case cases[] = {
      {"id in the payload", 1, payload(2, 0, {}), "[InvalidFormat] at Config: Invalid section ID: 0x00000002"},
      {"head cut short", 3, Bytes{3, 0, 0, 0, 12}, "[DeserializationFailed] at Data: failed to fill whole buffer"},
      {"negative entry count", 3, payload(3, -5, {}),
       "[CorruptedData] at Data: Negative or out-of-range field: entry count -5"},
      // A billion entries declared in a 12-byte payload: a short read, not a billion-slot reservation.
      {"count past the bytes", 3, payload(3, 1'000'000'000, {}),
       "[DeserializationFailed] at Data: failed to fill whole buffer"},
      {"negative field count", 2, payload(2, 1, negative_fields),
       "[CorruptedData] at Enums: Negative or out-of-range field: enum field count -1"},
      {"negative name length", 3, payload(3, 1, bad_key),
       "[CorruptedData] at Data: Negative or out-of-range field: property name length -2"},
      {"unknown entry type", 3, payload(3, 1, bad_type), "[InvalidFormat] at Data: Unknown data entry type: 0x09"},
      {"object entry without an object", 3, payload(3, 1, not_object),
       "[InvalidFormat] at Data: Expected object literal for 'o', got Integer { value: 5, position: Position { line: "
       "0, column: 0 } }"},
      {"long config value", 1, payload(1, 1, long_config),
       "[InvalidFormat] at Config: Unsupported config value type: Long { value: 1, position: Position { line: 0, "
       "column: 0 } }"},
      {"0xFF in a security field", 4, payload(4, 1, ff_in_security),
       "[DeserializationFailed] at Security: [UnsupportedType] at Root: Encountered InvalidType tag (0xFF) during "
       "decode"},
  };
  for (const Case& c : cases) {
    auto r = read(assemble({{c.id, c.payload}}));
    EXPECT_EQ(r->error(), c.error) << c.what;
  }

  // A section length that disagrees with the payload, and bytes after the last entry, are
  // of no consequence.
  Bytes loose = payload(3, 1, simple_int("a", 1));
  put_u32(loose, 4, 999);
  loose.insert(loose.end(), {0xAA, 0xBB});
  auto r = read(assemble({{3, loose}}));
  ASSERT_TRUE(r->result.success) << r->error();
  EXPECT_EQ(data_names(*r->result.script), "a=1 ");
}

// Under Continue a failed section is left out, and the warnings say which and why.
TEST(BinaryUnpackerTest, FailedSectionsAreDroppedWithAWarningUnlessHalting) {
  Bytes image = assemble({{2, payload(2, -1, {})}, {3, payload(3, 1, simple_int("a", 1))}});
  auto halted = read(image);
  EXPECT_EQ(halted->error(), "[CorruptedData] at Enums: Negative or out-of-range field: entry count -1");
  auto kept = read(image, ErrorHandlingMode::Continue);
  ASSERT_TRUE(kept->result.success);
  EXPECT_FALSE(kept->result.script->enums);
  EXPECT_EQ(data_names(*kept->result.script), "a=1 ");
  EXPECT_EQ(kept->result.warnings,
            std::vector<std::string>{
                "Section @ENUMS dropped: [CorruptedData] at EnumsSection: Negative or out-of-range field: entry "
                "count -1"});
  EXPECT_EQ(kept->quiet.manager->binary_errors().size(), 1u);
}

// Verbose logging forces sequential decoding; the result is the same either way.
TEST(BinaryUnpackerTest, SequentialAndConcurrentDecodingAgree) {
  const Bytes image = assemble({{2, payload(2, 0, {})}, {3, payload(3, 1, simple_int("a", 1))}});
  auto concurrent = read(image);
  QuietManager quiet;
  ErrorManagerSettings settings;
  settings.debug_mode = DebugMode::Verbose;
  quiet.manager->configure(settings);
  BinaryPacker context(quiet.manager);
  DeserializationResult sequential = BinaryUnpacker::deserialize(context, image);
  ASSERT_TRUE(concurrent->result.success && sequential.success);
  EXPECT_EQ(*concurrent->result.script, *sequential.script);
  EXPECT_TRUE(quiet.logged("Info", "Using sequential section decoding (insufficient sections)"));
  EXPECT_TRUE(
      quiet.logged("Debug", "Header: ZELK Binary Header v1.0.0 (Sections: 2, Flags: SectionFlags(ENUMS | DATA))"));
  EXPECT_TRUE(quiet.logged("Debug", "  Offset entry 1: @DATA: Offset=28, Length=23"));
  EXPECT_TRUE(quiet.logged("Info", "DATA section decoded"));
  EXPECT_EQ(context.section_count, 2u);
  EXPECT_EQ(context.total_bytes, image.size());
  // A quiet context writes nothing on success.
  EXPECT_TRUE(concurrent->quiet.lines->empty());
}

TEST(BinaryUnpackerTest, ConfigValuesAreTypedByKey) {
  using V = AstValue;
  struct Case {
    const char* key;
    AstValue value;
    const char* typed;  // ConfigValue debug text, or the error message
  };
  const Case cases[] = {
      {"Debug_Mode", V::String{"VERBOSE"}, "DebugMode(Verbose)"},
      {"debug_mode", V::String{"loud"}, "DebugMode(Off)"},
      {"debug_mode", V::Integer{1}, "debug_mode must be a string"},
      {"error_handling", V::String{"stop"}, "ErrorHandling(Halt)"},
      {"ERROR_HANDLING", V::String{"Recover"}, "ErrorHandling(Recover)"},
      {"compatibility_mode", V::String{"best_effort"}, "Compatibility(BestEffort)"},
      {"compatibility_mode", V::Boolean{true}, "compatibility_mode must be a string"},
      {"features", V::String{" quickfuncs, ,enums "}, "Features([\"quickfuncs\", \"enums\"])"},
      {"features", V::String{"\u00a0imports\u3000"}, "Features([\"imports\"])"},
      {"features", V::Null{}, "features must be a string"},
      {"port", V::Integer{80}, "Integer(80)"},
      {"ratio", V::Float{0.5f}, "Float(0.5)"},
      {"name", V::String{"x"}, "String(\"x\")"},
      {"on", V::Boolean{true}, "Boolean(true)"},
      {"day", V::Date{"2024-01-01"}, "Date(\"2024-01-01\")"},
      {"at", V::Timestamp{"2024-01-01T00:00:00+00:00"}, "Timestamp(\"2024-01-01T00:00:00+00:00\")"},
      {"big", V::Double{1.0},
       "Unsupported config value type: Double { value: 1.0, position: Position { line: 0, column: 0 } }"},
  };
  for (const Case& c : cases) {
    auto typed = decode_config_entry(c.key, c.value);
    std::string text;
    if (typed) typed->fmt_debug(text);
    else text = typed.error().message;
    EXPECT_EQ(text, c.typed) << c.key;
    if (!typed) EXPECT_EQ(typed.error().location, "Root");
  }
}

// Pack, read back, pack again: the same bytes; and a tree built without positions comes
// back equal.
TEST(BinaryUnpackerTest, TreesSurviveTheRoundTrip) {
  auto c = compile(
      "@CONFIG(debug_mode -> \"off\")\n@ENUMS(Color { Red, Green = 5, Blue })\n"
      "@DATA(a = 1\n b = 5000000000L\n c = 1.5f\n d = 2.25\n e = \"text\"\n f = true\n g = null\n"
      "  h = [1, [2, 3], { k = \"v\" }]\n i = 2024-03-01\n j = 2024-05-01T12:30:00Z\n k = #FF8000\n"
      "  l = t:(1, \"x\")\n m = b:(\"DEADBEEF\")\n n = r:(\"^a+$\")\n o = Color.Blue\n"
      "  obj = { x = 1, y = { z = [] } }\n srv.http: port = 80, host = \"h\"\n list:: 1, 2, 3)\n"
      "@SECURITY(encryption -> { mode = \"password\", kdf_memory = 65536 })\n");
  ASSERT_TRUE(c->script) << c->errors;
  const Bytes first = packed(*c->script);
  auto back = read(first);
  ASSERT_TRUE(back->result.success) << back->error();
  EXPECT_EQ(packed(*back->result.script), first);
  EXPECT_EQ(back->result.enum_numbers.at("Color").at("Blue"), 6);

  QelScript built;
  built.config = ConfigSection{{{"version", ConfigValue::String{"1.0.0"}, {}}, {"n", ConfigValue::Integer{3}, {}}}, {}};
  built.enums = EnumsSection{{EnumDeclaration{"E", {{"A", 0, {}}, {"B", 4, {}}}, {}}}, {}};
  built.data.emplace();
  built.data->entries.emplace_back(DataEntry::SimpleProperty{"s", std::nullopt, AstValue::String{"v"}, {}});
  built.data->entries.emplace_back(DataEntry::TableProperty{
      {"a", "b"}, {}, {}});
  built.data->entries.back().as<DataEntry::TableProperty>()->properties.push_back(
      PropertyAssignment{"k", std::nullopt, AstValue::EnumValue{"E", "B"}, {}});
  built.data->entries.emplace_back(DataEntry::GroupArray{{"g"}, node_list<AstValue>(AstValue::Null{}), {}});
  built.data->entries.emplace_back(
      DataEntry::ObjectProperty{"o", std::nullopt, std::make_unique<AstValue>(AstValue::Object{}), {}});
  built.security.emplace();
  built.security->entries.push_back(
      SecurityEntry{"metadata", node_list<ObjectProperty>(ObjectProperty{"x", AstValue::Long{1}}), {}});
  auto again = read(packed(built));
  ASSERT_TRUE(again->result.success) << again->error();
  EXPECT_EQ(*again->result.script, built);
}

}  // namespace
}  // namespace zelk
