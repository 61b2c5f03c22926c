// Flattening a resolved script into the data store.
#include "Runtime/qel_data.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <span>
#include <stdexcept>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "Common/debug_text.h"
#include "Common/interruption.h"
#include "Common/number_text.h"
#include "Common/source_forms.h"
#include "Common/leb128.h"
#include "Common/text_hash.h"
#include "Compiler/Core/Tokenizer/lexer.h"
#include "Runtime/store_heap.h"
#include "Runtime/store_writer.h"

namespace zelk {

// ---------------------------------------------------------------------------------------
// The flat map

namespace {

constexpr bool is_path_break(char c) noexcept { return c == '.' || c == '['; }

// A key's hash is folded 8 bytes at a time from the start of its text, whatever pieces the
// text comes in: the bytes past the last whole word wait in the state's tail. So a key held
// as a base and a rest hashes from its base's state and the rest's bytes alike, without its
// text being written whole, and without looking for where its segments start.
constexpr KeyHashState kPathSeed{text_hash_detail::kMul0, 0, 0};

// The `n` bytes at `p` (fewer than 8) as the low bytes of a word, read within their bounds.
[[gnu::always_inline]] inline std::uint64_t load_short(const char* p, std::size_t n) noexcept {
  using namespace text_hash_detail;
  if (n >= 4) return read4(p) | (read4(p + n - 4) << (8 * (n - 4)));
  if (n == 0) return 0;
  const auto byte = [&](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])); };
  return byte(0) | (byte(n >> 1) << (8 * (n >> 1))) | (byte(n - 1) << (8 * (n - 1)));
}

inline std::uint64_t mix_word(std::uint64_t h, std::uint64_t word) noexcept {
  using namespace text_hash_detail;
  return fold_mul(word ^ kMul1, h ^ kMul2);
}

// The state `s` with the bytes of `text` folded in. Inline: most texts folded are a key's
// last segment, a word or less.
[[gnu::always_inline]] inline KeyHashState fold_path(KeyHashState s, std::string_view text) noexcept {
  using namespace text_hash_detail;
  const char* p = text.data();
  std::size_t n = text.size();
  const std::size_t have = s.size & 7;
  s.size += n;
  if (have != 0) {
    const std::size_t take = std::min(8 - have, n);
    s.tail |= load_short(p, take) << (8 * have);
    if (have + take < 8) return s;
    s.h = mix_word(s.h, s.tail);
    s.tail = 0;
    p += take;
    n -= take;
  }
  for (; n >= 8; p += 8, n -= 8) s.h = mix_word(s.h, read8(p));
  s.tail = load_short(p, n);
  return s;
}

// The hash of a key from its folded state; both halves usable (see text_hash).
std::size_t finish_path_hash(const KeyHashState& s) noexcept {
  using namespace text_hash_detail;
  return static_cast<std::size_t>(fold_mul(fold_mul(s.tail ^ kMul1, s.h ^ s.size) ^ kMul0, kMul2));
}

std::size_t path_hash(std::string_view text) noexcept { return finish_path_hash(fold_path(kPathSeed, text)); }

// How many bytes `a` and `b` share at their start, compared a word at a time.
std::size_t common_prefix(std::string_view a, std::string_view b) noexcept {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const std::uint64_t differ = text_hash_detail::read8(a.data() + i) ^ text_hash_detail::read8(b.data() + i);
    if (differ != 0) {
      const int bits = std::endian::native == std::endian::little ? std::countr_zero(differ) : std::countl_zero(differ);
      return i + static_cast<std::size_t>(bits / 8);
    }
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// Whether the `n` bytes at `a` and at `b` are the same; a rest of a word or less (most are)
// is compared as that word rather than by a call.
inline bool same_bytes(const char* a, const char* b, std::size_t n) noexcept {
  return n <= 8 ? load_short(a, n) == load_short(b, n) : std::memcmp(a, b, n) == 0;
}

// The `n` (at most 8) bytes of `text` that end at `end` as FlatMap::KeyText::word gives a
// rest's: one read of the word ending there when the text has 8 bytes up to there.
inline std::uint64_t word_ending_at(const char* text, std::size_t end, std::size_t n) noexcept {
  if constexpr (std::endian::native != std::endian::little) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t{static_cast<unsigned char>(text[end - n + i])} << (8 * i);
    return v;
  }
  if (end >= 8 && n != 0) return text_hash_detail::read8(text + end - 8) >> (8 * (8 - n));
  return load_short(text + end - n, n);
}

// Whether the `n` (more than 8) bytes at `a` and at `b` are the same, a word at a time.
inline bool same_long(const char* a, const char* b, std::size_t n) noexcept {
  using text_hash_detail::read8;
  for (std::size_t i = 0; i + 8 < n; i += 8) {
    if (read8(a + i) != read8(b + i)) return false;
  }
  return read8(a + n - 8) == read8(b + n - 8);
}

}  // namespace

std::uint32_t FlatMap::KeyText::append(std::string_view rest) {
  const std::size_t bytes = leb128::size_of(rest.size()) + rest.size();
  if (bytes > kMaxKeyText - size_) throw std::length_error("flat map: key text beyond what its offsets reach");
  if (size_ + bytes + kSlack > capacity_) resize_block(std::max({size_ + bytes + kSlack, 2 * capacity_, std::size_t{256}}));
  if (size_ == 0) {
    // The room before the first rest (see kSlack).
    std::memset(data_, 0, kSlack);
    size_ = kSlack;
    if (size_ + bytes + kSlack > capacity_) resize_block(size_ + bytes + kSlack);
  }
  const auto at = static_cast<std::uint32_t>(size_);
  const std::size_t n = leb128::write(reinterpret_cast<unsigned char*>(data_ + size_), rest.size());
  if (!rest.empty()) std::memcpy(data_ + size_ + n, rest.data(), rest.size());
  size_ += bytes;
  std::memset(data_ + size_, 0, kSlack);
  return at;
}

void FlatMap::KeyText::resize_block(std::size_t n) {
  if (n == 0) {
    clear();
    return;
  }
  void* block = std::realloc(data_, n);
  if (block == nullptr) throw std::bad_alloc();
  data_ = static_cast<char*>(block);
  capacity_ = n;
}

// A slot holds the entry position + 1 and a tag of the key's hash (hash_slots.h), so that a
// probe reads a key only on a likely match: with fewer than 2^20 slots one probe in 4096
// reads a key it need not.
std::uint32_t FlatMap::tag_of(std::size_t hash) const noexcept { return hash_slots::tag_of(hash, core_->position_mask); }

bool FlatMap::key_is(std::size_t at, std::string_view key) const noexcept {
  // From the end of `key`, rest by rest along the bases.
  std::size_t end = key.size();
  for (;;) {
    if (at == kPendingAt) return end == pending_text_.size() && same_bytes(key.data(), pending_text_.data(), end);
    const Entry& entry = core_->entries[at];
    const std::string_view rest = rest_of(entry);
    const std::size_t n = rest.size();
    if (n > end) return false;
    if (n - 1 < 8 && end >= 8 && std::endian::native == std::endian::little) {
      // The words ending where the rest ends in the key and in the key text (which has room
      // before its first rest), their last `n` bytes compared.
      using text_hash_detail::read8;
      if (((read8(key.data() + end - 8) ^ read8(rest.data() + n - 8)) >> (8 * (8 - n))) != 0) return false;
    } else if (n <= 8 ? word_ending_at(key.data(), end, n) != KeyText::word(rest.data(), n)
                      : !same_long(key.data() + end - n, rest.data(), n)) {
      return false;
    }
    end -= n;
    if (!entry.first.has_base()) return end == 0;
    at = entry.first.base();
  }
}

std::size_t FlatMap::position(std::string_view key, std::size_t hash) const noexcept {
  if (core_->slots.empty()) return kNone;
  const std::uint32_t slot = core_->slots[probe(key, hash)];
  return slot == 0 ? kNone : (slot & core_->position_mask) - 1;
}

std::size_t FlatMap::probe(std::string_view key, std::size_t hash) const noexcept {
  return hash_slots::probe(core_->slots, core_->position_mask, hash, [&](std::size_t at) { return key_is(at, key); });
}

FlatMap::iterator FlatMap::find(std::string_view key) {
  own();
  if (queued_ != 0) index_queued();
  std::size_t at = position(key, path_hash(key));
  return at == kNone ? end() : iterator(core_->entries.data() + at);
}

FlatMap::const_iterator FlatMap::find(std::string_view key) const noexcept {
  std::size_t at = position(key, path_hash(key));
  return at == kNone ? end() : const_iterator(core_->entries.data() + at);
}

void FlatMap::write_key(const Entry& entry, std::string& out) const {
  // Once along the bases for the size, once more writing the rests from the end.
  const auto here = static_cast<std::size_t>(&entry - core_->entries.data());
  std::size_t size = 0;
  for (std::size_t at = here; at != kNone; at = base_at(at)) size += rest_at(at).size();
  out.resize(size);
  for (std::size_t at = here; at != kNone; at = base_at(at)) {
    const std::string_view rest = rest_at(at);
    size -= rest.size();
    if (!rest.empty()) std::memcpy(out.data() + size, rest.data(), rest.size());
  }
}

std::string FlatMap::key(const Entry& entry) const {
  std::string out;
  write_key(entry, out);
  return out;
}

std::string_view FlatMap::KeyWriter::operator()(const Entry& entry) {
  return at(static_cast<std::size_t>(&entry - map_->core_->entries.data()));
}

std::string_view FlatMap::KeyWriter::at(std::size_t position) {
  const Entry& entry = map_->core_->entries[position];
  const std::string_view rest = map_->rest_of(entry);
  const auto here = static_cast<std::uint32_t>(position);
  if (!entry.first.has_base()) {
    text_.assign(rest);
    chain_.assign(1, {here, static_cast<std::uint32_t>(text_.size())});
    return text_;
  }
  // Keys written in the order of their tree find their base among the last key's.
  const auto base = static_cast<std::uint32_t>(entry.first.base());
  for (std::size_t j = chain_.size(); j-- > 0;) {
    if (chain_[j].first != base) continue;
    text_.resize(chain_[j].second);
    chain_.resize(j + 1);
    text_.append(rest);
    chain_.push_back({here, static_cast<std::uint32_t>(text_.size())});
    return text_;
  }
  // Elsewhere: the bases are walked and the chain written again.
  chain_.clear();
  for (std::size_t at = position; at != kNone; at = map_->base_at(at)) chain_.push_back({static_cast<std::uint32_t>(at), 0});
  std::reverse(chain_.begin(), chain_.end());
  text_.clear();
  for (auto& [at, size] : chain_) {
    text_.append(map_->rest_at(at));
    size = static_cast<std::uint32_t>(text_.size());
  }
  return text_;
}

std::uint32_t FlatMap::keep_rest(std::string_view key, std::size_t from) {
  // `from` is within the key: no bounds check (`substr` would be a call with its throw).
  const std::string_view rest(key.data() + from, key.size() - from);
  // A document repeats its member names and item indexes in every record: a rest written
  // lately is found by its hash and shared.
  if (rests_.size() < kMaxRestSlots) {
    const std::size_t wanted =
        std::min(kMaxRestSlots, std::bit_ceil(std::max<std::size_t>(16, core_->entries.capacity() / 2)));
    if (rests_.size() < wanted) rests_.assign(wanted, 0);
  }
  // A rest of a word or less (most are: ".host", "[0]") is hashed and compared as that word.
  std::uint64_t word = 0;
  std::uint64_t mixed;
  if (rest.size() <= 8) {
    word = word_ending_at(key.data(), key.size(), rest.size());
    mixed = (word ^ rest.size()) * text_hash_detail::kMul1;
  } else {
    mixed = text_hash_detail::mix_bytes(rest.size() * text_hash_detail::kMul2, rest.data(), rest.size());
  }
  std::uint32_t& slot = rests_[(mixed ^ (mixed >> 32)) & (rests_.size() - 1)];
  if (slot != 0) {
    if (rest.size() <= 8) {
      // One length byte and one word.
      const unsigned char* kept = core_->key_text.at(slot - 1);
      if (kept[0] == rest.size() && KeyText::word(reinterpret_cast<const char*>(kept + 1), rest.size()) == word) {
        return slot - 1;
      }
    } else {
      const std::string_view kept = core_->key_text.rest(slot - 1);
      if (kept.size() == rest.size() && same_long(kept.data(), rest.data(), rest.size())) return slot - 1;
    }
  }
  const std::uint32_t at = core_->key_text.append(rest);
  slot = at + 1;
  return at;
}

