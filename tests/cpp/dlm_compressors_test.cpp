/*
 * Exercises the gzip, bzip2 and xz modules through one shared interface, by round trips, fixed
 * byte strings and deliberately broken streams. Most tests loop over a table of factories, so a
 * rule such as refusing empty input, trailing bytes or oversized output is checked the same way
 * for all three formats, with error texts that differ by the table's label. Other tests bring in
 * zlib, libbz2 and liblzma directly as independent readers, so that a writer and reader sharing
 * one mistake cannot pass. Failures are checked twice, in the returned error and in the records of
 * the global error manager, which is why loops that count records clear it first. The last group
 * builds a huge bzip2 stream bit by bit to test the output limit.
 */
#include <bzlib.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <lzma.h>
#include <sys/resource.h>
#include <zlib.h>

#include <chrono>
#include <functional>
#include <memory>

#include "Compiler/DLM/Compressor/bzip2_compressor.h"
#include "Compiler/DLM/Compressor/gzip_compressor.h"
#include "Compiler/DLM/Compressor/lzma_compressor.h"
#include "Compiler/DLM/dlm_secrets.h"
#include "dlm_test_support.h"

namespace zelk {
namespace {

using testing_support::bytes_of;
using testing_support::DlmModuleTest;
using testing_support::from_hex;
using testing_support::sample_text;
using testing_support::to_hex;
using Bytes = std::vector<std::uint8_t>;

// Joins a format's error prefix to a factory. Each call of the factory gives a fresh module, so
// settings made in one test do not reach another.
struct Family {
  std::string_view label;  // message prefix
  std::function<std::unique_ptr<DCompressor>()> make;
};
// The order is part of the contract: several tests index this table with 0, 1 and 2 and keep
// parallel arrays of expected messages or names. Reordering it means reordering those arrays as
// well.
const Family kFamilies[] = {
    {"GZIP", [] { return std::make_unique<GzipCompressor>(); }},
    {"BZIP2", [] { return std::make_unique<Bzip2Compressor>(); }},
    {"LZMA", [] { return std::make_unique<LzmaCompressor>(); }},
};

// Random bytes hardly compress, so they cover the case where the packed form is about as large as
// the input.
Bytes random_bytes(std::size_t n) {
  Bytes out(n);
  fill_public_random(out);
  return out;
}

class CompressorTest : public DlmModuleTest {};

TEST_F(CompressorTest, EveryModuleRoundTripsAnyNonEmptyInput) {
  // The inputs run from a single byte, through text and incompressible data, to 1,048,576 zeros,
  // which shrink to almost nothing. One module instance handles all four in turn, so state left
  // over from an earlier call would show up as a failure here.
  const Bytes inputs[] = {bytes_of("x"), sample_text(10'000), random_bytes(70'000), Bytes(1 << 20, 0)};
  for (const Family& family : kFamilies) {
    auto module = family.make();
    for (const Bytes& input : inputs) {
      auto packed = module->compress(input);
      ASSERT_TRUE(packed) << family.label << ": " << packed.error();
      auto unpacked = module->decompress(*packed);
      ASSERT_TRUE(unpacked) << family.label << ": " << unpacked.error();
      EXPECT_EQ(*unpacked, input) << family.label << " size " << input.size();
    }
  }
}

TEST_F(CompressorTest, EmptyInputFailsBothWays) {
  for (const Family& family : kFamilies) {
    // The count of two records below holds only if nothing remains from the previous family.
    ERROR_MANAGER()->clear();
    auto module = family.make();
    auto packed = module->compress({});
    ASSERT_FALSE(packed);
    EXPECT_EQ(packed.error(), "Cannot compress null or empty data");
    auto unpacked = module->decompress({});
    ASSERT_FALSE(unpacked);
    EXPECT_EQ(unpacked.error(), "Cannot decompress null or empty data");
    // Records come in call order: index 0 belongs to the refused compress, index 1 to the refused
    // decompress.
    const auto errors = dlm_errors();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].kind, DLMErrorKind::InvalidFunctionSignature);
    EXPECT_EQ(errors[0].suggestion, "Provide non-empty data to compress");
    EXPECT_EQ(errors[0].library_path, std::string(module->name()));
    EXPECT_EQ(errors[0].severity, ErrorSeverity::Error);
    EXPECT_EQ(errors[1].suggestion, "Provide non-empty data to decompress");
  }
}

