#include "Runtime/qel_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Runtime/data_json.h"
#include "parser_test_support.h"

namespace zelk {
namespace {

using testing_support::compile;

// The parsed tree of a source (lexer, CONFIG extraction, general parser); fails the test
// when the source does not parse.
QelScript parse(const std::string& source) {
  auto c = compile(source);
  EXPECT_TRUE(c->script) << source << "\n" << c->failure.value_or("") << "\n" << c->errors;
  if (!c->script) return {};
  return std::move(*c->script);
}

Result<QelData> flatten(const std::string& source) {
  return QelData::from_script(parse(source), "1.0.0", {}, false, false, {});
}

// "prefix: a, b" per line, prefixes in byte order, names in insertion order.
std::string dump_index(KeyIndexView index) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < index.size(); ++i) {
    std::string line = std::string(index.prefix(i)) + ":";
    for (std::string_view n : index.names(i)) line += " " + std::string(n);
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

struct Case {
  const char* source;
  const char* dump;  // the flat map, keys in byte order
};

// Every array and object is stored whole and member by member, tuples whole only; tables
// store their members and an Object at their path; every container holds every member
// whose key lies directly under it.
TEST(QelDataTest, FlattensDataEntries) {
  const Case cases[] = {
      {"@DATA()", ""},
      {"@DATA(a = [1, 2])", "a = [1, 2]\na[0] = 1\na[1] = 2\n"},
      {"@DATA(a = { b = 1 })", "a = {b: 1}\na.b = 1\n"},
      {"@DATA(m = [[1, 2], [3]])", "m = [[1, 2], [3]]\nm[0] = [1, 2]\nm[0][0] = 1\nm[0][1] = 2\nm[1] = [3]\nm[1][0] = 3\n"},
      {"@DATA(t = t:(1, [2]))", "t = t:(1, [2])\n"},
      {"@DATA(i = 5, l = 5L, f = 1.5f, d = 2.5, s = 1e5, h = #FF00AA, dt = 2024-01-02, n = null, y = true, "
       "b = b:(\"aGk=\"), r = r:(\"^a+$\"))",
       "b = b:(aGk=)\nd = 2.5\ndt = date(2024-01-02)\nf = 1.5f\nh = hex(#FF00AA)\ni = 5\nl = 5L\nn = null\n"
       "r = r:(^a+$)\ns = 100000.0\ny = true\n"},
      // A table at a two-part path: the parent of the one-dot key x.y is created.
      {"@DATA(x.y: k = 1)", "x = {y: {k: 1}}\nx.y = {k: 1}\nx.y.k = 1\n"},
      // A table and a group array under one parent: the parent holds both.
      {"@DATA(app: name = \"x\" app.ports:: 80, 443)",
       "app = {name: \"x\", ports: [80, 443]}\napp.name = \"x\"\napp.ports = [80, 443]\napp.ports[0] = 80\n"
       "app.ports[1] = 443\n"},
      // Deeper: the rebuilt a.b goes into a.
      {"@DATA(a.b: k = 1 a.b.c:: 2)", "a = {b: {k: 1, c: [2]}}\na.b = {k: 1, c: [2]}\na.b.c = [2]\na.b.c[0] = 2\na.b.k = 1\n"},
      // Every missing level above a deep group array is made, so the table above holds it.
      {"@DATA(t: u = 2 t.v.w:: 1, 2)",
       "t = {u: 2, v: {w: [1, 2]}}\nt.u = 2\nt.v = {w: [1, 2]}\nt.v.w = [1, 2]\nt.v.w[0] = 1\nt.v.w[1] = 2\n"},
      {"@DATA(a.b.c:: 1)", "a = {b: {c: [1]}}\na.b = {c: [1]}\na.b.c = [1]\na.b.c[0] = 1\n"},
      // Two tables of one path merge; the later value of a shared member wins everywhere.
      {"@DATA(p: k = 1, j = 2 p: k = 3)", "p = {k: 3, j: 2}\np.j = 2\np.k = 3\n"},
      // A value of another kind at a parent path stays.
      {"@DATA(p = 5 p.m: x = 1)", "p = 5\np.m = {x: 1}\np.m.x = 1\n"},
      {"@DATA(servers:: { host = \"a\", port = 1 }, { host = \"b\" })",
       "servers = [{host: \"a\", port: 1}, {host: \"b\"}]\nservers[0] = {host: \"a\", port: 1}\n"
       "servers[0].host = \"a\"\nservers[0].port = 1\nservers[1] = {host: \"b\"}\nservers[1].host = \"b\"\n"},
      // An object entry and a table under it: the object gains the table.
      {"@DATA(o = { z = 2 } o.x: k = 1)", "o = {z: 2, x: {k: 1}}\no.x = {k: 1}\no.x.k = 1\no.z = 2\n"},
      {"@DATA(e = {}, g = [])", "e = {}\ng = []\n"},
      // A table at the path of an object entry replaces a member whole (nothing stays under
      // q.j): the object follows it.
      {"@DATA(q = { k = 1, j = { a = 1 } } q: k = 2, j = 3)", "q = {k: 2, j: 3}\nq.j = 3\nq.k = 2\n"},
      // A later entry at the same path replaces the value whole: no member of the earlier one
      // stays, neither as a key nor in the object.
      {"@DATA(r = { b = 1 } r:: 2)", "r = [2]\nr[0] = 2\n"},
      {"@DATA(s = { b = 1 } s: b = { c = 1 } s.b:: 2)", "s = {b: [2]}\ns.b = [2]\ns.b[0] = 2\n"},
      {"@DATA(x = [1, 2] x:: 3)", "x = [3]\nx[0] = 3\n"},
      // A group array where a table stood replaces the table's object, not the members the
      // table wrote below it: the same store as in the other order.
      {"@DATA(a.b: k = 1 a.b:: 3)", "a = {b: [3]}\na.b = [3]\na.b.k = 1\na.b[0] = 3\n"},
      {"@DATA(a.b:: 3 a.b: k = 1)", "a = {b: [3]}\na.b = [3]\na.b.k = 1\na.b[0] = 3\n"},
      {"@DATA(t: k = [1, 2] t.k:: 3)", "t = {k: [3]}\nt.k = [3]\nt.k[0] = 3\n"},
      // What a later value at the path replaced stays replaced when a group array comes there.
      {"@DATA(d.x: x = 1, z = 1 d: x = 1 d.x:: { x = 1 })",
       "d = {x: [{x: 1}]}\nd.x = [{x: 1}]\nd.x[0] = {x: 1}\nd.x[0].x = 1\n"},
      // A table writes under its path, not at it: the value there stays beside the members.
      {"@DATA(p = 5 p.m: x = 1)", "p = 5\np.m = {x: 1}\np.m.x = 1\n"},
      // Tables under tables (how exports lay data out) replace nothing of each other.
      {"@DATA(a: x = 1 a.b: y = 2 a.b.c: z = 3)",
       "a = {x: 1, b: {y: 2, c: {z: 3}}}\na.b = {y: 2, c: {z: 3}}\na.b.c = {z: 3}\na.b.c.z = 3\na.b.y = 2\na.x = 1\n"},
      // A member written whole inside an earlier whole value replaces what lay there.
      {"@DATA(o = { a = { b = 1 } } o.a: c = 2 o: a = 3)", "o = {a: 3}\no.a = 3\n"},
  };
  for (const auto& c : cases) {
    Result<QelData> d = flatten(c.source);
    ASSERT_TRUE(d) << c.source << ": " << d.error();
    EXPECT_EQ(dump_flat_map(d->data), c.dump) << c.source;
  }
  // The same rules where one first name has more paths than are compared pair by pair.
  std::string members = "k0 = 0";
  for (int m = 1; m < 40; ++m) members += ", k" + std::to_string(m) + " = " + std::to_string(m);
  struct Many {
    std::string source;
    std::string wanted;
    bool keeps_members;
  };
  const Many many[] = {
      // A group array replaces what was written at or above its path, not a table below it.
      {"@DATA(\na.b: " + members + "\na:: 1\n)", "a = [1]\n", true},
      {"@DATA(\na.b: " + members + "\na.c: x = 1\n)", "a.c.x = 1\n", true},
      {"@DATA(\na.b: " + members + "\na: b = 1\n)", "a.b = 1\n", false},
      {"@DATA(\na.b: " + members + "\na: b = 1\na.b:: 2\n)", "a.b[0] = 2\n", false},
  };
  for (const auto& [source, wanted, keeps_members] : many) {
    Result<QelData> d = flatten(source);
    ASSERT_TRUE(d) << source << ": " << d.error();
    const std::string dump = dump_flat_map(d->data);
    EXPECT_NE(dump.find(wanted), std::string::npos) << source << "\n" << dump;
    EXPECT_EQ(dump.find("a.b.k0") != std::string::npos, keeps_members) << source << "\n" << dump;
  }
}

// Tables and group arrays at dotted paths alone make only their own parents agree with them;
// every other cause rebuilds every container. Both must give the same map, order included:
// the same source with one key written twice at its start (which calls for the whole
// rebuild) must store the same entries in the same order, that key aside.
TEST(QelDataTest, DottedRootsRebuildLikeTheWholeMap) {
  const char* names[] = {"a", "b", "c"};
  const char* values[] = {"1", "{ k = 1 }", "{ k = { j = 2 } }", "[1, 2]", "[{ k = 3 }]"};
  std::uint32_t seed = 12345;
  auto next = [&](std::uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  auto dotted = [&] {
    std::string path = names[next(3)];
    for (std::uint32_t depth = next(3); depth > 0; --depth) path += std::string(".") + names[next(3)];
    return path;
  };
  auto in_order = [](const FlatMap& map) {
    std::string out;
    for (const auto& entry : map) {
      const std::string key = map.key(entry);
      if (key == "zz") continue;
      out += key + " = " + entry.second.to_string() + "\n";
    }
    return out;
  };
  int compared = 0;
  for (int round = 0; round < 400; ++round) {
    std::string source = "@DATA(\n";
    for (std::uint32_t entries = 1 + next(5); entries > 0; --entries) {
      switch (next(5)) {
        case 0: source += std::string(names[next(3)]) + " = " + values[next(5)] + "\n"; break;
        case 1: source += dotted() + ": k = 1, j = " + values[next(5)] + "\n"; break;
        case 2: source += dotted() + ":: 1, 2\n"; break;
        case 3: {
          // Enough members that the paths of one first name are compared through a map.
          source += dotted() + ": k = 1";
          for (int m = 0; m < 40; ++m) source += ", m" + std::to_string(m) + " = " + values[next(5)];
          source += ", j = 2\n";
          break;
        }
        default: source += dotted() + ":: { k = 1 }, { j = " + std::string(values[next(5)]) + " }\n"; break;
      }
    }
    auto plain = compile(source + ")");
    auto forced = compile("@DATA(\nzz = 1\nzz = 1\n" + source.substr(7) + ")");
    if (!plain->script || !forced->script) continue;
    Result<QelData> a = QelData::from_script(std::move(*plain->script), "1.0.0", {}, false, false, {});
    Result<QelData> b = QelData::from_script(std::move(*forced->script), "1.0.0", {}, false, false, {});
    ASSERT_TRUE(a && b) << source;
    EXPECT_EQ(in_order(a->data), in_order(b->data)) << source;
    ++compared;
  }
  EXPECT_GT(compared, 200);
}

// A member name holding ".", "[" or "]" (no source spells one, but a computed object may
// carry one) makes a key that reads as a deeper path than the walk that wrote it, so the
// containers are rebuilt as for any such key: the parents a dotted name reads as get made
// and hold it; a bracketed name names no array, and its object keeps it as written.
TEST(QelDataTest, NamesThatReadAsPathsRebuildTheContainers) {
  const Case cases[] = {
      {"k.j", "o = {k.j: {m: 1}, k: {j: {m: 1}}}\no.k = {j: {m: 1}}\no.k.j = {m: 1}\no.k.j.m = 1\n"},
      {"k[0]", "o = {k[0]: {m: 1}}\no.k[0] = {m: 1}\no.k[0].m = 1\n"},
  };
  for (const auto& c : cases) {
    QelScript script = parse("@DATA(o = { k = { m = 1 } })");
    ASSERT_TRUE(script.data);
    auto* entry = script.data->entries.at(0).as<DataEntry::ObjectProperty>();
    ASSERT_TRUE(entry != nullptr && entry->value && entry->value->is<AstValue::Object>());
    entry->value->as<AstValue::Object>()->properties.at(0).key = c.source;
    Result<QelData> d = QelData::from_script(std::move(script), "1.0.0", {}, false, false, {});
    ASSERT_TRUE(d) << c.source << ": " << d.error();
    EXPECT_EQ(dump_flat_map(d->data), c.dump) << c.source;
  }
}

// Enum references take their number from the script's own ENUMS section: a field without a
// value follows the previous one, from 0; unknown enums and fields give 0.
TEST(QelDataTest, EnumReferencesAndTables) {
  Result<QelData> d = flatten(
      "@ENUMS(Color { Red = 1, Green, Blue = 5, Gray } Sign { Neg = -2, Zero, Max = 2147483647, Wrap })"
      "@DATA(c = Color.Green, g = Color.Gray, z = Sign.Zero, w = Sign.Wrap, o = Other.X, u = Color.Pink)");
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(dump_flat_map(d->data),
            "c = Color.Green(2)\ng = Color.Gray(6)\no = Other.X(0)\nu = Color.Pink(0)\nw = Sign.Wrap(-2147483648)\n"
            "z = Sign.Zero(-1)\n");
  ASSERT_TRUE(d->enums);
  EXPECT_EQ(d->enums->at("Color").at("Blue"), 5);
  EXPECT_EQ(d->enums->size(), 2u);

  Result<QelData> none = flatten("@DATA(c = Color.Red)");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->enums);
  EXPECT_EQ(dump_flat_map(none->data), "c = Color.Red(0)\n");
}

// A value still waiting for resolution is never dropped: the flattening fails and names
// every such value by its DATA path.
TEST(QelDataTest, UnresolvedValuesFailWithTheirPaths) {
  const std::pair<const char*, const char*> cases[] = {
      {"@DATA(a = 5, b = a)", "Value resolution failed: [\"Unresolved reference 'a' at DATA.b (line 1, column 18)\"]"},
      {"@DATA(l:: 1, f(2))", "Value resolution failed: [\"Unresolved call 'f' at DATA.l[1]\"]"},
      {"@DATA(t.x: k = [1, y])", "Value resolution failed: [\"Unresolved reference 'y' at DATA.t.x.k[1] (line 1, column 20)\"]"},
      {"@DATA(o = { k = g(1) }, p = t:(q))",
       "Value resolution failed: [\"Unresolved call 'g' at DATA.o.k\", \"Unresolved reference 'q' at DATA.p[0] (line 1, column 32)\"]"},
      // An imported enum's number is not in the store's enum table: never stored as 0.
      {"@ENUMS(Color { Red })\n@DATA(a = Color.Red, x = lib.Color.Green, t: c = [lib.Color.Blue])",
       "Value resolution failed: [\"Unresolved enum value 'lib.Color.Green' at DATA.x\", \"Unresolved enum value "
       "'lib.Color.Blue' at DATA.t.c[0]\"]"},
  };
  for (const auto& [source, error] : cases) {
    Result<QelData> d = flatten(source);
    ASSERT_FALSE(d) << source;
    EXPECT_EQ(d.error(), error);
  }
}

TEST(QelDataTest, UnresolvedListIsBounded) {
  std::string source = "@DATA(";
  for (std::size_t i = 0; i < kMaxUnresolvedListed + 3; ++i) source += "v" + std::to_string(i) + " = x ";
  source += ")";
  Result<QelData> d = flatten(source);
  ASSERT_FALSE(d);
  EXPECT_NE(d.error().find("\"... and 3 more unresolved values\"]"), std::string::npos) << d.error();
  EXPECT_EQ(std::count(d.error().begin(), d.error().end(), '\''), 2 * static_cast<long>(kMaxUnresolvedListed));
}

// Expression nodes built by hand: the resolver's job, so a leftover one fails too.
TEST(QelDataTest, LeftoverExpressionFails) {
  QelScript s;
  s.data.emplace();
  s.data->entries.push_back(DataEntry::SimpleProperty{
      "e", std::nullopt, AstValue::Expression{boxed(Expression(Expression::Identifier{"x", {}})), {}}, {}});
  Result<QelData> d = QelData::from_script(std::move(s), "1.0.0", {}, false, false, {});
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error(), "Value resolution failed: [\"Unresolved expression '<ToEvaluate: x>' at DATA.e\"]");
}

// Each prefix ending before a "." maps to the next segment; "" maps to first segments.
TEST(QelDataTest, KeyIndex) {
  Result<QelData> d = flatten("@DATA(top = 1 a.b: c = 1 arr:: { x = 1 })");
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(dump_index(d->key_index()), ": top a arr arr[0]\na.b: c\na: b\narr[0]: x\n");
  ASSERT_TRUE(d->keys_under("a.b"));
  EXPECT_FALSE(d->keys_under("zzz"));
  EXPECT_FALSE(d->keys_under("a.b.c"));

  // Keys without their parents in the map still index every prefix.
  FlatMap m;
  flat_map_insert(m, "p.q.r", DataValue::make_int(1));
  KeyIndex index = KeyIndex::build(m);
  EXPECT_EQ(dump_index(KeyIndexView(index, m)), ": p\np.q: r\np: q\n");

  Result<QelData> empty = flatten("@DATA()");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->key_index().empty());
  EXPECT_TRUE(empty->data.empty());
}

