// ViewTable: a small map from text views to values, in one open-addressing block.
//
// For the tables a load keeps only while it reads a source (the names an entry starts with,
// the paths of its tables): a node-based map costs a heap block per key among the blocks of
// the store being built, which stay as holes once the table is let go, and sorting the keys
// to find repeats compares long shared prefixes again and again. Here a key is a view (its
// text must outlive the table) and a slot holds the view's address and length and the value.
//
// Not here: ownership of the texts; removal of keys (the tables only grow).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "Common/hash_slots.h"
#include "Common/text_hash.h"

namespace zelk {

/// Texts to values of `V` (default-constructible, copyable). A reference into the table holds
/// until the next key is added.
template <class V>
class ViewTable {
 public:
  /// The value of `key`, added as `V{}` when absent, and whether it was added. Keys are texts
  /// of a source, whose length the readers keep below 4 GiB.
  std::pair<V&, bool> try_emplace(std::string_view key) {
    if (!hash_slots::within_fill(used_ + 1, slots_.size())) rehash(hash_slots::slots_for(2 * (used_ + 1)));
    const std::size_t hash = text_hash(key);
    Slot& slot = slots_[probe(key, hash)];
    const bool added = slot.key == nullptr;
    if (added) {
      // A view of nothing would read as a free slot: an empty one points at a text of its own.
      slot.key = key.data() != nullptr ? key.data() : kNoText;
      slot.size = static_cast<std::uint32_t>(key.size());
      slot.tag = tag_of(hash);
      ++used_;
    }
    return {slot.value, added};
  }
  V& operator[](std::string_view key) { return try_emplace(key).first; }
  /// Room for `keys` keys in all without growing again.
  void reserve(std::size_t keys) {
    if (!hash_slots::within_fill(keys + 1, slots_.size())) rehash(hash_slots::slots_for(keys + 1));
  }
  /// The value of `key`, or nullptr.
  const V* find(std::string_view key) const noexcept {
    if (slots_.empty()) return nullptr;
    const Slot& slot = slots_[probe(key, text_hash(key))];
    return slot.key == nullptr ? nullptr : &slot.value;
  }
  bool contains(std::string_view key) const noexcept { return find(key) != nullptr; }
  std::size_t size() const noexcept { return used_; }
  /// Gives the block back; the table is empty.
  void release() noexcept {
    slots_ = {};
    used_ = 0;
  }

 private:
  struct Slot {
    /// Null: a free slot.
    const char* key = nullptr;
    std::uint32_t size = 0;
    /// High bits of the key's hash: a probe reads the text of a slot only on a likely match
    /// (names of one length, `k_1` to `k_9999`, are most of a section's, and each text read
    /// is a miss of the cache once the table is large). In the padding before a small value.
    std::uint16_t tag = 0;
    V value{};
  };
  static constexpr const char* kNoText = "";

  static std::uint16_t tag_of(std::size_t hash) noexcept { return static_cast<std::uint16_t>(hash >> 48); }

  /// The slot holding `key` (of hash `hash`), or the free slot it would take; the fill keeps
  /// one free.
  std::size_t probe(std::string_view key, std::size_t hash) const noexcept {
    const std::size_t count = slots_.size();
    const std::uint16_t tag = tag_of(hash);
    for (std::size_t at = hash_slots::first_slot(hash, count);; at = hash_slots::next_slot(at, count)) {
      const Slot& slot = slots_[at];
      if (slot.key == nullptr ||
          (slot.tag == tag && slot.size == key.size() && std::string_view(slot.key, slot.size) == key)) {
        return at;
      }
    }
  }
  void rehash(std::size_t count) {
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(count));
    for (const Slot& slot : old) {
      if (slot.key == nullptr) continue;
      const std::string_view key(slot.key, slot.size);
      slots_[probe(key, text_hash(key))] = slot;
    }
  }

  /// Slots (or none) within the fill of hash_slots.h.
  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

}  // namespace zelk
