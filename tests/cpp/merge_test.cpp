/*
 * Checks how ZelkMerger combines several compiled scripts into one: which source wins a collision,
 * which collisions are recorded, what order the output keeps and which errors come back. A typical
 * test compiles short source texts, wraps them as weighted inputs, runs a merge, then compares the
 * conflict records and the flattened data with exact strings. The conflict records have to be read
 * first, because turning a merge result into a script consumes it. A few tests build scripts by
 * hand or call the value comparison directly, and the last ones go through real files and
 * in-memory texts.
 */
#include "Runtime/merge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "Runtime/qel_loader.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;

// Compiles one source text for a test. A failure is reported with a non-fatal EXPECT and an empty
// script is returned, so the test goes on; callers that dereference a section have to check first
// that it exists.
QelScript compile(const std::string& source) {
  QelLoader loader;
  auto script = loader.compile_source(source, "<string_input>", CompatibilityMode::Strict);
  EXPECT_TRUE(script) << source << ": " << (script ? "" : script.error());
  if (!script) return {};
  return std::move(script).value();
}

// Labels the sources s0, s1 and so on by position, and these labels show up in the expected error
// texts. A source without a weight of its own gets 1.0, so leaving the weights out makes every
// source tie.
std::vector<ZelkMergeInput> inputs_of(const std::vector<std::string>& sources, std::vector<double> weights = {}) {
  std::vector<ZelkMergeInput> inputs;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    inputs.push_back(ZelkMergeInput{compile(sources[i]), "s" + std::to_string(i),
                                    i < weights.size() ? weights[i] : 1.0});
  }
  return inputs;
}

// The flat data of a merged script (keys in byte order), or "error: ..." for a failed merge.
std::string outcome(ZelkMergeResult result) {
  // Consumes the result, which is why the parameter is taken by value and callers move into it.
  // Anything else a test wants from the result, such as its records, has to be read before this
  // call.
  auto script = std::move(result).into_result();
  if (!script) return "error: " + script.error();
  auto data = data_from_compiled_script(std::move(script).value());
  // A separate prefix keeps a failure to flatten a merged script apart from a failed merge, so the
  // two cannot be mistaken for each other in an expected string.
  if (!data) return "flatten: " + data.error();
  return dump_flat_map(data->data);
}

// "path@index" per record, joined by " ".
std::string records(const ZelkMergeResult& result) {
  // An empty string means that nothing collided. The index is the winning source under the primary
  // and secondary strategies; under ThrowOnConflict, where nobody wins, the expectations show the
  // later source of the pair.
  std::string out;
  for (const MergeConflict& c : result.conflicts) {
    if (!out.empty()) out += ' ';
    out += c.path + "@" + std::to_string(c.source_index);
  }
  return out;
}

// Both lists are written out by hand, so a new strategy is covered by the loops over them only
// once it is added here.
constexpr MergeStrategy kAllStrategies[] = {MergeStrategy::WeightedPriority, MergeStrategy::PrimaryWins,
                                           MergeStrategy::SecondaryWins, MergeStrategy::ThrowOnConflict};
constexpr ArrayMergeStrategy kAllArrayStrategies[] = {ArrayMergeStrategy::Replace, ArrayMergeStrategy::Concat,
                                                     ArrayMergeStrategy::ConcatDedup};

// One merge with its full expectation. Both strings are compared exactly, so the order of the
// records counts as well as their content.
struct Case {
  const char* name;
  std::vector<std::string> sources;
  MergeStrategy strategy;
  const char* outcome;  // flat data, or "error: ..."
  const char* records;
};

