// The DATA and SECURITY steps of the merge: four key spaces for DATA (simple properties,
// object properties, tables, group arrays), one for SECURITY blocks, member-by-member merges
// of colliding tables and blocks, and the array strategies for colliding group arrays.
//
// The four DATA spellings of one path (`x = [1]`, `x = { ... }`, `x: k = 1`, `x:: 1`) are
// kept in their own key spaces, since two entries of one spelling merge in their own way,
// but two sources that spell one path differently still collide: the strategy decides, and
// the losing spelling leaves the merge, so that the merged store holds the winner's value
// at that path and nothing of the other's. Spellings of one path from one source stay side
// by side, as that source's own load reads them.
#include <fmt/format.h>

#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>

#include "Compiler/AST/Visitors/type_inference_visitor.h"
#include "Runtime/array_homogenizer.h"
#include "Runtime/merge.h"
#include "Runtime/merge_keyed.h"

namespace zelk {
namespace {

using merge_detail::KeyedEntries;
using merge_detail::label_part;

/// Up to this many members, two containers compare by scanning (cheaper than building a map
/// for the small tables and blocks that are the rule); above it, by a key map, so a large
/// table stays linear.
constexpr std::size_t kScanMembers = 16;

std::string canonical_form(const AstValue& value) {
  std::string out;
  append_canonical_form(out, value);
  return out;
}

const AstValue& value_of(const PropertyAssignment& p) { return p.value; }
const AstValue& value_of(const ObjectProperty& p) { return p.value; }
const std::string& key_of(const PropertyAssignment& p) { return p.name; }
const std::string& key_of(const ObjectProperty& p) { return p.key; }
PropertyAssignment clone_member(const PropertyAssignment& p) {
  return PropertyAssignment{p.name, p.declared_type, p.value.clone(), p.position};
}
ObjectProperty clone_member(const ObjectProperty& p) { return p.clone(); }

// Same member count, and every held member has a member of its key with an equal value in
// the other container (order, declared types and positions aside). The two may be spelled
// differently: a table's members against an object's.
template <class M, class N = M>
bool members_equal(const std::vector<M>& held, const std::vector<N>& other) {
  if (held.size() != other.size()) return false;
  if (held.size() <= kScanMembers) {
    for (const M& h : held) {
      bool found = false;
      for (const N& o : other) {
        if (key_of(o) == key_of(h) && ast_values_equal(value_of(h), value_of(o))) {
          found = true;
          break;
        }
      }
      if (!found) return false;
    }
    return true;
  }
  std::unordered_multimap<std::string_view, const N*> by_key;
  by_key.reserve(other.size());
  for (const N& o : other) by_key.emplace(key_of(o), &o);
  for (const M& h : held) {
    auto [first, last] = by_key.equal_range(key_of(h));
    bool found = false;
    for (auto it = first; it != last && !found; ++it) found = ast_values_equal(value_of(h), value_of(*it->second));
    if (!found) return false;
  }
  return true;
}

// A colliding table or security block whose members differ: under ThrowOnConflict only the
// members are compared, one by one, so each conflict names the member that collided (a key
// only one source gives is no conflict); any other strategy first decides the container as a
// whole, then its members. `container_source` is the container's held source.
template <class M>
void merge_colliding(MergeStrategy strategy, std::size_t& container_source, std::vector<M>& held,
                     std::vector<std::size_t>& sources, std::size_t current, const std::vector<M>& incoming,
                     const std::string& path, const std::vector<ZelkMergeInput>& inputs,
                     std::vector<MergeConflict>& conflicts, std::vector<std::string>& errors) {
  if (members_equal(held, incoming)) return;
  if (strategy != MergeStrategy::ThrowOnConflict) {
    container_source = *resolve_merge_conflict(strategy, path, current, container_source, inputs, conflicts, errors);
  }
  merge_detail::merge_keyed_members(
      strategy, held, sources, current, incoming, path, inputs, conflicts, errors,
      [](const M& m) -> const std::string& { return key_of(m); },
      [](const M& a, const M& b) { return ast_values_equal(value_of(a), value_of(b)); },
      [](const M& m) { return clone_member(m); });
}

struct HeldTable {
  std::vector<std::string> path;
  std::vector<PropertyAssignment> properties;
  /// The source of each property.
  std::vector<std::size_t> sources;
};

struct HeldGroup {
  std::vector<std::string> path;
  std::vector<AstValue> items;
};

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

template <class Entry>
Entry clone_property(const Entry& e);
template <>
DataEntry::SimpleProperty clone_property(const DataEntry::SimpleProperty& e) {
  return DataEntry::SimpleProperty{e.name, e.declared_type, e.value.clone(), e.position};
}
template <>
DataEntry::ObjectProperty clone_property(const DataEntry::ObjectProperty& e) {
  return DataEntry::ObjectProperty{e.name, e.declared_type, std::make_unique<AstValue>(e.value->clone()), e.position};
}
const AstValue& property_value(const DataEntry::SimpleProperty& e) { return e.value; }
const AstValue& property_value(const DataEntry::ObjectProperty& e) { return *e.value; }

// What an entry gives its path, whatever its spelling: one of the three is set.
struct GivenValue {
  /// Simple and object properties.
  const AstValue* value = nullptr;
  /// Tables.
  const std::vector<PropertyAssignment>* members = nullptr;
  /// Group arrays.
  const std::vector<AstValue>* items = nullptr;
};

// Whether two entries of different spellings give their path the same value: an array
// literal and a group array with equal items, an object and a table with equal members.
bool same_given_value(const GivenValue& a, const GivenValue& b) {
  auto array_items = [](const GivenValue& g) -> const std::vector<AstValue>* {
    if (g.items != nullptr) return g.items;
    if (g.value == nullptr) return nullptr;
    if (const auto* a = g.value->as<AstValue::Array>()) return &a->values;
    if (const auto* n = g.value->as<AstValue::NestedArray>()) return &n->values;
    return nullptr;
  };
  auto object_members = [](const GivenValue& g) -> const std::vector<ObjectProperty>* {
    if (g.value == nullptr) return nullptr;
    const auto* o = g.value->as<AstValue::Object>();
    return o != nullptr ? &o->properties : nullptr;
  };
  if (a.value != nullptr && b.value != nullptr) return ast_values_equal(*a.value, *b.value);
  const auto* ia = array_items(a);
  const auto* ib = array_items(b);
  if (ia != nullptr && ib != nullptr) return items_equal(*ia, *ib);
  if (a.members != nullptr && object_members(b) != nullptr) return members_equal(*a.members, *object_members(b));
  if (b.members != nullptr && object_members(a) != nullptr) return members_equal(*b.members, *object_members(a));
  return false;
}

GivenValue given_by(const DataEntry::SimpleProperty& e) { return {&e.value, nullptr, nullptr}; }
GivenValue given_by(const DataEntry::ObjectProperty& e) { return {e.value.get(), nullptr, nullptr}; }
GivenValue given_by(const HeldTable& t) { return {nullptr, &t.properties, nullptr}; }
GivenValue given_by(const HeldGroup& g) { return {nullptr, nullptr, &g.items}; }

// A key space of one spelling; an entry that lost its path to another spelling is emptied
// and leaves the merged section (its key keeps its place, should it come back).
template <class T>
using SpellingSpace = KeyedEntries<std::optional<T>>;

// The held entry of `space` under `key` that still takes part, or nullptr.
template <class T>
typename SpellingSpace<T>::Slot* live_slot(SpellingSpace<T>& space, std::string_view key) {
  auto* slot = space.find(key);
  return slot != nullptr && slot->entry ? slot : nullptr;
}

// The slot of `key` for an entry of source `current`: found, or made with `make()` (then
// true, also when an emptied slot is filled again).
template <class T, class Make>
std::pair<typename SpellingSpace<T>::Slot*, bool> take_slot(SpellingSpace<T>& space, std::string_view key,
                                                             std::size_t current, Make&& make) {
  auto [slot, fresh] = space.find_or_add(key, current, [&] { return std::optional<T>(make()); });
  if (!fresh && !slot->entry) {
    slot->replace(current, std::optional<T>(make()));
    fresh = true;
  }
  return {slot, fresh};
}

class DataMerge {
 public:
  DataMerge(ArrayMergeStrategy array_strategy, MergeStrategy strategy, const std::vector<ZelkMergeInput>& inputs,
            std::vector<MergeConflict>& conflicts, std::vector<std::string>& errors)
      : array_strategy_(array_strategy), strategy_(strategy), inputs_(inputs), conflicts_(conflicts),
        errors_(errors) {}

