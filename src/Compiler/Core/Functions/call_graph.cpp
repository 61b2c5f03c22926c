/*
 * Turns walks over syntax trees into a name-keyed graph and answers questions about it. Each
 * collect_calls runs a short-lived walker that resolves names against the collector's scopes and
 * passes unhidden calls to add_call, which writes to nodes_. The queries, statistics and dump only
 * read nodes_, so they reflect what has been recorded up to then. Because add_call gives the
 * callee its own node, the cycle search can follow an edge without checking that its target
 * exists.
 */
#include "Compiler/Core/Functions/call_graph.h"

#include <fmt/format.h>

#include <unordered_set>

#include "Compiler/AST/ast_children.h"

namespace zelk {
namespace {

// Records the QuickFunction calls of one function body. Every step down the tree counts one
// level; a tree deeper than any builder may make is not looked into further.
class CallWalker {
 public:
  CallWalker(CallGraph& graph, CallCollector& collector) : graph_(graph), c_(collector) {}

  // The assigned or declared name becomes local before the children are walked, so it already
  // hides a function of the same name inside its own initializer. Nested statements open no scope
  // here: a name added in one stays local for the statements walked after it in the same scope.
  void statement(const Statement& s, std::size_t depth) {
    if (depth > kMaxAstDepth) return;
    const std::size_t d = depth + 1;
    if (auto* a = s.as<Statement::Assignment>()) {
      add_local(a->variable);
    } else if (auto* v = s.as<Statement::VariableDeclaration>()) {
      add_local(v->variable_name);
    } else if (auto* o = s.as<Statement::ObjectCreation>()) {
      add_local(o->variable);
    }
    for_each_child_of_statement(
        s, [&](const Statement& child) { statement(child, d); }, [&](const Expression& x) { expression(x, d); },
        [&](const AstValue& v) { value(v, d); }, CaseValues::Skip);  // case values are not looked into
  }

  void expression(const Expression& e, std::size_t depth) {
    if (depth > kMaxAstDepth) return;
    const std::size_t d = depth + 1;
    if (auto* call = e.as<Expression::QuickFuncCall>()) call_site(call->name, call->position);
    for_each_child_expression_flat(
        e, [&](const Expression& child) { expression(child, d); }, [&](const AstValue& v) { value(v, d); });
  }

  void value(const AstValue& v, std::size_t depth) {
    if (depth > kMaxAstDepth) return;
    const std::size_t d = depth + 1;
    if (auto* l = v.as<AstValue::Lambda>()) {
      // The parameters live in their own scope while the body is walked, and names added there go
      // with it. The push and pop must stay paired, or the parameters would go on hiding functions
      // after the lambda. The return below keeps the generic child walk away from the lambda.
      c_.scopes.emplace_back(l->parameters.begin(), l->parameters.end());
      if (l->body) expression(*l->body, d);
      c_.scopes.pop_back();
      return;
    }
    if (auto* call = v.as<AstValue::QuickFuncCall>()) call_site(call->function_name, call->position);
    for_each_child_value(
        v, [&](const AstValue& child) { value(child, d); }, [&](const Expression& x) { expression(x, d); });
  }

 private:
  void add_local(const std::string& name) {
    // With no scope open the name is dropped, so locals hide functions only if the collector holds
    // a scope before the walk starts.
    if (!c_.scopes.empty()) c_.scopes.back().insert(name);
  }

  bool is_local(const std::string& name) const {
    for (const auto& scope : c_.scopes)
      if (scope.contains(name)) return true;
    return false;
  }

  void call_site(const std::string& name, Position position) {
    if (!is_local(name)) graph_.add_call(c_.function, name, position);
  }