// Collisions decided by each strategy, with the records each leaves.
TEST(MergeTest, StrategiesDecideCollisions) {
  const auto W = MergeStrategy::WeightedPriority;
  const auto P = MergeStrategy::PrimaryWins;
  const auto S = MergeStrategy::SecondaryWins;
  const auto T = MergeStrategy::ThrowOnConflict;
  // Unless a row says otherwise, source 0 and source 1 tie at weight 1.0. A row with empty records
  // claims that the sources do not collide at all, and most such rows use ThrowOnConflict, where a
  // collision would turn the outcome into an error.
  const Case cases[] = {
      {"equal scalar", {"@DATA(port = 8080)", "@DATA(port = 8080)"}, T, "port = 8080\n", ""},
      {"weighted tie keeps first", {"@DATA(port = 8080)", "@DATA(port = 8081)"}, W, "port = 8080\n", "DATA.port@0"},
      {"primary", {"@DATA(port = 8080)", "@DATA(port = 8081)"}, P, "port = 8080\n", "DATA.port@0"},
      {"secondary", {"@DATA(port = 8080)", "@DATA(port = 8081)"}, S, "port = 8081\n", "DATA.port@1"},
      {"throw",
       {"@DATA(port = 8080)", "@DATA(port = 8081)"},
       T,
       "error: Conflict between source[0] ('s0') and source[1] ('s1') (ThrowOnConflict) at DATA.port: 8080 from "
       "source[0] against 8081 from source[1]",
       "DATA.port@1"},
      {"throw reports every collision",
       {"@DATA(a = 1, b = 1)", "@DATA(a = 2, b = 2)"},
       T,
       "error: Conflict between source[0] ('s0') and source[1] ('s1') (ThrowOnConflict) at DATA.a: 1 from source[0] "
       "against 2 from source[1]; Conflict between source[0] ('s0') and source[1] ('s1') (ThrowOnConflict) at "
       "DATA.b: 1 from source[0] against 2 from source[1]",
       "DATA.a@1 DATA.b@1"},
      {"kinds differ: Integer and Long", {"@DATA(a = 1)", "@DATA(a = 1L)"}, S, "a = 1L\n", "DATA.a@1"},
      // Two spellings of one path collide like two entries of one spelling.
      {"simple and object of one name collide", {"@DATA(x = 1)", "@DATA(x = { y = 2 })"}, P, "x = 1\n",
       "DATA.x@0"},
      {"group array replaces an array literal", {"@DATA(x = [1, 2])", "@DATA(x:: 3)"}, S, "x = [3]\nx[0] = 3\n",
       "DATA.x@1"},
      {"equal values in two spellings do not collide", {"@DATA(x = [1, 2])", "@DATA(x:: 1, 2)"}, T,
       "x = [1, 2]\nx[0] = 1\nx[1] = 2\n", ""},
      {"spellings of one source stay together", {"@DATA(p = 5 p: k = 1)", "@DATA(q = 1)"}, T,
       "p = 5\np.k = 1\nq = 1\n", ""},
      {"tables equal in any order", {"@DATA(a.b: k = 1, j = 2)", "@DATA(a.b: j = 2, k = 1)"}, T,
       "a = {b: {k: 1, j: 2}}\na.b = {k: 1, j: 2}\na.b.j = 2\na.b.k = 1\n", ""},
      {"tables merge member by member under primary",
       {"@DATA(a.b: k = 1)", "@DATA(a.b: k = 2, m = 3)"},
       P,
       "a = {b: {k: 1, m: 3}}\na.b = {k: 1, m: 3}\na.b.k = 1\na.b.m = 3\n",
       "DATA.a.b.k@0"},
      {"tables merge member by member under secondary",
       {"@DATA(a.b: k = 1)", "@DATA(a.b: k = 2, m = 3)"},
       S,
       "a = {b: {k: 2, m: 3}}\na.b = {k: 2, m: 3}\na.b.k = 2\na.b.m = 3\n",
       "DATA.a.b.k@1"},
      {"one path at two levels collides where both write it",
       {"@DATA(a = { b = { c = 2 }, d = 1 })", "@DATA(a.b: c = 1)"},
       P,
       "a = {b: {c: 2}, d: 1}\na.b = {c: 2}\na.b.c = 2\na.d = 1\n",
       "DATA.a.b.c@0"},
      {"a value meets everything another source wrote below it, once",
       {"@DATA(x = 5)", "@DATA(x: a = 1, b = 2)"},
       P,
       "x = 5\n",
       "DATA.x@0"},
      {"CONFIG values",
       {"@CONFIG(author -> \"a\") @DATA(a = 1)", "@CONFIG(author -> \"b\") @DATA(a = 1)"},
       P,
       "a = 1\n",
       "CONFIG.author@0"},
      {"enum fields merge", {"@ENUMS(E { A = 1 }) @DATA(x = E.A)", "@ENUMS(E { A = 2, B }) @DATA(x = E.A)"}, P,
       "x = E.A(1)\n", "ENUMS.E@0 ENUMS.E.A@0"},
      {"enums equal in any order", {"@ENUMS(E { A, B }) @DATA(x = 1)", "@ENUMS(E { B, A }) @DATA(x = 1)"}, T,
       "x = 1\n", ""},
      {"security blocks",
       {"@DATA(a = 1) @SECURITY(encryption -> { algorithm = \"aes\" })",
        "@DATA(a = 1) @SECURITY(encryption -> { algorithm = \"xor\" })"},
       S,
       "a = 1\n",
       "SECURITY.encryption@1 SECURITY.encryption.algorithm@1"},
  };
  for (const Case& c : cases) {
    // ConcatDedup is fixed for all rows, so a row can only vary the collision strategy; the array
    // strategies have their own test.
    auto result = ZelkMerger{c.strategy, ArrayMergeStrategy::ConcatDedup}.merge_all(inputs_of(c.sources));
    // Has to come before the outcome check, which moves the result away.
    EXPECT_EQ(records(result), c.records) << c.name;
    EXPECT_EQ(outcome(std::move(result)), c.outcome) << c.name;
  }
}

// Weights decide under WeightedPriority; a tie goes to the earlier source.
TEST(MergeTest, WeightsDecide) {
  // Two weights for the same pair of sources, port = 1 and port = 2, so the port in the outcome
  // tells which source won.
  struct WeightCase {
    double w0, w1;
    const char* outcome;
  };
  const WeightCase cases[] = {{0.3, 0.7, "port = 2\n"}, {0.7, 0.3, "port = 1\n"}, {0.5, 0.5, "port = 1\n"}};
  for (const auto& c : cases) {
    // The merger is built with its defaults, so this also pins down that weights decide when no
    // strategy is given: 0.3 against 0.7 yields port = 2.
    auto result = ZelkMerger{}.merge_all(inputs_of({"@DATA(port = 1)", "@DATA(port = 2)"}, {c.w0, c.w1}));
    EXPECT_EQ(outcome(std::move(result)), c.outcome) << c.w0 << " " << c.w1;
  }
}

