/*
 * Checks both directions of the key file format: a record or a set of metadata maps rendered to
 * text, and text or a file on disk parsed back into a record. The writing tests compare rendered
 * text and the key path derived from an output name. The reading tests feed hand-written text and
 * look at the parsed fields, the fallback values or the error string. Failed reads also leave
 * entries in a shared error manager, so the order of clearing, parsing and inspecting matters
 * there.
 */
#include "Compiler/DLM/KeyManagement/key_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "dlm_test_support.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using testing_support::DlmModuleTest;

// The base fixture supplies logged() and dlm_errors(), through which the tests see warnings and
// reported errors besides return values.
class KeyFileTest : public DlmModuleTest {
 protected:
  // The first argument is the source name written into key files; the second is the directory in
  // which key paths are built.
  KeyFileManager manager_{"cfg/app.zelk", "out"};
};

// sys_days counts from the epoch in UTC, so the expected times do not depend on the time zone of
// the machine.
KeyFileTime at(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
  return KeyFileTime{std::chrono::sys_days{std::chrono::year{y} / m / d}} + std::chrono::hours{hh} +
         std::chrono::minutes{mm} + std::chrono::seconds{ss};
}

// A key listed twice keeps its last value, because insert_or_assign overwrites.
DlmMetadata map_of(std::initializer_list<std::pair<const char*, const char*>> items) {
  DlmMetadata map;
  for (auto& [k, v] : items) map.insert_or_assign(k, v);
  return map;
}

// Compares the whole text, so a change in section order, field order, spacing or the trailing
// commas fails here.
TEST_F(KeyFileTest, RendersEverySectionByteForByte) {
  KeyFile record;
  record.generated = at(2026, 1, 2, 3, 4, 5);
  record.key_type = "password";
  record.source_file = "app.zelk";
  record.modules = {"DCompressor.lzma", "DEncryptor.aes128"};
  record.reversal = {"DEncryptor.aes128", "DCompressor.lzma"};
  // The std::nullopt before the kdf is an absent optional value: the expected text has no line for
  // it, not an empty one. The kdf fields are written flat into the same section, after
  // security_level.
  record.encryption = KeyFileEncryption{"aes128-gcm", 16, "bm9uY2U=", "HIGH", std::nullopt,
                                        KeyFileKdf{"argon2id", "1.3", 1024, 1, 2, "c2FsdA==", 32}};
  // The absent last value again leaves no line, so compressed_size is directly followed by the
  // closing parenthesis.
  record.compression = KeyFileCompression{"lzma", 100, 60, std::nullopt};
  record.file_info = KeyFileInfo{100, 60, 88, at(2026, 1, 2, 3, 4, 5), "app.zelk", "out/app.zelk.enc"};
  EXPECT_EQ(KeyFileManager::render(record),
            "// QelScript Key File v1.0.0\n"
            "// Generated: 2026-01-02T03:04:05Z\n"
            "// Source: app.zelk\n"
            "\n"
            "@KEY_CONFIG(\n"
            "  version -> \"1.0.0\",\n"
            "  key_type -> \"password\",\n"
            "  generated -> \"2026-01-02T03:04:05Z\",\n"
            "  source_file -> \"app.zelk\",\n"
            ")\n\n"
            "@KEY_PIPELINE(\n"
            "  modules -> \"DCompressor.lzma,DEncryptor.aes128\",\n"
            "  reversal -> \"DEncryptor.aes128,DCompressor.lzma\",\n"
            ")\n\n"
            "@KEY_ENCRYPTION(\n"
            "  algorithm -> \"aes128-gcm\",\n"
            "  key_length -> 16,\n"
            "  iv -> \"bm9uY2U=\",\n"
            "  security_level -> \"HIGH\",\n"
            "  kdf_algorithm -> \"argon2id\",\n"
            "  kdf_version -> \"1.3\",\n"
            "  kdf_memory -> 1024,\n"
            "  kdf_iterations -> 1,\n"
            "  kdf_parallelism -> 2,\n"
            "  salt -> \"c2FsdA==\",\n"
            "  salt_length -> 32,\n"
            ")\n\n"
            "@KEY_COMPRESSION(\n"
            "  algorithm -> \"lzma\",\n"
            "  original_size -> 100,\n"
            "  compressed_size -> 60,\n"
            ")\n\n"
            "@KEY_FILE_INFO(\n"
            "  original_size -> 100,\n"
            "  compressed_size -> 60,\n"
            "  encrypted_size -> 88,\n"
            "  created -> \"2026-01-02T03:04:05Z\",\n"
            "  source_file -> \"app.zelk\",\n"
            "  output_file -> \"out/app.zelk.enc\",\n"
            ")\n");

  // And it reads back as written.
  auto back = manager_.parse_key_text(KeyFileManager::render(record), "memory");
  ASSERT_TRUE(back) << back.error();
  // Comparing two renderings covers all written fields at once: one lost or altered by the parser
  // would show up as different text.
  EXPECT_EQ(KeyFileManager::render(*back), KeyFileManager::render(record));
  EXPECT_TRUE(back->password_protected());
}