// The index keeps only positions into the map's keys; it must list the same names, in the
// same order of first meeting, as a plain walk that stores every prefix and name as text -
// whatever order parents and children come in and whichever prefixes are missing.
TEST(QelDataTest, KeyIndexMatchesAPlainWalkOfThePaths) {
  auto plain = [](const std::vector<std::string>& keys) {
    std::vector<std::pair<std::string, std::vector<std::string>>> groups;
    auto group = [&](std::string_view prefix) -> std::vector<std::string>& {
      for (auto& g : groups) {
        if (g.first == prefix) return g.second;
      }
      return groups.emplace_back(std::string(prefix), std::vector<std::string>()).second;
    };
    for (std::string_view key : keys) {
      for (;;) {
        std::size_t dot = key.rfind('.');
        std::string_view prefix = dot == std::string_view::npos ? std::string_view() : key.substr(0, dot);
        std::string name(dot == std::string_view::npos ? key : key.substr(dot + 1));
        auto& names = group(prefix);
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
        if (dot == std::string_view::npos) break;
        key = prefix;
      }
    }
    std::string out;
    for (const auto& [prefix, names] : groups) {
      out += prefix + ":";
      for (const auto& n : names) out += " " + n;
      out += "\n";
    }
    return out;
  };
  const std::vector<std::vector<std::string>> cases = {
      {"a", "a.b", "a.b.c", "a.d", "e"},                       // parents first, as a load stores them
      {"a.b.c", "a.b", "a", "a.d", "e"},                       // children first
      {"x.y.z", "x.w", "x.y", "q", "x"},                       // a parent after a sibling's walk
      {"s[0].h", "s[1].h", "s[0]", "s", "s[1]", "s[0].p"},     // items are one segment
      {"m.n.o.p", "m.n.q.r", "m.s"},                           // middle segments only, never stored
      {"", ".x", "k..v", "k.", "k"},                           // empty segments
      {"a.b", "c.d", "a.e", "c.f", "a.b.g", "c"},              // prefixes interleaved
  };
  for (const auto& keys : cases) {
    FlatMap m;
    for (const auto& k : keys) flat_map_insert(m, k, DataValue::make_int(1));
    KeyIndex index = KeyIndex::build(m);
    KeyIndexView view(index, m);
    std::string got;
    for (std::size_t i = 0; i < view.size(); ++i) {
      got += std::string(view.prefix(i)) + ":";
      for (std::string_view n : view.names(i)) got += " " + std::string(n);
      got += "\n";
    }
    std::string expected = plain(keys);
    EXPECT_EQ(got, expected) << "keys: " << ::testing::PrintToString(keys);
    for (std::size_t i = 0; i < view.size(); ++i) {
      std::optional<KeyNames> found = view.find(view.prefix(i));
      ASSERT_TRUE(found);
      EXPECT_EQ(found->size(), view.names(i).size());
      for (std::string_view n : view.names(i)) EXPECT_TRUE(found->contains(n));
    }
  }
}

