/*
 * Compares a script with the snapshot an earlier audit left in the audit file, and leaves a new
 * snapshot for the next audit. `start_audit` resolves the path, searches the file's text for the
 * last checksum and snapshot, and stores the differences in `state_`; `finalize_audit` turns that
 * state into an entry and appends it. The script compared and packed is the one given to the
 * constructor. Trouble with the old file costs the diff, not the audit.
 */
#include "Compiler/DLM/Auditor/enhanced_auditor.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "Common/base64.h"
#include "Common/regular_file.h"
#include "Common/utf8.h"
#include "Compiler/Core/BinarySerialization/binary_packer.h"
#include "Compiler/Core/BinarySerialization/binary_unpacker.h"
#include "Compiler/Core/BinarySerialization/value_encoder.h"

namespace zelk {

namespace {

// Missing stands for any failed `stat`, so a folder that may not be searched counts as missing
// too. Unreadable covers a refused or failed read and text that is not valid UTF-8.
enum class ReadOutcome { Missing, Unreadable, Read };

// A FIFO or a device under the audit file's name is never waited on or read.
ReadOutcome read_previous(const std::string& path, std::string& text) {
  struct stat status {};
  // `stat` does not open the file, so it can tell a first audit, which is normal and logged at
  // debug level, from a file that exists but cannot be used, which earns a warning.
  if (::stat(path.c_str(), &status) != 0) return ReadOutcome::Missing;
  auto read = read_regular_file(path, kMaxPreviousAuditBytes);
  if (!read || !is_valid_utf8(*read)) return ReadOutcome::Unreadable;
  text = std::move(read).value();
  return ReadOutcome::Read;
}

// Yields at most one record. A section going from 3 entries to 4 is MODIFIED, while 3 entries with
// other contents give nothing. An absent section differs from a present one without entries: going
// from the first to the second is ADDED.
template <class Section>
void compare_counts(std::vector<ChangeRecord>& out, const char* name, const char* size_key,
                    const std::optional<Section>& previous, const std::optional<Section>& current) {
  if (previous && !current) {
    out.push_back({name, "section", "DELETED"});
  } else if (!previous && current) {
    out.push_back({name, "section", "ADDED"});
  } else if (previous && current && previous->entries.size() != current->entries.size()) {
    out.push_back({name, size_key, "MODIFIED"});
  }
}

// Counting from 1 keeps the names distinct within a section: index 0 becomes "entry_1", index 1
// "entry_2".
std::string placeholder(std::size_t i) { return fmt::format("entry_{}", i + 1); }

}  // namespace

std::vector<ChangeRecord> diff_scripts(const QelScript& previous, const QelScript& current) {
  std::vector<ChangeRecord> changes;
  compare_counts(changes, "CONFIG", "entries", previous.config, current.config);
  // DLM does not go through `compare_counts`, because here the entries themselves are compared:
  // swapping one module for another is MODIFIED although the count stays the same. A new section
  // with 2 modules gives 3 records, one for the section and two for its modules; a deleted one
  // gives a single record.
  if (!previous.dlm && current.dlm) {
    changes.push_back({"DLM", "section", "ADDED"});
    for (std::size_t i = 0; i < current.dlm->entries.size(); ++i) changes.push_back({"DLM", "module", "ADDED"});
  } else if (previous.dlm && !current.dlm) {
    changes.push_back({"DLM", "section", "DELETED"});
  } else if (previous.dlm && current.dlm && previous.dlm->entries != current.dlm->entries) {
    changes.push_back({"DLM", "modules", "MODIFIED"});
  }
  compare_counts(changes, "ENUMS", "count", previous.enums, current.enums);
  compare_counts(changes, "DATA", "entries", previous.data, current.data);
  compare_counts(changes, "SECURITY", "entries", previous.security, current.security);
  return changes;
}

std::string summarize_changes(const std::vector<ChangeRecord>& changes) {
  if (changes.empty()) return "No changes detected";
  std::vector<std::string> parts;
  for (const char* type : {"ADDED", "MODIFIED", "DELETED"}) {
    std::size_t n = 0;
    // The comparison is of text, and its bool adds 0 or 1. Three ADDED records and one DELETED
    // become "3 added, 1 deleted", in the fixed order of the loop and not in the order of the
    // records.
    for (const ChangeRecord& change : changes) n += change.change_type == type;
    if (n) parts.push_back(fmt::format("{} {}", n, ascii_lowered(type)));
  }
  return fmt::format("{}", fmt::join(parts, ", "));
}

// Keeps what `compare_counts` looks at, so a later diff against a redacted snapshot finds the same
// count changes in those sections as one against the full script.
QelScript redacted_script(const QelScript& script) {
  QelScript out;
  if (script.config) {
    // `emplace` runs even when the section has no entries; otherwise an empty section would vanish
    // from the copy and show up as ADDED in the next diff.
    ConfigSection& config = out.config.emplace();
    for (std::size_t i = 0; i < script.config->entries.size(); ++i)
      config.entries.push_back(ConfigEntry{placeholder(i), ConfigValue::Boolean{false}, {}});
  }
  if (script.dlm) out.dlm = *script.dlm;  // module kinds only, and never packed
  // The diff counts enums and not their fields, so one made-up field per enum is enough, whatever
  // the real number.
  if (script.enums) {
    EnumsSection& enums = out.enums.emplace();
    for (std::size_t i = 0; i < script.enums->entries.size(); ++i)
      enums.entries.push_back(EnumDeclaration{fmt::format("Enum{}", i + 1), {EnumField{"VALUE", std::nullopt, {}}}, {}});
  }
  if (script.data) {
    DataSection& data = out.data.emplace();
    for (std::size_t i = 0; i < script.data->entries.size(); ++i)
      data.entries.emplace_back(DataEntry::SimpleProperty{placeholder(i), std::nullopt, AstValue::Null{}, {}});
  }
  if (script.security) {
    SecuritySection& security = out.security.emplace();
    for (std::size_t i = 0; i < script.security->entries.size(); ++i)
      security.entries.push_back(SecurityEntry{placeholder(i), {}, {}});
  }
  return out;
}

// The key is matched as plain text, so it is also found at the end of a longer word. With `k ->
// "a"` followed by `k -> "b"` the result is "b"; a later `k -> ""` leaves "b" in place, because an
// empty value is no match.
std::optional<std::string> last_audit_field(std::string_view text, std::string_view key) {
  // White space as the regular expression's \s has it (ASCII).
  const auto skip_space = [&](std::size_t i) {
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    return i;
  };
  std::optional<std::string> found;
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t at = text.find(key, from);
    if (at == std::string_view::npos) break;
    std::size_t i = skip_space(at + key.size());
    // `skip_space` stops at `text.size()`, where `substr` still returns an empty view instead of
    // throwing. A key at the very end of the text is therefore an ordinary mismatch.
    if (text.substr(i, 2) != "->") {
      from = at + 1;
      continue;
    }
    i = skip_space(i + 2);
    if (i >= text.size() || text[i] != '"') {
      from = at + 1;
      continue;
    }
    const std::size_t close = text.find('"', i + 1);
    // Without a closing quote no later match can close either.
    if (close == std::string_view::npos) break;
    if (close == i + 1) {
      from = at + 1;
      continue;
    }
    found = std::string(text.substr(i + 1, close - i - 1));
    // Resuming behind the closing quote keeps matches from overlapping: a key that stands inside a
    // value just taken is not looked at again. After a mismatch the search moves on by a single
    // character instead, so no later start is missed.
    from = close + 1;
  }
  return found;
}

