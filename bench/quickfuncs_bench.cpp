// QUICKFUNCS analysis time on generated sections of 1,000, 2,000 and 4,000 functions of 20
// statements each, on one core.
//
// Each size is lexed and parsed once; the analysis (every check of every body plus the call
// graph) runs several times and the best run is printed, with the time per function. The
// analysis is linear: the time per function should stay flat as the section grows. Every
// function calls the one before it, so the call graph is one long chain, the worst shape
// for its cycle search. Exits non-zero when a source does not parse or analyses with
// errors, so a broken generator cannot pass as fast.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "Compiler/Core/SectionAnalyzers/quickfuncs_section_analyzer.h"
#include "Compiler/Core/Tokenizer/config_token_splitter.h"
#include "Compiler/Core/Tokenizer/lexer.h"
#include "Compiler/Core/general_parser.h"
#include "ErrorManager/error_manager.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Twenty statements per function: declarations with arithmetic, a string built with a
// method call, a log, and an if/else whose branches return (one of them a call).
std::string make_source(unsigned functions) {
  std::string s = "@CONFIG(version -> \"1.0.0\", error_handling -> \"continue\")\n@QUICKFUNCS(\n";
  for (unsigned f = 0; f < functions; ++f) {
    s += "~f" + std::to_string(f) + "<int>(a<int>, b<int> = 2) => global {\n";
    for (unsigned k = 0; k < 16; ++k) {
      s += "  let x" + std::to_string(k) + " = a * " + std::to_string(k + 1) + " + b - (a % 7)\n";
    }
    s += "  let mut s = \"n\"\n  s += a.toString()\n  log: s\n";
    const std::string callee = f == 0 ? "x1" : "f" + std::to_string(f - 1) + "(x0, b)";
    s += "  if: x0 > b && x1 != 0 { return " + callee + " } else { return x15 + x2 }\n}\n";
  }
  s += ")\n";
  return s;
}

}  // namespace

int main() {
  auto em = zelk::ErrorManager::new_shared();
  em->set_log_sink([](std::string_view) {});
  zelk::ERROR_MANAGER()->set_log_sink([](std::string_view) {});
  for (unsigned functions : {1000u, 2000u, 4000u}) {
    const std::string source = make_source(functions);
    zelk::ErrorManagerSettings settings;
    settings.error_handling = zelk::ErrorHandlingMode::Continue;
    em->configure(settings);
    zelk::Lexer lexer(source, settings, em);
    zelk::TokenizeResult lexed = std::move(lexer).tokenize();
    zelk::SplitTokens split = zelk::split_config_tokens(std::move(lexed.tokens));
    zelk::ConfigExtractor extractor(em);
    zelk::ConfigExtraction config = extractor.extract_from_tokens(split.config);
    zelk::GeneralParser parser(std::move(split.other), config, config.settings, em, false, true);
    auto parsed = std::move(parser).parse();
    if (!parsed || !parsed->quickfuncs || parsed->quickfuncs->entries.size() != functions || em->has_errors()) {
      std::fprintf(stderr, "the generated source of %u functions did not parse cleanly\n", functions);
      return 1;
    }
    constexpr int kRuns = 5;
    double best = 1e100;
    for (int run = 0; run < kRuns; ++run) {
      zelk::SymbolTable symbols;
      zelk::SectionAnalyzerContext ctx{config.settings, em, false, false};
      const auto start = Clock::now();
      zelk::SectionAnalysisResult result =
          zelk::QuickFuncsSectionAnalyzer::analyze(ctx, parsed->quickfuncs->entries, symbols);
      best = std::min(best, seconds_since(start));
      if (!result.success) {
        std::fprintf(stderr, "the generated source analysed with %zu errors; first: %s\n", result.errors.size(),
                     result.errors.front().message.c_str());
        return 1;
      }
    }
    std::printf("quickfuncs analysis: %u functions x 20 statements (%.1f MB), best of %d: %.1f ms (%.2f us per "
                "function)\n",
                functions, static_cast<double>(source.size()) / 1e6, kRuns, best * 1e3, best * 1e6 / functions);
  }
  return 0;
}
