// QelData: the runtime data store a load returns, and the flattening that builds it.
//
// A resolved `QelScript` is flattened into one map from path text to `DataValue`: object
// members joined by "." (server.port), array items by their index in brackets
// (servers[1].host). Every array and object is stored whole at its own path and again item
// by item and member by member; a tuple is stored only whole. Beside the map the store keeps
// a key index (prefix -> the names that follow it), the CONFIG entries as texts, the enum
// tables, the SECURITY blocks and a few facts about the load. Readers look paths up in the
// map directly; nothing is rebuilt to answer a get.
//
// Whole containers share their contents with the per-member entries (see data_value.h), so
// storing a subtree at every level costs one handle per path, not a deep copy per path.
//
// Not here: compiling (the compile pipeline), files, caching, conversions to JSON or TOML.
//
/// Ownership: a QelData owns everything it holds; it is move-only and `clone()` copies it.
/// Never changed after it is built; concurrent reads are fine.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Builtins/Core/qel_value.h"
#include "Common/debug_text.h"
#include "Common/hash_slots.h"
#include "Common/leb128.h"
#include "Common/result.h"
#include "Compiler/AST/qel_script.h"
#include "Runtime/data_value.h"
#include "Runtime/key_index.h"

namespace zelk {

/// A key of the flat map: the position of the entry whose key its text extends (its base,
/// most often its parent: "a.b" for "a.b[0]") and where the rest of its text lies in the
/// map's key text ("[0]", written behind its length), or no base and its whole text. So a
/// key's own bytes are about its last segment, and a repeated segment ("[0]", ".host") is
/// written once. A base is a shorter key, most often written before the key (a table
/// written after its members is its members' base too). The text is not kept whole:
/// `FlatMap::key` and `FlatMap::KeyWriter` write it.
class FlatKey {
 public:
  FlatKey() = default;
  /// Whether the key extends the text of another entry's key.
  bool has_base() const noexcept { return base_ != 0; }
  /// The position of that entry.
  std::size_t base() const noexcept { return base_ - 1; }

 private:
  friend class FlatMap;
  FlatKey(std::uint32_t base_plus_one, std::uint32_t rest) noexcept : base_(base_plus_one), rest_(rest) {}
  /// Base position + 1, or 0 for a whole text.
  std::uint32_t base_ = 0;
  /// Where the rest of the text lies in the key text, behind its length (LEB128).
  std::uint32_t rest_ = 0;
};

/// The hash of a key's text folded so far (see FlatMap): whole words mixed into `h`, the
/// bytes after them in `tail`, and how many bytes came.
struct KeyHashState {
  std::uint64_t h = 0;
  std::uint64_t tail = 0;
  std::uint64_t size = 0;
};

/// Path text -> value; iterates in insertion order (a replaced value keeps its place).
///
/// Built for size, since it holds one entry per path of the source: a key is its base entry's
/// position and the rest of its text (see FlatKey), the rests lie back to back in one block
/// the map owns, an entry is a key and a value, and the index is an open-addressing table of
/// 4-byte entry positions. A key is hashed and compared piece by piece, from the rests along
/// its bases, so a lookup never writes the text it looks for. Keys are never removed.
class FlatMap {
 public:
  struct Entry {
    FlatKey first;
    DataValue second;
  };
  using value_type = Entry;
  using iterator = EntryIter<Entry>;
  using const_iterator = EntryIter<const Entry>;

  /// The entries in order: a vector whose block grows and gives back its room with realloc.
  /// Growing a large block past the map's estimate then remaps its pages instead of copying
  /// them, and giving back the room a load reserved and never used splits the block in place,
  /// where a vector copies every entry into a new block: on the first load of a process that
  /// touched a second block as large as the store's entries, a page fault for each of its
  /// pages. Entries are moved by their bytes: neither a key handle nor a value points into
  /// itself.
  class Entries {
   public:
    Entries() noexcept = default;
    Entries(Entries&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)),
          size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    Entries& operator=(Entries&& other) noexcept {
      if (this != &other) {
        Entries old(std::move(*this));
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
      }
      return *this;
    }
    Entries(const Entries&) = delete;
    Entries& operator=(const Entries&) = delete;
    ~Entries() {
      truncate(0);
      std::free(static_cast<void*>(data_));
    }

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    std::size_t capacity() const noexcept { return capacity_; }
    Entry* data() noexcept { return data_; }
    const Entry* data() const noexcept { return data_; }
    Entry& operator[](std::size_t i) noexcept { return data_[i]; }
    const Entry& operator[](std::size_t i) const noexcept { return data_[i]; }
    Entry* begin() noexcept { return data_; }
    Entry* end() noexcept { return data_ + size_; }
    const Entry* begin() const noexcept { return data_; }
    const Entry* end() const noexcept { return data_ + size_; }

