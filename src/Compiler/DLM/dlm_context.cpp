/*
 * Ties a module's name and priority to the error manager, so that its log lines and reported
 * errors carry that name. The debug flags are read once, in the constructor, and debug_log relies
 * on that stored copy rather than asking the manager again. The two parsers at the end turn
 * metadata text into numbers and give none for text that does not fit.
 */
#include "Compiler/DLM/dlm_context.h"

#include <fmt/format.h>

#include <charconv>

namespace zelk {

DlmContext::DlmContext(std::string_view name_text, std::uint32_t priority_value)
    : name(name_text), error_manager(ERROR_MANAGER()), priority(priority_value) {
  const DebugMode mode = error_manager->is_debug_enabled();
  debug = mode != DebugMode::Off;
  verbose = mode == DebugMode::Verbose;
}

void DlmContext::log(LogLevel level, std::string_view message) const {
  error_manager->write_log(level, fmt::format("[{}] {}", name, message));
}

void DlmContext::debug_log(LogLevel level, std::string_view message) const {
  if (debug) log(level, message);
}

std::string DlmContext::report(DLMErrorKind kind, std::string message, std::optional<std::string> suggestion) const {
  error_manager->report_dlm_error(kind, message, name, std::nullopt, std::move(suggestion), ErrorSeverity::Error);
  return message;
}

void DlmContext::add_identity(DlmMetadata& metadata) const {
  metadata.insert_or_assign("module_name", name);
  metadata.insert_or_assign("priority", std::to_string(priority));
}

namespace {

// Allows one leading "+", then digits only: "+42" gives 42, while "", "+", "-1" and "4x" give
// none. A value too large for T, such as 4294967296 for 32 bits, also gives none, through the
// error code of from_chars.
template <class T>
std::optional<T> parse_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::uint32_t> parse_metadata_u32(std::string_view text) { return parse_unsigned<std::uint32_t>(text); }
std::optional<std::uint64_t> parse_metadata_u64(std::string_view text) { return parse_unsigned<std::uint64_t>(text); }

}  // namespace zelk
