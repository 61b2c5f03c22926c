// Flattening benchmark: a generated DATA-only source of about 1 MB (ints, floats, strings,
// bools, arrays, objects, nested tables and group arrays) is parsed once, then flattened
// into a QelData. Prints the flattening time and the heap the store holds against the
// source size (target: at most 4 times the source), and where those bytes go; then what the
// store would take with its Arrays and Objects held as views of their members' entries (each
// member's value held once, by its own entry) instead of bodies holding a share of each member.
#include <fmt/format.h>
#include <malloc.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <unordered_set>

#include "Compiler/Core/Tokenizer/config_token_splitter.h"
#include "Compiler/Core/Tokenizer/lexer.h"
#include "Compiler/Core/general_parser.h"
#include "ErrorManager/error_manager.h"
#include "Runtime/qel_data.h"
#include "Runtime/store_heap.h"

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

// The general heap's blocks in use and the store heap's.
std::size_t heap_in_use() {
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd + zelk::store_heap::usage().live_bytes;
}

/// What a block of `bytes` of a stored value takes: its size rounded up to 16 bytes (the
/// store heap's sizes).
std::size_t heap_block(std::size_t bytes) { return (bytes + 15) / 16 * 16; }

/// Where the store's bytes go: its own parts exactly, the bodies of its values estimated
/// from their sizes (each body counted once however many paths share it).
struct StoreParts {
  std::size_t entries = 0;
  std::size_t key_texts = 0;
  std::size_t map_index = 0;
  std::size_t list_bodies = 0;
  std::size_t object_bodies = 0;
  std::size_t text_bodies = 0;
  std::size_t member_copies = 0;
  std::size_t containers = 0;
  std::size_t members = 0;
  std::size_t segment_bytes = 0;
  // Stored containers (the map's own Arrays and Objects), those whose members' entries hold
  // every member (each member's entry present at its key, holding that very value), the bodies
  // of those and the positions that would take their place in a view of the entries: one
  // 4-byte entry position per member and one word more for the view's size.
  std::size_t stored_containers = 0;
  std::size_t viewable = 0;
  std::size_t viewable_bodies = 0;
  std::size_t view_positions = 0;
};

std::size_t list_body_bytes(std::size_t items) {
  return heap_block(zelk::data_detail::kListBodySize + items * sizeof(zelk::DataValue));
}
std::size_t object_body_bytes(std::size_t members) {
  return heap_block(zelk::data_detail::kObjectBodySize + members * sizeof(zelk::DataObject::Member) +
                    zelk::data_detail::object_index_bytes(members));
}

// Counts the stored containers whose members' entries hold each member, into `parts`.
void count_viewable(const zelk::FlatMap& map, StoreParts& parts) {
  using namespace zelk;
  std::unordered_set<const void*> seen;
  std::string key;
  auto entry_holds = [&](const DataValue& member) {
    auto found = map.find(key);
    return found != map.end() && found->second.same_as(member);
  };
  FlatMap::KeyWriter key_of(map);
  for (const auto& e : map) {
    const DataValue& v = e.second;
    const std::string_view own = key_of(e);
    bool viewable = true;
    std::size_t size = 0;
    std::size_t body = 0;
    const void* at = nullptr;
    if (const DataObject* members = v.as_object()) {
      for (const auto& m : *members) {
        key.assign(own);
        key += '.';
        key += m.first.view();
        viewable = viewable && entry_holds(m.second);
      }
      size = members->size();
      body = object_body_bytes(size);
      at = members;
    } else if (const DataList* items = v.as_array()) {
      for (std::size_t i = 0; i < items->size(); ++i) {
        key = fmt::format("{}[{}]", own, i);
        viewable = viewable && entry_holds((*items)[i]);
      }
      size = items->size();
      body = list_body_bytes(size);
      at = items;
    } else {
      continue;
    }
    ++parts.stored_containers;
    if (!viewable) continue;
    ++parts.viewable;
    parts.view_positions += 4 * (size + 1);
    if (seen.insert(at).second) parts.viewable_bodies += body;
  }
}

