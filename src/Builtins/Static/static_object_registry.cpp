#include "Builtins/Static/static_object_registry.h"

#include <fmt/format.h>

#include "Builtins/Instance/instance_method_registry.h"
#include "Builtins/Static/array_object.h"
#include "Builtins/Static/datetime_object.h"
#include "Builtins/Static/enum_object.h"
#include "Builtins/Static/guid_object.h"
#include "Builtins/Static/ip_address_object.h"
#include "Builtins/Static/math_object.h"
#include "Builtins/Static/qel_object.h"
#include "Builtins/Static/random_object.h"

namespace zelk {

Result<QelValue> StaticObject::call(std::string_view method_name,
                                    std::span<const QelValue> args) const {
  const MethodDescriptor* method = methods_.find(method_name);
  if (method == nullptr) {
    return Err(fmt::format("{} object has no method: {}", name_, method_name));
  }
  return method->call(args);
}

void StaticObjectRegistry::register_object(StaticObject object) {
  std::string key(object.name());
  objects_.insert_or_assign(std::move(key), std::make_unique<StaticObject>(std::move(object)));
}

StaticObjectRegistry StaticObjectRegistry::build() {
  StaticObjectRegistry registry;
  // The eight objects, in their fixed order.
  registry.register_object(make_qel_object());
  registry.register_object(make_math_object());
  registry.register_object(make_datetime_object());
  registry.register_object(make_array_object());
  registry.register_object(make_random_object());
  registry.register_object(make_enum_object());
  registry.register_object(make_guid_object());
  registry.register_object(make_ip_address_object());
  return registry;
}

const StaticObjectRegistry& ensure_static_object_registry() {
  static const StaticObjectRegistry registry = StaticObjectRegistry::build();
  return registry;
}

const StaticObject* StaticObjectRegistry::get_object(std::string_view name) {
  const auto& objects = ensure_static_object_registry().objects_;
  auto it = objects.find(name);
  return it == objects.end() ? nullptr : it->second.get();
}

Result<QelValue> StaticObjectRegistry::call_method(std::string_view object_name,
                                                   std::string_view method_name,
                                                   std::span<const QelValue> args) {
  ensure_builtins_ready();
  auto fail = [&](std::string_view inner) -> Result<QelValue> {
    return Err(call_error_text(object_name, method_name, inner));
  };
  if (object_name.empty()) return fail("Object name cannot be empty");
  if (method_name.empty()) return fail("Method name cannot be empty");
  const StaticObject* object = get_object(object_name);
  if (object == nullptr) return fail(fmt::format("Unknown static object: {}", object_name));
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
  return StaticMethodInfo{std::string(method->name()), method->param_count(),
                          method->min_args(), method->return_type(),
                          std::string(method->description())};
}

}  // namespace zelk
