// Helpers shared by the built-in method tests: short value builders, the two dispatch entry
// points with the arguments given inline, and one canonical text for a call's outcome.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Builtins/Core/qel_value.h"
#include "Builtins/Instance/instance_method_registry.h"
#include "Builtins/Static/static_object_registry.h"

namespace zelk::testing_support {

inline QelValue I(std::int32_t v) { return QelValue::make_int(v); }
inline QelValue L(std::int64_t v) { return QelValue::make_long(v); }
inline QelValue F(float v) { return QelValue::make_float(v); }
inline QelValue D(double v) { return QelValue::make_double(v); }
inline QelValue S(std::string v) { return QelValue::make_string(std::move(v)); }
inline QelValue B(bool v) { return QelValue::make_bool(v); }
inline QelValue N() { return QelValue::make_null(); }
template <class... V>
QelValue A(V&&... items) {
  return QelValue::make_array(make_qel_list(std::forward<V>(items)...));
}
template <class... V>
QelValue T(V&&... items) {
  return QelValue::make_tuple(make_qel_list(std::forward<V>(items)...));
}
/// A Timestamp (a Date) of those civil fields in UTC; they must name a supported date-time.
inline QelValue TS(int y, unsigned m, unsigned d, unsigned h = 0, unsigned mi = 0, unsigned s = 0,
                   std::uint32_t ns = 0) {
  return QelValue::make_timestamp(*QelDateTime::from_civil(y, m, d, h, mi, s, ns));
}
inline QelValue DT(int y, unsigned m, unsigned d) {
  return QelValue::make_date(*QelDateTime::from_civil(y, m, d));
}
/// An Object from key, value, key, value, ...
inline void fill_object(ObjectMap&) {}
template <class... Rest>
void fill_object(ObjectMap& map, std::string key, QelValue value, Rest&&... rest) {
  (void)map.insert(std::move(key), std::move(value));
  fill_object(map, std::forward<Rest>(rest)...);
}
template <class... KV>
QelValue O(KV&&... key_values) {
  ObjectMap map;
  fill_object(map, std::forward<KV>(key_values)...);
  return QelValue::make_object(std::move(map));
}

/// "Tag: display text" for a value, "error: text" for a failure.
inline std::string describe(const Result<QelValue>& result) {
  if (!result) return "error: " + result.error();
  std::string text;
  result->fmt(text);
  return fmt::format("{}: {}", result->qel_type, text);
}

/// One row of a table of calls: a call's outcome and its expected `describe` text.
struct OutcomeCase {
  const char* label;
  Result<QelValue> result;
  std::string expected;
};

/// Expects every row's outcome to read as its expected text, naming the row on a mismatch.
inline void check_outcomes(std::span<const OutcomeCase> cases) {
  for (const OutcomeCase& c : cases) EXPECT_EQ(describe(c.result), c.expected) << c.label;
}

/// receiver.method(args...) through the instance dispatch.
template <class... V>
Result<QelValue> call(const QelValue& receiver, std::string_view method, V&&... args) {
  QelList list = make_qel_list(std::forward<V>(args)...);
  return InstanceMethodRegistry::call_method(receiver, method, list);
}

/// object.method(args...) through the static dispatch.
template <class... V>
Result<QelValue> call_static(std::string_view object, std::string_view method, V&&... args) {
  QelList list = make_qel_list(std::forward<V>(args)...);
  return StaticObjectRegistry::call_method(object, method, list);
}

/// The text of a successful String result, or the error text.
inline std::string text_of(const Result<QelValue>& result) {
  if (!result) return "error: " + result.error();
  return result->to_display_string();
}

}  // namespace zelk::testing_support
