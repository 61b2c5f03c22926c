// Where the time of one load goes: the two generated DATA-only sources bench/run.py compares
// against other formats (a service registry, one table per service with scalars, a list and
// an object; and records of varied values, bench/varied_source.h) at about 5 KB and 1 MB, and
// the registry at 10 MB; each stage timed on its own as the load runs it, then the whole
// `load_from_str`. Best of several runs; MB = 10^6 bytes. Every stage's target is 100 MB/s
// or more (lexing 500 MB/s). Exits non-zero when a source does not load, so a broken
// generator cannot pass as fast.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "Compiler/Core/SectionAnalyzers/general_semantic_analyzer.h"
#include "Compiler/Core/Tokenizer/config_token_splitter.h"
#include "Compiler/Core/Tokenizer/lexer.h"
#include "Compiler/Core/ValueResolution/value_resolver.h"
#include "Compiler/Core/general_parser.h"
#include "ErrorManager/error_manager.h"
#include "Runtime/literal_road.h"
#include "Runtime/qel_data.h"
#include "Runtime/qel_loader.h"
#include "Runtime/resolution_stages.h"
#include "varied_source.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string service_source(std::size_t min_bytes) {
  std::string text = "@DATA(\n";
  text.reserve(min_bytes + 4096);
  for (unsigned i = 0; text.size() < min_bytes; ++i) {
    fmt::format_to(std::back_inserter(text),
                   "  svc_{0}: host = \"svc-{0}.internal.example.com\", port = {1}, weight = {2}, enabled = {3}, "
                   "tags = [\"blue\", \"green\", \"zone-{4}\"], limits = {{ cpu = {5}, memory_mb = {6} }}\n",
                   i, 8000 + i % 1000, 0.25 + (i % 7) / 8.0, i % 3 != 0 ? "true" : "false", i % 5, 2 + i % 4,
                   512 * (1 + i % 4));
  }
  text += ")\n";
  return text;
}

struct Times {
  double lex = 1e100, parse = 1e100, analysis = 1e100, enhance = 1e100, scan = 1e100, flatten = 1e100, load = 1e100;
  double literal = 1e100;  // the literal route, text to settled store
};

bool measure(const std::string& source, Times& best) {
  auto em = zelk::ErrorManager::new_shared();
  em->set_log_sink([](std::string_view) {});

  auto start = Clock::now();
  zelk::ErrorManagerSettings lexer_settings = zelk::ErrorManagerSettings::default_settings();
  zelk::TokenizeResult lexed = zelk::Lexer(source, lexer_settings, em).tokenize();
  best.lex = std::min(best.lex, seconds_since(start));

  start = Clock::now();
  zelk::SplitTokens split = zelk::split_config_tokens(std::move(lexed.tokens));
  zelk::ConfigExtractor extractor(em);
  zelk::ConfigExtraction config = extractor.extract_from_tokens(split.config);
  em->configure(config.settings);
  zelk::GeneralParser parser(std::move(split.other), config, config.settings, em, false, true);
  auto parsed = std::move(parser).parse();
  best.parse = std::min(best.parse, seconds_since(start));
  if (!parsed || em->has_errors()) return false;
  zelk::QelScript script = std::move(parsed).value();

  // As the load runs it: the checks without the DATA symbols and indexes.
  start = Clock::now();
  zelk::GeneralSemanticAnalyzer::Options options = zelk::GeneralSemanticAnalyzer::pipeline_options(config.settings);
  options.data_products = false;
  zelk::SemanticAnalysisResult analysis =
      zelk::GeneralSemanticAnalyzer(script, config.settings, em, options).analyze();
  best.analysis = std::min(best.analysis, seconds_since(start));
  if (!analysis.success) return false;

  start = Clock::now();
  const zelk::StageContext context{config.settings, em, false, false};
  zelk::EnhancementOutcome enhanced = zelk::run_ast_enhancement(std::move(script), analysis, context);
  best.enhance = std::min(best.enhance, seconds_since(start));
  script = std::move(enhanced.script);

  // The load's own scan also widens the arrays when nothing needs computing (this source
  // has none to widen), so this walk stands for it.
  start = Clock::now();
  const bool needs = zelk::data_needs_resolution(*script.data);
  best.scan = std::min(best.scan, seconds_since(start));
  if (needs) return false;

  start = Clock::now();
  auto data = zelk::QelData::from_script(std::move(script), "1.0.0", {}, false, false, {});
  best.flatten = std::min(best.flatten, seconds_since(start));
  if (!data) return false;

  // What a load of these sources runs in their place: the literal route, from the text (its
  // lexing included, a batch of tokens at a time) straight to the settled store.
  start = Clock::now();
  std::optional<zelk::FlatMap> store = zelk::read_literal_source(source, lexer_settings, em);
  best.literal = std::min(best.literal, seconds_since(start));
  if (!store) return false;

  zelk::QelLoader loader;
  loader.error_manager()->set_log_sink([](std::string_view) {});
  start = Clock::now();
  auto loaded = loader.load_from_str(source);
  best.load = std::min(best.load, seconds_since(start));
  return static_cast<bool>(loaded);
}

}  // namespace

int main() {
  zelk::ERROR_MANAGER()->set_log_sink([](std::string_view) {});
  struct Case {
    const char* name;
    std::string (*make)(std::size_t);
    std::size_t bytes;
    int runs;  // a small source is timed more often, its stages being microseconds long
  };
  const Case cases[] = {
      {"service registry", service_source, 5 * 1000, 400},     {"service registry", service_source, 1000 * 1000, 7},
      {"service registry", service_source, 10 * 1000 * 1000, 3}, {"varied values", bench::varied_source, 5 * 1000, 400},
      {"varied values", bench::varied_source, 1000 * 1000, 7},
  };
  for (const Case& c : cases) {
    const std::string source = c.make(c.bytes);
    Times best;
    for (int run = 0; run < c.runs; ++run) {
      if (!measure(source, best)) {
        fmt::print(stderr, "the generated {} source of {} bytes did not load cleanly\n", c.name, source.size());
        return 1;
      }
    }
    const double mb = static_cast<double>(source.size()) / 1e6;
    auto row = [&](const char* stage, double seconds) {
      fmt::print("  {:<28} {:9.3f} ms {:8.0f} MB/s\n", stage, seconds * 1e3, mb / seconds);
    };
    if (mb < 0.1) {
      fmt::print("load stages, {:.1f} KB {}, best of {}:\n", mb * 1e3, c.name, c.runs);
    } else {
      fmt::print("load stages, {:.1f} MB {}, best of {}:\n", mb, c.name, c.runs);
    }
    fmt::print("  the general route:\n");
    row("  lexing", best.lex);
    row("  parsing", best.parse);
    row("  semantic analysis", best.analysis);
    row("  AST enhancement", best.enhance);
    row("  scan for values to compute", best.scan);
    row("  flattening into the store", best.flatten);
    fmt::print("  the literal route, which these sources take:\n");
    row("  text to store", best.literal);
    row("rest (CONFIG, stages, logs)", std::max(0.0, best.load - best.literal));
    row("whole load_from_str", best.load);
  }
  return 0;
}
