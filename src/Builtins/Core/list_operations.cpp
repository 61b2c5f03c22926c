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

QelItems items_of(const QelValue& value) { return value.value.as_list().value_or(QelItems{}); }

QelList reversed_copy(QelItems items) {
  QelList out;
  out.reserve(items.size());
  for (auto it = items.rbegin(); it != items.rend(); ++it) out.push_back(it->clone());
  return out;
}

namespace {
// The work of a sort and of a distinct beyond the copies the meter sees, in values: a sort
// makes a key text per item and about n log n comparisons, four of which cost about one
// copy; an item kept in the loose-equality set costs about seven copies (550 ns against
// 80, measured on a million numbers).
constexpr std::uint64_t kComparisonsPerValue = 4;
constexpr std::uint64_t kDistinctValueWeight = 7;
}  // namespace

Result<QelValue> list_sorted(std::span<const QelValue> a) {
  const QelItems items = items_of(a[0]);
  const auto n = static_cast<std::uint64_t>(items.size());
  if (!charge_work(n + n * std::bit_width(items.size()) / kComparisonsPerValue, 0)) return Err(kWorkBudgetSpent);
  std::vector<std::string> keys;
  keys.reserve(items.size());
  std::size_t key_bytes = 0;
  for (const QelValue& item : items) key_bytes += keys.emplace_back(item.to_display_string()).size();
  if (!charge_work(0, key_bytes)) return Err(kWorkBudgetSpent);
  std::vector<std::size_t> order(items.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return keys[x] < keys[y]; });
  QelList out;
  out.reserve(items.size());
  for (std::size_t i : order) out.push_back(items[i].clone());
  return QelValue::make_array(std::move(out));
}

Result<QelValue> list_distinct(std::span<const QelValue> a) {
  const QelItems items = items_of(a[0]);
  if (!charge_work(static_cast<std::uint64_t>(items.size()) * kDistinctValueWeight, 0)) return Err(kWorkBudgetSpent);
  LooseValueSet seen;
  QelList out;
  for (const QelValue& item : items) {
    if (seen.insert(item)) out.push_back(item.clone());
  }
  return QelValue::make_array(std::move(out));
}

std::int32_t first_position_of(QelItems items, const QelValue& value) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Each item visited is work: a search is charged by how far it goes, not by the list's
    // size. One the budget no longer allows ends here (the call then fails with its message).
    if (!charge_work(1, 0)) return -1;
    if (items[i].compare(value)) return static_cast<std::int32_t>(i);
  }
  return -1;
}

std::int32_t last_position_of(QelItems items, const QelValue& value) {
  for (std::size_t i = items.size(); i > 0; --i) {
    if (!charge_work(1, 0)) return -1;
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
