#include "Compiler/Core/general_parser.h"

#include <fmt/format.h>
#include <oneapi/tbb.h>

#include <algorithm>
#include <array>
#include <chrono>

#include "Common/closest_name.h"
#include "Common/utf8.h"
#include "Compiler/Core/SectionParsers/data_section_parser.h"
#include "Compiler/Core/SectionParsers/dlm_section_parser.h"
#include "Compiler/Core/SectionParsers/enums_section_parser.h"
#include "Compiler/Core/SectionParsers/imports_section_parser.h"
#include "Compiler/Core/SectionParsers/quickfuncs_section_parser.h"
#include "Compiler/Core/SectionParsers/security_section_parser.h"
#include "Compiler/Core/Tokenizer/token_words.h"
#include "Compiler/Utilities/security_utilities.h"
#include "Compiler/VersionControl/forward_compatibility.h"
#include "Compiler/VersionControl/version_manager.h"
#include "ErrorManager/output_capture.h"

namespace zelk {
namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string_view section_name_of(TokenKind kind) {
  switch (kind) {
    case TokenKind::SectionImports: return "IMPORTS";
    case TokenKind::SectionDLM: return "DLM";
    case TokenKind::SectionEnums: return "ENUMS";
    case TokenKind::SectionQuickFuncs: return "QUICKFUNCS";
    case TokenKind::SectionData: return "DATA";
    case TokenKind::SectionSecurity: return "SECURITY";
    default: return {};
  }
}

/// The cause carried by a halting ParseError: the record's message and code.
template <class Record>
ParseError cause_of(std::string context, const Record& record) {
  return ParseError(std::move(context),
                    std::make_unique<ParseError>(fmt::format("{} [{}]", record.message, record.code)));
}

// Every section marker, for the hint on a misspelt one.
constexpr std::array<std::string_view, 7> kSectionNames = {"CONFIG", "IMPORTS", "DLM", "ENUMS",
                                                           "QUICKFUNCS", "DATA", "SECURITY"};

Token end_after(const Token& last) {
  return Token{TokenType::bare(TokenKind::EndOfFile), last.line, static_cast<std::uint32_t>(last.column) + 1, SectionKind::NoSection};
}

}  // namespace

ParseError::~ParseError() {
  std::unique_ptr<ParseError> next = std::move(cause);
  while (next) next = std::move(next->cause);
}

std::string ParseError::to_string() const {
  std::string out;
  for (const ParseError* e = this; e; e = e->cause.get()) {
    if (e != this) out += " | Caused by: ";
    out += "Parse error: ";
    out += e->message;
  }
  return out;
}

GeneralParser::GeneralParser(std::vector<Token> tokens, const ConfigExtraction& config,
                             const ErrorManagerSettings& settings, SharedErrorManager error_manager, bool concurrent,
                             bool propagate_error_manager, bool may_hold_comments)
    : config_(config),
      settings_(settings),
      error_manager_(error_manager ? std::move(error_manager) : ERROR_MANAGER()),
      concurrent_(concurrent),
      propagate_error_manager_(propagate_error_manager) {
  debug_ = settings.debug_mode != DebugMode::Off;
  verbose_ = settings.debug_mode == DebugMode::Verbose;
  if (debug_) {
    error_manager_->log_info("Initializing GeneralParser v1.0.0");
    error_manager_->log_info(fmt::format("Error strategy: {} | Compat: {} | Debug: {} | Concurrent: {} | Propagate EM: {}",
                                         to_string(settings.error_handling), to_string(settings.compatibility_mode),
                                         to_string(settings.debug_mode), concurrent, propagate_error_manager));
  }
  quickfuncs_enabled_ = has_feature(settings.features, "quickfuncs");
  enums_enabled_ = has_feature(settings.features, "enums");
  dlm_enabled_ = has_feature(settings.features, "dlm");
  imports_enabled_ = has_feature(settings.features, "imports");

  const auto start = Clock::now();
  if (may_hold_comments && settings.error_handling != ErrorHandlingMode::Halt) note_open_comment(tokens);
  if (may_hold_comments) std::erase_if(tokens, [](const Token& t) { return t.kind() == TokenKind::Comment; });
  if (tokens.empty()) {
    tokens.push_back(Token{TokenType::bare(TokenKind::EndOfFile), 1, 1, SectionKind::NoSection});
  } else if (tokens.back().kind() != TokenKind::EndOfFile) {
    tokens.push_back(end_after(tokens.back()));
  }
  tokens_ = std::move(tokens);
  if (debug_)
    error_manager_->log_debug(fmt::format("[GeneralParser] comment-filter: {:.3f} ms — {} tokens remaining",
                                          ms_since(start), tokens_.size()));
}

