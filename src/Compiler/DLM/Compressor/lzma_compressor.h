// The lzma compressor: one XZ stream with a single LZMA2 filter at the settings of preset 9
// (64 MiB dictionary, BT4 match finder) and a CRC64 check (liblzma). The decoder reads one
// stream within a memory limit and refuses a truncated one or bytes after it.
//
// Memory: the encoder reserves several hundred MiB of address space for its match finder
// and touches the part the input needs; the decoder about 65 MiB at most.
#pragma once

#include "Compiler/DLM/Compressor/compressor_family.h"

namespace zelk {

class LzmaCompressor final : public StreamCompressor {
 public:
  /// Name "DCompressor.lzma".
  LzmaCompressor();

  std::string_view algorithm_name() const override { return "lzma"; }
  /// Ignores the map.
  void initialize(DlmMetadata metadata) override;

 private:
  CodecResult encode(std::span<const std::uint8_t> data) override;
  Result<void, CodecFailure> decode(std::span<const std::uint8_t> data, CappedOutput& out) override;
};

}  // namespace zelk
