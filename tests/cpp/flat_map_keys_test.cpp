// The flat map holds a key as the entry of a key it extends (its parent, when present) and
// the rest of its text, a rest met lately being shared. Every order of parents and members,
// texts that only look related, repeats through the queue and very long keys must still
// give each key back byte for byte, through lookups, listing, compaction, moves and copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <unordered_map>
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
    ASSERT_EQ(map.key(entry), keys[i]) << when << " entry " << i;
    ASSERT_EQ(*entry.second.as_int(), static_cast<int>(i)) << when;
    ++i;
  }
  for (std::size_t j = 0; j < keys.size(); ++j) {
    auto it = map.find(keys[j]);
    ASSERT_NE(it, map.end()) << when << " key " << keys[j].substr(0, 40);
    ASSERT_EQ(*it->second.as_int(), static_cast<int>(j)) << when;
  }
}

// The number a test value holds: itself, or the one item of the array it is (a container,
// which later keys may be built on).
int int_of(const DataValue& value) {
  if (const DataList* items = value.as_list()) return *(*items)[0].as_int();
  return *value.as_int();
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

// Keys glued from a few pieces (names, ".name", "[i]", and stray "." and "[") written in
// random orders through every door of the map, with repeats, lookups and compactions
// between, read back against a plain model: each key byte for byte in order (listed in
// order and one by one), each value, each lookup, and texts near the keys absent.
TEST(FlatMapKeysTest, RandomWritesMatchAPlainModel) {
  const std::vector<std::string> pieces = {"a", "b", "ab", ".a", ".b", ".ab", "[0]", "[1]", "[10]", ".", "["};
  std::mt19937 rng(20261214);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Keys from a small pool, so that parents, members and repeats meet.
    std::vector<std::string> pool(1 + pick(12));
    for (std::string& key : pool) {
      for (std::size_t n = pick(5); n > 0; --n) key += pieces[pick(pieces.size())];
    }
    for (std::size_t i = 0, n = pool.size(); i < n; ++i) {
      // A parent of some key, cut at a "." or "[" (or not), often beside it.
      const std::string& key = pool[i];
      if (key.size() > 1) pool.push_back(key.substr(0, 1 + pick(key.size() - 1)));
    }
    FlatMap map;
    if (pick(2) == 0) map.reserve(pick(40));
    std::vector<std::string> order;
    std::unordered_map<std::string, int> model;
    const std::size_t writes = 1 + pick(80);
    const auto write = [&](const std::string& key, int value, std::size_t base_size, bool container) {
      if (model.count(key) == 0) order.push_back(key);
      model[key] = value;
      DataValue stored = DataValue::make_int(value);
      if (container) {
        DataList items;
        items.push_back(std::move(stored));
        stored = DataValue::make_array(std::move(items));
      }
      if (pick(4) == 0) {
        map.insert_or_assign(key, std::move(stored));
      } else {
        map.queue_insert_or_assign(key, std::move(stored), base_size);
      }
    };
    for (std::size_t w = 0; w < writes; ++w) {
      const std::string& key = pool[pick(pool.size())];
      const int value = static_cast<int>(w);
      const bool present = model.count(key) != 0;
      switch (pick(9)) {
        case 0:
          map.insert(key, DataValue::make_int(value));
          if (!present) model[key] = value;
          break;
        case 1:
          map.insert_or_assign(key, DataValue::make_int(value));
          model[key] = value;
          break;
        case 2: {
          auto it = map.find(key);
          ASSERT_EQ(it != map.end(), present) << key;
          if (present) ASSERT_EQ(int_of(it->second), model[key]) << key;
          continue;
        }
        case 3:
          if (pick(4) == 0) map.shrink_to_fit();
          continue;
        case 4: {
          // A table: its members (and theirs, as a walk gives them) on its path as the
          // pending base, looked up meanwhile, then the table's own entry, or none.
          if (key.empty()) continue;
          const std::string table = key;
          map.open_pending_base(table);
          for (std::size_t m = 1 + pick(4); m > 0; --m) {
            const std::string member = table + pieces[pick(pieces.size())];
            const bool parent = pick(2) == 0;
            write(member, static_cast<int>(w), pick(3) == 0 ? 0 : table.size(), parent || pick(2) == 0);
            if (parent) write(member + pieces[pick(pieces.size())], static_cast<int>(w), member.size(), false);
            if (pick(3) == 0) {
              const std::string& probe = pool[pick(pool.size())];
              auto it = map.find(probe);
              ASSERT_EQ(it != map.end(), model.count(probe) != 0) << probe;
              if (it != map.end()) ASSERT_EQ(int_of(it->second), model[probe]) << probe;
            }
          }
          if (pick(5) == 0) {
            map.close_pending_base(FlatMap::kNoEntry);
            continue;
          }
          bool added = false;
          if (pick(2) == 0) {
            added = map.insert_pending_base(DataValue::make_int(value)).second;
          } else {
            auto inserted = map.insert(table, DataValue::make_int(value));
            map.close_pending_base(static_cast<std::size_t>(inserted.first - map.begin()));
            added = inserted.second;
          }
          if (!added) continue;
          model[table] = value;
          break;
        }
        default:
          map.queue_insert_or_assign(key, DataValue::make_int(value));
          model[key] = value;
          break;
      }
      if (!present) order.push_back(key);
    }
    map.settle_queued();
    ASSERT_EQ(map.size(), order.size());
    FlatMap::KeyWriter in_order(map);
    FlatMap::KeyWriter by_position(map);
    std::size_t i = 0;
    for (const auto& entry : map) {
      ASSERT_EQ(in_order(entry), order[i]) << i;
      ASSERT_EQ(map.key(entry), order[i]) << i;
      ASSERT_EQ(int_of(entry.second), model[order[i]]) << order[i];
      const std::size_t other = pick(order.size());
      ASSERT_EQ(by_position.at(other), order[other]) << other;
      ++i;
    }
    for (const std::string& key : order) {
      auto it = std::as_const(map).find(key);
      ASSERT_NE(it, map.end()) << key;
      ASSERT_EQ(map.key(*it), key);
      for (const std::string& near : {key + ".", key + "[", key + "a", key.substr(0, key.size() / 2)}) {
        ASSERT_EQ(map.contains(near), model.count(near) != 0) << near;
      }
    }
    FlatMap copy = flat_map_clone(map);
    ASSERT_EQ(dump_flat_map(copy), dump_flat_map(map));
  }
}

