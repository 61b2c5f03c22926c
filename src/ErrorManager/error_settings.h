// The operational settings a source's CONFIG section selects, and the log levels.
//
// Kept apart from the manager so that the syntax tree (which stores these modes in CONFIG
// values) does not depend on the manager itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk {

enum class ErrorHandlingMode : std::uint8_t { Halt, Continue, Recover };
enum class CompatibilityMode : std::uint8_t { Strict, BestEffort, Permissive };
enum class DebugMode : std::uint8_t { Off, Regular, Verbose };
enum class LogLevel : std::uint8_t { Debug, Info, Warning, Error };

/// Variant names ("Halt", "BestEffort", "Verbose", "Warning", ...).
std::string_view to_string(ErrorHandlingMode mode);
std::string_view to_string(CompatibilityMode mode);
std::string_view to_string(DebugMode mode);
std::string_view to_string(LogLevel level);

/// The lower-case CONFIG words: "halt"/"continue"/"recover", "strict"/"best_effort"/
/// "permissive", "off"/"regular"/"verbose".
std::string_view config_word(ErrorHandlingMode mode);
std::string_view config_word(CompatibilityMode mode);
std::string_view config_word(DebugMode mode);

struct ErrorManagerSettings {
  std::vector<std::string> features{"advanced"};
  std::string version{"1.0.0"};
  /// The path of the source being compiled, when it has one.
  std::optional<std::string> source_path;
  /// Set for imported files, whose nested imports the imports resolver handles itself.
  bool skip_import_resolution = false;
  ErrorHandlingMode error_handling = ErrorHandlingMode::Halt;
  CompatibilityMode compatibility_mode = CompatibilityMode::Strict;
  DebugMode debug_mode = DebugMode::Off;

  /// The defaults: features ["advanced"], version "1.0.0", no source path, import
  /// resolution on, Halt, Strict, Off.
  static ErrorManagerSettings default_settings() { return {}; }

  friend bool operator==(const ErrorManagerSettings&, const ErrorManagerSettings&) = default;
};

}  // namespace zelk
