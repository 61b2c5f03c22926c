// The QUICKFUNCS step of semantic analysis: checks the QuickFunction declarations of one
// script before any of them runs.
//
// Four phases: duplicate names; registration of every signature in the symbol table (so
// bodies may call functions declared later); the checks of each declaration (name, return
// type, parameters, scopes, body size, body statements, return paths, unused variables);
// the call graph (QelScript has no recursion: any call cycle, direct or indirect, fails,
// and so does a call of a function nobody declares). Every finding is a diagnostic of the
// returned "QUICKFUNCS" result; the call-graph findings are also reported to the error
// manager. Under ErrorHandlingMode::Halt the analysis stops at the first error.
//
// Output never depends on hash order: the call graph lists names in ascending order.
// Not shared between threads; holds no state between calls.
#pragma once

#include <cstddef>
#include <vector>

#include "Compiler/AST/qel_script.h"
#include "Compiler/Core/SectionAnalyzers/semantic_types.h"

namespace zelk {

class QuickFuncsSectionAnalyzer {
 public:
  /// More parameters than this is a design problem, not a function (QFUNC004).
  static constexpr std::size_t kMaxParameters = 100;
  /// More body statements than this belongs in several functions (QFUNC012).
  static constexpr std::size_t kMaxBodyStatements = 1000;

  /// Checks `functions` (in source order), registers their signatures in `symbols`, and
  /// returns the "QUICKFUNCS" result (success = no errors).
  static SectionAnalysisResult analyze(const SectionAnalyzerContext& ctx, const std::vector<QuickFunctionDecl>& functions,
                                       SymbolTable& symbols);
};

}  // namespace zelk
