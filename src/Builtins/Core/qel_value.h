// QelValue: the run-time value of the language.
//
// What the interpreter computes, what built-in methods take and return, and what a DATA
// expression evaluates to. It is not the flat data store's value (that store has a type of
// its own); this type lives only while code runs.
//
// A value is a payload (`QelValueData`, how it is stored) plus a tag (`QelType`, what the
// language takes it to be). Values built through the `make_*` factories carry the tag named
// for their payload kind; the (payload, tag) constructor exists for declared types and odd
// cases. Values are move-only: copying is always an explicit `clone()`. No operation
// here changes a value in place.
//
// Containers (Array, Tuple, Object) and String texts are shared: `clone()` of one takes a
// reference to the same items or bytes, so reading a variable, passing an argument or
// capturing a value costs the same whatever the value holds. A text never changes once
// made; appending to one (`extended`) writes past its end into its buffer when no other
// text reaches that far, so a text built in a loop costs the bytes appended, and the texts
// it was built from still read as they did. A list grows the same way (`appended`): a list
// is the first items of its shared contents, and one that reaches their end may add items
// past it, into room they have; every other holder keeps reading its own first items. The
// non-const accessors of a container copy the items first when the container is shared, or
// is a part of longer contents (copy on write, one level at a time), so a change never
// reaches another holder.
//
// Values can be nested arbitrarily deep (a loop in user code can nest a million arrays), so
// clone, equality, display and destruction all use explicit work stacks, never recursion.
//
// Thread-safety: none of its own; a value may be read from several threads at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <tsl/ordered_map.h>

#include "Common/result.h"

namespace zelk {

/// The type tag of a value, one byte. Display names equal the enumerator names.
/// Enum, Void and Any have no payload of their own; they serve as declared types.
enum class QelType : std::uint8_t {
  Int, Long, Float, Double, String, Bool, Array, Tuple, Object,
  Hex, Blob, Regex, Date, Timestamp, Enum, Null, Void, Any,
};

/// How a value is stored. The numeric value is the payload kind code (0..14). The codes
/// differ from QelType's after Object: map between the two only by name (the functions
/// below), never by number.
enum class PayloadKind : std::uint8_t {
  Int, Long, Float, Double, String, Bool, Array, Tuple, Object,
  Date, Timestamp, Regex, Blob, Hex, Null,
};

/// "Int", "Long", ..., "Any".
std::string_view qel_type_name(QelType type);
std::string to_string(QelType type);
/// Appends the tag's name.
void fmt(QelType type, std::string& out);
/// "Int", ..., "Null".
std::string_view payload_kind_name(PayloadKind kind);

/// The tag that goes with a payload kind (the pairing rule).
QelType qel_type_of(PayloadKind kind);
/// The payload kind that goes with a tag; nullopt for Enum, Void and Any.
std::optional<PayloadKind> payload_kind_of(QelType type);
/// True for Int, Long, Float and Double.
bool is_numeric(QelType type);

/// A date-time in UTC: days since 1970-01-01 in the proleptic Gregorian calendar (may be
/// negative), the second of that day and the nanoseconds of that second.
struct QelDateTime {
  std::int32_t days = 0;
  std::uint32_t seconds_of_day = 0;
  std::uint32_t nanoseconds = 0;

  friend bool operator==(const QelDateTime&, const QelDateTime&) = default;

