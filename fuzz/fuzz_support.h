// Shared by the harnesses: silence every log line (a run makes millions) without touching
// what the code under test does.
#pragma once

#include <string_view>

#include "ErrorManager/error_manager.h"
#include "ErrorManager/output_capture.h"

namespace zelk::fuzzing {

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

}  // namespace zelk::fuzzing
