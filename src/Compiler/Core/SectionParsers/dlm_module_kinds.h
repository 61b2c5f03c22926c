// The kinds of data lifecycle modules a DLM section names.
//
// ParseError marks a name the DLM section parser did not recognise; such a module stays in
// the list so that semantic analysis can report it.
#pragma once

#include <cstdint>
#include <string_view>

namespace zelk {

enum class DLMModuleType : std::uint8_t { DCompressor, DAuditor, DEncryptor, ParseError };

enum class DLMSubtype : std::uint8_t { Gzip, Bzip2, Lzma, Diy, Enhanced, Xor, Aes128, Aes256, Chacha20, ParseError };

/// "DCompressor", "DAuditor", "DEncryptor", "ParseError".
constexpr std::string_view to_string(DLMModuleType type) {
  switch (type) {
    case DLMModuleType::DCompressor: return "DCompressor";
    case DLMModuleType::DAuditor: return "DAuditor";
    case DLMModuleType::DEncryptor: return "DEncryptor";
    case DLMModuleType::ParseError: return "ParseError";
  }
  return "ParseError";
}

/// The source spelling: "gzip", "bzip2", ..., "chacha20"; "ParseError" for an unknown name.
constexpr std::string_view to_string(DLMSubtype subtype) {
  switch (subtype) {
    case DLMSubtype::Gzip: return "gzip";
    case DLMSubtype::Bzip2: return "bzip2";
    case DLMSubtype::Lzma: return "lzma";
    case DLMSubtype::Diy: return "diy";
    case DLMSubtype::Enhanced: return "enhanced";
    case DLMSubtype::Xor: return "xor";
    case DLMSubtype::Aes128: return "aes128";
    case DLMSubtype::Aes256: return "aes256";
    case DLMSubtype::Chacha20: return "chacha20";
    case DLMSubtype::ParseError: return "ParseError";
  }
  return "ParseError";
}

/// The capitalised variant name: "Gzip", "Aes128", ..., "ParseError"; what messages and
/// debug dumps show.
constexpr std::string_view dlm_subtype_variant_name(DLMSubtype subtype) {
  switch (subtype) {
    case DLMSubtype::Gzip: return "Gzip";
    case DLMSubtype::Bzip2: return "Bzip2";
    case DLMSubtype::Lzma: return "Lzma";
    case DLMSubtype::Diy: return "Diy";
    case DLMSubtype::Enhanced: return "Enhanced";
    case DLMSubtype::Xor: return "Xor";
    case DLMSubtype::Aes128: return "Aes128";
    case DLMSubtype::Aes256: return "Aes256";
    case DLMSubtype::Chacha20: return "Chacha20";
    case DLMSubtype::ParseError: return "ParseError";
  }
  return "ParseError";
}

}  // namespace zelk
