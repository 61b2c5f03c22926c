#include "Compiler/Utilities/path_builder.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <random>

#include <string>
#include <string_view>
#include <vector>

namespace zelk {
namespace {

std::string build(std::vector<std::string_view> segments) { return build_data_path(segments); }

// Segments follow "DATA": bracketed ones attach as they are, others after a dot; empty
// segments vanish.
TEST(BuildDataPath, JoinsSegmentsUnderData) {
  struct Case {
    std::vector<std::string_view> segments;
    std::string_view expected;
  };
  const Case cases[] = {
      {{}, "DATA"},
      {{"", ""}, "DATA"},
      {{"port"}, "DATA.port"},
      {{"a", "b", "c"}, "DATA.a.b.c"},
      {{"servers", "[2]", "host"}, "DATA.servers[2].host"},
      {{"a", "", "b"}, "DATA.a.b"},
      {{"[0]"}, "DATA[0]"},
      {{"["}, "DATA.["},  // a lone bracket is not an index
      {{"[]"}, "DATA[]"},
      {{"a[0"}, "DATA.a[0"},
  };
  for (const auto& c : cases) EXPECT_EQ(build(c.segments), c.expected) << c.expected;
}

TEST(DataPathPrefix, JoinEnsureAndStrip) {
  EXPECT_EQ(join_data_path("", "k"), "DATA.k");
  EXPECT_EQ(join_data_path("", ""), "DATA");
  EXPECT_EQ(join_data_path("a.b", "k"), "a.b.k");  // no prefix added to a given prefix
  EXPECT_EQ(join_data_path("p", "[3]"), "p[3]");
  EXPECT_EQ(join_data_path("p", ""), "p");

  // The first four characters decide, whatever follows them.
  EXPECT_EQ(ensure_data_prefix(""), "DATA");
  EXPECT_EQ(ensure_data_prefix("DATA"), "DATA");
  EXPECT_EQ(ensure_data_prefix("DATA.x"), "DATA.x");
  EXPECT_EQ(ensure_data_prefix("DATABASE"), "DATABASE");
  EXPECT_EQ(ensure_data_prefix("data.x"), "DATA.data.x");
  EXPECT_EQ(ensure_data_prefix("x"), "DATA.x");
  EXPECT_EQ(ensure_data_prefix("[1]"), "DATA[1]");

  EXPECT_EQ(strip_data_prefix(""), "");
  EXPECT_EQ(strip_data_prefix("DATA"), "");
  EXPECT_EQ(strip_data_prefix("DATA."), "");
  EXPECT_EQ(strip_data_prefix("DATA.a.b"), "a.b");
  EXPECT_EQ(strip_data_prefix("DATABASE"), "DATABASE");
  EXPECT_EQ(strip_data_prefix("DATA[0]"), "DATA[0]");
  EXPECT_EQ(strip_data_prefix("a.b"), "a.b");
}

TEST(SplitDataPath, DotsEndSegmentsAndBracketsStayWithTheirIndex) {
  struct Case {
    std::string_view path;
    std::vector<std::string_view> expected;
  };
  const Case cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a.b[2].c", {"a", "b", "[2]", "c"}},
      {"..a..b.", {"a", "b"}},
      {"x[1][2]", {"x", "[1]", "[2]"}},
      {"x[1]y", {"x", "[1]", "y"}},
      {"x[open", {"x", "[open"}},  // an unclosed bracket runs to the end
      {"[a.b]c", {"[a.b]", "c"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_data_path(c.path), c.expected) << c.path;
}

// The three context patterns search anywhere in the text.
TEST(ContextPatterns, ObjectPropertyName) {
  EXPECT_EQ(find_object_property_name("object property 'cfg'"), "cfg");
  EXPECT_EQ(find_object_property_name("object property 'cfg'.inner[0]"), "cfg");
  EXPECT_EQ(find_object_property_name("in object property 'a b'"), "a b");
  EXPECT_EQ(find_object_property_name("object property ''"), std::nullopt);
  EXPECT_EQ(find_object_property_name("property 'cfg'"), std::nullopt);
  EXPECT_EQ(find_object_property_name("Object property 'cfg'"), std::nullopt);  // case-sensitive
}

TEST(ContextPatterns, QuotedNameAndRest) {
  auto q = find_quoted_name("'a'");
  ASSERT_TRUE(q);
  EXPECT_EQ(q->name, "a");
  EXPECT_EQ(q->rest, "");
  q = find_quoted_name("table property 'a'.b[2]");
  ASSERT_TRUE(q);
  EXPECT_EQ(q->name, "a");
  EXPECT_EQ(q->rest, ".b[2]");
  // The rest stops at a line feed.
  q = find_quoted_name("property 'a'.b\n.c");
  ASSERT_TRUE(q);
  EXPECT_EQ(q->rest, ".b");
  // Non-ASCII names are whole characters.
  q = find_quoted_name("property 'größe'[1]");
  ASSERT_TRUE(q);
  EXPECT_EQ(q->name, "größe");
  EXPECT_EQ(q->rest, "[1]");
  EXPECT_FALSE(find_quoted_name("property ''"));
  EXPECT_FALSE(find_quoted_name("no quotes"));
}

TEST(ContextPatterns, IndexRemoval) {
  EXPECT_EQ(remove_index_suffixes("items[0].name"), "items.name");
  EXPECT_EQ(remove_index_suffixes("x[10][2]"), "x");
  EXPECT_EQ(remove_index_suffixes("x[a]"), "x[a]");
  EXPECT_EQ(remove_index_suffixes("x[]"), "x[]");
  // Any Unicode decimal digit counts (here ARABIC-INDIC DIGIT THREE).
  EXPECT_EQ(remove_index_suffixes("x[\u0663]"), "x");
}

// The two name scanners give exactly the leftmost match of their patterns; checked against
// the regex engine on random texts over the characters that matter to them.
TEST(ContextPatterns, ScannersAgreeWithThePatterns) {
  const RE2 object_re("object property '([^']+)'");
  const RE2 quoted_re("'([^']+)'(.*)");
  const std::string_view pieces[] = {"'", "''", "a", ".b", "[1]", "\n", " ", "object property ", "object property '",
                                     "x'y", "é"};
  std::mt19937 rng(12345);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int count = static_cast<int>(rng() % 8);
    for (int i = 0; i < count; ++i) text += pieces[rng() % std::size(pieces)];

    std::string name;
    std::string rest;
    bool matched = RE2::PartialMatch(text, quoted_re, &name, &rest);
    auto quoted = find_quoted_name(text);
    ASSERT_EQ(quoted.has_value(), matched) << text;
    if (matched) {
      EXPECT_EQ(quoted->name, name) << text;
      EXPECT_EQ(quoted->rest, rest) << text;
    }
    matched = RE2::PartialMatch(text, object_re, &name);
    auto object = find_object_property_name(text);
    ASSERT_EQ(object.has_value(), matched) << text;
    if (matched) EXPECT_EQ(*object, name) << text;
  }
}

// Where the properties of an object literal are indexed, from the context it is met in.
TEST(ObjectLiteralBasePath, FromContext) {
  struct Case {
    std::string_view context;
    std::string_view base;
  };
  const Case cases[] = {
      {"table property 'net.srv.cfg'", "net.srv"},  // the table's path without the name
      {"table property 'net.srv.cfg'.inner", "net.srv.cfg"},
      {"table property 'cfg.x'[0]", "cfg"},
      {"property 'cfg'", ""},  // one segment: nowhere to index
      {"property 'cfg'[1]", ""},
      {"property 'cfg'.inner", "cfg"},
      {"property 'cfg'  .inner", "cfg"},  // white space before the dot is ignored
      {"group array 'p[0]'", ""},
      {"group array 'a.p[0]'", "a"},
      {"group array 'p[0]'.k", "p"},
      {"no quotes at all", ""},
      {"property 'DATA.a.b'", "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(object_literal_base_path(c.context), c.base) << c.context;
}

}  // namespace
}  // namespace zelk
