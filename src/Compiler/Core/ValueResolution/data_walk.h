// The DATA tree as the value resolver sees it: every DATA path (for lookups by name), the
// values that need computing with the table variables of their entry, the names an
// expression or a QuickFunction body reads, and reading a path inside a computed value.
//
// Internal to value resolution (value_resolver.cpp). Walks are bounded by kMaxAstDepth, the
// depth every tree builder keeps; a deeper DATA value is an error, never a deep recursion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Builtins/Core/qel_value.h"
#include "Common/text_map.h"
#include "Compiler/AST/ast_children.h"
#include "Compiler/AST/qel_script.h"
#include "Compiler/Core/Tokenizer/lexer.h"
#include "Compiler/Core/ValueResolution/function_interpreter.h"
#include "Compiler/Core/ValueResolution/identifier_resolution.h"

namespace zelk::value_resolution {

/// Candidate paths an ambiguity error lists: a name may match thousands of group items.
constexpr std::size_t kMaxListedCandidates = 10;

enum class PendingKind : std::uint8_t { Name, Call, Expression, Interpolation };
enum class PendingState : std::uint8_t { Waiting, Resolved, Failed };

using SharedScope = std::shared_ptr<const ScopeContext>;

/// A map keyed by views of texts that outlive it (the walker's paths), in insertion order.
template <class V>
using ViewMap = tsl::ordered_map<std::string_view, V, TextKeyHash, std::equal_to<>,
                                 std::allocator<std::pair<std::string_view, V>>,
                                 std::vector<std::pair<std::string_view, V>>>;

/// One DATA value that needs computing.
struct PendingNode {
  AstValue* node = nullptr;
  /// A view of the walker's copy.
  std::string_view path;
  PendingKind kind = PendingKind::Name;
  SharedScope table_variables;
  /// The names it reads, turned into DATA paths.
  std::vector<std::pair<std::string, std::string>> names;
  /// Pending nodes it needs first (indexes, sorted, without repeats).
  std::vector<std::size_t> needs;
  /// For a call: the DATA paths its function's body (or a function it calls) reads by name.
  std::vector<std::string> body_paths;
  PendingState state = PendingState::Waiting;
  /// Lists and objects around the node inside its entry's value (0 for the value itself).
  std::size_t depth = 0;
  /// The type the entry declares, when the node is the entry's whole value: the value
  /// computed is held as that type. Points into the DATA section, as `node` does.
  const DataType* declared = nullptr;
  /// The path of the array or group array the node is an item of; empty when it is none.
  std::string_view list_path;
};

/// True for a value that needs computing: a name, a call, an expression, an interpolated
/// string with expressions.
bool is_pending(const AstValue& v);

/// The last name segment of a path ("DATA.a.b" gives b; "DATA.a[2]" gives nothing).
std::string_view last_name_segment(std::string_view path);

/// The path one segment up ("DATA.a.b" gives DATA.a, "DATA.a[2]" gives DATA.a); empty at
/// the top.
std::string_view parent_path(std::string_view path);

/// A table or a group array as a whole. It has no node of its own: its value is made of
/// its members' values, so a name reaches it as it reaches the same value written inline.
/// Where an object is written at the same path, the members written after it join it.
struct WholeValue {
  /// A group array (members "[0]", "[1]", ...), else a table (members by key).
  bool array = false;
  /// Key -> DATA path (a view of the walker's copy), in order of appearance (a key written
  /// again keeps its place).
  TextMap<std::string_view> members;
};

/// Collects every DATA path (for lookups by name) and every pending node, depth first, in
/// source order; the table variables of each entry follow the entry as it is walked. Each
/// path's text is kept once, by the walker: the paths, the maps and the pending nodes view
/// it, so they hold their views no longer than the walker.
class ASTWalker {
 public:
  std::vector<std::string_view> paths;
  ViewMap<AstValue*> nodes;
  /// Tables (and every table a dotted table name passes through) and group arrays.
  ViewMap<WholeValue> wholes;
  std::vector<PendingNode> pending;
  std::optional<std::string> error;

  void walk(DataSection& data);
  /// Last name segment -> the ids (in `paths`) of the paths ending in it, in order; made at
  /// the first call after the walk (only a name matched by its last segment asks).
  const TextMap<std::vector<std::size_t>>& by_last_segment();

