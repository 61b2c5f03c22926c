// Readings of a whole value by its type tag that the universal methods share: emptiness,
// an estimate of its memory size, its byte form, its lower-case type name and its hash.
//
// The walks over nested Arrays and Objects use their own stacks, so nesting depth is not
// limited by the thread's stack.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Builtins/Core/qel_value.h"
#include "Common/result.h"

namespace zelk {

/// "int", "long", ..., "any": the name `type()` and `debug()` show for a tag.
std::string_view lower_type_name(QelType type);

/// Zero numbers (NaN is not empty), the empty String, false, an Array without items, an
/// Object without entries and Null; Tuple, Hex, Blob, Regex, Date, Timestamp and Enum never.
bool value_is_empty(const QelValue& value);

/// Estimated bytes: 4 for Int and Float, 8 for Long, Double, Date and Timestamp, 1 for
/// Bool, 0 for Null, twice the UTF-8 length of a String's text, 8 + (item + 8) per item for
/// an Array, 16 + (2 x key + value + 16) per entry for an Object, and twice the display
/// text's length for anything else. Saturates at the largest Int.
std::int32_t value_estimated_size(const QelValue& value);

/// The byte form: numbers little-endian in their width (floats by their IEEE bits), a
/// String's UTF-8 text, Bool one byte, an Array each item as a u32 length then its bytes,
/// an Object each entry as u32 key length, key, u32 value length, value bytes, Date and
/// Timestamp eight bytes of whole Unix seconds, Null nothing, anything else the display
/// text. Fails only for a Date or Timestamp tag whose payload is not a date-time.
Result<std::vector<std::uint8_t>> value_to_bytes(const QelValue& value);

/// SipHash-1-3 with both keys zero over the value's display text followed by one 0xFF
/// byte, reduced modulo 2147483647.
std::int32_t value_hash_code(const QelValue& value);

/// SipHash-1-3 of `bytes` under the keys k0 and k1.
std::uint64_t siphash13(std::string_view bytes, std::uint64_t k0, std::uint64_t k1);

}  // namespace zelk
