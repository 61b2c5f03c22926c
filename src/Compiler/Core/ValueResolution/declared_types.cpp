#include "Compiler/Core/ValueResolution/declared_types.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "Compiler/AST/Visitors/type_inference_visitor.h"

namespace zelk {
namespace {

// 2^63: the first double past the 64-bit range.
constexpr double kPastLong = 9223372036854775808.0;

// A number under <int>, <long>, <float> or <double>. Whole numbers (an Int, a Long, an enum
// value's number) convert when the declared kind holds them exactly; a double under <int> or
// <long> when it is whole and in range; a fraction under <float> is narrowed (as a DATA
// annotation narrows it) unless it leaves the float range.
std::optional<QelValue> hold_number(DataType::Kind kind, const QelValueData& payload) {
  const bool whole = payload.kind() == PayloadKind::Int || payload.kind() == PayloadKind::Long;
  if (!whole && payload.kind() != PayloadKind::Float && payload.kind() != PayloadKind::Double) return std::nullopt;
  const double real = payload.to_f64();
  std::int64_t n = 0;
  if (whole) {
    n = payload.to_i64();
  } else if (kind == DataType::Int || kind == DataType::Long) {
    if (!std::isfinite(real) || real != std::trunc(real) || real < -kPastLong || real >= kPastLong) return std::nullopt;
    n = static_cast<std::int64_t>(real);
  }
  switch (kind) {
    case DataType::Int:
      if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
      }
      return QelValue::make_int(static_cast<std::int32_t>(n));
    case DataType::Long: return QelValue::make_long(n);
    case DataType::Double: {
      if (!whole) return QelValue::make_double(real);
      const auto d = static_cast<double>(n);
      if (d >= kPastLong || static_cast<std::int64_t>(d) != n) return std::nullopt;
      return QelValue::make_double(d);
    }
    default: {
      if (whole) {
        const auto f = static_cast<float>(n);
        if (static_cast<double>(f) >= kPastLong || static_cast<std::int64_t>(f) != n) return std::nullopt;
        return QelValue::make_float(f);
      }
      const auto narrowed = static_cast<float>(real);
      if (std::isinf(narrowed) && std::isfinite(real)) return std::nullopt;
      return QelValue::make_float(narrowed);
    }
  }
}

// The items of an Array or a Tuple (either tag), or null.
QelItemsRef list_items(const QelValue& value) {
  if (value.qel_type != QelType::Array && value.qel_type != QelType::Tuple) return std::nullopt;
  return value.value.as_list();
}

// The same list under the other tag (nothing lost: the items are shared).
QelValue retagged_list(QelItems items, QelType tag) {
  QelList copy;
  copy.reserve(items.size());
  for (const QelValue& item : items) copy.push_back(item.clone());
  return tag == QelType::Tuple ? QelValue::make_tuple(std::move(copy)) : QelValue::make_array(std::move(copy));
}

// How a value meets a declared type: kept as it is, converted, or refused.
struct Holding {
  bool holds = false;
  std::optional<QelValue> converted;
};
Holding kept() { return Holding{true, std::nullopt}; }
Holding refused() { return Holding{false, std::nullopt}; }
Holding converted(std::optional<QelValue> value) {
  if (!value) return refused();
  return Holding{true, std::move(value)};
}

// `value` under a declared type without element types.
Holding hold_plain(const DataType& declared, const QelValue& value) {
  const DataType::Kind kind = declared.kind();
  if (kind == DataType::Any || kind == DataType::Range || value.value.kind() == PayloadKind::Null) return kept();
  // A function is a function: under <function> and <any> only, and nothing else there.
  if (value.is_function() != (kind == DataType::Function)) return refused();
  const QelType tag = value.qel_type;
  const auto same = [&](QelType wanted) { return Holding{tag == wanted, std::nullopt}; };
  switch (kind) {
    case DataType::Int:
    case DataType::Long:
    case DataType::Float:
    case DataType::Double:
      if ((kind == DataType::Int && tag == QelType::Int && value.kind() == PayloadKind::Int) ||
          (kind == DataType::Long && tag == QelType::Long && value.kind() == PayloadKind::Long) ||
          (kind == DataType::Float && tag == QelType::Float && value.kind() == PayloadKind::Float) ||
          (kind == DataType::Double && tag == QelType::Double && value.kind() == PayloadKind::Double)) {
        return kept();
      }
      if (!is_numeric(tag) && tag != QelType::Enum) return refused();
      return converted(hold_number(kind, value.value));
    case DataType::Enum:
      // An enum value is its number inside a function.
      return Holding{tag == QelType::Enum || tag == QelType::Int, std::nullopt};
    case DataType::Function: return kept();
    case DataType::String: return same(QelType::String);
    case DataType::Bool: return same(QelType::Bool);
    case DataType::Hex: return same(QelType::Hex);
    case DataType::Blob: return same(QelType::Blob);
    case DataType::Regex: return same(QelType::Regex);
    case DataType::Object: return same(QelType::Object);
    case DataType::Timestamp:
      if (const QelDateTime* day = value.value.as_date(); day != nullptr && tag == QelType::Date) {
        return converted(QelValue::make_timestamp(*day));
      }
      return same(QelType::Timestamp);
    case DataType::Date:
      // A timestamp at midnight is that day; any other time of day would be lost.
      if (const QelDateTime* at = value.value.as_timestamp(); at != nullptr && tag == QelType::Timestamp) {
        if (at->seconds_of_day != 0 || at->nanoseconds != 0) return refused();
        return converted(QelValue::make_date(QelDateTime{at->days, 0, 0}));
      }
      return same(QelType::Date);
    case DataType::Array:
    case DataType::Tuple: {
      const QelType wanted = kind == DataType::Array ? QelType::Array : QelType::Tuple;
      const QelItemsRef items = list_items(value);
      if (!items) return refused();
      if (tag == wanted) return kept();
      if (wanted == QelType::Tuple && items->size() > DataType::kTupleSlots) return refused();
      return converted(retagged_list(*items, wanted));
    }
    default: return refused();
  }
}

}  // namespace

