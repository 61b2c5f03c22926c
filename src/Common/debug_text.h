// The quoted forms that debug texts and error lists share: one escaping rule everywhere.
#pragma once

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

}  // namespace zelk
