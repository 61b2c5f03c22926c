// DATA parsing throughput, lexing included, on a generated DATA-heavy source of at least 10 MB,
// on one core.
//
// Each run lexes the whole text, drops comments and hands the DATA section's tokens (its '(' to
// the end) to the DATA section parser, as the compile pipeline does. Prints the source size, the token and entry
// counts, and the best MB/s of several runs for the whole and for the parser alone (MB = 10^6
// bytes). The target is at least 100 MB/s for the whole, in a Release build.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "Compiler/Core/SectionParsers/data_section_parser.h"
#include "Compiler/Core/Tokenizer/lexer.h"
#include "ErrorManager/error_manager.h"

namespace {

// Flat entries of every kind first (literals, typed annotations, objects, arrays, constructors,
// enum values, calls), then grouped data (table properties and group arrays), as the two-tier
// order asks.
std::string make_source(std::size_t min_bytes) {
  std::string s;
  s.reserve(min_bytes + 4096);
  s += "@CONFIG(\n  version = \"1.0.0\",\n  error_handling = continue\n)\n@DATA(\n";
  char buf[1536];
  const std::size_t flat_bytes = min_bytes * 7 / 10;
  unsigned n = 0;
  while (s.size() < flat_bytes) {
    int len = std::snprintf(
        buf, sizeof buf,
        "  // service %u\n"
        "  service_%u_name = \"backend-service-%u.internal.example.com\",\n"
        "  service_%u_port<int> = %u,\n"
        "  service_%u_ratio = %u.%02u,\n"
        "  service_%u_limit = %uL,\n"
        "  service_%u_scale = %ue-3,\n"
        "  service_%u_enabled = %s,\n"
        "  service_%u_color = #%06X,\n"
        "  service_%u_created = 2024-%02u-%02u,\n"
        "  service_%u_updated = 2024-%02u-%02uT10:%02u:00Z,\n"
        "  service_%u_tags<array<string>> = [\"alpha\", \"beta\", 'gamma', \"tab\\tbed\"],\n"
        "  service_%u_owner = { name = \"team-%u\", offset = -%u, weight = 0.%u, level = Level.High },\n"
        "  service_%u_blob = b:(\"aGVsbG8=\"),\n"
        "  service_%u_pair<tuple<int,string>>= t:(%u, \"p\"),\n"
        "  service_%u_url = make_url(\"svc\", %u, [1, 2], net.Proto.Https)\n",
        n, n, n, n, 1024 + n % 60000, n, n % 100, n % 97, n, n * 7919u, n, n % 1000, n, n % 2 ? "true" : "false", n,
        (n * 2654435761u) & 0xFFFFFF, n, 1 + n % 12, 1 + n % 28, n, 1 + n % 12, 1 + n % 28, n % 60, n, n, n, n % 500,
        n % 10, n, n, n, n, n);
    s.append(buf, static_cast<std::size_t>(len));
    ++n;
  }
  unsigned g = 0;
  while (s.size() < min_bytes) {
    int len = std::snprintf(buf, sizeof buf,
                            "  cluster.node_%u: host = \"10.0.%u.%u\", port<int> = %u, weight = %u.5,\n"
                            "    tags = [\"a\", \"b\"], owner = { team = \"ops\", id = %u }\n"
                            "  cluster.list_%u:: \"node-%u\", %u, { id = %u, up = true }, net.lookup(\"n%u\")\n",
                            g, g % 256, g % 251, 8000 + g % 1000, g % 10, g, g, g, g, g, g);
    s.append(buf, static_cast<std::size_t>(len));
    ++g;
  }
  s += ")\n";
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t megabytes = argc > 1 ? static_cast<std::size_t>(std::atoi(argv[1])) : 10;
  megabytes = std::max<std::size_t>(megabytes, 10);
  const std::string source = make_source(megabytes * 1000 * 1000);

  auto em = zelk::ErrorManager::new_shared();
  zelk::ErrorManagerSettings settings;
  settings.error_handling = zelk::ErrorHandlingMode::Continue;
  em->configure(settings);

  constexpr int kRuns = 7;
  double best_total = 1e100;
  double best_parse = 1e100;
  std::size_t tokens = 0;
  std::size_t entries = 0;
  for (int run = 0; run < kRuns; ++run) {
    auto start = std::chrono::steady_clock::now();
    zelk::Lexer lexer(source, settings, em);
    zelk::TokenizeResult result = std::move(lexer).tokenize();
    // The DATA section's own list: from its '(' on, comments dropped (in place, as the token
    // list is ours).
    std::vector<zelk::Token>& all = result.tokens;
    all.erase(std::remove_if(all.begin(), all.end(),
                             [](const zelk::Token& t) { return t.kind() == zelk::TokenKind::Comment; }),
              all.end());
    std::size_t first = 0;
    while (first < all.size() && all[first].kind() != zelk::TokenKind::SectionData) ++first;
    std::span<const zelk::Token> section(all.data() + first + 1, all.size() - std::min(all.size(), first + 1));
    auto parse_start = std::chrono::steady_clock::now();
    zelk::DataSectionParser parser(section, settings, em);
    std::optional<zelk::DataSection> data = parser.parse();
    auto stop = std::chrono::steady_clock::now();
    if (!data) {
      std::fprintf(stderr, "the DATA section did not parse\n");
      return 1;
    }
    tokens = section.size();
    entries = data->entries.size();
    best_total = std::min(best_total, std::chrono::duration<double>(stop - start).count());
    best_parse = std::min(best_parse, std::chrono::duration<double>(stop - parse_start).count());
  }
  if (em->has_errors()) {
    std::fprintf(stderr, "unexpected errors\n");
    return 1;
  }
  const double mb = static_cast<double>(source.size()) / 1e6;
  std::printf("parser: %.1f MB, %zu tokens, %zu entries, best of %d: lex+parse %.2f ms, %.0f MB/s; parse alone %.2f ms, "
              "%.0f MB/s\n",
              mb, tokens, entries, kRuns, best_total * 1e3, mb / best_total, best_parse * 1e3, mb / best_parse);
  return 0;
}
