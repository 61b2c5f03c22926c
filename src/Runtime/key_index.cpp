#include "Runtime/key_index.h"

#include <functional>
#include <stdexcept>
#include <utility>

#include "Common/text_hash.h"
#include "Runtime/qel_data.h"

namespace zelk {

namespace {

/// The segment of `text` after its last ".", or the whole text.
std::string_view last_segment(std::string_view text) noexcept {
  std::size_t dot = text.rfind('.');
  return dot == std::string_view::npos ? text : text.substr(dot + 1);
}

/// Index positions are 32-bit, with the top bit telling a middle name; a store of two
/// billion paths would take hundreds of gigabytes of source.
constexpr std::size_t kMaxPaths = 0x7FFF'FFFFu;

}  // namespace

/// Builds one index: groups in the order their prefixes are met, names first collected in
/// the order they are met and then laid out group by group.
class KeyIndexBuilder {
 public:
  explicit KeyIndexBuilder(const FlatMap& map) : map_(map), entries_(map.values_container()) {}

  KeyIndex run() && {
    if (entries_.size() > kMaxPaths) throw std::length_error("key index: too many paths");
    pending_.reserve(entries_.size());
    already_named_.assign(entries_.size(), false);
    for (std::size_t i = 0; i < entries_.size(); ++i) add_path(i);
    lay_out_names();
    index_.groups_.shrink_to_fit();
    index_.middles_.shrink_to_fit();
    return std::move(index_);
  }

 private:
  struct Pending {
    std::uint32_t group;
    std::uint32_t name;
  };

  std::string_view key(std::size_t entry) const noexcept { return entries_[entry].first.view(); }

