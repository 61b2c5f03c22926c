// The general semantic analysis of one parsed script: gates the sections by language version
// and feature, runs the section checks in a fixed order (version, IMPORTS, import
// resolution, ENUMS, enum registration, QUICKFUNCS, DLM, DATA, SECURITY), fills the symbol
// table and publishes the script's enums to the enum registry.
//
// Findings never travel as failures: every one is a diagnostic or warning in the returned
// result, or a log line. Under Halt the run stops at the first stop check that finds errors
// and returns what it has, with `success` false.
//
/// Use: `GeneralSemanticAnalyzer a(script, settings, manager, GeneralSemanticAnalyzer::pipeline_options(settings));`
///      `SemanticAnalysisResult r = std::move(a).analyze();`
/// `script` and `settings` are borrowed for the analyzer's lifetime. One run per analyzer,
/// on the calling thread.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "Compiler/AST/qel_script.h"
#include "Compiler/Core/SectionAnalyzers/semantic_types.h"
#include "Compiler/ImportsResolution/import_keys.h"
#include "ErrorManager/error_manager.h"

namespace zelk {

class GeneralSemanticAnalyzer {
 public:
  struct Options {
    bool skip_version_check = false;
    bool imports_enabled = true;
    bool enums_enabled = true;
    bool quickfuncs_enabled = true;
    /// Section checks and the resolver log through the run's manager; else through the
    /// process-wide one.
    bool propagate_error_manager = true;
    /// Leave the enum registry alone (analyses of imported files).
    bool skip_enum_registration = false;
    /// Build the DATA variables and indexes (see SectionAnalyzerContext::data_products).
    bool data_products = true;
    /// Imported files read already, handed to the imports resolution (borrowed).
    const ImportTexts* import_texts = nullptr;
  };

  /// The options of a compiled source: feature flags from `settings.features`.
  static Options pipeline_options(const ErrorManagerSettings& settings);
  /// The options of an imported file: the same flags, errors propagate, no registration.
  static Options import_options(const ErrorManagerSettings& settings);

  /// `seed`: the namespaces known so far (an imported file's own imports).
  GeneralSemanticAnalyzer(const QelScript& script, const ErrorManagerSettings& settings,
                          SharedErrorManager error_manager, Options options, SymbolTable seed = {});

  /// Runs every step; consumes the analyzer.
  SemanticAnalysisResult analyze() &&;

  /// The table the run fills (the imports resolver registers namespaces in it).
  SymbolTable& symbol_table() { return symbol_table_; }
  const ErrorManagerSettings& settings() const { return settings_; }

  /// Copies the section's errors and warnings into the run's lists, then stores it.
  static void record_section_result(SemanticAnalysisResult& result, std::string key, SectionAnalysisResult section);

 private:
  SectionAnalyzerContext context() const;
  /// True when the run must stop now (errors exist and the mode is Halt).
  bool stop_check() const;
  void append_feature_error(std::string_view section, std::string_view feature);
  SemanticAnalysisResult finish();

  bool check_imports();
  bool resolve_imports();
  bool check_enums();
  bool check_quickfuncs();

  SymbolTable symbol_table_;
  SemanticAnalysisResult result_;
  std::chrono::steady_clock::time_point started_;
  const QelScript& script_;
  const ErrorManagerSettings& settings_;
  SharedErrorManager error_manager_;
  bool debug_ = false;
  Options options_;
};

}  // namespace zelk
