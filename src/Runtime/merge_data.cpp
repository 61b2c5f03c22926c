// The DATA and SECURITY steps of the merge.
//
// DATA is merged path by path. Each source is first read on its own as the writes its own
// load keeps, at full paths: a simple property writes its name, a table each member at
// "table.member", a table line without members only the object it makes above its path
// (`a.b:` an object at a, `a:` nothing), a group array its path, and an object value (`x = { ... }`,
// `t: m = { ... }`) is read as the members it holds, so `a = { b = { c = 2 } }`,
// `a: b = { c = 2 }` and `a.b: c = 2` all write 2 at a.b.c and meet there. What a later
// line of a source replaces leaves before any other source is looked at, so the order of one
// source's lines decides only what that source's load decides. One path decided one way for
// every spelling and level is what lets every entry point agree: a loaded database, written
// out as text, spells the same data differently from its source.
//
// Two sources' writes meet when both write a path with different things (a value against a
// value, a group array or an object without members; a list and a group array of equal items
// agree), and when one writes a value at a path and the other anything below it without a
// value of its own there: a list is one value, which the winner gives whole, while two sources
// that agree on a value and write members below it meet only where their members do. A group
// array does not meet what is written below its path (table lines and object members alike
// stand beside it), nor an object without members at its path, which gives way to it; two
// group arrays combine by the array strategy. Writes of one source never meet.
//
// Every path is decided from all the sources' writes at once, never by folding sources in
// turn, so neither the order of the sources nor that of their lines can show (the decision
// is all in `DataMerge::decide`):
// - Under ThrowOnConflict every pair of sources whose writes meet is an error named at the
//   path where they meet (the upper of the two paths), whatever else the sources write.
// - Otherwise the sources are taken in the strategy's order of precedence (the heavier
//   first, the earlier on equal weights; or the earlier; or the later), and a write stands
//   unless it meets a standing write of a source before it (never one of its own source: a
//   value and the members its source wrote below it stand or fall together); a group array
//   that meets only standing group arrays is combined into the first of them, the standing
//   items first, however many agreed before it. A write that does
//   not stand decides nothing: what it would have met stays unless a standing write meets it.
//   A value that agrees with what stands at its path stands beside it, with the members its
//   source wrote below it, and still meets what a later source writes below the path without
//   such a value.
//
// The merged section lists the standing writes in the order their paths first appeared in
// the list of sources, but never one below a value before that value, each spelled at the
// level where its source wrote it.
//
// SECURITY is merged block by block, a colliding block field by field.
#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>

#include "Builtins/Core/value_readings.h"
#include "Common/interruption.h"
#include "Common/joined_text.h"
#include "Common/rfc3339_scan.h"
#include "Compiler/AST/Visitors/type_inference_visitor.h"
#include "Runtime/array_homogenizer.h"
#include "Runtime/merge.h"
#include "Runtime/merge_keyed.h"
#include "Runtime/zelk_text_writer.h"

