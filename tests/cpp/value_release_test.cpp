// Releasing a value never allocates (a release runs in destructors, where a failed
// allocation ends the process, often because the value being released used up the memory),
// and measuring a value's size stops at its bound.
//
// This executable replaces the global allocation functions to count what happens while a
// value is released.
#include "Builtins/Core/qel_value.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <new>
#include <string>

namespace {

bool counting = false;
std::size_t allocations = 0;
std::size_t frees = 0;

}  // namespace

void* operator new(std::size_t size) {
  if (counting) ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  if (counting && p != nullptr) ++frees;
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace zelk {
namespace {

using V = QelValue;

V leaf(int i) { return i % 3 == 0 ? V::make_string(std::string(40, 's')) : V::make_int(i); }

// A full tree: every container holds `width` items, `levels` containers deep, the kinds
// taking turns (array, object, tuple), with texts among the leaves.
V tree(int levels, int width) {
  if (levels == 0) return leaf(width);
  QelList items;
  for (int i = 0; i < width; ++i) items.push_back(tree(levels - 1, width));
  items.push_back(leaf(levels));
  if (levels % 3 == 1) {
    ObjectMap map;
    for (std::size_t i = 0; i < items.size(); ++i) map.insert("key" + std::to_string(i), std::move(items[i]));
    return V::make_object(std::move(map));
  }
  return levels % 3 == 2 ? V::make_tuple(std::move(items)) : V::make_array(std::move(items));
}

V chain(int depth) {
  V v = V::make_int(1);
  for (int i = 0; i < depth; ++i) {
    if (i % 2 == 0) {
      v = V::make_array(make_qel_list(V::make_int(i), std::move(v), V::make_string(std::string(30, 'c'))));
    } else {
      ObjectMap map;
      map.insert("k", std::move(v));
      v = V::make_object(std::move(map));
    }
  }
  return v;
}

// Releases `v`, counting; every block it held is freed and none is allocated.
void expect_released_without_allocating(V v) {
  allocations = frees = 0;
  counting = true;
  v = V::make_null();
  counting = false;
  EXPECT_EQ(allocations, 0u);
  EXPECT_GT(frees, 0u);
}

TEST(ValueRelease, NeverAllocates) {
  expect_released_without_allocating(tree(6, 6));   // wide and nested, every kind
  expect_released_without_allocating(chain(200'000));  // deep enough to need a work list
}

TEST(ValueRelease, FreesEverything) {
  // The same value built and released twice: what the first release left behind would
  // show as a difference between allocations and frees.
  allocations = frees = 0;
  counting = true;
  {
    V v = tree(5, 5);
    V w = chain(10'000);
  }
  counting = false;
  EXPECT_EQ(allocations, frees);
}

// Sizes: the value itself and everything at every depth; texts and keys in bytes.
TEST(ValueSize, CountsEveryDepth) {
  ObjectMap map;
  map.insert("ab", V::make_string("xyz"));
  map.insert("c", V::make_array(make_qel_list(V::make_int(1), V::make_blob("12"))));
  V v = V::make_array(make_qel_list(V::make_object(std::move(map)), V::make_null()));
  ValueSize size = measure_value(v);
  EXPECT_EQ(size.values, 7u);  // array, object, "xyz", inner array, 1, blob, null
  EXPECT_EQ(size.text_bytes, 2u + 3u + 1u + 2u);
  EXPECT_EQ(measure_value(V::make_int(5)).values, 1u);
}

TEST(ValueSize, StopsSoonAfterTheLimit) {
  V v = tree(6, 6);  // about 56,000 values
  const std::size_t partial = measure_value(v, 100).values;
  EXPECT_GT(partial, 100u);
  EXPECT_LT(partial, 200u);
  const std::size_t whole = measure_value(v).values;
  EXPECT_GT(whole, 50'000u);
  // Measured in full, a list keeps its size: asked again, it answers that at once.
  EXPECT_EQ(measure_value(v, 100).values, whole);
}

// A list grown by appending in place is measured past the items its kept size covers, and
// the list it grew from keeps its own size.
TEST(ValueSize, AGrownListAddsWhatItAppended) {
  QelList inner;
  inner.push_back(V::make_int(1));
  inner.push_back(V::make_int(2));
  QelList items;
  items.push_back(V::make_string("ab"));
  items.push_back(V::make_array(std::move(inner)));
  V first = V::make_array(std::move(items));
  const ValueSize before = measure_value(first);
  const std::array<V, 1> extra{V::make_string("cde")};
  V grown(first.value.appended(extra), QelType::Array);
  const ValueSize after = measure_value(grown);
  EXPECT_EQ(after.values, before.values + 1);
  EXPECT_EQ(after.text_bytes, before.text_bytes + 3);
  EXPECT_EQ(after.depth, before.depth);
  EXPECT_EQ(measure_value(first).values, before.values);
  EXPECT_EQ(first.value.as_list()->size(), 2u);
  EXPECT_EQ(grown.value.as_list()->size(), 3u);
}

}  // namespace
}  // namespace zelk
