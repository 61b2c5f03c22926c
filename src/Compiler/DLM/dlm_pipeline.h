// The two DLM executors.
//
// `DLMPipelineExecutor` (forward) runs the modules of a script's DLM section over the packed
// binary: it builds the modules, checks the completed SECURITY section, sets up the key
// (a fresh random key, or one derived from ZELK_DLM_PASSWORD in password mode), lets an
// auditor watch the run, compresses, encrypts, and writes "{stem}.zelk.enc" with its key
// file "{stem}.zelk.key" into the output folder.
//
// The two files are written as one pair: each goes to a fresh temporary name in the output
// folder (created exclusively, mode 0600), is flushed to disk, gets its final mode (key 0400,
// data 0444) and only then replaces the old file by rename, key first; when the data rename
// fails the old key comes back. So a crash, a full disk or an unwritable folder leaves the
// previous pair readable, no other user ever sees a key file, and a rebuild over read-only
// outputs works. Failing to produce either file fails the run. The renames of one pair run
// under an advisory lock on the output folder, so concurrent builds of one source never
// leave one build's key beside another's data.
//
// An auditor named in the DLM section is started before the first stage and finalized after
// the outputs are written, so its entry says whether the run failed and why; the key file
// then names the auditor.
//
// `DLMReverseExecutor` undoes the forward run for an encrypted load: from a parsed key file
// it builds the decryptor and the decompressor the file names, decrypts and decompresses.
// When the key file names an auditor, every attempt (failed ones included) is appended to
// the audit file beside the data file; nothing else is written.
//
// Both log and report through the process-wide ErrorManager ("[DLMPipelineExecutor]",
// "[DLMReverseExecutor]"), never throw, and return a result with `success`, `errors` and
// `warnings`. An executor serves one `execute` call on one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Common/result.h"
#include "Compiler/AST/qel_script.h"
#include "Compiler/Core/BinarySerialization/binary_format.h"
#include "Compiler/DLM/KeyManagement/key_file.h"
#include "Compiler/DLM/dlm_file_io.h"
#include "Compiler/DLM/dlm_modules.h"
#include "Compiler/DLM/dlm_secrets.h"

namespace zelk {

/// The largest encrypted file the reader reads into memory: an image of at most
/// `kMaxImageBytes`, grown by a compressor's framing of incompressible data (well under 1%)
/// and the cipher's nonce and tag. The writer refuses to write a larger one.
inline constexpr std::uint64_t kMaxEncryptedFileBytes = kMaxImageBytes + (kMaxImageBytes >> 6);

/// The environment variable that supplies the password of a password-mode run.
inline constexpr const char* kDlmPasswordVariable = "ZELK_DLM_PASSWORD";

struct DLMPipelineResult {
  std::vector<std::uint8_t> output_data;
  std::vector<std::string> modules_executed;
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  std::optional<std::string> encrypted_file;
  std::optional<std::string> key_file;
  std::optional<std::string> audit_file;
  /// The key text, set whenever it was built.
  std::optional<std::string> key_content;
  std::chrono::nanoseconds duration{0};
  /// "compressor" and "encryptor": the metadata of the modules whose stage succeeded.
  std::map<std::string, DlmMetadata> statistics;
  std::uint64_t original_size = 0;
  std::uint64_t final_size = 0;
  double size_ratio = 0;
  bool success = false;
};

class DLMPipelineExecutor {
 public:
  /// Reads ZELK_DLM_PASSWORD once (absent when unset or not valid UTF-8; empty counts as set).
  DLMPipelineExecutor(std::string source_path, std::string output_dir);

  /// Runs the DLM section of `script` over `data`. The SECURITY section of `script` is
  /// replaced by its completed form.
  DLMPipelineResult execute(QelScript& script, std::vector<std::uint8_t> data);

  /// The auditor a DAuditor entry names, built for this run.
  Result<std::unique_ptr<DAuditor>> build_auditor(std::optional<DLMSubtype> subtype, const QelScript& script) const;

 private:
  std::string source_path_;
  std::string output_dir_;
  std::optional<SecretText> password_;
  SharedErrorManager error_manager_;
};

struct DLMReverseResult {
  std::vector<std::uint8_t> output_data;
  std::vector<std::string> modules_executed;
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  std::chrono::nanoseconds duration{0};
  std::map<std::string, DlmMetadata> statistics;
  std::uint64_t input_size = 0;
  std::uint64_t output_size = 0;
  bool success = false;
};

class DLMReverseExecutor {
 public:
  DLMReverseExecutor(std::string encrypted_path, std::string key_path, std::optional<SecretText> password);

  DLMReverseResult execute(std::vector<std::uint8_t> payload, const KeyFile& key_file);

  /// The source an audited run was built from: the data file's folder joined with its name
  /// less one ".enc" and then one ".zelk", plus ".zelk" (out/data.zelk.enc -> out/data.zelk).
  std::string derived_source_path() const;
  /// The folder of the data file, "." when it has none.
  std::string audit_folder() const;
  /// The auditor that records the decryption attempts of a data file whose key file lists an
  /// auditor among its modules: a DIY audit of the derived source in the data file's folder.
  std::unique_ptr<DAuditor> build_auditor(const KeyFile& key_file) const;

 private:
  std::string encrypted_path_;
  std::string key_path_;
  std::optional<SecretText> password_;
  SharedErrorManager error_manager_;
};

/// The key-file encryption part as the metadata map a decryptor's `initialize` takes.
DlmMetadata encryption_metadata(const KeyFileEncryption& encryption);

}  // namespace zelk
