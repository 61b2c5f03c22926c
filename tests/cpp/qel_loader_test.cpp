#include "Runtime/qel_loader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Compiler/DLM/Auditor/audit_file.h"
#include "Runtime/load_cache.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;

// Values read back by path, as display texts.
struct Read {
  const char* path;
  const char* value;
};

void expect_values(const QelData& data, std::initializer_list<Read> reads, const std::string& context) {
  for (const Read& r : reads) {
    const DataValue* v = data.find(r.path);
    ASSERT_NE(v, nullptr) << context << ": no value at " << r.path;
    EXPECT_EQ(v->to_string(), r.value) << context << " at " << r.path;
  }
}

constexpr const char* kSource = R"(@CONFIG(version -> "1.0.0", debug_mode -> "off")
@ENUMS(Level { Low, High = 5 })
@DATA(
  name = "demo"
  port = 8080
  big = 5000000000L
  ratio = 0.5
  on = true
  level = Level.High
  tags = ["a", "b"]
  limits = { cpu = 2, mem = { max = 512 } }
  app: title = "x", retries = 3
  app.ports:: 80, 443
  servers:: { host = "h1", port = 1 }, { host = "h2" }
)
)";

// What both loads of kSource must give; `app` holds its group array too (a container at a
// path holds every member directly under it).
void expect_source_values(const QelData& data, const std::string& context) {
  expect_values(data,
                {{"name", "\"demo\""},
                 {"port", "8080"},
                 {"big", "5000000000L"},
                 {"ratio", "0.5"},
                 {"on", "true"},
                 {"level", "Level.High(5)"},
                 {"tags[1]", "\"b\""},
                 {"app.title", "\"x\""},
                 {"app.ports[1]", "443"},
                 {"app", "{title: \"x\", retries: 3, ports: [80, 443]}"},
                 {"servers[1].host", "\"h2\""},
                 {"servers[0]", "{host: \"h1\", port: 1}"},
                 {"limits.mem.max", "512"}},
                context);
  EXPECT_EQ(data.version, "1.0.0");
  ASSERT_TRUE(data.enums);
  EXPECT_EQ(data.enums->at("Level").at("High"), 5);
  ASSERT_TRUE(data.config);
  EXPECT_EQ(data.config->at("debug_mode"), "off");
  // The key index: the names directly under a prefix (an item such as ports[0] is one name).
  std::optional<KeyNames> under_app = data.keys_under("app");
  ASSERT_TRUE(under_app);
  EXPECT_EQ(under_app->size(), 5u);
  EXPECT_TRUE(under_app->contains("ports") && under_app->contains("ports[1]") && under_app->contains("title"));
  EXPECT_FALSE(data.encrypted);
  EXPECT_TRUE(data.modules.empty());
}

class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("zelk_loader_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }

  std::string write(const std::string& name, std::string_view text) {
    const fs::path p = dir_ / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }
  // Moves the file's modification time forward, as an edit would.
  static void touch(const std::string& path, int seconds = 1) {
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(seconds));
  }
  // A loader whose log stays out of the test output.
  static QelLoader quiet_loader() {
    QelLoader loader;
    loader.error_manager()->set_log_sink([](std::string_view) {});
    return loader;
  }
  fs::path dir_;
};

TEST_F(LoaderTest, LoadsFilesAndStringsEndToEnd) {
  const std::string path = write("app.zelk", kSource);
  QelLoader loader = quiet_loader();
  auto from_file = loader.load_text(path, QelLoadOptions{});
  ASSERT_TRUE(from_file) << from_file.error();
  expect_source_values(*from_file, "file");

  auto from_string = loader.load_from_str(kSource);
  ASSERT_TRUE(from_string) << from_string.error();
  expect_source_values(*from_string, "string");
  EXPECT_EQ(from_string->data.size(), from_file->data.size());
}

