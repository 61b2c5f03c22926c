/*
 * Turns a subtype or a stored algorithm name into a newly built module behind its interface. The
 * key file functions lower-case the name, translate it to a subtype and hand that to
 * make_compressor or make_encryptor, so both pipeline directions construct these modules in one
 * place. Nothing is shared between calls: each success gives the caller a module of its own, and
 * an unsuitable subtype or unknown name comes back as an error text.
 */
#include "Compiler/DLM/dlm_module_factory.h"

#include <fmt/format.h>

#include <string>

#include "Common/utf8.h"
#include "Compiler/Core/SectionAnalyzers/dlm_section_analyzer.h"
#include "Compiler/DLM/Auditor/diy_auditor.h"
#include "Compiler/DLM/Auditor/enhanced_auditor.h"
#include "Compiler/DLM/Compressor/bzip2_compressor.h"
#include "Compiler/DLM/Compressor/gzip_compressor.h"
#include "Compiler/DLM/Compressor/lzma_compressor.h"
#include "Compiler/DLM/Encryptor/aead_encryptor.h"
#include "Compiler/DLM/Encryptor/xor_encryptor.h"

namespace zelk {

namespace {

}  // namespace

// A missing subtype is replaced before the switch, so the default branch is reached only when
// subtype holds a value, which is what makes reading *subtype there valid. The auditor and
// encryptor switches rely on the same thing.
Result<std::unique_ptr<DCompressor>> make_compressor(std::optional<DLMSubtype> subtype) {
  switch (subtype.value_or(DLMSubtype::Gzip)) {
    case DLMSubtype::Gzip: return std::unique_ptr<DCompressor>(std::make_unique<GzipCompressor>());
    case DLMSubtype::Bzip2: return std::unique_ptr<DCompressor>(std::make_unique<Bzip2Compressor>());
    case DLMSubtype::Lzma: return std::unique_ptr<DCompressor>(std::make_unique<LzmaCompressor>());
    default: return Err(fmt::format("Unknown compressor subtype: {}", dlm_subtype_variant_name(*subtype)));
  }
}

// The paths are moved into the auditor while the script is only borrowed; the Enhanced auditor
// gets a clone of it as it stands at this call.
Result<std::unique_ptr<DAuditor>> make_auditor(std::optional<DLMSubtype> subtype, std::string source_path,
                                               std::string output_dir, const QelScript& script) {
  switch (subtype.value_or(DLMSubtype::Diy)) {
    case DLMSubtype::Diy:
      return std::unique_ptr<DAuditor>(std::make_unique<DiyAuditor>(std::move(source_path), std::move(output_dir)));
    case DLMSubtype::Enhanced:
      return std::unique_ptr<DAuditor>(
          std::make_unique<EnhancedAuditor>(std::move(source_path), std::move(output_dir), script.clone()));
    default: return Err(fmt::format("Unknown auditor subtype: {}", dlm_subtype_variant_name(*subtype)));
  }
}

Result<std::unique_ptr<DEncryptor>> make_encryptor(std::optional<DLMSubtype> subtype,
                                                   std::optional<SecuritySection> security) {
  switch (subtype.value_or(DLMSubtype::Aes256)) {
    case DLMSubtype::Xor: return std::unique_ptr<DEncryptor>(std::make_unique<XorEncryptor>(std::move(security)));
    case DLMSubtype::Aes128: return std::unique_ptr<DEncryptor>(std::make_unique<Aes128Encryptor>(std::move(security)));
    case DLMSubtype::Aes256: return std::unique_ptr<DEncryptor>(std::make_unique<Aes256Encryptor>(std::move(security)));
    case DLMSubtype::Chacha20:
      return std::unique_ptr<DEncryptor>(std::make_unique<ChaCha20Encryptor>(std::move(security)));
    default: return Err(fmt::format("Unknown encryptor subtype: {}", dlm_subtype_variant_name(*subtype)));
  }
}

Result<std::unique_ptr<DCompressor>> compressor_from_key_file(std::string_view algorithm) {
  const std::string name = ascii_lowered(algorithm);
  if (name == "gzip") return make_compressor(DLMSubtype::Gzip);
  if (name == "bzip2") return make_compressor(DLMSubtype::Bzip2);
  if (name == "lzma") return make_compressor(DLMSubtype::Lzma);
  return Err(fmt::format("Unknown compression algorithm in key file: '{}'", algorithm));
}

// Each accepted spelling sets the subtype and any other text returns at once, so make_encryptor is
// not reached with an empty subtype and its AES-256 default cannot stand in for an unknown name.
// For example, "AES128-GCM" is lowered to "aes128-gcm" and gives Aes128.
Result<std::unique_ptr<DEncryptor>> encryptor_from_key_file(std::string_view algorithm) {
  const std::string name = ascii_lowered(algorithm);
  std::optional<DLMSubtype> subtype;
  if (name == "xor") subtype = DLMSubtype::Xor;
  else if (name == "aes128" || name == "aes128-gcm") subtype = DLMSubtype::Aes128;
  else if (name == "aes256" || name == "aes256-gcm") subtype = DLMSubtype::Aes256;
  else if (name == "chacha20" || name == "chacha20-poly1305") subtype = DLMSubtype::Chacha20;
  else return Err(fmt::format("Unknown encryption algorithm in key file: '{}'", algorithm));
  // The encryptor has no key yet at this point; DLMReverseExecutor passes it the key file's
  // entries through initialize.
  return make_encryptor(subtype, std::nullopt);
}

}  // namespace zelk
