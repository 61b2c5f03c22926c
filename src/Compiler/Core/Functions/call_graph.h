// Which QuickFunction calls which, for the no-recursion rule of QelScript.
//
// The graph records one node per function name and, per caller, the call sites of each
// callee in recording order. Only QuickFunction calls make edges; a name that is local where
// it is called (a parameter, a variable holding a lambda, a lambda parameter) hides the
// function of that name. Every listing is in ascending byte order of the names, so the
// dump, the statistics and the cycles found are the same on every run.
//
// Walks follow the tree with a depth counter bounded by kMaxAstDepth, and the cycle search
// uses an explicit stack, so no input can exhaust the call stack.
// Ownership: the graph owns its names. Not shared between threads.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "Compiler/AST/ast_nodes.h"
#include "ErrorManager/position.h"

namespace zelk {

/// One call site: `caller` calls `callee` at `position` (0, 0 when unknown).
struct CallEdge {
  std::string caller;
  std::string callee;
  Position position{};

  friend bool operator==(const CallEdge&, const CallEdge&) = default;
};

struct CallGraphStatistics {
  std::size_t function_count = 0;
  /// Distinct caller-callee pairs, not call sites.
  std::size_t edge_count = 0;
  std::size_t max_out_degree = 0;
  /// Functions that call nothing.
  std::size_t leaf_count = 0;
  /// Functions nobody calls (a function that calls only itself is not a root).
  std::size_t root_count = 0;
  std::size_t cycle_count = 0;
  bool has_cycles = false;

  /// "Functions: 3, Edges: 2, Max Out-Degree: 1, Leaf Functions: 1, Root Functions: 1,
  /// Cycles: None" ("Cycles: 2 detected" when there are some).
  std::string to_string() const;
};

class CallGraph;

/// The walker state while one function's body is recorded: the function's name and a stack
/// of scopes of local names (the innermost last).
struct CallCollector {
  std::string function;
  std::vector<std::unordered_set<std::string>> scopes;
};

class CallGraph {
 public:
  /// Adds a function without calls; an existing name is left as it is.
  void add_function(std::string_view name);
  /// Adds both names as functions and records one call site.
  void add_call(std::string_view caller, std::string_view callee, Position position);
  /// Records the calls of one statement of the collector's function (see the header note).
  void collect_calls(CallCollector& collector, const Statement& statement);
  /// Records the calls of one expression outside the body (a parameter's default), which
  /// runs as part of every call of the collector's function.
  void collect_calls(CallCollector& collector, const Expression& expression);

  /// The distinct functions `name` calls, in ascending order; empty for an unknown name.
  std::vector<std::string> callees(std::string_view name) const;
  /// The recorded call sites from `caller` to `callee`, in recording order.
  std::vector<CallEdge> calls_between(std::string_view caller, std::string_view callee) const;
  /// The position of the first recorded call from `caller` to `callee`, or null.
  const Position* first_call(std::string_view caller, std::string_view callee) const;
  bool has_function(std::string_view name) const;

  /// At most one cycle per search; searches start from each unvisited function in ascending
  /// order and follow callees in ascending order. A cycle lists the names from the function
  /// where it closes back to that function, which is repeated at the end: [a, a], [a, b, a].
  std::vector<std::vector<std::string>> detect_cycles() const;
  CallGraphStatistics statistics() const;

  /// The readable dump: header with counts, then each function with its callees and the
  /// position of the first call to each.
  std::string to_string() const;

 private:
  struct Node {
    /// Callee -> its call sites in recording order.
    std::map<std::string, std::vector<Position>, std::less<>> calls;
  };
  Node& node(std::string_view name);

  std::map<std::string, Node, std::less<>> nodes_;
};

}  // namespace zelk