// A DATA value naming an imported enum stores the imported number (not 0); the script's
// own enums load as before.
TEST_F(LoaderTest, ImportedEnumValuesStoreTheImportedNumber) {
  write("lib.zelk", "@ENUMS(Color { Red, Green = 7, Blue })\n@DATA(z = 1)");
  const std::string main = write("main.zelk",
                                 "@IMPORTS(lib from \"lib.zelk\")\n@ENUMS(Local { A, B })\n"
                                 "@DATA(\n  x = lib.Color.Green\n  y = Local.B\n)");
  QelLoader loader = quiet_loader();
  auto r = loader.load_text(main, {});
  ASSERT_TRUE(r) << r.error();
  expect_values(*r, {{"x", "lib.Color.Green(7)"}, {"y", "Local.B(1)"}}, "imported enum");

  const std::string local = write("local.zelk", "@ENUMS(Local { A, B })\n@DATA(y = Local.B)");
  auto ok = loader.load_text(local, {});
  ASSERT_TRUE(ok) << ok.error();
  expect_values(*ok, {{"y", "Local.B(1)"}}, "local enum");
}

// The text of each way a file load can fail, and what the loader's manager records.
TEST_F(LoaderTest, FileLoadFailures) {
  const std::string missing = (dir_ / "missing.zelk").string();
  const std::string in_missing_dir = (dir_ / "nope" / "a.zelk").string();
  const std::string long_name = (dir_ / std::string(300, 'n')).string();
  const std::string loop = (dir_ / "loop.zelk").string();
  fs::create_symlink(loop, loop);
  const std::string folder = (dir_ / "folder.zelk").string();
  fs::create_directories(folder);
  const std::string bad_utf8 = write("bad.zelk", "@DATA(s = \"\xff\xfe\")");
  const std::string syntax = write("syntax.zelk", "@DATA(a = 5 b = )");
  const std::string no_data = write("nodata.zelk", "@ENUMS(A { B })");
  const std::string unresolved = write("unresolved.zelk", "@DATA(a = 5, b = c)");

  QelLoadOptions need_data;
  need_data.throw_on_missing_sections = true;
  struct Case {
    std::string path;
    QelLoadOptions options;
    std::string error;
    const char* runtime_code;  // the runtime record, or "" for none
  };
  const Case cases[] = {
      // Only a path naming no file is "not found".
      {missing, {}, "File not found: " + missing, "QLRT006"},
      {in_missing_dir, {}, "File not found: " + in_missing_dir, "QLRT006"},
      // Other metadata failures keep the system's text.
      {long_name, {}, "Cannot access file " + long_name + ": File name too long", "QLRT005"},
      {loop, {}, "Cannot access file " + loop + ": Too many levels of symbolic links", "QLRT005"},
      {folder, {}, "Failed to read file " + folder + ": Is a directory", "QLRT005"},
      {bad_utf8, {}, "Failed to read file " + bad_utf8 + ": stream did not contain valid UTF-8 (line 1, column 12: byte 0xFF)", "QLRT005"},
      {syntax, {}, "Parse failed: Expected property value after '=' in property 'b' (line 1, column 17)", ""},
      {no_data, need_data, "Expected @DATA section not found in '" + no_data + "'", "QLRT006"},
      {unresolved, {}, "Value resolution failed: [\"Unresolved reference 'c' at DATA.b (line 1, column 18)\"]", ""},
  };
  for (const Case& c : cases) {
    QelLoader loader = quiet_loader();
    auto r = loader.load_text(c.path, c.options);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error(), c.error);
    const auto records = loader.error_manager()->runtime_errors();
    if (*c.runtime_code == '\0') {
      EXPECT_TRUE(records.empty()) << c.error;
    } else {
      ASSERT_EQ(records.size(), 1u) << c.error;
      EXPECT_EQ(records[0].code, c.runtime_code);
      EXPECT_EQ(records[0].message, c.error);
      EXPECT_EQ(records[0].function, "QelLoader.load_text");
    }
  }
}

TEST_F(LoaderTest, PermissionDeniedIsNotFileNotFound) {
  if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root";
  const std::string path = write("locked/a.zelk", "@DATA(x = 1)");
  fs::permissions(dir_ / "locked", fs::perms::none);
  QelLoader loader = quiet_loader();
  auto r = loader.load_text(path, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Cannot access file " + path + ": Permission denied");
  EXPECT_EQ(loader.error_manager()->runtime_errors().at(0).code, "QLRT007");
}

TEST_F(LoaderTest, FileWithoutDataLoadsUnlessDataIsRequired) {
  const std::string path = write("nodata.zelk", "@ENUMS(A { B })");
  QelLoader loader = quiet_loader();
  auto r = loader.load_text(path, {});
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->data.empty());
  EXPECT_TRUE(r->enums);
}

