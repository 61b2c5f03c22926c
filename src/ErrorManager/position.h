// Position: where a token, node or diagnostic stands in a source.
//
// Lines and columns count from 1 and count bytes of the UTF-8 text; 0 means "not given".
#pragma once

#include <cstddef>
#include <string>

namespace zelk {

struct Position {
  std::size_t line = 0;
  std::size_t column = 0;

  friend bool operator==(const Position&, const Position&) = default;

  /// "Line {}, Column {}", or "Unknown Position" when both are 0.
  std::string to_string() const;
  void fmt(std::string& out) const;
  /// " (line 3, column 7)", the place a failure's message ends with; empty without a line.
  std::string message_suffix() const;
  /// "Position { line: 3, column: 7 }".
  void fmt_debug(std::string& out) const;
};

}  // namespace zelk