namespace zelk {
namespace {

using merge_detail::KeyedEntries;
using merge_detail::label_part;

/// Up to this many fields, two security blocks compare by scanning (cheaper than building a
/// map for the small blocks that are the rule); above it, by a key map, so a large block
/// stays linear.
constexpr std::size_t kScanMembers = 16;

// Calls `visit` on `root` and on every literal inside it: list items, object members and
// constructor arguments (an explicit stack: values come from the input).
template <class V, class Visit>
void each_literal(V& root, Visit&& visit) {
  std::vector<V*> stack{&root};
  while (!stack.empty()) {
    V* v = stack.back();
    stack.pop_back();
    visit(*v);
    if (auto* a = v->template as<AstValue::Array>()) {
      for (auto& item : a->values) stack.push_back(&item);
    } else if (auto* n = v->template as<AstValue::NestedArray>()) {
      for (auto& item : n->values) stack.push_back(&item);
    } else if (auto* o = v->template as<AstValue::Object>()) {
      for (auto& member : o->properties) stack.push_back(&member.value);
    } else if (auto* c = v->template as<AstValue::PrefixedConstructor>()) {
      for (auto& argument : c->arguments) stack.push_back(&argument);
    }
  }
}

// What a timestamp says, as a text two timestamps share exactly when a store keeps the same
// instant: the day, the second and every fraction digit written (trailing zeros aside), in
// UTC. A timestamp without an offset is UTC, as its load reads it. nullopt for a text that
// names no instant, which is compared as written.
std::optional<std::string> instant_key(std::string_view text) {
  auto at = parse_rfc3339(text, Rfc3339Offset::Optional);
  if (!at) return std::nullopt;
  // The instant keeps nine digits; a store keeps the text, and so every digit.
  std::string_view fraction = scan_rfc3339(text, Rfc3339Offset::Optional).value().fraction;
  while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
  return fmt::format("\x01{}d{}s.{}", at->days, at->seconds_of_day, fraction);  // no text a timestamp is written as
}

// A form of a value that two values share exactly when a merge takes them for one: the
// canonical form, with every timestamp written as the instant it names (`instant_key`), so
// that 2024-01-02T05:04:05+02:00 and 2024-01-02T03:04:05.000Z are one item, as equal numbers
// are.
std::string canonical_form(const AstValue& value) {
  std::string out;
  const bool container = value.as<AstValue::Array>() != nullptr || value.as<AstValue::NestedArray>() != nullptr ||
                         value.as<AstValue::Object>() != nullptr ||
                         value.as<AstValue::PrefixedConstructor>() != nullptr;
  if (!container && value.as<AstValue::Timestamp>() == nullptr) {
    append_canonical_form(out, value);
    return out;
  }
  bool stamps = false;
  each_literal(value, [&](const AstValue& v) { stamps = stamps || v.as<AstValue::Timestamp>() != nullptr; });
  if (!stamps) {
    append_canonical_form(out, value);
    return out;
  }
  AstValue instants = value.clone();
  each_literal(instants, [](AstValue& v) {
    auto* t = v.as<AstValue::Timestamp>();
    if (t == nullptr) return;
    if (auto key = instant_key(t->value)) t->value = std::move(*key);
  });
  append_canonical_form(out, instants);
  return out;
}

// Same member count, and every held member has a member of its key with an equal value in
// the other container (order and positions aside).
bool members_equal(const std::vector<ObjectProperty>& held, const std::vector<ObjectProperty>& other) {
  if (held.size() != other.size()) return false;
  if (held.size() <= kScanMembers) {
    for (const ObjectProperty& h : held) {
      bool found = false;
      for (const ObjectProperty& o : other) {
        if (o.key == h.key && ast_values_equal(h.value, o.value)) {
          found = true;
          break;
        }
      }
      if (!found) return false;
    }
    return true;
  }
  std::unordered_multimap<std::string_view, const ObjectProperty*> by_key;
  by_key.reserve(other.size());
  for (const ObjectProperty& o : other) by_key.emplace(o.key, &o);
  for (const ObjectProperty& h : held) {
    auto [first, last] = by_key.equal_range(h.key);
    bool found = false;
    for (auto it = first; it != last && !found; ++it) found = ast_values_equal(h.value, it->second->value);
    if (!found) return false;
  }
  return true;
}

// A colliding security block whose fields differ: under ThrowOnConflict only the
// members are compared, one by one, so each conflict names the member that collided (a key
// only one source gives is no conflict); any other strategy first decides the container as a
// whole, then its members. `container_source` is the container's held source.
void merge_colliding(MergeStrategy strategy, std::size_t& container_source, std::vector<ObjectProperty>& held,
                     std::vector<std::size_t>& sources, std::size_t current,
                     const std::vector<ObjectProperty>& incoming, const std::string& path,
                     const std::vector<ZelkMergeInput>& inputs, std::vector<MergeConflict>& conflicts,
                     std::vector<std::string>& errors) {
  if (members_equal(held, incoming)) {
    container_source = merge_detail::heavier_source(strategy, container_source, current, inputs);
    for (std::size_t& source : sources) source = merge_detail::heavier_source(strategy, source, current, inputs);
    return;
  }
  if (strategy != MergeStrategy::ThrowOnConflict) {
    container_source = *resolve_merge_conflict(strategy, path, current, container_source, inputs, conflicts, errors);
  }
  merge_detail::merge_keyed_members(
      strategy, held, sources, current, incoming, path, inputs, conflicts, errors,
      [](const ObjectProperty& m) -> const std::string& { return m.key; },
      [](const ObjectProperty& a, const ObjectProperty& b) { return ast_values_equal(a.value, b.value); },
      [](const ObjectProperty& m) { return m.clone(); });
}

// The winner's items, combined with the other list's by the array strategy. `winner_items`
// may be the held list itself, which is then moved from. Each source's list is of one number
// kind (a compile widens it), but two sources may differ (`1, 2` and `2L, 3000000000`): the
// combined list is widened again before items are compared, so that 2 and 2L are one item
// and the merged list is one that a load accepts.
std::vector<AstValue> combine_items(ArrayMergeStrategy array_strategy, std::vector<AstValue> winner_items,
                                    const std::vector<AstValue>& other) {
  if (array_strategy == ArrayMergeStrategy::Replace) return winner_items;
  const std::size_t own = winner_items.size();
  winner_items.reserve(own + other.size());
  for (const AstValue& item : other) winner_items.push_back(item.clone());
  ArrayHomogenizer::homogenize_items(winner_items);
  if (array_strategy == ArrayMergeStrategy::Concat) return winner_items;
  // ConcatDedup: the winner's list stays whole (its own repeats too); an item of the other
  // list stays only when no equal item is in the result yet. Items are found by their
  // canonical form, so the pass is linear.
  std::unordered_set<std::string> seen;
  seen.reserve(winner_items.size());
  for (std::size_t i = 0; i < own; ++i) seen.insert(canonical_form(winner_items[i]));
  std::size_t kept = own;
  for (std::size_t i = own; i < winner_items.size(); ++i) {
    if (!seen.insert(canonical_form(winner_items[i])).second) continue;
    if (kept != i) winner_items[kept] = std::move(winner_items[i]);
    ++kept;
  }
  winner_items.erase(winner_items.begin() + static_cast<std::ptrdiff_t>(kept), winner_items.end());
  return winner_items;
}

/// "None": no held write, no source.
constexpr std::size_t kNone = static_cast<std::size_t>(-1);
/// A reach below a path that takes in every write there (see `SourceWrites::forget`).
constexpr std::size_t kAllBelow = static_cast<std::size_t>(-1);

// Up to two distinct sources, the first two added: enough to say whether a source other
// than a given one is among all those added.
class TwoSources {
 public:
  /// False when `source` was there already or two others are.
  bool add(std::size_t source) {
    if (first_ == source || second_ == source) return false;
    if (first_ == kNone) {
      first_ = source;
      return true;
    }
    if (second_ == kNone) {
      second_ = source;
      return true;
    }
    return false;
  }
  bool has(std::size_t source) const { return first_ == source || second_ == source; }
  /// A source other than `source` among those added, or kNone.
  std::size_t other_than(std::size_t source) const { return first_ != source ? first_ : second_; }
  bool full() const { return second_ != kNone; }
  template <class Visit>
  void each(Visit&& visit) const {
    if (first_ != kNone) visit(first_);
    if (second_ != kNone) visit(second_);
  }

 private:
  std::size_t first_ = kNone;
  std::size_t second_ = kNone;
};

// One path: a name under its parent path. A tree holds every path written and every path
// above one; paths are found name by name, never as joined text.
struct PathNode {
  PathNode* parent = nullptr;
  std::string name;
  /// Names from the top to here (0 for the top itself).
  std::size_t depth = 0;
  /// The paths one name down, in the order they were made.
  std::vector<PathNode*> children;
  /// While one source is read: the write it holds at this path (an index into its writes),
  /// or kNone.
  std::size_t held = kNone;
  /// In the merge: every source's write at this path (indexes into the merge's claims, in
  /// source order), and those that stand, in the order they were decided.
  std::vector<std::size_t> claims;
  std::vector<std::size_t> standing;
  /// The sources with a value at this path (for a collision under ThrowOnConflict), and those
  /// with a standing write below it that have no standing value of their own here.
  TwoSources valued;
  TwoSources standing_below;
  /// Set while entries are written out: this path, or one below it, has been written.
  bool written_out = false;
  /// Set before entries are written out: a group array is held at this path or below it.
  bool group_under = false;
  /// Set before entries are written out: the rank of the value shown at this path or the
  /// nearest above it, which whatever is shown below must follow.
  std::optional<std::tuple<std::size_t, std::size_t, std::size_t>> value_above;
};

class PathTree {
 public:
  PathNode* top() { return &top_; }

  /// Room for about `paths` paths.
  void reserve(std::size_t paths) {
    nodes_.reserve(paths);
    made_.reserve(paths);
  }

  /// The path `name` below `parent`, made when new.
  PathNode* child(PathNode* parent, std::string_view name) {
    auto it = nodes_.find(Key{parent, name});
    if (it != nodes_.end()) return it->second.get();
    auto node = std::make_unique<PathNode>();
    node->parent = parent;
    node->name = std::string(name);
    node->depth = parent->depth + 1;
    PathNode* made = node.get();
    parent->children.push_back(made);
    made_.push_back(made);
    nodes_.emplace(Key{parent, made->name}, std::move(node));  // the key views the node's own name
    return made;
  }

