/*
 * Runs the whole pipeline against a real folder: a script's modules transform the data, and the
 * result is written as an encrypted file with a key file beside it. The fixture's two helpers are
 * the two directions, forward writing the pair and reverse reading it back from disk, so a round
 * trip also proves that the files hold all that is needed. The other tests concentrate on
 * failures: a run that cannot start must write nothing, and one that fails midway must leave the
 * earlier pair intact and no temporaries behind. The last tests use the reverse executor alone,
 * with key files changed or built in memory.
 */
#include "Compiler/DLM/dlm_pipeline.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "dlm_test_support.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using testing_support::mode_of;
using testing_support::slurp;
using testing_support::spit;
using testing_support::sample_text;
using Bytes = std::vector<std::uint8_t>;

struct Module {
  DLMModuleType type;
  std::optional<DLMSubtype> subtype;
};

// The DLM section is created even for an empty list, so script_with({}) means a section without
// entries, not a script without a section.
QelScript script_with(std::vector<Module> modules, std::optional<SecuritySection> security = std::nullopt) {
  QelScript script;
  script.dlm.emplace();
  for (auto [type, subtype] : modules) script.dlm->entries.push_back(DLMModule{type, subtype, {}});
  script.security = std::move(security);
  return script;
}

// Password mode with cheap Argon2 parameters: the tests check the plumbing, not the cost.
SecuritySection password_security() {
  SecurityEntry encryption;
  encryption.name = "encryption";
  // With mode "password" the key is derived from a password, so each run needs one. The three kdf
  // fields are integers, not text.
  encryption.fields.push_back(ObjectProperty{"mode", AstValue::String{"password"}, {}});
  encryption.fields.push_back(ObjectProperty{"kdf_memory", AstValue::Integer{64}, {}});
  encryption.fields.push_back(ObjectProperty{"kdf_iterations", AstValue::Integer{1}, {}});
  encryption.fields.push_back(ObjectProperty{"kdf_parallelism", AstValue::Integer{1}, {}});
  SecuritySection section;
  section.entries.push_back(std::move(encryption));
  return section;
}

class DlmPipelineTest : public testing_support::DlmFolderTest {
 protected:
  // The script is taken by non-const reference because a run may complete its security section in
  // place; a later test counts the added entries.
  DLMPipelineResult forward(QelScript& script, const Bytes& data) {
    DLMPipelineExecutor executor((dir_ / "app.zelk").string(), dir_.string());
    return executor.execute(script, data);
  }

  // Reads both files back as a separate program would, sharing nothing with the forward run. A bad
  // key file and a failed run both come back as an error; for the run it is the first one listed.
  // Without a password argument, only key files that hold the key can succeed.
  Result<Bytes> reverse(std::optional<std::string> password = std::nullopt) {
    KeyFileManager manager("", dir_.string());
    auto key = manager.read_key_file((dir_ / "app.zelk.key").string());
    if (!key) return Err(key.error());
    const std::string enc = slurp(dir_ / "app.zelk.enc");
    DLMReverseExecutor executor((dir_ / "app.zelk.enc").string(), (dir_ / "app.zelk.key").string(),
                                std::move(password));
    DLMReverseResult result = executor.execute(Bytes(enc.begin(), enc.end()), *key);
    if (!result.success) return Err(result.errors.at(0));
    return result.output_data;
  }

