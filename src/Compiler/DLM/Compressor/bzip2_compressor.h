// The bzip2 compressor: one bzip2 stream, block size 9 (900,000 bytes), work factor 30
// (libbz2). The decoder reads one stream and refuses a truncated one or bytes after it.
#pragma once

#include "Compiler/DLM/Compressor/compressor_family.h"

namespace zelk {

class Bzip2Compressor final : public StreamCompressor {
 public:
  /// Name "DCompressor.bzip2".
  Bzip2Compressor();

  std::string_view algorithm_name() const override { return "bzip2"; }
  /// Ignores the map.
  void initialize(DlmMetadata metadata) override;

 private:
  CodecResult encode(std::span<const std::uint8_t> data) override;
  Result<void, CodecFailure> decode(std::span<const std::uint8_t> data, CappedOutput& out) override;
};

}  // namespace zelk