  /// The date-time of a calendar date and a time of day; nullopt when that date or time
  /// does not exist or the day count does not fit 32 bits.
  static std::optional<QelDateTime> from_civil(int year, unsigned month, unsigned day,
                                               unsigned hour = 0, unsigned minute = 0,
                                               unsigned second = 0, std::uint32_t nanosecond = 0);
  /// "%Y-%m-%d" (2024-03-05); years before 0 or after 9999 print with more digits or a "-".
  void fmt_date(std::string& out) const;
  /// "%Y-%m-%dT%H:%M:%S" then "." and exactly `fraction_digits` digits (3 or 9) of the
  /// second, truncated, then "Z": 2024-03-05T07:08:09.012Z. With kFractionDigitsNeeded, the
  /// digits the fraction has, at least 3 (.500, .1234567): every digit a value keeps. A leap
  /// second shows as second 60.
  void fmt_timestamp(std::string& out, int fraction_digits = 3) const;
  static constexpr int kFractionDigitsNeeded = 0;
  /// A leap second: the 60th second of a minute, kept as its 59th second with a second's more
  /// nanoseconds (1e9 and up), so that it orders and counts as the second after it but is
  /// written as it was read.
  bool is_leap_second() const;
};

/// The calendar fields of a date-time in UTC. The year is not bound to the calendar
/// library's +-32767.
struct CivilTime {
  std::int64_t year;
  unsigned month, day, hour, minute, second;
  std::uint32_t nanosecond;
};
/// The calendar fields of `t`: a leap second's are those of its own day, second 60; other
/// seconds or nanoseconds beyond their range carry into the next unit.
CivilTime to_civil(const QelDateTime& t);

class QelValue;
class ObjectMap;
/// The item list of an Array or Tuple payload, as it is built.
using QelList = std::vector<QelValue>;
/// The items an Array or Tuple payload holds: the first of its shared contents.
using QelItems = std::span<const QelValue>;

/// The items of a list payload, or none (`QelValueData::as_list`), read like a pointer to
/// them. Dereferencing gives the items by value (a view), so a loop over
/// `*value.as_list()` reads them, not a part of a temporary gone before the loop begins.
class QelItemsRef {
 public:
  QelItemsRef() noexcept = default;
  QelItemsRef(std::nullopt_t) noexcept {}
  QelItemsRef(QelItems items) noexcept : items_(items), present_(true) {}
  explicit operator bool() const noexcept { return present_; }
  bool has_value() const noexcept { return present_; }
  QelItems operator*() const noexcept { return items_; }
  const QelItems* operator->() const noexcept { return &items_; }
  QelItems value_or(QelItems none) const noexcept { return present_ ? items_ : none; }

 private:
  QelItems items_;
  bool present_ = false;
};

/// The contents of a container payload, shared by every value that holds them (defined
/// below, once ObjectMap is).
template <class T>
struct SharedContents;

/// The bytes behind String texts. A text is the first bytes of a buffer, up to its own
/// size; bytes once written never change, so texts that are prefixes of one another share
/// one buffer. The text that reaches the written end may be extended in place, into the
/// room past it: one append claims that room by moving `written` on, so of two texts
/// extending one prefix only the first writes in place and the other copies.
/// Thread-safety: readers read only bytes below their text's size; the claim is atomic.
class TextBuffer {
 public:
  /// A buffer holding `text`, with the room its string has spare (reserved for a text that is
  /// to grow, or left over from building it).
  explicit TextBuffer(std::string text) : storage_(std::move(text)), base_(nullptr), written_(storage_.size()) {
    storage_.resize(storage_.capacity());  // within the capacity: never moves the bytes
    base_ = storage_.data();
  }
  /// A buffer of `capacity` bytes whose first `used` are written (by the caller, through
  /// `claim` positions already taken).
  TextBuffer(std::size_t capacity, std::size_t used) : storage_(capacity, '\0'), base_(storage_.data()),
                                                       written_(used) {}
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;

  const char* data() const noexcept { return base_; }
  char* data() noexcept { return base_; }
  /// Whether this buffer holds a function's key (QelValueData::make_function): marked once,
  /// when it is made, and never grown in place, so no other text ever shares it.
  bool holds_function_key() const noexcept { return function_key_; }
  void mark_function_key() noexcept { function_key_ = true; }
  std::size_t capacity() const noexcept { return storage_.size(); }
  /// Takes the bytes [end, end + count) for the caller to write: true when `end` is where
  /// the written bytes end and the room holds `count` more.
  bool claim(std::size_t end, std::size_t count) noexcept {
    if (count > capacity() - end) return false;
    return written_.compare_exchange_strong(end, end + count, std::memory_order_relaxed);
  }

