/*
 * Tests the audit file layer: the text of headers and entries, the numbering, rotation and
 * permissions that appending maintains, and the rules for an audit file's name and place. The
 * fixture gives each test its own temporary folder, and the append tests write one fixed sample
 * entry, then read the file back as text, entry count or mode. The tests pass the time in, so
 * expected text and archive names can be literals. The remaining tests call the functions for
 * counting, permissions, stems and paths directly, with failing input among the cases.
 */
#include "Compiler/DLM/Auditor/audit_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "dlm_test_support.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using testing_support::mode_of;
using testing_support::slurp;
using testing_support::spit;

// 2026-12-10 01:23:45 UTC.
const AuditTime kTime = sys_days{year{2026} / 12 / 10} + hours{1} + minutes{23} + seconds{45};

// The values make formatting visible: 12.349 has to come out as 12.35, and the two modules are
// joined by a bare comma in their field while the summary keeps its own comma and space.
AuditEntry sample_entry() {
  AuditEntry entry;
  entry.compilation_id = "0a1b2c3d";
  entry.source_checksum = "sha256:ab";
  entry.status = "SUCCESS";
  entry.modules_executed = {"DCompressor.gzip", "DEncryptor.aes256"};
  entry.changes_summary = "modules: DCompressor.gzip, DEncryptor.aes256";
  entry.index = 99;  // ignored: the manager numbers entries
  entry.execution_time_ms = 12.349;
  entry.timestamp = kTime;
  return entry;
}

// The 100 here only ends up as max_entries in the header. Rotation follows the limit given to the
// manager, so a test with a limit of 1 can still pass this config.
const AuditConfig kConfig{"config.zelk", "structured", 100, kTime};

class AuditFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs that run at the same time apart, and the counter does so
    // for tests within one process.
    dir_ = fs::temp_directory_path() / fmt::format("zelk_audit_file_{}_{}", ::getpid(), counter_++);
    fs::create_directories(dir_);
    path_ = (dir_ / "config.zelk.au").string();
  }
  void TearDown() override {
    // Read-only files in a writable folder can be removed.
    fs::remove_all(dir_);
  }
  fs::path dir_;
  std::string path_;
  static inline int counter_ = 0;
};

// Comparing the whole file also pins what a search for single fields would miss: blank lines,
// field order, trailing commas, and that the sample's index 99 is written as 1.
TEST_F(AuditFileTest, ANewFileHasTheHeaderAndTheFirstEntryByteForByte) {
  ASSERT_TRUE(AuditFileManager(path_, 100).append_entry_at(sample_entry(), kConfig, kTime));
  std::string box;
  for (int i = 0; i < 52; ++i) box += "\u2500";
  const std::string expected =
      "// QelScript Audit File v1.0.0\n"
      "// Generated: 2026-12-10T01:23:45Z\n"
      "// Source: config.zelk\n"
      "\n"
      "@AUDIT_CONFIG(\n"
      "  source_file -> \"config.zelk\",\n"
      "  max_entries -> 100,\n"
      "  format -> \"structured\",\n"
      "  created -> \"2026-12-10T01:23:45Z\",\n"
      ")\n"
      "\n"
      "// \u2500\u2500\u2500 Compilation History " +
      box +
      "\n"
      "\n"
      "@compilation(\n"
      "  index -> 1,\n"
      "  compilation_id -> \"0a1b2c3d\",\n"
      "  timestamp -> \"2026-12-10T01:23:45Z\",\n"
      "  source_checksum -> \"sha256:ab\",\n"
      "  status -> \"SUCCESS\",\n"
      "  modules_executed -> \"DCompressor.gzip,DEncryptor.aes256\",\n"
      "  execution_time_ms -> 12.35,\n"
      "  changes_summary -> \"modules: DCompressor.gzip, DEncryptor.aes256\",\n"
      ")\n"
      "\n";
  EXPECT_EQ(slurp(path_), expected);
  // The size is in bytes: 3 for the slashes and space, 9 for three rule characters of 3 bytes
  // each, 21 for the title with its two spaces and 156 for the other 52 characters. That makes
  // 189, without a line break.
  EXPECT_EQ(kAuditHistoryRule.size(), 189u);
}

