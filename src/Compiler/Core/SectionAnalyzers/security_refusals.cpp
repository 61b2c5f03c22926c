#include "Compiler/Core/SectionAnalyzers/security_refusals.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <unordered_map>

#include "Common/closest_name.h"
#include "Common/utf8.h"
#include "Compiler/Core/SectionAnalyzers/security_section_analyzer.h"
#include "Compiler/DLM/KeyManagement/argon2_kdf.h"

namespace zelk {

namespace {

constexpr std::array<std::string_view, 5> kBlocks = {"encryption", "validation", "keystore", "override", "metadata"};
// Every field the encryption block has: the mode, the cipher, the key derivation, and the
// key and IV of manual mode.
constexpr std::array<std::string_view, 9> kEncryptionFields = {
    "mode", "algorithm", "key_length", "kdf", "kdf_memory", "kdf_iterations", "kdf_parallelism", "key", "iv"};
constexpr std::array<std::string_view, 3> kValidationFields = {"checksum_algorithm", "auth_tag_length",
                                                               "hmac_algorithm"};
constexpr std::array<std::string_view, 3> kKeystoreFields = {"auto_generate", "backup_count", "backup_naming"};
constexpr std::array<std::string_view, 1> kOverrideFields = {"manual_key_warning_accepted"};

// The fields of each known block; the metadata block's notes take any name (`fields` empty,
// `open`).
struct BlockFields {
  std::string_view block;
  std::span<const std::string_view> fields;
  bool open = false;
};
constexpr std::array<BlockFields, 5> kBlockFields = {{
    {"encryption", kEncryptionFields},
    {"validation", kValidationFields},
    {"keystore", kKeystoreFields},
    {"override", kOverrideFields},
    {"metadata", {}, true},
}};
// A mode is one of these without regard to ASCII case, for the analysis and the build alike.
constexpr std::array<std::string_view, 3> kEncryptionModes = {"password", "keyfile", "manual"};
constexpr std::array<std::string_view, 2> kKdfs = {"argon2id", "pbkdf2"};
constexpr std::array<std::string_view, 3> kKdfParameters = {"kdf_memory", "kdf_iterations", "kdf_parallelism"};
// The names the review knows; of them the build carries out only "argon2id" and "sha256".
constexpr std::array<std::string_view, 4> kChecksums = {"sha256", "sha512", "hmac-sha256", "hmac-sha512"};
constexpr std::string_view kKdf = "argon2id";
// KDF parameters are unsigned 32-bit numbers in the key file.
constexpr std::int64_t kLargestParameter = std::numeric_limits<std::uint32_t>::max();
// The bits of the tag each AEAD encryptor writes (16 bytes).
constexpr std::int64_t kTagBits = 128;

// An algorithm text and the encryptor that runs it.
struct Cipher {
  std::string_view text;
  DLMSubtype encryptor;
};
constexpr std::array<Cipher, 7> kCiphers = {{
    {"aes256-gcm", DLMSubtype::Aes256},
    {"aes256", DLMSubtype::Aes256},
    {"aes128-gcm", DLMSubtype::Aes128},
    {"aes128", DLMSubtype::Aes128},
    {"chacha20-poly1305", DLMSubtype::Chacha20},
    {"chacha20", DLMSubtype::Chacha20},
    {"xor", DLMSubtype::Xor},
}};

template <class Names>
const std::string_view* member(const Names& names, std::string_view text) {
  for (const std::string_view& name : names)
    if (ascii_iequal(name, text)) return &name;
  return nullptr;
}

const Cipher* cipher_of(std::string_view text) {
  for (const Cipher& c : kCiphers)
    if (ascii_iequal(c.text, text)) return &c;
  return nullptr;
}

std::string_view kind_of(const AstValue& value) {
  if (value.is<AstValue::String>()) return "a text";
  if (value.is<AstValue::Integer>() || value.is<AstValue::Long>()) return "a whole number";
  if (value.is<AstValue::Float>() || value.is<AstValue::Double>()) return "a number with a fraction";
  if (value.is<AstValue::Boolean>()) return "a boolean";
  if (value.is<AstValue::Null>()) return "null";
  if (value.is<AstValue::HexColor>()) return "a colour";
  return "no readable value";
}

std::optional<std::int64_t> whole_number(const AstValue& value) {
  if (const auto* i = value.as<AstValue::Integer>()) return i->value;
  if (const auto* l = value.as<AstValue::Long>()) return l->value;
  return std::nullopt;
}

std::string place(Position p) { return fmt::format("line {}, column {}", p.line, p.column); }

// "did you mean 'x'?" for a likely slip of one of `names`, else the list of them.
template <class Names>
std::string hint(std::string_view written, const Names& names) {
  if (auto closest = closest_name(written, names)) return fmt::format("did you mean '{}'?", *closest);
  std::string list;
  for (std::size_t i = 0; i < std::size(names); ++i) {
    if (i > 0) list += i + 1 == std::size(names) ? " or " : ", ";
    list += fmt::format("'{}'", names[i]);
  }
  return fmt::format("expected {}", list);
}

const BlockFields* fields_of_block(std::string_view name) {
  for (const BlockFields& b : kBlockFields)
    if (ascii_iequal(b.block, name)) return &b;
  return nullptr;
}

// The block other than `own` whose field `field` is.
std::optional<std::string_view> home_of(std::string_view field, const BlockFields& own) {
  for (const BlockFields& b : kBlockFields)
    if (&b != &own && member(b.fields, field)) return b.block;
  return std::nullopt;
}

class Refusals {
 public:
  Refusals(const SecuritySection& security, const DLMSection* dlm) : security_(security), dlm_(dlm) {}