// Every path is decided from all the sources at once: with weights that differ, every order
// of the list gives one store (a write that does not stand decides nothing), and under
// ThrowOnConflict every order refuses a pair that meets, whatever the third source writes.
TEST(MergeTest, NoOrderOfSourcesDecides) {
  struct OrderCase {
    // Each text is paired with its weight so that both move together when the list is reordered.
    std::vector<std::pair<std::string, double>> sources;
    MergeStrategy strategy;
    std::string expected;  // as `outcome`: a source whose load is the store, or "error: ..."
  };
  // In the first row b = 5 (0.8) loses to the table b: x = 1 (1.0). Since it does not stand, it
  // cannot push out the lighter group array b:: 1 (0.25) either, and both the array and the table
  // survive. In the second row a = 5 (0.9) outweighs both group arrays and stands alone.
  const OrderCase cases[] = {
      {{{"@DATA(b:: 1)", 0.25}, {"@DATA(b = 5)", 0.8}, {"@DATA(b: x = 1)", 1.0}},
       MergeStrategy::WeightedPriority,
       "@DATA(b:: 1 b: x = 1)"},
      {{{"@DATA(a:: 1)", 0.1}, {"@DATA(a:: \"s\")", 0.2}, {"@DATA(a = 5)", 0.9}}, MergeStrategy::WeightedPriority,
       "@DATA(a = 5)"},
      {{{"@DATA(a = [1, 2] a:: 1, 2)", 1.0}, {"@DATA(a: y = 1)", 1.0}}, MergeStrategy::ThrowOnConflict,
       "@DATA(a:: 1, 2 a: y = 1)"},
      {{{"@DATA(a:: 1, 2)", 1.0}, {"@DATA(a = {})", 1.0}, {"@DATA(a = [1, 2])", 1.0}},
       MergeStrategy::ThrowOnConflict,
       "error"},
  };
  for (const OrderCase& c : cases) {
    // The expected store is produced by passing one equivalent source through a merge by itself.
    // Both sides are then flattened the same way, and the rows need not spell out flat data.
    const std::string want = c.expected == "error" ? "" : outcome(ZelkMerger{}.merge_all(inputs_of({c.expected})));
    // The indices start in ascending order because next_permutation stops after the last sorted
    // arrangement. From any other start some orders would be skipped; from here three sources give
    // 6 runs and two give 2.
    std::vector<std::size_t> order(c.sources.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    do {
      std::vector<std::string> texts;
      std::vector<double> weights;
      // Weights follow their texts into the new order. Without that, a reordering would also
      // change which text is the heavier one.
      for (std::size_t i : order) {
        texts.push_back(c.sources[i].first);
        weights.push_back(c.sources[i].second);
      }
      const std::string got =
          outcome(ZelkMerger{c.strategy, ArrayMergeStrategy::ConcatDedup}.merge_all(inputs_of(texts, weights)));
      if (c.expected == "error") {
        // rfind with position 0 can only match at the start, so this is a prefix test.
        EXPECT_EQ(got.rfind("error: ", 0), 0u) << c.sources[order[0]].first;
        // Only the path is looked for, since the source numbers and labels in the full message
        // depend on the order being tried.
        EXPECT_NE(got.find("at DATA.a"), std::string::npos) << got;
      } else {
        EXPECT_EQ(got, want) << c.expected << " from " << c.sources[order[0]].first << " first";
      }
    } while (std::next_permutation(order.begin(), order.end()));
  }
}

// A source merged with an exact copy of itself is one source: nothing collides under any
// strategy, whatever it holds (containers, constructors, NaN, nested objects, functions).
TEST(MergeTest, CopyOfItselfNeverCollides) {
  // Holds one of many kinds of value in a single text. The function not_a_number raises -1.0 to
  // the power 0.5 to obtain a NaN, which an ordinary floating-point comparison would call
  // different from itself.
  const std::string source =
      "@CONFIG(version -> \"1.0.0\")\n"
      "@ENUMS(E { A = 1, B })\n"
      "@QUICKFUNCS(\n  ~add<int>(a<int>, b<int> = 2) {\n    let c = a + b\n    return c * 2\n  }\n"
      "  ~not_a_number<double>() => global { return Math.pow(-1.0, 0.5) }\n)\n"
      "@DATA(\n  ports = [80, 443]\n  m = [[1, 2], [3]]\n  nan = not_a_number()\n  neg = -0.0\n  t = t:(1, \"x\")\n"
      "  name = { a = 1, b = [{ c = 2 }] }\n  s = \"text\"\n  e = E.B\n"
      "  srv: host = \"h\", tags = [\"a\", \"b\"], opt = { x = 1 }\n"
      "  groups:: { n = 1 }, { n = 2 }\n)\n"
      "@SECURITY(encryption -> { algorithm = \"aes\", rounds = 3 })\n";
  // The copy sits on other lines: positions must not matter.
  const std::string moved = "\n\n\n" + source;
  // Runs all 4 x 3 = 12 combinations of strategies on the same pair.
  for (MergeStrategy s : kAllStrategies) {
    for (ArrayMergeStrategy a : kAllArrayStrategies) {
      auto result = ZelkMerger{s, a}.merge_all(inputs_of({source, moved}));
      // The enumerators are printed as numbers because they are scoped enums with no text form
      // here; the pair reads collision strategy / array strategy.
      EXPECT_EQ(records(result), "") << static_cast<int>(s) << "/" << static_cast<int>(a);
      EXPECT_TRUE(result.success);
      // Compares with the merge of the single source. This also catches a groups list that Concat
      // would double: equal lists have to count as one, not be joined.
      EXPECT_EQ(outcome(std::move(result)), outcome(ZelkMerger{}.merge_all(inputs_of({source}))));
    }
  }
}

// Equality looks at content: values that differ anywhere below collide, positions never do.
TEST(MergeTest, StructuralEquality) {
  // Two value texts and whether they are to count as equal. They are spliced in as the value of a
  // property named v.
  struct EqCase {
    const char* a;
    const char* b;
    bool equal;
  };
  const EqCase cases[] = {
      {"[1, 2]", "[1, 2]", true},
      {"[1, 2]", "[1, 3]", false},
      {"[1, 2]", "[1, 2, 3]", false},
      {"{ a = 1, b = [2] }", "{ a = 1, b = [2] }", true},
      {"{ a = 1, b = [2] }", "{ a = 1, b = [3] }", false},
      {"0.0", "-0.0", false},
      {"1.5f", "1.5f", true},
      {"1.5f", "1.5", false},
      {"t:(1, 2)", "t:(1, 2)", true},
      {"t:(1, 2)", "t:(2, 1)", false},
      {"\"x\"", "\"x\"", true},
      {"null", "null", true},
      // Timestamps are instants, in lists and objects too, whatever offset or fraction spells them.
      {"2024-01-02T03:04:05+02:00", "2024-01-02T01:04:05.000Z", true},
      {"2024-01-02T03:04:05+02:00", "2024-01-02T03:04:05Z", false},
      {"[2024-01-02T03:04:05+02:00]", "[2024-01-02T01:04:05Z]", true},
      {"{ at = 2024-01-02T01:04:05.5Z }", "{ at = 2024-01-02T03:04:05.500+02:00 }", true},
      {"[2024-01-02T01:04:05.001Z]", "[2024-01-02T01:04:05Z]", false},
      // Without an offset a timestamp is UTC; every fraction digit written counts.
      {"2024-01-02T03:04:05", "2024-01-02T03:04:05.000Z", true},
      {"[2024-01-02T05:04:05+02:00]", "[2024-01-02T03:04:05]", true},
      {"2024-01-02T03:04:05.1234567891Z", "2024-01-02T03:04:05.1234567892Z", false},
      {"2024-01-02T03:04:05.1234567890Z", "2024-01-02T03:04:05.123456789Z", true},
  };
  for (const auto& c : cases) {
    QelScript a = compile(std::string("@DATA(v = ") + c.a + ")");
    // The second script starts its entry two lines lower, so equal values still carry different
    // positions and a comparison that looked at positions would fail the rows marked true.
    QelScript b = compile(std::string("@DATA(\n\n  v = ") + c.b + ")");
    // Stops here if either text failed to compile, because the data sections are dereferenced
    // below.
    ASSERT_TRUE(a.data && b.data);
    // An object literal is stored as an ObjectProperty that holds its value indirectly, the other
    // values in the table as a SimpleProperty. A row whose text parses to a different kind of
    // entry would dereference null here. The explicit return type hands back a reference into the
    // script, which must outlive it.
    auto value = [](const DataEntry& e) -> const AstValue& {
      if (const auto* o = e.as<DataEntry::ObjectProperty>()) return *o->value;
      return e.as<DataEntry::SimpleProperty>()->value;
    };
    EXPECT_EQ(ast_values_equal(value(a.data->entries.at(0)), value(b.data->entries.at(0))), c.equal)
        << c.a << " vs " << c.b;
  }
}

// Floating-point values compare by bit pattern: a NaN is the same NaN, 0.0 is not -0.0.
TEST(MergeTest, FloatsCompareByBits) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Negation flips the sign bit, which gives a second NaN with a different bit pattern.
  const double other_nan = -nan;
  // The position is set on one side only, so this covers both rules at once: same bits are equal
  // and the position is ignored.
  EXPECT_TRUE(ast_values_equal(AstValue(AstValue::Double{nan, Position{1, 1}}), AstValue(AstValue::Double{nan})));
  EXPECT_FALSE(ast_values_equal(AstValue(AstValue::Double{nan}), AstValue(AstValue::Double{other_nan})));
  EXPECT_TRUE(ast_values_equal(AstValue(AstValue::Float{std::nanf("")}), AstValue(AstValue::Float{std::nanf("")})));
  // The == operator would call these two equal; they differ in the sign bit alone.
  EXPECT_FALSE(ast_values_equal(AstValue(AstValue::Double{0.0}), AstValue(AstValue::Double{-0.0})));
  // The same inside containers, and for ConcatDedup.
  auto array_of = [](double v) {
    // Wraps one number in an array value, so that the comparison has to descend into the items to
    // find the difference.
    std::vector<AstValue> items;
    items.emplace_back(AstValue::Double{v});
    return AstValue(AstValue::Array{std::move(items)});
  };
  EXPECT_TRUE(ast_values_equal(array_of(nan), array_of(nan)));
  EXPECT_FALSE(ast_values_equal(array_of(0.0), array_of(-0.0)));
  std::vector<ZelkMergeInput> inputs;
  for (int i = 0; i < 2; ++i) {
    // Built by hand rather than compiled, so that the exact bits of the NaN and of the signed zero
    // reach the merger. Source 0 holds NaN and 0.0, source 1 the same NaN and -0.0.
    QelScript s;
    std::vector<AstValue> items;
    items.emplace_back(AstValue::Double{nan});
    items.emplace_back(AstValue::Double{i == 0 ? 0.0 : -0.0});
    DataSection data;
    data.entries.emplace_back(DataEntry::GroupArray{{"g"}, std::move(items), Position{}});
    s.data = std::move(data);
    inputs.push_back(ZelkMergeInput{std::move(s), std::nullopt, 1.0});
  }
  auto merged = ZelkMerger{MergeStrategy::PrimaryWins, ArrayMergeStrategy::ConcatDedup}.merge_all(inputs);
  ASSERT_TRUE(merged.script.data);
  // The winner's two items stay, the repeated NaN is dropped and -0.0 is added as a new value: 2 +
  // 1 = 3.
  EXPECT_EQ(merged.script.data->entries.at(0).as<DataEntry::GroupArray>()->items.size(), 3u);
}

