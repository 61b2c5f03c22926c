// Argument checks shared by several built-in families, and the one bound on results whose
// size comes from the caller's arguments.
//
// The checks look at type tags only, never at payloads: a String holding digits is not
// numeric. For an instance method the receiver is argument 0.
#pragma once

#include <cstddef>
#include <span>

#include "Builtins/Core/qel_value.h"
#include "Common/result.h"

namespace zelk {

/// At least one argument, and argument 0 tagged Array (a Tuple does not pass).
bool validate_array_arg(std::span<const QelValue> args);
/// At least three arguments: an Array, then two Ints. Ranges are the method's business.
bool validate_array_slice_args(std::span<const QelValue> args);
/// At least two arguments: an Array, then an Int (a Long or a Double does not pass).
bool validate_array_and_int(std::span<const QelValue> args);
/// At least two arguments, 0 and 1 tagged Array.
bool validate_two_array_args(std::span<const QelValue> args);
/// Every argument tagged Int, Long, Float or Double; no arguments pass.
bool validate_all_numeric(std::span<const QelValue> args);
/// At least two arguments, 0 and 1 tagged String.
bool validate_two_string_args(std::span<const QelValue> args);

/// The most items (or repeated pieces of text) one built-in may build from sizes its caller
/// chose (repeats, padding, ranges). Well above any sensible configuration value, and low enough
/// that a wild count fails with a message instead of exhausting memory: ten million
/// values stay within a few hundred megabytes.
inline constexpr std::size_t MAX_BUILT_RESULT_SIZE = 10'000'000;

/// Fails with "Result too large (limit {})" when `requested` exceeds MAX_BUILT_RESULT_SIZE.
Status check_result_size(std::size_t requested);

/// The most bytes of text one built-in may build (padding, replacing, repeating, case
/// mapping). A string is one allocation that is copied whole wherever it goes, so its cap
/// is in bytes: 16 MiB holds any sensible configuration text many times over.
inline constexpr std::size_t MAX_BUILT_STRING_BYTES = std::size_t{16} * 1024 * 1024;

/// Fails with "Result too large (limit {} bytes)" when `bytes` exceeds MAX_BUILT_STRING_BYTES.
Status check_string_size(std::size_t bytes);

/// For a built-in that copies all of `first` and `second` into one new value (joining,
/// pushing, merging): fails as `check_result_size` or `check_string_size` does when the two,
/// counted at every depth, hold more than MAX_BUILT_RESULT_SIZE values or
/// MAX_BUILT_STRING_BYTES bytes of text together. Counting the items nested in each item is
/// what stops a list of one large list from doubling past the bounds. Measuring stops soon
/// after the bound, so the check costs no more than the copy it guards.
Status check_combined_size(const QelValue& first, const QelValue& second);

}  // namespace zelk
