/*
 * Drives libbz2's streaming calls in loops, feeding input in pieces and collecting output until
 * the library reports the end of the stream. libbz2 counts in `unsigned int`, so both loops keep
 * their own `size_t` positions, set the pointers afresh each round and advance by how far the
 * library's counters fell. Failures carry a stage, from which `StreamCompressor` picks the wording
 * of its report.
 */
#include "Compiler/DLM/Compressor/bzip2_compressor.h"

#include <bzlib.h>

#include <algorithm>
#include <climits>

namespace zelk {

namespace {

constexpr int kBlockSize = 9;    // 900,000-byte blocks
constexpr int kWorkFactor = 30;  // libbz2's default

std::string bzip2_text(int rc) {
  switch (rc) {
    case BZ_SEQUENCE_ERROR: return "sequence error";
    case BZ_PARAM_ERROR: return "invalid parameter";
    case BZ_MEM_ERROR: return "out of memory";
    case BZ_DATA_ERROR: return "data integrity error (corrupt stream)";
    case BZ_DATA_ERROR_MAGIC: return "not a bzip2 stream";
    case BZ_CONFIG_ERROR: return "library misconfigured";
    default: return "error " + std::to_string(rc);
  }
}

// Clamps instead of truncating: with a 32-bit `unsigned int`, 5 GiB remaining gives 4,294,967,295,
// and the rest follows in later rounds. A bare cast would give 1 GiB, and exactly 4 GiB would
// become 0.
unsigned int piece(std::size_t remaining) {
  return static_cast<unsigned int>(std::min<std::size_t>(remaining, UINT_MAX));
}

// `open` is set once init has succeeded, so each return after that point frees the library's
// state, and a stream that init refused is not ended.
struct CompressStream {
  bz_stream bs{};
  bool open = false;
  ~CompressStream() {
    if (open) BZ2_bzCompressEnd(&bs);
  }
};

struct DecompressStream {
  bz_stream bs{};
  bool open = false;
  ~DecompressStream() {
    if (open) BZ2_bzDecompressEnd(&bs);
  }
};

}  // namespace

Bzip2Compressor::Bzip2Compressor()
    : StreamCompressor({"DCompressor.bzip2", "BZIP2", "BZIP2",
                        "BZIP2 compression is slow - this may take a while for large files"}) {}

void Bzip2Compressor::initialize(DlmMetadata) { context_.debug_log(LogLevel::Debug, "Initialized BZIP2 compressor"); }

CodecResult Bzip2Compressor::encode(std::span<const std::uint8_t> data) {
  CompressStream stream;
  bz_stream& bs = stream.bs;
  int rc = BZ2_bzCompressInit(&bs, kBlockSize, 0, kWorkFactor);
  if (rc != BZ_OK) return Err(CodecFailure{CodecStage::Input, bzip2_text(rc)});
  stream.open = true;

  // bzip2's documented worst case: 1% larger plus 600 bytes.
  std::vector<std::uint8_t> out(data.size() + data.size() / 100 + 600);
  // For 1,000,000 input bytes the buffer starts at 1,000,000 + 10,000 + 600 = 1,010,600 bytes.
  std::size_t in_pos = 0, out_pos = 0;
  for (;;) {
    // Checked once per round; cutting the input at `kEncodePiece` is what keeps a large input from
    // going through in a single call that cannot be interrupted.
    if (interrupt_requested()) return Err(interrupted_encoding());
    bs.next_in = const_cast<char*>(reinterpret_cast<const char*>(data.data() + in_pos));
    bs.avail_in = piece(std::min(data.size() - in_pos, kEncodePiece));
    // Must come before `next_out` is set, since growing may move the buffer.
    if (out_pos == out.size()) out.resize(out.size() + CappedOutput::kChunk);
    bs.next_out = reinterpret_cast<char*>(out.data() + out_pos);
    bs.avail_out = piece(out.size() - out_pos);
    const unsigned int in_before = bs.avail_in, out_before = bs.avail_out;
    // Taken before the call, which lowers `avail_in`. Once finishing has begun, libbz2 expects
    // BZ_FINISH again with exactly the unread rest; that rest still fits in one piece, so `last`
    // stays true.
    const bool last = in_pos + bs.avail_in == data.size();
    rc = BZ2_bzCompress(&bs, last ? BZ_FINISH : BZ_RUN);
    in_pos += in_before - bs.avail_in;
    out_pos += out_before - bs.avail_out;
    if (rc == BZ_STREAM_END) break;
    // Positive codes mean that the library wants another round; the negative ones are errors.
    if (rc < 0) return Err(CodecFailure{last ? CodecStage::Finish : CodecStage::Input, bzip2_text(rc)});
  }
  out.resize(out_pos);
  return out;
}

Result<void, CodecFailure> Bzip2Compressor::decode(std::span<const std::uint8_t> data, CappedOutput& out) {
  DecompressStream stream;
  bz_stream& bs = stream.bs;
  int rc = BZ2_bzDecompressInit(&bs, 0, 0);
  if (rc != BZ_OK) return Err(CodecFailure{CodecStage::Input, bzip2_text(rc)});
  stream.open = true;

  std::size_t in_pos = 0;
  for (;;) {
    bs.next_in = const_cast<char*>(reinterpret_cast<const char*>(data.data() + in_pos));
    bs.avail_in = piece(data.size() - in_pos);
    bs.next_out = reinterpret_cast<char*>(out.scratch());
    bs.avail_out = CappedOutput::kChunk;
    const unsigned int in_before = bs.avail_in;
    rc = BZ2_bzDecompress(&bs);
    in_pos += in_before - bs.avail_in;
    const std::size_t produced = CappedOutput::kChunk - bs.avail_out;
    // Comes before the end-of-stream test because the final call can deliver bytes together with
    // BZ_STREAM_END; breaking first would lose them.
    if (!out.commit(produced)) return Err(out.over_limit());
    if (rc == BZ_STREAM_END) break;
    if (rc != BZ_OK) return Err(CodecFailure{CodecStage::Input, bzip2_text(rc)});
    // With no input left and nothing produced, another round could not make progress, so the
    // stream is cut short. If bytes were produced the loop goes on, as the library may hold more.
    if (produced == 0 && in_pos == data.size())
      return Err(CodecFailure{CodecStage::Finish, "unexpected end of stream"});
  }
  if (in_pos != data.size()) return Err(CodecFailure{CodecStage::Input, "trailing bytes after the bzip2 stream"});
  return {};
}

}  // namespace zelk
