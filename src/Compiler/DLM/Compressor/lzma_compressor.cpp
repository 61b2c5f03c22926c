#include "Compiler/DLM/Compressor/lzma_compressor.h"

#include <lzma.h>

#include <algorithm>
#include <string>

namespace zelk {

namespace {

constexpr std::uint32_t kPreset = 9;
// Preset-9 streams need about 65 MiB to decode; a stream that asks for more than this was
// not written here and is refused before the decoder allocates for it.
constexpr std::uint64_t kDecoderMemoryLimit = 128ULL << 20;

std::string lzma_text(lzma_ret rc) {
  switch (rc) {
    case LZMA_MEM_ERROR: return "cannot allocate memory";
    case LZMA_MEMLIMIT_ERROR: return "memory usage limit reached";
    case LZMA_FORMAT_ERROR: return "file format not recognized";
    case LZMA_OPTIONS_ERROR: return "unsupported options";
    case LZMA_DATA_ERROR: return "compressed data is corrupt";
    case LZMA_BUF_ERROR: return "unexpected end of input";
    case LZMA_UNSUPPORTED_CHECK: return "unsupported integrity check";
    case LZMA_PROG_ERROR: return "internal error";
    default: return "error " + std::to_string(static_cast<int>(rc));
  }
}

struct Stream {
  lzma_stream strm = LZMA_STREAM_INIT;
  ~Stream() { lzma_end(&strm); }
};

}  // namespace

LzmaCompressor::LzmaCompressor()
    : StreamCompressor({"DCompressor.lzma", "LZMA", "LZMA/XZ",
                        "⏱️ LZMA compression is slow - this may take a while for large files"}) {}

void LzmaCompressor::initialize(DlmMetadata) { context_.debug_log(LogLevel::Debug, "Initialized LZMA compressor"); }

CodecResult LzmaCompressor::encode(std::span<const std::uint8_t> data) {
  Stream stream;
  lzma_stream& strm = stream.strm;
  lzma_ret rc = lzma_easy_encoder(&strm, kPreset, LZMA_CHECK_CRC64);
  if (rc != LZMA_OK) return Err(CodecFailure{CodecStage::Input, lzma_text(rc)});

  std::vector<std::uint8_t> out(lzma_stream_buffer_bound(data.size()));
  strm.next_out = out.data();
  strm.avail_out = out.size();
  std::size_t in_pos = 0;
  for (;;) {
    if (interrupt_requested()) return Err(interrupted_encoding());
    if (strm.avail_out == 0) {
      // The bound makes this unreachable in practice; growing keeps the loop finite anyway.
      const std::size_t used = out.size();
      out.resize(used + CappedOutput::kChunk);
      strm.next_out = out.data() + used;
      strm.avail_out = CappedOutput::kChunk;
    }
    if (strm.avail_in == 0 && in_pos < data.size()) {
      const std::size_t size = std::min(data.size() - in_pos, kEncodePiece);
      strm.next_in = data.data() + in_pos;
      strm.avail_in = size;
      in_pos += size;
    }
    // The last piece, and every call after it, finishes the stream.
    const bool last = in_pos == data.size();
    rc = lzma_code(&strm, last ? LZMA_FINISH : LZMA_RUN);
    if (rc == LZMA_STREAM_END) break;
    if (rc != LZMA_OK) return Err(CodecFailure{last ? CodecStage::Finish : CodecStage::Input, lzma_text(rc)});
  }
  out.resize(strm.total_out);
  return out;
}

Result<void, CodecFailure> LzmaCompressor::decode(std::span<const std::uint8_t> data, CappedOutput& out) {
  Stream stream;
  lzma_stream& strm = stream.strm;
  // No LZMA_CONCATENATED: the decoder stops at the end of the first stream, and anything
  // after it is refused below.
  lzma_ret rc = lzma_stream_decoder(&strm, kDecoderMemoryLimit, 0);
  if (rc != LZMA_OK) return Err(CodecFailure{CodecStage::Input, lzma_text(rc)});

  strm.next_in = data.data();
  strm.avail_in = data.size();
  for (;;) {
    strm.next_out = out.scratch();
    strm.avail_out = CappedOutput::kChunk;
    // All input is given at once, so FINISH from the start: a stream that ends early gives
    // LZMA_BUF_ERROR instead of waiting for more.
    rc = lzma_code(&strm, LZMA_FINISH);
    const std::size_t produced = CappedOutput::kChunk - strm.avail_out;
    if (!out.commit(produced)) return Err(out.over_limit());
    if (rc == LZMA_STREAM_END) break;
    if (rc != LZMA_OK) return Err(CodecFailure{CodecStage::Input, lzma_text(rc)});
  }
  if (strm.avail_in != 0) return Err(CodecFailure{CodecStage::Input, "trailing bytes after the xz stream"});
  return {};
}

}  // namespace zelk
