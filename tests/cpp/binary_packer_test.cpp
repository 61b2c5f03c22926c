// The packer: the container it assembles, the section payloads, its failure handling per
// error-handling mode, and enum numbers from the script and its imports.
#include "Compiler/Core/BinarySerialization/binary_packer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Compiler/Core/BinarySerialization/binary_unpacker.h"
#include "semantic_test_support.h"

namespace zelk {
namespace {

using namespace testing_support;

// Gives two uppercase digits per byte with single spaces between, so expected bytes can be written
// as readable text. The separator goes in front of each byte but the first, which leaves no space
// at either end, and an empty span gives an empty string.
std::string hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) out += fmt::format("{}{:02X}", i ? " " : "", bytes[i]);
  return out;
}

// Reads four bytes with the lowest first, so 1C 00 00 00 gives 28. The top byte is widened to
// unsigned before its shift, because a value of 0x80 or more shifted by 24 would not fit in an
// int. Nothing checks the range: the caller must have at + 4 bytes in the buffer.
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// The source must compile without errors. The tree is moved out of the compile result, so the
// caller owns it and may change it by hand before packing.
QelScript parsed(std::string_view source) {
  auto c = compile(source);
  EXPECT_TRUE(c->script) << c->errors << c->failure.value_or("");
  EXPECT_EQ(c->errors, "");
  return std::move(*c->script);
}

// Keeps the error manager next to the result, so a test can still look at the log lines and the
// recorded binary errors once the packer is gone.
struct Packed {
  QuietManager quiet;
  SerializationResult result;
};

// Each call has its own manager, so log lines and error counts belong to one run alone. The
// settings go in before the packer is built on that manager. The imported map is needed just for
// enum values that live in another file; without it a reference such as lib.Level.High fails.
std::unique_ptr<Packed> pack(const QelScript& script, ErrorHandlingMode mode = ErrorHandlingMode::Halt,
                             DebugMode debug = DebugMode::Off, const NamespaceMap* imported = nullptr) {
  auto p = std::make_unique<Packed>();
  ErrorManagerSettings settings;
  settings.error_handling = mode;
  settings.debug_mode = debug;
  p->quiet.manager->configure(settings);
  BinaryPacker packer(p->quiet.manager);
  p->result = packer.serialize(script, imported);
  return p;
}

// The fields stand in the order the table stores them, four bytes each, which makes an entry 12
// bytes. The offset counts from the start of the image, not from the end of the header.
struct Entry {
  std::uint32_t id, offset, length;
  friend bool operator==(const Entry&, const Entry&) = default;
};

// Follows the header: the entry count is at byte 8 and the table's position at byte 12, and entry
// i starts at table + 12 * i. With a table at 28, entry 1 would start at 40.
std::vector<Entry> table_of(const std::vector<std::uint8_t>& image) {
  std::vector<Entry> out;
  const std::uint32_t count = u32_at(image, 8), table = u32_at(image, 12);
  for (std::uint32_t i = 0; i < count; ++i)
    out.push_back(
        {u32_at(image, table + 12 * i), u32_at(image, table + 12 * i + 4), u32_at(image, table + 12 * i + 8)});
  return out;
}

// Header, payloads from byte 16 without gaps, the table right after them, and the digest of
// everything before it.
TEST(BinaryPackerTest, ContainerLayoutOfADataOnlyImage) {
  QelScript script;
  // The section is present but has no entries. Presence is what decides whether it is written, so
  // it still gets a flag, a table entry and a payload.
  script.data.emplace();
  auto p = pack(script);
  ASSERT_TRUE(p->result.success) << fmt::format("{}", fmt::join(p->result.errors, "|"));
  const auto& image = p->result.data;
  // An empty DATA section is the 12-byte prefix alone.
  EXPECT_EQ(hex(image),
            "4B 4C 45 5A 01 00 00 04 01 00 00 00 1C 00 00 00 "  // KLEZ 1.0.0, DATA, 1 section, table at 28
            "03 00 00 00 0C 00 00 00 00 00 00 00 "              // payload: id 3, length 12, 0 entries
            "03 00 00 00 10 00 00 00 0C 00 00 00 " +            // table: {3, 16, 12}
                hex(sha256(std::span(image).first(40))));
  EXPECT_EQ(p->result.section_count, 1u);
  // 16 bytes of header, 12 of payload, 12 of table and 32 of digest make 72. The digest covers the
  // first 40, which is everything but itself.
  EXPECT_EQ(p->result.total_bytes, 72u);
  EXPECT_EQ(p->result.output_size, 72u);
  EXPECT_EQ(p->result.section_sizes, (std::map<std::string, std::uint64_t>{{"@DATA", 12}}));
  // With the log Off, a successful run writes nothing.
  EXPECT_TRUE(p->quiet.lines->empty());
}

