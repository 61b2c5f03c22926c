// Completing the SECURITY section of a script that encrypts.
//
// When the DLM section names a DEncryptor, the script needs encryption, validation and
// keystore settings. `ensure_security_section` generates a whole default section when there
// is none, or adds the entries and fields a present section lacks, with defaults that follow
// the encryptor's algorithm. It never removes or changes a value the author wrote, so a
// completed section passes a later call unchanged (only the log lines repeat).
//
// Nothing here fails; every addition is logged at Info on the process-wide ErrorManager with
// the prefix "[SecurityUtilities] ". Pure functions otherwise; safe to call from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Compiler/AST/qel_script.h"

namespace zelk {

struct SecurityUtilities {
  /// The section completed for the first DEncryptor of `dlm`. Without an encryptor the given
  /// section comes back unchanged (none stays none). Takes `security` over.
  static std::optional<SecuritySection> ensure_security_section(std::optional<SecuritySection> security,
                                                                const DLMSection* dlm);

  /// The algorithm text the defaults follow: "xor", "aes128-gcm", "chacha20-poly1305", or
  /// "aes256-gcm" (Aes256, no subtype, anything else).
  static std::string_view algorithm_for(const DLMModule& encryptor);

  /// encryption {mode "keyfile", algorithm, key_length 16 for AES-128 else 32}.
  static SecurityEntry default_encryption_entry(std::string_view algorithm);
  /// validation {checksum_algorithm "sha256", auth_tag_length 128, hmac_algorithm "hmac-sha256"}.
  static SecurityEntry default_validation_entry();
  /// keystore {auto_generate true, backup_count 3, backup_naming "timestamp"}.
  static SecurityEntry default_keystore_entry();
};

}  // namespace zelk
