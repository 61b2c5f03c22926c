// Merge benchmark: the merge work alone (sources compiled beforehand, not timed).
//  1. Two sources of 1,000 tables each (five members per table; every other table of the
//     second source changes one member and adds one), merged under WeightedPriority.
//     Target: under 5 ms.
//  2. ConcatDedup of two group arrays of 100,000 items each (half of the second list is in
//     the first). Target: under 0.5 s.
// With `--merge-ms` it prints only the first figure in milliseconds (bench/run.py compares it
// with a recursive dict merge in Python on the same data).
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "ErrorManager/error_manager.h"
#include "Runtime/merge.h"
#include "Runtime/qel_loader.h"

namespace {

using namespace zelk;
using Clock = std::chrono::steady_clock;

constexpr int kTables = 1000;
constexpr int kGroupItems = 100000;

std::string tables_source(bool patch) {
  std::string out = "@DATA(\n";
  for (int i = 0; i < kTables; ++i) {
    const bool changed = patch && i % 2 == 0;
    fmt::format_to(std::back_inserter(out),
                   "  t_{0}: host = \"h{0}.internal\", port = {1}, ratio = 0.5, enabled = true, name = \"svc{0}\"{2}\n",
                   i, changed ? 9000 + i : 8000 + i, changed ? fmt::format(", zone = \"z{}\"", i) : "");
  }
  return out + ")\n";
}

QelScript compile(QelLoader& loader, const std::string& source) {
  auto script = loader.compile_source(source, "<string_input>", CompatibilityMode::Strict);
  if (!script) {
    fmt::print(stderr, "compile failed: {}\n", script.error());
    std::exit(1);
  }
  return std::move(script).value();
}

ZelkMergeInput group_input(int offset) {
  std::vector<AstValue> items;
  items.reserve(kGroupItems);
  for (int i = 0; i < kGroupItems; ++i) items.emplace_back(AstValue::Integer{offset + i});
  DataSection data;
  data.entries.emplace_back(DataEntry::GroupArray{{"g"}, std::move(items), Position{}});
  QelScript script;
  script.data = std::move(data);
  return ZelkMergeInput{std::move(script), std::nullopt, 1.0};
}

// The median of `runs` timings of `fn`, in milliseconds.
template <class Fn>
double median_ms(int runs, Fn&& fn) {
  std::vector<double> times;
  for (int r = 0; r < runs; ++r) {
    auto t0 = Clock::now();
    fn();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const bool figure_only = argc > 1 && std::string_view(argv[1]) == "--merge-ms";
  ERROR_MANAGER()->set_log_sink([](std::string_view) {});
  QelLoader loader;
  loader.error_manager()->set_log_sink([](std::string_view) {});
  std::vector<ZelkMergeInput> tables;
  tables.push_back(ZelkMergeInput{compile(loader, tables_source(false)), "base", 1.0});
  tables.push_back(ZelkMergeInput{compile(loader, tables_source(true)), "patch", 0.5});

  std::size_t conflicts = 0;
  const ZelkMerger merger;
  const double table_ms = median_ms(21, [&] {
    auto result = merger.merge_all(tables);
    conflicts = result.conflicts.size();
  });
  if (figure_only) {
    fmt::print("{:.4f}\n", table_ms);
    return 0;
  }
  fmt::print("merge of two sources of {} tables ({} collisions): {:.3f} ms (target < 5 ms)\n", kTables, conflicts,
             table_ms);

  std::vector<ZelkMergeInput> groups;
  groups.push_back(group_input(0));
  groups.push_back(group_input(kGroupItems / 2));
  std::size_t merged_items = 0;
  const double group_ms = median_ms(5, [&] {
    auto result = ZelkMerger{MergeStrategy::PrimaryWins, ArrayMergeStrategy::ConcatDedup}.merge_all(groups);
    merged_items = result.script.data->entries.at(0).as<DataEntry::GroupArray>()->items.size();
  });
  fmt::print("ConcatDedup of two group arrays of {} items ({} kept): {:.1f} ms (target < 500 ms)\n", kGroupItems,
             merged_items, group_ms);
  return 0;
}