  std::vector<SemanticDiagnostic> run() {
    // Without a module in @DLM nothing is built from the section: the analysis only warns.
    if (dlm_ == nullptr || dlm_->entries.empty()) return {};
    const SecurityEntry* encryption = nullptr;
    // Block names met so far, lower-cased, with the first block of each.
    std::unordered_map<std::string, const SecurityEntry*> blocks;
    // Blocks given again: refused whole, their fields with them.
    std::vector<const SecurityEntry*> repeats;
    for (const SecurityEntry& entry : security_.entries) {
      if (auto [earlier, first] = blocks.try_emplace(ascii_lowered(entry.name), &entry); !first) {
        repeats.push_back(&entry);
        refuse("DUPLICATE_SECURITY_BLOCK",
               fmt::format("Security block '{}' is given twice (lines {} and {}): give its settings once",
                           entry.name, earlier->second->position.line, entry.position.line),
               entry.position, earlier->second->position);
      }
      // A build is written from this section: a block it would pass over (`crypto`, `enc`)
      // may hold the settings the author counts on, such as password mode.
      if (!member(kBlocks, entry.name))
        refuse("UNKNOWN_SECURITY_BLOCK",
               fmt::format("Unknown security block '{}' ({}): {}", entry.name, place(entry.position),
                           hint(entry.name, kBlocks)),
               entry.position);
      check_repeated_fields(entry);
      if (ascii_iequal(entry.name, "encryption") && encryption == nullptr) encryption = &entry;
    }
    for (const StrayField& stray : stray_security_fields(security_)) {
      if (std::find(repeats.begin(), repeats.end(), stray.block) != repeats.end()) continue;
      refuse(stray.home ? "MISPLACED_SECURITY_FIELD" : "UNKNOWN_SECURITY_FIELD", stray_field_message(stray),
             stray.field->position);
    }
    const DLMModule* encryptor = last_encryptor();
    for (const SecurityEntry& entry : security_.entries) {
      if (std::find(repeats.begin(), repeats.end(), &entry) != repeats.end()) continue;
      if (encryptor == nullptr && needs_encryptor(entry)) continue;
      check_fields(entry, encryptor);
    }
    if (encryption != nullptr && encryptor != nullptr) check_encryption(*encryption);
    return std::move(errors_);
  }

 private:
  void refuse(std::string_view name, std::string message, Position at, std::optional<Position> earlier = {}) {
    errors_.push_back(SemanticDiagnostic{"SEC001", std::string(name), std::move(message), "SECURITY",
                                         "Write the SECURITY section so that the build can carry it out as written",
                                         at, earlier});
  }

