// The builders of the instance-method families. Each returns a fresh map of its family's
// methods; the instance-method registry calls them once, in its fixed family order.
#pragma once

#include "Builtins/Core/builtin_method.h"

namespace zelk {

/// The seventeen methods every value offers (joined to each tag's map where the name is free).
MethodMap build_universal_methods();
/// The String family.
MethodMap build_string_methods();
/// The numeric families, each in its own width.
MethodMap build_int_methods();
MethodMap build_long_methods();
MethodMap build_float_methods();
MethodMap build_double_methods();
/// The Array family (its own map; names it lacks fall back to the Tuple family).
MethodMap build_array_methods();
/// The Blob family.
MethodMap build_blob_methods();
/// The Regex family.
MethodMap build_regex_methods();
/// The Tuple family; Array receivers reach it for names the Array family lacks.
MethodMap build_tuple_methods();
/// The Timestamp family.
MethodMap build_timestamp_methods();
/// The Date family.
MethodMap build_date_methods();
/// The Object family.
MethodMap build_object_methods();

}  // namespace zelk