FlatKey FlatMap::keep_key(std::string_view key, bool indexed, KeyHashState& state) {
  if (key.size() > 0xFFFF'FFFFu) throw std::length_error("flat map: key too long");
  // The base: the longest key of the last key's chain that this one extends past a "." or
  // a "[" (a writer of a tree gives the members of a container after it).
  const std::size_t common = common_prefix(key, {last_key_.text.get(), last_key_.size});
  while (!last_chain_.empty()) {
    const std::size_t size = last_chain_.back().size;
    if (size > 0 && size <= common && size < key.size() && is_path_break(key[size])) break;
    last_chain_.pop_back();
  }
  if (indexed && !core_->slots.empty()) {
    // A writer of keys in any order: the parent's entry, when it has one.
    std::size_t parent = key.size();
    while (parent > 1 && !is_path_break(key[parent - 1])) --parent;
    if (parent > 1 && --parent > (last_chain_.empty() ? 0 : last_chain_.back().size)) {
      const std::string_view parent_key = key.substr(0, parent);
      const KeyHashState parent_state = fold_path(kPathSeed, parent_key);
      const std::size_t at = position(parent_key, finish_path_hash(parent_state));
      if (at != kNone) {
        last_chain_.push_back({static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(parent), parent_state});
      }
    }
  }
  const bool has_base = !last_chain_.empty();
  const std::size_t base_size = has_base ? last_chain_.back().size : 0;
  const std::string_view rest = key.substr(base_size);
  // Only the rest is hashed: the base's state is known.
  if (!indexed) state = fold_path(has_base ? last_chain_.back().state : kPathSeed, rest);
  // A key of several segments without a base is an orphan until its parent comes.
  const std::uint32_t kept = !has_base && path_break(key, 1) != std::string_view::npos
                                 ? core_->orphan_text.append(rest) | kOrphanRest
                                 : keep_rest(key, base_size);
  remember_key(key, common);
  return FlatKey(has_base ? last_chain_.back().at + 1 : 0, kept);
}

// Inline: it runs for nearly every key a load writes.
[[gnu::always_inline]] inline FlatKey FlatMap::keep_key_on_base(std::string_view key, KeyHashState& state) {
  if (key.size() > 0xFFFF'FFFFu) throw std::length_error("flat map: key too long");
  const ChainLink& base = last_chain_.back();
  const std::string_view rest(key.data() + base.size, key.size() - base.size);
  state = fold_path(base.state, rest);
  // The last key's text is not written: what is kept of it stays a start of the key, which
  // is all the comparing in `keep_key` asks (the links past it are left there).
  last_key_.size = std::min<std::size_t>(last_key_.size, base.size);
  return FlatKey(base.at + 1, keep_rest(key, base.size));
}

void FlatMap::open_pending_base(std::string_view path) {
  if (path.size() > 0xFFFF'FFFFu) throw std::length_error("flat map: key too long");
  close_pending_base(kNoEntry);
  // The path takes its place in the last key's chain as a key would.
  const std::size_t common = common_prefix(path, {last_key_.text.get(), last_key_.size});
  while (!last_chain_.empty()) {
    const std::size_t size = last_chain_.back().size;
    if (size > 0 && size <= common && size < path.size() && is_path_break(path[size])) break;
    last_chain_.pop_back();
  }
  const KeyHashState state = last_chain_.empty() ? fold_path(kPathSeed, path)
                                                 : fold_path(last_chain_.back().state, path.substr(last_chain_.back().size));
  last_chain_.push_back({static_cast<std::uint32_t>(kPendingAt), static_cast<std::uint32_t>(path.size()), state});
  remember_key(path, common);
  pending_text_.assign(path);
  pending_from_ = core_->entries.size();
  pending_open_ = true;
}

std::pair<FlatMap::iterator, bool> FlatMap::insert_pending_base(DataValue value) {
  own();
  // The pending base's link in the last key's chain holds the path's hash state, and the
  // link before it the base its key takes.
  std::size_t link = last_chain_.size();
  while (link > 0 && last_chain_[link - 1].at != kPendingAt) --link;
  const std::string_view key = pending_text_;
  if (!pending_open_ || link == 0 || (link == 1 && path_break(key, 1) != std::string_view::npos)) {
    // No such link, or a path whose parent may come later: the plain way.
    auto placed = place(key, value, false);
    close_pending_base(static_cast<std::size_t>(placed.first - begin()));
    return placed;
  }
  if (queued_ != 0) index_queued();
  const std::size_t hash = finish_path_hash(last_chain_[link - 1].state);
  std::size_t free_slot = kNone;
  if (!core_->slots.empty()) {
    const std::size_t s = probe(key, hash);
    if (core_->slots[s] != 0) {
      const std::size_t at = (core_->slots[s] & core_->position_mask) - 1;
      close_pending_base(at);
      return {iterator(core_->entries.data() + at), false};
    }
    free_slot = s;
  }
  if (core_->entries.size() >= kMaxEntries) throw std::length_error("FlatMap is full");
  const std::size_t base_size = link >= 2 ? last_chain_[link - 2].size : 0;
  const FlatKey kept(link >= 2 ? last_chain_[link - 2].at + 1 : 0, keep_rest(key, base_size));
  core_->entries.push_back(Entry{kept, std::move(value)});
  const std::size_t at = core_->entries.size() - 1;
  if (free_slot == kNone || !hash_slots::within_fill(core_->entries.size(), core_->slots.size())) {
    rehash(hash_slots::slots_for(core_->entries.size() * (core_->slots.empty() ? 1 : 2)));
  } else {
    core_->slots[free_slot] = static_cast<std::uint32_t>(core_->entries.size()) | tag_of(hash);
  }
  // The path is the last key now: the links of its members leave the chain.
  last_chain_.resize(link);
  last_key_.size = std::min(last_key_.size, key.size());
  if (parents_orphans(key)) adopt_orphans(at);
  note_orphan(at, key);
  close_pending_base(at);
  return {iterator(core_->entries.data() + at), true};
}

void FlatMap::write_under(std::size_t at, std::string_view key) {
  if (key.size() > 0xFFFF'FFFFu) throw std::length_error("flat map: key too long");
  close_pending_base(kNoEntry);
  // The chain holds that entry alone: its bases are not needed to build keys on it.
  const std::size_t common = common_prefix(key, {last_key_.text.get(), last_key_.size});
  last_chain_.clear();
  last_chain_.push_back(
      {static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(key.size()), fold_path(kPathSeed, key)});
  remember_key(key, common);
}

void FlatMap::close_pending_base(std::size_t at) {
  if (!pending_open_) return;
  own();
  if (queued_ != 0) index_queued();
  for (std::size_t i = pending_from_; i < core_->entries.size(); ++i) {
    FlatKey& key = core_->entries[i].first;
    if (!key.has_base() || key.base() != kPendingAt) continue;
    if (at != kNoEntry) {
      key.base_ = static_cast<std::uint32_t>(at + 1);
    } else {
      key = FlatKey(0, core_->key_text.append(pending_text_ + std::string(rest_of(core_->entries[i]))));
    }
  }
  for (std::size_t j = 0; j < last_chain_.size(); ++j) {
    if (last_chain_[j].at != kPendingAt) continue;
    if (at != kNoEntry) {
      last_chain_[j].at = static_cast<std::uint32_t>(at);
    } else {
      last_chain_.resize(j);
    }
    break;
  }
  pending_open_ = false;
  pending_text_.clear();
}

void FlatMap::remember_key(std::string_view key, std::size_t common) {
  LastKey& last = last_key_;
  if (key.size() > last.room) {
    const std::size_t room = std::max({key.size(), 2 * last.room, std::size_t{64}});
    auto grown = std::make_unique_for_overwrite<char[]>(room);
    if (common != 0) std::memcpy(grown.get(), last.text.get(), common);
    last.text = std::move(grown);
    last.room = room;
  }
  if (key.size() > common) std::memcpy(last.text.get() + common, key.data() + common, key.size() - common);
  last.size = key.size();
}

void FlatMap::adopt_orphans(std::size_t at) {
  const OrphanRun& run = orphan_runs_.back();
  for (std::size_t i = run.from; i < orphans_.size(); ++i) {
    FlatKey& key = core_->entries[orphans_[i]].first;
    // An orphan queued again and dropped left its place to the key's first entry.
    if (key.has_base() || (key.rest_ & kOrphanRest) == 0) continue;
    const std::string_view whole = core_->orphan_text.rest(key.rest_ & ~kOrphanRest);
    key = FlatKey(static_cast<std::uint32_t>(at + 1), keep_rest(whole, run.parent.size()));
  }
  orphans_.resize(run.from);
  orphan_runs_.pop_back();
}

void FlatMap::drop_orphan_run() {
  const OrphanRun& run = orphan_runs_.back();
  for (std::size_t i = run.from; i < orphans_.size(); ++i) {
    FlatKey& key = core_->entries[orphans_[i]].first;
    if ((key.rest_ & kOrphanRest) == 0) continue;
    key.rest_ = core_->key_text.append(core_->orphan_text.rest(key.rest_ & ~kOrphanRest));
  }
  orphans_.resize(run.from);
  orphan_runs_.pop_back();
}

void FlatMap::note_new_orphan(std::size_t at, std::string_view key) {
  std::size_t parent = key.size();
  while (parent > 1 && !is_path_break(key[parent - 1])) --parent;
  const std::string_view parent_key = key.substr(0, parent - 1);
  // A run whose parent this one's does not extend will get no parent: its table came
  // before its members, or never comes.
  while (!orphan_runs_.empty() && orphan_runs_.back().parent != parent_key &&
         !(parent_key.starts_with(orphan_runs_.back().parent) &&
           is_path_break(parent_key[orphan_runs_.back().parent.size()]))) {
    drop_orphan_run();
  }
  if (orphan_runs_.empty() || orphan_runs_.back().parent != parent_key) {
    orphan_runs_.push_back({orphans_.size(), std::string(parent_key)});
  }
  orphans_.push_back(static_cast<std::uint32_t>(at));
}

void FlatMap::settle_orphans() {
  while (!orphan_runs_.empty()) drop_orphan_run();
  core_->orphan_text.clear();
  orphans_ = {};
  orphan_runs_ = {};
}

KeyHashState FlatMap::state_of(std::size_t at) const {
  // Folded from the key's root down.
  std::vector<std::size_t> chain;
  for (std::size_t e = at; e != kNone; e = base_at(e)) chain.push_back(e);
  KeyHashState h = kPathSeed;
  for (auto e = chain.rbegin(); e != chain.rend(); ++e) h = fold_path(h, rest_at(*e));
  return h;
}

void FlatMap::note_entry(std::size_t at, std::size_t key_size, const KeyHashState& state) {
  last_chain_.push_back({static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(key_size), state});
}

void FlatMap::forget_recent_keys() noexcept {
  last_key_ = LastKey();
  last_chain_ = {};
  rests_ = {};
}

void FlatMap::rehash(std::size_t slot_count) {
  core_->slots.assign(slot_count, 0);
  core_->slots.shrink_to_fit();
  core_->position_mask = hash_slots::position_mask(slot_count);
  // Each key's state from its base's, which most often comes before it.
  std::vector<KeyHashState> states(core_->entries.size());
  for (std::size_t i = 0; i < core_->entries.size(); ++i) {
    const Entry& e = core_->entries[i];
    if (!e.first.has_base()) {
      states[i] = fold_path(kPathSeed, rest_of(e));
    } else if (e.first.base() < i) {
      states[i] = fold_path(states[e.first.base()], rest_of(e));
    } else {
      states[i] = state_of(i);
    }
    index_entry(i, finish_path_hash(states[i]));
  }
}

// Records the entry at `at` (of hash `hash`) in the index; the caller keeps the index within
// its fill.
void FlatMap::index_entry(std::size_t at, std::size_t hash) {
  const std::size_t s = hash_slots::probe(core_->slots, core_->position_mask, hash, [](std::size_t) { return false; });
  core_->slots[s] = static_cast<std::uint32_t>(at + 1) | tag_of(hash);
}

std::pair<FlatMap::iterator, bool> FlatMap::place(std::string_view key, DataValue& value, bool assign) {
  own();
  // One probe finds the key or the empty slot it would take, so a new key is hashed and
  // searched for once.
  if (queued_ != 0) index_queued();
  KeyHashState state = fold_path(kPathSeed, key);
  const std::size_t hash = finish_path_hash(state);
  std::size_t free_slot = kNone;
  if (!core_->slots.empty()) {
    const std::size_t s = probe(key, hash);
    if (core_->slots[s] != 0) {
      const std::size_t at = (core_->slots[s] & core_->position_mask) - 1;
      if (assign) core_->entries[at].second = std::move(value);
      // The key is in no chain now, so a key named as built on a key of its size must not
      // find the one the chain ends with.
      last_chain_.clear();
      return {iterator(core_->entries.data() + at), false};
    }
    free_slot = s;
  }
  if (core_->entries.size() >= kMaxEntries) throw std::length_error("FlatMap is full");
  core_->entries.push_back(Entry{keep_key(key, true, state), std::move(value)});
  const std::size_t at = core_->entries.size() - 1;
  note_entry(at, key.size(), state);
  if (free_slot == kNone || !hash_slots::within_fill(core_->entries.size(), core_->slots.size())) {
    rehash(hash_slots::slots_for(core_->entries.size() * (core_->slots.empty() ? 1 : 2)));
  } else {
    core_->slots[free_slot] = static_cast<std::uint32_t>(core_->entries.size()) | tag_of(hash);
  }
  if (parents_orphans(key)) adopt_orphans(at);
  note_orphan(at, key);
  return {iterator(core_->entries.data() + at), true};
}

std::pair<FlatMap::iterator, bool> FlatMap::insert(std::string_view key, DataValue value) {
  return place(key, value, false);
}

std::pair<FlatMap::iterator, bool> FlatMap::insert_or_assign(std::string_view key, DataValue value) {
  return place(key, value, true);
}

void FlatMap::queue_insert_or_assign(std::string_view key, DataValue value) {
  queue_insert_or_assign(key, std::move(value), 0);
}

std::size_t FlatMap::queue_insert_or_assign(std::string_view key, DataValue value, std::size_t base_size) {
  own();
  if (value.views(core_.get())) value.held_by_its_storage();
  if (queued_ == kQueuedProbes) index_queued();
  if (!has_room_for_one()) {
    // The index grows first, which indexes every entry: this one goes the plain way.
    const auto placed = place(key, value, true);
    if (!placed.second) ++queued_present_;
    return static_cast<std::size_t>(placed.first - begin());
  }
  if (core_->entries.size() >= kMaxEntries) throw std::length_error("FlatMap is full");
  KeyHashState state{};
  // The base the caller names is the link of its size in the last key's chain, whose
  // longer links the keys written since left.
  if (base_size != 0) {
    while (!last_chain_.empty() && last_chain_.back().size > base_size) last_chain_.pop_back();
  }
  const bool on_base = base_size != 0 && !last_chain_.empty() && last_chain_.back().size == base_size;
  const FlatKey kept = on_base ? keep_key_on_base(key, state) : keep_key(key, false, state);
  const std::size_t hash = finish_path_hash(state);
  __builtin_prefetch(core_->slots.data() + hash_slots::first_slot(hash, core_->slots.size()), 1);
  // A walk builds keys only on containers: the key of any other value joins no chain.
  const bool may_be_a_base = !on_base || value.kind() == DataKind::Array || value.kind() == DataKind::Object;
  core_->entries.push_back(Entry{kept, std::move(value)});
  if (may_be_a_base) note_entry(core_->entries.size() - 1, key.size(), state);
  queued_hashes_[queued_++] = hash;
  if (parents_orphans(key)) {
    // The parent is indexed first, so that its orphans' base stays where it is.
    index_queued();
    adopt_orphans(last_indexed_at_);
    note_orphan(last_indexed_at_, key);
    return last_indexed_at_;
  }
  note_orphan(core_->entries.size() - 1, key);
  return core_->entries.size() - 1;
}

bool FlatMap::keys_equal(std::size_t a, std::size_t b) const noexcept {
  // From the ends, rest by rest along both entries' bases.
  std::string_view ra = rest_at(a);
  std::string_view rb = rest_at(b);
  for (;;) {
    if (ra.empty()) {
      a = base_at(a);
      if (a == kNone) return rb.empty() && base_at(b) == kNone;
      ra = rest_at(a);
      continue;
    }
    if (rb.empty()) {
      b = base_at(b);
      if (b == kNone) return false;
      rb = rest_at(b);
      continue;
    }
    const std::size_t n = std::min(ra.size(), rb.size());
    if (ra.substr(ra.size() - n) != rb.substr(rb.size() - n)) return false;
    ra.remove_suffix(n);
    rb.remove_suffix(n);
  }
}

// The probe of `place` for each queued entry in turn, so a key queued twice finds its
// first entry. A present key takes the queued value, and the queued entries after it move
// up one place each, which leaves the entries as `insert_or_assign` would have; a key built
// on a moved entry follows it (on a dropped repeat, to the entry of the same key).
void FlatMap::index_queued() noexcept {
  const std::size_t first = core_->entries.size() - queued_;
  std::uint32_t now_at[kQueuedProbes];
  std::size_t kept = first;
  const auto follow = [&](std::size_t at) { return at >= first ? now_at[at - first] : at; };
  for (std::size_t q = 0; q < queued_; ++q) {
    const std::size_t at = first + q;
    FlatKey& key = core_->entries[at].first;
    // Until a queued key is dropped, every queued entry stays where it is.
    if (kept != at && key.has_base() && key.base() != kPendingAt) {
      key.base_ = static_cast<std::uint32_t>(follow(key.base()) + 1);
    }
    const std::size_t hash = queued_hashes_[q];
    const std::size_t s =
        hash_slots::probe(core_->slots, core_->position_mask, hash, [&](std::size_t other) { return keys_equal(other, at); });
    if (core_->slots[s] != 0) {
      const std::size_t present = (core_->slots[s] & core_->position_mask) - 1;
      core_->entries[present].second = std::move(core_->entries[at].second);
      now_at[q] = static_cast<std::uint32_t>(present);
      ++queued_present_;
      continue;
    }
    if (kept != at) core_->entries[kept] = std::move(core_->entries[at]);
    now_at[q] = static_cast<std::uint32_t>(kept);
    core_->slots[s] = static_cast<std::uint32_t>(kept + 1) | tag_of(hash);
    ++kept;
  }
  if (kept != core_->entries.size()) {
    for (auto& link : last_chain_) {
      if (link.at != kPendingAt) link.at = static_cast<std::uint32_t>(follow(link.at));
    }
    // The keys built on the pending base may have moved below where it opened.
    pending_from_ = std::min(pending_from_, first);
    // Orphans are noted in order, so the queued ones are the last.
    for (std::size_t i = orphans_.size(); i-- > 0 && orphans_[i] >= first;) {
      orphans_[i] = static_cast<std::uint32_t>(follow(orphans_[i]));
    }
    std::vector<std::uint32_t>& views = core_->views;
    for (std::size_t t = views_to_follow_; t < views.size(); t += 2 + views[t + 1]) {
      views[t] = static_cast<std::uint32_t>(follow(views[t]));
      for (std::size_t i = 0; i < views[t + 1]; ++i) views[t + 2 + i] = static_cast<std::uint32_t>(follow(views[t + 2 + i]));
    }
  }
  views_to_follow_ = kNoTable;
  last_indexed_at_ = now_at[queued_ - 1];
  core_->entries.truncate(kept);
  queued_ = 0;
}

std::size_t FlatMap::settle_queued() noexcept {
  if (queued_ != 0) index_queued();
  return std::exchange(queued_present_, 0);
}

void FlatMap::clear() noexcept {
  queued_ = queued_present_ = 0;
  pending_open_ = false;
  pending_text_.clear();
  // Another reader may hold the storage: this map lets it go rather than empty it.
  core_ = StorageRef();
  views_to_follow_ = kNoTable;
  orphans_ = {};
  orphan_runs_ = {};
  forget_recent_keys();
}

constinit FlatMap::Storage FlatMap::empty_;

void FlatMap::take_own_storage() {
  auto* fresh = new Storage();
  StorageRef mine(fresh);
  const Storage& from = *core_;
  fresh->entries.reserve(from.entries.size());
  for (const Entry& e : from.entries) {
    // The views the storage holds read the copy, at the same places of its view table.
    fresh->entries.push_back(Entry{e.first, e.second.views(&from) ? e.second.view_in(fresh) : e.second.clone()});
  }
  fresh->views = from.views;
  fresh->slots = from.slots;
  fresh->position_mask = from.position_mask;
  fresh->key_text = from.key_text.copy();
  fresh->orphan_text = from.orphan_text.copy();
  core_ = std::move(mine);
}

std::optional<DataValue> FlatMap::make_view(std::size_t position) {
  own();
  if (queued_ != 0) index_queued();
  Storage& st = *core_;
  const DataValue& value = st.entries[position].second;
  if (value.is_view()) return std::nullopt;
  std::vector<std::uint32_t> table;
  std::string key = this->key(st.entries[position]);
  const std::size_t own_size = key.size();
  // Whether the entry at `key` is that member: on this entry as its base, holding `member`.
  const auto holds = [&](std::string_view rest, const DataValue& member) {
    const std::size_t at = position_of(key);
    if (at == kNone) return false;
    const Entry& e = st.entries[at];
    if (!e.first.has_base() || e.first.base() != position || rest_of(e) != rest || !e.second.same_as(member) ||
        e.second.written_as_group() != member.written_as_group()) {
      return false;
    }
    table.push_back(static_cast<std::uint32_t>(at));
    return true;
  };
  table.push_back(static_cast<std::uint32_t>(position));
  table.push_back(0);
  if (const DataObject* members = value.as_object()) {
    for (const auto& m : *members) {
      key.resize(own_size);
      key += '.';
      key += m.first.view();
      if (!holds(std::string_view(key).substr(own_size), m.second)) return std::nullopt;
    }
  } else if (const DataList* items = value.as_array()) {
    for (std::size_t i = 0; i < items->size(); ++i) {
      key.resize(own_size);
      key += '[';
      key += std::to_string(i);
      key += ']';
      if (!holds(std::string_view(key).substr(own_size), (*items)[i])) return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  table[1] = static_cast<std::uint32_t>(table.size() - 2);
  const auto at = static_cast<std::uint32_t>(st.views.size());
  st.views.insert(st.views.end(), table.begin(), table.end());
  return DataValue::make_view(value.kind(), &st, at, value.written_as_group());
}

std::size_t FlatMap::view_containers() {
  own();
  if (queued_ != 0) index_queued();
  Storage& st = *core_;
  const std::size_t n = st.entries.size();
  // The entries on each base, in order: a container's members are among those on it. After
  // the fill, the entries on base b lie at on_base[b == 0 ? 0 : ends[b - 1] .. ends[b]). The
  // view tables take at most two words a container and one a member: reserved at once, since
  // the bodies the views free go back to the store heap, not to the table's, and a table
  // grown by copies would add its copies to the load's peak.
  std::vector<std::uint32_t> ends(n + 1, 0);
  std::size_t table_words = 0;
  // Whether `v` is a container held in a body, the only values made views here.
  const auto has_members = [](const DataValue& v) {
    return (v.kind() == DataKind::Object || v.kind() == DataKind::Array) && !v.is_view();
  };
  for (const Entry& e : st.entries) {
    if (e.first.has_base()) ++ends[e.first.base() + 1];
    if (has_members(e.second)) {
      table_words += 2 + (e.second.kind() == DataKind::Object ? e.second.object_ref().size() : e.second.list_ref().size());
    }
  }
  for (std::size_t i = 0; i < n; ++i) ends[i + 1] += ends[i];
  std::vector<std::uint32_t> on_base(ends[n]);
  for (std::size_t i = 0; i < n; ++i) {
    const Entry& e = st.entries[i];
    if (e.first.has_base()) on_base[ends[e.first.base()]++] = static_cast<std::uint32_t>(i);
  }
  st.views.reserve(st.views.size() + table_words);
  std::size_t made = 0;
  std::vector<std::uint32_t> table;
  char index_text[24];
  // Parents first: a parent's view reads its members' entries, which may become views after.
  for (std::size_t at = 0; at < n; ++at) {
    const DataValue& value = st.entries[at].second;
    if (!has_members(value)) continue;
    const ObjectRef members = value.object_ref();
    const ListRef items = members ? ListRef() : value.array_ref();
    const std::size_t size = members ? members.size() : items.size();
    table.assign({static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(size)});
    // The members' entries, in the container's order, among the entries on it (in the
    // order written, which is the container's unless a key was written again).
    std::size_t next = at == 0 ? 0 : ends[at - 1];
    const std::size_t end = ends[at];
    for (std::size_t i = 0; i < size; ++i) {
      const MemberRef named_member = members ? members.member(i) : MemberRef{{}, items[i]};
      const DataValue& member = named_member.second;
      std::string_view want;
      if (members) {
        want = named_member.first;
      } else {
        index_text[0] = '[';
        char* close = std::to_chars(index_text + 1, index_text + sizeof index_text - 1, i).ptr;
        *close = ']';
        want = std::string_view(index_text, static_cast<std::size_t>(close + 1 - index_text));
      }
      bool found = false;
      for (; next < end && !found; ++next) {
        const Entry& e = st.entries[on_base[next]];
        const std::string_view rest = rest_of(e);
        const bool named = members ? rest.size() == want.size() + 1 && rest[0] == '.' && rest.substr(1) == want
                                   : rest == want;
        if (!named) continue;
        found = e.second.same_as(member) && e.second.written_as_group() == member.written_as_group();
        if (found) table.push_back(on_base[next]);
        break;
      }
      if (!found) break;
      ++next;
    }
    if (table.size() != size + 2) continue;
    const auto place = static_cast<std::uint32_t>(st.views.size());
    st.views.insert(st.views.end(), table.begin(), table.end());
    st.entries[at].second = DataValue::make_view(value.kind(), &st, place, value.written_as_group());
    ++made;
  }
  // The tables of views made bodies before (`unview`) are read no more: the tables the
  // entries' views read are moved together, which also gives back the room containers that
  // keep their bodies left unused. Only this map's views read them: it owns the storage.
  std::size_t words = 0;
  for (const Entry& e : st.entries) {
    if (e.second.views(&st)) words += 2 + st.views[e.second.view_place() + 1];
  }
  std::vector<std::uint32_t> kept;
  kept.reserve(words);
  for (Entry& e : st.entries) {
    if (!e.second.views(&st)) continue;
    const std::uint32_t from = e.second.view_place();
    const auto place = static_cast<std::uint32_t>(kept.size());
    kept.insert(kept.end(), st.views.begin() + from, st.views.begin() + from + 2 + st.views[from + 1]);
    e.second = DataValue::make_view(e.second.kind(), &st, place, e.second.written_as_group());
  }
  st.views = std::move(kept);
  return made;
}

std::uint32_t FlatMap::open_view(std::size_t size) {
  own();
  Storage& st = *core_;
  const auto place = static_cast<std::uint32_t>(st.views.size());
  st.views.resize(st.views.size() + 2 + size, 0);
  st.views[place + 1] = static_cast<std::uint32_t>(size);
  return place;
}

std::string_view FlatMap::member_name(std::size_t at, std::size_t base) const noexcept {
  const FlatKey& key = core_->entries[at].first;
  if (!key.has_base() || key.base() != base) return {};
  const std::string_view rest = rest_of(core_->entries[at]);
  return rest.size() > 1 && rest[0] == '.' ? rest.substr(1) : std::string_view();
}

void FlatMap::rebase_key(std::size_t at, std::size_t base, std::size_t base_size, std::string& scratch) {
  own();
  if (queued_ != 0) index_queued();
  // A copy: the rest kept may be written into the key text the key's text lies in.
  write_key(core_->entries[at], scratch);
  core_->entries[at].first = FlatKey(static_cast<std::uint32_t>(base + 1), keep_rest(scratch, base_size));
}

void FlatMap::set_view(std::size_t at, std::span<const std::uint32_t> members) {
  own();
  Storage& st = *core_;
  const auto place = static_cast<std::uint32_t>(st.views.size());
  st.views.push_back(static_cast<std::uint32_t>(at));
  st.views.push_back(static_cast<std::uint32_t>(members.size()));
  st.views.insert(st.views.end(), members.begin(), members.end());
  st.entries[at].second = DataValue::make_view(DataKind::Object, &st, place, false);
}

std::vector<std::uint32_t> FlatMap::view_members(std::size_t at) const {
  const Storage& st = *core_;
  const std::uint32_t table = st.entries[at].second.view_place();
  return {st.views.begin() + table + 2, st.views.begin() + table + 2 + st.views[table + 1]};
}

bool FlatMap::extend_last_view(std::size_t at, std::size_t member) {
  own();
  if (member >= core_->entries.size() || !is_own_view(at) || core_->entries[at].second.kind() != DataKind::Object ||
      !is_built_on(member, at)) {
    return false;
  }
  std::vector<std::uint32_t>& views = core_->views;
  const std::uint32_t table = core_->entries[at].second.view_place();
  if (table + 2 + views[table + 1] != views.size()) return false;
  views.push_back(0);
  fill_view(table, 2 + views[table + 1], member);  // which follows a queued member
  ++views[table + 1];
  return true;
}

void FlatMap::extend_view(std::size_t at, std::span<const std::uint32_t> more) {
  own();
  Storage& st = *core_;
  DataValue& value = st.entries[at].second;
  const std::uint32_t from = value.view_place();
  const std::size_t size = st.views[from + 1];
  const auto place = static_cast<std::uint32_t>(st.views.size());
  st.views.reserve(st.views.size() + 2 + size + more.size());
  for (std::size_t i = 0; i < 2 + size; ++i) st.views.push_back(st.views[from + i]);
  st.views.insert(st.views.end(), more.begin(), more.end());
  st.views[place + 1] = static_cast<std::uint32_t>(size + more.size());
  value = DataValue::make_view(value.kind(), &st, place, value.written_as_group());
}

void FlatMap::unview_all() {
  std::vector<std::size_t> every(size());
  for (std::size_t i = 0; i < every.size(); ++i) every[i] = i;
  unview(every);
}

void FlatMap::unview(std::span<const std::size_t> roots) {
  own();
  if (queued_ != 0) index_queued();
  Storage& st = *core_;
  const auto is_mine = [&](std::size_t at) { return st.entries[at].second.views(&st); };
  // Members before their containers (a table's entry comes after its members', a walked
  // value's before them): depth first, with a stack of our own.
  std::vector<std::size_t> stack;
  std::string owner_key;
  for (const std::size_t root : roots) {
    if (root >= st.entries.size() || !is_mine(root)) continue;
    stack.push_back(root);
    while (!stack.empty()) {
      const std::size_t at = stack.back();
      DataValue& value = st.entries[at].second;
      if (!is_mine(at)) {
        stack.pop_back();
        continue;
      }
      const std::uint32_t table = value.view_place();
      const std::size_t size = st.views[table + 1];
      bool waits = false;
      for (std::size_t i = 0; i < size; ++i) {
        const std::size_t member = st.views[table + 2 + i];
        if (member != at && is_mine(member)) {
          stack.push_back(member);
          waits = true;
        }
      }
      if (waits) continue;
      if (value.kind() == DataKind::Object) {
        owner_key = key(st.entries[at]);
        DataObject members;
        members.reserve(size);
        for (std::size_t i = 0; i < size; ++i) {
          const Entry& m = st.entries[st.views[table + 2 + i]];
          members.append_unchecked(std::string_view(key(m)).substr(owner_key.size() + 1), m.second.clone());
        }
        value = DataValue::make_object(std::move(members));
      } else {
        DataList items;
        items.reserve(size);
        for (std::size_t i = 0; i < size; ++i) items.push_back(st.entries[st.views[table + 2 + i]].second.clone());
        const bool group = value.written_as_group();
        value = group ? DataValue::make_group_array(std::move(items)) : DataValue::make_array(std::move(items));
      }
      stack.pop_back();
    }
  }
}

std::size_t FlatMap::position_of(std::string_view key) const noexcept { return position(key, path_hash(key)); }

const DataValue* FlatMap::find_member(const Storage& storage, std::size_t owner, std::string_view name) {
  // A map reading the storage, for its key writing and lookup.
  FlatMap reader;
  reader.core_ = StorageRef(const_cast<Storage*>(&storage), true);
  std::string key = reader.key(storage.entries[owner]);
  key += '.';
  key += name;
  const std::size_t at = reader.position_of(key);
  return at == kNone ? nullptr : &storage.entries[at].second;
}

namespace data_detail {

namespace {
const FlatMap::Storage& storage_of(const ViewCore& core) noexcept { return static_cast<const FlatMap::Storage&>(core); }
}  // namespace

std::size_t view_size(const ViewCore& core, std::uint32_t table) noexcept { return storage_of(core).views[table + 1]; }

const DataValue& view_item(const ViewCore& core, std::uint32_t table, std::size_t i) noexcept {
  const FlatMap::Storage& st = storage_of(core);
  return st.entries[st.views[table + 2 + i]].second;
}

std::string_view view_name(const ViewCore& core, std::uint32_t table, std::size_t i) noexcept {
  const FlatMap::Storage& st = storage_of(core);
  // The member's key is its container's and ".name" (`make_view` checks it).
  return FlatMap::rest_in(st, st.entries[st.views[table + 2 + i]]).substr(1);
}

const DataValue* view_find(const ViewCore& core, std::uint32_t table, std::string_view name) {
  const FlatMap::Storage& st = storage_of(core);
  const std::size_t size = st.views[table + 1];
  if (size <= kLinearMembers) {
    for (std::size_t i = 0; i < size; ++i) {
      if (view_name(core, table, i) == name) return &view_item(core, table, i);
    }
    return nullptr;
  }
  return FlatMap::find_member(st, st.views[table], name);
}

void release_view_core(ViewCore* core) noexcept {
  if (core->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  // A storage's entries may hold the last views of other storages: those die after it, in
  // turn, rather than by a call inside its destruction (a chain of stores, each holding a
  // view of the one before, would nest a call per store).
  thread_local std::vector<ViewCore*>* dying = nullptr;
  if (dying != nullptr) {
    dying->push_back(core);
    return;
  }
  std::vector<ViewCore*> queue{core};
  dying = &queue;
  while (!queue.empty()) {
    ViewCore* next = queue.back();
    queue.pop_back();
    delete static_cast<FlatMap::Storage*>(next);
  }
  dying = nullptr;
}

}  // namespace data_detail

void FlatMap::Entries::move_to(std::size_t n) {
  if (n == 0) {
    std::free(static_cast<void*>(data_));
    data_ = nullptr;
    capacity_ = 0;
    return;
  }
  // realloc moves the entries' bytes when it cannot resize the block in place (see the class).
  void* block = std::realloc(static_cast<void*>(data_), n * sizeof(Entry));
  if (block == nullptr) throw std::bad_alloc();
  data_ = static_cast<Entry*>(block);
  capacity_ = n;
}

void FlatMap::reserve(std::size_t n) {
  own();
  if (queued_ != 0) index_queued();
  core_->entries.reserve(n);
  if (hash_slots::slots_for(n) > core_->slots.size()) rehash(hash_slots::slots_for(n));
}

void FlatMap::shrink_to_fit() {
  own();
  if (queued_ != 0) index_queued();
  close_pending_base(kNoEntry);
  core_->entries.shrink_to_fit();
  const std::size_t slots_wanted = hash_slots::slots_for(core_->entries.size());
  if (core_->slots.size() - std::min(slots_wanted, core_->slots.size()) > slots_wanted / kKeptIndexSlackDivisor) rehash(slots_wanted);
  settle_orphans();
  core_->key_text.shrink_to_fit();
  core_->views.shrink_to_fit();
  forget_recent_keys();
}

namespace {

// ---------------------------------------------------------------------------------------
// Value nodes to stored values

// Converts value nodes; with an error list it records every value that has no stored form
// because it was never resolved, naming its DATA path. Recursion follows the syntax tree,
// whose depth every builder keeps within kMaxAstDepth.
class NodeConverter {
 public:
  NodeConverter(const EnumMaps* enums, std::vector<std::string>* errors) : enums_(enums), errors_(errors) {}

  /// `path` is the DATA path of `node` ("DATA.a.b[2]"), used for error texts only; it is a
  /// reused buffer and comes back unchanged.
  std::optional<DataValue> convert(const AstValue& node, std::string& path) {
    if (node.is<AstValue::Identifier>() || node.is<AstValue::QuickFuncCall>() || node.is<AstValue::Expression>() ||
        node.is<AstValue::Range>() || node.is<AstValue::Lambda>()) {
      unresolved(node, path);
      return std::nullopt;
    }
    return std::visit([&](const auto& n) { return convert_node(n, path); }, node.node);
  }

 private:
  std::optional<DataValue> convert_node(const AstValue::Integer& n, std::string&) { return DataValue::make_int(n.value); }
  std::optional<DataValue> convert_node(const AstValue::Long& n, std::string&) { return DataValue::make_long(n.value); }
  std::optional<DataValue> convert_node(const AstValue::Float& n, std::string& path) {
    if (not_a_number(n.value, path)) return std::nullopt;
    return DataValue::make_float(n.value);
  }
  std::optional<DataValue> convert_node(const AstValue::Double& n, std::string& path) {
    if (not_a_number(n.value, path)) return std::nullopt;
    return DataValue::make_double(n.value);
  }
  std::optional<DataValue> convert_node(const AstValue::ScientificNotation& n, std::string& path) {
    if (not_a_number(n.value, path)) return std::nullopt;
    return DataValue::make_double(n.value);
  }
  std::optional<DataValue> convert_node(const AstValue::String& n, std::string&) {
    return DataValue::make_string(n.value);
  }
  std::optional<DataValue> convert_node(const AstValue::Boolean& n, std::string&) {
    return DataValue::make_bool(n.value);
  }
  std::optional<DataValue> convert_node(const AstValue::InterpolatedString& n, std::string&) {
    return DataValue::make_string(fill_template(n.template_));
  }
  std::optional<DataValue> convert_node(const AstValue::HexColor& n, std::string&) {
    return DataValue::make_hex_color(n.value);
  }
  std::optional<DataValue> convert_node(const AstValue::Date& n, std::string&) { return DataValue::make_date(n.value); }
  std::optional<DataValue> convert_node(const AstValue::Timestamp& n, std::string&) {
    return DataValue::make_timestamp(n.value);
  }
  std::optional<DataValue> convert_node(const AstValue::Null&, std::string&) { return DataValue::make_null(); }
  std::optional<DataValue> convert_node(const AstValue::Array& n, std::string& path) {
    return DataValue::make_array(convert_list(n.values, path));
  }
  std::optional<DataValue> convert_node(const AstValue::NestedArray& n, std::string& path) {
    return DataValue::make_array(convert_list(n.values, path));
  }
  std::optional<DataValue> convert_node(const AstValue::Object& n, std::string& path) {
    DataObject members;
    members.reserve(n.properties.size());
    std::size_t base = path.size();
    for (const ObjectProperty& p : n.properties) {
      path += '.';
      path += p.key;
      std::optional<DataValue> v = convert(p.value, path);
      path.resize(base);
      if (v) members.insert_or_assign(p.key, std::move(*v));  // a repeated key: the later wins
    }
    return DataValue::make_object(std::move(members));
  }
  std::optional<DataValue> convert_node(const AstValue::PrefixedConstructor& n, std::string& path) {
    if (n.prefix == "t") return DataValue::make_tuple(convert_list(n.arguments, path));
    if (n.prefix != "b" && n.prefix != "r") return std::nullopt;
    if (n.arguments.empty()) return std::nullopt;
    if (const auto* s = n.arguments.front().as<AstValue::String>()) {
      return n.prefix == "b" ? DataValue::make_blob(s->value) : DataValue::make_regex(s->value);
    }
    // A blob or regex whose text is still to be computed is lost like any unresolved value.
    unresolved(n.arguments.front(), path);
    return std::nullopt;
  }
  std::optional<DataValue> convert_node(const AstValue::EnumValue& n, std::string& path) {
    // A dotted enum name is an imported enum (`lib.Color.Green`): value resolution adds the
    // imported enums DATA names to the table. One the table lacks has an unknown number, and
    // storing 0 would be a wrong value: it fails the load like any value still unresolved.
    if (n.enum_name.find('.') != std::string::npos) {
      const auto e = enums_ ? enums_->find(n.enum_name) : EnumMaps::const_iterator{};
      if (!enums_ || e == enums_->end() || e->second.find(n.value) == e->second.end()) {
        if (errors_) errors_->push_back(fmt::format("Unresolved enum value '{}.{}' at {}", n.enum_name, n.value, path));
        return std::nullopt;
      }
    }
    std::int32_t number = 0;
    if (enums_) {
      auto e = enums_->find(n.enum_name);
      if (e != enums_->end()) {
        auto f = e->second.find(n.value);
        if (f != e->second.end()) number = f->second;
      }
    }
    return DataValue::make_enum(n.enum_name, n.value, number);
  }
  template <class Other>
  std::optional<DataValue> convert_node(const Other&, std::string&) {
    // Unresolved values never get here (see convert); parse-error, error and unknown nodes
    // were reported by the stage that made them.
    return std::nullopt;
  }

  DataList convert_list(const std::vector<AstValue>& nodes, std::string& path) {
    DataList items;
    items.reserve(nodes.size());
    std::size_t base = path.size();
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      append_index(path, i);
      std::optional<DataValue> v = convert(nodes[i], path);
      path.resize(base);
      if (v) items.push_back(std::move(*v));
    }
    return items;
  }

  // A NaN (a QuickFunction's inf - inf) has no literal, so no text could ever hold it: a
  // load refuses it here, where it arises, by its DATA path.
  template <class F>
  bool not_a_number(F value, const std::string& path) {
    if (!errors_ || !std::isnan(value)) return false;
    errors_->push_back(fmt::format("NaN at {}, which QelScript has no value for", path));
    return true;
  }

  void unresolved(const AstValue& node, const std::string& path) {
    if (!errors_) return;
    if (const auto* id = node.as<AstValue::Identifier>()) {
      errors_->push_back(
          fmt::format("Unresolved reference '{}' at {}{}{}", id->value, path, node.position().message_suffix(),
                      literal_spelling_hint(id->value)));
    } else if (const auto* call = node.as<AstValue::QuickFuncCall>()) {
      errors_->push_back(fmt::format("Unresolved call '{}' at {}", call->function_name, path));
    } else if (node.is<AstValue::Expression>() || node.is<AstValue::Range>() || node.is<AstValue::Lambda>()) {
      errors_->push_back(fmt::format("Unresolved expression '{}' at {}", node.to_string(), path));
    }
  }

  const EnumMaps* enums_;
  std::vector<std::string>* errors_;
};


// ---------------------------------------------------------------------------------------
// Flattening

// A container and a key directly under it, by their entry positions, ordered for the
// rebuild by the length of the container's key.
struct ContainerLink {
  std::size_t parent_size;
  std::uint32_t parent_at;
  std::uint32_t child_at;
};

// Paths kept back to back in one text, so that keeping one costs no heap block of its own: a
// load keeps one for every dotted table whose parent is implied, thousands in a description
// whose members are a table each.
class PathList {
 public:
  /// The entry a path has no position for.
  static constexpr std::uint32_t kNoEntry = static_cast<std::uint32_t>(-1);

  /// `path`, and the position of its entry in the map (kNoEntry: none, or unknown).
  void push_back(std::string_view path, std::uint32_t entry = kNoEntry) {
    text_.append(path);
    ends_.push_back(text_.size());
    entries_.push_back(entry);
  }
  std::size_t size() const noexcept { return ends_.size(); }
  bool empty() const noexcept { return ends_.empty(); }
  /// The i-th path; valid until the next push_back.
  std::string_view operator[](std::size_t i) const noexcept {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(text_).substr(begin, ends_[i] - begin);
  }
  std::uint32_t entry(std::size_t i) const noexcept { return entries_[i]; }

 private:
  std::string text_;
  std::vector<std::size_t> ends_;
  std::vector<std::uint32_t> entries_;
};

// Whether the container rebuild after the flattening may change anything. It cannot while
// every key was new when stored and every key's parent is the container it was walked from:
// then each container already holds exactly the values of the keys under it. A replaced key,
// a table merged into a present key, or a name that itself holds ".", "[" or "]" (whose key
// reads as a deeper path) each call for the rebuild of every container. A table or group
// array at a dotted path alone calls only for its own parents: every other key still lies
// under the container it was walked from.
struct RebuildNeed {
  // A dotted table or group array whose parent path is a table the writer stored: both
  // entries are known, so the rebuild links them with no lookup of either key, and the
  // parent's own parents are those of a table that is itself a root or a first name.
  using KnownLink = ContainerLink;

  bool needed = false;
  /// The other dotted paths tables and group arrays were stored at, in DATA order, each with
  /// its entry's position (known as it is stored, so the rebuild need not look it up).
  PathList dotted_roots;
  std::vector<KnownLink> known_links;
  /// The dotted paths of tables without members: no key stands for them, so the rebuild of
  /// every container, which looks at keys, makes their parents from these.
  std::vector<std::string> empty_tables;

  // Every member name of a load passes here: one pass over its bytes (find_first_of would
  // search the three characters once per byte of the name), without an exit per byte so
  // that the compiler can test many bytes at once; once a rebuild is needed, none.
  void name(std::string_view text) {
    if (needed) return;
    bool hit = false;
    for (char c : text) hit |= (c == '.') | (c == '[') | (c == ']');
    needed = hit;
  }
  void path(std::span<const std::string_view> segments) {
    if (segments.empty()) needed = true;
    for (std::string_view segment : segments) name(segment);
  }
};

// When of a section's writes one lands on or above another's path (`x = [1, 2]` then
// `x:: 3`, or `o = { a = { b = 1 } }` then `o: a = 5`), the later value replaces the earlier
// one whole: no item or member of the replaced value may stay behind under the path. The
// log stamps every key with the write that stored it last and records the paths written
// whole, so that the keys an ancestor's later write replaced are found in one pass at the
// end. A table writes its members whole, not the table's own path: its object only gathers
// them, so `p = 5` and then `p.m: x = 1` keep both.
//
// A group array replaces only the values written at or above its own path. Keys that a write
// deeper down stored (a table's members at `a.b.k` under `a.b:: 3`) were never part of the
// value the array replaces; they stay, as they do when the array comes first, so that the
// order of the entries cannot decide what the store holds. What a value written at the path
// replaced before the array came stays replaced: the log keeps a path's last value and its
// last group array apart, so that the array cannot hide the value's write.
struct WriteLog {
  /// The writes that stored a whole value at one path: the last that was not a group array,
  /// and the last group array (0: none).
  struct Whole {
    std::uint32_t value = 0;
    std::uint32_t group = 0;
  };
  /// The write under way, counted from 1.
  std::uint32_t write = 0;
  /// Per entry of the map, in its order: the write that stored it last.
  std::vector<std::uint32_t> stamps;
  /// Per write, from write 1: the length of the path it stored its value at (a prefix of
  /// every key it stamped, and longer than the path of the table whose object a member's
  /// write stamps).
  std::vector<std::size_t> path_lengths;
  /// Path -> the writes that stored a whole value there.
  TextMap<Whole> whole;

  void begin_whole_write(std::string_view path, bool group_array) {
    ++write;
    path_lengths.push_back(path.size());
    Whole& at = whole.try_emplace(std::string(path)).first.value();
    (group_array ? at.group : at.value) = write;
  }
  // Whether the writes stored whole at `parent` (an ancestor of the key) replaced the key
  // that write `earlier` stored: a later value does; a later group array only when `earlier`
  // wrote at or above `parent`.
  bool replaces(const Whole& at, std::string_view parent, std::uint32_t earlier) const {
    if (at.value > earlier) return true;
    return at.group > earlier && (earlier == 0 || path_lengths[earlier - 1] <= parent.size());
  }
  void stamp(const FlatMap& map, FlatMap::const_iterator at, bool added) {
    if (added) {
      stamps.push_back(write);
    } else {
      stamps[static_cast<std::size_t>(at - map.begin())] = write;
    }
  }
};

// Stores a clone of `value` at `key` (a clone shares the value's contents). The walk's
// keys go through the map's probe queue; whoever started the walk settles it and learns
// there whether a key was replaced. With a write log each key goes in at once, to be stamped.
// Returns where the value went.
std::size_t store(FlatMap& map, std::string_view key, const DataValue& value, WriteLog* log, std::size_t base_size = 0) {
  if (log == nullptr) return map.queue_insert_or_assign(key, value.clone(), base_size);
  auto [at, added] = map.insert_or_assign(key, value.clone());
  log->stamp(map, at, added);
  return static_cast<std::size_t>(at - map.begin());
}

// A container the walk is inside: the next item or member to write, and the length of the
// container's own path.
struct WalkFrame {
  /// The container's members (an Object) or items, read once as it is entered.
  ObjectRef obj;
  ListRef items;
  std::size_t size;
  std::size_t next;
  std::size_t path_len;
  /// The container's entry and its view table (see `flatten_walk`).
  std::size_t at;
  std::uint32_t table;

  WalkFrame(const DataValue& container, std::size_t path_len, std::size_t at, std::uint32_t table)
      : obj(container.object_ref()),
        items(obj ? ListRef() : container.list_ref()),
        size(obj ? obj.size() : items.size()),
        next(0),
        path_len(path_len),
        at(at),
        table(table) {}
};

// Stores `value` at `path` and every array item and object member below it. `path` is the
// one buffer all keys are built in: a segment is appended on the way down and cut off on
// the way back, so the work is linear in the number of keys written times their length.
// `stack` is the caller's, reused from walk to walk so that a container costs no heap block
// of its own to walk. The keys are queued in `map` (store), each on its container's key;
// `base_size`: the length of the path's prefix that is the key of the last entry written
// above it, or 0.
// Stores `value` at `path` and every array item and object member below it; returns the
// position of `value`'s entry. `path` is the one buffer all keys are built in: a segment is
// appended on the way down and cut off on the way back, so the work is linear in the number
// of keys written times their length. `stack` is the caller's, reused from walk to walk so
// that a container costs no heap block of its own to walk. The keys are queued in `map`
// (store), each on its container's key; `base_size`: the length of the path's prefix that is
// the key of the last entry written above it, or 0. Unlogged, every container is stored as a
// view of its members' entries, written after it (FlatMap::open_view): the store holds no
// body of its own for it. A member whose key does not read as its name sets `*plain`, and
// the writer then makes bodies of the views (FlatMap::unview_all). Without `plain` the
// containers are stored as they are, sharing their bodies.
std::size_t flatten_walk(std::string& path, const DataValue& value, FlatMap& map, RebuildNeed& need,
                         std::vector<WalkFrame>& stack, WriteLog* log = nullptr, std::size_t base_size = 0,
                         bool* plain = nullptr) {
  auto descends = [](const DataValue& v) { return v.kind() == DataKind::Array || v.kind() == DataKind::Object; };
  const bool views = log == nullptr && plain != nullptr;
  // Stores `v` at `path`: a container as a new view, filled as its members come.
  auto put = [&](const DataValue& v, std::size_t base, std::uint32_t& table) {
    if (!views || !descends(v)) return store(map, path, v, log, base);
    const std::size_t size = v.kind() == DataKind::Object ? v.object_ref().size() : v.list_ref().size();
    table = map.open_view(size);
    const std::size_t at = map.queue_insert_or_assign(path, map.view_of(v.kind(), table, v.written_as_group()), base);
    map.fill_view(table, 0, at);
    return at;
  };
  std::uint32_t table = 0;
  const std::size_t top = put(value, base_size, table);
  if (!descends(value)) return top;
  stack.clear();
  stack.emplace_back(value, path.size(), top, table);
  while (!stack.empty()) {
    WalkFrame& f = stack.back();
    if (f.next == f.size) {
      stack.pop_back();
      continue;
    }
    std::size_t i = f.next++;
    path.resize(f.path_len);
    const DataValue* child;
    const bool obj = static_cast<bool>(f.obj);
    if (obj) {
      const MemberRef entry = f.obj.member(i);
      if (!path.empty()) path += '.';
      path += entry.first;
      need.name(entry.first);
      child = &entry.second;
    } else {
      append_index(path, i);
      child = &f.items[i];
    }
    std::uint32_t child_table = 0;
    const std::size_t at = put(*child, f.path_len, child_table);
    if (views) {
      map.fill_view(f.table, 2 + i, at);
      // The key is the container's, "." and the name: built on the container's entry, its
      // rest reads as that name.
      if (obj && plain != nullptr && !map.is_built_on(at, f.at)) *plain = true;
    }
    if (descends(*child)) stack.emplace_back(*child, path.size(), at, child_table);  // `f` is dead from here
  }
  return top;
}

// Appends the segments joined by ".".
template <class Segments>
void append_dotted_path(std::string& out, const Segments& segments) {
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out += '.';
    out += segments[i];
  }
}

// Joins `base` and `name` with a "." into `out`; the name alone when `base` is empty.
void set_member_path(std::string& out, std::string_view base, std::string_view name) {
  out.assign(base);
  if (!out.empty()) out += '.';
  out += name;
}

// The DATA path for error texts: "DATA" then ".segment" for each segment of `path`.
void set_error_path(std::string& out, std::string_view path) {
  out.assign("DATA");
  if (!path.empty()) {
    out += '.';
    out += path;
  }
}

// Where a key lies under its parent: a member name or an item index.
struct ParentLink {
  std::string_view parent;
  std::string_view member;  // empty for an index link
  std::size_t index = 0;
  bool is_index = false;
};

std::optional<ParentLink> parent_link(std::string_view key) {
  if (!key.empty() && key.back() == ']') {
    std::size_t open = key.rfind('[');
    if (open == std::string_view::npos) return std::nullopt;
    std::string_view digits = key.substr(open + 1, key.size() - open - 2);
    ParentLink link{key.substr(0, open), {}, 0, true};
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), link.index);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return link;
  }
  std::size_t dot = key.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return ParentLink{key.substr(0, dot), key.substr(dot + 1), 0, false};
}


// Orders the links for the rebuild: by the length of the parent's key, longest first; a
// parent's links together, by the parent's position and then the child's; each link once
// (roots that share parents give the same link more than once). The lengths are counted
// into runs, one pass, and each run is ordered by one 64-bit number, parent then child: the
// writer gives a run's links nearly always in that order already, where a comparison sort
// of the whole list cost a nested load as much as the rest of the rebuild. Key lengths far
// beyond the number of links (a few very long paths) would make the counting table larger
// than the list, so the list is then sorted whole.
void order_links(std::vector<ContainerLink>& links) {
  auto packed = [](const ContainerLink& l) { return (std::uint64_t{l.parent_at} << 32) | l.child_at; };
  std::size_t longest = 0;
  for (const ContainerLink& l : links) longest = std::max(longest, l.parent_size);
  if (longest > 4 * links.size() + 256) {
    std::sort(links.begin(), links.end(), [&](const ContainerLink& a, const ContainerLink& b) {
      if (a.parent_size != b.parent_size) return a.parent_size > b.parent_size;
      return packed(a) < packed(b);
    });
  } else {
    // starts[n]: where the run of parent key length `longest - n` begins.
    std::vector<std::uint32_t> starts(longest + 2, 0);
    for (const ContainerLink& l : links) ++starts[longest - l.parent_size + 1];
    for (std::size_t n = 1; n < starts.size(); ++n) starts[n] += starts[n - 1];
    std::vector<std::uint64_t> ordered(links.size());
    for (const ContainerLink& l : links) ordered[starts[longest - l.parent_size]++] = packed(l);
    // Each run now ends where the next begins; walk them by the lengths again.
    std::size_t at = 0;
    for (std::size_t n = 0; n <= longest; ++n) {
      const std::size_t end = starts[n];
      const auto first = ordered.begin() + static_cast<std::ptrdiff_t>(at);
      const auto last = ordered.begin() + static_cast<std::ptrdiff_t>(end);
      if (!std::is_sorted(first, last)) std::sort(first, last);
      for (auto it = first; it != last; ++it) {
        links[at++] = {longest - n, static_cast<std::uint32_t>(*it >> 32), static_cast<std::uint32_t>(*it)};
      }
    }
  }
  links.erase(std::unique(links.begin(), links.end(),
                          [](const ContainerLink& a, const ContainerLink& b) {
                            return a.parent_at == b.parent_at && a.child_at == b.child_at;
                          }),
              links.end());
}

// Creates the missing parents of dotted keys, then makes every container agree with the
// keys directly under it, deepest first: an Object gets (or has replaced) each member whose
// key lies directly under it, an Array each item whose key does. Without this, a table
// `app: name = "x"` and a group array `app.ports:: 80` would leave `app` without `ports`,
// and every reader of `app` as a whole would lose data. Other kinds keep their value.
//
// With `dotted_roots` (RebuildNeed) only those keys and their parents up to the top are
// looked at, which gives the same map: any other key's container already agrees with it, and
// the first key under a missing parent always lies under one of those roots.
//
// `known_links` (with `dotted_roots` only) are links of roots whose parent is present: their
// parents' own missing parents and links come from the roots those parents are.
//
// `empty_tables` (without `dotted_roots`, which hold them already) are the paths of tables
// without members, whose parents are made though no key lies under them.
void rebuild_containers(FlatMap& map, const PathList* dotted_roots,
                        std::span<const RebuildNeed::KnownLink> known_links = {},
                        std::span<const std::string> empty_tables = {}) {
  // Every missing prefix of a dotted key without brackets becomes an empty Object, shallower
  // before deeper, in the order of its first child: `t.v.w:: 1` under a table `t` gives `t.v`,
  // so `t` holds `v` (a key of one dot alone would leave the middle level out). Each goes in
  // as it is found, so a later key finds it present: no list or copy of the missing prefixes
  // is kept, which for a deep path would hold the text of every prefix of it at once. The
  // views point into key texts that stay put while the map grows (the map's own key blocks,
  // or the roots). Paths have at most kMaxPathSegments names, so each key costs a bounded
  // number of lookups. With `dotted_roots` the roots' prefixes go in below, with their links.
  // The objects added here go in as Null and are made once their members are known (below):
  // made empty and grown member by member, each would take a heap block for its empty body, a
  // block for its members and a third for the settled object.
  const std::size_t first_added = map.size();
  auto added = [first_added](std::size_t at) { return at >= first_added; };
  auto add_missing_parents = [&](std::string_view key) {
    if (key.find('[') != std::string_view::npos) return;
    for (std::size_t dot = key.find('.'); dot != std::string_view::npos; dot = key.find('.', dot + 1)) {
      std::string_view prefix(key.data(), dot);
      if (!map.contains(prefix)) map.insert(prefix, DataValue());
    }
  };
  if (dotted_roots == nullptr) {
    // The keys added here are the prefixes of keys before them, all present by then.
    const std::size_t keys = map.size();
    FlatMap::KeyWriter key_of(map);
    for (std::size_t i = 0; i < keys; ++i) add_missing_parents(key_of.at(i));
    for (const std::string& table : empty_tables) add_missing_parents(table);
  }

  // A link is ordered by the length of its parent's key, longest first: a key is longer than
  // its parent's, so every link into a container comes before the link that puts the
  // container into its own parent, and a container is complete before its parent takes a
  // share of it. The links are sized once for the most there can be (a key has one parent):
  // a vector grown by doubling would hold its old and new blocks at once, and a deep path
  // gives a link per name. Room never written is never touched.
  std::vector<ContainerLink> links;
  const auto& entries = map.values_container();
  std::size_t most_links = known_links.size();
  if (dotted_roots != nullptr) {
    for (std::size_t r = 0; r < dotted_roots->size(); ++r) {
      const std::string_view root = (*dotted_roots)[r];
      most_links += static_cast<std::size_t>(std::count_if(root.begin(), root.end(), [](char c) { return c == '.' || c == '['; }));
    }
  } else {
    most_links += entries.size();
  }
  links.reserve(most_links);
  auto add_link = [&](std::size_t child_at, const ParentLink& link) {
    auto parent = map.find(link.parent);
    if (parent == map.end()) return;
    if (!added(static_cast<std::size_t>(parent - map.begin())) && !parent->second.is_container()) return;
    links.push_back({link.parent.size(), static_cast<std::uint32_t>(parent - map.begin()),
                     static_cast<std::uint32_t>(child_at)});
  };
  if (dotted_roots != nullptr) {
    // A root's prefixes, shallowest first, are looked up (or added) once each, and their
    // positions give the links along the path: a path of n names costs n lookups, not a
    // lookup of every prefix for each of its names. The prefixes a later root adds were
    // missing for the earlier ones, which link to them through that root.
    std::vector<std::pair<std::uint32_t, std::size_t>> chain;  // (entry position, key length)
    auto link_to = [&](const std::pair<std::uint32_t, std::size_t>& parent, std::size_t child_at) {
      if (added(parent.first) || entries[parent.first].second.is_container()) {
        links.push_back({parent.second, parent.first, static_cast<std::uint32_t>(child_at)});
      }
    };
    // Roots come in runs under one parent (the members of `a.b.members` one table each):
    // the prefixes a root shares with the root before it have the same entries, looked up
    // and linked already, so only the rest of its path is looked up and linked.
    std::string_view previous;
    for (std::size_t r = 0; r < dotted_roots->size(); ++r) {
      const std::string_view key = (*dotted_roots)[r];
      if (key.find('[') != std::string_view::npos) continue;
      const std::size_t common = static_cast<std::size_t>(
          std::mismatch(key.begin(), key.end(), previous.begin(), previous.end()).first - key.begin());
      std::size_t shared = 0;
      while (shared < chain.size() && chain[shared].second < common) ++shared;
      chain.resize(shared);
      previous = key;
      const std::size_t from = shared == 0 ? 0 : chain.back().second + 1;
      for (std::size_t dot = key.find('.', from); dot != std::string_view::npos; dot = key.find('.', dot + 1)) {
        const std::string_view prefix = key.substr(0, dot);
        auto at = map.find(prefix);
        if (at == map.end()) at = map.insert(prefix, DataValue()).first;
        chain.emplace_back(static_cast<std::uint32_t>(at - map.begin()), dot);
      }
      if (chain.empty()) continue;
      if (const std::uint32_t at = dotted_roots->entry(r); at != PathList::kNoEntry) {
        link_to(chain.back(), at);
      } else if (auto found = map.find(key); found != map.end()) {
        link_to(chain.back(), static_cast<std::size_t>(found - map.begin()));
      }
      for (std::size_t j = chain.size() - 1; j > std::max<std::size_t>(shared, 1) - 1; --j) link_to(chain[j - 1], chain[j].first);
    }
    // No parents are made above an item: the links up from a root under one are looked up
    // one by one, once every root's parents are in.
    for (std::size_t r = 0; r < dotted_roots->size(); ++r) {
      std::string_view up = (*dotted_roots)[r];
      if (up.find('[') == std::string_view::npos) continue;
      for (std::optional<ParentLink> link = parent_link(up); link; link = parent_link(up)) {
        auto child = map.find(up);
        if (child != map.end()) add_link(static_cast<std::size_t>(child - map.begin()), *link);
        up = link->parent;
      }
    }
  } else {
    FlatMap::KeyWriter key_of(map);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (std::optional<ParentLink> link = parent_link(key_of.at(i))) add_link(i, *link);
    }
  }
  links.insert(links.end(), known_links.begin(), known_links.end());
  order_links(links);

  // An object that gained members is stored anew once its last member is in, before its own
  // parent takes a share of it (so its body is still its own and is not copied): the new body
  // holds the members in its own heap block with no growth slack, where the grown one keeps
  // them in a second block.
  //
  // An added object gathers its members (its links lie together) and is made once, whole. One
  // that no member came to is made empty when its own parent takes it, or at the end.
  DataValue* grown = nullptr;
  std::size_t grown_at = 0;
  auto settle = [&] {
    *grown = DataValue::make_object(std::move(*grown->mutable_object()));
    grown = nullptr;
  };
  constexpr std::size_t kNoneBuilding = static_cast<std::size_t>(-1);
  DataObject building;
  std::size_t building_at = kNoneBuilding;
  auto finish_building = [&] {
    (map.begin() + static_cast<std::ptrdiff_t>(building_at)).value() = DataValue::make_object(std::move(building));
    building = DataObject();
    building_at = kNoneBuilding;
  };
  auto value_at = [&](std::size_t at) -> DataValue& { return (map.begin() + static_cast<std::ptrdiff_t>(at)).value(); };
  FlatMap::KeyWriter key_of(map);
  // An added parent, or a parent held as a view that gains members only, becomes (or stays)
  // a view of its members' entries: the children's keys are made to lie on it, and no body
  // shares them. Other parents are bodies; a child held as a view is made a body before a
  // body takes a share of it (a share of a view would hold the store that holds it).
  std::vector<std::uint32_t> group;
  std::string key_text;  // rebase_key's
  std::vector<std::uint32_t> present;
  std::size_t viewed_until = 0;  // links before this were handled as a group of views
  auto view_group = [&](std::size_t l) {
    const std::uint32_t parent_at = links[l].parent_at;
    std::size_t end = l;
    while (end < links.size() && links[end].parent_at == parent_at) ++end;
    const bool fresh = added(parent_at) && entries[parent_at].second.kind() == DataKind::Null;
    const bool viewed = !fresh && map.is_own_view(parent_at) && entries[parent_at].second.kind() == DataKind::Object;
    if (!fresh && !viewed) return false;
    if (viewed) {
      present = map.view_members(parent_at);
      std::sort(present.begin(), present.end());
    }
    group.clear();
    for (std::size_t k = l; k < end; ++k) {
      const std::uint32_t child = links[k].child_at;
      // A key built on the parent's as "." and a name is a member's (most are: the tables
      // under a table); another's text is looked at.
      if (map.member_name(child, parent_at).empty()) {
        const std::string_view child_key = key_of.at(child);
        if (child_key.size() <= links[k].parent_size || child_key[links[k].parent_size] != '.') return false;
      }
      if (viewed && std::binary_search(present.begin(), present.end(), child)) return false;
      if (!group.empty() && group.back() == child) continue;
      group.push_back(child);
    }
    for (const std::uint32_t child : group) {
      if (map.member_name(child, parent_at).empty()) map.rebase_key(child, parent_at, links[l].parent_size, key_text);
      if (added(child) && entries[child].second.kind() == DataKind::Null) value_at(child) = DataValue::make_object({});
    }
    if (fresh) {
      map.set_view(parent_at, group);
    } else {
      map.extend_view(parent_at, group);
    }
    viewed_until = end;
    return true;
  };
  for (std::size_t l = 0; l < links.size(); ++l) {
    const auto [parent_size, parent_at, child_at] = links[l];
    if (grown != nullptr && grown_at != parent_at) settle();
    if (building_at != kNoneBuilding && building_at != parent_at) finish_building();
    if (l < viewed_until) continue;
    if ((l == 0 || links[l - 1].parent_at != parent_at) && view_group(l)) continue;
    if (map.is_own_view(parent_at)) map.unview(std::span<const std::size_t>(std::array<std::size_t, 1>{parent_at}));
    if (map.is_own_view(child_at)) map.unview(std::span<const std::size_t>(std::array<std::size_t, 1>{child_at}));
    if (added(child_at) && entries[child_at].second.kind() == DataKind::Null) {
      value_at(child_at) = DataValue::make_object({});
    }
    const DataValue& child = entries[child_at].second;
    std::optional<ParentLink> link = parent_link(key_of.at(child_at));
    if (added(parent_at)) {
      if (link->is_index) continue;
      if (building_at != parent_at) {
        building_at = parent_at;
        std::size_t run = l;
        while (run < links.size() && links[run].parent_at == parent_at) ++run;
        building.reserve(run - l);
      }
      building.append_unchecked(link->member, child.clone());
      continue;
    }
    DataValue& parent = value_at(parent_at);
    if (parent.kind() == DataKind::Object && !link->is_index) {
      const DataValue* present = parent.object_ref().find(link->member);
      if (present != nullptr && present->same_as(child)) continue;
      const bool found = present != nullptr;
      // A shared body (or a view) is copied first, its members in the same order.
      DataObject* members = parent.mutable_object();
      if (found) {
        members->find(link->member).value() = child.clone();
      } else {
        if (grown == nullptr) {
          // Room for every member its links may add, so that the members move once, into a
          // block the settled object then takes as it is.
          std::size_t run = l;
          while (run < links.size() && links[run].parent_at == parent_at) ++run;
          members->reserve(members->size() + (run - l));
        }
        // Absent, as found above; the keys under one parent name each member once.
        members->append_unchecked(link->member, child.clone());
        grown = &parent;
        grown_at = parent_at;
      }
    } else if (parent.kind() == DataKind::Array && link->is_index) {
      const ListRef items = parent.array_ref();
      if (link->index >= items.size() || items[link->index].same_as(child)) continue;
      (*parent.mutable_list())[link->index] = child.clone();
    }
  }
  if (grown != nullptr) settle();
  if (building_at != kNoneBuilding) finish_building();
  for (std::size_t at = first_added; at < entries.size(); ++at) {
    if (entries[at].second.kind() == DataKind::Null) value_at(at) = DataValue::make_object({});
  }
}

void add_config_text(TextMap<std::string>& out, const ConfigEntry& entry) {
  std::string text;
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, ConfigValue::String> || std::is_same_v<T, ConfigValue::Date> ||
                      std::is_same_v<T, ConfigValue::Timestamp>) {
          text = v.value;
        } else if constexpr (std::is_same_v<T, ConfigValue::Integer>) {
          text = fmt::format_int(v.value).str();
        } else if constexpr (std::is_same_v<T, ConfigValue::Float>) {
          text = plain_number(v.value);
        } else if constexpr (std::is_same_v<T, ConfigValue::Boolean>) {
          text = v.value ? "true" : "false";
        } else if constexpr (std::is_same_v<T, ConfigValue::Features>) {
          // Joined by hand: every load carries the default features, and the formatting
          // library's general path would be code and tables a first load maps in for this
          // alone.
          for (const std::string& feature : v.value) {
            if (&feature != v.value.data()) text += ',';
            text += feature;
          }
        } else {
          text = config_word(v.value);
        }
      },
      entry.value.node);
  out.insert_or_assign(entry.key, std::move(text));
}