    /// Inline: a load pushes every key it writes.
    [[gnu::always_inline]] void push_back(Entry&& entry) {
      if (size_ == capacity_) [[unlikely]] move_to(std::max<std::size_t>(kFirstCapacity, 2 * capacity_));
      new (data_ + size_) Entry(std::move(entry));
      ++size_;
    }
    /// Destroys the entries from `n` on.
    void truncate(std::size_t n) noexcept {
      while (size_ > n) data_[--size_].~Entry();
    }
    void clear() noexcept { truncate(0); }
    void reserve(std::size_t n) {
      if (n > capacity_) move_to(n);
    }
    /// Gives back all the room to spare.
    void shrink_to_fit() {
      if (size_ < capacity_) move_to(size_);
    }

   private:
    static constexpr std::size_t kFirstCapacity = 16;
    /// Makes the block room for exactly `n` entries (`n` >= size); throws std::bad_alloc
    /// when the heap has no room, leaving the entries as they were.
    void move_to(std::size_t n);

    Entry* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
  };

  struct Storage;

  FlatMap() = default;
  FlatMap(FlatMap&&) noexcept = default;
  FlatMap& operator=(FlatMap&&) noexcept = default;

  std::size_t size() const noexcept { return core_->entries.size(); }
  bool empty() const noexcept { return core_->entries.empty(); }
  /// The writable iterators first take the storage for this map alone (see `Storage`).
  iterator begin() {
    own();
    return iterator(core_->entries.data());
  }
  iterator end() {
    own();
    return iterator(core_->entries.data() + core_->entries.size());
  }
  const_iterator begin() const noexcept { return const_iterator(core_->entries.data()); }
  const_iterator end() const noexcept { return const_iterator(core_->entries.data() + core_->entries.size()); }

  iterator find(std::string_view key);
  const_iterator find(std::string_view key) const noexcept;
  bool contains(std::string_view key) const noexcept { return find(key) != end(); }

  /// Adds the entry unless the key is present; the flag tells whether it was added.
  std::pair<iterator, bool> insert(std::string_view key, DataValue value);
  /// Adds the entry, or replaces the value of the present one in its place.
  std::pair<iterator, bool> insert_or_assign(std::string_view key, DataValue value);

  /// `insert_or_assign` for a writer of many keys in a row (a load's flattening): the entry
  /// goes in at once, its index probe waits in a short queue, so the probes of a batch wait
  /// for memory together rather than one after another (a store of a few megabytes is larger
  /// than the cache, and nearly every probe of its index misses). The map ends exactly as
  /// with `insert_or_assign` once the queue is settled: `settle_queued()` does it, and so do
  /// the non-const `find`, `insert`, `insert_or_assign`, `reserve` and `shrink_to_fit` before
  /// their own work. Reads through a const map do not: until then they miss the queued keys,
  /// and `size()` and iteration count a queued repeat of a key as an entry of its own. The
  /// rest of a queued repeat stays in the key text (a load repeats few keys, if any).
  void queue_insert_or_assign(std::string_view key, DataValue value);
  /// The same for a key whose first `base_size` bytes are the key of an entry written before
  /// it (or of the open pending base) under which every key written since lies, as a walk of
  /// a tree writes a container's items and members after it: that entry is the key's base,
  /// found without comparing the key with the last one. `base_size` 0: none is known.
  /// Returns the position the value went to (a queued entry's until the queue is indexed).
  std::size_t queue_insert_or_assign(std::string_view key, DataValue value, std::size_t base_size);

  /// A table's members are written before the table's own entry: `path` (not empty) is made
  /// the base of the keys written under it until `close_pending_base`, as if its entry were
  /// present, so that they hold only their own segments. Lookups and the checks for present
  /// keys see those keys whole meanwhile. One pending base at a time.
  void open_pending_base(std::string_view path);
  /// Adds an entry at the pending base's path unless one is present (as `insert`), then
  /// closes the pending base on that entry: the table's own entry after its members.
  std::pair<iterator, bool> insert_pending_base(DataValue value);
  /// Ends the pending base: the keys written on it take the entry at `at` (whose key is its
  /// path) as their base, or, at `kNoEntry`, hold their whole texts. Settles the queue.
  void close_pending_base(std::size_t at);
  static constexpr std::size_t kNoEntry = static_cast<std::size_t>(-1);
  /// Makes the entry at `at`, whose key is `key`, the last key written, so that the keys
  /// written next under it (their `base_size` its size) are built on it: a writer that knows
  /// where a key's parent went, writing that key out of its tree's order. Ends a pending base.
  void write_under(std::size_t at, std::string_view key);
  /// Indexes the queued entries; returns how many keys queued since the last call were
  /// present already, their values having replaced the present ones in place.
  std::size_t settle_queued() noexcept;

