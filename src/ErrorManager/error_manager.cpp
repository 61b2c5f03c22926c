// The manager's state, its queries and the log sink. The report operations live in
// error_reports.cpp.
#include "ErrorManager/error_manager.h"

#include <fmt/format.h>

#include <chrono>
#include <cstring>
#include <ctime>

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

/// A log line is built here: on the stack unless the message is long.
using LineBuffer = fmt::basic_memory_buffer<char, 256>;

/// Copies `text` to `at`; returns the end of the copy.
char* put(char* at, std::string_view text) {
  std::memcpy(at, text.data(), text.size());
  return at + text.size();
}

/// Writes `value` (below 100) as two digits at `at`.
void put_two_digits(char* at, int value) {
  at[0] = static_cast<char>('0' + value / 10);
  at[1] = static_cast<char>('0' + value % 10);
}

/// The length of the clock a log line shows: "HH:MM:SS.mmm".
constexpr std::size_t kClockWidth = 12;

/// Writes the local wall-clock time as hours:minutes:seconds with milliseconds, e.g.
/// "09:41:07.123", at `at` (kClockWidth bytes); returns the end.
/// The "HH:MM:SS" of a second is worked out once per thread and second and reused by the
/// lines that follow in the same second: converting to local time takes a process-wide lock
/// and walks the zone's rules, several times the cost of the rest of the line. (A zone
/// change made by the process shows from the next second on.)
char* put_local_time(char* at) {
  using namespace std::chrono;
  struct Second {
    std::time_t at = 0;
    bool known = false;
    char text[8];
  };
  thread_local Second cached;
  const auto now = system_clock::now();
  const auto since_epoch = duration_cast<milliseconds>(now.time_since_epoch());
  const std::time_t seconds = static_cast<std::time_t>(duration_cast<std::chrono::seconds>(since_epoch).count());
  const auto millis = static_cast<int>(since_epoch.count() % 1000);
  if (!cached.known || cached.at != seconds) {
    std::tm local{};
    localtime_r(&seconds, &local);
    put_two_digits(cached.text, local.tm_hour);
    cached.text[2] = ':';
    put_two_digits(cached.text + 3, local.tm_min);
    cached.text[5] = ':';
    put_two_digits(cached.text + 6, local.tm_sec);
    cached.at = seconds;
    cached.known = true;
  }
  std::memcpy(at, cached.text, sizeof cached.text);
  at[8] = '.';
  at[9] = static_cast<char>('0' + millis / 100);
  put_two_digits(at + 10, millis % 100);
  return at + kClockWidth;
}

}  // namespace

SharedErrorManager ErrorManager::new_shared() { return std::make_shared<ErrorManager>(); }

void ErrorManager::configure(ErrorManagerSettings settings) {
  std::lock_guard lock(mutex_);
  settings_ = std::move(settings);
  min_level_.store(settings_.debug_mode == DebugMode::Off ? LogLevel::Info : LogLevel::Debug,
                   std::memory_order_relaxed);
}

ErrorManagerSettings ErrorManager::settings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

DebugMode ErrorManager::is_debug_enabled() const {
  std::lock_guard lock(mutex_);
  return settings_.debug_mode;
}

bool ErrorManager::has_errors() const { return has_errors_.load(std::memory_order_acquire); }

bool ErrorManager::should_halt() const {
  // Stages ask after every entry, nearly always with nothing reported: one flag read then.
  if (!has_errors_.load(std::memory_order_acquire)) return false;
  std::lock_guard lock(mutex_);
  return has_errors_.load(std::memory_order_relaxed) && settings_.error_handling == ErrorHandlingMode::Halt;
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
  has_errors_.store(false, std::memory_order_release);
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
  if (level < min_level_.load(std::memory_order_relaxed)) return;
  std::lock_guard lock(mutex_);
  write_log_locked(level, message);
}

void ErrorManager::set_log_sink(LogSink sink) {
  std::lock_guard lock(mutex_);
  sink_ = std::move(sink);
}

void ErrorManager::hold_log(std::vector<HeldLogLine>* held) {
  std::lock_guard lock(mutex_);
  held_log_ = held;
}

void ErrorManager::write_log_locked(LogLevel level, std::string_view message) {
  if (level < min_level_.load(std::memory_order_relaxed)) return;
  if (held_log_ != nullptr) {
    held_log_->push_back({level, std::string(message)});
    return;
  }
  // The line's length is known before it is written: one sizing, then plain copies (a
  // load writes several lines, and appending piece by piece cost as much as the rest).
  constexpr std::string_view kReset = "\x1b[0m\n";
  const std::string_view colour = colour_of(level);
  const std::string_view name = to_string(level);
  LineBuffer line;
  line.resize(colour.size() + 1 + kClockWidth + 3 + name.size() + 2 + message.size() + kReset.size());
  char* at = put(line.data(), colour);
  *at++ = '[';
  at = put_local_time(at);
  at = put(at, "] [");
  at = put(at, name);
  at = put(at, "] ");
  at = put(at, message);
  put(at, kReset);
  const std::string_view text(line.data(), line.size());
  if (sink_) {
    sink_(text);
    return;
  }
  write_output(OutputStream::Log, text);
}

const SharedErrorManager& ERROR_MANAGER() {
  // Never destroyed: worker threads or other static destructors may still log while the
  // process exits, so the process-wide manager must outlive every static.
  static const SharedErrorManager* const instance = new SharedErrorManager(ErrorManager::new_shared());
  return *instance;
}

}  // namespace zelk
