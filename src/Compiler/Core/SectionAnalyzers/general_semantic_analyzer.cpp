/*
 * Runs the checks of one script in sequence and gathers what they find into a single
 * SemanticAnalysisResult. analyze() drives it: the step helpers append to result_ and return false
 * when the run must end, and finish() then seals whatever has been gathered. symbol_table_ links
 * the steps, since import resolution and the enum checks work on it before enum registration,
 * QUICKFUNCS and DATA receive it. finish() moves the table and the result out and drops the error
 * manager, so an analyzer is spent after one run.
 */
#include "Compiler/Core/SectionAnalyzers/general_semantic_analyzer.h"

#include <fmt/format.h>

#include "Compiler/Core/SectionAnalyzers/data_section_analyzer.h"
#include "Compiler/Core/SectionAnalyzers/dlm_section_analyzer.h"
#include "Compiler/Core/SectionAnalyzers/enums_section_analyzer.h"
#include "Compiler/Core/SectionAnalyzers/imports_analyzer.h"
#include "Compiler/Core/SectionAnalyzers/quickfuncs_section_analyzer.h"
#include "Compiler/Core/SectionAnalyzers/security_section_analyzer.h"
#include "Compiler/ImportsResolution/imports_resolver.h"
#include "Compiler/VersionControl/version_constraints.h"
#include "Compiler/VersionControl/version_manager.h"

namespace zelk {

namespace {

// The answer matters to a script without a SECURITY section: analyze() then reports SEM0002 if a
// DLM entry is a DEncryptor. A script without a DLM section gives false.
bool has_dencryptor(const QelScript& script) {
  if (!script.dlm) return false;
  for (const auto& m : script.dlm->entries)
    if (m.module_type == DLMModuleType::DEncryptor) return true;
  return false;
}

}  // namespace

GeneralSemanticAnalyzer::Options GeneralSemanticAnalyzer::pipeline_options(const ErrorManagerSettings& settings) {
  Options o;
  // Advanced mode turns on all three gated sections by itself; otherwise each needs its own name
  // in the features. With just "enums" listed, a QUICKFUNCS section is reported as a feature error
  // instead of being checked.
  const bool advanced = has_advanced_feature(settings.features);
  o.imports_enabled = advanced || has_feature(settings.features, "imports");
  o.enums_enabled = advanced || has_feature(settings.features, "enums");
  o.quickfuncs_enabled = advanced || has_feature(settings.features, "quickfuncs");
  o.propagate_error_manager = true;
  o.skip_enum_registration = false;
  return o;
}

GeneralSemanticAnalyzer::Options GeneralSemanticAnalyzer::import_options(const ErrorManagerSettings& settings) {
  Options o = pipeline_options(settings);
  // register_enums empties the registry before it fills it, so an imported file that registered
  // its own enums would wipe those already published there.
  o.skip_enum_registration = true;
  return o;
}

// The clock starts here, so the reported analysis time also covers any delay between construction
// and analyze(). The seed becomes the working symbol table, and the steps add to it rather than
// start from an empty one.
GeneralSemanticAnalyzer::GeneralSemanticAnalyzer(const QelScript& script, const ErrorManagerSettings& settings,
                                                 SharedErrorManager error_manager, Options options, SymbolTable seed)
    : symbol_table_(std::move(seed)),
      started_(std::chrono::steady_clock::now()),
      script_(script),
      settings_(settings),
      error_manager_(std::move(error_manager)),
      debug_(settings.debug_mode != DebugMode::Off),
      options_(options) {}

void GeneralSemanticAnalyzer::record_section_result(SemanticAnalysisResult& result, std::string key,
                                                    SectionAnalysisResult section) {
  // The lists are copied before the section is moved into the map, because its contents cannot be
  // relied on after the move. A second result under the same key replaces the stored section,
  // while the errors and warnings of both stay in the run's lists.
  result.errors.insert(result.errors.end(), section.errors.begin(), section.errors.end());
  result.warnings.insert(result.warnings.end(), section.warnings.begin(), section.warnings.end());
  result.section_results.insert_or_assign(std::move(key), std::move(section));
}

SectionAnalyzerContext GeneralSemanticAnalyzer::context() const {
  // The manager handed to the checks can differ from error_manager_: without propagation it is the
  // process-wide one. Verbose mode sets both the debug and the verbose flag, since debug holds for
  // every mode but Off.
  return SectionAnalyzerContext{settings_, options_.propagate_error_manager ? error_manager_ : ERROR_MANAGER(),
                                settings_.debug_mode != DebugMode::Off, settings_.debug_mode == DebugMode::Verbose,
                                false, options_.data_products};
}

bool GeneralSemanticAnalyzer::stop_check() const {
  // Looks at the errors of the whole run, not those of the latest step, so callers that stop over
  // their own section also test whether it failed. Outside Halt this is false however many errors
  // exist.
  return !result_.errors.empty() && settings_.error_handling == ErrorHandlingMode::Halt;
}

void GeneralSemanticAnalyzer::append_feature_error(std::string_view section, std::string_view feature) {
  // Goes straight into the result: no section result is stored and nothing is logged here. For
  // "ENUMS" and "enums" the message reads "ENUMS section requires 'enums' feature or advanced
  // mode".
  result_.errors.push_back(SemanticDiagnostic{
      "SEM_FEATURE", "FeatureNotEnabled",
      fmt::format("{} section requires '{}' feature or advanced mode", section, feature), std::string(section),
      fmt::format("Add '{}' to features in CONFIG or enable advanced mode", feature), std::nullopt});
}

SemanticAnalysisResult GeneralSemanticAnalyzer::finish() {
  // Success rests on the error list alone; warnings do not affect it.
  result_.success = result_.errors.empty();
  const auto elapsed = std::chrono::steady_clock::now() - started_;
  result_.analysis_time = elapsed.count() < 0 ? std::chrono::nanoseconds(0)
                                              : std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed);
  result_.symbol_table = std::move(symbol_table_);
  // The pointer is null from here on, so all logging through error_manager_ has to happen before
  // finish() is called.
  error_manager_.reset();
  return std::move(result_);
}