  PathNode* path(const std::vector<std::string>& names) {
    PathNode* at = &top_;
    for (const std::string& name : names) at = child(at, name);
    return at;
  }

  /// Every path but the top, in the order made: a path comes after the paths above it.
  const std::vector<PathNode*>& made() const { return made_; }

  /// The path above `node` (or `node` itself) that has `depth` names.
  static PathNode* ancestor(PathNode* node, std::size_t depth) {
    while (node->depth > depth) node = node->parent;
    return node;
  }

  /// The names from the top down to `node`.
  static std::vector<std::string> names(const PathNode* node) {
    std::vector<std::string> out(node->depth);
    for (; node->parent != nullptr; node = node->parent) out[node->depth - 1] = node->name;
    return out;
  }

  /// "a.b.c".
  static std::string joined(const PathNode* node) { return zelk::joined(names(node), "."); }

 private:
  struct Key {
    const PathNode* parent;
    std::string_view name;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept {
      return std::hash<std::string_view>{}(k.name) ^ (std::hash<const void*>{}(k.parent) * 0x9E3779B97F4A7C15ULL);
    }
  };
  PathNode top_;
  std::unordered_map<Key, std::unique_ptr<PathNode>, KeyHash> nodes_;
  std::vector<PathNode*> made_;
};

/// What one write gives its path.
enum class WriteKind : std::uint8_t {
  /// A whole value: a simple property, a table member, a member of an object value.
  Value,
  /// The items of a group array.
  Group,
  /// Only that an object stands at the path: an object without members (`k = {}`), or the
  /// object a table line without members makes above its path (`k.t:`); either holds the
  /// value `{}`.
  Table,
};

// A write of the source being read, from its entry; nothing is copied until it is held.
struct Incoming {
  Incoming(PathNode* at, WriteKind what) : node(at), kind(what) {}

  PathNode* node;
  WriteKind kind = WriteKind::Value;
  const AstValue* value = nullptr;
  const std::vector<AstValue>* items = nullptr;
  std::optional<DataType> declared_type;
  /// How many names of the path the source's entry line gave (0 for a simple property or an
  /// object value at a name, the table path's length for a table member and what lies in it,
  /// one less than the path's length for a group array or a table without members): the
  /// source wrote a whole value one name below that many.
  std::size_t level = 0;
  /// The place of what this write replaces, which it takes over (see `Held::place`).
  std::optional<std::size_t> place;
  /// A whole value its source wrote as an entry or a table member: it replaces what the same
  /// source wrote at and below its path before, as that source's own load does.
  bool replaces_own = false;
  /// What the source wrote at this path before was replaced since by a write of its own
  /// above the path (a value, or a group array, which holds no place of what it replaced).
  /// This write comes after that one: it takes a place of its own and its own spelling, as
  /// the path's first place and line could put it before the write that replaced it.
  bool after_own_replacement = false;
  /// A list read from a group-array line (`SourceWrites::list_roots_`): it replaces what a
  /// group array there would, keeping the table lines below its path.
  bool replaces_as_group = false;
};

// A write a source holds. One that its own later line replaced stays in its place emptied,
// so that its path keeps the place where it first appeared if it is written again.
struct Held {
  PathNode* node = nullptr;
  WriteKind kind = WriteKind::Value;
  bool live = true;
  std::optional<DataType> declared_type;
  /// As `Incoming::level`.
  std::size_t level = 0;
  /// The shallowest level of the values written at this path: the line that spelled the
  /// objects around it first, and so the order of their members.
  std::size_t shallowest = 0;
  /// Where the write stands among its source's writes, with `seq` among writes of one place:
  /// the place where its path first appeared, or that of what it replaced at and below its
  /// path (an object member replaced by a value keeps its place among the members).
  std::size_t place = 0;
  std::size_t seq = 0;
  std::optional<AstValue> value;
  std::vector<AstValue> items;
};

// The items an array value gives its path, or nullptr.
const std::vector<AstValue>* array_items(const AstValue& v) {
  if (const auto* a = v.as<AstValue::Array>()) return &a->values;
  if (const auto* n = v.as<AstValue::NestedArray>()) return &n->values;
  return nullptr;
}

// The members of an object value that is read as its members, or nullptr. An object without
// members gives only its path (`is_empty_object`).
const std::vector<ObjectProperty>* read_as_members(const AstValue& v) {
  const auto* o = v.as<AstValue::Object>();
  return o != nullptr && !o->properties.empty() ? &o->properties : nullptr;
}

bool is_empty_object(const AstValue& v) {
  const auto* o = v.as<AstValue::Object>();
  return o != nullptr && o->properties.empty();
}

// What a write gives its path, as a text two writes share exactly when they give it the same
// thing: a list value and a group array by their items (so a list and a group array of
// equal items agree), any other value by its form, an object without members by its kind.
std::string given_form(const Held& h) {
  if (h.kind == WriteKind::Table) return "o";
  const std::vector<AstValue>* items = h.kind == WriteKind::Group ? &h.items : array_items(*h.value);
  if (items == nullptr) return "v" + canonical_form(*h.value);
  std::string out = "l";
  const std::size_t count = items->size();
  out.append(reinterpret_cast<const char*>(&count), sizeof count);
  for (const AstValue& item : *items) {
    std::string form = canonical_form(item);
    const std::size_t size = form.size();
    out.append(reinterpret_cast<const char*>(&size), sizeof size);
    out += form;
  }
  return out;
}

// Writes the held writes back as DATA entries, in order. A value goes into an entry at the
// level its source's line wrote it (a simple property, or a member of a table line), with
// what lies below that level rebuilt as objects, so that what one source wrote comes out as
// it spelled it, its objects keeping their member order; consecutive writes of one entry
// share it. An entry never puts a whole value over a path that an earlier entry wrote: it
// goes one level deeper instead, where it adds to what is there.
class EntryWriter {
 public:
  EntryWriter(DataSection& out, PathNode* top) : out_(out), top_(top), table_(top) {}

  /// Writes one held write; its value and items are moved out.
  void add(Held& h) {
    if (h.kind == WriteKind::Table) {
      // An object without members: nothing to add where a write at or below its path has
      // made the object already.
      if (!h.node->written_out) add_value(h);
      return;
    }
    if (h.kind == WriteKind::Value) {
      add_value(h);
      return;
    }
    close();
    mark(h.node);
    out_.entries.emplace_back(DataEntry::GroupArray{PathTree::names(h.node), std::move(h.items), Position{}});
  }