// Every operation starts with a clear manager: an earlier failure leaves no record behind.
TEST_F(LoaderTest, EachLoadClearsTheManager) {
  QelLoader loader = quiet_loader();
  ASSERT_FALSE(loader.load_text((dir_ / "missing.zelk").string(), {}));
  ASSERT_FALSE(loader.error_manager()->runtime_errors().empty());
  ASSERT_TRUE(loader.load_from_str("@DATA(x = 1)"));
  EXPECT_TRUE(loader.error_manager()->runtime_errors().empty());
  EXPECT_FALSE(loader.error_manager()->has_errors());
}

TEST_F(LoaderTest, StringLoads) {
  struct Case {
    std::string source;
    const char* error;
  };
  const Case cases[] = {
      {"", "Source string is empty"},
      {" \n\t\r", "Source string is empty"},
      {"\u3000\u00a0", "Source string is empty"},  // Unicode white space counts too
      {"@DATA(a = 5 b = )", "Parse failed: Expected property value after '=' in property 'b' (line 1, column 17)"},
      {"@DATA(a = 5, b = c)", "Value resolution failed: [\"Unresolved reference 'c' at DATA.b (line 1, column 18)\"]"},
  };
  for (const Case& c : cases) {
    QelLoader loader = quiet_loader();
    auto r = loader.load_from_str(c.source);
    ASSERT_FALSE(r) << c.source;
    EXPECT_EQ(r.error(), c.error);
  }
  QelLoader loader = quiet_loader();
  ASSERT_FALSE(loader.load_from_str("  "));
  const auto records = loader.error_manager()->runtime_errors();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].code, "QLRT014");
  EXPECT_EQ(records[0].function, "QelLoader.load_from_str");
  EXPECT_EQ(records[0].suggestion, "Provide non-empty QelScript source");

  // The source is compiled as passed (untrimmed); a DLM section is listed but never run.
  auto r = loader.load_from_str("\n  @DLM(DCompressor.gzip)\n@DATA(x = 1)\n");
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->dlm_modules);
  EXPECT_EQ(*r->dlm_modules, std::vector<std::string>{"DCompressor"});
  EXPECT_TRUE(r->modules.empty());
  EXPECT_EQ(loader.error_manager()->settings().source_path, "<string_input>");
}

TEST(LoadOptionsTest, DefaultsAndCompileModes) {
  const QelLoadOptions o;
  EXPECT_EQ(o.timeout, std::chrono::seconds(10));
  EXPECT_TRUE(o.reserved_flag);
  EXPECT_FALSE(o.allow_url_key_loading || o.allow_direct_key_content || o.throw_on_missing_sections ||
               o.enable_caching);
  EXPECT_EQ(o.compile_mode, 0);
  EXPECT_FALSE(o.password || o.key_path || o.key_content || o.key_url || o.output_dir || o.key_search_dirs);
  EXPECT_EQ(o.with_password("pw").password, "pw");
  EXPECT_EQ(o.with_key_content("k").key_content, "k");

  // Only the two low bits count.
  const std::pair<std::uint8_t, CompatibilityMode> modes[] = {
      {0, CompatibilityMode::Strict},     {1, CompatibilityMode::Permissive}, {2, CompatibilityMode::BestEffort},
      {3, CompatibilityMode::Strict},     {5, CompatibilityMode::Permissive}, {6, CompatibilityMode::BestEffort},
  };
  for (const auto& [byte, mode] : modes) EXPECT_EQ(compile_mode_to_compatibility(byte), mode) << int(byte);
}