  // Without an encryptor a build writes its data in clear (a compressor alone writes its
  // plain stream, an auditor alone only its log): every block but the notes of metadata asks
  // for what only an encrypted build carries out (a cipher, its key and where the key is
  // kept, its tag), and is refused whole, naming the encryptor that would carry it out.
  bool needs_encryptor(const SecurityEntry& entry) {
    const BlockFields* block = fields_of_block(entry.name);
    if (block == nullptr || block->open) return false;
    std::string_view word = "aes256";
    for (const ObjectProperty& field : entry.fields)
      if (ascii_iequal(field.key, "algorithm"))
        if (const auto* s = field.value.as<AstValue::String>())
          if (const Cipher* cipher = cipher_of(s->value)) word = to_string(cipher->encryptor);
    if (block->block == "encryption")
      refuse("ENCRYPTOR_MISSING",
             fmt::format("@SECURITY asks for encryption (line {}) but @DLM (line {}) names no DEncryptor: add "
                         "DEncryptor.{} to @DLM, or the data would be written unencrypted",
                         entry.position.line, dlm_->position.line, word),
             entry.position);
    else
      refuse("ENCRYPTOR_MISSING",
             fmt::format("Security block '{}' (line {}) is carried out by an encrypted build only, but @DLM (line {}) "
                         "names no DEncryptor, so the data would be written unencrypted and the block left undone: "
                         "add DEncryptor.{} to @DLM, or remove the block",
                         entry.name, entry.position.line, dlm_->position.line, word),
             entry.position);
    return true;
  }

  void check_repeated_fields(const SecurityEntry& entry) {
    std::unordered_map<std::string, const ObjectProperty*> seen;
    for (const ObjectProperty& field : entry.fields) {
      auto [earlier, first] = seen.try_emplace(ascii_lowered(field.key), &field);
      if (first) continue;
      refuse("DUPLICATE_SECURITY_FIELD",
             fmt::format("Field '{}' is given twice in security block '{}' (lines {} and {}): give it once",
                         field.key, entry.name, earlier->second->position.line, field.position.line),
             field.position, earlier->second->position);
    }
  }

  // Every field of every known block is checked here, against the kind it takes and the
  // values the build carries out as written. What the build cannot carry out is refused,
  // naming the field, the value and what it takes; where the review has a warning for the
  // value, its words are kept in the message, as that is what a load without @DLM says.
  void check_fields(const SecurityEntry& entry, const DLMModule* encryptor) {
    const BlockFields* block = fields_of_block(entry.name);
    if (block == nullptr || block->open) return;  // an unknown block is refused whole; notes take anything
    for (const ObjectProperty& field : entry.fields) {
      const std::string_view* known = member(block->fields, field.key);
      if (known != nullptr) check_value(*block, *known, field, encryptor);  // a stray field is refused on its own
    }
  }

