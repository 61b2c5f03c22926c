#include "Runtime/data_value.h"

#include "Runtime/store_heap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace zelk {
namespace {

// members("a", value, "b", value, ...)
DataObject members() { return {}; }
template <class... Rest>
DataObject members(const char* key, DataValue value, Rest&&... rest) {
  DataObject o = members(std::forward<Rest>(rest)...);
  DataObject out;
  out.insert_or_assign(key, std::move(value));
  for (auto it = o.begin(); it != o.end(); ++it) out.insert_or_assign(it->first, std::move(it.value()));
  return out;
}

template <class... V>
DataList list(V&&... items) {
  DataList l;
  (l.push_back(std::forward<V>(items)), ...);
  return l;
}

// Every kind has one display text; the store's test dumps are built from it.
TEST(DataValueTest, DisplaysEveryKind) {
  struct Case {
    DataValue value;
    const char* text;
  };
  std::vector<Case> cases;
  cases.push_back({DataValue::make_null(), "null"});
  cases.push_back({DataValue::make_bool(true), "true"});
  cases.push_back({DataValue::make_int(-5), "-5"});
  cases.push_back({DataValue::make_long(5), "5L"});
  cases.push_back({DataValue::make_float(1.5f), "1.5f"});
  cases.push_back({DataValue::make_float(2.0f), "2.0f"});
  cases.push_back({DataValue::make_double(2.0), "2.0"});
  cases.push_back({DataValue::make_double(0.1), "0.1"});
  cases.push_back({DataValue::make_string("a\"b\\\n"), R"("a\"b\\\n")"});
  cases.push_back({DataValue::make_string(""), R"("")"});
  cases.push_back({DataValue::make_date("2024-01-02"), "date(2024-01-02)"});
  cases.push_back({DataValue::make_timestamp("2024-01-02T10:00:00Z"), "timestamp(2024-01-02T10:00:00Z)"});
  cases.push_back({DataValue::make_hex_color("#FFF"), "hex(#FFF)"});
  cases.push_back({DataValue::make_blob("aGk="), "b:(aGk=)"});
  cases.push_back({DataValue::make_regex("^a+$"), "r:(^a+$)"});
  cases.push_back({DataValue::make_enum("Color", "Red", -3), "Color.Red(-3)"});
  cases.push_back({DataValue::make_array({}), "[]"});
  cases.push_back({DataValue::make_tuple(list(DataValue::make_int(1), DataValue::make_array({}))), "t:(1, [])"});
  cases.push_back({DataValue::make_object(members("b", DataValue::make_int(1), "a", DataValue::make_array(list(DataValue::make_int(2))))),
                   "{b: 1, a: [2]}"});
  for (const auto& c : cases) EXPECT_EQ(c.value.to_string(), c.text);
}

TEST(DataValueTest, TypedAccessAnswersOnlyForItsKind) {
  DataValue i = DataValue::make_int(7);
  EXPECT_EQ(i.as_int(), 7);
  EXPECT_FALSE(i.as_long());
  EXPECT_FALSE(i.as_text());
  DataValue d = DataValue::make_date("2024-01-02");
  EXPECT_EQ(d.as_text(), "2024-01-02");
  EXPECT_TRUE(d.is_text());
  DataValue t = DataValue::make_tuple(list(DataValue::make_int(1)));
  EXPECT_EQ(t.as_array(), nullptr);
  ASSERT_NE(t.as_list(), nullptr);
  EXPECT_EQ(t.as_list()->size(), 1u);
  DataValue e = DataValue::make_enum("E", "A", std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(e.as_enum()->value, std::numeric_limits<std::int32_t>::min());
}

// A clone shares contents, but a write to either side never shows in the other.
TEST(DataValueTest, CloneIsIndependentUnderWrites) {
  DataValue inner = DataValue::make_array(list(DataValue::make_int(1), DataValue::make_int(2)));
  DataValue original = DataValue::make_object(members("a", std::move(inner), "s", DataValue::make_string("x")));
  DataValue copy = original.clone();
  EXPECT_TRUE(copy.same_as(original));

  DataObject* m = copy.mutable_object();
  (*m->find("a").value().mutable_list())[0] = DataValue::make_string("changed");
  m->insert({"new", DataValue::make_null()});
  EXPECT_EQ(original.to_string(), R"({a: [1, 2], s: "x"})");
  EXPECT_EQ(copy.to_string(), R"({a: ["changed", 2], s: "x", new: null})");

  // The sole owner writes in place.
  DataValue solo = DataValue::make_array(list(DataValue::make_int(1)));
  const DataList* before = solo.as_list();
  EXPECT_EQ(solo.mutable_list(), before);
  EXPECT_EQ(DataValue::make_int(1).mutable_list(), nullptr);
}

// How a source wrote an array (as a group array or as a list) travels with the array through
// copies, moves and copy-on-write, and never makes two arrays unequal.
TEST(DataValueTest, AGroupArrayKeepsItsMarkButEqualsTheList) {
  DataValue group = DataValue::make_group_array(list(DataValue::make_int(1), DataValue::make_int(2)));
  DataValue plain = DataValue::make_array(list(DataValue::make_int(1), DataValue::make_int(2)));
  EXPECT_TRUE(group.written_as_group());
  EXPECT_FALSE(plain.written_as_group());
  EXPECT_EQ(group, plain);
  EXPECT_EQ(group.to_string(), plain.to_string());

  DataValue copy = group.clone();
  (*copy.mutable_list())[0] = DataValue::make_int(5);  // shared: the write copies the items
  EXPECT_TRUE(copy.written_as_group());
  EXPECT_EQ(group.to_string(), "[1, 2]");
  DataValue moved = std::move(copy);
  EXPECT_TRUE(moved.written_as_group());
  EXPECT_FALSE(DataValue::make_tuple(list(DataValue::make_int(1))).written_as_group());
}

TEST(DataValueTest, MoveLeavesNullAndSelfNestedAssignmentIsSafe) {
  DataValue a = DataValue::make_string("s");
  DataValue b = std::move(a);
  EXPECT_TRUE(a.is_null());  // NOLINT: moved-from state is specified
  EXPECT_EQ(b.to_string(), "\"s\"");
  // Assigning a value its own child: the child must be taken before the parent goes.
  DataValue v = DataValue::make_array(list(DataValue::make_array(list(DataValue::make_int(9)))));
  v = std::move((*v.mutable_list())[0]);
  EXPECT_EQ(v.to_string(), "[9]");
}

// Equality: same kind and content; object member order does not matter; NaN equals NaN.
TEST(DataValueTest, Equality) {
  auto obj = [](int first, int second) {
    return DataValue::make_object(members("x", DataValue::make_int(first), "y", DataValue::make_int(second)));
  };
  DataValue xy = obj(1, 2);
  DataValue yx = DataValue::make_object(members("y", DataValue::make_int(2), "x", DataValue::make_int(1)));
  EXPECT_EQ(xy, yx);
  EXPECT_NE(xy, obj(1, 3));
  EXPECT_NE(DataValue::make_int(1), DataValue::make_long(1));
  EXPECT_NE(DataValue::make_string("a"), DataValue::make_date("a"));
  EXPECT_NE(DataValue::make_array({}), DataValue::make_tuple({}));
  EXPECT_EQ(DataValue::make_double(std::nan("")), DataValue::make_double(std::nan("")));
  EXPECT_EQ(DataValue::make_double(0.0), DataValue::make_double(-0.0));
  EXPECT_NE(DataValue::make_enum("E", "A", 1), DataValue::make_enum("E", "A", 2));
  EXPECT_NE(DataValue::make_array(list(DataValue::make_int(1))),
            DataValue::make_array(list(DataValue::make_int(1), DataValue::make_int(1))));
}

// A million levels: clone, compare, display and destroy must not recurse per level.
TEST(DataValueTest, DeepValuesNeedNoRecursion) {
  constexpr int kDepth = 1'000'000;
  DataValue v = DataValue::make_int(0);
  for (int i = 0; i < kDepth; ++i) {
    if (i % 2) {
      v = DataValue::make_array(list(std::move(v)));
    } else {
      v = DataValue::make_object(members("k", std::move(v)));
    }
  }
  DataValue c = v.clone();
  EXPECT_EQ(c, v);
  // Equal but unshared: a rebuilt deep value compares level by level.
  DataValue w = DataValue::make_int(0);
  for (int i = 0; i < kDepth; ++i) {
    if (i % 2) {
      w = DataValue::make_array(list(std::move(w)));
    } else {
      w = DataValue::make_object(members("k", std::move(w)));
    }
  }
  EXPECT_EQ(w, v);
  std::string text = v.to_string();
  // "[" "]" per array level, "{k: " "}" per object level, "0" at the bottom.
  EXPECT_EQ(text.size(), 2u * kDepth / 2 + 5u * kDepth / 2 + 1u);
  EXPECT_EQ(text.substr(0, 9), "[{k: [{k:");
  v = DataValue();
  c = DataValue();
  w = DataValue();  // each teardown walks a million levels
}

// Texts of up to 14 bytes live in the value itself, longer ones in a shared body whose length
// the value holds (lengths past one and two bytes included); both forms read, compare, clone
// and display alike, for every text kind.
TEST(DataValueTest, ShortAndLongTextsBehaveAlike) {
  const std::string texts[] = {"", "a", std::string(13, 'x'), std::string(14, 'y'), std::string(15, 'z'),
                               std::string(40, 'w'), std::string("nul\0inside", 10), std::string(300, 'v'),
                               std::string(70000, 'u')};
  for (const std::string& t : texts) {
    for (DataKind kind : {DataKind::String, DataKind::Regex}) {
      DataValue v = DataValue::make_text(kind, t);
      EXPECT_EQ(v.kind(), kind);
      EXPECT_EQ(*v.as_text(), t);
      DataValue c = v.clone();
      EXPECT_TRUE(c.same_as(v));
      EXPECT_EQ(c, v);
      DataValue moved = std::move(c);
      EXPECT_TRUE(c.is_null());  // NOLINT: moved-from state is specified
      EXPECT_EQ(*moved.as_text(), t);
      EXPECT_EQ(moved.to_string(), v.to_string());
      EXPECT_FALSE(v.as_int());
    }
  }
  // Texts one byte apart at the inline limit, and an inline text against a body text.
  EXPECT_NE(DataValue::make_string(std::string(14, 'a')), DataValue::make_string(std::string(15, 'a')));
  EXPECT_NE(DataValue::make_string("ab"), DataValue::make_string("abc"));
  EXPECT_NE(DataValue::make_string("ab"), DataValue::make_date("ab"));
  // Scalars keep their full payload in the same 16 bytes.
  EXPECT_EQ(*DataValue::make_long(INT64_MIN).as_long(), INT64_MIN);
  EXPECT_EQ(*DataValue::make_double(-1e308).as_double(), -1e308);
  EXPECT_EQ(sizeof(DataValue), 16u);
}

// Member names of up to 7 bytes live in the name itself, longer ones on the heap behind their
// length (one byte of it up to 127, more past it); both forms read, copy, move, compare and
// find alike, and an object displays and compares by them.
TEST(DataValueTest, ShortAndLongMemberNamesBehaveAlike) {
  const std::string names[] = {"", "a", std::string(6, 'x'), std::string(7, 'y'), std::string(8, 'z'),
                               std::string(127, 'v'), std::string(128, 'u'), std::string(300, 'w'),
                               std::string("nul\0inside", 10), std::string("\x80\xff", 2)};
  DataObject o;
  int i = 0;
  for (const std::string& n : names) {
    MemberName name(n);
    EXPECT_EQ(name.view(), n);
    EXPECT_EQ(name.size(), n.size());
    MemberName copy = name;
    EXPECT_EQ(copy, name);
    EXPECT_NE(copy.data(), name.data());  // a copy owns its bytes, whatever the form
    MemberName moved = std::move(copy);
    EXPECT_TRUE(copy.empty());  // NOLINT: moved-from state is specified
    EXPECT_EQ(moved.view(), n);
    copy = moved;
    moved = MemberName("other");
    EXPECT_EQ(copy.view(), n);
    EXPECT_EQ(moved.view(), "other");
    EXPECT_EQ(copy.str(), n);
    EXPECT_TRUE(o.insert_or_assign(n, DataValue::make_int(i++)).second);
  }
  // Names one byte apart at the in-place limit, and an in-place name against a heap one.
  EXPECT_NE(MemberName(std::string(7, 'a')), MemberName(std::string(8, 'a')));
  EXPECT_LT(MemberName(std::string(7, 'a')), MemberName(std::string(8, 'a')));
  EXPECT_LT(MemberName("ab"), MemberName("abc"));

  DataObject copy;
  for (int j = static_cast<int>(std::size(names)) - 1; j >= 0; --j) {
    EXPECT_EQ(*o.find(names[j])->second.as_int(), j);
    copy.insert({o.values_container()[j].first, DataValue::make_int(j)});
  }
  DataValue a = DataValue::make_object(std::move(o));
  DataValue b = DataValue::make_object(std::move(copy));
  EXPECT_EQ(a, b);  // the same members in another order
  EXPECT_EQ(a.to_string().substr(0, 12), "{: 0, a: 1, ");
  EXPECT_EQ(sizeof(DataObject::Member), 24u);
}

// While a sharing scope lives, long names of one text share a block, whether made from a
// text, copied or assigned; in-place names and names made outside a scope stay as they were.
// A shared name outlives the scope and every other holder of its block, and its last
// holder gives the block back. Past the names a scope keeps, a new text gets a block of its
// own and reads the same.
TEST(DataValueTest, LongMemberNamesMadeInAScopeShareTheirBlock) {
  const std::size_t live_before = store_heap::usage().live_bytes;
  const std::string long_name = "documentation";
  {
    std::vector<MemberName> kept;
    DataValue object;
    {
      MemberName::SharingScope scope;
      MemberName::SharingScope nested;  // the outer scope does the work
      MemberName a(long_name);
      MemberName b(std::string_view("documentation"));
      EXPECT_EQ(a.data(), b.data());
      MemberName c = a;
      MemberName d;
      d = b;
      EXPECT_EQ(c.data(), a.data());
      EXPECT_EQ(d.data(), a.data());
      MemberName short_a("port"), short_b("port");
      EXPECT_NE(short_a.data(), short_b.data());  // in place, each its own
      DataObject o;
      o.append_unchecked(long_name, DataValue::make_int(1));
      o.insert_or_assign("memory_mb", DataValue::make_int(2));
      object = DataValue::make_object(std::move(o));
      EXPECT_EQ(object.as_object()->values_container()[0].first.data(), a.data());
      // Many distinct texts: those past the table's room own their blocks; all read right.
      for (int i = 0; i < 5000; ++i) kept.emplace_back("distinct_name_" + std::to_string(i));
      for (int i = 0; i < 5000; ++i) ASSERT_EQ(kept[i].view(), "distinct_name_" + std::to_string(i));
      MemberName late("distinct_name_4999");
      EXPECT_EQ(late, kept[4999]);
      kept.push_back(a);
    }
    MemberName outside(long_name);
    EXPECT_NE(outside.data(), kept.back().data());  // no scope: a block of its own
    EXPECT_EQ(kept.back(), long_name);
    DataValue copy = object.clone();
    copy.mutable_object()->insert_or_assign("extra", DataValue::make_null());  // copies the names
    object = DataValue();
    EXPECT_EQ(copy.as_object()->values_container()[0].first, long_name);
    EXPECT_EQ(copy.as_object()->values_container()[1].first, "memory_mb");
    for (int i = 0; i < 5000; ++i) ASSERT_EQ(kept[i].view(), "distinct_name_" + std::to_string(i));
  }
  EXPECT_EQ(store_heap::usage().live_bytes, live_before);  // every block given back
}

// Objects past the linear-search size keep an index; lookups, replacements in place and
// insertion order hold across its growth, in the original and in a written copy.
TEST(DataValueTest, LargeObjectsStayOrderedAndFindable) {
  DataObject o;
  constexpr int kMembers = 1000;
  for (int i = 0; i < kMembers; ++i) {
    auto [it, added] = o.insert_or_assign("m" + std::to_string(i), DataValue::make_int(i));
    ASSERT_TRUE(added);
    ASSERT_EQ(it->first, "m" + std::to_string(i));
  }
  EXPECT_FALSE(o.insert({"m5", DataValue::make_int(-1)}).second);  // insert keeps the present
  EXPECT_FALSE(o.insert_or_assign("m7", DataValue::make_int(-7)).second);
  EXPECT_EQ(o.size(), std::size_t{kMembers});
  int i = 0;
  for (const auto& [name, value] : o) {
    ASSERT_EQ(name, "m" + std::to_string(i));
    ASSERT_EQ(*value.as_int(), i == 7 ? -7 : i);
    ++i;
  }
  for (int j = 0; j < kMembers; ++j) ASSERT_TRUE(o.contains("m" + std::to_string(j))) << j;
  EXPECT_FALSE(o.contains("m1000"));
  EXPECT_EQ(o.find("m"), o.end());

  DataValue whole = DataValue::make_object(std::move(o));
  DataValue copy = whole.clone();
  copy.mutable_object()->insert_or_assign("m999", DataValue::make_null());
  copy.mutable_object()->insert_or_assign("extra", DataValue::make_int(1));
  EXPECT_EQ(whole.as_object()->size(), std::size_t{kMembers});
  EXPECT_EQ(*whole.as_object()->find("m999")->second.as_int(), 999);
  EXPECT_TRUE(copy.as_object()->find("m999")->second.is_null());
  EXPECT_EQ(copy.as_object()->values_container().back().first, "extra");
}

// A stored object keeps its members in its body's block; members added to it later, from
// an empty, small or indexed object, go to a block of their own and back when it is moved
// into a new value. Long names and long texts own heap blocks of their own on the way.
TEST(DataValueTest, StoredObjectsGrowAndMoveOnWithTheirMembers) {
  auto name = [](int i) { return (i % 2 ? "a_member_name_past_fifteen_bytes_" : "m") + std::to_string(i); };
  auto value = [](int i) { return DataValue::make_string("a text past the inline size " + std::to_string(i)); };
  auto expect_members = [&](const DataValue& v, int count, const char* label) {
    const DataObject* o = v.as_object();
    ASSERT_NE(o, nullptr) << label;
    ASSERT_EQ(o->size(), static_cast<std::size_t>(count)) << label;
    int i = 0;
    for (const auto& [n, x] : *o) {
      ASSERT_EQ(n, name(i)) << label << " " << i;
      ASSERT_EQ(*x.as_text(), *value(i).as_text()) << label << " " << i;
      ++i;
    }
    for (int j = 0; j < count; ++j) ASSERT_TRUE(o->contains(name(j))) << label << " " << j;
  };
  struct Case {
    int stored;  // members when the object goes into a value
    int added;   // members added to the stored value afterwards
  };
  for (Case c : {Case{0, 0}, Case{0, 3}, Case{1, 1}, Case{4, 1}, Case{8, 1}, Case{9, 30}, Case{16, 1}, Case{40, 0}}) {
    DataObject o;
    for (int i = 0; i < c.stored; ++i) o.insert_or_assign(name(i), value(i));
    DataValue v = DataValue::make_object(std::move(o));
    expect_members(v, c.stored, "stored");
    for (int i = c.stored; i < c.stored + c.added; ++i) {
      ASSERT_TRUE(v.mutable_object()->insert({name(i), value(i)}).second);
    }
    const int count = c.stored + c.added;
    expect_members(v, count, "grown");
    DataValue copy = v.clone();
    v.mutable_object()->shrink_to_fit();
    DataValue moved = DataValue::make_object(std::move(*v.mutable_object()));
    EXPECT_EQ(v.as_object()->size(), 0u);
    v.mutable_object()->insert_or_assign("after", DataValue::make_int(1));
    expect_members(moved, count, "moved on");
    expect_members(copy, count, "copy");
    EXPECT_EQ(moved, copy);
    EXPECT_EQ(v.to_string(), "{after: 1}");
    // Members taken out of a stored body outlive that body.
    DataValue holder = copy.clone();
    DataObject taken = std::move(*holder.mutable_object());
    holder = DataValue();
    expect_members(DataValue::make_object(std::move(taken)), count, "taken");
  }
}

// A stored list keeps its items in its body's block, whether they filled their builder's
// block exactly (4 items) or left room in it. Items pushed to it later (its body shared or
// not) and a list taken out of it whose body then goes: every item stays in place and
// readable, short texts, long texts and numbers alike.
TEST(DataValueTest, StoredListsGrowAndMoveOnWithTheirItems) {
  auto item = [](int i) {
    if (i % 3 == 2) return DataValue::make_int(i);
    return DataValue::make_string((i % 3 ? "a text past the inline size " : "t") + std::to_string(i));
  };
  auto expect_items = [&](const DataValue& v, int count, const char* label) {
    const DataList* l = v.as_list();
    ASSERT_NE(l, nullptr) << label;
    ASSERT_EQ(l->size(), static_cast<std::size_t>(count)) << label;
    int i = 0;
    for (const DataValue& x : *l) {
      ASSERT_EQ(x, item(i)) << label << " " << i;
      ++i;
    }
  };
  struct Case {
    int stored;  // items when the list goes into a value
    int added;   // items pushed to the stored value afterwards
  };
  for (Case c : {Case{0, 0}, Case{0, 5}, Case{1, 0}, Case{1, 1}, Case{3, 1}, Case{4, 4}, Case{17, 40}, Case{100, 0}}) {
    DataList items;
    for (int i = 0; i < c.stored; ++i) items.push_back(item(i));
    DataValue v = DataValue::make_tuple(std::move(items));
    expect_items(v, c.stored, "stored");
    DataValue before = v.clone();
    for (int i = c.stored; i < c.stored + c.added; ++i) v.mutable_list()->push_back(item(i));
    const int count = c.stored + c.added;
    expect_items(v, count, "grown");
    expect_items(before, c.stored, "shared before the pushes");

    // Taken out while shared (so from a fresh copy's block), then the holder goes.
    DataValue copy = v.clone();
    DataList taken = std::move(*v.mutable_list());
    EXPECT_TRUE(v.as_list()->empty());
    v = DataValue();
    DataValue again = DataValue::make_tuple(std::move(taken));
    expect_items(again, count, "taken");
    expect_items(copy, count, "copy");
    EXPECT_EQ(again, copy);

    // Written in place by its sole owner: a push past its room.
    again.mutable_list()->push_back(item(count));
    expect_items(again, count + 1, "pushed by its owner");
    expect_items(copy, count, "copy after the owner's push");
  }
}

TEST(DataValueTest, KindNamesFollowTheKindOrder) {
  EXPECT_EQ(static_cast<int>(DataKind::Enum), 15);
  EXPECT_EQ(data_kind_name(DataKind::HexColor), "HexColor");
  EXPECT_EQ(data_kind_name(DataKind::Tuple), "Tuple");
}

}  // namespace
}  // namespace zelk