  /// Removes every entry.
  void clear() noexcept;
  /// Room for `n` entries without regrowing.
  void reserve(std::size_t n);
  /// Gives back the growth slack of the entries, of the index (unless it is small, see
  /// kKeptIndexSlackDivisor) and of the key text, and what the map remembers of its last
  /// keys (a key written later may then be held whole rather than on a base).
  void shrink_to_fit();

  /// A map reading the same storage as this one: equal to it, and independent of it, since
  /// whichever of the two is written first takes a copy of the storage then (`own`). The
  /// copy has none of this map's writer bookkeeping: call on a settled map.
  FlatMap share() const noexcept {
    FlatMap copy;
    copy.core_ = StorageRef(core_);
    return copy;
  }

  /// A view of the container stored at `position` (an Array or an Object whose every
  /// member's entry is present, its key extending the container's and holding that very
  /// value), to hold at that position in place of the container's body; nullopt for other
  /// entries. The view reads the entries it is made from, so a member's entry written later
  /// shows in it.
  std::optional<DataValue> make_view(std::size_t position);
  /// The value of member `name` of the container at `owner`, read through `storage`.
  static const DataValue* find_member(const Storage& storage, std::size_t owner, std::string_view name);
  /// Makes every stored Array and Object that can be one a view (`make_view`), in one pass
  /// over the entries; returns how many. For a settled map, whose containers hold what their
  /// members' entries hold: a container that does not keeps its body.
  std::size_t view_containers();

  /// A writer writing a container and then its members' entries makes it a view as it is
  /// written: `open_view` takes a table for `size` members, `view_of` is the value to store,
  /// and `fill_view` notes where the container's entry (word 0) and each member's entry
  /// (word 2 + i) went. A queued entry that moves when the queue is indexed is followed.
  std::uint32_t open_view(std::size_t size);
  /// Room for the view tables of `keys` keys written as views (two words a container and one
  /// a member: three a key at most), so that the table never grows by copies during a load;
  /// `shrink_to_fit` gives back what was not used.
  void reserve_views(std::size_t keys) {
    own();
    core_->views.reserve(3 * keys);
  }
  DataValue view_of(DataKind kind, std::uint32_t table, bool group) {
    // `open_view` took the storage for this map.
    return DataValue::make_view(kind, core_.get(), table, group);
  }
  /// Word `word` of the table at `table`: 0 for the container's entry, 2 + i for member i.
  void fill_view(std::uint32_t table, std::size_t word, std::size_t position) {
    core_->views[table + word] = static_cast<std::uint32_t>(position);
    if (position + queued_ >= core_->entries.size()) views_to_follow_ = std::min(views_to_follow_, table);
  }
  /// Whether the key of the entry at `at` is built on the entry at `base`. A writer that wrote
  /// that key as the base's key, "." and a name, on that base, learns so that the key's rest
  /// is "." and the name, which an object's view reads as its member's name: the key's text
  /// past its base's is all the rest holds.
  bool is_built_on(std::size_t at, std::size_t base) const noexcept {
    const FlatKey& key = core_->entries[at].first;
    return key.has_base() && key.base() == base;
  }
  /// The name the entry at `at` has as a member of the entry at `base`: its key's rest past
  /// the base's key, without its ".", when that entry is its base; else empty.
  std::string_view member_name(std::size_t at, std::size_t base) const noexcept;
  /// Whether the entry at `at` holds a view of this map's entries.
  bool is_own_view(std::size_t at) const noexcept { return core_->entries[at].second.views(core_.get()); }
  /// Adds the entry at `member`, whose key is built on the key at `at` (`is_built_on`), to the
  /// Object view at `at` as its last member, where that view's table is the last one made, so
  /// that it grows in place; false, with nothing done, otherwise. A table written under the
  /// table written just before it (`a:` then `a.b:`) joins it so, with no copy of its table.
  bool extend_last_view(std::size_t at, std::size_t member);
  /// Makes the Object view at `at` a view of its members and then of the entries at `more`
  /// (members it lacks, each named by `member_name` on it).
  void extend_view(std::size_t at, std::span<const std::uint32_t> more);
  /// Makes the entry at `base`, whose key is the first `base_size` bytes of the key at `at`,
  /// the base of that key (its text stays as it is): a parent made after its members.
  /// `scratch` holds the key's text meanwhile: a caller rebasing many keys passes one buffer.
  void rebase_key(std::size_t at, std::size_t base, std::size_t base_size, std::string& scratch);
  /// Makes the entry at `at` an Object view of the entries at `members`, each named by
  /// `member_name` on it.
  void set_view(std::size_t at, std::span<const std::uint32_t> members);
  /// The positions of the members' entries of the view at `at`.
  std::vector<std::uint32_t> view_members(std::size_t at) const;
  /// Makes every view of this map's own storage a body again, members before their
  /// containers, each member named from its key: for the rare writes (overlapping paths, a
  /// key written twice) that rebuild containers from their keys.
  void unview_all();
  /// The same for the views at `roots` and every view below them.
  void unview(std::span<const std::size_t> roots);
  /// The rest of `entry`'s key in `storage` (see `key_rest`).
  static std::string_view rest_in(const Storage& storage, const Entry& entry) noexcept {
    const std::uint32_t at = entry.first.rest_;
    return (at & kOrphanRest) != 0 ? storage.orphan_text.rest(at & ~kOrphanRest) : storage.key_text.rest(at);
  }