const SharedErrorManager& GeneralParser::section_manager() const {
  return propagate_error_manager_ ? error_manager_ : ERROR_MANAGER();
}

std::optional<ParseError> GeneralParser::halting_error(const ErrorManager& manager, std::string_view context,
                                                       bool include_lexer, std::size_t parser_errors_before) const {
  if (settings_.error_handling != ErrorHandlingMode::Halt) return std::nullopt;
  if (include_lexer) {
    const auto lexer_errors = manager.lexer_errors();
    if (!lexer_errors.empty()) return cause_of("Lexical error", lexer_errors.front());
  }
  const auto parser_errors = manager.parser_errors();
  if (parser_errors.size() > parser_errors_before)
    return cause_of(std::string(context), parser_errors[parser_errors_before]);
  return std::nullopt;
}

std::optional<ParseError> GeneralParser::unknown_section_at(std::size_t i) const {
  auto at = [this](std::size_t k) -> const Token& { return tokens_[std::min(k, tokens_.size() - 1)]; };
  const Token& mark = at(i);
  const Token& word = at(i + 1);
  // `@WORD` with nothing between '@' and the word: the shape of a section marker, whether its
  // '(' follows or was dropped too (`@DLMDEncryptor.aes256)`).
  if (!mark.token_type.is_symbol('@') ||
      (word.kind() != TokenKind::Identifier && word.kind() != TokenKind::Keyword) || word.line != mark.line ||
      word.column != mark.column + 1)
    return std::nullopt;
  const std::string_view written = word.token_type.text();
  std::string upper(written);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  std::string hint;
  if (auto closest = closest_name(upper, kSectionNames)) {
    hint = fmt::format("did you mean '@{}'?", *closest);
  } else {
    hint = "the sections are";
    for (std::size_t k = 0; k < kSectionNames.size(); ++k)
      hint += fmt::format("{}@{}", k == 0 ? " " : k + 1 == kSectionNames.size() ? " and " : ", ", kSectionNames[k]);
  }
  std::string message = fmt::format("unknown section '@{}' — {}", written, hint);
  section_manager()->keep_parser_error(ParserErrorKind::UnexpectedToken, message, mark.line, mark.column);
  return ParseError(std::move(message));
}