// The features' text: the names joined by commas, none before the first, an empty name kept.
TEST(QelDataTest, FeaturesTextJoinsTheNames) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, ""}, {{"enums"}, "enums"}, {{"imports", "", "enums"}, "imports,,enums"}, {{"", "dlm"}, ",dlm"}};
  for (const auto& [names, text] : cases) {
    QelScript s;
    s.config.emplace();
    s.config->entries.push_back(ConfigEntry{"features", ConfigValue::Features{names}, {}});
    Result<QelData> d = QelData::from_script(std::move(s), "1.0.0", QelDateTime{}, false, false, {});
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d->config->at("features"), text);
  }
}

// CONFIG texts, SECURITY blocks and DLM module names are stored beside the data.
TEST(QelDataTest, ConfigSecurityDlmAndLoadFacts) {
  QelScript s;
  s.config.emplace();
  auto add = [&](const char* key, ConfigValue v) { s.config->entries.push_back(ConfigEntry{key, std::move(v), {}}); };
  add("name", ConfigValue::String{"app"});
  add("n", ConfigValue::Integer{-3});
  add("ratio", ConfigValue::Float{0.1f});
  add("on", ConfigValue::Boolean{true});
  add("created", ConfigValue::Timestamp{"2024-01-02T00:00:00Z"});
  add("features", ConfigValue::Features{{"imports", "enums"}});
  add("error_handling", ConfigValue::ErrorHandling{ErrorHandlingMode::Recover});
  add("compatibility_mode", ConfigValue::Compatibility{CompatibilityMode::BestEffort});
  add("debug_mode", ConfigValue::DebugMode{DebugMode::Verbose});
  add("n", ConfigValue::Integer{4});  // a later entry replaces
  s.security.emplace();
  std::vector<ObjectProperty> fields;
  fields.push_back(ObjectProperty{"algorithm", AstValue::String{"aes256", {}}, {}});
  fields.push_back(ObjectProperty{"rounds", AstValue::Integer{3, {}}, {}});
  s.security->entries.push_back(SecurityEntry{"encryption", std::move(fields), {}});
  s.dlm.emplace();
  s.dlm->entries.push_back(DLMModule{DLMModuleType::DCompressor, DLMSubtype::Gzip, {}});
  s.dlm->entries.push_back(DLMModule{DLMModuleType::DAuditor, std::nullopt, {}});

  QelDateTime at{19000, 3600, 5};
  Result<QelData> d = QelData::from_script(std::move(s), "2.0.0", at, true, false, {"DCompressor.gzip"});
  ASSERT_TRUE(d) << d.error();
  ASSERT_TRUE(d->config);
  std::string config;
  for (const auto& [k, v] : *d->config) config += k + "=" + v + ";";
  EXPECT_EQ(config,
            "name=app;n=4;ratio=0.1;on=true;created=2024-01-02T00:00:00Z;features=imports,enums;"
            "error_handling=recover;compatibility_mode=best_effort;debug_mode=verbose;");
  ASSERT_TRUE(d->security);
  EXPECT_EQ(d->security->at("encryption").to_string(), "{algorithm: \"aes256\", rounds: 3}");
  EXPECT_EQ(d->dlm_modules, (std::vector<std::string>{"DCompressor", "DAuditor"}));
  EXPECT_FALSE(d->enums);
  EXPECT_TRUE(d->data.empty());
  EXPECT_EQ(d->version, "2.0.0");
  EXPECT_EQ(d->modules, std::vector<std::string>{"DCompressor.gzip"});
  EXPECT_EQ(d->loaded_at, at);
  EXPECT_TRUE(d->encrypted);
  EXPECT_FALSE(d->compressed);
}

