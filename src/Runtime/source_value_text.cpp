/*
 * Lexes the candidate text as DATA with throwaway diagnostics, then makes one pass over the
 * tokens, tracking bracket depth to decide whether the text could spill out of its entry.
 */
#include "Runtime/source_value_text.h"

#include <cstddef>

#include "Compiler/Core/Tokenizer/lexer.h"

namespace zelk {

bool is_single_value_text(std::string_view text) {
  // Checked on the raw text, so a line break inside brackets or quotes is refused too.
  if (text.find_first_of("\r\n") != std::string_view::npos) return false;
  auto errors = ErrorManager::new_shared();
  ErrorManagerSettings settings;
  settings.error_handling = ErrorHandlingMode::Continue;
  errors->configure(settings);
  errors->set_log_sink([](std::string_view) {});
  Lexer lexer(text, errors->settings(), errors);
  lexer.set_current_section(SectionKind::Data);
  TokenizeResult result = std::move(lexer).tokenize();
  if (errors->has_errors()) return false;
  std::size_t depth = 0;
  std::size_t values = 0;
  for (const Token& token : result.tokens) {
    const TokenType& t = token.token_type;
    switch (t.kind()) {
      case TokenKind::EndOfFile: break;
      // These kinds are refused at any depth, even inside brackets.
      case TokenKind::Comment:
      case TokenKind::Error:
      case TokenKind::DoubleColon:
      case TokenKind::Arrow:
      case TokenKind::SectionConfig:
      case TokenKind::SectionImports:
      case TokenKind::SectionDLM:
      case TokenKind::SectionEnums:
      case TokenKind::SectionQuickFuncs:
      case TokenKind::SectionData:
      case TokenKind::SectionSecurity:
        return false;
      case TokenKind::Symbol:
        if (t.is_symbol('(') || t.is_symbol('[') || t.is_symbol('{')) {
          ++depth;
        } else if (t.is_symbol(')') || t.is_symbol(']') || t.is_symbol('}')) {
          // Without this, "1][2" would wrap the unsigned depth and still end at zero.
          if (depth == 0) return false;
          // "1, 2" fails at depth 0, while the comma in "[1, 2]" is met at depth 1 and passes.
          --depth;
        } else if (depth == 0 && (t.is_symbol(',') || t.is_symbol('=') || t.is_symbol(':'))) {
          return false;
        }
        ++values;
        break;
      default:
        ++values;
        break;
    }
  }
  // Empty text leaves values at 0, and "[1" leaves depth at 1; both are refused.
  return values > 0 && depth == 0;
}

}  // namespace zelk
