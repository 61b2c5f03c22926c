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

/// How messages name a source after its index: " ('{label}')", or nothing without a label.
inline std::string label_part(const ZelkMergeInput& input) {
  return input.label ? fmt::format(" ('{}')", *input.label) : std::string();
}

}  // namespace zelk::merge_detail
