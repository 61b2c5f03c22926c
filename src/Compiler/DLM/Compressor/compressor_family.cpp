/*
 * Wraps the `encode` and `decode` of a concrete compressor in the input checks, size limits, log
 * lines and error reports they share. `compress` and `decompress` validate first, then call the
 * codec, then translate a `CodecFailure` into a report by its stage. Decompressed bytes pass
 * through a `CappedOutput`: the codec fills the scratch block and commits what it produced, and a
 * commit past the limit ends the decoding.
 */
#include "Compiler/DLM/Compressor/compressor_family.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace zelk {

CappedOutput::CappedOutput(std::uint64_t limit, std::uint64_t expected) : limit_(limit), scratch_(kChunk) {
  // Reserving up front avoids regrowth, and the minimum keeps a huge stated size from reserving
  // more than the limit. An expected size of 0 means unknown and reserves nothing.
  if (expected > 0) bytes_.reserve(static_cast<std::size_t>(std::min(expected, limit)));
}

// `size` may not exceed `kChunk`, the length of the scratch block. The subtraction cannot wrap,
// because this check keeps the held bytes within the limit. With a limit of 100 and 90 bytes held,
// 10 more are accepted and 11 are refused, leaving the buffer unchanged.
bool CappedOutput::commit(std::size_t size) {
  // Checked before appending, so the buffer never grows (or reallocates) past the limit.
  if (size > limit_ - bytes_.size()) return false;
  bytes_.insert(bytes_.end(), scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(size));
  return true;
}

CodecFailure CappedOutput::over_limit() const {
  return CodecFailure{CodecStage::Input, fmt::format("output exceeds {} bytes", limit_)};
}

// A size of 1000 gives a limit of 1000; 0, meaning unknown, gives the full 256 MiB, as does any
// larger size. It is a ceiling and not an exact demand: a stream that yields fewer bytes still
// decompresses successfully.
std::uint64_t decompression_limit(std::uint64_t original_size) {
  return original_size > 0 ? std::min(original_size, kMaxDecompressedBytes) : kMaxDecompressedBytes;
}

StreamCompressor::StreamCompressor(const Labels& labels)
    : context_(labels.module_name, kCompressorPriority), labels_(labels) {}

Result<std::vector<std::uint8_t>> StreamCompressor::compress(std::span<const std::uint8_t> data) {
  if (data.empty())
    return Err(context_.report(DLMErrorKind::InvalidFunctionSignature, "Cannot compress null or empty data",
                               "Provide non-empty data to compress"));
  // Whatever is compressed here is decompressed by the reader, which stops at
  // kMaxDecompressedBytes: a larger stream would be written and never read back. Refused
  // before any work, so a build past the limit costs no compression.
  if (data.size() > kMaxDecompressedBytes)
    return Err(context_.report(
        DLMErrorKind::InvocationFailed,
        fmt::format("{} compression refused: the data is {} bytes, more than the {} bytes (256 MiB) a build's "
                    "reader decompresses, so the build could not be read back",
                    labels_.format, data.size(), kMaxDecompressedBytes),
        "Split the data over several sources, or build it without a DCompressor"));
  context_.debug_log(LogLevel::Info, fmt::format("Compressing {} bytes with {}...", data.size(), labels_.progress));
  if (!labels_.slow_warning.empty()) context_.debug_log(LogLevel::Warning, labels_.slow_warning);

  CodecResult encoded = encode(data);
  if (!encoded) {
    const CodecFailure& failure = encoded.error();
    // A failure while closing the stream gets its own wording and no hint; other failures get the
    // hint about input and memory.
    if (failure.stage == CodecStage::Finish)
      return Err(context_.report(DLMErrorKind::InvocationFailed,
                                 fmt::format("{} compression finish failed: {}", labels_.format, failure.text)));
    return Err(context_.report(DLMErrorKind::InvocationFailed,
                               fmt::format("{} compression failed: {}", labels_.format, failure.text),
                               "Check input data validity and available memory"));
  }
  if (context_.debug) {
    // The division is sound because empty data was refused above. Going from 1000 to 250 bytes
    // prints 75.0%, and growing from 100 to 150 prints -50.0%.
    const double reduction =
        (1.0 - static_cast<double>(encoded->size()) / static_cast<double>(data.size())) * 100.0;
    context_.log(LogLevel::Info, fmt::format(" {} compression complete: {} → {} bytes ({:.1f}% reduction)",
                                             labels_.format, data.size(), encoded->size(), reduction));
  }
  return std::move(encoded).value();
}

Result<std::vector<std::uint8_t>> StreamCompressor::decompress(std::span<const std::uint8_t> data,
                                                               std::uint64_t original_size) {
  if (data.empty())
    return Err(context_.report(DLMErrorKind::InvalidFunctionSignature, "Cannot decompress null or empty data",
                               "Provide non-empty data to decompress"));
  context_.debug_log(LogLevel::Info, fmt::format("Decompressing {} bytes with {}...", data.size(), labels_.progress));

  // The size serves twice, as the cap on the output and as the amount to reserve. When decoding
  // fails, whatever was committed is dropped together with `out`.
  CappedOutput out(decompression_limit(original_size), original_size);
  Result<void, CodecFailure> decoded = decode(data, out);
  if (!decoded) {
    const CodecFailure& failure = decoded.error();
    if (failure.stage == CodecStage::Finish)
      return Err(context_.report(DLMErrorKind::InvocationFailed,
                                 fmt::format("{} decompression finish failed: {}", labels_.format, failure.text)));
    return Err(context_.report(DLMErrorKind::InvocationFailed,
                               fmt::format("{} decompression failed: {}", labels_.format, failure.text),
                               "Verify data integrity and format"));
  }
  context_.debug_log(LogLevel::Info, fmt::format(" {} decompression complete: {} → {} bytes", labels_.format,
                                                 data.size(), out.size()));
  // `out` is given up here, which is why its size is logged beforehand; nothing may use it
  // afterwards.
  return std::move(out).take();
}

DlmMetadata StreamCompressor::get_metadata() const {
  DlmMetadata metadata;
  // `algorithm_name` is virtual, so the concrete compressor supplies the value.
  metadata.insert_or_assign("algorithm", std::string(algorithm_name()));
  context_.add_identity(metadata);
  return metadata;
}

}  // namespace zelk
