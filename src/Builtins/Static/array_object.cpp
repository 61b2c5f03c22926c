#include "Builtins/Static/array_object.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "Builtins/Core/list_operations.h"
#include "Builtins/Resolver/argument_checks.h"
#include "Common/text_finder.h"
#include "Common/utf8.h"

namespace zelk {

namespace {

using Args = std::span<const QelValue>;

Result<QelValue> fail_with(Status st) { return Err(std::move(st).error()); }

// Checks `copies` copies of something of size `size` against the result bounds, in values and
// in bytes of text. `size.values` may be past the bound already (measuring stops there).
Status check_copies(ValueSize size, std::size_t copies) {
  if (copies == 0) return {};
  if (auto st = check_result_size(size.values > MAX_BUILT_RESULT_SIZE ? size.values : size.values * copies); !st) {
    return st;
  }
  return check_string_size(size.text_bytes > MAX_BUILT_STRING_BYTES ? size.text_bytes : size.text_bytes * copies);
}

bool validate_fill_args(Args a) {
  return a.size() >= 2 && a[0].qel_type != QelType::Null && a[1].qel_type == QelType::Int;
}

// Counts up to `end` inclusive without stepping past it, so an end of the largest Int
// cannot overflow; the size is checked before anything is built.
Result<QelValue> range(Args a) {
  const std::int64_t start = a[0].to_i32();
  const std::int64_t end = a[1].to_i32();
  if (end < start) return Err("Start value cannot be greater than end value");
  if (auto st = check_result_size(static_cast<std::size_t>(end - start + 1)); !st) {
    return fail_with(std::move(st));
  }
  QelList out;
  out.reserve(static_cast<std::size_t>(end - start + 1));
  for (std::int64_t v = start; v <= end; ++v) {
    out.push_back(QelValue::make_int(static_cast<std::int32_t>(v)));
  }
  return QelValue::make_array(std::move(out));
}

Result<QelValue> fill(Args a) {
  const std::int32_t count = a[1].to_i32();
  if (count < 0) return Err("Count cannot be negative");
  if (count > MAX_FILL_COUNT) return Err(fmt::format("Count cannot exceed {}", MAX_FILL_COUNT));
  // Every copy holds all the values and text the filler holds: filling with a filled array
  // multiplies, and so does filling with a long text.
  if (auto st = check_copies(measure_value(a[0], MAX_BUILT_RESULT_SIZE), static_cast<std::size_t>(count)); !st) {
    return fail_with(std::move(st));
  }
  QelList out;
  out.reserve(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) out.push_back(a[0].clone());
  return QelValue::make_array(std::move(out));
}

Result<QelValue> empty(Args) { return QelValue::make_array({}); }

Result<QelValue> of(Args a) { return QelValue::make_array(clone_qel_value_slice(a)); }

Result<QelValue> repeat(Args a) {
  const QelItems items = items_of(a[0]);
  const std::int32_t times = a[1].to_i32();
  if (times < 0) return Err("Times cannot be negative");
  if (times > MAX_REPEAT_TIMES) return Err(fmt::format("Times cannot exceed {}", MAX_REPEAT_TIMES));
  // The values the items hold at every depth, not only the items, are copied `times` times.
  ValueSize held = measure_value(a[0], MAX_BUILT_RESULT_SIZE);
  held.values -= 1;  // the array itself is not copied
  if (auto st = check_copies(held, static_cast<std::size_t>(times)); !st) return fail_with(std::move(st));
  const std::size_t total = items.size() * static_cast<std::size_t>(times);
  QelList out;
  out.reserve(total);
  for (std::int32_t t = 0; t < times; ++t) {
    for (const QelValue& item : items) out.push_back(item.clone());
  }
  return QelValue::make_array(std::move(out));
}

Result<QelValue> concat(Args a) {
  if (a.size() < 2) return Err("concat requires at least 2 arrays");
  std::size_t total = 0;
  for (const QelValue& arg : a) {
    if (arg.qel_type != QelType::Array) return Err("All arguments must be arrays");
    total += items_of(arg).size();
  }
  if (auto st = check_result_size(total); !st) return fail_with(std::move(st));
  QelList out;
  out.reserve(total);
  for (const QelValue& arg : a) {
    for (const QelValue& item : items_of(arg)) out.push_back(item.clone());
  }
  return QelValue::make_array(std::move(out));
}

// Calls `f` with each piece between non-overlapping occurrences of the separator, empty
// pieces kept; with an empty separator, with each character (a byte that starts no valid
// UTF-8 sequence stands alone).
template <class F>
void for_each_piece(std::string_view text, std::string_view separator, F&& f) {
  if (separator.empty()) {
    for (std::size_t i = 0; i < text.size();) {
      char32_t cp;
      std::size_t n = decode_utf8(text, i, cp);
      if (n == 0) n = 1;
      f(text.substr(i, n));
      i += n;
    }
    return;
  }
  const Finder finder(separator);
  std::size_t start = 0;
  for (std::size_t at; (at = finder.find(text, start)) != std::string_view::npos;) {
    f(text.substr(start, at - start));
    start = at + separator.size();
  }
  f(text.substr(start));
}

// The pieces are counted (and the count checked) before any String is made.
Result<QelValue> from_string(Args a) {
  const std::string text = a[0].to_display_string();
  const std::string separator = a[1].to_display_string();
  std::size_t count = 0;
  for_each_piece(text, separator, [&](std::string_view) { ++count; });
  if (auto st = check_result_size(count); !st) return fail_with(std::move(st));
  QelList out;
  out.reserve(count);
  for_each_piece(text, separator, [&](std::string_view piece) {
    out.push_back(QelValue::make_string(std::string(piece)));
  });
  return QelValue::make_array(std::move(out));
}

Result<QelValue> reverse(Args a) { return QelValue::make_array(reversed_copy(items_of(a[0]))); }

// Negative positions count from the end; both ends are clamped into [0, n] and an end
// before the start gives the empty array.
Result<QelValue> slice(Args a) {
  const QelItems items = items_of(a[0]);
  const auto n = static_cast<std::int64_t>(items.size());
  auto position = [n](std::int64_t p) { return p >= 0 ? p : std::max<std::int64_t>(p + n, 0); };
  const std::int64_t s = std::min(position(a[1].to_i32()), n);
  const std::int64_t e = std::min(std::max(position(a[2].to_i32()), s), n);
  return QelValue::make_array(clone_qel_value_slice(
      std::span<const QelValue>(items).subspan(static_cast<std::size_t>(s),
                                               static_cast<std::size_t>(e - s))));
}

// The items EQUAL to the value (the instance method keeps the others).
Result<QelValue> filter(Args a) {
  QelList out;
  for (const QelValue& item : items_of(a[0])) {
    if (item.compare(a[1])) out.push_back(item.clone());
  }
  return QelValue::make_array(std::move(out));
}

// Every nested Array opened, at any depth, with a stack of positions instead of recursion;
// Tuples and other items are copied as they are.
Result<QelValue> flatten(Args a) {
  struct Frame {
    QelItems items;
    std::size_t next;
  };
  QelList out;
  std::vector<Frame> stack{{items_of(a[0]), 0}};
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.items.size()) {
      stack.pop_back();
      continue;
    }
    const QelValue& item = top.items[top.next++];
    if (item.qel_type == QelType::Array) {
      stack.push_back({items_of(item), 0});
      continue;
    }
    if (auto st = check_result_size(out.size() + 1); !st) return fail_with(std::move(st));
    out.push_back(item.clone());
  }
  return QelValue::make_array(std::move(out));
}