  /// The entries in order.
  const Entries& values_container() const noexcept { return core_->entries; }
  /// The heap the index holds, for measuring where a store's bytes go.
  std::size_t index_bytes() const noexcept { return core_->slots.capacity() * sizeof(std::uint32_t); }
  /// The heap the key texts hold, likewise.
  std::size_t key_text_bytes() const noexcept {
    return core_->key_text.capacity() + core_->orphan_text.capacity();
  }

  /// The text of `entry`'s key past its base's key; for a key without a base (a top-level
  /// name never has one), its whole text. A view into the map's key text, valid until the
  /// map is next written.
  std::string_view key_rest(const Entry& entry) const noexcept { return rest_of(entry); }
  /// The whole text of `entry`'s key (an entry of this map).
  std::string key(const Entry& entry) const;
  /// Writes the whole text of `entry`'s key into `out` (replacing what it held).
  void write_key(const Entry& entry, std::string& out) const;

  /// Writes the keys of entries asked in turn, each from the text of the one before where
  /// they share a base: walking a map in order this way writes each key's rest once, so
  /// listing every key costs what their texts do. A view it gives holds until the next call.
  class KeyWriter {
   public:
    explicit KeyWriter(const FlatMap& map) noexcept : map_(&map) {}
    std::string_view operator()(const Entry& entry);
    /// The key of the entry at `position`.
    std::string_view at(std::size_t position);

   private:
    const FlatMap* map_;
    std::string text_;
    /// The entries whose keys `text_` holds the start of, with their sizes: the last key
    /// written and its bases, outermost first.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> chain_;
  };

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  /// Entry positions are stored in the index as 32-bit numbers plus one. Reaching this many
  /// paths would take a source of hundreds of gigabytes; like a vector past its maximum size,
  /// the map then throws std::length_error rather than corrupt its index.
  static constexpr std::size_t kMaxEntries = 0xFFFF'FFFEu;
  /// Key rests are found by a 31-bit offset into the key text; it holds each distinct rest
  /// once, so reaching this takes gigabytes of distinct names.
  static constexpr std::size_t kMaxKeyText = 0x7FFF'FFFFu;
  /// The position that stands for the pending base (see `open_pending_base`) in a key's base
  /// and in the last key's chain: one no entry reaches.
  static constexpr std::size_t kPendingAt = kMaxEntries;
  /// The offset bit of a rest held in the orphans' text (see `orphans_`).
  static constexpr std::uint32_t kOrphanRest = 0x8000'0000u;
  /// The table of recent rests (see `rests_`) has at most this many slots: more finds few
  /// more repeats, since the repeats of a document are its member names.
  static constexpr std::size_t kMaxRestSlots = 4096;
  /// `shrink_to_fit` leaves the index as it is while its slots beyond what the fill asks for
  /// are at most this fraction (1/n) of those: a load sizes the map from an estimate that
  /// runs up to about a third above its keys (records of varied values), and giving those
  /// slots back would hash every key again, a cost out of proportion to their bytes.
  static constexpr std::size_t kKeptIndexSlackDivisor = 2;
  /// Probes waiting at most: more than the misses a core keeps in flight, few enough that
  /// their slots are still in the cache when they are written.
  static constexpr std::size_t kQueuedProbes = 16;

