// A generated DATA source of varied values, the shape bench/run.py's `make_varied` compares
// against JSON and TOML: one table per record with long and short strings holding escapes,
// lists of numbers and of strings, an object nested three deep, a date, a hex colour, a Long
// and Doubles.
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

namespace bench {

/// Appends record `i` as one table entry.
inline void append_varied_record(std::string& text, unsigned i) {
  const std::uint64_t colour = (static_cast<std::uint64_t>(i) * 2654435761u) % 0x1000000u;
  fmt::format_to(std::back_inserter(text),
                 "  rec_{0}: title = \"Record \\\"{0}\\\"\\tdraft\", summary = \"Line one of record {0}, quoted "
                 "\\\"as written\\\" with a backslash \\\\ here.\\nLine two\\tafter a tab, for the owners of shard "
                 "{1}; the rest is padding text that a long description would carry along.\", code = \"r{2}\", "
                 "counts = [{2}, {3}, -7, 65536, {4}], ratios = [0.5, {5}, -0.0003, 6.02e+23], "
                 "labels = [\"alpha\", \"beta \\\"b\\\"\", \"k-{6}\", \"line\\nbreak\"], "
                 "owner = {{ name = \"team-{7}\", contact = {{ email = \"ops{7}@example.com\", "
                 "pager = {{ hours = {8}, primary = {9} }} }} }}, created = {10}-{11:02}-{12:02}, "
                 "colour = #{13:06X}, checksum = {14}L, precise = {15}\n",
                 i, i % 97, i % 10, 100 + i % 50, i * 3, 1.25 + (i % 9) / 16.0, i % 13, i % 23, 24 - i % 8,
                 i % 2 == 0 ? "true" : "false", 2020 + i % 5, 1 + i % 12, 1 + i % 28, colour,
                 9'000'000'000ull + i * 7919ull, 3.141592653589793 + i / 1024.0);
}

/// A DATA section of varied records, at least `min_bytes` long.
inline std::string varied_source(std::size_t min_bytes) {
  std::string text = "@DATA(\n";
  text.reserve(min_bytes + 1024);
  for (unsigned i = 0; text.size() < min_bytes; ++i) append_varied_record(text, i);
  text += ")\n";
  return text;
}

}  // namespace bench