  /// Nothing but the named files in the output folder (no temporaries left behind).
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
    // Directory order is unspecified, so the names are sorted to allow comparison with a fixed
    // list.
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(DlmPipelineTest, EveryCompressorAndEncryptorRoundTrips) {
  const std::optional<DLMSubtype> compressors[] = {std::nullopt, DLMSubtype::Gzip, DLMSubtype::Bzip2, DLMSubtype::Lzma};
  const std::optional<DLMSubtype> encryptors[] = {std::nullopt, DLMSubtype::Xor, DLMSubtype::Aes128,
                                                  DLMSubtype::Aes256, DLMSubtype::Chacha20};
  const Bytes input = sample_text(3000);
  // Index 0 leaves the stage out altogether; it does not ask for the default algorithm. That makes
  // 4 x 5 combinations less the one with no modules, 19 runs. All write to the same folder, so
  // each run after the first also replaces the read-only files of the one before.
  for (std::size_t c = 0; c < std::size(compressors); ++c) {
    for (std::size_t e = 0; e < std::size(encryptors); ++e) {
      std::vector<Module> modules;
      if (c) modules.push_back({DLMModuleType::DCompressor, compressors[c]});
      if (e) modules.push_back({DLMModuleType::DEncryptor, encryptors[e]});
      if (modules.empty()) continue;
      SCOPED_TRACE(fmt::format("compressor {} encryptor {}", c, e));
      QelScript script = script_with(modules);
      DLMPipelineResult result = forward(script, input);
      ASSERT_TRUE(result.success) << result.errors.at(0);
      EXPECT_EQ(result.modules_executed.size(), modules.size());
      EXPECT_EQ(result.encrypted_file, (dir_ / "app.zelk.enc").string());
      EXPECT_EQ(result.key_file, (dir_ / "app.zelk.key").string());
      EXPECT_EQ(slurp(dir_ / "app.zelk.key"), result.key_content);
      // The key file is readable by its owner only, the encrypted data by everyone, and neither is
      // writable.
      EXPECT_EQ(mode_of(dir_ / "app.zelk.key"), 0400u);
      EXPECT_EQ(mode_of(dir_ / "app.zelk.enc"), 0444u);
      EXPECT_EQ(listing(), (std::vector<std::string>{"app.zelk.enc", "app.zelk.key"}));
      auto back = reverse();
      ASSERT_TRUE(back) << back.error();
      EXPECT_EQ(*back, input);
    }
  }
}

TEST_F(DlmPipelineTest, PasswordModeDerivesTheKeyFromTheEnvironment) {
  const Bytes input = sample_text(500);
  QelScript script = script_with({{DLMModuleType::DEncryptor, DLMSubtype::Aes256}}, password_security());
  // Needs the password variable to be unset when the test starts. The missing password is noticed
  // before anything is written, as the empty folder shows.
  DLMPipelineResult missing = forward(script, input);
  ASSERT_FALSE(missing.success);
  EXPECT_EQ(missing.errors,
            std::vector<std::string>{
                "Encryption mode is 'password' but no password was provided. Set ZELK_DLM_PASSWORD."});
  EXPECT_TRUE(listing().empty());

  ::setenv(kDlmPasswordVariable, "correct horse", 1);
  DLMPipelineResult result = forward(script, input);
  ASSERT_TRUE(result.success) << result.errors.at(0);
  const std::string key = slurp(dir_ / "app.zelk.key");
  EXPECT_NE(key.find("  key_type -> \"password\",\n"), std::string::npos);
  EXPECT_NE(key.find("  kdf_memory -> 64,\n"), std::string::npos);
  EXPECT_EQ(key.find("key_data"), std::string::npos);  // the key itself is never written

  // The reverse run gets the password as an argument, not from the environment.
  auto back = reverse("correct horse");
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, input);
  // Cleared so that the last record afterwards belongs to the wrong password.
  ERROR_MANAGER()->clear();
  auto wrong = reverse("wrong horse");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(dlm_errors().back().suggestion, "Verify the password or key file is correct");
  // The variable is still set at this point, yet the run fails: the reverse executor uses only the
  // password handed to it.
  EXPECT_FALSE(reverse());
}

TEST_F(DlmPipelineTest, RunsThatCannotStartWriteNothing) {
  // The third case starts with a valid gzip entry. The bad entry after it still stops the whole
  // run, so no partial result is returned or written.
  const std::pair<std::vector<Module>, std::string> cases[] = {
      {{{DLMModuleType::DCompressor, DLMSubtype::Aes256}}, "Unknown compressor subtype: Aes256"},
      {{{DLMModuleType::DEncryptor, DLMSubtype::ParseError}}, "Unknown encryptor subtype: ParseError"},
      {{{DLMModuleType::DCompressor, DLMSubtype::Gzip}, {DLMModuleType::ParseError, std::nullopt}},
       "DLM section contains a parse error — check @DLM syntax"},
  };
  for (const auto& [modules, message] : cases) {
    QelScript script = script_with(modules);
    DLMPipelineResult result = forward(script, sample_text(100));
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.errors, std::vector<std::string>{message});
    EXPECT_TRUE(result.output_data.empty());
  }
  EXPECT_TRUE(listing().empty());

  // A section without entries is a success, not an error: the data comes back unchanged and no
  // files are created.
  QelScript empty = script_with({});
  DLMPipelineResult passthrough = forward(empty, sample_text(100));
  EXPECT_TRUE(passthrough.success);
  EXPECT_EQ(passthrough.output_data, sample_text(100));
  EXPECT_EQ(passthrough.final_size, 100u);
  EXPECT_TRUE(listing().empty());
}

