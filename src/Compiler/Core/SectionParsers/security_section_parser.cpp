/*
 * Turns blocks of the form `name -> { key = value, ... }` into entries with typed field values.
 * `parse` hands `parse_block` to the base's guarded loop; `parse_block` reads the name, arrow and
 * '{', lets `parse_fields` collect the fields, then takes the '}' itself. In these methods false
 * gives up the whole parse, while true goes on, even after a reported error. The field loop ticks
 * the same counters as the main loop, so one iteration cap covers both.
 */
#include "Compiler/Core/SectionParsers/security_section_parser.h"

#include <fmt/format.h>

#include "Common/utf8.h"

namespace zelk {
namespace {

constexpr std::size_t kInitialCapacity = 4;

/// The field value of a token, or nothing for a kind a SECURITY field cannot hold.
std::optional<AstValue> field_value(const Token& t) {
  const Position p = t.position();
  const TokenType& v = t.token_type;
  switch (t.kind()) {
    case TokenKind::Keyword:
      if (v.text() == "null") return AstValue(AstValue::Null{p});
      return std::nullopt;
    case TokenKind::Identifier:
      // Matches in any letter case but is stored in lower case, as a string. Any other bare word
      // is no value here: text has to be quoted.
      if (ascii_iequal(v.text(), "auto")) return AstValue(AstValue::String{"auto", p});
      return std::nullopt;
    case TokenKind::Integer: return AstValue(AstValue::Integer{v.as_int(), p});
    case TokenKind::Long: return AstValue(AstValue::Long{v.as_long(), p});
    case TokenKind::Float: return AstValue(AstValue::Float{v.as_float(), p});
    case TokenKind::Double: return AstValue(AstValue::Double{v.as_double(), p});
    case TokenKind::String:
    case TokenKind::StringSingle: return AstValue(AstValue::String{std::string(v.text()), p});
    case TokenKind::Bool: return AstValue(AstValue::Boolean{v.as_bool(), p});
    case TokenKind::HexColor: return AstValue(AstValue::HexColor{std::string(v.text()), p});
    default: return std::nullopt;
  }
}

}  // namespace

SecuritySectionParser::SecuritySectionParser(std::span<const Token> tokens, const ErrorManagerSettings& settings)
    : SecuritySectionParser(tokens, settings, ERROR_MANAGER()) {}

SecuritySectionParser::SecuritySectionParser(std::span<const Token> tokens, const ErrorManagerSettings& settings,
                                             SharedErrorManager error_manager)
    : SectionParserBase("SECURITY", tokens, settings, std::move(error_manager)) {}

std::optional<SecuritySection> SecuritySectionParser::parse() {
  return run<SecuritySection>(kInitialCapacity, "SECURITY section done: {} entries, errors: {}", false,
                              [this](std::vector<SecurityEntry>& out) { return parse_block(out); });
}

// In Recover mode the stop token is not consumed. A ')' ends the main loop; a '}' cannot be a
// block key, so the progress guard in `tick` is what finally steps over it.
bool SecuritySectionParser::block_recovery() {
  return after_error([this] {
    const Token& t = peek();
    return t.token_type.is_symbol(')') || t.token_type.is_symbol('}');
  });
}

// A ',' is left at the cursor in Recover mode, for the next turn of the field loop to take as the
// separator.
bool SecuritySectionParser::field_recovery() {
  return after_error([this] {
    const Token& t = peek();
    return t.token_type.is_symbol(',') || t.token_type.is_symbol('}');
  });
}

bool SecuritySectionParser::parse_block(std::vector<SecurityEntry>& entries) {
  // A comma takes a call of its own, so commas between blocks are optional and may repeat.
  if (peek().token_type.is_symbol(',')) {
    advance();
    return true;
  }
  SecurityEntry entry;
  entry.position = peek().position();
  auto key = expect_identifier("Expected security block key (encryption, validation, keystore, override, metadata)");
  if (!key) return block_recovery();
  entry.name = std::move(*key);

  if (peek().kind() == TokenKind::SwitchCase) {
    advance();
  } else {
    report_at(ParserErrorKind::MissingToken,
              fmt::format("Expected '->' after security block key '{}', found {}", entry.name, peek().token_type.lexeme()),
              peek());
    bool found = false;
    if (recover()) {
      // The arrow is a token kind, not a symbol, so `recover_to_symbol` cannot find it. The cursor
      // stays put until the arrow is seen; at k = 1 it then advances twice, to just past the
      // arrow.
      for (std::size_t k = 0; k < kSymbolLookahead && peek(k).kind() != TokenKind::EndOfFile; ++k) {
        if (peek(k).kind() == TokenKind::SwitchCase) {
          for (std::size_t s = 0; s <= k; ++s) advance();
          found = true;
          break;
        }
      }
    }
    if (!found) return block_recovery();
  }

  if (peek().token_type.is_symbol('{')) {
    advance();
  } else {
    report_at(ParserErrorKind::MissingToken, fmt::format("Expected '{{' in security entry '{}'", entry.name), peek());
    if (!recover_to_symbol('{')) return block_recovery();
  }

  entry.fields.reserve(kInitialCapacity);
  if (!parse_fields(entry)) return false;

  if (peek().token_type.is_symbol('}')) {
    advance();
  } else {
    report_at(ParserErrorKind::MissingToken, fmt::format("Expected '}}' to close security block '{}'", entry.name),
              peek());
    // In the other modes the entry is still stored, with the fields read so far.
    if (halt()) return false;
  }
  // Tested here as well as in `log_debug`, so that the message is not even formatted when debug
  // output is off.
  if (debug()) log_debug(fmt::format("SECURITY: parsed entry '{}'", entry.name));
  entries.push_back(std::move(entry));
  return true;
}

bool SecuritySectionParser::parse_fields(SecurityEntry& entry) {
  bool first = true;
  // EndOfFile ends the loop too; the caller then reports the missing '}'.
  while (!peek().token_type.is_symbol('}') && !at_end()) {
    const Step step = tick();
    if (step == Step::Leave) return !halt();
    if (step == Step::Skip) continue;

    if (!first) {
      const Token& sep = peek();
      if (sep.token_type.is_symbol(',')) {
        advance();
        if (peek().token_type.is_symbol('}')) break;  // a trailing comma
      } else {
        report_at(ParserErrorKind::MissingToken,
                  fmt::format("Expected ',' between fields in security block '{}', found {}", entry.name,
                              sep.token_type.lexeme()),
                  sep);
        if (halt()) return false;
        // A word can be the next key with its comma left out: outside Halt mode `a = 1 b = 2`
        // gives one report and both fields. Another token cannot start a field, so recovery skips
        // ahead.
        if (sep.kind() != TokenKind::Identifier && sep.kind() != TokenKind::Keyword) {
          if (!field_recovery()) return false;
          continue;
        }
      }
    }
    // Cleared before the key is read: if the first field fails, the ',' where recovery stops must
    // still count as a separator.
    first = false;

    ObjectProperty field{.key = {}, .value = AstValue(AstValue::Null{}), .position = peek().position()};
    auto name = expect_identifier("Expected field key identifier in security block");
    if (!name) {
      if (!field_recovery()) return false;
      continue;
    }
    field.key = std::move(*name);
    if (peek().token_type.is_symbol('=')) {
      advance();
    } else {
      report_at(ParserErrorKind::MissingToken, fmt::format("Expected '=' after field key '{}'", field.key), peek());
      // On success the cursor is just past the '=', as on the normal path. Otherwise the field is
      // dropped, its key included.
      if (!recover_to_symbol('=')) {
        if (!field_recovery()) return false;
        continue;
      }
    }
    const Token& value_token = peek();
    if (auto value = field_value(value_token)) {
      field.value = std::move(*value);
      advance();
    } else {
      report_at(ParserErrorKind::UnexpectedToken,
                fmt::format("Expected value for field '{}', found {}", field.key, value_token.token_type.lexeme()),
                value_token);
      if (halt()) return false;
      // The field is kept with an Error value, and the token that was no value is not consumed. In
      // `a = , b = 2` the ',' therefore still separates, and `b` is read normally.
      field.value = AstValue(AstValue::Error{fmt::format("Missing value for key '{}'", field.key), value_token.position()});
    }
    if (debug()) log_debug(fmt::format("  SECURITY field: {}", field.key));
    entry.fields.push_back(std::move(field));
  }
  return true;
}

}  // namespace zelk