TEST_F(LoaderTest, AnAuditorAloneWritesOnlyTheAuditFile) {
  ERROR_MANAGER()->set_log_sink([](std::string_view) {});
  const std::string diy = write("src/app.zelk", "@DLM(DAuditor)\n@DATA(x = 1)");
  QelLoader loader = quiet_loader();
  QelLoadOptions elsewhere;
  elsewhere.output_dir = (dir_ / "out" / "deeper").string();
  for (int i = 0; i < 2; ++i) {
    auto loaded = loader.load_text(diy, elsewhere);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->modules, (std::vector<std::string>{"DAuditor"}));
    EXPECT_FALSE(loaded->encrypted || loaded->compressed);
  }
  // The audit file lives beside the source; the output folder exists but stays empty.
  const fs::path audit = dir_ / "src" / "app.zelk.au";
  EXPECT_EQ(AuditFileManager::count_entries(audit.string()), 2u);
  EXPECT_TRUE(fs::is_empty(dir_ / "out" / "deeper"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "src"), fs::directory_iterator()), 2);

  const std::string enhanced = write("e.zelk", "@DLM(DAuditor.enhanced)\n@DATA(x = 1)");
  ASSERT_TRUE(loader.load_text(enhanced, {}));
  std::ifstream in(dir_ / "e.zelk.au");
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_NE(text.find("  changes_summary -> \"diff=Initial compilation | ast_snapshot -> \""), std::string::npos);

  // A folder that cannot take the audit file fails the load and says why.
  const std::string locked = write("locked/a.zelk", "@DLM(DAuditor.diy)\n@DATA(x = 1)");
  fs::permissions(dir_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  auto failed = loader.load_text(locked, {});
  fs::permissions(dir_ / "locked", fs::perms::owner_all);
  if (::geteuid() != 0) {
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(),
              "Failed to finalize audit: Failed to write audit entry: Failed to create audit file: Permission denied");
  }
}

TEST_F(LoaderTest, EncryptedOutputsLoadBack) {
  ::unsetenv("ZELK_DLM_PASSWORD");
  ERROR_MANAGER()->set_log_sink([](std::string_view) {});
  const std::string source =
      write("app.zelk", "@DLM(DCompressor.bzip2, DEncryptor.aes128)\n@DATA(a = 7, b: c = \"x\")");
  QelLoader loader = quiet_loader();
  auto built = loader.load_text(source, {});
  ASSERT_TRUE(built) << built.error();
  EXPECT_TRUE(built->encrypted);
  EXPECT_TRUE(built->compressed);
  EXPECT_EQ(built->modules, (std::vector<std::string>{"DCompressor.bzip2", "DEncryptor.aes128"}));

  const std::string enc = (dir_ / "app.zelk.enc").string();
  auto loaded = loader.load_encrypted(enc, {});
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->modules, (std::vector<std::string>{"Compressor", "Encryptor"}));
  EXPECT_TRUE(loaded->encrypted && loaded->compressed);
  EXPECT_EQ(loaded->version, "1.0.0");
  ASSERT_NE(loaded->find("b.c"), nullptr);

  // Key text handed over directly is parsed in memory, never written anywhere.
  std::ifstream key_in(dir_ / "app.zelk.key");
  const std::string key_text{std::istreambuf_iterator<char>(key_in), std::istreambuf_iterator<char>()};
  QelLoadOptions direct = QelLoadOptions{}.with_key_content(key_text);
  direct.key_path = (dir_ / "missing.zelk.key").string();
  auto refused = loader.load_encrypted(enc, direct);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Direct key content loading is disabled. Set allow_direct_key_content = true.");
  direct.allow_direct_key_content = true;
  EXPECT_TRUE(loader.load_encrypted(enc, direct));

  // The key is looked for beside the file, then in the search folders.
  fs::create_directories(dir_ / "moved");
  fs::rename(dir_ / "app.zelk.enc", dir_ / "moved" / "app.zelk.enc");
  const std::string moved = (dir_ / "moved" / "app.zelk.enc").string();
  auto lost = loader.load_encrypted(moved, {});
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error(), "Key file 'app.zelk.key' not found. Searched in: " + (dir_ / "moved").string());
  QelLoadOptions search;
  search.key_search_dirs = std::vector<std::string>{"/nonexistent", dir_.string()};
  EXPECT_TRUE(loader.load_encrypted(moved, search));

  QelLoadOptions url;
  url.key_url = "http://keys.example/app.zelk.key";
  EXPECT_EQ(loader.load_encrypted(moved, url).error(),
            "URL key loading is disabled. Set allow_url_key_loading = true.");
  url.allow_url_key_loading = true;
  EXPECT_EQ(loader.load_encrypted(moved, url).error(), "Key file URL must use HTTPS protocol.");
  EXPECT_EQ(loader.load_encrypted((dir_ / "none.zelk.enc").string(), {}).error(),
            "Encrypted file not found: " + (dir_ / "none.zelk.enc").string());
}