  void check_value(const BlockFields& block, std::string_view name, const ObjectProperty& field,
                   const DLMModule* encryptor) {
    // A field at line 0 was added from the defaults of the first encryptor; only what the
    // source wrote is held to what the build does.
    const bool written = field.position.line != 0;
    const std::optional<DLMSubtype> runs = cipher_run(encryptor);
    if (name == "mode") {
      const std::string* text = text_value(block, field, "'keyfile' or 'password'",
                                           "Encryption mode must be a string - defaulting to 'keyfile'");
      if (text == nullptr) return;
      const std::string_view* mode = member(kEncryptionModes, *text);
      if (mode == nullptr)
        refuse("UNKNOWN_ENCRYPTION_MODE",
               fmt::format("Unknown encryption mode '{}' ({}): {}", *text, place(field.position),
                           hint(*text, kEncryptionModes)),
               field.position);
      // The build makes its own key: a key written in the source would be read by anyone
      // who reads the source, and its fixed IV would repeat with every build.
      if (mode != nullptr && *mode == "manual") {
        manual_ = true;
        refuse("MANUAL_MODE_NOT_BUILT",
               fmt::format("Encryption mode 'manual' ({}) is not built: a key written in the source is read by "
                           "anyone who reads the source, and its fixed IV would repeat with every build; write "
                           "mode = \"keyfile\" (a random key in the key file) or mode = \"password\"",
                           place(field.position)),
               field.position);
      }
    } else if (name == "key" || name == "iv") {
      if (written && written_key_ == nullptr) written_key_ = &field;
    } else if (name == "algorithm") {
      const std::string* text = text_value(block, field, "one of the cipher names",
                                           "Algorithm must be a string - will default to 'aes256-gcm'");
      if (text == nullptr) return;
      const Cipher* cipher = cipher_of(*text);
      if (cipher == nullptr) {
        std::array<std::string_view, kCiphers.size()> texts;
        for (std::size_t i = 0; i < kCiphers.size(); ++i) texts[i] = kCiphers[i].text;
        refuse("UNKNOWN_ENCRYPTION_ALGORITHM",
               fmt::format("Unknown encryption algorithm '{}' ({}): {}", *text, place(field.position),
                           hint(*text, texts)),
               field.position);
      } else if (runs && cipher->encryptor != *runs && written) {
        // (A second encryptor is refused on its own.) The build runs the cipher @DLM names; a
        // different one here would be reported by the analysis but never used.
        refuse("ENCRYPTION_ALGORITHM_MISMATCH",
               fmt::format("Encryption algorithm '{}' ({}) is not the cipher of DEncryptor.{} in @DLM (line {}): "
                           "write DEncryptor.{} in @DLM, or algorithm = \"{}\"",
                           *text, place(field.position), to_string(*runs), encryptor->position.line,
                           to_string(cipher->encryptor), kCiphers[cipher_index(*runs)].text),
               field.position);
      }
    } else if (name == "kdf") {
      const std::string* text = text_value(block, field, "\"argon2id\"");
      if (text == nullptr) return;
      // The build derives every password key with Argon2id, as its key file records; the
      // review knows pbkdf2 too, but a build asked for it would write Argon2id instead.
      if (!ascii_iequal(*text, kKdf))
        refuse_value(block, field, fmt::format("\"{}\"", *text), "\"argon2id\", the only derivation the build runs",
                     member(kKdfs, *text) == nullptr
                         ? fmt::format("Unknown KDF algorithm: {} - will default to 'argon2id'", *text)
                         : std::string());
    } else if (name == "key_length") {
      if (const auto value = whole_value(block, field, "the key length of the encryptor"))
        check_key_length(field, *value, encryptor);
    } else if (member(kKdfParameters, name) != nullptr) {
      const auto value = whole_value(block, field, derivation_bounds());
      if (value && (*value < 1 || *value > kLargestParameter))
        refuse("SECURITY_FIELD_OUT_OF_RANGE",
               fmt::format("Encryption setting '{}' is {} ({}), which the build cannot carry out: it takes {}",
                           field.key, *value, place(field.position), derivation_bounds()),
               field.position);
    } else if (name == "checksum_algorithm") {
      // Every build's packed data ends in its SHA-256 digest, checked when it is read back;
      // no other checksum is ever written.
      const std::string* text = text_value(block, field, "\"sha256\"");
      if (text != nullptr && !ascii_iequal(*text, "sha256"))
        refuse_value(block, field, fmt::format("\"{}\"", *text),
                     "\"sha256\", the digest every build's data carries",
                     member(kChecksums, *text) == nullptr
                         ? fmt::format("Unknown checksum algorithm: {} - will default to 'sha256'", *text)
                         : std::string());
    } else if (name == "auth_tag_length") {
      const auto value = whole_value(block, field, "128");
      if (!value) return;
      // The AEAD ciphers write a 16-byte tag; the XOR cipher writes none.
      if (runs == DLMSubtype::Xor && written)
        refuse_value(block, field, std::to_string(*value),
                     "no value under DEncryptor.xor, which writes no authentication tag: remove it", "");
      else if (*value != kTagBits)
        refuse_value(block, field, std::to_string(*value), "128, the bits of the tag the encryptor writes", "");
    } else if (name == "hmac_algorithm") {
      const std::string* text = text_value(block, field, "\"hmac-sha256\"");
      // The XOR cipher authenticates nothing: an HMAC asked beside it would leave the data
      // open to change without a word, as a tag length would.
      if (text != nullptr && runs == DLMSubtype::Xor && written)
        refuse_value(block, field, fmt::format("\"{}\"", *text),
                     "no value under DEncryptor.xor, which authenticates nothing (no tag, no HMAC): remove it, or "
                     "choose DEncryptor.aes256 or another AEAD encryptor",
                     "");
      else if (text != nullptr && !ascii_iequal(*text, "hmac-sha256"))
        refuse_value(block, field, fmt::format("\"{}\"", *text), "\"hmac-sha256\"", "");
    } else if (name == "auto_generate") {
      // The build makes its own key, always; it never waits for one.
      const auto* flag = boolean_value(block, field, "true");
      if (flag != nullptr && !flag->value)
        refuse_value(block, field, "false", "true: the build always generates its own key", "");
    } else if (name == "backup_count") {
      const auto value = whole_value(block, field, "a whole number from 0 to 10");
      if (value && (*value < 0 || *value > SecuritySectionAnalyzer::kMaxBackupCount))
        refuse_value(block, field, std::to_string(*value), "a whole number from 0 to 10",
                     fmt::format("Backup count {} out of range (0-10) - will use default 3", *value));
    } else if (name == "backup_naming") {
      const std::string* text = text_value(block, field, "\"timestamp\"");
      if (text != nullptr && !ascii_iequal(*text, "timestamp"))
        refuse_value(block, field, fmt::format("\"{}\"", *text), "\"timestamp\"", "");
    } else if (name == "manual_key_warning_accepted") {
      boolean_value(block, field, "true or false");
    }
  }