 private:
  std::string storage_;  // sized to the capacity; written through `base_`
  char* base_;
  std::atomic<std::size_t> written_;
  bool function_key_ = false;
};

/// The capacity a text of `needed` bytes gets where it is built to be appended to: half as
/// much again, so a text built by appending in a loop is copied a bounded number of times
/// per byte. Short texts get none (their copies are cheap, and most are never appended to).
inline constexpr std::size_t kTextGrowthFrom = 64;
constexpr std::size_t grown_text_capacity(std::size_t needed) noexcept {
  return needed < kTextGrowthFrom ? needed : needed + needed / 2;
}

/// A String payload's text: the first `size` bytes of a shared buffer.
struct SharedText {
  std::shared_ptr<TextBuffer> buffer;
  std::size_t size = 0;
  std::string_view view() const noexcept { return {buffer->data(), size}; }
};

/// An Array or Tuple payload's items: the first `size` items of shared contents, which may
/// hold more (items another list appended past this one's end).
struct SharedList {
  std::shared_ptr<SharedContents<QelList>> box;
  std::size_t size = 0;
  SharedContents<QelList>* operator->() const noexcept { return box.get(); }
  long use_count() const noexcept { return box.use_count(); }
};

/// The payload of a value: one of fifteen kinds. Move-only; `clone()` copies a scalar and
/// shares a container or a String's text. A moved-from payload is Null. Array, Tuple and
/// Object hold their contents, and String its text, through one reference-counted pointer,
/// which is never null.
class QelValueData {
 public:
  QelValueData() noexcept = default;  // Null
  // Moves and destruction are inline: the interpreter makes and drops a small value at
  // every step, and only containers need the out-of-line work.
  QelValueData(QelValueData&& other) noexcept : data_(take(other.data_)) {}
  QelValueData& operator=(QelValueData&& other) noexcept;
  QelValueData(const QelValueData&) = delete;
  QelValueData& operator=(const QelValueData&) = delete;
  /// Releases everything owned, without recursion however deep the contents.
  ~QelValueData() {
    if (is_container()) release_contents();
  }

  static QelValueData make_int(std::int32_t v);
  static QelValueData make_long(std::int64_t v);
  static QelValueData make_float(float v);
  static QelValueData make_double(double v);
  static QelValueData make_string(std::string v);
  static QelValueData make_bool(bool v);
  static QelValueData make_array(QelList items);
  static QelValueData make_tuple(QelList items);
  static QelValueData make_object(ObjectMap entries);
  static QelValueData make_date(QelDateTime v);
  static QelValueData make_timestamp(QelDateTime v);
  static QelValueData make_regex(std::string pattern);
  static QelValueData make_blob(std::string v);
  static QelValueData make_hex(std::string v);
  static QelValueData make_null() noexcept { return {}; }
  /// A String payload that stands for a function (a lambda): its text is the key the
  /// function is registered under, which begins with kFunctionKeyPrefix. Copies share the
  /// mark; no text made any other way, not even one of the same bytes, carries it
  /// (`is_function`).
  static QelValueData make_function(std::string key);

  PayloadKind kind() const noexcept { return static_cast<PayloadKind>(data_.index()); }
  /// Whether this is a function's String payload (`make_function`).
  bool is_function() const noexcept;
  bool is_container() const noexcept {
    const PayloadKind k = kind();
    return k == PayloadKind::Array || k == PayloadKind::Tuple || k == PayloadKind::Object;
  }

