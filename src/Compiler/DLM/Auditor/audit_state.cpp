/*
 * Gathers what happens during one audited compilation and turns it into the parts of an audit file
 * entry. Steps, results and the first error collect in one shared state, which the summary, entry
 * and metadata builders later read. begin_audit must come before anything that needs the file: it
 * records the checksum and start time, settles the path and creates the file manager. No entry is
 * appended here; that goes through the manager which started_manager hands out.
 */
#include "Compiler/DLM/Auditor/audit_state.h"

#include <fmt/format.h>

#include <iterator>

#include "Compiler/Core/BinarySerialization/binary_format.h"
#include "Compiler/DLM/dlm_file_io.h"
#include "Compiler/DLM/dlm_secrets.h"

namespace zelk {

namespace {

constexpr std::string_view kNotStarted = "Audit not started \u2014 call start_audit before finalize_audit";

// Two lower-case digits per byte, zero-padded, so 0x0a becomes "0a" and the length is always twice
// the byte count.
void append_hex(std::string& out, std::span<const std::uint8_t> bytes) {
  for (std::uint8_t b : bytes) fmt::format_to(std::back_inserter(out), "{:02x}", b);
}

}  // namespace

AuditTime audit_now() { return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()); }

std::string new_compilation_id() {
  // The first 8 hexadecimal digits of a version 4 UUID are all random: 4 random bytes.
  std::uint8_t random[4];
  fill_public_random(random);
  std::string id;
  append_hex(id, random);
  return id;
}

// The prefix names the algorithm; 64 digits follow, also for empty data.
std::string audit_checksum(std::span<const std::uint8_t> data) {
  std::string out = "sha256:";
  append_hex(out, sha256(data));
  return out;
}

AuditState AuditState::make() {
  AuditState state;
  // Drawn once per state: begin_audit renews the timestamp but keeps this id.
  state.compilation_id = new_compilation_id();
  state.timestamp = audit_now();
  return state;
}

// One encrypting module is enough, and a script without a DLM block counts as not encrypting.
bool script_encrypts(const QelScript& script) {
  if (!script.dlm) return false;
  for (const DLMModule& module : script.dlm->entries)
    if (module.module_type == DLMModuleType::DEncryptor) return true;
  return false;
}

AuditorBase::AuditorBase(std::string_view name, std::string source_path, std::string output_dir)
    : context_(name, kAuditorPriority),
      source_path_(std::move(source_path)),
      output_dir_(std::move(output_dir)),
      state_(AuditState::make()) {}

// A module logged twice is listed twice, and the durations add up to the entry's execution time.
void AuditorBase::log_step(std::string_view module, std::string_view details, std::uint64_t input_size,
                           std::uint64_t output_size, double duration_ms) {
  state_.steps.push_back(AuditStep{std::string(module), std::string(details), input_size, output_size, duration_ms});
  state_.modules_executed.emplace_back(module);
  state_.execution_time_ms += duration_ms;
  if (context_.verbose)
    context_.log(LogLevel::Debug, fmt::format("Logged step: {} ({:.2f}ms)", module, duration_ms));
}

// A failed result is only recorded; the audit's status changes through record_failure alone.
void AuditorBase::log_result(bool success, std::string_view details, std::uint64_t input_size,
                             std::uint64_t output_size, double duration_ms) {
  state_.results.push_back(
      AuditResult{std::string(details), input_size, output_size, duration_ms, audit_now(), success});
  context_.log(LogLevel::Info, fmt::format("Logged decryption attempt: {}", success ? "SUCCESS" : "FAILED"));
}

void AuditorBase::record_failure(std::string_view error) {
  state_.status = kAuditStatusFailed;
  // The first error is kept, since later ones are often its consequences.
  if (!state_.error) state_.error = std::string(error);
}

Status AuditorBase::validate() const {
  if (source_path_.empty()) return Err(std::string("Source file path not set"));
  if (output_dir_.empty()) return Err(std::string("Output directory not set"));
  return {};
}