EnumMaps build_enum_tables(const EnumsSection& section) {
  EnumMaps tables;
  for (const EnumDeclaration& decl : section.entries) {
    EnumValueMap fields;
    // Counted in unsigned arithmetic so that a field after 2147483647 wraps instead of
    // overflowing; a field without a value takes the previous value plus one, from 0.
    std::uint32_t counter = 0;
    for (const EnumField& field : decl.fields) {
      if (field.value) counter = static_cast<std::uint32_t>(*field.value);
      fields.insert_or_assign(field.name, static_cast<std::int32_t>(counter));
      ++counter;
    }
    tables.insert_or_assign(decl.name, std::move(fields));
  }
  return tables;
}

}  // namespace

// Sizing the map once spares the rehashes and entry moves of its growth; a few extra slots
// go back at shrink_to_fit.
std::size_t expected_keys(const DataSection& section) {
  std::size_t count = 0;
  std::vector<const AstValue*> work;
  auto walk = [&](const AstValue& root) {
    work.push_back(&root);
    while (!work.empty()) {
      const AstValue* v = work.back();
      work.pop_back();
      ++count;
      if (const auto* a = v->as<AstValue::Array>()) {
        for (const AstValue& item : a->values) work.push_back(&item);
      } else if (const auto* n = v->as<AstValue::NestedArray>()) {
        for (const AstValue& item : n->values) work.push_back(&item);
      } else if (const auto* o = v->as<AstValue::Object>()) {
        for (const ObjectProperty& p : o->properties) work.push_back(&p.value);
      }
    }
  };
  for (const DataEntry& entry : section.entries) {
    if (const auto* p = entry.as<DataEntry::SimpleProperty>()) {
      walk(p->value);
    } else if (const auto* t = entry.as<DataEntry::TableProperty>()) {
      ++count;
      for (const PropertyAssignment& prop : t->properties) walk(prop.value);
    } else if (const auto* g = entry.as<DataEntry::GroupArray>()) {
      ++count;
      for (const AstValue& item : g->items) walk(item);
    } else if (const auto* o = entry.as<DataEntry::ObjectProperty>()) {
      if (o->value) walk(*o->value);
    }
  }
  return count;
}

