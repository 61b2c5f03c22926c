#include "Compiler/Core/SectionParsers/enums_section_parser.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "Compiler/Core/SectionAnalyzers/reserved_words.h"

namespace zelk {
namespace {

constexpr std::size_t kInitialFieldCapacity = 4;

std::string fill_every(std::string_view pattern, std::string_view word) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}') {
      out += word;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

}  // namespace

EnumsSectionParser::EnumsSectionParser(std::span<const Token> tokens, const ErrorManagerSettings& settings)
    : EnumsSectionParser(tokens, settings, ERROR_MANAGER()) {}

EnumsSectionParser::EnumsSectionParser(std::span<const Token> tokens, const ErrorManagerSettings& settings,
                                       SharedErrorManager error_manager)
    : SectionParserBase("ENUMS", tokens, settings, std::move(error_manager)) {}

std::optional<EnumsSection> EnumsSectionParser::parse() {
  return run<EnumsSection>(std::max<std::size_t>(token_count() / 20, 2),
                           "ENUMS section done: {} declarations, errors: {}", true,
                           [this](std::vector<EnumDeclaration>& out) { return parse_declaration(out); });
}

std::optional<std::string> EnumsSectionParser::read_name(std::string_view wrong_token, std::string_view reserved) {
  const Token& t = peek();
  if (t.kind() == TokenKind::Identifier) {
    std::string name(t.token_type.text());
    advance();
    return name;
  }
  if (t.kind() == TokenKind::Keyword) {
    const std::string_view word = t.token_type.text();
    if (!is_reserved_in_section(word, "ENUMS")) {
      std::string name(word);
      advance();
      return name;
    }
    report_at(ParserErrorKind::UnexpectedToken, fill_every(reserved, word), t);
    return std::nullopt;
  }
  report_at(ParserErrorKind::UnexpectedToken, std::string(wrong_token), t);
  return std::nullopt;
}

bool EnumsSectionParser::body_recovery() {
  return after_error([this] {
    const Token& t = peek();
    return (t.kind() == TokenKind::Identifier && peek(1).token_type.is_symbol('{')) || t.token_type.is_symbol(')') ||
           t.token_type.is_symbol('}');
  });
}

bool EnumsSectionParser::parse_declaration(std::vector<EnumDeclaration>& declarations) {
  if (const Token& t = peek(); t.token_type.is_symbol(',')) {
    report_at(ParserErrorKind::SectionSyntaxError, "Commas are not allowed between enum declarations", t);
    advance();
    return true;
  }
  EnumDeclaration decl;
  decl.position = peek().position();
  auto name = read_name("Expected enum name identifier", "Cannot use reserved keyword '{}' as enum name");
  if (!name) return body_recovery();
  decl.name = std::move(*name);

  if (peek().token_type.is_symbol('{')) {
    advance();
  } else {
    report_at(ParserErrorKind::MissingToken, fmt::format("Expected '{{' after enum name '{}'", decl.name), peek());
    if (!recover_to_symbol('{')) return body_recovery();
  }
  // A small start, grown as needed: room for half the remaining tokens per declaration
  // would make the memory of a section quadratic in its number of declarations.
  decl.fields.reserve(kInitialFieldCapacity);

  // After '{' or a comma any token is read as a field; after a field a separator must come.
  bool expecting_field = true;
  // Outside Halt a field that fails is dropped, and keeps its place in the numbering: the
  // value the next field without one takes, and whether a failed field came since the last
  // one kept (the next kept field then takes its number as a written value, so that neither
  // the analysis nor the store can number it lower than the source does).
  std::int64_t next_value = 0;
  bool renumber = false;
  auto at_field_end = [this] {
    const Token& t = peek();
    return at_end() || t.token_type.is_symbol(',') || t.token_type.is_symbol('}') ||
           (t.kind() == TokenKind::Identifier && peek(1).token_type.is_symbol('{'));
  };
  auto drop_failed_field = [&] {
    while (!at_field_end()) advance();
    ++next_value;
    renumber = true;
  };
  while (!peek().token_type.is_symbol('}') && !at_end()) {
    const Step step = tick();
    if (step == Step::Leave) {
      if (halt()) return false;
      break;
    }
    if (step == Step::Skip) continue;

    if (expecting_field && peek().token_type.is_symbol(',')) {
      // A comma with no field before it (`Red, , Blue`) holds no place of its own.
      report_at(ParserErrorKind::UnexpectedToken, "Expected enum field name identifier", peek());
      if (halt()) return false;
      advance();
      continue;
    }
    const Position field_position = peek().position();
    auto field_name = read_name("Expected enum field name identifier", "Cannot use reserved keyword '{}' as field name");
    if (field_name) {
      EnumField field;
      field.position = field_position;
      field.name = std::move(*field_name);
      bool failed = false;
      if (peek().token_type.is_symbol('=')) {
        advance();
        if (peek().kind() == TokenKind::Integer) {
          field.value = peek().token_type.as_int();
          advance();
        } else {
          report_at(ParserErrorKind::UnexpectedToken,
                    fmt::format("Expected integer value after '=' in field '{}'", field.name), peek());
          if (halt()) return false;
          failed = true;
        }
      }
      if (failed) {
        decl.dropped.push_back(std::move(field));
        drop_failed_field();
      } else {
        if (renumber && !field.value && next_value <= std::numeric_limits<std::int32_t>::max())
          field.value = static_cast<std::int32_t>(next_value);
        renumber = false;
        next_value = (field.value ? *field.value : next_value) + 1;
        if (debug())
          log_debug(fmt::format("  field: {}{}", field.name,
                                field.value ? fmt::format(" = {}", *field.value) : std::string()));
        decl.fields.push_back(std::move(field));
      }
      expecting_field = false;
    } else {
      if (halt()) return false;
      drop_failed_field();
      expecting_field = false;
    }

    // Separator.
    const Token& t = peek();
    if (t.token_type.is_symbol(',')) {
      advance();
      expecting_field = true;
      continue;
    }
    if (t.token_type.is_symbol('}') || t.kind() == TokenKind::EndOfFile || expecting_field) continue;
    if (t.kind() == TokenKind::Identifier && peek(1).token_type.is_symbol('{')) {
      report_at(ParserErrorKind::MissingToken,
                fmt::format("Missing '}}' to close enum '{}' — found start of next enum", decl.name), t);
      break;
    }
    report_at(ParserErrorKind::UnexpectedToken,
              fmt::format("Expected ',' or '}}' after field in '{}', found {}", decl.name, t.token_type.lexeme()), t);
    if (halt()) return false;
    if (t.kind() == TokenKind::Identifier || t.kind() == TokenKind::Keyword) {
      // A comma left out (`Red Green`): the name is the next field, in its place.
      expecting_field = true;
      continue;
    }
    // A stray token after a field (`Gr$een`): that field failed; it goes with the rest of it,
    // its place still counted.
    if (!decl.fields.empty() && !renumber) {
      decl.dropped.push_back(std::move(decl.fields.back()));
      decl.fields.pop_back();
      renumber = true;
    }
    while (!at_field_end()) advance();
    if (peek().token_type.is_symbol(',')) {
      advance();
      expecting_field = true;
    }
  }

  if (peek().token_type.is_symbol('}')) {
    advance();
  } else {
    report_at(ParserErrorKind::MissingToken, fmt::format("Expected '}}' to close enum '{}'", decl.name), peek());
    if (halt()) return false;
  }
  if (debug()) log_debug(fmt::format("ENUMS: parsed '{}' with {} fields", decl.name, decl.fields.size()));
  declarations.push_back(std::move(decl));
  return true;
}

}  // namespace zelk
