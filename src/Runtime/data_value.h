// DataValue: one value of the runtime data store (`QelData`).
//
// A load flattens the resolved DATA tree into a map from path to DataValue; readers (typed
// getters, queries, exports, schema checks) look values up there and never rebuild them.
// This is not the language's run-time value (`QelValue`): it has no type tags and no
// operations, only the sixteen stored kinds.
//
// Representation: 16 bytes. Scalars and texts of up to 14 bytes are held inline; longer
// texts, lists, objects and enum values live in reference-counted bodies. The store keeps every container both whole
// and member by member, so the same subtree is reachable from many paths; sharing the bodies
// makes that cost one handle per path instead of one deep copy per path. Text, list and object
// bodies, item arrays and long member names come from the store heap (store_heap.h), apart from
// the blocks a load makes and frees around them.
//
// Semantics are those of plain deep values: `clone()` gives a value independent of its
// source. It shares bodies, and every write (`mutable_list`, `mutable_object`) first copies a
// shared body one level down (copy on write), so neither side ever sees the other's writes.
// Values are move-only; a moved-from value is Null.
//
// Values can be nested arbitrarily deep (JSON input, converted data), so equality, display
// and destruction use explicit work stacks, never recursion.
//
/// Thread-safety: reference counts are atomic, so values sharing bodies may be read, cloned
/// and destroyed on different threads at once; writing one value needs exclusive access to it.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <new>
#include <type_traits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Common/leb128.h"
#include "Common/text_map.h"
#include "Runtime/store_heap.h"

namespace zelk {

/// The stored kinds, in their fixed order (the number is the kind's code).
enum class DataKind : std::uint8_t {
  Null, Bool, Int, Long, Float, Double, String, Date, Timestamp, HexColor, Blob, Regex,
  Array, Object, Tuple, Enum,
};

/// "Null", "Bool", ..., "Enum".
std::string_view data_kind_name(DataKind kind);

class DataValue;
class DataObject;
class DataList;

/// The payload of an Enum value.
struct DataEnum {
  std::string enum_name;
  std::string field_name;
  std::int32_t value = 0;
};

namespace data_detail {
struct Body;

/// The storage a container view reads its members from (the flat map's, qel_data.h), with
/// the count of references to it: the map's and those of the views taken out of it.
struct ViewCore {
  std::atomic<std::uint32_t> refs{1};
};

// A view's members, read from its storage (defined with the flat map). `table` is where the
// view's entry positions lie in the storage's view table.
std::size_t view_size(const ViewCore& core, std::uint32_t table) noexcept;
const DataValue& view_item(const ViewCore& core, std::uint32_t table, std::size_t i) noexcept;
/// The name of an object view's member `i`: its entry's key past the view's own.
std::string_view view_name(const ViewCore& core, std::uint32_t table, std::size_t i) noexcept;
/// The value of an object view's member named `name`, or nullptr.
const DataValue* view_find(const ViewCore& core, std::uint32_t table, std::string_view name);
/// Gives back a view's reference to `core`, destroying the storage with the last one.
void release_view_core(ViewCore* core) noexcept;
}  // namespace data_detail

class ListRef;
class ObjectRef;

class alignas(8) DataValue {
 public:
  DataValue() noexcept = default;
  DataValue(DataValue&& other) noexcept : kind_(other.kind_), inline_size_(other.inline_size_) {
    std::memcpy(raw_, other.raw_, sizeof raw_);
    other.kind_ = DataKind::Null;
    other.inline_size_ = 0;
  }
  DataValue& operator=(DataValue&& other) noexcept {
    if (this == &other) return *this;
    // `other` may live inside this value (v = std::move(child)): take it over first and
    // release the old contents afterwards.
    DataValue old(std::move(*this));
    kind_ = other.kind_;
    inline_size_ = other.inline_size_;
    std::memcpy(raw_, other.raw_, sizeof raw_);
    other.kind_ = DataKind::Null;
    other.inline_size_ = 0;
    return *this;
  }
  DataValue(const DataValue&) = delete;
  DataValue& operator=(const DataValue&) = delete;
  /// Releases what this value alone holds, without recursion however deep it is. Inline so
  /// that the store's many scalars and short texts, which hold nothing, cost no call.
  ~DataValue() {
    if (has_body()) {
      release_body();
    } else if (is_owned_view()) {
      release_view();
    }
  }

