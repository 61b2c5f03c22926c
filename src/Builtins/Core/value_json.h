// JSON text of language values, for the `json()` built-in and any other writer that needs
// JSON strings and numbers that every JSON parser accepts.
//
// Strings are escaped as RFC 8259 asks (quote, backslash and control characters; nothing
// else, non-ASCII text stays UTF-8). Numbers use the shortest digits that read back exactly
// in their own width, in plain notation for moderate exponents and exponent notation
// otherwise; NaN and the infinities are written `null`.
#pragma once

#include <string>
#include <string_view>

#include "Builtins/Core/qel_value.h"
#include "Common/result.h"

namespace zelk {

/// Appends `text` as a JSON string, quotes included. \b \t \n \f \r \" \\ get their short
/// escapes, other characters below U+0020 \u00xx in lower-case hex.
void append_json_string(std::string& out, std::string_view text);

/// Appends a Double: plain for decimal exponents -5..15 (0.00001, 100.0, 123.456),
/// otherwise d.ddde+N / e-N (1e+16, 1e-6); zero "0.0" or "-0.0"; an infinity "1e999" or "-1e999" (read back as that infinity); NaN "null".
void append_json_number(std::string& out, double value);
/// As for a Double, formatted in 32-bit width with plain notation for exponents -6..12.
void append_json_number(std::string& out, float value);

/// The compact JSON text of a value, read by its type tag: Null, numbers, Bool, String,
/// Array (items) and Object (entries) as JSON; a Long beyond 2^53-1 in magnitude as a
/// quoted number so that no reader loses digits; Date and Timestamp as quoted
/// "%Y-%m-%d" / "%Y-%m-%dT%H:%M:%S.mmmZ"; Tuple, Hex, Blob, Regex and Enum as their
/// display text in a JSON string. Fails only when a Date or Timestamp tag carries a payload
/// that is not a date-time (see `payload_as_datetime`). Nesting depth is not limited: the
/// walk uses its own stack.
Result<std::string> value_json_text(const QelValue& value);

}  // namespace zelk
