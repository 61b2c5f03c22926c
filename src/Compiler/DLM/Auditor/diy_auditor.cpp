/*
 * Turns the state that the logging calls of `AuditorBase` gather into one audit entry.
 * `start_audit` resolves the path and prepares the file manager through `begin_audit`;
 * `finalize_audit` asks for that manager first, so without a successful start it returns an error
 * and appends nothing.
 */
#include "Compiler/DLM/Auditor/diy_auditor.h"

#include <fmt/format.h>

namespace zelk {

DiyAuditor::DiyAuditor(std::string source_path, std::string output_dir)
    : AuditorBase("DAuditor.diy", std::move(source_path), std::move(output_dir)) {}

void DiyAuditor::initialize(DlmMetadata /*metadata*/) {
  context_.debug_log(LogLevel::Debug, "Initialized DIY auditor (structured format via AuditFileManager)");
}

Result<AuditStartInfo> DiyAuditor::start_audit(const QelScript& script, std::span<const std::uint8_t> data) {
  context_.log(LogLevel::Info, "Starting DIY audit");
  // Turns the flag on but not off: a true set earlier through `set_private_file` survives a script
  // that names no encryptor.
  if (script_encrypts(script)) private_file_ = true;
  auto path = begin_audit(data, kAuditMaxEntries);
  if (!path) return Err(std::move(path).error());
  context_.log(LogLevel::Info, fmt::format("DIY audit started: {}", state_.compilation_id));
  return AuditStartInfo{std::move(path).value(), state_.compilation_id, {}, true};
}

Status DiyAuditor::finalize_audit() {
  context_.log(LogLevel::Info, "Finalizing DIY audit");
  auto manager = started_manager();
  if (!manager) return Err(std::move(manager).error());
  AuditEntry entry = make_entry();
  entry.changes_summary = summary();
  if (auto appended = (*manager)->append_entry(entry, make_config(kAuditMaxEntries)); !appended)
    return Err(fmt::format("Failed to write audit entry: {}", appended.error()));
  context_.log(LogLevel::Info, fmt::format("DIY audit finalized: {}", (*manager)->audit_path()));
  return {};
}

DlmMetadata DiyAuditor::get_metadata() const { return base_metadata("diy"); }

}  // namespace zelk