// Group arrays combine by the array strategy; the winner's list comes first.
TEST(MergeTest, ArrayStrategies) {
  // Two item lists for the group array g, the strategies to combine them with, and the expected
  // list as text.
  struct ArrayCase {
    const char* a;
    const char* b;
    MergeStrategy strategy;
    ArrayMergeStrategy array;
    const char* items;  // the merged list as stored
  };
  const auto P = MergeStrategy::PrimaryWins;
  const auto S = MergeStrategy::SecondaryWins;
  // ConcatDedup filters only what the losing list adds. With 1, 2 winning over 2, 3, 3, the 2 is
  // dropped, the first 3 is added and the second is dropped, giving 1, 2, 3. The winner's own
  // repeats stay: 2, 3, 3 winning over 1, 2 gives 2, 3, 3, 1.
  const ArrayCase cases[] = {
      {"1, 2", "2, 3, 3", P, ArrayMergeStrategy::Replace, "[1, 2]"},
      {"1, 2", "2, 3, 3", P, ArrayMergeStrategy::Concat, "[1, 2, 2, 3, 3]"},
      {"1, 2", "2, 3, 3", P, ArrayMergeStrategy::ConcatDedup, "[1, 2, 3]"},
      {"1, 2", "2, 3, 3", S, ArrayMergeStrategy::Replace, "[2, 3, 3]"},
      {"1, 2", "2, 3, 3", S, ArrayMergeStrategy::ConcatDedup, "[2, 3, 3, 1]"},
      {"1, 1", "1, 2", P, ArrayMergeStrategy::ConcatDedup, "[1, 1, 2]"},
      {"0.0", "-0.0", P, ArrayMergeStrategy::ConcatDedup, "[0.0, -0.0]"},
      {"{ n = 1 }, { n = 2 }", "{ n = 2 }, { n = 3 }", P, ArrayMergeStrategy::ConcatDedup,
       "[{n: 1}, {n: 2}, {n: 3}]"},
      {"[1], [2]", "[2], [1, 2]", P, ArrayMergeStrategy::ConcatDedup, "[[1], [2], [1, 2]]"},
  };
  for (const auto& c : cases) {
    auto result = ZelkMerger{c.strategy, c.array}.merge_all(
        inputs_of({std::string("@DATA(g:: ") + c.a + ")", std::string("@DATA(g:: ") + c.b + ")"}));
    // The lists differ in each row, so one record is due even when the array strategy keeps items
    // from both sides. The rows use only the primary and secondary strategies, which is what lets
    // a single test on P pick the index.
    EXPECT_EQ(records(result), "DATA.g@" + std::string(c.strategy == P ? "0" : "1")) << c.a << " | " << c.b;
    auto script = std::move(result).into_result();
    ASSERT_TRUE(script);
    auto data = data_from_compiled_script(std::move(script).value());
    ASSERT_TRUE(data) << data.error();
    // Points into data, so it is valid only while data lives.
    const DataValue* g = data->find("g");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->to_string(), c.items) << c.a << " | " << c.b << " " << static_cast<int>(c.array);
  }
  // Under ThrowOnConflict the lists are not combined at all.
  auto thrown = ZelkMerger{MergeStrategy::ThrowOnConflict, ArrayMergeStrategy::Concat}.merge_all(
      inputs_of({"@DATA(g:: 1)", "@DATA(g:: 2)"}));
  EXPECT_FALSE(thrown.success);
  // A refused merge leaves no data section in the script, not a partly merged one.
  EXPECT_FALSE(thrown.script.data);
}