// A clone is independent of its source, the flat map included.
TEST(QelDataTest, CloneIsDeepAndIndependent) {
  Result<QelData> d = flatten("@DATA(a = { b = [1, 2] })");
  ASSERT_TRUE(d);
  QelData c = d->clone();
  EXPECT_EQ(dump_flat_map(c.data), dump_flat_map(d->data));
  (*c.data.find("a").value().mutable_object()->find("b").value().mutable_list())[0] = DataValue::make_null();
  EXPECT_EQ(d->find("a")->to_string(), "{b: [1, 2]}");
  EXPECT_EQ(c.find("a")->to_string(), "{b: [null, 2]}");
  EXPECT_EQ(d->find("a.b")->to_string(), "[1, 2]");
  EXPECT_EQ(dump_index(c.key_index()), dump_index(d->key_index()));
}

// Two maps sharing their storage stay independent whichever is written, by whatever write,
// and the storage outlives the map that made it.
TEST(QelDataTest, SharedStorageIsCopiedByTheFirstWrite) {
  struct Write {
    const char* what;
    std::function<void(FlatMap&)> write;
  };
  const std::vector<Write> writes = {
      {"insert", [](FlatMap& m) { m.insert("c.d", DataValue::make_int(9)); }},
      {"insert_or_assign", [](FlatMap& m) { m.insert_or_assign("a.b[0]", DataValue::make_int(9)); }},
      {"queued", [](FlatMap& m) {
         m.queue_insert_or_assign("a.b[1]", DataValue::make_int(9));
         m.settle_queued();
       }},
      {"through find", [](FlatMap& m) { m.find("a.b[0]").value() = DataValue::make_int(9); }},
      {"through begin", [](FlatMap& m) { m.begin().value() = DataValue::make_int(9); }},
      {"clear", [](FlatMap& m) { m.clear(); }},
      {"reserve, then insert", [](FlatMap& m) {
         m.reserve(1000);
         m.insert("c", DataValue::make_int(9));
       }},
  };
  for (const Write& w : writes) {
    for (const bool write_the_copy : {true, false}) {
      Result<QelData> d = flatten("@DATA(a = { b = [1, 2] }, e = \"a text longer than a value holds\")");
      ASSERT_TRUE(d);
      const std::string before = dump_flat_map(d->data);
      FlatMap copy = flat_map_clone(d->data);
      FlatMap& written = write_the_copy ? copy : d->data;
      const FlatMap& kept = write_the_copy ? d->data : copy;
      w.write(written);
      EXPECT_EQ(dump_flat_map(kept), before) << w.what << " " << write_the_copy;
      EXPECT_NE(dump_flat_map(written), before) << w.what << " " << write_the_copy;
      ASSERT_NE(kept.find("a.b[1]"), kept.end()) << w.what;
      if (write_the_copy) {
        // The map that made the storage goes; the copy reads on.
        const std::string written_dump = dump_flat_map(copy);
        d = Err("gone");
        EXPECT_EQ(dump_flat_map(copy), written_dump) << w.what;
      }
    }
  }
  // A moved-from map and a new one read as empty, and write storage of their own.
  FlatMap a;
  a.insert("x", DataValue::make_int(1));
  FlatMap b = std::move(a);
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(a.find("x"), a.end());
  a.insert("y", DataValue::make_int(2));
  EXPECT_EQ(dump_flat_map(a), "y = 2\n");
  EXPECT_EQ(dump_flat_map(b), "x = 1\n");
}