  static DataValue make_null() noexcept { return {}; }
  static DataValue make_bool(bool v) noexcept;
  static DataValue make_int(std::int32_t v) noexcept;
  static DataValue make_long(std::int64_t v) noexcept;
  static DataValue make_float(float v) noexcept;
  static DataValue make_double(double v) noexcept;
  static DataValue make_string(std::string_view text);
  static DataValue make_date(std::string_view text);
  static DataValue make_timestamp(std::string_view text);
  static DataValue make_hex_color(std::string_view text);
  static DataValue make_blob(std::string_view text);
  static DataValue make_regex(std::string_view text);
  /// `kind` must be one of the six text kinds (String through Regex).
  static DataValue make_text(DataKind kind, std::string_view text);
  static DataValue make_array(DataList items);
  /// An Array its source wrote as a group array (`g:: 1, 2`) rather than as a list value
  /// (`g = [1, 2]`): see `written_as_group`.
  static DataValue make_group_array(DataList items);
  static DataValue make_tuple(DataList items);
  static DataValue make_object(DataObject members);
  static DataValue make_enum(std::string enum_name, std::string field_name, std::int32_t value);

  DataKind kind() const noexcept { return kind_; }
  bool is_null() const noexcept { return kind_ == DataKind::Null; }
  /// Text kinds (String, Date, Timestamp, HexColor, Blob, Regex).
  bool is_text() const noexcept { return kind_ >= DataKind::String && kind_ <= DataKind::Regex; }
  /// Array, Object or Tuple.
  bool is_container() const noexcept { return kind_ >= DataKind::Array && kind_ <= DataKind::Tuple; }
  /// Whether this is an Array its source wrote as a group array. The two spellings hold the
  /// same value (equality and display ignore the mark), but a merge combines only group
  /// arrays by its array strategy and takes a list whole, so an export writes each array back
  /// as it was written. Clones and writes through `mutable_list` keep the mark.
  bool written_as_group() const noexcept { return kind_ == DataKind::Array && raw_[kGroupMarkAt] != 0; }
  /// Marks an Array as a list value (`written_as_group` false); other kinds are left alone.
  void mark_as_list() noexcept {
    if (kind_ == DataKind::Array) raw_[kGroupMarkAt] = 0;
  }

  /// Typed access: the payload when the value is of that kind, else nullopt / nullptr. The
  /// container getters (`as_array`, `as_tuple`, `as_list`, `as_object`) give a container held
  /// in a body of its own only, never a view (see `is_view`): readers of stored values read
  /// through `list_ref`, `array_ref` and `object_ref`, which read both.
  std::optional<bool> as_bool() const noexcept;
  std::optional<std::int32_t> as_int() const noexcept;
  std::optional<std::int64_t> as_long() const noexcept;
  std::optional<float> as_float() const noexcept;
  std::optional<double> as_double() const noexcept;
  /// The text of any text kind.
  std::optional<std::string_view> as_text() const noexcept;
  const DataList* as_array() const noexcept;
  const DataList* as_tuple() const noexcept;
  /// The items of an Array or a Tuple.
  const DataList* as_list() const noexcept;
  const DataObject* as_object() const noexcept;
  const DataEnum* as_enum() const noexcept;

  /// The items of an Array or a Tuple, of an Array only, and the members of an Object, held
  /// in a body or read through a view; empty (false) handles for other kinds. Valid while
  /// this value holds what it holds now.
  ListRef list_ref() const noexcept;
  ListRef array_ref() const noexcept;
  ObjectRef object_ref() const noexcept;

  /// Whether this container reads its members from the entries of a flat map that holds
  /// each of them at its own path, rather than holding a share of each in a body: a stored
  /// container costs its entries' positions instead of a second handle per member. A view
  /// in a map's own entries (`make_view`) holds no reference to the map's storage, since
  /// the storage holds it; a clone of it holds one, and reads on after the map is gone.
  bool is_view() const noexcept { return kind_ >= DataKind::Array && kind_ <= DataKind::Object && inline_size_ != 0; }
  /// A view of the container whose entry positions lie at `table` in `core`'s view table,
  /// held by that storage's own map (no reference taken). `group`: an Array written as a
  /// group array.
  static DataValue make_view(DataKind kind, data_detail::ViewCore* core, std::uint32_t table, bool group) noexcept {
    DataValue v;
    v.kind_ = kind;
    v.inline_size_ = kInnerView;
    v.raw_[kGroupMarkAt] = group ? 1 : 0;
    std::memcpy(v.raw_ + kViewTableAt, &table, sizeof table);
    v.set_payload(core);
    return v;
  }

