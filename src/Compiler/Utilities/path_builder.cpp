#include "Compiler/Utilities/path_builder.h"

#include <re2/re2.h>

#include <utility>

#include "Common/utf8.h"

namespace zelk {
namespace {

constexpr std::string_view kDataRoot = "DATA";

bool is_bracketed(std::string_view segment) {
  return segment.size() >= 2 && segment.front() == '[' && segment.back() == ']';
}

void append_segment(std::string& out, std::string_view segment) {
  if (segment.empty()) return;
  if (!is_bracketed(segment)) out += '.';
  out += segment;
}

// The context patterns. "object property '([^']+)'" and "'([^']+)'(.*)" are matched by the
// scanners below, which give exactly the leftmost match of those patterns (they run once per
// object literal of a DATA section, and a regex engine costs several times more there); the
// index pattern needs Unicode digits and stays a regex, compiled on first use under the
// function-local static guard and then only read (RE2 objects are safe to share).
// \p{Nd}: every Unicode decimal digit, not only 0 to 9 (RE2's \d is ASCII only).
const RE2& index_suffix_re() {
  static const RE2 re("\\[\\p{Nd}+\\]");
  return re;
}

/// The leftmost "'([^']+)'" at or after `from`: the offsets of the name's first byte and of
/// its closing quote, or none.
std::optional<std::pair<std::size_t, std::size_t>> find_quoted(std::string_view text, std::size_t from) {
  std::size_t open = text.find('\'', from);
  while (open != std::string_view::npos) {
    std::size_t close = text.find('\'', open + 1);
    if (close == std::string_view::npos) return std::nullopt;  // no later quote can close either
    if (close > open + 1) return std::make_pair(open + 1, close);
    open = close;  // '' holds no name; the second quote may open one
  }
  return std::nullopt;
}

}  // namespace

std::string build_data_path(std::span<const std::string_view> segments) {
  std::string out(kDataRoot);
  for (std::string_view segment : segments) append_segment(out, segment);
  return out;
}

std::string join_data_path(std::string_view prefix, std::string_view key) {
  if (prefix.empty()) {
    std::string_view one[] = {key};
    return build_data_path(one);
  }
  std::string out(prefix);
  append_segment(out, key);
  return out;
}

std::string ensure_data_prefix(std::string_view text) {
  if (text.empty()) return std::string(kDataRoot);
  if (text.starts_with(kDataRoot)) return std::string(text);
  std::string_view one[] = {text};
  return build_data_path(one);
}

std::string strip_data_prefix(std::string_view text) {
  if (text.empty() || text == kDataRoot) return {};
  if (text.starts_with("DATA.")) return std::string(text.substr(5));
  return std::string(text);
}

std::vector<std::string_view> split_data_path(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;  // of the current plain segment
  std::size_t i = 0;
  auto close_plain = [&](std::size_t end) {
    if (end > start) segments.push_back(path.substr(start, end - start));
  };
  while (i < path.size()) {
    char c = path[i];
    if (c == '.') {
      close_plain(i);
      start = ++i;
    } else if (c == '[') {
      close_plain(i);
      std::size_t close = path.find(']', i + 1);
      std::size_t end = close == std::string_view::npos ? path.size() : close + 1;
      segments.push_back(path.substr(i, end - i));
      start = i = end;
    } else {
      ++i;
    }
  }
  close_plain(path.size());
  return segments;
}

std::optional<QuotedName> find_quoted_name(std::string_view context) {
  auto quoted = find_quoted(context, 0);
  if (!quoted) return std::nullopt;
  auto [begin, close] = *quoted;
  std::string_view rest = context.substr(close + 1);
  rest = rest.substr(0, rest.find('\n'));  // "." stops at a line feed
  return QuotedName{std::string(context.substr(begin, close - begin)), std::string(rest)};
}

std::optional<std::string> find_object_property_name(std::string_view context) {
  constexpr std::string_view kLead = "object property ";
  for (std::size_t at = context.find(kLead); at != std::string_view::npos; at = context.find(kLead, at + 1)) {
    std::size_t open = at + kLead.size();
    if (open >= context.size() || context[open] != '\'') continue;
    std::size_t close = context.find('\'', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    if (close > open + 1) return std::string(context.substr(open + 1, close - open - 1));
  }
  return std::nullopt;
}

std::string remove_index_suffixes(std::string_view text) {
  std::string out(text);
  if (text.find('[') != std::string_view::npos) RE2::GlobalReplace(&out, index_suffix_re(), "");
  return out;
}

std::string object_literal_base_path(std::string_view context) {
  auto quoted = find_quoted_name(context);
  if (!quoted) return {};
  std::string name = remove_index_suffixes(quoted->name);
  std::string_view rest = trim_unicode_space(quoted->rest);
  if (rest.starts_with('.')) return name;
  std::string stripped = strip_data_prefix(ensure_data_prefix(name));
  std::vector<std::string_view> segments = split_data_path(stripped);
  if (segments.size() <= 1) return {};
  return strip_data_prefix(build_data_path(std::span(segments.data(), segments.size() - 1)));
}

}  // namespace zelk
