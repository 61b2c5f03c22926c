// Unexpected tokens in words: what every section parser says when it meets a token it did not
// expect. A token is named as the user wrote it ("the name 'retry'", "'['"), never by its
// internal form, and one table of likely meanings, keyed by the token, the tokens beside it
// and the place it stands in, says what was probably meant: a name that starts with a digit,
// a '#' comment, a TOML table header, a loop as other languages write one.
//
// Not here: which token a parser expects, where a faulty unit ends, what is skipped after it.
//
/// Thread-safety: pure functions over borrowed tokens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Compiler/Core/Tokenizer/token.h"

namespace zelk {

/// Where an unexpected token stands; one token means different things in each.
enum class TokenPlace : std::uint8_t {
  DataEntry,          ///< where a DATA entry, or a table's next member, begins
  DataAfterValue,     ///< after an entry's value, on its line
  ConfigEntry,        ///< where a CONFIG `key -> value` begins
  FunctionStart,      ///< where a QUICKFUNCS declaration begins
  FunctionStatement,  ///< where a statement of a function body begins
  FunctionParameter,  ///< after a parameter of a declaration, where ',' or ')' stands
  BetweenSections,    ///< after a section's ')', where only the next section's marker may stand
};

/// What the writer of an unexpected token likely meant.
struct LikelyMeaning {
  enum class Kind : std::uint8_t {
    DigitLedName,   ///< `2fa = true`, `svc.2fa: on = true`
    DashedName,     ///< `retry-2 = 1`, `max--width = 1`
    HashComment,    ///< `# note`, `x = 1 # note`
    TomlHeader,     ///< `[jobs.ingest]`, `[[jobs]]`
    DottedFlatName, ///< `a.b = 5`
    Loop,           ///< `while i < 3 { }`, `for x in items { }`, `loop { }`
    ColonValue,     ///< `retries: 3`, a YAML key
    ColonAssign,    ///< `timeout := 30`
    ColonType,      ///< `n: int` as a parameter
    NoEquals,       ///< `retries == 3`, `ingest { retries = 3 }`
  };
  Kind kind;
  /// The whole message: what was written and what to write instead.
  std::string text;
  /// The meaning covers the rest of the token's line (a comment): a parser that reads past the
  /// token reads past the line with it, so that one mistake is one report.
  bool takes_the_line = false;
};

/// The table's row for the token at `index` of `tokens` where it stands, or nullopt when
/// none fits.
std::optional<LikelyMeaning> likely_meaning(std::span<const Token> tokens, std::size_t index, TokenPlace place);

/// The token as written, in words: "the name 'retry'", "the number 5", "'['", "the text \"x\"",
/// "the end of the input".
std::string token_in_words(const TokenType& token);

/// The message for the unexpected token at `index`: the table's text where a row fits,
/// otherwise `lead` followed by the token in words (`lead` such as "Unexpected token in DATA
/// section: ").
std::string unexpected_token_message(std::string_view lead, std::span<const Token> tokens, std::size_t index,
                                     TokenPlace place);

/// A literal's token kind: a number, a text (a single-quoted one when `single_quoted`), a
/// boolean, a colour, a date or a timestamp.
bool is_literal_kind(TokenKind kind, bool single_quoted);

/// The message of a name read with a digit first, wherever a name is expected.
inline constexpr std::string_view kDigitLedName =
    "A name cannot start with a digit: begin it with a letter or '_' (fa2_required, _2fa_required)";

}  // namespace zelk