  /// The place of a view's table in its storage's view table.
  std::uint32_t view_place() const noexcept { return view_table(); }
  /// Whether this is a view reading `core`.
  bool views(const data_detail::ViewCore* core) const noexcept { return is_view() && view_core() == core; }
  /// The same view held by its storage's own map: an owned view gives its reference back
  /// (its storage holding it would keep itself alive). Other values are left alone.
  void held_by_its_storage() noexcept {
    if (is_owned_view()) {
      inline_size_ = kInnerView;
      view_core()->refs.fetch_sub(1, std::memory_order_acq_rel);  // the map holds another
    }
  }
  /// This view (of a storage being copied) as a view of the copy `core`, held by it.
  DataValue view_in(data_detail::ViewCore* core) const noexcept {
    return make_view(kind_, core, view_table(), raw_[kGroupMarkAt] != 0);
  }

  /// Writable items / members; copies a shared body first, and makes a view a body of its
  /// own holding its members (one level: members that are views stay views). nullptr for
  /// other kinds.
  DataList* mutable_list();
  DataObject* mutable_object();

  /// An independent value equal to this one (see the file comment: bodies are shared, and a
  /// view's clone holds its storage).
  DataValue clone() const noexcept {
    if (has_body()) retain_body();
    DataValue copy;
    copy.kind_ = kind_;
    copy.inline_size_ = inline_size_;
    std::memcpy(copy.raw_, raw_, sizeof raw_);
    if (is_view()) {
      view_core()->refs.fetch_add(1, std::memory_order_relaxed);
      copy.inline_size_ = kOwnedView;
    }
    return copy;
  }

  /// True when both hold the very same payload: equal scalars, or the same shared body.
  /// Cheap; a false answer says nothing about equality.
  bool same_as(const DataValue& other) const noexcept;

  /// Same kind and same content: numbers by value (a NaN equals a NaN), texts by bytes, lists
  /// item by item, objects member by member with the order ignored.
  friend bool operator==(const DataValue& a, const DataValue& b);

  /// Appends the canonical display text: null, true, 5, 5L, 1.5f, 1.5 (a whole Double as 2.0),
  /// "text" (escaped), date(2024-01-02), timestamp(...), hex(#fff), b:(...), r:(...),
  /// [1, 2], {k: 1, j: [2]} in member order, t:(1, 2), Color.Red(3).
  void fmt(std::string& out) const;
  std::string to_string() const;

 private:
  friend struct DataValueInternals;
  /// Texts up to this many bytes are stored in the value itself: most texts of a config are
  /// short, and a body costs a heap block of 32 bytes or more per text.
  static constexpr std::size_t kInlineText = 14;
  /// The payload (scalar or body pointer) lies at this offset of `raw_` (offset 8 of the value).
  /// A text in a body keeps its length in the bytes before it.
  static constexpr std::size_t kPayloadAt = 6;
  /// The byte of an Array's handle, unused by its payload, that marks a group array.
  static constexpr std::size_t kGroupMarkAt = 0;
  /// A view's `inline_size_` (unused by containers otherwise): held by its storage's own
  /// map, or holding a reference to the storage.
  static constexpr std::uint8_t kInnerView = 1;
  static constexpr std::uint8_t kOwnedView = 2;
  /// Where a view keeps the position of its table (4 bytes, after the group mark).
  static constexpr std::size_t kViewTableAt = 1;
  /// The longest text those six bytes can give the length of: 256 TiB, more than a process
  /// can address on the machines we build for; past it `make_text` throws std::length_error,
  /// as a vector does past its maximum size.
  static constexpr std::size_t kMaxBodyText = (std::size_t{1} << (8 * kPayloadAt)) - 1;