  CallGraph& graph_;
  CallCollector& c_;
};

std::string position_text(Position p) { return fmt::format("Line {}, Column {}", p.line, p.column); }

}  // namespace

std::string CallGraphStatistics::to_string() const {
  return fmt::format(
      "Functions: {}, Edges: {}, Max Out-Degree: {}, Leaf Functions: {}, Root Functions: {}, Cycles: {}",
      function_count, edge_count, max_out_degree, leaf_count, root_count,
      has_cycles ? fmt::format("{} detected", cycle_count) : std::string("None"));
}

// Finds or creates the node. The transparent comparator allows lookup by view, so a string is
// built only for a new name. Map insertion moves no existing node, so returned references stay
// valid as the graph grows.
CallGraph::Node& CallGraph::node(std::string_view name) {
  auto it = nodes_.find(name);
  if (it == nodes_.end()) it = nodes_.emplace(std::string(name), Node{}).first;
  return it->second;
}

void CallGraph::add_function(std::string_view name) { node(name); }

// Repeated calls between the same pair extend one list: a calling b from two places gives one edge
// with two positions.
void CallGraph::add_call(std::string_view caller, std::string_view callee, Position position) {
  node(callee);
  Node& from = node(caller);
  auto it = from.calls.find(callee);
  if (it == from.calls.end()) it = from.calls.emplace(std::string(callee), std::vector<Position>{}).first;
  it->second.push_back(position);
}

void CallGraph::collect_calls(CallCollector& collector, const Statement& statement) {
  // The walker is temporary but the scopes belong to the collector, so locals found in one
  // statement still hide names in the next. Statements must therefore be passed in source order.
  CallWalker(*this, collector).statement(statement, 0);
}

void CallGraph::collect_calls(CallCollector& collector, const Expression& expression) {
  CallWalker(*this, collector).expression(expression, 0);
}

bool CallGraph::has_function(std::string_view name) const { return nodes_.find(name) != nodes_.end(); }

std::vector<std::string> CallGraph::callees(std::string_view name) const {
  std::vector<std::string> out;
  auto it = nodes_.find(name);
  if (it == nodes_.end()) return out;
  out.reserve(it->second.calls.size());
  for (const auto& [callee, sites] : it->second.calls) out.push_back(callee);
  return out;
}

std::vector<CallEdge> CallGraph::calls_between(std::string_view caller, std::string_view callee) const {
  std::vector<CallEdge> out;
  auto it = nodes_.find(caller);
  if (it == nodes_.end()) return out;
  auto sites = it->second.calls.find(callee);
  if (sites == it->second.calls.end()) return out;
  for (Position p : sites->second) out.push_back(CallEdge{std::string(caller), std::string(callee), p});
  return out;
}

const Position* CallGraph::first_call(std::string_view caller, std::string_view callee) const {
  auto it = nodes_.find(caller);
  if (it == nodes_.end()) return nullptr;
  auto sites = it->second.calls.find(callee);
  if (sites == it->second.calls.end() || sites->second.empty()) return nullptr;
  // The pointer refers into the graph's own list; recording another call for the same pair may
  // reallocate that list and leave it dangling.
  return &sites->second.front();
}

// Depth-first search in which visited spans all searches and on_path mirrors the current stack.
// Until a first cycle turns up, this is a full search, so an empty result means the graph has no
// cycle. The result may still omit cycles: if a calls a and b, and b calls a, only [a, a] is
// listed, because a is already visited when the search from b starts.
std::vector<std::vector<std::string>> CallGraph::detect_cycles() const {
  using NodeIt = decltype(nodes_)::const_iterator;
  using CallIt = decltype(Node::calls)::const_iterator;
  struct Frame {
    NodeIt node;
    CallIt next;
  };
  std::vector<std::vector<std::string>> cycles;
  std::unordered_set<std::string_view> visited;
  std::unordered_set<std::string_view> on_path;
  std::vector<Frame> stack;
  auto enter = [&](NodeIt n) {
    visited.insert(n->first);
    on_path.insert(n->first);
    stack.push_back(Frame{n, n->second.calls.begin()});
  };
  for (NodeIt start = nodes_.begin(); start != nodes_.end(); ++start) {
    if (visited.contains(start->first)) continue;
    enter(start);
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next == top.node->second.calls.end()) {
        on_path.erase(top.node->first);
        stack.pop_back();
        continue;
      }
      const std::string& callee = top.next->first;
      // Advance before entering the callee: enter pushes onto the stack, which may reallocate and
      // invalidate top. The callee reference points to a map key, so it survives both that and the
      // later clear.
      ++top.next;
      if (!visited.contains(callee)) {
        enter(nodes_.find(callee));
      } else if (on_path.contains(callee)) {
        std::vector<std::string> cycle;
        // The callee is on the path, so this scan must find it. With stack a, b, c and callee b,
        // from becomes 1 and the cycle is [b, c, b].
        std::size_t from = 0;
        while (stack[from].node->first != callee) ++from;
        for (std::size_t i = from; i < stack.size(); ++i) cycle.push_back(stack[i].node->first);
        cycle.push_back(callee);
        cycles.push_back(std::move(cycle));
        // One cycle per search: unwind the whole path.
        on_path.clear();
        stack.clear();
      }
    }
  }
  return cycles;
}

CallGraphStatistics CallGraph::statistics() const {
  CallGraphStatistics s;
  s.function_count = nodes_.size();
  // Nodes hold no list of their callers, so the called names are gathered first and roots counted
  // in a second pass. If a calls b twice and b calls itself, the result is 2 functions, 2 edges, 1
  // root, no leaves and 1 cycle.
  std::unordered_set<std::string_view> called;
  for (const auto& [name, n] : nodes_) {
    s.edge_count += n.calls.size();
    s.max_out_degree = std::max(s.max_out_degree, n.calls.size());
    if (n.calls.empty()) ++s.leaf_count;
    for (const auto& [callee, sites] : n.calls) called.insert(callee);
  }
  for (const auto& [name, n] : nodes_)
    if (!called.contains(name)) ++s.root_count;
  s.cycle_count = detect_cycles().size();
  s.has_cycles = s.cycle_count > 0;
  return s;
}

std::string CallGraph::to_string() const {
  std::size_t edges = 0;
  for (const auto& [name, n] : nodes_) edges += n.calls.size();
  std::string out = fmt::format("Call Graph:\n  Functions: {}\n  Edges: {}\n\n", nodes_.size(), edges);
  for (const auto& [name, n] : nodes_) {
    if (n.calls.empty()) {
      out += fmt::format("  {} (no calls)\n", name);
      continue;
    }
    out += fmt::format("  {} calls:\n", name);
    for (const auto& [callee, sites] : n.calls) {
      // A zero in either line or column counts as an unknown position, and the callee is then
      // printed without one.
      if (!sites.empty() && sites.front().line != 0 && sites.front().column != 0) {
        out += fmt::format("    → {} at {}\n", callee, position_text(sites.front()));
      } else {
        out += fmt::format("    → {}\n", callee);
      }
    }
  }
  return out;
}

}  // namespace zelk
