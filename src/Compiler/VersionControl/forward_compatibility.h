// Whether a section may be used under the active language version, and what happens to a
// section name the language does not know.
//
// A known section (DLM, DATA, ENUMS, CONFIG, IMPORTS, SECURITY, QUICKFUNCS) is supported when
// the version enables the feature "<name>_section". An unknown one is refused silently when
// no compatibility mode is given (mode byte 255), refused with an error line under Strict,
// and tolerated with warning lines under BestEffort and Permissive. Log lines go to the
// process-wide error manager and never add an error record. Never fails.
#pragma once

#include <cstdint>
#include <string_view>

#include "Compiler/VersionControl/version_manager.h"

namespace zelk {

class ForwardCompatibilityManager {
 public:
  /// The mode byte callers pass when they give no compatibility mode.
  static constexpr std::uint8_t kNoMode = 255;

  /// Asks the process-wide version manager. `name` may carry leading '@'s and any case.
  /// `mode` is a `CompatibilityMode` value (0 Strict, 1 BestEffort, 2 Permissive; any
  /// other byte but 255 counts as Permissive) or `kNoMode`.
  static bool is_section_supported(std::uint8_t mode, std::string_view name);
  /// The same against a caller-owned manager (no lock taken).
  static bool is_section_supported(const VersionManager& manager, std::uint8_t mode, std::string_view name);

  /// Logs "Ignoring unknown {kind}: {name}" as a Warning; the element is then accepted.
  static void warn_ignored(std::string_view kind, std::string_view name);
};

}  // namespace zelk