// Every stored Array and Object of `map` made a view of its members' entries, parents first
// (a parent's view then reads its members' entries, which become views in turn); how many.
std::size_t turn_into_views(FlatMap& map) {
  std::size_t made = 0;
  for (std::size_t at = 0; at < map.size(); ++at) {
    if (std::optional<DataValue> view = map.make_view(at)) {
      (map.begin() + static_cast<std::ptrdiff_t>(at)).value() = std::move(*view);
      ++made;
    }
  }
  return made;
}

// A store whose containers read their members' entries reads, prints, compares, writes JSON
// and copies as the store of bodies does, and a container taken out of it reads on after it.
TEST(QelDataTest, ContainerViewsReadAsTheirBodies) {
  const std::string source =
      "@DATA(\n"
      "  a = { b = [1, 2, { c = \"a text longer than a value holds\" }], e = {} , f = [] }\n"
      "  big = { m0 = 0, m1 = 1, m2 = 2, m3 = 3, m4 = 4, m5 = 5, m6 = 6, m7 = 7, m8 = 8, m9 = 9, m10 = [10] }\n"
      "  t = t:(1, [2, 3], { x = 1 })\n"
      "  g:: { host = \"h1\", port = 1 }, { host = \"h2\", port = 2 }\n"
      "  s.db: host = \"db\", port = 5432\n"
      ")";
  Result<QelData> bodies = flatten(source);
  Result<QelData> views = flatten(source);
  ASSERT_TRUE(bodies && views);
  // Every Array and Object but the tuple's items, which are no entries of their own.
  turn_into_views(views->data);
  std::string viewed;
  FlatMap::KeyWriter view_key(views->data);
  for (const auto& e : views->data) {
    if (e.second.is_view()) (viewed += view_key(e)) += ' ';
  }
  // Every Array and Object but those inside the tuple, which have no entries; `s` too, made
  // after its member's entry, whose key then takes it as its base.
  EXPECT_EQ(viewed, "a a.b a.b[2] a.e a.f big big.m10 g g[0] g[1] s.db s ");
  EXPECT_EQ(dump_flat_map(views->data), dump_flat_map(bodies->data));
  FlatMap::KeyWriter key_of(bodies->data);
  for (const auto& e : bodies->data) {
    const std::string key(key_of(e));
    const DataValue* v = views->find(key);
    ASSERT_NE(v, nullptr) << key;
    EXPECT_TRUE(*v == e.second) << key;
    EXPECT_TRUE(e.second == *v) << key;
    std::string json_view, json_body;
    data_value_to_json(*v, json_view);
    data_value_to_json(e.second, json_body);
    EXPECT_EQ(json_view, json_body) << key;
    EXPECT_EQ(v->written_as_group(), e.second.written_as_group()) << key;
  }
  // Members of a large view are found by name through the map's index; absent ones are not.
  const ObjectRef big = views->find("big")->object_ref();
  ASSERT_TRUE(big);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(big.find("m" + std::to_string(i))->as_int(), i);
  EXPECT_EQ(big.find("m11"), nullptr);
  EXPECT_EQ(big.find("m"), nullptr);
  EXPECT_EQ(views->find("a")->object_ref().find("zz"), nullptr);

  // Kept values read on after their store is gone; a write to one copies it out of the view.
  DataValue kept_a = views->find("a")->clone();
  DataValue kept_g = views->find("g")->clone();
  DataValue written = views->find("a.b")->clone();
  (*written.mutable_list())[0] = DataValue::make_int(7);
  EXPECT_FALSE(written.is_view());
  EXPECT_EQ(views->find("a.b")->to_string(), "[1, 2, {c: \"a text longer than a value holds\"}]");
  // A store sharing the storage, written: its views read its own copy.
  FlatMap copy = flat_map_clone(views->data);
  copy.insert_or_assign("a.b[0]", DataValue::make_int(5));
  EXPECT_EQ(copy.find("a.b")->second.to_string(), "[5, 2, {c: \"a text longer than a value holds\"}]");
  EXPECT_EQ(views->find("a.b")->to_string(), "[1, 2, {c: \"a text longer than a value holds\"}]");
  // A view put back into its own map holds no reference to the storage (nor keeps it alive).
  views->data.insert_or_assign("again", views->find("a")->clone());
  views = Err("gone");
  EXPECT_EQ(kept_a.to_string(), bodies->find("a")->to_string());
  EXPECT_TRUE(kept_g == *bodies->find("g"));
  EXPECT_TRUE(kept_g.written_as_group());
  EXPECT_EQ(written.to_string(), "[7, 2, {c: \"a text longer than a value holds\"}]");
  EXPECT_EQ(copy.find("a")->second.to_string(), "{b: [5, 2, {c: \"a text longer than a value holds\"}], e: {}, f: []}");
  DataObject* members = kept_a.mutable_object();
  ASSERT_NE(members, nullptr);
  EXPECT_EQ(members->size(), 3u);
  EXPECT_EQ(kept_a.to_string(), bodies->find("a")->to_string());
}