  /// Typed access: a pointer to the payload when it is of that kind, else nullptr.
  const std::int32_t* as_int() const noexcept { return std::get_if<0>(&data_); }
  const std::int64_t* as_long() const noexcept { return std::get_if<1>(&data_); }
  const float* as_float() const noexcept { return std::get_if<2>(&data_); }
  const double* as_double() const noexcept { return std::get_if<3>(&data_); }
  /// The bytes of a String payload, valid while the payload (or another holder) lives.
  std::optional<std::string_view> as_string() const noexcept {
    const auto* text = std::get_if<4>(&data_);
    if (text == nullptr) return std::nullopt;
    return text->view();
  }
  /// This String payload (only a String) followed by `piece`. The bytes of `piece` go past
  /// this text's end in its own buffer when no other text reaches further, else the text is
  /// copied into a new buffer with room to grow; the work meter is charged the bytes written
  /// either way. `piece` may view any text, this one included.
  QelValueData extended(std::string_view piece) const;
  /// The same where `piece` fits in place (charged its bytes); nullopt, with nothing done,
  /// where it does not.
  std::optional<QelValueData> extended_in_place(std::string_view piece) const;
  const bool* as_bool() const noexcept { return std::get_if<5>(&data_); }
  QelItemsRef as_array() const noexcept;
  QelItemsRef as_tuple() const noexcept;
  /// The items of an Array or a Tuple payload.
  QelItemsRef as_list() const noexcept;
  /// This Array or Tuple payload (only a list) followed by copies of `items`. They go past
  /// this list's end in its own contents when no other list reaches further and the contents
  /// have room, else the list is copied into new contents with room to grow; the work meter
  /// is charged the items written either way. `items` may view any list, this one included.
  QelValueData appended(QelItems items) const;
  /// The items to change: copied first (one level, items shared) when another value shares
  /// them. Take it only to change the items in their places; readers use `as_list`.
  QelList* mutable_list();
  const ObjectMap* as_object() const noexcept;
  /// The entries to change, copied first when shared (as `mutable_list`).
  ObjectMap* mutable_object();
  /// True for a container whose contents, or a String whose text, another value holds too.
  bool is_shared() const noexcept;
  /// The note kept with a container's contents, and the number of its first items (all of
  /// an object's entries) it is about: a reader's finding about items that no holder can
  /// change meanwhile. A list grown in place keeps the note about its first items, so the
  /// reader need look only at those appended since. {0, 0} when no note is kept that this
  /// value's items begin with, or for a scalar.
  struct ContentsNote {
    std::uint32_t note = 0;
    std::size_t items = 0;
  };
  ContentsNote contents_note() const noexcept;
  /// Keeps `note` about all of this container's items (not where a longer list's is kept).
  void set_contents_note(std::uint32_t note) const noexcept;
  const QelDateTime* as_date() const noexcept { return std::get_if<9>(&data_); }
  const QelDateTime* as_timestamp() const noexcept { return std::get_if<10>(&data_); }
  const std::string* as_regex() const noexcept { return std::get_if<11>(&data_); }
  const std::string* as_blob() const noexcept { return std::get_if<12>(&data_); }
  const std::string* as_hex() const noexcept { return std::get_if<13>(&data_); }
  /// The text of a String, Regex, Blob or Hex payload.
  std::optional<std::string_view> as_text() const noexcept;
  bool is_null() const noexcept { return kind() == PayloadKind::Null; }

  /// A copy: scalars copied, containers and String texts shared (O(1) whatever they hold).
  QelValueData clone() const;
  /// Same kind and equal: numbers as IEEE numbers (NaN equals nothing), texts by bytes,
  /// date-times field by field, lists item by item and maps key by key (order ignored),
  /// items and entries also needing equal tags.
  bool strict_equals(const QelValueData& other) const;

  /// The numeric conversions; what cannot be converted gives 0 (a Bool gives 1 or 0 as an
  /// integer but 0 as a float; a string must be a number text in full, no white space).
  double to_f64() const;
  std::int32_t to_i32() const;  // a Long keeps its low 32 bits; floats truncate and saturate
  std::int64_t to_i64() const;  // floats truncate and saturate; NaN gives 0

 private:
  using Data = std::variant<std::int32_t, std::int64_t, float, double, SharedText, bool, SharedList, SharedList,
                            std::shared_ptr<SharedContents<ObjectMap>>, QelDateTime, QelDateTime, std::string,
                            std::string, std::string, std::monostate>;
  template <std::size_t I, class... A>
  static QelValueData of(A&&... args) {
    QelValueData d;
    d.data_.template emplace<I>(std::forward<A>(args)...);
    return d;
  }
  friend struct QelValueInternals;
  /// The destructor's work for an Array, Tuple or Object payload.
  void release_contents() noexcept;

  /// Whether `data` holds a number, a bool or null: bits with nothing to release.
  static bool holds_plain(const Data& data) noexcept {
    const std::size_t i = data.index();
    return i <= 3 || i == 5 || i == 14;
  }
  /// Makes `data`, which holds a plain payload (`holds_plain`), null. Nothing is released, so
  /// the storage is reused as it is, without the variant's dispatch over every kind: a move
  /// of a number is the interpreter's most frequent step.
  static void plain_to_null(Data& data) noexcept { std::construct_at(&data, std::in_place_index<14>); }
  /// The payload of `from`, which is left null. A plain payload is copied by its kind, the
  /// rest moved by the variant.
  static Data take(Data& from) noexcept {
    switch (from.index()) {
      case 0: return take_plain<0>(from);
      case 1: return take_plain<1>(from);
      case 2: return take_plain<2>(from);
      case 3: return take_plain<3>(from);
      case 5: return take_plain<5>(from);
      case 14: return Data(std::in_place_index<14>);
      default: {
        // Null once the result is built from it.
        struct LeaveNull {
          Data& data;
          ~LeaveNull() { data.template emplace<14>(); }
        } leave{from};
        return Data(std::move(from));
      }
    }
  }
  template <std::size_t I>
  static Data take_plain(Data& from) noexcept {
    const auto bits = *std::get_if<I>(&from);
    plain_to_null(from);
    return Data(std::in_place_index<I>, bits);
  }