// Holds one DATA entry of each kind, which the payload test spells out byte by byte. High has no
// number of its own and follows Medium = 5, so it becomes 6.
constexpr std::string_view kAllSections =
    "@CONFIG(debug_mode -> \"off\")\n"
    "@ENUMS(Priority { Low, Medium = 5, High })\n"
    "@DATA(level = Priority.High\n  limits = { cpu = 2, tags = [\"a\"] }\n  server.http: port = 80, host = \"a\"\n"
    "  hosts:: \"x\", \"y\")\n"
    "@SECURITY(encryption -> { algorithm = \"aes256\" })\n";

// All four sections, in their fixed order; the same bytes on every run and in either mode.
TEST(BinaryPackerTest, SectionsComeInFixedOrderAndImagesAreDeterministic) {
  QelScript script = parsed(kAllSections);
  auto concurrent = pack(script);
  auto again = pack(script);
  auto sequential = pack(script, ErrorHandlingMode::Halt, DebugMode::Verbose);
  ASSERT_TRUE(concurrent->result.success);
  const auto& image = concurrent->result.data;
  // One flag bit for each section, at position id - 1: DATA alone gave 04 in the test above, and
  // ids 1 to 4 together give 0F.
  EXPECT_EQ(image[7], 0x0F);
  std::vector<Entry> table = table_of(image);
  ASSERT_EQ(table.size(), 4u);
  std::uint32_t expected_offset = 16;
  for (std::uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(table[i].id, i + 1);
    EXPECT_EQ(table[i].offset, expected_offset);
    expected_offset += table[i].length;
  }
  // After the loop the running offset is the end of the last payload, so this shows that the table
  // follows it without a gap.
  EXPECT_EQ(u32_at(image, 12), expected_offset);
  EXPECT_EQ(image, again->result.data);
  EXPECT_EQ(image, sequential->result.data);
  // The statistics must not depend on how the sections were encoded either; equal bytes alone
  // would not show that.
  EXPECT_EQ(concurrent->result.type_counts, sequential->result.type_counts);
  EXPECT_EQ(concurrent->result.values_written, sequential->result.values_written);
  // Verbose forces sequential encoding and says so.
  EXPECT_TRUE(
      sequential->quiet.logged("Info", "Using sequential section encoding (insufficient sections for parallel)"));
  EXPECT_TRUE(sequential->quiet.logged("Info", "Assembly complete: 4 sections"));
}

// Payload bytes of each section kind, item by item.
TEST(BinaryPackerTest, SectionPayloadsCarryTheirItemsInSourceOrder) {
  QelScript script = parsed(kAllSections);
  // Encodes one section directly, without a container or an error manager, and drops the 12-byte
  // prefix, which is checked separately at the end of the test.
  auto payload = [&](std::uint32_t id) {
    auto r = BinaryPacker::encode_section(id, script);
    EXPECT_TRUE(r) << r.error().to_string();
    return hex(std::span(r->payload).subspan(12));  // after the common prefix
  };
  // Spells a text as the image stores it: a four-byte length, then the bytes, so "Low" is 03 00 00
  // 00 4C 6F 77. Just the low length byte is filled in, so it suits texts of 1 to 255 bytes.
  auto s = [](std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    return fmt::format("{:02X} 00 00 00 {}", text.size(), hex(std::span(bytes, text.size())));
  };
  // CONFIG: a feature list is one String joined with ","; modes are their CONFIG words.
  QelScript config;
  config.config.emplace();
  config.config->entries = {{"features", ConfigValue::Features{{"advanced", "imports"}}, {}},
                            {"debug_mode", ConfigValue::DebugMode{DebugMode::Verbose}, {}},
                            {"n", ConfigValue::Integer{2}, {}}};
  auto config_payload = BinaryPacker::encode_section(1, config);
  ASSERT_TRUE(config_payload);
  // The length 0x51 is 81: 12 for the prefix, 33 for features, 26 for debug_mode and 10 for n. The
  // 33 are 4 + 8 for the key, 1 for the type byte and 4 + 16 for the joined text.
  EXPECT_EQ(hex(config_payload->payload), "01 00 00 00 51 00 00 00 03 00 00 00 " + s("features") + " 05 " +
                                              s("advanced,imports") + " " + s("debug_mode") + " 05 " + s("verbose") +
                                              " " + s("n") + " 01 02 00 00 00");
  // ENUMS: effective values 0, 5, 6.
  EXPECT_EQ(payload(2), s("Priority") + " 03 00 00 00 " + s("Low") + " 00 00 00 00 " + s("Medium") + " 05 00 00 00 " +
                            s("High") + " 06 00 00 00");
  // DATA: simple (enum with its number), table, group array, object.
  EXPECT_EQ(payload(3), "01 " + s("level") + " 10 " + s("Priority") + " " + s("High") + " 06 00 00 00 " +  //
                            "04 " + s("limits") + " 09 02 00 00 00 " + s("cpu") + " 01 02 00 00 00 " + s("tags") +
                            " 08 01 00 00 00 05 05 " + s("a") + " " +  //
                            "02 " + s("server.http") + " 02 00 00 00 " + s("port") + " 01 50 00 00 00 " + s("host") +
                            " 05 " + s("a") + " " +  //
                            "03 " + s("hosts") + " 02 00 00 00 05 " + s("x") + " 05 " + s("y"));
  EXPECT_EQ(payload(4), s("encryption") + " 01 00 00 00 " + s("algorithm") + " 05 " + s("aes256"));
  // Prefix: id, whole length, item count.
  auto data = BinaryPacker::encode_section(3, script);
  EXPECT_EQ(u32_at(data->payload, 0), 3u);
  EXPECT_EQ(u32_at(data->payload, 4), data->payload.size());
  // The count is of top-level entries: level, limits, server.http and hosts. The two properties
  // under server.http are counted inside their own entry.
  EXPECT_EQ(u32_at(data->payload, 8), 4u);
  EXPECT_EQ(data->section_sizes.at("@DATA"), data->payload.size());
}

