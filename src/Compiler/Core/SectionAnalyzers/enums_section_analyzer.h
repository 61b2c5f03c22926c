// The ENUMS checks: enum and field names, duplicates (ignoring ASCII case), duplicate
// values, implicit numbering; the enums that pass go into the symbol table. Also the
// publication of a script's enums (and those of its namespaces) to the enum registry.
//
// Every error is a SemanticDiagnostic of section "ENUMS" and is also reported to the
// context's error manager as a semantic error, so it sets that manager's has-errors flag.
// In Halt mode the first error ends the section (nothing is added to the symbol table).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "Compiler/Core/SectionAnalyzers/semantic_types.h"

namespace zelk {

class EnumsSectionAnalyzer {
 public:
  /// Implicit values are signed 32-bit: a field without an explicit value after one holding
  /// this value has no value left and is reported (ENUM006).
  static constexpr std::int64_t kMaxEnumValue = 2147483647;

  /// Checks `section` and fills `symbols.enums`; returns the "ENUMS" result (success = no
  /// errors).
  static SectionAnalysisResult analyze(const SectionAnalyzerContext& ctx, const EnumsSection& section,
                                       SymbolTable& symbols);

  /// Appends the error to `result` and reports it to the context's manager as a semantic
  /// error of `kind` (line and column 0 without a position). `earlier`: where a repeated
  /// name was first defined.
  static void push_error(const SectionAnalyzerContext& ctx, SectionAnalysisResult& result, std::string code,
                         std::string name, std::string message, std::string suggestion,
                         std::optional<Position> position, SemanticErrorKind kind,
                         std::optional<Position> earlier = std::nullopt);

  /// Empties the enum registry, then registers every local enum under its name and every
  /// enum of every namespace as "{namespace}.{enum}". Returns (local, imported) counts.
  static std::pair<std::size_t, std::size_t> register_enums(const SymbolTable& symbols);
};

}  // namespace zelk