  template <class T>
  T payload() const noexcept {
    T v;
    std::memcpy(&v, raw_ + kPayloadAt, sizeof v);
    return v;
  }
  template <class T>
  void set_payload(T v) noexcept {
    std::memcpy(raw_ + kPayloadAt, &v, sizeof v);
  }
  bool has_body() const noexcept { return kind_ >= DataKind::String && inline_size_ == 0; }
  bool is_owned_view() const noexcept { return inline_size_ == kOwnedView && is_view(); }
  data_detail::ViewCore* view_core() const noexcept { return payload<data_detail::ViewCore*>(); }
  std::uint32_t view_table() const noexcept {
    std::uint32_t t;
    std::memcpy(&t, raw_ + kViewTableAt, sizeof t);
    return t;
  }
  /// Gives back an owned view's reference to its storage and leaves the value Null.
  void release_view() noexcept {
    data_detail::ViewCore* core = view_core();
    kind_ = DataKind::Null;
    inline_size_ = 0;
    data_detail::release_view_core(core);
  }
  /// Drops this value's reference to its body (freeing it when it was the last) and leaves
  /// the value Null.
  void release_body() noexcept;
  /// Adds a reference to this value's body.
  void retain_body() const noexcept;

  DataKind kind_ = DataKind::Null;
  /// 0, or the length of an inline text plus 1.
  std::uint8_t inline_size_ = 0;
  /// An inline text's bytes, or from `kPayloadAt` the scalar or the body pointer (and before
  /// it a body text's length).
  char raw_[14] = {};
};

/// Iterator over the entries of an entry vector (object members, the store's flat map) in
/// the style of the ordered maps used elsewhere: `->first`, `->second` and `.value()`.
template <class E>
class EntryIter {
 public:
  using iterator_category = std::random_access_iterator_tag;
  using value_type = std::remove_const_t<E>;
  using difference_type = std::ptrdiff_t;
  using pointer = E*;
  using reference = E&;

  EntryIter() = default;
  explicit EntryIter(E* p) : p_(p) {}
  /// A writable iterator converts to a read-only one.
  template <class O, class = std::enable_if_t<std::is_same_v<const O, E> && !std::is_const_v<O>>>
  EntryIter(EntryIter<O> other) : p_(other.operator->()) {}

  E& operator*() const { return *p_; }
  E* operator->() const { return p_; }
  auto& value() const { return p_->second; }
  EntryIter& operator++() {
    ++p_;
    return *this;
  }
  EntryIter operator++(int) { return EntryIter(p_++); }
  EntryIter& operator+=(difference_type n) {
    p_ += n;
    return *this;
  }
  friend EntryIter operator+(EntryIter it, difference_type n) { return it += n; }
  difference_type operator-(EntryIter other) const { return p_ - other.p_; }
  friend bool operator==(EntryIter a, EntryIter b) { return a.p_ == b.p_; }

 private:
  E* p_ = nullptr;
};

static_assert(sizeof(DataValue) == 16, "the store holds one DataValue per path");

/// The name of an Object member, owned, in 8 bytes: up to 7 bytes are held in place (most
/// member names of a config are short: host, port, enabled), a longer name in one store heap
/// block behind its length. A std::string takes 32 bytes for the same, and object members are
/// a large share of the store: every member of every stored object is a name and a value.
/// Reads as a std::string_view.
///
/// A document repeats its long member names in every record (`documentation`, `memory_mb`),
/// and a block each took a fifth of a nested store. While a `SharingScope` lives on a thread
/// (a store being written), the long names made there share one block per text: a block with
/// a reference count in front, which a copy of the name retains. Names made outside a scope
/// own their block, as before; both forms read alike.
class MemberName {
 public:
  /// Long names made on this thread while one lives share their blocks (see above). A store's
  /// writer holds one; scopes nest, the outermost doing the work. Gives its references back
  /// when it ends, so names outlive it only through the values holding them.
  class SharingScope {
   public:
    SharingScope();
    ~SharingScope();
    SharingScope(const SharingScope&) = delete;
    SharingScope& operator=(const SharingScope&) = delete;

   private:
    bool outermost_ = false;
  };

  MemberName() noexcept { bytes_[kTagAt] = kInPlace; }
  MemberName(std::string_view text) { init(text); }
  MemberName(const std::string& text) : MemberName(std::string_view(text)) {}
  MemberName(const char* text) : MemberName(std::string_view(text)) {}
  MemberName(const MemberName& other) {
    if (other.shared()) {
      other.retain();
      std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    } else {
      init(other.view());
    }
  }
  MemberName(MemberName&& other) noexcept {
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    other.bytes_[kTagAt] = kInPlace;
  }
  MemberName& operator=(const MemberName& other) {
    if (this != &other) *this = MemberName(other);
    return *this;
  }
  MemberName& operator=(MemberName&& other) noexcept {
    if (this != &other) {
      release();
      std::memcpy(bytes_, other.bytes_, sizeof bytes_);
      other.bytes_[kTagAt] = kInPlace;
    }
    return *this;
  }
  ~MemberName() { release(); }

