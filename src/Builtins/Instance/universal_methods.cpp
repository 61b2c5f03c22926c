// The seventeen methods every value offers, whatever its type tag.
#include <cstdint>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "Builtins/Core/value_json.h"
#include "Builtins/Instance/instance_method_families.h"
#include "Builtins/Instance/value_inspection.h"
#include "Builtins/Resolver/argument_checks.h"

namespace zelk {

namespace {

using Args = std::span<const QelValue>;

// A text built from a whole value is held to the text bound like any other a built-in
// builds: the value may hold millions of items, each written out.
Result<QelValue> text_result(std::string text) {
  // The check sees the finished text, so it bounds what a script can receive, not the memory used
  // while the text was being built.
  if (auto st = check_string_size(text.size()); !st) return Err(std::move(st).error());
  return QelValue::make_string(std::move(text));
}

// The branch looks at the payload and not at the tag: a value under another tag that holds text
// comes back as that same text, retagged String. That path skips the size check, since no new text
// is built.
Result<QelValue> to_string(Args a) {
  // A String's text is its own string form: shared, not copied.
  if (a[0].value.as_string()) return QelValue(a[0].value.clone(), QelType::String);
  return text_result(a[0].to_display_string());
}

Result<QelValue> type(Args a) {
  return QelValue::make_string(std::string(lower_type_name(a[0].qel_type)));
}

// Null is decided by the tag alone; the payload is not consulted. `default_if_null` and `debug`
// use the same test, so the four agree.
Result<QelValue> is_null(Args a) { return QelValue::make_bool(a[0].qel_type == QelType::Null); }
Result<QelValue> is_not_null(Args a) {
  return QelValue::make_bool(a[0].qel_type != QelType::Null);
}
Result<QelValue> equals(Args a) { return QelValue::make_bool(a[0].compare(a[1])); }
// Negates the very comparison `equals` makes, so for the same pair the two give opposite answers.
Result<QelValue> not_equals(Args a) { return QelValue::make_bool(!a[0].compare(a[1])); }
// The hash is taken over the display text, so two values that display alike share a hash code even
// when their tags differ.
Result<QelValue> hash_code(Args a) { return QelValue::make_int(value_hash_code(a[0])); }
Result<QelValue> clone(Args a) { return a[0].clone(); }

// Turns each byte into an Int from 0 to 255; the bytes are unsigned, so none comes out negative. A
// failure of `value_to_bytes`, such as a spent work budget partway through, is passed on and no
// partial array is returned.
Result<QelValue> to_bytes(Args a) {
  auto bytes = value_to_bytes(a[0]);
  if (!bytes) return Err(std::move(bytes).error());
  QelList out;
  out.reserve(bytes->size());
  for (std::uint8_t b : *bytes) out.push_back(QelValue::make_int(b));
  return QelValue::make_array(std::move(out));
}

Result<QelValue> size(Args a) { return QelValue::make_int(value_estimated_size(a[0])); }
Result<QelValue> is_empty(Args a) { return QelValue::make_bool(value_is_empty(a[0])); }
Result<QelValue> is_not_empty(Args a) { return QelValue::make_bool(!value_is_empty(a[0])); }

// Replaces Null only, so zero, false and empty text are kept. For Int 0 with default 5 this
// returns 0, while `default_if_empty` returns 5.
Result<QelValue> default_if_null(Args a) {
  return a[0].qel_type == QelType::Null ? a[1].clone() : a[0].clone();
}

// Follows `value_is_empty`, so an item-less Array is replaced by the default but a Tuple without
// items is kept.
Result<QelValue> default_if_empty(Args a) {
  return value_is_empty(a[0]) ? a[1].clone() : a[0].clone();
}

Result<QelValue> debug(Args a) {
  const QelValue& v = a[0];
  std::string value_text;
  v.fmt(value_text);
  // The value's text is checked on its own first, so an oversized value fails before it is copied
  // into the report.
  if (auto st = check_string_size(value_text.size()); !st) return Err(std::move(st).error());
  std::string out = fmt::format(
      "Type: {}\nValue: {}\nIsNull: {}\nIsNumeric: {}\nIsEmpty: {}\nEstimatedSize: {} bytes\n",
      lower_type_name(v.qel_type), value_text, v.qel_type == QelType::Null, v.is_numeric(),
      value_is_empty(v), value_estimated_size(v));
  // Four tags add one line of their own; the rest end with the six common lines.
  switch (v.qel_type) {
    case QelType::Long: {
      // The bounds are inclusive: 2147483647 still fits, 2147483648 does not.
      std::int64_t n = v.value.to_i64();
      bool fits = n >= std::numeric_limits<std::int32_t>::min() &&
                  n <= std::numeric_limits<std::int32_t>::max();
      out += fmt::format("Fits i32: {}\n", fits);
      break;
    }
    case QelType::String:
      // This counts bytes, not characters: "é" in UTF-8 has length 2.
      out += fmt::format("Length: {}\n", v.to_display_string().size());
      break;
    case QelType::Array: {
      const auto items = v.value.as_list();
      // A payload that does not match its tag is reported as 0 here and under Object, so `debug`
      // still works on such a value.
      out += fmt::format("Length: {}\n", items ? items->size() : 0);
      break;
    }
    case QelType::Object: {
      const ObjectMap* map = v.value.as_object();
      out += fmt::format("Keys: {}\n", map != nullptr ? map->size() : 0);
      break;
    }
    default: break;
  }
  // Each report line ends in a newline, and this removes the last one. The value's own trailing
  // blanks are untouched, because further lines follow it.
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ' || out.back() == '\t' ||
                          out.back() == '\r')) {
    out.pop_back();
  }
  // A second check is needed because the labels are added to a value text that may have only just
  // passed the first one.
  return text_result(std::move(out));
}