namespace {

/// Bits of the overlap check's name filter per name it holds: few enough that the filter
/// stays in the cache, enough that about one flat name in sixteen passes it needlessly.
constexpr std::size_t kFilterBitsPerName = 16;
/// Paths of one first name up to this many are compared pair by pair in the overlap check
/// (a few string comparisons each); more go through a map of their texts, linear in them.
constexpr std::size_t kPairwisePaths = 32;

// The first name of a path: what two paths must share for one to lie on or under the other.
std::string_view root_name(std::string_view name) { return name.substr(0, path_break(name)); }

std::string_view entry_root(const DataEntry& entry) {
  if (const auto* p = entry.as<DataEntry::SimpleProperty>()) return root_name(p->name);
  if (const auto* o = entry.as<DataEntry::ObjectProperty>()) return root_name(o->name);
  const std::vector<std::string>* path = nullptr;
  if (const auto* t = entry.as<DataEntry::TableProperty>()) path = &t->path;
  if (const auto* g = entry.as<DataEntry::GroupArray>()) path = &g->path;
  return path == nullptr || path->empty() ? std::string_view() : root_name(path->front());
}

}  // namespace

// Whether one of the section's writes may replace part of another entry's: a path written
// by two entries, or a whole value written on, above or inside another entry's whole value
// (see the check at the end; a table's members lie under its own object by design). Only
// then can a later value replace an earlier one whose items or members would stay behind,
// and only then is the flattening logged (WriteLog).
//
// Such entries share their first name, and the flat names of a section are unique (the DATA
// analysis refuses a repeated one, and a merge keeps one entry per name), so only entries
// that share a first name with a table, a group array or a dotted name are compared path by
// path; a section of flat properties alone costs nothing here.
bool writes_overlap(const DataSection& section) {
  auto dotted = [](std::string_view name) { return path_break(name) != std::string_view::npos; };
  auto flat_name = [&dotted](const DataEntry& entry) {
    const auto* p = entry.as<DataEntry::SimpleProperty>();
    const auto* o = entry.as<DataEntry::ObjectProperty>();
    return (p != nullptr && !dotted(p->name)) || (o != nullptr && !dotted(o->name));
  };
  // The first names of the entries that are not flat names, grouped by sorting on (hash,
  // text): a run of equal names is one Root. Sorting numbers costs less than a hash map of
  // names, and in most sections every name is alone in its run.
  struct Named {
    std::size_t hash;
    std::string_view root;
    std::size_t entry;
  };
  // An entry's first name: the entries that have it, then where its paths lie in `order`.
  struct Root {
    std::size_t entries = 0;
    std::size_t first = 0;
    std::size_t paths = 0;
  };
  constexpr std::size_t kNoRoot = static_cast<std::size_t>(-1);
  const std::hash<std::string_view> hash;
  std::vector<Named> named;
  for (std::size_t e = 0; e < section.entries.size(); ++e) {
    if (flat_name(section.entries[e])) continue;
    const std::string_view root = entry_root(section.entries[e]);
    named.push_back({hash(root), root, e});
  }
  if (named.empty()) return false;
  auto before = [](const Named& a, const Named& b) { return a.hash != b.hash ? a.hash < b.hash : a.root < b.root; };
  std::sort(named.begin(), named.end(), before);
  std::vector<Root> roots;
  std::vector<std::size_t> root_of(section.entries.size(), kNoRoot);
  std::vector<std::size_t> run_of(named.size());  // named position -> its Root
  for (std::size_t i = 0; i < named.size(); ++i) {
    if (i == 0 || named[i].hash != named[i - 1].hash || named[i].root != named[i - 1].root) roots.emplace_back();
    run_of[i] = roots.size() - 1;
    ++roots.back().entries;
    root_of[named[i].entry] = roots.size() - 1;
  }
  // The flat names, most of a section, are looked up only when a bit filter of the other
  // names lets them pass: the filter stays in the cache where the names would not.
  std::size_t filter_bits = 64;
  while (filter_bits < roots.size() * kFilterBitsPerName) filter_bits *= 2;
  std::vector<std::uint64_t> filter(filter_bits / 64, 0);
  for (const Named& n : named) {
    const std::size_t bit = n.hash & (filter_bits - 1);
    filter[bit / 64] |= std::uint64_t{1} << (bit % 64);
  }
  for (std::size_t e = 0; e < section.entries.size(); ++e) {
    if (!flat_name(section.entries[e])) continue;
    const std::string_view root = entry_root(section.entries[e]);
    const Named key{hash(root), root, e};
    const std::size_t bit = key.hash & (filter_bits - 1);
    if ((filter[bit / 64] >> (bit % 64) & 1) == 0) continue;
    auto it = std::lower_bound(named.begin(), named.end(), key, before);
    if (it == named.end() || it->hash != key.hash || it->root != key.root) continue;
    const std::size_t r = run_of[static_cast<std::size_t>(it - named.begin())];
    ++roots[r].entries;
    root_of[e] = r;
  }

  // (path, entry number, whether the entry writes a whole value there, its first name): a
  // table's own path only gathers its members, which are paths of their own.
  struct Written {
    std::string_view path;
    std::size_t entry;
    bool whole;
    Root* root;
  };
  // The paths made here lie back to back in `joined`; their views are set once it is full.
  std::string joined;
  std::vector<std::pair<std::size_t, std::size_t>> made;  // (path number, end in `joined`)
  std::vector<Written> paths;
  auto add_made = [&](std::size_t start, std::size_t e, bool whole, Root* root) {
    made.emplace_back(paths.size(), joined.size());
    paths.push_back({std::string_view(joined).substr(start), e, whole, root});
  };
  for (std::size_t e = 0; e < section.entries.size(); ++e) {
    const DataEntry& entry = section.entries[e];
    if (root_of[e] == kNoRoot || roots[root_of[e]].entries < 2) continue;
    Root* root = &roots[root_of[e]];
    const std::size_t first_path = paths.size();
    if (const auto* p = entry.as<DataEntry::SimpleProperty>()) {
      paths.push_back({p->name, e, true, root});
    } else if (const auto* o = entry.as<DataEntry::ObjectProperty>()) {
      paths.push_back({o->name, e, true, root});
    } else if (const auto* t = entry.as<DataEntry::TableProperty>()) {
      const std::size_t table = joined.size();
      append_dotted_path(joined, t->path);
      const std::size_t table_size = joined.size() - table;
      add_made(table, e, false, root);
      for (const PropertyAssignment& prop : t->properties) {
        const std::size_t start = joined.size();
        joined.append(joined, table, table_size);
        if (table_size != 0) joined += '.';
        joined += prop.name;
        add_made(start, e, true, root);
      }
    } else if (const auto* g = entry.as<DataEntry::GroupArray>()) {
      const std::size_t start = joined.size();
      append_dotted_path(joined, g->path);
      add_made(start, e, true, root);
    }
    root->paths += paths.size() - first_path;
  }
  for (std::size_t i = 0, start = 0; i < made.size(); start = made[i].second, ++i) {
    paths[made[i].first].path = std::string_view(joined).substr(start, made[i].second - start);
  }
  // Only paths of one first name can meet: they are compared name by name, in `order`.
  std::size_t next = 0;
  for (Root& root : roots) {
    root.first = next;
    next += root.paths;
    root.paths = 0;
  }
  std::vector<const Written*> order(paths.size());
  for (const Written& w : paths) order[w.root->first + w.root->paths++] = &w;

  // Whether `w` lies strictly under `above`'s path.
  auto under = [](const Written& w, const Written& above) {
    const std::string_view deep = w.path, top = above.path;
    return deep.size() > top.size() && (deep[top.size()] == '.' || deep[top.size()] == '[') && deep.starts_with(top);
  };
  // A whole value written later above a path replaces what lies below, and so does a whole
  // value written later below an earlier whole value (it replaces that value's items or
  // members there). A table path on either side replaces nothing: its members, whole values,
  // are paths of their own. So tables nested under tables (`a: x = 1` then `a.b: y = 2`, how
  // exports lay data out) need no log.
  auto replaces = [](const Written& above, const Written& below) {
    return above.whole && (above.entry > below.entry || below.whole);
  };
  std::unordered_map<std::string_view, const Written*> seen;  // path -> the first entry that writes it
  for (const Root& root : roots) {
    const auto group = std::span(order).subspan(root.first, root.paths);
    if (group.size() <= kPairwisePaths) {
      for (std::size_t i = 0; i < group.size(); ++i) {
        for (std::size_t j = i + 1; j < group.size(); ++j) {
          const Written& a = *group[i];
          const Written& b = *group[j];
          if (a.entry == b.entry) continue;
          if (a.path == b.path) return true;
          if (under(a, b) && replaces(b, a)) return true;
          if (under(b, a) && replaces(a, b)) return true;
        }
      }
      continue;
    }
    seen.clear();
    for (const Written* w : group) {
      auto [it, fresh] = seen.try_emplace(w->path, w);
      if (!fresh && it->second->entry != w->entry) return true;
    }
    for (const Written* w : group) {
      for (std::size_t i = 0; i < w->path.size(); ++i) {
        if (w->path[i] != '.' && w->path[i] != '[') continue;
        auto it = seen.find(w->path.substr(0, i));
        if (it != seen.end() && it->second->entry != w->entry && replaces(*it->second, *w)) return true;
      }
    }
  }
  return false;
}

