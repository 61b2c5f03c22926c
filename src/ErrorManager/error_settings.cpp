/*
 * Turns the settings enums into fixed text in two spellings: to_string gives the enumerator's own
 * name and config_word a lower-case word, so BestEffort becomes "BestEffort" or "best_effort". The
 * functions share no state, and the views they return point to string literals, so they stay valid
 * for the whole run. A value that no case names falls through to a fixed fallback after the
 * switch.
 */
#include "ErrorManager/error_settings.h"

namespace zelk {

std::string_view to_string(ErrorHandlingMode mode) {
  switch (mode) {
    case ErrorHandlingMode::Halt: return "Halt";
    case ErrorHandlingMode::Continue: return "Continue";
    case ErrorHandlingMode::Recover: return "Recover";
  }
  return "Halt";
}

std::string_view to_string(CompatibilityMode mode) {
  switch (mode) {
    case CompatibilityMode::Strict: return "Strict";
    case CompatibilityMode::BestEffort: return "BestEffort";
    case CompatibilityMode::Permissive: return "Permissive";
  }
  return "Strict";
}

std::string_view to_string(DebugMode mode) {
  switch (mode) {
    case DebugMode::Off: return "Off";
    case DebugMode::Regular: return "Regular";
    case DebugMode::Verbose: return "Verbose";
  }
  return "Off";
}

std::string_view to_string(LogLevel level) {
  switch (level) {
    case LogLevel::Debug: return "Debug";
    case LogLevel::Info: return "Info";
    case LogLevel::Warning: return "Warning";
    case LogLevel::Error: return "Error";
  }
  // The fallback here is Info, not the first level listed as in the other functions.
  return "Info";
}

std::string_view config_word(ErrorHandlingMode mode) {
  switch (mode) {
    case ErrorHandlingMode::Halt: return "halt";
    case ErrorHandlingMode::Continue: return "continue";
    case ErrorHandlingMode::Recover: return "recover";
  }
  return "halt";
}

std::string_view config_word(CompatibilityMode mode) {
  switch (mode) {
    case CompatibilityMode::Strict: return "strict";
    // The one word that is more than the lower-cased name, as it gains an underscore.
    case CompatibilityMode::BestEffort: return "best_effort";
    case CompatibilityMode::Permissive: return "permissive";
  }
  return "strict";
}

std::string_view config_word(DebugMode mode) {
  switch (mode) {
    case DebugMode::Off: return "off";
    case DebugMode::Regular: return "regular";
    case DebugMode::Verbose: return "verbose";
  }
  return "off";
}

}  // namespace zelk