// A source name that is not UTF-8 gives no output name: the run fails instead of reporting
// outputs it never wrote.
TEST_F(DlmPipelineTest, ASourceWithoutAUsableNameFails) {
  QelScript script = script_with({{DLMModuleType::DCompressor, DLMSubtype::Gzip}});
  // The bytes FF and FE cannot occur in UTF-8, while Linux file names may contain them, so such a
  // path is possible but gives no text name for the outputs.
  DLMPipelineExecutor executor((dir_ / "\xff\xfe.zelk").string(), dir_.string());
  DLMPipelineResult result = executor.execute(script, sample_text(100));
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.errors, std::vector<std::string>{"Invalid source file name"});
  EXPECT_EQ(dlm_errors().back().suggestion, "Check output directory write permissions");
  EXPECT_TRUE(listing().empty());
}

TEST_F(DlmPipelineTest, AnIncompleteSecuritySectionIsCompletedBeforeItIsChecked) {
  SecurityEntry encryption;
  encryption.name = "Encryption";
  // The mode is a number where text is expected. The run still goes ahead as keyfile mode, without
  // a password.
  encryption.fields.push_back(ObjectProperty{"mode", AstValue::Integer{1}, {}});
  SecuritySection section;
  section.entries.push_back(std::move(encryption));
  QelScript script = script_with({{DLMModuleType::DEncryptor, DLMSubtype::Xor}}, std::move(section));
  // Completion adds algorithm and key_length, so the section passes and keyfile mode runs.
  DLMPipelineResult result = forward(script, sample_text(100));
  EXPECT_TRUE(result.success);
  // One entry before the run and three after it: the completion changes the caller's script, not a
  // private copy.
  EXPECT_EQ(script.security->entries.size(), 3u);
}

TEST_F(DlmPipelineTest, RebuildsOverReadOnlyOutputsKeepTheModes) {
  QelScript script =
      script_with({{DLMModuleType::DCompressor, DLMSubtype::Gzip}, {DLMModuleType::DEncryptor, std::nullopt}});
  ASSERT_TRUE(forward(script, sample_text(200)).success);
  const std::string first_key = slurp(dir_ / "app.zelk.key");
  // The first run left both files read-only. A different length for the second input lets the
  // final comparison tell the new data from the old.
  DLMPipelineResult again = forward(script, sample_text(300));
  ASSERT_TRUE(again.success) << again.errors.at(0);
  // The key file must have been replaced; an old key beside new data could not decrypt it.
  EXPECT_NE(slurp(dir_ / "app.zelk.key"), first_key);
  EXPECT_EQ(mode_of(dir_ / "app.zelk.key"), 0400u);
  EXPECT_EQ(mode_of(dir_ / "app.zelk.enc"), 0444u);
  auto back = reverse();
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, sample_text(300));
}

// The new pair replaces the old one only as a whole: whichever file cannot be written, the
// run fails and the previous pair still decrypts.
TEST_F(DlmPipelineTest, AFailedWriteLeavesThePreviousPairReadable) {
  QelScript script =
      script_with({{DLMModuleType::DCompressor, DLMSubtype::Lzma}, {DLMModuleType::DEncryptor, DLMSubtype::Aes128}});
  ASSERT_TRUE(forward(script, sample_text(200)).success);
  const std::string old_key = slurp(dir_ / "app.zelk.key");
  const std::string old_data = slurp(dir_ / "app.zelk.enc");

  // A file size limit makes the temporaries fail to write.
  struct rlimit saved {};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  // Exceeding the file size limit raises SIGXFSZ, which ends the process by default. With the
  // signal ignored, the write returns an error that the pipeline can handle.
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit tiny = saved;
  // Only the soft limit is lowered, since an unprivileged process may raise it again up to the
  // hard limit but could not restore a lowered hard limit. 64 bytes is too little for the output
  // of this run.
  tiny.rlim_cur = 64;
  ::setrlimit(RLIMIT_FSIZE, &tiny);
  DLMPipelineResult result = forward(script, sample_text(5000));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  // Put back after the limit, so that no write can meet the small limit while the default action
  // is active.
  std::signal(SIGXFSZ, previous);
  ASSERT_FALSE(result.success);
  EXPECT_TRUE(result.errors.at(0).starts_with("Failed to write encrypted file: ")) << result.errors.at(0);
  EXPECT_EQ(slurp(dir_ / "app.zelk.key"), old_key);
  EXPECT_EQ(slurp(dir_ / "app.zelk.enc"), old_data);
  // The half-written temporaries must be gone as well; only the old pair may remain.
  EXPECT_EQ(listing(), (std::vector<std::string>{"app.zelk.enc", "app.zelk.key"}));
  auto back = reverse();
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, sample_text(200));
}