// Conversion errors go to the caller unchanged; a text that converts must still meet the size
// bound.
Result<QelValue> json(Args a) {
  auto text = value_json_text(a[0]);
  if (!text) return Err(std::move(text).error());
  return text_result(std::move(text).value());
}

Result<QelValue> is_numeric(Args a) { return QelValue::make_bool(a[0].is_numeric()); }

}  // namespace

MethodMap build_universal_methods() {
  MethodMap map;
  // `params` includes the receiver, so a method without arguments registers 1 and one that reads
  // `a[1]`, such as `equals`, registers 2.
  auto add = [&](const char* name, const char* description, std::int32_t params, QelType result,
                 MethodHandler handler) {
    map.insert(make_method(name, description, params, result, handler));
  };
  add("toString", "Converts the value to its string representation", 1, QelType::String,
      to_string);
  add("type", "Returns the type name of the value", 1, QelType::String, type);
  add("isNull", "Checks if the value is null", 1, QelType::Bool, is_null);
  add("isNotNull", "Checks if the value is not null", 1, QelType::Bool, is_not_null);
  add("equals", "Checks if this value equals another value", 2, QelType::Bool, equals);
  add("notEquals", "Checks if this value does not equal another value", 2, QelType::Bool,
      not_equals);
  add("hashCode", "Returns the hash code of the value", 1, QelType::Int, hash_code);
  add("clone", "Creates a deep copy of the value", 1, QelType::Any, clone);
  add("toBytes", "Converts the value to a byte array representation", 1, QelType::Array,
      to_bytes);
  add("size", "Returns an estimate of the memory size of the value in bytes", 1, QelType::Int,
      size);
  add("isEmpty",
      "Checks if the value is considered empty (null, empty string, empty array, zero, etc.)", 1,
      QelType::Bool, is_empty);
  add("isNotEmpty", "Checks if the value is not empty", 1, QelType::Bool, is_not_empty);
  // The result type is Any because either the receiver or the default may come back, and they need
  // not share a tag.
  add("defaultIfNull",
      "Returns the default value if this value is null, otherwise returns this value", 2,
      QelType::Any, default_if_null);
  add("defaultIfEmpty",
      "Returns the default value if this value is empty, otherwise returns this value", 2,
      QelType::Any, default_if_empty);
  add("debug", "Returns a detailed debug representation of the value", 1, QelType::String, debug);
  add("json", "Converts the value to a JSON-compatible string representation", 1,
      QelType::String, json);
  add("isNumeric", "Checks if the value is a numeric type (int, long, float, or double)", 1,
      QelType::Bool, is_numeric);
  return map;
}

}  // namespace zelk