TEST_F(AuditFileTest, EntryFieldsAreWrittenAsTheGrammarAllows) {
  // Values never end their field or start a line: quotes and control characters become "?".
  struct Case {
    const char* name;
    // Lambdas without captures convert to this plain function pointer, so each row can change one
    // field of a fresh sample entry.
    void (*edit)(AuditEntry&);
    const char* line;
  };
  const Case cases[] = {
      {"empty modules", [](AuditEntry& e) { e.modules_executed.clear(); }, "  modules_executed -> \"\",\n"},
      {"no summary", [](AuditEntry& e) { e.changes_summary.reset(); }, "  changes_summary -> \"none\",\n"},
      {"zero time", [](AuditEntry& e) { e.execution_time_ms = 0; }, "  execution_time_ms -> 0.00,\n"},
      {"quote and line break",
       [](AuditEntry& e) { e.changes_summary = "a\"b\nc\r\td"; }, "  changes_summary -> \"a?b?c??d\",\n"},
      {"forged snapshot",
       [](AuditEntry& e) { e.status = "x\",\n  ast_snapshot -> \"AAAA"; },
       "  status -> \"x?,?  ast_snapshot -> ?AAAA\",\n"},
      {"snapshot in the summary",
       [](AuditEntry& e) { e.ast_snapshot = "S0xF"; },
       "  changes_summary -> \"modules: DCompressor.gzip, DEncryptor.aes256 | ast_snapshot -> \"S0xF\"\",\n)\n"},
  };
  // Each text must also end with a closed block and a blank line and count as exactly one entry,
  // so no value in the table can split its block or hide the end of it.
  for (const Case& c : cases) {
    AuditEntry entry = sample_entry();
    c.edit(entry);
    const std::string text = entry.to_text();
    EXPECT_NE(text.find(c.line), std::string::npos) << c.name << "\n" << text;
    EXPECT_TRUE(text.ends_with(")\n\n")) << c.name;
    EXPECT_EQ(AuditFileManager::count_entries_in(text), 1u) << c.name;
  }
  // A source name that is not text enough for a header line is cleaned the same way.
  const std::string header = audit_file_header({"a\"b\nc.zelk", "structured", 100, kTime});
  // Each replaced character gives one "?", so the name keeps its length. With an empty name the
  // Source line is left out altogether.
  EXPECT_NE(header.find("// Source: a?b?c.zelk\n"), std::string::npos);
  EXPECT_EQ(audit_file_header({"", "structured", 100, kTime}).find("// Source:"), std::string::npos);
}

TEST_F(AuditFileTest, LaterEntriesAppendWithTheNextIndexAndTheFileStaysReadOnly) {
  const AuditFileManager manager(path_, 100);
  ASSERT_TRUE(manager.append_entry_at(sample_entry(), kConfig, kTime));
  const std::string first = slurp(path_);
  EXPECT_EQ(mode_of(path_), 0444u);
  ASSERT_TRUE(manager.append_entry_at(sample_entry(), kConfig, kTime));
  const std::string both = slurp(path_);
  // The old content must survive as an exact prefix. Cutting off that many bytes then leaves only
  // the new block, which shows that no second header was written.
  ASSERT_TRUE(both.starts_with(first));
  EXPECT_TRUE(both.substr(first.size()).starts_with("@compilation(\n  index -> 2,\n"));
  EXPECT_EQ(AuditFileManager::count_entries(path_), 2u);
  EXPECT_EQ(mode_of(path_), 0444u);
}

TEST_F(AuditFileTest, ABuildThatEncryptsGetsAFileOnlyItsOwnerCanRead) {
  // The third argument asks for mode 0400 instead of 0444. The second append goes through a new
  // manager and meets an existing file, and the mode must not widen then either.
  ASSERT_TRUE(AuditFileManager(path_, 100, true).append_entry_at(sample_entry(), kConfig, kTime));
  EXPECT_EQ(mode_of(path_), 0400u);
  ASSERT_TRUE(AuditFileManager(path_, 100, true).append_entry_at(sample_entry(), kConfig, kTime));
  EXPECT_EQ(mode_of(path_), 0400u);
}