TEST_F(DlmPipelineTest, AFailedDataRenameRestoresTheOldKey) {
  QelScript script = script_with({{DLMModuleType::DEncryptor, DLMSubtype::Chacha20}});
  ASSERT_TRUE(forward(script, sample_text(200)).success);
  const std::string old_key = slurp(dir_ / "app.zelk.key");
  // A non-empty folder where the data file goes: the key rename succeeds, the data's fails.
  fs::remove(dir_ / "app.zelk.enc");
  fs::create_directories(dir_ / "app.zelk.enc" / "inside");
  DLMPipelineResult result = forward(script, sample_text(300));
  ASSERT_FALSE(result.success);
  EXPECT_TRUE(result.errors.at(0).starts_with("Failed to write encrypted file: ")) << result.errors.at(0);
  // The new key had already taken the place of the old one when the data rename failed, so the old
  // content must have been put back.
  EXPECT_EQ(slurp(dir_ / "app.zelk.key"), old_key);
  // Here app.zelk.enc is the folder made above, which the failed run left in place.
  EXPECT_EQ(listing(), (std::vector<std::string>{"app.zelk.enc", "app.zelk.key"}));
}

TEST_F(DlmPipelineTest, AuditedRunsNameTheSourceTheDataCameFrom) {
  // A trailing ".enc" is dropped, then ".zelk" is added unless the name already ends in it:
  // "data.enc" becomes "data" and then "data.zelk". Just one suffix is removed, so a doubled
  // ".zelk" stays. A path ending in ".." has no usable file name and gives "unknown.zelk" in the
  // same folder.
  const std::pair<const char*, const char*> cases[] = {
      {"out/data.zelk.enc", "out/data.zelk"}, {"data.enc", "data.zelk"}, {"data", "data.zelk"},
      {"a/x.zelk.zelk.enc", "a/x.zelk.zelk"}, {"a/..", "a/unknown.zelk"},
  };
  for (auto [encrypted, source] : cases) {
    const DLMReverseExecutor executor(encrypted, "k", std::nullopt);
    EXPECT_EQ(executor.derived_source_path(), source) << encrypted;
  }
  // A bare file name has an empty parent path, which is reported as the current folder.
  EXPECT_EQ(DLMReverseExecutor("data.enc", "k", std::nullopt).audit_folder(), ".");
  EXPECT_EQ(DLMReverseExecutor("out/data.enc", "k", std::nullopt).audit_folder(), "out");
}

TEST_F(DlmPipelineTest, ReverseRunsFollowTheKeyFile) {
  KeyFile key = KeyFile::make();
  // "aes-256" with a hyphen is not an accepted name, so the run stops before the other fields
  // matter.
  key.encryption = KeyFileEncryption{"aes-256", 32, "", "HIGH", "AAAA", std::nullopt};
  DLMReverseExecutor bad_algorithm("data.zelk.enc", "data.zelk.key", std::nullopt);
  DLMReverseResult unknown = bad_algorithm.execute(Bytes{1, 2, 3}, key);
  EXPECT_FALSE(unknown.success);
  EXPECT_EQ(unknown.errors, std::vector<std::string>{"Unknown encryption algorithm in key file: 'aes-256'"});
  const auto records = dlm_errors();
  // This failure is recorded twice with equal contents, so code that counts records must expect
  // two.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], records[1]);

  // Compressed only, algorithm in capitals; a password plays no part.
  QelScript script = script_with({{DLMModuleType::DCompressor, DLMSubtype::Bzip2}});
  ASSERT_TRUE(forward(script, sample_text(400)).success);
  KeyFileManager manager("", dir_.string());
  auto read = manager.read_key_file((dir_ / "app.zelk.key").string());
  ASSERT_TRUE(read);
  // Changed only in memory, to show that the reverse run also ignores letter case; the executed
  // module still reports its own lower-case name.
  read->compression->algorithm = "BZIP2";
  const std::string enc = slurp(dir_ / "app.zelk.enc");
  // The data and the key are passed to execute, so these bare paths need not point to existing
  // files.
  DLMReverseExecutor executor("app.zelk.enc", "app.zelk.key", "unused");
  DLMReverseResult result = executor.execute(Bytes(enc.begin(), enc.end()), *read);
  ASSERT_TRUE(result.success);
  EXPECT_EQ(result.modules_executed, std::vector<std::string>{"DCompressor.bzip2"});
  EXPECT_EQ(result.output_data, sample_text(400));

  // A key file with neither a compression nor an encryption part asks for no work: the bytes come
  // back unchanged and the run counts as a success.
  KeyFile plain = KeyFile::make();
  DLMReverseResult untouched = DLMReverseExecutor("x", "y", std::nullopt).execute(Bytes{9, 8}, plain);
  EXPECT_TRUE(untouched.success);
  EXPECT_EQ(untouched.output_data, (Bytes{9, 8}));
}

}  // namespace
}  // namespace zelk
