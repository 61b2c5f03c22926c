// The DIY auditor, "DAuditor.diy": records which modules a run executed, their sizes and
// durations, its decryption attempts and whether it failed, and appends one `@compilation`
// entry to the source's audit file when the audit is finalized. It never reads the file.
//
// Chosen by "DAuditor.diy" or a bare "DAuditor" in a @DLM section; used by the forward
// pipeline, the loader when a section names only an auditor, and the reverse pipeline to
// record decryption attempts.
#pragma once

#include <span>
#include <string>

#include "Compiler/DLM/Auditor/audit_state.h"

namespace zelk {

class DiyAuditor final : public AuditorBase {
 public:
  DiyAuditor(std::string source_path, std::string output_dir);

  void initialize(DlmMetadata metadata) override;
  /// Reads of `script` only whether it encrypts (the file is then created 0600). Error:
  /// "Failed to resolve audit path: Invalid source file path: {}".
  Result<AuditStartInfo> start_audit(const QelScript& script, std::span<const std::uint8_t> data) override;
  /// Errors: "Audit not started — call start_audit before finalize_audit", "Failed to write
  /// audit entry: {}".
  Status finalize_audit() override;
  /// "auditor_type" "diy", "format", "module_name", "priority", "compilation_id", and
  /// "audit_file" once started.
  DlmMetadata get_metadata() const override;
};

}  // namespace zelk
