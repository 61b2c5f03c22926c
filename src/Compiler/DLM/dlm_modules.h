// The three interfaces behind which every data lifecycle module sits: compressors,
// encryptors and auditors. The pipelines know modules only through these; the
// implementations live in Compressor/, Encryptor/ and Auditor/.
//
// Every operation runs on the caller's thread and reports failure as a Result with a message
// text; none throws. Buffers passed in are only read; returned buffers are new and owned by
// the caller. `name` lives as long as the module; `algorithm_name` returns a constant.
//
// Thread-safety: a module object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Common/result.h"
#include "Compiler/AST/qel_script.h"
#include "Compiler/DLM/dlm_context.h"

namespace zelk {

/// Decompression never produces more than this: a stream that expands beyond it (a
/// decompression bomb) fails instead of exhausting memory. Far above any compiled script.
inline constexpr std::uint64_t kMaxDecompressedBytes = 256ULL << 20;

/// What a decryption that cannot tell a wrong password or key from damaged data says.
inline constexpr std::string_view kDecryptionFailed = "Decryption failed — invalid password or corrupted data";

class DCompressor {
 public:
  virtual ~DCompressor() = default;

  /// The context name, such as "DCompressor.gzip".
  virtual std::string_view name() const = 0;
  /// "gzip", "bzip2" or "lzma".
  virtual std::string_view algorithm_name() const = 0;
  /// Takes settings from a metadata map (gzip: "compression_level"); the others ignore it.
  virtual void initialize(DlmMetadata metadata) = 0;
  /// The whole compressed stream of `data`; empty input fails, and so does input larger
  /// than kMaxDecompressedBytes, which `decompress` would refuse to read back.
  virtual Result<std::vector<std::uint8_t>> compress(std::span<const std::uint8_t> data) = 0;
  /// The bytes of one whole stream. `original_size` is the size recorded when it was
  /// written (0 when unknown): output beyond it, or beyond kMaxDecompressedBytes, fails, as
  /// do truncated streams and bytes after the end of the stream.
  virtual Result<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> data,
                                                       std::uint64_t original_size = 0) = 0;
  /// Always succeeds.
  virtual Status validate() const = 0;
  /// "algorithm", "module_name", "priority", and the module's own entries.
  virtual DlmMetadata get_metadata() const = 0;
  virtual std::uint32_t priority() const = 0;
};

class DEncryptor {
 public:
  virtual ~DEncryptor() = default;

  /// The context name, such as "DEncryptor.aes256".
  virtual std::string_view name() const = 0;
  /// "xor", "aes128-gcm", "aes256-gcm" or "chacha20-poly1305".
  virtual std::string_view algorithm_name() const = 0;
  /// An empty map: a fresh random key (keyfile mode). A key file's encryption entries: the
  /// stored key, or the stored derivation parameters for a later `set_password`.
  virtual void initialize(DlmMetadata metadata) = 0;
  /// Derives or sets the key from `password`.
  virtual Status set_password(std::string_view password) = 0;
  /// The complete payload as written to an encrypted data file.
  virtual Result<std::vector<std::uint8_t>> encrypt(std::span<const std::uint8_t> data) = 0;
  /// The plain bytes of such a payload; nothing of them when it does not authenticate.
  virtual Result<std::vector<std::uint8_t>> decrypt(std::span<const std::uint8_t> data) = 0;
  /// Fails when the module was given no SECURITY section (built from a key file).
  virtual Status validate() const = 0;
  /// Everything a key file records about the encryption.
  virtual DlmMetadata get_metadata() const = 0;
  virtual std::uint32_t priority() const = 0;
};

/// What a started audit tells its caller.
struct AuditStartInfo {
  std::string audit_file;
  std::string compilation_id;
  std::vector<std::string> warnings;
  bool success = true;
};

class DAuditor {
 public:
  virtual ~DAuditor() = default;

  virtual std::string_view name() const = 0;
  virtual void initialize(DlmMetadata metadata) = 0;
  /// Called once before the first stage with the resolved script and the packed data.
  virtual Result<AuditStartInfo> start_audit(const QelScript& script, std::span<const std::uint8_t> data) = 0;
  /// One successful stage ("Compressed with gzip", ...).
  virtual void log_step(std::string_view module, std::string_view details, std::uint64_t input_size,
                        std::uint64_t output_size, double duration_ms) = 0;
  /// A decryption attempt of the reverse pipeline.
  virtual void log_result(bool success, std::string_view details, std::uint64_t input_size,
                          std::uint64_t output_size, double duration_ms) = 0;
  /// A stage or decryption failed: the entry is written with status "FAILED" and `error` in
  /// its summary.
  virtual void record_failure(std::string_view error) = 0;
  /// Writes the audit; fails without a successful `start_audit`.
  virtual Status finalize_audit() = 0;
  virtual Status validate() const = 0;
  virtual DlmMetadata get_metadata() const = 0;
  virtual std::uint32_t priority() const = 0;
};

}  // namespace zelk
