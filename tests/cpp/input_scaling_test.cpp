// Generated inputs where size is the point: each load below once took time growing with
// the square of the input, or worse. (A path of many names, which took memory growing so,
// is refused by the DATA parser's path limit, tested there.)
//
// Linear work does not grow in time as it does in instructions. Import declarations,
// dotted group arrays and analysis errors take 4.0 times the instructions at four times
// the size (callgrind, up to 256,000 entries), yet 5 to 10 times the time on a machine
// whose other processes share its caches: the larger input's strings and nodes outgrow the
// caches, and each lookup waits for memory. A bound between linear (4) and quadratic (16)
// growth over a fourfold size was therefore too close to both. Each generated input is
// timed at N and at 16N instead: linear work grows 16 times in instructions and up to about
// 40 in time, quadratic work 256 times once it dominates, and the bound of 100 sits far
// from both. Inputs whose failure was exponential keep the fourfold step.
//
// So that a busy machine never fails correct code: time is this thread's CPU time (waiting
// for a core is not counted), the best of a few alternating runs is taken at each size, a
// ratio past the bound is measured again up to kAttempts times (a quadratic never comes
// under it, a burst of load passes), and ctest runs these tests alone.
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>

#include "Runtime/merge.h"
#include "Runtime/qel_loader.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;

/// The bound on growth over a fourfold size (the inputs whose failure was exponential).
constexpr double kMaxGrowth = 10.0;
/// The size step of `expect_linear`, and the bound on growth over it.
constexpr std::size_t kSpread = 16;
constexpr double kMaxSpreadGrowth = 100.0;
constexpr int kRuns = 5;
constexpr int kAttempts = 3;

/// CPU seconds this thread has used.
double thread_cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

/// CPU seconds of the fastest of `kRuns` runs of `small` and of `large`. The two alternate,
/// so that a burst of load from elsewhere on the machine slows both sizes alike.
std::pair<double, double> best_seconds(const std::function<void()>& small, const std::function<void()>& large) {
  auto seconds = [](const std::function<void()>& work) {
    const double start = thread_cpu_seconds();
    work();
    return thread_cpu_seconds() - start;
  };
  double fastest_small = 1e9;
  double fastest_large = 1e9;
  for (int i = 0; i < kRuns; ++i) {
    fastest_small = std::min(fastest_small, seconds(small));
    fastest_large = std::min(fastest_large, seconds(large));
  }
  return {fastest_small, fastest_large};
}

/// Checks that the large run took less than `bound` times the small one, in the best of up
/// to kAttempts measurements. Below a millisecond the clock and the allocator decide the
/// ratio, not the work.
void expect_growth_within_bound(const std::function<void()>& small, const std::function<void()>& large,
                                double bound = kMaxGrowth) {
  double best_ratio = 0;
  std::pair<double, double> best_times;
  for (int attempt = 0; attempt < kAttempts && (attempt == 0 || best_ratio >= bound); ++attempt) {
    const auto times = best_seconds(small, large);
    const double ratio = times.second / std::max(times.first, 1e-3);
    if (attempt == 0 || ratio < best_ratio) {
      best_ratio = ratio;
      best_times = times;
    }
  }
  EXPECT_LT(best_ratio, bound) << "small: " << best_times.first * 1e3 << " ms, large: " << best_times.second * 1e3
                               << " ms of CPU time";
}

/// Loads `source` on a loader whose log is dropped; the outcome does not matter here.
void load(const std::string& source) {
  QelLoader loader;
  loader.error_manager()->set_log_sink([](std::string_view) {});
  (void)loader.load_from_str(source);
}

/// Times `load(make(n))` and `load(make(kSpread * n))` and checks the growth.
void expect_linear(std::size_t n, const std::function<std::string(std::size_t)>& make) {
  const std::string small = make(n);
  const std::string large = make(kSpread * n);
  expect_growth_within_bound([&] { load(small); }, [&] { load(large); }, kMaxSpreadGrowth);
}

constexpr const char* kContinue = "@CONFIG(error_handling -> \"continue\")\n";

TEST(InputScaling, GroupArraysWithDottedPaths) {
  expect_linear(4000, [](std::size_t n) {
    std::string s = "@DATA(\n";
    for (std::size_t i = 0; i < n; ++i) s += "p" + std::to_string(i) + ".x:: 1\n";
    return s + ")";
  });
}

TEST(InputScaling, ImportDeclarations) {
  expect_linear(4000, [](std::size_t n) {
    // Halt mode: the first missing file ends the resolution; parsing and checking the
    // declarations is the part timed.
    std::string s = "@IMPORTS(\n";
    for (std::size_t i = 0; i < n; ++i) s += "a" + std::to_string(i) + " from \"m" + std::to_string(i) + ".zelk\"\n";
    return s + ")\n@DATA(x = 1)";
  });
}

// One long line of errors in each section that shares the parser skeleton: every report
// quotes a capped excerpt, and only the first reports of a section are printed.
TEST(InputScaling, ErrorsOnOneLongLine) {
  expect_linear(16000, [](std::size_t n) {
    std::string junk;
    for (std::size_t i = 0; i < n; ++i) junk += "7 ";
    return std::string(kContinue) + "@IMPORTS(" + junk + ") @ENUMS(" + junk + ") @DLM(" + junk + ") @SECURITY(" +
           junk + ") @DATA(x = 1 " + junk + ")";
  });
}

