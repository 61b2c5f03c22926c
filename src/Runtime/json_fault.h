// Where a JSON text stops being JSON: the reader (simdjson) says what went wrong but not
// where, so after it refuses a document this scan finds the first byte that does not fit
// the grammar, and the path of the value it lies in, for a message a user can act on.
//
// It reads what the import reads: strict JSON, plus the words NaN, Infinity and -Infinity
// as values; a string's escapes must be whole (a \u escape of a surrogate needs its pair).
// Only the failure road runs it, once, in one pass with an explicit stack.
//
/// Thread-safety: pure.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zelk {

struct JsonFault {
  /// Line and column (both from 1; the column counts characters) of the first byte of the
  /// token that does not fit: the string, number or word it starts, or the byte itself.
  std::size_t line = 1;
  std::size_t column = 1;
  /// The path of the value the fault lies in, as the import names keys ("b.c[1]"); empty
  /// at the top level.
  std::string path;
};

/// The first fault of `text`; nullopt when the scan finds none.
std::optional<JsonFault> find_json_fault(std::string_view text);

}  // namespace zelk