namespace {

// Drops every key whose value a later write at one of its ancestors replaced. Key depth is
// bounded like the paths that make the keys.
void drop_replaced_keys(FlatMap& map, const WriteLog& log) {
  const auto& entries = map.values_container();
  std::vector<bool> replaced(entries.size(), false);
  bool any = false;
  FlatMap::KeyWriter key_of(map);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::string_view key = key_of.at(i);
    for (std::optional<ParentLink> link = parent_link(key); link; link = parent_link(key)) {
      auto w = log.whole.find(link->parent);
      if (w != log.whole.end() && log.replaces(w->second, link->parent, log.stamps[i])) {
        replaced[i] = any = true;
        break;
      }
      key = link->parent;
    }
  }
  if (!any) return;
  FlatMap kept;
  kept.reserve(entries.size());
  std::size_t i = 0;
  for (auto it = map.begin(); it != map.end(); ++it, ++i) {
    if (!replaced[i]) kept.insert(key_of(*it), std::move(it.value()));
  }
  map = std::move(kept);
}

// Writes DATA entries of a tree one at a time; unresolved values go to `errors`.
class EntryFlattener {
 public:
  EntryFlattener(const EnumMaps* enums, std::vector<std::string>& errors) : converter_(enums, &errors) {}

  void write(const DataEntry& entry, StoreWriter& writer) {
    if (const auto* p = entry.as<DataEntry::SimpleProperty>()) {
      set_error_path(error_path_, p->name);
      std::optional<DataValue> v = converter_.convert(p->value, error_path_);
      if (v) writer.property(p->name, *v);
    } else if (const auto* t = entry.as<DataEntry::TableProperty>()) {
      const std::string& table = writer.begin_table(segments_of(t->path), t->properties.size());
      for (const PropertyAssignment& prop : t->properties) {
        if (stopping()) break;
        set_member_path(member_, table, prop.name);
        set_error_path(error_path_, member_);
        std::optional<DataValue> v = converter_.convert(prop.value, error_path_);
        if (v) writer.table_member(prop.name, std::move(*v));
      }
      writer.end_table();
    } else if (const auto* g = entry.as<DataEntry::GroupArray>()) {
      set_error_path(error_path_, join_dotted_path(g->path));
      DataList items;
      items.reserve(g->items.size());
      std::size_t base = error_path_.size();
      for (std::size_t i = 0; i < g->items.size(); ++i) {
        if (stopping()) break;
        append_index(error_path_, i);
        std::optional<DataValue> v = converter_.convert(g->items[i], error_path_);
        error_path_.resize(base);
        if (v) items.push_back(std::move(*v));
      }
      writer.group_array(segments_of(g->path), std::move(items));
    } else if (const auto* o = entry.as<DataEntry::ObjectProperty>()) {
      if (!o->value || !o->value->is<AstValue::Object>()) return;
      set_error_path(error_path_, o->name);
      std::optional<DataValue> v = converter_.convert(*o->value, error_path_);
      if (v) writer.property(o->name, *v);
    }
  }

