// What the gzip, bzip2 and xz compressors share: the checks, progress lines, reports and
// output limit around a stream encoder and decoder.
//
// `StreamCompressor` implements every DCompressor operation once; a member supplies its
// stream format through `encode` and `decode`, its labels, and its own metadata entries.
// Decoders write through `CappedOutput`, which refuses to grow past the decompression limit
// before it allocates, so a bomb costs at most the limit in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Common/interruption.h"
#include "Compiler/DLM/dlm_modules.h"

namespace zelk {

/// Where a stream codec failed, which decides the message: "{label} compression failed",
/// "... compression finish failed", "... decompression failed" or "... decompression finish
/// failed".
enum class CodecStage : std::uint8_t { Input, Finish };

struct CodecFailure {
  CodecStage stage = CodecStage::Input;
  std::string text;
};

using CodecResult = Result<std::vector<std::uint8_t>, CodecFailure>;

/// Encoders take their input in pieces of this size and ask between two pieces whether to
/// stop (interruption.h): at the slowest setting a piece takes a few hundredths of a second,
/// the whole input of a large build several seconds.
inline constexpr std::size_t kEncodePiece = 64 * 1024;

/// The failure of an encoder stopped by a request to stop.
inline CodecFailure interrupted_encoding() { return CodecFailure{CodecStage::Input, std::string(kInterruptedText)}; }

/// The growing output of a decoder, bounded by a byte limit.
class CappedOutput {
 public:
  /// Decoders hand their output over in pieces of this size.
  static constexpr std::size_t kChunk = 64 * 1024;

  /// `limit`: the most bytes accepted; `expected`: a size worth reserving up front (0: none).
  CappedOutput(std::uint64_t limit, std::uint64_t expected);

  /// Space for the decoder's next piece.
  std::uint8_t* scratch() { return scratch_.data(); }
  /// Appends the first `size` bytes of the scratch space; false when that would pass the
  /// limit (nothing is appended then).
  bool commit(std::size_t size);
  std::uint64_t size() const { return bytes_.size(); }
  std::uint64_t limit() const { return limit_; }
  /// "output exceeds {limit} bytes".
  CodecFailure over_limit() const;
  std::vector<std::uint8_t> take() && { return std::move(bytes_); }

 private:
  std::uint64_t limit_;
  std::vector<std::uint8_t> bytes_;
  std::vector<std::uint8_t> scratch_;
};

/// The byte limit of one decompression: kMaxDecompressedBytes, or `original_size` when
/// that is smaller and not 0.
std::uint64_t decompression_limit(std::uint64_t original_size);

class StreamCompressor : public DCompressor {
 public:
  std::string_view name() const final { return context_.name; }
  std::uint32_t priority() const final { return context_.priority; }
  Status validate() const final { return {}; }
  Result<std::vector<std::uint8_t>> compress(std::span<const std::uint8_t> data) final;
  Result<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> data,
                                               std::uint64_t original_size = 0) final;
  DlmMetadata get_metadata() const override;

 protected:
  struct Labels {
    std::string_view module_name;  // "DCompressor.gzip"
    std::string_view format;       // "GZIP": the messages' prefix
    std::string_view progress;     // "GZIP", "LZMA/XZ": the progress lines' format name
    std::string_view slow_warning; // logged before compressing; empty for none
  };
  explicit StreamCompressor(const Labels& labels);

  /// The whole stream of non-empty `data`.
  virtual CodecResult encode(std::span<const std::uint8_t> data) = 0;
  /// The bytes of one whole stream of non-empty `data`, into `out`; a stream that ends early
  /// fails at stage Finish (gzip, bzip2) or Input (xz), bytes after its end at stage Input.
  virtual Result<void, CodecFailure> decode(std::span<const std::uint8_t> data, CappedOutput& out) = 0;

  DlmContext context_;

 private:
  Labels labels_;
};

}  // namespace zelk
