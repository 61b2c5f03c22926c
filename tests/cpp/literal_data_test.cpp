// The literal route of a load (literal_road.h, mixed_road.h): every source it takes must give the store,
// key order, CONFIG texts, log lines and outcome the general route gives (compile_source, then
// QelData::from_script), and every source it does not take must be left to the general route.
#include "Runtime/literal_road.h"
#include "Runtime/mixed_road.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "Runtime/compile_pipeline.h"

namespace zelk {
namespace {

// What one load gives, as text: the outcome, the store, its key order, the CONFIG texts and
// every log line.
struct Outcome {
  std::string error;
  std::string dump;
  std::vector<std::string> keys;
  std::string config;
  std::vector<std::string> logs;
  bool literal = false;  // the literal route built the store
};

// Log lines without their clock times ("[03:35:42.347]") and durations ("0.005 ms"), which
// two loads need not share.
SharedErrorManager capturing(std::shared_ptr<std::vector<std::string>> lines) {
  SharedErrorManager manager = ErrorManager::new_shared();
  manager->set_log_sink([lines](std::string_view line) {
    static const std::regex kTimes(R"(\[\d\d:\d\d:\d\d\.\d+\]|\d+\.\d+ ?ms)");
    lines->push_back(std::regex_replace(std::string(line), kTimes, "<time>"));
  });
  return manager;
}

void describe(const Result<QelData>& data, Outcome& out) {
  if (!data) {
    out.error = data.error();
    return;
  }
  out.dump = dump_flat_map(data.value().data);
  for (const auto& entry : data.value().data) out.keys.emplace_back(data.value().data.key(entry));
  if (data.value().config) {
    // The creation time defaults to the time of the load.
    for (const auto& [key, text] : *data.value().config) {
      if (key != "created") out.config += fmt::format("{}={};", key, text);
    }
  }
}

Outcome general_route(const std::string& source) {
  auto lines = std::make_shared<std::vector<std::string>>();
  Outcome out;
  auto script = compile_source(capturing(lines), source, "<string_input>", CompatibilityMode::Strict);
  if (!script) {
    out.error = script.error();
  } else {
    describe(QelData::from_script(std::move(script).value(), "1.0.0", {}, false, false, {}), out);
  }
  out.logs = *lines;
  return out;
}

Outcome store_route(const std::string& source) {
  auto lines = std::make_shared<std::vector<std::string>>();
  Outcome out;
  auto compiled = compile_source_for_store(capturing(lines), source, "<string_input>", CompatibilityMode::Strict);
  if (!compiled) {
    out.error = compiled.error();
  } else if (compiled.value().store) {
    out.literal = true;
    describe(QelData::from_script(std::move(compiled.value().script), std::move(*compiled.value().store), "1.0.0", {},
                                  false, false, {}),
             out);
  } else {
    describe(QelData::from_script(std::move(compiled.value().script), "1.0.0", {}, false, false, {}), out);
  }
  out.logs = *lines;
  return out;
}

// The whole outcome as one text, so that two outcomes compare (and differ) line by line.
std::string show(const Outcome& o) {
  std::string out = fmt::format("error: {}\nconfig: {}\nstore:\n{}keys:", o.error, o.config, o.dump);
  for (const auto& k : o.keys) out += " " + k;
  out += "\nlogs:\n";
  for (const auto& l : o.logs) out += "  | " + l + "\n";
  return out;
}

// ---------------------------------------------------------------------------------------
// Random literal sources

// Builds DATA sources of every form the route takes, and now and then one it must not: names
// from a small pool (so that they collide), reserved words, mixed arrays, a missing value.
class SourceGenerator {
 public:
  explicit SourceGenerator(unsigned seed) : rng_(seed) {}

  std::string source() {
    std::string out;
    if (chance(10)) out += "@CONFIG(error_handling -> \"continue\")\n";
    if (chance(20)) out += "// a comment before the data\n";
    out += "@DATA(\n";
    const int flats = pick(0, 5);
    for (int i = 0; i < flats; ++i) {
      out += fmt::format("  {} = {}", name(), value(0));
      out += separator();
    }
    const int grouped = pick(0, 5);
    for (int i = 0; i < grouped; ++i) {
      if (chance(50)) {
        out += fmt::format("  {}:", path());
        const int members = pick(chance(5) ? 0 : 1, 4);
        for (int m = 0; m < members; ++m) {
          out += fmt::format("{} {} = {}", m == 0 ? "" : (chance(80) ? "," : ""), name(), value(0));
        }
      } else {
        out += fmt::format("  {}{}", path(), chance(90) ? "::" : ": :");
        const int items = pick(chance(5) ? 0 : 1, 4);
        const bool objects = chance(40);
        for (int m = 0; m < items; ++m) {
          out += fmt::format("{} {}", m == 0 ? "" : ",", objects ? object(1) : value(0));
        }
        if (chance(3)) out += ",";
      }
      out += "\n";
      if (chance(5)) out += "  // between entries\n";
    }
    if (chance(3)) out += "  late = 1\n";  // a flat property after grouped data
    out += ")\n";
    return out;
  }