 private:
  void add_value(Held& h) {
    PathNode* node = h.node;
    const std::size_t depth = node->depth;
    // The shallowest line that wrote this path, unless a group array lies below the whole
    // value that line would write: the array replaces such a value with all it holds, so
    // the value goes into a table line below every group array on its path.
    std::size_t level = std::min(h.shallowest, depth - 1);
    while (level + 1 < depth && PathTree::ancestor(node, level + 1)->group_under) ++level;
    if (!joins(node, level)) {
      while (level + 1 < depth && PathTree::ancestor(node, level + 1)->written_out) ++level;
      open(node, level);
    }
    // The paths from the first one the open entry does not hold down to the value's own:
    // objects, then the value itself.
    const std::size_t first = level_ + chain_.size() + 1;
    path_.resize(depth - first + 1);
    for (PathNode* at = node; at->depth >= first; at = at->parent) path_[at->depth - first] = at;
    for (PathNode* at : path_) {
      const bool leaf = at == node;
      AstValue* placed = place(at->name, leaf ? std::move(*h.value) : AstValue(AstValue::Object{}),
                               leaf ? h.declared_type : std::nullopt);
      if (!leaf) {
        chain_.push_back(placed);
        chain_nodes_.push_back(at);
      }
    }
    mark(node);
  }

  // Whether the value at `node`, written at `level`, can go into the open entry: the same
  // table line, and below it the open objects on its path, then a name no entry has written
  // yet. Then the open objects are cut back to those on its path.
  bool joins(PathNode* node, std::size_t level) {
    if (!open_ || level != level_ || PathTree::ancestor(node, level) != table_) return false;
    std::size_t shared = 0;
    while (shared < chain_nodes_.size() && level + shared + 1 < node->depth &&
           PathTree::ancestor(node, level + shared + 1) == chain_nodes_[shared]) {
      ++shared;
    }
    if (level == 0 && shared == 0) return false;  // a simple property holds one name
    // A name written before (in this entry or an earlier one) would be written over.
    if (PathTree::ancestor(node, level + shared + 1)->written_out) return false;
    chain_.resize(shared);
    chain_nodes_.resize(shared);
    return true;
  }

  void open(PathNode* node, std::size_t level) {
    close();
    open_ = true;
    level_ = level;
    table_ = PathTree::ancestor(node, level);
    if (level > 0) out_.entries.emplace_back(DataEntry::TableProperty{PathTree::names(table_), {}, Position{}});
  }

  void close() {
    open_ = false;
    chain_.clear();
    chain_nodes_.clear();
  }

  // Puts `name` = `node` into the innermost open object, or into the entry itself; returns
  // where the node now is (stable until a sibling of it is added, which first cuts it from
  // the open objects).
  AstValue* place(const std::string& name, AstValue node, std::optional<DataType> declared) {
    if (!chain_.empty()) {
      auto& members = chain_.back()->as<AstValue::Object>()->properties;
      members.push_back(ObjectProperty{name, std::move(node), Position{}});
      return &members.back().value;
    }
    if (level_ == 0) {
      return &out_.entries.emplace_back(DataEntry::SimpleProperty{name, declared, std::move(node), Position{}})
                  .as<DataEntry::SimpleProperty>()
                  ->value;
    }
    auto& members = out_.entries.back().as<DataEntry::TableProperty>()->properties;
    members.push_back(PropertyAssignment{name, declared, std::move(node), Position{}});
    return &members.back().value;
  }

  // Records a path and every path above it as written. A path is recorded with all the
  // paths above it, so the first one found recorded ends the walk.
  void mark(PathNode* node) {
    for (; node != top_ && !node->written_out; node = node->parent) node->written_out = true;
  }

  DataSection& out_;
  PathNode* top_;
  /// The open entry: its level, its table path (the top for a simple property), its open
  /// objects (the last object placed at each depth below its level) and their paths.
  bool open_ = false;
  std::size_t level_ = 0;
  PathNode* table_;
  std::vector<AstValue*> chain_;
  std::vector<PathNode*> chain_nodes_;
  /// The paths `add_value` places, kept to reuse its room.
  std::vector<PathNode*> path_;
};

// One source's DATA read as the writes its own load keeps, in its own path tree: what a later
// line of the source replaces leaves, whatever spells either line. No other source is looked
// at; the merge decides between sources only on what each of them keeps.
class SourceWrites {
 public:
  /// `list_roots`: the top-level names whose group-array lines stand for list values
  /// (`ZelkMergeInput::list_roots`).
  SourceWrites(const DataSection& section, const std::vector<std::string>& list_roots) : list_roots_(list_roots) {
    // About one path and one write per entry and table member: room made once.
    std::size_t writes = 0;
    for (const DataEntry& entry : section.entries) {
      const auto* t = entry.as<DataEntry::TableProperty>();
      writes += t != nullptr ? t->properties.size() + t->path.size() : 1;
    }
    paths_.reserve(writes);
    held_.reserve(writes);
    for (const DataEntry& entry : section.entries) {
      if (steps_.stopped()) break;
      add(entry);
    }
  }

  /// Whether a request to stop cut the reading short (interruption.h): what is held then is
  /// part of the source only.
  bool stopped() const { return steps_.stopped(); }

  /// The writes kept, in the order they were first held; their values are moved out. Their
  /// paths are this reader's own, valid while it lives.
  std::vector<Held> take() {
    std::vector<Held> out;
    out.reserve(held_.size());
    for (Held& h : held_) {
      if (h.live) out.push_back(std::move(h));
    }
    held_.clear();
    return out;
  }

 private:
  void add(const DataEntry& entry) {
    if (const auto* p = entry.as<DataEntry::SimpleProperty>()) {
      add_value(paths_.child(paths_.top(), p->name), p->value, p->declared_type, 0);
    } else if (const auto* o = entry.as<DataEntry::ObjectProperty>()) {
      add_value(paths_.child(paths_.top(), o->name), *o->value, o->declared_type, 0);
    } else if (const auto* t = entry.as<DataEntry::TableProperty>()) {
      PathNode* table = paths_.path(t->path);
      if (t->properties.empty()) add_empty_line(table);
      for (const PropertyAssignment& m : t->properties) {
        if (steps_.stopped()) return;
        add_value(paths_.child(table, m.name), m.value, m.declared_type, t->path.size());
      }
    } else if (const auto* g = entry.as<DataEntry::GroupArray>()) {
      if (g->path.size() == 1 && std::find(list_roots_.begin(), list_roots_.end(), g->path[0]) != list_roots_.end()) {
        // A list written the one way its name allows: a whole value, as the store held it.
        // The line is still a group-array line to the load, which keeps the table lines
        // below it (the writer puts it after them): it replaces only what stands at its
        // path and the objects written whole around it, never those members.
        const AstValue& list = lists_.emplace_back(AstValue::Array{clone_ast_value_vec(g->items)});
        PathNode* node = paths_.child(paths_.top(), g->path[0]);
        Incoming in{node, WriteKind::Value};
        in.value = &list;
        in.replaces_as_group = true;
        settle(std::move(in));
        return;
      }
      Incoming in{paths_.path(g->path), WriteKind::Group};
      in.items = &g->items;
      in.level = g->path.size() - 1;
      settle(std::move(in));
    }
  }

