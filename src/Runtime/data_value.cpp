// Bodies, sharing, copy on write, equality and display of DataValue.
#include "Runtime/data_value.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>

#include "Common/debug_text.h"
#include "Common/number_text.h"
#include "Common/text_hash.h"
#include "Runtime/store_heap.h"

namespace zelk {
namespace data_detail {

// The header every shared body starts with. A value that holds a body owns one reference.
struct Body {
  // The count starts at 1 for the value that creates the body, so with_body stores a fresh pointer
  // without calling retain.
  std::atomic<std::uint32_t> refs{1};
};

// Text kinds: the header, then the bytes in the same allocation (one allocation per text
// instead of a std::string's object plus its heap buffer). The byte count is kept in the
// value's spare bytes beside the body pointer, not here: the 4-byte header keeps a text of
// 20 bytes (a host name, a URL) in a 32-byte heap block where a size field would take 48.
struct TextBody : Body {
  // The bytes have no terminator: the allocation is sizeof(TextBody) plus the text size. A reader
  // must therefore take the length from the value, as text_of does.
  char* chars() noexcept { return reinterpret_cast<char*>(this + 1); }
};

// The items of a stored list, and the members of a stored object, follow the body in the
// same heap block (see ItemArray). The block's size goes back to the store heap with it, and
// the items may have moved out of the room since (a stored container written to), so the
// body keeps the number of items its room was made for.
struct ContainerBody : Body {
  std::uint32_t room_items = 0;
};

struct ListBody : ContainerBody {
  DataList items;
  void* room() noexcept { return this + 1; }
};
// A filled item block leaves kListBodySize bytes free ahead of its items, and new_container_body
// builds the body there. A body of another size would overlap the items or leave a gap before
// them, and room() would point at the wrong place.
static_assert(sizeof(ListBody) == kListBodySize);
static_assert(alignof(ListBody) >= alignof(DataValue) && kListBodySize % alignof(DataValue) == 0);

struct ObjectBody : ContainerBody {
  DataObject members;
  void* room() noexcept { return this + 1; }
};
// The same rule as for ListBody: the body must fill the head of a member block exactly, so that
// the first member starts where room() points.
static_assert(sizeof(ObjectBody) == kObjectBodySize);
static_assert(alignof(ObjectBody) >= alignof(DataObject::Member) && kObjectBodySize % alignof(DataObject::Member) == 0);

struct EnumBody : Body {
  explicit EnumBody(DataEnum v) : value(std::move(v)) {}
  DataEnum value;
};

}  // namespace data_detail

using data_detail::Body;
using data_detail::EnumBody;
using data_detail::ListBody;
using data_detail::ObjectBody;
using data_detail::TextBody;

namespace {

bool is_list_kind(DataKind k) { return k == DataKind::Array || k == DataKind::Tuple; }
// A range test, so Array, Object and Tuple must stay next to each other in DataKind, with Array
// first and Tuple last.
bool is_container_kind(DataKind k) { return k >= DataKind::Array && k <= DataKind::Tuple; }

// Returns a body holding one reference. The length is not recorded in it, so the caller must keep
// the length for reading and for free_text_body.
TextBody* new_text_body(std::string_view text) {
  void* mem = store_heap::allocate(sizeof(TextBody) + text.size());
  auto* body = new (mem) TextBody;
  if (!text.empty()) std::memcpy(body->chars(), text.data(), text.size());
  return body;
}

// Frees the body of a text of `size` bytes.
void free_text_body(TextBody* body, std::size_t size) {
  // The size given back must equal the one new_text_body asked for, so `size` has to be the exact
  // text length.
  body->~TextBody();
  store_heap::deallocate(static_cast<void*>(body), sizeof(TextBody) + size);
}

}  // namespace

// Everything that touches the raw handle fields.
struct DataValueInternals {
  struct Dead {
    DataKind kind;
    Body* body;
  };

  // The container bodies left to free, last in first out. Most values nest a few levels, so
  // the first ones lie in place and a heap array is made only past them (freeing a small
  // value then allocates nothing).
  class DeadStack {
   public:
    // Entries spill to the vector only while all 32 places are taken, and pop drains the vector
    // first. So whenever spilled_ holds something the array is full, which is why empty() can look
    // at in_place_size_ alone.
    void push(Dead d) {
      if (in_place_size_ < kInPlace) {
        in_place_[in_place_size_++] = d;
      } else {
        spilled_.push_back(d);
      }
    }
    bool empty() const noexcept { return in_place_size_ == 0; }
    Dead pop() {
      if (!spilled_.empty()) {
        const Dead d = spilled_.back();
        spilled_.pop_back();
        return d;
      }
      return in_place_[--in_place_size_];
    }

   private:
    static constexpr std::size_t kInPlace = 32;
    Dead in_place_[kInPlace];
    std::size_t in_place_size_ = 0;
    std::vector<Dead> spilled_;
  };

  static Body* body(const DataValue& v) { return v.payload<Body*>(); }
  static TextBody* text(const DataValue& v) { return static_cast<TextBody*>(body(v)); }
  static ListBody* list(const DataValue& v) { return static_cast<ListBody*>(body(v)); }
  static ObjectBody* object(const DataValue& v) { return static_cast<ObjectBody*>(body(v)); }
  static EnumBody* enumb(const DataValue& v) { return static_cast<EnumBody*>(body(v)); }

