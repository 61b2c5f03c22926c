// A table path's depth costs a store memory linear in its names: each implied table is one
// entry and one object, and its key shares its text with the keys beside it rather than
// holding the whole path again. Measured as the heap a loaded store holds per line of lines
// `eN.a.….a: members`, at depths 1, 8 and 64: the cost of a name from depth 8 to 64 must be
// that from 1 to 8 (a path text kept whole per key would make the later names cost more
// and more).
#include <gtest/gtest.h>
#include <malloc.h>

#include <string>

#include "ErrorManager/error_manager.h"
#include "Runtime/qel_loader.h"
#include "Runtime/store_heap.h"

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