TEST(InputScaling, ManyAnalysisErrors) {
  expect_linear(10000, [](std::size_t n) {
    std::string s = std::string(kContinue) + "@DATA(\n";
    for (std::size_t i = 0; i < n; ++i) s += "a = 1\n";
    return s + ")";
  });
}

// A chain of files where each imports the next twice: one namespace per file, shared by
// both imports, instead of a copy per import (which doubled the work per file).
TEST(InputScaling, RepeatedImportChain) {
  const fs::path dir = fs::temp_directory_path() / ("zelk_scaling_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // Each file carries enough enums that the work per file outweighs the clock. The chain is
  // short, so that a regression (twice the work per file) fails here in well under a second
  // instead of running for minutes.
  std::string body = "@ENUMS(";
  for (int e = 0; e < 300; ++e) body += "E" + std::to_string(e) + " { A, B, C, D } ";
  body += ")\n@DATA(z = 1)";
  auto write_chain = [&](std::size_t files, const std::string& prefix) {
    for (std::size_t i = 0; i < files; ++i) {
      std::string text;
      if (i + 1 < files) {
        const std::string next = prefix + std::to_string(i + 1) + ".zelk";
        text = "@IMPORTS(a from \"" + next + "\", b from \"" + next + "\")\n";
      }
      std::ofstream(dir / (prefix + std::to_string(i) + ".zelk")) << text << body;
    }
    return (dir / (prefix + "0.zelk")).string();
  };
  const std::size_t n = 3;
  const std::string small = write_chain(n, "s");
  const std::string large = write_chain(4 * n, "l");
  auto load_file = [](const std::string& path) {
    QelLoader loader;
    loader.error_manager()->set_log_sink([](std::string_view) {});
    auto r = loader.load_text(path, {});
    EXPECT_TRUE(r) << r.error();
  };
  expect_growth_within_bound([&] { load_file(small); }, [&] { load_file(large); });
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// Values computed at load, each reading the one written below it: every value waits for the
// next, so an order found by sweeping the list again took one sweep per link.
TEST(InputScaling, ChainedDataValues) {
  auto chain = [](int n, bool calls) {
    std::string text = calls ? "@QUICKFUNCS(\n~inc<int>(n<int>) => global { return n + 1 }\n)\n@DATA(\n" : "@DATA(\n";
    for (int i = n; i >= 1; --i) {
      text += "v" + std::to_string(i) + (calls ? " = inc(v" : " = v") + std::to_string(i - 1) + (calls ? ")\n" : "\n");
    }
    return text + "v0 = 0\n)";
  };
  for (bool calls : {true, false}) {
    const std::string small = chain(1500, calls);
    const std::string large = chain(6000, calls);
    expect_growth_within_bound([&] { load(small); }, [&] { load(large); });
  }
}

// Merging two sources whose group array and table each hold n members, half of them
// shared: ConcatDedup looks each item up among the ones kept and a colliding table looks
// each member up by key, so both once took time growing with n squared.
TEST(InputScaling, MergeOfLargeContainers) {
  auto source = [](std::size_t n, std::size_t offset) {
    std::vector<AstValue> items;
    std::vector<PropertyAssignment> members;
    for (std::size_t i = 0; i < n; ++i) {
      const int v = static_cast<int>(offset + i);
      items.emplace_back(AstValue::Integer{v});
      std::string key = "m" + std::to_string(offset + i);
      members.push_back(PropertyAssignment{std::move(key), std::nullopt, AstValue(AstValue::Integer{v}), Position{}});
    }
    DataSection data;
    data.entries.emplace_back(DataEntry::GroupArray{{"g"}, std::move(items), Position{}});
    data.entries.emplace_back(DataEntry::TableProperty{{"t"}, std::move(members), Position{}});
    QelScript script;
    script.data = std::move(data);
    return ZelkMergeInput{std::move(script), std::nullopt, 1.0};
  };
  auto inputs = [&](std::size_t n) {
    std::vector<ZelkMergeInput> v;
    v.push_back(source(n, 0));
    v.push_back(source(n, n / 2));
    return v;
  };
  // Small enough that both sizes stay within the caches: beyond them each hash lookup
  // costs a trip to memory and linear work seems to grow faster than it is.
  const std::size_t n = 8000;
  const auto small = inputs(n);
  const auto large = inputs(4 * n);
  const ZelkMerger merger{MergeStrategy::PrimaryWins, ArrayMergeStrategy::ConcatDedup};
  auto merge = [&](const std::vector<ZelkMergeInput>& in, std::size_t expected) {
    auto result = merger.merge_all(in);
    ASSERT_TRUE(result.script.data);
    EXPECT_EQ(result.script.data->entries.at(0).as<DataEntry::GroupArray>()->items.size(), expected);
  };
  expect_growth_within_bound([&] { merge(small, n + n / 2); }, [&] { merge(large, 6 * n); });
}

}  // namespace
}  // namespace zelk
