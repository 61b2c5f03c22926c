/*
 * Renders a line and column pair as text for messages and debug output, appending to the caller's
 * string or returning a new one.
 */
#include "ErrorManager/position.h"

#include <fmt/format.h>

namespace zelk {

void Position::fmt(std::string& out) const {
  if (line == 0 && column == 0) {
    out += "Unknown Position";
    return;
  }
  fmt::format_to(std::back_inserter(out), "Line {}, Column {}", line, column);
}

std::string Position::to_string() const {
  std::string s;
  fmt(s);
  return s;
}

std::string Position::message_suffix() const {
  if (line == 0) return {};
  return fmt::format(" (line {}, column {})", line, column);
}

void Position::fmt_debug(std::string& out) const {
  fmt::format_to(std::back_inserter(out), "Position {{ line: {}, column: {} }}", line, column);
}

}  // namespace zelk