  /// Whether to stop at this entry, member or item: a request to stop is asked every few
  /// thousand of them (interruption.h), and the store then is no store of the tree.
  bool stopping() { return steps_.step(); }

  /// The member at `m` of the table `entry`, into the table `writer` has open.
  void write_member(const DataEntry& entry, std::size_t m, StoreWriter& writer) {
    const auto* t = entry.as<DataEntry::TableProperty>();
    if (t == nullptr || m >= t->properties.size()) return;
    const PropertyAssignment& prop = t->properties[m];
    set_member_path(member_, join_dotted_path(t->path), prop.name);
    set_error_path(error_path_, member_);
    std::optional<DataValue> v = converter_.convert(prop.value, error_path_);
    if (v) writer.table_member(prop.name, std::move(*v));
  }

 private:
  std::span<const std::string_view> segments_of(const std::vector<std::string>& path) {
    segments_.assign(path.begin(), path.end());
    return std::span<const std::string_view>(segments_);
  }

  NodeConverter converter_;
  std::vector<std::string_view> segments_;  // a path's segments, viewed in the tree
  std::string error_path_;                  // "DATA." + the key, for error texts
  std::string member_;                      // a table member's path
  InterruptSteps steps_;                    // entries, members and items written
};

// Flattens the DATA entries in order into `map`; unresolved values go to `errors`. The tree
// stays whole until the store is built (see `QelData::from_script`). The map is settled only
// when no value was left unresolved: a failed load keeps nothing. A request to stop ends
// the writing where it is heard, and the map is not settled either.
void flatten_data(const DataSection& section, const EnumMaps* enums, FlatMap& map, std::vector<std::string>& errors) {
  EntryFlattener flattener(enums, errors);
  StoreWriter writer(map, expected_keys(section), writes_overlap(section));
  for (const DataEntry& entry : section.entries) {
    if (flattener.stopping()) return;
    flattener.write(entry, writer);
  }
  if (interrupt_requested()) return;
  if (errors.empty()) writer.finish();
}

