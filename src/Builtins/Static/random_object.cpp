/*
 * Implements the `Random` methods on top of the drawing functions of thread_random.h. Each handler
 * converts its arguments, rejects bad ranges, sizes or weights with an `Err`, and then turns one
 * or more draws into a value. The validators named in `make_random_object` look at argument types,
 * while limits that depend on values are tested inside the handlers. Array methods copy the items
 * they return and leave the input array as it was. Sizes are checked before memory is reserved,
 * and that order has to stay.
 */
#include "Builtins/Static/random_object.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "Builtins/Core/list_operations.h"
#include "Builtins/Resolver/argument_checks.h"
#include "Builtins/Static/thread_random.h"
#include "Common/utf8.h"

namespace zelk {

namespace {

using Args = std::span<const QelValue>;

QelValue pick_copy(QelItems items) {
  // `items` must not be empty, since there would be no index to draw; `choice` and `choices` test
  // this first.
  return items[random_below(items.size())].clone();
}

// Limits a requested size before the caller casts it to `size_t`, where a negative number would
// turn into a huge one. Zero is accepted and leads to an empty result. `what` names the quantity
// in the message, so "Length" gives "Length cannot be negative".
Status check_count(std::int32_t count, const char* what) {
  if (count < 0) return Err(fmt::format("{} cannot be negative", what));
  if (count > MAX_RANDOM_RESULT_SIZE) {
    return Err(fmt::format("{} cannot exceed {}", what, MAX_RANDOM_RESULT_SIZE));
  }
  return {};
}

constexpr const char* MIN_ABOVE_MAX = "Min value cannot be greater than max value";

Result<QelValue> range(Args a) {
  std::int32_t low = a[0].to_i32();
  std::int32_t high = a[1].to_i32();
  // The validator accepts any numeric pair, so the order of the bounds is tested here; equal
  // bounds are a valid range.
  if (high < low) return Err(MIN_ABOVE_MAX);
  // The draw lies between two 32-bit bounds, so narrowing it loses nothing.
  return QelValue::make_int(static_cast<std::int32_t>(random_between(low, high)));
}

Result<QelValue> long_range(Args a) {
  std::int64_t low = a[0].to_i64();
  std::int64_t high = a[1].to_i64();
  if (high < low) return Err(MIN_ABOVE_MAX);
  return QelValue::make_long(random_between(low, high));
}

Result<QelValue> next_float(Args) { return QelValue::make_float(random_unit_float()); }
Result<QelValue> next_double(Args) { return QelValue::make_double(random_unit_double()); }
// Shifting right by 31 leaves just the top bit, so 0x80000000 gives true and 0x7FFFFFFF gives
// false.
Result<QelValue> next_bool(Args) { return QelValue::make_bool((random_u32() >> 31) != 0); }

// A uniform number in [low, high] of width F; NaN bounds and spans too wide for the width
// fail instead of producing NaN or infinity.
template <class F>
Result<F> uniform_between(F low, F high, F unit) {
  // This has to precede the comparisons below: they are all false for NaN, which would slip
  // through them.
  if (std::isnan(low) || std::isnan(high)) return Err("Range bounds cannot be NaN");
  if (low > high) return Err(MIN_ABOVE_MAX);
  if (low == high) return low;
  F span = high - low;
  // Two finite bounds can still be too far apart: as floats, -3e38 and 3e38 have a difference that
  // overflows to infinity.
  if (!std::isfinite(span)) return Err("Range is too large");
  // `unit` is the position within the range: with bounds 10 and 20 and a unit of 0.25 the result
  // is 12.5.
  F result = low + span * unit;
  // Rounding may step just past an end; the result must stay inside.
  if (result > high) result = high;
  if (result < low) result = low;
  return result;
}

// The nearest float; a number beyond the float range becomes an infinity.
float to_float_bound(double d) {
  // Converting a double outside the float range with a plain cast is undefined in C++, so those
  // cases are settled first. NaN fails both comparisons, stays NaN through the cast and is refused
  // by `uniform_between`. A bound of 1e39 becomes infinity, so a range from 0 to 1e39 is reported
  // as too large.
  constexpr double FLOAT_MAX = std::numeric_limits<float>::max();
  if (d > FLOAT_MAX) return std::numeric_limits<float>::infinity();
  if (d < -FLOAT_MAX) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

Result<QelValue> float_range(Args a) {
  // The unit number is drawn before the bounds are examined, so a rejected range still uses up one
  // draw.
  auto r = uniform_between(to_float_bound(a[0].to_f64()), to_float_bound(a[1].to_f64()),
                           random_unit_float());
  if (!r) return Err(std::move(r).error());
  return QelValue::make_float(*r);
}

Result<QelValue> double_range(Args a) {
  auto r = uniform_between(a[0].to_f64(), a[1].to_f64(), random_unit_double());
  if (!r) return Err(std::move(r).error());
  return QelValue::make_double(*r);
}

Result<QelValue> choice(Args a) {
  const QelItems items = items_of(a[0]);
  if (items.empty()) return Err("Cannot choose from empty array");
  return pick_copy(items);
}

Result<QelValue> choices(Args a) {
  const QelItems items = items_of(a[0]);
  // An empty array fails even when the count is 0.
  if (items.empty()) return Err("Cannot choose from empty array");
  std::int32_t count = a[1].to_i32();
  if (auto st = check_count(count, "Count"); !st) return Err(std::move(st).error());
  QelList out;
  out.reserve(static_cast<std::size_t>(count));
  // Each round draws from the full array, so items can repeat and the count may exceed the array's
  // length.
  for (std::int32_t i = 0; i < count; ++i) out.push_back(pick_copy(items));
  return QelValue::make_array(std::move(out));
}

Result<QelValue> sample(Args a) {
  const QelItems items = items_of(a[0]);
  if (items.empty()) return Err("Cannot sample from empty array");
  std::int32_t count = a[1].to_i32();
  if (count < 0) return Err("Count cannot be negative");
  // The cast relies on the negative test above. Because the count cannot exceed the array's
  // length, `check_count` is not used here.
  if (static_cast<std::size_t>(count) > items.size()) {
    return Err(fmt::format("Cannot sample {} items from array of {} elements", count,
                           items.size()));
  }
  // Partial Fisher-Yates over the positions: each draw takes a uniformly chosen position
  // among those not taken yet, in linear time.
  std::vector<std::size_t> positions(items.size());
  std::iota(positions.begin(), positions.end(), std::size_t{0});
  QelList out;
  out.reserve(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
    // Positions before `i` are already taken. With four items, a first draw of 2 swaps positions 0
    // and 2, giving 2, 1, 0, 3, and emits item 2; a second draw of 0 then picks `j` = 1 and emits
    // item 1. Since `i` stays below the array's length, the range passed to `random_below` is at
    // least 1.
    std::size_t j = i + random_below(positions.size() - i);
    std::swap(positions[i], positions[j]);
    out.push_back(items[positions[i]].clone());
  }
  return QelValue::make_array(std::move(out));
}

Result<QelValue> shuffle(Args a) {
  QelList out = clone_qel_value_slice(items_of(a[0]));
  // Fills the list from its end: slot `i - 1` receives an item chosen from the first `i`. An empty
  // or one-item list skips the loop.
  for (std::size_t i = out.size(); i > 1; --i) {
    // `j` may equal `i - 1`, which leaves the item in place; excluding that case would make some
    // orders impossible.
    std::size_t j = random_below(i);
    std::swap(out[i - 1], out[j]);
  }
  return QelValue::make_array(std::move(out));
}

Result<QelValue> bytes(Args a) {
  std::int32_t count = a[0].to_i32();
  if (auto st = check_count(count, "Count"); !st) return Err(std::move(st).error());
  std::vector<std::uint8_t> raw(static_cast<std::size_t>(count));
  random_fill(raw);
  QelList out;
  out.reserve(raw.size());
  // Each byte becomes an Int from 0 to 255.
  for (std::uint8_t b : raw) out.push_back(QelValue::make_int(b));
  return QelValue::make_array(std::move(out));
}

// Splits UTF-8 text into its characters (each kept as its byte sequence). A malformed
// byte counts as a character of its own.
std::vector<std::string_view> split_characters(std::string_view text) {
  // The views point into `text`, so its storage must outlive the returned list. Non-empty text
  // yields at least one view.
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    auto lead = static_cast<unsigned char>(text[i]);
    // The high bits of the lead byte give the length: 110 means two bytes, 1110 three and 11110
    // four. ASCII, stray continuation bytes and invalid leads count as one.
    std::size_t len = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3
                                      : (lead >> 3) == 0x1E ? 4 : 1;
    std::size_t end = i + 1;
    while (end < i + len && end < text.size() && is_utf8_continuation(text[end])) ++end;
    // For the bytes E2 82 41 the scan stops at 41, one byte short of three, so E2 stands alone;
    // the next rounds take 82 and 41 separately.
    if (end != i + len) end = i + 1;  // truncated sequence: take the lead byte alone
    out.push_back(text.substr(i, end - i));
    i = end;
  }
  return out;
}

std::string draw_string(std::int32_t length, const std::vector<std::string_view>& alphabet) {
  std::string out;
  // `length` counts characters, not bytes: five draws of a two-byte character make ten bytes. A
  // character listed twice in the alphabet is twice as likely, and the alphabet must not be empty.
  for (std::int32_t i = 0; i < length; ++i) out += alphabet[random_below(alphabet.size())];
  return out;
}

Result<QelValue> random_string(Args a) {
  std::int32_t length = a[0].to_i32();
  if (auto st = check_count(length, "Length"); !st) return Err(std::move(st).error());
  std::string charset = a[1].to_display_string();
  if (charset.empty()) return Err("Character set cannot be empty");
  // `charset` is a local that the views refer to, so the string is built before it goes out of
  // scope.
  return QelValue::make_string(draw_string(length, split_characters(charset)));
}

Result<QelValue> alphanumeric(Args a) {
  static constexpr std::string_view ALPHABET =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::int32_t length = a[0].to_i32();
  if (auto st = check_count(length, "Length"); !st) return Err(std::move(st).error());
  std::string out;
  out.reserve(static_cast<std::size_t>(length));
  // The alphabet is pure ASCII, so one byte is one character and the reserved size is exact.
  for (std::int32_t i = 0; i < length; ++i) out.push_back(ALPHABET[random_below(ALPHABET.size())]);
  return QelValue::make_string(std::move(out));
}

Result<QelValue> weighted(Args a) {
  const QelItems values = items_of(a[0]);
  const QelItems weights = items_of(a[1]);
  if (values.empty()) return Err("Values array cannot be empty");
  if (values.size() != weights.size()) {
    return Err("Values and weights arrays must have the same length");
  }
  std::vector<double> w;
  w.reserve(weights.size());
  double total = 0;
  for (const QelValue& weight : weights) {
    if (!weight.is_numeric()) return Err("All weights must be numeric");
    double x = weight.to_f64();
    if (!std::isfinite(x)) return Err("Weights must be finite numbers");
    if (x < 0) return Err("Weights cannot be negative");
    w.push_back(x);
    total += x;
  }
  // No weight is negative, so a zero total means that all of them are zero and nothing could be
  // picked.
  if (total == 0) return Err("Total weight cannot be zero");
  // Finite weights can still overflow when added, as two weights of 1e308 do.
  if (!std::isfinite(total)) return Err("Total weight is too large");
  // A value is picked when its slice [running before, running after) holds the draw; a
  // zero weight has an empty slice and is never picked.
  double draw = random_unit_double() * total;
  double running = 0;
  std::size_t last_positive = 0;
  for (std::size_t i = 0; i < w.size(); ++i) {
    if (w[i] == 0) continue;
    last_positive = i;
    running += w[i];
    // The comparison is strict so that slices do not overlap: in that example a draw of exactly 1
    // belongs to the third value, not the first.
    if (running > draw) return values[i].clone();
  }
  // Rounding can leave the draw at the very top: the last value with a weight takes it.
  return values[last_positive].clone();
}

bool validate_int_and_string_args(Args a) {
  // Stricter than the numeric check used for `alphanumeric`: the length must be tagged Int, so a
  // Long or Double is refused.
  return a.size() >= 2 && a[0].qel_type == QelType::Int && a[1].qel_type == QelType::String;
}

}  // namespace

StaticObject make_random_object() {
  StaticObject object("Random");
  auto add = [&](const char* name, const char* description, std::int32_t params, QelType result,
                 MethodHandler handler, ArgValidator validator) {
    object.add_method(make_method(name, description, params, result, handler, validator));
  };
  add("range", "Returns a random integer between min and max (inclusive)", 2, QelType::Int,
      range, validate_all_numeric);
  add("longRange", "Returns a random long (i64) between min and max (inclusive)", 2,
      QelType::Long, long_range, validate_all_numeric);
  // Methods without parameters have nothing to check and pass no validator.
  add("nextFloat", "Returns a random float between 0.0 and 1.0", 0, QelType::Float, next_float,
      nullptr);
  add("nextDouble", "Returns a random double between 0.0 and 1.0", 0, QelType::Double,
      next_double, nullptr);
  add("nextBool", "Returns a random boolean value", 0, QelType::Bool, next_bool, nullptr);
  add("floatRange", "Returns a random float between min and max", 2, QelType::Float, float_range,
      validate_all_numeric);
  add("doubleRange", "Returns a random double between min and max", 2, QelType::Double,
      double_range, validate_all_numeric);
  add("choice", "Returns a random element from an array", 1, QelType::Any, choice,
      validate_array_arg);
  add("choices", "Returns multiple random elements from an array (with replacement)", 2,
      QelType::Array, choices, validate_array_and_int);
  add("sample", "Returns multiple random elements from an array (without replacement)", 2,
      QelType::Array, sample, validate_array_and_int);
  add("shuffle", "Returns a randomly shuffled copy of the array", 1, QelType::Array, shuffle,
      validate_array_arg);
  add("bytes", "Returns an array of random bytes", 1, QelType::Array, bytes,
      validate_all_numeric);
  add("randomString", "Generates a random string of specified length using given character set",
      2, QelType::String, random_string, validate_int_and_string_args);
  add("alphanumeric", "Generates a random alphanumeric string of specified length", 1,
      QelType::String, alphanumeric, validate_all_numeric);
  // The validator covers the two arrays themselves; their lengths and the type of each weight are
  // tested in `weighted`.
  add("weighted", "Returns a weighted random choice from values based on weights", 2,
      QelType::Any, weighted, validate_two_array_args);
  return object;
}

}  // namespace zelk
