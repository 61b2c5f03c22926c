// The DATA and SECURITY steps of the merge.
//
// DATA is merged path by path. Each source's entries are read as the whole values they write
// at full paths, in the source's order: a simple property writes its name, a table each
// member at "table.member", a group array its path, and an object value (`x = { ... }`,
// `t: m = { ... }`) is read as the members it holds, so `a = { b = { c = 2 } }`,
// `a: b = { c = 2 }` and `a.b: c = 2` all write 2 at a.b.c and meet there. One path decided
// one way for every spelling and level is what lets every entry point agree: a loaded
// database, written out as text, spells the same data differently from its source.
//
// Between two sources, a path collides when both write it with different values, when one
// writes a value there and the other writes below it (`x = 5` against `x: a = 1`), and when
// a list value meets a group array (`x = [1]` against `x:: 2`): a list is one value, which
// the winner gives whole. The strategy decides each collision under the path "DATA.{}" where
// the two meet; the loser's write there leaves the merge, with what it held below (so the
// merged store there is the winner's). Two group arrays combine by the array strategy. A
// group array does not collide with what another source writes below its path (table lines
// and object members alike, which stand beside it), and an object without members
// (`k = {}`) gives only its path: it meets a value there, nothing below it. Two writes that
// give a path the same thing agree, a list and a group array of equal items too; the list
// is still a value, which meets what other sources write below its path. Which of two
// agreeing writes a source's text gives first never matters: each stays a giver of the path,
// so what one of them loses the other keeps.
//
// Whatever only one source writes comes through as that source's own load reads it: writes
// of one source never collide with each other, a whole value replaces what the same source
// wrote at and below its path, and the merged section lists the writes in the order their
// paths first appeared, each spelled at the level where its source first wrote that path.
//
// SECURITY is merged block by block, a colliding block field by field.
#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstdint>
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
#include "Common/joined_text.h"
#include "Compiler/AST/Visitors/type_inference_visitor.h"
#include "Runtime/array_homogenizer.h"
#include "Runtime/merge.h"
#include "Runtime/merge_keyed.h"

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

// The instant a timestamp names, or nullopt for a text that names none (compared as text).
std::optional<QelDateTime> instant_of(const AstValue::Timestamp& t) { return parse_rfc3339(t.value); }

// A form of a value that two values share exactly when a merge takes them for one: the
// canonical form, with every timestamp written as the instant it names, so that
// 2024-01-02T05:04:05+02:00 and 2024-01-02T03:04:05.000Z are one item, as equal numbers are.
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
    if (auto at = instant_of(*t)) t->value = fmt::format("{}d{}s{}n", at->days, at->seconds_of_day, at->nanoseconds);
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

bool items_equal(const std::vector<AstValue>& a, const std::vector<AstValue>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!ast_values_equal(a[i], b[i])) return false;
  }
  return true;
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
/// A reach below a path that takes in every write there (see `DataMerge::forget`).
constexpr std::size_t kAllBelow = static_cast<std::size_t>(-1);

// One path of the merged section: a name under its parent path. The tree holds every path a
// source wrote and every path above one; paths are found name by name, never as joined text.
struct PathNode {
  PathNode* parent = nullptr;
  std::string name;
  /// Names from the top to here (0 for the top itself).
  std::size_t depth = 0;
  /// The paths one name down, in the order they were made.
  std::vector<PathNode*> children;
  /// The write held at this path (an index into the merge's writes), or kNone.
  std::size_t held = kNone;
  /// Set while entries are written out: this path, or one below it, has been written.
  bool written_out = false;
  /// Set before entries are written out: a group array is held at this path or below it.
  bool group_under = false;
};

class PathTree {
 public:
  PathNode* top() { return &top_; }

  /// Room for about `paths` paths.
  void reserve(std::size_t paths) { nodes_.reserve(paths); }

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
    nodes_.emplace(Key{parent, made->name}, std::move(node));  // the key views the node's own name
    return made;
  }

  PathNode* path(const std::vector<std::string>& names) {
    PathNode* at = &top_;
    for (const std::string& name : names) at = child(at, name);
    return at;
  }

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
};

