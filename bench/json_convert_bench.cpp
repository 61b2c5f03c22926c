// Where the time of `from_json` and `to_json` goes: the JSON text of the service registry
// bench/run.py uses (about 1.1 MB), read into a tree, written as `.zelk` text and loaded, or
// written into the store straight from the tree (what from_json does where it can);
// then the export of that store: the tree of the store, the members of the JSON document and
// their text. Best of several runs. Exits non-zero when a step fails.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "ErrorManager/error_manager.h"
#include "Runtime/converter.h"
#include "Runtime/data_json.h"
#include "Runtime/data_to_script.h"
#include "Runtime/import_store.h"
#include "Runtime/qel_loader.h"
#include "Runtime/zelk_text_writer.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The data of bench/run.py's make_data, as json.dumps writes it.
std::string make_json(std::size_t min_bytes) {
  std::string text = "{";
  for (unsigned i = 0; text.size() < min_bytes; ++i) {
    if (i > 0) text += ", ";
    fmt::format_to(std::back_inserter(text),
                   "\"svc_{0}\": {{\"host\": \"svc-{0}.internal.example.com\", \"port\": {1}, \"weight\": {2}, "
                   "\"enabled\": {3}, \"tags\": [\"blue\", \"green\", \"zone-{4}\"], \"limits\": {{\"cpu\": {5}, "
                   "\"memory_mb\": {6}}}}}",
                   i, 8000 + i % 1000, 0.25 + (i % 7) / 8.0, i % 3 != 0 ? "true" : "false", i % 5, 2 + i % 4,
                   512 * (1 + i % 4));
  }
  return text + "}";
}

struct Times {
  double read = 1e100, write = 1e100, load = 1e100, tree = 1e100, members = 1e100, text = 1e100;
  double direct = 1e100, direct_layout = 1e100, direct_store = 1e100;
};

}  // namespace

int main() {
  using namespace zelk;
  ERROR_MANAGER()->set_log_sink([](std::string_view) {});
  const std::string json = make_json(1100 * 1024);
  const zelk::TextWriterOptions options = TextWriterOptions::for_import();
  Times best;
  std::size_t zelk_bytes = 0, entries = 0, out_bytes = 0, direct_entries = 0;
  for (int run = 0; run < 5; ++run) {
    // from_json's road where the literal route would read the text: the document's members,
    // the store written from them line by line, and the load of the text less its DATA. First, and gone before the text's road runs, so that neither meets the
    // other's store in the heap.
    auto start = Clock::now();
    {
      start = Clock::now();
      Result<DataObject> top = json_text_members(json);
      if (!top || !members_are_roots(*top)) return 1;
      const double layout_done = ms_since(start);
      std::optional<FlatMap> store = imported_store(*top).store;
      if (!store) {
        fmt::print(stderr, "the direct road gave up on the bench's document\n");
        return 1;
      }
      const double store_done = ms_since(start);
      Result<std::string> config_text = to_zelk_string(options, data_script_frame());
      if (!config_text) return 1;
      QelLoader direct_loader;
      direct_loader.error_manager()->set_log_sink([](std::string_view) {});
      std::optional<Result<QelData>> direct = direct_loader.load_with_store(*config_text, std::move(*store));
      const double direct_done = ms_since(start);
      best.direct = std::min(best.direct, direct_done);
      best.direct_layout = std::min(best.direct_layout, layout_done);
      best.direct_store = std::min(best.direct_store, store_done - layout_done);
      if (!direct || !*direct) {
        fmt::print(stderr, "the direct road failed\n");
        return 1;
      }
      direct_entries = (*direct)->data.size();
    }

    start = Clock::now();
    Result<QelScript> script = json_text_to_script(options, json);
    best.read = std::min(best.read, ms_since(start));
    if (!script) {
      fmt::print(stderr, "json_text_to_script failed: {}\n", script.error());
      return 1;
    }
    start = Clock::now();
    Result<std::string> text = to_zelk_string(options, *script);
    best.write = std::min(best.write, ms_since(start));
    if (!text) return 1;
    zelk_bytes = text->size();
    start = Clock::now();
    QelLoader loader;
    loader.error_manager()->set_log_sink([](std::string_view) {});
    Result<QelData> data = loader.load_from_str(*text);
    best.load = std::min(best.load, ms_since(start));
    if (!data) {
      fmt::print(stderr, "load failed: {}\n", data.error());
      return 1;
    }
    entries = data->data.size();
    if (direct_entries != entries) {
      fmt::print(stderr, "the direct road's store differs from the text's\n");
      return 1;
    }

    // to_json's road: the layout of the store's tree when the store allows it.
    start = Clock::now();
    std::optional<Result<QelScript>> layout = data_to_script_layout(options, data->data);
    Result<QelScript> tree = layout ? std::move(*layout) : data_to_script(options, data->data);
    best.tree = std::min(best.tree, ms_since(start));
    if (!tree) return 1;
    start = Clock::now();
    DataObject members = script_json_members(*tree, data->data);
    best.members = std::min(best.members, ms_since(start));
    start = Clock::now();
    std::string out;
    data_map_to_json_pretty(members, out, JsonPrettyState{});
    best.text = std::min(best.text, ms_since(start));
    out_bytes = out.size();
  }
  fmt::print("from_json stages, {:.0f} KB JSON ({:.0f} KB .zelk text), best of 5:\n", json.size() / 1024.0,
             zelk_bytes / 1024.0);
  fmt::print("  JSON to tree                    {:7.2f} ms\n", best.read);
  fmt::print("  tree to .zelk text              {:7.2f} ms\n", best.write);
  fmt::print("  load_from_str of the text       {:7.2f} ms\n", best.load);
  fmt::print("from_json's direct road (no text, no tree), best of 5:\n");
  fmt::print("  JSON to members                 {:7.2f} ms\n", best.direct_layout);
  fmt::print("  members to store                {:7.2f} ms\n", best.direct_store);
  fmt::print("  all, with the load of the rest  {:7.2f} ms\n", best.direct);
  fmt::print("to_json stages, {} entries ({:.0f} KB JSON), best of 5:\n", entries, out_bytes / 1024.0);
  fmt::print("  store to the layout of its tree  {:7.2f} ms\n", best.tree);
  fmt::print("  members of the document         {:7.2f} ms\n", best.members);
  fmt::print("  JSON text (indented)            {:7.2f} ms\n", best.text);
  return 0;
}