  // A table line without members, at `table`. Its load keeps only the object that holds the
  // table, when there is one (`a.b:` keeps `a = {}`, `a:` nothing), and creates it only where
  // nothing stands yet: that object is the line's one write, as though the source had
  // written it as a member of the line above (a value `{}` that replaces nothing).
  void add_empty_line(PathNode* table) {
    if (table->depth < 2) return;
    static const AstValue kNoMembers{AstValue::Object{}};
    Incoming in{table->parent, WriteKind::Table};
    in.value = &kNoMembers;
    in.level = table->depth - 2;
    settle(std::move(in));
  }

  // A whole value at `node`. An object with members is read as the members it holds, in
  // their order, depth first (an explicit stack: the value comes from the input), after it
  // has replaced what the source wrote at and below its path.
  void add_value(PathNode* node, const AstValue& value, const std::optional<DataType>& declared, std::size_t level) {
    const std::vector<ObjectProperty>* members = read_as_members(value);
    if (members == nullptr) {
      Incoming in{node, is_empty_object(value) ? WriteKind::Table : WriteKind::Value};
      in.value = &value;
      in.declared_type = declared;
      in.level = level;
      in.replaces_own = true;
      settle(std::move(in));
      return;
    }
    const std::optional<std::size_t> place = forget(node, kAllBelow);
    struct Level {
      const std::vector<ObjectProperty>* members;
      std::size_t next;
      PathNode* node;
    };
    std::vector<Level> stack{{members, 0, node}};
    while (!stack.empty() && !steps_.stopped()) {
      Level& top = stack.back();
      if (top.next == top.members->size()) {
        stack.pop_back();
        continue;
      }
      const ObjectProperty& m = (*top.members)[top.next++];
      PathNode* at = paths_.child(top.node, m.key);
      if (const std::vector<ObjectProperty>* inner = read_as_members(m.value)) {
        stack.push_back({inner, 0, at});
        continue;
      }
      Incoming in{at, is_empty_object(m.value) ? WriteKind::Table : WriteKind::Value};
      in.value = &m.value;
      in.level = level;
      in.place = place;
      settle(std::move(in));
    }
  }

  void settle(Incoming in) {
    // Every entry and member comes here: the one place to ask whether to stop.
    steps_.step();
    PathNode* node = in.node;
    if (node->held != kNone && !held_[node->held].live) in.after_own_replacement = true;
    if (in.replaces_own) in.place = forget(node, kAllBelow);
    // A group array replaces what the source wrote there as part of a whole value at or
    // above its path, and keeps the table lines below it, as the source's load does.
    if (in.kind == WriteKind::Group || in.replaces_as_group) forget(node, node->depth);
    // A table line adds nothing where something stands already.
    if (in.kind == WriteKind::Table && live_at(node) != nullptr) return;
    hold(std::move(in));
  }

  Held* live_at(const PathNode* node) {
    if (node->held == kNone) return nullptr;
    Held& held = held_[node->held];
    return held.live ? &held : nullptr;
  }

  // Calls `visit` on every path below `node` (an explicit stack: paths come from the input).
  template <class Visit>
  static void each_below(PathNode* node, Visit&& visit) {
    std::vector<PathNode*> stack(node->children.rbegin(), node->children.rend());
    while (!stack.empty()) {
      PathNode* at = stack.back();
      stack.pop_back();
      visit(at);
      stack.insert(stack.end(), at->children.rbegin(), at->children.rend());
    }
  }

  // Empties what the source holds at `node`, and below it what is part of a whole value
  // written no deeper than `reach` (0: nothing below, kAllBelow: everything). Returns the
  // first place among what it emptied.
  std::optional<std::size_t> forget(PathNode* node, std::size_t reach) {
    std::optional<std::size_t> first;
    auto empty = [&](const PathNode* at) {
      Held* held = live_at(at);
      if (held == nullptr) return;
      // The depth of the path the line wrote whole: the write's own, or the object it is a
      // member of.
      if (at != node && held->level + 1 > reach) return;
      held->live = false;
      first = std::min(first.value_or(held->place), held->place);
    };
    empty(node);
    if (reach > 0 && !node->children.empty()) each_below(node, empty);
    return first;
  }

  void hold(Incoming in) {
    Held held{in.node, in.kind, true, in.declared_type, in.level, in.level, 0, seq_++, std::nullopt, {}};
    if (in.value != nullptr) held.value = in.value->clone();
    if (in.kind == WriteKind::Group) held.items = clone_ast_value_vec(*in.items);
    if (in.after_own_replacement) {
      held.place = in.place.value_or(held_.size());
      held_[in.node->held] = std::move(held);
      return;
    }
    if (in.node->held != kNone) {
      // The path keeps its first place, and the shallowest line that wrote a value there: a
      // table line writing one member changes nothing above it.
      Held& old = held_[in.node->held];
      held.place = std::min(old.place, in.place.value_or(old.place));
      if (old.value && held.value) held.shallowest = std::min(old.shallowest, held.shallowest);
      old = std::move(held);
      return;
    }
    held.place = in.place.value_or(held_.size());
    in.node->held = held_.size();
    held_.push_back(std::move(held));
  }

  PathTree paths_;
  std::vector<Held> held_;
  /// The next `Held::seq`.
  std::size_t seq_ = 0;
  const std::vector<std::string>& list_roots_;
  /// The list values read from group-array lines (`list_roots_`), which writes point into.
  std::deque<AstValue> lists_;
  /// The writes settled so far.
  InterruptSteps steps_;
};

// One source's kept write, in the merge's path tree.
struct Claim {
  std::size_t source = 0;
  Held write;
  /// `given_form` of the write (of the combined items, once group arrays are combined).
  std::string given;
  /// Set when the write stands (also when it stands beside agreeing writes it is not listed
  /// with, see `DataMerge::decide`).
  bool stood = false;
  /// The claim's rank among every source's writes: its source, then its place there.
  std::tuple<std::size_t, std::size_t, std::size_t> rank() const { return {source, write.place, write.seq}; }
};

class DataMerge {
 public:
  DataMerge(ArrayMergeStrategy array_strategy, MergeStrategy strategy, const std::vector<ZelkMergeInput>& inputs,
            std::vector<MergeConflict>& conflicts, std::vector<std::string>& errors)
      : array_strategy_(array_strategy), strategy_(strategy), inputs_(inputs), conflicts_(conflicts),
        errors_(errors) {}

