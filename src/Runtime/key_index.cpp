#include "Runtime/key_index.h"

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <utility>

#include "Common/hash_slots.h"
#include "Common/leb128.h"
#include "Common/text_hash.h"
#include "Runtime/qel_data.h"

namespace zelk {

namespace {

/// The segment of `text` after its last ".", or the whole text.
std::string_view last_segment(std::string_view text) noexcept {
  std::size_t dot = text.rfind('.');
  return dot == std::string_view::npos ? text : text.substr(dot + 1);
}

/// Paths are counted in 32 bits, with a bit to spare for the names' codes while building; a
/// store of two billion paths would take hundreds of gigabytes of source.
constexpr std::size_t kMaxPaths = 0x7FFF'FFFFu;
/// Prefixes are counted in 32 bits (group position + 1 in a slot); a path of many segments
/// gives one for each, so they are checked apart from the paths.
constexpr std::size_t kMaxGroups = 0xFFFF'FFFEu;
/// Records are found by a 32-bit offset into the names' stream.
constexpr std::size_t kMaxNameBytes = 0xFFFF'FFFFu;

void write_number(std::vector<unsigned char>& out, std::uint64_t n) {
  unsigned char bytes[10];
  out.insert(out.end(), bytes, bytes + leb128::write(bytes, n));
}


}  // namespace

/// Builds one index: groups in the order their prefixes are met, names first collected in
/// the order they are met and then written group by group.
class KeyIndexBuilder {
 public:
  explicit KeyIndexBuilder(const FlatMap& map) : map_(map), entries_(map.values_container()) {}

  KeyIndex run() && {
    if (entries_.size() > kMaxPaths) throw std::length_error("key index: too many paths");
    pending_.reserve(entries_.size());
    already_named_.assign(entries_.size(), false);
    for (std::size_t i = 0; i < entries_.size(); ++i) add_path(i);
    // Growth left the table anywhere from half full to full; it is read far longer than it
    // was built.
    if (!index_.groups_.empty()) rehash(hash_slots::slots_for(index_.groups_.size()));
    write_names();
    index_.groups_.shrink_to_fit();
    return std::move(index_);
  }

 private:
  struct Pending {
    std::uint32_t group;
    std::uint32_t name;
  };
  /// A name's code while building: a path position, or kMiddle | its place in `middles_`.
  static constexpr std::uint32_t kMiddle = 0x8000'0000u;
  struct Middle {
    std::uint32_t entry = 0;
    std::uint32_t end = 0;
  };

  /// The prefix of `group`, written by a writer of its own (the path being walked keeps
  /// the other).
  std::string_view prefix(std::size_t group) {
    return prefix_keys_.at(index_.groups_[group].entry).substr(0, prefix_sizes_[group]);
  }

  /// Each prefix of the path at `entry` that ends before a "." gets the segment after it;
  /// the walk stops at the first prefix already indexed, since its own prefixes were indexed
  /// when it was first met.
  void add_path(std::size_t entry) {
    std::string_view text = path_keys_.at(entry);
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
        name = kMiddle | static_cast<std::uint32_t>(middles_.size());
        middles_.push_back({static_cast<std::uint32_t>(entry), static_cast<std::uint32_t>(text.size())});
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
    if (!hash_slots::within_fill(groups.size() + 1, slots.size())) {
      rehash(hash_slots::slots_for(std::max<std::size_t>(64, groups.size() * 2)));
    }
    const std::size_t hash = text_hash(prefix);
    const std::size_t s =
        hash_slots::probe(slots, index_.position_mask_, hash, [&](std::size_t g) { return this->prefix(g) == prefix; });
    if (slots[s] != 0) return remember(prefix, (slots[s] & index_.position_mask_) - 1, false);
    if (groups.size() >= kMaxGroups) throw std::length_error("key index: too many prefixes");
    slots[s] = static_cast<std::uint32_t>(groups.size() + 1) | hash_slots::tag_of(hash, index_.position_mask_);
    groups.push_back({static_cast<std::uint32_t>(entry), 0});
    prefix_sizes_.push_back(static_cast<std::uint32_t>(prefix.size()));
    hashes_.push_back(hash);
    return remember(prefix, static_cast<std::uint32_t>(groups.size() - 1), true);
  }

  std::pair<std::uint32_t, bool> remember(std::string_view prefix, std::uint32_t group, bool created) {
    has_last_ = true;
    last_prefix_.assign(prefix);
    last_group_ = group;
    return {group, created};
  }

  void rehash(std::size_t slot_count) {
    auto& slots = index_.slots_;
    slots.assign(slot_count, 0);
    slots.shrink_to_fit();
    index_.position_mask_ = hash_slots::position_mask(slot_count);
    for (std::size_t g = 0; g < index_.groups_.size(); ++g) {
      // Prefixes are distinct, so the probe ends at an empty slot.
      const std::size_t s = hash_slots::probe(slots, index_.position_mask_, hashes_[g], [](std::size_t) { return false; });
      slots[s] = static_cast<std::uint32_t>(g + 1) | hash_slots::tag_of(hashes_[g], index_.position_mask_);
    }
  }

