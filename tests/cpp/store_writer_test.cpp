// A table's members go into its object without a search per member; a name given twice is
// found when the table ends, and the object must then come out as if each member had been
// looked for: the name once, at its first place, with its last value.
#include "Runtime/store_writer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "Runtime/data_value.h"
#include "Runtime/qel_data.h"

namespace zelk {
namespace {

struct Member {
  std::string name;
  int value;
};

struct RepeatCase {
  const char* what;
  std::vector<Member> written;
  std::vector<Member> expected;
};

std::vector<Member> numbered(std::size_t count) {
  std::vector<Member> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back({"m" + std::to_string(i), static_cast<int>(i)});
  return out;
}

std::vector<RepeatCase> repeat_cases() {
  std::vector<RepeatCase> cases;
  cases.push_back({"no repeat", {{"a", 1}, {"b", 2}}, {{"a", 1}, {"b", 2}}});
  cases.push_back({"first name again last", {{"a", 1}, {"b", 2}, {"a", 3}}, {{"a", 3}, {"b", 2}}});
  cases.push_back({"three times", {{"a", 1}, {"a", 2}, {"b", 3}, {"a", 4}}, {{"a", 4}, {"b", 3}}});
  // Past the members an object searches one by one, its index must not keep the dropped one.
  std::vector<Member> many = numbered(12);
  std::vector<Member> many_written = many;
  many_written.insert(many_written.begin() + 10, {"m3", 33});
  many[3].value = 33;
  cases.push_back({"twelve members, one again", many_written, many});
  return cases;
}

TEST(StoreWriterTest, RepeatedTableMemberKeepsItsFirstPlaceAndLastValue) {
  for (const RepeatCase& c : repeat_cases()) {
    SCOPED_TRACE(c.what);
    FlatMap map;
    {
      StoreWriter writer(map, 16, false);
      const std::array<std::string_view, 1> path{"t"};
      writer.begin_table(path, c.written.size());
      for (const Member& m : c.written) writer.table_member(m.name, DataValue::make_int(m.value));
      writer.end_table();
      writer.finish();
    }
    auto table = map.find("t");
    ASSERT_NE(table, map.end());
    const ObjectRef members = table->second.object_ref();
    ASSERT_TRUE(members);
    ASSERT_EQ(members.size(), c.expected.size());
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      const auto [name, value] = members.member(i);
      EXPECT_EQ(name, c.expected[i].name);
      EXPECT_EQ(value.as_int(), c.expected[i].value) << name;
      // Found by name, through the object's index when it has one.
      const DataValue* found = members.find(c.expected[i].name);
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->as_int(), c.expected[i].value);
      auto key = map.find("t." + c.expected[i].name);
      ASSERT_NE(key, map.end());
      EXPECT_EQ(key->second.as_int(), c.expected[i].value);
    }
  }
}

DataValue ints(std::initializer_list<int> items) {
  DataList list;
  for (int i : items) list.push_back(DataValue::make_int(i));
  return DataValue::make_array(std::move(list));
}

DataValue object_of(std::string_view name, DataValue value) {
  DataObject members;
  members.append_unchecked(name, std::move(value));
  return DataValue::make_object(std::move(members));
}

// Every container of `map` reads what the keys under it hold: each member and item is the
// value at its own key, so the container's view follows its members' entries wherever the
// writing moved them.
void expect_containers_read_their_keys(const FlatMap& map) {
  for (const auto& entry : map) {
    const std::string key = map.key(entry);
    if (const ObjectRef members = entry.second.object_ref()) {
      for (std::size_t i = 0; i < members.size(); ++i) {
        const auto [name, value] = members.member(i);
        auto at = map.find(key + "." + std::string(name));
        ASSERT_NE(at, map.end()) << key << "." << name;
        EXPECT_EQ(value.to_string(), at->second.to_string()) << key << "." << name;
      }
    } else if (entry.second.kind() == DataKind::Array) {
      const ListRef items = entry.second.list_ref();
      for (std::size_t i = 0; i < items.size(); ++i) {
        auto at = map.find(key + "[" + std::to_string(i) + "]");
        ASSERT_NE(at, map.end()) << key << "[" << i << "]";
        EXPECT_EQ(items[i].to_string(), at->second.to_string()) << key << "[" << i << "]";
      }
    }
  }
}