  /// The key text: the rests behind their lengths, in a block grown and trimmed with realloc.
  class KeyText {
   public:
    KeyText() noexcept = default;
    KeyText(KeyText&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)),
          size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    KeyText& operator=(KeyText&& other) noexcept {
      if (this != &other) {
        std::free(data_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
      }
      return *this;
    }
    KeyText(const KeyText&) = delete;
    KeyText& operator=(const KeyText&) = delete;
    ~KeyText() { std::free(data_); }

    std::size_t size() const noexcept { return size_; }
    std::size_t capacity() const noexcept { return capacity_; }
    /// Bytes past the last rest and before the first that the block holds (zeros), so that
    /// a rest of a word or less is read as one word from its start (see `word`) or from its
    /// end.
    static constexpr std::size_t kSlack = 8;
    /// The rest written at `at`.
    std::string_view rest(std::uint32_t at) const noexcept {
      const auto* p = reinterpret_cast<const unsigned char*>(data_ + at);
      // Nearly every rest is shorter than 128 bytes: its length is one byte.
      if (*p < 0x80) return {reinterpret_cast<const char*>(p + 1), *p};
      const auto n = static_cast<std::size_t>(leb128::read(p));
      return {reinterpret_cast<const char*>(p), n};
    }
    /// The length byte of the rest written at `at`, then its text.
    const unsigned char* at(std::uint32_t offset) const noexcept {
      return reinterpret_cast<const unsigned char*>(data_ + offset);
    }
    /// The `n` (at most 8) bytes at `p`, a rest of this text, as the low bytes of a word.
    /// Byte i is bits 8i to 8i + 7, whatever the machine's byte order.
    static std::uint64_t word(const char* p, std::size_t n) noexcept {
      if constexpr (std::endian::native != std::endian::little) {
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
        return v;
      }
      std::uint64_t v;
      std::memcpy(&v, p, sizeof v);
      return n >= 8 ? v : v & ((std::uint64_t{1} << (8 * n)) - 1);
    }
    /// Writes `rest` behind its length; returns where.
    std::uint32_t append(std::string_view rest);
    void reserve(std::size_t n) {
      if (n > capacity_) resize_block(n);
    }
    void shrink_to_fit() {
      if (size_ == 0) {
        clear();
      } else if (size_ + kSlack < capacity_) {
        resize_block(size_ + kSlack);
      }
    }
    void clear() noexcept {
      std::free(data_);
      data_ = nullptr;
      size_ = capacity_ = 0;
    }
    /// Forgets the rests, keeping the room.
    void empty_out() noexcept { size_ = 0; }
    /// A copy holding the same rests at the same places, and the slack after them.
    KeyText copy() const {
      KeyText out;
      if (size_ != 0) {
        out.reserve(size_ + kSlack);
        std::memcpy(out.data_, data_, size_);
        std::memset(out.data_ + size_, 0, kSlack);
        out.size_ = size_;
      }
      return out;
    }

   private:
    void resize_block(std::size_t n);
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
  };

 public:
  /// What the map's entries need to be read: the entries, their key texts and the index.
  /// Reference-counted, so that a reader holding it keeps reading the entries however the
  /// map that wrote them is moved, copied or destroyed; the map takes it for itself alone
  /// (`own`) before any write, copying it when another holds it too. The writer's
  /// bookkeeping (recent keys, orphans, the queue) stays in the map: it is the writer's only.
  struct Storage : data_detail::ViewCore {
    // References (`refs`): the empty storage's (`empty_storage`) are never counted.
    Entries entries;
    /// Entry position + 1 and tag (hash_slots.h), or 0 for an empty slot; sized to the fill,
    /// any count (or none).
    std::vector<std::uint32_t> slots;
    /// The slot bits that hold a position + 1; the others hold a hash tag (see tag_of).
    std::uint32_t position_mask = 0xFFFF'FFFFu;
    KeyText key_text;
    /// The orphans' text (see `orphans_`).
    KeyText orphan_text;
    /// The tables of the views of its containers (`make_view`): for each, the position of
    /// the container's entry, its member count, then its members' entry positions.
    std::vector<std::uint32_t> views;
  };

 private:
  /// The storage of a map with no entries: shared by every new and moved-from map, so that
  /// making one allocates nothing; the first write gives the map storage of its own.
  static Storage& empty_storage() noexcept { return empty_; }
  static Storage empty_;
  /// A counted reference to a storage (the empty one is never counted nor freed).
  class StorageRef {
   public:
    StorageRef() noexcept : p_(&empty_storage()) {}
    explicit StorageRef(Storage* p) noexcept : p_(p) {}
    StorageRef(StorageRef&& other) noexcept : p_(std::exchange(other.p_, &empty_storage())) {}
    StorageRef& operator=(StorageRef&& other) noexcept {
      if (this != &other) {
        StorageRef old(std::move(*this));
        p_ = std::exchange(other.p_, &empty_storage());
      }
      return *this;
    }
    StorageRef(const StorageRef& other) noexcept : StorageRef(other.p_, true) {}
    /// Another reference to `p`.
    StorageRef(Storage* p, bool /*retain*/) noexcept : p_(p) {
      if (p_ != &empty_storage()) p_->refs.fetch_add(1, std::memory_order_relaxed);
    }
    StorageRef& operator=(const StorageRef&) = delete;
    ~StorageRef() {
      if (p_ != &empty_storage()) data_detail::release_view_core(p_);
    }
    Storage* get() const noexcept { return p_; }
    Storage* operator->() const noexcept { return p_; }
    Storage& operator*() const noexcept { return *p_; }
    /// Whether this is the only reference to storage of its own.
    bool sole() const noexcept {
      return p_ != &empty_storage() && p_->refs.load(std::memory_order_acquire) == 1;
    }

