// Binary format benchmark: the resolved tree of the same generated 1 MB DATA source as
// compile_bench (ints, floats, strings, bools, arrays, inline objects, nested tables and
// group arrays) is packed into an image and the image read back. Prints the best and
// median time of several runs of each and the throughput in MB of image per second
// (target: at least 200 MB/s each way).
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "Compiler/Core/BinarySerialization/binary_packer.h"
#include "Compiler/Core/BinarySerialization/binary_unpacker.h"
#include "ErrorManager/error_manager.h"
#include "Runtime/qel_loader.h"
#include "service_source.h"

namespace {

constexpr std::size_t kTargetSourceBytes = 1 << 20;
constexpr int kRuns = 15;

// The DATA text of compile_bench's generator.
std::string generate() {
  std::string simple;
  std::string grouped;
  for (int i = 0; simple.size() + grouped.size() < kTargetSourceBytes; ++i) bench::append_service(simple, grouped, i);
  return "@DATA(\n" + simple + grouped + ")\n";
}

struct Timing {
  double best = 0;
  double median = 0;
};

Timing summarise(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return {ms.front(), ms[ms.size() / 2]};
}

}  // namespace

int main() {
  using namespace zelk;
  using Clock = std::chrono::steady_clock;
  const std::string source = generate();
  ERROR_MANAGER()->set_log_sink([](std::string_view) {});
  QelLoader loader;
  loader.error_manager()->set_log_sink([](std::string_view) {});
  Result<QelScript> tree = loader.compile_source(source, "<bench>", CompatibilityMode::Strict);
  if (!tree) {
    fmt::print(stderr, "compile failed: {}\n", tree.error());
    return 1;
  }

  std::vector<double> pack_ms, unpack_ms;
  std::vector<std::uint8_t> image;
  for (int run = 0; run < kRuns; ++run) {
    BinaryPacker packer(ErrorManager::new_shared());
    const auto t0 = Clock::now();
    SerializationResult packed = packer.serialize(*tree);
    const auto t1 = Clock::now();
    if (!packed.success) {
      fmt::print(stderr, "pack failed: {}\n", packed.errors.front());
      return 1;
    }
    pack_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    image = std::move(packed.data);
  }
  for (int run = 0; run < kRuns; ++run) {
    BinaryPacker context(ErrorManager::new_shared());
    const auto t0 = Clock::now();
    DeserializationResult read = BinaryUnpacker::deserialize(context, image);
    const auto t1 = Clock::now();
    if (!read.success) {
      fmt::print(stderr, "unpack failed: {}\n", read.errors.front());
      return 1;
    }
    unpack_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }

  const Timing pack = summarise(pack_ms);
  const Timing unpack = summarise(unpack_ms);
  const double mb = static_cast<double>(image.size()) / 1e6;
  fmt::print("source: {} bytes, image: {} bytes\n", source.size(), image.size());
  fmt::print("pack:   best {:.2f} ms, median {:.2f} ms = {:.0f} MB/s of image (target >= 200)\n", pack.best,
             pack.median, mb / (pack.median / 1e3));
  fmt::print("unpack: best {:.2f} ms, median {:.2f} ms = {:.0f} MB/s of image (target >= 200)\n", unpack.best,
             unpack.median, mb / (unpack.median / 1e3));
  return 0;
}