std::string unresolved_values_error(std::vector<std::string> errors) {
  const std::size_t total = errors.size();
  std::string text = "Value resolution failed: ";
  append_capped_list_notation(text, std::move(errors), total, "unresolved values");
  return text;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The store writer

namespace {
// `members` with each name once, at its first place, holding its last value.
DataObject without_repeats(DataObject members) {
  DataObject out;
  out.reserve(members.size());
  for (auto m = members.begin(); m != members.end(); ++m) out.insert_or_assign(m->first, std::move(m.value()));
  return out;
}
}  // namespace

struct StoreWriter::State {
  explicit State(FlatMap& m) : map(m) {}

  FlatMap& map;
  RebuildNeed need;
  /// The tables stored last whose paths nest, outermost first: (path, entry position). A
  /// dotted table or group array looks its parent up here (`note_dotted`).
  std::vector<std::pair<std::string, std::size_t>> nested_tables;
  /// How many of `nested_tables` hold tables (the texts of the others are kept for reuse).
  std::size_t nested = 0;
  /// The parent path `note_dotted` last found missing.
  std::string missed_parent;
  /// The hash of every parent path `note_dotted` found missing: a table at one of them has
  /// members that were written before it, which the rebuild puts ahead of its later ones. A
  /// hash two paths share only sends a table the rebuild's way.
  std::unordered_set<std::size_t> missed_parents;
  std::optional<WriteLog> log;
  std::string path;   // the key being written
  std::string table;  // the path of the table under way
  /// The path of the table's member being written: the table's path and "." (none for a
  /// table of no path) are written once, at `begin_table`, and each member's name after them.
  std::string member_path;
  std::size_t member_prefix = 0;
  std::size_t table_segments = 0;
  /// Its members so far, logged: its object, which the write log stamps.
  DataObject members;
  /// Unlogged, the table is a view of its members' entries: their names and values are kept
  /// only for the rare table that cannot be one (see `gathered`), and no object is built of
  /// them. The names are the caller's, which hold until the table ends.
  std::vector<std::pair<std::string_view, DataValue>> member_values;
  /// Where each of them went, unlogged (their table is then a view of them).
  std::vector<std::size_t> member_at;
  /// A walked member's key does not read as its name: views become bodies at the end.
  bool plain = false;
  /// The path `members_before` named, while its own value is still to come.
  std::string members_of;
  std::vector<WalkFrame> stack;  // flatten_walk's
  /// The member names of the values written meanwhile on this thread share their blocks.
  MemberName::SharingScope shared_names;

  WriteLog* logged() { return log ? &*log : nullptr; }

  /// How many members the table under way has so far.
  std::size_t member_count() const { return log ? members.size() : member_values.size(); }
  /// The table's members as an object (their values taken over): the one it has logged, else
  /// one made of the values and names kept.
  DataObject gathered() {
    if (log) return std::move(members);
    DataObject out;
    out.reserve(member_values.size());
    for (auto& [name, value] : member_values) out.append_unchecked(name, std::move(value));
    return out;
  }
  /// The map's size at which `give_back_freed` next gives pages back.
  std::size_t give_back_at = kKeysBetweenGivingBack;
  /// The empty slabs the store heap kept when the writing began (a store freed before).
  std::size_t empty_slabs_before = store_heap::usage().empty_slabs;
  // Values handed over are freed once written (the containers are views of their members'
  // entries, not their bodies), and their blocks empty whole slabs of the store heap as the
  // store grows: the pages of those go back every so many keys, not only at `finish`. A
  // caller that held its values before writing them (the mixed road holds its literal
  // entries until the tree is resolved, its calls' values until they are computed) then
  // never holds them and the whole store at once.
  void give_back_freed() {
    if (map.size() < give_back_at) return;
    give_back_at = map.size() + kKeysBetweenGivingBack;
    store_heap::trim_beyond(empty_slabs_before);
  }
  static constexpr std::size_t kKeysBetweenGivingBack = 4096;

  // The base size of a `value_at` or `object_at` key at `path` that is not the pending
  // base itself: that base's when the key lies under it, else none, and the pending base is
  // closed on no entry.
  std::size_t base_for(std::string_view path) {
    if (members_of.empty()) return 0;
    const std::size_t size = members_of.size();
    if (path.size() > size && path[size] == '.' && path.starts_with(members_of)) return size;
    members_of.clear();
    map.close_pending_base(FlatMap::kNoEntry);
    return 0;
  }

  // Notes the table or group array stored at `path`, of `segments` names, at entry `at`, for
  // the rebuild: by its parent's entry when its parent is present (one of `nested_tables`,
  // or else looked up once here where the rebuild would look it up twice), else by its path.
  void note_dotted(const std::string& path, std::size_t segments, std::size_t at) {
    if (need.needed || segments < 2) return;
    const std::string_view parent(path.data(), path.rfind('.'));
    for (auto it = nested_tables.rend() - static_cast<std::ptrdiff_t>(nested); it != nested_tables.rend(); ++it) {
      if (it->first == parent) {
        // The table written last is its parent, whose view takes it at once (called before
        // the table's own view is made, after the parent's), unless members of that parent
        // were written before it: the rebuild adds those, and this one after them.
        const bool early_members =
            !missed_parents.empty() && missed_parents.contains(std::hash<std::string_view>{}(parent));
        if (!early_members && map.extend_last_view(it->second, at)) return;
        need.known_links.push_back(
            {parent.size(), static_cast<std::uint32_t>(it->second), static_cast<std::uint32_t>(at)});
        return;
      }
    }
    // A parent found missing for the table before is looked up no more: tables come in runs
    // under one implied parent. Were it written meanwhile, the table still goes to the
    // rebuild by its path, which finds it there.
    if (parent != missed_parent) {
      if (auto it = map.find(parent); it != map.end()) {
        need.known_links.push_back(
            {parent.size(), static_cast<std::uint32_t>(it - map.begin()), static_cast<std::uint32_t>(at)});
        return;
      }
      missed_parent.assign(parent);
      missed_parents.insert(std::hash<std::string_view>{}(parent));
    }
    need.dotted_roots.push_back(path, static_cast<std::uint32_t>(at));
  }
  // Keeps the table just stored at `path` (entry `at`) as the innermost of `nested_tables`,
  // after the tables its path does not lie under.
  void push_table(const std::string& path, std::size_t at) {
    while (nested > 0) {
      const std::string& outer = nested_tables[nested - 1].first;
      if (path.size() > outer.size() && path[outer.size()] == '.' && path.starts_with(outer)) break;
      --nested;
    }
    if (nested == nested_tables.size()) nested_tables.emplace_back();
    nested_tables[nested].first.assign(path);
    nested_tables[nested].second = at;
    ++nested;
  }
  void begin_whole_write(std::string_view at, bool group_array = false) {
    if (log) log->begin_whole_write(at, group_array);
  }
  // Settles the queued writes; one that landed on a present key calls for the rebuild.
  void settle() {
    if (map.settle_queued() != 0) need.needed = true;
  }
};

StoreWriter::StoreWriter(FlatMap& map, std::size_t expected_keys, bool overlapping)
    : state_(std::make_unique<State>(map)) {
  if (overlapping) state_->log.emplace();
  map.reserve(expected_keys);
  if (!overlapping) map.reserve_views(expected_keys);
}

StoreWriter::~StoreWriter() = default;

void StoreWriter::property(std::string_view name, const DataValue& value) {
  State& s = *state_;
  s.path.assign(name);
  s.need.name(name);
  s.begin_whole_write(s.path);
  flatten_walk(s.path, value, s.map, s.need, s.stack, s.logged(), 0, &s.plain);
  s.give_back_freed();
}

const std::string& StoreWriter::begin_table(std::span<const std::string_view> segments, std::size_t members) {
  State& s = *state_;
  s.table.clear();
  append_dotted_path(s.table, segments);
  s.need.path(segments);
  s.table_segments = segments.size();
  set_member_path(s.member_path, s.table, "");
  s.member_prefix = s.member_path.size();
  // The members come before the table's own entry: its path is their base meanwhile (one
  // such path at a time).
  s.members_of.clear();
  if (!s.table.empty()) s.map.open_pending_base(s.table);
  if (s.log) {
    // The last table's object took its members; a fresh one is made only when some are left.
    if (!s.members.empty()) s.members = DataObject();
    s.members.reserve(members);
  } else {
    s.member_values.clear();
    s.member_values.reserve(members);
  }
  s.member_at.clear();
  return s.table;
}

void StoreWriter::table_member(std::string_view name, const DataValue& value) { table_member(name, value.clone()); }

void StoreWriter::table_member(std::string_view name, DataValue&& value) {
  State& s = *state_;
  s.member_path.resize(s.member_prefix);
  s.member_path += name;
  s.need.name(name);
  s.begin_whole_write(s.member_path);
  // Most members are scalars: stored as the walk would store them, without its setting up.
  const bool container = value.kind() == DataKind::Array || value.kind() == DataKind::Object;
  const std::size_t at = container ? flatten_walk(s.member_path, value, s.map, s.need, s.stack, s.logged(),
                                                  s.table.size(), &s.plain)
                                   : store(s.map, s.member_path, value, s.logged(), s.table.size());
  // A member named twice in one table queues its path twice, which the settling in
  // `end_table` counts: the members are mended there, and need no search here. Logged
  // writes skip the queue and are not counted.
  if (s.log) {
    s.members.insert_or_assign(name, std::move(value));
  } else {
    s.member_at.push_back(at);
    s.member_values.emplace_back(name, std::move(value));
  }
}

void StoreWriter::end_table() {
  State& s = *state_;
  if (s.member_count() == 0) {
    s.map.close_pending_base(FlatMap::kNoEntry);
    // No key of its own, but its parents are made all the same, by whichever rebuild the
    // section ends with.
    if (s.table_segments > 1) {
      if (!s.need.needed) s.need.dotted_roots.push_back(s.table);
      s.need.empty_tables.push_back(s.table);
    }
    return;
  }
  // The table's object, where it needs one of its own (see `gathered`).
  std::optional<DataObject> object;
  if (s.map.settle_queued() != 0) {
    s.need.needed = true;
    // Some key written since the last settling was present: perhaps a member named twice
    // (table_member), whose later value replaces the earlier one in its place.
    if (!s.log) object = without_repeats(s.gathered());
  }
  // One probe: a new table's key goes in at once, and its object takes the place.
  auto [it, added] = s.table.empty() ? s.map.insert(s.table, DataValue()) : s.map.insert_pending_base(DataValue());
  if (added) {
    const auto at = static_cast<std::size_t>(it - s.map.begin());
    s.note_dotted(s.table, s.table_segments, at);
    // Unlogged and settled with no key present before, the members' entries are where they
    // were written: the table is a view of them when their keys read as their names, as the
    // key of each, the table's path, "." and its name, does when built on the table's entry.
    bool view = !s.log && !s.table.empty() && (!object || s.member_at.size() == object->size());
    for (std::size_t i = 0; view && i < s.member_at.size(); ++i) view = s.map.is_built_on(s.member_at[i], at);
    if (view) {
      const std::uint32_t table = s.map.open_view(s.member_at.size());
      s.map.fill_view(table, 0, at);
      for (std::size_t i = 0; i < s.member_at.size(); ++i) s.map.fill_view(table, 2 + i, s.member_at[i]);
      it.value() = s.map.view_of(DataKind::Object, table, false);
      // The values read go now: the store holds no body of a container it was given.
      s.member_values.clear();
    } else {
      it.value() = DataValue::make_object(object ? std::move(*object) : s.gathered());
    }
    if (s.log) s.log->stamp(s.map, it, true);
    s.push_table(s.table, at);
    s.give_back_freed();
    return;
  }
  s.need.needed = true;
  if (it->second.kind() == DataKind::Object) {
    // Two tables of one path merge; members the earlier one has keep their value here
    // (the container rebuild then aligns them with the member keys; insert leaves a present
    // name as it is).
    if (!object) object = s.gathered();
    DataObject* present = it.value().mutable_object();
    for (auto m = object->begin(); m != object->end(); ++m) present->insert({m->first, std::move(m.value())});
  }
}

void StoreWriter::group_array(std::span<const std::string_view> segments, DataList items) {
  State& s = *state_;
  s.path.clear();
  append_dotted_path(s.path, segments);
  s.need.path(segments);
  s.note_dotted(s.path, segments.size(), s.map.size());  // its key is the next entry
  s.begin_whole_write(s.path, true);
  flatten_walk(s.path, DataValue::make_group_array(std::move(items)), s.map, s.need, s.stack, s.logged(), 0, &s.plain);
  s.give_back_freed();
}

std::size_t StoreWriter::value_at(std::string_view path, const DataValue& value, std::size_t parent) {
  State& s = *state_;
  std::size_t base_size = s.base_for(path);
  if (base_size == 0 && parent != FlatMap::kNoEntry && !s.log) {
    // A key written out of the tree's order (a group array after every table) finds no
    // base of its own; without one it would wait for a parent already written.
    if (const std::size_t dot = path.rfind('.'); dot != std::string_view::npos && dot != 0) {
      s.map.write_under(parent, path.substr(0, dot));
      base_size = dot;
    }
  }
  s.path.assign(path);
  s.begin_whole_write(s.path);
  return flatten_walk(s.path, value, s.map, s.need, s.stack, s.logged(), base_size, &s.plain);
}

std::size_t StoreWriter::object_at(std::string_view path, std::size_t size) {
  State& s = *state_;
  // A view whose member positions come later: the entry needs only its table.
  const std::uint32_t table = s.map.open_view(size);
  DataValue view = s.map.view_of(DataKind::Object, table, false);
  std::size_t at;
  if (!s.members_of.empty() && path == s.members_of) {
    // The object its members came before: its entry is their base.
    s.members_of.clear();
    auto [it, added] = s.map.insert_pending_base(std::move(view));
    if (!added) s.need.needed = true;
    at = static_cast<std::size_t>(it - s.map.begin());
  } else {
    // Handed over, not cloned: a clone would hold the storage, which the map would then copy.
    const std::size_t base_size = s.base_for(path);
    at = s.map.queue_insert_or_assign(path, std::move(view), base_size);
  }
  s.map.fill_view(table, 0, at);
  return at;
}

void StoreWriter::object_members(std::size_t at, std::size_t path_size, std::span<const std::uint32_t> members) {
  State& s = *state_;
  FlatMap& map = s.map;
  const std::uint32_t table = (map.begin() + static_cast<std::ptrdiff_t>(at))->second.view_place();
  for (std::size_t i = 0; i < members.size(); ++i) {
    // A key written where no chain of the writer held its parent's entry (a group array
    // after the tables, a line under an object no line names, which comes after it) lies on
    // an entry further up or on none: made to lie on the object's, its rest is its name.
    if (map.member_name(members[i], at).empty()) map.rebase_key(members[i], at, path_size, s.member_path);
    map.fill_view(table, 2 + i, members[i]);
  }
}

void StoreWriter::members_before(std::string_view path) {
  State& s = *state_;
  // Written logged, each key goes in at once and is stamped where it lands: the plain way.
  if (s.log || path.empty()) return;
  s.members_of.assign(path);
  s.map.open_pending_base(path);
}

bool StoreWriter::rewrote() {
  state_->settle();
  return state_->need.needed;
}

void StoreWriter::finish() {
  State& s = *state_;
  s.map.close_pending_base(FlatMap::kNoEntry);
  s.settle();
  // Overlapping writes (whose replaced keys the queue did not count): the containers are
  // rebuilt from the keys that remain.
  // The containers were written as views of their members' entries. The rare writes that
  // rebuild every container from the keys (overlapping paths, a key written twice, a name
  // that reads as a path) make them bodies first, and views again after.
  const bool whole_rebuild = s.log || s.need.needed || s.plain;
  if (whole_rebuild) s.map.unview_all();
  if (s.log) {
    drop_replaced_keys(s.map, *s.log);
    s.need.needed = true;
  }
  if (s.need.needed) {
    rebuild_containers(s.map, nullptr, {}, s.need.empty_tables);
  } else if (!s.need.dotted_roots.empty() || !s.need.known_links.empty()) {
    // Tables under tables, and the parents they imply: the rebuild makes the parents views
    // of them where it can.
    rebuild_containers(s.map, &s.need.dotted_roots, s.need.known_links);
  }
  // The store is never written after this; give back the growth slack of the big map, hold
  // the containers made bodies above as views, and give back the pages
  // of the value blocks the writing made and freed.
  s.map.shrink_to_fit();
  if (whole_rebuild) s.map.view_containers();
  store_heap::trim();
}

std::optional<DataValue> ast_value_to_data_value(const AstValue& node, const EnumMaps* enums) {
  NodeConverter converter(enums, nullptr);
  std::string unused;
  return converter.convert(node, unused);
}

void flatten_into_paths(std::string_view path, const DataValue& value, FlatMap& map) {
  std::string buffer(path);
  RebuildNeed unused;
  std::vector<WalkFrame> stack;
  bool plain = false;
  flatten_walk(buffer, value, map, unused, stack, nullptr, 0, &plain);
  if (map.settle_queued() != 0 || plain) map.unview_all();
}

std::string join_dotted_path(const std::vector<std::string>& segments) {
  std::string out;
  append_dotted_path(out, segments);
  return out;
}

FlatMap flat_map_clone(const FlatMap& map) { return map.share(); }

std::optional<DataValue> flat_map_insert(FlatMap& map, std::string key, DataValue value) {
  auto it = map.find(key);
  if (it == map.end()) {
    map.insert(key, std::move(value));
    return std::nullopt;
  }
  // A clone: a view the map holds holds no reference to its storage.
  DataValue old = it.value().clone();
  it.value() = std::move(value);
  return old;
}

std::string dump_flat_map(const FlatMap& map) {
  std::vector<std::pair<std::string, const DataValue*>> entries;
  entries.reserve(map.size());
  FlatMap::KeyWriter key_of(map);
  for (const auto& entry : map) entries.emplace_back(key_of(entry), &entry.second);
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [key, value] : entries) {
    out += key;
    out += " = ";
    value->fmt(out);
    out += '\n';
  }
  return out;
}