EnhancedAuditor::EnhancedAuditor(std::string source_path, std::string output_dir, QelScript script)
    : AuditorBase("DAuditor.enhanced", std::move(source_path), std::move(output_dir)), script_(std::move(script)) {
  // Set here because the script is already known. The flag governs both the file mode and the
  // redaction in `snapshot`, so a later `set_private_file` changes both.
  private_file_ = script_encrypts(script_);
}

void EnhancedAuditor::initialize(DlmMetadata /*metadata*/) {
  context_.debug_log(LogLevel::Debug, "Initialized Enhanced auditor (structured format, smart diff, AuditFileManager)");
}

// Reports problems through the log alone; on each early return `previous_snapshot_` is left as it
// was, and when it is empty `start_audit` records an initial compilation. Checksum and snapshot
// are looked up separately, so they can come from different entries, for example when the latest
// one carries no snapshot.
void EnhancedAuditor::load_previous(const std::string& path) {
  std::string text;
  switch (read_previous(path, text)) {
    case ReadOutcome::Missing: context_.debug_log(LogLevel::Debug, "No previous audit file found"); return;
    case ReadOutcome::Unreadable: context_.log(LogLevel::Warning, "Failed to load previous audit content"); return;
    case ReadOutcome::Read: break;
  }
  if (auto checksum = last_audit_field(text, "source_checksum")) {
    context_.debug_log(LogLevel::Debug, fmt::format("Loaded previous checksum: {}", *checksum));
    state_.previous_checksum = std::move(checksum);
  }
  const auto encoded = last_audit_field(text, "ast_snapshot");
  // No warning here: an entry lacks a snapshot whenever its script did not pack, so this is a
  // normal case.
  if (!encoded) return;
  auto bytes = base64_decode(*encoded);
  if (!bytes) {
    context_.log(LogLevel::Warning, fmt::format("Failed to decode AST snapshot: {}", bytes.error()));
    return;
  }
  BinaryPacker reader(ErrorManager::new_shared());
  DeserializationResult unpacked = BinaryUnpacker::deserialize(reader, *bytes);
  if (!unpacked.success || !unpacked.script) {
    context_.log(LogLevel::Warning, "Failed to deserialize previous AST snapshot");
    return;
  }
  previous_snapshot_ = std::move(unpacked.script);
  context_.debug_log(LogLevel::Debug, "Loaded previous AST snapshot");
}

