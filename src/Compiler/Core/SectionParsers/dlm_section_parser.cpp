/*
 * Turns the tokens of a DLM section into a list of modules, each a type name with an optional
 * subtype after a dot. parse() hands parse_module to the shared run loop, and each call reads one
 * module and then its separator. Names go through two lookups that answer ParseError instead of
 * failing, so an unknown name costs no syntax error here.
 */
#include "Compiler/Core/SectionParsers/dlm_section_parser.h"

#include <fmt/format.h>

#include <algorithm>

namespace zelk {
namespace {

DLMModuleType module_type_from(std::string_view name) {
  if (name == "DCompressor") return DLMModuleType::DCompressor;
  if (name == "DAuditor") return DLMModuleType::DAuditor;
  if (name == "DEncryptor") return DLMModuleType::DEncryptor;
  return DLMModuleType::ParseError;
}

// Compares with the exact source spelling from to_string, so `Gzip` or `AES256` gives ParseError.
// A new subtype must also be added to this list, or its name is never matched.
DLMSubtype subtype_from(std::string_view name) {
  for (auto s : {DLMSubtype::Gzip, DLMSubtype::Bzip2, DLMSubtype::Lzma, DLMSubtype::Diy, DLMSubtype::Enhanced,
                 DLMSubtype::Xor, DLMSubtype::Aes128, DLMSubtype::Aes256, DLMSubtype::Chacha20})
    if (name == to_string(s)) return s;
  return DLMSubtype::ParseError;
}

}  // namespace

DLMSectionParser::DLMSectionParser(std::span<const Token> tokens, const ErrorManagerSettings& settings)
    : DLMSectionParser(tokens, settings, ERROR_MANAGER()) {}

DLMSectionParser::DLMSectionParser(std::span<const Token> tokens, const ErrorManagerSettings& settings,
                                   SharedErrorManager error_manager)
    : SectionParserBase("DLM", tokens, settings, std::move(error_manager)) {}

std::optional<DLMSection> DLMSectionParser::parse() {
  return run<DLMSection>(std::max<std::size_t>(token_count() / 10, 2), "DLM section done: {} modules, errors: {}",
                         false, [this](std::vector<DLMModule>& modules) { return parse_module(modules); });
}

bool DLMSectionParser::parse_module(std::vector<DLMModule>& modules) {
  auto stop = [this] {
    const Token& t = peek();
    return t.token_type.is_symbol(')') || t.token_type.is_symbol(',') || t.kind() == TokenKind::Keyword ||
           t.kind() == TokenKind::Identifier;
  };
  // Taken before expect_identifier moves on, so the module points at its type name and not at the
  // dot or subtype.
  const Position position = peek().position();
  if (auto name = expect_identifier("Expected DLM module type (DCompressor, DAuditor, DEncryptor)")) {
    DLMModule module;
    module.module_type = module_type_from(*name);
    module.position = position;
    if (module.module_type == DLMModuleType::ParseError) module.written = std::string(*name);
    if (peek().token_type.is_symbol('.')) {
      advance();
      if (auto sub = expect_identifier("Expected DLM module subtype after '.'")) {
        module.subtype = subtype_from(*sub);
        // The text as written is kept when either half is unknown: `DCompressor.zip` stores
        // "DCompressor.zip", since the enum value alone could not tell a later message what stood
        // there.
        if (module.module_type == DLMModuleType::ParseError || *module.subtype == DLMSubtype::ParseError)
          module.written = fmt::format("{}.{}", *name, *sub);
      } else if (halt()) {
        return false;
      }
    }
    if (debug()) log_debug(fmt::format("DLM: parsed module '{}'", module.to_string()));
    modules.push_back(module);
  } else if (!after_error(stop)) {
    return false;
  }

  // Separator. Modules may follow each other without a comma.
  const Token& t = peek();
  if (t.token_type.is_symbol(',')) {
    advance();
    return true;
  }
  // Nothing is consumed here: a name is left for the next call to read as its own module.
  if (t.token_type.is_symbol(')') || t.kind() == TokenKind::Keyword || t.kind() == TokenKind::Identifier ||
      t.kind() == TokenKind::EndOfFile)
    return true;
  report_at(ParserErrorKind::UnexpectedToken,
            fmt::format("Expected ',' or ')' after DLM module, found {}", t.token_type.lexeme()), t);
  return after_error(stop);
}

}  // namespace zelk