// A value or object written whole at a dotted path is the caller's to place: the writer
// stores it and what lies below it, and makes no object above it nor puts it into one, as it
// does for a table at that path. An object is a view of the entries the caller names once
// every entry is in, whether they were written before it (a table's members), after it (its
// lines, a value on the parent entry the caller names) or on an entry further up (the lines
// under an object no line names, which comes last, the outer before the inner). The keys
// stay in the order written.
TEST(StoreWriterTest, ObjectsWrittenWholeAtDottedPathsAreViewsOfTheEntriesNamed) {
  const DataValue list = ints({1, 2});
  FlatMap map;
  {
    StoreWriter writer(map, 16, false);
    writer.members_before("a");
    const auto v = static_cast<std::uint32_t>(writer.value_at("a.v", list));
    const std::size_t a = writer.object_at("a", 4);
    writer.members_before("a.b");
    const auto x = static_cast<std::uint32_t>(writer.value_at("a.b.x", object_of("y", DataValue::make_int(2))));
    const auto b = static_cast<std::uint32_t>(writer.object_at("a.b", 1));
    writer.members_before("a.k.c");
    const auto w = static_cast<std::uint32_t>(writer.value_at("a.k.c.w", DataValue::make_int(4)));
    const auto c = static_cast<std::uint32_t>(writer.object_at("a.k.c", 1));
    writer.members_before("p.q.r");
    const auto z = static_cast<std::uint32_t>(writer.value_at("p.q.r.z", DataValue::make_int(3)));
    const auto r = static_cast<std::uint32_t>(writer.object_at("p.q.r", 1));
    const std::size_t p = writer.object_at("p", 1);
    const auto q = static_cast<std::uint32_t>(writer.object_at("p.q", 1));
    const auto k = static_cast<std::uint32_t>(writer.object_at("a.k", 1));
    // Out of the tree's order, on the entry of its parent, which the caller names.
    const auto g = static_cast<std::uint32_t>(writer.value_at("a.g", ints({5}), a));
    EXPECT_FALSE(writer.rewrote());
    EXPECT_TRUE(map.is_built_on(g, a));
    writer.object_members(a, 1, std::vector<std::uint32_t>{v, b, k, g});
    writer.object_members(k, 3, std::vector<std::uint32_t>{c});
    writer.object_members(c, 5, std::vector<std::uint32_t>{w});
    writer.object_members(b, 3, std::vector<std::uint32_t>{x});
    writer.object_members(r, 5, std::vector<std::uint32_t>{z});
    writer.object_members(p, 1, std::vector<std::uint32_t>{q});
    writer.object_members(q, 3, std::vector<std::uint32_t>{r});
    writer.finish();
  }
  std::vector<std::string> keys;
  for (const auto& entry : map) keys.push_back(map.key(entry));
  EXPECT_EQ(keys, (std::vector<std::string>{"a.v", "a.v[0]", "a.v[1]", "a", "a.b.x", "a.b.x.y", "a.b", "a.k.c.w",
                                            "a.k.c", "p.q.r.z", "p.q.r", "p", "p.q", "a.k", "a.g",
                                            "a.g[0]"}));
  EXPECT_EQ(map.find("a")->second.to_string(), "{v: [1, 2], b: {x: {y: 2}}, k: {c: {w: 4}}, g: [5]}");
  EXPECT_EQ(map.find("p")->second.to_string(), "{q: {r: {z: 3}}}");
  EXPECT_TRUE(*map.find("a")->second.object_ref().find("v") == list);
  expect_containers_read_their_keys(map);
  // The map's copy reads the same.
  const FlatMap copy = map.share();
  EXPECT_EQ(copy.find("p.q")->second.to_string(), "{r: {z: 3}}");
}

// Containers are written as views of the entries of their members, which come after them.
// A key written again (a repeat the queue finds when it is indexed) moves the queued entries
// after it: the views made meanwhile must follow them, whether the repeat falls in the queue
// with them or in a later one.
TEST(StoreWriterTest, ContainersWrittenAsViewsFollowTheirMembersWhenAKeyIsWrittenAgain) {
  struct Case {
    const char* what;
    std::size_t before;  // properties written before the repeated key's first write
    std::size_t between;  // and between its two writes
  };
  const Case cases[] = {
      {"the repeat in the same queue", 2, 1},
      {"the repeat in a later queue", 3, 20},
      {"many entries before both", 40, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FlatMap map;
    {
      StoreWriter writer(map, 64, false);
      auto filler = [&](std::size_t n, const char* prefix) {
        for (std::size_t i = 0; i < n; ++i) {
          const int v = static_cast<int>(i);
          writer.property(prefix + std::to_string(i), object_of("k", ints({v, v + 1})));
        }
      };
      filler(c.before, "p");
      writer.property("a", object_of("x", ints({1})));
      filler(c.between, "q");
      writer.property("a", object_of("y", ints({2, 3})));
      writer.property("d", object_of("e", object_of("f", ints({4}))));
      filler(3, "r");
      writer.finish();
    }
    expect_containers_read_their_keys(map);
    EXPECT_EQ(map.find("a.y")->second.to_string(), "[2, 3]");
    EXPECT_EQ(map.find("d")->second.to_string(), "{e: {f: [4]}}");
    EXPECT_EQ(map.find("r2")->second.to_string(), "{k: [2, 3]}");
    EXPECT_EQ(map.find("p" + std::to_string(c.before - 1))->second.to_string(),
              "{k: [" + std::to_string(c.before - 1) + ", " + std::to_string(c.before) + "]}");
  }
}

}  // namespace
}  // namespace zelk
