/*
 * Adapts the AST enhancer and the value resolver to the outcome structs the compile pipeline
 * reads. The tree is moved into each stage and handed back in its outcome, so a caller continues
 * with the returned script and not the one it passed in. The value resolution entry points differ
 * only in the options they fill in before sharing one helper.
 */
#include "Runtime/resolution_stages.h"

#include <utility>

#include "Compiler/Core/SectionEnhancers/ast_enhancer.h"
#include "Compiler/Core/ValueResolution/value_resolver.h"

namespace zelk {

EnhancementOutcome run_ast_enhancement(QelScript script, const SemanticAnalysisResult& analysis,
                                       const StageContext& context) {
  AstEnhancer enhancer(context.settings, context.error_manager, context.debug, context.verbose,
                       /*log_to_caller=*/true);
  // Enhancing consumes the enhancer, which is built for this one call and not used again.
  EnhancementResult enhanced = std::move(enhancer).enhance(std::move(script), analysis);
  EnhancementOutcome outcome{std::move(enhanced.script)};
  outcome.enhancements_applied = enhanced.enhancements_applied;
  // Only the number of errors leaves this stage; their texts stay behind in `enhanced`.
  outcome.issues = enhanced.errors.size();
  outcome.success = enhanced.success;
  return outcome;
}

ResolutionOutcome run_value_resolution(QelScript script, const SymbolTable& symbols, const StageContext& context,
                                       std::chrono::steady_clock::time_point started) {
  // The braces pass a null `literal_calls`, and `spent_apart` keeps its null default.
  return run_value_resolution_with(std::move(script), symbols, context, started, {});
}

namespace {

// Script and errors are carried over whatever `success` says, so a failed run still hands back
// what the resolver returned.
ResolutionOutcome resolved_with(QelScript script, const SymbolTable& symbols, const StageContext& context,
                                std::chrono::steady_clock::time_point started, const ValueResolverOptions& options) {
  ResolutionResult resolved = resolve_values(std::move(script), symbols, context.error_manager, options, started);
  ResolutionOutcome outcome;
  outcome.success = resolved.success;
  outcome.calls_resolved = resolved.resolved_count;
  outcome.script = std::move(resolved.script);
  outcome.errors = std::move(resolved.errors);
  return outcome;
}

}  // namespace

ResolutionOutcome run_value_resolution_with(QelScript script, const SymbolTable& symbols, const StageContext& context,
                                            std::chrono::steady_clock::time_point started,
                                            LiteralCalls* literal_calls,
                                            std::optional<BudgetSpentApart>* spent_apart) {
  ValueResolverOptions options{context.debug, context.verbose, literal_calls};
  options.spent_apart_out = spent_apart;
  return resolved_with(std::move(script), symbols, context, started, options);
}

ResolutionOutcome run_value_resolution_after(QelScript script, const SymbolTable& symbols,
                                             const StageContext& context,
                                             std::chrono::steady_clock::time_point started,
                                             const BudgetSpentApart& spent) {
  ValueResolverOptions options{context.debug, context.verbose};
  // Stores the address of the caller's object, which must stay alive until the resolver returns.
  options.spent_apart = &spent;
  return resolved_with(std::move(script), symbols, context, started, options);
}

}  // namespace zelk
