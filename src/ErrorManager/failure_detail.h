// What an exception adds to a failed operation's own text: the reports on standard error
// know the file, the first specific reason and its place, while the operation's text is
// often only a summary ("Semantic analysis failed: [...]", "IMPORTS section semantic
// validation failed"). A program that catches the error and logs it, with standard error
// unseen, should still be able to act on it.
//
// The detail follows the text on lines of its own, each beginning with two spaces, and is
// bounded in length: the first record only, cut at `kMaxDetailReasonBytes`, with the count of
// the others. Texts taken from files (paths, source lines) are copied as bytes; whoever turns
// the result into a Unicode string replaces what is not UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zelk {

class ErrorManager;

/// Longest reason copied from one record into a detail, in bytes (cut on a character
/// boundary, with "..." after it).
inline constexpr std::size_t kMaxDetailReasonBytes = 400;

/// The detail for a failure with text `text` of the source named `file` (a path, a URL or a
/// merge source's label; empty when the source has no name, as a string load), from the
/// records `manager` holds. Empty when it would add nothing to the text.
std::string failure_detail(const ErrorManager& manager, std::string_view text, std::string_view file);

/// The character starting at byte `at` of `line` shown for a reader: "'ß' (U+00DF)", with
/// the character itself left out when it would not show (white space, controls, format
/// characters); empty when `at` does not start a character.
std::string shown_character(std::string_view line, std::size_t at);

}  // namespace zelk