// The items as doubles, or "Array contains non-numeric values".
Result<std::vector<double>> numbers_of(QelItems items) {
  std::vector<double> out;
  out.reserve(items.size());
  for (const QelValue& item : items) {
    if (!item.is_numeric()) return Err("Array contains non-numeric values");
    out.push_back(item.to_f64());
  }
  return out;
}

// Added from 0.0 in order; the empty array sums to 0.0.
Result<QelValue> sum(Args a) {
  auto numbers = numbers_of(items_of(a[0]));
  if (!numbers) return Err(std::move(numbers).error());
  return QelValue::make_double(std::accumulate(numbers->begin(), numbers->end(), 0.0));
}

Result<QelValue> average(Args a) {
  const QelItems items = items_of(a[0]);
  if (items.empty()) return Err("Cannot calculate average of empty array");
  auto numbers = numbers_of(items);
  if (!numbers) return Err(std::move(numbers).error());
  double total = std::accumulate(numbers->begin(), numbers->end(), 0.0);
  return QelValue::make_double(total / static_cast<double>(numbers->size()));
}

// Folds from the largest finite double (or its negative) with fmin/fmax, which pass NaN
// over: an array of NaN alone gives the starting value.
template <bool Largest>
Result<QelValue> extreme(Args a) {
  const QelItems items = items_of(a[0]);
  if (items.empty()) {
    return Err(Largest ? "Cannot find maximum of empty array"
                       : "Cannot find minimum of empty array");
  }
  auto numbers = numbers_of(items);
  if (!numbers) return Err(std::move(numbers).error());
  constexpr double MAX = std::numeric_limits<double>::max();
  double best = Largest ? -MAX : MAX;
  for (double x : *numbers) best = Largest ? std::fmax(best, x) : std::fmin(best, x);
  return QelValue::make_double(best);
}

}  // namespace