   private:
    Storage* p_;
  };
  /// Makes the storage this map's alone before a write: new storage for the empty one, a
  /// copy of one another reference holds too.
  /// Inline: every write asks it.
  [[gnu::always_inline]] void own() {
    if (!core_.sole()) [[unlikely]] take_own_storage();
  }
  void take_own_storage();

  std::size_t position(std::string_view key, std::size_t hash) const noexcept;
  /// The position of the entry at `key`, or kNone.
  std::size_t position_of(std::string_view key) const noexcept;
  /// The slot holding `key` (of hash `hash`), or the empty slot it would take; the index
  /// must have slots.
  std::size_t probe(std::string_view key, std::size_t hash) const noexcept;
  /// Whether the key of the entry at `at` is `key`.
  bool key_is(std::size_t at, std::string_view key) const noexcept;
  std::string_view rest_of(const Entry& entry) const noexcept { return rest_in(*core_, entry); }
  /// The text of the key at `at` (an entry's position or kPendingAt) past its base's key.
  std::string_view rest_at(std::size_t at) const noexcept {
    return at == kPendingAt ? std::string_view(pending_text_) : rest_of(core_->entries[at]);
  }
  /// The base of the key at `at` (likewise), or kNone.
  std::size_t base_at(std::size_t at) const noexcept {
    if (at == kPendingAt) return kNone;
    const FlatKey& key = core_->entries[at].first;
    return key.has_base() ? key.base() : kNone;
  }
  /// The folded hash state of the key at `at`, from its bases.
  KeyHashState state_of(std::size_t at) const;
  std::uint32_t tag_of(std::size_t hash) const noexcept;
  /// `insert` (`assign` false) and `insert_or_assign` (true); `value` is moved from when used.
  std::pair<iterator, bool> place(std::string_view key, DataValue& value, bool assign);
  /// The key for `key`, to be the entry at the end. `indexed` tells whether the entries
  /// before it are all in the index (else a base is looked for only among recent keys) and
  /// that `state` holds the key's hash state; else the state is worked out and set here.
  FlatKey keep_key(std::string_view key, bool indexed, KeyHashState& state);
  /// The key for `key` on the base that ends the last key's chain (see the
  /// `queue_insert_or_assign` that takes a base's size), with its hash state.
  FlatKey keep_key_on_base(std::string_view key, KeyHashState& state);
  /// Where the rest of `key` from `from` on lies in the key text, written now unless a recent
  /// key wrote it.
  /// (`key` from `from` on; the key's own bytes before it may be read as a word's.)
  std::uint32_t keep_rest(std::string_view key, std::size_t from);
  void index_entry(std::size_t at, std::size_t hash);
  void rehash(std::size_t slot_count);
  /// Whether one more entry keeps the index within its fill (hash_slots.h).
  bool has_room_for_one() const noexcept { return hash_slots::within_fill(core_->entries.size() + 1, core_->slots.size()); }
  /// Indexes the queued entries, counting the present keys in `queued_present_`.
  void index_queued() noexcept;
  /// Adds the entry at `at`, of a key of `key_size` bytes and hash state `state`, to the
  /// last key's chain.
  void note_entry(std::size_t at, std::size_t key_size, const KeyHashState& state);
  /// Makes `key`, whose first `common` bytes the last key's are, the last key.
  void remember_key(std::string_view key, std::size_t common);
  /// Whether `key` is the parent of the last run of orphans.
  bool parents_orphans(std::string_view key) const noexcept {
    return !orphan_runs_.empty() && orphan_runs_.back().parent == key;
  }
  /// Takes the last run of orphans onto the entry at `at`, whose key is their parent's.
  void adopt_orphans(std::size_t at);
  /// Gives up the last run of orphans: their rests move into the key text, whole.
  void drop_orphan_run();
  /// Counts the entry at `at` (of `key`) among the orphans when its rest is an orphan's.
  /// Inline, since it runs for every key written and most are no orphans.
  void note_orphan(std::size_t at, std::string_view key) {
    if ((core_->entries[at].first.rest_ & kOrphanRest) != 0) {
      note_new_orphan(at, key);
    } else if (orphans_.empty()) {
      // Every orphan has a parent now, or a text of its own: their text is free again.
      core_->orphan_text.empty_out();
    }
  }
  void note_new_orphan(std::size_t at, std::string_view key);
  /// Moves the rests of the orphans left into the key text.
  void settle_orphans();
  /// Whether the entries at `a` and `b` have the same key.
  bool keys_equal(std::size_t a, std::size_t b) const noexcept;
  /// Forgets what `keep_key` and `keep_rest` remember of the keys written last.
  void forget_recent_keys() noexcept;

