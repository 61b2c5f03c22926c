// The static objects of the language, `Object.method(args)`: eight named method maps
// (Qel, Math, DateTime, Array, Random, Enum, Guid, IpAddress), and the registry that finds
// them by name.
//
// Each object is built on the first lookup of its name and never changes afterwards, so it
// is read without locks (a load that calls no Math method does not build Math). A static call copies nothing: the caller's arguments go straight to the
// argument check and the handler. Handlers that need a lock of their own (the enum
// registry, the error manager) take it inside the call; nothing calls back into this
// registry while holding one of those.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Builtins/Core/builtin_method.h"
#include "Common/result.h"

namespace zelk {

/// One static object: a name and its methods. Static methods have no receiver, so a
/// method's `param_count` counts the user's arguments only.
class StaticObject {
 public:
  explicit StaticObject(std::string name) : name_(std::move(name)) {}

  std::string_view name() const noexcept { return name_; }
  /// The method's result unchanged, or "{object} object has no method: {method}", or the
  /// invalid-arguments error. `args` are passed on as they are.
  Result<QelValue> call(std::string_view method_name, std::span<const QelValue> args) const;
  bool has_method(std::string_view method_name) const { return methods_.contains(method_name); }
  /// Copies of the method names, in no particular order.
  std::vector<std::string> method_names() const { return methods_.names(); }
  /// The method, or null; lives as long as the object.
  const MethodDescriptor* get_method(std::string_view method_name) const {
    return methods_.find(method_name);
  }
  /// Adds (or replaces) a method; used while building.
  void add_method(std::unique_ptr<MethodDescriptor> method) { methods_.insert(std::move(method)); }
  std::size_t method_count() const noexcept { return methods_.size(); }

 private:
  std::string name_;
  MethodMap methods_;
};

/// An owned copy of a static method's signature.
struct StaticMethodInfo {
  std::string name;
  std::int32_t param_count = 0;
  std::int32_t min_args = 0;
  QelType return_type = QelType::Any;
  std::string description;
};

class StaticObjectRegistry {
 public:
  /// Calls `object_name.method_name(args)`. Every failure reads
  /// "Error calling {object}.{method}: {inner}" with the names as given; the inner text is
  /// "Object name cannot be empty", "Method name cannot be empty",
  /// "Unknown static object: {}", "{} object has no method: {}", the invalid-arguments
  /// error or the handler's own text. Names are matched exactly (case-sensitive).
  static Result<QelValue> call_method(std::string_view object_name, std::string_view method_name,
                                      std::span<const QelValue> args);
  /// True when an object of exactly that name is registered ("Ip" is not; "IpAddress" is).
  static bool has_object(std::string_view name);
  /// True when the object exists and has the method.
  static bool has_method(std::string_view object_name, std::string_view method_name);
  /// The method's signature, or nullopt when the object or the method is missing.
  static std::optional<StaticMethodInfo> get_method_info(std::string_view object_name,
                                                         std::string_view method_name);
  /// The object (built on the first lookup of its name), or null; lives for the process.
  static const StaticObject* get_object(std::string_view name);
  /// The names of every object, in a fixed order (the objects are not built).
  static std::vector<std::string_view> object_names();
};

/// For `Math.PI`, a member read where the object has only methods: "did you mean
/// `Math.pi()`?" for a method of that name in another letter case or a near spelling, else
/// the object's methods ("its methods are ..."). Empty when `object` is no static object.
std::string static_member_hint(std::string_view object, std::string_view member);

/// "Static object '{object}' has no method '{method}'", with `static_member_hint` after a
/// " — " when the object exists (`Math.Max` is told `Math.max(...)`).
std::string static_method_missing_text(std::string_view object, std::string_view method);

/// For a built-in object's name read where built-ins do not run (a DATA value, or an
/// argument of a call written in DATA): "{name} is a built-in object, and built-in objects
/// run only inside a QuickFunction: write one that returns the value (~name<type>() {
/// return {name}.{member}(...) }) and call it here (name())". `member` empty: "method".
/// Empty when `name` is no built-in object.
std::string builtin_object_outside_function_hint(std::string_view name, std::string_view member);

/// The built-in object a name that is none likely meant: the same in another letter case
/// (`math`), or one letter away (`Maths`); nullopt for an object's own name and any other.
std::optional<std::string_view> meant_builtin_object(std::string_view name);

/// For a name `meant_builtin_object` places: " — did you mean `Math`?"; empty for any other.
std::string builtin_object_case_hint(std::string_view name);

}  // namespace zelk