// Step 5. Returns false when the run must stop.
bool GeneralSemanticAnalyzer::check_imports() {
  if (!options_.imports_enabled) {
    append_feature_error("IMPORTS", "imports");
    return !stop_check();
  }
  const SectionAnalyzerContext ctx = context();
  // Read before the checks run, to tell an error flagged earlier from one that belongs to this
  // section.
  const bool flag_before = error_manager_->has_errors();
  ImportsAnalyzer checker(ctx.error_manager, ctx.debug, ctx.verbose, symbol_table_.static_objects());
  // Error-level findings fail the section: a malformed declaration (an empty or repeated
  // alias, a bad hash) must not pass as if it were valid.
  const std::size_t findings = checker.check(script_.imports->entries);
  SectionAnalysisResult section("IMPORTS_SEMANTIC");
  // Both tests matter: without propagation the checks log to the process-wide manager, so the flag
  // on error_manager_ need not show their errors, while the returned count does. An error flagged
  // before this step fails the section as well.
  section.success = !error_manager_->has_errors() && findings == 0;
  const bool failed = !section.success;
  record_section_result(result_, "IMPORTS_SEMANTIC", std::move(section));
  // The findings go to the manager and not into the section's error list, so this summary
  // diagnostic is what makes them visible in the result and to stop_check().
  if (failed && !flag_before) {
    result_.errors.push_back(SemanticDiagnostic{"SEM_IMPORTS_SEM", "ImportsSemantic",
                                                "IMPORTS section semantic validation failed", "IMPORTS", "",
                                                std::nullopt});
  }
  return !(failed && stop_check());
}