 private:
  void register_variable(const std::string& name, std::string_view path);
  void index(std::string_view path, AstValue& node);
  /// Makes `path` a whole of its own, listed among the paths; `fresh` drops earlier members.
  WholeValue& whole(std::string_view path, bool array, bool fresh);
  /// Forgets the members tables gave the whole at `path` so far: a value written there
  /// replaces them.
  void replace_tables_at(std::string_view path);
  /// Lists `path` under `key` among the members of `parent`, unless it is a group array.
  static void add_member(WholeValue& parent, const std::string& key, std::string_view path);
  /// The table `segments` and each table its dotted name passes through, each a member of
  /// the one above it; returns its path.
  std::string_view table_path(std::span<const std::string> segments);
  /// `declared`: the type the entry declares, for an entry's whole value (depth 0);
  /// `list_path`: the array or group array `value` is an item of, if any.
  void visit(AstValue& value, std::string_view path, std::size_t depth, const DataType* declared = nullptr,
             std::string_view list_path = {});
  /// `path` followed by `.name`, and by `[index]`; each kept by the walker.
  std::string_view child_path(std::string_view path, std::string_view name);
  std::string_view item_path(std::string_view path, std::size_t index);

  TextArena texts_;
  std::string scratch_;
  std::shared_ptr<ScopeContext> scope_;
  std::optional<TextMap<std::vector<std::size_t>>> by_last_segment_;
};

/// Where a name read by a DATA value points.
struct NameTarget {
  std::optional<std::string> path;
  /// Set when the name matches several paths by its last segment.
  std::optional<std::string> ambiguity;
};

/// Calls `on_name(text, position)` for every name an expression reads (identifiers and
/// dotted property chains, outermost chain first); a returned literal replaces the node.
/// Lambda bodies are not entered: their names are the lambda's own.
template <class OnName>
class NameVisitor {
 public:
  explicit NameVisitor(OnName& on_name) : on_name_(on_name) {}

  void expression(Expression& e, std::size_t depth) {
    if (depth > kMaxAstDepth) return;
    if (auto* id = e.as<Expression::Identifier>()) {
      if (auto literal = on_name_(id->name, id->position)) e = Expression(Expression::Value{std::move(*literal), id->position});
      return;
    }
    if (replace_member(e)) return;
    // These call forms are not entered by this walk.
    if (is_any_of<Expression::QelFunctionCall, Expression::BuiltinFunction, Expression::StaticFunction>(e)) return;
    for_each_child_expression_flat(
        e, [&](Expression& child) { expression(child, depth + 1); }, [&](AstValue& v) { value(v, depth + 1); },
        [&](Expression& link) { return !replace_member(link); });
  }

  /// A member chain that names a value is replaced by it (true).
  bool replace_member(Expression& e) {
    auto* p = e.as<Expression::PropertyAccess>();
    if (p == nullptr || !p->object) return false;
    auto text = property_path_text(*p->object, p->property);
    if (!text) return false;
    auto literal = on_name_(*text, p->position);
    if (!literal) return false;
    const Position at = p->position;
    e = Expression(Expression::Value{std::move(*literal), at});
    return true;
  }

  void value(AstValue& v, std::size_t depth) {
    if (depth > kMaxAstDepth) return;
    if (auto* id = v.as<AstValue::Identifier>()) {
      if (auto literal = on_name_(id->value, id->position)) v = std::move(*literal);
      return;
    }
    // Range ends are not entered by this walk, nor are lambdas (see above).
    if (v.is<AstValue::Range>()) return;
    for_each_child_value(
        v, [&](AstValue& child) { value(child, depth + 1); }, [&](Expression& x) { expression(x, depth + 1); });
  }

 private:
  OnName& on_name_;
};

template <class OnName>
void visit_names(AstValue& pending_node, OnName on_name) {
  NameVisitor<OnName> visitor(on_name);
  if (auto* id = pending_node.as<AstValue::Identifier>()) {
    // The node itself is the name; it is replaced as a whole when resolved.
    on_name(id->value, id->position);
    return;
  }
  visitor.value(pending_node, 0);
}

/// The names a QuickFunction body reads, the names it declares itself (parameters aside),
/// and the functions it calls: a body may read DATA values by name, so a call waits for the
/// computed values its function (or any function it calls) reads.
struct BodyNames {
  /// The names read where no variable of their first name was declared before them in the
  /// walk (a parameter is declared before the body).
  std::vector<std::string> read;
  std::unordered_set<std::string> declared;
  std::vector<std::string> calls;
  std::vector<std::pair<std::string, std::string>> imported_calls;

  void statements(const std::vector<Statement>& list, std::size_t depth);
  void statement(const Statement& s, std::size_t depth);
  void expression(const Expression& e, std::size_t depth);
  void value(const AstValue& v, std::size_t depth);

 private:
  void note_read(std::string name);
};

/// The value at `segments` below `value` (object members by name, list items by "[i]").
std::optional<QelValue> descend(const QelValue& value, std::string_view rest);

}  // namespace zelk::value_resolution
