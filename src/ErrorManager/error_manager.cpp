// The manager's state, its queries and the log sink. The report operations live in
// error_reports.cpp.
#include "ErrorManager/error_manager.h"

#include <fmt/format.h>

#include <chrono>
#include <ctime>
#include <iterator>

#include "ErrorManager/output_capture.h"

namespace zelk {

namespace {

std::string_view colour_of(LogLevel level) {
  switch (level) {
    case LogLevel::Debug: return "\x1b[90m";
    case LogLevel::Info: return "\x1b[97m";
    case LogLevel::Warning: return "\x1b[93m";
    case LogLevel::Error: return "\x1b[91m";
  }
  return "\x1b[97m";
}

/// Local wall-clock time as hours:minutes:seconds with milliseconds, e.g. "09:41:07.123".
void append_local_time(std::string& out) {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const auto since_epoch = duration_cast<milliseconds>(now.time_since_epoch());
  const std::time_t seconds = static_cast<std::time_t>(duration_cast<std::chrono::seconds>(since_epoch).count());
  const auto millis = static_cast<int>(since_epoch.count() % 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  fmt::format_to(std::back_inserter(out), "{:02}:{:02}:{:02}.{:03}", local.tm_hour, local.tm_min, local.tm_sec,
                 millis);
}

}  // namespace

SharedErrorManager ErrorManager::new_shared() { return std::make_shared<ErrorManager>(); }

void ErrorManager::configure(ErrorManagerSettings settings) {
  std::lock_guard lock(mutex_);
  settings_ = std::move(settings);
  min_level_ = settings_.debug_mode == DebugMode::Off ? LogLevel::Info : LogLevel::Debug;
}

ErrorManagerSettings ErrorManager::settings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

DebugMode ErrorManager::is_debug_enabled() const {
  std::lock_guard lock(mutex_);
  return settings_.debug_mode;
}

bool ErrorManager::has_errors() const {
  std::lock_guard lock(mutex_);
  return has_errors_;
}

bool ErrorManager::should_halt() const {
  std::lock_guard lock(mutex_);
  return has_errors_ && settings_.error_handling == ErrorHandlingMode::Halt;
}

void ErrorManager::clear() {
  std::lock_guard lock(mutex_);
  lexer_errors_.clear();
  parser_errors_.clear();
  semantic_errors_.clear();
  import_errors_.clear();
  value_resolution_errors_.clear();
  dlm_errors_.clear();
  binary_errors_.clear();
  runtime_errors_.clear();
  has_errors_ = false;
}

std::vector<LexerErrorRecord> ErrorManager::lexer_errors() const {
  std::lock_guard lock(mutex_);
  return lexer_errors_;
}

std::vector<ParserErrorRecord> ErrorManager::parser_errors() const {
  std::lock_guard lock(mutex_);
  return parser_errors_;
}

std::vector<SemanticErrorRecord> ErrorManager::semantic_errors() const {
  std::lock_guard lock(mutex_);
  return semantic_errors_;
}

std::vector<ImportErrorRecord> ErrorManager::import_errors() const {
  std::lock_guard lock(mutex_);
  return import_errors_;
}

std::vector<ValueResolutionErrorRecord> ErrorManager::value_resolution_errors() const {
  std::lock_guard lock(mutex_);
  return value_resolution_errors_;
}

std::vector<DLMErrorRecord> ErrorManager::dlm_errors() const {
  std::lock_guard lock(mutex_);
  return dlm_errors_;
}

std::vector<BinaryErrorRecord> ErrorManager::binary_errors() const {
  std::lock_guard lock(mutex_);
  return binary_errors_;
}

std::vector<RuntimeErrorRecord> ErrorManager::runtime_errors() const {
  std::lock_guard lock(mutex_);
  return runtime_errors_;
}

void ErrorManager::log_debug(std::string_view message) { write_log(LogLevel::Debug, message); }
void ErrorManager::log_info(std::string_view message) { write_log(LogLevel::Info, message); }
void ErrorManager::log_warning(std::string_view message) { write_log(LogLevel::Warning, message); }
void ErrorManager::log_error(std::string_view message) { write_log(LogLevel::Error, message); }

void ErrorManager::write_log(LogLevel level, std::string_view message) {
  std::lock_guard lock(mutex_);
  write_log_locked(level, message);
}

void ErrorManager::set_log_sink(LogSink sink) {
  std::lock_guard lock(mutex_);
  sink_ = std::move(sink);
}

void ErrorManager::write_log_locked(LogLevel level, std::string_view message) {
  if (level < min_level_) return;
  std::string line;
  line.reserve(message.size() + 40);
  line += colour_of(level);
  line += '[';
  append_local_time(line);
  fmt::format_to(std::back_inserter(line), "] [{}] {}", to_string(level), message);
  line += "\x1b[0m\n";
  if (sink_) {
    sink_(line);
    return;
  }
  write_output(OutputStream::Log, line);
}

const SharedErrorManager& ERROR_MANAGER() {
  // Never destroyed: worker threads or other static destructors may still log while the
  // process exits, so the process-wide manager must outlive every static.
  static const SharedErrorManager* const instance = new SharedErrorManager(ErrorManager::new_shared());
  return *instance;
}

}  // namespace zelk