// A load whose outputs fail removes the folders it made for them.
TEST_F(LoaderTest, FailedOutputsLeaveNoFolderBehind) {
  ::unsetenv("ZELK_DLM_PASSWORD");
  ERROR_MANAGER()->set_log_sink([](std::string_view) {});
  const std::string source =
      write("pw.zelk", "@DLM(DEncryptor.xor)\n@SECURITY(encryption -> { mode = \"password\" })\n@DATA(a = 1)");
  QelLoadOptions options;
  options.output_dir = (dir_ / "out" / "deeper").string();
  QelLoader loader = quiet_loader();
  auto r = loader.load_text(source, options);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "DLM pipeline failed: [\"Encryption mode is 'password' but no password was provided. Set "
                       "ZELK_DLM_PASSWORD.\"]");
  EXPECT_FALSE(fs::exists(dir_ / "out"));

  const std::string plain = write("plain.zelk", "@DLM(DCompressor)\n@DATA(a = 1)");
  ASSERT_TRUE(loader.load_text(plain, options));
  EXPECT_EQ(fs::status(dir_ / "out").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_TRUE(fs::exists(dir_ / "out" / "deeper" / "plain.zelk.key"));
}

// ---------------------------------------------------------------------------------------
// The load cache

class LoadCacheTest : public LoaderTest {
 protected:
  QelLoader loader_with_log() {
    QelLoader loader;
    auto lines = lines_;
    loader.error_manager()->set_log_sink([lines](std::string_view l) { lines->emplace_back(l); });
    return loader;
  }
  bool served_from_cache() const {
    for (const auto& l : *lines_)
      if (l.find("Serving cached load (enable_caching, file unchanged)") != std::string::npos) return true;
    return false;
  }
  std::shared_ptr<std::vector<std::string>> lines_ = std::make_shared<std::vector<std::string>>();
};

TEST_F(LoadCacheTest, WithoutCachingEveryLoadCompiles) {
  const std::string path = write("a.zelk", "@DATA(x = 1)");
  QelLoader loader = loader_with_log();
  ASSERT_TRUE(loader.load_text(path, {}));
  ASSERT_TRUE(loader.load_text(path, {}));
  EXPECT_FALSE(served_from_cache());
  EXPECT_EQ(loader.cache_size(), 0u);
}

// A hit needs the same path text, the same options and the same file version.
TEST_F(LoadCacheTest, ServesUnchangedFilesAndRecompilesChangedOnes) {
  const std::string path = write("a.zelk", "@DATA(x = 1)");
  QelLoader loader = loader_with_log();
  QelLoadOptions caching;
  caching.enable_caching = true;

  auto first = loader.load_text(path, caching);
  ASSERT_TRUE(first) << first.error();
  EXPECT_FALSE(served_from_cache());
  EXPECT_EQ(loader.cache_size(), 1u);

  // The caller's copy is its own: changing it leaves the cached data whole.
  first->data.clear();
  auto second = loader.load_text(path, caching);
  ASSERT_TRUE(second);
  EXPECT_TRUE(served_from_cache());
  expect_values(*second, {{"x", "1"}}, "cached");

  // An edit with a new time compiles again and replaces the entry.
  write("a.zelk", "@DATA(x = 2)");
  touch(path, 5);
  lines_->clear();
  auto third = loader.load_text(path, caching);
  ASSERT_TRUE(third);
  EXPECT_FALSE(served_from_cache());
  expect_values(*third, {{"x", "2"}}, "edited");
  EXPECT_EQ(loader.cache_size(), 1u);

  // Another text for the same file is another entry.
  ASSERT_TRUE(loader.load_text((dir_ / "." / "a.zelk").string(), caching));
  EXPECT_EQ(loader.cache_size(), 2u);
}