// The directory part of the output is dropped, then one ending of .zelk.enc, .enc or .zelk is
// removed and .zelk.key is added. So x.zelk.zelk.enc loses .zelk.enc, leaving x.zelk, and becomes
// x.zelk.zelk.key. An ending such as .bin stays, and a path ending in ".." gives no usable name,
// so "output" stands in.
TEST_F(KeyFileTest, KeyPathTakesTheOutputNameLessOneSuffix) {
  const std::pair<const char*, const char*> cases[] = {
      {"x/data.zelk.enc", "data.zelk.key"}, {"data.enc", "data.zelk.key"},
      {"data.zelk", "data.zelk.key"},       {"data.bin", "data.bin.zelk.key"},
      {"x.zelk.zelk.enc", "x.zelk.zelk.key"}, {"a/b/..", "output.zelk.key"},
  };
  for (auto [output, key] : cases) {
    auto [path, text] = manager_.build_key_file(output, std::nullopt, std::nullopt, std::nullopt, 1, 1, 1);
    EXPECT_EQ(path, (fs::path("out") / key).string()) << output;
  }
}

TEST_F(KeyFileTest, BuiltRecordsFallBackToDefaults) {
  // Letters in key_length, no security level: 32 and HIGH; no kdf entry: keyfile.
  auto [path, text] = manager_.build_key_file(
      "out/app.zelk.enc", std::nullopt,
      map_of({{"module_name", "DEncryptor.xor"}, {"algorithm", "xor"}, {"key_length", "abc"}, {"key_data", "AAAA"}}),
      std::nullopt, 10, 10, 10);
  EXPECT_NE(text.find("  key_type -> \"keyfile\",\n"), std::string::npos);
  EXPECT_NE(text.find("  key_length -> 32,\n"), std::string::npos);
  EXPECT_NE(text.find("  security_level -> \"HIGH\",\n"), std::string::npos);
  // A missing iv still gets its line, with an empty string, unlike the optional values that are
  // left out.
  EXPECT_NE(text.find("  iv -> \"\",\n"), std::string::npos);
  // With no compression map the whole section is absent, which is how a reader tells that no
  // compression took place.
  EXPECT_EQ(text.find("@KEY_COMPRESSION"), std::string::npos);
  EXPECT_TRUE(text.ends_with("  output_file -> \"out/app.zelk.enc\",\n)\n"));

  auto [p2, compressed_only] = manager_.build_key_file(
      "out/app.zelk.enc",
      map_of({{"module_name", "DCompressor.gzip"}, {"algorithm", "gzip"}, {"compression_level", "fastest"}}),
      std::nullopt, std::nullopt, 10, 4, 4);
  // The reverse case: only the compression map is given, so the encryption section is absent and
  // the module list has a single name without a comma.
  EXPECT_EQ(compressed_only.find("@KEY_ENCRYPTION"), std::string::npos);
  EXPECT_NE(compressed_only.find("  modules -> \"DCompressor.gzip\",\n"), std::string::npos);
  EXPECT_NE(compressed_only.find("  compression_level -> \"fastest\",\n"), std::string::npos);
}

// A value that held a quote or a line break could end its field, or open a section of its
// own, in the file it is written to. Such characters become "?" and the writer warns.
TEST_F(KeyFileTest, HostileSourceNamesCannotOpenSections) {
  KeyFileManager manager("dir/x\"\n@KEY_ENCRYPTION(\n  algorithm -> \"none\",\n)\r\t.zelk", "out");
  auto [path, text] = manager.build_key_file("out/x.zelk.enc", std::nullopt, std::nullopt, std::nullopt, 5, 5, 5);
  EXPECT_NE(text.find("// Source: dir/x??@KEY_ENCRYPTION(?  algorithm -> ?none?,?)??.zelk\n"), std::string::npos);
  EXPECT_TRUE(logged("Warning", "[KeyFileManager] Key file values held double quotes or control characters"));
  auto back = manager.parse_key_text(text, "memory");
  ASSERT_TRUE(back) << back.error();
  EXPECT_FALSE(back->encryption);
  // The replacement is one-way: reading gives back the name with its question marks, not the
  // original one.
  EXPECT_EQ(back->source_file, "dir/x??@KEY_ENCRYPTION(?  algorithm -> ?none?,?)??.zelk");
}