  /// Each prefix of the path at `entry` that ends before a "." gets the segment after it;
  /// the walk stops at the first prefix already indexed, since its own prefixes were indexed
  /// when it was first met.
  void add_path(std::size_t entry) {
    std::string_view text = key(entry);
    if (text.size() > 0xFFFF'FFFFu) throw std::length_error("key index: path too long");
    // The path's own name was given when a longer path under it came first.
    bool named = already_named_[entry];
    std::uint32_t name = static_cast<std::uint32_t>(entry);
    for (;;) {
      std::size_t dot = text.rfind('.');
      std::size_t prefix_size = dot == std::string_view::npos ? 0 : dot;
      auto [group, created] = group_for(text.substr(0, prefix_size), entry);
      if (!named) pending_.push_back({group, name});
      if (!created || dot == std::string_view::npos) break;
      // A new prefix: it needs its own name under its parent, unless it is a path of the map
      // that came earlier (named then). A later one is named now and skipped when reached.
      text = text.substr(0, prefix_size);
      auto found = map_.find(text);
      if (found == map_.end()) {
        named = false;
        name = KeyIndex::kMiddle | static_cast<std::uint32_t>(index_.middles_.size());
        index_.middles_.push_back({static_cast<std::uint32_t>(entry), static_cast<std::uint32_t>(text.size())});
      } else {
        auto at = static_cast<std::size_t>(found - map_.begin());
        named = at < entry;
        if (!named) already_named_[at] = true;
        name = static_cast<std::uint32_t>(at);
      }
    }
  }

  /// The group of `prefix` (a prefix of the path at `entry`), and whether it is new.
  std::pair<std::uint32_t, bool> group_for(std::string_view prefix, std::size_t entry) {
    // Paths of one object come one after another: most prefixes are the previous one.
    if (has_last_ && prefix == last_prefix_) return {last_group_, false};
    auto& groups = index_.groups_;
    auto& slots = index_.slots_;
    if ((groups.size() + 1) * 4 > slots.size() * 3) rehash(slots.empty() ? 64 : slots.size() * 2);
    const std::size_t s = index_.slot_of(map_, prefix);
    if (slots[s] != 0) return remember(prefix, slots[s] - 1, false);
    slots[s] = static_cast<std::uint32_t>(groups.size() + 1);
    groups.push_back({static_cast<std::uint32_t>(entry), static_cast<std::uint32_t>(prefix.size()), 0});
    return remember(prefix, static_cast<std::uint32_t>(groups.size() - 1), true);
  }

  std::pair<std::uint32_t, bool> remember(std::string_view prefix, std::uint32_t group, bool created) {
    has_last_ = true;
    last_prefix_ = prefix;
    last_group_ = group;
    return {group, created};
  }

  void rehash(std::size_t slot_count) {
    auto& slots = index_.slots_;
    slots.assign(slot_count, 0);
    for (std::size_t g = 0; g < index_.groups_.size(); ++g) {
      // Prefixes are distinct, so the probe ends at an empty slot.
      slots[index_.slot_of(map_, KeyIndex::prefix_text(map_, index_.groups_[g]))] = static_cast<std::uint32_t>(g + 1);
    }
  }

  void lay_out_names() {
    auto& groups = index_.groups_;
    // Each group's next free place, after counting its names.
    std::vector<std::uint32_t> next(groups.size(), 0);
    for (const Pending& p : pending_) ++next[p.group];
    std::uint32_t start = 0;
    for (std::size_t g = 0; g < groups.size(); ++g) {
      groups[g].first = start;
      start += std::exchange(next[g], start);
    }
    index_.names_.resize(pending_.size());
    for (const Pending& p : pending_) index_.names_[next[p.group]++] = p.name;
  }

  const FlatMap& map_;
  const FlatMap::Entries& entries_;
  KeyIndex index_;
  std::vector<Pending> pending_;
  std::vector<bool> already_named_;
  bool has_last_ = false;
  std::string_view last_prefix_;
  std::uint32_t last_group_ = 0;
};

KeyIndex KeyIndex::build(const FlatMap& map) { return KeyIndexBuilder(map).run(); }

std::string_view KeyIndex::prefix_text(const FlatMap& map, const Group& group) noexcept {
  const auto& entries = map.values_container();
  return group.entry < entries.size() ? entries[group.entry].first.view().substr(0, group.prefix_size)
                                      : std::string_view();
}

std::size_t KeyIndex::slot_of(const FlatMap& map, std::string_view prefix) const noexcept {
  const std::size_t mask = slots_.size() - 1;
  std::size_t s = text_hash(prefix) & mask;
  while (slots_[s] != 0 && prefix_text(map, groups_[slots_[s] - 1]) != prefix) s = (s + 1) & mask;
  return s;
}

std::optional<std::size_t> KeyIndex::group_of(const FlatMap& map, std::string_view prefix) const noexcept {
  if (slots_.empty()) return std::nullopt;
  const std::uint32_t slot = slots_[slot_of(map, prefix)];
  if (slot == 0) return std::nullopt;
  return slot - 1;
}

std::string_view KeyNames::name(std::size_t i) const noexcept {
  const auto& entries = map_->values_container();
  std::uint32_t code = index_->names_[first_ + i];
  if ((code & KeyIndex::kMiddle) == 0) {
    return code < entries.size() ? last_segment(entries[code].first.view()) : std::string_view();
  }
  const KeyIndex::Middle& m = index_->middles_[code & ~KeyIndex::kMiddle];
  if (m.entry >= entries.size()) return {};
  return last_segment(entries[m.entry].first.view().substr(0, m.end));
}

bool KeyNames::contains(std::string_view name) const noexcept {
  for (std::string_view n : *this) {
    if (n == name) return true;
  }
  return false;
}

std::optional<KeyNames> KeyIndexView::find(std::string_view prefix) const noexcept {
  std::optional<std::size_t> group = index_->group_of(*map_, prefix);
  if (!group) return std::nullopt;
  return names(*group);
}

std::string_view KeyIndexView::prefix(std::size_t i) const noexcept {
  return KeyIndex::prefix_text(*map_, index_->groups_[i]);
}

}  // namespace zelk
