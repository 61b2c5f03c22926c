#include "Compiler/ImportsResolution/kept_imports.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zelk {
namespace {

// One step on a store of at most 3 products of at most 10 bytes in all: keep `key` counted
// as `bytes`, or (bytes < 0) find it; then the keys the store holds.
struct Step {
  std::string key;
  int bytes;
  std::string holds;
};

// The store holds what it is given up to either bound; then the product used longest ago
// gives way. A product larger than the whole bound is never kept, and keeping a key again
// replaces its product and its count.
TEST(KeptImportsTest, BoundsByCountAndBytesGivingWayToTheLeastRecentlyUsed) {
  const std::vector<std::vector<Step>> cases = {
      {{"a", 1, "a"}, {"b", 1, "ab"}, {"c", 1, "abc"}, {"d", 1, "bcd"}},
      // Finding `a` makes `b` the one used longest ago.
      {{"a", 1, "a"}, {"b", 1, "ab"}, {"c", 1, "abc"}, {"a", -1, "abc"}, {"d", 1, "acd"}},
      {{"a", 4, "a"}, {"b", 4, "ab"}, {"c", 4, "bc"}},
      {{"a", 4, "a"}, {"b", 11, "a"}, {"c", 10, "c"}},
      {{"a", 4, "a"}, {"b", 4, "ab"}, {"a", 2, "ab"}, {"c", 4, "abc"}},
      {{"a", 1, "a"}, {"x", -1, "a"}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    KeptImports<int> kept(3, 10);
    for (const Step& step : cases[i]) {
      if (step.bytes >= 0) {
        kept.keep(step.key, std::make_shared<const int>(step.bytes), static_cast<std::size_t>(step.bytes));
        EXPECT_EQ(kept.find(step.key) != nullptr, step.bytes <= 10) << i << " " << step.key;
      } else {
        EXPECT_EQ(kept.find(step.key) != nullptr, step.holds.find(step.key) != std::string::npos) << i;
      }
      std::string holds;
      for (const char* key : {"a", "b", "c", "d", "x"}) {
        if (kept.holds(key)) holds += key;
      }
      EXPECT_EQ(holds, step.holds) << "case " << i << " after " << step.key;
    }
  }
}

TEST(KeptImportsTest, ClearForgetsEverything) {
  KeptImports<int> kept(3, 10);
  kept.keep("a", std::make_shared<const int>(1), 5);
  kept.clear();
  EXPECT_EQ(kept.size(), 0u);
  kept.keep("b", std::make_shared<const int>(2), 10);
  EXPECT_TRUE(kept.holds("b"));
}

// A process's store keeps a file for each of as many imports as a generated source makes
// (kMaxKeptImports of small files); one more gives way to the file used longest ago.
TEST(KeptImportsTest, TheProcessBoundsHoldAFileForEachOfManyImports) {
  KeptImports<int> kept(kMaxKeptImports, kMaxKeptImportBytes);
  constexpr std::size_t kSmallFile = 61;
  for (std::size_t i = 0; i < kMaxKeptImports; ++i) {
    kept.keep("f" + std::to_string(i), std::make_shared<const int>(0), kSmallFile);
  }
  EXPECT_EQ(kept.size(), kMaxKeptImports);
  ASSERT_NE(kept.find("f0"), nullptr);  // now the one used last
  kept.keep("more", std::make_shared<const int>(0), kSmallFile);
  EXPECT_TRUE(kept.holds("f0"));
  EXPECT_FALSE(kept.holds("f1"));
  EXPECT_TRUE(kept.holds("more"));
  EXPECT_EQ(kept.size(), kMaxKeptImports);
}

}  // namespace
}  // namespace zelk
