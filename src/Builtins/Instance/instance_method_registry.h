// The instance methods of the language, `value.method(args)`, found by the receiver's type
// tag and the method name, and the once-only readiness of all built-ins.
//
// The registry is built on first use (families in a fixed order, then the universal methods
// joined to every tag from Int to Null where the name is free) and is only read afterwards.
// Lookups are a table index by tag and a hash lookup by name.
//
// Thread-safety: building happens once under the language's static-initialisation guard;
// every operation afterwards only reads, from any thread.
#pragma once

#include <array>
#include <memory>
#include <span>
#include <string_view>

#include "Builtins/Core/builtin_method.h"
#include "Common/result.h"

namespace zelk {

class InstanceMethodRegistry {
 public:
  /// Calls `method_name` on `receiver` with the user's `args` (without the receiver). Both
  /// are borrowed; the handler sees copies. An Array receiver also reaches the Tuple methods
  /// the Array family lacks, as a Tuple of its items. Every failure reads
  /// "Error calling {type}.{method}: {inner}", the inner text being "Type {} has no methods",
  /// "Type {} has no method: {}", "Invalid arguments for method {}" or the handler's text.
  static Result<QelValue> call_method(const QelValue& receiver, std::string_view method_name,
                                      std::span<const QelValue> args);
  /// True when the map of `type` holds the name (no Array-to-Tuple fallback).
  static bool has_method(QelType type, std::string_view method_name);
  /// The method of that tag and name, or null (no fallback). Lives for the process.
  static const MethodDescriptor* get_method(QelType type, std::string_view method_name);
  /// The whole map of a tag, or null for Void and Any. Lives for the process.
  static const MethodMap* methods_of(QelType type);

  /// Builds every family and joins the universal methods; run once by
  /// `ensure_instance_method_registry`.
  static InstanceMethodRegistry build();

 private:
  std::array<std::unique_ptr<MethodMap>, 18> maps_{};  // indexed by QelType
};

/// Builds the instance-method registry on first call; returns it.
const InstanceMethodRegistry& ensure_instance_method_registry();

/// Makes every built-in ready: the static-object registry first, then the instance-method
/// registry. Cheap after the first call.
void ensure_builtins_ready();

}  // namespace zelk
