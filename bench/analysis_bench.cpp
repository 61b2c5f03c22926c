// DATA analysis time on a generated DATA source of at least 10 MB, on one core.
//
// Lexes and parses the source once, analyses the tree several times and prints the time of
// each stage (the analysis as the best run; MB = 10^6 bytes). The analysis is linear in
// the size of DATA; the target is well under one second for 10 MB in a Release build. Most
// of its time goes to filling the symbol table and the two indexes (one hash-map entry and
// a few strings per name), so the figure follows the speed of the allocator and memory.
// Exits non-zero when the source does not parse or analyses with errors, so a broken
// generator cannot pass as fast.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "Compiler/Core/SectionAnalyzers/data_section_analyzer.h"
#include "Compiler/Core/Tokenizer/config_token_splitter.h"
#include "Compiler/Core/Tokenizer/lexer.h"
#include "Compiler/Core/general_parser.h"
#include "ErrorManager/error_manager.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Flat properties of every literal kind, nested arrays and objects, constructors, enum values
// and calls, then table properties (with object literals) and group arrays of objects.
std::string make_source(std::size_t min_bytes) {
  std::string flat;
  std::string grouped;
  flat.reserve(min_bytes + 4096);
  grouped.reserve(min_bytes / 2 + 4096);
  unsigned n = 0;
  char buf[2048];
  while (flat.size() + grouped.size() < min_bytes) {
    int len = std::snprintf(
        buf, sizeof buf,
        "  svc_%u_name = \"backend-service-%u.internal.example.com\"\n"
        "  svc_%u_port<int> = %u\n"
        "  svc_%u_ratio<double> = %u.%02u\n"
        "  svc_%u_limit<long> = %u\n"
        "  svc_%u_enabled = %s\n"
        "  svc_%u_color = #%06X\n"
        "  svc_%u_updated = 2024-%02u-%02uT10:%02u:00Z\n"
        "  svc_%u_tags<array<string>> = [\"alpha\", \"beta\", \"gamma\"]\n"
        "  svc_%u_matrix = [[1, 2, 3], [4, 5, 6], [7, 8, 9]]\n"
        "  svc_%u_owner = { name = \"team-%u\", offset = -%u, limits = { cpu = 2, mem = [1, 2] } }\n"
        "  svc_%u_blob = b:(\"aGVsbG8gd29ybGQ=\")\n"
        "  svc_%u_pattern = r:(\"^svc-[a-z]+-%u$\")\n"
        "  svc_%u_pair = t:(%u, \"x\", true)\n"
        "  svc_%u_level = Level.High\n"
        "  svc_%u_count = count()\n",
        n, n, n, 1024 + n % 60000, n, n % 100, n % 97, n, n * 7919u, n, n % 2 ? "true" : "false", n,
        (n * 2654435761u) & 0xFFFFFF, n, 1 + n % 12, 1 + n % 28, n % 60, n, n, n, n, n % 500, n, n, n, n, n, n, n);
    flat.append(buf, static_cast<std::size_t>(len));
    len = std::snprintf(buf, sizeof buf,
                        "  region_%u.cluster: host = \"h-%u\", port<long> = %u, cfg = { retries = 3, backoff = 1.5 }\n"
                        "  region_%u.nodes:: { id = %u, zone = \"a\" }, { id = %u, zone = \"b\" }\n",
                        n, n, n % 65000, n, 2 * n, 2 * n + 1);
    grouped.append(buf, static_cast<std::size_t>(len));
    ++n;
  }
  std::string s = "@CONFIG(\n  version = \"1.0.0\",\n  error_handling = continue\n)\n@DATA(\n";
  s += flat;
  s += grouped;
  s += ")\n";
  return s;
}

zelk::SymbolTable make_symbols() {
  zelk::SymbolTable symbols;
  symbols.insert_enum("Level", {{"Low", 0}, {"High", 1}});
  zelk::FunctionSignature count;
  count.name = "count";
  count.return_type = zelk::DataType::Int;
  symbols.functions.emplace("count", std::move(count));
  return symbols;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t megabytes = argc > 1 ? static_cast<std::size_t>(std::atoi(argv[1])) : 10;
  megabytes = std::max<std::size_t>(megabytes, 10);
  const std::string source = make_source(megabytes * 1000 * 1000);

  auto em = zelk::ErrorManager::new_shared();
  em->set_log_sink([](std::string_view) {});
  zelk::ERROR_MANAGER()->set_log_sink([](std::string_view) {});
  zelk::ErrorManagerSettings settings;
  settings.error_handling = zelk::ErrorHandlingMode::Continue;
  em->configure(settings);

  // Lex and parse once (their own benches time them); analyse the same tree several times.
  auto start = Clock::now();
  zelk::Lexer lexer(source, settings, em);
  zelk::TokenizeResult lexed = std::move(lexer).tokenize();
  const double lex_time = seconds_since(start);

  start = Clock::now();
  zelk::SplitTokens split = zelk::split_config_tokens(std::move(lexed.tokens));
  zelk::ConfigExtractor extractor(em);
  zelk::ConfigExtraction config = extractor.extract_from_tokens(split.config);
  zelk::GeneralParser parser(std::move(split.other), config, config.settings, em, false, true);
  auto parsed = std::move(parser).parse();
  const double parse_time = seconds_since(start);
  if (!parsed || !parsed->data || em->has_errors()) {
    std::fprintf(stderr, "the generated source did not parse cleanly\n");
    return 1;
  }
  const zelk::DataSection& data = *parsed->data;

  constexpr int kRuns = 5;
  double best = 1e100;
  double best_load = 1e100;  // as a load runs it: the checks without symbols and indexes
  std::size_t short_names = 0, types = 0;
  for (int run = 0; run < 2 * kRuns; ++run) {
    const bool products = run % 2 == 0;
    zelk::SymbolTable symbols = make_symbols();
    zelk::DataIndexes indexes;
    zelk::SectionAnalyzerContext ctx{config.settings, em, false, false, false, products};
    start = Clock::now();
    zelk::SectionAnalysisResult result = zelk::DataSectionAnalyzer::analyze(ctx, data, symbols, indexes);
    (products ? best : best_load) = std::min(products ? best : best_load, seconds_since(start));
    if (!result.success) {
      std::fprintf(stderr, "the generated source analysed with %zu errors; first: %s\n", result.errors.size(),
                   result.errors.front().message.c_str());
      return 1;
    }
    if (products) {
      short_names = indexes.short_name_index.size();
      types = indexes.type_index.size();
    }
  }
  const double mb = static_cast<double>(source.size()) / 1e6;
  std::printf("analysis: %.1f MB, %zu entries, %zu short names, %zu typed paths; lex %.0f ms, parse %.0f ms, "
              "DATA analysis best of %d: %.0f ms (%.0f MB/s); as a load runs it (no symbols or indexes): %.0f ms "
              "(%.0f MB/s)\n",
              mb, data.entries.size(), short_names, types, lex_time * 1e3, parse_time * 1e3, kRuns, best * 1e3,
              mb / best, best_load * 1e3, mb / best_load);
  return 0;
}
