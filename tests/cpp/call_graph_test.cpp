#include "Compiler/Core/Functions/call_graph.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "quickfuncs_test_support.h"

namespace zelk {
namespace {

using namespace qf;

std::string dump_cycles(const std::vector<std::vector<std::string>>& cycles) {
  std::string out;
  for (const auto& c : cycles) {
    if (!out.empty()) out += " | ";
    out += fmt::format("{}", fmt::join(c, ","));
  }
  return out;
}

// Records one function's body the way the analysis does: the parameters are local names.
void add(CallGraph& g, const std::string& name, std::vector<std::string> params, const std::vector<Statement>& stmts) {
  g.add_function(name);
  CallCollector c{name, {}};
  c.scopes.emplace_back(params.begin(), params.end());
  for (const auto& s : stmts) g.collect_calls(c, s);
}

TEST(CallGraph, EmptyGraph) {
  CallGraph g;
  EXPECT_EQ(g.to_string(), "Call Graph:\n  Functions: 0\n  Edges: 0\n\n");
  EXPECT_EQ(g.statistics().to_string(),
            "Functions: 0, Edges: 0, Max Out-Degree: 0, Leaf Functions: 0, Root Functions: 0, Cycles: None");
  EXPECT_TRUE(g.detect_cycles().empty());
}

// A chain a -> b -> c: counts, dump with positions (an unknown position is shown without
// "at"), callees in ascending order whatever the recording order.
TEST(CallGraph, DumpAndStatistics) {
  CallGraph g;
  g.add_call("a", "b", at(2, 5));
  g.add_call("a", "b", at(3, 1));
  g.add_call("b", "c", at(0, 4));
  g.add_function("z");
  g.add_call("z", "y", at(9, 9));
  g.add_call("z", "c", at(8, 8));
  EXPECT_EQ(g.to_string(),
            "Call Graph:\n  Functions: 5\n  Edges: 4\n\n"
            "  a calls:\n    → b at Line 2, Column 5\n"
            "  b calls:\n    → c\n"
            "  c (no calls)\n"
            "  y (no calls)\n"
            "  z calls:\n    → c at Line 8, Column 8\n    → y at Line 9, Column 9\n");
  EXPECT_EQ(g.statistics().to_string(),
            "Functions: 5, Edges: 4, Max Out-Degree: 2, Leaf Functions: 2, Root Functions: 2, Cycles: None");
  EXPECT_EQ(g.calls_between("a", "b").size(), 2u);
  EXPECT_EQ(g.calls_between("a", "b")[1].position, at(3, 1));
  EXPECT_TRUE(g.calls_between("a", "c").empty());
  EXPECT_EQ(fmt::format("{}", fmt::join(g.callees("z"), ",")), "c,y");
}

// Cycles are searched from the smallest name, callees in ascending order: the same graph
// gives the same cycle on every run, one per search.
TEST(CallGraph, Cycles) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> calls;
    const char* cycles;
    const char* stats_tail;
  };
  const Case cases[] = {
      {"self call", {{"a", "a"}}, "a,a", "Leaf Functions: 0, Root Functions: 0, Cycles: 1 detected"},
      {"two functions, found from the smaller", {{"b", "a"}, {"a", "b"}, {"c", "a"}}, "a,b,a",
       "Leaf Functions: 0, Root Functions: 1, Cycles: 1 detected"},
      {"indirect through three", {{"c", "a"}, {"a", "b"}, {"b", "c"}}, "a,b,c,a",
       "Leaf Functions: 0, Root Functions: 0, Cycles: 1 detected"},
      {"two separate cycles", {{"a", "a"}, {"x", "y"}, {"y", "x"}}, "a,a | x,y,x",
       "Leaf Functions: 0, Root Functions: 0, Cycles: 2 detected"},
      {"diamond is acyclic", {{"a", "b"}, {"a", "c"}, {"b", "d"}, {"c", "d"}}, "",
       "Leaf Functions: 1, Root Functions: 1, Cycles: None"},
  };
  for (const auto& c : cases) {
    CallGraph g;
    for (auto [from, to] : c.calls) g.add_call(from, to, at(1, 1));
    EXPECT_EQ(dump_cycles(g.detect_cycles()), c.cycles) << c.name;
    EXPECT_TRUE(g.statistics().to_string().ends_with(c.stats_tail)) << c.name << ": " << g.statistics().to_string();
  }
}

// A long chain closing on itself is found without deep recursion.
TEST(CallGraph, LongChainCycle) {
  CallGraph g;
  constexpr int kLength = 200000;
  for (int i = 0; i < kLength; ++i) g.add_call(fmt::format("f{:06}", i), fmt::format("f{:06}", (i + 1) % kLength), {});
  auto cycles = g.detect_cycles();
  ASSERT_EQ(cycles.size(), 1u);
  EXPECT_EQ(cycles[0].size(), static_cast<std::size_t>(kLength) + 1);
}

// Only QuickFunction calls make edges, wherever they sit; local names (parameters,
// variables, lambda parameters inside the lambda) hide functions of the same name.
TEST(CallGraph, CollectCalls) {
  CallGraph g;
  add(g, "main", {"p"},
      body(let("x", call("helper", args(call("inner")), at(1, 9))),
           let("cb", val(lambda({"q"}, arith(call("q"), "+", call("lam_user"))))),
           expr(call("cb", args(num(1)))),      // a variable holding a lambda
           expr(call("p")),                     // a parameter
           expr(call("q")),                     // the lambda parameter is not local any more
           ret(method(static_call("Math", "abs", args(call("deep"))), "toString"))));
  EXPECT_EQ(fmt::format("{}", fmt::join(g.callees("main"), ",")), "deep,helper,inner,lam_user,q");
  ASSERT_EQ(g.calls_between("main", "helper").size(), 1u);
  EXPECT_EQ(g.calls_between("main", "helper")[0].position, at(1, 9));
}

}  // namespace
}  // namespace zelk