// Large tables compare through a key map and large group arrays dedup through a hash set:
// the same answers as for small ones.
TEST(MergeTest, LargeContainers) {
  // Writes a table t with members m0 to m39, each equal to its own number. The member given by
  // changed gets 1000 instead, and -1 changes none; reversed writes m39 first.
  auto table = [](int changed, bool reversed) {
    std::string members;
    for (int k = 0; k < 40; ++k) {
      const int i = reversed ? 39 - k : k;
      members += (k ? ", m" : "m") + std::to_string(i) + " = " + std::to_string(i == changed ? 1000 : i);
    }
    return "@DATA(t: " + members + ")";
  };
  EXPECT_EQ(records(ZelkMerger{}.merge_all(inputs_of({table(-1, false), table(-1, true)}))), "");
  // Only m7 differs (7 against 1000), so the record names that member and not the whole table.
  // Source 0 wins because the weights tie.
  EXPECT_EQ(records(ZelkMerger{}.merge_all(inputs_of({table(-1, false), table(7, true)}))), "DATA.t.m7@0");

  // Writes a group array of count consecutive integers beginning at from.
  auto group = [](int from, int count) {
    std::string items;
    for (int i = from; i < from + count; ++i) items += (i > from ? ", " : "") + std::to_string(i);
    return "@DATA(g:: " + items + ")";
  };
  // The lists run from 0 to 1999 and from 1000 to 2999. The 1000 shared numbers are dropped from
  // the second, which leaves 3000 items, 0 to 2999 in order, so each item equals its index.
  auto merged = ZelkMerger{MergeStrategy::PrimaryWins, ArrayMergeStrategy::ConcatDedup}.merge_all(
      inputs_of({group(0, 2000), group(1000, 2000)}));
  ASSERT_TRUE(merged.script.data);
  const auto& items = merged.script.data->entries.at(0).as<DataEntry::GroupArray>()->items;
  ASSERT_EQ(items.size(), 3000u);
  for (std::size_t i = 0; i < items.size(); ++i) {
    // A fatal check ends the test at the first wrong item and avoids thousands of follow-on
    // failures.
    ASSERT_EQ(items[i].as<AstValue::Integer>()->value, static_cast<int>(i));
  }
}

