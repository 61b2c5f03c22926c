// The source line an error report quotes: taken from the source text as written (string
// literals with their quotes, comments and spacing as typed), one rule for every report.
//
// A report's line is cut at `kMaxSourceExcerptBytes`, and a report whose column lies beyond
// that gets no line (nor a marker line under it): a generated one-line source of megabytes
// would otherwise copy the whole line into every report, its record and its log line.
//
// Not thread-safe: a `SourceText` builds its line index on first use; the ErrorManager
// calls it under its own lock.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk {

/// Longest source line quoted in one error report, in bytes.
inline constexpr std::size_t kMaxSourceExcerptBytes = 1024;

/// The rule for a line a caller already holds: nothing when the column lies beyond the cap,
/// else the line cut at the cap (never inside a UTF-8 sequence).
std::optional<std::string> capped_source_line(std::optional<std::string> line, std::size_t column);

/// One compile's source text, borrowed (it must outlive this object).
class SourceText {
 public:
  explicit SourceText(std::string_view text) : text_(text) {}

  /// The quoted form of line `line` (1-based, lines end at '\n', a '\r' before it dropped) for
  /// a report at `column`: one space, then the line as written, so that it lines up with the
  /// report's marker line (one space per column, then "^--"). Capped as above; nothing for a
  /// line the text does not have or a line that is empty.
  std::optional<std::string> excerpt(std::size_t line, std::size_t column) const;
  /// The character (its UTF-8 bytes, or the one byte that starts no character) at `line` and
  /// `column` (which count bytes), wherever it stands in the line: a report past the cap
  /// still names what it refused. Empty when the line or column does not exist.
  std::string_view character_at(std::size_t line, std::size_t column) const;
  /// How deep line `line` is indented: the width of the spaces and tabs it begins with, a tab
  /// reaching the next multiple of `kTabWidth` (a tab reads as deep as the spaces it stands
  /// for). What follows them (a comment before a header, say) does not count. Nothing for a
  /// line the text does not have.
  std::optional<std::size_t> indent_width(std::size_t line) const;
  static constexpr std::size_t kTabWidth = 8;

 private:
  /// Builds `line_starts_` on first use.
  void index_lines() const;
  std::string_view text_;
  /// Byte offset of the start of each line; built on the first excerpt.
  mutable std::vector<std::size_t> line_starts_;
};

}  // namespace zelk
