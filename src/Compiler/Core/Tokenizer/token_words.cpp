#include "Compiler/Core/Tokenizer/token_words.h"

#include <array>

#include <fmt/format.h>

#include "Common/zelk_string_literal.h"

namespace zelk {

namespace {

using Kind = LikelyMeaning::Kind;

const Token* at(std::span<const Token> tokens, std::size_t i) { return i < tokens.size() ? &tokens[i] : nullptr; }

bool is_name(const Token& t) { return t.kind() == TokenKind::Identifier || t.kind() == TokenKind::Keyword; }

bool is_number(const Token& t) {
  switch (t.kind()) {
    case TokenKind::Integer:
    case TokenKind::Long:
    case TokenKind::Float:
    case TokenKind::Double:
    case TokenKind::ScientificNotation: return true;
    default: return false;
  }
}

/// The first token of its line: nothing before it on that line.
bool starts_line(std::span<const Token> tokens, std::size_t i) {
  return i == 0 || tokens[i - 1].end_line() < tokens[i].line;
}

/// `b` follows `a` with nothing between them in the source. Exact for names and operators,
/// whose lexeme is their text.
bool touches(const Token& a, const Token& b) {
  return a.line == b.line && b.column == a.column + a.token_type.lexeme().size();
}

/// A '-' glued to a name: an operator or a negative number whose text begins with it.
bool dash_led(const Token& t) {
  if (t.kind() != TokenKind::ArithmeticOp && t.kind() != TokenKind::ArithmeticAssignOp && !is_number(t)) return false;
  return t.token_type.lexeme().starts_with('-');
}

// ---- The rows. Each returns its meaning when the token and its neighbours fit. ----

// `2fa = true`, and a path's part `svc.2fa:`: digits read as a number, the rest as a name.
std::optional<LikelyMeaning> digit_led_name(std::span<const Token> tokens, std::size_t i) {
  const Token& t = tokens[i];
  const Token* next = at(tokens, i + 1);
  auto led = [&](const Token& number, const Token* after) {
    return is_number(number) && after != nullptr && is_name(*after) && after->line == number.line;
  };
  if (led(t, next)) return LikelyMeaning{Kind::DigitLedName, std::string(kDigitLedName)};
  // A dotted path whose part after a '.' begins with a digit.
  std::size_t k = i;
  while (k + 2 < tokens.size() && is_name(tokens[k]) && tokens[k + 1].token_type.is_symbol('.')) {
    if (led(tokens[k + 2], at(tokens, k + 3))) return LikelyMeaning{Kind::DigitLedName, std::string(kDigitLedName)};
    k += 2;
  }
  return std::nullopt;
}

// `retry-2 = 1`, `max--width = 1`: a '-' joins two words of a name only when both begin with
// a letter or '_' (`max-width`).
std::optional<LikelyMeaning> dashed_name(std::span<const Token> tokens, std::size_t i) {
  const Token* next = at(tokens, i + 1);
  if (!is_name(tokens[i]) || next == nullptr || !dash_led(*next) || !touches(tokens[i], *next)) return std::nullopt;
  std::string written(tokens[i].token_type.text());
  for (std::size_t k = i + 1; k < tokens.size() && touches(tokens[k - 1], tokens[k]); ++k) {
    const Token& t = tokens[k];
    if (!is_name(t) && !is_number(t) && t.kind() != TokenKind::ArithmeticOp) break;
    written += t.token_type.lexeme();
  }
  return LikelyMeaning{Kind::DashedName,
                       fmt::format("`{}` is no name: a '-' joins two words of a name, each beginning with a letter "
                                   "or '_' (max-width, retry_2)",
                                   written)};
}

// `# note`: other formats' comment.
std::optional<LikelyMeaning> hash_comment(std::span<const Token> tokens, std::size_t i) {
  if (tokens[i].kind() != TokenKind::HexColor) return std::nullopt;
  return LikelyMeaning{Kind::HashComment,
                       fmt::format("'{}' begins a colour (#ff8800), not a comment: comments are written `//` to "
                                   "the end of the line, or `/* ... */`",
                                   tokens[i].token_type.text()),
                       true};
}

// `[jobs.ingest]` on a line of its own: a TOML table header; `[[jobs]]`, a TOML array of
// tables, whose counterpart is the group array.
std::optional<LikelyMeaning> toml_header(std::span<const Token> tokens, std::size_t i) {
  if (!tokens[i].token_type.is_symbol('[') || !starts_line(tokens, i)) return std::nullopt;
  const Token* second = at(tokens, i + 1);
  const bool array = second != nullptr && second->token_type.is_symbol('[') && touches(tokens[i], *second);
  std::string path;
  std::size_t k = array ? i + 2 : i + 1;
  for (; k < tokens.size() && is_name(tokens[k]); k += 2) {
    path += tokens[k].token_type.text();
    const Token* after = at(tokens, k + 1);
    if (after == nullptr || !after->token_type.is_symbol('.')) {
      ++k;
      break;
    }
    path += '.';
  }
  const Token* close = at(tokens, k);
  if (path.empty() || path.back() == '.' || close == nullptr || !close->token_type.is_symbol(']') ||
      close->line != tokens[i].line) {
    return std::nullopt;
  }
  if (array) {
    const Token* closed = at(tokens, k + 1);
    if (closed == nullptr || !closed->token_type.is_symbol(']') || !touches(*close, *closed)) return std::nullopt;
    return LikelyMeaning{Kind::TomlHeader,
                         fmt::format("`[[{0}]]` is a TOML array of tables: write the group array `{0}::` with its "
                                     "items after the '::' (`{0}:: {{ name = value }}, {{ name = value }}`)",
                                     path),
                         true};
  }
  return LikelyMeaning{Kind::TomlHeader,
                       fmt::format("`[{0}]` is a TOML table header: write the table `{0}:` with its entries after the "
                                   "':' (`{0}: name = value`, one per line)",
                                   path),
                       true};
}

/// A literal value as written, for an example to copy; "..." for any other token or none on
/// `line`.
std::string written_value(const Token* value, std::uint32_t line) {
  if (value == nullptr || value->line != line || !is_literal_kind(value->kind(), true)) return "...";
  if (value->kind() == TokenKind::String || value->kind() == TokenKind::StringSingle) {
    return zelk_string_literal(value->token_type.text());
  }
  return value->token_type.lexeme();
}

// `a.b.c = 5`: a dotted name assigned as a flat property is written as a table.
std::optional<LikelyMeaning> dotted_flat_name(std::span<const Token> tokens, std::size_t i) {
  std::string path;
  std::size_t k = i;
  while (k + 1 < tokens.size() && is_name(tokens[k]) && tokens[k + 1].token_type.is_symbol('.')) {
    if (!path.empty()) path += '.';
    path += tokens[k].token_type.text();
    k += 2;
  }
  if (path.empty() || k + 1 >= tokens.size() || !is_name(tokens[k]) || !tokens[k + 1].token_type.is_symbol('=')) {
    return std::nullopt;
  }
  const std::string written = written_value(at(tokens, k + 2), tokens[k].line);
  return LikelyMeaning{
      Kind::DottedFlatName,
      fmt::format("A dotted name is not a flat property: write the table `{}: {} = {}` (a table's entries follow its "
                  "path and a ':')",
                  path, tokens[k].token_type.text(), written)};
}

// `retries: 3`, `jobs.ingest.retries: 3`: a value after a ':', as YAML writes a key. A ':'
// opens a table, whose entries are `name = value`; the last part of the path is the entry's
// name. A member name written as text (`t: "x" = 1`) is another fault, said elsewhere.
std::optional<LikelyMeaning> colon_value(std::span<const Token> tokens, std::size_t i) {
  const Token& value = tokens[i];
  if (i < 2 || !is_literal_kind(value.kind(), true) || !tokens[i - 1].token_type.is_symbol(':') ||
      tokens[i - 1].line != value.line) {
    return std::nullopt;
  }
  const Token* after = at(tokens, i + 1);
  if (after != nullptr && after->line == value.line && after->token_type.is_symbol('=')) return std::nullopt;
  std::size_t k = i - 2;
  if (!is_name(tokens[k])) return std::nullopt;
  while (k >= 2 && tokens[k - 1].token_type.is_symbol('.') && is_name(tokens[k - 2])) k -= 2;
  std::string table;
  for (std::size_t p = k; p + 2 < i; p += 2) {
    if (!table.empty()) table += '.';
    table += tokens[p].token_type.text();
  }
  const std::string_view last = tokens[i - 2].token_type.text();
  const std::string written = written_value(&value, value.line);
  const std::string entry = table.empty() ? fmt::format("{} = {}", last, written)
                                          : fmt::format("{}: {} = {}", table, last, written);
  return LikelyMeaning{Kind::ColonValue,
                       fmt::format("`{}{}{}: {}` is no entry: a ':' opens a table, whose entries are `name = value`; "
                                   "write `{}`",
                                   table, table.empty() ? "" : ".", last, written, entry)};
}

// `timeout := 30`: an assignment as other languages write it.
std::optional<LikelyMeaning> colon_assign(std::span<const Token> tokens, std::size_t i) {
  if (i < 2 || !tokens[i].token_type.is_symbol('=') || !tokens[i - 1].token_type.is_symbol(':') ||
      !touches(tokens[i - 1], tokens[i]) || !is_name(tokens[i - 2])) {
    return std::nullopt;
  }
  return LikelyMeaning{Kind::ColonAssign,
                       fmt::format("`:=` is no assignment: an entry is written with '=' alone (`{} = {}`)",
                                   tokens[i - 2].token_type.text(), written_value(at(tokens, i + 1), tokens[i].line))};
}

// `retries == 3`, `ingest { retries = 3 }`: a name whose '=' is doubled or left out before
// an object.
std::optional<LikelyMeaning> no_equals(std::span<const Token> tokens, std::size_t i) {
  const Token* next = at(tokens, i + 1);
  if (!is_name(tokens[i]) || next == nullptr || next->line != tokens[i].line) return std::nullopt;
  const std::string_view name = tokens[i].token_type.text();
  if (next->kind() == TokenKind::ComparisonOp && next->token_type.text() == "==") {
    return LikelyMeaning{Kind::NoEquals,
                         fmt::format("`==` compares two values: an entry is written with '=' alone (`{} = {}`)", name,
                                     written_value(at(tokens, i + 2), next->line))};
  }
  if (next->token_type.is_symbol('{')) {
    return LikelyMeaning{Kind::NoEquals,
                         fmt::format("An object is given after '=': write `{} = {{ name = value }}`", name)};
  }
  return std::nullopt;
}

// `~f(n: int)`: a parameter's type written after a ':', as other languages write it.
std::optional<LikelyMeaning> colon_type(std::span<const Token> tokens, std::size_t i) {
  const Token* type = at(tokens, i + 1);
  if (i == 0 || !tokens[i].token_type.is_symbol(':') || !is_name(tokens[i - 1]) || type == nullptr ||
      !is_name(*type)) {
    return std::nullopt;
  }
  return LikelyMeaning{Kind::ColonType,
                       fmt::format("`{0}: {1}` is no parameter: a parameter's type is written in '<>' (`{0}<{1}>`)",
                                   tokens[i - 1].token_type.text(), type->token_type.text())};
}

// `while i < 3 { }`, `for x in items { }`, `loop { }`: a loop word that begins a statement and
// is followed by what a loop's head would be, not by what follows a variable.
std::optional<LikelyMeaning> loop(std::span<const Token> tokens, std::size_t i) {
  const Token& t = tokens[i];
  if (t.kind() != TokenKind::Identifier) return std::nullopt;
  const std::string_view word = t.token_type.text();
  if (word != "while" && word != "for" && word != "loop" && word != "foreach") return std::nullopt;
  const Token* next = at(tokens, i + 1);
  if (next == nullptr || next->line != t.line) return std::nullopt;
  const TokenType& n = next->token_type;
  const bool head = is_name(*next) || next->kind() == TokenKind::Bool || n.is_symbol('(') || n.is_symbol(':') ||
                    n.is_symbol('{') || (next->kind() == TokenKind::LogicalOp && n.text() != "&&" && n.text() != "||");
  if (!head) return std::nullopt;
  return LikelyMeaning{
      Kind::Loop,
      fmt::format("'{}' is no statement: there are no loops; repeat work with a lambda kept in a variable that calls "
                  "itself (let step = (total, i) => i > n ? total : step(total + i, i + 1)), or over an array with the "
                  "built-ins (Array.range(1, n), Array.sum(...))",
                  word)};
}

using Row = std::optional<LikelyMeaning> (*)(std::span<const Token>, std::size_t);

struct RowAt {
  Row row;
  /// The places the row is read in, one bit per `TokenPlace`.
  unsigned places;
};

constexpr unsigned bit(TokenPlace p) { return 1u << static_cast<unsigned>(p); }

constexpr unsigned kNamePlaces = bit(TokenPlace::DataEntry) | bit(TokenPlace::ConfigEntry);
constexpr unsigned kCommentPlaces = bit(TokenPlace::DataEntry) | bit(TokenPlace::DataAfterValue) |
                                    bit(TokenPlace::ConfigEntry) | bit(TokenPlace::FunctionStart) |
                                    bit(TokenPlace::FunctionStatement) | bit(TokenPlace::FunctionParameter) |
                                    bit(TokenPlace::BetweenSections);

// The one table: first row that fits wins.
constexpr std::array kRows{
    RowAt{hash_comment, kCommentPlaces},
    RowAt{toml_header,
          bit(TokenPlace::DataEntry) | bit(TokenPlace::ConfigEntry) | bit(TokenPlace::BetweenSections)},
    RowAt{digit_led_name, kNamePlaces},
    RowAt{dashed_name, kNamePlaces},
    RowAt{dotted_flat_name, bit(TokenPlace::DataEntry)},
    RowAt{colon_value, bit(TokenPlace::DataEntry)},
    RowAt{colon_assign, bit(TokenPlace::DataEntry)},
    RowAt{no_equals, bit(TokenPlace::DataEntry)},
    RowAt{loop, bit(TokenPlace::FunctionStatement)},
    RowAt{colon_type, bit(TokenPlace::FunctionParameter)},
};

}  // namespace

bool is_literal_kind(TokenKind kind, bool single_quoted) {
  switch (kind) {
    case TokenKind::Integer:
    case TokenKind::Long:
    case TokenKind::Float:
    case TokenKind::Double:
    case TokenKind::ScientificNotation:
    case TokenKind::String:
    case TokenKind::Bool:
    case TokenKind::HexColor:
    case TokenKind::Date:
    case TokenKind::Timestamp: return true;
    case TokenKind::StringSingle: return single_quoted;
    default: return false;
  }
}

std::optional<LikelyMeaning> likely_meaning(std::span<const Token> tokens, std::size_t index, TokenPlace place) {
  if (index >= tokens.size()) return std::nullopt;
  for (const RowAt& r : kRows) {
    if ((r.places & bit(place)) == 0) continue;
    if (auto meaning = r.row(tokens, index)) return meaning;
  }
  return std::nullopt;
}

std::string token_in_words(const TokenType& token) {
  const std::string lexeme = token.lexeme();
  switch (token.kind()) {
    case TokenKind::Identifier: return fmt::format("the name '{}'", lexeme);
    case TokenKind::Keyword: return fmt::format("the word '{}'", lexeme);
    case TokenKind::Integer:
    case TokenKind::Long:
    case TokenKind::Float:
    case TokenKind::Double:
    case TokenKind::ScientificNotation: return fmt::format("the number {}", lexeme);
    case TokenKind::String:
    case TokenKind::InterpolatedString: return fmt::format("the text {}", zelk_string_literal(token.text()));
    case TokenKind::StringSingle: return fmt::format("the text '{}'", token.text());
    case TokenKind::Bool: return fmt::format("the value {}", lexeme);
    case TokenKind::HexColor: return fmt::format("the colour {}", lexeme);
    case TokenKind::Date: return fmt::format("the date {}", lexeme);
    case TokenKind::Timestamp: return fmt::format("the timestamp {}", lexeme);
    case TokenKind::BlobConstructor:
    case TokenKind::TupleConstructor:
    case TokenKind::RegexConstructor: return fmt::format("the literal {}", lexeme);
    case TokenKind::SectionConfig:
    case TokenKind::SectionImports:
    case TokenKind::SectionDLM:
    case TokenKind::SectionEnums:
    case TokenKind::SectionQuickFuncs:
    case TokenKind::SectionData:
    case TokenKind::SectionSecurity:
      return fmt::format("the section marker @{}(", section_name(token.section_kind()));
    case TokenKind::EndOfFile: return "the end of the input";
    default: return fmt::format("'{}'", lexeme);
  }
}

std::string unexpected_token_message(std::string_view lead, std::span<const Token> tokens, std::size_t index,
                                     TokenPlace place) {
  if (auto meaning = likely_meaning(tokens, index, place)) return std::move(meaning->text);
  if (index >= tokens.size()) return fmt::format("{}the end of the input", lead);
  return fmt::format("{}{}", lead, token_in_words(tokens[index].token_type));
}

}  // namespace zelk
