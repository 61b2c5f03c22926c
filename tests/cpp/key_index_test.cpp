#include "Runtime/key_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Runtime/qel_data.h"

namespace zelk {
namespace {

// The names under each prefix as a plain walk of the paths finds them: every prefix ending
// before a "." maps to the segment after it, in the order the walk first meets it.
std::map<std::string, std::vector<std::string>> plain_index(const std::vector<std::string>& keys) {
  std::map<std::string, std::vector<std::string>> out;
  std::set<std::pair<std::string, std::string>> seen;
  for (std::string_view key : keys) {
    for (;;) {
      const std::size_t dot = key.rfind('.');
      const std::string_view prefix = dot == std::string_view::npos ? std::string_view() : key.substr(0, dot);
      std::string name(dot == std::string_view::npos ? key : key.substr(dot + 1));
      if (seen.emplace(prefix, name).second) out[std::string(prefix)].push_back(std::move(name));
      if (dot == std::string_view::npos) break;
      key = prefix;
    }
  }
  return out;
}

// "k0.v" .. "k<n-1>.v" after `lead`, then `tail`: filler that puts paths far apart.
std::vector<std::string> with_filler(std::vector<std::string> lead, std::size_t n, std::vector<std::string> tail) {
  for (std::size_t i = 0; i < n; ++i) lead.push_back("k" + std::to_string(i) + ".v");
  lead.insert(lead.end(), tail.begin(), tail.end());
  return lead;
}

// Each prefix lists the names of the plain walk in its order, through iteration, `name(i)`,
// `size()` and `contains`, and `find` reaches it by its text; texts that are no prefix are
// not found. The cases put the names of one prefix far apart in the map, in either order
// (a parent stored after its members), name prefixes that are never stored (middle
// segments, met before or after the stored paths), give prefixes one name each, and take
// the prefix table through its growth at several sizes.
TEST(KeyIndexTest, ListsWhatAPlainWalkLists) {
  struct Case {
    const char* what;
    std::vector<std::string> keys;
  };
  std::vector<std::string> many_prefixes;
  for (int i = 0; i < 3000; ++i) many_prefixes.push_back("p" + std::to_string(i) + ".q" + std::to_string(i % 7));
  const Case cases[] = {
      {"one path", {"a"}},
      {"one name under each prefix", {"a.b.c.d.e"}},
      {"a parent after its members, far apart", with_filler({"x.a"}, 20000, {"y", "x"})},
      {"siblings far apart, forwards and back", with_filler({"s.a"}, 300, {"s.b", "t.c", "s.d"})},
      {"a middle segment met first, its path later", with_filler({"m.n.o"}, 200, {"m.n", "m"})},
      {"middle segments never stored", with_filler({"u.v.w.x"}, 5, {"u.v.y.z", "u.q.r"})},
      {"long middle segments", {std::string(200, 'a') + "." + std::string(300, 'b') + ".c", std::string(200, 'a')}},
      {"thousands of prefixes", many_prefixes},
      {"empty segments", {"", ".x", "k..v", "k.", "k"}},
  };
  for (const Case& c : cases) {
    FlatMap map;
    for (const auto& k : c.keys) flat_map_insert(map, k, DataValue::make_int(1));
    const KeyIndex index = KeyIndex::build(map);
    const KeyIndexView view(index, map);
    const auto expected = plain_index(c.keys);
    ASSERT_EQ(view.size(), expected.size()) << c.what;
    std::map<std::string, std::vector<std::string>> got;
    for (std::size_t i = 0; i < view.size(); ++i) {
      const KeyNames names = view.names(i);
      auto& listed = got[std::string(view.prefix(i))];
      for (std::string_view n : names) listed.emplace_back(n);
      ASSERT_EQ(names.size(), listed.size()) << c.what;
      // Some of them, backwards, so that no name is read right after the one before it.
      const std::size_t stride = std::max<std::size_t>(1, names.size() / 16);
      for (std::size_t j = names.size(); j >= stride;) {
        j -= stride;
        EXPECT_EQ(names.name(j), listed[j]) << c.what;
      }
    }
    EXPECT_EQ(got, expected) << c.what;
    for (const auto& [prefix, names] : expected) {
      std::optional<KeyNames> found = view.find(prefix);
      ASSERT_TRUE(found) << c.what << ": " << prefix;
      EXPECT_EQ(std::vector<std::string>(found->begin(), found->end()), names) << c.what << ": " << prefix;
      for (const auto& n : {names.front(), names[names.size() / 2], names.back()}) {
        EXPECT_TRUE(found->contains(n)) << c.what << ": " << prefix << " " << n;
      }
      EXPECT_FALSE(found->contains(names.front() + "?")) << c.what << ": " << prefix;
      EXPECT_FALSE(view.find(prefix + "?")) << c.what << ": " << prefix;
    }
  }
}

}  // namespace
}  // namespace zelk