// Output keeps the order in which paths first appeared, whatever spells them and whichever
// source won.
TEST(MergeTest, FirstAppearanceOrder) {
  // The second source wins z but must not move it: z keeps the first place with the value 2. Paths
  // that only the second source has follow in its own order, after those of the first.
  auto result = ZelkMerger{MergeStrategy::SecondaryWins, ArrayMergeStrategy::ConcatDedup}.merge_all(
      inputs_of({"@DATA(z = 1 b = 1 t: k = 1)", "@DATA(a = 1 z = 2 o = { x = 1 } g:: 1)"}));
  ASSERT_TRUE(result.script.data);
  std::string order;
  for (const DataEntry& e : result.script.data->entries) {
    // The entry kinds print differently, as name=value, name{}, path: and path::, so the final
    // string checks the kind of each entry along with its place.
    if (auto* p = e.as<DataEntry::SimpleProperty>()) order += p->name + "=" + p->value.to_string() + " ";
    if (auto* o = e.as<DataEntry::ObjectProperty>()) order += o->name + "{} ";
    if (auto* t = e.as<DataEntry::TableProperty>()) order += t->path.at(0) + ": ";
    if (auto* g = e.as<DataEntry::GroupArray>()) order += g->path.at(0) + ":: ";
  }
  EXPECT_EQ(order, "z=2 b=1 t: a=1 o={x = 1} g:: ");
}

