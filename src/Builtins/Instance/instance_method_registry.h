// The instance methods of the language, `value.method(args)`, found by the receiver's type
// tag and the method name.
//
// Each tag's map is built on the first lookup of that tag (its family's methods, then the
// universal methods whose names the family left free; every tag from Int to Null has the
// universal ones) and is only read afterwards: a load that calls a string method does not
// pay for building the methods of the other fifteen tags. Lookups are a table index by tag
// and a hash lookup by name.
//
// Thread-safety: each map is built once, under a lock that only building takes; every
// operation afterwards only reads, from any thread.
#pragma once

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
  /// The whole map of a tag (built on its first lookup), or null for Void and Any. Lives for
  /// the process.
  static const MethodMap* methods_of(QelType type);
};

}  // namespace zelk
