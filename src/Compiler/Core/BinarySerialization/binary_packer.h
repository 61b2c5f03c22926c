// The packer: a resolved syntax tree into a binary image (binary_format.h).
//
// It writes the sections @CONFIG, @ENUMS, @DATA and @SECURITY, each present one as one
// payload; @IMPORTS, @QUICKFUNCS and @DLM never travel in an image. Sections are encoded
// independently (on the oneTBB pool when there are at least two and the log is not
// Verbose), then placed in that fixed order, so an image is the same byte for byte on
// every run, in either mode, on any host.
//
// Failures: a section that fails to encode is reported to the packer's manager; under Halt
// the first such failure is the result, under Continue and Recover the section is left out
// of the image and named in the result's warnings ("Section {} dropped: {}").
//
/// Use: `BinaryPacker packer(manager); SerializationResult r = packer.serialize(script, &namespaces);`
/// One packer per thread; `serialize` never throws and never fails other than in its result.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Common/result.h"
#include "Compiler/AST/qel_script.h"
#include "Compiler/Core/BinarySerialization/binary_format.h"
#include "Compiler/Core/SectionAnalyzers/semantic_types.h"
#include "ErrorManager/error_manager.h"

namespace zelk {

struct SerializationResult {
  /// The image; empty on failure.
  std::vector<std::uint8_t> data;
  /// On failure: the one display text of the error.
  std::vector<std::string> errors;
  /// Sections left out under Continue or Recover, one text each.
  std::vector<std::string> warnings;
  std::chrono::nanoseconds elapsed{0};
  std::map<std::string, std::uint64_t> type_counts;
  std::map<std::string, std::uint64_t> section_sizes;
  std::uint64_t section_count = 0;
  std::uint64_t values_written = 0;
  std::uint64_t total_bytes = 0;
  /// A rough size guess from the entry counts; only reported.
  std::uint64_t estimated_size = 0;
  std::uint64_t output_size = 0;
  /// 1 - output_size / estimated_size (0 when the estimate is 0).
  double size_ratio = 0;
  bool success = false;
};

/// One encoded section payload and what encoding it counted.
struct EncodedSection {
  std::vector<std::uint8_t> payload;
  TypeCounts type_counts;
  /// Payload length under the section label ("@DATA").
  std::map<std::string, std::uint64_t> section_sizes;
  std::uint64_t values_written = 0;
};

/// The packer's record; the unpacker uses one as its working context too. Statistics
/// accumulate across `serialize` calls; `section_count` and `total_bytes` describe the last
/// image.
class BinaryPacker {
 public:
  /// Reads the manager's debug mode: `verbose` (not Off) gates the Info lines, `detailed`
  /// (Verbose) the Debug lines and forces sequential section encoding.
  explicit BinaryPacker(SharedErrorManager error_manager);

  /// Packs `script`. `imported` (may be null) holds the namespaces the analysis registered
  /// for the script's imports; `ns.Enum.Value` values take their numbers from there.
  SerializationResult serialize(const QelScript& script, const NamespaceMap* imported = nullptr);

  /// One section payload: ids 1 to 4 (CONFIG, ENUMS, DATA, SECURITY); any other id gives an
  /// empty payload. Fails with the section's error; runs on any thread, with a fresh
  /// manager of its own for its reports.
  static Result<EncodedSection, BinarySerializationError> encode_section(std::uint32_t id, const QelScript& script,
                                                                         const NamespaceMap* imported = nullptr);

  /// 100, +200 with @CONFIG, +100 per enum declaration, +150 per DATA entry, +100 with
  /// @SECURITY.
  static std::uint64_t estimate_size(const QelScript& script);

  const SharedErrorManager& error_manager() const { return error_manager_; }
  bool verbose() const { return verbose_; }
  bool detailed() const { return detailed_; }

  TypeCounts type_counts;
  std::map<std::string, std::uint64_t> section_sizes;
  std::uint64_t section_count = 0;
  std::uint64_t values_written = 0;
  std::uint64_t total_bytes = 0;

 private:
  SharedErrorManager error_manager_;
  bool verbose_ = false;
  bool detailed_ = false;
};

}  // namespace zelk
