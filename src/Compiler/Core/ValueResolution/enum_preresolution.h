// Enum pre-resolution, the first step of value resolution: every enum value written in DATA
// is checked against the enum it names, enum accesses inside DATA expressions and call
// arguments become Integer literals, and the imported enums DATA names are appended to
// ENUMS (fields sorted by value; in the order DATA first names them), so the data store can
// number a value such as `lib.Color.Green`.
//
// The first bad reference ends the step with "Invalid enum access at {}: {}". Walks are
// bounded by kMaxAstDepth.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "Compiler/AST/qel_script.h"
#include "Compiler/Core/SectionAnalyzers/semantic_types.h"

namespace zelk {

struct EnumPreResolution {
  /// References to the script's own enums and to imported ones.
  std::uint64_t local = 0;
  std::uint64_t imported = 0;
  /// Imported enum declarations appended to ENUMS.
  std::size_t merged = 0;
  /// The first failure; DATA may then be partly rewritten (the caller discards it).
  std::optional<std::string> error;
};

/// Runs over the DATA section of `script` (which must have one), rewriting it in place.
EnumPreResolution pre_resolve_enums(QelScript& script, const SymbolTable& symbols);

}  // namespace zelk