  void add(const DataEntry& entry, std::size_t current) {
    if (const auto* p = entry.as<DataEntry::SimpleProperty>()) {
      if (keeps_path(simple_, p->name, current, given_by(*p))) add_property(*p, current, simple_);
    } else if (const auto* o = entry.as<DataEntry::ObjectProperty>()) {
      if (keeps_path(objects_, o->name, current, given_by(*o))) add_property(*o, current, objects_);
    } else if (const auto* t = entry.as<DataEntry::TableProperty>()) {
      const std::string key = join_dotted_path(t->path);
      if (keeps_path(tables_, key, current, GivenValue{nullptr, &t->properties, nullptr})) add_table(*t, key, current);
    } else if (const auto* g = entry.as<DataEntry::GroupArray>()) {
      const std::string key = join_dotted_path(g->path);
      if (keeps_path(groups_, key, current, GivenValue{nullptr, nullptr, &g->items})) add_group(*g, key, current);
    }
  }

  /// The merged entries: simple properties, object properties, tables, group arrays, each
  /// in first-appearance order.
  DataSection finish() {
    DataSection out;
    out.entries.reserve(simple_.size() + objects_.size() + tables_.size() + groups_.size());
    for (auto& p : simple_.take_entries()) {
      if (p) out.entries.emplace_back(std::move(*p));
    }
    for (auto& o : objects_.take_entries()) {
      if (o) out.entries.emplace_back(std::move(*o));
    }
    for (auto& t : tables_.take_entries()) {
      if (t) out.entries.emplace_back(DataEntry::TableProperty{std::move(t->path), std::move(t->properties), Position{}});
    }
    for (auto& g : groups_.take_entries()) {
      if (g) out.entries.emplace_back(DataEntry::GroupArray{std::move(g->path), std::move(g->items), Position{}});
    }
    return out;
  }

