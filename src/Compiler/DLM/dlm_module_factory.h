// Building modules by name: from a DLM section entry (forward pipeline) and from the
// algorithm text a key file stores (reverse pipeline).
//
//   DCompressor + Gzip or no subtype -> gzip, Bzip2 -> bzip2, Lzma -> lzma
//   DAuditor + Diy or no subtype -> DIY auditor, Enhanced -> Enhanced auditor
//   DEncryptor + Xor -> XOR, Aes128 -> AES-128-GCM, Aes256 or no subtype -> AES-256-GCM,
//                Chacha20 -> ChaCha20-Poly1305
//   key file "gzip" | "bzip2" | "lzma"; "xor" | "aes128"/"aes128-gcm" | "aes256"/"aes256-gcm"
//            | "chacha20"/"chacha20-poly1305", compared whole after ASCII lower-casing
//
// Any other subtype or text fails before a module is built. Building itself cannot fail.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Common/result.h"
#include "Compiler/DLM/dlm_modules.h"

namespace zelk {

/// The compressor of a DCompressor entry, or "Unknown compressor subtype: {}" (the
/// subtype's variant name, such as "Aes256").
Result<std::unique_ptr<DCompressor>> make_compressor(std::optional<DLMSubtype> subtype);

/// The encryptor of a DEncryptor entry, holding `security` (the script's SECURITY section),
/// or "Unknown encryptor subtype: {}".
Result<std::unique_ptr<DEncryptor>> make_encryptor(std::optional<DLMSubtype> subtype,
                                                   std::optional<SecuritySection> security);

/// The auditor of a DAuditor entry for the source at `source_path` whose outputs go to
/// `output_dir`; the Enhanced auditor keeps a copy of `script`. Error: "Unknown auditor
/// subtype: {}".
Result<std::unique_ptr<DAuditor>> make_auditor(std::optional<DLMSubtype> subtype, std::string source_path,
                                               std::string output_dir, const QelScript& script);

/// The compressor a key file names, or "Unknown compression algorithm in key file: '{}'"
/// (the text as stored).
Result<std::unique_ptr<DCompressor>> compressor_from_key_file(std::string_view algorithm);

/// The encryptor a key file names (without a SECURITY section), or "Unknown encryption
/// algorithm in key file: '{}'".
Result<std::unique_ptr<DEncryptor>> encryptor_from_key_file(std::string_view algorithm);

}  // namespace zelk
