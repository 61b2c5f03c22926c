// A table path's depth costs a store memory linear in its names: each implied table is one
// entry and one object, and its key shares its text with the keys beside it rather than
// holding the whole path again. Measured as the heap a loaded store holds per line of lines
// `eN.a.….a: members`, at depths 1, 8 and 64: the cost of a name from depth 8 to 64 must be
// that from 1 to 8 (a path text kept whole per key would make the later names cost more
// and more). The peak of the load, the work of building the store included, must grow the
// same way.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "ErrorManager/error_manager.h"
#include "Runtime/qel_loader.h"
#include "Runtime/store_heap.h"

// The bytes `operator new` holds, and the most it has held since `reset_peak`: the blocks a
// load makes and frees on the way are invisible to a measure taken once it is done.
namespace {
std::atomic<std::size_t> g_new_bytes{0};
std::atomic<std::size_t> g_new_peak{0};

void count_new(void* block) {
  const std::size_t now = g_new_bytes.fetch_add(malloc_usable_size(block)) + malloc_usable_size(block);
  std::size_t peak = g_new_peak.load();
  while (now > peak && !g_new_peak.compare_exchange_weak(peak, now)) {
  }
}
void* counted_new(std::size_t bytes) {
  void* block = std::malloc(bytes == 0 ? 1 : bytes);
  if (block == nullptr) throw std::bad_alloc();
  count_new(block);
  return block;
}
void counted_delete(void* block) noexcept {
  if (block == nullptr) return;
  g_new_bytes.fetch_sub(malloc_usable_size(block));
  std::free(block);
}
void reset_peak() { g_new_peak.store(g_new_bytes.load()); }
}  // namespace

void* operator new(std::size_t bytes) { return counted_new(bytes); }
void* operator new[](std::size_t bytes) { return counted_new(bytes); }
void operator delete(void* block) noexcept { counted_delete(block); }
void operator delete[](void* block) noexcept { counted_delete(block); }
void operator delete(void* block, std::size_t) noexcept { counted_delete(block); }
void operator delete[](void* block, std::size_t) noexcept { counted_delete(block); }

namespace zelk {
namespace {

std::size_t heap_in_use() {
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd + store_heap::usage().live_bytes;
}

std::string deep_source(std::size_t names, const std::string& members, std::size_t lines) {
  std::string text = "@DATA(\n";
  for (std::size_t i = 0; i < lines; ++i) {
    text += "  e" + std::to_string(i);
    for (std::size_t n = 1; n < names; ++n) text += ".a";
    text += ": " + members + "\n";
  }
  return text + ")\n";
}

/// The heap bytes a loaded store holds per line, key index built.
double bytes_per_line(std::size_t names, const std::string& members) {
  constexpr std::size_t kLines = 2000;
  const std::string source = deep_source(names, members, kLines);
  QelLoader loader;
  const std::size_t before = heap_in_use();
  Result<QelData> data = loader.load_from_str(source);
  EXPECT_TRUE(data) << names;
  if (!data) return 0;
  EXPECT_EQ(data->data.size(), kLines * (names + 1 + (members.size() > 6 ? 7 : 0)));
  data->key_index();
  return static_cast<double>(heap_in_use() - before) / kLines;
}

/// The most bytes `operator new` held above what it held before, per line, while a store was
/// loaded.
double peak_per_line(std::size_t names) {
  constexpr std::size_t kLines = 2000;
  const std::string source = deep_source(names, "x = 1", kLines);
  QelLoader loader;
  const std::size_t before = g_new_bytes.load();
  reset_peak();
  Result<QelData> data = loader.load_from_str(source);
  EXPECT_TRUE(data) << names;
  return static_cast<double>(g_new_peak.load() - before) / kLines;
}

TEST(StoreDepthMemory, EachNameOfADeepPathCostsTheSameAtTheLoadsPeak) {
  ERROR_MANAGER()->set_log_sink([](std::string_view) {});
  const double one = peak_per_line(1);
  const double eight = peak_per_line(8);
  const double deep = peak_per_line(64);
  const double shallow_name = (eight - one) / 7;
  const double deep_name = (deep - eight) / 56;
  EXPECT_GT(shallow_name, 0);
  EXPECT_LT(deep_name, 1.25 * shallow_name) << one << ", " << eight << ", " << deep;
}

TEST(StoreDepthMemory, EachNameOfADeepPathCostsTheSame) {
  ERROR_MANAGER()->set_log_sink([](std::string_view) {});
  for (const std::string members : {"x = 1", "m0 = 0, m1 = 1, m2 = 2, m3 = 3, m4 = 4, m5 = 5, m6 = 6, m7 = 7"}) {
    const double one = bytes_per_line(1, members);
    const double eight = bytes_per_line(8, members);
    const double deep = bytes_per_line(64, members);
    const double shallow_name = (eight - one) / 7;
    const double deep_name = (deep - eight) / 56;
    EXPECT_GT(shallow_name, 0) << members;
    EXPECT_LT(deep_name, 1.25 * shallow_name) << members << ": " << one << ", " << eight << ", " << deep;
  }
}

}  // namespace
}  // namespace zelk