// Whatever a module compresses, it decompresses: the reader stops at kMaxDecompressedBytes,
// so a larger input is refused before any work, naming the size and the limit.
TEST_F(CompressorTest, EveryModuleCompressesOnlyWhatItReadsBack) {
  // One byte over the limit, 268,435,456 + 1 = 268,435,457, which is the number spelled out in the
  // expected message. The buffer is built once and shared by the loop, since it takes 256 MiB.
  Bytes data(kMaxDecompressedBytes + 1, 0);
  for (const Family& family : kFamilies) {
    ERROR_MANAGER()->clear();
    auto module = family.make();
    auto refused = module->compress(data);
    ASSERT_FALSE(refused) << family.label;
    EXPECT_EQ(refused.error(), fmt::format("{} compression refused: the data is 268435457 bytes, more than the "
                                           "268435456 bytes (256 MiB) a build's reader decompresses, so the build "
                                           "could not be read back",
                                           family.label));
    const auto errors = dlm_errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].kind, DLMErrorKind::InvocationFailed);
  }
}

// The gzip member is fixed byte for byte: header 1F 8B 08 00, MTIME 0, XFL (02 for
// Optimal, 04 otherwise), OS FF, raw DEFLATE at level 9, 1 or 0, CRC-32 and length. The
// expected members were made with Python's zlib (raw deflate, memLevel 8) and the same header.
TEST_F(CompressorTest, GzipMemberIsByteExact) {
  struct Case {
    std::string_view level;
    std::string_view member;
  };
  // The first two members differ only in the XFL byte, because this short text deflates to the
  // same bytes at both levels. The third holds a stored block, so the text appears uncompressed
  // after the five bytes 01 18 00 e7 ff: a final stored block, length 24, and that length's
  // complement. All three end in 18 00 00 00, the input length 24 in little-endian order.
  const Case cases[] = {
      {"optimal", "1f8b08000000000002ffcb48cdc9c957c84027b9000088590b18000000"},
      {"fastest", "1f8b08000000000004ffcb48cdc9c957c84027b9000088590b18000000"},
      {"nocompression",
       "1f8b08000000000004ff011800e7ff68656c6c6f2068656c6c6f2068656c6c6f2068656c6c6f0a0088590b18000000"},
  };
  for (const Case& c : cases) {
    // A new module for each case, so the level comes from this case's metadata alone.
    GzipCompressor gzip;
    gzip.initialize({{"compression_level", std::string(c.level)}});
    auto member = gzip.compress(bytes_of("hello hello hello hello\n"));
    ASSERT_TRUE(member);
    EXPECT_EQ(to_hex(*member), c.member) << c.level;
  }
}