  StorageRef core_;
  /// The last key written, whole, and the entries of it and of its bases with their sizes
  /// and hash states, outermost first: where a writer of keys in the order of its tree finds
  /// the base of the next key, and its hash the state to go on from. Given back by
  /// `shrink_to_fit`.
  struct ChainLink {
    std::uint32_t at;
    std::uint32_t size;
    KeyHashState state;
  };
  struct LastKey {
    std::unique_ptr<char[]> text;
    std::size_t size = 0;
    std::size_t room = 0;
    LastKey() = default;
    LastKey(LastKey&& other) noexcept
        : text(std::move(other.text)), size(std::exchange(other.size, 0)), room(std::exchange(other.room, 0)) {}
    LastKey& operator=(LastKey&& other) noexcept {
      text = std::move(other.text);
      size = std::exchange(other.size, 0);
      room = std::exchange(other.room, 0);
      return *this;
    }
  };
  LastKey last_key_;
  std::vector<ChainLink> last_chain_;
  /// Recent rests by their hash: where each lies in the key text + 1, or 0. Given back by
  /// `shrink_to_fit`.
  std::vector<std::uint32_t> rests_;
  /// Orphans: keys written before their parent's entry (a table's members before the table),
  /// held whole in a text of their own until the parent comes. It then becomes their base,
  /// their rests shrink to their last segments, and once every orphan has a parent the text
  /// is empty again; `shrink_to_fit` moves the rests of the orphans left into the key text.
  /// The orphans' positions in order, in runs of one parent each, and where each run starts
  /// and its parent's key; each run's parent extends the one's before it (a deeper table's
  /// members come before the rest of a shallower one's), so the runs are as many as a key's
  /// segments at most.
  std::vector<std::uint32_t> orphans_;
  struct OrphanRun {
    std::size_t from;
    std::string parent;
  };
  std::vector<OrphanRun> orphan_runs_;
  /// The pending base's path while one is open, and the first entry that may be built on it.
  std::string pending_text_;
  std::size_t pending_from_ = 0;
  bool pending_open_ = false;
  /// Where the last queued entry ended up when the queue was last indexed.
  std::size_t last_indexed_at_ = 0;
  /// The last `queued_` entries are not in the index yet; their key hashes, in order.
  std::size_t queued_hashes_[kQueuedProbes] = {};
  /// The first view table (`fill_view`) naming a queued entry, or kNoTable: the tables from
  /// it on are followed when the queue is indexed, since a key queued twice moves the
  /// entries after it (a walk fills the tables of the containers it is in and those after).
  static constexpr std::uint32_t kNoTable = 0xFFFF'FFFFu;
  std::uint32_t views_to_follow_ = kNoTable;
  std::size_t queued_ = 0;
  std::size_t queued_present_ = 0;
};
/// Enum name -> its fields.
using EnumMaps = TextMap<EnumValueMap>;

/// At most this many unresolved DATA values are listed in the flattening's error text (the
/// rule of every error list, debug_text.h).
inline constexpr std::size_t kMaxUnresolvedListed = kMaxListedErrors;

struct QelData {
  /// "1.0.0" for text loads; an encrypted load's key-file version.
  std::string version;
  /// The DLM modules the load executed.
  std::vector<std::string> modules;
  /// The module type names of the DLM section in source order; absent without a DLM section.
  std::optional<std::vector<std::string>> dlm_modules;
  /// The flat map.
  FlatMap data;
  /// CONFIG key -> value as text; absent without a CONFIG section.
  std::optional<TextMap<std::string>> config;
  /// Absent without an ENUMS section.
  std::optional<EnumMaps> enums;
  /// The ENUMS section as the source declared it (fields without a value included, which a
  /// merge numbers by their place in the merged enum); absent without one.
  std::optional<EnumsSection> enum_declarations;
  /// SECURITY block name -> Object of its fields; absent without a SECURITY section.
  std::optional<TextMap<DataValue>> security;
  QelDateTime loaded_at;
  bool encrypted = false;
  bool compressed = false;
  /// Set on the store of an imported document (JSON, TOML): its arrays were lists, whatever
  /// lines the import's text gave them, and an export writes them as list values.
  bool arrays_are_lists = false;

  QelData() = default;
  QelData(QelData&&) noexcept = default;
  QelData& operator=(QelData&&) noexcept = default;
  QelData(const QelData&) = delete;
  QelData& operator=(const QelData&) = delete;

