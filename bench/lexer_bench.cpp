// Lexer throughput on a generated DATA-heavy source of at least 10 MB, on one core.
//
// Prints the source size, the token count and the best MB/s of several runs (MB = 10^6
// bytes). The target is at least 300 MB/s in a Release build.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Compiler/Core/Tokenizer/lexer.h"
#include "ErrorManager/error_manager.h"

namespace {

// A DATA section of typical entries: flat properties of every literal kind, objects, arrays,
// table properties, group arrays and comments.
std::string make_source(std::size_t min_bytes) {
  std::string s;
  s.reserve(min_bytes + 4096);
  s += "@CONFIG(\n  version = \"1.0.0\",\n  error_handling = continue\n)\n@DATA(\n";
  unsigned n = 0;
  char buf[1024];
  while (s.size() < min_bytes) {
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
        "  service_%u_tags = [\"alpha\", \"beta\", 'gamma', \"tab\\tbed\"],\n"
        "  service_%u_owner = { name = \"team-%u\", offset = -%u, weight = 0.%u },\n"
        "  service_%u_blob = b:(\"aGVsbG8=\"),\n",
        n, n, n, n, 1024 + n % 60000, n, n % 100, n % 97, n, n * 7919u, n, n % 1000, n, n % 2 ? "true" : "false", n,
        (n * 2654435761u) & 0xFFFFFF, n, 1 + n % 12, 1 + n % 28, n, 1 + n % 12, 1 + n % 28, n % 60, n, n, n, n % 500,
        n % 10, n);
    s.append(buf, static_cast<std::size_t>(len));
    ++n;
  }
  s += "  servers.list:: \"a\", \"b\", { id = 1 }\n)\n";
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t megabytes = argc > 1 ? static_cast<std::size_t>(std::atoi(argv[1])) : 16;
  megabytes = std::max<std::size_t>(megabytes, 10);
  const std::string source = make_source(megabytes * 1000 * 1000);

  auto em = zelk::ErrorManager::new_shared();
  zelk::ErrorManagerSettings settings;
  settings.error_handling = zelk::ErrorHandlingMode::Continue;
  em->configure(settings);

  constexpr int kRuns = 7;
  double best = 1e100;
  std::size_t tokens = 0;
  for (int run = 0; run < kRuns; ++run) {
    auto start = std::chrono::steady_clock::now();
    zelk::Lexer lexer(source, settings, em);
    zelk::TokenizeResult result = std::move(lexer).tokenize();
    auto stop = std::chrono::steady_clock::now();
    tokens = result.tokens.size();
    best = std::min(best, std::chrono::duration<double>(stop - start).count());
  }
  if (em->has_errors()) {
    std::fprintf(stderr, "unexpected lexer errors\n");
    return 1;
  }
  const double mb = static_cast<double>(source.size()) / 1e6;
  std::printf("lexer: %.1f MB, %zu tokens, best of %d: %.2f ms, %.0f MB/s\n", mb, tokens, kRuns, best * 1e3,
              mb / best);
  return 0;
}