// All sources here must compile, so these faults come to light at encoding. An empty error text
// means that the call has to succeed, as it does for the unknown id 7.
TEST(BinaryPackerTest, SectionFailuresNameTheirItem) {
  struct Case {
    std::uint32_t id;
    const char* source;
    const char* error;
  };
  const Case cases[] = {
      {3, "@DATA(when = 12-25)",
       "[SerializationFailed] at SimpleProperty: Invalid date format: 12-25 (expected a calendar date as "
       "YYYY-MM-DD or YYYY/MM/DD)"},
      {3, "@DATA(t: c = #12345)", "[SerializationFailed] at PropertyAssignment: Invalid hex color length: 5"},
      {3, "@DATA(g:: 1, Missing.Value)",
       "[SerializationFailed] at GroupArray: EnumValue Missing.Value cannot be resolved for binary encoding"},
      {3, "@DATA(o = { a = b:(\"xyz\") })",
       "[SerializationFailed] at ObjectProperty: Invalid blob data for encoding Base64"},
      {1, "@DATA(x = 1)", ""},
      {2, "@DATA(x = 1)", "[InvalidFormat] at EnumsSection: ENUMS section absent during encoding"},
      {4, "@DATA(x = 1)", "[InvalidFormat] at SecuritySection: SECURITY section absent during encoding"},
      {7, "@DATA(x = 1)", ""},
  };
  for (const Case& c : cases) {
    auto c_ = compile(c.source);
    ASSERT_TRUE(c_->script) << c.source;
    auto r = BinaryPacker::encode_section(c.id, *c_->script);
    EXPECT_EQ(r ? "" : r.error().to_string(), c.error) << c.source;
  }
  // An object entry that holds something else fails before its value is written.
  QelScript script;
  script.data.emplace();
  script.data->entries.emplace_back(
      DataEntry::ObjectProperty{"o", std::nullopt, std::make_unique<AstValue>(AstValue::Integer{5}), {}});
  auto r = BinaryPacker::encode_section(3, script);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().error_type, BinaryErrorType::InvalidFormat);
  EXPECT_EQ(r.error().location, "Root");
  // Compares the beginning of the message alone, so the position printed after the value is left
  // open.
  EXPECT_EQ(r.error().message.rfind("Expected object literal for property 'o', got Integer { value: 5", 0), 0u);
}

