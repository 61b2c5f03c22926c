// Data lifecycle benchmark.
//
// 1. Compress + encrypt 1 MB of configuration-like text with the gzip module (its default
//    level, Optimal = DEFLATE 9) and the AES-256-GCM module, against zlib alone on the same
//    data at level 6 and at level 9 (target: within 2 x of zlib level 6), and the module at
//    level Fastest for comparison. Best of several runs.
// 2. Argon2id at the default parameters (64 MiB, 3 passes, 4 lanes): one derivation's time.
#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "Compiler/DLM/Compressor/gzip_compressor.h"
#include "Compiler/DLM/Encryptor/aead_encryptor.h"
#include "Compiler/DLM/KeyManagement/argon2_kdf.h"
#include "ErrorManager/error_manager.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kDataBytes = 1 << 20;
constexpr int kRuns = 15;

std::vector<std::uint8_t> generate_data() {
  std::string text;
  for (int i = 0; text.size() < kDataBytes; ++i)
    text += fmt::format("service_{0}.host = \"db-{1}.internal\"\nservice_{0}.port = {2}\nservice_{0}.ratio = {3}\n"
                        "service_{0}.tags = [\"alpha\", \"beta-{4}\", \"gamma\"]\n",
                        i, i % 97, 8000 + (i * 7919) % 1000, 0.25 * (i % 13), i % 31);
  text.resize(kDataBytes);
  return {text.begin(), text.end()};
}

/// zlib alone: one gzip member at `level` (deflate with the gzip wrapper), as a user would
/// write it without the module.
std::size_t zlib_gzip(const std::vector<std::uint8_t>& data, int level) {
  z_stream zs{};
  deflateInit2(&zs, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::vector<std::uint8_t> out(deflateBound(&zs, data.size()));
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  const std::size_t size = zs.total_out;
  deflateEnd(&zs);
  return size;
}

template <class F>
double best_ms(F&& f) {
  double best = 1e300;
  for (int i = 0; i < kRuns; ++i) {
    const auto t0 = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return best;
}

}  // namespace

int main() {
  using namespace zelk;
  ERROR_MANAGER()->set_log_sink([](std::string_view) {});
  const std::vector<std::uint8_t> data = generate_data();

  std::size_t z6 = 0, z9 = 0, module_out = 0;
  const double zlib6 = best_ms([&] { z6 = zlib_gzip(data, 6); });
  const double zlib9 = best_ms([&] { z9 = zlib_gzip(data, 9); });

  GzipCompressor gzip;
  Aes256Encryptor aes{SecuritySection{}};
  aes.initialize({});
  const double pipeline = best_ms([&] {
    auto packed = gzip.compress(data);
    auto sealed = aes.encrypt(*packed);
    module_out = sealed->size();
  });
  std::size_t packed_size = 0;
  const double compress_only = best_ms([&] { packed_size = gzip.compress(data)->size(); });
  const auto packed = *gzip.compress(data);
  const double encrypt_only = best_ms([&] { (void)aes.encrypt(packed); });

  fmt::print("input: {} bytes of configuration-like text\n", data.size());
  fmt::print("zlib level 6 alone: {:.2f} ms ({} bytes); zlib level 9 alone: {:.2f} ms ({} bytes)\n", zlib6, z6, zlib9,
             z9);
  fmt::print("gzip module (Optimal, level 9) + AES-256-GCM: {:.2f} ms ({} bytes) = {:.2f} x zlib 6 (target <= 2 x), "
             "{:.2f} x zlib 9\n",
             pipeline, module_out, pipeline / zlib6, pipeline / zlib9);
  fmt::print("  of which gzip module: {:.2f} ms ({} bytes), AES-256-GCM of its output: {:.3f} ms\n", compress_only,
             packed_size, encrypt_only);

  GzipCompressor fastest;
  fastest.initialize({{"compression_level", "fastest"}});
  std::size_t fastest_out = 0;
  const double fast_pipeline = best_ms([&] { fastest_out = aes.encrypt(*fastest.compress(data))->size(); });
  fmt::print("gzip module (Fastest, level 1) + AES-256-GCM: {:.2f} ms ({} bytes) = {:.2f} x zlib 6\n", fast_pipeline,
             fastest_out, fast_pipeline / zlib6);

  // Argon2id at the defaults, as a password-mode load pays it once.
  std::vector<SecurityEntry> none;
  Argon2KDF kdf(none, ERROR_MANAGER());
  double best = 1e300;
  for (int i = 0; i < 3; ++i) {
    const auto t0 = Clock::now();
    auto key = kdf.derive_key("correct horse battery staple", 32);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (!key) {
      fmt::print(stderr, "derivation failed: {}\n", key.error());
      return 1;
    }
    best = std::min(best, ms);
  }
  fmt::print("Argon2id default parameters ({} KiB, {} passes, {} lanes): {:.1f} ms per derivation (best of 3)\n",
             kdf.memory_kib(), kdf.iterations(), kdf.parallelism(), best);
  return 0;
}