  Data data_{std::in_place_index<14>};
};

/// How the key of a function value begins (QelValue::make_function).
inline constexpr std::string_view kFunctionKeyPrefix = "__lam_";

/// The failure of a function value (QelValue::make_function) used where a text is made of
/// its parts: a function has no text of its own.
inline constexpr std::string_view kFunctionInText =
    "A function (a lambda) cannot become part of a text: call it and use what it returns";

/// A language value: payload plus tag. Move-only; a moved-from value is Null.
struct QelValue {
  QelValueData value;
  QelType qel_type = QelType::Null;

  QelValue() noexcept = default;
  QelValue(QelValueData payload, QelType tag) noexcept : value(std::move(payload)), qel_type(tag) {}
  QelValue(QelValue&& other) noexcept : value(std::move(other.value)), qel_type(other.qel_type) {
    other.qel_type = QelType::Null;
  }
  QelValue& operator=(QelValue&& other) noexcept;
  QelValue(const QelValue&) = delete;
  QelValue& operator=(const QelValue&) = delete;

  /// Factories: the payload with the tag of the same name.
  static QelValue make_int(std::int32_t v);
  static QelValue make_long(std::int64_t v);
  static QelValue make_float(float v);
  static QelValue make_double(double v);
  static QelValue make_string(std::string v);
  static QelValue make_bool(bool v);
  static QelValue make_array(QelList items);
  static QelValue make_tuple(QelList items);
  static QelValue make_object(ObjectMap entries);
  static QelValue make_date(QelDateTime v);
  static QelValue make_timestamp(QelDateTime v);
  static QelValue make_regex(std::string pattern);
  static QelValue make_blob(std::string v);
  static QelValue make_hex(std::string v);
  static QelValue make_null() noexcept { return {}; }
  /// A function (a lambda) value: tagged String, its text the key it is registered under,
  /// marked so that no text is ever taken for it (QelValueData::make_function).
  static QelValue make_function(std::string key);

  PayloadKind kind() const noexcept { return value.kind(); }
  /// Whether this is a function value (`make_function`), never a text of the same bytes.
  bool is_function() const noexcept { return qel_type == QelType::String && value.is_function(); }
  /// Whether this is a function value or holds one at any depth (walked without recursion).
  bool holds_function() const;
  /// By the tag: Int, Long, Float or Double.
  bool is_numeric() const noexcept { return zelk::is_numeric(qel_type); }

  /// A copy with the same payload kind and tag; a container's items are shared until one
  /// side changes them.
  QelValue clone() const { return QelValue(value.clone(), qel_type); }

  /// Short text, where a value becomes part of a string: texts as stored, containers as
  /// "[...]", "t:(...)", "{...}", a Long without "L".
  std::string to_display_string() const;
  /// Appends the full, source-like text: [1, "a", 2L], t:(), {k: 1}, r:(a+), b:(..).
  void fmt(std::string& out) const;
  /// Appends the diagnostic text: QelValue { value: Int(5), qel_type: Int }. For debug logs.
  void fmt_debug(std::string& out) const;

  /// Language equality: two numeric tags compare by number (within 1e-10 when either is a
  /// float); otherwise the tags must match and the payloads be strictly equal.
  bool compare(const QelValue& other) const;
  /// Payload equality only (see QelValueData::strict_equals); the tags are not consulted.
  bool strict_equals(const QelValue& other) const { return value.strict_equals(other.value); }

  /// The operators + - * /. Operands are never changed; failures are the error texts
  /// "Cannot add {} and {}", "Cannot subtract {} from {}" (right tag first),
  /// "Cannot multiply {} and {}", "Cannot divide {} by {}", "Division by zero".
  /// Numbers promote by tag (Double > Float > Long > Int) and integers wrap; + also joins
  /// a String with the short text of anything, and two Arrays item by item; / always
  /// gives a Double.
  Result<QelValue> add(const QelValue& right) const;
  Result<QelValue> subtract(const QelValue& right) const;
  Result<QelValue> multiply(const QelValue& right) const;
  Result<QelValue> divide(const QelValue& right) const;

