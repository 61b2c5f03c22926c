// The DIY and Enhanced auditors, alone and as the forward and reverse pipelines drive them.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "Common/base64.h"
#include "Compiler/Core/BinarySerialization/binary_packer.h"
#include "Compiler/Core/BinarySerialization/binary_unpacker.h"
#include "Compiler/DLM/Auditor/diy_auditor.h"
#include "Compiler/DLM/Auditor/enhanced_auditor.h"
#include "Compiler/DLM/dlm_module_factory.h"
#include "Compiler/DLM/dlm_pipeline.h"
#include "Runtime/compile_pipeline.h"
#include "dlm_test_support.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using testing_support::mode_of;
using testing_support::slurp;
using testing_support::spit;
using Bytes = std::vector<std::uint8_t>;

// A source that does not compile marks the test as failed but still yields an empty script, so
// callers can use the result without a check of their own.
QelScript compiled(std::string_view source) {
  auto script = compile_source(ErrorManager::new_shared(), source, "<test>", CompatibilityMode::Strict);
  EXPECT_TRUE(script) << (script ? "" : script.error());
  return script ? std::move(script).value() : QelScript{};
}

// The value of the last `  key -> "...",` line of the file, without the snapshot that a
// summary carries after " | "; the snapshot itself is found as the reader finds it.
std::string last_field(const std::string& text, std::string_view key) {
  // The snapshot sits inside quotes that are themselves inside the summary's quotes, so the line
  // scan below would not find it. The production reader is used instead.
  if (key == "ast_snapshot") return last_audit_field(text, key).value_or("<absent>");
  // The opening quote is part of the prefix, so unquoted fields such as index and
  // execution_time_ms give "<absent>". Tests search the text for those directly.
  const std::string head = fmt::format("  {} -> \"", key);
  std::string found = "<absent>";
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line = std::string_view(text).substr(start, end - start);
    start = end + 1;
    if (line.starts_with(head) && line.ends_with("\",")) found = line.substr(head.size(), line.size() - head.size() - 2);
  }
  // An Enhanced summary reads like "diff=2 added | ast_snapshot -> ..." here, and cutting at the
  // separator leaves just "diff=2 added" to compare.
  if (const std::size_t snapshot = found.find(" | ast_snapshot -> \""); snapshot != std::string::npos)
    found.resize(snapshot);
  return found;
}

// Source and output folder are the same in most of these tests, so repeated audits land in one
// file, and last_field reads the entry of the latest run.
class AuditorTest : public testing_support::DlmFolderTest {
 protected:
  std::string source() const { return (dir_ / "config.zelk").string(); }
  fs::path audit() const { return dir_ / "config.zelk.au"; }

  // One Enhanced audit of `text` as the auditor-only load runs it.
  void enhanced_run(std::string_view text) {
    // The script to be compared goes in through the constructor; start_audit gets an empty script
    // and no bytes. A test that calls this twice therefore diffs the second text against the
    // snapshot the first run stored.
    EnhancedAuditor auditor(source(), dir_.string(), compiled(text));
    ASSERT_TRUE(auditor.start_audit(QelScript{}, {}));
    ASSERT_TRUE(auditor.finalize_audit());
  }
};