StaticObject make_array_object() {
  StaticObject object("Array");
  auto add = [&](const char* name, const char* description, std::int32_t params, QelType result,
                 MethodHandler handler, ArgValidator validator) {
    object.add_method(make_method(name, description, params, result, handler, validator));
  };
  add("range", "Creates an array with numbers from start to end (inclusive)", 2, QelType::Array,
      range, validate_all_numeric);
  add("fill", "Creates an array filled with the specified value", 2, QelType::Array, fill,
      validate_fill_args);
  add("empty", "Creates an empty array", 0, QelType::Array, empty, nullptr);
  object.add_method(make_variadic_method("of", "Creates an array from the provided values", 0,
                                         QelType::Array, of));
  add("repeat", "Repeats the array content the specified number of times", 2, QelType::Array,
      repeat, validate_array_and_int);
  object.add_method(make_variadic_method("concat", "Concatenates multiple arrays into one", 2,
                                         QelType::Array, concat));
  add("fromString", "Creates an array by splitting a string", 2, QelType::Array, from_string,
      validate_two_string_args);
  add("reverse", "Creates a reversed copy of the array", 1, QelType::Array, reverse,
      validate_array_arg);
  add("sort", "Creates a sorted copy of the array", 1, QelType::Array, list_sorted, validate_array_arg);
  add("unique", "Removes duplicate values from array", 1, QelType::Array, list_distinct,
      validate_array_arg);
  add("slice", "Extracts a portion of the array", 3, QelType::Array, slice,
      validate_array_slice_args);
  add("filter", "Filters array to include only matching values", 2, QelType::Array, filter,
      validate_array_arg);
  add("contains", "Checks if array contains the specified value", 2, QelType::Bool, list_contains,
      validate_array_arg);
  add("indexOf", "Finds the index of the first occurrence of a value", 2, QelType::Int, list_index_of,
      validate_array_arg);
  add("lastIndexOf", "Finds the index of the last occurrence of a value", 2, QelType::Int,
      list_last_index_of, validate_array_arg);
  add("flatten", "Flattens nested arrays into a single array", 1, QelType::Array, flatten,
      validate_array_arg);
  add("sum", "Calculates the sum of numeric array elements", 1, QelType::Double, sum,
      validate_array_arg);
  add("average", "Calculates the average of numeric array elements", 1, QelType::Double, average,
      validate_array_arg);
  add("min", "Finds the minimum value in a numeric array", 1, QelType::Double, extreme<false>,
      validate_array_arg);
  add("max", "Finds the maximum value in a numeric array", 1, QelType::Double, extreme<true>,
      validate_array_arg);
  return object;
}

}  // namespace zelk
