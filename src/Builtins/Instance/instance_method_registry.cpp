#include "Builtins/Instance/instance_method_registry.h"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "Builtins/Instance/instance_method_families.h"
#include "Builtins/Static/static_object_registry.h"

namespace zelk {

namespace {

std::size_t index_of(QelType type) { return static_cast<std::size_t>(type); }

}  // namespace

InstanceMethodRegistry InstanceMethodRegistry::build() {
  InstanceMethodRegistry registry;
  // Families in their registration order; each one's map goes under its tag. Families
  // that are not part of the library yet simply have no builder here.
  //   String (4), Int (0), Long (1), Float (2), Double (3), Array (6), Tuple (7),
  //   Blob (10), Regex (11), Timestamp (13), Date (12), Object (8).
  const std::pair<QelType, MethodMap (*)()> families[] = {
      {QelType::String, &build_string_methods},
      {QelType::Int, &build_int_methods},
      {QelType::Long, &build_long_methods},
      {QelType::Float, &build_float_methods},
      {QelType::Double, &build_double_methods},
      {QelType::Array, &build_array_methods},
      {QelType::Tuple, &build_tuple_methods},
      {QelType::Blob, &build_blob_methods},
      {QelType::Regex, &build_regex_methods},
      {QelType::Timestamp, &build_timestamp_methods},
      {QelType::Date, &build_date_methods},
      {QelType::Object, &build_object_methods},
  };
  for (const auto& [tag, builder] : families) {
    registry.maps_[index_of(tag)] = std::make_unique<MethodMap>(builder());
  }

  // Every tag from Int to Null gets the universal methods whose names its family left
  // free; a family method always wins. Void and Any have no methods.
  for (std::size_t tag = 0; tag <= index_of(QelType::Null); ++tag) {
    auto& map = registry.maps_[tag];
    if (!map) map = std::make_unique<MethodMap>();
    // A fresh set per tag: each record is owned by exactly one map.
    for (auto& method : build_universal_methods().take_all()) {
      if (!map->contains(method->name())) map->insert(std::move(method));
    }
  }
  return registry;
}

const InstanceMethodRegistry& ensure_instance_method_registry() {
  static const InstanceMethodRegistry registry = InstanceMethodRegistry::build();
  return registry;
}

void ensure_builtins_ready() {
  static const bool ready = [] {
    ensure_static_object_registry();
    ensure_instance_method_registry();
    return true;
  }();
  (void)ready;
}

const MethodMap* InstanceMethodRegistry::methods_of(QelType type) {
  return ensure_instance_method_registry().maps_[index_of(type)].get();
}

bool InstanceMethodRegistry::has_method(QelType type, std::string_view method_name) {
  ensure_builtins_ready();
  return get_method(type, method_name) != nullptr;
}

const MethodDescriptor* InstanceMethodRegistry::get_method(QelType type,
                                                           std::string_view method_name) {
  const MethodMap* map = methods_of(type);
  return map == nullptr ? nullptr : map->find(method_name);
}

Result<QelValue> InstanceMethodRegistry::call_method(const QelValue& receiver,
                                                     std::string_view method_name,
                                                     std::span<const QelValue> args) {
  ensure_builtins_ready();
  const QelType type = receiver.qel_type;
  auto fail = [&](std::string_view inner) -> Result<QelValue> {
    return Err(call_error_text(qel_type_name(type), method_name, inner));
  };

  const MethodMap* map = methods_of(type);
  if (map == nullptr) return fail(fmt::format("Type {} has no methods", type));

  std::vector<QelValue> sequence;
  sequence.reserve(args.size() + 1);
  const MethodDescriptor* method = map->find(method_name);
  if (method == nullptr && type == QelType::Array) {
    // Arrays answer the Tuple methods their own family lacks, as a Tuple of their items.
    method = get_method(QelType::Tuple, method_name);
    if (method != nullptr) {
      const QelList* items = receiver.value.as_list();
      sequence.push_back(QelValue::make_tuple(items != nullptr ? clone_qel_value_slice(*items)
                                                               : QelList{}));
    }
  }
  if (method == nullptr) {
    return fail(fmt::format("Type {} has no method: {}", type, method_name));
  }
  if (sequence.empty()) sequence.push_back(receiver.clone());
  for (const QelValue& arg : args) sequence.push_back(arg.clone());

  auto result = method->call(sequence);
  if (!result) return fail(result.error());
  return result;
}

}  // namespace zelk
