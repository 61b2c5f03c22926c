// The enum registry and the `Enum` static object that reads it.
//
// Semantic analysis fills the registry: the analysis of a top-level source calls
// `EnumObject::clear_registry()`, then `EnumObject::register_enum(name, values)` once per
// enum of the source (under its own name) and once per enum of each imported namespace
// (under "namespace.Enum"). The registrations stay visible to every later evaluation in the
// process until the next top-level analysis clears them. The registry starts "not
// initialized"; the first registration initializes it for the rest of the process (a clear
// empties it without going back).
//
// Thread-safety: the registry is guarded by a reader-writer lock. Registration and clearing
// take it for writing; the Enum methods take it for reading for the whole of their work,
// inside a static call and never the other way round.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "Builtins/Static/static_object_registry.h"
#include "Common/text_map.h"

namespace zelk {

/// The values of one enum: value name to number. Iteration order is not defined.

class EnumObject {
 public:
  /// Maps `enum_name` to `values`, replacing an earlier enum of that name, and initializes
  /// the registry if needed; takes the write lock once. Never fails.
  static void register_enum(std::string enum_name, EnumValueMap values);
  /// Removes every enum; the registry stays initialized. Does nothing before the first
  /// registration. Never fails.
  static void clear_registry();

  /// While one lives on a thread, the methods that name an enum by text look in `enums`
  /// first and in the registry only for names it lacks: a function of an imported file
  /// means its own file's enums, which the registry holds under the importer's alias, if
  /// at all. `enums` must outlive it; scopes nest, the innermost applying.
  class FileEnums {
   public:
    explicit FileEnums(const std::unordered_map<std::string, EnumValueMap>& enums);
    ~FileEnums();
    FileEnums(const FileEnums&) = delete;
    FileEnums& operator=(const FileEnums&) = delete;

   private:
    const std::unordered_map<std::string, EnumValueMap>* outer_;
  };
};

/// The object named "Enum" with its twelve methods.
StaticObject make_enum_object();

}  // namespace zelk