TEST_F(AuditorTest, AnAuditorOnlyRunRecordsAnEmptyCompilation) {
  DiyAuditor auditor(source(), dir_.string());
  // The path is only worked out by start_audit, so the metadata has no audit_file before that
  // call.
  EXPECT_FALSE(auditor.get_metadata().contains("audit_file"));
  auto started = auditor.start_audit(QelScript{}, {});
  ASSERT_TRUE(started);
  EXPECT_EQ(started->audit_file, audit().string());
  EXPECT_EQ(auditor.get_metadata().at("audit_file"), audit().string());
  ASSERT_TRUE(auditor.finalize_audit());
  const std::string text = slurp(audit());
  // This is the SHA-256 of empty input, which is what a run without any packed bytes must record.
  EXPECT_EQ(last_field(text, "source_checksum"),
            "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(last_field(text, "changes_summary"), "none");
  EXPECT_NE(text.find("  modules_executed -> \"\",\n  execution_time_ms -> 0.00,\n"), std::string::npos);
  EXPECT_EQ(last_field(text, "status"), "SUCCESS");
  const std::string id = last_field(text, "compilation_id");
  EXPECT_EQ(id.size(), 8u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Another auditor for the same source must get another id, so the id cannot be derived from the
  // paths alone.
  EXPECT_NE(id, DiyAuditor(source(), dir_.string()).state().compilation_id);
  EXPECT_EQ(mode_of(audit()), 0444u);
}

TEST_F(AuditorTest, StepsResultsAndFailuresMakeTheSummary) {
  DiyAuditor auditor(source(), dir_.string());
  ASSERT_TRUE(auditor.start_audit(QelScript{}, testing_support::bytes_of("packed")));
  // The percentage is the share saved: (1000 - 287) / 1000 is 71.3%, and (287 - 315) / 287 is
  // -9.8% because encryption made the data grow. The lzma step starts from 0 bytes, where no share
  // can be computed.
  auditor.log_step("DCompressor.gzip", "Compressed with gzip", 1000, 287, 1.5);
  auditor.log_step("DEncryptor.aes256", "Encrypted with aes256-gcm", 287, 315, 0.25);
  auditor.log_step("DCompressor.lzma", "Compressed with lzma", 0, 10, 0);  // no size change shown
  ASSERT_TRUE(auditor.finalize_audit());
  std::string text = slurp(audit());
  EXPECT_EQ(last_field(text, "modules_executed"), "DCompressor.gzip,DEncryptor.aes256,DCompressor.lzma");
  // The recorded time is the sum of the steps: 1.5 + 0.25 + 0.
  EXPECT_NE(text.find("execution_time_ms -> 1.75,"), std::string::npos);
  EXPECT_EQ(last_field(text, "changes_summary"),
            "modules: DCompressor.gzip, DEncryptor.aes256, DCompressor.lzma; size changes: DCompressor.gzip: 71.3%, "
            "DEncryptor.aes256: -9.8%");

  // A failed run says so: the status is not "SUCCESS" and the error is in the summary.
  DiyAuditor failing(source(), dir_.string());
  ASSERT_TRUE(failing.start_audit(QelScript{}, {}));
  // One failed and one successful attempt give "1/2 ok". The error text at the end of the summary
  // is the one passed to record_failure, not the message of the failed attempt.
  failing.log_result(false, "Decryption failed: tag mismatch", 10, 0, 1);
  failing.log_result(true, "Decrypted with xor", 10, 10, 1);
  failing.record_failure("tag mismatch");
  ASSERT_TRUE(failing.finalize_audit());
  text = slurp(audit());
  EXPECT_EQ(last_field(text, "status"), "FAILED");
  EXPECT_EQ(last_field(text, "changes_summary"), "decryption: 1/2 ok; error: tag mismatch");
  EXPECT_TRUE(logged("Info", "[DAuditor.diy] Logged decryption attempt: FAILED"));
  // The second auditor adds its entry to the file of the first; neither replaces the other's
  // record.
  EXPECT_EQ(AuditFileManager::count_entries(audit().string()), 2u);
}

TEST_F(AuditorTest, FinalizingWithoutAStartWritesNothing) {
  DiyAuditor diy(source(), dir_.string());
  EnhancedAuditor enhanced(source(), dir_.string(), QelScript{});
  // Both kinds go through the DAuditor interface, as they must refuse in the same way with the
  // same text.
  for (DAuditor* auditor : {static_cast<DAuditor*>(&diy), static_cast<DAuditor*>(&enhanced)}) {
    auto finalized = auditor->finalize_audit();
    ASSERT_FALSE(finalized);
    EXPECT_EQ(finalized.error(), "Audit not started \u2014 call start_audit before finalize_audit");
  }
  EXPECT_FALSE(fs::exists(audit()));
  // The constructor accepts an empty source path. The error comes up when start_audit resolves the
  // path, and validate reports it without starting an audit.
  auto bad = DiyAuditor("", dir_.string()).start_audit(QelScript{}, {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Failed to resolve audit path: Invalid source file path: ");
  EXPECT_EQ(DiyAuditor("", "x").validate().error(), "Source file path not set");
  EXPECT_EQ(DiyAuditor("a.zelk", "").validate().error(), "Output directory not set");
  // An unwritable place fails the finalize with the manager's text.
  DiyAuditor nowhere((dir_ / "missing" / "config.zelk").string(), dir_.string());
  // Starting succeeds although the source's folder does not exist, since the file is first created
  // by finalize_audit. Callers have to check both results.
  ASSERT_TRUE(nowhere.start_audit(QelScript{}, {}));
  auto failed = nowhere.finalize_audit();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Failed to write audit entry: Failed to create audit file: ")) << failed.error();
}

TEST_F(AuditorTest, MetadataNamesTheAuditor) {
  const DlmMetadata diy = DiyAuditor(source(), dir_.string()).get_metadata();
  EXPECT_EQ(diy.at("auditor_type"), "diy");
  EXPECT_EQ(diy.at("module_name"), "DAuditor.diy");
  EXPECT_EQ(diy.at("priority"), "1");
  const DlmMetadata enhanced = EnhancedAuditor(source(), dir_.string(), QelScript{}).get_metadata();
  EXPECT_EQ(enhanced.at("auditor_type"), "enhanced");
  EXPECT_EQ(enhanced.at("diff_mode"), "smart");
  EXPECT_EQ(enhanced.at("max_entries"), "100");
  EXPECT_EQ(enhanced.at("module_name"), "DAuditor.enhanced");

  // A bare DAuditor is the DIY one; a subtype of another module kind is refused.
  EXPECT_EQ((*make_auditor(std::nullopt, source(), dir_.string(), QelScript{}))->name(), "DAuditor.diy");
  EXPECT_EQ((*make_auditor(DLMSubtype::Enhanced, source(), dir_.string(), QelScript{}))->name(), "DAuditor.enhanced");
  // Gzip is a valid subtype, but of a compressor, so the factory has to return an error and not
  // fall back to the DIY auditor.
  EXPECT_EQ(make_auditor(DLMSubtype::Gzip, source(), dir_.string(), QelScript{}).error(),
            "Unknown auditor subtype: Gzip");
}

TEST_F(AuditorTest, TheSecondEnhancedAuditDiffsAgainstTheFirst) {
  const char* base = "@DLM(DAuditor.enhanced)\n@DATA(a = 1, b = \"x\")\n@SECURITY(metadata -> { owner = \"ops\" })";
  enhanced_run(base);
  std::string text = slurp(audit());
  // The first run has nothing to compare with, but it must still store a snapshot, or the next run
  // would be an initial compilation again.
  EXPECT_EQ(last_field(text, "changes_summary"), "diff=Initial compilation");
  ASSERT_NE(last_field(text, "ast_snapshot"), "<absent>");

  // The image carries no DLM section, so the section and its module show as added.
  enhanced_run(base);
  text = slurp(audit());
  EXPECT_EQ(last_field(text, "changes_summary"), "diff=2 added");
  // The Enhanced auditor puts its change records into modules_executed as type, section and key,
  // in place of names of modules that ran.
  EXPECT_EQ(last_field(text, "modules_executed"), "ADDED:DLM.section,ADDED:DLM.module");

  // A new DATA entry is seen, a changed value is not; a removed section is.
  enhanced_run("@DLM(DAuditor.enhanced)\n@DATA(a = 2, b = \"y\", c = 3)");
  text = slurp(audit());
  // The two additions are the DLM section and its module again, because the stored snapshot lacks
  // them each time. DATA goes from 2 entries to 3, which is one modification, and the missing
  // SECURITY section is the deletion.
  EXPECT_EQ(last_field(text, "changes_summary"), "diff=2 added, 1 modified, 1 deleted");
  EXPECT_EQ(last_field(text, "modules_executed"),
            "ADDED:DLM.section,ADDED:DLM.module,MODIFIED:DATA.entries,DELETED:SECURITY.section");
  EXPECT_EQ(AuditFileManager::count_entries(audit().string()), 3u);
}

TEST_F(AuditorTest, DiffsCompareSectionsByPresenceAndSize) {
  struct Case {
    const char* previous;
    const char* current;
    const char* changes;
  };
  // Values are not compared, only whether a section exists and how many entries it has. DLM is the
  // exception: one module replaced by another of the same kind is a change although the count
  // stays 1. A section that appears or vanishes gives a single section record in these cases,
  // without a count record beside it.
  const Case cases[] = {
      {"@DATA(a = 1)", "@DATA(a = 5)", ""},
      {"@DATA(a = 1)", "@DATA(a = 1, b = 2)", "DATA.entries MODIFIED"},
      {"@ENUMS(A { X })\n@DATA(a = 1)", "@DATA(a = 1)", "ENUMS.section DELETED"},
      {"@DATA(a = 1)", "@ENUMS(A { X } B { Y })\n@DATA(a = 1)", "ENUMS.section ADDED"},
      {"@ENUMS(A { X })\n@DATA(a = 1)", "@ENUMS(A { X } B { Y })\n@DATA(a = 1)", "ENUMS.count MODIFIED"},
      {"@DLM(DAuditor.diy)\n@DATA(a = 1)", "@DLM(DAuditor.enhanced)\n@DATA(a = 1)", "DLM.modules MODIFIED"},
      {"@DLM(DAuditor.diy)\n@DATA(a = 1)", "@DATA(a = 1)", "DLM.section DELETED"},
  };
  for (const Case& c : cases) {
    // The records are flattened to "SECTION.key TYPE", joined by " | ", so an empty string stands
    // for no change and an unexpected extra record shows up in the comparison.
    std::string got;
    for (const ChangeRecord& r : diff_scripts(compiled(c.previous), compiled(c.current)))
      got += (got.empty() ? "" : " | ") + r.section + "." + r.key + " " + r.change_type;
    EXPECT_EQ(got, c.changes) << c.previous << " -> " << c.current;
  }
  // CONFIG is always filled by the compiler; a hand-made script may lack it.
  QelScript with_config = compiled("@DATA(a = 1)");
  // The clone lets the test remove one entry and then the whole section while with_config stays as
  // the unchanged side of both comparisons.
  QelScript fewer = with_config.clone();
  fewer.config->entries.pop_back();
  EXPECT_EQ(diff_scripts(with_config, fewer), (std::vector<ChangeRecord>{{"CONFIG", "entries", "MODIFIED"}}));
  fewer.config.reset();
  EXPECT_EQ(diff_scripts(with_config, fewer), (std::vector<ChangeRecord>{{"CONFIG", "section", "DELETED"}}));
  EXPECT_EQ(summarize_changes({}), "No changes detected");
  // Kinds with a count of zero are left out, which is why "added" does not appear.
  EXPECT_EQ(summarize_changes({{"DATA", "entries", "MODIFIED"}, {"X", "section", "DELETED"}}), "1 modified, 1 deleted");
}

TEST_F(AuditorTest, AnEncryptedBuildsSnapshotHoldsNoneOfItsValues) {
  const char* text = "@DLM(DEncryptor.aes256, DAuditor.enhanced)\n@ENUMS(Level { TOPSECRET_LEVEL })\n"
                     "@DATA(api_key = \"TOPSECRET\", nested: token = \"TOPSECRET\")";
  enhanced_run(text);
  // The second run is what compares the script with the reduced snapshot written by the first; one
  // run alone would only say "Initial compilation".
  enhanced_run(text);
  const std::string file = slurp(audit());
  EXPECT_EQ(mode_of(audit()), 0400u);
  EXPECT_EQ(file.find("TOPSECRET"), std::string::npos);
  // The snapshot is base64, so the search of the file's text above could not see a value inside
  // it. It is decoded and searched again, also for a key name.
  auto decoded = base64_decode(last_field(file, "ast_snapshot"));
  ASSERT_TRUE(decoded);
  const std::string bytes(decoded->begin(), decoded->end());
  EXPECT_EQ(bytes.find("TOPSECRET"), std::string::npos);
  EXPECT_EQ(bytes.find("api_key"), std::string::npos);
  // The counts still serve the diff.
  EXPECT_EQ(last_field(file, "changes_summary"), "diff=3 added");
  BinaryPacker reader(ErrorManager::new_shared());
  DeserializationResult unpacked = BinaryUnpacker::deserialize(reader, *decoded);
  ASSERT_TRUE(unpacked.success);
  // Unpacking shows how this works: the snapshot is still a readable image with two data entries
  // and one enum, with other content in their place.
  EXPECT_EQ(unpacked.script->data->entries.size(), 2u);
  EXPECT_EQ(unpacked.script->enums->entries.size(), 1u);
}

TEST_F(AuditorTest, AStoredSnapshotIsReadOnlyFromItsOwnLineAndOnlyWhenItUnpacks) {
  enhanced_run("@DATA(a = 1)");
  const std::string good = last_field(slurp(audit()), "ast_snapshot");
  const auto rewrite = [&](std::string_view text) {
    // The finished audit file is read-only, so the owner's write permission has to be added before
    // its content can be replaced.
    fs::permissions(audit(), fs::perms::owner_write, fs::perm_options::add);
    spit(audit(), text);
  };
  struct Case {
    std::string file;
    const char* warning;  // nullptr: no warning, initial compilation
    const char* summary;
  };
  // The cases cover the stages of reading in turn: the file's text, the base64 and the unpacking.
  // A failure at any of them logs a warning and falls back to an initial compilation; it does not
  // fail start_audit.
  const Case cases[] = {
      {"  ast_snapshot -> \"" + good + "\",\n", nullptr, "No changes detected"},
      {"  ast_snapshot -> \"not base64!\",\n", "Failed to decode AST snapshot: ", "Initial compilation"},
      {"  ast_snapshot -> \"AAAA\",\n", "Failed to deserialize previous AST snapshot", "Initial compilation"},
      // The pair is found anywhere: inside the summary, as entries carry it, or on a line of
      // its own, as files of the earlier layout do.
      {"  changes_summary -> \"diff=x | ast_snapshot -> \"" + good + "\"\",\n", nullptr, "No changes detected"},
      {"  changes_summary -> \"diff=x | ast_snapshot -> \"AAAA\"\",\n  ast_snapshot -> \"" + good + "\",\n",
       nullptr, "No changes detected"},
      // The last match wins, even after entries without one; an empty pair is no match.
      {"  changes_summary -> \"diff=x | ast_snapshot -> \"" + good +
           "\"\",\n  changes_summary -> \"diff=x | ast_snapshot -> \"AAAA\"\",\n  changes_summary -> \"x\",\n"
           "  ast_snapshot -> \"\",\n",
       "Failed to deserialize previous AST snapshot", "Initial compilation"},
      {"\xff\xfe not text", "Failed to load previous audit content", "Initial compilation"},
  };
  for (const Case& c : cases) {
    rewrite(c.file);
    // Log lines of the previous case would otherwise satisfy or break the checks for this one.
    lines_->clear();
    // The value differs from the stored a = 1, but values are not compared, so a snapshot that was
    // read properly leads to "No changes detected".
    EnhancedAuditor auditor(source(), dir_.string(), compiled("@DATA(a = 7)"));
    ASSERT_TRUE(auditor.start_audit(QelScript{}, {}));
    if (c.warning) {
      EXPECT_TRUE(logged("Warning", c.warning)) << c.file;
    } else {
      EXPECT_EQ(count_logged("[Warning]"), 0u) << c.file;
    }
    // The diff is complete after start_audit, and finalize_audit is not called. The state holds
    // the bare summary; the "diff=" prefix appears only in the written entry.
    EXPECT_EQ(auditor.state().changes_summary.value_or(""), c.summary) << c.file;
  }
}

// ---- through the pipelines ----------------------------------------------------------------

QelScript audited(std::vector<DLMModule> modules) {
  QelScript script;
  // The DLM section is optional and absent in a new script, so it has to be created before its
  // entries can be set.
  script.dlm.emplace();
  script.dlm->entries = std::move(modules);
  return script;
}

TEST_F(AuditorTest, AForwardRunIsAuditedAndItsKeyFileNamesTheAuditor) {
  QelScript script = audited({{DLMModuleType::DCompressor, DLMSubtype::Gzip, {}},
                              {DLMModuleType::DEncryptor, DLMSubtype::Aes256, {}},
                              {DLMModuleType::DAuditor, DLMSubtype::Diy, {}}});
  DLMPipelineExecutor executor(source(), dir_.string());
  DLMPipelineResult run = executor.execute(script, testing_support::sample_text(4000));
  ASSERT_TRUE(run.success) << run.errors.at(0);
  EXPECT_TRUE(run.warnings.empty());
  const std::string text = slurp(audit());
  // The auditor is listed in the script's modules but does not record itself as a step.
  EXPECT_EQ(last_field(text, "modules_executed"), "DCompressor.gzip,DEncryptor.aes256");
  EXPECT_EQ(last_field(text, "status"), "SUCCESS");
  // The encryptor among the modules is what narrows the mode to 0400; nothing else in the script
  // asks for it.
  EXPECT_EQ(mode_of(audit()), 0400u);
  EXPECT_NE(slurp(dir_ / "config.zelk.key").find("DAuditor.diy"), std::string::npos);
}

TEST_F(AuditorTest, AFailedStageIsAuditedAsFailed) {
  // Compressing nothing fails: the run fails and its audit says why.
  QelScript script = audited({{DLMModuleType::DCompressor, DLMSubtype::Gzip, {}},
                              {DLMModuleType::DAuditor, DLMSubtype::Enhanced, {}}});
  DLMPipelineExecutor executor(source(), dir_.string());
  DLMPipelineResult run = executor.execute(script, {});
  ASSERT_FALSE(run.success);
  const std::string text = slurp(audit());
  EXPECT_EQ(last_field(text, "status"), "FAILED");
  // The Enhanced auditor puts the error after its diff with " | ", where the DIY one uses "; ".
  EXPECT_EQ(last_field(text, "changes_summary"), "diff=Initial compilation | error: " + run.errors.at(0));

  // So is a run whose outputs cannot be written (a folder stands where the data file goes).
  fs::create_directories(dir_ / "config.zelk.enc" / "inside");
  QelScript writing = audited({{DLMModuleType::DCompressor, DLMSubtype::Gzip, {}},
                               {DLMModuleType::DAuditor, DLMSubtype::Diy, {}}});
  // The stage itself succeeds here and only the writing fails. For that to reach the entry, the
  // executor has to finalize the audit after it has tried to write the outputs.
  DLMPipelineResult unwritten =
      DLMPipelineExecutor(source(), dir_.string()).execute(writing, testing_support::sample_text(300));
  ASSERT_FALSE(unwritten.success);
  EXPECT_EQ(last_field(slurp(audit()), "status"), "FAILED");
  EXPECT_NE(last_field(slurp(audit()), "changes_summary").find("error: Failed to write encrypted file: "),
            std::string::npos);
}

TEST_F(AuditorTest, EveryDecryptionAttemptOfAnAuditedBuildIsRecorded) {
  QelScript script = audited({{DLMModuleType::DEncryptor, DLMSubtype::Chacha20, {}},
                              {DLMModuleType::DAuditor, std::nullopt, {}}});
  // The output folder differs from the source's folder, so the build's own audit stays beside the
  // source and the decryption audit starts as a new file in "out".
  fs::create_directories(dir_ / "out");
  DLMPipelineExecutor executor(source(), (dir_ / "out").string());
  ASSERT_TRUE(executor.execute(script, testing_support::sample_text(500)).success);
  const fs::path data = dir_ / "out" / "config.zelk.enc";
  const fs::path key_path = dir_ / "out" / "config.zelk.key";
  auto key = KeyFileManager("", dir_.string()).read_key_file(key_path.string());
  ASSERT_TRUE(key);
  const std::string payload = slurp(data);
  const fs::path decryption_audit = dir_ / "out" / "config.zelk.au";

  // The reverse executor gets no source path, only the data and key files, and its audit goes
  // beside the data file. The auditor to use must come from the key file's content.
  DLMReverseResult ok = DLMReverseExecutor(data.string(), key_path.string(), std::nullopt)
                            .execute(Bytes(payload.begin(), payload.end()), *key);
  ASSERT_TRUE(ok.success);
  EXPECT_TRUE(ok.warnings.empty());
  std::string text = slurp(decryption_audit);
  EXPECT_EQ(last_field(text, "status"), "SUCCESS");
  EXPECT_EQ(last_field(text, "changes_summary"), "decryption: 1/1 ok");
  EXPECT_EQ(mode_of(decryption_audit), 0400u);

  Bytes tampered(payload.begin(), payload.end());
  // Flipping a single bit of the last byte is enough to make decryption fail. The copy keeps the
  // change away from the payload read earlier.
  tampered.back() ^= 1;
  DLMReverseResult bad =
      DLMReverseExecutor(data.string(), key_path.string(), std::nullopt).execute(std::move(tampered), *key);
  ASSERT_FALSE(bad.success);
  text = slurp(decryption_audit);
  // Two entries for two attempts: the build is not counted here, and a failed decryption is
  // recorded just like a successful one.
  EXPECT_EQ(AuditFileManager::count_entries(decryption_audit.string()), 2u);
  EXPECT_EQ(last_field(text, "status"), "FAILED");
  // The counts belong to one run, so this reads 0/1 and not 1/2 although the file also holds the
  // earlier success.
  EXPECT_EQ(last_field(text, "changes_summary"), "decryption: 0/1 ok; error: " + bad.errors.at(0));
}

}  // namespace
}  // namespace zelk
