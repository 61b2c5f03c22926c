// Whole-load benchmark: a generated DATA-only source of about 1 MB (ints, floats, strings,
// bools, arrays, inline objects, nested tables and group arrays) goes through
// `QelLoader::load_from_str` (every compile stage and the flattening). Prints the best and
// median time of several runs and the heap the resulting store holds against the source
// size (target: at most 4 times the source).
//
// Usage: compile_bench [toml_out [zelk_out]]
//   toml_out: the same data written as TOML, so that a Python run can time `tomllib.loads`
//             on identical data (bench/run.py); zelk_out: the generated `.zelk` text.
#include <fmt/format.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "ErrorManager/error_manager.h"
#include "Runtime/qel_loader.h"
#include "service_source.h"

namespace {

constexpr std::size_t kTargetSourceBytes = 1 << 20;
constexpr int kRuns = 7;

struct Sources {
  std::string zelk;
  std::string toml;
};

// One generator writes both texts, entry for entry, so they hold the same data.
Sources generate() {
  std::string simple;
  std::string grouped;
  std::string toml_top;
  std::string toml_tables;
  for (int i = 0; simple.size() + grouped.size() < kTargetSourceBytes; ++i) {
    const int port = 8000 + i % 1000;
    const double ratio = 0.25 * (i % 7) + 0.125;
    const char* enabled = i % 2 ? "true" : "false";
    const int cpu = i % 16;
    bench::append_service(simple, grouped, i);
    fmt::format_to(std::back_inserter(toml_top),
                   "name_{0} = \"service-{0}\"\nport_{0} = {1}\nratio_{0} = {2:.3f}\nenabled_{0} = {3}\n"
                   "tags_{0} = [\"alpha\", \"beta\", \"gamma-{0}\"]\nweights_{0} = [1, 2, 3, 4]\n"
                   "limits_{0} = {{ cpu = {4}, mem = 512, burst = {{ max = 10, window = 1.5 }} }}\n",
                   i, port, ratio, enabled, cpu);

    fmt::format_to(std::back_inserter(toml_tables),
                   "[svc_{0}]\nzones = [\"eu-{0}\", \"us-{0}\"]\n"
                   "[svc_{0}.db]\nhost = \"db-{0}.internal\"\nport = 5432\ntimeout = 2.5\ntls = false\n"
                   "[[svc_{0}.db.replicas]]\nhost = \"r{0}a\"\nweight = 1\n"
                   "[[svc_{0}.db.replicas]]\nhost = \"r{0}b\"\nweight = 2\n",
                   i);
  }
  return {"@DATA(\n" + simple + grouped + ")\n", toml_top + toml_tables};
}

std::size_t heap_in_use() {
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

bool write_file(const char* path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zelk;
  using Clock = std::chrono::steady_clock;
  const Sources sources = generate();
  if (argc > 1 && !write_file(argv[1], sources.toml)) {
    fmt::print(stderr, "cannot write {}\n", argv[1]);
    return 1;
  }
  if (argc > 2 && !write_file(argv[2], sources.zelk)) {
    fmt::print(stderr, "cannot write {}\n", argv[2]);
    return 1;
  }
  ERROR_MANAGER()->set_log_sink([](std::string_view) {});

  std::vector<double> times;
  std::size_t keys = 0;
  for (int run = 0; run < kRuns; ++run) {
    QelLoader loader;
    loader.error_manager()->set_log_sink([](std::string_view) {});
    const auto t0 = Clock::now();
    Result<QelData> data = loader.load_from_str(sources.zelk);
    const auto t1 = Clock::now();
    if (!data) {
      fmt::print(stderr, "load failed: {}\n", data.error());
      return 1;
    }
    keys = data->data.size();
    times.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::sort(times.begin(), times.end());

  // The store's heap: what is freed when it is released.
  std::size_t store_bytes = 0;
  {
    QelLoader loader;
    loader.error_manager()->set_log_sink([](std::string_view) {});
    Result<QelData> data = loader.load_from_str(sources.zelk);
    malloc_trim(0);
    const std::size_t with_store = heap_in_use();
    data = Err("released");
    malloc_trim(0);
    store_bytes = with_store - heap_in_use();
  }

  fmt::print("source: {} bytes (.zelk), {} bytes (TOML), {} flat keys\n", sources.zelk.size(), sources.toml.size(),
             keys);
  fmt::print("load_from_str (compile + flatten): best {:.1f} ms, median {:.1f} ms over {} runs\n", times.front(),
             times[times.size() / 2], kRuns);
  fmt::print("store heap: {} bytes = {:.2f} x source (target <= 4 x)\n", store_bytes,
             static_cast<double>(store_bytes) / sources.zelk.size());
  return 0;
}
