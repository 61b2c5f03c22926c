// What both auditors share: the working record of one audit (`AuditState`), and
// `AuditorBase`, the part of the `DAuditor` interface that the DIY and Enhanced auditors do
// alike (stages, decryption attempts, failures, validation, the start of an audit and the
// entry it becomes).
//
// An audit is started by `start_audit` (which finds the audit file) and written by
// `finalize_audit`; `log_step`, `log_result` and `record_failure` only accumulate and work in
// every state. Finalizing twice appends a second entry with the same id; dropping an auditor
// writes nothing.
//
// Thread-safety: an auditor is used by one thread at a time; it logs through the process-wide
// manager, which locks itself.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Compiler/DLM/Auditor/audit_file.h"
#include "Compiler/DLM/dlm_modules.h"

namespace zelk {

/// One successful stage of a run ("Compressed with gzip").
struct AuditStep {
  std::string module;
  std::string details;
  std::uint64_t input_size = 0;
  std::uint64_t output_size = 0;
  double duration_ms = 0;
};

/// One decryption attempt.
struct AuditResult {
  std::string details;
  std::uint64_t input_size = 0;
  std::uint64_t output_size = 0;
  double duration_ms = 0;
  AuditTime timestamp{};
  bool success = false;
};

/// One difference the Enhanced auditor found: section ("DATA"), key ("entries"), change type
/// ("ADDED", "MODIFIED" or "DELETED").
struct ChangeRecord {
  std::string section;
  std::string key;
  std::string change_type;
  friend bool operator==(const ChangeRecord&, const ChangeRecord&) = default;
};

inline constexpr std::string_view kAuditStatusSuccess = "SUCCESS";
inline constexpr std::string_view kAuditStatusFailed = "FAILED";

struct AuditState {
  /// 8 random lower-case hexadecimal digits.
  std::string compilation_id;
  /// "sha256:" and 64 hexadecimal digits once started.
  std::string source_checksum;
  /// "SUCCESS" until a failure is recorded, then "FAILED".
  std::string status{kAuditStatusSuccess};
  std::vector<std::string> modules_executed;
  std::vector<ChangeRecord> changes;
  std::vector<AuditStep> steps;
  std::vector<AuditResult> results;
  std::optional<std::string> previous_checksum;
  std::optional<std::string> changes_summary;
  /// The first failure recorded, shown in the summary.
  std::optional<std::string> error;
  /// The sum of the stage durations.
  double execution_time_ms = 0;
  AuditTime timestamp{};

  /// A fresh state: new id, "SUCCESS", now.
  static AuditState make();
};

/// The current UTC time in whole seconds.
AuditTime audit_now();
/// 8 lower-case hexadecimal digits from the secure random source.
std::string new_compilation_id();
/// "sha256:" and the lower-case hexadecimal SHA-256 of `data`.
std::string audit_checksum(std::span<const std::uint8_t> data);

class AuditorBase : public DAuditor {
 public:
  std::string_view name() const override { return context_.name; }
  void log_step(std::string_view module, std::string_view details, std::uint64_t input_size,
                std::uint64_t output_size, double duration_ms) override;
  void log_result(bool success, std::string_view details, std::uint64_t input_size, std::uint64_t output_size,
                  double duration_ms) override;
  void record_failure(std::string_view error) override;
  /// "Source file path not set" / "Output directory not set".
  Status validate() const override;
  std::uint32_t priority() const override { return context_.priority; }

  /// The audit file is created 0600 rather than 0644 (the audited data is encrypted).
  void set_private_file(bool value) { private_file_ = value; }
  const AuditState& state() const { return state_; }

 protected:
  AuditorBase(std::string_view name, std::string source_path, std::string output_dir);

  /// The common start: checksum of `data`, time, stem and path (with the relocation
  /// warning), file manager. Error: "Failed to resolve audit path: {}".
  Result<std::string> begin_audit(std::span<const std::uint8_t> data, std::size_t max_entries);
  /// "modules: ...; size changes: ...; decryption: n/m ok; error: ..." or none.
  std::optional<std::string> summary() const;
  AuditConfig make_config(std::size_t max_entries) const;
  /// The entry of the state as it stands; `index` is left to the file manager.
  AuditEntry make_entry() const;
  /// "auditor_type", "format", `after_format`, "module_name", "priority", `after_priority`,
  /// "compilation_id" and, once started, "audit_file".
  DlmMetadata base_metadata(std::string_view auditor_type, const DlmMetadata& after_format = {},
                            const DlmMetadata& after_priority = {}) const;
  /// The file manager, or the "not started" error.
  Result<const AuditFileManager*> started_manager() const;

  DlmContext context_;
  std::string source_path_;
  std::string output_dir_;
  AuditState state_;
  std::optional<AuditFileManager> file_manager_;
  bool private_file_ = false;
};

/// True when the script's DLM section names an encryptor.
bool script_encrypts(const QelScript& script);

}  // namespace zelk
