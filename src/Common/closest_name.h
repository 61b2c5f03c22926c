// The known name a misspelt one most likely meant, for "did you mean ...?" hints.
#pragma once

#include <cstddef>
#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace zelk {

/// Single-character insertions, deletions and substitutions that turn `a` into `b`.
/// Quadratic in the lengths: callers keep words short (see `closest_name`).
std::size_t edit_distance(std::string_view a, std::string_view b);

/// Whether `word` is near enough `known` to be a slip: at most a third of `known`'s length
/// in edits (two for the shortest names).
inline bool is_likely_slip(std::size_t distance, std::string_view known) {
  return distance <= std::max<std::size_t>(2, known.size() / 3);
}

/// Words longer than this get no hint: the distance costs their length times the name's.
inline constexpr std::size_t kMaxHintedWordLength = 64;

/// Of `known`, the name fewest edits from `word` that is a likely slip (the first of equals);
/// nothing when none is, or when `word` is longer than `kMaxHintedWordLength`.
template <class Names>
std::optional<std::string_view> closest_name(std::string_view word, const Names& known) {
  if (word.size() > kMaxHintedWordLength) return std::nullopt;
  std::optional<std::string_view> closest;
  std::size_t best = static_cast<std::size_t>(-1);
  for (std::string_view name : known) {
    const std::size_t distance = edit_distance(word, name);
    if (distance < best && is_likely_slip(distance, name)) {
      best = distance;
      closest = name;
    }
  }
  return closest;
}

inline std::optional<std::string_view> closest_name(std::string_view word,
                                                    std::initializer_list<std::string_view> known) {
  return closest_name<std::initializer_list<std::string_view>>(word, known);
}

}  // namespace zelk
