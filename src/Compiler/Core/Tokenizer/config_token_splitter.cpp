#include "Compiler/Core/Tokenizer/config_token_splitter.h"

#include <fmt/format.h>
#include <tsl/ordered_map.h>

#include <iterator>
#include <string>

#include "Common/debug_text.h"
#include "Common/number_text.h"
#include "Compiler/Core/Tokenizer/token_words.h"
#include "ErrorManager/output_capture.h"

namespace zelk {
namespace {

bool ends_config_run(const Token& t) {
  return t.kind() == TokenKind::EndOfFile || (t.token_type.is_section() && t.kind() != TokenKind::SectionConfig);
}

/// True when the run holds a '(' and the ')' that brings it back to depth zero.
bool run_is_closed(std::span<const Token> run) {
  int depth = 0;
  bool opened = false;
  for (const Token& t : run) {
    if (t.token_type.is_symbol('(')) {
      ++depth;
      opened = true;
    } else if (t.token_type.is_symbol(')') && opened) {
      if (--depth == 0) return true;
    }
  }
  return false;
}

/// The text of a value token, or nothing for a kind a CONFIG value cannot have.
std::optional<std::string> value_text(const TokenType& t) {
  switch (t.kind()) {
    case TokenKind::Keyword:
    case TokenKind::Identifier:
    case TokenKind::String:
    case TokenKind::StringSingle:
    case TokenKind::Date:
    case TokenKind::Timestamp:
      return std::string(t.text());
    case TokenKind::Integer:
    case TokenKind::Long:
      return std::to_string(t.as_long());
    case TokenKind::Float:
      return plain_number(t.as_float());
    case TokenKind::Double:
    case TokenKind::ScientificNotation:
      return plain_number(t.as_double());
    case TokenKind::Bool:
      return std::string(t.as_bool() ? "true" : "false");
    default:
      return std::nullopt;
  }
}

/// The pretty-printed list form of the validation warnings block.
std::string pretty_list(const std::vector<std::string>& items) {
  std::string out = "[\n";
  for (const auto& item : items) {
    out += "    ";
    append_debug_quoted(out, item);
    out += ",\n";
  }
  out += "]";
  return out;
}

struct RawValue {
  std::string text;
  Position key_position;
  /// Failed validation: the entry keeps its source position and takes the default value.
  bool invalid = false;
};

}  // namespace

SplitTokens split_config_tokens(std::vector<Token> tokens) {
  SplitTokens out;
  std::size_t start = tokens.size();
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].kind() == TokenKind::SectionConfig) {
      start = i;
      break;
    }
  }
  if (start == tokens.size()) {
    out.other = std::move(tokens);
    return out;
  }
  // The run ends after the ')' that closes its '('; a section keyword or EndOfFile met first
  // ends it right before that token, so an unclosed CONFIG never swallows later sections.
  std::size_t end = start + 1;  // one past the run
  int depth = 0;
  bool opened = false;
  for (; end < tokens.size(); ++end) {
    const Token& t = tokens[end];
    if (ends_config_run(t)) break;
    if (t.token_type.is_symbol('(')) {
      ++depth;
      opened = true;
    } else if (opened && t.token_type.is_symbol(')') && --depth == 0) {
      ++end;
      break;
    }
  }
  // A comment the run ends in at the end of the input was left open: it took whatever
  // followed the settings, sections included. It stays with the other tokens, where the
  // parser's guard of every section's end finds it (see GeneralParser::note_open_comment).
  if (end > start + 1 && (end == tokens.size() || tokens[end].kind() == TokenKind::EndOfFile) &&
      tokens[end - 1].kind() == TokenKind::Comment) {
    --end;
  }
  out.config.assign(std::make_move_iterator(tokens.begin() + static_cast<std::ptrdiff_t>(start)),
                    std::make_move_iterator(tokens.begin() + static_cast<std::ptrdiff_t>(end)));
  // The other tokens stay in the list they came in, the run cut out in place: a new list
  // would be written page by page into fresh memory (CONFIG usually comes first, so that was
  // a copy of nearly every token of the source).
  tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(start), tokens.begin() + static_cast<std::ptrdiff_t>(end));
  out.other = std::move(tokens);
  return out;
}