// Step 6. Returns false when the run must stop.
bool GeneralSemanticAnalyzer::resolve_imports() {
  if (!options_.imports_enabled) {
    append_feature_error("IMPORTS", "imports");
    return !stop_check();
  }
  const std::string base = ImportsResolver::base_directory(settings_);
  ImportsResolver resolver(symbol_table_, settings_,
                           options_.propagate_error_manager ? error_manager_ : ERROR_MANAGER(),
                           ImportsResolver::import_cache_directory());
  resolver.use_texts(options_.import_texts);
  // The manager may already hold records, so the length is noted first and whatever lies past it
  // counts as new. With 2 records before and 5 after, fresh is 3 and the loop below reads indexes
  // 2 to 4.
  const std::size_t before = resolver.error_manager()->import_errors().size();
  const bool all_resolved = resolver.resolve_all(script_.imports->entries, base);
  std::vector<ImportErrorRecord> records = resolver.error_manager()->import_errors();
  // The min keeps the unsigned subtraction from wrapping if the list has become shorter: with 5
  // before and 3 after, fresh is 0.
  const std::size_t fresh = records.size() - std::min(before, records.size());
  // When everything resolved outside Halt, new records stay on the manager and do not become
  // errors of the result. In Halt they do, and the stop check below then ends the run.
  if (!all_resolved || (fresh > 0 && settings_.error_handling == ErrorHandlingMode::Halt)) {
    // Only this run's records: a process-wide manager may hold earlier runs' records too.
    for (std::size_t i = records.size() - fresh; i < records.size(); ++i) {
      const ImportErrorRecord& r = records[i];
      result_.errors.push_back(SemanticDiagnostic{r.code, std::string(to_string(r.kind)), r.message, "IMPORTS",
                                                  r.suggestion.value_or(""), Position{r.line, r.column}});
    }
  }
  return !stop_check();
}

// Step 7. Returns false when the run must stop.
bool GeneralSemanticAnalyzer::check_enums() {
  if (!options_.enums_enabled) {
    append_feature_error("ENUMS", "enums");
    return !stop_check();
  }
  // The section is dereferenced without a test, because analyze() calls this step only when it is
  // present.
  SectionAnalysisResult section = EnumsSectionAnalyzer::analyze(context(), *script_.enums, symbol_table_);
  const bool failed = !section.success;
  record_section_result(result_, "ENUMS", std::move(section));
  return !(failed && stop_check());
}

// Step 9. Returns false when the run must stop.
bool GeneralSemanticAnalyzer::check_quickfuncs() {
  if (!options_.quickfuncs_enabled) {
    append_feature_error("QUICKFUNCS", "quickfuncs");
    return !stop_check();
  }
  SectionAnalysisResult section =
      QuickFuncsSectionAnalyzer::analyze(context(), script_.quickfuncs->entries, symbol_table_);
  // The counts have to be logged before record_section_result takes the section over, since its
  // lists are moved away there.
  if (debug_) {
    error_manager_->log_debug(fmt::format("Phase 5 complete: success={} errors={} warnings={} qi_resolutions={}",
                                          section.success, section.errors.size(), section.warnings.size(),
                                          section.resolutions.size()));
  }
  const bool failed = !section.success;
  record_section_result(result_, "QUICKFUNCS", std::move(section));
  return !(failed && stop_check());
}