  // "Encryption", "Validation" ...: the block as a message starts with it.
  static std::string title(std::string_view block) {
    std::string out(block);
    if (!out.empty()) out[0] = static_cast<char>(out[0] - ('a' - 'A'));
    return out;
  }

  void wrong_kind(const BlockFields& block, const ObjectProperty& field, std::string_view kind, std::string_view takes,
                  std::string_view review) {
    refuse("SECURITY_FIELD_TYPE_MISMATCH",
           fmt::format("{} setting '{}' must be {}, found {} ({}){}: it takes {}", title(block.block), field.key, kind,
                       kind_of(field.value), place(field.position),
                       review.empty() ? std::string() : fmt::format(" ({})", review), takes),
           field.position);
  }

  // The field's text, or nothing after refusing another kind.
  const std::string* text_value(const BlockFields& block, const ObjectProperty& field, std::string_view takes,
                                std::string_view review = {}) {
    if (const auto* s = field.value.as<AstValue::String>()) return &s->value;
    wrong_kind(block, field, "a text", takes, review);
    return nullptr;
  }

  std::optional<std::int64_t> whole_value(const BlockFields& block, const ObjectProperty& field,
                                          std::string_view takes) {
    if (auto value = whole_number(field.value)) return value;
    wrong_kind(block, field, "a whole number", takes, {});
    return std::nullopt;
  }

  const AstValue::Boolean* boolean_value(const BlockFields& block, const ObjectProperty& field,
                                         std::string_view takes) {
    if (const auto* flag = field.value.as<AstValue::Boolean>()) return flag;
    wrong_kind(block, field, "true or false", takes, {});
    return nullptr;
  }

  // A value of the right kind that the build would not carry out as written.
  void refuse_value(const BlockFields& block, const ObjectProperty& field, std::string_view value,
                    std::string_view takes, std::string_view review) {
    refuse("SECURITY_VALUE_NOT_BUILT",
           fmt::format("{} setting '{}' is {} ({}), which the build cannot carry out{}: it takes {}",
                       title(block.block), field.key, value, place(field.position),
                       review.empty() ? std::string() : fmt::format(" ({})", review), takes),
           field.position);
  }

  void check_encryption(const SecurityEntry& entry) {
    if (written_key_ != nullptr && !manual_)
      refuse("MANUAL_KEY_NOT_BUILT",
             fmt::format("Encryption setting '{}' ({}) is a key written in the source, which no build takes (the "
                         "build makes its own key): remove it",
                         written_key_->key, place(written_key_->position)),
             written_key_->position);
    check_kdf_needs_password_mode(entry);
  }

