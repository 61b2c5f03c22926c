// The pattern language of Regex values, rewritten for the engine that matches it.
//
// The language is RE2's syntax (Perl classes, `(?P<name>...)` groups, flags i, m, s and U,
// `\Q...\E`, octal and POSIX-class forms), read with Unicode classes: `\w` (letters, marks,
// decimal digits, connector punctuation), `\d` (decimal digits), `\s` (White_Space), their
// negations, and the word boundaries `\b` and `\B`, cover every script. RE2 keeps those
// classes ASCII-only, so a pattern is rewritten before it is compiled:
// - without word boundaries it stays with RE2 (linear time, its own semantics): only the six
//   Perl classes are replaced by the Unicode property classes they stand for;
// - with word boundaries, which RE2 cannot make Unicode-aware, it goes to ICU's backtracking
//   engine, whose classes and boundaries are Unicode, under a work limit (regex_engine.h).
//   That rewrite keeps the meaning RE2 gives the pattern:
//   - `\w`, `\W`, `\s` and `\S` become the same Unicode classes as for RE2, and `\b` and `\B`
//     look-arounds over that `\w` (ICU's own `\w` is a little larger, and its `\b` misjudges
//     the end of the text in some cases); `\d` is ICU's, which is Unicode;
//   - named groups become plain groups (their names are kept apart, numbering is unchanged);
//   - "$" outside multi-line mode becomes `\z` (ICU's "$" would also match before a final
//     line feed), "^" and "$" in it look-arounds for a line feed, and the U flag (swap
//     greedy and lazy) is applied to each quantifier;
//   - a quantifier on an assertion, or on an atom before a "(?flags)" group, gets a group of
//     its own, as ICU repeats neither;
//   - octal escapes, `\v`, `\a`, `\pX` and `\p{^X}` take the forms ICU reads the same way;
//   - POSIX classes keep their ASCII meaning; class members are written as code points, so
//     nothing RE2 reads literally ("[", "&", "-", "$" in a class) means anything else to ICU.
// Text is UTF-8 in and out; every function takes a pattern RE2 compiles with its defaults.
#pragma once

#include <string>
#include <string_view>

/// The members of a word character (`\w`) of any script: letters, marks, decimal digits and
/// connector punctuation, as class members. A macro so that the classes and look-arounds
/// built from it stay string literals.
#define ZELK_REGEX_WORD_MEMBERS "\\p{L}\\p{M}\\p{Nd}\\p{Pc}"

namespace zelk {

/// True when `pattern` holds `\b` or `\B` (outside `\Q...\E`).
bool regex_has_word_boundary(std::string_view pattern);

/// `pattern` with `\w`, `\W`, `\d`, `\D`, `\s` and `\S` replaced by Unicode classes, in RE2's
/// syntax; everything else as it was.
std::string rewrite_perl_classes_for_re2(std::string_view pattern);

/// ICU's form of `pattern`.
std::string translate_regex_for_icu(std::string_view pattern);

}  // namespace zelk