// The options a load reads are part of the key: a hit never skips the missing-DATA check,
// and another compile mode compiles again (0 and 3 both select Strict, so they share).
TEST_F(LoadCacheTest, OptionsArePartOfTheKey) {
  const std::string path = write("no_data.zelk", "@ENUMS(E { A })");
  QelLoader loader = loader_with_log();
  QelLoadOptions caching;
  caching.enable_caching = true;
  ASSERT_TRUE(loader.load_text(path, caching));

  QelLoadOptions strict = caching;
  strict.throw_on_missing_sections = true;
  lines_->clear();
  auto refused = loader.load_text(path, strict);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Expected @DATA section not found in '" + path + "'");
  EXPECT_FALSE(served_from_cache());

  struct Case {
    std::uint8_t compile_mode;
    bool served;
  };
  for (const Case& c : {Case{0, true}, Case{3, true}, Case{1, false}, Case{2, false}}) {
    QelLoadOptions mode = caching;
    mode.compile_mode = c.compile_mode;
    lines_->clear();
    ASSERT_TRUE(loader.load_text(path, mode));
    EXPECT_EQ(served_from_cache(), c.served) << int(c.compile_mode);
  }
}

// An edit that keeps the modification time but changes the size is a new version.
TEST_F(LoadCacheTest, SizeIsPartOfTheFileVersion) {
  const std::string path = write("a.zelk", "@DATA(x = 1)");
  QelLoader loader = loader_with_log();
  QelLoadOptions caching;
  caching.enable_caching = true;
  ASSERT_TRUE(loader.load_text(path, caching));
  const auto time = fs::last_write_time(path);
  write("a.zelk", "@DATA(x = 22)");
  fs::last_write_time(path, time);
  lines_->clear();
  auto edited = loader.load_text(path, caching);
  ASSERT_TRUE(edited) << edited.error();
  EXPECT_FALSE(served_from_cache());
  expect_values(*edited, {{"x", "22"}}, "edited in the same tick");
}

TEST_F(LoadCacheTest, FailedLoadsStoreNothing) {
  const std::string path = write("bad.zelk", "@DATA(a = 5, b = c)");
  QelLoader loader = loader_with_log();
  QelLoadOptions caching;
  caching.enable_caching = true;
  ASSERT_FALSE(loader.load_text(path, caching));
  EXPECT_EQ(loader.cache_size(), 0u);
}

// A full cache is emptied before the next insertion, so it never holds more than its limit.
TEST(LoadCacheLimitTest, EmptiesWhenFull) {
  LoadCache cache;
  auto key = [](std::size_t i) { return LoadCache::Key{"p" + std::to_string(i)}; };
  auto stamp = [](std::int64_t seconds, std::uint32_t nanos) { return FileStamp{FileTime{seconds, nanos}, 10}; };
  for (std::size_t i = 0; i < LoadCache::kMaxEntries; ++i) cache.store(key(i), stamp(1, 0), QelData{});
  EXPECT_EQ(cache.size(), LoadCache::kMaxEntries);
  cache.store(key(0), stamp(2, 0), QelData{});  // replacing also counts as an insertion
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_TRUE(cache.lookup(key(0), stamp(2, 0)));
  EXPECT_FALSE(cache.lookup(key(0), stamp(1, 0)));
  EXPECT_FALSE(cache.lookup(key(0), stamp(2, 1)));
  EXPECT_FALSE(cache.lookup(key(0), FileStamp{FileTime{2, 0}, 11}));
  EXPECT_FALSE(cache.lookup(key(1), stamp(1, 0)));
}

TEST_F(LoadCacheTest, ConcurrentCachedLoadsOfOneLoader) {
  const std::string path = write("a.zelk", kSource);
  QelLoader loader = loader_with_log();
  QelLoadOptions caching;
  caching.enable_caching = true;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        auto r = loader.load_text(path, caching);
        if (!r || r->find("app.ports[1]") == nullptr) {
          ++failures;
          if (!r) ADD_FAILURE() << r.error();
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(loader.cache_size(), 1u);
}

// ---------------------------------------------------------------------------------------
// Hot reload

TEST_F(LoaderTest, HotReloadMtime) {
  const std::string path = write("a.zelk", "@DATA(x = 1)");
  auto t = hot_reload_mtime(path);
  ASSERT_TRUE(t) << t.error();
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(t->seconds, st.st_mtim.tv_sec);
  EXPECT_EQ(t->nanoseconds, static_cast<std::uint32_t>(st.st_mtim.tv_nsec));

  const std::string missing = (dir_ / "missing.zelk").string();
  auto m = hot_reload_mtime(missing);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error(), "hot_reload: cannot stat '" + missing + "': No such file or directory");
}