Result<std::vector<SectionTokens>, ParseError> GeneralParser::extract_sections() {
  std::vector<SectionTokens> sections;
  // The slot after each well-formed section (its ')' or where the list ends), which becomes
  // that section's EndOfFile once every section keyword has been read: the DATA section
  // usually holds nearly all the tokens, and viewing them in place spares a copy of the list.
  std::vector<std::size_t> end_slots;
  // The keyword of the first section of each kind met so far.
  std::array<std::optional<Position>, 8> seen{};
  auto at = [this](std::size_t i) -> const Token& { return tokens_[std::min(i, tokens_.size() - 1)]; };
  while (true) {
    const Token& keyword = at(position_);
    if (keyword.kind() == TokenKind::EndOfFile) break;
    const std::string_view name = section_name_of(keyword.kind());
    if (name.empty()) {
      if (auto unknown = unknown_section_at(position_)) return Err(std::move(*unknown));
      std::string message =
          unexpected_token_message("Expected section keyword, found: ", tokens_, position_, TokenPlace::BetweenSections);
      // Kept without a log line (the failure's own text is the report), so that whoever shows
      // the failure can give its place and what was read there.
      section_manager()->keep_parser_error(ParserErrorKind::UnexpectedToken, message, keyword.line, keyword.column);
      return Err(ParseError(std::move(message)));
    }
    SectionTokens section;
    section.name = std::string(name);
    section.keyword_position = keyword.position();
    const SectionKind kind = section_kind_from_name(name);
    auto& seen_kind = seen[static_cast<std::size_t>(kind)];
    section.duplicate = seen_kind.has_value();
    if (seen_kind) {
      section.first_position = *seen_kind;
    } else {
      seen_kind = section.keyword_position;
    }
    ++position_;

    const std::size_t open = position_;
    const bool opened = at(open).token_type.is_symbol('(');
    const Token missing_open{TokenType::symbol('('), at(open).line, at(open).column, kind};
    if (opened) ++position_;
    // Find the section's extent first.
    const std::size_t first = position_;
    int depth = 1;
    // '[' and '{' open in the body itself, outside any '(' of it.
    std::size_t open_in_body = 0;
    bool left_open = false;
    // Lines of the '(' of the body still open, and of the one the latest ')' closed.
    std::vector<std::uint32_t> paren_lines;
    std::uint32_t closed_paren_line = 0;
    // The last ')' kept in the body below: where the section ends if no later ')' closes it.
    std::optional<std::size_t> kept_close;
    while (depth > 0 && at(position_).kind() != TokenKind::EndOfFile) {
      const Token& t = at(position_);
      const bool starts_line = at(position_ - 1).line < t.line;
      // A marker of no known section at the start of a line is a misspelt one, never data:
      // read as part of the section before it, its settings would be lost without a word.
      if (starts_line)
        if (auto unknown = unknown_section_at(position_)) return Err(std::move(*unknown));
      // A section keyword at the start of a line begins the next section even inside a
      // bracket left open: a keyword never belongs in a section's body, and an unclosed '('
      // must cost its own section, not every section after it.
      if (t.token_type.is_section() && (depth == 1 || starts_line)) {
        left_open = true;
        break;
      }
      if (t.token_type.is_symbol('(')) {
        ++depth;
        paren_lines.push_back(t.line);
      } else if (t.token_type.is_symbol(')')) {
        // A ')' met while a '[' or '{' of the body is open closes no bracket of its own
        // (`[1, 2)`). When more than a section keyword follows it, the section would end at
        // the mistake and the rest be read as stray tokens between sections.
        const Token& next = at(position_ + 1);
        const bool more_follows = next.kind() != TokenKind::EndOfFile && !next.token_type.is_section();
        if (depth == 1 && more_follows && settings_.error_handling != ErrorHandlingMode::Halt) {
          // Going on past errors, a ')' with more than a section keyword after it stays in
          // the body (`f = g4)`, `[1, 2)`), where the section's parser reports it and keeps
          // the entries after it; the section ends at the last ')' before the next keyword.
          kept_close = position_;
          ++position_;
          continue;
        }
        if (depth == 1 && open_in_body > 0 && more_follows) {
          section_manager()->report_parser_error(ParserErrorKind::UnexpectedToken,
                                                 "unbalanced ')': the section ends here", t.line, t.column);
        }
        --depth;
        if (!paren_lines.empty()) {
          closed_paren_line = paren_lines.back();
          paren_lines.pop_back();
        }
      } else if (depth == 1 && (t.token_type.is_symbol('[') || t.token_type.is_symbol('{'))) {
        ++open_in_body;
      } else if (depth == 1 && open_in_body > 0 && (t.token_type.is_symbol(']') || t.token_type.is_symbol('}'))) {
        --open_in_body;
      }
      ++position_;
    }
    // No later ')' closed the section: the last one kept was its end after all, and what
    // follows it stands between sections, where only a section keyword may.
    if (depth > 0 && kept_close) {
      position_ = *kept_close + 1;
      left_open = false;
      depth = 0;
    }
    // A comment left open at the end took the section's ')' along: the last ')' of the body
    // closes some bracket of it. (Otherwise the last ')' is the section's, and a '(' of the
    // body is what was left open.)
    section.ends_unclosed = depth > 0 && !left_open && ends_in_comment_;
    // A section that runs into the next keyword but ends in a ')' whose '(' stands on an
    // earlier line (`@DATA((`, its entries, `)`) ends at that ')': the stray '(' stays in the
    // body, where the section's parser reports it, and is not taken for the section's own.
    if (left_open && opened && position_ > first && at(position_ - 1).token_type.is_symbol(')') &&
        closed_paren_line != 0 && closed_paren_line < at(position_ - 1).line) {
      left_open = false;
    }
    const std::size_t last = std::min(position_, tokens_.size() - 1);
    const auto body_begin = tokens_.begin() + static_cast<std::ptrdiff_t>(std::min(first, last));
    const auto body_end = tokens_.begin() + static_cast<std::ptrdiff_t>(last);
    if (opened && !left_open) {
      // '(' through the body in place; the slot at `last` (the next section keyword or the
      // list's own EndOfFile, both read already or never again) takes the EndOfFile.
      section.view = std::span<const Token>(tokens_).subspan(open, last - open + 1);
      end_slots.push_back(last);
    } else {
      std::vector<Token>& own = section.repaired;
      own.reserve(static_cast<std::size_t>(body_end - body_begin) + 3);
      own.push_back(opened ? at(open) : missing_open);
      own.insert(own.end(), body_begin, body_end);
      if (left_open) {
        // A section left open is closed in front of the next section keyword.
        const Token& t = at(position_);
        own.push_back(Token{TokenType::symbol(')'), t.line, t.column, kind});
      }
      own.push_back(end_after(own.back()));
    }
    sections.push_back(std::move(section));
  }
  for (std::size_t slot : end_slots) tokens_[slot] = end_after(tokens_[slot - 1]);
  return sections;
}