/// What one write gives its path.
enum class WriteKind : std::uint8_t {
  /// A whole value: a simple property, a table member, a member of an object value.
  Value,
  /// The items of a group array.
  Group,
  /// Only that an object stands at the path: a table line without members, or an object
  /// without members (`k = {}`, which holds its value `{}`).
  Table,
};

// A write of the source being merged, read from its entry; nothing is copied until it is held.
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
  /// What the same source wrote at this path before was replaced since by a write of its own
  /// above the path (a value, or a group array, which holds no place of what it replaced).
  /// This write comes after that one: it takes a place of its own and its own spelling, as
  /// the path's first place and line could put it before the write that replaced it.
  bool after_own_replacement = false;
};

// A write of another source that gives a path the same thing as the write held there. When
// the held write leaves (its source replaces it, or loses it to the giver's source), the path
// stays with a giver, as that source wrote it: a list beside a group array of equal items is
// still the list, and still meets what is written below it.
struct Giver {
  std::size_t source = 0;
  std::size_t level = 0;
  WriteKind kind = WriteKind::Value;
  std::optional<DataType> declared_type;
  /// The value or items, read in place from the source's input; or, for a write that was held
  /// before a heavier source's took its place (`kept`), its own copy.
  const AstValue* value = nullptr;
  const std::vector<AstValue>* items = nullptr;
  bool kept = false;
  std::optional<AstValue> kept_value;
  std::vector<AstValue> kept_items;
};