// A container whose members are not each held by their own entry has no view.
TEST(QelDataTest, OnlyContainersWhoseEntriesHoldTheirMembersHaveViews) {
  FlatMap m;
  DataObject o;
  o.append_unchecked("x", DataValue::make_int(1));
  m.insert("o", DataValue::make_object(std::move(o)));
  EXPECT_FALSE(m.make_view(0));  // o.x has no entry
  m.insert("o.x", DataValue::make_int(2));
  EXPECT_FALSE(m.make_view(0));  // o.x holds another value
  m.insert("s", DataValue::make_int(1));
  EXPECT_FALSE(m.make_view(2));  // no container
  m.insert("t", DataValue::make_tuple({}));
  EXPECT_FALSE(m.make_view(3));  // tuples keep their bodies
}

// The public converter drops what has no stored form instead of failing.
TEST(QelDataTest, AstValueToDataValue) {
  EXPECT_FALSE(ast_value_to_data_value(AstValue::Identifier{"x", {}}));
  EXPECT_FALSE(ast_value_to_data_value(AstValue::PrefixedConstructor{"q", {}, {}}));
  EXPECT_FALSE(ast_value_to_data_value(AstValue::PrefixedConstructor{"b", {}, {}}));
  auto arr = ast_value_to_data_value(
      AstValue::Array{node_list<AstValue>(AstValue::Integer{1, {}}, AstValue::Identifier{"x", {}}), {}});
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->to_string(), "[1]");
  EnumMaps enums;
  enums["E"]["A"] = 7;
  EXPECT_EQ(ast_value_to_data_value(AstValue::EnumValue{"E", "A", {}}, &enums)->to_string(), "E.A(7)");
  EXPECT_EQ(ast_value_to_data_value(AstValue::InterpolatedString{"hi {x}", {}, {}})->to_string(), "\"hi {x}\"");
}