// zlib's own gzip reader (not ours) accepts what we write, at every level.
TEST_F(CompressorTest, GzipOutputReadsBackWithZlibsGzipDecoder) {
  const Bytes input = sample_text(300'000);
  for (std::string_view level : {"optimal", "fastest", "nocompression"}) {
    GzipCompressor gzip;
    gzip.initialize({{"compression_level", std::string(level)}});
    auto member = gzip.compress(input);
    ASSERT_TRUE(member);
    z_stream zs{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer and verify them,
    // where plain MAX_WBITS would expect the zlib wrapper.
    ASSERT_EQ(inflateInit2(&zs, 16 + MAX_WBITS), Z_OK);
    // One spare byte lets a decoder that produced too much show it: total_out would then be
    // 300,001 and the comparison after the resize would fail.
    Bytes out(input.size() + 1);
    zs.next_in = member->data();
    zs.avail_in = static_cast<uInt>(member->size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    // With Z_FINISH, Z_STREAM_END means the whole stream was decoded in this one call and the
    // trailer's CRC and length matched.
    EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END) << level;
    // No input left over means the member ends exactly at its trailer, with nothing written after
    // it.
    EXPECT_EQ(zs.avail_in, 0u);
    out.resize(zs.total_out);
    inflateEnd(&zs);
    EXPECT_EQ(out, input) << level;
    const std::size_t n = member->size();
    // Reads four bytes as a little-endian number, so 18 00 00 00 gives 24. Each byte is widened to
    // 32 bits before the shift, as a top byte of 0x80 or more would not fit a signed int.
    const auto le32 = [&](std::size_t at) {
      return std::uint32_t{(*member)[at]} | std::uint32_t{(*member)[at + 1]} << 8 |
             std::uint32_t{(*member)[at + 2]} << 16 | std::uint32_t{(*member)[at + 3]} << 24;
    };
    // A gzip member ends with eight bytes: the CRC-32 of the uncompressed data, then its length
    // modulo 2^32. At 300,000 bytes the length is stored unreduced.
    EXPECT_EQ(le32(n - 8), crc32(0, input.data(), static_cast<uInt>(input.size())));
    EXPECT_EQ(le32(n - 4), input.size());
  }
}

// Members written by other programs: Python's gzip.compress (XFL 02, OS 03), a member
// carrying a file name (FNAME), and one with an extra field, a comment and a header CRC,
// all of "hello hello hello hello\n".
TEST_F(CompressorTest, GzipReadsMembersOfOtherWriters) {
  const std::string_view members[] = {
      "1f8b0800000000000203cb48cdc9c957c84027b9000088590b18000000",
      "1f8b08080000000002ff6e6f7465732e74787400cb48cdc9c957c84027b9000088590b18000000",
      "1f8b08160000000000030400414200006e6f746500b47ccb48cdc9c957c84027b9000088590b18000000",
  };
  // One instance reads all the members, so header fields skipped in one must not affect the next.
  GzipCompressor gzip;
  for (std::string_view member : members) {
    auto out = gzip.decompress(from_hex(member));
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(*out, bytes_of("hello hello hello hello\n"));
  }
}

TEST_F(CompressorTest, GzipRefusesDamagedMembers) {
  const Bytes good = from_hex("1f8b08000000000002ffcb48cdc9c957c84027b9000088590b18000000");
  // Returns a copy of the valid member with one byte replaced, so each case below has exactly one
  // defect. The header takes bytes 0 to 9 and the deflate data starts at 10; the CRC starts eight
  // bytes from the end and the length four.
  const auto with = [&](std::size_t at, std::uint8_t value) {
    Bytes b = good;
    b[at] = value;
    return b;
  };
  // A header that announces a file name, then 70,000 characters and the closing zero. Since the
  // name is terminated, the refusal comes from its length and not from a missing end.
  Bytes long_name = from_hex("1f8b08080000000002ff");
  long_name.insert(long_name.end(), 70'000, 'a');
  long_name.push_back(0);
  Bytes with_trailing = good;
  with_trailing.push_back(0);
  // Two complete members in a row are legal in the gzip format, but this reader takes one member
  // per input and treats the second as trailing bytes.
  Bytes twice = good;
  twice.insert(twice.end(), good.begin(), good.end());

  struct Case {
    std::string_view what;
    Bytes member;
    std::string_view message;
  };
  // The "header crc" member is the third one of the previous test with b5 in place of b4, so only
  // the header checksum is wrong. For "length", the low byte changes from 24 to 99 while the CRC
  // stays right; both trailer mismatches share one message.
  const Case cases[] = {
      {"wrong magic", with(1, 0x8c), "GZIP decompression failed: invalid gzip header"},
      {"not deflate", with(2, 0x07), "GZIP decompression failed: invalid gzip header"},
      {"reserved flag", with(3, 0x20), "GZIP decompression failed: invalid gzip header"},
      {"header crc",
       from_hex("1f8b08160000000000030400414200006e6f746500b57ccb48cdc9c957c84027b9000088590b18000000"),
       "GZIP decompression failed: invalid gzip header"},
      {"name too long", long_name, "GZIP decompression failed: gzip header field too long"},
      {"bad block type", with(10, 0xff), "GZIP decompression failed: corrupt deflate stream"},
      {"crc", with(good.size() - 8, good[good.size() - 8] ^ 1),
       "GZIP decompression failed: corrupt gzip stream does not have a matching checksum"},
      {"length", with(good.size() - 4, 99),
       "GZIP decompression failed: corrupt gzip stream does not have a matching checksum"},
      {"trailing byte", with_trailing, "GZIP decompression failed: trailing bytes after the gzip member"},
      {"two members", twice, "GZIP decompression failed: trailing bytes after the gzip member"},
  };
  GzipCompressor gzip;
  for (const Case& c : cases) {
    // Needed for the check that a refusal leaves exactly one record.
    ERROR_MANAGER()->clear();
    auto out = gzip.decompress(c.member);
    ASSERT_FALSE(out) << c.what;
    EXPECT_EQ(out.error(), c.message) << c.what;
    const auto errors = dlm_errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].kind, DLMErrorKind::InvocationFailed);
    EXPECT_EQ(errors[0].suggestion, "Verify data integrity and format");
  }
  // A failed call leaves the module usable.
  EXPECT_TRUE(gzip.decompress(good));
}

TEST_F(CompressorTest, StreamsHaveTheirStandardHeaders) {
  const Bytes input = sample_text(5'000);
  auto bz = Bzip2Compressor().compress(input);
  ASSERT_TRUE(bz);
  EXPECT_EQ(std::string(bz->begin(), bz->begin() + 4), "BZh9");  // block size 9
  auto xz = LzmaCompressor().compress(input);
  ASSERT_TRUE(xz);
  // Stream header magic, then stream flags 00 04: check CRC64.
  EXPECT_EQ(to_hex(std::span(*xz).first(8)), "fd377a585a000004");

  // And the libraries' own one-shot readers take them.
  Bytes out(input.size());
  // Goes in as the buffer's capacity and comes back as the number of bytes written. The buffer has
  // no room to spare, so a longer output would fail instead of passing unnoticed.
  unsigned int out_len = static_cast<unsigned int>(out.size());
  EXPECT_EQ(BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out.data()), &out_len,
                                       reinterpret_cast<char*>(bz->data()), static_cast<unsigned>(bz->size()), 0, 0),
            BZ_OK);
  EXPECT_EQ(out, input);
  // The largest value lifts liblzma's memory limit. It is passed by address because the library
  // can write back the amount it would have needed.
  std::uint64_t memlimit = UINT64_MAX;
  std::size_t in_pos = 0, out_pos = 0;
  Bytes out2(input.size());
  // The one-shot decoder returns LZMA_OK, not LZMA_STREAM_END, once a complete stream has been
  // decoded.
  EXPECT_EQ(lzma_stream_buffer_decode(&memlimit, 0, nullptr, xz->data(), &in_pos, xz->size(), out2.data(), &out_pos,
                                      out2.size()),
            LZMA_OK);
  EXPECT_EQ(out2, input);
}