 private:
  // Settles an entry of source `current` against the other spellings held for its path
  // (`own` is its own spelling's space). Held spellings from other sources are rivals: one
  // that gives the path the same value keeps it quietly; otherwise each collision goes to
  // the strategy under the path "DATA.{}". Returns whether the entry goes on to its own
  // spelling's merge: only when it beat every rival, which then leave the merge.
  template <class Own>
  bool keeps_path(const SpellingSpace<Own>& own, const std::string& key, std::size_t current, GivenValue given) {
    // Calls `act` on the slot of each rival, in the order of the spellings.
    auto for_each_rival = [&](auto&& act) {
      auto visit = [&](auto& space) {
        if (static_cast<const void*>(&space) == static_cast<const void*>(&own)) return;
        auto* slot = live_slot(space, key);
        if (slot != nullptr && slot->source != current) act(*slot);
      };
      visit(simple_);
      visit(objects_);
      visit(tables_);
      visit(groups_);
    };
    bool rivalled = false;
    bool kept = true;
    for_each_rival([&](const auto& slot) {
      rivalled = true;
      if (!kept) return;
      if (same_given_value(given, given_by(*slot.entry))) {
        kept = false;
        return;
      }
      kept = resolve_merge_conflict(strategy_, "DATA." + key, current, slot.source, inputs_, conflicts_, errors_) ==
             current;
    });
    if (kept && rivalled) for_each_rival([](auto& slot) { slot.entry.reset(); });
    return kept;
  }

  // Simple and object properties: equal when their values are, replaced whole when the
  // current source wins.
  template <class Entry>
  void add_property(const Entry& entry, std::size_t current, SpellingSpace<Entry>& space) {
    auto [slot, fresh] = take_slot(space, entry.name, current, [&] { return clone_property(entry); });
    if (fresh || ast_values_equal(property_value(*slot->entry), property_value(entry))) return;
    auto winner =
        resolve_merge_conflict(strategy_, "DATA." + entry.name, current, slot->source, inputs_, conflicts_, errors_);
    if (winner == current) slot->replace(current, clone_property(entry));
  }

  void add_table(const DataEntry::TableProperty& t, const std::string& key, std::size_t current) {
    auto [slot, fresh] = take_slot(tables_, key, current, [&] {
      return HeldTable{t.path, clone_property_assignment_vec(t.properties),
                       std::vector<std::size_t>(t.properties.size(), current)};
    });
    if (fresh) return;
    merge_colliding(strategy_, slot->source, slot->entry->properties, slot->entry->sources, current, t.properties,
                    "DATA." + key, inputs_, conflicts_, errors_);
  }

  void add_group(const DataEntry::GroupArray& g, const std::string& key, std::size_t current) {
    auto [slot, fresh] =
        take_slot(groups_, key, current, [&] { return HeldGroup{g.path, clone_ast_value_vec(g.items)}; });
    if (fresh || items_equal(slot->entry->items, g.items)) return;
    auto winner = resolve_merge_conflict(strategy_, "DATA." + key, current, slot->source, inputs_, conflicts_, errors_);
    if (!winner) return;
    std::vector<AstValue>& held = slot->entry->items;
    const std::size_t other = *winner == slot->source ? current : slot->source;
    if (*winner == slot->source) {
      held = combine_items(array_strategy_, std::move(held), g.items);
    } else {
      std::vector<AstValue> held_items = std::move(held);
      held = combine_items(array_strategy_, clone_ast_value_vec(g.items), held_items);
    }
    check_item_types(key, held, *winner, other);
    slot->source = *winner;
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
  SpellingSpace<DataEntry::SimpleProperty> simple_;
  SpellingSpace<DataEntry::ObjectProperty> objects_;
  SpellingSpace<HeldTable> tables_;
  SpellingSpace<HeldGroup> groups_;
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
        } else if constexpr (std::is_same_v<T, AstValue::Integer> || std::is_same_v<T, AstValue::Long> ||
                             std::is_same_v<T, AstValue::String> || std::is_same_v<T, AstValue::HexColor> ||
                             std::is_same_v<T, AstValue::Date> || std::is_same_v<T, AstValue::Timestamp> ||
                             std::is_same_v<T, AstValue::Boolean>) {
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