  /// Conversions by the payload; the tag is not consulted.
  double to_f64() const { return value.to_f64(); }
  std::int32_t to_i32() const { return value.to_i32(); }
  std::int64_t to_i64() const { return value.to_i64(); }
};

/// How much a value holds, for bounds on what is built from it.
struct ValueSize {
  /// The value itself and every item and entry value at every depth.
  std::size_t values = 0;
  /// Bytes of String, Regex, Blob and Hex payloads and of object keys.
  std::size_t text_bytes = 0;
  /// The most lists and objects that hold one value inside another (0 for a scalar or an
  /// empty container, 1 for a list of scalars).
  std::size_t depth = 0;
};

/// The size of `value`, walked without recursion. Counting stops soon after `values` passes
/// `value_limit` (the counts are then partial but above the limit), so measuring a huge
/// value against a bound costs no more than the bound.
ValueSize measure_value(const QelValue& value, std::size_t value_limit = SIZE_MAX);

/// A copy of each value, in order (containers shared).
QelList clone_qel_value_slice(std::span<const QelValue> items);

/// A list from values moved in (a braced list would have to copy them).
template <class... V>
QelList make_qel_list(V&&... items) {
  QelList list;
  list.reserve(sizeof...(items));
  (list.push_back(std::forward<V>(items)), ...);
  return list;
}

/// The entries of an Object payload: unique string keys, iterated in insertion order (a
/// replaced value keeps its key's place). Nothing should rely on that order beyond
/// determinism; equality ignores it. Move-only; `clone()` copies the entries in the same
/// order (their containers shared).
class ObjectMap {
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const noexcept {
      return std::hash<std::string_view>{}(key);
    }
  };
  // Entries in one vector: a small map costs two allocations (entries and buckets).
  using Map = tsl::ordered_map<std::string, QelValue, KeyHash, std::equal_to<>,
                               std::allocator<std::pair<std::string, QelValue>>,
                               std::vector<std::pair<std::string, QelValue>>>;

 public:
  /// Yields `const std::pair<std::string, QelValue>&`: `.first` the key, `.second` the value.
  using const_iterator = Map::const_iterator;

  ObjectMap() = default;
  ObjectMap(ObjectMap&&) = default;
  ObjectMap& operator=(ObjectMap&&) = default;
  ObjectMap(const ObjectMap&) = delete;
  ObjectMap& operator=(const ObjectMap&) = delete;

  ObjectMap clone() const;
  /// Stores `value` under `key`; returns the value it replaced, if any.
  std::optional<QelValue> insert(std::string key, QelValue value);
  const QelValue* find(std::string_view key) const;
  QelValue* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  /// Removes the entry and returns its value; the other entries keep their order.
  std::optional<QelValue> erase(std::string_view key);
  std::size_t size() const noexcept { return map_.size(); }
  bool empty() const noexcept { return map_.empty(); }
  void reserve(std::size_t count) { map_.reserve(count); }
  const_iterator begin() const noexcept { return map_.begin(); }
  const_iterator end() const noexcept { return map_.end(); }

 private:
  friend struct QelValueInternals;
  Map map_;
};

/// The contents of a container payload, shared by every value that holds them, with one
/// note that a reader may keep about their first items while they stay as they are (set
/// again to 0 whenever a holder takes them to change): the note in the high 32 bits, the
/// number of items it is about in the low 32. For a list, `written` counts its items: only
/// a list holding all of them may append, by claiming the next positions (so of two lists
/// extending one list only the first appends in place).
/// The size of a list's first items as `measure_value` found it (for a list, the number of
/// first items it is about), kept so that a list grown by appending is measured only past
/// them. Written and read as a sequence lock: an odd version is a write in progress, and a
/// read that sees the version change finds nothing.
struct KeptMeasure {
  std::atomic<std::uint64_t> version{0};
  std::atomic<std::uint64_t> items{0}, values{0}, text_bytes{0}, depth{0};
};

template <class T>
struct SharedContents {
  T contents;
  mutable std::atomic<std::uint64_t> note{0};
  mutable KeptMeasure measured;
  std::atomic<std::size_t> written;
  explicit SharedContents(T c) : contents(std::move(c)), written(contents.size()) {}
};

}  // namespace zelk

/// Formats a tag by its name: fmt::format("{}", QelType::Int) gives "Int".
template <>
struct fmt::formatter<zelk::QelType> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(zelk::QelType type, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(zelk::qel_type_name(type), ctx);
  }
};
