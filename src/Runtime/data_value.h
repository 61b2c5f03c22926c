// DataValue: one value of the runtime data store (`QelData`).
//
// A load flattens the resolved DATA tree into a map from path to DataValue; readers (typed
// getters, queries, exports, schema checks) look values up there and never rebuild them.
// This is not the language's run-time value (`QelValue`): it has no type tags and no
// operations, only the sixteen stored kinds.
//
// Representation: 16 bytes. Scalars are held inline; texts, lists, objects and enum values
// live in immutable reference-counted bodies. The store keeps every container both whole
// and member by member, so the same subtree is reachable from many paths; sharing the bodies
// makes that cost one handle per path instead of one deep copy per path.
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

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tsl/ordered_map.h>

#include "Common/text_map.h"

namespace zelk {

/// The stored kinds, in their fixed order (the number is the kind's code).
enum class DataKind : std::uint8_t {
  Null, Bool, Int, Long, Float, Double, String, Date, Timestamp, HexColor, Blob, Regex,
  Array, Object, Tuple, Enum,
};

/// "Null", "Bool", ..., "Enum".
std::string_view data_kind_name(DataKind kind);

class DataValue;

/// The items of an Array or Tuple.
using DataList = std::vector<DataValue>;
/// The members of an Object.
using DataObject = TextMap<DataValue>;

/// The payload of an Enum value.
struct DataEnum {
  std::string enum_name;
  std::string field_name;
  std::int32_t value = 0;
};

namespace data_detail {
struct Body;
}

class DataValue {
 public:
  DataValue() noexcept { bits_.i64 = 0; }
  DataValue(DataValue&& other) noexcept : kind_(other.kind_), bits_(other.bits_) { other.kind_ = DataKind::Null; }
  DataValue& operator=(DataValue&& other) noexcept;
  DataValue(const DataValue&) = delete;
  DataValue& operator=(const DataValue&) = delete;
  /// Releases what this value alone holds, without recursion however deep it is.
  ~DataValue();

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
  static DataValue make_tuple(DataList items);
  static DataValue make_object(DataObject members);
  static DataValue make_enum(std::string enum_name, std::string field_name, std::int32_t value);

  DataKind kind() const noexcept { return kind_; }
  bool is_null() const noexcept { return kind_ == DataKind::Null; }
  /// Text kinds (String, Date, Timestamp, HexColor, Blob, Regex).
  bool is_text() const noexcept { return kind_ >= DataKind::String && kind_ <= DataKind::Regex; }
  /// Array, Object or Tuple.
  bool is_container() const noexcept { return kind_ >= DataKind::Array && kind_ <= DataKind::Tuple; }

  /// Typed access: the payload when the value is of that kind, else nullopt / nullptr.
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

  /// Writable items / members; copies a shared body first. nullptr for other kinds.
  DataList* mutable_list();
  DataObject* mutable_object();

  /// An independent value equal to this one (see the file comment: bodies are shared).
  DataValue clone() const noexcept;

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
  union Bits {
    bool b;
    std::int32_t i32;
    std::int64_t i64;
    float f32;
    double f64;
    data_detail::Body* body;
  };
  bool has_body() const noexcept { return kind_ >= DataKind::String; }

  DataKind kind_ = DataKind::Null;
  Bits bits_;
};

/// A deep copy of each value, in order.
DataList data_value_vec_clone(const DataList& items);

}  // namespace zelk