Result<ParsedSection, ParseError> GeneralParser::parse_section(const SectionTokens& section) const {
  const std::string& name = section.name;
  const bool allowed = name == "DATA" || name == "SECURITY" || (name == "DLM" && dlm_enabled_) ||
                       (name == "ENUMS" && enums_enabled_) || (name == "IMPORTS" && imports_enabled_) ||
                       (name == "QUICKFUNCS" && quickfuncs_enabled_);
  if (!allowed) return Err(ParseError(fmt::format("@{} is not allowed with current feature settings", name)));
  if (!ForwardCompatibilityManager::is_section_supported(ForwardCompatibilityManager::kNoMode, name))
    return Err(ParseError(fmt::format("@{} is not supported in the current version", name)));

  const auto start = Clock::now();
  const std::span<const Token> tokens = section.tokens();
  const SharedErrorManager& manager = section_manager();
  // Every parser gets its own handle, as the process-wide one when not propagating.
  auto run = [&]<class Parser>(std::type_identity<Parser>) {
    if (propagate_error_manager_) return Parser(tokens, settings_, manager).parse();
    return Parser(tokens, settings_).parse();
  };
  // The DLM and SECURITY sections decide how the data is protected. Read in part they would
  // build something weaker than the source asks for (an encryptor dropped, password mode
  // turned into keyfile mode with the key beside the data), so they are read whole or not
  // at all.
  auto run_whole = [&]<class Parser>(std::type_identity<Parser>) {
    Parser parser = propagate_error_manager_ ? Parser(tokens, settings_, manager) : Parser(tokens, settings_);
    auto read = parser.parse();
    return std::pair(std::move(read), fault_inside(section, parser.had_error(), parser.first_error()));
  };
  ParsedSection parsed{ParsedSection::Data{}};
  if (name == "DATA") {
    DataSectionParser parser =
        propagate_error_manager_ ? DataSectionParser(tokens, settings_, manager) : DataSectionParser(tokens, settings_);
    if (section.ends_unclosed) parser.ends_unclosed();
    std::optional<DataSection> data = parser.parse();
    parsed.node = ParsedSection::Data{std::move(data), parser.unbounded_damage()};
  } else if (name == "SECURITY") {
    auto [read, fault] = run_whole(std::type_identity<SecuritySectionParser>{});
    parsed.node = ParsedSection::Security{std::move(read), std::move(fault)};
  } else if (name == "DLM") {
    auto [read, fault] = run_whole(std::type_identity<DLMSectionParser>{});
    parsed.node = ParsedSection::Dlm{std::move(read), std::move(fault)};
  } else if (name == "ENUMS") {
    parsed.node = ParsedSection::Enums{run(std::type_identity<EnumsSectionParser>{})};
  } else if (name == "IMPORTS") {
    parsed.node = ParsedSection::Imports{run(std::type_identity<ImportsSectionParser>{})};
  } else if (read_quickfuncs_ && !concurrent_ && !section.duplicate && section.repaired.empty() &&
             tokens.size() == read_quickfuncs_->token_count && tokens.front().line == read_quickfuncs_->line &&
             tokens.front().column == read_quickfuncs_->column) {
    // The same tokens read with the same settings: the same section.
    parsed.node = ParsedSection::QuickFuncs{std::move(read_quickfuncs_->section)};
    read_quickfuncs_.reset();
  } else {
    parsed.node = ParsedSection::QuickFuncs{run(std::type_identity<QuickFuncsSectionParser>{})};
  }
  if (debug_) error_manager_->log_debug(fmt::format("[GeneralParser] @{}: {:.3f} ms", name, ms_since(start)));
  return parsed;
}

