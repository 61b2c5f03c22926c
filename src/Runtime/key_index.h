// KeyIndex: which names lie directly under each prefix of a store's paths, for listing keys.
//
// For every path of the flat map, each prefix ending before a "." maps to the segment that
// follows it, and "" maps to the first segment (an item such as ports[0] is one segment, so
// "ports[0]" is a name under the prefix of "ports"). Names keep the order in which a walk of
// the paths in map order first meets them.
//
// The index holds no text: a name is the position of a path in the map (and, for a name met
// only as a middle segment, where it ends in that path), a prefix is a path position and a
// length. The texts are the map's own key texts, read through a `KeyIndexView` that pairs the
// index with its map. So the index costs a few bytes per path instead of a string per name
// and a set per prefix, and reading it never touches memory the map does not hold: a view of
// a map the index was not built from reads wrong names, never freed memory, as long as the
// map has at least the paths the index was built from (maps never remove keys).
//
/// Ownership: a KeyIndex owns its tables; a view borrows both the index and the map.
/// Built once, then only read; concurrent reads are fine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace zelk {

class FlatMap;

class KeyIndex {
 public:
  /// The index of every path of `map`.
  static KeyIndex build(const FlatMap& map);

  /// Number of prefixes.
  std::size_t size() const noexcept { return groups_.size(); }
  bool empty() const noexcept { return groups_.empty(); }

 private:
  friend class KeyIndexView;
  friend class KeyNames;
  friend class KeyIndexBuilder;

  /// The prefixes: the first `prefix_size` bytes of the path at `entry`, and their names,
  /// the items of `names_` from `first` to the next group's `first` (the names lie group by
  /// group, so no count is kept: a store lists thousands of prefixes).
  struct Group {
    std::uint32_t entry = 0;
    std::uint32_t prefix_size = 0;
    std::uint32_t first = 0;
  };
  /// Where the names of the group at `group` end in `names_`.
  std::size_t names_end(std::size_t group) const noexcept {
    return group + 1 < groups_.size() ? groups_[group + 1].first : names_.size();
  }
  /// A name ending where its path ends: the path's position. Otherwise kMiddle | the position
  /// in `middles_` of where it lies.
  static constexpr std::uint32_t kMiddle = 0x8000'0000u;
  struct Middle {
    std::uint32_t entry = 0;
    std::uint32_t end = 0;
  };

  /// The text of `group`'s prefix in `map` ("" when the map lacks its path).
  static std::string_view prefix_text(const FlatMap& map, const Group& group) noexcept;
  /// The slot holding `prefix`'s group, or the empty slot it would take; `slots_` must have
  /// an empty slot.
  std::size_t slot_of(const FlatMap& map, std::string_view prefix) const noexcept;
  std::optional<std::size_t> group_of(const FlatMap& map, std::string_view prefix) const noexcept;

  std::vector<Group> groups_;
  std::vector<std::uint32_t> names_;
  std::vector<Middle> middles_;
  /// Open addressing over the prefixes' texts: group position + 1, or 0 for an empty slot; a
  /// power of two of slots (or none).
  std::vector<std::uint32_t> slots_;
};

/// The names directly under one prefix, as views into the map's key texts.
class KeyNames {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;

    iterator() = default;
    std::string_view operator*() const noexcept { return names_->name(at_); }
    iterator& operator++() noexcept {
      ++at_;
      return *this;
    }
    iterator operator++(int) noexcept {
      iterator old = *this;
      ++at_;
      return old;
    }
    friend bool operator==(const iterator& a, const iterator& b) noexcept { return a.at_ == b.at_; }

   private:
    friend class KeyNames;
    iterator(const KeyNames* names, std::size_t at) : names_(names), at_(at) {}
    const KeyNames* names_ = nullptr;
    std::size_t at_ = 0;
  };

  std::size_t size() const noexcept { return count_; }
  bool empty() const noexcept { return count_ == 0; }
  iterator begin() const noexcept { return iterator(this, 0); }
  iterator end() const noexcept { return iterator(this, count_); }
  /// The `i`-th name.
  std::string_view name(std::size_t i) const noexcept;
  /// Whether `name` is one of them (a linear search: listing is what the index is for).
  bool contains(std::string_view name) const noexcept;

 private:
  friend class KeyIndexView;
  KeyNames(const KeyIndex& index, const FlatMap& map, std::size_t group)
      : index_(&index), map_(&map), first_(index.groups_[group].first), count_(index.names_end(group) - first_) {}
  const KeyIndex* index_;
  const FlatMap* map_;
  std::size_t first_;
  std::size_t count_;
};

/// A KeyIndex read together with the map it was built from.
class KeyIndexView {
 public:
  KeyIndexView(const KeyIndex& index, const FlatMap& map) noexcept : index_(&index), map_(&map) {}

  std::size_t size() const noexcept { return index_->size(); }
  bool empty() const noexcept { return index_->empty(); }
  /// The names directly under `prefix` ("" for the top level), or nullopt when none.
  std::optional<KeyNames> find(std::string_view prefix) const noexcept;
  /// The `i`-th prefix in the order the index met them, and its names.
  std::string_view prefix(std::size_t i) const noexcept;
  KeyNames names(std::size_t i) const noexcept { return KeyNames(*index_, *map_, i); }

 private:
  const KeyIndex* index_;
  const FlatMap* map_;
};

}  // namespace zelk
