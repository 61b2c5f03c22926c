// The `Guid` static object: makes, checks, normalises and reformats GUIDs, and converts them
// to and from bytes. GUIDs travel as String values; their canonical text is 36 lowercase
// characters in groups of 8-4-4-4-12.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Builtins/Static/static_object_registry.h"

namespace zelk {

using GuidBytes = std::array<std::uint8_t, 16>;

/// The 16 bytes of a GUID written as 32 hexadecimal digits, as 8-4-4-4-12 with hyphens, that
/// form in braces, or that form after "urn:uuid:"; digits in either case; nothing around
/// it. nullopt for any other text.
std::optional<GuidBytes> parse_guid(std::string_view text);

/// The canonical text: 8-4-4-4-12 lowercase hexadecimal digits.
std::string guid_text(const GuidBytes& bytes);

/// The object named "Guid" with its eight methods.
StaticObject make_guid_object();

}  // namespace zelk
