/*
 * Checks which features a version has, the active version shared by the whole process, and the
 * helpers for feature lists and dotted key paths. Tests that switch the active version put "1.0.0"
 * back before they end, because the first of them expects to start there. A new test that switches
 * it must do the same.
 */
#include "Compiler/VersionControl/version_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace zelk {
namespace {

// Exactly "1.0.0" has features; every near miss has none.
TEST(FeaturesForVersion, OnlyTheExactVersionHasFeatures) {
  FeatureSet v1 = features_for_version("1.0.0");
  EXPECT_EQ(v1.size(), 72u);
  // The set drops duplicates, so 72 here as well as above means that no name is listed twice.
  std::set<std::string_view> unique(version_1_0_0_feature_names().begin(), version_1_0_0_feature_names().end());
  EXPECT_EQ(unique.size(), 72u);
  EXPECT_EQ(version_1_0_0_feature_names().front(), "basic_types");
  EXPECT_EQ(version_1_0_0_feature_names().back(), "built_in_validation");
  for (const char* name : {"config_section", "imports_section", "dlm_section", "enums_section", "quickfuncs_section",
                           "data_section", "security_section", "feature_control", "debug_modes",
                           "qel_function_calls", "zelk_extension"}) {
    EXPECT_TRUE(v1.count(name)) << name;
  }
  // Looking up a name in a FeatureSet is case-sensitive, unlike has_feature below.
  EXPECT_FALSE(v1.count("DATA_SECTION"));
  for (const char* version : {"2.0.0", "1.0", "1.0.0 ", "v1.0.0", "", " 1.0.0"}) {
    EXPECT_TRUE(features_for_version(version).empty()) << '"' << version << '"';
  }
}

TEST(VersionManagerGlobal, StartsAtOneZeroZeroAndChangesOnlyOnDifference) {
  VersionManager fresh = VersionManager::init_default();
  EXPECT_EQ(fresh.version, "1.0.0");
  EXPECT_EQ(fresh.features.size(), 72u);
  EXPECT_TRUE(fresh.supported_versions.count("1.0.0"));
  EXPECT_EQ(fresh.supported_versions.size(), 1u);

  EXPECT_EQ(active_version(), "1.0.0");
  // The result tells whether the version changed, so setting the one already active gives false.
  EXPECT_FALSE(set_active_version("1.0.0"));
  EXPECT_TRUE(set_active_version("2.0.0"));
  EXPECT_EQ(active_version(), "2.0.0");
  EXPECT_FALSE(active_version_has_feature("data_section"));  // an unknown version enables nothing
  EXPECT_TRUE(set_active_version("1.0.0"));
  EXPECT_TRUE(active_version_has_feature("data_section"));
  {
    // The inner block bounds the reader's life, and with it the shared lock it holds.
    auto reader = read_version_manager();
    EXPECT_EQ(reader->features.size(), 72u);
    EXPECT_TRUE(reader->has("dlm_section"));
  }
}

// Readers share the lock while the one writer switches versions; a reader never sees a version
// with another version's feature set.
TEST(VersionManagerGlobal, ReadersSeeConsistentSnapshots) {
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        auto r = read_version_manager();
        bool is_one = r->version == "1.0.0";
        // Version and feature set must agree: "1.0.0" with 72 features or another version without
        // 72. "9.9.9" seen with 72 would count as torn.
        if (is_one != (r->features.size() == 72)) ++torn;
      }
    });
  }
  // Even steps set "9.9.9" and odd steps "1.0.0". Starting from "1.0.0", each of the 2000 calls is
  // therefore a real switch, and the last, i = 1999, ends on "1.0.0".
  for (int i = 0; i < 2000; ++i) (void)set_active_version(i % 2 ? "1.0.0" : "9.9.9");
  stop = true;
  // Joined before torn is read, so the count is final.
  for (auto& t : readers) t.join();
  (void)set_active_version("1.0.0");
  EXPECT_EQ(torn.load(), 0);
}

// "advanced" allows everything, then "basic" allows nothing, then names match ignoring ASCII case.
TEST(HasFeature, AdvancedThenBasicThenName) {
  struct Case {
    std::vector<std::string> list;
    const char* name;
    bool expected;
  };
  // {"basic", "advanced"} allows a name and {"basic", "dlm"} does not, which fixes the order of
  // the two rules. Entries are not trimmed here, so " dlm" does not match, and "enums" does not
  // grant "enum".
  const Case cases[] = {
      {{"Advanced"}, "dlm", true},
      {{"basic", "dlm"}, "dlm", false},
      {{"DLM"}, "dlm", true},
      {{" dlm"}, "dlm", false},
      {{}, "dlm", false},
      {{"basic", "advanced"}, "anything", true},
      {{"BASIC"}, "enums", false},
      {{"enums", "imports"}, "imports", true},
      {{"enums"}, "enum", false},
      {{"quickfuncs"}, "QuickFuncs", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(has_feature(c.list, c.name), c.expected) << c.name << " in list of " << c.list.size();
  }
  EXPECT_TRUE(has_advanced_feature({"x", "aDvAnCeD"}));
  EXPECT_FALSE(has_advanced_feature({"advanced "}));
}

// Items are trimmed and lower-cased; empty items are skipped; any other word refuses the list.
TEST(ParseFeatureList, SectionWordsOnly) {
  // An empty text is refused, but "," is accepted, as its empty items are skipped. The literals
  // are split after \x83 and \xAA because a hex escape would otherwise take the following d, a or
  // F as further digits.
  const std::pair<const char*, bool> cases[] = {
      {"", false},
      {"  Enums , DLM ", true},
      {"enums,", true},
      {"enums,,dlm", true},
      {",", true},
      {" , ", true},
      {"enums,config", false},
      {"advanced", false},
      {"basic", false},
      {"quickfuncs,enums,imports,dlm,data,security", true},
      {"\xE2\x80\x83" "data\xC2\xA0", true},       // em space and no-break space trim away
      {"QUIC\xE2\x84\xAA" "FUNCS", true},          // the Kelvin sign lower-cases to 'k'
      {"d\xC3\xA1ta", false},
      {"\xFF", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_feature_list(text), expected) << text;
}

TEST(FormatKeyPath, JoinsWithDots) {
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"server", "ports"}, "server.ports"},
      {{"only"}, "only"},
      {{}, ""},
      {{"a", "b", "c"}, "a.b.c"},
  };
  for (const auto& [keys, expected] : cases) {
    // The path is written into a string the caller supplies; an empty key list leaves it empty.
    std::string out;
    format_key_path(out, keys);
    EXPECT_EQ(out, expected);
  }
}

}  // namespace
}  // namespace zelk