  // Key derivation settings are read in password mode only. Written in a block whose mode is
  // another (or left out, which means keyfile), they tell of a password build the source
  // meant, and the build would write its key beside the data instead. A field at line 0 was
  // added from the defaults.
  void check_kdf_needs_password_mode(const SecurityEntry& entry) {
    const ObjectProperty* mode = nullptr;
    const ObjectProperty* kdf_field = nullptr;
    for (const ObjectProperty& field : entry.fields) {
      if (ascii_iequal(field.key, "mode")) mode = &field;
      if (field.position.line != 0 && kdf_field == nullptr &&
          (ascii_iequal(field.key, "kdf") || member(kKdfParameters, field.key) != nullptr))
        kdf_field = &field;
    }
    if (kdf_field == nullptr) return;
    std::string_view mode_text = "keyfile";
    if (mode != nullptr) {
      const auto* text = mode->value.as<AstValue::String>();
      // A mode that cannot be read is refused on its own.
      if (text == nullptr || member(kEncryptionModes, text->value) == nullptr) return;
      mode_text = text->value;
    }
    if (ascii_iequal(mode_text, "password")) {
      // The XOR cipher takes its key from a SHA-256 digest of the password: no derivation
      // runs, and its key file records none.
      if (const DLMModule* encryptor = last_encryptor(); cipher_run(encryptor) == DLMSubtype::Xor)
        refuse("KDF_WITHOUT_DERIVATION",
               fmt::format("Key derivation setting '{}' ({}) is not carried out by DEncryptor.xor in @DLM (line {}), "
                           "which takes its key from a SHA-256 digest of the password with no key derivation: "
                           "remove the setting, or choose DEncryptor.aes256 or another AEAD encryptor",
                           kdf_field->key, place(kdf_field->position), encryptor->position.line),
               kdf_field->position);
      else
        check_derivation(entry);
      return;
    }
    refuse("KDF_WITHOUT_PASSWORD_MODE",
           fmt::format("Key derivation setting '{}' ({}) is read in password mode only, and the mode here is '{}'{}: "
                       "write mode = \"password\", or remove the setting",
                       kdf_field->key, place(kdf_field->position), mode_text,
                       mode == nullptr || mode->position.line == 0 ? " (no mode is given)" : ""),
           kdf_field->position);
  }

  // The derivation a password build runs is held to the bounds the build and its reader keep
  // (work a loader can afford, and Argon2's own minimums). The file's build would stop before
  // writing anything, but a string or a merge builds nothing and would say nothing: refused
  // here, every load says the same. Each parameter is taken as written, else as the defaults
  // add it; one of another kind or past 32 bits is refused on its own.
  void check_derivation(const SecurityEntry& entry) {
    struct Parameter {
      std::string_view name;
      std::int64_t value;
      const ObjectProperty* written = nullptr;
    };
    std::array<Parameter, 3> parameters = {{{"kdf_memory", kArgon2DefaultMemoryKiB},
                                           {"kdf_iterations", kArgon2DefaultIterations},
                                           {"kdf_parallelism", kArgon2DefaultParallelism}}};
    for (const ObjectProperty& field : entry.fields)
      for (Parameter& parameter : parameters) {
        if (!ascii_iequal(field.key, parameter.name)) continue;
        const std::optional<std::int64_t> value = whole_number(field.value);
        if (!value || *value < 1 || *value > kLargestParameter) return;
        parameter.value = *value;
        parameter.written = field.position.line != 0 ? &field : nullptr;
      }
    const Status valid = check_argon2_parameters(static_cast<std::uint32_t>(parameters[0].value),
                                                 static_cast<std::uint32_t>(parameters[1].value),
                                                 static_cast<std::uint32_t>(parameters[2].value));
    if (valid) return;
    const ObjectProperty* at = nullptr;
    std::string values;
    for (const Parameter& parameter : parameters) {
      if (!values.empty()) values += ", ";
      if (parameter.written == nullptr) {
        values += fmt::format("{} = {}", parameter.name, parameter.value);
        continue;
      }
      values += fmt::format("{} = {} ({})", parameter.written->key, parameter.value,
                            place(parameter.written->position));
      if (at == nullptr) at = parameter.written;
    }
    if (at == nullptr) return;  // the defaults alone are within the bounds
    refuse("SECURITY_VALUE_NOT_BUILT",
           fmt::format("Key derivation settings {} are a derivation the build cannot carry out (Invalid Argon2 "
                       "parameters: {}): it takes {}",
                       values, valid.error(), derivation_bounds()),
           at->position);
  }

  // What the derivation the build runs takes, as the refusals of its settings say it.
  static std::string derivation_bounds() {
    return fmt::format("kdf_iterations from 1 to {}, kdf_parallelism from 1 to {}, kdf_memory from 8 x "
                       "kdf_parallelism to {} KiB, and kdf_memory x kdf_iterations at most {}",
                       kArgon2MaxIterations, kArgon2MaxParallelism, kArgon2MaxMemoryKiB, kArgon2MaxWorkKiB);
  }

