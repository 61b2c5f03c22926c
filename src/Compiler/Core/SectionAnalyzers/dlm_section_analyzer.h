// The DLM checks: duplicate modules (type + subtype), unknown module types, subtypes that do
// not belong to their type, a compressor placed after the encryptor, weak encryption.
//
// Errors are SemanticDiagnostics of section "DLM", also reported to the context's error
// manager as semantic errors; warnings are only appended (and logged under debug). Errors
// never stop the whole analysis; in Halt mode they cut this section short.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Compiler/Core/SectionAnalyzers/semantic_types.h"

namespace zelk {

class DLMSectionAnalyzer {
 public:
  /// Checks `section`; returns the "DLM" result (success = no errors).
  static SectionAnalysisResult analyze(const SectionAnalyzerContext& ctx, const DLMSection& section);

  /// Appends the error and reports it to the context's manager as a semantic error of `kind`.
  static void push_error(const SectionAnalyzerContext& ctx, SectionAnalysisResult& result, std::string code,
                         std::string name, std::string message, std::string suggestion,
                         std::optional<Position> position, SemanticErrorKind kind);
  /// Appends the warning; logs it at Warning level under debug.
  static void push_warning(const SectionAnalyzerContext& ctx, SectionAnalysisResult& result, std::string code,
                           std::string message, std::optional<Position> position);
};

}  // namespace zelk
