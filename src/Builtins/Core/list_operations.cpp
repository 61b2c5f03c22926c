#include "Builtins/Core/list_operations.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "Builtins/Core/loose_value_set.h"
#include "Builtins/Core/work_meter.h"

namespace zelk {

const QelList& items_of(const QelValue& value) {
  static const QelList EMPTY;
  const QelList* items = value.value.as_list();
  return items != nullptr ? *items : EMPTY;
}

QelList reversed_copy(const QelList& items) {
  QelList out;
  out.reserve(items.size());
  for (auto it = items.rbegin(); it != items.rend(); ++it) out.push_back(it->clone());
  return out;
}

namespace {
// Sort comparisons counted as one value of work.
constexpr std::uint64_t kComparisonsPerValue = 4;
}  // namespace

QelList sorted_by_text(const QelList& items) {
  std::vector<std::string> keys;
  keys.reserve(items.size());
  for (const QelValue& item : items) keys.push_back(item.to_display_string());
  std::vector<std::size_t> order(items.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // The comparisons, about n log n of them, are work beyond the copies the meter sees; one
  // costs about a quarter of a value's copy (measured on a million short keys).
  std::size_t key_bytes = 0;
  for (const std::string& key : keys) key_bytes += key.size();
  charge_work(static_cast<std::uint64_t>(items.size()) * std::bit_width(items.size()) / kComparisonsPerValue,
              key_bytes);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return keys[x] < keys[y]; });
  QelList out;
  out.reserve(items.size());
  for (std::size_t i : order) out.push_back(items[i].clone());
  return out;
}

QelList distinct_copy(const QelList& items) {
  LooseValueSet seen;
  QelList out;
  for (const QelValue& item : items) {
    if (seen.insert(item)) out.push_back(item.clone());
  }
  return out;
}

std::int32_t first_position_of(const QelList& items, const QelValue& value) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].compare(value)) return static_cast<std::int32_t>(i);
  }
  return -1;
}

std::int32_t last_position_of(const QelList& items, const QelValue& value) {
  for (std::size_t i = items.size(); i > 0; --i) {
    if (items[i - 1].compare(value)) return static_cast<std::int32_t>(i - 1);
  }
  return -1;
}

Result<QelValue> list_contains(std::span<const QelValue> a) {
  return QelValue::make_bool(first_position_of(items_of(a[0]), a[1]) >= 0);
}

Result<QelValue> list_index_of(std::span<const QelValue> a) {
  return QelValue::make_int(first_position_of(items_of(a[0]), a[1]));
}

Result<QelValue> list_last_index_of(std::span<const QelValue> a) {
  return QelValue::make_int(last_position_of(items_of(a[0]), a[1]));
}

}  // namespace zelk
