// What every data lifecycle module carries: its context (name, priority, diagnostics handle
// and debug flags) and the text-to-text metadata map the modules publish and receive.
//
// Modules log as "[{name}] {message}" on the process-wide ErrorManager and report their
// failures as DLM errors of severity Error with their name as library path; the helpers here
// do both so every module words them alike.
//
// Thread-safety: a context is used by one thread at a time; the manager locks itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Common/text_map.h"
#include "ErrorManager/error_manager.h"

namespace zelk {

/// Text keys to text values; numbers in it are decimal text. Iterates in insertion order.
using DlmMetadata = TextMap<std::string>;

/// The fixed priority of each kind of module.
inline constexpr std::uint32_t kKeyFileManagerPriority = 0;
inline constexpr std::uint32_t kAuditorPriority = 1;
inline constexpr std::uint32_t kCompressorPriority = 2;
inline constexpr std::uint32_t kEncryptorPriority = 3;

struct DlmContext {
  std::string name;
  SharedErrorManager error_manager;
  std::uint32_t priority = 0;
  /// The manager's debug mode is not Off (at construction).
  bool debug = false;
  /// The manager's debug mode is Verbose (at construction).
  bool verbose = false;

  /// A context on the process-wide manager; never fails.
  DlmContext(std::string_view name, std::uint32_t priority);

  /// Writes "[{name}] {message}" at `level`.
  void log(LogLevel level, std::string_view message) const;
  /// The same, only when `debug` is set.
  void debug_log(LogLevel level, std::string_view message) const;
  /// Reports a DLM error (severity Error, library path = the name, no function) and returns
  /// its message, so a failing operation can `return Err(context.report(...))`.
  std::string report(DLMErrorKind kind, std::string message,
                     std::optional<std::string> suggestion = std::nullopt) const;

  /// "module_name" and "priority", the entries every module's metadata starts with.
  void add_identity(DlmMetadata& metadata) const;
};

/// An unsigned decimal as metadata and key files write them: an optional leading "+", then
/// one or more digits whose value fits the type. Anything else (empty, "-", spaces, letters,
/// overflow) gives nothing.
std::optional<std::uint32_t> parse_metadata_u32(std::string_view text);
std::optional<std::uint64_t> parse_metadata_u64(std::string_view text);

}  // namespace zelk