  // One heap block: the body, then the items. A block the items fill exactly becomes the
  // body; otherwise the items move to a new block of the exact size.
  template <class B, class A>
  static B* new_container_body(A& items) {
    // The count is read first because both branches below leave `items` without its contents. It
    // later gives free_container_body the size of the block.
    const auto room_items = static_cast<std::uint32_t>(items.size());
    B* body;
    if (void* block = items.filled_block()) {
      // The body is constructed in the unused head of the block, ahead of the items, so they stay
      // at their addresses and none is moved.
      body = new (block) B;
      container_items(*body).adopt_filled(items);
    } else {
      body = new (store_heap::allocate(block_bytes<B>(room_items))) B;
      // The items are moved into the room right behind the new body, and settle_into frees the
      // block they came from if they owned one.
      container_items(*body).settle_into(items, body->room());
    }
    body->room_items = room_items;
    return body;
  }
  // The block of a container body with room for `room_items` items: the same whether it
  // was made for the body or was the items' own block, filled (its head room is the body).
  template <class B>
  static std::size_t block_bytes(std::size_t room_items) {
    // Asks the item array type for its room size, so that for an object the bytes of the name
    // index behind the members are counted too.
    return sizeof(B) + std::remove_reference_t<decltype(container_items(std::declval<B&>()))>::room_bytes(room_items);
  }
  // Frees a container body and the room behind it.
  template <class B>
  static void free_container_body(B* body) {
    // The size is worked out before the destructor runs, since room_items is part of the body. The
    // destructor destroys the items still in the room, or frees the separate block they have moved
    // to, but leaves the room's own memory to the deallocate call.
    const std::size_t bytes = block_bytes<B>(body->room_items);
    body->~B();
    store_heap::deallocate(static_cast<void*>(body), bytes);
  }
  // These two overloads let the templates above treat lists and objects alike.
  static auto& container_items(ListBody& body) { return body.items.items_; }
  static auto& container_items(ObjectBody& body) { return body.members.members_; }

  static ListBody* new_list_body(DataList items) { return new_container_body<ListBody>(items.items_); }
  static ObjectBody* new_object_body(DataObject members) {
    // The name index lies in the same block as the members. If the block became the body, the
    // index came along and still fits; if the members moved to a new block, its index has to be
    // built. Comparing addresses tells the two apart because the new block is allocated while the
    // old one still exists.
    const DataObject::Member* was = members.members_.data();
    auto* body = new_container_body<ObjectBody>(members.members_);
    if (body->members.members_.data() != was) body->members.build_index();
    return body;
  }

  // Takes over the caller's reference to `body`; the count is not raised.
  static DataValue with_body(DataKind kind, Body* body) {
    DataValue v;
    v.kind_ = kind;
    v.set_payload(body);
    return v;
  }

  template <class T>
  static DataValue scalar(DataKind kind, T payload) noexcept {
    DataValue v;
    v.kind_ = kind;
    v.set_payload(payload);
    return v;
  }

  // The size is stored plus one, so that 0 can mean "not held in place". The text "abc" stores 4
  // and an empty text stores 1. The caller must have checked that the text fits, as make_text
  // does.
  static DataValue inline_text(DataKind kind, std::string_view text) noexcept {
    DataValue v;
    v.kind_ = kind;
    v.inline_size_ = static_cast<std::uint8_t>(text.size() + 1);
    if (!text.empty()) std::memcpy(v.raw_, text.data(), text.size());
    return v;
  }

  // A body text: its length goes in the bytes before the body pointer, low byte first.
  static DataValue body_text(DataKind kind, std::string_view text) {
    // The length has only the kPayloadAt bytes before the pointer to live in, so a longer text is
    // refused before anything is allocated.
    if (text.size() > DataValue::kMaxBodyText) throw std::length_error("text too long for a DataValue");
    DataValue v = with_body(kind, new_text_body(text));
    std::size_t n = text.size();
    // A length of 300 (0x12C) is written as 0x2C, then 0x01, then zeros. body_text_size reads the
    // bytes from the last to the first and gets 300 back.
    for (std::size_t i = 0; i < DataValue::kPayloadAt; ++i, n >>= 8) v.raw_[i] = static_cast<char>(n & 0xFF);
    return v;
  }

  // The view points into `v` itself for a text held in place, so it is good only while that value
  // stays where it is and unchanged. For a body text it points into the body and needs some
  // reference to keep that body alive.
  static std::string_view text_of(const DataValue& v) noexcept {
    if (v.inline_size_ != 0) return {v.raw_, static_cast<std::size_t>(v.inline_size_ - 1)};
    return {text(v)->chars(), body_text_size(v)};
  }
  static std::size_t body_text_size(const DataValue& v) noexcept {
    std::size_t n = 0;
    for (std::size_t i = DataValue::kPayloadAt; i-- > 0;) n = (n << 8) | static_cast<unsigned char>(v.raw_[i]);
    return n;
  }