// The flat map keeps its keys in its own blocks: keys of every length (the empty one, one
// longer than a block, ones longer than the small first blocks but kept in a shared block,
// lengths across the one- and two-byte size prefix) read back whole through growth,
// compaction, moves and clearing.
TEST(QelDataTest, FlatMapKeepsEveryKey) {
  std::vector<std::string> keys = {"",
                                   std::string(127, 'a'),
                                   std::string(5000, 'd'),
                                   std::string(128, 'b'),
                                   std::string(100000, 'c'),
                                   std::string(16 * 1024 - 3, 'e')};
  for (int i = 0; i < 20000; ++i) keys.push_back("k" + std::to_string(i) + ".x[" + std::to_string(i % 7) + "]");
  FlatMap m;
  for (std::size_t i = 0; i < keys.size(); ++i) m.insert(keys[i], DataValue::make_int(static_cast<int>(i)));
  auto check = [&](const FlatMap& map, const char* when) {
    ASSERT_EQ(map.size(), keys.size()) << when;
    std::size_t i = 0;
    for (const auto& entry : map) {
      ASSERT_EQ(map.key(entry), keys[i]) << when;
      ASSERT_EQ(*entry.second.as_int(), static_cast<int>(i)) << when;
      ++i;
    }
    for (std::size_t j = 0; j < keys.size(); ++j) {
      auto it = map.find(keys[j]);
      ASSERT_NE(it, map.end()) << when << " " << j;
      ASSERT_EQ(*it->second.as_int(), static_cast<int>(j)) << when;
    }
    EXPECT_FALSE(map.contains("k20000.x[0]")) << when;
    EXPECT_FALSE(map.contains(std::string(127, 'b'))) << when;
  };
  check(m, "built");
  // Replaced in place: same entry, no new key; the value written back keeps the check valid.
  const auto k3 = static_cast<int>(std::find(keys.begin(), keys.end(), "k3.x[3]") - keys.begin());
  auto [at, added] = m.insert_or_assign("k3.x[3]", DataValue::make_int(-1));
  EXPECT_FALSE(added);
  EXPECT_EQ(at - m.begin(), k3);
  EXPECT_FALSE(m.insert("k3.x[3]", DataValue::make_int(-2)).second);
  EXPECT_EQ(*m.find("k3.x[3]")->second.as_int(), -1);
  m.insert_or_assign("k3.x[3]", DataValue::make_int(k3));
  check(m, "replaced");
  m.shrink_to_fit();
  check(m, "compacted");
  // Keys written after a compaction go to a block of their own; compacting again keeps both.
  for (const char* late : {"late.a", "late.b"}) {
    keys.push_back(late);
    m.insert(late, DataValue::make_int(static_cast<int>(keys.size() - 1)));
  }
  check(m, "grown after compaction");
  m.shrink_to_fit();
  check(m, "compacted twice");
  FlatMap moved = std::move(m);
  check(moved, "moved");
  FlatMap copy = flat_map_clone(moved);
  moved.clear();
  EXPECT_TRUE(moved.empty());
  EXPECT_FALSE(moved.contains(""));
  moved.insert("again", DataValue::make_null());
  EXPECT_EQ(dump_flat_map(moved), "again = null\n");
  check(copy, "cloned");
}