SemanticAnalysisResult GeneralSemanticAnalyzer::analyze() && {
  if (debug_) {
    error_manager_->log_info("Starting General Semantic Analysis v1.0.0");
    error_manager_->log_debug(fmt::format("Error Handling: {} | Compat: {} | Advanced: {} | Propagate EM: {}",
                                          to_string(settings_.error_handling),
                                          to_string(settings_.compatibility_mode),
                                          has_advanced_feature(settings_.features),
                                          options_.propagate_error_manager));
  }
  // The built-in names are built once per process and shared, not rebuilt per load.
  symbol_table_.builtins = &BuiltinSymbols::instance();

  if (!options_.skip_version_check) {
    if (debug_) error_manager_->log_info("Phase 1: version compatibility check");
    VersionCheckResult check = VersionConstraints::check(script_);
    if (!check.is_compatible) {
      for (std::size_t i = 0; i < check.errors.size(); ++i) {
        std::optional<Position> place;
        // The list of places may be shorter than the list of errors, and a line of 0 means no
        // known position; either way the diagnostic goes out without one.
        if (i < check.places.size() && check.places[i].line > 0) place = check.places[i];
        result_.errors.push_back(SemanticDiagnostic{"SEM_VERSION", "VersionCompatibility", std::move(check.errors[i]),
                                                    "VERSION_CHECK",
                                                    "Upgrade compiler version or adjust CONFIG section", place});
      }
      if (stop_check()) return finish();
    }
  }

  // An IMPORTS section without entries counts as absent, so it does not need the feature. ENUMS
  // and QUICKFUNCS are gated as soon as the section exists.
  const bool has_imports = script_.imports && !script_.imports->entries.empty();
  if (has_imports && !check_imports()) return finish();
  // Resolution follows the form checks, so in Halt a malformed declaration can end the run before
  // any import is resolved.
  if (has_imports && !settings_.skip_import_resolution && !resolve_imports()) return finish();
  if (script_.enums && !check_enums()) return finish();

  // Runs even for a script without ENUMS, because imported namespaces may hold enums and those of
  // an earlier script must leave the registry. It reads the table the steps above have filled;
  // when one of them ends the run, the registry stays as it was.
  if (!options_.skip_enum_registration) {
    auto [local, imported] = EnumsSectionAnalyzer::register_enums(symbol_table_);
    if (debug_) {
      error_manager_->log_debug(
          fmt::format("Registered {} local + {} imported enum(s) with builtin system", local, imported));
    }
  }

  if (script_.quickfuncs && !check_quickfuncs()) return finish();

  // No stop check follows. DLM errors alone do not end the run after DATA either, even in Halt,
  // because the test there also asks whether DATA itself failed.
  if (script_.dlm) record_section_result(result_, "DLM", DLMSectionAnalyzer::analyze(context(), *script_.dlm));

  if (script_.data) {
    DataIndexes indexes;
    SectionAnalysisResult section = DataSectionAnalyzer::analyze(context(), *script_.data, symbol_table_, indexes);
    // The indexes are handed over before the stop check, so a run that ends on DATA errors still
    // returns what was built.
    if (!indexes.short_name_index.empty()) result_.short_name_index = std::move(indexes.short_name_index);
    if (!indexes.type_index.empty()) result_.type_index = std::move(indexes.type_index);
    const bool failed = !section.success;
    record_section_result(result_, "DATA", std::move(section));
    if (failed && stop_check()) return finish();
  }

  if (has_dencryptor(script_) && !script_.security) {
    result_.errors.push_back(SemanticDiagnostic{"SEM0002", "MissingSection",
                                                "SECURITY section required when DEncryptor is used in @DLM",
                                                "SECURITY", "Add @SECURITY section with encryption configuration",
                                                std::nullopt});
  } else if (script_.security) {
    // The DLM section goes along as a pointer, null when the script has none. No stop check is
    // needed, since only the summary log and finish() remain.
    record_section_result(result_, "SECURITY", SecuritySectionAnalyzer::analyze(context(), *script_.security,
                                                                              script_.dlm ? &*script_.dlm : nullptr));
  }

  if (debug_) {
    error_manager_->log_info(fmt::format("Semantic analysis complete: {} — errors: {}, warnings: {}",
                                         result_.errors.empty() ? "SUCCESS" : "FAILURE", result_.errors.size(),
                                         result_.warnings.size()));
  }
  return finish();
}

}  // namespace zelk
