// AstEnhancer: the pass between semantic analysis and value resolution (and the last step
// of processing an imported file). It touches only QUICKFUNCS: a typed parameter without a
// default gets the default of its type, and every dotted name of a function body
// (`QualifiedIdentifier`) becomes the node its classification by the QUICKFUNCS analysis
// calls for (enum access, imported call, static or instance method call, property access).
// Dotted names of parameter defaults are classified the same way; a dotted name written as
// a value (an object property's value, a case label) becomes an enum value in every body.
//
// A Date or Timestamp parameter gets no default: a default taken from the clock would make
// the same source load differently from run to run; leaving it out makes a call without
// that argument a parameter-count error.
//
// The pass never fails and never changes its input; it returns a new tree. Its walks follow
// the syntax tree, whose depth every builder keeps within kMaxAstDepth.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Compiler/AST/qel_script.h"
#include "Compiler/Core/SectionAnalyzers/semantic_types.h"
#include "ErrorManager/error_manager.h"
#include "ErrorManager/error_settings.h"

namespace zelk {

/// What the pass did to one section.
struct SectionEnhancement {
  std::string section;
  /// "parameter_defaults", "qualified_identifier_resolution".
  std::vector<std::string> kinds;
  std::size_t parameter_defaults = 0;
};

struct EnhancementResult {
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  QelScript script;
  std::chrono::nanoseconds duration{0};
  std::map<std::string, SectionEnhancement> sections;
  std::size_t enhancements_applied = 0;
  /// Set when `errors` is empty (the pass records none).
  bool success = false;
};

/// The default literal a parameter of `type` receives, or none (Date and Timestamp).
std::optional<AstValue> synthetic_default(const DataType& type, Position position);

/// Rewrites the dotted names of function bodies by their recorded classification.
class QualifiedIdentifierResolver {
 public:
  /// `resolutions` keyed by `resolution_key`; must outlive the resolver. Without
  /// `rewrite_names` dotted-name expressions stay as they are (their arguments are still
  /// walked); a dotted name value (an object member, a `chk:` label) becomes what its
  /// classification calls for, and an enum value when it has none.
  QualifiedIdentifierResolver(const std::unordered_map<std::string, QualifiedIdentifierResolution>& resolutions,
                              SharedErrorManager error_manager, bool debug, bool rewrite_names = true);

  Expression resolve(const Expression& expression) const;
  std::vector<Statement> resolve_statements(const std::vector<Statement>& statements) const;
  AstValue resolve_value(const AstValue& value) const;

  /// In place (what the three above do on a copy).
  void rewrite(Expression& expression, std::size_t depth = 0) const;
  void rewrite(Statement& statement, std::size_t depth = 0) const;
  void rewrite(AstValue& value, std::size_t depth = 0) const;

 private:
  Expression build(Expression::QualifiedIdentifier& q) const;

  const std::unordered_map<std::string, QualifiedIdentifierResolution>& resolutions_;
  SharedErrorManager error_manager_;
  bool debug_;
  bool rewrite_names_;
};

/// The classification of every dotted name in the parameter defaults of `function`: the
/// analysis's own where it recorded one (`recorded`), else the one the analysis gives a
/// dotted name in a body, read against `symbols` (an earlier parameter, a local enum, an
/// import alias, a static object, else a property read). A default is evaluated where the
/// function runs, so `Color.Green` or `lib.one()` there means what it means in the body.
std::unordered_map<std::string, QualifiedIdentifierResolution> classify_default_names(
    const QuickFunctionDecl& function, const std::unordered_map<std::string, QualifiedIdentifierResolution>& recorded,
    const SymbolTable* symbols);

class AstEnhancer {
 public:
  /// `log_to_caller`: per-function lines go to `error_manager` (the compile pipeline) rather
  /// than the process-wide manager (imported files).
  AstEnhancer(const ErrorManagerSettings& settings, SharedErrorManager error_manager, bool debug, bool verbose,
              bool log_to_caller, std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now());

  /// Enhances a copy of `script`.
  EnhancementResult enhance(const QelScript& script, const SemanticAnalysisResult& analysis) &&;
  /// Enhances `script` itself (a DATA-only tree then passes through without a copy).
  EnhancementResult enhance(QelScript&& script, const SemanticAnalysisResult& analysis) &&;

 private:
  const ErrorManagerSettings& settings_;
  SharedErrorManager error_manager_;
  bool debug_;
  bool verbose_;
  bool log_to_caller_;
  std::chrono::steady_clock::time_point started_;
};

}  // namespace zelk
