#include "Compiler/ImportsResolution/cloud_file_cache.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Compiler/ImportsResolution/hash_verifier.h"
#include "parser_test_support.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using testing_support::QuietManager;

std::string digest_name(const std::string& url) {
  return fmt::format("import_{}.zelk", HashVerifier::compute_hash("sha256", url).substr(0, 8));
}

// A file name comes from the URL only when it is a plain name; every other URL (a folder, a
// dot segment, an escaped separator that would decode to one, an unusual character, a URL
// that does not parse) gets the digest name, so no URL reaches outside its entry folder.
TEST(CloudFileCacheNames, PlainLastSegmentOrTheDigestName) {
  const std::string long_name(201, 'a');
  const std::pair<std::string, std::string> cases[] = {
      {"https://h.org/lib/a.zelk", "a.zelk"},
      {"https://h.org/lib/a.zelk?v=2", "a.zelk"},
      {"https://h.org/lib/a.zelk#part", "a.zelk"},
      {"https://h.org/x/../b.zelk", "b.zelk"},
      {"https://h.org/x/%2E%2e/b.zelk", "b.zelk"},
      {"https://h.org/a\\b.zelk", "b.zelk"},
      {"https://h.org/my%20file.zelk", "my%20file.zelk"},
      {"https://h.org/my file.zelk", "my%20file.zelk"},
      {"https://h.org/caf\xC3\xA9.zelk", "caf%C3%A9.zelk"},
      {"https://h.org/a%2Fb.zelk", "a%2Fb.zelk"},
      {"https://h.org/%2e%2e%2fx.zelk", "%2e%2e%2fx.zelk"},
      {"HTTPS://h.org/up.zelk", "up.zelk"},
      {"s3://bucket/k/x.zelk", "x.zelk"},
      {"https://h.org/" + std::string(200, 'a'), std::string(200, 'a')},
      {"https://h.org/lib/", ""},
      {"https://h.org", ""},
      {"https://h.org/a/..", ""},
      {"https://h.org/a/%2e%2e", ""},
      {"https://h.org/a/.", ""},
      {"https://h.org/a:b.zelk", ""},
      {"https://h.org/a;b.zelk", ""},
      {"https://h.org/" + long_name, ""},
      {"https://exa mple.org/x.zelk", ""},
      {"https://h.org:70000/x.zelk", ""},
      {"https:///x.zelk", ""},
      {"lib/x.zelk", ""},
      {"mailto:x.zelk", ""},
      {"", ""},
  };
  for (const auto& [url, name] : cases) {
    const std::string expected = name.empty() ? digest_name(url) : name;
    EXPECT_EQ(CloudFileCache::file_name(url), expected) << url;
  }
}

// The URL parser's view of the path: dot segments resolved, escapes kept.
TEST(CloudFileCacheNames, LastPathSegment) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"https://h.org/a/b/c", "c"},   {"https://h.org/a/b/", ""},       {"https://h.org/a/b/..", ""},
      {"https://h.org/../../etc", "etc"}, {"https://u:p@h.org:8/x?q#f", "x"}, {"http://[::1]:8/y", "y"},
      {"https://[::1/y", std::nullopt}, {"no scheme", std::nullopt},     {"x:opaque", std::nullopt},
      {"x:/rooted/z", "z"},
  };
  for (const auto& [url, segment] : cases) EXPECT_EQ(url_last_path_segment(url), segment) << url;
}

class CloudFileCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / fmt::format("zelk_cache_{}_{}", ::getpid(), counter_++);
    ErrorManagerSettings settings;
    settings.debug_mode = DebugMode::Regular;  // the cache's Debug lines too
    quiet_.manager->configure(settings);
  }
  void TearDown() override { fs::remove_all(dir_); }

  static unsigned mode(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
  }

  fs::path dir_;
  QuietManager quiet_;
  static inline int counter_ = 0;
};

