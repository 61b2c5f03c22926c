/*
 * Tests the arguments of built-in methods and the size of what they may build. The tag predicates
 * answer yes or no. For whole numbers, check_integer_arguments narrows one sorted table to the
 * called method's rows through integer_parameters, hands each listed argument that is present to
 * whole_number_fault, and wraps the text it gets back in a full message. The size checks compare
 * counts with fixed bounds and return a Status, so a caller has to run them before it allocates.
 * Apart from constant tables, the functions share no state.
 */
#include "Builtins/Resolver/argument_checks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "Builtins/Core/builtin_method.h"

namespace zelk {

bool validate_array_arg(std::span<const QelValue> args) {
  // The emptiness test has to come first: it short-circuits, so argument 0 is not read from an
  // empty span. The other predicates put their size test first for the same reason.
  return !args.empty() && args[0].qel_type == QelType::Array;
}

bool validate_array_slice_args(std::span<const QelValue> args) {
  return args.size() >= 3 && args[0].qel_type == QelType::Array &&
         args[1].qel_type == QelType::Int && args[2].qel_type == QelType::Int;
}

bool validate_array_and_int(std::span<const QelValue> args) {
  return args.size() >= 2 && args[0].qel_type == QelType::Array &&
         args[1].qel_type == QelType::Int;
}

bool validate_two_array_args(std::span<const QelValue> args) {
  return args.size() >= 2 && args[0].qel_type == QelType::Array && args[1].qel_type == QelType::Array;
}

bool validate_all_numeric(std::span<const QelValue> args) {
  // An empty list passes, so success says nothing about the count. A handler that indexes its
  // arguments relies on the arity being enforced separately.
  return std::all_of(args.begin(), args.end(),
                     [](const QelValue& v) { return is_numeric(v.qel_type); });
}

bool validate_two_string_args(std::span<const QelValue> args) {
  return args.size() >= 2 && args[0].qel_type == QelType::String &&
         args[1].qel_type == QelType::String;
}

namespace {

// Every built-in parameter that takes a whole number, sorted by owner, then method, then
// place. An instance method's receiver is argument 0, so the Array object's methods and the
// Array values' own ones share their rows (`slice` takes its start and end at 1 and 2 in
// both).
const IntegerParameter kIntegerParameters[] = {
    {"Array", "fill", 1, "count"},
    {"Array", "get", 1, "index"},
    {"Array", "range", 0, "start"},
    {"Array", "range", 1, "end"},
    {"Array", "repeat", 1, "times"},
    {"Array", "set", 1, "index"},
    {"Array", "slice", 1, "start"},
    {"Array", "slice", 2, "end"},
    {"Blob", "slice", 1, "start"},
    {"Blob", "slice", 2, "end"},
    {"DateTime", "addMonths", 1, "months"},
    {"DateTime", "addYears", 1, "years"},
    {"DateTime", "create", 0, "year"},
    {"DateTime", "create", 1, "month"},
    {"DateTime", "create", 2, "day"},
    {"DateTime", "createTime", 0, "year"},
    {"DateTime", "createTime", 1, "month"},
    {"DateTime", "createTime", 2, "day"},
    {"DateTime", "createTime", 3, "hour"},
    {"DateTime", "createTime", 4, "minute"},
    {"DateTime", "createTime", 5, "second"},
    {"DateTime", "daysInMonth", 0, "year"},
    {"DateTime", "daysInMonth", 1, "month"},
    {"DateTime", "fromUnixTime", 0, "seconds", true},
    {"DateTime", "isLeapYear", 0, "year"},
    {"Double", "round", 1, "digits"},
    {"Enum", "contains", 1, "value"},
    {"Enum", "getName", 1, "value"},
    {"Float", "round", 1, "digits"},
    {"Random", "alphanumeric", 0, "length"},
    {"Random", "bytes", 0, "count"},
    {"Random", "choices", 1, "count"},
    {"Random", "longRange", 0, "min", true},
    {"Random", "longRange", 1, "max", true},
    {"Random", "randomString", 0, "length"},
    {"Random", "range", 0, "min"},
    {"Random", "range", 1, "max"},
    {"Random", "sample", 1, "count"},
    {"String", "charAt", 1, "index"},
    {"String", "padLeft", 1, "width"},
    {"String", "padRight", 1, "width"},
    {"String", "substring", 1, "start"},
    {"String", "substring", 2, "length"},
    {"Timestamp", "addMilliseconds", 1, "milliseconds", true},
    {"Tuple", "get", 1, "index"},
    {"Tuple", "swap", 1, "i"},
    {"Tuple", "swap", 2, "j"},
};

}  // namespace

std::optional<std::string> whole_number_fault(const QelValue& value, bool wide) {
  // The lower bound is inclusive and the upper one exclusive. Both minimums are exact as doubles,
  // but the largest 64-bit integer is not: it would round up to 2^63, so an inclusive test against
  // it would let 2^63 through.
  const double lowest = wide ? -9223372036854775808.0 : std::numeric_limits<std::int32_t>::min();
  // 2^63 is the first double above the 64-bit range.
  const double highest = wide ? 9223372036854775808.0 : std::numeric_limits<std::int32_t>::max() + 1.0;
  // Kept as a lambda so that the range text is formatted only once a value has been refused.
  const auto range = [&] {
    return wide ? fmt::format("from {} to {}", std::numeric_limits<std::int64_t>::min(),
                              std::numeric_limits<std::int64_t>::max())
                : fmt::format("from {} to {}", std::numeric_limits<std::int32_t>::min(),
                              std::numeric_limits<std::int32_t>::max());
  };
  switch (value.qel_type) {
    case QelType::Long: {
      if (wide) return std::nullopt;
      // Compared as an integer, with no trip through double. In 32 bits 2147483647 passes and
      // 2147483648 is refused.
      const std::int64_t n = value.to_i64();
      if (n >= std::numeric_limits<std::int32_t>::min() && n <= std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
      }
      return fmt::format("a whole number {}, got {}", range(), n);
    }
    case QelType::Float:
    case QelType::Double: {
      const double d = value.value.to_f64();
      // The number as written: a Float in its own width (1.9, not 1.899999976158142).
      const std::string text = value.value.as_float() ? fmt::format("{}", *value.value.as_float())
                                                      : fmt::format("{}", d);
      // Infinity equals its own truncation, so it needs the separate finiteness test. 1.5
      // truncates to 1 and is refused, while 2.0 goes on to the range test.
      if (!std::isfinite(d) || d != std::trunc(d)) return fmt::format("a whole number, got {}", text);
      // In 32 bits the upper limit is 2147483648.0, so 2147483647.0 still passes and 2147483648.0
      // does not.
      if (d < lowest || d >= highest) return fmt::format("a whole number {}, got {}", range(), text);
      return std::nullopt;
    }
    default: return std::nullopt;
  }
}

std::span<const IntegerParameter> integer_parameters(std::string_view owner, std::string_view method) {
  // The binary search compares rows with keys in both directions, hence the two overloads. The
  // place is left out of the key, so all rows of one method count as equal: "Array" and "slice"
  // yield two rows, for places 1 and 2. A row added out of order could be missed, and its
  // parameter would then go unchecked.
  struct Less {
    using Key = std::pair<std::string_view, std::string_view>;
    bool operator()(const IntegerParameter& p, const Key& k) const { return Key(p.owner, p.method) < k; }
    bool operator()(const Key& k, const IntegerParameter& p) const { return k < Key(p.owner, p.method); }
  };
  const auto [first, last] =
      std::equal_range(std::begin(kIntegerParameters), std::end(kIntegerParameters), std::pair(owner, method), Less{});
  // The span points into the static table, so it stays valid after the call. With no matching row
  // both ends coincide and it is empty.
  return {first, last};
}

Status check_integer_arguments(std::string_view owner, std::string_view method,
                               std::span<const QelValue> arguments) {
  // Most calls pass no number that could be refused: they skip the table.
  const bool any = std::any_of(arguments.begin(), arguments.end(), [](const QelValue& v) {
    // Int is left out because it fits both widths, so a call with nothing but Ints and non-numbers
    // returns at once.
    return v.qel_type == QelType::Long || v.qel_type == QelType::Float || v.qel_type == QelType::Double;
  });
  if (!any) return {};
  for (const IntegerParameter& p : integer_parameters(owner, method)) {
    if (p.index >= arguments.size()) continue;
    // The first fault ends the loop, and rows are ordered by place, so Random.range(1.5, 2.5)
    // complains about 'min' and does not mention 'max'.
    if (auto fault = whole_number_fault(arguments[p.index], p.wide)) {
      return Err(fmt::format("{}: parameter '{}' takes {}; write a whole number, or round the value first "
                             "(Math.round, Math.floor)",
                             invalid_arguments_text(method), p.name, *fault));
    }
  }
  return {};
}

bool compares_with_values(std::string_view method) {
  static constexpr std::string_view kComparing[] = {
      "contains", "containsAny", "containsValue", "count", "equals", "filter", "indexOf", "lastIndexOf", "notEquals",
  };
  return std::find(std::begin(kComparing), std::end(kComparing), method) != std::end(kComparing);
}

Status check_result_size(std::size_t requested) {
  // The limit itself is allowed; only a count above it fails.
  if (requested > MAX_BUILT_RESULT_SIZE) {
    return Err(fmt::format("Result too large (limit {})", MAX_BUILT_RESULT_SIZE));
  }
  return {};
}

Status check_string_size(std::size_t bytes) {
  if (bytes > MAX_BUILT_STRING_BYTES) {
    return Err(fmt::format("Result too large (limit {} bytes)", MAX_BUILT_STRING_BYTES));
  }
  return {};
}

Status check_combined_size(const QelValue& first, const QelValue& second) {
  // Each measure includes the container itself. Two arrays of three Ints measure 4 each, and 4 + 4
  // - 1 = 7 stands for the new array and its six items.
  const ValueSize a = measure_value(first, MAX_BUILT_RESULT_SIZE);
  const ValueSize b = measure_value(second, MAX_BUILT_RESULT_SIZE);
  // The two containers become the one result, so the count is one above what it holds at
  // most; a partial count (measuring stopped) is past the bound already.
  if (auto st = check_result_size(a.values + b.values - 1); !st) return st;
  // Text is checked second, so when both bounds are exceeded the message is the one about the
  // number of values.
  return check_string_size(a.text_bytes + b.text_bytes);
}

}  // namespace zelk
