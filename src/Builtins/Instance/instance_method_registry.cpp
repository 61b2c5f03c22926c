#include "Builtins/Instance/instance_method_registry.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "Builtins/Instance/instance_method_families.h"
#include "Builtins/Resolver/argument_checks.h"

namespace zelk {

namespace {

// A call's receiver and arguments are kept in place up to this many.
constexpr std::size_t kInlineSequence = 4;

constexpr std::size_t kTagCount = static_cast<std::size_t>(QelType::Any) + 1;

// The family builder of a tag, or null for a tag with universal methods only.
MethodMap (*family_of(QelType type))() {
  switch (type) {
    case QelType::String: return &build_string_methods;
    case QelType::Int: return &build_int_methods;
    case QelType::Long: return &build_long_methods;
    case QelType::Float: return &build_float_methods;
    case QelType::Double: return &build_double_methods;
    case QelType::Array: return &build_array_methods;
    case QelType::Tuple: return &build_tuple_methods;
    case QelType::Blob: return &build_blob_methods;
    case QelType::Regex: return &build_regex_methods;
    case QelType::Timestamp: return &build_timestamp_methods;
    case QelType::Date: return &build_date_methods;
    case QelType::Object: return &build_object_methods;
    default: return nullptr;
  }
}

// A tag's map: its family, then the universal methods whose names the family left free (a
// family method always wins). Void and Any have no methods.
std::unique_ptr<MethodMap> build_tag(QelType type) {
  if (static_cast<std::size_t>(type) > static_cast<std::size_t>(QelType::Null)) return nullptr;
  MethodMap (*family)() = family_of(type);
  auto map = std::make_unique<MethodMap>(family != nullptr ? family() : MethodMap{});
  // A fresh set per tag: each record is owned by exactly one map.
  for (auto& method : build_universal_methods().take_all()) {
    if (!map->contains(method->name())) map->insert(std::move(method));
  }
  return map;
}

// The maps built so far. A lookup of a built tag is one atomic read: every built-in call
// makes one.
struct TagMaps {
  std::mutex building;
  std::array<std::atomic<bool>, kTagCount> built{};
  std::array<std::unique_ptr<MethodMap>, kTagCount> maps;
};

}  // namespace

const MethodMap* InstanceMethodRegistry::methods_of(QelType type) {
  static TagMaps tags;
  const auto index = static_cast<std::size_t>(type);
  if (index >= kTagCount) return nullptr;
  if (!tags.built[index].load(std::memory_order_acquire)) {
    const std::lock_guard<std::mutex> hold(tags.building);
    if (!tags.built[index].load(std::memory_order_relaxed)) {
      tags.maps[index] = build_tag(type);
      tags.built[index].store(true, std::memory_order_release);
    }
  }
  return tags.maps[index].get();
}

bool InstanceMethodRegistry::has_method(QelType type, std::string_view method_name) {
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
  const QelType type = receiver.qel_type;
  auto fail = [&](std::string_view inner) -> Result<QelValue> {
    return Err(call_error_text(qel_type_name(type), method_name, inner));
  };

  const MethodMap* map = methods_of(type);
  if (map == nullptr) return fail(fmt::format("Type {} has no methods", type));

  // The receiver, then the arguments: in place for the few most calls take (a built-in is
  // called at every step of a walk over a list), from the heap past them.
  std::array<QelValue, kInlineSequence> in_place;
  std::vector<QelValue> on_heap;
  const bool fits = args.size() < kInlineSequence;
  if (!fits) on_heap.reserve(args.size() + 1);
  std::size_t count = 0;
  auto add = [&](QelValue value) {
    if (fits) {
      in_place[count++] = std::move(value);
    } else {
      on_heap.push_back(std::move(value));
    }
  };
  const MethodDescriptor* method = map->find(method_name);
  QelType family = type;
  if (method == nullptr && type == QelType::Array) {
    // Arrays answer the Tuple methods their own family lacks, as a Tuple of their items:
    // the same items, shared (the Tuple methods read a list payload of either kind).
    method = get_method(QelType::Tuple, method_name);
    if (method != nullptr) {
      family = QelType::Tuple;
      add(receiver.value.as_list().has_value() ? QelValue(receiver.value.clone(), QelType::Tuple)
                                              : QelValue::make_tuple({}));
    }
  }
  if (method == nullptr) {
    return fail(fmt::format("Type {} has no method: {}", type, method_name));
  }
  if (family == type) add(receiver.clone());
  for (const QelValue& arg : args) add(arg.clone());
  const std::span<const QelValue> sequence =
      fits ? std::span<const QelValue>(in_place.data(), count) : std::span<const QelValue>(on_heap);

  // A number where the method takes a whole one is refused, not truncated (the count is
  // right: a wrong count is the method's own error).
  if (sequence.size() == static_cast<std::size_t>(method->param_count())) {
    if (auto whole = check_integer_arguments(qel_type_name(family), method_name, sequence); !whole) {
      return fail(whole.error());
    }
  }
  auto result = method->call(sequence);
  if (!result) return fail(result.error());
  return result;
}

}  // namespace zelk