 private:
  bool chance(int percent) { return pick(0, 99) < percent; }
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  template <std::size_t N>
  const char* one_of(const char* const (&options)[N]) {
    return options[pick(0, static_cast<int>(N) - 1)];
  }

  std::string separator() {
    if (chance(60)) return ",\n";
    if (chance(2)) return ",,\n";
    return "\n";
  }

  std::string name() {
    static const char* const kNames[] = {"a",    "b",  "c",     "d",    "e",     "f",   "g",  "h",
                                         "host", "port", "db", "x_1", "name", "zone", "tls", "ttl",
                                         "id",   "url",  "key", "mode", "size", "tags", "user", "path"};
    static const char* const kOdd[] = {"chk", "Null", "VERIFY", "global", "null", "int", "miss"};
    return chance(2) ? one_of(kOdd) : one_of(kNames);
  }

  // Now and then a path one name below the last one or its parent, as exports lay a value
  // out (`k: ...`, `k.sub: ...`, `k.sub.deep:: ...`, `k.tags:: ...`).
  std::string path() {
    std::string out;
    if (!last_path_.empty() && chance(25)) {
      out = last_path_;
      if (chance(30) && out.find('.') != std::string::npos) out.resize(out.rfind('.'));
      out += "." + name();
    } else {
      out = name();
      const int more = pick(0, 2);
      for (int i = 0; i < more; ++i) out += "." + name();
    }
    last_path_ = out;
    return out;
  }

  std::string scalar() {
    static const char* const kScalars[] = {
        "0", "42", "-7", "2147483647", "2147483648", "-2147483649", "9000000000", "5L", "-5L", "1.5f", "2.5",
        "-0.0003", "6.02e+23", "1e5", "1_000", "\"plain\"", "\"esc \\\" \\\\ \\n \\t \\u00e9\"", "'single'",
        "\"\"", "true", "false", "null", "2024-01-15", "2024-02-29T10:30:00Z", "2024-01-15T10:30:00", "#FF00AA",
        "#abc", "#12345678", "0x1F", "0b101"};
    static const char* const kOther[] = {"other", "$\"v {a}\"", "b:(\"QUJD\")", "r:(\"a+\")", "1 + 2", "Color.Red",
                                         "f()", "1..3"};
    return chance(1) ? one_of(kOther) : one_of(kScalars);
  }

  std::string value(int depth) {
    const int form = depth > 11 ? 0 : pick(0, 9);
    if (form <= 5) {
      if (chance(1)) return "";  // a value missing
      return scalar();
    }
    if (form == 6) return object(depth + 1);
    if (form == 7) return fmt::format("t:({})", list(depth + 1, 7));
    return fmt::format("[{}]", list(depth + 1, 5));
  }

  std::string list(int depth, int most) {
    const int n = pick(0, most);
    // Mostly one kind of item, now and then a mix.
    const bool mixed = chance(15);
    const std::string same = value(depth);
    std::string out;
    for (int i = 0; i < n; ++i) {
      if (i > 0) out += ", ";
      out += mixed ? value(depth) : (chance(85) ? same : "null");
    }
    if (n > 0 && chance(10)) out += ",";
    return out;
  }

  std::string object(int depth) {
    const int n = pick(0, 4);
    std::string out = "{";
    for (int i = 0; i < n; ++i) out += fmt::format("{} {} = {}", i == 0 ? "" : ",", name(), value(depth));
    return out + " }";
  }

