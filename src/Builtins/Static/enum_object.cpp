/*
 * Keeps the values of script enums in one process-wide map and answers questions about them as the
 * `Enum` static object. A query turns its first argument into text, looks in the calling thread's
 * file scope, then in the registry under a shared lock, and hands the values it finds to a small
 * callback. Methods that can fail go through with_enum, while the yes/no ones go through
 * with_enum_or_false, where a missing enum is simply false. Callbacks on registry values run with
 * the lock held, so they must not register or clear enums.
 */
#include "Builtins/Static/enum_object.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "Builtins/Static/thread_random.h"

namespace zelk {

namespace {

using EnumMap = std::unordered_map<std::string, EnumValueMap>;

// The process-wide registry: absent until the first registration.
struct EnumRegistry {
  std::shared_mutex lock;
  // Being optional keeps "nothing was ever registered" apart from "registered, then cleared", and
  // with_enum gives the two states different error messages.
  std::optional<EnumMap> enums;
};

// The function-local static is built on first use, and the language makes that first use
// thread-safe, so callers need no set-up step.
EnumRegistry& ENUM_REGISTRY() {
  static EnumRegistry registry;
  return registry;
}

// The enums of the imported file whose function is calling, on this thread; null outside.
thread_local const std::unordered_map<std::string, EnumValueMap>* file_enums = nullptr;

// Null covers both "no scope on this thread" and "the scope lacks this name", and callers go on to
// the registry in either case. The pointer leads into the map given to FileEnums and is good only
// while that map lives unchanged.
const EnumValueMap* find_file_enum(const std::string& enum_name) {
  if (file_enums == nullptr) return nullptr;
  auto it = file_enums->find(enum_name);
  return it == file_enums->end() ? nullptr : &it->second;
}

using Args = std::span<const QelValue>;

// What a failing method's handler computes from one enum's values.
using EnumReader = Result<QelValue> (*)(const std::string& enum_name, const EnumValueMap& values,
                                        Args args);

// The steps every failing method shares: the name checks, then the lookup under the read
// lock, then the method's own work on the enum's values.
Result<QelValue> with_enum(Args args, EnumReader reader) {
  std::string enum_name = args[0].to_display_string();
  if (enum_name.empty()) return Err("Enum name cannot be empty");
  // A file's own enum hides a registry enum of the same name. This path takes no lock, because the
  // scope's map is not part of the registry.
  if (const EnumValueMap* own = find_file_enum(enum_name)) return reader(enum_name, *own, args);
  auto& registry = ENUM_REGISTRY();
  // The guard must last until reader returns: reader works on a reference into the map, which a
  // concurrent registration or clear could destroy.
  std::shared_lock guard(registry.lock);
  if (!registry.enums) return Err("Enum registry not initialized");
  auto it = registry.enums->find(enum_name);
  if (it == registry.enums->end()) return Err(fmt::format("Enum '{}' not found", enum_name));
  return reader(enum_name, it->second, args);
}

// The lookup of the non-failing methods: null when anything is missing.
template <class F>
bool with_enum_or_false(Args args, F&& test) {
  std::string enum_name = args[0].to_display_string();
  // Unlike with_enum, an empty name or an unknown enum is an answer here, not an error.
  if (enum_name.empty()) return false;
  if (const EnumValueMap* own = find_file_enum(enum_name)) return test(*own);
  auto& registry = ENUM_REGISTRY();
  std::shared_lock guard(registry.lock);
  if (!registry.enums) return false;
  auto it = registry.enums->find(enum_name);
  return it != registry.enums->end() && test(it->second);
}

// The names come in the hash map's order, so scripts cannot rely on declaration order. An enum
// without values gives an empty array.
Result<QelValue> get_values(Args args) {
  return with_enum(args, [](const std::string&, const EnumValueMap& values, Args) -> Result<QelValue> {
    QelList out;
    out.reserve(values.size());
    for (const auto& entry : values) out.push_back(QelValue::make_string(entry.first));
    return QelValue::make_array(std::move(out));
  });
}

Result<QelValue> get_name(Args args) {
  return with_enum(args, [](const std::string& e, const EnumValueMap& values, Args a) -> Result<QelValue> {
    std::int32_t number = a[1].to_i32();
    // This is a linear search by number. When two names share a number, as in A = 1 and B = 1, the
    // one the map yields first is returned, and which that is is not defined.
    for (const auto& [name, value] : values) {
      if (value == number) return QelValue::make_string(name);
    }
    return Err(fmt::format("Value {} not found in enum '{}'", number, e));
  });
}

Result<QelValue> get_value(Args args) {
  // Both texts are taken before any check.
  if (args[0].to_display_string().empty()) return Err("Enum name cannot be empty");
  // Checked before the enum is looked up, so an empty value name is reported as such even when the
  // enum is unknown too.
  if (args[1].to_display_string().empty()) return Err("Enum value name cannot be empty");
  return with_enum(args, [](const std::string& e, const EnumValueMap& values, Args a) -> Result<QelValue> {
    std::string name = a[1].to_display_string();
    auto it = values.find(name);
    if (it == values.end()) return Err(fmt::format("Value '{}' not found in enum '{}'", name, e));
    return QelValue::make_int(it->second);
  });
}

Result<QelValue> has_value(Args args) {
  std::string name = args[1].to_display_string();
  if (name.empty()) return QelValue::make_bool(false);
  return QelValue::make_bool(
      with_enum_or_false(args, [&](const EnumValueMap& values) { return values.contains(name); }));
}

Result<QelValue> count(Args args) {
  return with_enum(args, [](const std::string&, const EnumValueMap& values, Args) -> Result<QelValue> {
    return QelValue::make_int(static_cast<std::int32_t>(values.size()));
  });
}

Result<QelValue> exists(Args args) {
  // The test accepts whatever is found, so an enum without values still exists.
  return QelValue::make_bool(with_enum_or_false(args, [](const EnumValueMap&) { return true; }));
}

// Reads the registry alone: enums known only through a FileEnums scope are not listed. Before the
// first registration the result is an empty array, not an error.
Result<QelValue> list(Args) {
  QelList out;
  auto& registry = ENUM_REGISTRY();
  std::shared_lock guard(registry.lock);
  if (registry.enums) {
    out.reserve(registry.enums->size());
    for (const auto& entry : *registry.enums) out.push_back(QelValue::make_string(entry.first));
  }
  return QelValue::make_array(std::move(out));
}

// Both instantiations share one "less than" on the numbers. For Low = 1, Mid = 5, High = 9,
// extreme<true> gives 9 and extreme<false> gives 1. Ties do not matter, since just the number is
// returned.
template <bool Max>
Result<QelValue> extreme(Args args) {
  return with_enum(args, [](const std::string& e, const EnumValueMap& values, Args) -> Result<QelValue> {
    if (values.empty()) return Err(fmt::format("Enum '{}' has no values", e));
    auto pick = [](const auto& a, const auto& b) { return a.second < b.second; };
    auto it = Max ? std::max_element(values.begin(), values.end(), pick)
                  : std::min_element(values.begin(), values.end(), pick);
    return QelValue::make_int(it->second);
  });
}

Result<QelValue> random(Args args) {
  return with_enum(args, [](const std::string& e, const EnumValueMap& values, Args) -> Result<QelValue> {
    // Without this check the code below would dereference the end iterator of an empty map.
    if (values.empty()) return Err(fmt::format("Enum '{}' has no values", e));
    auto it = values.begin();
    // Hash map iterators cannot jump, so this walks entry by entry. The offset has to stay below
    // the size for the iterator to remain valid.
    std::advance(it, static_cast<std::ptrdiff_t>(random_below(values.size())));
    return QelValue::make_string(it->first);
  });
}

Result<QelValue> contains(Args args) {
  std::int32_t number = args[1].to_i32();
  return QelValue::make_bool(with_enum_or_false(args, [&](const EnumValueMap& values) {
    return std::any_of(values.begin(), values.end(),
                       [&](const auto& entry) { return entry.second == number; });
  }));
}

Result<QelValue> to_array(Args args) {
  return with_enum(args, [](const std::string&, const EnumValueMap& values, Args) -> Result<QelValue> {
    // The views point at the map's own keys, which stay in place while this callback runs. Each
    // name is copied into a string of its own when the result is built.
    std::vector<std::pair<std::string_view, std::int32_t>> pairs(values.begin(), values.end());
    // Orders by number, so B = 2 and A = 1 come out as A, then B. Names with equal numbers keep
    // the map's undefined order.
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const auto& a, const auto& b) { return a.second < b.second; });
    QelList out;
    out.reserve(pairs.size());
    for (const auto& [name, value] : pairs) {
      ObjectMap entry;
      (void)entry.insert("name", QelValue::make_string(std::string(name)));
      (void)entry.insert("value", QelValue::make_int(value));
      out.push_back(QelValue::make_object(std::move(entry)));
    }
    return QelValue::make_array(std::move(out));
  });
}

}  // namespace

