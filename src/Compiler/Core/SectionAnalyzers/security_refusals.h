// What in a SECURITY section the build cannot carry out as written, so that the load fails
// instead of building something weaker than the source asks for, or something other than
// the analysis reports. Only a source whose @DLM names a module builds anything; in any
// other the section is inert and the analysis only warns.
//
// Refused, each naming its place: a block or a field given twice (names compared without
// regard to ASCII case; the analysis and the build would read different ones); a block name
// that is not a known one ("encyption"); a field of a known block that is not one of that
// block's own (read by nobody, even where another block would read it); and, beside a build
// without an encryptor (a compressor alone writes its plain stream, an auditor alone only
// its log), every block but metadata. Every field of every block is held to its kind and
// to the values the build carries out (`check_value`): a mode, algorithm or key-derivation
// function that is not one of the known texts, or is not a text; manual mode and its key
// and IV (the build never takes a key from the source); a key length other than the
// encryptor's, or KDF parameters outside 1..4294967295, past the bounds of the derivation the
// build runs (those its reader keeps), in another mode than password, or beside the XOR
// cipher, which derives nothing; a derivation other than Argon2id, a
// checksum other than SHA-256, a tag other than the AEAD ciphers' 128 bits (and none for
// XOR), an HMAC other than "hmac-sha256" (and none for XOR), a key that is not generated, a backup count
// outside 0..10 or a backup naming other than "timestamp"; and an algorithm other than the
// cipher of the encryptor @DLM runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Compiler/AST/qel_script.h"
#include "Compiler/Core/SectionAnalyzers/semantic_types.h"

namespace zelk {

/// The errors (section "SECURITY") for `security`, in source order; `dlm` is the script's
/// DLM section, if any.
std::vector<SemanticDiagnostic> security_refusals(const SecuritySection& security, const DLMSection* dlm);

/// A field of a known SECURITY block that is not one of that block's own fields: nothing
/// reads it. `home` is the block whose field it is, where it is another block's.
struct StrayField {
  const SecurityEntry* block;
  const ObjectProperty* field;
  std::string_view block_name;  // the known name the block goes by
  std::optional<std::string_view> home;
};
/// Every stray field of `security`'s known blocks, in source order (the metadata block
/// holds notes of any name, and only another block's field is stray there).
std::vector<StrayField> stray_security_fields(const SecuritySection& security);
/// What is wrong with `stray` and what to write instead, with its place.
std::string stray_field_message(const StrayField& stray);

}  // namespace zelk
