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

// A value written whole at a dotted path is the caller's to place: the writer stores it and
// what lies below it, or the key alone, and makes no object above it nor puts it into one, as
// it does for a table at that path. The keys stay in the order written.
TEST(StoreWriterTest, ValueWrittenWholeAtADottedPathIsStoredAsWritten) {
  DataObject inner;
  inner.append_unchecked("x", DataValue::make_int(1));
  const DataValue b = DataValue::make_object(std::move(inner));
  DataObject outer;
  outer.append_unchecked("b", b.clone());
  FlatMap map;
  {
    StoreWriter writer(map, 8, false);
    writer.value_at("a.b", b, true);
    writer.value_at("a", DataValue::make_object(std::move(outer)), false);
    EXPECT_FALSE(writer.rewrote());
    writer.finish();
  }
  std::vector<std::string> keys;
  for (const auto& entry : map) keys.push_back(map.key(entry));
  EXPECT_EQ(keys, (std::vector<std::string>{"a.b", "a.b.x", "a"}));
  // `a` holds what was written at "a.b" (as a view of that entry, not a share of `b`).
  EXPECT_TRUE(*map.find("a")->second.object_ref().find("b") == b);
  EXPECT_TRUE(map.find("a")->second.object_ref().find("b")->same_as(map.find("a.b")->second));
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
