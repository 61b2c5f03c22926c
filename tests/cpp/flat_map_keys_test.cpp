// The flat map's keys share texts: a key that is a prefix of the last text written points into
// it, a key that extends the last text is appended to it in place. Every order of parents and
// members, texts that only look related, block ends and very long keys must still give each
// key back byte for byte, through lookups, compaction, moves and copies.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Runtime/qel_data.h"

namespace zelk {
namespace {

std::vector<std::string> generated(std::size_t n) {
  // Table before members, members before their table, siblings, and a member of a member,
  // many times over so that extensions meet the ends of key blocks.
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string t = "svc_" + std::to_string(i);
    for (const std::string& k : {t + ".db.host", t + ".db.port", t + ".db", t, t + ".zones", t + ".zones[0]",
                                 t + ".zones[1]", t + ".zones[1].name", t + ".z"}) {
      keys.push_back(k);
    }
  }
  return keys;
}

void expect_keys(const FlatMap& map, const std::vector<std::string>& keys, const std::string& when) {
  ASSERT_EQ(map.size(), keys.size()) << when;
  std::size_t i = 0;
  for (const auto& entry : map) {
    ASSERT_EQ(std::string_view(entry.first), keys[i]) << when << " entry " << i;
    ASSERT_EQ(*entry.second.as_int(), static_cast<int>(i)) << when;
    ++i;
  }
  for (std::size_t j = 0; j < keys.size(); ++j) {
    auto it = map.find(keys[j]);
    ASSERT_NE(it, map.end()) << when << " key " << keys[j].substr(0, 40);
    ASSERT_EQ(*it->second.as_int(), static_cast<int>(j)) << when;
  }
}

struct Case {
  const char* what;
  std::vector<std::string> keys;
  std::vector<std::string> absent;
};

TEST(FlatMapKeysTest, SharedTextsGiveEveryKeyBack) {
  const std::string huge(70000, 'h');  // past the length a key handle holds
  const std::string big(20000, 'g');   // a block of its own, length in the handle
  const std::vector<Case> cases = {
      {"members before their table", {"a.b.c", "a.b", "a", "a.d"}, {"a.b.c.d", "a.", "b"}},
      {"table before its members", {"a", "a.b", "a.b.c", "a.b.d", "a.e"}, {"a.b.", "a.bc"}},
      {"prefixes that are not whole segments", {"abc", "ab", "abcd", "a", "abcde"}, {"abcdef", "b", "bc"}},
      {"items and their members", {"p[0].x", "p[0]", "p[1]", "p[1].y", "p"}, {"p[", "p[1].", "p[2]"}},
      {"the same text twice", {"k", "k.k", "k.k.k", "kk", "k.kk"}, {"k.k.", "kkk"}},
      {"long keys and their prefixes",
       {huge, huge.substr(0, 10), huge.substr(0, 0xFFFE), big, big + ".x", big.substr(0, 3), "g", "gg.x"},
       {huge + "h", big + "g", "gg"}},
      {"a key after a long key extends nothing", {big, big + "tail", "x", "x.y"}, {big + "t", "x."}},
      {"many tables over several key blocks", generated(4000), {"svc_4000", "svc_1.db.hos", "svc_1.zones[2]"}},
  };
  for (const Case& c : cases) {
    FlatMap map;
    for (std::size_t i = 0; i < c.keys.size(); ++i) map.insert(c.keys[i], DataValue::make_int(static_cast<int>(i)));
    expect_keys(map, c.keys, std::string(c.what) + ", built");
    for (const std::string& a : c.absent) EXPECT_FALSE(map.contains(a)) << c.what << ": " << a.substr(0, 40);
    map.shrink_to_fit();
    expect_keys(map, c.keys, std::string(c.what) + ", compacted");
    // Keys written after a compaction start afresh; their own prefixes still share.
    std::vector<std::string> keys = c.keys;
    for (const std::string& late : {std::string("late.a.b"), std::string("late.a"), keys.front() + ".late"}) {
      keys.push_back(late);
      map.insert(late, DataValue::make_int(static_cast<int>(keys.size() - 1)));
    }
    expect_keys(map, keys, std::string(c.what) + ", grown after compaction");
    FlatMap moved = std::move(map);
    expect_keys(moved, keys, std::string(c.what) + ", moved");
    FlatMap copy = flat_map_clone(moved);
    moved.clear();
    expect_keys(copy, keys, std::string(c.what) + ", copied");
  }
}

// A store's key texts take less than its whole paths once parents and members share them.
TEST(FlatMapKeysTest, SharedTextsTakeLessThanTheWholePaths) {
  const std::vector<std::string> keys = generated(2000);
  FlatMap map;
  std::size_t whole = 0;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    map.insert(keys[i], DataValue::make_int(static_cast<int>(i)));
    whole += keys[i].size();
  }
  map.shrink_to_fit();
  EXPECT_LT(map.key_text_bytes() * 3, whole * 2) << map.key_text_bytes() << " of " << whole;
}

}  // namespace
}  // namespace zelk