  // Drops a child's reference without running its destructor's release; a body that dies
  // here is freed at once when flat, or queued when it holds values of its own.
  static void take_child(DataValue& child, DeadStack& work) {
    // A view has no counted body here; one that owns its source lets go of it through
    // release_view, and other values need nothing.
    if (!child.has_body()) {
      if (child.is_owned_view()) child.release_view();
      return;
    }
    DataKind kind = child.kind_;
    Body* b = body(child);
    // Marking the child Null first makes its own destructor, run when the parent's items are
    // destroyed, find nothing to release. The raw bytes are untouched, so body_text_size can still
    // read the length below.
    child.kind_ = DataKind::Null;
    // Another value still holds the body, so it must stay. The acquire-release order makes what
    // other holders did to the body visible to the thread that drops the last reference and frees
    // it.
    if (b->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    if (is_container_kind(kind)) {
      work.push({kind, b});
    } else {
      free_flat(kind, b, body_text_size(child));
    }
  }

  // `text_size`: the text's length, for a text kind.
  static void free_flat(DataKind kind, Body* body, std::size_t text_size) {
    // An Enum body comes from plain new in make_enum, while text bodies come from the store heap,
    // so each has to go back the way it came.
    if (kind == DataKind::Enum) {
      delete static_cast<EnumBody*>(body);
    } else {
      free_text_body(static_cast<TextBody*>(body), text_size);
    }
  }

  // Frees a body whose last reference is gone. Children are detached before their parent is
  // deleted, so every delete meets only Null children and nothing recurses.
  static void free_dead(DataKind kind, Body* body, std::size_t text_size) {
    // Flat bodies hold no values, so they skip the work stack. For containers the loop frees one
    // body per turn. Take a list holding a list holding a long text, each with one owner: the
    // outer list queues the inner one and is freed, then the inner list is popped, its text is
    // freed at once, and the stack is empty. Native stack use thus stays the same however deep the
    // nesting is.
    if (!is_container_kind(kind)) {
      free_flat(kind, body, text_size);
      return;
    }
    DeadStack work;
    Dead cur{kind, body};
    for (;;) {
      if (is_list_kind(cur.kind)) {
        auto* lb = static_cast<ListBody*>(cur.body);
        // take_child leaves each item Null or with nothing more to release, so the list body can
        // then be freed without running into its children.
        for (DataValue& item : lb->items) take_child(item, work);
        free_container_body(lb);
      } else {
        auto* ob = static_cast<ObjectBody*>(cur.body);
        for (auto it = ob->members.begin(); it != ob->members.end(); ++it) take_child(it.value(), work);
        free_container_body(ob);
      }
      if (work.empty()) break;
      cur = work.pop();
    }
  }

  static void release(DataValue& v) {
    if (!v.has_body()) return;
    // The body and kind are saved before the value is set to Null, because free_dead needs both.
    // The text length can still be read from the raw bytes afterwards. For a container or Enum
    // that number has no meaning and is not used.
    Body* b = body(v);
    DataKind kind = v.kind_;
    v.kind_ = DataKind::Null;
    if (b->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) free_dead(kind, b, body_text_size(v));
  }

  static void retain(const DataValue& v) {
    // Relaxed order is enough, since the caller already holds a reference and the body cannot die
    // while the count is raised.
    if (v.has_body()) body(v)->refs.fetch_add(1, std::memory_order_relaxed);
  }

  // A count of 1 means this value is the only holder, so the mutable_ methods may write in place.
  // The acquire load pairs with the decrement in release, so that a holder that has just let go is
  // finished with the body before it is written to. Only valid for a value that has a body.
  static bool shared(const DataValue& v) { return body(v)->refs.load(std::memory_order_acquire) != 1; }
};

using In = DataValueInternals;

std::string_view data_kind_name(DataKind kind) {
  switch (kind) {
    case DataKind::Null: return "Null";
    case DataKind::Bool: return "Bool";
    case DataKind::Int: return "Int";
    case DataKind::Long: return "Long";
    case DataKind::Float: return "Float";
    case DataKind::Double: return "Double";
    case DataKind::String: return "String";
    case DataKind::Date: return "Date";
    case DataKind::Timestamp: return "Timestamp";
    case DataKind::HexColor: return "HexColor";
    case DataKind::Blob: return "Blob";
    case DataKind::Regex: return "Regex";
    case DataKind::Array: return "Array";
    case DataKind::Object: return "Object";
    case DataKind::Tuple: return "Tuple";
    case DataKind::Enum: return "Enum";
  }
  // Reached only by a number that is none of the enumerators.
  return "Null";
}

void DataValue::release_body() noexcept { In::release(*this); }
void DataValue::retain_body() const noexcept { In::retain(*this); }

DataValue DataValue::make_bool(bool v) noexcept { return In::scalar(DataKind::Bool, v); }
DataValue DataValue::make_int(std::int32_t v) noexcept { return In::scalar(DataKind::Int, v); }
DataValue DataValue::make_long(std::int64_t v) noexcept { return In::scalar(DataKind::Long, v); }
DataValue DataValue::make_float(float v) noexcept { return In::scalar(DataKind::Float, v); }
DataValue DataValue::make_double(double v) noexcept { return In::scalar(DataKind::Double, v); }
DataValue DataValue::make_text(DataKind kind, std::string_view text) {
  // The text kinds must stay consecutive in DataKind, from String to Regex, for this test to hold.
  assert(kind >= DataKind::String && kind <= DataKind::Regex);
  // Up to kInlineText bytes are kept in the value itself with no allocation; a longer text gets a
  // shared body.
  if (text.size() <= kInlineText) return In::inline_text(kind, text);
  return In::body_text(kind, text);
}
DataValue DataValue::make_string(std::string_view text) { return make_text(DataKind::String, text); }
DataValue DataValue::make_date(std::string_view text) { return make_text(DataKind::Date, text); }
DataValue DataValue::make_timestamp(std::string_view text) { return make_text(DataKind::Timestamp, text); }
DataValue DataValue::make_hex_color(std::string_view text) { return make_text(DataKind::HexColor, text); }
DataValue DataValue::make_blob(std::string_view text) { return make_text(DataKind::Blob, text); }
DataValue DataValue::make_regex(std::string_view text) { return make_text(DataKind::Regex, text); }
DataValue DataValue::make_array(DataList items) {
  return In::with_body(DataKind::Array, In::new_list_body(std::move(items)));
}
DataValue DataValue::make_group_array(DataList items) {
  DataValue v = make_array(std::move(items));
  // The mark sits in the value's raw bytes, not in the body, so whoever builds a new body for the
  // value must carry it over, as mutable_list does. Neither equality nor display looks at it.
  v.raw_[kGroupMarkAt] = 1;
  return v;
}
DataValue DataValue::make_tuple(DataList items) {
  return In::with_body(DataKind::Tuple, In::new_list_body(std::move(items)));
}
DataValue DataValue::make_object(DataObject members) {
  return In::with_body(DataKind::Object, In::new_object_body(std::move(members)));
}
DataValue DataValue::make_enum(std::string enum_name, std::string field_name, std::int32_t value) {
  return In::with_body(DataKind::Enum, new EnumBody(DataEnum{std::move(enum_name), std::move(field_name), value}));
}

// This reader and the numeric ones below match the exact kind and convert nothing: an Int of 5
// gives nullopt from as_long and as_double.
std::optional<bool> DataValue::as_bool() const noexcept {
  if (kind_ != DataKind::Bool) return std::nullopt;
  return payload<bool>();
}
std::optional<std::int32_t> DataValue::as_int() const noexcept {
  if (kind_ != DataKind::Int) return std::nullopt;
  return payload<std::int32_t>();
}
std::optional<std::int64_t> DataValue::as_long() const noexcept {
  if (kind_ != DataKind::Long) return std::nullopt;
  return payload<std::int64_t>();
}
std::optional<float> DataValue::as_float() const noexcept {
  if (kind_ != DataKind::Float) return std::nullopt;
  return payload<float>();
}
std::optional<double> DataValue::as_double() const noexcept {
  if (kind_ != DataKind::Double) return std::nullopt;
  return payload<double>();
}
std::optional<std::string_view> DataValue::as_text() const noexcept {
  if (!is_text()) return std::nullopt;
  return In::text_of(*this);
}
const DataList* DataValue::as_array() const noexcept {
  // A view has no ListBody, so null is returned for it although the kind is Array. Code that must
  // also accept views should go through list_ref.
  return kind_ == DataKind::Array && !is_view() ? &In::list(*this)->items : nullptr;
}
const DataList* DataValue::as_tuple() const noexcept {
  return kind_ == DataKind::Tuple ? &In::list(*this)->items : nullptr;
}
const DataList* DataValue::as_list() const noexcept {
  return is_list_kind(kind_) && !is_view() ? &In::list(*this)->items : nullptr;
}
const DataObject* DataValue::as_object() const noexcept {
  return kind_ == DataKind::Object && !is_view() ? &In::object(*this)->members : nullptr;
}
const DataEnum* DataValue::as_enum() const noexcept {
  return kind_ == DataKind::Enum ? &In::enumb(*this)->value : nullptr;
}

// Reads a list in either form, a stored body or a view. Another kind gives an empty reference.
// Nothing is copied or retained, so the result must not outlive what it reads from.
ListRef DataValue::list_ref() const noexcept {
  if (!is_list_kind(kind_)) return {};
  if (is_view()) return {view_core(), view_table()};
  return ListRef(&In::list(*this)->items);
}
ListRef DataValue::array_ref() const noexcept { return kind_ == DataKind::Array ? list_ref() : ListRef(); }
ObjectRef DataValue::object_ref() const noexcept {
  if (kind_ != DataKind::Object) return {};
  if (is_view()) return {view_core(), view_table()};
  return ObjectRef(&In::object(*this)->members);
}

// Makes this value the sole holder of a stored list before handing out its items. A view is turned
// into a stored array, a shared body is replaced by a copy, and an unshared body is returned as it
// is. Other holders keep the old contents. Sharing is checked only here, so the pointer must not
// be written through once the value has been copied again.
DataList* DataValue::mutable_list() {
  if (!is_list_kind(kind_)) return nullptr;
  if (is_view()) {
    const ListRef view = list_ref();
    DataList items;
    items.reserve(view.size());
    // The items are cloned, and the group mark read, before the assignment to *this lets go of the
    // view they come from.
    for (const DataValue& item : view) items.push_back(item.clone());
    const bool group = written_as_group();
    *this = group ? make_group_array(std::move(items)) : make_array(std::move(items));
  } else if (In::shared(*this)) {
    // The new body is complete before *this changes, so an allocation that throws leaves the value
    // as it was. Assigning the copy then drops this value's reference to the shared body.
    DataValue copy = In::with_body(kind_, In::new_list_body(data_value_vec_clone(In::list(*this)->items)));
    copy.raw_[kGroupMarkAt] = raw_[kGroupMarkAt];
    *this = std::move(copy);
  }
  return &In::list(*this)->items;
}

// The counterpart of mutable_list for objects: the result belongs to this value alone, and members
// keep their order. Null means the value is not an object.
DataObject* DataValue::mutable_object() {
  if (kind_ != DataKind::Object) return nullptr;
  if (is_view()) {
    const ObjectRef view = object_ref();
    DataObject members;
    members.reserve(view.size());
    // The names come from an object that already exists, so they are appended without a search for
    // each one.
    for (const auto& [name, value] : view) members.append_unchecked(name, value.clone());
    *this = make_object(std::move(members));
  } else if (In::shared(*this)) {
    const DataObject& src = In::object(*this)->members;
    DataObject members;
    members.reserve(src.size());
    for (const auto& [key, value] : src) members.insert({key, value.clone()});
    *this = make_object(std::move(members));
  }
  return &In::object(*this)->members;
}

// A cheap test of identity that never walks into a container. A true result means the values are
// equal, but false does not mean they differ: two lists with equal items in separate bodies give
// false, and operator== then compares them in full.
bool DataValue::same_as(const DataValue& other) const noexcept {
  if (kind_ != other.kind_) return false;
  switch (kind_) {
    case DataKind::Null: return true;
    case DataKind::Bool: return payload<bool>() == other.payload<bool>();
    case DataKind::Int: return payload<std::int32_t>() == other.payload<std::int32_t>();
    case DataKind::Long: return payload<std::int64_t>() == other.payload<std::int64_t>();
    // Compares the bits, so a NaN is the same as itself, while 0.0 and -0.0 are not the same here.
    case DataKind::Float: return std::memcmp(raw_ + kPayloadAt, other.raw_ + kPayloadAt, sizeof(float)) == 0;
    case DataKind::Double: return std::memcmp(raw_ + kPayloadAt, other.raw_ + kPayloadAt, sizeof(double)) == 0;
    default:
      if (is_view() || other.is_view()) {
        return is_view() && other.is_view() && view_core() == other.view_core() && view_table() == other.view_table();
      }
      // At least one side is a text held in place. If the other has a body, its inline size is 0
      // and the sizes already differ.
      if (inline_size_ != 0 || other.inline_size_ != 0) {
        return inline_size_ == other.inline_size_ && In::text_of(*this) == In::text_of(other);
      }
      return In::body(*this) == In::body(other);
  }
}

DataList data_value_vec_clone(const DataList& items) {
  DataList copy;
  copy.reserve(items.size());
  for (const DataValue& item : items) copy.push_back(item.clone());
  return copy;
}

// ---------------------------------------------------------------------------------------
// Member names

namespace {
// A heap block for a member name: `prefix` bytes for the owner, then the text behind its
// length. Its address must leave the name's top two bytes free (see MemberName).
char* name_block(std::string_view text, std::size_t prefix) {
  // The length is written in LEB128, seven bits to a byte, so a name under 128 bytes spends one
  // byte on it and a name of 300 bytes spends two.
  const std::size_t length_bytes = leb128::size_of(text.size());
  const std::size_t bytes = prefix + length_bytes + text.size();
  auto* block = static_cast<char*>(store_heap::allocate(bytes));
  // The block is given back before the throw, since no name owns it yet.
  if (reinterpret_cast<std::uintptr_t>(block) >> 48 != 0) {
    store_heap::deallocate(block, bytes);
    throw std::length_error("member name beyond the addresses a name holds");
  }
  leb128::write(reinterpret_cast<unsigned char*>(block + prefix), text.size());
  std::memcpy(block + prefix + length_bytes, text.data(), text.size());
  return block;
}
}  // namespace

// The names a scope shares: an open-addressing table from text to a name holding one
// reference to its block. It stops taking names at kMaxShared, which keeps a document of
// many distinct long names (every key of a large map) from holding a table as large as its
// names: past it, names own their blocks as they do outside a scope.
struct SharedNames {
  static constexpr std::size_t kMaxShared = 4096;
  struct Slot {
    // Kept so that grow can place the slot again without hashing the text, and so that most
    // unequal names are told apart without comparing bytes.
    std::size_t hash = 0;
    MemberName name;
  };
  std::vector<Slot> slots;
  std::size_t count = 0;

