// The methods of Array values. None changes its receiver: every method that yields a
// different array builds a new one from copies of the items. Names the family lacks
// (second, swap, ...) are answered by the Tuple family through the dispatcher.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "Builtins/Core/list_operations.h"
#include "Builtins/Instance/instance_method_families.h"
#include "Builtins/Resolver/argument_checks.h"

namespace zelk {

namespace {

using Args = std::span<const QelValue>;

Result<QelValue> int_result(std::size_t n) {
  return QelValue::make_int(static_cast<std::int32_t>(n));
}

// An index that lies inside `items`, or nothing.
std::optional<std::size_t> index_in(const QelValue& index, QelItems items) {
  std::int32_t i = index.to_i32();
  if (i < 0 || static_cast<std::size_t>(i) >= items.size()) return std::nullopt;
  return static_cast<std::size_t>(i);
}

bool validate_nonempty_array_arg(Args a) {
  return validate_array_arg(a) && !items_of(a[0]).empty();
}

bool validate_array_index_arg(Args a) {
  return a.size() >= 2 && a[0].qel_type == QelType::Array && a[1].qel_type == QelType::Int &&
         index_in(a[1], items_of(a[0])).has_value();
}

bool validate_join_args(Args a) {
  return a.size() >= 2 && a[0].qel_type == QelType::Array && a[1].qel_type == QelType::String;
}

Result<QelValue> length(Args a) { return int_result(items_of(a[0]).size()); }

Result<QelValue> is_empty(Args a) { return QelValue::make_bool(items_of(a[0]).empty()); }

Result<QelValue> count(Args a) {
  const QelItems items = items_of(a[0]);
  return int_result(static_cast<std::size_t>(std::count_if(
      items.begin(), items.end(), [&](const QelValue& item) { return item.compare(a[1]); })));
}

constexpr const char* OUT_OF_BOUNDS = "Array index out of bounds";

Result<QelValue> get(Args a) {
  const QelItems items = items_of(a[0]);
  auto index = index_in(a[1], items);
  if (!index) return Err(OUT_OF_BOUNDS);
  return items[*index].clone();
}

Result<QelValue> set(Args a) {
  const QelItems items = items_of(a[0]);
  auto index = index_in(a[1], items);
  if (!index) return Err(OUT_OF_BOUNDS);
  if (auto st = check_combined_size(a[0], a[2]); !st) return Err(std::move(st).error());
  QelList out = clone_qel_value_slice(items);
  out[*index] = a[2].clone();
  return QelValue::make_array(std::move(out));
}

// The receiver's items followed by `items`: appended past the receiver's end where no other
// list reaches further (a list built by push or concat in a loop costs the items added),
// copied with room to grow otherwise.
QelValue appended_array(const QelValue& receiver, QelItems items) {
  if (receiver.kind() == PayloadKind::Array) return QelValue(receiver.value.appended(items), QelType::Array);
  QelList out = clone_qel_value_slice(items_of(receiver));
  for (const QelValue& item : items) out.push_back(item.clone());
  return QelValue::make_array(std::move(out));
}

Result<QelValue> push(Args a) {
  if (auto st = check_combined_size(a[0], a[1]); !st) return Err(std::move(st).error());
  return appended_array(a[0], a.subspan(1, 1));
}

Result<QelValue> unshift(Args a) {
  const QelItems items = items_of(a[0]);
  if (auto st = check_combined_size(a[0], a[1]); !st) return Err(std::move(st).error());
  QelList out;
  out.reserve(items.size() + 1);
  out.push_back(a[1].clone());
  for (const QelValue& item : items) out.push_back(item.clone());
  return QelValue::make_array(std::move(out));
}

// Copies of items[begin, end).
QelValue sub_array(QelItems items, std::size_t begin, std::size_t end) {
  return QelValue::make_array(
      clone_qel_value_slice(std::span<const QelValue>(items).subspan(begin, end - begin)));
}

Result<QelValue> pop(Args a) {
  const QelItems items = items_of(a[0]);
  if (items.empty()) return Err("Cannot pop from empty array");
  return sub_array(items, 0, items.size() - 1);
}

Result<QelValue> shift(Args a) {
  const QelItems items = items_of(a[0]);
  if (items.empty()) return Err("Cannot shift from empty array");
  return sub_array(items, 1, items.size());
}

// Positions are clamped into [0, n] from the front (a negative start or end means 0, not a
// count from the back); an end at or before the start gives the empty array.
Result<QelValue> slice(Args a) {
  const QelItems items = items_of(a[0]);
  const auto n = static_cast<std::int64_t>(items.size());
  std::int64_t end = std::clamp<std::int64_t>(a[2].to_i32(), 0, n);
  std::int64_t start = std::clamp<std::int64_t>(a[1].to_i32(), 0, end);
  return sub_array(items, static_cast<std::size_t>(start), static_cast<std::size_t>(end));
}

// Checked against the text bound while the pieces are made, before the text is built.
// The items' texts after the first, each after the separator, joined onto the first item's
// text: in place where that text's buffer has room past its end (a text built by joining in
// a loop costs the bytes joined on, as with +), else into a new text with room to grow.
Result<QelValue> join(Args a) {
  const QelItems items = items_of(a[0]);
  if (items.empty()) return QelValue::make_string("");
  const std::string separator = a[1].to_display_string();
  const auto first_text = items[0].value.as_string();
  const std::string first_owned = first_text ? std::string() : items[0].to_display_string();
  const std::string_view first = first_text ? *first_text : std::string_view(first_owned);
  std::string tail;
  for (std::size_t i = 1; i < items.size(); ++i) {
    tail += separator;
    tail += items[i].to_display_string();
    if (auto st = check_string_size(first.size() + tail.size()); !st) return Err(std::move(st).error());
  }
  if (first_text) {
    if (auto in_place = items[0].value.extended_in_place(tail)) return QelValue(std::move(*in_place), QelType::String);
  }
  std::string out;
  out.reserve(grown_text_capacity(first.size() + tail.size()));
  out += first;
  out += tail;
  return QelValue::make_string(std::move(out));
}

Result<QelValue> reverse(Args a) { return QelValue::make_array(reversed_copy(items_of(a[0]))); }

Result<QelValue> concat(Args a) {
  if (auto st = check_combined_size(a[0], a[1]); !st) return Err(std::move(st).error());
  return appended_array(a[0], items_of(a[1]));
}

// The items that do NOT equal the value.
Result<QelValue> filter(Args a) {
  QelList out;
  for (const QelValue& item : items_of(a[0])) {
    if (!item.compare(a[1])) out.push_back(item.clone());
  }
  return QelValue::make_array(std::move(out));
}

// One level: items tagged Array are opened, everything else (Tuples too) stays.
Result<QelValue> flatten(Args a) {
  const QelItems items = items_of(a[0]);
  std::size_t total = 0;
  for (const QelValue& item : items) {
    total += item.qel_type == QelType::Array ? items_of(item).size() : 1;
  }
  if (auto st = check_result_size(total); !st) return Err(std::move(st).error());
  QelList out;
  out.reserve(total);
  for (const QelValue& item : items) {
    if (item.qel_type == QelType::Array) {
      for (const QelValue& inner : items_of(item)) out.push_back(inner.clone());
    } else {
      out.push_back(item.clone());
    }
  }
  return QelValue::make_array(std::move(out));
}

Result<QelValue> first(Args a) {
  const QelItems items = items_of(a[0]);
  if (items.empty()) return Err("Cannot get first element of empty array");
  return items.front().clone();
}

Result<QelValue> last(Args a) {
  const QelItems items = items_of(a[0]);
  if (items.empty()) return Err("Cannot get last element of empty array");
  return items.back().clone();
}

// An item's numeric value: numbers as doubles, a number text parsed, anything else 0.
double numeric_value(const QelValue& item) { return item.to_f64(); }

// Largest (or smallest) value; NaN items are passed over, non-numeric ones count as 0.
template <bool Largest>
Result<QelValue> extreme(Args a) {
  const QelItems items = items_of(a[0]);
  if (items.empty()) {
    return Err(Largest ? "Cannot find max of empty array" : "Cannot find min of empty array");
  }
  constexpr double INF = std::numeric_limits<double>::infinity();
  double best = Largest ? -INF : INF;
  for (const QelValue& item : items) {
    double x = numeric_value(item);
    if (std::isnan(x)) continue;
    if (Largest ? x > best : x < best) best = x;
  }
  return QelValue::make_double(best);
}

// Starts from -0.0, so an empty array sums to -0.0 (equal to 0).
double total_of(QelItems items) {
  double total = -0.0;
  for (const QelValue& item : items) total += numeric_value(item);
  return total;
}

Result<QelValue> sum(Args a) { return QelValue::make_double(total_of(items_of(a[0]))); }

Result<QelValue> average(Args a) {
  const QelItems items = items_of(a[0]);
  if (items.empty()) return Err("Cannot calculate average of empty array");
  return QelValue::make_double(total_of(items) / static_cast<double>(items.size()));
}

}  // namespace

MethodMap build_array_methods() {
  MethodMap map;
  auto add = [&](const char* name, const char* description, std::int32_t params, QelType result,
                 MethodHandler handler, ArgValidator validator) {
    map.insert(make_method(name, description, params, result, handler, validator));
  };
  add("length", "Returns the number of elements in the array", 1, QelType::Int, length,
      validate_array_arg);
  add("contains", "Checks if the array contains the specified element", 2, QelType::Bool,
      list_contains, validate_array_arg);
  add("indexOf", "Returns the index of the first occurrence of the element, or -1 if not found",
      2, QelType::Int, list_index_of, validate_array_arg);
  add("lastIndexOf",
      "Returns the index of the last occurrence of the element, or -1 if not found", 2,
      QelType::Int, list_last_index_of, validate_array_arg);
  add("get", "Returns the element at the specified index", 2, QelType::Any, get,
      validate_array_index_arg);
  add("set", "Returns a new array with the element at the specified index set to the new value",
      3, QelType::Array, set, validate_array_index_arg);
  add("push", "Returns a new array with the element added to the end", 2, QelType::Array, push,
      validate_array_arg);
  add("pop", "Returns a new array with the last element removed", 1, QelType::Array, pop,
      validate_nonempty_array_arg);
  add("shift", "Returns a new array with the first element removed", 1, QelType::Array, shift,
      validate_nonempty_array_arg);
  add("unshift", "Returns a new array with the element added to the beginning", 2,
      QelType::Array, unshift, validate_array_arg);
  add("slice",
      "Returns a new array containing elements from start index to end index (exclusive)", 3,
      QelType::Array, slice, validate_array_slice_args);
  add("join", "Joins all array elements into a string using the specified separator", 2,
      QelType::String, join, validate_join_args);
  add("reverse", "Returns a new array with elements in reverse order", 1, QelType::Array,
      reverse, validate_array_arg);
  add("sort", "Returns a new array with elements sorted in ascending order", 1, QelType::Array,
      list_sorted, validate_array_arg);
  add("concat",
      "Returns a new array that is the concatenation of this array and another array", 2,
      QelType::Array, concat, validate_two_array_args);
  add("filter", "Returns a new array with elements NOT equal to the filter value", 2,
      QelType::Array, filter, validate_array_arg);
  add("flatten", "Flattens nested arrays by one level", 1, QelType::Array, flatten,
      validate_array_arg);
  add("isEmpty", "Checks if the array is empty", 1, QelType::Bool, is_empty, validate_array_arg);
  add("first", "Returns the first element of the array", 1, QelType::Any, first,
      validate_nonempty_array_arg);
  add("last", "Returns the last element of the array", 1, QelType::Any, last,
      validate_nonempty_array_arg);
  add("distinct", "Returns a new array with duplicate elements removed", 1, QelType::Array,
      list_distinct, validate_array_arg);
  add("count", "Returns the number of occurrences of the specified element", 2, QelType::Int,
      count, validate_array_arg);
  add("max", "Returns the maximum numeric value in the array", 1, QelType::Double, extreme<true>,
      validate_nonempty_array_arg);
  add("min", "Returns the minimum numeric value in the array", 1, QelType::Double,
      extreme<false>, validate_nonempty_array_arg);
  add("sum", "Returns the sum of all numeric values in the array", 1, QelType::Double, sum,
      validate_array_arg);
  add("average", "Returns the average of all numeric values in the array", 1, QelType::Double,
      average, validate_nonempty_array_arg);
  return map;
}

}  // namespace zelk
