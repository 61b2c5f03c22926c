#include "Runtime/path_glob.h"

#include <gtest/gtest.h>

#include <string_view>

namespace zelk {
namespace {

// A key matches when it has as many "."-separated segments as the pattern and each pattern
// segment is "*" or the same text; brackets and a "*" inside a segment are plain text.
TEST(PathGlob, MatchesWholeSegments) {
  struct Case {
    std::string_view pattern;
    std::string_view key;
    bool matches;
  };
  const Case cases[] = {
      {"servers.*.status", "servers.web.status", true},
      {"servers.*.status", "servers.db.status", true},
      {"servers.*.status", "servers[0].status", false},  // two segments
      {"servers.*.status", "servers.web.status.code", false},
      {"servers.*.status", "servers.web", false},
      {"*.status", "servers[0].status", true},
      {"*.status", "app.status", true},
      {"*.status", "app.state", false},
      {"*", "servers", true},
      {"*", "servers[0]", true},
      {"*", "a.b", false},
      {"*", "", true},                 // an empty key is one empty segment
      {"a.*", "a", false},
      {"a.*", "a.b.c", false},
      {"a.*", "a.", true},             // "*" matches an empty segment
      {"a..b", "a..b", true},
      {"a..b", "a.x.b", false},
      {"a..b", "a.b", false},
      {".a", ".a", true},
      {"a.", "a.", true},
      {"a.", "a", false},
      {"se*", "servers", false},       // not a prefix glob
      {"se*", "se*", true},
      {"items[*]", "items[0]", false},  // brackets are ordinary characters
      {"**", "a.b", false},
      {"*.*", "a.b", true},
      {"*.*", "a", false},
      {"port", "port", true},
      {"port", "Port", false},
      {"port", "port2", false},
      {"", "", true},
      {"", "a", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PathGlob(c.pattern).matches(c.key), c.matches) << c.pattern << " vs " << c.key;
  }
}

TEST(PathGlob, SplitsKeepingEmptySegments) {
  EXPECT_EQ(PathGlob("a..b").segments(), (std::vector<std::string_view>{"a", "", "b"}));
  EXPECT_EQ(PathGlob(".").segments(), (std::vector<std::string_view>{"", ""}));
  EXPECT_EQ(PathGlob("").segments(), (std::vector<std::string_view>{""}));
}

TEST(PathGlob, NoSegmentsMatchNothing) { EXPECT_FALSE(path_glob_match("", {})); }

}  // namespace
}  // namespace zelk