ConfigExtraction ConfigExtractor::extract_from_tokens(std::span<const Token> tokens) {
  ConfigExtraction result;
  if (tokens.empty()) {
    result.config = cached_minimal_config();
    result.messages.emplace_back("No CONFIG tokens provided — using cached defaults");
    configure_error_manager(*this, result);
    return result;
  }

  for (const Token& t : tokens) {
    if (t.kind() == TokenKind::SectionConfig) {
      result.config.position = t.position();
      break;
    }
  }
  if (!run_is_closed(tokens) && error_manager) {
    const Token& last = tokens.back();
    error_manager->report_parser_error(ParserErrorKind::MissingToken,
                                       "Expected ')' to close CONFIG section before the next section",
                                       last.line, last.column);
  }

  // Keys are matched by the normalised form; the map keeps the order of first appearance and
  // the last value given.
  tsl::ordered_map<std::string, RawValue> raw;
  std::vector<std::string> messages;
  std::vector<std::string> unknown_keys;  // logged only: they are no syntax problems

  std::size_t i = 0;
  while (i < tokens.size() && (tokens[i].kind() == TokenKind::SectionConfig || tokens[i].token_type.is_symbol('(') ||
                               tokens[i].kind() == TokenKind::Comment))
    ++i;
  while (i < tokens.size()) {
    const Token& t = tokens[i];
    if (t.kind() == TokenKind::Comment || t.token_type.is_symbol(',') || t.token_type.is_symbol(')')) {
      ++i;
      continue;
    }
    if (t.kind() == TokenKind::EndOfFile) break;
    if (t.kind() != TokenKind::Identifier) {
      auto meaning = likely_meaning(tokens, i, TokenPlace::ConfigEntry);
      messages.push_back(fmt::format("Unexpected token in @CONFIG at {}:{} — {}", t.line, t.column,
                                     meaning ? meaning->text : token_in_words(t.token_type)));
      ++i;
      // A comment or a header goes to the end of its line: its words are no key of their own.
      if (meaning && meaning->takes_the_line) {
        while (i < tokens.size() && tokens[i].line == t.line && tokens[i].kind() != TokenKind::EndOfFile) ++i;
      }
      continue;
    }
    const std::string_view key = t.token_type.text();
    if (i + 1 >= tokens.size() || tokens[i + 1].kind() != TokenKind::SwitchCase) {
      const Token& after = i + 1 < tokens.size() ? tokens[i + 1] : t;
      // The entry is dropped whole, and its setting keeps its default: said so, with the form
      // when a TOML or INI writer's '=' or ':' stands in the arrow's place.
      const bool other_arrow = after.token_type.is_symbol('=') || after.token_type.is_symbol(':');
      messages.push_back(
          other_arrow
              ? fmt::format("Expected '->' after config key '{0}' at {1}:{2}, found '{3}': a CONFIG entry is written "
                            "`{0} -> value`; the setting was not applied",
                            key, after.line, after.column, after.token_type.text())
              : fmt::format("Expected '->' after config key '{}' at {}:{}; the setting was not applied", key,
                            after.line, after.column));
      ++i;
      while (i < tokens.size() && tokens[i].kind() != TokenKind::Identifier && tokens[i].kind() != TokenKind::EndOfFile) ++i;
      continue;
    }
    // A key no rule reads is kept as written, and told: a slip in a key name must not pass
    // for a setting that took effect.
    if (auto warning = unknown_config_key_warning(key)) {
      unknown_keys.push_back(imported_file.empty()
                                 ? std::move(*warning)
                                 : fmt::format("{}:{}:{}: {}", imported_file, t.line, t.column, *warning));
    }
    std::size_t v = i + 2;
    while (v < tokens.size() && tokens[v].kind() == TokenKind::Comment) ++v;
    if (v >= tokens.size()) break;
    const Token& value = tokens[v];
    // What stands after the value on its line, up to a ',', a ')' or the next `key ->`, is no
    // part of what is read (`1.0ff` reads 1.0): told with its place and the value read, and
    // not taken for keys of its own.
    std::size_t end = v + 1;
    for (; end < tokens.size(); ++end) {
      const Token& n = tokens[end];
      if (n.line != value.line || n.kind() == TokenKind::EndOfFile || n.kind() == TokenKind::Comment ||
          n.token_type.is_symbol(',') || n.token_type.is_symbol(')')) {
        break;
      }
      if (n.kind() == TokenKind::Identifier && end + 1 < tokens.size() &&
          tokens[end + 1].kind() == TokenKind::SwitchCase) {
        break;
      }
    }
    const bool tail = end > v + 1;
    if (auto text = value_text(value.token_type)) {
      if (tail) {
        const Token& first = tokens[v + 1];
        messages.push_back(fmt::format("Unexpected text after the value of config key '{}' at {}:{} — the value "
                                       "read is `{}`",
                                       key, first.line, first.column, *text));
      }
      RawValue& slot = raw[normalize_config_key(key)];
      slot.text = std::move(*text);
      slot.key_position = t.position();
    } else {
      messages.push_back(fmt::format("Unexpected value token for config key '{}' at {}:{} — {}; the setting was not "
                                     "applied",
                                     key, value.line, value.column, token_in_words(value.token_type)));
    }
    i = tail ? end : v + 1;
  }
  // A file's problems name the file: a merge or an import reads several.
  if (!imported_file.empty()) {
    for (auto& m : messages) m = fmt::format("{}: {}", imported_file, m);
  }
  // Syntax problems are visible in the log as well as handed back.
  if (error_manager) {
    for (const auto& m : messages) error_manager->log_warning(m);
    for (const auto& m : unknown_keys) error_manager->log_warning(m);
  }
  for (auto& m : messages) result.messages.push_back(std::move(m));

  // Validation, in source order; a failing value keeps the default.
  std::vector<std::string> warnings;
  for (auto it = raw.begin(); it != raw.end(); ++it) {
    if (auto ok = validate_config_value(it->first, it->second.text); !ok) {
      warnings.push_back(fmt::format("Invalid {}: '{}' - using default. Error: {}", it->first, it->second.text, ok.error()));
      it.value().invalid = true;
    }
  }
  if (!warnings.empty()) {
    const std::string block = "Config validation warnings: " + pretty_list(warnings) + "\n";
    write_output(OutputStream::Log, block);
  }

  // Entries: the keys of the source in order of first appearance, then the defaults the
  // source did not give, then "created" when the source did not give it.
  const std::string created = utc_timestamp_now();
  auto default_for = [&](std::string_view key) -> std::optional<std::string_view> {
    for (const auto& [k, d] : cached_default_config())
      if (k == key) return d;
    if (key == "created") return std::string_view(created);
    return std::nullopt;
  };
  auto& entries = result.config.entries;
  entries.reserve(raw.size() + cached_default_config().size() + 1);
  for (const auto& [key, value] : raw) {
    // Only keys with a rule can fail, and every one of them has a default.
    const std::string_view text = value.invalid ? default_for(key).value_or("") : std::string_view(value.text);
    entries.push_back({key, config_value_for(key, text), value.key_position});
  }
  for (const auto& [key, text] : cached_default_config())
    if (raw.find(std::string(key)) == raw.end()) entries.push_back({std::string(key), config_value_for(key, text), {}});
  if (raw.find("created") == raw.end()) entries.push_back({"created", config_value_for("created", created), {}});

  configure_error_manager(*this, result);
  return result;
}

}  // namespace zelk