void GeneralParser::note_open_comment(const std::vector<Token>& tokens) {
  if (!error_manager_->has_errors()) return;
  auto last = tokens.rbegin();
  while (last != tokens.rend() && last->kind() == TokenKind::EndOfFile) ++last;
  if (last == tokens.rend() || last->kind() != TokenKind::Comment) return;
  bool left_open = false;
  for (const LexerErrorRecord& record : error_manager_->lexer_errors()) {
    left_open = left_open || (record.message == "Unterminated multi-line comment" && record.line == last->line &&
                              record.column == last->column);
  }
  if (!left_open) return;
  ends_in_comment_ = true;
  // The section's own ')' (and blank lines) after the comment's first line cost nothing that
  // was written; anything more is lost with no bound to tell.
  const std::string_view text = last->token_type.text();
  const std::size_t newline = text.find('\n');
  if (newline == std::string_view::npos) return;
  const std::string_view after = text.substr(newline + 1);
  if (after.find_first_not_of(" \t\r\n)") == std::string_view::npos) return;
  open_comment_ = fmt::format(
      "Unterminated multi-line comment (line {}, column {}): it takes every line after it to the end of the input",
      last->line, last->column);
}

std::optional<ParseError> GeneralParser::unbounded_damage(const ParsedSection& parsed) {
  const auto* data = std::get_if<ParsedSection::Data>(&parsed.node);
  if (data == nullptr || !data->unbounded_damage) return std::nullopt;
  return ParseError(*data->unbounded_damage);
}

std::optional<ParseError> GeneralParser::protection_fault(const ParsedSection& parsed) {
  const std::optional<std::string>* fault = nullptr;
  if (const auto* dlm = std::get_if<ParsedSection::Dlm>(&parsed.node)) fault = &dlm->fault;
  if (const auto* security = std::get_if<ParsedSection::Security>(&parsed.node)) fault = &security->fault;
  if (fault == nullptr || !*fault) return std::nullopt;
  return ParseError(**fault);
}

std::optional<std::string> GeneralParser::fault_inside(
    const SectionTokens& section, bool had_error, const std::optional<SectionParserBase::FirstError>& first_error) const {
  const std::span<const Token> tokens = section.tokens();
  const bool refused_character = std::any_of(tokens.begin(), tokens.end(),
                                             [](const Token& t) { return t.kind() == TokenKind::Error; });
  if (!had_error && !refused_character) return std::nullopt;
  const auto text = [&](std::string_view message, std::size_t line, std::size_t column) {
    return fmt::format("@{} cannot be read as written, and a build on part of it would protect the data less "
                       "than the source asks: {} (line {}, column {})",
                       section.name, message, line, column);
  };
  // The section's extent: from its keyword to its last token, or to the end of the input
  // when it never closed (a comment left open inside it swallows the rest).
  const Position from = section.keyword_position;
  const bool closed = tokens.size() >= 2 && tokens[tokens.size() - 2].token_type.is_symbol(')');
  const Position to = closed ? tokens[tokens.size() - 2].position() : Position{SIZE_MAX, SIZE_MAX};
  const auto inside = [&](std::size_t line, std::size_t column) {
    const auto at = std::pair(line, column);
    return at >= std::pair(from.line, from.column) && at <= std::pair(to.line, to.column);
  };
  for (const LexerErrorRecord& record : error_manager_->lexer_errors())
    if (inside(record.line, record.column)) return text(record.message, record.line, record.column);
  if (first_error) return text(first_error->message, first_error->line, first_error->column);
  for (const Token& t : tokens)
    if (t.kind() == TokenKind::Error) return text(t.token_type.text(), t.line, t.column);
  return std::nullopt;
}

