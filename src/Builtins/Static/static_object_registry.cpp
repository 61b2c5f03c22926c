/*
 * Finds a static object by its exact name, building it at the first lookup, and runs its methods;
 * the hint functions at the end turn a misspelt object or method name into advice. A call passes
 * from `call_method` through `get_object` and the whole-number check to the method's descriptor,
 * and a failure on that path comes back with the object and method names put in front. The shared
 * state is one table whose entries are filled under a mutex and afterwards read without it.
 * Questions about an object go through the same lookup and so build it.
 */
#include "Builtins/Static/static_object_registry.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <memory>
#include <mutex>
#include <span>

#include "Builtins/Resolver/argument_checks.h"
#include "Common/closest_name.h"
#include "Common/utf8.h"
#include "Builtins/Static/array_object.h"
#include "Builtins/Static/datetime_object.h"
#include "Builtins/Static/enum_object.h"
#include "Builtins/Static/guid_object.h"
#include "Builtins/Static/ip_address_object.h"
#include "Builtins/Static/math_object.h"
#include "Builtins/Static/qel_object.h"
#include "Builtins/Static/random_object.h"
#include "Common/closest_name.h"

namespace zelk {

// Errors leave here bare: `call_method` adds the object and method names once, so a prefix here
// would show twice.
Result<QelValue> StaticObject::call(std::string_view method_name,
                                    std::span<const QelValue> args) const {
  const MethodDescriptor* method = methods_.find(method_name);
  if (method == nullptr) {
    return Err(fmt::format("{} object has no method: {}", name_, method_name));
  }
  return method->call(args);
}

namespace {

// The eight objects: a name and how to build it, each built once, on the first lookup of
// that name. A lookup of a built object is one atomic read: every static call makes one.
struct LazyObject {
  std::string_view name;
  StaticObject (*make)();
  // Turns true after `object` is filled and never goes back; a thread that reads true with acquire
  // order therefore also sees the finished object.
  std::atomic<bool> built;
  std::unique_ptr<StaticObject> object;
};

// One mutex serves the whole table, so a `make` function must not look up an object that is still
// unbuilt: the thread would lock a non-recursive mutex it already holds.
std::mutex& object_building() {
  static std::mutex building;
  return building;
}

// The table of objects, in the order the reference lists them.
std::span<LazyObject> lazy_objects() {
  // The order also decides which name `meant_builtin_object` returns when several would fit.
  static LazyObject objects[] = {
      {"Qel", &make_qel_object, {false}, nullptr},
      {"Math", &make_math_object, {false}, nullptr},
      {"DateTime", &make_datetime_object, {false}, nullptr},
      {"Array", &make_array_object, {false}, nullptr},
      {"Random", &make_random_object, {false}, nullptr},
      {"Enum", &make_enum_object, {false}, nullptr},
      {"Guid", &make_guid_object, {false}, nullptr},
      {"IpAddress", &make_ip_address_object, {false}, nullptr},
  };
  return objects;
}

}  // namespace

std::vector<std::string_view> StaticObjectRegistry::object_names() {
  std::vector<std::string_view> names;
  for (const LazyObject& entry : lazy_objects()) names.push_back(entry.name);
  return names;
}

const StaticObject* StaticObjectRegistry::get_object(std::string_view name) {
  for (LazyObject& entry : lazy_objects()) {
    if (entry.name != name) continue;
    if (!entry.built.load(std::memory_order_acquire)) {
      const std::lock_guard<std::mutex> hold(object_building());
      // Two threads can both find `built` false above. The second to get the mutex must see the
      // first one's work here, or it would replace `object` and leave the first caller with a
      // dangling pointer. The mutex gives the ordering, so a relaxed load is enough.
      if (!entry.built.load(std::memory_order_relaxed)) {
        // If building throws, `built` stays false and the next lookup tries again.
        entry.object = std::make_unique<StaticObject>(entry.make());
        entry.built.store(true, std::memory_order_release);
      }
    }
    return entry.object.get();
  }
  return nullptr;
}

Result<QelValue> StaticObjectRegistry::call_method(std::string_view object_name,
                                                   std::string_view method_name,
                                                   std::span<const QelValue> args) {
  auto fail = [&](std::string_view inner) -> Result<QelValue> {
    return Err(call_error_text(object_name, method_name, inner));
  };
  if (object_name.empty()) return fail("Object name cannot be empty");
  if (method_name.empty()) return fail("Method name cannot be empty");
  const StaticObject* object = get_object(object_name);
  if (object == nullptr) return fail(fmt::format("Unknown static object: {}", object_name));
  // A number where the method takes a whole one is refused, not truncated (the count is
  // right: a wrong count is the method's own error).
  if (const MethodDescriptor* method = object->get_method(method_name);
      method != nullptr && (method->param_count() == VARIADIC_PARAM_COUNT ||
                            args.size() == static_cast<std::size_t>(method->param_count()))) {
    if (auto whole = check_integer_arguments(object->name(), method_name, args); !whole) return fail(whole.error());
  }
  // A method name that does not exist skips the check above and gets its error here.
  auto result = object->call(method_name, args);
  if (!result) return fail(result.error());
  return result;
}

bool StaticObjectRegistry::has_object(std::string_view name) {
  if (name.empty()) return false;
  return get_object(name) != nullptr;
}

bool StaticObjectRegistry::has_method(std::string_view object_name,
                                      std::string_view method_name) {
  if (object_name.empty() || method_name.empty()) return false;
  const StaticObject* object = get_object(object_name);
  return object != nullptr && object->has_method(method_name);
}

std::optional<StaticMethodInfo> StaticObjectRegistry::get_method_info(
    std::string_view object_name, std::string_view method_name) {
  if (object_name.empty() || method_name.empty()) return std::nullopt;
  const StaticObject* object = get_object(object_name);
  if (object == nullptr) return std::nullopt;
  const MethodDescriptor* method = object->get_method(method_name);
  if (method == nullptr) return std::nullopt;
  // For a variadic method `param_count` is the marker VARIADIC_PARAM_COUNT, so a caller must test
  // for that before using it as a number of arguments.
  return StaticMethodInfo{std::string(method->name()), method->param_count(),
                          method->min_args(), method->return_type(),
                          std::string(method->description())};
}

std::string static_member_hint(std::string_view object, std::string_view member) {
  const StaticObject* found = StaticObjectRegistry::get_object(object);
  if (found == nullptr) return {};
  std::vector<std::string> names = found->method_names();
  // `method_names` promises no order; sorting keeps the message the same from run to run.
  std::sort(names.begin(), names.end());
  std::optional<std::string_view> meant;
  // An exact name matches too, so a method read without its brackets is answered with its call
  // form. `meant` views a string in `names`, which must stay unchanged until the text is built.
  for (const std::string& name : names) {
    if (ascii_iequal(name, member)) meant = name;
  }
  if (!meant) meant = closest_name(member, names);
  if (meant) {
    const MethodDescriptor* method = found->get_method(*meant);
    return fmt::format("did you mean `{}.{}({})`?", object, *meant, method->param_count() == 0 ? "" : "...");
  }
  return fmt::format("its methods are {}", fmt::join(names, ", "));
}

std::string static_method_missing_text(std::string_view object, std::string_view method) {
  std::string text = fmt::format("Static object '{}' has no method '{}'", object, method);
  if (std::string hint = static_member_hint(object, method); !hint.empty()) text += " — " + hint;
  return text;
}

std::string builtin_object_outside_function_hint(std::string_view name, std::string_view member) {
  if (!StaticObjectRegistry::has_object(name)) return {};
  // Doubled braces print as single ones. With `Math` and an empty member the text contains `{
  // return Math.method(...) }`.
  return fmt::format(
      "{0} is a built-in object, and built-in objects run only inside a QuickFunction: write one that returns "
      "the value (~name<type>() {{ return {0}.{1}(...) }}) and call it here (name())",
      name, member.empty() ? std::string_view("method") : member);
}

std::optional<std::string_view> meant_builtin_object(std::string_view name) {
  for (std::string_view object : StaticObjectRegistry::object_names()) {
    if (object == name) return std::nullopt;
  }
  for (std::string_view object : StaticObjectRegistry::object_names()) {
    if (ascii_iequal(object, name)) return object;
  }
  // One letter away, with the object's first letter (`Maths`, `Randm`): other names that near
  // a short object's (`id` and `Guid`) are a name of their own, not a slip of it.
  if (name.empty() || name.size() > kMaxHintedWordLength) return std::nullopt;
  for (std::string_view object : StaticObjectRegistry::object_names()) {
    // `Maths` and `Math` share the first letter and lie one edit apart, so `Math` is returned;
    // `id` fails against `Guid` on the first letter. Distance 0 cannot occur here, since the pass
    // above that ignores case has already returned.
    if (ascii_iequal(object.substr(0, 1), name.substr(0, 1)) &&
        edit_distance(ascii_lowered(object), ascii_lowered(name)) == 1) {
      return object;
    }
  }
  return std::nullopt;
}

std::string builtin_object_case_hint(std::string_view name) {
  if (auto object = meant_builtin_object(name)) return fmt::format(" — did you mean `{}`?", *object);
  return {};
}

}  // namespace zelk
