/*
 * Reviews a SECURITY section and collects a result made of errors and warnings. The errors come
 * from `security_refusals` in one call at the start; the steps after it add only warnings and log
 * lines. `analyze` first indexes the known blocks by name, then settles the encryption mode, which
 * falls back to keyfile, and that mode decides whether the key-derivation, override or keystore
 * checks run. The checksum check runs in any mode. Small file-local tables hold the accepted
 * texts, and `push_warning` both logs a warning and stores it.
 */
#include "Compiler/Core/SectionAnalyzers/security_section_analyzer.h"

#include <fmt/format.h>

#include <array>
#include <unordered_map>

#include "Common/utf8.h"
#include "Compiler/Core/SectionAnalyzers/security_refusals.h"

namespace zelk {

namespace {

constexpr std::string_view kSection = "SECURITY";
constexpr std::array<std::string_view, 5> kBlocks = {"encryption", "validation", "keystore", "override", "metadata"};
// Being listed here only spares a name the unknown-KDF warning. "pbkdf2" passes this check, and
// whether the build can carry it out is left to `security_refusals`.
constexpr std::array<std::string_view, 2> kKdfs = {"argon2id", "pbkdf2"};
constexpr std::array<std::string_view, 4> kChecksums = {"sha256", "sha512", "hmac-sha256", "hmac-sha512"};

// Returns the spelling held in `set`, not the caller's, so "Encryption" comes back as
// "encryption". The view points at the table's static text and can therefore be kept as a map key
// after `text` is gone.
template <std::size_t N>
std::optional<std::string_view> match_member(const std::array<std::string_view, N>& set, std::string_view text) {
  for (auto m : set)
    if (m == text) return m;
  for (auto m : set)
    if (ascii_iequal(m, text)) return m;
  return std::nullopt;
}

// `required` is padded with "" where a mode needs fewer than three fields, and the loop that reads
// it skips those. A mode is recognised by the address of its constant below, so code must pass
// pointers to these objects and not to copies.
struct ModeInfo {
  std::string_view text;
  std::array<std::string_view, 3> required;
  std::string_view level;
};
constexpr ModeInfo kPassword{"password", {"mode", "algorithm", "kdf"}, "HIGH (Argon2id-derived key)"};
constexpr ModeInfo kKeyfile{"keyfile", {"mode", "algorithm", ""}, "HIGH (randomly generated key)"};
constexpr ModeInfo kManual{"manual", {"mode", "key", "iv"}, "CRITICAL_RISK (plaintext key)"};

// Takes the place of the mode's own level in the final log line when the cipher is XOR.
constexpr std::string_view kXorLevel = "LOW (XOR obfuscation, no key derivation)";

struct AlgorithmInfo {
  std::string_view text;
  std::string_view name;
  std::string_view level;
};
// Whole texts are compared, so "aes128" never matches "aes128-gcm" and the order of rows is free.
// The level of "xor" can stay empty because that row takes the warning branch, which doesn't print
// it.
constexpr std::array<AlgorithmInfo, 7> kAlgorithms = {{
    {"xor", "Xor", ""},
    {"aes128-gcm", "Aes128Gcm", "MEDIUM"},
    {"aes128", "Aes128", "MEDIUM"},
    {"aes256-gcm", "Aes256Gcm", "HIGH"},
    {"aes256", "Aes256", "HIGH"},
    {"chacha20-poly1305", "Chacha20Poly1305", "HIGH"},
    {"chacha20", "Chacha20", "HIGH"},
}};

// Null means the value is not a string. Otherwise the pointer leads into `v` and lasts no longer
// than it does.
const std::string* text_of(const AstValue& v) {
  const auto* s = v.as<AstValue::String>();
  return s == nullptr ? nullptr : &s->value;
}

// Integer and Long are both accepted and widened to 64 bits; a value of another kind gives no
// number, which callers treat differently from a number out of range.
std::optional<std::int64_t> integer_of(const AstValue& v) {
  if (const auto* i = v.as<AstValue::Integer>()) return i->value;
  if (const auto* l = v.as<AstValue::Long>()) return l->value;
  return std::nullopt;
}

const ObjectProperty* field(const SecurityEntry& entry, std::string_view name) {
  for (const auto& f : entry.fields)
    if (f.key == name) return &f;
  return nullptr;
}

}  // namespace

void SecuritySectionAnalyzer::push_warning(const SectionAnalyzerContext& ctx, SectionAnalysisResult& result,
                                           std::string code, std::string message, std::optional<Position> position) {
  // A warning tells of a setting the build replaces or runs weakly: it is shown whatever the
  // debug mode, as the debug mode only chooses how much of the analysis's progress is told.
  ctx.error_manager->log_warning(message);
  // Logging has to come before this line, since `message` is moved into the stored warning here.
  result.warnings.push_back(SemanticWarning{std::move(code), std::move(message), std::string(kSection), position});
}

SectionAnalysisResult SecuritySectionAnalyzer::analyze(const SectionAnalyzerContext& ctx,
                                                       const SecuritySection& section, const DLMSection* dlm) {
  SectionAnalysisResult result("SECURITY");
  // Filled before the early return below, so the refusals are in the result whichever way the
  // analysis ends.
  result.errors = security_refusals(section, dlm);
  const auto& log = ctx.error_manager;
  // Leaving out `at` stores a warning without a place, as for a field that isn't there to point
  // at.
  auto warn = [&](std::string_view code, std::string message, std::optional<Position> at = std::nullopt) {
    push_warning(ctx, result, std::string(code), std::move(message), at);
  };
  if (ctx.debug) log->log_info(fmt::format("Analyzing SECURITY section with {} entries", section.entries.size()));
  if (section.entries.empty()) {
    warn("SEC_WARN001", "SECURITY section is empty - default settings will be used");
    result.success = true;
    return result;
  }

  // Keys are the spellings from `kBlocks`, so lookups below use lower-case names however the
  // source wrote them. The values point into `section.entries`, which must not change while the
  // map is in use.
  std::unordered_map<std::string_view, const SecurityEntry*> blocks;
  for (const auto& entry : section.entries) {
    if (auto known = match_member(kBlocks, entry.name)) blocks.insert_or_assign(*known, &entry);
  }
  for (const auto& entry : section.entries) {
    if (!match_member(kBlocks, entry.name)) {
      std::string message = fmt::format("Unknown security block key: {} (ignored)", entry.name);
      if (ctx.debug) log->log_warning(message);
      warn("SEC_WARN002", std::move(message), entry.position);
    }
    // Applies to unknown blocks too: an empty block with an unknown name gets two SEC_WARN002
    // warnings, one for each reason.
    if (entry.fields.empty()) warn("SEC_WARN002", fmt::format("Security block '{}' is empty", entry.name), entry.position);
  }
  // Without a module in @DLM nothing is built from the section: a field nobody reads is
  // warned about, as an unknown block is (with a module it is refused).
  if (dlm == nullptr || dlm->entries.empty()) {
    for (const StrayField& stray : stray_security_fields(section))
      warn("SEC_WARN002", stray_field_message(stray) + " (ignored)", stray.field->position);
  }
  auto block = [&](std::string_view name) -> const SecurityEntry* {
    auto it = blocks.find(name);
    return it == blocks.end() ? nullptr : it->second;
  };

  // Keyfile stands whenever no usable mode is found, including when there is no encryption block
  // at all, so `mode` is never null in the checks below.
  const ModeInfo* mode = &kKeyfile;
  const AlgorithmInfo* algorithm = nullptr;
  const SecurityEntry* encryption = block("encryption");
  // Later fields of the same name win.
  // Field names are read without regard to ASCII case, as the build reads them (a repeated
  // name is refused, so no later field replaces an earlier one).
  std::unordered_map<std::string, const ObjectProperty*> enc_fields;
  if (encryption == nullptr) {
    warn("SEC_WARN007", "No encryption configuration found - defaults will be applied");
  } else {
    // Keys are lowered here, so `enc` must be asked with lower-case names: a source field
    // "KDF_Memory" is found by `enc("kdf_memory")`.
    for (const auto& f : encryption->fields) enc_fields.try_emplace(ascii_lowered(f.key), &f);
    auto enc = [&](std::string_view name) -> const ObjectProperty* {
      auto it = enc_fields.find(std::string(name));
      return it == enc_fields.end() ? nullptr : it->second;
    };
    const ObjectProperty* mode_field = enc("mode");
    const std::string* mode_text = mode_field ? text_of(mode_field->value) : nullptr;
    const ModeInfo* chosen = nullptr;
    if (mode_text != nullptr) {
      for (const ModeInfo* m : {&kPassword, &kKeyfile, &kManual})
        if (ascii_iequal(m->text, *mode_text)) chosen = m;
    }
    // The three other branches differ only in their message and leave `mode` at keyfile. A mode of
    // "vault", for example, warns once here and is then held to the fields keyfile requires.
    if (chosen != nullptr) {
      mode = chosen;
      if (ctx.debug) log->log_info(fmt::format("Encryption mode: {}", mode->text));
    } else if (mode_text != nullptr) {
      warn("SEC_WARN007", fmt::format("Unknown encryption mode '{}' - defaulting to 'keyfile'", *mode_text),
           mode_field->position);
    } else if (mode_field != nullptr) {
      warn("SEC_WARN007", "Encryption mode must be a string - defaulting to 'keyfile'", mode_field->position);
    } else {
      warn("SEC_WARN007", "Encryption mode not specified - defaulting to 'keyfile'");
    }
    // Tests presence only, and against the mode settled above. A field that is present with an
    // unusable value passes here and is reported by its own check.
    for (std::string_view required : mode->required) {
      if (!required.empty() && enc(required) == nullptr) {
        warn("SEC_WARN007", fmt::format("Required field '{}' missing for mode '{}' - will use default", required, mode->text));
      }
    }
    if (mode == &kManual) warn("SEC_WARN003", "CRITICAL: Manual mode stores the encryption key in PLAINTEXT in source");

    const ObjectProperty* algorithm_field = enc("algorithm");
    const std::string* algorithm_text = algorithm_field ? text_of(algorithm_field->value) : nullptr;
    algorithm = nullptr;
    if (algorithm_text != nullptr) {
      for (const auto& a : kAlgorithms)
        if (ascii_iequal(a.text, *algorithm_text)) algorithm = &a;
    }
    // After a failed match `algorithm` stays null; the final level then comes from the mode alone.
    if (algorithm != nullptr) {
      // The comparison is with the table's text, so a source that says "XOR" also lands here.
      if (algorithm->text == "xor") {
        warn("SEC_WARN004", "Algorithm 'xor' provides LOW security - obfuscation only");
      } else if (ctx.debug) {
        log->log_info(fmt::format("Encryption algorithm: {} ({} security)", algorithm->name, algorithm->level));
      }
    } else if (algorithm_text != nullptr) {
      warn("SEC_WARN007", fmt::format("Unknown encryption algorithm '{}' - defaulting to 'aes256-gcm'", *algorithm_text),
           algorithm_field->position);
    } else if (algorithm_field != nullptr) {
      warn("SEC_WARN007", "Algorithm must be a string - will default to 'aes256-gcm'", algorithm_field->position);
    } else {
      warn("SEC_WARN007", "Encryption algorithm not specified - will default to 'aes256-gcm'");
    }

    // Only password mode derives a key from these fields, so in other modes they draw no warning
    // here.
    if (mode == &kPassword) {
      const ObjectProperty* kdf = enc("kdf");
      const std::string* kdf_text = kdf ? text_of(kdf->value) : nullptr;
      // A missing `kdf` and one that is not text are treated alike.
      if (kdf_text == nullptr) {
        warn("SEC_WARN007", "Key derivation function not specified - will default to 'argon2id'");
      } else if (match_member(kKdfs, *kdf_text)) {
        if (ctx.verbose) log->log_info(fmt::format("Key derivation function: {}", *kdf_text));
      } else {
        warn("SEC_WARN007", fmt::format("Unknown KDF algorithm: {} - will default to 'argon2id'", *kdf_text));
      }
      const std::array<std::pair<std::string_view, std::int64_t>, 3> minimums = {{
          {"kdf_memory", kMinKdfMemory}, {"kdf_iterations", kMinKdfIterations}, {"kdf_parallelism", kMinKdfParallelism}}};
      // Absent parameters are skipped. The minimum itself is accepted: `kdf_memory` 65536 passes,
      // while 65535 draws SEC_WARN005.
      for (const auto& [name, minimum] : minimums) {
        const ObjectProperty* f = enc(name);
        if (f == nullptr) continue;
        if (auto value = integer_of(f->value)) {
          if (*value < minimum) {
            warn("SEC_WARN005", fmt::format("KDF parameter '{}' value {} below recommended minimum {}", name, *value, minimum));
          }
        } else if (ctx.verbose) {
          log->log_debug(fmt::format("KDF parameter '{}' must be integer - will use default", name));
        }
      }
    }
  }

  // Manual mode can only have been chosen from an encryption block. Without an override block
  // nothing is added here, and the SEC_WARN003 warning above stands alone.
  if (mode == &kManual) {
    if (const SecurityEntry* override_block = block("override")) {
      const ObjectProperty* accepted = field(*override_block, "manual_key_warning_accepted");
      const auto* flag = accepted ? accepted->value.as<AstValue::Boolean>() : nullptr;
      // Accepting the risk changes the wording, not the outcome: SEC_WARN006 is raised either way.
      // A flag that is not a boolean counts as not accepted.
      if (flag != nullptr && flag->value) {
        warn("SEC_WARN006", "Manual mode enabled - encryption key stored in PLAINTEXT", override_block->position);
      } else {
        warn("SEC_WARN006", "Manual mode key warning not explicitly accepted - encryption may fail",
             override_block->position);
      }
    }
  } else if (mode == &kKeyfile && !blocks.empty()) {
    if (const SecurityEntry* keystore = block("keystore")) {
      if (const ObjectProperty* f = field(*keystore, "auto_generate")) {
        if (const auto* b = f->value.as<AstValue::Boolean>(); b && ctx.debug) {
          log->log_info(fmt::format("Keystore auto-generation: {}", b->value));
        }
      }
      if (const ObjectProperty* f = field(*keystore, "backup_count")) {
        if (auto count = integer_of(f->value)) {
          // Both ends are allowed: 0 and 10 pass, -1 and 11 warn. A count that is not an integer
          // is passed over without a warning here.
          if (*count < 0 || *count > kMaxBackupCount) {
            warn("SEC_WARN008", fmt::format("Backup count {} out of range (0-10) - will use default 3", *count), f->position);
          } else if (ctx.debug) {
            log->log_info(fmt::format("Keystore backup count: {}", *count));
          }
        }
      }
    }
  }

  // Independent of the mode. A checksum that is not text gets no warning from this check.
  if (const SecurityEntry* validation = block("validation")) {
    if (const ObjectProperty* f = field(*validation, "checksum_algorithm")) {
      if (const std::string* text = text_of(f->value)) {
        if (match_member(kChecksums, *text)) {
          if (ctx.debug) log->log_info(fmt::format("Checksum algorithm: {}", *text));
        } else {
          warn("SEC_WARN007", fmt::format("Unknown checksum algorithm: {} - will default to 'sha256'", *text), f->position);
        }
      }
    }
  }
  // XOR derives no key from a password (a bare digest) and only obfuscates: the level says
  // so rather than the mode's.
  const bool xor_cipher = algorithm != nullptr && algorithm->text == "xor";
  if (ctx.debug) log->log_info(fmt::format("Security level: {}", xor_cipher ? kXorLevel : mode->level));
  // Warnings don't count against success; a single refusal does.
  result.success = result.errors.empty();
  if (ctx.debug) {
    log->log_info(fmt::format("SECURITY analysis complete: {} — errors: {}, warnings: {}",
                              result.success ? "SUCCESS" : "FAILURE", result.errors.size(), result.warnings.size()));
  }
  return result;
}

}  // namespace zelk
