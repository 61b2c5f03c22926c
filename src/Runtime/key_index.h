// KeyIndex: which names lie directly under each prefix of a store's paths, for listing keys.
//
// For every path of the flat map, each prefix ending before a "." maps to the segment that
// follows it, and "" maps to the first segment (an item such as ports[0] is one segment, so
// "ports[0]" is a name under the prefix of "ports"). Names keep the order in which a walk of
// the paths in map order first meets them.
//
// The index holds no text: a name is the position of a path in the map (and, for a name met
// only as a middle segment, where it ends in that path), a prefix is a path position and a
// length. The texts are written from the map's keys, read through a `KeyIndexView` that
// pairs the index with its map. So the index costs a few bytes per path instead of a string
// per name and a set per prefix, and reading it never touches memory the map does not hold:
// a view of a map the index was not built from reads wrong names, never freed memory, as
// long as the map has at least the paths the index was built from (maps never remove keys).
//
// The names of a prefix are written as a byte stream, each as the distance from the path of
// the name before it: the members of one object lie near each other in the map, so most
// names take one byte rather than a 4-byte position. The stream is read in order, which is
// how keys are listed; `KeyNames::name(i)` reads the names before the i-th.
//
/// Ownership: a KeyIndex owns its tables; a view borrows both the index and the map.
/// Built once, then only read; concurrent reads are fine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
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

  /// A prefix: the path at `entry` gives its text and `names` is where its record starts
  /// in `names_`. A record is the prefix's size, the count of its names and the names, each
  /// an unsigned LEB128 number: a name is the distance from the path of the name before it
  /// (from `entry` for the first), zigzagged, times two, plus one for a middle segment, which
  /// is followed by where it ends in that path.
  struct Group {
    std::uint32_t entry = 0;
    std::uint32_t names = 0;
  };

  /// The record of `group` past its prefix size, and that size.
  std::pair<const unsigned char*, std::size_t> open_group(std::size_t group) const noexcept;
  /// Writes the text of `group`'s prefix in `map` into `out` ("" when the map lacks its path).
  void prefix_text(const FlatMap& map, std::size_t group, std::string& out) const;
  std::optional<std::size_t> group_of(const FlatMap& map, std::string_view prefix) const;

  std::vector<Group> groups_;
  std::vector<unsigned char> names_;
  /// Open addressing over the prefixes' texts, group position + 1 and tag in each slot (see
  /// hash_slots.h), 0 for an empty slot; empty when there are no prefixes.
  std::vector<std::uint32_t> slots_;
  std::uint32_t position_mask_ = 0xFFFF'FFFFu;
};

/// The names directly under one prefix, written from the map's keys: a name an iterator
/// gives holds while that iterator stays where it is.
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
    std::string_view operator*() const noexcept { return std::string_view(path_).substr(name_at_); }
    iterator& operator++() {
      if (--left_ != 0) read();
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    /// Iterators of one KeyNames are equal when as many names are left after them.
    friend bool operator==(const iterator& a, const iterator& b) noexcept { return a.left_ == b.left_; }

   private:
    friend class KeyNames;
    iterator(const FlatMap* map, const unsigned char* next, std::size_t left, std::uint32_t previous)
        : map_(map), next_(next), left_(left), previous_(previous) {
      if (left_ != 0) read();
    }
    /// Decodes the name at `next_`, writes it and steps past it.
    void read();
    const FlatMap* map_ = nullptr;
    const unsigned char* next_ = nullptr;
    std::size_t left_ = 0;
    /// The path position of the name before, which the next one is written from.
    std::uint32_t previous_ = 0;
    /// The path (or its start) that ends in the name, and where the name starts in it.
    std::string path_;
    std::size_t name_at_ = 0;
  };

  std::size_t size() const noexcept { return count_; }
  bool empty() const noexcept { return count_ == 0; }
  iterator begin() const { return iterator(map_, first_, count_, entry_); }
  iterator end() const noexcept { return iterator(); }
  /// The `i`-th name (reading the names before it: listing is what the index is for).
  std::string name(std::size_t i) const;
  /// Whether `name` is one of them (a linear search, likewise).
  bool contains(std::string_view name) const;

 private:
  friend class KeyIndexView;
  KeyNames(const KeyIndex& index, const FlatMap& map, std::size_t group) noexcept;
  const FlatMap* map_;
  const unsigned char* first_;
  std::size_t count_;
  std::uint32_t entry_;
};

/// A KeyIndex read together with the map it was built from.
class KeyIndexView {
 public:
  KeyIndexView(const KeyIndex& index, const FlatMap& map) noexcept : index_(&index), map_(&map) {}

  std::size_t size() const noexcept { return index_->size(); }
  bool empty() const noexcept { return index_->empty(); }
  /// The names directly under `prefix` ("" for the top level), or nullopt when none.
  std::optional<KeyNames> find(std::string_view prefix) const;
  /// The `i`-th prefix in the order the index met them, and its names.
  std::string prefix(std::size_t i) const;
  KeyNames names(std::size_t i) const noexcept { return KeyNames(*index_, *map_, i); }

 private:
  const KeyIndex* index_;
  const FlatMap* map_;
};

}  // namespace zelk
