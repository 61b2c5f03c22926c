// The methods of Tuple values. Array receivers reach them too, for every name the Array
// family lacks: the dispatcher hands them over as a Tuple of the array's items.
#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "Builtins/Core/list_operations.h"
#include "Builtins/Instance/instance_method_families.h"

namespace zelk {

namespace {

using Args = std::span<const QelValue>;

// The receiver's items, or "Cannot call {}() on {}" for a receiver that is not a Tuple.
Result<QelItems> tuple_items(const QelValue& receiver, std::string_view method) {
  // Both the tag and the payload are checked: a Tuple tag over something other than a list fails
  // here just as a wrong tag does, so the method bodies below can count on a real item list.
  const auto items = receiver.value.as_list();
  if (receiver.qel_type != QelType::Tuple || !items) {
    return Err(fmt::format("Cannot call {}() on {}", method, receiver.qel_type));
  }
  return *items;
}

// The message for an index outside a tuple; an empty tuple has no valid range to print.
std::string out_of_range(std::string_view prefix, std::int32_t index, std::size_t size) {
  // This case must come first, because `size - 1` is unsigned and would wrap to a huge number for
  // size 0. With three items and index 5 the other branch gives "Tuple index 5 out of range [0,
  // 2]".
  if (size == 0) return fmt::format("{} {} out of range (the tuple is empty)", prefix, index);
  return fmt::format("{} {} out of range [0, {}]", prefix, index, size - 1);
}

// The sign is tested before the cast, so the unsigned comparison sees only non-negative indices.
// Callers must pass this test before they index, since the subscripts below use the number as it
// is.
bool in_range(std::int32_t index, std::size_t size) {
  return index >= 0 && static_cast<std::size_t>(index) < size;
}

// Runs `body` on the receiver's items, or fails as `tuple_items` does.
template <class F>
Result<QelValue> with_items(Args a, std::string_view method, F&& body) {
  // By convention `a[0]` is the receiver and the call's own arguments start at `a[1]`. `body` runs
  // only once the receiver has passed, and it may still fail with an error of its own.
  auto items = tuple_items(a[0], method);
  if (!items) return Err(std::move(items).error());
  return body(*items);
}

Result<QelValue> length(Args a) {
  return with_items(a, "length", [&](QelItems items) -> Result<QelValue> {
    return QelValue::make_int(static_cast<std::int32_t>(items.size()));
  });
}

// Negative indices are rejected, not counted from the end: -1 gives the out-of-range error even
// for a non-empty tuple.
Result<QelValue> get(Args a) {
  return with_items(a, "get", [&](QelItems items) -> Result<QelValue> {
    // The type is checked before `to_i32`, so a non-numeric argument gets its own message and is
    // never taken for an index.
    if (!a[1].is_numeric()) return Err("Index must be numeric");
    std::int32_t index = a[1].to_i32();
    if (!in_range(index, items.size())) return Err(out_of_range("Tuple index", index, items.size()));
    return items[static_cast<std::size_t>(index)].clone();
  });
}

// The position is a template parameter, so each instance is a plain handler taking only `Args` and
// can be registered like the others. `Position` must stay below 6, the length of `NAMES`, which is
// indexed with it for both the method name and the error text.
template <std::size_t Position>
Result<QelValue> positional(Args a) {
  static constexpr const char* NAMES[] = {"first", "second", "third", "fourth", "fifth", "sixth"};
  return with_items(a, NAMES[Position], [&](QelItems items) -> Result<QelValue> {
    // With two items, `third` has Position 2, and 2 <= 2 yields "Tuple does not have a third
    // element". For `first` the test holds only when there are no items, hence the separate
    // message.
    if (items.size() <= Position) {
      if (Position == 0) return Err("Tuple is empty");
      return Err(fmt::format("Tuple does not have a {} element", NAMES[Position]));
    }
    return items[Position].clone();
  });
}

Result<QelValue> contains(Args a) {
  return with_items(a, "contains", [&](QelItems items) -> Result<QelValue> {
    // A negative position means that no item matched; position 0 is a match, so the comparison has
    // to be >= 0 and not > 0.
    return QelValue::make_bool(first_position_of(items, a[1]) >= 0);
  });
}

// Gives the same answer as `contains`; only the method name in the receiver error differs. The
// argument is passed on as one value to look for, even if it is itself a list.
Result<QelValue> contains_any(Args a) {
  return with_items(a, "containsAny", [&](QelItems items) -> Result<QelValue> {
    return QelValue::make_bool(first_position_of(items, a[1]) >= 0);
  });
}

Result<QelValue> to_array(Args a) {
  return with_items(a, "toArray", [&](QelItems items) -> Result<QelValue> {
    return QelValue::make_array(clone_qel_value_slice(items));
  });
}

Result<QelValue> reverse(Args a) {
  return with_items(a, "reverse", [&](QelItems items) -> Result<QelValue> {
    return QelValue::make_tuple(reversed_copy(items));
  });
}

// Swaps in a copy and returns that as a new Tuple, leaving the receiver as it was: (1, 2, 3) with
// indices 0 and 2 gives (3, 2, 1).
Result<QelValue> swap(Args a) {
  return with_items(a, "swap", [&](QelItems items) -> Result<QelValue> {
    if (!a[1].is_numeric() || !a[2].is_numeric()) return Err("Indices must be numeric");
    std::int32_t i = a[1].to_i32();
    std::int32_t j = a[2].to_i32();
    // `i` is tested first, so when both indices are bad the error names `i`. Both tests come
    // before the copy, which keeps a failing call from cloning the items.
    if (!in_range(i, items.size())) return Err(out_of_range("Index", i, items.size()));
    if (!in_range(j, items.size())) return Err(out_of_range("Index", j, items.size()));
    QelList out = clone_qel_value_slice(items);
    std::swap(out[static_cast<std::size_t>(i)], out[static_cast<std::size_t>(j)]);
    return QelValue::make_tuple(std::move(out));
  });
}

}  // namespace

MethodMap build_tuple_methods() {
  MethodMap map;
  // `params` counts the receiver too: `swap` reads `a[0]` to `a[2]` and registers 3. The handlers
  // index `a` without looking at its size, so this number must cover the highest index a handler
  // reads.
  auto add = [&](const char* name, const char* description, std::int32_t params, QelType result,
                 MethodHandler handler) {
    map.insert(make_method(name, description, params, result, handler));
  };
  add("length", "Returns the number of elements in the tuple", 1, QelType::Int, length);
  add("get", "Returns the element at the specified index (0-5)", 2, QelType::Any, get);
  // These six use up the entries of `NAMES` in `positional`; a further position would need a new
  // name there first.
  add("first", "Returns the first element (index 0)", 1, QelType::Any, positional<0>);
  add("second", "Returns the second element (index 1)", 1, QelType::Any, positional<1>);
  add("third", "Returns the third element (index 2)", 1, QelType::Any, positional<2>);
  add("fourth", "Returns the fourth element (index 3)", 1, QelType::Any, positional<3>);
  add("fifth", "Returns the fifth element (index 4)", 1, QelType::Any, positional<4>);
  add("sixth", "Returns the sixth element (index 5)", 1, QelType::Any, positional<5>);
  add("contains", "Checks if the tuple contains the specified value", 2, QelType::Bool, contains);
  add("containsAny",
      "Checks if the tuple contains any element equal to the specified value (alias for "
      "contains with intent clarity)",
      2, QelType::Bool, contains_any);
  add("toArray", "Converts the tuple to an array", 1, QelType::Array, to_array);
  add("reverse", "Returns a new tuple with elements in reverse order", 1, QelType::Tuple, reverse);
  add("swap", "Returns a new tuple with two elements swapped", 3, QelType::Tuple, swap);
  return map;
}

}  // namespace zelk