  std::string_view view() const noexcept {
    if (!on_heap()) return {bytes_, static_cast<std::size_t>(bytes_[kTagAt] & kLengthBits)};
    const auto* at = reinterpret_cast<const unsigned char*>(heap_block()) + (shared() ? kCountBytes : 0);
    const auto size = static_cast<std::size_t>(leb128::read(at));
    return {reinterpret_cast<const char*>(at), size};
  }
  operator std::string_view() const noexcept { return view(); }
  std::string str() const { return std::string(view()); }
  const char* data() const noexcept { return view().data(); }
  std::size_t size() const noexcept { return view().size(); }
  bool empty() const noexcept { return size() == 0; }

  friend bool operator==(const MemberName& a, const MemberName& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const MemberName& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const MemberName& a, const std::string& b) noexcept { return a.view() == b; }
  friend bool operator==(const MemberName& a, const char* b) noexcept { return a.view() == b; }
  friend auto operator<=>(const MemberName& a, const MemberName& b) noexcept { return a.view() <=> b.view(); }
  friend auto operator<=>(const MemberName& a, std::string_view b) noexcept { return a.view() <=> b; }

 private:
  /// The last byte: kInPlace plus the length of a name held in place; for a name on the heap,
  /// the top byte of its block's address, which is 0 (user-space addresses of the 64-bit
  /// systems we build for lie below 2^48; the constructor checks it).
  static constexpr std::size_t kTagAt = 7;
  static constexpr char kInPlace = static_cast<char>(0x80);
  static constexpr char kLengthBits = 0x0F;
  /// The byte below the tag, also 0 in a heap block's address: kShared marks a shared block.
  static constexpr std::size_t kSharedAt = 6;
  static constexpr char kShared = 1;
  /// A shared block's reference count, in front of its length.
  static constexpr std::size_t kCountBytes = 4;

  bool on_heap() const noexcept { return (bytes_[kTagAt] & kInPlace) == 0; }
  bool shared() const noexcept { return on_heap() && bytes_[kSharedAt] == kShared; }
  char* heap_block() const noexcept {
    std::uint64_t bits;
    std::memcpy(&bits, bytes_, sizeof bits);
    return reinterpret_cast<char*>(static_cast<std::uintptr_t>(bits & ((std::uint64_t{1} << (8 * kSharedAt)) - 1)));
  }
  /// Adds a reference to a shared block.
  void retain() const noexcept;
  /// Gives back a shared block's reference; frees the block with the last.
  void release_shared() noexcept;
  void release() noexcept {
    if (!on_heap()) return;
    if (shared()) return release_shared();
    const std::size_t size = view().size();
    store_heap::deallocate(heap_block(), leb128::size_of(size) + size);
  }
  /// Makes this (unset) name hold `text`: in place, shared while a scope lives, else owned.
  void init(std::string_view text);
  /// Makes this (unset) name hold `text` (longer than the in-place room) in a block it owns.
  void init_owned(std::string_view text);
  /// A shared block for `text` (longer than the in-place room), with one reference.
  static MemberName make_shared(std::string_view text);
  friend struct SharedNames;

