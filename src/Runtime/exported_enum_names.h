// Enum names in exported `.zelk` text, and the way back to the names the store had.
//
// An enum imported under an alias is stored under a dotted name (`c.Tier`), which a
// self-contained source cannot declare. The text writer declares and references it under a
// substitute instead (`c_Tier`, or `c_Tier_2` when that name is taken), so the text loads on
// its own. An export that comes back as a database (pickling, copying, merging a database)
// carries the substitutes beside the text and puts the original names back into the compiled
// tree before it is flattened: the store it makes keeps `c.Tier`.
//
/// Thread-safety: pure functions over their arguments.
#pragma once

#include <string>

#include "Common/result.h"
#include "Common/text_map.h"
#include "Compiler/AST/qel_script.h"

namespace zelk {

/// Enum name -> the name that stands for it (see the functions below for the direction).
using EnumRenames = TextMap<std::string>;

/// The writer's substitutes: enum name in `enums` -> the name written in its place. Each name
/// holding "." gets one: its dots become "_", then "_2", "_3", ... is added until the name
/// is not taken by any enum of `enums` nor by an earlier substitute.
EnumRenames enum_renames(const EnumsSection& enums);

/// The reverse of the substitutes the writer chooses for `script` (substitute -> original
/// name); empty when the script has no ENUMS section or no dotted enum name.
EnumRenames original_enum_names(const QelScript& script);

/// Renames, in a compiled tree, every ENUMS declaration and every enum reference in DATA
/// whose enum name is a key of `originals` to the name it maps to. Error: a name put back is
/// already declared by another enum of the tree ("enum name '{}' is declared twice"), which
/// would join two enums into one.
Status restore_enum_names(QelScript& script, const EnumRenames& originals);

}  // namespace zelk