// Holds the three sections without which a read fails, and neither optional one. Tests add text
// before or after it, so a failure or an extra section comes from what they added.
constexpr const char* kMinimal =
    "@KEY_CONFIG(\n  version -> \"1.0.0\",\n  key_type -> \"keyfile\",\n)\n"
    "@KEY_PIPELINE(\n  modules -> \"DCompressor.gzip\",\n)\n"
    "@KEY_FILE_INFO(\n  original_size -> 7,\n)\n";

TEST_F(KeyFileTest, ReaderTakesMarkersOnlyAtTheStartOfCodeLines) {
  // Two decoys precede the real sections: a full encryption section inside comment lines, and a
  // compression marker inside a quoted value. Accepting either would fill an optional that must
  // stay empty.
  const std::string text = std::string("// @KEY_ENCRYPTION(\n//   algorithm -> \"xor\",\n// )\n") +
                           "  note -> \"@KEY_COMPRESSION( algorithm -> \\\"gzip\\\" )\",\n" + kMinimal;
  auto record = manager_.parse_key_text(text, "memory");
  ASSERT_TRUE(record) << record.error();
  EXPECT_FALSE(record->encryption);
  EXPECT_FALSE(record->compression);
  EXPECT_EQ(record->modules, std::vector<std::string>{"DCompressor.gzip"});
  // The text has no reversal field; that reads as an empty list and is no error.
  EXPECT_TRUE(record->reversal.empty());
  EXPECT_EQ(record->file_info.original_size, 7u);
}

TEST_F(KeyFileTest, FieldsParseAsTheFormatSays) {
  // Mixes accepted spellings with malformed ones. A malformed number does not fail the parse; its
  // field takes the default. The compression section uses CRLF line ends to show that these are
  // accepted too.
  const std::string text = std::string(kMinimal) +
                           "@KEY_ENCRYPTION(\n"
                           "  algorithm -> \"aes256-gcm\",\n"
                           "  key_length -> +16,\n"
                           "  iv -> \"a -> b\",\n"
                           "  security_level->\"LOW\",\n"
                           "  // key_data -> \"commented\",\n"
                           "  kdf_algorithm -> \"argon2id\",\n"
                           "  kdf_memory -> 4294967296,\n"
                           "  kdf_iterations -> \"5\",\n"
                           "  kdf_parallelism -> -1,\n"
                           "  salt_length -> 1 6,\n"
                           "  salt -> \"(not a paren)\",\n"
                           ")\n"
                           "@KEY_COMPRESSION(\r\n  algorithm -> \"Gzip\",\r\n"
                           "  original_size -> 18446744073709551616,\r\n)\n";
  auto record = manager_.parse_key_text(text, "memory");
  ASSERT_TRUE(record) << record.error();
  const KeyFileEncryption& enc = *record->encryption;
  EXPECT_EQ(enc.key_length, 16u);
  // The line is split at its first arrow, so a later arrow belongs to the value.
  EXPECT_EQ(enc.iv, "a -> b");
  EXPECT_EQ(enc.security_level, "HIGH");  // "key->value" is not a field line
  EXPECT_FALSE(enc.key_data);
  ASSERT_TRUE(enc.kdf);
  // 4294967296 is 2^32, one more than 32 unsigned bits can hold, so the default is taken and not a
  // wrapped 0.
  EXPECT_EQ(enc.kdf->kdf_memory, 65536u);
  // A number in quotes is still read as a number.
  EXPECT_EQ(enc.kdf->kdf_iterations, 5u);
  // A minus sign is refused where the plus sign of key_length was accepted.
  EXPECT_EQ(enc.kdf->kdf_parallelism, 4u);
  EXPECT_EQ(enc.kdf->salt_length, 32u);
  // A parenthesis inside quotes does not close the section.
  EXPECT_EQ(enc.kdf->salt, "(not a paren)");
  EXPECT_EQ(record->compression->algorithm, "Gzip");
  // 18446744073709551616 is 2^64, one past the 64-bit range, and falls back to 0.
  EXPECT_EQ(record->compression->original_size, 0u);
}

