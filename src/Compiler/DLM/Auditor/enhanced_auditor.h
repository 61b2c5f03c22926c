// The Enhanced auditor, "DAuditor.enhanced": everything the DIY auditor records, plus a
// smart diff against the previous compilation. Each entry it writes carries a snapshot of
// the script (its binary image in Base64, as `ast_snapshot -> "..."` inside the entry's
// summary); the next audit of the same source takes the last such pair anywhere in the audit
// file (files written with the snapshot on a line of its own read the same way), reads it
// back with the binary unpacker and compares section by section: presence and number of
// entries only, never values.
//
// The audit file can be edited by anyone who can write its folder, so the snapshot is read
// only through the hardened binary reader, and a snapshot that does not decode or unpack
// is a warning: the audit goes on as an initial compilation.
//
// A build that encrypts gets a snapshot that keeps the sections and their entry counts and
// nothing else (every name a placeholder, every value Null), so the audit file never holds
// the plaintext the encryption protects.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Compiler/DLM/Auditor/audit_state.h"

namespace zelk {

/// An audit file is read back whole; one larger than this is not ours (100 entries of even
/// a large script's snapshot stay far below it) and is not read.
inline constexpr std::size_t kMaxPreviousAuditBytes = 64ULL << 20;

class EnhancedAuditor final : public AuditorBase {
 public:
  /// `script` is the current side of the diff and the source of the snapshot.
  EnhancedAuditor(std::string source_path, std::string output_dir, QelScript script);

  void initialize(DlmMetadata metadata) override;
  /// Reads the previous audit and diffs against its snapshot; the argument script is not
  /// read (the copy given at creation is). Error: "Failed to resolve audit path: {}".
  Result<AuditStartInfo> start_audit(const QelScript& script, std::span<const std::uint8_t> data) override;
  /// Errors: "Audit not started — call start_audit before finalize_audit", "Failed to write
  /// enhanced audit entry: {}".
  Status finalize_audit() override;
  DlmMetadata get_metadata() const override;

  const std::optional<QelScript>& previous_snapshot() const { return previous_snapshot_; }

 private:
  void load_previous(const std::string& path);
  /// The Base64 snapshot of the script, redacted when the build encrypts; none when it does
  /// not pack.
  std::optional<std::string> snapshot() const;

  QelScript script_;
  std::optional<QelScript> previous_snapshot_;
  std::size_t max_entries_ = kAuditMaxEntries;
};

/// The differences between the previous script and the current one, in the order CONFIG,
/// DLM, ENUMS, DATA, SECURITY.
std::vector<ChangeRecord> diff_scripts(const QelScript& previous, const QelScript& current);
/// "No changes detected", or "{} added, {} modified, {} deleted" without the zero counts.
std::string summarize_changes(const std::vector<ChangeRecord>& changes);
/// The same sections with the same numbers of entries, every name a placeholder and every
/// value Null (or the plainest value a CONFIG entry can hold); nothing of the source's text.
QelScript redacted_script(const QelScript& script);

/// The text of the last match of `key\s*->\s*"([^"]+)"` in `text`, matches taken from the
/// left without overlapping, as a regular-expression search would; linear in `text`.
std::optional<std::string> last_audit_field(std::string_view text, std::string_view key);

}  // namespace zelk