  /// Flattens a resolved script (consumed). Fails only when a DATA value is still an
  /// identifier, call, expression, range or lambda, since storing the rest would silently
  /// lose it: "Value resolution failed: [\"Unresolved reference 'a' at DATA.b\", ...]".
  static Result<QelData> from_script(QelScript script, std::string version, QelDateTime loaded_at,
                                     bool encrypted, bool compressed, std::vector<std::string> modules);
  /// The same for a script whose DATA was stored already (the literal route, literal_road.h):
  /// `store` is that DATA's settled flat map, and the script holds no DATA section.
  static Result<QelData> from_script(QelScript script, FlatMap store, std::string version, QelDateTime loaded_at,
                                     bool encrypted, bool compressed, std::vector<std::string> modules);

  /// An independent copy of every field.
  QelData clone() const;

  /// Holds the arrays at the top-level names `roots` as lists, not as group arrays: for a
  /// store read back from text whose writer gave those lists group-array lines, the one
  /// spelling their names have. Names that hold no array are left alone. Call before the
  /// key index is built.
  void hold_as_lists(const std::vector<std::string>& roots);

  /// The value stored at exactly `path`, or nullptr.
  const DataValue* find(std::string_view path) const;
  /// The names directly under `prefix` ("" for the top level), or nullopt when none, written
  /// from this store's keys as they are listed.
  std::optional<KeyNames> keys_under(std::string_view prefix) const;
  /// The whole key index (prefix -> the names that follow it). Built from `data` on first use
  /// and then kept, since listing keys is its only use and most loads never ask. `data` must
  /// not be written once it is built. Safe to call from several threads.
  KeyIndexView key_index() const;

 private:
  /// Everything but the DATA store and the enum tables, taken from `script`.
  void take_rest_of(QelScript script, std::string version, QelDateTime loaded_at, bool encrypted, bool compressed,
                    std::vector<std::string> modules);

  struct LazyKeyIndex {
    std::once_flag built;
    KeyIndex index;
  };
  std::unique_ptr<LazyKeyIndex> key_index_ = std::make_unique<LazyKeyIndex>();
};

/// A value node to a stored value, or nullopt when the node has no stored form (identifiers,
/// calls, expressions, ranges, lambdas, error nodes, unknown constructors). Array items and
/// object members without a stored form are left out. An enum reference takes its number
/// from `enums` (0 when absent).
std::optional<DataValue> ast_value_to_data_value(const AstValue& node, const EnumMaps* enums = nullptr);

/// Stores `value` at `path`, then every array item and object member below it at its own
/// path, replacing what was there. Tuples and enums are stored whole only.
void flatten_into_paths(std::string_view path, const DataValue& value, FlatMap& map);

/// The segments joined by "."; "" for none.
std::string join_dotted_path(const std::vector<std::string>& segments);

/// The first "." or "[" of the path text `text` from `from` on, or npos: where a path's first
/// name (or any later segment) ends. A loop, since find_first_of would search the two
/// characters once per byte.
inline std::size_t path_break(std::string_view text, std::size_t from = 0) noexcept {
  for (std::size_t i = from; i < text.size(); ++i) {
    if (text[i] == '.' || text[i] == '[') return i;
  }
  return std::string_view::npos;
}

class StoreWriter;  // store_writer.h

/// The member index that asks `write_tree_entry` for a whole entry.
inline constexpr std::size_t kWholeTreeEntry = static_cast<std::size_t>(-1);

/// Writes a store whose entries come partly from elsewhere: given whether the tree's entries
/// may overlap, about how many keys they give, and a function that writes the k-th of them
/// (`member` kWholeTreeEntry), or only the member at `member` of the k-th, a table, into the
/// table the writer has open (its other members come from elsewhere).
using MixedStoreWriter = std::function<FlatMap(
    bool tree_overlap, std::size_t tree_keys,
    const std::function<void(std::size_t k, std::size_t member, StoreWriter&)>& write_tree_entry)>;

/// The store of a resolved `script` whose DATA entries are written by `write` among entries
/// of its own (the enum values take their numbers from the script's ENUMS). Error: the
/// unresolved values, as `from_script` words them.
Result<FlatMap> store_with_entries(const QelScript& script, MixedStoreWriter write);

/// An independent copy: it shares the map's storage until one of them is written.
FlatMap flat_map_clone(const FlatMap& map);
/// Inserts or replaces; returns the replaced value.
std::optional<DataValue> flat_map_insert(FlatMap& map, std::string key, DataValue value);

/// "path = value" per line (value display of data_value.h), keys in byte order. For tests
/// and debug logs.
std::string dump_flat_map(const FlatMap& map);

}  // namespace zelk