TEST_F(AuditFileTest, AFullFileMovesToALockedArchiveAndANewFileStarts) {
  const AuditFileManager manager(path_, 100);
  // The limit is compared with the entries already in the file: the 100th append still fits, while
  // the next one finds 100, moves them away and starts again at index 1.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(manager.append_entry_at(sample_entry(), kConfig, kTime));
  EXPECT_EQ(AuditFileManager::count_entries(path_), 100u);
  ASSERT_TRUE(manager.append_entry_at(sample_entry(), kConfig, kTime));
  // The suffix is the time passed to the append, 01:23:45 on 2026-12-10, written as date and time
  // of day.
  const std::string archive = path_ + ".archive_20261210_012345";
  EXPECT_EQ(AuditFileManager::count_entries(archive), 100u);
  EXPECT_EQ(mode_of(archive), 0444u);
  EXPECT_EQ(AuditFileManager::count_entries(path_), 1u);
  EXPECT_NE(slurp(path_).find("// QelScript Audit File v1.0.0\n"), std::string::npos);
  EXPECT_NE(slurp(path_).find("  index -> 1,\n"), std::string::npos);
}

TEST_F(AuditFileTest, ARotationNeverReplacesAnArchive) {
  // Two rotations in one second, and an archive already there: each gets a name of its own.
  const AuditFileManager manager(path_, 1);
  const std::string base = path_ + ".archive_20261210_012345";
  spit(base, "kept");
  // The first append only creates the file. The second finds one entry and the plain archive name
  // taken, so it uses _1; the third finds _1 taken as well and uses _2.
  ASSERT_TRUE(manager.append_entry_at(sample_entry(), kConfig, kTime));
  ASSERT_TRUE(manager.append_entry_at(sample_entry(), kConfig, kTime));
  ASSERT_TRUE(manager.append_entry_at(sample_entry(), kConfig, kTime));
  EXPECT_EQ(slurp(base), "kept");
  EXPECT_EQ(AuditFileManager::count_entries(base + "_1"), 1u);
  EXPECT_EQ(AuditFileManager::count_entries(base + "_2"), 1u);
  EXPECT_EQ(AuditFileManager::count_entries(path_), 1u);
}

TEST_F(AuditFileTest, ConcurrentWritersNeverShareAnIndex) {
  constexpr int kPerProcess = 15;
  // Parent and child both run the loop below on the same path. Their 15 + 15 = 30 entries stay
  // under the limit of 100, so no rotation moves any of them out of sight.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  const AuditFileManager manager(path_, 100);
  bool ok = true;
  for (int i = 0; i < kPerProcess; ++i) ok = ok && static_cast<bool>(manager.append_entry_at(sample_entry(), kConfig, kTime));
  // The child must not return from the test: that would run the fixture's TearDown and delete the
  // folder while the parent may still be writing.
  if (child == 0) ::_exit(ok ? 0 : 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(ok);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  const std::string text = slurp(path_);
  std::set<std::string> indexes;
  // The set drops repeats, so two writers that took the same number would leave fewer than 30
  // different strings such as "index -> 7".
  for (std::size_t at = text.find("index -> "); at != std::string::npos; at = text.find("index -> ", at + 1))
    indexes.insert(text.substr(at, text.find(',', at) - at));
  EXPECT_EQ(indexes.size(), 2u * kPerProcess);
  EXPECT_EQ(AuditFileManager::count_entries(path_), 2u * kPerProcess);
  EXPECT_EQ(text.find("// QelScript Audit File"), text.rfind("// QelScript Audit File"));
}

// A block counts once its opening parenthesis is balanced. Parentheses inside double or single
// quotes are ignored, so an unclosed quote swallows the closing one and the block is not counted.
TEST_F(AuditFileTest, CountingFindsCompleteBlocksOnly) {
  const std::pair<const char*, std::size_t> cases[] = {
      {"", 0},
      {"@compilation(\n  a -> \"x\",\n)\n", 1},
      {"@compilation(\n  a -> \"(\",\n)\n@compilation(\n  a -> ')',\n)\n", 2},
      {"@compilation(\n  a -> 1,\n)\n@compilation(\n  a -> 2,\n", 1},
      {"@compilation(\n  a -> \"unclosed,\n)\n", 0},
      {"@compilation without a block", 0},
      {"@compilation((nested))\n", 1},
      {"\xff\xfe@compilation()\n", 1},
  };
  for (auto [text, count] : cases) EXPECT_EQ(AuditFileManager::count_entries_in(text), count) << text;
  EXPECT_EQ(AuditFileManager::count_entries((dir_ / "missing.zelk.au").string()), 0u);
}

TEST_F(AuditFileTest, WritePermissionIsOnlyEverTheOwners) {
  const fs::path file = dir_ / "f";
  spit(file, "x");
  ::chmod(file.c_str(), 0444);
  ASSERT_TRUE(unlock_for_write(file.string()));
  EXPECT_EQ(mode_of(file), 0644u);
  ::chmod(file.c_str(), 0666);
  ASSERT_TRUE(lock_read_only(file.string()));
  // Locking clears the write bits of owner, group and others, so 0666 becomes 0444, while
  // unlocking 0444 gave back only the owner's bit.
  EXPECT_EQ(mode_of(file), 0444u);
  // A missing file counts as success for both calls. A path below a regular file fails for another
  // reason, "Not a directory", and that is reported.
  EXPECT_TRUE(unlock_for_write((dir_ / "missing").string()));
  EXPECT_TRUE(lock_read_only((dir_ / "missing").string()));
  const std::string below_a_file = (file / "x").string();
  EXPECT_EQ(unlock_for_write(below_a_file).error(),
            "Cannot read metadata for '" + below_a_file + "': Not a directory");
}

TEST_F(AuditFileTest, StemsAreTheNameWithoutItsLastExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"config.zelk", "config"},          {"dir/archive.tar.zelk", "archive.tar"},
      {".hidden", ".hidden"},             {"noext", "noext"},
      {"/a/b/c.d.zelk", "c.d"},           {"", nullptr},
      {"dir/..", nullptr},                {"/", nullptr},
      {"bad\xff.zelk", nullptr},
  };
  // A null stem marks a path that must be refused: empty, ending in ".." or "/", or holding a byte
  // that is not valid UTF-8. A leading dot starts no extension, so ".hidden" stays whole.
  for (auto [path, stem] : cases) {
    auto got = audit_source_stem(path);
    if (stem) {
      ASSERT_TRUE(got) << path;
      EXPECT_EQ(*got, stem);
    } else {
      ASSERT_FALSE(got) << path;
      EXPECT_EQ(got.error(), fmt::format("Invalid source file path: {}", path));
    }
  }
}