Result<AuditStartInfo> EnhancedAuditor::start_audit(const QelScript& /*script*/, std::span<const std::uint8_t> data) {
  context_.log(LogLevel::Info, "Starting Enhanced audit with smart diff");
  auto path = begin_audit(data, max_entries_);
  if (!path) return Err(std::move(path).error());
  // Has to happen before `finalize_audit` appends to the file. Read afterwards, the last snapshot
  // would be the one just written, and the script would be compared with itself.
  load_previous(*path);
  if (previous_snapshot_) {
    context_.log(LogLevel::Info, "Detecting changes (smart diff)");
    state_.changes = diff_scripts(*previous_snapshot_, script_);
    state_.changes_summary = summarize_changes(state_.changes);
    if (context_.debug) context_.log(LogLevel::Info, fmt::format("Changes detected: {}", *state_.changes_summary));
  } else {
    state_.changes_summary = "Initial compilation";
    context_.log(LogLevel::Info, "Initial compilation \u2014 no previous audit to compare");
  }
  context_.log(LogLevel::Info, fmt::format("Enhanced audit started: {}", state_.compilation_id));
  return AuditStartInfo{std::move(path).value(), state_.compilation_id, {}, true};
}

// A script that does not pack gives none, and `finalize_audit` still writes its entry, just
// without a snapshot. The next audit then falls back on an older snapshot if the file holds one.
std::optional<std::string> EnhancedAuditor::snapshot() const {
  const QelScript source = private_file_ ? redacted_script(script_) : script_.clone();
  BinaryPacker packer(ErrorManager::new_shared());
  // Worked out from `source` and not from `script_`, so that for a redacted snapshot the packer is
  // not handed namespaces taken from the real script.
  const NamespaceMap imported = imported_enum_namespaces(source);
  SerializationResult packed = packer.serialize(source, &imported);
  if (!packed.success) return std::nullopt;
  return base64_encode(packed.data);
}

Status EnhancedAuditor::finalize_audit() {
  context_.log(LogLevel::Info, "Finalizing Enhanced audit");
  auto manager = started_manager();
  if (!manager) return Err(std::move(manager).error());
  AuditEntry entry = make_entry();
  // Replaces the base class's `summary` with the diff text, giving for example "diff=2 added, 1
  // modified | error: ..." when a failure was recorded.
  std::string diff = fmt::format("diff={}", state_.changes_summary.value_or("none"));
  if (state_.error) diff += fmt::format(" | error: {}", *state_.error);
  entry.changes_summary = std::move(diff);
  entry.ast_snapshot = snapshot();
  // The differences go into the entry's module list in the form "ADDED:DATA.section". They are
  // added to the entry, not to `state_.modules_executed`, so a second finalize does not list them
  // twice.
  for (const ChangeRecord& change : state_.changes)
    entry.modules_executed.push_back(fmt::format("{}:{}.{}", change.change_type, change.section, change.key));
  if (auto appended = (*manager)->append_entry(entry, make_config(max_entries_)); !appended)
    return Err(fmt::format("Failed to write enhanced audit entry: {}", appended.error()));
  const std::string& path = (*manager)->audit_path();
  context_.log(LogLevel::Info, fmt::format("Enhanced audit finalized: {}", path));
  context_.log(LogLevel::Info, fmt::format("Compilation ID: {}", state_.compilation_id));
  context_.log(LogLevel::Info, fmt::format("Changes detected: {}", state_.changes.size()));
  // Counted after the append, so the number includes the entry just written.
  context_.log(LogLevel::Info,
               fmt::format("Total compilations in file: {}", AuditFileManager::count_entries(path)));
  return {};
}

DlmMetadata EnhancedAuditor::get_metadata() const {
  // Two maps because `base_metadata` places the extra keys at two points: "diff_mode" after
  // "format", "max_entries" after "priority".
  DlmMetadata after_format;
  after_format.insert_or_assign("diff_mode", "smart");
  DlmMetadata after_priority;
  after_priority.insert_or_assign("max_entries", std::to_string(max_entries_));
  return base_metadata("enhanced", after_format, after_priority);
}

}  // namespace zelk