bool hold_as_declared(const DataType& declared, QelValue& value, bool* converted) {
  if (converted != nullptr) *converted = false;
  const bool typed_array = declared.kind() == DataType::TypedArray;
  if (!typed_array && declared.kind() != DataType::TypedTuple) {
    Holding held = hold_plain(declared, value);
    if (held.converted) {
      value = std::move(*held.converted);
      if (converted != nullptr) *converted = true;
    }
    return held.holds;
  }
  if (value.value.kind() == PayloadKind::Null) return true;
  const QelItemsRef items = list_items(value);
  if (!items || value.is_function()) return false;
  const QelType wanted = typed_array ? QelType::Array : QelType::Tuple;
  std::size_t slots = 0;
  if (!typed_array) {
    for (const auto& slot : declared.tuple_slots()) slots += slot ? 1 : 0;
    // `tuple<>` names no slot: a tuple of any size.
    if (slots != 0 ? items->size() != slots : items->size() > DataType::kTupleSlots) return false;
  }
  // Each item as its element type; the list is rebuilt only when an item or the tag changes.
  QelList held;
  bool changed = value.qel_type != wanted;
  if (changed) held.reserve(items->size());
  for (std::size_t i = 0; i < items->size(); ++i) {
    const QelValue& item = (*items)[i];
    Holding one = kept();  // an item under `tuple<>`
    if (typed_array) {
      one = hold_plain(from_element_type(declared.element()), item);
    } else if (slots != 0) {
      one = hold_plain(from_element_type(*declared.tuple_slots()[i]), item);
    }
    if (!one.holds) return false;
    if (!changed && one.converted) {
      changed = true;
      held.reserve(items->size());
      for (std::size_t j = 0; j < i; ++j) held.push_back((*items)[j].clone());
    }
    if (changed) held.push_back(one.converted ? std::move(*one.converted) : item.clone());
  }
  if (!changed) return true;
  if (converted != nullptr) *converted = true;
  value = wanted == QelType::Tuple ? QelValue::make_tuple(std::move(held)) : QelValue::make_array(std::move(held));
  return true;
}

std::string not_held_text(const DataType& declared, const QelValue& value) {
  // A fraction in its shortest form (1e+300, not every digit), anything else as in a message.
  std::string shown;
  if (value.kind() == PayloadKind::Float || value.kind() == PayloadKind::Double) {
    const double real = value.value.to_f64();
    shown = std::isnan(real) ? std::string("NaN") : fmt::format("{}", real);
  } else {
    value.fmt(shown);
  }
  return fmt::format("{} ({}), which <{}> cannot hold exactly", shown, qel_type_name(value.qel_type),
                     declared.to_string());
}

}  // namespace zelk
