/*
 * Reads an IMPORTS section into declarations of the form alias, `from` or `from_cloud`, path, and
 * an optional `verify` pin. parse() empties the alias set and lets the run loop call
 * parse_declaration, which reads one entry and its separator. Within an entry the path is checked
 * first, then tail_length measures what follows it and read_pin accepts that stretch as one pin or
 * nothing. Outside Halt mode many faults are reported while the entry is kept, but a faulty tail
 * or a repeated alias drops it.
 */
#include "Compiler/Core/SectionParsers/imports_section_parser.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "Common/utf8.h"
#include "Compiler/Core/SectionAnalyzers/reserved_words.h"

namespace zelk {
namespace {

constexpr std::size_t kInitialImportCapacity = 4;
/// Tokens Recover mode looks at for a missing `from` / `from_cloud`.
constexpr std::size_t kImportKindLookahead = 20;

// Compared without regard to ASCII case, so `Math` is refused as an alias just like `math`.
constexpr std::array<std::string_view, 7> kBuiltinObjectNames = {"enum",   "guid",     "math",     "array",
                                                                 "random", "datetime", "ipaddress"};

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

/// Letters, digits and '_', not starting with a digit. Identifiers reach this from the lexer,
/// which builds them from ASCII only, so the ASCII classes are the whole test.
bool is_identifier(std::string_view s) {
  // The empty test must come first, because both s[0] and s.begin() + 1 need at least one
  // character.
  if (s.empty() || !(is_letter(s[0]) || s[0] == '_')) return false;
  return std::all_of(s.begin() + 1, s.end(), [](char c) { return is_letter(c) || (c >= '0' && c <= '9') || c == '_'; });
}

// Returns a view into the caller's characters, so it lives no longer than they do; text made only
// of white space comes back empty.
std::string_view trim_ascii(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// substr clamps its length, so a text shorter than the prefix simply compares unequal.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
// The size test guards the unsigned subtraction: for a base of 3 characters, size() - 5 would wrap
// to a huge offset and substr would throw.
bool ends_with_zelk(std::string_view base) { return base.size() >= 5 && base.substr(base.size() - 5) == ".zelk"; }

// Gives the message for the first rule the alias breaks, or nothing when it is usable. The
// reserved words asked for are those of QUICKFUNCS, not IMPORTS, so a change to that section's
// list also changes which aliases pass.
std::optional<std::string> alias_problem(std::string_view alias) {
  if (is_reserved_in_section(alias, "QUICKFUNCS"))
    return fmt::format("'{}' is a reserved keyword and cannot be used as an import alias", alias);
  // Matched in exact case, unlike the built-in object names below.
  if (alias == "qel" || alias == "config")
    return fmt::format("'{}' is a reserved contextual identifier and cannot be used as an import alias", alias);
  for (auto name : kBuiltinObjectNames)
    if (ascii_iequal(alias, name))
      return fmt::format("'{}' is a built-in object name and cannot be used as an import alias", alias);
  if (!is_identifier(alias)) return fmt::format("'{}' is not a valid identifier", alias);
  return std::nullopt;
}

}  // namespace

ImportsSectionParser::ImportsSectionParser(std::span<const Token> tokens, const ErrorManagerSettings& settings)
    : ImportsSectionParser(tokens, settings, ERROR_MANAGER()) {}

ImportsSectionParser::ImportsSectionParser(std::span<const Token> tokens, const ErrorManagerSettings& settings,
                                           SharedErrorManager error_manager)
    : SectionParserBase("IMPORTS", tokens, settings, std::move(error_manager)) {}

std::optional<ImportsSection> ImportsSectionParser::parse() {
  // Aliases from an earlier parse() on the same object would otherwise be reported as duplicates.
  aliases_.clear();
  // A declaration takes at least three tokens: sized once instead of rehashed as it grows.
  aliases_.reserve(token_count() / 3);
  return run<ImportsSection>(kInitialImportCapacity, "IMPORTS section done: {} declarations, errors: {}", false,
                             [this](std::vector<ImportDeclaration>& out) { return parse_declaration(out); });
}

// Returns false only after reporting an error; warnings leave the result true. The path has been
// consumed by the time this is called, so errors are placed at the token after it.
bool ImportsSectionParser::check_path(const ImportDeclaration& decl) {
  const std::string_view path = decl.path;
  // The extension is tested without the query: `lib/a.zelk?v=2` has the base `lib/a.zelk` and
  // passes.
  const std::string_view base = path.substr(0, path.find('?'));
  auto fail = [&](std::string message) {
    report_at(ParserErrorKind::InvalidLiteral, std::move(message), peek());
    return false;
  };
  if (trim_ascii(path).empty()) return fail("Import path cannot be empty");
  if (decl.is_cloud) {
    if (starts_with(path, "https://") || starts_with(path, "http://")) {
      if (starts_with(path, "http://") && path.find("localhost") == path.npos && path.find("127.0.0.1") == path.npos)
        error_manager().log_warning(fmt::format("Insecure HTTP used for cloud import — prefer HTTPS: {}", path));
      if (!ends_with_zelk(base)) return fail(fmt::format("Cloud import path must end with '.zelk', got: {}", base));
      return true;
    }
    if (starts_with(path, "s3://") || starts_with(path, "gs://") || starts_with(path, "azure://"))
      return fail(fmt::format(
          "Cloud storage schemes (s3://, azure://, gs://) are not supported in v1.0.0. Use a direct HTTPS URL: {}",
          path));
    return fail(fmt::format("Cloud import must be a valid HTTPS/HTTP URL ending in .zelk, got: {}", path));
  }
  if (!ends_with_zelk(base)) return fail(fmt::format("Import path must end with '.zelk', got: {}", base));
  if (base.find('\\') != base.npos)
    return fail(fmt::format("Import path must use forward slashes, not backslashes: {}", base));
  // Catches `/lib/a.zelk` and drive forms such as `C:/lib/a.zelk`; it only warns, and the path is
  // still accepted.
  if (starts_with(base, "/") || (base.size() > 1 && base[1] == ':'))
    error_manager().log_warning(fmt::format("Import path '{}' looks absolute — relative paths are recommended", base));
  return true;
}

namespace {
bool is_import_kind(const Token& t) { return t.token_type.is_keyword("from") || t.token_type.is_keyword("from_cloud"); }
}  // namespace

// Counts the tokens between the path and the end of this declaration without consuming them. In
// `verify "h", B from "b.zelk"` the scan stops at k = 3, because the token after B is `from`; the
// comma before B is then given back, leaving 2. Looking one token ahead is what keeps the next
// alias out of the tail.
std::size_t ImportsSectionParser::tail_length() const {
  std::size_t k = 0;
  for (;; ++k) {
    const Token& t = peek(k);
    if (t.kind() == TokenKind::EndOfFile || t.token_type.is_symbol(')') || is_import_kind(t) ||
        is_import_kind(peek(k + 1)))
      break;
  }
  // The ',' before what follows separates; it is not the declaration's.
  if (k > 0 && peek(k - 1).token_type.is_symbol(',')) --k;
  return k;
}

// Accepts an empty tail, which leaves verify_hash unset, or exactly `verify` and a string. On any
// other tail it reports one error, consumes the whole tail and returns false, so the caller goes
// on at the separator or the next declaration. tail must be the count from tail_length at the
// current position.
bool ImportsSectionParser::read_pin(ImportDeclaration& decl, std::size_t tail) {
  if (tail == 0) return true;
  auto is_string = [](const Token& t) { return t.kind() == TokenKind::String || t.kind() == TokenKind::StringSingle; };
  // Reported at the `at`-th token of the tail, which is then passed over whole.
  auto fault = [&](ParserErrorKind kind, std::string message, std::size_t at) {
    // The report has to precede the advances, since peek(at) counts from the current token.
    report_at(kind, std::move(message), peek(at));
    for (std::size_t k = 0; k < tail; ++k) advance();
    return false;
  };
  const Token& first = peek();
  if (first.token_type.is_keyword("verify")) {
    const Token& hash = peek(1);
    // The length test matters even when a string follows: in `verify "x" from "b.zelk"` the tail
    // is 1, because the string stands directly before `from` and is counted with what comes next.
    if (tail < 2 || !is_string(hash))
      return fault(ParserErrorKind::UnexpectedToken,
                   fmt::format("Expected hash string after 'verify', found {}", hash.token_type.lexeme()), 1);
    if (tail == 2) {
      decl.verify_hash = std::string(hash.token_type.text());
      advance();
      advance();
      return true;
    }
    // Which of two pins is meant cannot be told: the file is checked against one or none.
    for (std::size_t k = 2; k < tail; ++k) {
      // For `verify "a" verify "b"` the tail is 4 and the match is at k = 2, so the error points
      // at the second clause while the message gives the lines of both.
      if (peek(k).token_type.is_keyword("verify"))
        return fault(ParserErrorKind::DuplicateDefinition,
                     fmt::format("Import '{}' has more than one 'verify' clause (lines {} and {}): a declaration "
                                 "takes one pin",
                                 decl.alias, first.line, peek(k).line),
                     k);
    }
    return fault(ParserErrorKind::UnexpectedToken,
                 fmt::format("Expected ',' or ')' after import declaration, found {}", peek(2).token_type.lexeme()),
                 2);
  }
  // Something that is not a pin where one may stand (a stray ',' before `verify`, a hash
  // without its `verify`, `verfy "sha256:..."`) may be the pin meant to check the file.
  for (std::size_t k = 1; k < tail; ++k) {
    // Starts at 1 because the first token is already known not to be `verify`. The error is placed
    // on that first token, the one standing in the way.
    if (peek(k).token_type.is_keyword("verify"))
      return fault(ParserErrorKind::UnexpectedToken,
                   fmt::format("Unexpected {} before 'verify' in import '{}': the pin follows the path directly",
                               first.token_type.lexeme(), decl.alias),
                   0);
  }
  return fault(ParserErrorKind::UnexpectedToken,
               fmt::format("Expected ',' or ')' after import declaration, found {}", first.token_type.lexeme()), 0);
}

// Reads one entry and then its separator. False ends the parse; true lets the loop go on, even
// when this entry added nothing to the list.
bool ImportsSectionParser::parse_declaration(std::vector<ImportDeclaration>& declarations) {
  auto stop = [this] {
    const Token& t = peek();
    return t.kind() == TokenKind::Identifier || t.token_type.is_symbol(')') || t.token_type.is_symbol(',');
  };
  auto declaration = [&]() -> std::optional<std::optional<ImportDeclaration>> {
    // nullopt: give up the parse; an empty inner value: no declaration, go to the separator.
    const Token& alias_token = peek();
    if (alias_token.kind() != TokenKind::Identifier) {
      report_at(ParserErrorKind::UnexpectedToken, "Expected import alias identifier", alias_token);
      if (halt()) return std::nullopt;
      // The offending token is not consumed here; the separator step below decides what to do with
      // it.
      return std::optional<ImportDeclaration>{};
    }
    ImportDeclaration decl;
    decl.alias = std::string(alias_token.token_type.text());
    decl.position = alias_token.position();
    advance();
    // Outside Halt a refused alias does not end the entry: `math from "m.zelk"` reports the error
    // and still yields a declaration named `math`.
    if (auto problem = alias_problem(decl.alias)) {
      report_at(ParserErrorKind::InvalidIdentifier, std::move(*problem), peek());
      if (halt()) return std::nullopt;
    }

    if (!is_import_kind(peek())) {
      report_at(ParserErrorKind::MissingToken,
                fmt::format("Expected 'from' or 'from_cloud' after import alias '{}', found {}", decl.alias,
                            peek().token_type.lexeme()),
                peek());
      if (halt()) return std::nullopt;
      bool found = false;
      // Only Recover mode searches ahead. In `A = from "a.zelk"` the keyword is found at k = 1,
      // the `=` is skipped and the entry continues under alias A. When nothing is found no token
      // is consumed and the entry is dropped.
      if (recover()) {
        for (std::size_t k = 0; k < kImportKindLookahead && peek(k).kind() != TokenKind::EndOfFile; ++k) {
          if (is_import_kind(peek(k))) {
            for (std::size_t s = 0; s < k; ++s) advance();
            found = true;
            break;
          }
        }
      }
      if (!found) return std::optional<ImportDeclaration>{};
    }
    decl.is_cloud = peek().token_type.is_keyword("from_cloud");
    advance();

    if (const Token& p = peek(); p.kind() == TokenKind::String || p.kind() == TokenKind::StringSingle) {
      decl.path = std::string(p.token_type.text());
      advance();
    } else {
      report_at(ParserErrorKind::UnexpectedToken,
                fmt::format("Expected file path after '{}', found {}", decl.is_cloud ? "from_cloud" : "from",
                            p.token_type.lexeme()),
                p);
      if (halt()) return std::nullopt;
      // The token found instead of a path stays unread and counts as part of the tail. So `A from
      // 5)` is dropped by read_pin, while `A from)` has an empty tail and keeps this placeholder.
      decl.path = decl.is_cloud ? "cloud://invalid/path.zelk" : "invalid_path.zelk";
    }
    // A rejected path gives up only in Halt mode; otherwise the entry goes on with the path as
    // written.
    if (!check_path(decl) && halt()) return std::nullopt;

    // Everything after the path up to the next declaration is read here, once: exactly one
    // pin or nothing. A pin that is not read exactly would check the file against the wrong
    // text or not at all, so the declaration is left out whole.
    if (!read_pin(decl, tail_length())) {
      if (halt()) return std::nullopt;
      error_manager().log_warning(
          fmt::format("Import '{}' is left out: what follows its path is not one 'verify' clause with its hash "
                      "string, and a pinned file is never imported unchecked",
                      decl.alias));
      return std::optional<ImportDeclaration>{};
    }

    // Checked after the tail has been read, so a dropped duplicate leaves no tokens of its pin
    // behind. The first declaration of an alias wins.
    if (aliases_.contains(decl.alias)) {
      report_at(ParserErrorKind::DuplicateDefinition,
                fmt::format("Duplicate import alias '{}' — each alias must be unique", decl.alias), peek());
      if (halt()) return std::nullopt;
      return std::optional<ImportDeclaration>{};
    }
    return std::optional<ImportDeclaration>{std::move(decl)};
  };

  auto outcome = declaration();
  if (!outcome) return false;
  if (*outcome) {
    if (debug()) log_debug(fmt::format("IMPORTS: parsed '{}'", (*outcome)->alias));
    // Must precede the move below, which takes the alias string away. Only kept declarations are
    // entered, so an import dropped for its tail leaves its alias free for a later one.
    aliases_.insert((*outcome)->alias);
    declarations.push_back(std::move(**outcome));
  }

  // Separator. Declarations may follow each other without a comma.
  const Token& t = peek();
  if (t.token_type.is_symbol(',')) {
    advance();
    return true;
  }
  // An identifier is left unread as the alias of the next declaration; `)` and the end of input
  // are left unread too.
  if (t.token_type.is_symbol(')') || t.kind() == TokenKind::Identifier || t.kind() == TokenKind::EndOfFile) return true;
  report_at(ParserErrorKind::UnexpectedToken,
            fmt::format("Expected ',' or ')' after import declaration, found {}", t.token_type.lexeme()), t);
  return after_error(stop);
}

}  // namespace zelk
