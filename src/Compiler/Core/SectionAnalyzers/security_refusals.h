// What in a SECURITY section the build cannot carry out as written, so that the load fails
// instead of building something weaker than the source asks for, or something other than
// the analysis reports. Only a source whose @DLM names a module builds anything; in any
// other the section is inert and the analysis only warns.
//
// Refused, each naming its place: a block or a field given twice (names compared without
// regard to ASCII case; the analysis and the build would read different ones); a block name
// that is a slip of a known one ("encyption"); a field of the encryption block that is not
// one of its settings; a mode, algorithm or key-derivation function that is not one of the
// known texts, or is not a text; a key length or KDF parameter that is not a whole number,
// or a KDF parameter outside 1..4294967295; an algorithm other than the cipher of the
// encryptor @DLM runs; more than one encryptor in @DLM; and an encryption block in a source
// whose @DLM names no encryptor.
#pragma once

#include <vector>

#include "Compiler/AST/qel_script.h"
#include "Compiler/Core/SectionAnalyzers/semantic_types.h"

namespace zelk {

/// The errors (section "SECURITY") for `security`, in source order; `dlm` is the script's
/// DLM section, if any.
std::vector<SemanticDiagnostic> security_refusals(const SecuritySection& security, const DLMSection* dlm);

}  // namespace zelk
