#include "Common/view_table.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace zelk {
namespace {

// Keys added once each are found with their values through every growth of the block; a key
// added again gives the value it has; an empty key, and keys that are prefixes of each
// other, are keys of their own; a released table is empty and usable.
TEST(ViewTableTest, KeysKeepTheirValuesThroughGrowth) {
  for (const std::size_t count : {0u, 1u, 47u, 48u, 49u, 97u, 5000u}) {
    SCOPED_TRACE(count);
    std::vector<std::string> texts = {"", "a", "a.b", "a.b.c"};
    for (std::size_t i = 0; i < count; ++i) texts.push_back("key_" + std::to_string(i));
    ViewTable<int> table;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      auto [value, added] = table.try_emplace(texts[i]);
      ASSERT_TRUE(added) << texts[i];
      value = static_cast<int>(i) + 1;
    }
    EXPECT_EQ(table.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const int* found = table.find(texts[i]);
      ASSERT_NE(found, nullptr) << texts[i];
      EXPECT_EQ(*found, static_cast<int>(i) + 1) << texts[i];
      auto [again, added] = table.try_emplace(texts[i]);
      EXPECT_FALSE(added);
      EXPECT_EQ(again, static_cast<int>(i) + 1);
    }
    EXPECT_TRUE(table.contains(std::string_view()));  // the empty key, however spelled
    EXPECT_FALSE(table.contains("a.b.c.d"));
    EXPECT_FALSE(table.contains("key_" + std::to_string(count)));
    table.release();
    EXPECT_EQ(table.size(), 0u);
    EXPECT_FALSE(table.contains("a"));
    table["a"] = 7;
    EXPECT_EQ(*table.find("a"), 7);
  }
}

}  // namespace
}  // namespace zelk