// A stream cut anywhere is refused: gzip and bzip2 at finishing, xz as input it cannot
// decode; a stream of another format is rejected by the decoder.
TEST_F(CompressorTest, TruncatedAndForeignStreamsAreRefused) {
  const Bytes input = sample_text(3'000);
  // Same order as kFamilies. The gzip and bzip2 texts say "finish failed" because the missing end
  // is noticed only when the input runs out; xz reports it as a decoding failure.
  const std::string_view truncated[] = {"GZIP decompression finish failed: unexpected end of file",
                                        "BZIP2 decompression finish failed: unexpected end of stream",
                                        "LZMA decompression failed: unexpected end of input"};
  // Kept for the end of the test, where it serves as the foreign input for the other two decoders.
  auto gzip_member = GzipCompressor().compress(input);
  ASSERT_TRUE(gzip_member);
  for (std::size_t f = 0; f < 3; ++f) {
    auto module = kFamilies[f].make();
    auto stream = module->compress(input);
    ASSERT_TRUE(stream);
    // Starts at 1 because an empty input has its own message, and stops one short of the full size
    // because the whole stream is valid. Every cut decodes the prefix from its start, so the cost
    // grows with the square of the stream's size; hence the small sample.
    for (std::size_t cut = 1; cut < stream->size(); ++cut) {
      auto out = module->decompress(std::span(*stream).first(cut));
      ASSERT_FALSE(out) << kFamilies[f].label << " cut at " << cut;
      EXPECT_EQ(out.error(), truncated[f]) << kFamilies[f].label << " cut at " << cut;
    }
  }
  auto as_bzip2 = Bzip2Compressor().decompress(*gzip_member);
  ASSERT_FALSE(as_bzip2);
  EXPECT_EQ(as_bzip2.error(), "BZIP2 decompression failed: not a bzip2 stream");
  auto as_xz = LzmaCompressor().decompress(*gzip_member);
  ASSERT_FALSE(as_xz);
  EXPECT_EQ(as_xz.error(), "LZMA decompression failed: file format not recognized");
}

TEST_F(CompressorTest, BytesAfterTheStreamAreRefused) {
  const Bytes input = sample_text(2'000);
  const std::string_view messages[] = {"GZIP decompression failed: trailing bytes after the gzip member",
                                       "BZIP2 decompression failed: trailing bytes after the bzip2 stream",
                                       "LZMA decompression failed: trailing bytes after the xz stream"};
  for (std::size_t f = 0; f < 3; ++f) {
    auto module = kFamilies[f].make();
    auto stream = module->compress(input);
    ASSERT_TRUE(stream);
    Bytes padded = *stream;
    // A single zero byte and a second whole stream must get the same refusal. Command-line tools
    // for these formats accept concatenated streams, so this is stricter than their usual
    // behaviour.
    padded.push_back(0);
    Bytes doubled = *stream;
    doubled.insert(doubled.end(), stream->begin(), stream->end());
    for (const Bytes* bad : {&padded, &doubled}) {
      auto out = module->decompress(*bad);
      ASSERT_FALSE(out) << kFamilies[f].label;
      EXPECT_EQ(out.error(), messages[f]);
    }
  }
}

// Output is bounded by the recorded original size (when given and smaller than the
// general limit): one byte more than recorded fails, the exact size passes.
TEST_F(CompressorTest, OutputIsCappedAtTheRecordedSize) {
  const Bytes input = sample_text(200'000);
  for (const Family& family : kFamilies) {
    auto module = family.make();
    auto stream = module->compress(input);
    ASSERT_TRUE(stream);
    // The second argument is the recorded original size. Here the limit is 200,000 and the output
    // just fits; with 199,999 below, the same stream fails and the message names the limit that
    // applied.
    auto exact = module->decompress(*stream, input.size());
    ASSERT_TRUE(exact) << family.label;
    EXPECT_EQ(exact->size(), input.size());
    auto capped = module->decompress(*stream, input.size() - 1);
    ASSERT_FALSE(capped);
    EXPECT_EQ(capped.error(),
              fmt::format("{} decompression failed: output exceeds {} bytes", family.label, input.size() - 1));
  }
  // Zero stands for no recorded size and gives the general limit. Otherwise the smaller value
  // wins: 10 stays 10, and a recorded size above the general limit cannot raise it.
  EXPECT_EQ(decompression_limit(0), kMaxDecompressedBytes);
  EXPECT_EQ(decompression_limit(10), 10u);
  EXPECT_EQ(decompression_limit(kMaxDecompressedBytes + 1), kMaxDecompressedBytes);
}

// ---- bzip2 of 1 GiB of zeros, built without compressing 1 GiB -----------------------------
//
// bzip2 blocks decode independently, so a stream of N copies of one block (each block the
// compression of the same zeros) expands to N times those zeros. Blocks are bit-aligned: the
// block is cut out of a one-block stream between the 32-bit "BZh9" header and the 80-bit end
// marker (magic 0x177245385090 and the combined CRC), then repeated.

struct BitReader {
  // Borrowed, not copied: the buffer must outlive the reader and keep its size while it is read.
  const Bytes& bytes;
  // Reads count bits, at most 64, most significant first, as bzip2 stores them. Bit 0 is the top
  // bit of byte 0; bit 9 is in byte 1, shifted down by 7 - 1 = 6. The caller must keep bit + count
  // within the buffer, as there is no bounds check.
  std::uint64_t get(std::size_t bit, int count) const {
    std::uint64_t v = 0;
    for (int i = 0; i < count; ++i, ++bit) v = v << 1 | ((bytes[bit / 8] >> (7 - bit % 8)) & 1);
    return v;
  }
};

struct BitWriter {
  Bytes bytes;
  // Number of bits written so far. A multiple of 8 means the last byte is full, so the next bit
  // must first append a new one.
  std::size_t bits = 0;
  // Appends the low count bits of value, highest first. On an empty writer, put(5, 3) writes 1, 0,
  // 1 and leaves the byte 0xA0. New bytes start at zero, so an unfinished last byte is already
  // padded with zero bits.
  void put(std::uint64_t value, int count) {
    for (int i = count - 1; i >= 0; --i, ++bits) {
      if (bits % 8 == 0) bytes.push_back(0);
      if ((value >> i) & 1) bytes.back() |= static_cast<std::uint8_t>(0x80 >> (bits % 8));
    }
  }
};

// Both callers pass sizes for which one bzip2 block holds all the zeros; the checks below depend
// on that.
Bytes bzip2_of_zeros_in_copies(std::size_t zeros_per_block, std::size_t copies) {
  Bytes zeros(zeros_per_block, 0);
  Bytes one(zeros_per_block / 50 + 1000);
  unsigned int one_len = static_cast<unsigned int>(one.size());
  // Level 9 allows 900,000 bytes per block, counted after bzip2's first run-length step, which
  // turns 255 equal bytes into 5. So 8 MiB of zeros becomes about 164,500 bytes and fits one
  // block.
  EXPECT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(one.data()), &one_len, reinterpret_cast<char*>(zeros.data()),
                                     static_cast<unsigned int>(zeros.size()), 9, 0, 30),
            BZ_OK);
  one.resize(one_len);
  const BitReader in{one};
  const std::size_t total = one.size() * 8;
  std::size_t end_marker = 0;
  // The stream is padded with 0 to 7 zero bits to a whole byte, so the 80-bit end marker can start
  // at eight places. Each is tried: with 3 padding bits it starts at total - 83. Zero means not
  // found, which is unambiguous because the header occupies that position.
  for (std::size_t pad = 0; pad < 8 && end_marker == 0; ++pad)
    if (in.get(total - pad - 80, 48) == 0x177245385090ULL) end_marker = total - pad - 80;
  EXPECT_NE(end_marker, 0u);
  EXPECT_EQ(in.get(32, 48), 0x314159265359ULL);  // exactly one block
  // The block's CRC follows the 32-bit header and the block's 48-bit magic, so it starts at bit
  // 80.
  const std::uint32_t block_crc = static_cast<std::uint32_t>(in.get(80, 32));

  BitWriter out;
  for (char c : std::string_view("BZh9")) out.put(static_cast<std::uint8_t>(c), 8);
  std::uint32_t combined = 0;
  for (std::size_t k = 0; k < copies; ++k) {
    // Copies bit by bit because a block need not end on a byte boundary, so later copies can start
    // at any bit offset. The range takes in the block's magic, CRC and data.
    for (std::size_t bit = 32; bit < end_marker; ++bit) out.put(in.get(bit, 1), 1);
    // bzip2's stream checksum: rotate left by one bit, then XOR the block's CRC. After the first
    // copy it equals block_crc. A decoder compares it at the end, so it must be updated once per
    // copy.
    combined = (combined << 1 | combined >> 31) ^ block_crc;
  }
  out.put(0x177245385090ULL, 48);
  out.put(combined, 32);
  return out.bytes;
}

TEST_F(CompressorTest, RepeatedBlocksMakeAValidBzip2Stream) {
  // Checks the builder itself on a size below the limit: three copies of 1 MiB must decode to 3
  // MiB of zeros. Without this, a failure in the next test could stem from a malformed stream.
  const Bytes stream = bzip2_of_zeros_in_copies(1 << 20, 3);
  auto out = Bzip2Compressor().decompress(stream);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, Bytes(3 << 20, 0));
}

