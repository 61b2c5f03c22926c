// Shared by the semantic-analysis tests: a source through the whole front end and the
// general analysis, and one-line canonical dumps of diagnostics, warnings and enum tables.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Compiler/Core/SectionAnalyzers/general_semantic_analyzer.h"
#include "Compiler/Core/SectionAnalyzers/semantic_types.h"
#include "parser_test_support.h"

namespace zelk::testing_support {

/// "CODE message @line:col" (no position part when there is none).
inline std::string dump_diagnostic(const SemanticDiagnostic& d) {
  std::string out = d.code + " " + d.message;
  if (d.position) out += " " + pos(*d.position);
  return out;
}

inline std::string dump(const std::vector<SemanticDiagnostic>& list) {
  std::string out;
  for (const auto& d : list) {
    if (!out.empty()) out += " | ";
    out += dump_diagnostic(d);
  }
  return out;
}

inline std::string dump(const std::vector<SemanticWarning>& list) {
  std::string out;
  for (const auto& w : list) {
    if (!out.empty()) out += " | ";
    out += w.code + " " + w.message;
    if (w.position) out += " " + pos(*w.position);
  }
  return out;
}

/// "E{A=0,B=5}" per enum, sorted by name and field name.
inline std::string dump_enums(const std::unordered_map<std::string, EnumValueMap>& enums) {
  std::map<std::string, std::map<std::string, std::int32_t>> sorted;
  for (const auto& [name, fields] : enums) sorted[name].insert(fields.begin(), fields.end());
  std::string out;
  for (const auto& [name, fields] : sorted) {
    if (!out.empty()) out += " ";
    out += name + "{";
    bool first = true;
    for (const auto& [field, value] : fields) {
      if (!first) out += ",";
      first = false;
      out += fmt::format("{}={}", field, value);
    }
    out += "}";
  }
  return out;
}

/// A source parsed and analysed as the compile pipeline would.
struct Analysed {
  std::unique_ptr<Compiled> compiled;
  SemanticAnalysisResult result;
};

inline Analysed analyse(std::string_view source) {
  silence_process_manager();
  Analysed a;
  a.compiled = compile(source);
  if (!a.compiled->script) return a;
  const ErrorManagerSettings& settings = a.compiled->config.settings;
  GeneralSemanticAnalyzer analyzer(*a.compiled->script, settings, a.compiled->quiet.manager,
                                   GeneralSemanticAnalyzer::pipeline_options(settings));
  a.result = std::move(analyzer).analyze();
  return a;
}

/// A context over `manager` with the given mode.
struct TestContext {
  ErrorManagerSettings settings;
  QuietManager quiet;
  explicit TestContext(ErrorHandlingMode mode = ErrorHandlingMode::Continue, DebugMode debug = DebugMode::Off) {
    settings.error_handling = mode;
    settings.debug_mode = debug;
    quiet.manager->configure(settings);
  }
  SectionAnalyzerContext ctx() const {
    return SectionAnalyzerContext{settings, quiet.manager, settings.debug_mode != DebugMode::Off,
                                  settings.debug_mode == DebugMode::Verbose, false};
  }
};

}  // namespace zelk::testing_support