// Entries live in a folder named by 16 hex digits of the whole URL's digest, so that two
// queries are two entries;
// folders are 0700 and files 0600, and a store leaves no temporary file behind.
TEST_F(CloudFileCacheTest, StoresPrivateFilesUnderTheDigestFolder) {
  const fs::path cache_dir = dir_ / "home" / ".zelk_cache";
  CloudFileCache cache(cache_dir.string(), quiet_.manager);
  ASSERT_TRUE(cache.usable());
  EXPECT_EQ(mode(dir_ / "home"), 0700u);
  EXPECT_EQ(mode(cache_dir), 0700u);

  const std::string url = "https://h.org/lib/a.zelk";
  const std::string folder = HashVerifier::compute_hash("sha256", url).substr(0, 16);
  EXPECT_EQ(cache.cache_path(url), (cache_dir / folder / "a.zelk").string());
  EXPECT_EQ(cache.cache_path(url + "?v=2"),
            (cache_dir / HashVerifier::compute_hash("sha256", url + "?v=2").substr(0, 16) / "a.zelk").string());
  EXPECT_FALSE(cache.is_cached(url));
  EXPECT_EQ(cache.get(url), std::nullopt);

  cache.store(url, "@DATA(x = 1)");
  EXPECT_TRUE(cache.is_cached(url));
  EXPECT_EQ(cache.get(url), "@DATA(x = 1)");
  EXPECT_EQ(mode(cache_dir / folder), 0700u);
  EXPECT_EQ(mode(cache_dir / folder / "a.zelk"), 0600u);
  cache.store(url, "@DATA(x = 2)");
  EXPECT_EQ(cache.get(url), "@DATA(x = 2)");
  EXPECT_EQ(std::distance(fs::directory_iterator(cache_dir / folder), fs::directory_iterator{}), 1);
  EXPECT_TRUE(quiet_.logged("Debug", "Cached: https://h.org/lib/a.zelk -> "));

  cache.remove(url);
  EXPECT_FALSE(cache.is_cached(url));
}

// Where a redirected download was found is kept beside its copy (0600, under a name no URL
// gives), replaced by the next store, and removed with the copy.
TEST_F(CloudFileCacheTest, KeepsWhereARedirectedDownloadWasFound) {
  CloudFileCache cache(dir_.string(), quiet_.manager);
  const std::string url = "https://h.org/latest/a.zelk";
  const fs::path folder = fs::path(cache.cache_path(url)).parent_path();
  cache.store(url, "@DATA(x = 1)", std::string("https://h.org/v2/a.zelk"));
  EXPECT_EQ(cache.get(url), "@DATA(x = 1)");
  EXPECT_EQ(cache.redirected_to(url), "https://h.org/v2/a.zelk");
  EXPECT_EQ(mode(folder / "redirected~to"), 0600u);
  cache.store(url, "@DATA(x = 2)");
  EXPECT_EQ(cache.redirected_to(url), std::nullopt);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator{}), 1);
  cache.store(url, "@DATA(x = 3)", std::string("https://h.org/v3/a.zelk"));
  // A record that is no URL is not believed.
  std::ofstream(folder / "redirected~to", std::ios::binary) << "/etc/";
  EXPECT_EQ(cache.redirected_to(url), std::nullopt);
  cache.remove(url);
  EXPECT_FALSE(fs::exists(folder / "redirected~to"));
}

// An entry that is not UTF-8 is unreadable: a Warning, and nothing is returned.
TEST_F(CloudFileCacheTest, UnreadableEntryWarnsAndGivesNothing) {
  CloudFileCache cache(dir_.string(), quiet_.manager);
  const std::string url = "https://h.org/bad.zelk";
  cache.store(url, "ok");
  std::ofstream(cache.cache_path(url), std::ios::binary) << "\xFF\xFE bad";
  EXPECT_TRUE(cache.is_cached(url));
  EXPECT_EQ(cache.get(url), std::nullopt);
  EXPECT_TRUE(quiet_.logged("Warning", "Failed to read cached file for 'https://h.org/bad.zelk': "));
}

// A cache folder that others may write into (or that is not a folder) is never used: what
// it holds could have been planted.
TEST_F(CloudFileCacheTest, FolderOpenToOthersIsNotUsed) {
  fs::create_directories(dir_);
  ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
  CloudFileCache open(dir_.string(), quiet_.manager);
  EXPECT_FALSE(open.usable());
  EXPECT_TRUE(quiet_.logged("Warning", "is not a folder of the current user closed to other writers"));
  open.store("https://h.org/x.zelk", "planted");
  EXPECT_TRUE(fs::is_empty(dir_));
  EXPECT_FALSE(open.is_cached("https://h.org/x.zelk"));

  const fs::path file = dir_ / "plain_file";
  std::ofstream(file) << "x";
  ASSERT_EQ(::chmod(dir_.c_str(), 0700), 0);
  CloudFileCache not_a_folder(file.string(), quiet_.manager);
  EXPECT_FALSE(not_a_folder.usable());

  // A private folder of another user is not used either (only root can make one here).
  if (::geteuid() == 0) {
    const fs::path foreign = dir_ / "foreign";
    fs::create_directories(foreign);
    ASSERT_EQ(::chmod(foreign.c_str(), 0700), 0);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    CloudFileCache theirs(foreign.string(), quiet_.manager);
    EXPECT_FALSE(theirs.usable());
  }
}

}  // namespace
}  // namespace zelk
