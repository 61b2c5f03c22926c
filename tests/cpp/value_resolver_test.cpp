#include "Compiler/Core/ValueResolution/value_resolver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Compiler/Core/SectionEnhancers/ast_enhancer.h"
#include "Compiler/Core/ValueResolution/literal_evaluation.h"
#include "semantic_test_support.h"

namespace zelk {
namespace {

using testing_support::analyse;
using testing_support::dump;

constexpr const char* kFunctions =
    "@ENUMS(Level { Low, High = 5 })\n"
    "@QUICKFUNCS(\n"
    "~inc<int>(n<int>) => global { return n + 1 }\n"
    "~same<int>(n<int>) => global { return n }\n"
    "~div<double>(n<int>, d<int>) => global { return n / d }\n"
    "~lvl<int>(l<int>) => global { return Level.High + l }\n"
    "~twice<int>() => global { return base * 2 }\n"
    "~quad<int>() => global { let base = 0 return twice() * 2 + base }\n"
    ")\n";

// The script as the compile pipeline hands it to the resolver: analysed and enhanced.
QelScript enhanced(const testing_support::Analysed& a) {
  const ErrorManagerSettings& settings = a.compiled->config.settings;
  return AstEnhancer(settings, a.compiled->quiet.manager, false, false, true).enhance(*a.compiled->script, a.result).script;
}

// "name=value" for every top-level DATA entry, then "|" and the errors.
std::string resolve(const std::string& data, std::uint64_t* calls = nullptr) {
  auto a = analyse(std::string(kFunctions) + "@DATA(\n" + data + "\n)");
  if (!a.compiled->script) return "parse: " + a.compiled->errors;
  if (!a.result.success) return "analysis: " + dump(a.result.errors);
  ResolutionResult r = resolve_values(enhanced(a), *a.result.symbol_table, a.compiled->quiet.manager, {});
  EXPECT_EQ(r.success, r.errors.empty());
  if (calls) *calls = r.resolved_count;
  std::string out;
  if (r.success) {
    for (const DataEntry& entry : r.script->data->entries) {
      if (!out.empty()) out += " ";
      if (auto* p = entry.as<DataEntry::SimpleProperty>()) {
        out += p->name + "=" + p->value.to_string();
      } else if (auto* o = entry.as<DataEntry::ObjectProperty>()) {
        out += o->name + "=" + o->value->to_string();
      } else if (auto* t = entry.as<DataEntry::TableProperty>()) {
        for (const PropertyAssignment& property : t->properties) {
          out += fmt::format("{}.{}={} ", fmt::join(t->path, "."), property.name, property.value.to_string());
        }
        out.pop_back();
      }
    }
    return out;
  }
  for (const std::string& e : r.errors) out += "| " + e + " ";
  out.pop_back();
  return out;
}

struct Case {
  const char* data;
  const char* expected;
};

// Values are computed in dependency order whatever the order of the entries; names resolve
// by exact path first, then by the entry's own table variables, then by a unique last
// segment; a name matching several paths is an error listing them, sorted.
TEST(ValueResolverTest, ResolvesInDependencyOrderWithTheLookupRules) {
  const Case cases[] = {
      {"x = inc(1)", "x=2"},
      {"b = inc(a)\na = inc(1)", "b=3 a=2"},
      {"c = b\nb = a\na = 7", "c=7 b=7 a=7"},
      {"x = lvl(1)\ny = same(Level.High)", "x=6 y=5"},
      {"xs = [inc(1), same(4)]\no = { v = inc(2) }", "xs=[2, 4] o={v = 3}"},
      // a value read inside an object that holds a call waits for that call
      {"r = same(v)\no = { v = inc(2) }", "r=3 o={v = 3}"},
      // exact path before the last-segment match
      {"x = same(port)\nport = 1\ns: port = 2", "x=1 port=1 s.port=2"},
      // the entry's own table variable before a match elsewhere
      {"t: port = 3, y = same(port)\ns: port = 2", "t.port=3 t.y=3 s.port=2"},
      // a unique last segment
      {"x = same(port)\ns: port = 2", "x=2 s.port=2"},
      {"x = same(port)\ns: port = 2\nt: port = 3",
       "| Ambiguous reference 'port' at DATA.x: it matches [DATA.s.port, DATA.t.port]"},
      {"x = missing", "| Unresolved reference 'missing' at DATA.x (line 11, column 5)"},
      // a body reading a computed value by name waits for it, also through the functions it
      // calls (a variable the body declares is its own, not a DATA name)
      {"x = twice()\nbase = inc(2)", "x=6 base=3"},
      {"x = quad()\nbase = inc(0)", "x=4 base=1"},
      {"base = twice()", "| Circular dependency: 1 calls unresolvable: DATA.base -> DATA.base"},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve(c.data), c.expected) << c.data;
}

// A failed value fails the load naming its path; what depends on it is skipped because of
// it (not reported as a cycle); a real cycle is reported with the paths on it.
TEST(ValueResolverTest, FailuresSkipsAndCyclesNameTheirPaths) {
  const Case cases[] = {
      {"x = div(1, 0)", "| Execution of 'div' at DATA.x failed: Division by zero at Line 5, Column 51"},
      {"y = same(x)\nz = same(y)\nx = div(1, 0)",
       "| Execution of 'div' at DATA.x failed: Division by zero at Line 5, Column 51 "
       "| Skipped DATA.y: it depends on DATA.x, which failed | Skipped DATA.z: it depends on DATA.y, which failed"},
      {"a = same(b)\nb = same(a)\nok = inc(1)", "| Circular dependency: 2 calls unresolvable: DATA.a -> DATA.b -> DATA.a"},
      {"a = a", "| Circular dependency: 1 calls unresolvable: DATA.a -> DATA.a"},
      // c only waits for the cycle: skipped because of it
      {"c = same(a)\na = same(b)\nb = same(a)",
       "| Circular dependency: 2 calls unresolvable: DATA.a -> DATA.b -> DATA.a "
       "| Skipped DATA.c: it depends on DATA.a, which could not be resolved"},
      {"x = nope(1)", "analysis: QFUNC_DATA_CALL Function 'nope' not found in property 'x' @1:1"},
  };
  for (const Case& c : cases) {
    const std::string got = resolve(c.data);
    if (std::string_view(c.expected).starts_with("analysis: ")) {
      EXPECT_TRUE(got.starts_with("analysis: ")) << got;
      EXPECT_NE(got.find("Function 'nope' not found"), std::string::npos) << got;
    } else {
      EXPECT_EQ(got, c.expected) << c.data;
    }
  }
}

// A name matching many paths lists the first ten of them, sorted, and counts the rest;
// each value reading it reports it.
TEST(ValueResolverTest, AmbiguityListsAtMostTenCandidates) {
  std::string data = "x = same(port)\ny = same(port)\n";
  for (int i = 0; i < 12; ++i) data += fmt::format("s{:02}: port = {}\n", i, i);
  EXPECT_EQ(resolve(data),
            "| Ambiguous reference 'port' at DATA.x: it matches [DATA.s00.port, DATA.s01.port, DATA.s02.port, "
            "DATA.s03.port, DATA.s04.port, DATA.s05.port, DATA.s06.port, DATA.s07.port, DATA.s08.port, "
            "DATA.s09.port, ... and 2 more] "
            "| Ambiguous reference 'port' at DATA.y: it matches [DATA.s00.port, DATA.s01.port, DATA.s02.port, "
            "DATA.s03.port, DATA.s04.port, DATA.s05.port, DATA.s06.port, DATA.s07.port, DATA.s08.port, "
            "DATA.s09.port, ... and 2 more]");
}

// Past ten thousand chained calls nothing caps the work, and each call runs once.
TEST(ValueResolverTest, LongChainsResolveWithoutAPassLimit) {
  std::string data;
  constexpr int kLength = 12000;
  for (int i = kLength; i >= 1; --i) data += fmt::format("v{} = inc(v{})\n", i, i - 1);
  data += "v0 = 0";
  std::uint64_t calls = 0;
  const std::string out = resolve(data, &calls);
  EXPECT_TRUE(out.starts_with("v12000=12000 ")) << out.substr(0, 200);
  EXPECT_EQ(calls, static_cast<std::uint64_t>(kLength));

  std::string names;
  for (int i = 20; i >= 1; --i) names += fmt::format("n{} = n{}\n", i, i - 1);
  names += "n0 = 9";
  EXPECT_TRUE(resolve(names).starts_with("n20=9 n19=9")) << resolve(names);
}

// A source without functions still resolves its names; one without anything to compute is
// not even walked.
TEST(ValueResolverTest, NeedsResolutionOnlyForNamesCallsAndExpressions) {
  const Case cases[] = {
      {"@DATA(a = 5, b = a)", "1"},
      {"@DATA(a = [1, { b = c }])", "1"},
      {"@DATA(a = 5, b = [1, 2], c = { d = 1 }, e = Color.Red)", "0"},
      {"@DATA(t: x = 1\ng:: 1, 2)", "0"},
  };
  for (const Case& c : cases) {
    auto a = analyse(c.data);
    ASSERT_TRUE(a.compiled->script && a.compiled->script->data) << c.data;
    EXPECT_EQ(data_needs_resolution(*a.compiled->script->data) ? "1" : "0", std::string(c.expected)) << c.data;
  }
}

// The log is bounded: per-value lines stop after kMaxResolutionTraceLines.
TEST(ValueResolverTest, TraceLinesAreBounded) {
  std::string data;
  for (int i = 0; i < 200; ++i) data += fmt::format("v{} = inc({})\n", i, i);
  auto a = analyse(std::string(kFunctions) + "@DATA(\n" + data + ")");
  ASSERT_TRUE(a.result.success) << dump(a.result.errors);
  ErrorManagerSettings verbose = ErrorManagerSettings::default_settings();
  verbose.debug_mode = DebugMode::Verbose;
  a.compiled->quiet.manager->configure(verbose);
  std::size_t resolved_lines = 0;
  a.compiled->quiet.manager->set_log_sink([&](std::string_view line) {
    if (line.find("resolved DATA.") != std::string_view::npos) ++resolved_lines;
  });
  ResolutionResult r = resolve_values(enhanced(a), *a.result.symbol_table, a.compiled->quiet.manager,
                                      {.debug = true, .trace = true});
  ASSERT_TRUE(r.success);
  EXPECT_EQ(resolved_lines, kMaxResolutionTraceLines);
}


// A DATA value nested around a name: within the tree's depth limit the name resolves at any
// depth; past it (a tree no parser builds, made here by hand) the load fails with a message
// instead of running the native stack out.
TEST(ValueResolverTest, DeepValuesResolveWithinTheDepthLimitAndFailPastIt) {
  auto script_with = [](std::size_t levels) {
    AstValue value(AstValue::Identifier{"a", Position{1, 1}});
    for (std::size_t i = 0; i < levels; ++i) value = AstValue(AstValue::Array{node_list<AstValue>(std::move(value)), {}});
    QelScript script;
    script.data.emplace();
    script.data->entries.emplace_back(DataEntry::SimpleProperty{"a", std::nullopt, AstValue(AstValue::Integer{7, {}}), {}});
    script.data->entries.emplace_back(DataEntry::SimpleProperty{"x", std::nullopt, std::move(value), {}});
    return script;
  };
  const SymbolTable symbols;
  auto manager = ErrorManager::new_shared();
  manager->set_log_sink([](std::string_view) {});

  ResolutionResult within = resolve_values(script_with(kMaxAstDepth - 1), symbols, manager, {});
  ASSERT_TRUE(within.success) << (within.errors.empty() ? "" : within.errors.front());
  const AstValue* innermost = &within.script->data->entries[1].as<DataEntry::SimpleProperty>()->value;
  while (auto* array = innermost->as<AstValue::Array>()) innermost = &array->values.front();
  EXPECT_EQ(innermost->to_string(), "7");

  ResolutionResult past = resolve_values(script_with(kMaxAstDepth + 8), symbols, manager, {});
  ASSERT_FALSE(past.success);
  ASSERT_EQ(past.errors.size(), 1u);
  EXPECT_NE(past.errors.front().find(fmt::format("nested deeper than {} levels", kMaxAstDepth)), std::string::npos)
      << past.errors.front();
}

// A computed value is written back as the literal its type tag names, read from whatever
// payload it holds, with every node at the call's position.
TEST(ValueResolverTest, ComputedValuesBecomeLiteralsOfTheirTypeTag) {
  const Position at{4, 9};
  auto literal = [&](const QelValue& value) {
    auto written = value_to_ast_value(value, at);
    if (!written) return "error: " + written.error();
    EXPECT_EQ(written->position(), at);
    return written->to_string();
  };
  QelList pair;
  pair.push_back(QelValue::make_int(1));
  pair.push_back(QelValue::make_int(2));
  ObjectMap members;
  members.insert("z", QelValue::make_int(1));
  members.insert("a", QelValue::make_string("x"));
  EXPECT_EQ(literal(QelValue(QelValueData::make_long(0x1'0000'0005), QelType::Int)), "5");
  EXPECT_EQ(literal(QelValue(QelValueData::make_string("12"), QelType::Int)), "12");
  EXPECT_EQ(literal(QelValue::make_tuple(std::move(pair))), "t:(1, 2)");
  EXPECT_EQ(literal(QelValue::make_blob("aGk=")), "b:(\"aGk=\")");
  // members keep the order the function built them in
  EXPECT_EQ(literal(QelValue::make_object(std::move(members))), "{z = 1, a = \"x\"}");
}

}  // namespace
}  // namespace zelk