  /// Chars in place and the tag, or the address of the heap block (the length, LEB128, then
  /// the chars).
  char bytes_[8];
};

static_assert(sizeof(MemberName) == 8);
static_assert(std::endian::native == std::endian::little, "a heap name's tag is its address's top byte");

namespace data_detail {

/// The sizes of a list's and an object's body (reference count, padding, the DataList or
/// DataObject), checked where the bodies are defined.
inline constexpr std::size_t kListBodySize = 24;
inline constexpr std::size_t kObjectBodySize = 24;

constexpr std::size_t no_tail(std::size_t) noexcept { return 0; }

/// An object with room for up to this many members is searched linearly and keeps no index.
inline constexpr std::size_t kLinearMembers = 8;
/// The slots of the index behind room for `capacity` members: a power of two that the
/// members fill at most three quarters.
constexpr std::size_t index_slot_count(std::size_t capacity) noexcept {
  return std::max<std::size_t>(16, std::bit_ceil((4 * capacity + 2) / 3));
}
/// The bytes of that index: one 32-bit slot each (a member's position + 1, or 0 when free).
constexpr std::size_t object_index_bytes(std::size_t capacity) noexcept {
  return capacity <= kLinearMembers ? 0 : index_slot_count(capacity) * sizeof(std::uint32_t);
}

/// The array behind a list's items or an object's members: a vector in 16 bytes that can also
/// live in room another owner provides. While a container is built the array is a heap block
/// of its own; `DataValue::make_array`, `make_tuple` and `make_object` then put the items in
/// the value's body block, behind the body, so a stored container is one heap block instead of
/// a body block plus an items block. A block of its own keeps `HeadRoom` free bytes in front of
/// the items, so when the items fill it exactly (the builder reserved their number) the body is
/// made in those bytes and nothing moves (`adopt_filled`); otherwise the items move into a new
/// block of the exact size (`settle_into`). An item added to a stored container later moves
/// the array back to a block of its own; the room stays unused until the body dies.
///
/// Behind room for `capacity` items, a block keeps `TailBytes(capacity)` bytes more for its
/// owner (an object's index); what they hold is the owner's to rebuild when the items move.
///
/// Moving steals an array of its own; items in a body's room are moved one by one into a new
/// block instead (the room dies with its body), so a moved-to array never points into a body.
template <class T, std::size_t HeadRoom, std::size_t (*TailBytes)(std::size_t) = no_tail>
class ItemArray {
 public:
  ItemArray() noexcept = default;
  ItemArray(ItemArray&& other) { take(other); }
  ItemArray& operator=(ItemArray&& other) {
    if (this != &other) {
      ItemArray old(std::move(*this));
      take(other);
    }
    return *this;
  }
  ~ItemArray() { destroy(); }

  T* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  /// The owner's bytes behind the room for the items.
  void* tail() const noexcept { return data_ + capacity_; }
  /// A body block's size for `count` items that settle in it.
  static constexpr std::size_t room_bytes(std::size_t count) noexcept { return count * sizeof(T) + TailBytes(count); }

  void reserve(std::size_t n) {
    if (n > capacity_) move_to(n);
  }
  /// Gives back growth room of an array of its own (items in a body's room have none).
  void shrink_to_fit();
  /// `item` must not be one of this array's items (the array may move first): callers take
  /// their item by value.
  T& push_back(T&& item) {
    if (size_ == capacity_) grow();
    T* slot = new (data_ + size_) T(std::move(item));
    ++size_;
    return *slot;
  }
  /// The start of this array's own block when its items fill it exactly (the head room, then
  /// the items), else nullptr.
  void* filled_block() const noexcept {
    return owns_data_ && size_ == capacity_ && size_ > 0 ? block_of(data_) : nullptr;
  }
  /// Makes this empty array hold the items of `from`, whose `filled_block()` now holds this
  /// array in its head room; `from` is left empty.
  void adopt_filled(ItemArray& from) noexcept;
  /// Moves the items of `from` into `room` (space for exactly `from.size()` items, owned by
  /// the caller) and makes this empty array hold them there; `from` is left empty.
  void settle_into(ItemArray& from, void* room) noexcept;

 private:
  void take(ItemArray& other);
  void grow();
  /// Moves the items to a new array of room for `capacity` that this array owns.
  void move_to(std::size_t capacity);
  /// A block of room for `capacity` items behind the head room; the items' address.
  static T* new_block(std::size_t capacity);
  void destroy() noexcept;
  static void* block_of(T* items) noexcept { return reinterpret_cast<char*>(items) - HeadRoom; }
  void forget() noexcept {
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
    owns_data_ = false;
  }

  T* data_ = nullptr;
  std::uint32_t size_ = 0;
  /// Room in `data_`, and whether this array frees it (false while it lies in a body's block).
  std::uint32_t capacity_ : 31 = 0;
  std::uint32_t owns_data_ : 1 = false;
};

}  // namespace data_detail

/// The items of an Array or Tuple, in the calls of a std::vector the code uses. See
/// `data_detail::ItemArray` for where the items lie.
class DataList {
 public:
  using value_type = DataValue;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = DataValue&;
  using const_reference = const DataValue&;
  using iterator = DataValue*;
  using const_iterator = const DataValue*;