  /// Reads the DATA section of source `source` (sources come in list order).
  ///
  /// This and each step below stop where a request to stop is heard (interruption.h),
  /// leaving the merge part done: the caller asks `interrupt_requested()` after each.
  void add_source(const DataSection& section, std::size_t source) {
    SourceWrites writes(section, inputs_[source].list_roots);
    if (writes.stopped()) return;
    std::vector<Held> kept = writes.take();
    claims_.reserve(claims_.size() + kept.size());
    for (Held& h : kept) {
      if (interrupt_requested_every(claims_.size() + 1)) return;
      PathNode* node = paths_.path(PathTree::names(h.node));
      h.node = node;
      node->claims.push_back(claims_.size());
      std::string given = given_form(h);
      claims_.push_back(Claim{source, std::move(h), std::move(given)});
    }
  }

  /// Under ThrowOnConflict: records every pair of sources whose writes meet (see the file
  /// comment), once per pair and path. The claims are those of every source, so no order of
  /// the sources or of their lines can hide a pair.
  void report_meetings() {
    const std::vector<PathNode*>& made = paths_.made();
    for (PathNode* node : made) {
      for (std::size_t c : node->claims) {
        if (claims_[c].write.kind == WriteKind::Value) node->valued.add(claims_[c].source);
      }
    }
    std::set<std::tuple<std::size_t, std::size_t, const PathNode*>> reported;
    auto report = [&](std::size_t a, std::size_t b, const PathNode* node) {
      const std::size_t held = std::min(a, b);
      const std::size_t current = std::max(a, b);
      if (!reported.emplace(held, current, node).second) return;
      const std::size_t before = errors_.size();
      (void)resolve_merge_conflict(MergeStrategy::ThrowOnConflict, "DATA." + PathTree::joined(node), current, held,
                                   inputs_, conflicts_, errors_);
      // The path alone leaves the reader to find both values in both sources.
      if (errors_.size() != before) {
        errors_.back() += fmt::format(": {} from source[{}] against {} from source[{}]", given_at(node, held), held,
                                      given_at(node, current), current);
      }
    };
    struct Given {
      const std::string* form;
      std::size_t source;  // the first source that gives it
      WriteKind kind;
    };
    std::vector<Given> givens;
    std::unordered_set<std::string_view> seen;
    std::size_t steps = 0;
    for (PathNode* node : made) {
      if (interrupt_requested_every(++steps)) return;
      if (node->claims.empty()) continue;
      // At the path: each write against the first write of an earlier source that it
      // meets, so that every pair that meets there is reported by one of its writes. The
      // search passes over at most the write's own form and an object's.
      givens.clear();
      seen.clear();
      std::size_t first_value = kNone;
      for (std::size_t c : node->claims) {
        const Claim& claim = claims_[c];
        const WriteKind kind = claim.write.kind;
        std::size_t met = kNone;
        if (kind == WriteKind::Table) {
          met = first_value;
        } else {
          for (const Given& g : givens) {
            if (*g.form == claim.given) continue;
            if (kind == WriteKind::Group && g.kind == WriteKind::Table) continue;
            met = g.source;
            break;
          }
        }
        if (met != kNone) report(met, claim.source, node);
        if (kind == WriteKind::Value && first_value == kNone) first_value = claim.source;
        if (seen.insert(claim.given).second) givens.push_back(Given{&claim.given, claim.source, kind});
      }
      // Each write against a value another source writes above it, unless its own source
      // writes a value there too: members below two values that agree meet only one another.
      for (std::size_t c : node->claims) {
        const std::size_t source = claims_[c].source;
        for (PathNode* above = node->parent; above != paths_.top(); above = above->parent) {
          const std::size_t other = above->valued.other_than(source);
          if (other != kNone && own_claim(above, source, WriteKind::Value) == nullptr) report(other, source, above);
        }
      }
    }
  }

  /// Decides every write, source by source in the order of precedence (`precedence`): a
  /// write stands unless it meets a standing write of a source before it, and a group array
  /// that meets only a standing group array is combined into it. What a write that did not
  /// stand would have met never matters: only what stands decides.
  void decide() {
    std::vector<std::vector<std::size_t>> by_source(inputs_.size());
    for (std::size_t c = 0; c < claims_.size(); ++c) by_source[claims_[c].source].push_back(c);
    std::size_t steps = 0;
    for (std::size_t source : precedence()) {
      // A source's writes above a path first: whether its own value there stands decides
      // what its writes below meet.
      std::stable_sort(by_source[source].begin(), by_source[source].end(), [&](std::size_t a, std::size_t b) {
        return claims_[a].write.node->depth < claims_[b].write.node->depth;
      });
      for (std::size_t c : by_source[source]) {
        if (interrupt_requested_every(++steps)) return;
        decide(c);
      }
    }
  }

  /// The merged entries: at each path the first standing write that is not an object
  /// without members (a group array stands over one), else that object; in the order the
  /// paths first appeared in the list (see `EntryWriter`), but never before a value shown
  /// above them: what stands below a value is its own source's, written after the value as
  /// that source wrote it, since a value written later would replace it.
  DataSection finish() {
    struct Out {
      std::tuple<std::size_t, std::size_t, std::size_t> rank;
      std::size_t depth;
      Held* write;
    };
    std::vector<Out> shown;
    std::size_t steps = 0;
    for (PathNode* node : paths_.made()) {  // a path after the paths above it
      if (interrupt_requested_every(++steps)) return {};
      if (node->parent != paths_.top()) node->value_above = node->parent->value_above;
      if (node->standing.empty()) continue;
      Held* pick = nullptr;
      for (std::size_t c : node->standing) {
        Held& h = claims_[c].write;
        if (pick == nullptr || (pick->kind == WriteKind::Table && h.kind != WriteKind::Table)) pick = &h;
        if (pick->kind != WriteKind::Table) break;
      }
      auto first = claims_[node->claims.front()].rank();
      for (std::size_t c : node->claims) first = std::min(first, claims_[c].rank());
      if (node->value_above) first = std::max(first, *node->value_above);
      shown.push_back(Out{first, node->depth, pick});
      if (pick->kind == WriteKind::Value) node->value_above = first;
      if (pick->kind != WriteKind::Group) continue;
      for (PathNode* at = node; at != paths_.top() && !at->group_under; at = at->parent) at->group_under = true;
    }
    std::stable_sort(shown.begin(), shown.end(),
                     [](const Out& a, const Out& b) { return std::tie(a.rank, a.depth) < std::tie(b.rank, b.depth); });
    DataSection out;
    out.entries.reserve(shown.size());
    EntryWriter writer(out, paths_.top());
    for (Out& o : shown) {
      if (interrupt_requested_every(++steps)) return {};
      writer.add(*o.write);
    }
    return out;
  }

