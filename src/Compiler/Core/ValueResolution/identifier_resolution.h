// Names inside QuickFunction bodies: the services beside identifier resolution.
//
// `FunctionInterpreter::resolve_identifier` and `evaluate_enum_access` (implemented in
// identifier_resolution.cpp) search the running function's variables, the scope context, the
// DATA values and the enums. The free functions here answer questions the value resolver
// asks about names without running anything.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Compiler/AST/ast_nodes.h"
#include "Compiler/Core/ValueResolution/function_interpreter.h"

namespace zelk {

/// True when `name` is one of the built-in static objects (exact, case-sensitive).
bool is_static_object(std::string_view name);

/// "a.b.c" for the property access a.b and the suffix c; nullopt unless the chain ends in an
/// identifier.
std::optional<std::string> property_path_text(const Expression& expression, std::string_view suffix);

/// True when `known` (DATA path text -> value) has `name` as a key or a key ending in "."
/// followed by it.
bool name_is_known(std::string_view name, const SharedValues& known);

/// True when the literal reads a name that `known` cannot supply.
bool value_references_unknown_name(const AstValue& value, const SharedValues& known);
/// The same for an expression: identifiers, call arguments, operands, indexes, branches and
/// dotted property paths are examined; other kinds answer false.
bool expression_references_unknown_name(const Expression& expression, const SharedValues& known);

}  // namespace zelk