void EnumObject::register_enum(std::string enum_name, EnumValueMap values) {
  auto& registry = ENUM_REGISTRY();
  std::unique_lock guard(registry.lock);
  // Calling emplace on a filled optional would destroy the map it holds, and with it the enums
  // registered so far.
  if (!registry.enums) registry.enums.emplace();
  // The old values are replaced as a whole, not merged: registering {A: 1} and then {B: 2} under
  // one name leaves only B.
  registry.enums->insert_or_assign(std::move(enum_name), std::move(values));
}

void EnumObject::clear_registry() {
  auto& registry = ENUM_REGISTRY();
  std::unique_lock guard(registry.lock);
  if (registry.enums) registry.enums->clear();
}

// Only the address of the map is kept. The previous scope is saved in outer_ before the body
// overwrites the thread's pointer.
EnumObject::FileEnums::FileEnums(const std::unordered_map<std::string, EnumValueMap>& enums) : outer_(file_enums) {
  file_enums = &enums;
}

// Scopes must end in reverse order and on the thread that opened them, because the pointer
// restored here is thread-local.
EnumObject::FileEnums::~FileEnums() { file_enums = outer_; }

StaticObject make_enum_object() {
  StaticObject object("Enum");
  auto add = [&](const char* name, const char* description, std::int32_t params, QelType result,
                 MethodHandler handler) {
    // The handlers index their arguments without checking the span's size, so the count declared
    // here must cover the highest index used.
    object.add_method(make_method(name, description, params, result, handler));
  };
  add("getValues", "Returns all value names of a QelScript enum", 1, QelType::Array, get_values);
  add("getName", "Returns the name of an enum value by its numeric value", 2, QelType::String,
      get_name);
  add("getValue", "Returns the numeric value of an enum name", 2, QelType::Int, get_value);
  add("hasValue", "Checks if an enum contains a specific value name", 2, QelType::Bool,
      has_value);
  add("count", "Returns the number of values in an enum", 1, QelType::Int, count);
  add("exists", "Checks if an enum with the given name exists", 1, QelType::Bool, exists);
  add("list", "Returns an array of all registered enum names", 0, QelType::Array, list);
  add("min", "Returns the minimum numeric value in an enum", 1, QelType::Int, extreme<false>);
  add("max", "Returns the maximum numeric value in an enum", 1, QelType::Int, extreme<true>);
  add("random", "Returns a random value name from an enum", 1, QelType::String, random);
  add("contains", "Checks if an enum contains a specific numeric value", 2, QelType::Bool,
      contains);
  add("toArray", "Converts an enum to an array of name-value objects", 1, QelType::Array,
      to_array);
  return object;
}

}  // namespace zelk
