// Which names written in QuickFunction bodies are certainly the functions' own variables.
//
// A bare name in a body is looked up as a variable first and only then elsewhere (enums,
// aliases, static objects, DATA). Where a parameter, a lambda parameter or a declaration
// that has certainly run binds the name, the name reads no DATA value, so a load need not
// treat the DATA entries of that name as read. This is what lets a source whose helpers
// name their parameters and locals like its keys (`~mk(port)`, `let host = …`) keep its
// literal entries on the literal road.
//
// The answer errs one way only: a use is called bound when every run of the body reaches it
// with the variable defined. A declaration binds the uses after it in its own block (a
// branch's declarations are not counted after the branch, though they stay visible at run
// time); a lambda sees what its body's definition point sees (it captures a snapshot of the
// variables) plus its parameters; default values and `chk:` case values bind nothing. Names
// inside an interpolated text are given as the names bound where the text stands, since
// their expressions carry no places of their own in the source.
//
// Walks are bounded by kMaxAstDepth: what lies deeper is left unbound.
// Not shared between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Compiler/AST/qel_script.h"
#include "Compiler/Core/Tokenizer/token.h"
#include "Compiler/Core/general_parser.h"
#include "ErrorManager/error_manager.h"
#include "ErrorManager/error_settings.h"
#include "ErrorManager/position.h"

namespace zelk {

/// A source place as one number, for the sets below.
constexpr std::uint64_t place_key(std::size_t line, std::size_t column) {
  return (static_cast<std::uint64_t>(line) << 32) | static_cast<std::uint32_t>(column);
}

struct BoundNames {
  /// Places of name tokens that read no DATA value: each parameter where it is declared, and
  /// each use of a name (a bare name, or the first segment of a dotted one) bound there.
  std::unordered_set<std::uint64_t> names;
  /// Places of the '~' of each declaration (the name after it declares, it reads nothing).
  std::unordered_set<std::uint64_t> declarations;
  /// Places of the '(' that opens a lambda's parameter list.
  std::unordered_set<std::uint64_t> lambdas;
  /// Places of interpolated texts -> the names bound where each stands.
  std::unordered_map<std::uint64_t, std::vector<std::string>> interpolations;
};

/// Adds the bound names of `section`'s functions to `out`.
void collect_bound_names(const QuickFuncsSection& section, BoundNames& out);

/// Where the section whose marker is `tokens[marker]` ends: the index of the next section
/// marker, or of the EndOfFile (the size of `tokens` without either).
std::size_t section_end(std::span<const Token> tokens, std::size_t marker);

/// What a section parser reads of the section whose marker is `tokens[marker]`: its tokens
/// from the '(' up to `section_end`, then an EndOfFile of its own. `end` is set to
/// `section_end`.
std::vector<Token> section_tokens(std::span<const Token> tokens, std::size_t marker, std::size_t& end);

/// A manager for a read whose reports only decide whether it read cleanly: configured with
/// `settings`, its log lines dropped.
SharedErrorManager silent_scratch_manager(const ErrorManagerSettings& settings);

/// The bound names of the QUICKFUNCS sections among `tokens` (whole sections, each from its
/// keyword; comments taken out), each read by a parser of its own that reports into a
/// scratch manager. Nullopt when a section does not read cleanly: then no name may be taken
/// for bound. Where `read` is given and `tokens` hold one QUICKFUNCS section, read cleanly
/// without a log line, `read` receives that section, for a parse of the same tokens with
/// the same settings to take instead of reading it again (`GeneralParser::take_read_quickfuncs`).
std::optional<BoundNames> bound_names_in(std::span<const Token> tokens, const ErrorManagerSettings& settings,
                                         std::optional<ReadQuickFuncs>* read = nullptr);

}  // namespace zelk
