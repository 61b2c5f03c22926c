// The DATA and SECURITY steps of the merge: four key spaces for DATA (simple properties,
// object properties, tables, group arrays), one for SECURITY blocks, member-by-member merges
// of colliding tables and blocks, and the array strategies for colliding group arrays.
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

#include "Runtime/merge.h"
#include "Runtime/merge_keyed.h"

namespace zelk {
namespace {

using merge_detail::KeyedEntries;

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
// the other container (order, declared types and positions aside).
template <class M>
bool members_equal(const std::vector<M>& held, const std::vector<M>& other) {
  if (held.size() != other.size()) return false;
  if (held.size() <= kScanMembers) {
    for (const M& h : held) {
      bool found = false;
      for (const M& o : other) {
        if (key_of(o) == key_of(h) && ast_values_equal(value_of(h), value_of(o))) {
          found = true;
          break;
        }
      }
      if (!found) return false;
    }
    return true;
  }
  std::unordered_multimap<std::string_view, const M*> by_key;
  by_key.reserve(other.size());
  for (const M& o : other) by_key.emplace(key_of(o), &o);
  for (const M& h : held) {
    auto [first, last] = by_key.equal_range(key_of(h));
    bool found = false;
    for (auto it = first; it != last && !found; ++it) found = ast_values_equal(value_of(h), value_of(*it->second));
    if (!found) return false;
  }
  return true;
}

// Merges the members of a colliding container key by key: held members keep their places
// (and the container's previous source), new keys are appended, differing values are
// decided one by one with the path "{prefix}.{key}".
template <class M>
void merge_members(MergeStrategy strategy, std::vector<M>& held, std::size_t previous_source, std::size_t current,
                   const std::vector<M>& incoming, std::string_view prefix, const std::vector<ZelkMergeInput>& inputs,
                   std::vector<MergeConflict>& conflicts, std::vector<std::string>& errors) {
  KeyedEntries<M> members;
  for (M& m : held) {
    std::string key = key_of(m);
    auto [slot, fresh] = members.find_or_add(key, previous_source, [&] { return std::move(m); });
    if (!fresh) slot->entry = std::move(m);  // a repeated key: the later member, the first place
  }
  for (const M& m : incoming) {
    auto [slot, fresh] = members.find_or_add(key_of(m), current, [&] { return clone_member(m); });
    if (fresh || ast_values_equal(value_of(slot->entry), value_of(m))) continue;
    auto winner = resolve_merge_conflict(strategy, fmt::format("{}.{}", prefix, key_of(m)), current, slot->source,
                                         inputs, conflicts, errors);
    if (winner == current) slot->replace(current, clone_member(m));
  }
  held = members.take_entries();
}

struct HeldTable {
  std::vector<std::string> path;
  std::vector<PropertyAssignment> properties;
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
// may be the held list itself, which is then moved from.
std::vector<AstValue> combine_items(ArrayMergeStrategy array_strategy, std::vector<AstValue> winner_items,
                                    const std::vector<AstValue>& other) {
  switch (array_strategy) {
    case ArrayMergeStrategy::Replace: return winner_items;
    case ArrayMergeStrategy::Concat:
      winner_items.reserve(winner_items.size() + other.size());
      for (const AstValue& item : other) winner_items.push_back(item.clone());
      return winner_items;
    default: break;
  }
  // ConcatDedup: the winner's list stays whole (its own repeats too); an item of the other
  // list joins only when no equal item is in the result yet. Items are found by their
  // canonical form, so the pass is linear.
  std::unordered_set<std::string> seen;
  seen.reserve(winner_items.size() + other.size());
  for (const AstValue& item : winner_items) seen.insert(canonical_form(item));
  for (const AstValue& item : other) {
    if (seen.insert(canonical_form(item)).second) winner_items.push_back(item.clone());
  }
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

// Simple and object properties: equal when their values are, replaced whole when the
// current source wins.
template <class Entry>
void merge_property_entry(MergeStrategy strategy, const Entry& entry, std::size_t current,
                          KeyedEntries<Entry>& space, std::vector<MergeConflict>& conflicts,
                          std::vector<std::string>& errors, const std::vector<ZelkMergeInput>& inputs) {
  auto [slot, fresh] = space.find_or_add(entry.name, current, [&] { return clone_property(entry); });
  if (fresh || ast_values_equal(property_value(slot->entry), property_value(entry))) return;
  auto winner = resolve_merge_conflict(strategy, "DATA." + entry.name, current, slot->source, inputs, conflicts, errors);
  if (winner == current) slot->replace(current, clone_property(entry));
}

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
  KeyedEntries<DataEntry::SimpleProperty> simple;
  KeyedEntries<DataEntry::ObjectProperty> objects;
  KeyedEntries<HeldTable> tables;
  KeyedEntries<HeldGroup> groups;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const auto& section = inputs[i].script.data;
    if (!section) continue;
    any = true;
    for (const DataEntry& entry : section->entries) {
      if (const auto* p = entry.as<DataEntry::SimpleProperty>()) {
        merge_property_entry(strategy, *p, i, simple, conflicts, errors, inputs);
      } else if (const auto* o = entry.as<DataEntry::ObjectProperty>()) {
        merge_property_entry(strategy, *o, i, objects, conflicts, errors, inputs);
      } else if (const auto* t = entry.as<DataEntry::TableProperty>()) {
        const std::string key = join_dotted_path(t->path);
        auto [slot, fresh] = tables.find_or_add(key, i, [&] {
          return HeldTable{t->path, clone_property_assignment_vec(t->properties)};
        });
        if (fresh || members_equal(slot->entry.properties, t->properties)) continue;
        const std::size_t previous = slot->source;
        auto winner = resolve_merge_conflict(strategy, "DATA." + key, i, previous, inputs, conflicts, errors);
        if (!winner) continue;
        slot->source = *winner;
        merge_members(strategy, slot->entry.properties, previous, i, t->properties, "DATA." + key, inputs, conflicts,
                      errors);
      } else if (const auto* g = entry.as<DataEntry::GroupArray>()) {
        const std::string key = join_dotted_path(g->path);
        auto [slot, fresh] =
            groups.find_or_add(key, i, [&] { return HeldGroup{g->path, clone_ast_value_vec(g->items)}; });
        if (fresh || items_equal(slot->entry.items, g->items)) continue;
        auto winner = resolve_merge_conflict(strategy, "DATA." + key, i, slot->source, inputs, conflicts, errors);
        if (!winner) continue;
        if (*winner == slot->source) {
          slot->entry.items = combine_items(array_strategy, std::move(slot->entry.items), g->items);
        } else {
          std::vector<AstValue> held_items = std::move(slot->entry.items);
          slot->entry.items = combine_items(array_strategy, clone_ast_value_vec(g->items), held_items);
        }
        slot->source = *winner;
      }
    }
  }
  if (!any || !errors.empty()) return std::nullopt;
  DataSection out;
  out.entries.reserve(simple.size() + objects.size() + tables.size() + groups.size());
  for (auto& p : simple.take_entries()) out.entries.emplace_back(std::move(p));
  for (auto& o : objects.take_entries()) out.entries.emplace_back(std::move(o));
  for (auto& t : tables.take_entries()) {
    out.entries.emplace_back(DataEntry::TableProperty{std::move(t.path), std::move(t.properties), Position{}});
  }
  for (auto& g : groups.take_entries()) {
    out.entries.emplace_back(DataEntry::GroupArray{std::move(g.path), std::move(g.items), Position{}});
  }
  if (out.entries.empty()) return std::nullopt;
  return out;
}

std::optional<SecuritySection> merge_security_section(MergeStrategy strategy,
                                                      const std::vector<ZelkMergeInput>& inputs,
                                                      std::vector<MergeConflict>& conflicts,
                                                      std::vector<std::string>& errors) {
  KeyedEntries<SecurityEntry> blocks;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const auto& section = inputs[i].script.security;
    if (!section) continue;
    for (const SecurityEntry& block : section->entries) {
      auto [slot, fresh] = blocks.find_or_add(block.name, i, [&] {
        return SecurityEntry{block.name, clone_object_property_vec(block.fields), block.position};
      });
      if (fresh || members_equal(slot->entry.fields, block.fields)) continue;
      const std::size_t previous = slot->source;
      const std::string path = "SECURITY." + block.name;
      auto winner = resolve_merge_conflict(strategy, path, i, previous, inputs, conflicts, errors);
      if (!winner) continue;
      slot->source = *winner;
      merge_members(strategy, slot->entry.fields, previous, i, block.fields, path, inputs, conflicts, errors);
    }
  }
  if (blocks.empty() || !errors.empty()) return std::nullopt;
  SecuritySection out;
  out.entries = blocks.take_entries();
  return out;
}

}  // namespace zelk
