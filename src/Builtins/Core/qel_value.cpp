#include "Builtins/Core/qel_value.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <iterator>
#include <new>
#include <unordered_set>

#include <date/date.h>

#include "Builtins/Core/work_meter.h"
#include "Common/debug_text.h"
#include "Common/number_text.h"

namespace zelk {

// ---------------------------------------------------------------------------------------
// Tags and payload kinds

std::string_view qel_type_name(QelType type) {
  switch (type) {
    case QelType::Int: return "Int";
    case QelType::Long: return "Long";
    case QelType::Float: return "Float";
    case QelType::Double: return "Double";
    case QelType::String: return "String";
    case QelType::Bool: return "Bool";
    case QelType::Array: return "Array";
    case QelType::Tuple: return "Tuple";
    case QelType::Object: return "Object";
    case QelType::Hex: return "Hex";
    case QelType::Blob: return "Blob";
    case QelType::Regex: return "Regex";
    case QelType::Date: return "Date";
    case QelType::Timestamp: return "Timestamp";
    case QelType::Enum: return "Enum";
    case QelType::Null: return "Null";
    case QelType::Void: return "Void";
    case QelType::Any: return "Any";
  }
  return "Unknown";  // only reachable through a cast from a bad byte
}

std::string to_string(QelType type) { return std::string(qel_type_name(type)); }

void fmt(QelType type, std::string& out) { out += qel_type_name(type); }

std::string_view payload_kind_name(PayloadKind kind) {
  switch (kind) {
    case PayloadKind::Int: return "Int";
    case PayloadKind::Long: return "Long";
    case PayloadKind::Float: return "Float";
    case PayloadKind::Double: return "Double";
    case PayloadKind::String: return "String";
    case PayloadKind::Bool: return "Bool";
    case PayloadKind::Array: return "Array";
    case PayloadKind::Tuple: return "Tuple";
    case PayloadKind::Object: return "Object";
    case PayloadKind::Date: return "Date";
    case PayloadKind::Timestamp: return "Timestamp";
    case PayloadKind::Regex: return "Regex";
    case PayloadKind::Blob: return "Blob";
    case PayloadKind::Hex: return "Hex";
    case PayloadKind::Null: return "Null";
  }
  return "Unknown";
}

QelType qel_type_of(PayloadKind kind) {
  switch (kind) {
    case PayloadKind::Int: return QelType::Int;
    case PayloadKind::Long: return QelType::Long;
    case PayloadKind::Float: return QelType::Float;
    case PayloadKind::Double: return QelType::Double;
    case PayloadKind::String: return QelType::String;
    case PayloadKind::Bool: return QelType::Bool;
    case PayloadKind::Array: return QelType::Array;
    case PayloadKind::Tuple: return QelType::Tuple;
    case PayloadKind::Object: return QelType::Object;
    case PayloadKind::Date: return QelType::Date;
    case PayloadKind::Timestamp: return QelType::Timestamp;
    case PayloadKind::Regex: return QelType::Regex;
    case PayloadKind::Blob: return QelType::Blob;
    case PayloadKind::Hex: return QelType::Hex;
    case PayloadKind::Null: return QelType::Null;
  }
  return QelType::Null;
}

std::optional<PayloadKind> payload_kind_of(QelType type) {
  switch (type) {
    case QelType::Int: return PayloadKind::Int;
    case QelType::Long: return PayloadKind::Long;
    case QelType::Float: return PayloadKind::Float;
    case QelType::Double: return PayloadKind::Double;
    case QelType::String: return PayloadKind::String;
    case QelType::Bool: return PayloadKind::Bool;
    case QelType::Array: return PayloadKind::Array;
    case QelType::Tuple: return PayloadKind::Tuple;
    case QelType::Object: return PayloadKind::Object;
    case QelType::Hex: return PayloadKind::Hex;
    case QelType::Blob: return PayloadKind::Blob;
    case QelType::Regex: return PayloadKind::Regex;
    case QelType::Date: return PayloadKind::Date;
    case QelType::Timestamp: return PayloadKind::Timestamp;
    case QelType::Null: return PayloadKind::Null;
    case QelType::Enum:
    case QelType::Void:
    case QelType::Any: return std::nullopt;
  }
  return std::nullopt;
}

bool is_numeric(QelType type) {
  return type == QelType::Int || type == QelType::Long || type == QelType::Float ||
         type == QelType::Double;
}

// ---------------------------------------------------------------------------------------
// Date-times

namespace {

constexpr std::int64_t kDaysPer400Years = 146097;  // the Gregorian calendar repeats after this
constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;
constexpr std::uint64_t kSecondsPerDay = 86'400;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

// The calendar library's year type stops at +-32767, but a 32-bit day count reaches
// millions of years. The calendar repeats every 400 years, so convert the day within its
// 400-year cycle and add the cycles back onto the year.
CivilTime to_civil(const QelDateTime& t) {
  // A leap second has the fields of its own day, with second 60.
  if (t.is_leap_second()) {
    const auto nanoseconds = static_cast<std::uint32_t>(t.nanoseconds - kNanosPerSecond);
    CivilTime c = to_civil(QelDateTime{t.days, t.seconds_of_day, nanoseconds});
    c.second = 60;
    return c;
  }
  // Fields out of their range (a 61st second, 2e9 nanoseconds) carry into the next unit.
  std::uint64_t nanos_of_day = std::uint64_t{t.seconds_of_day} * kNanosPerSecond + t.nanoseconds;
  std::uint64_t nanos_per_day = kSecondsPerDay * kNanosPerSecond;
  std::int64_t days =
      std::int64_t{t.days} + static_cast<std::int64_t>(nanos_of_day / nanos_per_day);
  nanos_of_day %= nanos_per_day;

  std::int64_t cycles = floor_div(days, kDaysPer400Years);
  auto day_in_cycle = static_cast<int>(days - cycles * kDaysPer400Years);
  date::year_month_day ymd{date::sys_days{date::days{day_in_cycle}}};

  std::uint64_t secs = nanos_of_day / kNanosPerSecond;
  return CivilTime{static_cast<int>(ymd.year()) + cycles * 400,
                   static_cast<unsigned>(ymd.month()),
                   static_cast<unsigned>(ymd.day()),
                   static_cast<unsigned>(secs / 3600),
                   static_cast<unsigned>(secs / 60 % 60),
                   static_cast<unsigned>(secs % 60),
                   static_cast<std::uint32_t>(nanos_of_day % kNanosPerSecond)};
}

namespace {

void append_civil_date(std::string& out, const CivilTime& c) {
  // Like the calendar library's own year text: at least four digits, "-" before the year
  // when it is negative.
  if (c.year < 0) {
    fmt::format_to(std::back_inserter(out), "-{:04}", -c.year);
  } else {
    fmt::format_to(std::back_inserter(out), "{:04}", c.year);
  }
  fmt::format_to(std::back_inserter(out), "-{:02}-{:02}", c.month, c.day);
}

}  // namespace

std::optional<QelDateTime> QelDateTime::from_civil(int year, unsigned month, unsigned day,
                                                   unsigned hour, unsigned minute,
                                                   unsigned second, std::uint32_t nanosecond) {
  if (hour > 23 || minute > 59 || second > 59 || nanosecond >= kNanosPerSecond) return std::nullopt;
  std::int64_t cycles = floor_div(std::int64_t{year} - 1970, 400);
  auto year_in_cycle = static_cast<int>(std::int64_t{year} - cycles * 400);  // 1970..2369
  date::year_month_day ymd{date::year{year_in_cycle}, date::month{month}, date::day{day}};
  if (!ymd.ok()) return std::nullopt;
  std::int64_t days =
      date::sys_days{ymd}.time_since_epoch().count() + cycles * kDaysPer400Years;
  if (days < INT32_MIN || days > INT32_MAX) return std::nullopt;
  return QelDateTime{static_cast<std::int32_t>(days), hour * 3600 + minute * 60 + second,
                     nanosecond};
}

void QelDateTime::fmt_date(std::string& out) const { append_civil_date(out, to_civil(*this)); }

bool QelDateTime::is_leap_second() const {
  return nanoseconds >= kNanosPerSecond && nanoseconds < 2 * kNanosPerSecond && seconds_of_day % 60 == 59;
}

void QelDateTime::fmt_timestamp(std::string& out, int fraction_digits) const {
  // A leap second is shown as the 60th second of its minute, as it was written.
  const CivilTime c = to_civil(*this);
  append_civil_date(out, c);
  fmt::format_to(std::back_inserter(out), "T{:02}:{:02}:{:02}", c.hour, c.minute, c.second);
  if (fraction_digits == 9) {
    fmt::format_to(std::back_inserter(out), ".{:09}Z", c.nanosecond);
  } else if (fraction_digits == kFractionDigitsNeeded) {
    std::string digits = fmt::format("{:09}", c.nanosecond);
    digits.erase(std::max<std::size_t>(3, digits.find_last_not_of('0') + 1));
    fmt::format_to(std::back_inserter(out), ".{}Z", digits);
  } else {
    fmt::format_to(std::back_inserter(out), ".{:03}Z", c.nanosecond / 1'000'000);
  }
}

// ---------------------------------------------------------------------------------------
// Payload storage

struct QelValueInternals {
  static constexpr std::size_t kString = 4, kArray = 6, kTuple = 7, kObject = 8, kNull = 14;
  // The variant's alternative index is the payload kind code.
  template <std::size_t I>
  using Alt = std::variant_alternative_t<I, QelValueData::Data>;
  static_assert(std::is_same_v<Alt<0>, std::int32_t> && std::is_same_v<Alt<3>, double> &&
                std::is_same_v<Alt<kObject>, std::shared_ptr<SharedContents<ObjectMap>>> &&
                std::is_same_v<Alt<10>, QelDateTime> && std::is_same_v<Alt<kNull>, std::monostate>);
  static_assert(std::variant_size_v<QelValueData::Data> == 15);