  std::mt19937 rng_;
  std::string last_path_;
};

// Each generated source: the route either leaves it to the general route or gives exactly
// what the general route gives. Enough of them must take the route for this to test it.
TEST(LiteralDataTest, RandomSourcesGiveWhatTheGeneralRouteGives) {
  constexpr int kSources = 3000;
  int taken = 0;
  int loaded = 0;
  for (int i = 0; i < kSources; ++i) {
    SourceGenerator generator(static_cast<unsigned>(i));
    const std::string source = generator.source();
    const Outcome general = general_route(source);
    const Outcome store = store_route(source);
    ASSERT_EQ(show(general), show(store)) << "seed " << i << ", literal route taken: " << store.literal << "\n"
                                          << source;
    if (general.error.empty()) ++loaded;
    if (store.literal) {
      ++taken;
      EXPECT_TRUE(general.error.empty()) << source;
    }
  }
  EXPECT_GT(taken, kSources / 10) << loaded << " of the sources load";
}

// A text is read a batch of tokens at a time, and the reader looks ahead past dotted paths
// of up to the most segments a path may have: sources of many batches, shifted token by
// token so that paths, comments and values fall across every place of a batch's end.
TEST(LiteralDataTest, LongSourcesReadAcrossBatches) {
  for (int shift = 0; shift < 24; ++shift) {
    std::string source = "@DATA(\n";
    for (int i = 0; i < shift; ++i) source += fmt::format("  pad_{} = {}\n", i, i);
    for (int t = 0; t < 120; ++t) {
      std::string path = fmt::format("t{}", t);
      for (int segment = 1; segment < 1 + t % 63; ++segment) path += fmt::format(".s{}", segment);
      source += fmt::format("  {}: a = [1, 2, 3], b = {{ c = \"x\" }} // note {}\n", path, t);
      if (t % 7 == 0) source += fmt::format("  {}.g:: /* items */ 1, 2\n", path);
    }
    source += ")\n";
    const Outcome store = store_route(source);
    EXPECT_TRUE(store.literal) << "shift " << shift;
    ASSERT_EQ(show(general_route(source)), show(store)) << "shift " << shift;
  }
}

// ---------------------------------------------------------------------------------------
// Hand-written cases

// The route takes these, and gives what the general route gives.
TEST(LiteralDataTest, TakesLiteralSources) {
  const char* const cases[] = {
      "@DATA()",
      "@DATA(a = 1)",
      "@DATA(a = 1, b = \"x\", c = [1, 2,], d = { e = { f = true } })\n",
      "@DATA(\n  a = 1\n  b = 2\n  t: x = 1, y = [\"p\", \"q\"]\n  t.u: z = 2.5\n  g:: { k = 1 }, { k = 2 }\n)",
      "@DATA(s = 'single', n = null, l = [null, 1, null], tup = t:(1, \"a\", [1.5, 2e3]))",
      "@DATA(d = 2024-01-15, ts = 2024-01-15T10:30:00Z, h = #FF00AA, big = 3000000000, f = 1.5f, l = 9L)",
      "@CONFIG(error_handling -> \"continue\")\n@DATA(a = 1)",
      "@DATA(a = 1) // a comment after\n",
      "/* before */ @DATA(a /* inside */ = 1)",
      // Writes that overlap go through the flattening's write log, as on the general route.
      "@DATA(\n  o = { a = { b = 1 } }\n  o: a = 5\n)",
      "@DATA(\n  t: b = { x = 1 }\n  t.b: y = 2\n)",
      "@DATA(\n  x.y:: 1, 2\n  x: z = 3\n)",
      // The same, with the deeper path first: a whole value later above it replaces it.
      "@DATA(\n  t.b.c:: 2\n  t: b = { x = 1 }\n)",
      "@DATA(\n  k.tags:: 1\n  k: tags = 2\n)",
      "@DATA(\n  g:: { a = 1 }\n  g.a: x = 1\n)",
      // Tables and group arrays nested under the tables of one first name replace nothing.
      "@DATA(\n  k: a = 1\n  k.sub: b = 2\n  k.tags:: \"x\", \"y\"\n  k.sub.deep: c = 3\n  j.x.y:: 1\n  j.x: z = 2\n)",
  };
  for (const char* source : cases) {
    const Outcome store = store_route(source);
    EXPECT_TRUE(store.literal) << source;
    EXPECT_EQ(show(general_route(source)), show(store)) << source;
  }
}

// The route gives each of these up; the general route then runs, with its own findings.
TEST(LiteralDataTest, GivesUpOnWhatItDoesNotTake) {
  struct Case {
    const char* why;
    const char* source;
  };
  const Case cases[] = {
      {"debug mode", "@CONFIG(debug_mode -> \"verbose\")\n@DATA(a = 1)"},
      {"a lexer error", "@DATA(a = \"open)"},
      {"a call", "@DATA(a = f())"},
      {"an expression", "@DATA(a = 1 + 2)"},
      {"an interpolated string", "@DATA(a = $\"x{1}\")"},
      {"an enum value", "@DATA(a = Color.Red)"},
      {"a type annotation", "@DATA(a<int> = 1)"},
      {"a reserved flat name", "@DATA(chk2 = 1, Null = 2)"},
      {"a repeated flat name", "@DATA(a = 1, a = 2)"},
      {"a repeated object key", "@DATA(a = { k = 1, k = 2 })"},
      {"a repeated table path", "@DATA(t: a = 1\n t: b = 2)"},
      {"a repeated member", "@DATA(t: a = 1, a = 2)"},
      {"a repeated group path", "@DATA(g:: 1\n g:: 2)"},
      {"a flat property after grouped data", "@DATA(g:: 1\n a = 2)"},
      {"a mixed array", "@DATA(a = [1, 2L])"},
      {"a mixed group array", "@DATA(g:: 1, \"x\")"},
      {"a trailing comma before the close", "@DATA(g:: 1, 2,)"},
      {"a value missing", "@DATA(a = \n b = 1)"},
      {"a tuple over its size", "@DATA(a = t:(1, 2, 3, 4, 5, 6, 7))"},
      {"a ':' in an object", "@DATA(a = { k: 1 })"},
      {"two commas", "@DATA(a = 1,, b = 2)"},
      {"text after the section", "@DATA(a = 1) b"},
      {"a path of too many segments",
       "@DATA(a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a."
       "a.a.a.a.a.a.a.a.a.a.a.a.a: x = 1)"},
  };
  for (const Case& c : cases) {
    const Outcome store = store_route(c.source);
    EXPECT_FALSE(store.literal) << c.why << ": " << c.source;
    EXPECT_EQ(show(general_route(c.source)), show(store)) << c.why << ": " << c.source;
  }
}

// Values nested as deep as the DATA analysis allows are taken; one level deeper the analysis
// reports them, and the general route does, with the same outcome either way.
TEST(LiteralDataTest, TakesValuesNestedAsDeepAsTheAnalysisAllows) {
  auto nested = [](std::size_t levels, const std::string& open, const std::string& close, const std::string& inner) {
    std::string text = inner;
    for (std::size_t i = 0; i < levels; ++i) text = open + text + close;
    return text;
  };
  struct Case {
    const char* why;
    std::string open, close, inner;
  };
  const Case shapes[] = {
      {"arrays", "[", "]", "1"},
      {"objects", "{ k = ", " }", "1"},
      {"tuples", "t:(", ")", "1"},
      {"arrays around an empty one", "[", "]", "[]"},
      {"objects around an empty one", "{ k = ", " }", "{ }"},
  };
  for (const Case& shape : shapes) {
    for (std::size_t levels = kMaxLiteralNesting - 1; levels <= kMaxLiteralNesting + 2; ++levels) {
      const std::string value = nested(levels, shape.open, shape.close, shape.inner);
      const std::string source = "@DATA(\n  a = 1\n  b = " + value + "\n  t: c = " + value + "\n)";
      const Outcome store = store_route(source);
      // A value below as many containers as the analysis allows is stored; one deeper is
      // reported (an empty innermost container adds a level the analysis accepts).
      const std::size_t depth = levels + (shape.inner == "1" ? 0 : 1);
      if (depth <= kMaxLiteralNesting) {
        EXPECT_TRUE(store.error.empty()) << shape.why << " " << levels << ": " << store.error;
        EXPECT_TRUE(store.literal) << shape.why << " " << levels;
      }
      EXPECT_EQ(show(general_route(source)), show(store)) << shape.why << " " << levels;
    }
  }
}

// An entry the route does not take, where the rest of the section reads, goes to the general
// route alone (with what shares its first name): the store is still written outside the tree,
// with the general route's values, findings and log lines.
TEST(LiteralDataTest, LeavesWhatItDoesNotTakeToTheGeneralRouteAlone) {
  struct Case {
    const char* why;
    const char* source;
  };
  const Case cases[] = {
      {"another section", "@QUICKFUNCS()\n@DATA(a = 1)"},
      {"another section after", "@DATA(a = 1)\n@ENUMS()"},
      {"a name as value", "@DATA(a = 1, b = a)"},
      {"a blob", "@DATA(a = b:(\"QUJD\"))"},
      {"a regex", "@DATA(a = r:(\"a+\"))"},
      {"a keyword as name", "@DATA(int = 1)"},
      {"an empty table", "@DATA(t.u:\n g:: 1)"},
      {"an empty group array", "@DATA(g::)"},
      {"items without commas", "@DATA(g:: 1 2)"},
      {"nesting too deep", "@DATA(a = [[[[[[[[[[[1]]]]]]]]]]])"},
      {"a call among literal entries", "@QUICKFUNCS(\n~f<int>() => global { return 2 }\n)\n@DATA(a = 1, b = f(), c = 3)"},
      {"a function reading an entry", "@QUICKFUNCS(\n~f<int>() => global { return a }\n)\n@DATA(a = 1, b = f(), c = 3)"},
      {"a last name read", "@DATA(a = 5\n t: port = 1\n u: q = 2\n v: p = port)"},
      {"an enum among tables", "@ENUMS(Color { Red })\n@DATA(t: a = 1\n u: c = Color.Red\n u.v: d = 2)"},
  };
  for (const Case& c : cases) {
    const Outcome store = store_route(c.source);
    EXPECT_TRUE(store.literal) << c.why << ": " << c.source;
    EXPECT_EQ(show(general_route(c.source)), show(store)) << c.why << ": " << c.source;
  }
}

}  // namespace
}  // namespace zelk
