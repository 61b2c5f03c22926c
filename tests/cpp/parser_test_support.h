// Shared by the parser tests: the whole front end over a source (lexer -> CONFIG split ->
// CONFIG extraction -> general parser) into one record, and compact canonical dumps of the
// sections built from the tree's display texts.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Compiler/AST/qel_script.h"
#include "Compiler/Core/Tokenizer/config_token_splitter.h"
#include "Compiler/Core/Tokenizer/lexer.h"
#include "Compiler/Core/general_parser.h"
#include "ErrorManager/error_manager.h"

namespace zelk::testing_support {

/// A manager whose log lines are kept instead of written.
struct QuietManager {
  SharedErrorManager manager = ErrorManager::new_shared();
  // Shared with the sink, so the lines stay valid even if the manager outlives this struct.
  std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
  QuietManager() {
    // The lambda captures this copy of the pointer and not the struct itself, so moving or copying
    // a QuietManager leaves the sink working.
    auto sink = lines;
    manager->set_log_sink([sink](std::string_view line) { sink->emplace_back(line); });
  }
  // Level and text must occur in the same line. "Info" is looked up as "[Info]", while the text
  // may stand anywhere in the line.
  bool logged(std::string_view level, std::string_view text) const {
    for (const auto& l : *lines)
      if (l.find(fmt::format("[{}]", level)) != l.npos && l.find(text) != l.npos) return true;
    return false;
  }
};

/// The process-wide manager (used by SecurityUtilities and non-propagating parsers), silenced.
inline void silence_process_manager() { ERROR_MANAGER()->set_log_sink([](std::string_view) {}); }

/// "code message" of every parser and lexer record, joined by " | ".
inline std::string dump_errors(const ErrorManager& em) {
  // Lexer records come first whatever order they were reported in; with no records the result is
  // empty.
  std::string out;
  for (const auto& e : em.lexer_errors()) {
    if (!out.empty()) out += " | ";
    out += e.code + ' ' + e.message;
  }
  for (const auto& e : em.parser_errors()) {
    if (!out.empty()) out += " | ";
    out += e.code + ' ' + e.message;
  }
  return out;
}

/// A source's tokens as the mixed road reads them (comments taken out, ending with the
/// EndOfFile), and the index of its DATA marker; `text` keeps the text they view.
struct SourceTokens {
  std::shared_ptr<const std::string> text;
  std::vector<Token> tokens;
  // Equals tokens.size() when the source has no DATA marker, so check it before indexing.
  std::size_t data_begin = 0;
};
// The index is counted after the comments are dropped, so it fits the filtered list and not the
// lexer's own.
inline SourceTokens tokens_without_comments(std::string source) {
  SourceTokens out;
  out.text = std::make_shared<const std::string>(std::move(source));
  SharedErrorManager em = ErrorManager::new_shared();
  em->set_log_sink([](std::string_view) {});
  Lexer lexer(out.text, em->settings(), em);
  TokenizeResult lexed = std::move(lexer).tokenize();
  for (const Token& t : lexed.tokens) {
    if (t.kind() != TokenKind::Comment) out.tokens.push_back(t);
  }
  while (out.data_begin < out.tokens.size() && out.tokens[out.data_begin].kind() != TokenKind::SectionData) {
    ++out.data_begin;
  }
  return out;
}

// What one compile() run leaves behind. Exactly one of script and failure is set on return, while
// errors is filled in both cases.
struct Compiled {
  QuietManager quiet;
  TokenizeResult lexed;
  ConfigExtraction config;
  std::optional<QelScript> script;
  std::optional<std::string> failure;  // ParseError::to_string()
  std::string errors;
};

// Runs the stages in order, each consuming the previous one's output. A parse failure is returned
// in the record and does not fail the test here, so callers check script themselves.
inline std::unique_ptr<Compiled> compile(std::string_view source, bool concurrent = false) {
  silence_process_manager();
  auto c = std::make_unique<Compiled>();
  c->quiet.manager->configure(ErrorManagerSettings::default_settings());
  // Lives until the function returns, so it covers the lexer, the CONFIG extraction and the parser
  // alike.
  const ReportSourceScope report_source(c->quiet.manager, source);
  Lexer lexer(source, ErrorManagerSettings::default_settings(), c->quiet.manager);
  c->lexed = std::move(lexer).tokenize();
  // The token list is moved out here, so tests must not rely on lexed.tokens afterwards.
  SplitTokens split = split_config_tokens(std::move(c->lexed.tokens));
  ConfigExtractor extractor(c->quiet.manager);
  // CONFIG has to be extracted before the general parser is built, which takes both the extraction
  // and the settings found in it.
  c->config = extractor.extract_from_tokens(split.config);
  GeneralParser parser(std::move(split.other), c->config, c->config.settings, c->quiet.manager, concurrent, true);
  auto result = std::move(parser).parse();
  if (result) c->script.emplace(std::move(result).value());
  else c->failure = result.error().to_string();
  c->errors = dump_errors(*c->quiet.manager);
  return c;
}

inline std::string pos(const Position& p) { return fmt::format("@{}:{}", p.line, p.column); }

inline std::string dump(const std::optional<DLMSection>& s) {
  if (!s) return "<none>";
  std::string out;
  for (const auto& m : s->entries) {
    if (!out.empty()) out += ", ";
    out += m.to_string() + pos(m.position);
  }
  return out;
}

inline std::string dump(const std::optional<EnumsSection>& s) {
  if (!s) return "<none>";
  std::string out;
  for (const auto& d : s->entries) {
    if (!out.empty()) out += " ";
    out += d.name + pos(d.position) + "{";
    for (std::size_t i = 0; i < d.fields.size(); ++i) {
      if (i > 0) out += ", ";
      out += d.fields[i].name;
      if (d.fields[i].value) out += fmt::format("={}", *d.fields[i].value);
      out += pos(d.fields[i].position);
    }
    out += "}";
  }
  return out;
}

// An alias lib at 1:10 with path "x" gives lib@1:10 from "x". The verify part appears only when a
// hash was given, even if that hash is empty.
inline std::string dump(const std::optional<ImportsSection>& s) {
  if (!s) return "<none>";
  std::string out;
  for (const auto& d : s->entries) {
    if (!out.empty()) out += ", ";
    out += fmt::format("{}{} {} \"{}\"", d.alias, pos(d.position), d.is_cloud ? "from_cloud" : "from", d.path);
    if (d.verify_hash) out += fmt::format(" verify \"{}\"", *d.verify_hash);
  }
  return out;
}

// Only the block name carries a position; fields are printed as key=value in source order, so a
// moved field alone does not change the dump.
inline std::string dump(const std::optional<SecuritySection>& s) {
  if (!s) return "<none>";
  std::string out;
  for (const auto& e : s->entries) {
    if (!out.empty()) out += " ";
    out += e.name + pos(e.position) + "{";
    for (std::size_t i = 0; i < e.fields.size(); ++i) {
      if (i > 0) out += ", ";
      out += e.fields[i].key + "=" + e.fields[i].value.to_string();
    }
    out += "}";
  }
  return out;
}

}  // namespace zelk::testing_support
