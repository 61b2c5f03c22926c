// The store's text hash reads a text in words that may overlap; a byte left out of them, or a
// length left out of the mix, makes whole families of paths collide in the store's index.
#include "Common/text_hash.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <unordered_set>

namespace zelk {
namespace {

// Every length from empty to past two 16-byte rounds, so that each path through the word
// reads (0, 1-3, 4-7, 8-16 bytes, one or more rounds, with each tail) is met.
constexpr std::size_t kLongest = 48;

TEST(TextHashTest, EveryByteAndTheLengthChangeTheHash) {
  for (std::size_t n = 0; n <= kLongest; ++n) {
    const std::string base(n, 'a');
    const std::size_t h = text_hash(base);
    for (std::size_t i = 0; i < n; ++i) {
      std::string changed = base;
      changed[i] = 'b';
      EXPECT_NE(text_hash(changed), h) << "length " << n << ", byte " << i;
    }
    // A text that is a prefix of another, padded with zero bytes as the short reads pad.
    EXPECT_NE(text_hash(std::string(n + 1, 'a')), h) << "length " << n;
    EXPECT_NE(text_hash(base + '\0'), h) << "length " << n;
  }
}

TEST(TextHashTest, PathsOfALoadSpreadOverSlotsAndTags) {
  // Paths as a load writes them, which differ only in a counter in the middle or an index at
  // the end: both the low bits (the slot) and the high 32 bits (the tag) must tell them apart.
  std::unordered_set<std::size_t> low;
  std::unordered_set<std::size_t> high;
  constexpr std::size_t kPaths = 4096;
  for (std::size_t i = 0; i < kPaths / 2; ++i) {
    const std::string table = "svc_" + std::to_string(i);
    for (const std::string& path : {table + ".limits.cpu", "servers[" + std::to_string(i) + "]"}) {
      const std::size_t h = text_hash(path);
      low.insert(h & 0xFFFF);
      high.insert((h >> 32) & 0xFFFF);
    }
  }
  // 4096 values thrown into 65536 buckets leave about 3970 distinct ones; a hash that ignored
  // the changing bytes would leave a handful.
  EXPECT_GT(low.size(), kPaths * 9 / 10);
  EXPECT_GT(high.size(), kPaths * 9 / 10);
}

}  // namespace
}  // namespace zelk