  DataList() noexcept = default;
  DataList(DataList&&) = default;
  DataList& operator=(DataList&&) = default;

  std::size_t size() const noexcept { return items_.size(); }
  bool empty() const noexcept { return items_.size() == 0; }

  iterator begin() noexcept { return items_.data(); }
  iterator end() noexcept { return items_.data() + items_.size(); }
  const_iterator begin() const noexcept { return items_.data(); }
  const_iterator end() const noexcept { return items_.data() + items_.size(); }

  DataValue& operator[](std::size_t i) noexcept { return items_.data()[i]; }
  const DataValue& operator[](std::size_t i) const noexcept { return items_.data()[i]; }

  void reserve(std::size_t n) { items_.reserve(n); }
  void push_back(DataValue item) { items_.push_back(std::move(item)); }

 private:
  friend struct DataValueInternals;
  data_detail::ItemArray<DataValue, data_detail::kListBodySize> items_;
};

static_assert(sizeof(DataList) == 16, "a list body's header");

/// The members of an Object: a map from name to value that iterates in insertion order (a
/// replaced value keeps its place). Members lie in one array; an object with few members,
/// the common case, is searched linearly and costs nothing more, while a larger one keeps an
/// open-addressing index of member positions behind the members. Move-only, like the values it
/// holds.
///
/// The array lies where a list's items do (`data_detail::ItemArray`): in a block of its own
/// while the object is built, in the value's body block once it is stored. The index lies in
/// the same block and is rebuilt whenever the members move to another.
class DataObject {
 public:
  struct Member {
    MemberName first;
    DataValue second;
  };

  using iterator = EntryIter<Member>;
  using const_iterator = EntryIter<const Member>;
  using value_type = Member;

  DataObject() noexcept = default;
  DataObject(DataObject&& other) : DataObject(std::move(other), other.members_.data()) {}
  DataObject& operator=(DataObject&& other);

  std::size_t size() const noexcept { return members_.size(); }
  bool empty() const noexcept { return members_.size() == 0; }
  void reserve(std::size_t n);
  void shrink_to_fit();

  iterator begin() noexcept { return iterator(members_.data()); }
  iterator end() noexcept { return iterator(members_.data() + members_.size()); }
  const_iterator begin() const noexcept { return const_iterator(members_.data()); }
  const_iterator end() const noexcept { return const_iterator(members_.data() + members_.size()); }

  iterator find(std::string_view name) noexcept {
    std::size_t at = position(name);
    return at == kNone ? end() : iterator(members_.data() + at);
  }
  const_iterator find(std::string_view name) const noexcept {
    std::size_t at = position(name);
    return at == kNone ? end() : const_iterator(members_.data() + at);
  }
  bool contains(std::string_view name) const noexcept { return position(name) != kNone; }

  /// Adds the member unless its name is present; the flag tells whether it was added.
  std::pair<iterator, bool> insert(Member member);
  /// Adds the member, or replaces the value of the present one in its place.
  std::pair<iterator, bool> insert_or_assign(std::string_view name, DataValue value);
  /// Adds a member without looking for its name first, for a builder that knows the name to
  /// be new or mends the object before anyone reads it: with a name present twice, lookups
  /// find the first.
  void append_unchecked(std::string_view name, DataValue value) { append(Member{MemberName(name), std::move(value)}); }

  /// The members in order.
  std::span<const Member> values_container() const noexcept { return {members_.data(), members_.size()}; }

 private:
  friend struct DataValueInternals;
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  std::size_t position(std::string_view name) const noexcept;
  /// The index's slots, or nullptr when the room is small enough for a linear search.
  std::uint32_t* index_slots() const noexcept {
    if (members_.capacity() <= data_detail::kLinearMembers) return nullptr;
    return static_cast<std::uint32_t*>(members_.tail());
  }
  /// Records the member at `at` in the index.
  void index_member(std::size_t at) noexcept;
  /// Rebuilds the index after the members moved to another block.
  void build_index() noexcept {
    if (std::uint32_t* slots = index_slots()) fill_index(slots);
  }
  void fill_index(std::uint32_t* slots) noexcept;
  /// Takes the members of `other`, which lay at `was`; rebuilds the index if they had to move.
  DataObject(DataObject&& other, const Member* was) : members_(std::move(other.members_)) {
    if (members_.data() != was) build_index();
  }
  /// Adds a member known to be absent.
  Member& append(Member member);

