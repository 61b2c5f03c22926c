/*
 * Fills in the SECURITY settings an encrypting script needs. ensure_security_section takes the
 * first DEncryptor among the DLM entries, turns its subtype into an algorithm text, and either
 * builds a whole section from the three default entries or completes the one it was given. Entry
 * and field names are compared without regard to ASCII case, so a field written as "Mode" counts
 * as present. Apart from the log lines no state is shared; the section travels by value through
 * the call and back to the caller.
 */
#include "Compiler/Utilities/security_utilities.h"

#include <fmt/format.h>

#include <algorithm>

#include "Common/utf8.h"
#include "ErrorManager/error_manager.h"

namespace zelk {
namespace {

void log_debug(std::string_view message) { ERROR_MANAGER()->log_debug(fmt::format("[SecurityUtilities] {}", message)); }
void log_info(std::string_view message) { ERROR_MANAGER()->log_info(fmt::format("[SecurityUtilities] {}", message)); }

// Builds a field in the form the AST uses for properties; the empty braces leave the remaining
// members at their defaults.
ObjectProperty text_field(std::string_view key, std::string_view value) {
  return ObjectProperty{std::string(key), AstValue(AstValue::String{std::string(value), {}}), {}};
}
ObjectProperty int_field(std::string_view key, std::int32_t value) {
  return ObjectProperty{std::string(key), AstValue(AstValue::Integer{value, {}}), {}};
}

// Works on a lowered copy because the text may come from an author's field: "AES128-GCM" gives 16,
// while "xor", "chacha20-poly1305" and any unknown text give 32.
std::int32_t key_length_for(std::string_view algorithm) {
  std::string lower(algorithm);
  for (char& c : lower) c = ascii_lower(c);
  return lower == "aes128-gcm" || lower == "aes128" ? 16 : 32;
}

// With duplicate fields the first one counts. The pointer leads into entry.fields, so a push_back
// on that vector may leave it dangling; callers finish with it before adding a field.
ObjectProperty* find_field(SecurityEntry& entry, std::string_view key) {
  for (auto& f : entry.fields)
    if (ascii_iequal(f.key, key)) return &f;
  return nullptr;
}

bool has_entry(const SecuritySection& section, std::string_view name) {
  return std::any_of(section.entries.begin(), section.entries.end(),
                     [&](const SecurityEntry& e) { return ascii_iequal(e.name, name); });
}

/// Adds the fields an author's encryption entry lacks, at its end, in a fixed order.
void complete_encryption_entry(SecurityEntry& entry, std::string_view detected) {
  // Starts at the default so that a 'mode' field whose value is not a string is left as written
  // and handled as "keyfile" in the password test below.
  std::string mode = "keyfile";
  if (const ObjectProperty* m = find_field(entry, "mode")) {
    if (const auto* s = m->value.as<AstValue::String>()) mode = s->value;
  } else {
    log_info("Missing 'mode' field - defaulting to 'keyfile'");
    entry.fields.push_back(text_field("mode", "keyfile"));
  }
  // Only the presence of the field counts; a written algorithm stays even when it differs from the
  // detected one.
  if (!find_field(entry, "algorithm")) {
    log_info(fmt::format("Missing 'algorithm' field - defaulting to '{}'", detected));
    entry.fields.push_back(text_field("algorithm", detected));
  }
  // The length follows the entry's own algorithm, not the encryptor's: a written "aes128-gcm"
  // under a ChaCha20 encryptor gets 16. The detected text is used only when the field's value is
  // not a string.
  if (!find_field(entry, "key_length")) {
    std::string algorithm(detected);
    if (const ObjectProperty* a = find_field(entry, "algorithm"))
      if (const auto* s = a->value.as<AstValue::String>()) algorithm = s->value;
    const std::int32_t length = key_length_for(algorithm);
    log_info(fmt::format("Missing 'key_length' field - defaulting to {}", length));
    entry.fields.push_back(int_field("key_length", length));
  }
  // The kdf fields belong to password mode alone, so any other mode ends here without them.
  if (!ascii_iequal(mode, "password")) return;
  if (!find_field(entry, "kdf")) {
    log_info("Missing 'kdf' field for password mode - defaulting to 'argon2id'");
    entry.fields.push_back(text_field("kdf", "argon2id"));
  }
  // Each kdf field is tested on its own, so an entry that sets only 'kdf_memory' keeps it and
  // gains the other three.
  if (!find_field(entry, "kdf_memory")) {
    log_info("Missing 'kdf_memory' field - defaulting to 65536");
    entry.fields.push_back(int_field("kdf_memory", 65536));
  }
  if (!find_field(entry, "kdf_iterations")) {
    log_info("Missing 'kdf_iterations' field - defaulting to 3");
    entry.fields.push_back(int_field("kdf_iterations", 3));
  }
  if (!find_field(entry, "kdf_parallelism")) {
    log_info("Missing 'kdf_parallelism' field - defaulting to 4");
    entry.fields.push_back(int_field("kdf_parallelism", 4));
  }
}

}  // namespace

// The subtype is optional and must be tested before it is read. The returned views point at string
// literals, so they stay valid after the module is gone.
std::string_view SecurityUtilities::algorithm_for(const DLMModule& encryptor) {
  if (!encryptor.subtype) return "aes256-gcm";
  switch (*encryptor.subtype) {
    case DLMSubtype::Xor: return "xor";
    case DLMSubtype::Aes128: return "aes128-gcm";
    case DLMSubtype::Chacha20: return "chacha20-poly1305";
    default: return "aes256-gcm";
  }
}

// Has no kdf fields because its mode is "keyfile"; complete_encryption_entry would therefore find
// nothing to add to it.
SecurityEntry SecurityUtilities::default_encryption_entry(std::string_view algorithm) {
  SecurityEntry e;
  e.name = "encryption";
  e.fields.push_back(text_field("mode", "keyfile"));
  e.fields.push_back(text_field("algorithm", algorithm));
  e.fields.push_back(int_field("key_length", key_length_for(algorithm)));
  return e;
}

SecurityEntry SecurityUtilities::default_validation_entry() {
  SecurityEntry e;
  e.name = "validation";
  e.fields.push_back(text_field("checksum_algorithm", "sha256"));
  e.fields.push_back(int_field("auth_tag_length", 128));
  e.fields.push_back(text_field("hmac_algorithm", "hmac-sha256"));
  return e;
}

SecurityEntry SecurityUtilities::default_keystore_entry() {
  SecurityEntry e;
  e.name = "keystore";
  e.fields.push_back(ObjectProperty{"auto_generate", AstValue(AstValue::Boolean{true, {}}), {}});
  e.fields.push_back(int_field("backup_count", 3));
  e.fields.push_back(text_field("backup_naming", "timestamp"));
  return e;
}

// Owns its copy of the section, so it can edit in place and hand the result back. A null `dlm` is
// handled like one without an encryptor.
std::optional<SecuritySection> SecurityUtilities::ensure_security_section(std::optional<SecuritySection> security,
                                                                          const DLMSection* dlm) {
  log_debug("Ensuring valid SECURITY section...");
  const DLMModule* encryptor = nullptr;
  if (dlm) {
    for (const auto& m : dlm->entries) {
      if (m.module_type == DLMModuleType::DEncryptor) {
        // Points into `dlm`, which must stay alive during the call. Later encryptors are not
        // looked at, so the first one decides the algorithm.
        encryptor = &m;
        break;
      }
    }
  }
  if (!encryptor) {
    // A script that does not encrypt keeps what it has; one without a SECURITY section
    // gets none rather than an empty one.
    log_debug("No encryption module - SECURITY section not required");
    return security;
  }
  const std::string_view algorithm = algorithm_for(*encryptor);
  log_info(fmt::format("Encryption algorithm detected: {}", algorithm));

  if (!security) {
    log_info("@SECURITY section missing - auto-generating defaults");
    log_info(fmt::format("Generating default SECURITY section for {}", algorithm));
    SecuritySection generated;
    generated.entries.push_back(default_encryption_entry(algorithm));
    generated.entries.push_back(default_validation_entry());
    generated.entries.push_back(default_keystore_entry());
    log_info(fmt::format("✅ Generated SECURITY section with {} entries", generated.entries.size()));
    return generated;
  }

  log_debug("Validating and completing SECURITY section...");
  auto& entries = security->entries;
  auto encryption = std::find_if(entries.begin(), entries.end(),
                                 [](const SecurityEntry& e) { return ascii_iequal(e.name, "encryption"); });
  if (encryption == entries.end()) {
    log_info("Missing 'encryption' entry - adding defaults");
    // Put in front so that a section lacking all three entries ends up in the generated order:
    // encryption, validation, keystore. The insertion invalidates the `encryption` iterator, which
    // is not used afterwards.
    entries.insert(entries.begin(), default_encryption_entry(algorithm));
  } else {
    complete_encryption_entry(*encryption, algorithm);
  }
  // Unlike encryption, a validation or keystore entry that exists is accepted as it stands,
  // without a look at its fields.
  if (!has_entry(*security, "validation")) {
    log_info("Missing 'validation' entry - adding defaults");
    entries.push_back(default_validation_entry());
  }
  if (!has_entry(*security, "keystore")) {
    log_info("Missing 'keystore' entry - adding defaults");
    entries.push_back(default_keystore_entry());
  }
  log_info(fmt::format("✅ SECURITY section validated with {} entries", entries.size()));
  return security;
}

}  // namespace zelk
