// Shared by the harnesses: silence every log line (a run makes millions) without touching
// what the code under test does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ErrorManager/error_manager.h"
#include "ErrorManager/output_capture.h"
#include "Runtime/qel_loader.h"
#include "Runtime/zelk_text_writer.h"

namespace zelk::fuzzing {

/// Silences the process-wide manager; every harness calls it from LLVMFuzzerInitialize.
inline void silence_process_log() { ERROR_MANAGER()->set_log_sink([](std::string_view) {}); }

/// The fuzzer's bytes as the text the code under test reads.
inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

/// Discards what the calling thread, and the pool tasks that carry its route, write.
inline void discard(OutputStream, std::string_view) {}

/// A manager that keeps its log lines nowhere.
inline SharedErrorManager quiet_manager(ErrorHandlingMode mode = ErrorHandlingMode::Halt) {
  SharedErrorManager manager = ErrorManager::new_shared();
  ErrorManagerSettings settings;
  settings.error_handling = mode;
  manager->configure(settings);
  manager->set_log_sink([](std::string_view) {});
  return manager;
}

/// The rest of an import's road, as `from_json` and `from_toml` take it: a converted tree is
/// written as `.zelk` text, which must compile or fail with an error, never crash.
inline void write_and_load(const Result<QelScript>& script) {
  if (!script) return;
  Result<std::string> text = to_zelk_string(TextWriterOptions::for_import(), *script);
  if (!text) return;
  QelLoader loader;
  loader.error_manager()->set_log_sink([](std::string_view) {});
  (void)loader.load_from_str(*text);
}

}  // namespace zelk::fuzzing
