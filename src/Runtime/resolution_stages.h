// The two compile stages between semantic analysis and array homogenisation, behind the
// entry points the compile pipeline calls: AST enhancement (parameter defaults and the
// qualified identifiers of QuickFunction bodies, ast_enhancer.h) and value resolution (the
// DATA values that need computing, value_resolver.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Compiler/AST/qel_script.h"
#include "Compiler/Core/SectionAnalyzers/semantic_types.h"
#include "Compiler/Core/ValueResolution/value_resolver.h"
#include "ErrorManager/error_manager.h"
#include "ErrorManager/error_settings.h"

namespace zelk {

/// The flags and services both stages receive.
struct StageContext {
  const ErrorManagerSettings& settings;
  SharedErrorManager error_manager;
  bool debug = false;
  bool verbose = false;
};

struct EnhancementOutcome {
  /// The tree to continue with, also when issues were found.
  QelScript script;
  std::size_t enhancements_applied = 0;
  std::size_t issues = 0;
  bool success = true;
};

/// Enhances `script` with what the analysis resolved.
EnhancementOutcome run_ast_enhancement(QelScript script, const SemanticAnalysisResult& analysis,
                                       const StageContext& context);

struct ResolutionOutcome {
  bool success = false;
  std::size_t calls_resolved = 0;
  /// The resolved tree; may be absent.
  std::optional<QelScript> script;
  std::vector<std::string> errors;
};

/// Resolves the DATA values of `script` with the symbols of the analysis.
ResolutionOutcome run_value_resolution(QelScript script, const SymbolTable& symbols, const StageContext& context,
                                       std::chrono::steady_clock::time_point started);

/// The same, computing `literal_calls` first (see `ValueResolverOptions::literal_calls`);
/// where one of them spends the evaluation budget, `spent_apart` says so.
ResolutionOutcome run_value_resolution_with(QelScript script, const SymbolTable& symbols, const StageContext& context,
                                            std::chrono::steady_clock::time_point started,
                                            LiteralCalls* literal_calls,
                                            std::optional<BudgetSpentApart>* spent_apart = nullptr);

/// `run_value_resolution` after a compile that computed calls apart found `spent` spending
/// the budget: that call fails as it did there, without running again.
ResolutionOutcome run_value_resolution_after(QelScript script, const SymbolTable& symbols,
                                             const StageContext& context,
                                             std::chrono::steady_clock::time_point started,
                                             const BudgetSpentApart& spent);

/// The two stages a compile runs; the defaults are the functions above. Tests put their own
/// in place to drive the pipeline's handling of every outcome.
struct CompileStages {
  std::function<EnhancementOutcome(QelScript, const SemanticAnalysisResult&, const StageContext&)> enhance =
      run_ast_enhancement;
  std::function<ResolutionOutcome(QelScript, const SymbolTable&, const StageContext&,
                                  std::chrono::steady_clock::time_point)>
      resolve = run_value_resolution;
  /// Where a road that computes calls apart from the tree says that one of them spent the
  /// evaluation budget (none: nobody asks).
  std::optional<BudgetSpentApart>* spent_apart = nullptr;
};

}  // namespace zelk
