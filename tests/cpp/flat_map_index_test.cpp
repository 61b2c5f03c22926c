// The flat map's index takes any slot count: the slot a probe starts from is the hash
// scaled to the count, a probe wraps from the last slot to the first, and each slot splits
// into a position + 1 and a tag by the count's bits. Maps of every size around the growth
// points, sized from exact, short and generous estimates, must find each key and no other,
// and keep the index near the fill it is sized for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "Common/hash_slots.h"
#include "Common/text_hash.h"
#include "Runtime/qel_data.h"

namespace zelk {
namespace {

// Each slot count's positions take the fewest bits that hold every position below it, and
// the tag never takes one of them; the first slot lies in the range whatever the hash.
TEST(FlatMapIndexTest, SlotArithmeticForAnyCount) {
  struct Mask {
    std::size_t count;
    std::uint32_t mask;
  };
  const Mask masks[] = {
      {16, 0xF},
      {17, 0x1F},
      {100'215, 0x1'FFFF},
      {std::size_t{1} << 17, 0x1'FFFF},
      {(std::size_t{1} << 17) + 1, 0x3'FFFF},
      {std::size_t{1} << 32, 0xFFFF'FFFFu},
      {(std::size_t{1} << 32) + 5, 0xFFFF'FFFFu},
  };
  const std::size_t hashes[] = {0,
                                1,
                                0xFFFF'FFFFu,
                                std::size_t{1} << 32,
                                std::size_t{1} << 63,
                                ~std::size_t{0},
                                text_hash("a"),
                                text_hash("servers[12].host")};
  for (const Mask& m : masks) {
    EXPECT_EQ(hash_slots::position_mask(m.count), m.mask) << m.count;
    for (std::size_t hash : hashes) {
      EXPECT_LT(hash_slots::first_slot(hash, m.count), m.count) << m.count << " " << hash;
      EXPECT_EQ(hash_slots::tag_of(hash, m.mask) & m.mask, 0u) << m.count << " " << hash;
    }
    EXPECT_EQ(hash_slots::next_slot(m.count - 1, m.count), 0u) << m.count;
  }
  // Texts spread over the whole range of a count that is no power of two.
  std::vector<int> hits(1000, 0);
  for (int i = 0; i < 20000; ++i) ++hits[hash_slots::first_slot(text_hash("k" + std::to_string(i)), hits.size())];
  EXPECT_GT(*std::min_element(hits.begin(), hits.end()), 0);
}

// Every key is found at its place and no other text is, written one by one or queued, before
// and after the shrink, and again once the shrunk map grows.
TEST(FlatMapIndexTest, FindsEveryKeyAtEverySize) {
  enum class Estimate { None, Exact, Short, Generous };
  const std::size_t sizes[] = {1, 12, 13, 14, 15, 16, 17, 40, 100, 819, 820, 896, 897, 5000};
  for (std::size_t n : sizes) {
    for (Estimate estimate : {Estimate::None, Estimate::Exact, Estimate::Short, Estimate::Generous}) {
      for (bool queued : {false, true}) {
        const std::string what = "n=" + std::to_string(n) + " estimate=" + std::to_string(static_cast<int>(estimate)) +
                                 (queued ? " queued" : " inserted");
        FlatMap map;
        switch (estimate) {
          case Estimate::None: break;
          case Estimate::Exact: map.reserve(n); break;
          case Estimate::Short: map.reserve(n - n / 8); break;
          case Estimate::Generous: map.reserve(n * 2); break;
        }
        for (std::size_t i = 0; i < n; ++i) {
          const std::string key = "k" + std::to_string(i) + ".v";
          if (queued) {
            map.queue_insert_or_assign(key, DataValue::make_int(static_cast<int>(i)));
          } else {
            map.insert(key, DataValue::make_int(static_cast<int>(i)));
          }
        }
        EXPECT_EQ(map.settle_queued(), 0u) << what;
        auto check = [&](const FlatMap& m, const char* when) {
          ASSERT_EQ(m.size(), n) << what << " " << when;
          for (std::size_t i = 0; i < n; ++i) {
            auto it = m.find("k" + std::to_string(i) + ".v");
            ASSERT_NE(it, m.end()) << what << " " << when << " " << i;
            ASSERT_EQ(it - m.begin(), static_cast<std::ptrdiff_t>(i)) << what << " " << when;
          }
          for (const std::string missing : {std::string("k") + std::to_string(n) + ".v", std::string(), std::string("k0")}) {
            EXPECT_FALSE(m.contains(missing)) << what << " " << when << " " << missing;
          }
          // A probe for a missing key ends at an empty slot: the index never fills.
          EXPECT_GT(m.index_bytes() / sizeof(std::uint32_t), n) << what << " " << when;
        };
        check(map, "written");
        map.shrink_to_fit();
        check(map, "shrunk");
        // The index keeps at most half again the slots its fill asks for (4 keys in 5 slots).
        const std::size_t wanted = std::max<std::size_t>(16, (n * 5 + 3) / 4);
        EXPECT_LE(map.index_bytes() / sizeof(std::uint32_t), wanted * 3 / 2) << what;
        // And more keys after the shrink grow it again.
        for (std::size_t i = n; i < n + n / 2 + 2; ++i) map.insert("k" + std::to_string(i) + ".v", DataValue::make_null());
        for (std::size_t i = 0; i < n + n / 2 + 2; ++i) {
          ASSERT_TRUE(map.contains("k" + std::to_string(i) + ".v")) << what << " regrown " << i;
        }
      }
    }
  }
}

}  // namespace
}  // namespace zelk
