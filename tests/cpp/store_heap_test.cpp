// The store heap hands out blocks that never overlap, keeps what is written in them until
// they are freed, in any order and from any thread, and gives back the pages of slabs whose
// blocks are all free, so that a store freed after a load leaves none of its slabs resident
// beyond those kept for the next load.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "Runtime/store_heap.h"

namespace zelk {
namespace {

struct Held {
  unsigned char* at;
  std::size_t bytes;
  unsigned char fill;
};

Held take(std::size_t bytes, unsigned char fill) {
  auto* at = static_cast<unsigned char*>(store_heap::allocate(bytes));
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(at) % 16, 0u) << bytes;
  std::memset(at, fill, bytes);
  return {at, bytes, fill};
}

bool intact(const Held& h) {
  return std::all_of(h.at, h.at + h.bytes, [&](unsigned char c) { return c == h.fill; });
}

void give_back(const Held& h) { store_heap::deallocate(h.at, h.bytes); }

// The heap is the process's one: each test starts from a trimmed heap, so that the empty
// slabs a test before it left (up to kKeptEmptyBytes of them) neither hide the slabs this
// one takes nor stand in for those it should reuse.
class StoreHeapTest : public ::testing::Test {
 protected:
  void SetUp() override { store_heap::trim(); }
};

// Every size up to the largest pooled one and a few above it, freed in a shuffled order
// while others are taken: each block keeps its bytes, and once all are free the live bytes
// are what they were.
TEST_F(StoreHeapTest, BlocksKeepTheirBytesAndFreedSlabsGoBack) {
  const store_heap::Usage before = store_heap::usage();
  std::mt19937 random(7);
  std::vector<Held> held;
  store_heap::Usage peak;
  for (int round = 0; round < 3; ++round) {
    for (std::size_t bytes = 1; bytes <= store_heap::kMaxPooledBytes + 48; ++bytes) {
      for (int copies = 0; copies < 40; ++copies) {
        held.push_back(take(bytes, static_cast<unsigned char>(held.size() * 31 + 1)));
      }
    }
    peak = store_heap::usage();
    std::shuffle(held.begin(), held.end(), random);
    const std::size_t keep = held.size() / 3;
    for (std::size_t i = keep; i < held.size(); ++i) {
      ASSERT_TRUE(intact(held[i])) << held[i].bytes;
      give_back(held[i]);
    }
    held.resize(keep);
  }
  for (const Held& h : held) {
    ASSERT_TRUE(intact(h)) << h.bytes;
    give_back(h);
  }
  EXPECT_GT(peak.slabs_in_use, before.slabs_in_use + 64);
  EXPECT_EQ(store_heap::usage().live_bytes, before.live_bytes);
}

// Blocks of more bytes than the empty slabs keep, all freed: what stays is the slab each
// block size hands out from (one per 16 bytes of size) and the empty ones kept, a few of
// them after a trim.
TEST_F(StoreHeapTest, EmptySlabsBeyondTheKeptOnesGiveTheirPagesBack) {
  const store_heap::Usage before = store_heap::usage();
  constexpr std::size_t kBlock = 256;
  std::vector<void*> blocks;
  for (std::size_t taken = 0; taken < store_heap::kKeptEmptyBytes + (16 << 20); taken += kBlock) {
    blocks.push_back(store_heap::allocate(kBlock));
    std::memset(blocks.back(), 1, kBlock);
  }
  EXPECT_GT(store_heap::usage().slab_bytes, before.slab_bytes + store_heap::kKeptEmptyBytes + (15 << 20));
  for (void* block : blocks) store_heap::deallocate(block, kBlock);
  const store_heap::Usage after = store_heap::usage();
  EXPECT_EQ(after.live_bytes, before.live_bytes);
  EXPECT_LE(after.slab_bytes, before.slab_bytes + store_heap::kKeptEmptyBytes +
                                  store_heap::kMaxPooledBytes / 16 * store_heap::kSlabBytes);
  // A trim leaves a few empty slabs.
  store_heap::trim();
  EXPECT_LE(store_heap::usage().slab_bytes, before.slab_bytes + (store_heap::kMaxPooledBytes / 16 + 4) * store_heap::kSlabBytes);
}

// A slab one of whose blocks is freed goes back on its size's list of slabs with room, and
// the next blocks of that size fill it before a slab is taken: freeing half the blocks of
// many slabs and taking as many again, round after round, leaves as many slabs in use.
TEST_F(StoreHeapTest, FreedBlocksAreReusedBeforeAnotherSlabIsTaken) {
  const store_heap::Usage before = store_heap::usage();
  constexpr std::size_t kBlock = 96;
  constexpr std::size_t kBlocks = 64 * store_heap::kSlabBytes / kBlock;
  std::vector<Held> held;
  for (std::size_t i = 0; i < kBlocks; ++i) held.push_back(take(kBlock, static_cast<unsigned char>(i * 7 + 1)));
  const store_heap::Usage filled = store_heap::usage();
  ASSERT_GE(filled.slabs_in_use, before.slabs_in_use + 60);
  for (int round = 0; round < 4; ++round) {
    for (std::size_t i = round % 2; i < held.size(); i += 2) {
      ASSERT_TRUE(intact(held[i])) << i;
      give_back(held[i]);
    }
    for (std::size_t i = round % 2; i < held.size(); i += 2) {
      held[i] = take(kBlock, static_cast<unsigned char>(i * 5 + round));
    }
    EXPECT_EQ(store_heap::usage().slabs_in_use, filled.slabs_in_use) << "round " << round;
    EXPECT_EQ(store_heap::usage().live_bytes, filled.live_bytes) << "round " << round;
  }
  for (const Held& h : held) {
    ASSERT_TRUE(intact(h));
    give_back(h);
  }
  EXPECT_EQ(store_heap::usage().live_bytes, before.live_bytes);
}

// Threads taking and freeing blocks at once, and freeing blocks another thread took (values
// sharing bodies die on any thread), corrupt no block.
TEST_F(StoreHeapTest, ThreadsShareTheHeap) {
  const store_heap::Usage before = store_heap::usage();
  constexpr int kThreads = 4;
  std::vector<std::vector<Held>> handed(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &handed] {
      std::mt19937 random(static_cast<unsigned>(t));
      std::vector<Held> mine;
      for (int i = 0; i < 20'000; ++i) {
        const std::size_t bytes = 1 + random() % (store_heap::kMaxPooledBytes / 2);
        mine.push_back(take(bytes, static_cast<unsigned char>(t * 50 + i % 50)));
        if (random() % 3 == 0) {
          const std::size_t pick = random() % mine.size();
          if (!intact(mine[pick])) std::abort();
          give_back(mine[pick]);
          mine[pick] = mine.back();
          mine.pop_back();
        }
      }
      handed[static_cast<std::size_t>(t)] = std::move(mine);
    });
  }
  for (std::thread& thread : threads) thread.join();
  threads.clear();
  // Each thread frees what the next one took.
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &handed] {
      for (const Held& h : handed[static_cast<std::size_t>((t + 1) % kThreads)]) {
        if (!intact(h)) std::abort();
        give_back(h);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(store_heap::usage().live_bytes, before.live_bytes);
}

}  // namespace
}  // namespace zelk