// Halt: the first failing section is the result. Continue and Recover: the section is left
// out, and the warnings say so instead of passing it over in silence.
TEST(BinaryPackerTest, FailedSectionsStopTheRunOrAreDroppedWithAWarning) {
  QelScript script = parsed("@ENUMS(E { A })\n@DATA(when = 2024-02-28)\n@SECURITY(encryption -> { mode = \"x\" })");
  // A date no source can spell (the lexer refuses it), put into the tree by hand.
  script.data->entries.front().as<DataEntry::SimpleProperty>()->value = AstValue::Date{"2024-02-30"};
  // E declares just A, so E.Nope has no number. The field is appended after a valid one, so the
  // failure comes when part of the section has already been encoded.
  script.security->entries.front().fields.push_back(ObjectProperty{"algorithm", AstValue::EnumValue{"E", "Nope"}});

  auto halted = pack(script, ErrorHandlingMode::Halt);
  EXPECT_FALSE(halted->result.success);
  EXPECT_TRUE(halted->result.data.empty());
  const std::string data_error =
      "[SerializationFailed] at SimpleProperty: Invalid date format: 2024-02-30 (expected a calendar date as "
      "YYYY-MM-DD or YYYY/MM/DD)";
  // The result names one error, that of DATA, which comes before SECURITY in section order,
  // although the manager holds both.
  EXPECT_EQ(halted->result.errors, std::vector<std::string>{data_error});
  EXPECT_TRUE(halted->quiet.logged("Error", "[BinaryPacker] Serialization failed: " + data_error));
  // Both failures were reported.
  EXPECT_EQ(halted->quiet.manager->binary_errors().size(), 2u);

  for (ErrorHandlingMode mode : {ErrorHandlingMode::Continue, ErrorHandlingMode::Recover}) {
    auto kept = pack(script, mode);
    ASSERT_TRUE(kept->result.success);
    EXPECT_TRUE(kept->result.errors.empty());
    // Dropped sections lose their flag as well. CONFIG is set although the source has no @CONFIG,
    // because a script compiled from source brings that section along.
    EXPECT_EQ(kept->result.data[7], SectionFlags::CONFIG | SectionFlags::ENUMS);
    EXPECT_EQ(kept->result.warnings,
              (std::vector<std::string>{
                  "Section @DATA dropped: " + data_error,
                  "Section @SECURITY dropped: [SerializationFailed] at SecurityField: EnumValue E.Nope cannot be "
                  "resolved for binary encoding"}));
  }

  // Every section failing leaves the 48-byte image of no section.
  QelScript data_only;
  data_only.data.emplace();
  data_only.data->entries.emplace_back(DataEntry::SimpleProperty{"d", std::nullopt, AstValue::Date{"x"}, {}});
  auto empty = pack(data_only, ErrorHandlingMode::Continue);
  ASSERT_TRUE(empty->result.success);
  EXPECT_EQ(hex(std::span(empty->result.data).first(16)), "4B 4C 45 5A 01 00 00 00 00 00 00 00 10 00 00 00");
  EXPECT_EQ(empty->result.data.size(), MIN_BINARY_SIZE);

  // No section that travels at all.
  QelScript nothing;
  // Both sections are present in the tree but are not among the kinds the packer writes. That is
  // an error, unlike the case above, where a writable section existed and was dropped.
  nothing.quickfuncs.emplace();
  nothing.dlm.emplace();
  auto none = pack(nothing);
  EXPECT_FALSE(none->result.success);
  EXPECT_EQ(none->result.errors,
            std::vector<std::string>{"[InvalidFormat] at BinaryPacker: No serializable sections present in AST"});
  EXPECT_EQ(none->quiet.lines->size(), 1u);
}

// Found by fuzzing: a source whose CONFIG text is not UTF-8 compiled, and its image was one
// the reader refuses. The writer now refuses such texts, wherever they are.
TEST(BinaryPackerTest, TextsThatAreNotUtf8AreRefusedInsteadOfWritten) {
  // The reported index counts bytes within the value, not within the source: nine characters
  // precede the byte A4, so it is index 9.
  const std::string source = "@CONFIG(ver -> \"c.Bor lue\xa4)dling -> \"cont)";
  auto c = compile(source);
  ASSERT_TRUE(c->script);
  auto p = pack(*c->script);
  EXPECT_FALSE(p->result.success);
  EXPECT_EQ(p->result.errors,
            std::vector<std::string>{
                "[SerializationFailed] at ConfigEntry: invalid utf-8 sequence of 1 bytes from index 9"});

  QelScript names;
  names.data.emplace();
  names.data->entries.emplace_back(DataEntry::SimpleProperty{"bad\xff", std::nullopt, AstValue::Null{}, {}});
  // The path is checked after its parts are joined with a dot: "a" is index 0, the dot 1 and the
  // bad byte 2.
  names.data->entries.emplace_back(DataEntry::GroupArray{{"a", "\xc0"}, {}, {}});
  auto n = pack(names, ErrorHandlingMode::Halt);
  EXPECT_EQ(n->result.errors,
            std::vector<std::string>{
                "[SerializationFailed] at SimpleProperty: invalid utf-8 sequence of 1 bytes from index 3"});
  // Under Halt the first bad entry hides the second, so it has to go before the group array's
  // error can show.
  names.data->entries.erase(names.data->entries.begin());
  n = pack(names, ErrorHandlingMode::Halt);
  EXPECT_EQ(n->result.errors,
            std::vector<std::string>{
                "[SerializationFailed] at GroupArray: invalid utf-8 sequence of 1 bytes from index 2"});
}

