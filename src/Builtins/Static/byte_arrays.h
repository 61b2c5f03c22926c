// Byte arrays of the identifier objects (Guid, IpAddress): Arrays of Int items 0 to 255.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "Builtins/Core/qel_value.h"
#include "Common/result.h"

namespace zelk {

/// The items of an Array or Tuple argument, or "Cannot convert {} to array" (its tag).
Result<QelItems> byte_list_items(const QelValue& value);

/// Each item read as a 32-bit integer (`QelValue::to_i32`); the first outside 0..255 fails
/// with "Byte value must be 0-255, got {}", and a number with a fraction with "Byte value
/// must be a whole number 0-255, got {}" (never truncated).
Result<std::vector<std::uint8_t>> bytes_of(QelItems items);

/// An Array of Int items, one per byte, in order.
QelValue byte_array(std::span<const std::uint8_t> bytes);

}  // namespace zelk