std::optional<ParseError> GeneralParser::encryption_left_out(const QelScript& root,
                                                              const std::vector<SectionTokens>& sections,
                                                              Position dlm_at, std::string_view why) {
  // What asks for encryption: an encryption block in @SECURITY, or an encryptor named in the
  // @DLM section that was left out.
  std::string asked;
  if (root.security)
    for (const SecurityEntry& entry : root.security->entries)
      if (ascii_iequal(entry.name, "encryption") && asked.empty())
        asked = fmt::format("the encryption block of @SECURITY (line {})", entry.position.line);
  for (const SectionTokens& section : sections) {
    if (!asked.empty()) break;
    if (section.name != "DLM" || section.keyword_position != dlm_at) continue;
    for (const Token& t : section.tokens())
      if (t.kind() == TokenKind::Identifier && t.token_type.text() == "DEncryptor") {
        asked = fmt::format("DEncryptor in @DLM (line {})", t.line);
        break;
      }
  }
  if (asked.empty()) return std::nullopt;
  return ParseError(fmt::format("{} (line {}), but {} asks for encryption: without @DLM nothing would be encrypted, "
                                "so enable the section or remove what asks for encryption",
                                why, dlm_at.line, asked));
}

std::optional<ParseError> GeneralParser::handle_section_error(std::string_view name, ParseError error) const {
  error_manager_->log_error(fmt::format("Error parsing @{}: {}", name, error.message));
  if (settings_.error_handling == ErrorHandlingMode::Halt) return error;
  return std::nullopt;
}

void GeneralParser::store_section(QelScript& root, ParsedSection parsed) {
  std::visit(
      [&root](auto&& p) {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, ParsedSection::Dlm>) root.dlm = std::move(p.section);
        else if constexpr (std::is_same_v<P, ParsedSection::Enums>) root.enums = std::move(p.section);
        else if constexpr (std::is_same_v<P, ParsedSection::Imports>) root.imports = std::move(p.section);
        else if constexpr (std::is_same_v<P, ParsedSection::QuickFuncs>) root.quickfuncs = std::move(p.section);
        else if constexpr (std::is_same_v<P, ParsedSection::Data>) root.data = std::move(p.section);
        else root.security = std::move(p.section);
      },
      std::move(parsed.node));
}