// Covers the ends of the input range and the sections other than data that need rules of their
// own: modules and imports.
TEST(MergeTest, SectionEdges) {
  // No input, one input.
  auto none = ZelkMerger{}.merge_all({});
  // An empty list is an ordinary failed result with an error text, not an exception.
  EXPECT_FALSE(none.success);
  EXPECT_EQ(none.errors, std::vector<std::string>{"merge_all: no sources provided"});
  auto one = ZelkMerger{}.merge_all(inputs_of({"@DATA(a = 1 b = 2)"}));
  EXPECT_TRUE(one.success);
  EXPECT_EQ(one.script.data->entries.size(), 2u);
  // DLM: the first module of each kind, in kind order.
  auto dlm = ZelkMerger{}.merge_all(inputs_of({"@DLM(DEncryptor.xor, DCompressor.gzip) @DATA(a = 1)",
                                               "@DLM(DCompressor.lzma, DAuditor.diy) @DATA(a = 1)"}));
  ASSERT_TRUE(dlm.script.dlm);
  std::string kinds;
  for (const auto& m : dlm.script.dlm->entries) kinds += m.to_string() + " ";
  // gzip comes from source 0 and beats lzma, its rival of the same kind. diy is the only DAuditor
  // and xor the only DEncryptor, so both are kept. The result follows neither the order of writing
  // nor the alphabet.
  EXPECT_EQ(kinds, "DCompressor.gzip DAuditor.diy DEncryptor.xor ");
  // Imports: the same alias and path are one import (the verify hash aside); another kind
  // of import under the alias collides.
  auto with_import = [](std::string path, bool cloud, std::optional<std::string> hash) {
    // Builds a script that holds a single import under the alias lib and nothing else, with no
    // label, so the tests control path, kind and hash directly.
    QelScript s;
    s.imports = ImportsSection{{ImportDeclaration{"lib", std::move(path), std::move(hash), Position{}, cloud}}, {}};
    std::vector<ZelkMergeInput> v;
    return ZelkMergeInput{std::move(s), std::nullopt, 1.0};
  };
  // Describes the second import only; the first is always a plain import of lib.zelk without a
  // hash.
  const struct {
    bool cloud;
    std::optional<std::string> hash;
    const char* records;
  } import_cases[] = {{false, "sha256:ab", ""}, {true, std::nullopt, "IMPORTS.lib@1"}};
  for (const auto& c : import_cases) {
    std::vector<ZelkMergeInput> inputs;
    inputs.push_back(with_import("lib.zelk", false, std::nullopt));
    inputs.push_back(with_import("lib.zelk", c.cloud, c.hash));
    // ThrowOnConflict turns any collision into a failure, so the hash row shows that a hash on one
    // side alone is no difference.
    auto result = ZelkMerger{MergeStrategy::ThrowOnConflict}.merge_all(inputs);
    EXPECT_EQ(records(result), c.records);
    // An unlabelled source leaves its label part empty.
    if (!result.success) {
      EXPECT_EQ(result.errors.at(0), "Conflict between source[0] and source[1] (ThrowOnConflict) at IMPORTS.lib");
    }
  }
}

// A colliding enum gains the fields only a later source declares, whatever the strategy;
// a field on both sides with another value is decided like any collision.
TEST(MergeTest, EnumsGainLaterFields) {
  // Lists the fields of the first enum in stored order. A field written without a value prints as
  // its bare name, so a value filled in by the merge would show up.
  auto fields = [](const ZelkMergeResult& r) {
    std::string out;
    for (const EnumField& f : r.script.enums->entries.at(0).fields) {
      out += f.name + (f.value ? "=" + std::to_string(*f.value) : "") + " ";
    }
    return out;
  };
  const std::string a = "@ENUMS(E { A = 1, C }) @DATA(x = 1)";
  const std::string b = "@ENUMS(E { A = 2, B }) @DATA(x = 1)";
  auto primary = ZelkMerger{MergeStrategy::PrimaryWins}.merge_all(inputs_of({a, b}));
  // A stays with the winner, C is kept from source 0 and B is appended after it, although source 0
  // wins the collision.
  EXPECT_EQ(fields(primary), "A=1 C B ");
  // Two records are left: one for the enum itself and one for the field whose value differs.
  // Fields found on one side only leave none.
  EXPECT_EQ(records(primary), "ENUMS.E@0 ENUMS.E.A@0");
  auto secondary = ZelkMerger{MergeStrategy::SecondaryWins}.merge_all(inputs_of({a, b}));
  // Only the value of A changes with the winner; the order of the fields is the same as under
  // primary.
  EXPECT_EQ(fields(secondary), "A=2 C B ");
  EXPECT_EQ(records(secondary), "ENUMS.E@1 ENUMS.E.A@1");
}

// Functions are equal by what they say: a copy on other lines is the same function, a
// changed body is another.
TEST(MergeTest, FunctionsCompareByContent) {
  // f1 and f2 differ in white space and line breaks alone, while f3 changes one literal in the
  // body, from 1 to 2.
  const std::string f1 = "@QUICKFUNCS(~f<int>(a<int>) { return a + 1 }) @DATA(x = 1)";
  const std::string f2 = "\n\n@QUICKFUNCS(\n\n ~f<int>(a<int>) {\n  return a + 1\n }) @DATA(x = 1)";
  const std::string f3 = "@QUICKFUNCS(~f<int>(a<int>) { return a + 2 }) @DATA(x = 1)";
  EXPECT_EQ(records(ZelkMerger{}.merge_all(inputs_of({f1, f2}))), "");
  EXPECT_EQ(records(ZelkMerger{}.merge_all(inputs_of({f1, f3}))), "QUICKFUNCS.f@0");
}

// Gives each test a fresh directory for its script files and deletes it with everything inside
// afterwards.
class MergeFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes that run at the same time from writing to,
    // or deleting, each other's files.
    dir_ = fs::temp_directory_path() / ("merge_test_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& text) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement. The
    // file is complete before its path is handed to a merger.
    std::ofstream(dir_ / name) << text;
    return (dir_ / name).string();
  }
  fs::path dir_;
};