Result<std::string> AuditorBase::begin_audit(std::span<const std::uint8_t> data, std::size_t max_entries) {
  state_.source_checksum = audit_checksum(data);
  state_.timestamp = audit_now();
  auto stem = audit_source_stem(source_path_);
  // On this path the checksum and timestamp are already replaced, while the file manager is left
  // as it was.
  if (!stem) return Err(fmt::format("Failed to resolve audit path: {}", stem.error()));
  AuditPath where = resolve_audit_path(source_path_, output_dir_, *stem);
  if (where.relocated)
    context_.log(LogLevel::Warning, "Audit file relocated from output directory to source directory");
  // The private flag is read here, so changing it later does not affect this manager. The path is
  // copied because it is moved out on return.
  file_manager_.emplace(where.path, max_entries, private_file_);
  context_.debug_log(LogLevel::Debug, fmt::format("Audit file: {}", where.path));
  return std::move(where.path);
}

std::optional<std::string> AuditorBase::summary() const {
  std::vector<std::string> parts;
  if (!state_.modules_executed.empty())
    parts.push_back(fmt::format("modules: {}", fmt::join(state_.modules_executed, ", ")));
  std::vector<std::string> sizes;
  for (const AuditStep& step : state_.steps) {
    // A zero input would divide by zero; a step with zero output is left out too, not shown as
    // 100%.
    if (step.input_size == 0 || step.output_size == 0) continue;
    // 1000 bytes in and 250 out give 75.0%; growth is negative, so 200 in and 300 out give -50.0%.
    const double reduction =
        (1.0 - static_cast<double>(step.output_size) / static_cast<double>(step.input_size)) * 100.0;
    sizes.push_back(fmt::format("{}: {:.1f}%", step.module, reduction));
  }
  if (!sizes.empty()) parts.push_back(fmt::format("size changes: {}", fmt::join(sizes, ", ")));
  if (!state_.results.empty()) {
    std::size_t ok = 0;
    for (const AuditResult& result : state_.results) ok += result.success;
    parts.push_back(fmt::format("decryption: {}/{} ok", ok, state_.results.size()));
  }
  if (state_.error) parts.push_back(fmt::format("error: {}", *state_.error));
  // With no value in changes_summary, the entry's text says "none".
  if (parts.empty()) return std::nullopt;
  return fmt::format("{}", fmt::join(parts, "; "));
}

// The configuration reaches the file only when an append creates it; an existing header stays as
// it is.
AuditConfig AuditorBase::make_config(std::size_t max_entries) const {
  std::string source = file_name_or_unknown(source_path_);
  return AuditConfig{std::move(source), "structured", max_entries, audit_now()};
}

// The index, summary and snapshot stay unset: appending assigns the index, and the caller supplies
// the other two.
AuditEntry AuditorBase::make_entry() const {
  AuditEntry entry;
  entry.compilation_id = state_.compilation_id;
  entry.source_checksum = state_.source_checksum;
  entry.status = state_.status;
  entry.modules_executed = state_.modules_executed;
  entry.execution_time_ms = state_.execution_time_ms;
  entry.timestamp = state_.timestamp;
  return entry;
}

// Later inserts win: after_format can replace the first two keys, after_priority also the
// identity, and neither can replace the compilation id.
DlmMetadata AuditorBase::base_metadata(std::string_view auditor_type, const DlmMetadata& after_format,
                                        const DlmMetadata& after_priority) const {
  DlmMetadata metadata;
  metadata.insert_or_assign("auditor_type", std::string(auditor_type));
  metadata.insert_or_assign("format", "structured");
  for (const auto& [key, value] : after_format) metadata.insert_or_assign(key, value);
  context_.add_identity(metadata);
  for (const auto& [key, value] : after_priority) metadata.insert_or_assign(key, value);
  metadata.insert_or_assign("compilation_id", state_.compilation_id);
  if (file_manager_) metadata.insert_or_assign("audit_file", file_manager_->audit_path());
  return metadata;
}

// The pointer refers into this object, and another begin_audit that succeeds replaces the manager
// behind it.
Result<const AuditFileManager*> AuditorBase::started_manager() const {
  if (!file_manager_) return Err(std::string(kNotStarted));
  return &*file_manager_;
}

}  // namespace zelk
