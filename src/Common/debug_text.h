// The quoted forms that debug texts and error lists share: one escaping rule everywhere.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zelk {

/// Appends `text` between double quotes with quotes, backslashes and control bytes escaped
/// (\" \\ \n \r \t \0, others as \u{1f}); other bytes, UTF-8 included, pass through.
void append_debug_quoted(std::string& out, std::string_view text);

/// The list notation of error texts: ["a", "b \"q\""] (empty: []).
void append_list_notation(std::string& out, const std::vector<std::string>& items);
std::string list_notation(const std::vector<std::string>& items);

/// Error lists in failure texts name at most this many items: a source full of errors would
/// otherwise give a message as large as itself.
inline constexpr std::size_t kMaxListedErrors = 50;

/// The list notation of the first `kMaxListedErrors` of `items` (the caller may have left out
/// the rest already), followed, when `total` is larger than what is listed, by one more
/// item "... and {the rest} more {what}".
void append_capped_list_notation(std::string& out, std::vector<std::string> items, std::size_t total,
                                 std::string_view what);

/// Longest run of name characters (ASCII letters, digits, '_' and '-') an error text shows
/// whole: a name or number a user wrote longer than this is cut, "…" marking the cut, so that
/// one name of kilobytes cannot make an exception of kilobytes.
inline constexpr std::size_t kMaxShownRunBytes = 120;

/// `text` with every run of name characters longer than `kMaxShownRunBytes` so cut.
std::string with_bounded_runs(std::string_view text);

}  // namespace zelk