// A file replaced by another with the same time and size is told apart by its inode.
TEST_F(LoaderTest, HotReloadStampSeesAReplacedFile) {
  const std::string path = write("a.zelk", "@DATA(x = 1)");
  auto before = hot_reload_stamp(path);
  ASSERT_TRUE(before) << before.error();
  const std::string other = write("b.zelk", "@DATA(x = 2)");
  fs::last_write_time(other, fs::last_write_time(path));
  fs::rename(other, path);
  auto after = hot_reload_stamp(path);
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(after->modified, before->modified);
  EXPECT_EQ(after->size, before->size);
  EXPECT_NE(after->inode, before->inode);
  EXPECT_NE(*after, *before);
}

// The record's time changes only after a successful reload, and to the time read before it.
TEST_F(LoaderTest, HotReloadUpdatesTheRecordOnlyOnSuccess) {
  const std::string path = write("a.zelk", "@DATA(x = 1)");
  HotReloadRecord record{path, {}, std::nullopt};
  record.options.enable_caching = true;  // a fresh loader per reload: never a stale answer

  auto first = hot_reload(record);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(record.last_modified);
  EXPECT_EQ(*record.last_modified, hot_reload_stamp(path).value());
  EXPECT_EQ(record.last_modified->modified, hot_reload_mtime(path).value());
  expect_values(*first, {{"x", "1"}}, "first");

  const FileStamp before = *record.last_modified;
  write("a.zelk", "@DATA(x = 5 y = )");
  touch(path, 3);
  auto broken = hot_reload(record);
  ASSERT_FALSE(broken);
  // The reload's failure names the watched file, as a load's exception does.
  EXPECT_EQ(broken.error(), "Parse failed: Expected property value after '=' in property 'y' (line 1, column 17)\n  in " +
                                path + ", line 1, column 17");
  EXPECT_EQ(*record.last_modified, before);

  write("a.zelk", "@DATA(x = 2)");
  touch(path, 6);
  auto fixed = hot_reload(record);
  ASSERT_TRUE(fixed) << fixed.error();
  expect_values(*fixed, {{"x", "2"}}, "fixed");
  EXPECT_NE(*record.last_modified, before);

  fs::remove(path);
  auto gone = hot_reload(record);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "hot_reload: cannot stat '" + path + "': No such file or directory");
  EXPECT_NE(*record.last_modified, before);
}

// A check hands a version over once it has stood `kWatchSettleTime`: at once when the file's
// times say so, else when two checks that far apart saw it alike. A version that differs from
// the one loaded but carries its times is a write whose times have not landed yet (a
// truncation sets them last): its times vouch for nothing, so it waits like a fresh one.
TEST_F(LoaderTest, HotReloadCheckHandsOverOnlySettledVersions) {
  const std::string path = write("a.zelk", "@DATA(x = 1)");
  HotReloadRecord record{path, {}, std::nullopt};
  auto fresh = hot_reload_check(record);
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_FALSE(fresh->has_value());
  EXPECT_FALSE(record.last_modified);

  std::this_thread::sleep_for(kWatchSettleTime + std::chrono::milliseconds(60));
  auto settled = hot_reload_check(record);
  ASSERT_TRUE(settled && settled->has_value());
  expect_values(**settled, {{"x", "1"}}, "settled");
  auto unchanged = hot_reload_check(record);
  ASSERT_TRUE(unchanged);
  EXPECT_FALSE(unchanged->has_value());

  // The loaded version had these times with another size: the file is one caught mid-write.
  record.last_modified->size += 1;
  auto in_flight = hot_reload_check(record);
  ASSERT_TRUE(in_flight);
  EXPECT_FALSE(in_flight->has_value());
  std::this_thread::sleep_for(kWatchSettleTime + std::chrono::milliseconds(10));
  auto stood = hot_reload_check(record);
  ASSERT_TRUE(stood && stood->has_value());
  EXPECT_EQ(*record.last_modified, hot_reload_stamp(path).value());
}

}  // namespace
}  // namespace zelk