TEST(BinaryPackerTest, SizeEstimateAndStatistics) {
  QelScript script = parsed(
      "@ENUMS(A { X }\n B { Y })\n@DATA(a = 1\nb = 2\nc = 3\nd = 4\ne = 5\nf = 6\ng = 7\nh = 8\ni = 9\nj = [1, 2])\n"
      "@SECURITY(encryption -> { algorithm = \"aes256\" })");
  EXPECT_EQ(BinaryPacker::estimate_size(script), 2100u);
  auto p = pack(script);
  ASSERT_TRUE(p->result.success);
  EXPECT_EQ(p->result.estimated_size, 2100u);
  // The ratio is the share saved against the estimate: an image of 525 bytes would give 0.75, and
  // one larger than the estimate a negative number.
  EXPECT_DOUBLE_EQ(p->result.size_ratio, 1.0 - static_cast<double>(p->result.data.size()) / 2100.0);
  // Nine plain integers, a to i, and the two elements of j make 11. The array itself is counted
  // apart, and the numbers of the enum declarations are not included.
  EXPECT_EQ(p->result.type_counts.at("int"), 11u);
  EXPECT_EQ(p->result.type_counts.at("array"), 1u);
  EXPECT_EQ(p->result.section_sizes.size(), 4u);
}

// `ns.Enum.Value` takes its number from the namespace the analysis registered for the import.
TEST(BinaryPackerTest, ImportedEnumValuesAreResolvedThroughTheAnalysedNamespaces) {
  namespace fs = std::filesystem;
  // The process id keeps test processes that run at the same time out of each other's directory.
  const fs::path dir = fs::temp_directory_path() / fmt::format("zelk_packer_{}", ::getpid());
  fs::create_directories(dir);
  std::ofstream(dir / "lib.zelk") << "@ENUMS(Level { Low, High = 7 })\n@DATA(x = 1)";
  const std::string source = "@IMPORTS(lib from \"lib.zelk\")\n@DATA(level = lib.Level.High)";
  auto c = compile(source);
  ASSERT_TRUE(c->script) << c->errors;
  ErrorManagerSettings settings = c->config.settings;
  // main.zelk is never written; its path just gives the analysis the directory in which the
  // relative import lib.zelk is found.
  settings.source_path = (dir / "main.zelk").string();
  SemanticAnalysisResult analysis = GeneralSemanticAnalyzer(*c->script, settings, c->quiet.manager,
                                                            GeneralSemanticAnalyzer::pipeline_options(settings))
                                        .analyze();
  // The library is gone before anything is packed, so the number 7 can come from the analysed
  // namespaces alone and not from the disk.
  fs::remove_all(dir);
  ASSERT_TRUE(analysis.success) << dump(analysis.errors);

  auto without = pack(*c->script);
  EXPECT_FALSE(without->result.success);
  EXPECT_EQ(without->result.errors, std::vector<std::string>{"[SerializationFailed] at SimpleProperty: EnumValue "
                                                             "lib.Level.High cannot be resolved for binary encoding"});

  // The pointer leads into the analysis result, which therefore has to live until the call
  // returns.
  auto with = pack(*c->script, ErrorHandlingMode::Halt, DebugMode::Off, &analysis.symbol_table->namespaces);
  ASSERT_TRUE(with->result.success) << with->result.errors.front();
  BinaryPacker context(ErrorManager::new_shared());
  DeserializationResult back = BinaryUnpacker::deserialize(context, with->result.data);
  ASSERT_TRUE(back.success);
  EXPECT_EQ(back.enum_numbers.at("lib.Level").at("High"), 7);
  const auto& entry = *back.script->data->entries.front().as<DataEntry::SimpleProperty>();
  // The value comes back as a reference under its qualified enum name, not as the bare 7; the
  // number is handed over separately in enum_numbers.
  EXPECT_EQ(entry.value, AstValue(AstValue::EnumValue{"lib.Level", "High"}));
}

}  // namespace
}  // namespace zelk
