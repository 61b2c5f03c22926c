// The SECURITY review: warns about everything the data lifecycle pipeline would have to
// replace by a default or would run with weak protection (missing or unknown modes,
// algorithms and key derivation, plaintext keys, KDF parameters below their minimums,
// backup counts out of range). It produces warnings only and never changes the script.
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

  /// Reviews `section`; returns the "SECURITY" result (always successful: warnings only).
  static SectionAnalysisResult analyze(const SectionAnalyzerContext& ctx, const SecuritySection& section);

  /// Appends the warning; logs it at Warning level under debug.
  static void push_warning(const SectionAnalyzerContext& ctx, SectionAnalysisResult& result, std::string code,
                           std::string message, std::optional<Position> position);
};

}  // namespace zelk
