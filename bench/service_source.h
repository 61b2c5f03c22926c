// The generated DATA entries of the whole-load and binary-format benchmarks: service `i`
// as flat properties (ints, floats, strings, bools, arrays, inline objects) and as nested
// tables and group arrays, so both benchmarks time the same source.
#pragma once

#include <fmt/format.h>

#include <iterator>
#include <string>

namespace bench {

/// Appends service `i`'s flat entries to `simple` and its table entries to `grouped`.
inline void append_service(std::string& simple, std::string& grouped, int i) {
  fmt::format_to(std::back_inserter(simple),
                 "  name_{0} = \"service-{0}\"\n  port_{0} = {1}\n  ratio_{0} = {2:.3f}\n  enabled_{0} = {3}\n"
                 "  tags_{0} = [\"alpha\", \"beta\", \"gamma-{0}\"]\n  weights_{0} = [1, 2, 3, 4]\n"
                 "  limits_{0} = {{ cpu = {4}, mem = 512, burst = {{ max = 10, window = 1.5 }} }}\n",
                 i, 8000 + i % 1000, 0.25 * (i % 7) + 0.125, i % 2 ? "true" : "false", i % 16);
  fmt::format_to(std::back_inserter(grouped),
                 "  svc_{0}.db: host = \"db-{0}.internal\", port = 5432, timeout = 2.5, tls = false\n"
                 "  svc_{0}.db.replicas:: {{ host = \"r{0}a\", weight = 1 }}, {{ host = \"r{0}b\", weight = 2 }}\n"
                 "  svc_{0}.zones:: \"eu-{0}\", \"us-{0}\"\n",
                 i);
}

}  // namespace bench