// Runs the file-based merges on good input first, then on bad lists, unreadable files and bad
// weights, and checks the exact error texts.
TEST_F(MergeFilesTest, EntryPoints) {
  const std::string base = write("base.zelk", "@DATA(port = 1, host = \"a\")");
  const std::string over = write("override.zelk", "@DATA(port = 2)");
  const std::string missing = (dir_ / "missing.zelk").string();
  const std::string broken = write("broken.zelk", "@DATA(port = )");
  // A lone byte 0xE9 is not valid UTF-8. It is the 18th byte of the line, after the 13 characters
  // up to the quote, the quote itself and caf, which is the column the expected message names.
  const std::string latin1 = write("latin1.zelk", "@DATA(name = \"caf\xE9\")");
  // A directory with a script's name: the path exists, so it must fail on reading and not as a
  // missing file.
  fs::create_directories(dir_ / "folder.zelk");
  const std::string folder = (dir_ / "folder.zelk").string();

  auto merged = ZelkMerger{}.merge_files({base, over});
  ASSERT_TRUE(merged) << merged.error();
  // Without weights the files tie and the first one keeps port = 1. The host exists only in the
  // base file and is taken over.
  EXPECT_EQ(dump_flat_map(merged->data), "host = \"a\"\nport = 1\n");
  auto second = ZelkMerger{}.merge_files_weighted({{base, 0.2}, {over, 0.9}});
  ASSERT_TRUE(second);
  EXPECT_EQ(dump_flat_map(second->data), "host = \"a\"\nport = 2\n");
  // Weights are clamped: 1.7 and -3 become 1.0 and 0.0.
  auto clamped = ZelkMerger{}.merge_files_weighted({{base, -3}, {over, 1.7}});
  ASSERT_TRUE(clamped);
  EXPECT_EQ(dump_flat_map(clamped->data), "host = \"a\"\nport = 2\n");

  // A list of files and the exact error it must give. An empty error asks only that the merge
  // fails, whatever the text.
  struct Failure {
    std::vector<MergeFileSource> sources;
    std::string error;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The row with both a missing and a broken file expects the missing one to be named, which comes
  // earlier in the list. NaN and infinity are refused outright, whereas finite weights outside the
  // range are accepted.
  const Failure failures[] = {
      {{}, "merge_files_weighted: no paths provided"},
      {{{base, 1}, {missing, 1}, {broken, 1}}, "File not found: " + missing},
      {{{base, 1}, {latin1, 1}}, "Failed to read " + latin1 + ": stream did not contain valid UTF-8 (line 1, column 18: byte 0xE9)"},
      {{{folder, 1}, {base, 1}}, "Failed to read " + folder + ": Is a directory"},
      // A failing source is named after the text.
      {{{base, nan}, {over, 1}}, "weight must be a finite number\n  in " + base},
      {{{base, 1}, {over, std::numeric_limits<double>::infinity()}}, "weight must be a finite number\n  in " + over},
      {{{base, 1}, {broken, 1}}, ""},
  };
  for (const auto& f : failures) {
    auto r = ZelkMerger{}.merge_files_weighted(f.sources);
    ASSERT_FALSE(r);
    if (!f.error.empty()) EXPECT_EQ(r.error(), f.error);
  }
  auto thrown = ZelkMerger{MergeStrategy::ThrowOnConflict}.merge_files({base, over});
  ASSERT_FALSE(thrown);
  // For files the label in a conflict message is the path as it was passed in.
  EXPECT_EQ(thrown.error(), "Conflict between source[0] ('" + base + "') and source[1] ('" + over +
                                "') (ThrowOnConflict) at DATA.port: 1 from source[0] against 2 from source[1]");
  // An empty list is reported under the name of the entry point that was called, so this text
  // differs from the weighted one above.
  EXPECT_EQ(ZelkMerger{}.merge_files({}).error(), "merge_files: no file paths provided");
}

// Merges texts held in memory, each given as a label, a text and a weight. The label takes the
// place of a path in the messages.
TEST(MergeTextsTest, LabelsAndMemorySources) {
  auto thrown = ZelkMerger{MergeStrategy::ThrowOnConflict}.merge_texts(
      {{"base", "@DATA(a = 1)", 1.0}, {"patch", "@DATA(a = 2)", 0.5}});
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error(),
            "Conflict between source[0] ('base') and source[1] ('patch') (ThrowOnConflict) at DATA.a: 1 from source[0] "
            "against 2 from source[1]");
  // The weights 0.1 and 0.5 let the later text win a, and b is added since only that text has it.
  auto merged = ZelkMerger{}.merge_texts({{"base", "@DATA(a = 1)", 0.1}, {"patch", "@DATA(a = 2, b = 3)", 0.5}});
  ASSERT_TRUE(merged);
  EXPECT_EQ(dump_flat_map(merged->data), "a = 2\nb = 3\n");
  // The expected text begins with merge_strings although the method is merge_texts; the comparison
  // is exact, so both have to change together.
  EXPECT_EQ(ZelkMerger{}.merge_texts({}).error(), "merge_strings: no sources provided");
  // Even a single source has its weight checked. Unlike with files, the message does not name the
  // source.
  EXPECT_EQ(ZelkMerger{}.merge_texts({{"x", "@DATA(a = 1)", std::nan("")}}).error(), "weight must be a finite number");
}

}  // namespace
}  // namespace zelk