  /// The members, and behind room for more than `kLinearMembers` of them the slots of an
  /// open-addressing index of their positions, in the same block.
  data_detail::ItemArray<Member, data_detail::kObjectBodySize, data_detail::object_index_bytes> members_;
};

static_assert(sizeof(DataObject) == 16, "an object body's header");

namespace data_detail {

/// What ListRef and ObjectRef share: a container held in a body (`Body`), or a view reading
/// its members' entries, and the member count; and an iterator over positions that reads
/// each through the handle's `operator[]`.
template <class Body>
class ContainerRef {
 public:
  template <class Ref>
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using difference_type = std::ptrdiff_t;
    Iterator() = default;
    Iterator(const Ref* ref, std::size_t at) noexcept : ref_(ref), at_(at) {}
    decltype(auto) operator*() const noexcept { return (*ref_)[at_]; }
    Iterator& operator++() noexcept {
      ++at_;
      return *this;
    }
    difference_type operator-(Iterator other) const noexcept {
      return static_cast<difference_type>(at_) - static_cast<difference_type>(other.at_);
    }
    friend bool operator==(Iterator a, Iterator b) noexcept { return a.at_ == b.at_; }

   private:
    const Ref* ref_ = nullptr;
    std::size_t at_ = 0;
  };

  ContainerRef() noexcept = default;
  explicit ContainerRef(const Body* body) noexcept : body_(body), size_(body->size()) {}
  ContainerRef(const ViewCore* core, std::uint32_t table) noexcept
      : core_(core), table_(table), size_(view_size(*core, table)) {}

  explicit operator bool() const noexcept { return body_ != nullptr || core_ != nullptr; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }

 protected:
  const Body* body_ = nullptr;
  const ViewCore* core_ = nullptr;
  std::uint32_t table_ = 0;
  std::size_t size_ = 0;
};

}  // namespace data_detail

/// The items of an Array or a Tuple by value: a list held in a body, or a view reading its
/// members' entries. Cheap to copy; valid while the value it came from holds what it holds.
class ListRef : public data_detail::ContainerRef<DataList> {
 public:
  using ContainerRef::ContainerRef;
  using iterator = Iterator<ListRef>;

  const DataValue& operator[](std::size_t i) const noexcept {
    return body_ != nullptr ? (*body_)[i] : data_detail::view_item(*core_, table_, i);
  }
  iterator begin() const noexcept { return {this, 0}; }
  iterator end() const noexcept { return {this, size_}; }
};

/// One member of an Object, by value: its name and its value.
struct MemberRef {
  std::string_view first;
  const DataValue& second;
};

/// The members of an Object by value, in order: an object held in a body, or a view reading
/// its members' entries. Cheap to copy; valid while the value it came from holds what it holds.
class ObjectRef : public data_detail::ContainerRef<DataObject> {
 public:
  using ContainerRef::ContainerRef;
  using iterator = Iterator<ObjectRef>;

  /// The member at `i`, in order.
  MemberRef member(std::size_t i) const noexcept {
    if (body_ != nullptr) {
      const auto& m = body_->values_container()[i];
      return {m.first.view(), m.second};
    }
    return {data_detail::view_name(*core_, table_, i), data_detail::view_item(*core_, table_, i)};
  }
  MemberRef operator[](std::size_t i) const noexcept { return member(i); }
  /// The value of the member named `name`, or nullptr.
  const DataValue* find(std::string_view name) const {
    if (body_ != nullptr) {
      auto it = body_->find(name);
      return it == body_->end() ? nullptr : &it->second;
    }
    return data_detail::view_find(*core_, table_, name);
  }
  bool contains(std::string_view name) const { return find(name) != nullptr; }
  iterator begin() const noexcept { return {this, 0}; }
  iterator end() const noexcept { return {this, size_}; }
};

namespace data_detail {
extern template class ItemArray<DataValue, kListBodySize>;
extern template class ItemArray<DataObject::Member, kObjectBodySize, object_index_bytes>;
}  // namespace data_detail

/// A deep copy of each value, in order.
DataList data_value_vec_clone(const DataList& items);

}  // namespace zelk
