// The methods of Object values. Objects are never changed: every method that "changes" one
// returns a new Object built from a deep copy of the receiver.
#include <cstdint>
#include <string>

#include "Builtins/Core/work_meter.h"
#include "Builtins/Instance/instance_method_families.h"
#include "Builtins/Resolver/argument_checks.h"

namespace zelk {

namespace {

using Args = std::span<const QelValue>;

// The precondition of map_of: the tag must say Object and the payload must really hold a map. Only
// the receiver is checked here, not the other arguments.
bool validate_object_receiver(Args a) {
  return !a.empty() && a[0].qel_type == QelType::Object && a[0].value.as_object() != nullptr;
}

// The size test comes before a[1] is read, so a call without a second argument is refused instead
// of reading past the span.
bool validate_two_objects(Args a) {
  return validate_object_receiver(a) && a.size() >= 2 && a[1].qel_type == QelType::Object &&
         a[1].value.as_object() != nullptr;
}

// Dereferences without a check, so it may be used only on values that one of the validators above
// has accepted. The reference borrows from the value and must not outlive it.
const ObjectMap& map_of(const QelValue& v) { return *v.value.as_object(); }

// Handles both add and set. The key may be a value of another type, as it is stored under its
// display text.
Result<QelValue> set(Args a) {
  // Checked before the clone, so a refused call does not pay for copying the receiver.
  if (auto st = check_combined_size(a[0], a[2]); !st) return Err(std::move(st).error());
  ObjectMap copy = map_of(a[0]).clone();
  (void)copy.insert(a[1].to_display_string(), a[2].clone());
  return QelValue::make_object(std::move(copy));
}

// Needs no size check, since the copy can only shrink. The outcome of the erase is ignored:
// removing an absent key is not an error and gives a plain copy.
Result<QelValue> remove(Args a) {
  ObjectMap copy = map_of(a[0]).clone();
  (void)copy.erase(a[1].to_display_string());
  return QelValue::make_object(std::move(copy));
}

Result<QelValue> merge(Args a) {
  if (auto st = check_combined_size(a[0], a[1]); !st) return Err(std::move(st).error());
  ObjectMap copy = map_of(a[0]).clone();
  // The keys of the second object are already text and go in as they are; its values are cloned
  // because that object is only borrowed.
  for (const auto& [key, value] : map_of(a[1])) (void)copy.insert(key, value.clone());
  return QelValue::make_object(std::move(copy));
}

// An absent key and a key that holds null both give null; has tells them apart.
Result<QelValue> get(Args a) {
  // The key must become text exactly as in set, or a stored entry would not be found again.
  const QelValue* found = map_of(a[0]).find(a[1].to_display_string());
  return found != nullptr ? found->clone() : QelValue::make_null();
}

Result<QelValue> has(Args a) {
  return QelValue::make_bool(map_of(a[0]).contains(a[1].to_display_string()));
}

Result<QelValue> count(Args a) {
  return QelValue::make_int(static_cast<std::int32_t>(map_of(a[0]).size()));
}

// keys, values and entries walk the map in the same order, so for one object the item at position
// i of each belongs to the same entry.
Result<QelValue> keys(Args a) {
  QelList out;
  out.reserve(map_of(a[0]).size());
  for (const auto& entry : map_of(a[0])) out.push_back(QelValue::make_string(entry.first));
  return QelValue::make_array(std::move(out));
}

Result<QelValue> values(Args a) {
  QelList out;
  out.reserve(map_of(a[0]).size());
  for (const auto& entry : map_of(a[0])) out.push_back(entry.second.clone());
  return QelValue::make_array(std::move(out));
}

Result<QelValue> entries(Args a) {
  QelList out;
  out.reserve(map_of(a[0]).size());
  for (const auto& [key, value] : map_of(a[0])) {
    // Each pair is a Tuple of two: an object with a = 1 and b = 2 gives two tuples, one holding
    // "a" and 1, the other "b" and 2.
    out.push_back(QelValue::make_tuple(make_qel_list(QelValue::make_string(key), value.clone())));
  }
  return QelValue::make_array(std::move(out));
}

Result<QelValue> contains_value(Args a) {
  for (const auto& entry : map_of(a[0])) {
    // Each entry visited is work; a search the budget no longer allows ends here.
    if (!charge_work(1, 0)) break;
    // The first match ends the walk, so the cost depends on where the value sits.
    if (entry.second.compare(a[1])) return QelValue::make_bool(true);
  }
  return QelValue::make_bool(false);
}

}  // namespace

MethodMap build_object_methods() {
  MethodMap map;
  // As in the date tables, params includes the receiver; here each method also names the validator
  // that must accept its arguments.
  auto add = [&](const char* name, const char* description, std::int32_t params, QelType result,
                 MethodHandler handler, ArgValidator validator) {
    map.insert(make_method(name, description, params, result, handler, validator));
  };
  // Same handler as set, so add does not refuse a key that is already present.
  add("add", "Inserts a key-value pair and returns the resulting new object", 3, QelType::Object,
      set, validate_object_receiver);
  add("set", "Sets a key-value pair and returns the resulting new object", 3, QelType::Object,
      set, validate_object_receiver);
  add("remove", "Removes a key and returns the resulting new object", 2, QelType::Object, remove,
      validate_object_receiver);
  // The one method that needs the stricter check, as its handler calls map_of on the argument as
  // well.
  add("merge", "Merges another object into this one; returns the merged object", 2,
      QelType::Object, merge, validate_two_objects);
  // Declared as Any because the stored value can have any type.
  add("get", "Returns the value for the given key, or null if the key is absent", 2,
      QelType::Any, get, validate_object_receiver);
  add("has", "Returns true if the object contains the specified key", 2, QelType::Bool, has,
      validate_object_receiver);
  add("count", "Returns the number of key-value pairs in the object", 1, QelType::Int, count,
      validate_object_receiver);
  add("keys", "Returns an array containing all keys of the object", 1, QelType::Array, keys,
      validate_object_receiver);
  add("values", "Returns an array containing all values of the object", 1, QelType::Array,
      values, validate_object_receiver);
  add("entries", "Returns an array of [key, value] tuple pairs", 1, QelType::Array, entries,
      validate_object_receiver);
  add("toArray", "Returns an array of [key, value] tuple pairs (alias for entries)", 1,
      QelType::Array, entries, validate_object_receiver);
  add("containsValue", "Returns true if the object contains the specified value", 2,
      QelType::Bool, contains_value, validate_object_receiver);
  return map;
}

}  // namespace zelk
