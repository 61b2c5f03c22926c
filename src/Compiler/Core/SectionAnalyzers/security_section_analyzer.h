// The SECURITY review: warns about everything the data lifecycle pipeline would have to
// replace by a default or would run with weak protection (missing or unknown modes,
// algorithms and key derivation, plaintext keys, KDF parameters below their minimums,
// backup counts out of range). Its errors are what the build could not carry out as written
// (`security_refusals`); it never changes the script.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Compiler/Core/SectionAnalyzers/semantic_types.h"

namespace zelk {

class SecuritySectionAnalyzer {
 public:
  /// Recommended minimums of the password-mode key derivation.
  static constexpr std::int64_t kMinKdfMemory = 65536;
  static constexpr std::int64_t kMinKdfIterations = 3;
  static constexpr std::int64_t kMinKdfParallelism = 4;
  /// Key-file backups the keystore keeps at most (and 0 for none).
  static constexpr std::int64_t kMaxBackupCount = 10;

  /// Reviews `section` of a script whose DLM section is `dlm` (null without one); returns the
  /// "SECURITY" result, successful when nothing was refused.
  static SectionAnalysisResult analyze(const SectionAnalyzerContext& ctx, const SecuritySection& section,
                                       const DLMSection* dlm = nullptr);

  /// Appends the warning and logs it at Warning level, at every debug mode.
  static void push_warning(const SectionAnalyzerContext& ctx, SectionAnalysisResult& result, std::string code,
                           std::string message, std::optional<Position> position);
};

}  // namespace zelk
