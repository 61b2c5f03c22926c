#include "Builtins/Resolver/argument_checks.h"

#include <algorithm>

#include <fmt/format.h>

namespace zelk {

bool validate_array_arg(std::span<const QelValue> args) {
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
  return std::all_of(args.begin(), args.end(),
                     [](const QelValue& v) { return is_numeric(v.qel_type); });
}

bool validate_two_string_args(std::span<const QelValue> args) {
  return args.size() >= 2 && args[0].qel_type == QelType::String &&
         args[1].qel_type == QelType::String;
}

Status check_result_size(std::size_t requested) {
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
  const ValueSize a = measure_value(first, MAX_BUILT_RESULT_SIZE);
  const ValueSize b = measure_value(second, MAX_BUILT_RESULT_SIZE);
  // The two containers become the one result, so the count is one above what it holds at
  // most; a partial count (measuring stopped) is past the bound already.
  if (auto st = check_result_size(a.values + b.values - 1); !st) return st;
  return check_string_size(a.text_bytes + b.text_bytes);
}

}  // namespace zelk