// A store's key texts take less than its whole paths once members are held past their parents.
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

// Written parents first (as a tree is walked) or each table after its members (as a table
// section is read), a key costs no more than its last segment and its length, and the
// segments every record repeats are written once.
TEST(FlatMapKeysTest, KeysTakeTheirLastSegments) {
  struct Order {
    const char* what;
    // Each key of a record, and the size of its last segment.
    std::vector<std::pair<std::string, std::size_t>> (*record)(const std::string& t);
  };
  const Order orders[] = {
      {"parents first",
       [](const std::string& t) {
         return std::vector<std::pair<std::string, std::size_t>>{
             {t, t.size()}, {t + ".db", 3}, {t + ".zones", 6}, {t + ".port", 5},
             {t + ".db.host", 5}, {t + ".zones[0]", 3}, {t + ".zones[1]", 3}};
       }},
      {"tables after their members",
       [](const std::string& t) {
         return std::vector<std::pair<std::string, std::size_t>>{
             {t + ".db.host", 5}, {t + ".db.port", 5}, {t + ".db", 3}, {t + ".port", 5},
             {t + ".zones", 6}, {t + ".zones[0]", 3}, {t, t.size()}};
       }},
  };
  for (const Order& order : orders) {
    for (const bool queued : {false, true}) {
      FlatMap map;
      std::size_t segments = 0;
      int count = 0;
      for (int i = 0; i < 2000; ++i) {
        for (const auto& [key, segment] : order.record("svc_" + std::to_string(i))) {
          if (queued) {
            map.queue_insert_or_assign(key, DataValue::make_int(count++));
          } else {
            map.insert(key, DataValue::make_int(count++));
          }
          segments += segment + 1;
        }
      }
      map.settle_queued();
      map.shrink_to_fit();
      // Only the top-level names are texts of their own; the member names are shared.
      EXPECT_LT(map.key_text_bytes(), segments / 2)
          << order.what << (queued ? ", queued: " : ": ") << map.key_text_bytes() << " for segments of " << segments;
    }
  }
}

}  // namespace
}  // namespace zelk