// A held write and its source. A write that lost its path stays in its place emptied, so
// that its path keeps the place where it first appeared if it is written again.
struct Held {
  PathNode* node = nullptr;
  WriteKind kind = WriteKind::Value;
  std::size_t source = 0;
  bool live = true;
  std::optional<DataType> declared_type;
  /// As `Incoming::level`.
  std::size_t level = 0;
  /// The shallowest level of the values written at this path: the line that spelled the
  /// objects around it first, and so the order of their members.
  std::size_t shallowest = 0;
  /// Where the write stands in the merged section, with `seq` among writes of one place: the
  /// place where its path first appeared, or that of what it replaced at and below its path
  /// (an object member replaced by a value keeps its place among the members).
  std::size_t place = 0;
  std::size_t seq = 0;
  std::optional<AstValue> value;
  std::vector<AstValue> items;
  /// The writes of other sources that gave the path the same thing (see `DataMerge::agree`).
  std::vector<Giver> also;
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

// Whether two writes of one path give it the same thing: equal values, an array value and a
// group array with equal items, two tables.
bool same_given(const Incoming& in, const Held& held) {
  if (in.kind == WriteKind::Table || held.kind == WriteKind::Table) return in.kind == held.kind;
  if (in.kind == WriteKind::Value && held.kind == WriteKind::Value) return ast_values_equal(*in.value, *held.value);
  const std::vector<AstValue>* a = in.kind == WriteKind::Group ? in.items : array_items(*in.value);
  const std::vector<AstValue>* b = held.kind == WriteKind::Group ? &held.items : array_items(*held.value);
  return a != nullptr && b != nullptr && items_equal(*a, *b);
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
    if (h.kind == WriteKind::Table && h.value) {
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
    if (h.kind == WriteKind::Group) {
      out_.entries.emplace_back(DataEntry::GroupArray{PathTree::names(h.node), std::move(h.items), Position{}});
    } else {
      out_.entries.emplace_back(DataEntry::TableProperty{PathTree::names(h.node), {}, Position{}});
    }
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

class DataMerge {
 public:
  DataMerge(ArrayMergeStrategy array_strategy, MergeStrategy strategy, const std::vector<ZelkMergeInput>& inputs,
            std::vector<MergeConflict>& conflicts, std::vector<std::string>& errors)
      : array_strategy_(array_strategy), strategy_(strategy), inputs_(inputs), conflicts_(conflicts),
        errors_(errors) {
    // About one path and one write per entry and table member: room made once.
    std::size_t writes = 0;
    for (const ZelkMergeInput& input : inputs) {
      if (!input.script.data) continue;
      for (const DataEntry& entry : input.script.data->entries) {
        const auto* t = entry.as<DataEntry::TableProperty>();
        writes += t != nullptr ? t->properties.size() + t->path.size() : 1;
      }
    }
    paths_.reserve(writes);
    held_.reserve(writes);
  }

  /// Reads one entry of source `current` as its writes and settles each.
  void add(const DataEntry& entry, std::size_t current) {
    if (const auto* p = entry.as<DataEntry::SimpleProperty>()) {
      add_value(paths_.child(paths_.top(), p->name), p->value, p->declared_type, 0, current);
    } else if (const auto* o = entry.as<DataEntry::ObjectProperty>()) {
      add_value(paths_.child(paths_.top(), o->name), *o->value, o->declared_type, 0, current);
    } else if (const auto* t = entry.as<DataEntry::TableProperty>()) {
      PathNode* table = paths_.path(t->path);
      if (t->properties.empty()) {
        Incoming in{table, WriteKind::Table};
        in.level = t->path.size() - 1;
        settle(std::move(in), current);
      }
      for (const PropertyAssignment& m : t->properties) {
        add_value(paths_.child(table, m.name), m.value, m.declared_type, t->path.size(), current);
      }
    } else if (const auto* g = entry.as<DataEntry::GroupArray>()) {
      Incoming in{paths_.path(g->path), WriteKind::Group};
      in.items = &g->items;
      in.level = g->path.size() - 1;
      settle(std::move(in), current);
    }
  }

  /// The merged entries (see `EntryWriter`).
  DataSection finish() {
    DataSection out;
    out.entries.reserve(held_.size());
    std::vector<Held*> live;
    live.reserve(held_.size());
    for (Held& h : held_) {
      if (!h.live) continue;
      live.push_back(&h);
      if (h.kind != WriteKind::Group) continue;
      for (PathNode* at = h.node; at != paths_.top() && !at->group_under; at = at->parent) at->group_under = true;
    }
    std::sort(live.begin(), live.end(),
              [](const Held* a, const Held* b) { return a->place != b->place ? a->place < b->place : a->seq < b->seq; });
    EntryWriter writer(out, paths_.top());
    for (Held* h : live) writer.add(*h);
    return out;
  }

 private:
  // A whole value at `node`. An object with members is read as the members it holds, in
  // their order, depth first (an explicit stack: the value comes from the input), after it
  // has replaced what its source wrote at and below its path.
  void add_value(PathNode* node, const AstValue& value, const std::optional<DataType>& declared, std::size_t level,
                 std::size_t current) {
    const std::vector<ObjectProperty>* members = read_as_members(value);
    if (members == nullptr) {
      Incoming in{node, is_empty_object(value) ? WriteKind::Table : WriteKind::Value};
      in.value = &value;
      in.declared_type = declared;
      in.level = level;
      in.replaces_own = true;
      settle(std::move(in), current);
      return;
    }
    const std::optional<std::size_t> place = forget(current, node, kAllBelow, /*own=*/true);
    struct Level {
      const std::vector<ObjectProperty>* members;
      std::size_t next;
      PathNode* node;
    };
    std::vector<Level> stack{{members, 0, node}};
    while (!stack.empty()) {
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
      settle(std::move(in), current);
    }
  }

  // What leaves the merge once a write stays: a rival's write at a path, and what that rival
  // wrote below it as part of a whole value reaching up to depth `reach`; or, above the
  // write's path, only the values given there (`values`).
  struct Loser {
    std::size_t source;
    PathNode* path;
    std::size_t reach;
    bool values = false;
  };

  // Settles one write of source `current` against what other sources hold above, at and
  // below its path (see the file comment), then holds it unless it lost.
  void settle(Incoming in, std::size_t current) {
    PathNode* node = in.node;
    if (node->held != kNone && !held_[node->held].live && held_[node->held].source == current) {
      in.after_own_replacement = true;
    }
    if (in.replaces_own) in.place = forget(current, node, kAllBelow, /*own=*/true);
    // A group array replaces what its own source wrote there as part of a whole value at or
    // above its path, and keeps the table lines below it, as that source's load does.
    if (in.kind == WriteKind::Group) forget(current, node, node->depth, /*own=*/true);
    std::vector<Loser> losers;
    // Above: a value, held or given beside a group array of equal items. A group array
    // leaves what is written below its path, object members as table members, and an object
    // without members is no value there.
    for (PathNode* above = node->parent; above != paths_.top(); above = above->parent) {
      const Held* held = live_at(above);
      if (held == nullptr) continue;
      const std::size_t rival = value_source(*held, current);
      if (rival == kNone) continue;
      if (!wins(above, current, rival)) return;
      losers.push_back({rival, above, 0, true});
    }
    Held* here = live_at(node);
    // An object or a group array stands there already: a table line or an object without
    // members adds nothing. An object without members still meets a value given there (held,
    // or beside a group array of equal items); when it wins, the values leave, and it stands
    // unless a group array still does.
    if (here != nullptr && in.kind == WriteKind::Table) {
      const std::size_t rival = in.value != nullptr ? value_source(*here, current) : kNone;
      if (rival == kNone) {
        if (here->source != current && same_given(in, *here)) agree(*here, in, current);
        return;
      }
      if (!wins(node, current, rival)) return;
      for (const Loser& l : losers) drop(l, current);
      const std::optional<std::size_t> place = drop_values(node, current);
      if (live_at(node) != nullptr) return;
      if (place) in.place = std::min(in.place.value_or(*place), *place);
      hold(std::move(in), current);
      return;
    }
    const std::size_t holder = here != nullptr ? here->source : kNone;
    // A value that gives the path what is held there still meets what is written below it,
    // the holder's writes too: a list is one value whatever spells the other side.
    bool agreed = false;
    if (here != nullptr && holder != current) {
      if (same_given(in, *here)) {
        if (in.kind != WriteKind::Value) {
          agree(*here, in, current);
          return;
        }
        agreed = true;
      } else if (in.kind == WriteKind::Group && here->kind == WriteKind::Group) {
        if (!combine(*here, *in.items, current)) return;
        for (const Loser& l : losers) drop(l, current);
        return;
      } else if (in.kind == WriteKind::Group && here->kind == WriteKind::Table) {
        // An object without members gives way to the group array at its path, as a table's
        // object does: both only say what stands there.
        losers.push_back({holder, node, 0});
      } else {
        if (!wins(node, current, holder)) return;
        // A value takes its whole path; anything else only the path itself.
        losers.push_back({holder, node, in.kind == WriteKind::Value ? kAllBelow : 0});
      }
    }
    // Below: a value meets everything other sources wrote below its path; a group array, a
    // table and an object without members nothing.
    if (in.kind == WriteKind::Value) {
      for (std::size_t source : sources_below(node, current, agreed ? kNone : holder)) {
        if (!wins(node, current, source)) return;
        losers.push_back({source, node, kAllBelow});
      }
    }
    for (const Loser& l : losers) {
      std::optional<std::size_t> place = drop(l, current);
      if (place && l.path == node) in.place = std::min(in.place.value_or(*place), *place);
    }
    if (agreed) {
      if (Held* still = live_at(node)) {
        agree(*still, in, current);
        return;
      }
    }
    hold(std::move(in), current);
  }

  std::optional<std::size_t> drop(const Loser& l, std::size_t current) {
    return l.values ? drop_values(l.path, current) : forget(l.source, l.path, l.reach, /*own=*/false, current);
  }

  // Two group arrays of one path from different sources: the strategy picks the winner, whose
  // items come first, combined with the other's by the array strategy. False when the
  // collision is not resolved.
  bool combine(Held& held, const std::vector<AstValue>& incoming, std::size_t current) {
    const std::string key = PathTree::joined(held.node);
    auto winner = resolve_merge_conflict(strategy_, "DATA." + key, current, held.source, inputs_, conflicts_, errors_);
    if (!winner) return false;
    const std::size_t other = *winner == held.source ? current : held.source;
    if (*winner == held.source) {
      held.items = combine_items(array_strategy_, std::move(held.items), incoming);
    } else {
      std::vector<AstValue> held_items = std::move(held.items);
      held.items = combine_items(array_strategy_, clone_ast_value_vec(incoming), held_items);
    }
    check_item_types(key, held.items, *winner, other);
    held.source = *winner;
    // The combined list is no one source's: those that gave the held one no longer give it.
    held.also.clear();
    return true;
  }

  // Two sources give a path the same thing: it stands with the heavier of them, so that a
  // later collision there is decided by the weight of every source that gave it, whatever
  // their order in the list (on equal weights the earlier keeps it), and as that source wrote
  // it. The other stays a giver of the path (see `Giver`).
  void agree(Held& held, const Incoming& in, std::size_t current) {
    Giver incoming{current, in.level, in.kind, in.declared_type, in.value, in.items};
    if (merge_detail::heavier_source(strategy_, held.source, current, inputs_) == held.source) {
      held.also.push_back(std::move(incoming));
      return;
    }
    Giver before{held.source, held.level, held.kind, std::move(held.declared_type)};
    before.kept = true;
    before.kept_value = std::move(held.value);
    before.kept_items = std::move(held.items);
    held.also.push_back(std::move(before));
    stand(held, incoming);
  }

  // Makes `g` the write held at its path, as its source wrote it.
  static void stand(Held& held, Giver& g) {
    held.source = g.source;
    held.level = g.level;
    held.kind = g.kind;
    held.declared_type = std::move(g.declared_type);
    if (g.kept) {
      held.value = std::move(g.kept_value);
      held.items = std::move(g.kept_items);
      return;
    }
    held.value.reset();
    if (g.value != nullptr) held.value = g.value->clone();
    held.items = g.items != nullptr ? clone_ast_value_vec(*g.items) : std::vector<AstValue>{};
  }

  // Whether source `a` stands before source `b` among writes that agree: the heavier under
  // `WeightedPriority`, else (and on equal weights) the earlier.
  bool stands_before(std::size_t a, std::size_t b) const {
    if (strategy_ == MergeStrategy::WeightedPriority && inputs_[a].weight != inputs_[b].weight) {
      return inputs_[a].weight > inputs_[b].weight;
    }
    return a < b;
  }

  // The giver that takes the path when the held write leaves, the givers in `keep` only.
  template <class Keep>
  std::optional<std::size_t> next_giver(const Held& held, Keep&& keep) const {
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < held.also.size(); ++i) {
      if (!keep(held.also[i])) continue;
      if (!best || stands_before(held.also[i].source, held.also[*best].source)) best = i;
    }
    return best;
  }

  // The source whose value at a path a write of `current` below it meets, or kNone: the held
  // write when it is a value, else the first value given beside it (a list beside a group
  // array of equal items). Values agree, so beating the first beats them all.
  std::size_t value_source(const Held& held, std::size_t current) const {
    if (held.kind == WriteKind::Value && held.source != current) return held.source;
    auto best = next_giver(held, [&](const Giver& g) { return g.kind == WriteKind::Value && g.source != current; });
    return best ? held.also[*best].source : kNone;
  }

  // A write below `node` beat the values given there (see `value_source`): they leave, what
  // else stands there (a group array, `current`'s own value) stays. Returns the place of the
  // held write when it leaves with nothing standing after it.
  std::optional<std::size_t> drop_values(PathNode* node, std::size_t current) {
    Held* held = live_at(node);
    if (held == nullptr) return std::nullopt;
    std::erase_if(held->also, [&](const Giver& g) { return g.kind == WriteKind::Value && g.source != current; });
    if (held->kind != WriteKind::Value || held->source == current) return std::nullopt;
    if (auto next = next_giver(*held, [](const Giver&) { return true; })) {
      Giver g = std::move(held->also[*next]);
      held->also.erase(held->also.begin() + static_cast<std::ptrdiff_t>(*next));
      stand(*held, g);
      return std::nullopt;
    }
    held->live = false;
    return held->place;
  }

  // Whether the write of `current` beats that of `held` at `path`. A loss is remembered, so
  // that the other writes of `current` there meet the same decision without a second record.
  bool wins(const PathNode* path, std::size_t current, std::size_t held) {
    const std::tuple<std::size_t, std::size_t, const PathNode*> decided{current, held, path};
    if (lost_.contains(decided)) return false;
    const std::string at = "DATA." + PathTree::joined(path);
    if (resolve_merge_conflict(strategy_, at, current, held, inputs_, conflicts_, errors_) == current) return true;
    lost_.insert(decided);
    return false;
  }

  Held* live_at(const PathNode* node) {
    if (node->held == kNone) return nullptr;
    Held& held = held_[node->held];
    return held.live ? &held : nullptr;
  }

  // Calls `visit` on every path below `node` (an explicit stack: paths come from the input).
  template <class Visit>
  void each_below(PathNode* node, Visit&& visit) {
    std::vector<PathNode*> stack(node->children.rbegin(), node->children.rend());
    while (!stack.empty()) {
      PathNode* at = stack.back();
      stack.pop_back();
      visit(at);
      stack.insert(stack.end(), at->children.rbegin(), at->children.rend());
    }
  }

  // The sources other than `current` and `holder` with a live write below `node`, each once.
  std::vector<std::size_t> sources_below(PathNode* node, std::size_t current, std::size_t holder) {
    std::vector<std::size_t> sources;
    if (node->children.empty()) return sources;
    each_below(node, [&](const PathNode* at) {
      const Held* held = live_at(at);
      if (held == nullptr || held->source == current || held->source == holder) return;
      if (std::find(sources.begin(), sources.end(), held->source) == sources.end()) sources.push_back(held->source);
    });
    return sources;
  }

  // Empties what `source` holds at `node`, and below it what is part of a whole value
  // written no deeper than `reach` (0: nothing below, kAllBelow: everything), its givers
  // included. Returns the first place among what it emptied. With `own` the source replaces
  // its own writes: a path another source gave too stays, with that source. Otherwise the
  // source lost to `winner`: a path the winner gave too stays with the winner's write, and
  // the others that agreed with the loser leave with it (the winner beat the one the path
  // stood with, and so them).
  std::optional<std::size_t> forget(std::size_t source, PathNode* node, std::size_t reach, bool own = false,
                                    std::size_t winner = kNone) {
    std::optional<std::size_t> first;
    auto empty = [&](const PathNode* at) {
      Held* held = live_at(at);
      if (held == nullptr) return;
      auto within = [&](std::size_t level) { return at == node || root_depth(level) <= reach; };
      if (held->source != source) {
        if (!held->also.empty()) {
          std::erase_if(held->also, [&](const Giver& g) { return g.source == source && within(g.level); });
        }
        return;
      }
      if (!within(held->level)) return;
      auto next = own ? next_giver(*held, [&](const Giver& g) { return g.source != source; })
                      : next_giver(*held, [&](const Giver& g) { return g.source == winner; });
      if (next) {
        Giver g = std::move(held->also[*next]);
        if (own) {
          held->also.erase(held->also.begin() + static_cast<std::ptrdiff_t>(*next));
          std::erase_if(held->also, [&](const Giver& other) { return other.source == source; });
        } else {
          held->also.clear();
        }
        stand(*held, g);
        return;
      }
      held->live = false;
      held->also.clear();
      first = std::min(first.value_or(held->place), held->place);
    };
    empty(node);
    if (reach > 0 && !node->children.empty()) each_below(node, empty);
    return first;
  }

  // The depth of the path a write's source wrote whole (the write's own path, or the object
  // it is a member of), from the write's level.
  static std::size_t root_depth(std::size_t level) { return level + 1; }

  void hold(Incoming in, std::size_t current) {
    Held held{in.node, in.kind, current, true, in.declared_type, in.level, in.level, 0, seq_++, std::nullopt, {}};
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
      if (old.value && held.value) {
        held.shallowest = std::min(old.shallowest, held.shallowest);
      }
      old = std::move(held);
      return;
    }
    held.place = in.place.value_or(held_.size());
    in.node->held = held_.size();
    held_.push_back(std::move(held));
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
  /// The held writes, in the order they were first held.
  std::vector<Held> held_;
  /// (current, held, path) for every collision the write of `current` lost.
  std::set<std::tuple<std::size_t, std::size_t, const PathNode*>> lost_;
  /// The next `Held::seq`.
  std::size_t seq_ = 0;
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
          // The same instant, whatever offset or fraction digits spell it.
          auto at = instant_of(x);
          auto other = instant_of(y);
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
  bool any = false;
  DataMerge merge(array_strategy, strategy, inputs, conflicts, errors);
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const auto& section = inputs[i].script.data;
    if (!section) continue;
    any = true;
    for (const DataEntry& entry : section->entries) merge.add(entry, i);
  }
  if (!any || !errors.empty()) return std::nullopt;
  DataSection out = merge.finish();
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
