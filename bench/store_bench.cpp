// Flattening benchmark: a generated DATA-only source of about 1 MB (ints, floats, strings,
// bools, arrays, objects, nested tables and group arrays) is parsed once, then flattened
// into a QelData. Prints the flattening time and the heap the store holds against the
// source size (target: at most 4 times the source).
#include <fmt/format.h>
#include <malloc.h>

#include <chrono>
#include <string>

#include "Compiler/Core/Tokenizer/config_token_splitter.h"
#include "Compiler/Core/Tokenizer/lexer.h"
#include "Compiler/Core/general_parser.h"
#include "ErrorManager/error_manager.h"
#include "Runtime/qel_data.h"

namespace {

constexpr std::size_t kTargetSourceBytes = 1 << 20;

std::string generate_source() {
  std::string simple;
  std::string grouped;
  for (int i = 0; simple.size() + grouped.size() < kTargetSourceBytes; ++i) {
    fmt::format_to(std::back_inserter(simple),
                   "  name_{0} = \"service-{0}\"\n  port_{0} = {1}\n  ratio_{0} = {2}\n  enabled_{0} = {3}\n"
                   "  tags_{0} = [\"alpha\", \"beta\", \"gamma-{0}\"]\n  weights_{0} = [1, 2, 3, 4]\n"
                   "  limits_{0} = {{ cpu = {4}, mem = 512, burst = {{ max = 10, window = 1.5 }} }}\n",
                   i, 8000 + i % 1000, 0.25 * (i % 7), i % 2 ? "true" : "false", i % 16);
    fmt::format_to(std::back_inserter(grouped),
                   "  svc_{0}.db: host = \"db-{0}.internal\", port = 5432, timeout = 2.5, tls = false\n"
                   "  svc_{0}.db.replicas:: {{ host = \"r{0}a\", weight = 1 }}, {{ host = \"r{0}b\", weight = 2 }}\n"
                   "  svc_{0}.zones:: \"eu-{0}\", \"us-{0}\"\n",
                   i);
  }
  return "@DATA(\n" + simple + grouped + ")\n";
}

std::size_t heap_in_use() {
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

}  // namespace

int main() {
  using namespace zelk;
  using Clock = std::chrono::steady_clock;
  std::string source = generate_source();

  SharedErrorManager manager = ErrorManager::new_shared();
  manager->set_log_sink([](std::string_view) {});
  ERROR_MANAGER()->set_log_sink([](std::string_view) {});
  auto t0 = Clock::now();
  Lexer lexer(source, ErrorManagerSettings::default_settings(), manager);
  TokenizeResult lexed = std::move(lexer).tokenize();
  SplitTokens split = split_config_tokens(std::move(lexed.tokens));
  ConfigExtractor extractor(manager);
  ConfigExtraction config = extractor.extract_from_tokens(split.config);
  GeneralParser parser(std::move(split.other), config, config.settings, manager, false, true);
  auto parsed = std::move(parser).parse();
  auto t1 = Clock::now();
  if (!parsed) {
    fmt::print(stderr, "parse failed: {}\n", parsed.error().to_string());
    return 1;
  }
  QelScript script = std::move(parsed).value();

  auto t2 = Clock::now();
  Result<QelData> data = QelData::from_script(std::move(script), "1.0.0", {}, false, false, {});
  auto t3 = Clock::now();
  if (!data) {
    fmt::print(stderr, "flatten failed: {}\n", data.error());
    return 1;
  }
  std::size_t keys = data->data.size();

  // The store's heap: what is freed when it is destroyed. The key index is built only when
  // keys are listed, so it is measured apart.
  malloc_trim(0);
  std::size_t with_store = heap_in_use();
  std::size_t prefixes = data->key_index().size();
  std::size_t index_bytes = heap_in_use() - with_store;
  data = Err("released");
  std::size_t store_bytes = with_store - heap_in_use();

  auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
  fmt::print("source: {} bytes, {} flat keys, {} key-index prefixes\n", source.size(), keys, prefixes);
  fmt::print("lex + parse: {:.1f} ms, flatten: {:.1f} ms\n", ms(t1 - t0), ms(t3 - t2));
  fmt::print("store heap: {} bytes = {:.2f} x source (target <= 4 x); key index when listed: {} bytes = {:.2f} x\n", store_bytes,
             static_cast<double>(store_bytes) / source.size(), index_bytes,
             static_cast<double>(index_bytes) / source.size());
  fmt::print("store heap with the key index built: {} bytes = {:.2f} x source\n", store_bytes + index_bytes,
             static_cast<double>(store_bytes + index_bytes) / source.size());
  return 0;
}