  MemberName get(std::string_view text) {
    // The slot count starts at 64 and doubles, so it stays a power of two and `hash & mask` picks
    // a slot.
    if (slots.empty()) slots.resize(64);
    const std::size_t hash = text_hash(text);
    std::size_t mask = slots.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      Slot& slot = slots[at];
      // An empty name marks a free slot. This works because init sends only texts too long to be
      // held in place, which are never empty.
      if (slot.name.empty()) {
        // The limit is checked only on reaching a free slot, so names already in the table are
        // still found and shared once it is full.
        if (count == kMaxShared) break;
        slot.hash = hash;
        slot.name = MemberName::make_shared(text);
        // The copy is made before grow, which moves the slots to another array and would leave
        // `slot` dangling.
        MemberName copy(slot.name);
        // Keeps the table at most half full, so every probe meets a free slot. With 64 slots the
        // 33rd name makes 66 > 64 and doubles them to 128. At the limit of 4096 names the table
        // has 8192 slots and grows no further.
        if (++count * 2 > slots.size()) grow();
        return copy;
      }
      if (slot.hash == hash && slot.name.view() == text) return MemberName(slot.name);
    }
    MemberName owned;
    owned.init_owned(text);
    return owned;
  }
  void grow() {
    std::vector<Slot> old(2 * slots.size());
    old.swap(slots);
    const std::size_t mask = slots.size() - 1;
    for (Slot& slot : old) {
      if (slot.name.empty()) continue;
      // Names in the old table are distinct, so it is enough to look for a free slot; no texts are
      // compared.
      std::size_t at = slot.hash & mask;
      while (!slots[at].name.empty()) at = (at + 1) & mask;
      slots[at] = std::move(slot);
    }
  }
};

namespace {
// Null outside a scope. Each thread has its own table, so the table itself needs no lock; the
// blocks are counted atomically because the names may go to other threads.
thread_local SharedNames* t_shared_names = nullptr;
}

MemberName::SharingScope::SharingScope() {
  // An inner scope joins the table of the outer one and leaves outermost_ alone, so only the scope
  // that made the table deletes it.
  if (t_shared_names != nullptr) return;
  t_shared_names = new SharedNames();
  outermost_ = true;
}

MemberName::SharingScope::~SharingScope() {
  if (!outermost_) return;
  // Only the table's own references go here. A name still in use holds its own reference and keeps
  // its block.
  delete t_shared_names;
  t_shared_names = nullptr;
}

void MemberName::init(std::string_view text) {
  // Short names lie in bytes_, with the tag and the length together in the last byte used, at
  // kTagAt. They need no block, so they bypass the shared table.
  if (text.size() <= kTagAt) {
    if (!text.empty()) std::memcpy(bytes_, text.data(), text.size());
    bytes_[kTagAt] = static_cast<char>(kInPlace | static_cast<char>(text.size()));
    return;
  }
  if (t_shared_names != nullptr) {
    MemberName got = t_shared_names->get(text);
    std::memcpy(bytes_, got.bytes_, sizeof bytes_);
    got.bytes_[kTagAt] = kInPlace;  // this name holds its reference now
    return;
  }
  init_owned(text);
}

void MemberName::init_owned(std::string_view text) {
  // No prefix, since a block with a single owner needs no count.
  char* block = name_block(text, 0);
  std::memcpy(bytes_, &block, sizeof block);
}

MemberName MemberName::make_shared(std::string_view text) {
  char* block = name_block(text, kCountBytes);
  // The count takes the first kCountBytes of the block, where retain and release_shared look for
  // it.
  new (block) std::atomic<std::uint32_t>(1);
  MemberName name;
  std::memcpy(name.bytes_, &block, sizeof block);
  // Set after the address is copied in, because the copy would overwrite it. name_block has made
  // sure that the address leaves this byte free.
  name.bytes_[kSharedAt] = kShared;
  return name;
}

void MemberName::retain() const noexcept {
  reinterpret_cast<std::atomic<std::uint32_t>*>(heap_block())->fetch_add(1, std::memory_order_relaxed);
}

void MemberName::release_shared() noexcept {
  char* block = heap_block();
  if (reinterpret_cast<std::atomic<std::uint32_t>*>(block)->fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  // The length is read from the block before it is freed. The size must add up to what name_block
  // allocated: the count, the encoded length and the text.
  const std::size_t size = view().size();
  store_heap::deallocate(block, kCountBytes + leb128::size_of(size) + size);
}

// ---------------------------------------------------------------------------------------
// Item arrays

namespace data_detail {

template <class T, std::size_t H, std::size_t (*Tail)(std::size_t)>
void ItemArray<T, H, Tail>::take(ItemArray& other) {
  if (other.owns_data_ || other.size_ == 0) {
    data_ = other.data_;
    size_ = other.size_;
    capacity_ = other.capacity_;
    owns_data_ = other.owns_data_;
  } else {
    // The items lie in a body's room, which dies with the body.
    T* fresh = new_block(other.size_);
    std::uninitialized_move_n(other.data_, other.size_, fresh);
    std::destroy_n(other.data_, other.size_);
    data_ = fresh;
    size_ = other.size_;
    capacity_ = other.size_;
    owns_data_ = true;
  }
  other.forget();
}

template <class T, std::size_t H, std::size_t (*Tail)(std::size_t)>
void ItemArray<T, H, Tail>::destroy() noexcept {
  std::destroy_n(data_, size_);
  // Items that lie in a body's room are destroyed here, but their memory is left to the body,
  // which frees it as part of its own block.
  if (owns_data_) store_heap::deallocate(block_of(data_), H + room_bytes(capacity_));
}

template <class T, std::size_t H, std::size_t (*Tail)(std::size_t)>
T* ItemArray<T, H, Tail>::new_block(std::size_t capacity) {
  // The capacity shares its word with the ownership flag.
  if (capacity >= (std::size_t{1} << 31)) throw std::length_error("too many items in a data list or object");
  return reinterpret_cast<T*>(static_cast<char*>(store_heap::allocate(H + room_bytes(capacity))) + H);
}

template <class T, std::size_t H, std::size_t (*Tail)(std::size_t)>
void ItemArray<T, H, Tail>::move_to(std::size_t capacity) {
  // The new block is allocated before anything changes, so a throw leaves the array intact. The
  // old block is still held at this point, so the address always changes, and DataObject relies on
  // that to notice that its index must be rebuilt.
  T* fresh = new_block(capacity);
  std::uninitialized_move_n(data_, size_, fresh);
  destroy();
  data_ = fresh;
  capacity_ = static_cast<std::uint32_t>(capacity);
  owns_data_ = true;
}

template <class T, std::size_t H, std::size_t (*Tail)(std::size_t)>
void ItemArray<T, H, Tail>::grow() {
  // From a capacity of 0 this gives 4, then 8, then 16. A stored list of 3 items has a room of
  // exactly 3, so its first growth moves them to a block for 6.
  move_to(std::max<std::size_t>(4, std::size_t{capacity_} * 2));
}

template <class T, std::size_t H, std::size_t (*Tail)(std::size_t)>
void ItemArray<T, H, Tail>::shrink_to_fit() {
  // Items in a body's room are left alone, since that room cannot be given back separately from
  // the body.
  if (!owns_data_ || capacity_ == size_) return;
  if (size_ == 0) {
    store_heap::deallocate(block_of(data_), H + room_bytes(capacity_));
    forget();
  } else {
    move_to(size_);
  }
}

template <class T, std::size_t H, std::size_t (*Tail)(std::size_t)>
void ItemArray<T, H, Tail>::adopt_filled(ItemArray& from) noexcept {
  data_ = from.data_;
  size_ = from.size_;
  capacity_ = from.size_;
  // The block now belongs to the body built in its head, so the array must not free it.
  owns_data_ = false;
  from.forget();
}

template <class T, std::size_t H, std::size_t (*Tail)(std::size_t)>
void ItemArray<T, H, Tail>::settle_into(ItemArray& from, void* room) noexcept {
  auto* target = static_cast<T*>(room);
  std::uninitialized_move_n(from.data_, from.size_, target);
  // Destroys the moved-from items and frees their block if `from` owned it. size_ is still valid
  // for the lines below, until forget() clears it.
  from.destroy();
  data_ = target;
  size_ = from.size_;
  capacity_ = from.size_;
  owns_data_ = false;
  from.forget();
}

// The member templates are defined in this source file, so the two item types in use are
// instantiated here. Each head size is the one the assertions on the body types check, and objects
// add the index as a tail.
template class ItemArray<DataValue, kListBodySize>;
template class ItemArray<DataObject::Member, kObjectBodySize, object_index_bytes>;

}  // namespace data_detail

// ---------------------------------------------------------------------------------------
// Object members

namespace {

// Whether `member` is named `name`. The length and the first byte settle most mismatches
// without a call to memcmp: every member a table or object literal adds is first looked for
// among the members before it.
bool named(const MemberName& member, std::string_view name) noexcept {
  const std::string_view have = member.view();
  if (have.size() != name.size()) return false;
  return name.empty() || (have[0] == name[0] && std::memcmp(have.data(), name.data(), name.size()) == 0);
}

}  // namespace

DataObject& DataObject::operator=(DataObject&& other) {
  if (this == &other) return *this;
  // `other` may live inside one of this object's members: take it over first and release
  // the old members afterwards.
  DataObject old(std::move(*this));
  // The index moves along with a block that is taken over whole. It is rebuilt only if the members
  // had to be moved out of a body's room into a fresh block.
  const Member* was = other.members_.data();
  members_ = std::move(other.members_);
  if (members_.data() != was) build_index();
  return *this;
}

void DataObject::reserve(std::size_t n) {
  // The index is sized by the capacity, so a larger block needs a new index even when the members
  // are the same.
  if (n <= members_.capacity()) return;
  members_.reserve(n);
  build_index();
}

void DataObject::shrink_to_fit() {
  const Member* was = members_.data();
  members_.shrink_to_fit();
  if (members_.data() != was) build_index();
}

std::size_t DataObject::position(std::string_view name) const noexcept {
  const Member* data = members_.data();
  const std::uint32_t* slots = index_slots();
  // Without an index the members are scanned from the front.
  if (slots == nullptr) {
    for (std::size_t i = 0; i < members_.size(); ++i) {
      if (named(data[i].first, name)) return i;
    }
    return kNone;
  }
  // Slots hold a position plus one, so that 0 can mean free: the member at position 0 is stored as
  // 1. The probe stops only at a match or a free slot, so the index must always have a free slot
  // left.
  const std::size_t mask = data_detail::index_slot_count(members_.capacity()) - 1;
  for (std::size_t s = text_hash(name) & mask;; s = (s + 1) & mask) {
    if (slots[s] == 0) return kNone;
    if (data[slots[s] - 1].first == name) return slots[s] - 1;
  }
}

// Enters the member at `at` without looking for an equal name; callers that need unique names must
// check with position first.
void DataObject::index_member(std::size_t at) noexcept {
  std::uint32_t* slots = index_slots();
  if (slots == nullptr) return;
  const std::size_t mask = data_detail::index_slot_count(members_.capacity()) - 1;
  std::size_t s = text_hash(members_.data()[at].first) & mask;
  while (slots[s] != 0) s = (s + 1) & mask;
  slots[s] = static_cast<std::uint32_t>(at + 1);
}

void DataObject::fill_index(std::uint32_t* slots) noexcept {
  // The old contents mean nothing after a move, and a leftover number would point at the wrong
  // member. Members are then entered in order, so the probe meets the earlier of two equal names
  // first, just as the plain scan does.
  std::memset(slots, 0, data_detail::object_index_bytes(members_.capacity()));
  for (std::size_t i = 0; i < members_.size(); ++i) index_member(i);
}

// Does not look for an existing member of the same name; insert and insert_or_assign do that
// before they call it.
DataObject::Member& DataObject::append(Member member) {
  const Member* was = members_.data();
  Member& added = members_.push_back(std::move(member));
  // Growth moves the members to a block of another capacity, whose index has to be filled from
  // scratch. Otherwise only the new member is entered.
  if (members_.data() != was) {
    build_index();
  } else {
    index_member(members_.size() - 1);
  }
  return added;
}

std::pair<DataObject::iterator, bool> DataObject::insert(Member member) {
  std::size_t at = position(member.first);
  // The existing member keeps its value and the one passed in is dropped, unlike in
  // insert_or_assign.
  if (at != kNone) return {iterator(members_.data() + at), false};
  return {iterator(&append(std::move(member))), true};
}

std::pair<DataObject::iterator, bool> DataObject::insert_or_assign(std::string_view name, DataValue value) {
  std::size_t at = position(name);
  if (at != kNone) {
    // The value is replaced in place. Name and position stay the same, so the index needs no
    // change.
    members_.data()[at].second = std::move(value);
    return {iterator(members_.data() + at), false};
  }
  return {iterator(&append(Member{MemberName(name), std::move(value)})), true};
}

// ---------------------------------------------------------------------------------------
// Equality

namespace {

template <class F>
bool same_number(F a, F b) {
  return a == b || (std::isnan(a) && std::isnan(b));
}

}  // namespace

bool operator==(const DataValue& a, const DataValue& b) {
  // Pairs still to be compared are kept on the heap, so deep nesting cannot exhaust the native
  // stack. For [1, 2] and [1, 3] both item pairs are pushed, the last is taken first, and 2
  // against 3 ends the comparison at once.
  std::vector<std::pair<const DataValue*, const DataValue*>> work{{&a, &b}};
  while (!work.empty()) {
    auto [x, y] = work.back();
    work.pop_back();
    // Kinds must match exactly: an Int 1 does not equal a Long 1, nor an Array a Tuple with the
    // same items.
    if (x->kind() != y->kind()) return false;
    // Containers that share a body are settled here without a walk through their items.
    if (x->same_as(*y)) continue;
    switch (x->kind()) {
      case DataKind::Null: break;
      case DataKind::Bool:
      case DataKind::Int:
      case DataKind::Long: return false;  // same_as compared them exactly
      case DataKind::Float:
        if (!same_number(*x->as_float(), *y->as_float())) return false;
        break;
      case DataKind::Double:
        if (!same_number(*x->as_double(), *y->as_double())) return false;
        break;
      case DataKind::Enum: {
        const DataEnum* ex = x->as_enum();
        const DataEnum* ey = y->as_enum();
        if (ex->value != ey->value || ex->enum_name != ey->enum_name || ex->field_name != ey->field_name) return false;
        break;
      }
      case DataKind::Array:
      case DataKind::Tuple: {
        const ListRef lx = x->list_ref();
        const ListRef ly = y->list_ref();
        if (lx.size() != ly.size()) return false;
        for (std::size_t i = 0; i < lx.size(); ++i) work.emplace_back(&lx[i], &ly[i]);
        break;
      }
      case DataKind::Object: {
        const ObjectRef ox = x->object_ref();
        const ObjectRef oy = y->object_ref();
        // With equal sizes and unique names, finding each member of one object in the other is
        // enough. Members are matched by name, so their order does not matter.
        if (ox.size() != oy.size()) return false;
        for (const auto& [key, value] : ox) {
          const DataValue* other = oy.find(key);
          if (other == nullptr) return false;
          work.emplace_back(&value, other);
        }
        break;
      }
      default:  // text kinds
        if (*x->as_text() != *y->as_text()) return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Display

namespace {

// Writes any value that is not a container. The suffixes keep the number kinds apart: an Int 5
// shows as 5 and a Long 5 as 5L. Of the text kinds only String is quoted; the others are put
// between their parentheses as they are.
void append_scalar(std::string& out, const DataValue& v) {
  switch (v.kind()) {
    case DataKind::Null: out += "null"; break;
    case DataKind::Bool: out += *v.as_bool() ? "true" : "false"; break;
    case DataKind::Int: fmt::format_to(std::back_inserter(out), "{}", *v.as_int()); break;
    case DataKind::Long: fmt::format_to(std::back_inserter(out), "{}L", *v.as_long()); break;
    case DataKind::Float:
      append_decimal_number(out, *v.as_float());
      out += 'f';
      break;
    case DataKind::Double: append_decimal_number(out, *v.as_double()); break;
    case DataKind::String: append_debug_quoted(out, *v.as_text()); break;
    case DataKind::Date: fmt::format_to(std::back_inserter(out), "date({})", *v.as_text()); break;
    case DataKind::Timestamp: fmt::format_to(std::back_inserter(out), "timestamp({})", *v.as_text()); break;
    case DataKind::HexColor: fmt::format_to(std::back_inserter(out), "hex({})", *v.as_text()); break;
    case DataKind::Blob: fmt::format_to(std::back_inserter(out), "b:({})", *v.as_text()); break;
    case DataKind::Regex: fmt::format_to(std::back_inserter(out), "r:({})", *v.as_text()); break;
    case DataKind::Enum: {
      const DataEnum* e = v.as_enum();
      fmt::format_to(std::back_inserter(out), "{}.{}({})", e->enum_name, e->field_name, e->value);
      break;
    }
    default: break;
  }
}

// One open container of the display walk.
struct DisplayFrame {
  const DataValue* value;
  // The position of the next item to write. At the container's size the closing bracket is due.
  std::size_t next = 0;
};

}  // namespace

// Appends to `out` without clearing it. The walk keeps its open containers on a heap stack instead
// of recursing. An array holding the Int 1 and an object with the Long member a = 2 gives [1, {a:
// 2L}].
void DataValue::fmt(std::string& out) const {
  std::vector<DisplayFrame> stack;
  auto open = [&](const DataValue& v) {
    if (!v.is_container()) {
      append_scalar(out, v);
      return;
    }
    // The opening bracket is written when the container is pushed, so an empty one is closed on
    // the next turn and shows as [], t:() or {}.
    out += v.kind() == DataKind::Array ? "[" : v.kind() == DataKind::Tuple ? "t:(" : "{";
    stack.push_back({&v});
  };
  open(*this);
  while (!stack.empty()) {
    DisplayFrame& f = stack.back();
    const DataValue& v = *f.value;
    std::size_t size = v.kind() == DataKind::Object ? v.object_ref().size() : v.list_ref().size();
    if (f.next == size) {
      out += v.kind() == DataKind::Array ? "]" : v.kind() == DataKind::Tuple ? ")" : "}";
      stack.pop_back();
      continue;
    }
    if (f.next > 0) out += ", ";
    // Advanced before the child is opened, so the walk resumes at the following item once the
    // child has been closed and popped.
    std::size_t i = f.next++;
    // The reference tests false when `v` is not an object, and the item is then read as a list
    // item. Member names are written without quotes.
    if (const ObjectRef obj = v.object_ref()) {
      const MemberRef entry = obj.member(i);
      out += entry.first;
      out += ": ";
      open(entry.second);  // may grow the stack; `f` is not used after this
    } else {
      open(v.list_ref()[i]);
    }
  }
}

std::string DataValue::to_string() const {
  std::string s;
  fmt(s);
  return s;
}

}  // namespace zelk