Result<QelData> QelData::from_script(QelScript script, std::string version, QelDateTime loaded_at, bool encrypted,
                                     bool compressed, std::vector<std::string> modules) {
  QelData d;
  if (script.enums) d.enums = build_enum_tables(*script.enums);
  if (script.data) {
    std::vector<std::string> errors;
    flatten_data(*script.data, d.enums ? &*d.enums : nullptr, d.data, errors);
    if (interrupt_requested()) return Err(std::string(kInterruptedText));
    if (!errors.empty()) return Err(unresolved_values_error(std::move(errors)));
  }
  // The tree goes only now, whole. Had each entry's tree been freed as it was stored, the
  // store's long-lived blocks would have filled the holes and ended up scattered over every
  // page the tree used, so that none of those pages could go back to the system for as long
  // as the store lives. Built while the tree stands, the store lies apart from it, and the
  // tree's pages come free together (whole pages the allocator can reuse in one piece or
  // hand back when asked to trim).
  script.data.reset();
  d.take_rest_of(std::move(script), std::move(version), loaded_at, encrypted, compressed, std::move(modules));
  return d;
}

Result<FlatMap> store_with_entries(const QelScript& script, MixedStoreWriter write) {
  std::optional<EnumMaps> enums;
  if (script.enums) enums = build_enum_tables(*script.enums);
  static const DataSection kNoEntries{};
  const DataSection& section = script.data ? *script.data : kNoEntries;
  std::vector<std::string> errors;
  EntryFlattener flattener(enums ? &*enums : nullptr, errors);
  FlatMap map =
      write(writes_overlap(section), expected_keys(section), [&](std::size_t k, std::size_t member, StoreWriter& writer) {
        if (k >= section.entries.size()) return;
        if (member == kWholeTreeEntry) {
          flattener.write(section.entries[k], writer);
        } else {
          flattener.write_member(section.entries[k], member, writer);
        }
      });
  if (!errors.empty()) return Err(unresolved_values_error(std::move(errors)));
  return map;
}

Result<QelData> QelData::from_script(QelScript script, FlatMap store, std::string version, QelDateTime loaded_at,
                                     bool encrypted, bool compressed, std::vector<std::string> modules) {
  QelData d;
  if (script.enums) d.enums = build_enum_tables(*script.enums);
  d.data = std::move(store);
  d.take_rest_of(std::move(script), std::move(version), loaded_at, encrypted, compressed, std::move(modules));
  return d;
}

void QelData::take_rest_of(QelScript script, std::string version_, QelDateTime loaded_at_, bool encrypted_,
                           bool compressed_, std::vector<std::string> modules_) {
  QelData& d = *this;
  d.enum_declarations = std::move(script.enums);
  if (script.config) {
    d.config.emplace();
    // Sized once: every load without a CONFIG section still carries the eight defaults.
    d.config->reserve(script.config->entries.size());
    for (const ConfigEntry& entry : script.config->entries) add_config_text(*d.config, entry);
  }
  if (script.security) {
    d.security.emplace();
    for (const SecurityEntry& block : script.security->entries) {
      DataObject fields;
      for (const ObjectProperty& field : block.fields) {
        std::optional<DataValue> v = ast_value_to_data_value(field.value);
        if (v) fields.insert_or_assign(field.key, std::move(*v));
      }
      d.security->insert_or_assign(block.name, DataValue::make_object(std::move(fields)));
    }
  }
  if (script.dlm) {
    d.dlm_modules.emplace();
    for (const DLMModule& module : script.dlm->entries) d.dlm_modules->emplace_back(to_string(module.module_type));
  }
  d.version = std::move(version_);
  d.modules = std::move(modules_);
  d.loaded_at = loaded_at_;
  d.encrypted = encrypted_;
  d.compressed = compressed_;
}

void QelData::hold_as_lists(const std::vector<std::string>& roots) {
  for (const std::string& root : roots) {
    auto at = data.find(root);
    if (at != data.end()) at->second.mark_as_list();
  }
}

QelData QelData::clone() const {
  QelData c;
  c.version = version;
  c.modules = modules;
  c.dlm_modules = dlm_modules;
  c.data = flat_map_clone(data);
  c.config = config;
  c.enums = enums;
  c.enum_declarations = enum_declarations;
  if (security) {
    c.security.emplace();
    for (const auto& [name, block] : *security) c.security->insert({name, block.clone()});
  }
  c.loaded_at = loaded_at;
  c.encrypted = encrypted;
  c.compressed = compressed;
  c.arrays_are_lists = arrays_are_lists;
  return c;
}

const DataValue* QelData::find(std::string_view path) const {
  auto it = data.find(path);
  return it == data.end() ? nullptr : &it->second;
}

KeyIndexView QelData::key_index() const {
  static const KeyIndex kEmpty;
  if (!key_index_) return {kEmpty, data};  // a moved-from store
  std::call_once(key_index_->built, [this] { key_index_->index = KeyIndex::build(data); });
  return {key_index_->index, data};
}

std::optional<KeyNames> QelData::keys_under(std::string_view prefix) const { return key_index().find(prefix); }

}  // namespace zelk