 private:
  // The order in which sources decide: the order of the strategy's winners. Under
  // `WeightedPriority` the heavier first, the earlier on equal weights; `PrimaryWins` the
  // earlier; `SecondaryWins` the later. Under `ThrowOnConflict` nothing meets once decided
  // (every meeting is an error), and the earlier source's spelling stands.
  std::vector<std::size_t> precedence() const {
    std::vector<std::size_t> order(inputs_.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    if (strategy_ == MergeStrategy::SecondaryWins) {
      std::reverse(order.begin(), order.end());
    } else if (strategy_ == MergeStrategy::WeightedPriority) {
      // The entries refuse a weight that is not a number; one given here directly weighs
      // least, so the order stays one.
      auto weight = [&](std::size_t i) {
        const double w = inputs_[i].weight;
        return std::isnan(w) ? -std::numeric_limits<double>::infinity() : w;
      };
      std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return weight(a) > weight(b); });
    }
    return order;
  }

  // What `source` writes at `node`, for a conflict message: the value as the source spells it
  // (cut short past `kShownValueBytes`), a group array's items, an object without members,
  // or the members it writes below the path.
  std::string given_at(const PathNode* node, std::size_t source) const {
    constexpr std::size_t kShownValueBytes = 60;
    const Claim* claim = nullptr;
    for (WriteKind kind : {WriteKind::Value, WriteKind::Group, WriteKind::Table}) {
      if (claim == nullptr) claim = own_claim(node, source, kind);
    }
    if (claim == nullptr) return "members below it";
    if (claim->write.kind == WriteKind::Table) return "an object without members";
    std::string text;
    const bool group = claim->write.kind == WriteKind::Group;
    const AstValue list =
        group ? AstValue(AstValue::Array{clone_ast_value_vec(claim->write.items)}) : AstValue(AstValue::Null{});
    const AstValue& value = group ? list : *claim->write.value;
    if (!write_value_text(text, value, /*compact=*/true, {}, PathTree::joined(node))) text = "a value";
    if (text.size() > kShownValueBytes) {
      std::size_t cut = kShownValueBytes;
      while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
      text.resize(cut);
      text += "…";
    }
    return group ? "the group array " + text : text;
  }

  // Whether `write`, of another source, meets `standing` at their one path.
  static bool meets_at(const Claim& write, const Claim& standing) {
    const WriteKind a = write.write.kind;
    const WriteKind b = standing.write.kind;
    if (a == WriteKind::Group && b == WriteKind::Group) return false;  // combined instead
    if ((a == WriteKind::Group && b == WriteKind::Table) || (a == WriteKind::Table && b == WriteKind::Group)) {
      return false;
    }
    return write.given != standing.given;
  }

  // The write of `source` at `node` when it is of `kind`, else nullptr. A path's claims are
  // in source order, one a source.
  const Claim* own_claim(const PathNode* node, std::size_t source, WriteKind kind) const {
    auto at = std::lower_bound(node->claims.begin(), node->claims.end(), source,
                               [&](std::size_t c, std::size_t s) { return claims_[c].source < s; });
    if (at == node->claims.end() || claims_[*at].source != source || claims_[*at].write.kind != kind) return nullptr;
    return &claims_[*at];
  }

  // Whether a value of `source` stands at `node`: its writes below stand beside another
  // source's value there, which agrees with it.
  bool own_value_stands(const PathNode* node, std::size_t source) const {
    const Claim* own = own_claim(node, source, WriteKind::Value);
    return own != nullptr && own->stood;
  }

  void decide(std::size_t c) {
    Claim& claim = claims_[c];
    PathNode* node = claim.write.node;
    const std::size_t source = claim.source;
    // A value standing above the path, of another source, unless this source's own value
    // stands beside it.
    for (PathNode* above = node->parent; above != paths_.top(); above = above->parent) {
      for (std::size_t s : above->standing) {
        const Claim& other = claims_[s];
        if (other.source != source && other.write.kind == WriteKind::Value && !own_value_stands(above, source)) {
          return lose(source, other.source, above);
        }
      }
    }
    // What stands at the path. A group array is combined into the first group array that
    // stands there, the one the merge shows, however many agreed with it before.
    Claim* group = nullptr;
    for (std::size_t s : node->standing) {
      Claim& other = claims_[s];
      if (other.source == source) continue;
      if (meets_at(claim, other)) return lose(source, other.source, node);
      if (other.write.kind == WriteKind::Group && group == nullptr) group = &other;
    }
    // A value meets whatever stands below its path, of another source without a value of
    // its own there.
    if (claim.write.kind == WriteKind::Value) {
      const std::size_t other = node->standing_below.other_than(source);
      if (other != kNone) return lose(source, other, node);
    }
    if (claim.write.kind == WriteKind::Group && group != nullptr && group->given != claim.given) {
      combine(*group, claim);
      return;
    }
    // Writes that stand together at a path agree, so at most a few kinds of them do: two of
    // each (of two sources) say all that a later write needs, however many sources agree.
    const auto alike = std::count_if(node->standing.begin(), node->standing.end(), [&](std::size_t s) {
      return claims_[s].write.kind == claim.write.kind && claims_[s].given == claim.given;
    });
    if (alike < 2) node->standing.push_back(c);
    claim.stood = true;
    // Once the source is listed at a path, an earlier write of its own has been walked up from
    // there already.
    for (PathNode* above = node->parent; above != paths_.top(); above = above->parent) {
      if (own_value_stands(above, source)) continue;
      if (above->standing_below.has(source)) break;
      above->standing_below.add(source);
    }
  }

  // The write of `loser` at or below `node` leaves: `winner`'s stands there. Recorded once
  // per pair and path.
  void lose(std::size_t loser, std::size_t winner, const PathNode* node) {
    if (!lost_.emplace(loser, winner, node).second) return;
    conflicts_.push_back(MergeConflict{"DATA." + PathTree::joined(node), inputs_[winner].label, winner});
  }

  // Two group arrays of one path: the standing one's items first, combined with the other's
  // by the array strategy.
  void combine(Claim& standing, const Claim& other) {
    const std::string key = PathTree::joined(standing.write.node);
    conflicts_.push_back(MergeConflict{"DATA." + key, inputs_[standing.source].label, standing.source});
    standing.write.items = combine_items(array_strategy_, std::move(standing.write.items), other.write.items);
    standing.given = given_form(standing.write);
    check_item_types(key, standing.write.items, standing.source, other.source);
  }

