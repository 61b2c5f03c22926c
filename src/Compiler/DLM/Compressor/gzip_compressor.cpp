#include "Compiler/DLM/Compressor/gzip_compressor.h"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "Common/utf8.h"

namespace zelk {

std::string_view to_string(GzipLevel level) {
  switch (level) {
    case GzipLevel::Fastest: return "Fastest";
    case GzipLevel::Optimal: return "Optimal";
    case GzipLevel::NoCompression: return "NoCompression";
  }
  return "Optimal";
}

std::string_view metadata_text(GzipLevel level) {
  switch (level) {
    case GzipLevel::Fastest: return "fastest";
    case GzipLevel::Optimal: return "optimal";
    case GzipLevel::NoCompression: return "nocompression";
  }
  return "optimal";
}

namespace {

// The decoder's texts.
constexpr std::string_view kInvalidHeader = "invalid gzip header";
constexpr std::string_view kFieldTooLong = "gzip header field too long";
constexpr std::string_view kCorruptDeflate = "corrupt deflate stream";
constexpr std::string_view kChecksumMismatch = "corrupt gzip stream does not have a matching checksum";
constexpr std::string_view kUnexpectedEnd = "unexpected end of file";
constexpr std::string_view kTrailingBytes = "trailing bytes after the gzip member";

// A file name or comment in a gzip header longer than this is not a name but garbage (or an
// attempt to make the reader scan without end); the extra field is bounded by its 16-bit
// length already.
constexpr std::size_t kMaxGzipHeaderText = 64 * 1024;

// FTEXT (0x01) is only a hint about the content and is ignored.
constexpr std::uint8_t kFlagHeaderCrc = 0x02, kFlagExtra = 0x04, kFlagName = 0x08,
                       kFlagComment = 0x10, kFlagReserved = 0xE0;
constexpr std::size_t kHeaderSize = 10;
constexpr std::size_t kTrailerSize = 8;

int deflate_level(GzipLevel level) {
  switch (level) {
    case GzipLevel::Fastest: return 1;
    case GzipLevel::Optimal: return 9;
    case GzipLevel::NoCompression: return 0;
  }
  return 9;
}

std::string zlib_text(const z_stream& zs, int rc) { return zs.msg != nullptr ? zs.msg : zError(rc); }

void put_le32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint32_t get_le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

struct DeflateStream {
  z_stream zs{};
  bool open = false;
  ~DeflateStream() {
    if (open) deflateEnd(&zs);
  }
};

struct InflateStream {
  z_stream zs{};
  bool open = false;
  ~InflateStream() {
    if (open) inflateEnd(&zs);
  }
};

/// zlib counts in 32-bit units; a span longer than that is fed in pieces.
uInt piece(std::size_t remaining) { return static_cast<uInt>(std::min<std::size_t>(remaining, UINT_MAX)); }

/// The end of the member header at the start of `data` (the offset of the DEFLATE body).
Result<std::size_t, CodecFailure> parse_header(std::span<const std::uint8_t> data) {
  const auto truncated = [] { return Err(CodecFailure{CodecStage::Finish, std::string(kUnexpectedEnd)}); };
  const auto invalid = [] { return Err(CodecFailure{CodecStage::Input, std::string(kInvalidHeader)}); };
  // The fixed part, checked byte by byte so that a short input of the wrong kind is called
  // invalid rather than truncated.
  static constexpr std::uint8_t kMagic[] = {0x1F, 0x8B, 0x08};
  for (std::size_t i = 0; i < 3; ++i) {
    if (i >= data.size()) return truncated();
    if (data[i] != kMagic[i]) return invalid();
  }
  if (data.size() < 4) return truncated();
  const std::uint8_t flags = data[3];
  if (flags & kFlagReserved) return invalid();
  if (data.size() < kHeaderSize) return truncated();
  std::size_t pos = kHeaderSize;
  if (flags & kFlagExtra) {
    if (data.size() - pos < 2) return truncated();
    const std::size_t length = data[pos] | std::size_t{data[pos + 1]} << 8;
    pos += 2;
    if (data.size() - pos < length) return truncated();
    pos += length;
  }
  for (std::uint8_t text_flag : {kFlagName, kFlagComment}) {
    if (!(flags & text_flag)) continue;
    const std::size_t window = std::min(data.size() - pos, kMaxGzipHeaderText + 1);
    const auto* begin = data.data() + pos;
    const auto* end = std::find(begin, begin + window, std::uint8_t{0});
    if (end == begin + window) {
      if (window > kMaxGzipHeaderText) return Err(CodecFailure{CodecStage::Input, std::string(kFieldTooLong)});
      return truncated();
    }
    pos += static_cast<std::size_t>(end - begin) + 1;
  }
  if (flags & kFlagHeaderCrc) {
    if (data.size() - pos < 2) return truncated();
    const std::uint32_t crc = static_cast<std::uint32_t>(crc32_z(0, data.data(), pos)) & 0xFFFF;
    if (crc != (data[pos] | std::uint32_t{data[pos + 1]} << 8)) return invalid();
    pos += 2;
  }
  return pos;
}

}  // namespace

GzipCompressor::GzipCompressor()
    : StreamCompressor({"DCompressor.gzip", "GZIP", "GZIP", {}}) {}

void GzipCompressor::initialize(DlmMetadata metadata) {
  if (auto it = metadata.find("compression_level"); it != metadata.end()) {
    // Lower-casing outside ASCII cannot produce the letters of these words, so ASCII case
    // folding decides the same as full Unicode lower-casing.
    const std::string& value = it->second;
    level_ = ascii_iequal(value, "nocompression") ? GzipLevel::NoCompression
             : ascii_iequal(value, "fastest")     ? GzipLevel::Fastest
                                                  : GzipLevel::Optimal;
  }
  context_.debug_log(LogLevel::Debug, fmt::format("Initialized with compression level: {}", to_string(level_)));
}

DlmMetadata GzipCompressor::get_metadata() const {
  DlmMetadata metadata = StreamCompressor::get_metadata();
  metadata.insert_or_assign("compression_level", std::string(metadata_text(level_)));
  return metadata;
}

CodecResult GzipCompressor::encode(std::span<const std::uint8_t> data) {
  DeflateStream stream;
  z_stream& zs = stream.zs;
  int rc = deflateInit2(&zs, deflate_level(level_), Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  if (rc != Z_OK) return Err(CodecFailure{CodecStage::Input, zlib_text(zs, rc)});
  stream.open = true;

  const std::uint8_t xfl = level_ == GzipLevel::Optimal ? 0x02 : 0x04;
  std::vector<std::uint8_t> out{0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, xfl, 0xFF};
  // The bound holds the whole body, so each piece is taken whole and the last finishes the
  // stream.
  const std::size_t bound = deflateBound(&zs, static_cast<uLong>(data.size()));
  out.resize(kHeaderSize + bound);

  std::size_t in_pos = 0;
  std::size_t out_pos = kHeaderSize;
  for (;;) {
    if (interrupt_requested()) return Err(interrupted_encoding());
    zs.next_in = const_cast<Bytef*>(data.data() + in_pos);
    zs.avail_in = piece(std::min(data.size() - in_pos, kEncodePiece));
    zs.next_out = out.data() + out_pos;
    zs.avail_out = piece(out.size() - out_pos);
    const uInt in_before = zs.avail_in, out_before = zs.avail_out;
    const bool last = in_pos + zs.avail_in == data.size();
    rc = deflate(&zs, last ? Z_FINISH : Z_NO_FLUSH);
    in_pos += in_before - zs.avail_in;
    out_pos += out_before - zs.avail_out;
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR)
      return Err(CodecFailure{last ? CodecStage::Finish : CodecStage::Input, zlib_text(zs, rc)});
    if (last && zs.avail_out > 0 && rc == Z_BUF_ERROR)
      return Err(CodecFailure{CodecStage::Finish, zlib_text(zs, rc)});
    // The bound makes this unreachable in practice; growing keeps the loop finite anyway.
    if (out_pos == out.size()) out.resize(out.size() + CappedOutput::kChunk);
  }
  out.resize(out_pos);
  put_le32(out, static_cast<std::uint32_t>(crc32_z(0, data.data(), data.size())));
  put_le32(out, static_cast<std::uint32_t>(data.size()));  // the length modulo 2^32
  return out;
}

Result<void, CodecFailure> GzipCompressor::decode(std::span<const std::uint8_t> data, CappedOutput& out) {
  auto header = parse_header(data);
  if (!header) return Err(std::move(header).error());
  std::size_t in_pos = *header;

  InflateStream stream;
  z_stream& zs = stream.zs;
  int rc = inflateInit2(&zs, -MAX_WBITS);
  if (rc != Z_OK) return Err(CodecFailure{CodecStage::Input, zlib_text(zs, rc)});
  stream.open = true;

  uLong crc = crc32_z(0, nullptr, 0);
  for (;;) {
    zs.next_in = const_cast<Bytef*>(data.data() + in_pos);
    zs.avail_in = piece(data.size() - in_pos);
    zs.next_out = out.scratch();
    zs.avail_out = CappedOutput::kChunk;
    const uInt in_before = zs.avail_in;
    rc = inflate(&zs, Z_NO_FLUSH);
    in_pos += in_before - zs.avail_in;
    const std::size_t produced = CappedOutput::kChunk - zs.avail_out;
    crc = crc32_z(crc, out.scratch(), produced);
    if (!out.commit(produced)) return Err(out.over_limit());
    if (rc == Z_STREAM_END) break;
    if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT) return Err(CodecFailure{CodecStage::Input, std::string(kCorruptDeflate)});
    if (rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR) return Err(CodecFailure{CodecStage::Input, zlib_text(zs, rc)});
    // Z_OK or Z_BUF_ERROR: no progress with all input given means the body was cut short.
    if (produced == 0 && in_pos == data.size()) return Err(CodecFailure{CodecStage::Finish, std::string(kUnexpectedEnd)});
  }
  if (data.size() - in_pos < kTrailerSize) return Err(CodecFailure{CodecStage::Finish, std::string(kUnexpectedEnd)});
  const std::uint8_t* trailer = data.data() + in_pos;
  if (get_le32(trailer) != static_cast<std::uint32_t>(crc) ||
      get_le32(trailer + 4) != static_cast<std::uint32_t>(out.size()))
    return Err(CodecFailure{CodecStage::Input, std::string(kChecksumMismatch)});
  if (in_pos + kTrailerSize != data.size()) return Err(CodecFailure{CodecStage::Input, std::string(kTrailingBytes)});
  return {};
}

}  // namespace zelk