TEST_F(AuditFileTest, AFileLeftInTheOutputFolderMovesBesideTheSource) {
  fs::create_directories(dir_ / "src");
  fs::create_directories(dir_ / "out");
  const std::string source = (dir_ / "src" / "config.zelk").string();
  const fs::path beside = dir_ / "src" / "config.zelk.au";
  const fs::path left = dir_ / "out" / "config.zelk.au";

  AuditPath none = resolve_audit_path(source, (dir_ / "out").string(), "config");
  EXPECT_EQ(none.path, beside.string());
  EXPECT_FALSE(none.relocated);

  spit(left, "old");
  AuditPath moved = resolve_audit_path(source, (dir_ / "out").string(), "config");
  EXPECT_EQ(moved.path, beside.string());
  EXPECT_TRUE(moved.relocated);
  EXPECT_EQ(slurp(beside), "old");
  EXPECT_FALSE(fs::exists(left));

  // Both present: the one beside the source wins and nothing moves.
  spit(left, "other");
  AuditPath both = resolve_audit_path(source, (dir_ / "out").string(), "config");
  EXPECT_EQ(both.path, beside.string());
  EXPECT_EQ(slurp(left), "other");

  // The output folder is the source's folder under another name: nothing moves.
  fs::remove(beside);
  // The detour through ".." spells the same folder differently, so a plain comparison of the path
  // strings would take it for a second place.
  const std::string same = (dir_ / "out" / ".." / "out").string();
  AuditPath in_place = resolve_audit_path((dir_ / "out" / "config.zelk").string(), same, "config");
  EXPECT_FALSE(in_place.relocated);
  EXPECT_EQ(slurp(left), "other");

  // A move that fails (the source's folder is gone) keeps using the file where it is.
  AuditPath stuck = resolve_audit_path((dir_ / "gone" / "config.zelk").string(), (dir_ / "out").string(), "config");
  EXPECT_EQ(stuck.path, left.string());
  EXPECT_FALSE(stuck.relocated);
}

}  // namespace
}  // namespace zelk
