/*
 * Looks up quotable lines, single characters and indentation widths in a source text by line
 * number. The three lookups share one table of line starts, filled by whichever runs first, and
 * check the line number against it before indexing with line - 1.
 */
#include "ErrorManager/source_excerpt.h"

#include <algorithm>

#include "Common/utf8.h"

namespace zelk {

std::optional<std::string> capped_source_line(std::optional<std::string> line, std::size_t column) {
  if (!line || column > kMaxSourceExcerptBytes) return std::nullopt;
  if (line->size() > kMaxSourceExcerptBytes) line->resize(utf8_prefix(*line, kMaxSourceExcerptBytes).size());
  return line;
}

void SourceText::index_lines() const {
  if (!line_starts_.empty()) return;
  // Even an empty text gets this entry, so a non-empty table means it is built. "a\n" gives starts
  // 0 and 2: a final newline opens an empty last line.
  line_starts_.push_back(0);
  for (std::size_t at = text_.find('\n'); at != std::string_view::npos; at = text_.find('\n', at + 1))
    line_starts_.push_back(at + 1);
}

std::optional<std::size_t> SourceText::indent_width(std::size_t line) const {
  if (line == 0) return std::nullopt;
  index_lines();
  if (line > line_starts_.size()) return std::nullopt;
  std::size_t width = 0;
  for (std::size_t i = line_starts_[line - 1]; i < text_.size(); ++i) {
    if (text_[i] == ' ') {
      ++width;
    } else if (text_[i] == '\t') {
      // From width 3 a tab gives (3 / 8 + 1) * 8 = 8; from 8 it gives 16.
      width = (width / kTabWidth + 1) * kTabWidth;
    } else {
      break;
    }
  }
  return width;
}

std::string_view SourceText::character_at(std::size_t line, std::size_t column) const {
  if (line == 0 || column == 0) return {};
  index_lines();
  if (line > line_starts_.size()) return {};
  const std::size_t at = line_starts_[line - 1] + column - 1;
  // The end excludes the '\n', but a '\r' before it still counts as a character here.
  const std::size_t end = line < line_starts_.size() ? line_starts_[line] - 1 : text_.size();
  if (at >= end) return {};
  char32_t cp = 0;
  const std::size_t len = decode_utf8(text_, at, cp);
  return text_.substr(at, len == 0 ? 1 : len);
}

std::optional<std::string> SourceText::excerpt(std::size_t line, std::size_t column) const {
  if (line == 0 || column > kMaxSourceExcerptBytes) return std::nullopt;
  index_lines();
  if (line > line_starts_.size()) return std::nullopt;
  const std::size_t start = line_starts_[line - 1];
  std::size_t end = line < line_starts_.size() ? line_starts_[line] - 1 : text_.size();
  // Without the end > start test, an empty first line would read before the text.
  if (end > start && text_[end - 1] == '\r') --end;
  // The leading space takes one byte of the cap.
  const std::string_view shown = utf8_prefix(text_.substr(start, end - start), kMaxSourceExcerptBytes - 1);
  if (shown.empty()) return std::nullopt;
  std::string out;
  out.reserve(shown.size() + 1);
  out += ' ';
  out += shown;
  return out;
}

}  // namespace zelk
