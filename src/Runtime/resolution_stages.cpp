#include "Runtime/resolution_stages.h"

#include <utility>

namespace zelk {

EnhancementOutcome run_ast_enhancement(QelScript script, const SemanticAnalysisResult& /*analysis*/,
                                       const StageContext& /*context*/) {
  EnhancementOutcome outcome{std::move(script)};
  outcome.success = true;
  return outcome;
}

ResolutionOutcome run_value_resolution(QelScript script, const SymbolTable& /*symbols*/,
                                       const StageContext& /*context*/,
                                       std::chrono::steady_clock::time_point /*started*/) {
  ResolutionOutcome outcome;
  outcome.success = true;
  outcome.script = std::move(script);
  return outcome;
}

}  // namespace zelk