TEST_F(CompressorTest, DecompressionBombFailsQuicklyWithinBoundedMemory) {
  // 128 copies of 8 MiB. The 256 MiB limit is reached after 32 copies, so a reader that checks
  // while decoding stops in the 33rd and leaves three quarters of the stream undecoded.
  const Bytes bomb = bzip2_of_zeros_in_copies(8 << 20, 128);  // 1 GiB of zeros
  EXPECT_LT(bomb.size(), 16u * 1024);

  const auto start = std::chrono::steady_clock::now();
  auto out = Bzip2Compressor().decompress(bomb);
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), fmt::format("BZIP2 decompression failed: output exceeds {} bytes", kMaxDecompressedBytes));
  EXPECT_LT(seconds, 10.0);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Linux reports ru_maxrss in KiB, so the bound is 300 MiB: the 256 MiB of permitted output and
  // some room. It is the peak of the whole process, so tests run earlier in the same process count
  // towards it.
  EXPECT_LT(usage.ru_maxrss, 300L * 1024) << "peak resident KiB";
}

TEST_F(CompressorTest, GzipLevelFollowsTheMetadata) {
  struct Case {
    std::optional<std::string> value;  // none: the key is missing
    GzipLevel level;
    std::string_view text;
  };
  // Names match in any letter case. Other text, including a number or an empty string, falls back
  // to Optimal instead of failing.
  const Case cases[] = {
      {"FASTEST", GzipLevel::Fastest, "fastest"},
      {"NoCompression", GzipLevel::NoCompression, "nocompression"},
      {"fast", GzipLevel::Optimal, "optimal"},
      {"best", GzipLevel::Optimal, "optimal"},
      {"9", GzipLevel::Optimal, "optimal"},
      {"", GzipLevel::Optimal, "optimal"},
  };
  for (const Case& c : cases) {
    GzipCompressor gzip;
    // Starting from a level other than Optimal shows that an unknown value really sets Optimal and
    // does not just leave the level alone.
    gzip.initialize({{"compression_level", "nocompression"}});
    gzip.initialize(c.value ? DlmMetadata{{"compression_level", *c.value}} : DlmMetadata{});
    EXPECT_EQ(gzip.level(), c.level) << c.value.value_or("(missing)");
    EXPECT_EQ(gzip.get_metadata().at("compression_level"), c.text);
  }
  GzipCompressor kept;
  kept.initialize({{"compression_level", "fastest"}});
  kept.initialize({{"other", "x"}});  // no key: the level stays
  EXPECT_EQ(kept.level(), GzipLevel::Fastest);
}

TEST_F(CompressorTest, MetadataNamesTheModule) {
  struct Case {
    std::size_t family;
    std::string_view name, algorithm;
    std::size_t entries;
  };
  // The first number is the index into kFamilies, the last the count of metadata entries. Gzip has
  // four because it also reports compression_level; the others have only the three read below.
  const Case cases[] = {{0, "DCompressor.gzip", "gzip", 4}, {1, "DCompressor.bzip2", "bzip2", 3},
                        {2, "DCompressor.lzma", "lzma", 3}};
  for (const Case& c : cases) {
    auto module = kFamilies[c.family].make();
    EXPECT_EQ(module->name(), c.name);
    EXPECT_EQ(module->algorithm_name(), c.algorithm);
    EXPECT_EQ(module->priority(), 2u);
    EXPECT_TRUE(module->validate());
    const DlmMetadata metadata = module->get_metadata();
    EXPECT_EQ(metadata.size(), c.entries);
    EXPECT_EQ(metadata.at("algorithm"), c.algorithm);
    EXPECT_EQ(metadata.at("module_name"), c.name);
    EXPECT_EQ(metadata.at("priority"), "2");
  }
}

}  // namespace
}  // namespace zelk
