// The key space of one section merge: the entries held so far by key text, each with the
// index of the source it came from, in order of the key's first appearance (a replaced entry
// keeps its key's place), and the naming of sources in messages. Internal to the merge sources.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include <string>

#include "Common/text_map.h"
#include "Runtime/merge.h"

namespace zelk::merge_detail {

template <class T>
class KeyedEntries {
 public:
  struct Slot {
    std::size_t source = 0;
    T entry;

    void replace(std::size_t from, T value) {
      source = from;
      entry = std::move(value);
    }
  };

  /// The slot held under `key`, or a new one holding `make()` from `source` (then true).
  /// The pointer stays valid until the next insertion.
  template <class Make>
  std::pair<Slot*, bool> find_or_add(std::string_view key, std::size_t source, Make&& make) {
    auto it = map_.find(key);
    if (it != map_.end()) return {&it.value(), false};
    auto added = map_.try_emplace(std::string(key), Slot{source, make()}).first;
    return {&added.value(), true};
  }

  /// The slot held under `key`, or nullptr. The pointer stays valid until the next insertion.
  Slot* find(std::string_view key) {
    auto it = map_.find(key);
    return it == map_.end() ? nullptr : &it.value();
  }

  bool empty() const { return map_.empty(); }
  std::size_t size() const { return map_.size(); }

  /// The held slots (entry and source) in first-appearance order; leaves the key space empty.
  std::vector<Slot> take_slots() {
    std::vector<Slot> out;
    out.reserve(map_.size());
    for (auto it = map_.begin(); it != map_.end(); ++it) out.push_back(std::move(it.value()));
    map_.clear();
    return out;
  }

  /// The held entries in first-appearance order; leaves the key space empty.
  std::vector<T> take_entries() {
    std::vector<T> out;
    out.reserve(map_.size());
    for (auto it = map_.begin(); it != map_.end(); ++it) out.push_back(std::move(it.value().entry));
    map_.clear();
    return out;
  }

 private:
  TextMap<Slot> map_;
};

/// The source an entry two sources agree on stands with: under `WeightedPriority` the heavier
/// of the two (the one held on equal weights), so that a later collision is decided by the
/// weight of every source that gave the entry, whatever their order in the list; under the
/// other strategies the one held.
inline std::size_t heavier_source(MergeStrategy strategy, std::size_t held, std::size_t current,
                                  const std::vector<ZelkMergeInput>& inputs) {
  if (strategy != MergeStrategy::WeightedPriority) return held;
  return inputs[current].weight > inputs[held].weight ? current : held;
}

/// Merges the members of a colliding container key by key: held members keep their places
/// and each its own source (`sources` runs beside `held`), so a member only a lighter source
/// gave is defended with that source's weight, not the container's; new keys are appended,
/// members that are not `same` are decided one by one with the path "{prefix}.{key}". A key
/// held twice keeps its first place with the later member.
template <class M, class KeyOf, class Same, class Clone>
void merge_keyed_members(MergeStrategy strategy, std::vector<M>& held, std::vector<std::size_t>& sources,
                         std::size_t current, const std::vector<M>& incoming, std::string_view prefix,
                         const std::vector<ZelkMergeInput>& inputs, std::vector<MergeConflict>& conflicts,
                         std::vector<std::string>& errors, KeyOf key_of, Same same, Clone clone) {
  KeyedEntries<M> members;
  for (std::size_t k = 0; k < held.size(); ++k) {
    const std::string key(key_of(held[k]));  // held[k] is moved from when it is added
    auto [slot, fresh] = members.find_or_add(key, sources[k], [&] { return std::move(held[k]); });
    if (!fresh) slot->replace(sources[k], std::move(held[k]));
  }
  for (const M& m : incoming) {
    auto [slot, fresh] = members.find_or_add(key_of(m), current, [&] { return clone(m); });
    if (fresh) continue;
    if (same(slot->entry, m)) {
      slot->source = heavier_source(strategy, slot->source, current, inputs);
      continue;
    }
    auto winner = resolve_merge_conflict(strategy, fmt::format("{}.{}", prefix, key_of(m)), current, slot->source,
                                         inputs, conflicts, errors);
    if (winner == current) slot->replace(current, clone(m));
  }
  held.clear();
  sources.clear();
  for (auto& slot : members.take_slots()) {
    held.push_back(std::move(slot.entry));
    sources.push_back(slot.source);
  }
}

/// How messages name a source after its index: " ('{label}')", or nothing without a label.
inline std::string label_part(const ZelkMergeInput& input) {
  return input.label ? fmt::format(" ('{}')", *input.label) : std::string();
}

}  // namespace zelk::merge_detail