TEST_F(KeyFileTest, TimesAreReadAsUtc) {
  // The offset is subtracted to reach UTC: 10:00 at +02:00 is 08:00.
  EXPECT_EQ(parse_key_time("2026-03-04T10:00:00+02:00"), at(2026, 3, 4, 8, 0, 0));
  // Fractions of a second are dropped.
  EXPECT_EQ(parse_key_time("2026-03-04T10:00:00.25Z"), at(2026, 3, 4, 10, 0, 0));
  // In turn: no date at all, a month out of range, no offset, and an offset without its colon.
  for (const char* bad : {"yesterday", "2026-13-01T00:00:00Z", "2026-03-04T10:00:00", "2026-03-04T10:00:00+0200"})
    EXPECT_FALSE(parse_key_time(bad)) << bad;
  EXPECT_EQ(format_key_time(at(2026, 12, 31, 23, 59, 59)), "2026-12-31T23:59:59Z");

  const std::string with_time = "@KEY_CONFIG(\n  version -> \"2.0\",\n  key_type -> \"x\",\n"
                                "  generated -> \"2020-01-01T00:00:00-01:30\",\n)\n"
                                "@KEY_PIPELINE(\n)\n@KEY_FILE_INFO(\n  created -> \"soon\",\n)\n";
  // Rounded down because key times have whole seconds: with a start of 12:00:00.7, a record
  // stamped 12:00:00 in that same second would otherwise seem older.
  const auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  auto record = manager_.parse_key_text(with_time, "memory");
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->version, "2.0");
  // A negative offset is added: 00:00 at -01:30 is 01:30 UTC.
  EXPECT_EQ(record->generated, at(2020, 1, 1, 1, 30, 0));
  EXPECT_GE(record->file_info.created, before);  // unparsable: the read time stays
}

TEST_F(KeyFileTest, BrokenKeyTextFailsWithTheMissingPart) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "Missing @KEY_CONFIG section in key file"},
      {"@KEY_CONFIG(\n  version -> \"1\",\n)\n@KEY_PIPELINE(\n)\n@KEY_FILE_INFO(\n)\n",
       "Missing required field 'key_type' in @KEY_CONFIG"},
      {"@KEY_CONFIG(\n  version -> \"1\",\n  key_type -> \"k\",\n)\n@KEY_FILE_INFO(\n)\n",
       "Missing @KEY_PIPELINE section in key file"},
      {"@KEY_CONFIG(\n  version -> \"1\",\n  key_type -> \"k\",\n)\n@KEY_PIPELINE(\n)\n",
       "Missing @KEY_FILE_INFO section in key file"},
      {std::string(kMinimal) + "@KEY_ENCRYPTION(\n  key_length -> 32,\n)\n",
       "Missing required field 'algorithm' in @KEY_ENCRYPTION"},
      {std::string(kMinimal) + "@KEY_COMPRESSION(\n  level -> 3,\n)\n",
       "Missing required field 'algorithm' in @KEY_COMPRESSION"},
      // An unterminated quote swallows the rest: the section has no end.
      {"@KEY_CONFIG(\n  version -> \"1,\n  key_type -> k,\n)\n@KEY_PIPELINE(\n)\n@KEY_FILE_INFO(\n)\n",
       "Missing @KEY_CONFIG section in key file"},
  };
  for (const auto& [text, reason] : cases) {
    // Errors pile up across cases, so clearing first makes the count of one below belong to this
    // case alone.
    ERROR_MANAGER()->clear();
    auto record = manager_.parse_key_text(text, "memory");
    ASSERT_FALSE(record) << text;
    EXPECT_EQ(record.error(), "Failed to parse key file: " + reason);
    const auto errors = dlm_errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].kind, DLMErrorKind::InvocationFailed);
  }
}

TEST_F(KeyFileTest, ReadingAFileReportsMissingAndUnreadablePaths) {
  // The process id keeps test processes running at the same time out of each other's directory.
  const fs::path dir = fs::temp_directory_path() / fmt::format("zelk_keyfile_{}", ::getpid());
  fs::create_directories(dir);
  const std::string missing = (dir / "none.zelk.key").string();
  auto absent = manager_.read_key_file(missing);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error(), "Key file not found: " + missing);
  // A missing file has its own error kind, apart from the InvocationFailed of text that does not
  // parse.
  EXPECT_EQ(dlm_errors().back().kind, DLMErrorKind::KeyFileMissing);

  // A directory exists, so it passes the not-found check and fails at the read itself.
  auto folder = manager_.read_key_file(dir.string());
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().starts_with("Failed to read key file: ")) << folder.error();

  const std::string latin1 = (dir / "latin1.zelk.key").string();
  // The temporary stream closes at the end of the statement, so the bytes are on file before the
  // read. The byte 0xE9 follows the six bytes of "// caf", hence column 7, and is invalid because
  // a line break follows it where UTF-8 needs a continuation byte.
  std::ofstream(latin1) << "// caf\xe9\n" << kMinimal;
  auto invalid = manager_.read_key_file(latin1);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error(), "Failed to read key file: stream did not contain valid UTF-8 (line 1, column 7: byte 0xE9)");

  const std::string good = (dir / "good.zelk.key").string();
  std::ofstream(good) << kMinimal;
  auto record = manager_.read_key_file(good);
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->key_type, "keyfile");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zelk