  /// Each group's record: its prefix size, its names' count, then its names in the order met.
  void write_names() {
    auto& groups = index_.groups_;
    // The names sorted by group, keeping their order within each (a counting sort).
    std::vector<std::uint32_t> start(groups.size() + 1, 0);
    for (const Pending& p : pending_) ++start[p.group + 1];
    for (std::size_t g = 0; g < groups.size(); ++g) start[g + 1] += start[g];
    std::vector<std::uint32_t> sorted(pending_.size());
    {
      std::vector<std::uint32_t> next(start.begin(), start.end() - 1);
      for (const Pending& p : pending_) sorted[next[p.group]++] = p.name;
    }
    pending_ = {};
    auto& out = index_.names_;
    // Most names take a byte, most groups two for their header.
    out.reserve(sorted.size() + 2 * groups.size());
    for (std::size_t g = 0; g < groups.size(); ++g) {
      if (out.size() > kMaxNameBytes) throw std::length_error("key index: too many names");
      groups[g].names = static_cast<std::uint32_t>(out.size());
      write_number(out, prefix_sizes_[g]);
      write_number(out, start[g + 1] - start[g]);
      std::int64_t previous = groups[g].entry;
      for (std::uint32_t i = start[g]; i < start[g + 1]; ++i) {
        const std::uint32_t code = sorted[i];
        const bool middle = (code & kMiddle) != 0;
        const std::int64_t at = middle ? middles_[code & ~kMiddle].entry : code;
        const std::int64_t step = at - previous;
        const std::uint64_t zigzag = step < 0 ? (static_cast<std::uint64_t>(-step) << 1) - 1
                                              : static_cast<std::uint64_t>(step) << 1;
        write_number(out, (zigzag << 1) | (middle ? 1 : 0));
        if (middle) write_number(out, middles_[code & ~kMiddle].end);
        previous = at;
      }
    }
    out.shrink_to_fit();
  }

  const FlatMap& map_;
  const FlatMap::Entries& entries_;
  KeyIndex index_;
  std::vector<Pending> pending_;
  std::vector<Middle> middles_;
  /// Per group while building: the size of its prefix and the prefix's hash.
  std::vector<std::uint32_t> prefix_sizes_;
  std::vector<std::size_t> hashes_;
  std::vector<bool> already_named_;
  FlatMap::KeyWriter path_keys_{map_};
  FlatMap::KeyWriter prefix_keys_{map_};
  bool has_last_ = false;
  std::string last_prefix_;
  std::uint32_t last_group_ = 0;
};

KeyIndex KeyIndex::build(const FlatMap& map) { return KeyIndexBuilder(map).run(); }

std::pair<const unsigned char*, std::size_t> KeyIndex::open_group(std::size_t group) const noexcept {
  const unsigned char* at = names_.data() + groups_[group].names;
  const std::uint64_t prefix_size = leb128::read(at);
  return {at, static_cast<std::size_t>(prefix_size)};
}

void KeyIndex::prefix_text(const FlatMap& map, std::size_t group, std::string& out) const {
  const auto& entries = map.values_container();
  const Group& g = groups_[group];
  out.clear();
  if (g.entry >= entries.size()) return;
  map.write_key(entries[g.entry], out);
  out.resize(std::min(out.size(), open_group(group).second));
}

std::optional<std::size_t> KeyIndex::group_of(const FlatMap& map, std::string_view prefix) const {
  if (slots_.empty()) return std::nullopt;
  std::string text;
  const std::uint32_t slot = slots_[hash_slots::probe(slots_, position_mask_, text_hash(prefix), [&](std::size_t g) {
    prefix_text(map, g, text);
    return text == prefix;
  })];
  if (slot == 0) return std::nullopt;
  return (slot & position_mask_) - 1;
}

KeyNames::KeyNames(const KeyIndex& index, const FlatMap& map, std::size_t group) noexcept
    : map_(&map), entry_(index.groups_[group].entry) {
  const unsigned char* at = index.open_group(group).first;
  count_ = static_cast<std::size_t>(leb128::read(at));
  first_ = at;
}

void KeyNames::iterator::read() {
  const std::uint64_t code = leb128::read(next_);
  const std::uint64_t zigzag = code >> 1;
  const std::int64_t step =
      (zigzag & 1) != 0 ? -static_cast<std::int64_t>((zigzag + 1) >> 1) : static_cast<std::int64_t>(zigzag >> 1);
  previous_ = static_cast<std::uint32_t>(static_cast<std::int64_t>(previous_) + step);
  const auto& entries = map_->values_container();
  if (previous_ < entries.size()) {
    map_->write_key(entries[previous_], path_);
  } else {
    path_.clear();
  }
  if ((code & 1) != 0) path_.resize(std::min(path_.size(), static_cast<std::size_t>(leb128::read(next_))));
  const std::string_view path = path_;
  name_at_ = static_cast<std::size_t>(last_segment(path).data() - path.data());
}

std::string KeyNames::name(std::size_t i) const {
  if (i >= count_) return {};
  auto it = begin();
  while (i-- != 0) ++it;
  return std::string(*it);
}

bool KeyNames::contains(std::string_view name) const {
  for (std::string_view n : *this) {
    if (n == name) return true;
  }
  return false;
}

std::optional<KeyNames> KeyIndexView::find(std::string_view prefix) const {
  std::optional<std::size_t> group = index_->group_of(*map_, prefix);
  if (!group) return std::nullopt;
  return names(*group);
}

std::string KeyIndexView::prefix(std::size_t i) const {
  std::string text;
  index_->prefix_text(*map_, i, text);
  return text;
}

}  // namespace zelk
