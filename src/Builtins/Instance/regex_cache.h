// Compiled regular expressions, kept by pattern text in a small process-wide cache so that
// a method called in a loop with the same pattern compiles it once, not on every call.
//
// Patterns are compiled with the language's defaults (case-sensitive, Unicode classes, "."
// not matching a line feed, "^" and "$" at the ends of the whole text, leftmost-first
// alternation); see regex_engine.h. A user's bad pattern is an error result, not a log line.
//
// Thread-safety: safe from any thread; the compiled objects are immutable and shared.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "Builtins/Instance/regex_engine.h"

namespace zelk {

/// Patterns kept. Scripts use a handful of patterns, and a compiled one can be large (a
/// class over all of Unicode, a long alternation), so the cache stays small.
inline constexpr std::size_t REGEX_CACHE_CAPACITY = 32;

/// The compiled pattern, from the cache or compiled now; check `ok()` (a pattern that does
/// not compile is cached too, with its error). The least recently used entry leaves when
/// the cache is full.
std::shared_ptr<const CompiledRegex> compiled_regex(std::string_view pattern);

}  // namespace zelk