  // The encryptor's key has one length: another one written here would be replaced by it
  // without a word (a 32-byte key asked of AES-128 would build a 16-byte one). A field at
  // line 0 was added from the defaults, which follow the cipher.
  void check_key_length(const ObjectProperty& field, std::int64_t written, const DLMModule* encryptor) {
    const std::optional<DLMSubtype> runs = cipher_run(encryptor);
    if (!runs || field.position.line == 0) return;
    const std::int64_t used = *runs == DLMSubtype::Aes128 ? 16 : 32;
    if (written == used) return;
    refuse("KEY_LENGTH_MISMATCH",
           fmt::format("Encryption setting 'key_length' is {} ({}) but DEncryptor.{} in @DLM (line {}) uses a "
                       "{}-byte key: write key_length = {}, or leave it out",
                       written, place(field.position), to_string(*runs), encryptor->position.line, used, used),
           field.position);
  }

  // The cipher `encryptor` runs (AES-256 without a subtype); nothing without an encryptor
  // or for a subtype no encryptor has, which the DLM analysis refuses.
  static std::optional<DLMSubtype> cipher_run(const DLMModule* encryptor) {
    if (encryptor == nullptr) return std::nullopt;
    const DLMSubtype subtype = encryptor->subtype.value_or(DLMSubtype::Aes256);
    for (const Cipher& c : kCiphers)
      if (c.encryptor == subtype) return subtype;
    return std::nullopt;
  }

  static std::size_t cipher_index(DLMSubtype subtype) {
    for (std::size_t i = 0; i < kCiphers.size(); ++i)
      if (kCiphers[i].encryptor == subtype) return i;
    return 0;
  }

  // The encryptor the build runs: the last DEncryptor of @DLM, as each replaces the one before.
  const DLMModule* last_encryptor() const {
    const DLMModule* found = nullptr;
    for (const DLMModule& module : dlm_->entries)
      if (module.module_type == DLMModuleType::DEncryptor) found = &module;
    return found;
  }

  const SecuritySection& security_;
  const DLMSection* dlm_;
  std::vector<SemanticDiagnostic> errors_;
  // Manual mode's key and IV, written in the source: the first met; and whether the mode is
  // manual (refused on its own).
  const ObjectProperty* written_key_ = nullptr;
  bool manual_ = false;
};

}  // namespace

std::vector<SemanticDiagnostic> security_refusals(const SecuritySection& security, const DLMSection* dlm) {
  return Refusals(security, dlm).run();
}

std::vector<StrayField> stray_security_fields(const SecuritySection& security) {
  std::vector<StrayField> out;
  for (const SecurityEntry& entry : security.entries) {
    const BlockFields* own = fields_of_block(entry.name);
    if (own == nullptr) continue;  // an unknown block is refused or warned about whole
    for (const ObjectProperty& field : entry.fields) {
      if (member(own->fields, field.key) != nullptr) continue;
      std::optional<std::string_view> home = home_of(field.key, *own);
      if (own->open && !home) continue;
      out.push_back(StrayField{&entry, &field, own->block, home});
    }
  }
  return out;
}

std::string stray_field_message(const StrayField& stray) {
  const std::string& name = stray.field->key;
  if (stray.home)
    return fmt::format("Setting '{}' ({}) belongs in security block '{}', not in '{}', where nothing reads it: move "
                       "it into the {} block",
                       name, place(stray.field->position), *stray.home, stray.block->name, *stray.home);
  const BlockFields* own = fields_of_block(stray.block_name);
  std::string advice = hint(name, own->fields);
  if (!closest_name(name, own->fields)) {
    // A slip of another block's field names that block.
    for (const BlockFields& b : kBlockFields) {
      if (&b == own) continue;
      if (auto closest = closest_name(name, b.fields)) {
        advice = fmt::format("did you mean '{}', a setting of block '{}'?", *closest, b.block);
        break;
      }
    }
  }
  return fmt::format("Unknown {} setting '{}' ({}): {}", stray.block_name, name, place(stray.field->position), advice);
}

}  // namespace zelk