StoreParts store_parts(const zelk::FlatMap& map) {
  using namespace zelk;
  StoreParts parts;
  parts.entries = map.values_container().capacity() * sizeof(FlatMap::Entry);
  parts.map_index = map.index_bytes();
  std::unordered_set<const void*> seen;
  std::vector<const DataValue*> todo;
  auto text_body = [&](const DataValue& v) {
    auto text = v.as_text();
    // Texts longer than a value holds in place live in a body: their bytes behind a 4-byte
    // reference count.
    if (text && text->size() > 14 && seen.insert(text->data()).second) parts.text_bodies += heap_block(4 + text->size());
  };
  parts.key_texts = map.key_text_bytes();
  FlatMap::KeyWriter key_of(map);
  for (const auto& e : map) {
    std::string_view key = key_of(e);
    // What the key would take as its last segment alone (after its parent's path).
    std::size_t parent = key.size();
    while (parent > 0 && key[parent - 1] != '.' && key[parent - 1] != '[') --parent;
    if (parent > 0 && key[parent - 1] == '[') --parent;
    parts.segment_bytes += key.size() - parent;
    todo.push_back(&e.second);
    while (!todo.empty()) {
      const DataValue& v = *todo.back();
      todo.pop_back();
      text_body(v);
      if (const DataList* items = v.as_list()) {
        if (!seen.insert(items).second) continue;
        parts.list_bodies += list_body_bytes(items->size());
        parts.member_copies += items->size() * sizeof(DataValue);
        ++parts.containers;
        parts.members += items->size();
        for (const DataValue& item : *items) todo.push_back(&item);
      } else if (const DataObject* members = v.as_object()) {
        if (!seen.insert(members).second) continue;
        parts.object_bodies += object_body_bytes(members->size());
        parts.member_copies += members->size() * sizeof(DataObject::Member);
        ++parts.containers;
        parts.members += members->size();
        for (const auto& m : *members) todo.push_back(&m.second);
      }
    }
  }
  count_viewable(map, parts);
  return parts;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zelk;
  using Clock = std::chrono::steady_clock;
  // A file named on the command line is measured instead of the generated source.
  std::string source;
  if (argc > 1) {
    std::ifstream in(argv[1], std::ios::binary);
    source.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } else {
    source = generate_source();
  }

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

  StoreParts parts = store_parts(data->data);
  malloc_trim(0);
  store_heap::trim();
  const store_heap::Usage slabs = store_heap::usage();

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
  auto part = [&](std::string_view name, std::size_t bytes) {
    fmt::print("  {:48s} {:9} bytes = {:.2f} x source\n", name, bytes, static_cast<double>(bytes) / source.size());
  };
  const std::size_t counted = parts.entries + parts.key_texts + parts.map_index + parts.list_bodies +
                              parts.object_bodies + parts.text_bodies;
  fmt::print("where the store's bytes go:\n");
  part(fmt::format("flat map entries ({} B a path)", sizeof(FlatMap::Entry)), parts.entries);
  part("key texts (each key's rest past its base)", parts.key_texts);
  part("flat map index", parts.map_index);
  part("array and tuple bodies (estimated)", parts.list_bodies);
  part("object bodies (estimated)", parts.object_bodies);
  part("  in the two above: copies of their members", parts.member_copies);
  part("long text bodies (estimated)", parts.text_bodies);
  part("the rest (tables, block slack)", store_bytes > counted ? store_bytes - counted : 0);
  part("key index", index_bytes);
  fmt::print("  store heap slabs in use: {} bytes ({} slabs) for {} bytes of live blocks\n",
             slabs.slab_bytes, slabs.slabs_in_use, slabs.live_bytes);
  fmt::print("  {} containers holding {} members; the paths' last segments: {} bytes\n", parts.containers,
             parts.members, parts.segment_bytes);
  const std::size_t with_views = store_bytes - parts.viewable_bodies + parts.view_positions;
  fmt::print("  stored containers as views of their members' entries (estimated): {} of {} can be; their bodies'\n"
             "    {} bytes give way to {} bytes of entry positions: store heap {} bytes = {:.2f} x source\n",
             parts.viewable, parts.stored_containers, parts.viewable_bodies, parts.view_positions, with_views,
             static_cast<double>(with_views) / source.size());
  return 0;
}