Result<QelScript, ParseError> GeneralParser::parse() && {
  const auto start = Clock::now();
  if (debug_) error_manager_->log_info(fmt::format("Starting parse with {} tokens", tokens_.size()));

  // Errors recorded before the sections (the lexer's, an unclosed CONFIG) stop a Halt run.
  if (auto error = halting_error(*error_manager_, "Syntax error in @CONFIG", true, 0)) return Err(std::move(*error));
  // A comment left open that took lines holding more than its section's end swallowed them,
  // whichever section it opened in (CONFIG, DATA, QUICKFUNCS, ENUMS, ...): the sections after
  // it, or the rest of its own, are not there to read, and what they held cannot be told.
  // Every section's end is guarded here alike, and nothing is loaded from what is left.
  if (open_comment_) return Err(ParseError(*open_comment_));

  QelScript root;
  root.config = config_.config;
  if (tokens_.size() < 2) {
    if (debug_) error_manager_->log_info("Empty program (only @CONFIG present)");
    return root;
  }

  auto extracted = extract_sections();
  if (!extracted) return Err(std::move(extracted).error());
  std::vector<SectionTokens> sections = std::move(extracted).value();
  // The sections view the list (only a repaired one holds a copy), so it stays until every
  // section is parsed and goes right after, before the caller builds on the trees.
  const double extract_ms = ms_since(start);
  if (debug_)
    error_manager_->log_debug(fmt::format("[GeneralParser] section-extract: {:.3f} ms ({} sections)", extract_ms,
                                          sections.size()));

  const auto parse_start = Clock::now();
  const SharedErrorManager& manager = section_manager();
  // In Halt (and for a second DLM or SECURITY section in any mode) the load stops here, so no
  // section of the name is used and the report says only what was found.
  // The report stands at the repeated keyword and names the first, which may be a stray
  // marker far from it (as a repeated key names where it was first defined).
  auto duplicate_text = [](const SectionTokens& s) {
    return fmt::format("Section @{} appears more than once, first at line {}, column {}", s.name,
                       s.first_position.line, s.first_position.column);
  };
  auto report_duplicate = [&](const SectionTokens& s) {
    const bool halting = settings_.error_handling == ErrorHandlingMode::Halt || s.name == "DLM" || s.name == "SECURITY";
    manager->report_parser_error(ParserErrorKind::DuplicateDefinition,
                                 halting ? duplicate_text(s) : duplicate_text(s) + "; only the first is used",
                                 s.keyword_position.line, s.keyword_position.column);
  };
  // A second DLM or SECURITY section is not left out quietly in any mode: either may hold
  // the encryptor or the settings the author counts on.
  auto protection_duplicate = [&](const SectionTokens& s) -> std::optional<ParseError> {
    if (s.name != "DLM" && s.name != "SECURITY") return std::nullopt;
    return ParseError(fmt::format("Section @{} appears more than once (line {}, first at line {}): the modules and "
                                  "settings that protect the data are given in one section",
                                  s.name, s.keyword_position.line, s.first_position.line));
  };
  // A DLM section the feature or version gate left out: where it stood and why.
  std::optional<std::pair<Position, std::string>> left_out_dlm;
  const bool pooled = concurrent_ && sections.size() >= 2 && !verbose_ &&
                      settings_.error_handling != ErrorHandlingMode::Halt;
  if (pooled) {
    std::vector<std::optional<Result<ParsedSection, ParseError>>> outcomes(sections.size());
    // What the tasks log joins this thread's output, whichever thread runs them.
    const OutputRoute output = OutputRoute::current();
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, sections.size()), [&](const tbb::blocked_range<std::size_t>& r) {
      const OutputRoute::Scope in_task(output);
      for (std::size_t i = r.begin(); i != r.end(); ++i)
        if (!sections[i].duplicate) outcomes[i].emplace(parse_section(sections[i]));
    });
    // Applied by this thread alone, in source order, whatever order the tasks ended in.
    for (std::size_t i = 0; i < sections.size(); ++i) {
      if (sections[i].duplicate) {
        report_duplicate(sections[i]);
        if (auto error = protection_duplicate(sections[i])) return Err(std::move(*error));
        continue;
      }
      auto& outcome = *outcomes[i];
      if (!outcome) {
        if (sections[i].name == "DLM") left_out_dlm.emplace(sections[i].keyword_position, outcome.error().message);
        (void)handle_section_error(sections[i].name, std::move(outcome).error());
        continue;
      }
      if (auto error = unbounded_damage(outcome.value())) return Err(std::move(*error));
      if (auto error = protection_fault(outcome.value())) return Err(std::move(*error));
      store_section(root, std::move(outcome).value());
    }
  } else {
    for (const SectionTokens& section : sections) {
      const std::size_t before = settings_.error_handling == ErrorHandlingMode::Halt ? manager->parser_errors().size() : 0;
      if (section.duplicate) {
        report_duplicate(section);
        if (auto error = protection_duplicate(section)) return Err(std::move(*error));
        if (settings_.error_handling == ErrorHandlingMode::Halt)
          return Err(ParseError(duplicate_text(section)));
        continue;
      }
      auto outcome = parse_section(section);
      if (!outcome) {
        if (section.name == "DLM") left_out_dlm.emplace(section.keyword_position, outcome.error().message);
        if (auto error = handle_section_error(section.name, std::move(outcome).error())) return Err(std::move(*error));
        continue;
      }
      const std::string context = fmt::format("Syntax error in @{}", section.name);
      if (auto error = halting_error(*manager, context, false, before)) return Err(std::move(*error));
      ParsedSection parsed = std::move(outcome).value();
      if (auto error = unbounded_damage(parsed)) return Err(std::move(*error));
      if (auto error = protection_fault(parsed)) return Err(std::move(*error));
      const bool absent = std::visit([](const auto& p) { return !p.section.has_value(); }, parsed.node);
      if (absent && settings_.error_handling == ErrorHandlingMode::Halt)
        return Err(ParseError(fmt::format("@{} could not be parsed", section.name)));
      store_section(root, std::move(parsed));
    }
  }
  if (left_out_dlm)
    if (auto error = encryption_left_out(root, sections, left_out_dlm->first, left_out_dlm->second))
      return Err(std::move(*error));
  sections.clear();
  std::vector<Token>().swap(tokens_);
  if (debug_)
    error_manager_->log_info(fmt::format("[GeneralParser] timings — extract: {:.3f} ms | parse: {:.3f} ms | total: {:.3f} ms",
                                         extract_ms, ms_since(parse_start), ms_since(start)));

  if (root.dlm && std::any_of(root.dlm->entries.begin(), root.dlm->entries.end(),
                              [](const DLMModule& m) { return m.module_type == DLMModuleType::DEncryptor; }))
    root.security = SecurityUtilities::ensure_security_section(std::move(root.security), &*root.dlm);
  return root;
}

}  // namespace zelk