  static QelValueData::Data& data(QelValueData& d) { return d.data_; }
  static const QelValueData::Data& data(const QelValueData& d) { return d.data_; }
  static ObjectMap::Map& map(ObjectMap& m) { return m.map_; }
  // The contents as they are, shared or not: for releasing, which never copies.
  static QelList* raw_list(QelValueData& d) noexcept {
    if (auto* box = std::get_if<kArray>(&d.data_)) return &(*box)->contents;
    if (auto* box = std::get_if<kTuple>(&d.data_)) return &(*box)->contents;
    return nullptr;
  }
  static ObjectMap* raw_object(QelValueData& d) noexcept {
    auto* box = std::get_if<kObject>(&d.data_);
    return box ? &(*box)->contents : nullptr;
  }
  // The list payload of an Array or a Tuple; null for any other.
  static const SharedList* list(const QelValueData& d) noexcept {
    if (auto* box = std::get_if<kArray>(&d.data_)) return box;
    return std::get_if<kTuple>(&d.data_);
  }
  // The note of a container's contents; null for a scalar.
  static std::atomic<std::uint64_t>* note(const QelValueData& d) noexcept {
    if (const SharedList* l = list(d)) return &(*l)->note;
    if (auto* box = std::get_if<kObject>(&d.data_)) return &(*box)->note;
    return nullptr;
  }
  // How many payloads hold the contents of a container; 0 for a scalar.
  static long holders(const QelValueData& d) noexcept {
    if (auto* box = std::get_if<kArray>(&d.data_)) return box->use_count();
    if (auto* box = std::get_if<kTuple>(&d.data_)) return box->use_count();
    if (auto* box = std::get_if<kObject>(&d.data_)) return box->use_count();
    return 0;
  }
  static const ObjectMap::Map& map(const ObjectMap& m) { return m.map_; }
};

namespace {

using In = QelValueInternals;

// The payload of the last item (or entry) of a container payload; null when it is empty.
QelValueData* last_item(QelValueData& container) noexcept {
  if (QelList* list = In::raw_list(container)) return list->empty() ? nullptr : &list->back().value;
  auto& map = In::map(*In::raw_object(container));
  return map.empty() ? nullptr : &std::prev(map.end()).value().value;
}

// Removes the last item (or entry) of a non-empty container payload. Neither a vector's
// pop_back nor the map's (a bucket shift) allocates.
void drop_last_item(QelValueData& container) noexcept {
  if (QelList* list = In::raw_list(container)) {
    list->pop_back();
  } else {
    In::map(*In::raw_object(container)).pop_back();
  }
}

// A container whose contents go when this payload does: the only holder of them. Dropping
// a shared container only lets go of one reference.
bool sole_container(const QelValueData& d) noexcept { return In::holders(d) == 1; }

// Releases a deep value without recursion and without allocating: a release runs in
// destructors, where a failed allocation could only end the process, and the value being
// released may be the very one that used up the memory.
//
// The containers still being emptied form a chain through their own storage. Items are
// removed from the back; a flat item is simply dropped. A nested container is moved out of
// its slot, the slot takes the chain of containers above, and the nested one is emptied
// next. An emptied container is freed (one flat free), and the container above it is
// resumed: its last slot hands back the rest of the chain and is dropped. Every item is
// visited once.
void release_deep(QelValueData& root) noexcept {
  if (!sole_container(root)) return;  // shared: the ordinary destructor lets go of it
  bool has_nested = false;
  if (const QelList* list = In::raw_list(root)) {
    for (const QelValue& item : *list) has_nested = has_nested || sole_container(item.value);
  } else if (const ObjectMap* map = In::raw_object(root)) {
    for (const auto& entry : *map) has_nested = has_nested || sole_container(entry.second.value);
  }
  if (!has_nested) return;  // the ordinary destructor frees one flat level

  QelValueData current(std::move(root));  // the container being emptied
  QelValueData above;                      // Null, or the container `current` came from
  while (true) {
    QelValueData* last = last_item(current);
    if (last == nullptr) {
      if (above.is_null()) return;  // `current`, now empty, goes with this frame
      current = std::move(above);   // frees the emptied container
      QelValueData* link = last_item(current);
      above = std::move(*link);
      drop_last_item(current);
    } else if (!sole_container(*last)) {
      drop_last_item(current);
    } else {
      QelValueData nested(std::move(*last));
      *last = std::move(above);
      above = std::move(current);
      current = std::move(nested);
    }
  }
}

}  // namespace

QelValueData& QelValueData::operator=(QelValueData&& other) noexcept {
  if (this == &other) return *this;
  if (holds_plain(data_) && holds_plain(other.data_)) {
    // Nothing to release on either side, and neither lives inside the other.
    ::new (static_cast<void*>(&data_)) Data(take(other.data_));
    return *this;
  }
  // `other` may live inside this value (v = std::move(child)); keep the old contents alive
  // until `other` has been moved from, then release them without recursion.
  QelValueData old(std::move(*this));
  data_ = std::move(other.data_);
  other.data_.emplace<In::kNull>();
  return *this;
}

void QelValueData::release_contents() noexcept { release_deep(*this); }

QelValue& QelValue::operator=(QelValue&& other) noexcept {
  if (this == &other) return *this;
  // Read the tag first: assigning the payload may free the value `other` lives in.
  QelType tag = other.qel_type;
  other.qel_type = QelType::Null;
  value = std::move(other.value);
  qel_type = tag;
  return *this;
}


QelValueData QelValueData::make_int(std::int32_t v) { return of<0>(v); }
QelValueData QelValueData::make_long(std::int64_t v) { return of<1>(v); }
QelValueData QelValueData::make_float(float v) { return of<2>(v); }
QelValueData QelValueData::make_double(double v) { return of<3>(v); }
QelValueData QelValueData::make_string(std::string v) {
  const std::size_t size = v.size();
  return of<In::kString>(SharedText{std::make_shared<TextBuffer>(std::move(v)), size});
}
QelValueData QelValueData::make_function(std::string key) {
  assert(key.starts_with(kFunctionKeyPrefix));
  const std::size_t size = key.size();
  auto buffer = std::make_shared<TextBuffer>(std::move(key));
  buffer->mark_function_key();
  return of<In::kString>(SharedText{std::move(buffer), size});
}
bool QelValueData::is_function() const noexcept {
  const auto* text = std::get_if<In::kString>(&data_);
  return text != nullptr && text->buffer->holds_function_key() && text->view().starts_with(kFunctionKeyPrefix);
}
QelValueData QelValueData::make_bool(bool v) { return of<5>(v); }
QelValueData QelValueData::make_array(QelList items) {
  const std::size_t size = items.size();
  return of<6>(SharedList{std::make_shared<SharedContents<QelList>>(std::move(items)), size});
}
QelValueData QelValueData::make_tuple(QelList items) {
  const std::size_t size = items.size();
  return of<7>(SharedList{std::make_shared<SharedContents<QelList>>(std::move(items)), size});
}
QelValueData QelValueData::make_object(ObjectMap entries) {
  return of<8>(std::make_shared<SharedContents<ObjectMap>>(std::move(entries)));
}
QelValueData QelValueData::make_date(QelDateTime v) { return of<9>(v); }
QelValueData QelValueData::make_timestamp(QelDateTime v) { return of<10>(v); }
QelValueData QelValueData::make_regex(std::string pattern) { return of<11>(std::move(pattern)); }
QelValueData QelValueData::make_blob(std::string v) { return of<12>(std::move(v)); }
QelValueData QelValueData::make_hex(std::string v) { return of<13>(std::move(v)); }

namespace {
QelItems items_of_list(const SharedList& list) noexcept { return {list->contents.data(), list.size}; }
}  // namespace

QelItemsRef QelValueData::as_array() const noexcept {
  auto* box = std::get_if<In::kArray>(&data_);
  if (box == nullptr) return std::nullopt;
  return items_of_list(*box);
}
QelItemsRef QelValueData::as_tuple() const noexcept {
  auto* box = std::get_if<In::kTuple>(&data_);
  if (box == nullptr) return std::nullopt;
  return items_of_list(*box);
}
QelItemsRef QelValueData::as_list() const noexcept {
  const SharedList* list = In::list(*this);
  if (list == nullptr) return std::nullopt;
  return items_of_list(*list);
}
QelList* QelValueData::mutable_list() {
  SharedList* box = std::get_if<In::kArray>(&data_);
  if (box == nullptr) box = std::get_if<In::kTuple>(&data_);
  if (box == nullptr) return nullptr;
  if (box->use_count() > 1 || box->size != (*box)->contents.size()) {
    // Copy on write: this value gets items of its own, each sharing what it holds. Contents
    // longer than this list hold items of lists that appended to it, gone or not: they stay.
    box->box = std::make_shared<SharedContents<QelList>>(clone_qel_value_slice(items_of_list(*box)));
  } else {
    (*box)->note.store(0, std::memory_order_relaxed);  // about to change
    (*box)->measured.version.fetch_add(2, std::memory_order_acq_rel);
    (*box)->measured.items.store(0, std::memory_order_relaxed);
  }
  return &(*box)->contents;
}

QelValueData QelValueData::appended(QelItems items) const {
  const SharedList* list = In::list(*this);
  assert(list != nullptr);
  if (items.empty()) return clone();
  const std::size_t size = list->size + items.size();
  QelList& contents = (*list)->contents;
  // In place: the end is claimed first, so no other list writes past it; the room there
  // holds no list's items, and `items` (below some list's end) never move, as the contents
  // take them without growing. Without the room, the claim is given back.
  std::size_t end = list->size;
  if ((*list)->written.compare_exchange_strong(end, size, std::memory_order_acq_rel)) {
    if (contents.size() == list->size && items.size() <= contents.capacity() - list->size) {
      for (const QelValue& item : items) contents.push_back(item.clone());
      charge_work(items.size(), 0);
      SharedList grown{list->box, size};
      return kind() == PayloadKind::Array ? of<In::kArray>(std::move(grown)) : of<In::kTuple>(std::move(grown));
    }
    (*list)->written.store(list->size, std::memory_order_release);
  }
  // Copied into contents with room to grow, half as much again, so a list built by
  // appending in a loop is copied a bounded number of times per item.
  QelList out;
  out.reserve(std::max<std::size_t>(4, size + size / 2));
  for (const QelValue& item : items_of_list(*list)) out.push_back(item.clone());
  for (const QelValue& item : items) out.push_back(item.clone());
  charge_work(size, 0);
  return kind() == PayloadKind::Array ? make_array(std::move(out)) : make_tuple(std::move(out));
}
bool QelValueData::is_shared() const noexcept {
  if (const auto* text = std::get_if<In::kString>(&data_)) return text->buffer.use_count() > 1;
  return In::holders(*this) > 1;
}
namespace {
// How many items a container holds (0 for a scalar).
std::size_t item_count(const QelValueData& d) noexcept {
  if (const auto items = d.as_list()) return items->size();
  if (const ObjectMap* entries = d.as_object()) return entries->size();
  return 0;
}
}  // namespace

QelValueData::ContentsNote QelValueData::contents_note() const noexcept {
  const auto* note = In::note(*this);
  if (note == nullptr) return {};
  const std::uint64_t kept = note->load(std::memory_order_relaxed);
  const ContentsNote found{static_cast<std::uint32_t>(kept >> 32), static_cast<std::size_t>(kept & 0xFFFFFFFFu)};
  // A note about more items than this list holds (a longer list's) says nothing about it.
  if (found.note == 0 || found.items > item_count(*this)) return {};
  return found;
}
void QelValueData::set_contents_note(std::uint32_t value) const noexcept {
  auto* note = In::note(*this);
  const std::size_t items = item_count(*this);
  if (note == nullptr || items > 0xFFFFFFFFu) return;
  // A shorter list's note would hide the longer one's that its appender keeps building on.
  if ((note->load(std::memory_order_relaxed) & 0xFFFFFFFFu) > items) return;
  note->store(static_cast<std::uint64_t>(value) << 32 | items, std::memory_order_relaxed);
}
const ObjectMap* QelValueData::as_object() const noexcept {
  auto* box = std::get_if<In::kObject>(&data_);
  return box ? &(*box)->contents : nullptr;
}
ObjectMap* QelValueData::mutable_object() {
  auto* box = std::get_if<In::kObject>(&data_);
  if (box == nullptr) return nullptr;
  if (box->use_count() > 1) {
    *box = std::make_shared<SharedContents<ObjectMap>>((*box)->contents.clone());
  } else {
    (*box)->note.store(0, std::memory_order_relaxed);  // about to change
  }
  return &(*box)->contents;
}
std::optional<std::string_view> QelValueData::as_text() const noexcept {
  switch (kind()) {
    case PayloadKind::String: return as_string();
    case PayloadKind::Regex: return *as_regex();
    case PayloadKind::Blob: return *as_blob();
    case PayloadKind::Hex: return *as_hex();
    default: return std::nullopt;
  }
}

std::optional<QelValueData> QelValueData::extended_in_place(std::string_view piece) const {
  const SharedText& text = *std::get_if<In::kString>(&data_);
  if (piece.empty()) return clone();
  // A function's key is never grown in place: a text made from it must not share its mark.
  if (text.buffer->holds_function_key()) return std::nullopt;
  // The room past the end holds no text's bytes, so `piece` (which views bytes below some
  // text's end) never overlaps what is written there.
  if (!text.buffer->claim(text.size, piece.size())) return std::nullopt;
  std::memcpy(text.buffer->data() + text.size, piece.data(), piece.size());
  charge_work(1, piece.size());
  return of<In::kString>(SharedText{text.buffer, text.size + piece.size()});
}

QelValueData QelValueData::extended(std::string_view piece) const {
  if (auto in_place = extended_in_place(piece)) return std::move(*in_place);
  const SharedText& text = *std::get_if<In::kString>(&data_);
  const std::size_t size = text.size + piece.size();
  auto buffer = std::make_shared<TextBuffer>(grown_text_capacity(size), size);
  std::memcpy(buffer->data(), text.buffer->data(), text.size);
  std::memcpy(buffer->data() + text.size, piece.data(), piece.size());
  charge_work(1, size);
  return of<In::kString>(SharedText{std::move(buffer), size});
}

QelValue QelValue::make_int(std::int32_t v) { return {QelValueData::make_int(v), QelType::Int}; }
QelValue QelValue::make_long(std::int64_t v) { return {QelValueData::make_long(v), QelType::Long}; }
QelValue QelValue::make_float(float v) { return {QelValueData::make_float(v), QelType::Float}; }
QelValue QelValue::make_double(double v) { return {QelValueData::make_double(v), QelType::Double}; }
QelValue QelValue::make_string(std::string v) {
  return {QelValueData::make_string(std::move(v)), QelType::String};
}
QelValue QelValue::make_bool(bool v) { return {QelValueData::make_bool(v), QelType::Bool}; }
bool QelValue::holds_function() const {
  if (!value.is_container()) return is_function();
  // Contents shared by many holders (a list holding another twice, sixty times over) are
  // looked into once: the walk is as long as the distinct contents, never the tree they span.
  // Every built-in that makes text of a value asks this first, so the walk is charged here,
  // one value for each item looked at, before it is done: a large list written as a short
  // text is still read whole. Once the budget cannot pay, the walk stops and answers false;
  // the caller's budget check then refuses the call, whatever it would have written.
  std::unordered_set<const void*> seen;
  std::vector<const QelValue*> pending{this};
  while (!pending.empty()) {
    const QelValue* v = pending.back();
    pending.pop_back();
    if (v->is_function()) return true;
    if (const auto items = v->value.as_list()) {
      // Lists that are parts of one contents end at different items: a list is known by
      // where it ends (an empty one has nothing to walk).
      if (items->empty() || !seen.insert(items->data() + items->size()).second) continue;
      if (!charge_work(items->size(), 0)) return false;
      for (const QelValue& item : *items) pending.push_back(&item);
    } else if (const ObjectMap* entries = v->value.as_object()) {
      if (!seen.insert(entries).second) continue;
      if (!charge_work(entries->size(), 0)) return false;
      for (const auto& entry : *entries) pending.push_back(&entry.second);
    }
  }
  return false;
}

QelValue QelValue::make_function(std::string key) {
  return {QelValueData::make_function(std::move(key)), QelType::String};
}
QelValue QelValue::make_array(QelList items) {
  return {QelValueData::make_array(std::move(items)), QelType::Array};
}
QelValue QelValue::make_tuple(QelList items) {
  return {QelValueData::make_tuple(std::move(items)), QelType::Tuple};
}
QelValue QelValue::make_object(ObjectMap entries) {
  return {QelValueData::make_object(std::move(entries)), QelType::Object};
}
QelValue QelValue::make_date(QelDateTime v) { return {QelValueData::make_date(v), QelType::Date}; }
QelValue QelValue::make_timestamp(QelDateTime v) {
  return {QelValueData::make_timestamp(v), QelType::Timestamp};
}
QelValue QelValue::make_regex(std::string pattern) {
  return {QelValueData::make_regex(std::move(pattern)), QelType::Regex};
}
QelValue QelValue::make_blob(std::string v) {
  return {QelValueData::make_blob(std::move(v)), QelType::Blob};
}
QelValue QelValue::make_hex(std::string v) {
  return {QelValueData::make_hex(std::move(v)), QelType::Hex};
}

// ---------------------------------------------------------------------------------------
// Clone

namespace {

std::size_t text_size(const QelValueData& d) {
  const auto text = d.as_text();
  return text ? text->size() : 0;
}

}  // namespace

QelValueData QelValueData::clone() const {
  // One value, and the bytes of a text that is copied: a container or a String costs one
  // reference.
  charge_work(1, kind() == PayloadKind::String ? 0 : text_size(*this));
  switch (kind()) {
    case PayloadKind::Array: return of<In::kArray>(*std::get_if<In::kArray>(&data_));
    case PayloadKind::Tuple: return of<In::kTuple>(*std::get_if<In::kTuple>(&data_));
    case PayloadKind::Object: return of<In::kObject>(*std::get_if<In::kObject>(&data_));
    case PayloadKind::Int: return make_int(*as_int());
    case PayloadKind::Long: return make_long(*as_long());
    case PayloadKind::Float: return make_float(*as_float());
    case PayloadKind::Double: return make_double(*as_double());
    case PayloadKind::String: return of<In::kString>(*std::get_if<In::kString>(&data_));
    case PayloadKind::Bool: return make_bool(*as_bool());
    case PayloadKind::Date: return make_date(*as_date());
    case PayloadKind::Timestamp: return make_timestamp(*as_timestamp());
    case PayloadKind::Regex: return make_regex(*as_regex());
    case PayloadKind::Blob: return make_blob(*as_blob());
    case PayloadKind::Hex: return make_hex(*as_hex());
    case PayloadKind::Null: return make_null();
  }
  return make_null();
}

QelList clone_qel_value_slice(std::span<const QelValue> items) {
  QelList copy;
  copy.reserve(items.size());
  for (const QelValue& item : items) copy.push_back(item.clone());
  return copy;
}

ObjectMap ObjectMap::clone() const {
  ObjectMap copy;
  copy.map_.reserve(map_.size());
  for (const auto& [key, item] : map_) {
    charge_work(0, key.size());
    copy.map_.insert({key, item.clone()});
  }
  return copy;
}

// ---------------------------------------------------------------------------------------
// Size

namespace {

// The kept size of the first `items` of a list's contents, when one is kept for at most
// `limit` items (0 items when none is).
struct KeptSize {
  std::size_t items = 0;
  ValueSize size;
};
KeptSize kept_size(const KeptMeasure& kept, std::size_t limit) noexcept {
  const std::uint64_t before = kept.version.load(std::memory_order_acquire);
  if (before % 2 != 0) return {};
  KeptSize found{kept.items.load(std::memory_order_relaxed),
                 {kept.values.load(std::memory_order_relaxed), kept.text_bytes.load(std::memory_order_relaxed),
                  kept.depth.load(std::memory_order_relaxed)}};
  std::atomic_thread_fence(std::memory_order_acquire);
  if (kept.version.load(std::memory_order_relaxed) != before || found.items > limit) return {};
  return found;
}
void keep_size(KeptMeasure& kept, std::size_t items, const ValueSize& size) noexcept {
  std::uint64_t version = kept.version.load(std::memory_order_relaxed);
  if (version % 2 != 0 || kept.items.load(std::memory_order_relaxed) > items ||
      !kept.version.compare_exchange_strong(version, version + 1, std::memory_order_acquire)) {
    return;  // another write under way, or a longer list's size kept
  }
  kept.items.store(items, std::memory_order_relaxed);
  kept.values.store(size.values, std::memory_order_relaxed);
  kept.text_bytes.store(size.text_bytes, std::memory_order_relaxed);
  kept.depth.store(size.depth, std::memory_order_relaxed);
  kept.version.store(version + 2, std::memory_order_release);
}

}  // namespace

ValueSize measure_value(const QelValue& value, std::size_t value_limit) {
  // One level per container being walked, with the index of its next item.
  struct Level {
    QelItemsRef list;
    const ObjectMap* map;
    std::size_t next;
  };
  ValueSize size;
  std::vector<Level> levels;
  // A list keeps its size once measured in full, so a list grown by appending is measured
  // past the items it was measured with, not again from its first.
  const SharedList* root_list = In::list(value.value);
  const std::size_t root_items = root_list != nullptr ? root_list->size : 0;
  KeptSize kept;
  if (root_list != nullptr) kept = kept_size((*root_list)->measured, root_items);
  // Counts a value and, for a container, its items at once (so a wide container passes the
  // limit before its items are walked); the items are walked later.
  auto count = [&](const QelValueData& d) {
    if (const auto text = d.as_text()) size.text_bytes += text->size();
    if (const auto list = d.as_list()) {
      size.values += list->size();
      if (!list->empty()) levels.push_back({list, nullptr, 0});
    } else if (const ObjectMap* map = d.as_object()) {
      size.values += map->size();
      for (const auto& entry : *map) size.text_bytes += entry.first.size();
      if (!map->empty()) levels.push_back({std::nullopt, map, 0});
    }
  };
  if (kept.items != 0) {
    size = kept.size;
    size.values += root_items - kept.items;
    levels.push_back({value.value.as_list(), nullptr, kept.items});
  } else {
    size.values = 1;
    count(value.value);
  }
  while (!levels.empty() && size.values <= value_limit) {
    Level& top = levels.back();
    const std::size_t items = top.list ? top.list->size() : top.map->size();
    if (top.next == items) {
      levels.pop_back();
      continue;
    }
    const QelValueData& item =
        top.list ? (*top.list)[top.next].value : std::next(top.map->begin(), static_cast<std::ptrdiff_t>(top.next))->second.value;
    ++top.next;
    size.depth = std::max(size.depth, levels.size());
    count(item);  // may add a level, so `top` is not used after this
  }
  if (root_list != nullptr && root_items != 0 && levels.empty() && size.values <= value_limit) {
    keep_size((*root_list)->measured, root_items, size);
  }
  return size;
}

// ---------------------------------------------------------------------------------------
// ObjectMap

std::optional<QelValue> ObjectMap::insert(std::string key, QelValue value) {
  auto it = map_.find(key);
  if (it == map_.end()) {
    map_.insert({std::move(key), std::move(value)});
    return std::nullopt;
  }
  std::optional<QelValue> old(std::move(it.value()));
  it.value() = std::move(value);
  return old;
}

const QelValue* ObjectMap::find(std::string_view key) const {
  auto it = map_.find(key);
  return it == map_.end() ? nullptr : &it->second;
}

QelValue* ObjectMap::find(std::string_view key) {
  auto it = map_.find(key);
  return it == map_.end() ? nullptr : &it.value();
}

std::optional<QelValue> ObjectMap::erase(std::string_view key) {
  auto it = map_.find(key);
  if (it == map_.end()) return std::nullopt;
  std::optional<QelValue> old(std::move(it.value()));
  map_.erase(it);
  return old;
}

// ---------------------------------------------------------------------------------------
// Equality

namespace {

bool scalar_equals(const QelValueData& a, const QelValueData& b) {
  switch (a.kind()) {
    case PayloadKind::Int: return *a.as_int() == *b.as_int();
    case PayloadKind::Long: return *a.as_long() == *b.as_long();
    case PayloadKind::Float: return *a.as_float() == *b.as_float();
    case PayloadKind::Double: return *a.as_double() == *b.as_double();
    case PayloadKind::Bool: return *a.as_bool() == *b.as_bool();
    case PayloadKind::String:
      // A function is itself only: never equal to a text, nor to another function.
      // Copies of one function share its buffer, so the bytes' address tells it.
      if (a.is_function() || b.is_function()) {
        return a.is_function() && b.is_function() && a.as_string()->data() == b.as_string()->data();
      }
      [[fallthrough]];
    case PayloadKind::Regex:
    case PayloadKind::Blob:
    case PayloadKind::Hex: {
      // Texts of one length are compared byte by byte: that much work, and a comparison the
      // budget no longer allows is not made (the evaluation then fails with its message).
      const std::string_view x = *a.as_text();
      const std::string_view y = *b.as_text();
      if (x.size() != y.size()) return false;
      if (!charge_work(0, x.size())) return false;
      return x == y;
    }
    case PayloadKind::Date: return *a.as_date() == *b.as_date();
    case PayloadKind::Timestamp: return *a.as_timestamp() == *b.as_timestamp();
    case PayloadKind::Null: return true;
    default: return false;  // containers are compared by the caller
  }
}

// Two containers of the same kind and size, compared item by item from `next` on.
struct EqualFrame {
  QelItemsRef a_list;
  QelItemsRef b_list;
  const ObjectMap* a_map = nullptr;
  const ObjectMap* b_map = nullptr;
  std::size_t next = 0;
};

}  // namespace

bool QelValueData::strict_equals(const QelValueData& other) const {
  std::vector<EqualFrame> work;
  // Compares two payloads; containers of matching size are queued for their items.
  auto payloads_equal = [&work](const QelValueData& a, const QelValueData& b) {
    if (a.kind() != b.kind()) return false;
    if (!a.is_container()) return scalar_equals(a, b);
    if (const auto al = a.as_list()) {
      const auto bl = b.as_list();
      if (al->size() != bl->size()) return false;
      if (!al->empty()) work.push_back({al, bl, nullptr, nullptr, 0});
      return true;
    }
    const ObjectMap* am = a.as_object();
    const ObjectMap* bm = b.as_object();
    if (am->size() != bm->size()) return false;
    if (!am->empty()) work.push_back({std::nullopt, std::nullopt, am, bm, 0});
    return true;
  };

  if (!payloads_equal(*this, other)) return false;
  while (!work.empty()) {
    EqualFrame& f = work.back();
    const QelValue* a = nullptr;
    const QelValue* b = nullptr;
    if (f.a_list) {
      if (f.next == f.a_list->size()) {
        work.pop_back();
        continue;
      }
      a = &(*f.a_list)[f.next];
      b = &(*f.b_list)[f.next];
    } else {
      const auto& entries = In::map(*f.a_map).values_container();
      if (f.next == entries.size()) {
        work.pop_back();
        continue;
      }
      a = &entries[f.next].second;
      b = f.b_map->find(entries[f.next].first);
      if (b == nullptr) return false;
    }
    ++f.next;  // before payloads_equal, which may grow `work` and move `f`
    // Shared containers let a small value stand for a huge tree: each pair compared counts
    // as work, and a comparison the budget no longer allows ends here (the evaluation then
    // fails with the budget's message before it uses the answer).
    if (!charge_work(1, 0)) return false;
    if (a->qel_type != b->qel_type || !payloads_equal(a->value, b->value)) return false;
  }
  return true;
}

bool QelValue::compare(const QelValue& other) const {
  if (is_numeric() && other.is_numeric()) {
    bool either_float = qel_type == QelType::Float || qel_type == QelType::Double ||
                        other.qel_type == QelType::Float || other.qel_type == QelType::Double;
    if (either_float) {
      double a = to_f64();
      double b = other.to_f64();
      // Equal infinities differ by NaN, so they need the exact test; NaN fails both.
      return a == b || std::fabs(a - b) < 1e-10;
    }
    return to_i64() == other.to_i64();
  }
  return qel_type == other.qel_type && value.strict_equals(other.value);
}

// ---------------------------------------------------------------------------------------
// Display

namespace {

void append_float(std::string& out, const QelValueData& d) {
  if (d.kind() == PayloadKind::Float) {
    append_plain_number(out, *d.as_float());
  } else {
    append_plain_number(out, *d.as_double());
  }
}

// The parts of the short text that the full text shares.
void append_common_scalar(std::string& out, const QelValueData& d) {
  switch (d.kind()) {
    case PayloadKind::Int: fmt::format_to(std::back_inserter(out), "{}", *d.as_int()); break;
    case PayloadKind::Long: fmt::format_to(std::back_inserter(out), "{}", *d.as_long()); break;
    case PayloadKind::Float:
    case PayloadKind::Double: append_float(out, d); break;
    case PayloadKind::Bool: out += *d.as_bool() ? "true" : "false"; break;
    case PayloadKind::Date: d.as_date()->fmt_date(out); break;
    case PayloadKind::Timestamp: d.as_timestamp()->fmt_timestamp(out); break;
    case PayloadKind::Null: out += "null"; break;
    default: break;
  }
}

void append_short(std::string& out, const QelValueData& d) {
  switch (d.kind()) {
    case PayloadKind::String:
    case PayloadKind::Regex:
    case PayloadKind::Blob:
    case PayloadKind::Hex: out += *d.as_text(); break;
    case PayloadKind::Array: out += "[...]"; break;
    case PayloadKind::Tuple: out += "t:(...)"; break;
    case PayloadKind::Object: out += "{...}"; break;
    default: append_common_scalar(out, d); break;
  }
}

void append_full_scalar(std::string& out, const QelValueData& d) {
  switch (d.kind()) {
    case PayloadKind::Long: fmt::format_to(std::back_inserter(out), "{}L", *d.as_long()); break;
    case PayloadKind::String: out += '"'; out += *d.as_string(); out += '"'; break;
    case PayloadKind::Regex: out += "r:("; out += *d.as_regex(); out += ')'; break;
    case PayloadKind::Blob: out += "b:("; out += *d.as_blob(); out += ')'; break;
    case PayloadKind::Hex: out += *d.as_hex(); break;
    default: append_common_scalar(out, d); break;
  }
}

void append_debug_scalar(std::string& out, const QelValueData& d) {
  out += payload_kind_name(d.kind());
  switch (d.kind()) {
    case PayloadKind::Null: return;
    case PayloadKind::String:
    case PayloadKind::Regex:
    case PayloadKind::Blob:
    case PayloadKind::Hex:
      out += '(';
      append_debug_quoted(out, *d.as_text());
      out += ')';
      return;
    case PayloadKind::Date:
      out += '(';
      d.as_date()->fmt_timestamp(out, 9);
      out += ')';
      return;
    case PayloadKind::Timestamp:
      out += '(';
      d.as_timestamp()->fmt_timestamp(out, 9);
      out += ')';
      return;
    default:
      out += '(';
      append_common_scalar(out, d);
      out += ')';
  }
}

// A container being written: its items from `next` on, and how to close it.
struct PrintFrame {
  QelItemsRef list;
  const ObjectMap* map = nullptr;
  std::size_t next = 0;
  std::string_view close;
  QelType tag = QelType::Null;  // the container's own tag, for the diagnostic text
};

// Writes a value (full or diagnostic form) with an explicit stack of open containers.
template <bool kDebug>
void print_value(std::string& out, const QelValue& root) {
  std::vector<PrintFrame> work;
  auto open = [&](const QelValue& v) {
    const QelValueData& d = v.value;
    if (kDebug) out += "QelValue { value: ";
    if (!d.is_container()) {
      // A text written is work by its bytes (one value may hold the same long text many
      // times over); text the budget no longer allows is left unwritten.
      if (!charge_work(0, text_size(d))) return;
      if (kDebug) {
        append_debug_scalar(out, d);
        out += ", qel_type: ";
        out += qel_type_name(v.qel_type);
        out += " }";
      } else {
        append_full_scalar(out, d);
      }
      return;
    }
    PrintFrame f{d.as_list(), d.as_object(), 0, {}, v.qel_type};
    switch (d.kind()) {
      case PayloadKind::Array:
        out += kDebug ? "Array([" : "[";
        f.close = kDebug ? "])" : "]";
        break;
      case PayloadKind::Tuple:
        out += kDebug ? "Tuple([" : "t:(";
        f.close = kDebug ? "])" : ")";
        break;
      default:
        out += kDebug ? "Object({" : "{";
        f.close = kDebug ? "})" : "}";
        break;
    }
    work.push_back(f);
  };

  open(root);
  while (!work.empty()) {
    PrintFrame& f = work.back();
    std::size_t size = f.list ? f.list->size() : f.map->size();
    if (f.next == size) {
      out += f.close;
      if (kDebug) {
        out += ", qel_type: ";
        out += qel_type_name(f.tag);
        out += " }";
      }
      work.pop_back();
      continue;
    }
    if (f.next > 0) out += ", ";
    const QelValue* item;
    if (f.list) {
      item = &(*f.list)[f.next];
    } else {
      const auto& entry = In::map(*f.map).values_container()[f.next];
      charge_work(0, entry.first.size());
      if (kDebug) {
        append_debug_quoted(out, entry.first);
      } else {
        out += entry.first;
      }
      out += ": ";
      item = &entry.second;
    }
    ++f.next;  // before open(), which may grow `work` and move `f`
    // Each item written counts as work; text the budget no longer allows is left unwritten
    // (the evaluation fails with the budget's message before it uses it).
    if (!charge_work(1, 0)) return;
    open(*item);
  }
}

}  // namespace

std::string QelValue::to_display_string() const {
  std::string out;
  append_short(out, value);
  return out;
}

void QelValue::fmt(std::string& out) const { print_value<false>(out, *this); }

void QelValue::fmt_debug(std::string& out) const { print_value<true>(out, *this); }

}  // namespace zelk
