/*
 * Converts between list values and raw bytes: byte_list_items opens an Array or Tuple, bytes_of
 * narrows its items and stops at the first that does not fit, and byte_array turns bytes back into
 * Ints.
 */
#include "Builtins/Static/byte_arrays.h"

#include <fmt/format.h>

#include <cmath>

namespace zelk {

Result<QelItems> byte_list_items(const QelValue& value) {
  const auto items = value.value.as_list();
  bool listed = value.qel_type == QelType::Array || value.qel_type == QelType::Tuple;
  if (!listed || !items) {
    return Err(fmt::format("Cannot convert {} to array", value.qel_type));
  }
  return *items;
}

Result<std::vector<std::uint8_t>> bytes_of(QelItems items) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(items.size());
  for (const QelValue& item : items) {
    // A number is read whole: a fraction, or a Long beyond 32 bits, is no byte however it
    // would truncate.
    if (item.is_numeric()) {
      const double d = item.value.to_f64();
      if (d != std::trunc(d)) {
        return Err(fmt::format("Byte value must be a whole number 0-255, got {}", item.to_display_string()));
      }
      // The infinities equal their own truncation, so they pass the test above and are stopped
      // here; NaN has already failed there.
      if (d < 0 || d > 255) return Err(fmt::format("Byte value must be 0-255, got {}", item.to_display_string()));
    }
    // Non-numeric items arrive here without the checks above, so the range is tested on the
    // converted value too.
    std::int32_t v = item.to_i32();
    if (v < 0 || v > 255) return Err(fmt::format("Byte value must be 0-255, got {}", v));
    bytes.push_back(static_cast<std::uint8_t>(v));
  }
  return bytes;
}

QelValue byte_array(std::span<const std::uint8_t> bytes) {
  QelList items;
  items.reserve(bytes.size());
  for (std::uint8_t b : bytes) items.push_back(QelValue::make_int(b));
  return QelValue::make_array(std::move(items));
}

}  // namespace zelk