  // A combined group array must be one a load accepts: items of one kind, compared as the
  // load's own check compares them. Numbers were widened to one kind already; a list or a
  // tuple is one kind whatever it holds (a load takes `g:: [1], [2.5]`). Items that still
  // differ (a text beside a number) would give a store that cannot be saved or merged again,
  // so the merge fails instead, naming the kinds as a source writes them.
  void check_item_types(const std::string& key, const std::vector<AstValue>& items, std::size_t winner,
                        std::size_t other) {
    static const SymbolTable kNoSymbols;
    const TypeInferenceVisitor types(kNoSymbols);
    std::optional<DataType> first;
    for (const AstValue& item : items) {
      std::optional<DataType> type = types.infer_value_type(item);
      if (!first) {
        first = std::move(type);
      } else if (type && !types_match(item_kind(*type), item_kind(*first))) {
        errors_.push_back(fmt::format(
            "Group array '{}' cannot be merged: source[{}]{} and source[{}]{} give items of mixed types: {} and {}",
            key, winner, label_part(inputs_[winner]), other, label_part(inputs_[other]), written_kind(*first),
            written_kind(*type)));
        return;
      }
    }
  }

  // The kind a load compares group-array items by: a list or a tuple without its elements.
  static DataType item_kind(const DataType& type) {
    if (type.kind() == DataType::TypedArray) return DataType::Array;
    if (type.kind() == DataType::TypedTuple) return DataType::Tuple;
    return type;
  }

  // "int", "string", "array of int", "tuple": a kind as a source writes it.
  static std::string written_kind(const DataType& type) {
    if (type.kind() == DataType::TypedArray) return "array of " + type.element().to_string();
    return item_kind(type).to_string();
  }

  ArrayMergeStrategy array_strategy_;
  MergeStrategy strategy_;
  const std::vector<ZelkMergeInput>& inputs_;
  std::vector<MergeConflict>& conflicts_;
  std::vector<std::string>& errors_;
  /// Every path written, and every path above one.
  PathTree paths_;
  /// Every source's kept writes, in list order.
  std::vector<Claim> claims_;
  /// (loser, winner, path) for every collision recorded.
  std::set<std::tuple<std::size_t, std::size_t, const PathNode*>> lost_;
};

}  // namespace

bool ast_values_equal(const AstValue& a, const AstValue& b) {
  if (a.node.index() != b.node.index()) return false;
  return std::visit(
      [&a, &b](const auto& x) -> bool {
        using T = std::decay_t<decltype(x)>;
        const T& y = *std::get_if<T>(&b.node);
        if constexpr (std::is_same_v<T, AstValue::Float>) {
          return std::bit_cast<std::uint32_t>(x.value) == std::bit_cast<std::uint32_t>(y.value);
        } else if constexpr (std::is_same_v<T, AstValue::Double> || std::is_same_v<T, AstValue::ScientificNotation>) {
          return std::bit_cast<std::uint64_t>(x.value) == std::bit_cast<std::uint64_t>(y.value);
        } else if constexpr (std::is_same_v<T, AstValue::Timestamp>) {
          // The same instant, whatever offset spells it, to every fraction digit written.
          auto at = instant_key(x.value);
          auto other = instant_key(y.value);
          return at && other ? *at == *other : x.value == y.value;
        } else if constexpr (std::is_same_v<T, AstValue::Integer> || std::is_same_v<T, AstValue::Long> ||
                             std::is_same_v<T, AstValue::String> || std::is_same_v<T, AstValue::HexColor> ||
                             std::is_same_v<T, AstValue::Date> || std::is_same_v<T, AstValue::Boolean>) {
          return x.value == y.value;
        } else if constexpr (std::is_same_v<T, AstValue::Null>) {
          return true;
        } else if constexpr (std::is_same_v<T, AstValue::EnumValue>) {
          return x.enum_name == y.enum_name && x.value == y.value;
        } else {
          // Containers, constructors and code: the whole tree below, positions aside.
          return canonical_form(a) == canonical_form(b);
        }
      },
      a.node);
}

std::optional<DataSection> merge_data_section(ArrayMergeStrategy array_strategy, MergeStrategy strategy,
                                              const std::vector<ZelkMergeInput>& inputs,
                                              std::vector<MergeConflict>& conflicts,
                                              std::vector<std::string>& errors) {
  // A merge stopped by a request to stop fails with the request's text, whatever it held.
  const auto stopped = [&] {
    if (!interrupt_requested()) return false;
    errors.emplace_back(kInterruptedText);
    return true;
  };
  bool any = false;
  DataMerge merge(array_strategy, strategy, inputs, conflicts, errors);
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const auto& section = inputs[i].script.data;
    if (!section) continue;
    any = true;
    merge.add_source(*section, i);
    if (stopped()) return std::nullopt;
  }
  if (!any) return std::nullopt;
  if (strategy == MergeStrategy::ThrowOnConflict) {
    const std::size_t before = errors.size();
    merge.report_meetings();
    if (stopped() || errors.size() != before) return std::nullopt;
  }
  merge.decide();
  if (stopped()) return std::nullopt;
  if (!errors.empty()) return std::nullopt;
  DataSection out = merge.finish();
  if (stopped()) return std::nullopt;
  if (out.entries.empty()) return std::nullopt;
  return out;
}

std::optional<SecuritySection> merge_security_section(MergeStrategy strategy,
                                                      const std::vector<ZelkMergeInput>& inputs,
                                                      std::vector<MergeConflict>& conflicts,
                                                      std::vector<std::string>& errors) {
  struct HeldBlock {
    SecurityEntry block;
    /// The source of each field.
    std::vector<std::size_t> sources;
  };
  KeyedEntries<HeldBlock> blocks;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const auto& section = inputs[i].script.security;
    if (!section) continue;
    for (const SecurityEntry& block : section->entries) {
      auto [slot, fresh] = blocks.find_or_add(block.name, i, [&] {
        return HeldBlock{SecurityEntry{block.name, clone_object_property_vec(block.fields), block.position},
                         std::vector<std::size_t>(block.fields.size(), i)};
      });
      if (fresh) continue;
      merge_colliding(strategy, slot->source, slot->entry.block.fields, slot->entry.sources, i, block.fields,
                      "SECURITY." + block.name, inputs, conflicts, errors);
    }
  }
  if (blocks.empty() || !errors.empty()) return std::nullopt;
  SecuritySection out;
  for (HeldBlock& held : blocks.take_entries()) out.entries.push_back(std::move(held.block));
  return out;
}

}  // namespace zelk
