// The gzip compressor: one RFC 1952 member around raw DEFLATE (zlib).
//
// The header is fixed: 1F 8B 08 00, MTIME 0, XFL 02 for level Optimal and 04 for Fastest
// and NoCompression, OS FF, so equal input always gives equal bytes. The decoder reads any
// single member (optional header fields included), checks the CRC-32 and length trailer,
// and refuses a truncated member or bytes after it.
#pragma once

#include <cstdint>
#include <string_view>

#include "Compiler/DLM/Compressor/compressor_family.h"

namespace zelk {

/// DEFLATE levels 1, 9 and 0.
enum class GzipLevel : std::uint8_t { Fastest, Optimal, NoCompression };

/// "Fastest", "Optimal", "NoCompression".
std::string_view to_string(GzipLevel level);
/// "fastest", "optimal", "nocompression": the metadata text.
std::string_view metadata_text(GzipLevel level);

class GzipCompressor final : public StreamCompressor {
 public:
  /// Name "DCompressor.gzip", level Optimal.
  GzipCompressor();

  std::string_view algorithm_name() const override { return "gzip"; }
  /// "compression_level": "nocompression" or "fastest" (any case) select those levels,
  /// every other value Optimal; without the key the level stays.
  void initialize(DlmMetadata metadata) override;
  /// Adds "compression_level".
  DlmMetadata get_metadata() const override;
  GzipLevel level() const { return level_; }

 private:
  CodecResult encode(std::span<const std::uint8_t> data) override;
  Result<void, CodecFailure> decode(std::span<const std::uint8_t> data, CappedOutput& out) override;

  GzipLevel level_ = GzipLevel::Optimal;
};

}  // namespace zelk
