// RE2's Perl classes rewritten to the Unicode classes of the language, for patterns that RE2
// matches itself (those without word boundaries).
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <unicode/uniset.h>

#include "Builtins/Instance/regex_code_ranges.h"
#include "Builtins/Instance/regex_translate.h"

namespace zelk {

namespace {

using Range = CodeRange;

constexpr char32_t kSurrogatesFirst = 0xD800;
constexpr char32_t kSurrogatesLast = 0xDFFF;

// Unicode White_Space, ascending.
const std::vector<Range>& space_ranges() {
  static const std::vector<Range> ranges = {
      {0x09, 0x0D}, {0x20, 0x20},     {0x85, 0x85},     {0xA0, 0xA0},     {0x1680, 0x1680}, {0x2000, 0x200A},
      {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000},
  };
  return ranges;
}

// `ranges` (ascending, disjoint) written as class members; code points of the surrogate
// block, which no UTF-8 text holds, are left out.
void append_ranges(std::string& out, const std::vector<Range>& ranges) {
  for (auto [lo, hi] : ranges) {
    if (lo >= kSurrogatesFirst && hi <= kSurrogatesLast) continue;
    if (lo < kSurrogatesFirst && hi > kSurrogatesLast) {
      fmt::format_to(std::back_inserter(out), "\\x{{{:X}}}-\\x{{{:X}}}\\x{{{:X}}}-\\x{{{:X}}}", static_cast<std::uint32_t>(lo),
                     static_cast<std::uint32_t>(kSurrogatesFirst - 1), static_cast<std::uint32_t>(kSurrogatesLast + 1),
                     static_cast<std::uint32_t>(hi));
      continue;
    }
    if (lo >= kSurrogatesFirst && lo <= kSurrogatesLast) lo = kSurrogatesLast + 1;
    if (hi >= kSurrogatesFirst && hi <= kSurrogatesLast) hi = kSurrogatesFirst - 1;
    fmt::format_to(std::back_inserter(out), "\\x{{{:X}}}-\\x{{{:X}}}", static_cast<std::uint32_t>(lo),
                   static_cast<std::uint32_t>(hi));
  }
}

// The members of \W inside a class: a class cannot hold the complement of a union of
// properties, so the code points are listed, as ICU's character properties give them.
const std::string& non_word_members() {
  static const std::string members = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeSet word(icu::UnicodeString::fromUTF8("[" ZELK_REGEX_WORD_MEMBERS "]"), status);
    std::vector<Range> ranges;
    if (U_SUCCESS(status)) {
      for (int32_t i = 0; i < word.getRangeCount(); ++i) {
        ranges.emplace_back(static_cast<char32_t>(word.getRangeStart(i)), static_cast<char32_t>(word.getRangeEnd(i)));
      }
    }
    std::string out;
    append_ranges(out, complement(ranges));
    return out;
  }();
  return members;
}

// The members of \s, or of \S, inside a class; written once.
const std::string& space_members(bool negated) {
  static const std::string space = [] {
    std::string out;
    append_ranges(out, space_ranges());
    return out;
  }();
  static const std::string non_space = [] {
    std::string out;
    append_ranges(out, complement(space_ranges()));
    return out;
  }();
  return negated ? non_space : space;
}

}  // namespace

bool regex_has_word_boundary(std::string_view pattern) {
  for (std::size_t i = 0; i + 1 < pattern.size(); ++i) {
    if (pattern[i] != '\\') continue;
    const char c = pattern[i + 1];
    if (c == 'b' || c == 'B') return true;
    if (c == 'Q') {  // literal text up to \E
      const std::size_t end = pattern.find("\\E", i + 2);
      if (end == std::string_view::npos) return false;
      i = end + 1;
      continue;
    }
    ++i;  // the escaped character
  }
  return false;
}

std::string rewrite_perl_classes_for_re2(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size() + 64);
  bool in_class = false;
  std::size_t class_start = 0;  // where the members of the open class begin in the pattern
  std::size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size()) {
      const char e = pattern[i + 1];
      if (e == 'Q' && !in_class) {
        const std::size_t end = pattern.find("\\E", i + 2);
        const std::size_t stop = end == std::string_view::npos ? pattern.size() : end + 2;
        out.append(pattern, i, stop - i);
        i = stop;
        continue;
      }
      i += 2;
      switch (e) {
        case 'w':
          out += in_class ? ZELK_REGEX_WORD_MEMBERS : "[" ZELK_REGEX_WORD_MEMBERS "]";
          continue;
        case 'W':
          if (in_class) {
            out += non_word_members();
          } else {
            out += "[^" ZELK_REGEX_WORD_MEMBERS "]";
          }
          continue;
        case 'd': out += "\\p{Nd}"; continue;
        case 'D': out += "\\P{Nd}"; continue;
        case 's':
        case 'S': {
          const std::string& members = space_members(e == 'S');
          if (in_class) {
            out += members;
          } else {
            out += '[';
            out += members;
            out += ']';
          }
          continue;
        }
        default:
          out += c;
          out += e;
          continue;
      }
    }
    if (!in_class) {
      if (c == '[') {
        in_class = true;
        out += c;
        ++i;
        if (i < pattern.size() && pattern[i] == '^') out += pattern[i++];
        class_start = i;
      } else {
        out += c;
        ++i;
      }
      continue;
    }
    // In a class: a "]" first is a member; "[:name:]" is a POSIX class; another "]" ends it.
    if (c == '[' && i + 1 < pattern.size() && pattern[i + 1] == ':') {
      const std::size_t close = pattern.find(":]", i + 2);
      if (close != std::string_view::npos) {
        out.append(pattern, i, close + 2 - i);
        i = close + 2;
        continue;
      }
    }
    if (c == ']' && i != class_start) in_class = false;
    out += c;
    ++i;
  }
  return out;
}

}  // namespace zelk
