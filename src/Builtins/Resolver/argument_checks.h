// Argument checks shared by several built-in families, and the one bound on results whose
// size comes from the caller's arguments.
//
// The checks look at type tags only, never at payloads: a String holding digits is not
// numeric. For an instance method the receiver is argument 0.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <span>
#include <string_view>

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

/// A parameter of a built-in that takes a whole number (an index, a count, a length, a date
/// part...): the method's owner and name, the parameter's place in the argument list (for an
/// instance method the receiver is argument 0), its name, and whether the method reads it in
/// 64 bits (else in 32).
struct IntegerParameter {
  std::string_view owner;
  std::string_view method;
  std::size_t index;
  std::string_view name;
  bool wide = false;
};

/// Why `value` cannot stand for a whole number of 32 bits (64 when `wide`): "a whole number,
/// got 1.5" for a Float or Double with a fraction (or not finite), "a whole number from {} to
/// {}, got {}" for a number outside the width; nullopt for one that can, and for a value that
/// is no number.
std::optional<std::string> whole_number_fault(const QelValue& value, bool wide);

/// The whole-number parameters of `owner`.`method`, where `owner` is a static object's name
/// ("Array") or the type name of the instance family that holds the method ("String",
/// "Tuple"); empty for every other method. One table for every family.
std::span<const IntegerParameter> integer_parameters(std::string_view owner, std::string_view method);

/// Refuses a number that cannot stand for a whole-number parameter, instead of letting the
/// method truncate it in silence: a Float or Double with a fraction (or not finite), or any
/// number outside the width the method reads. Fails with "Invalid arguments for method
/// {method}: parameter '{name}' takes a whole number, got {value}" (or "... a whole number
/// from {min} to {max}, got {value}"), with what to write instead. A whole Float or Double
/// passes here; whether the method takes one is its own check's business. `arguments` are
/// counted as in `IntegerParameter`; an Int, a non-number and an absent argument pass.
Status check_integer_arguments(std::string_view owner, std::string_view method,
                               std::span<const QelValue> arguments);

/// True for a built-in method that compares its arguments with values (`contains`, `filter`,
/// `indexOf`, `count`, `equals` and the like, of every family and object that has one): a
/// function given to it equals nothing, so it would answer as if for any other value.
bool compares_with_values(std::string_view method);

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