// The entries' block is resized in place or moved by its bytes: values that hold bodies
// (long texts, containers) keep their contents and their counts of owners through a block
// reserved large and given back, growth past the reservation, truncation by repeated queued
// keys and a move; a value cloned out of the map outlives it.
TEST(QelDataTest, EntriesKeepTheirValuesWhenTheirBlockIsResized) {
  struct Run {
    const char* what;
    std::size_t reserved;
    std::size_t written;
  };
  const Run runs[] = {
      {"none reserved", 0, 40},
      {"reserved large, given back", 200000, 3000},  // a block of its own mapping
      {"reserved small, grown past", 10, 5000},
      {"reserved exactly", 700, 700},
  };
  auto value_for = [](std::size_t i) {
    if (i % 3 == 0) return DataValue::make_string("a text longer than a value holds, number " + std::to_string(i));
    DataList items;
    items.push_back(DataValue::make_int(static_cast<int>(i)));
    items.push_back(DataValue::make_string(std::string(40, static_cast<char>('a' + i % 26))));
    return i % 3 == 1 ? DataValue::make_array(std::move(items)) : DataValue::make_tuple(std::move(items));
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.what);
    std::optional<DataValue> kept;
    FlatMap moved;
    {
      FlatMap m;
      m.reserve(run.reserved);
      for (std::size_t i = 0; i < run.written; ++i) m.queue_insert_or_assign("k" + std::to_string(i), value_for(i));
      // Repeats of queued keys leave the entries' tail destroyed in place.
      for (std::size_t i = 0; i < 5 && i < run.written; ++i) m.queue_insert_or_assign("k" + std::to_string(i), value_for(i));
      EXPECT_EQ(m.settle_queued(), std::min<std::size_t>(5, run.written));
      m.shrink_to_fit();
      EXPECT_EQ(m.values_container().capacity(), m.size());
      kept = m.find("k1")->second.clone();
      moved = std::move(m);
    }
    ASSERT_EQ(moved.size(), run.written);
    std::size_t i = 0;
    for (const auto& entry : moved) {
      ASSERT_EQ(moved.key(entry), "k" + std::to_string(i));
      ASSERT_EQ(entry.second, value_for(i)) << i;
      ++i;
    }
    moved = FlatMap();
    EXPECT_EQ(*kept, value_for(1));
  }
}

// Queued writes leave the map exactly as insert_or_assign does: the same entries in the same
// order with the same values, every key found, and the count of replaced keys. Repeated
// keys come before, between and after new ones, within one batch of the queue, across
// batches and across growth of the index; a find between writes sees every queued key.
TEST(QelDataTest, QueuedWritesMatchInsertOrAssign) {
  struct Run {
    const char* what;
    std::size_t writes;
    std::size_t keys;          // write i goes to key number n % keys ...
    std::size_t repeat_every;  // ... where n is i / 2 when i is a multiple of this, else i
    std::size_t find_every;    // 0: no finds between writes
    std::size_t reserve;
  };
  constexpr std::size_t kMany = 1'000'000;
  const Run runs[] = {
      {"all new, growing", 5000, kMany, 0, 0, 0},
      {"all new, reserved", 5000, kMany, 0, 0, 5000},
      {"repeats between new keys", 5000, kMany, 3, 0, 0},
      {"repeats between new keys, reserved", 5000, kMany, 5, 0, 5000},
      {"repeats with finds between", 3000, kMany, 3, 7, 64},
      {"a few keys over and over", 40, 3, 0, 0, 0},
      {"a cycle longer than a batch", 3000, 500, 0, 0, 0},
      {"one key", 50, 1, 0, 0, 0},
  };
  for (const Run& run : runs) {
    FlatMap plain;
    FlatMap queued;
    plain.reserve(run.reserve);
    queued.reserve(run.reserve);
    std::size_t replaced = 0;
    for (std::size_t i = 0; i < run.writes; ++i) {
      const std::size_t n = run.repeat_every != 0 && i % run.repeat_every == 0 ? i / 2 : i;
      const std::string key = "k" + std::to_string(n % run.keys) + ".v";
      const int value = static_cast<int>(i);
      if (!plain.insert_or_assign(key, DataValue::make_int(value)).second) ++replaced;
      queued.queue_insert_or_assign(key, DataValue::make_int(value));
      if (run.find_every != 0 && i % run.find_every == 0) {
        auto it = queued.find(key);
        ASSERT_NE(it, queued.end()) << run.what << " " << i;
        ASSERT_EQ(*it->second.as_int(), value) << run.what << " " << i;
      }
    }
    EXPECT_EQ(queued.settle_queued(), replaced) << run.what;
    EXPECT_EQ(queued.settle_queued(), 0u) << run.what;
    ASSERT_EQ(queued.size(), plain.size()) << run.what;
    for (std::size_t i = 0; i < plain.size(); ++i) {
      const auto& p = plain.values_container()[i];
      const auto& q = queued.values_container()[i];
      ASSERT_EQ(queued.key(q), plain.key(p)) << run.what << " " << i;
      ASSERT_EQ(*q.second.as_int(), *p.second.as_int()) << run.what << " " << i;
      auto it = std::as_const(queued).find(plain.key(p));
      ASSERT_EQ(it - std::as_const(queued).begin(), static_cast<std::ptrdiff_t>(i)) << run.what << " " << i;
    }
  }
}

TEST(QelDataTest, FlatMapHelpers) {
  EXPECT_EQ(join_dotted_path({}), "");
  EXPECT_EQ(join_dotted_path({"a", "b", "c"}), "a.b.c");
  FlatMap m;
  EXPECT_FALSE(flat_map_insert(m, "k", DataValue::make_int(1)));
  auto old = flat_map_insert(m, "k", DataValue::make_int(2));
  ASSERT_TRUE(old);
  EXPECT_EQ(old->to_string(), "1");
  flatten_into_paths("p", DataValue::make_tuple({}), m);
  EXPECT_EQ(dump_flat_map(m), "k = 2\np = t:()\n");
}

}  // namespace
}  // namespace zelk
