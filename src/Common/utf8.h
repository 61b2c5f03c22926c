// Small text helpers shared by the scanners: UTF-8 decoding, Unicode white space and ASCII
// case folding. Locale-free on purpose: the language's rules do not depend on the locale.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zelk {

/// Decodes one UTF-8 character at `i` into `cp`; returns its length in bytes, or 0 for an
/// invalid sequence (overlong forms, surrogates and values past U+10FFFF included).
inline std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& cp) {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  if (len == 0 || b0 > 0xF4 || i + len > s.size()) return 0;
  char32_t v = b0 & (0x3F >> (len - 1));
  for (std::size_t k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    v = (v << 6) | (b & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (v < kMin[len] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  cp = v;
  return len;
}

/// A byte that continues a UTF-8 sequence (10xxxxxx), never the start of a character.
constexpr bool is_utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

/// `text` cut to at most `limit` bytes without splitting a character: the cut backs off to
/// the start of the UTF-8 sequence it would land in. The whole text when it fits.
inline std::string_view utf8_prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && is_utf8_continuation(text[end])) --end;
  return text.substr(0, end);
}

/// Where the last character of `s[begin, end)` starts (`begin` < `end`): back over at most
/// three continuation bytes (no character is longer), never before `begin`. On a malformed
/// tail the sequence found there does not end at `end`; callers check with decode_utf8.
inline std::size_t last_char_start(std::string_view s, std::size_t begin, std::size_t end) {
  std::size_t start = end - 1;
  while (start > begin && end - start < 4 && is_utf8_continuation(s[start])) --start;
  return start;
}

/// Appends the UTF-8 form of `cp` (at most U+10FFFF) to `out`.
inline void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

/// True when every byte sequence of `s` is a valid UTF-8 character.
inline bool is_valid_utf8(std::string_view s);

/// Byte offset of the first byte of `s` that starts no valid UTF-8 character; `s.size()`
/// when every sequence is valid.
inline std::size_t first_invalid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t cp = 0;
    const std::size_t len = decode_utf8(s, i, cp);
    if (len == 0) return i;
    i += len;
  }
  return s.size();
}

/// The error text of a source that is not UTF-8: "stream did not contain valid UTF-8", then
/// where the first bad byte stands as the scanners count (lines from 1 at each '\n',
/// columns in bytes from 1) and the byte: " (line 2, column 7: byte 0xFF)".
inline std::string invalid_utf8_error(std::string_view s) {
  const std::size_t at = first_invalid_utf8(s);
  std::string out = "stream did not contain valid UTF-8";
  if (at >= s.size()) return out;
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < at; ++i) {
    if (s[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  const auto byte = static_cast<unsigned char>(s[at]);
  out += " (line " + std::to_string(line) + ", column " + std::to_string(at - line_start + 1) + ": byte 0x";
  out += kHex[byte >> 4];
  out += kHex[byte & 0xF];
  out += ")";
  return out;
}

inline bool is_valid_utf8(std::string_view s) { return first_invalid_utf8(s) == s.size(); }

/// The Unicode White_Space property.
constexpr bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

/// Empty, or nothing but Unicode white space. A byte that is not UTF-8 counts as text.
inline bool is_blank_text(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    const std::size_t len = decode_utf8(text, i, cp);
    if (len == 0 || !is_unicode_space(cp)) return false;
    i += len;
  }
  return true;
}

/// `text` without the Unicode white space at its end. A byte that is not UTF-8 counts as text.
inline std::string_view trim_trailing_unicode_space(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    const std::size_t start = last_char_start(text, 0, end);
    char32_t cp = 0;
    if (decode_utf8(text, start, cp) != end - start || !is_unicode_space(cp)) break;
    end = start;
  }
  return text.substr(0, end);
}

/// `text` without the Unicode white space at either end. A byte that is not UTF-8 counts as
/// text.
inline std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t cp = 0;
    const std::size_t len = decode_utf8(text, begin, cp);
    if (len == 0 || !is_unicode_space(cp)) break;
    begin += len;
  }
  return trim_trailing_unicode_space(text.substr(begin));
}

constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

/// `text` with ASCII letters lowered; every other byte, UTF-8 included, unchanged.
inline std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

/// Equal without regard to ASCII case.
constexpr bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

}  // namespace zelk
