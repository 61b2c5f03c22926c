// Value resolution at load: a chain of 10,000 QuickFunction calls in DATA, written in
// reverse dependency order (each value reads the one written below it, the last holds a
// literal), goes through `QelLoader::load_from_str`. Every value waits for the next one, so
// an order that sweeps the list again and again would take one sweep per link; the resolver
// orders the calls once. Target: the whole load under 1 s.
//
// A second source holds the same chain of plain names (`v1 = v0`) without any function.
// Prints the best and median time of several runs; exits non-zero when a value is wrong.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "ErrorManager/error_manager.h"
#include "Runtime/qel_loader.h"

namespace {

constexpr int kChain = 10000;
constexpr int kRuns = 5;

std::string chain_source(bool calls) {
  std::string text = calls ? "@QUICKFUNCS(\n~inc<int>(n<int>) => global { return n + 1 }\n)\n@DATA(\n" : "@DATA(\n";
  for (int i = kChain - 1; i >= 1; --i) {
    if (calls) {
      fmt::format_to(std::back_inserter(text), "  v{} = inc(v{})\n", i, i - 1);
    } else {
      fmt::format_to(std::back_inserter(text), "  v{} = v{}\n", i, i - 1);
    }
  }
  text += "  v0 = 0\n)\n";
  return text;
}

bool run(const char* label, const std::string& source, int expected) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> times;
  for (int run = 0; run < kRuns; ++run) {
    zelk::QelLoader loader;
    loader.error_manager()->set_log_sink([](std::string_view) {});
    const auto t0 = Clock::now();
    zelk::Result<zelk::QelData> data = loader.load_from_str(source);
    const auto t1 = Clock::now();
    if (!data) {
      fmt::print(stderr, "{}: load failed: {}\n", label, data.error().substr(0, 300));
      return false;
    }
    const zelk::DataValue* last = data->find(fmt::format("v{}", kChain - 1));
    if (!last || !last->as_int() || *last->as_int() != expected) {
      fmt::print(stderr, "{}: v{} is wrong\n", label, kChain - 1);
      return false;
    }
    times.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::sort(times.begin(), times.end());
  fmt::print("{}: {} values, {} bytes; load_from_str best {:.1f} ms, median {:.1f} ms over {} runs (target < 1000 ms)\n",
             label, kChain, source.size(), times.front(), times[times.size() / 2], kRuns);
  return true;
}

}  // namespace

int main() {
  zelk::ERROR_MANAGER()->set_log_sink([](std::string_view) {});
  bool ok = run("call chain", chain_source(true), kChain - 1);
  ok = run("name chain", chain_source(false), 0) && ok;
  return ok ? 0 : 1;
}
