#include "Runtime/json_fault.h"

#include <vector>

#include <cstdint>

#include "Common/hex_digit.h"

namespace zelk {
namespace {

constexpr std::size_t npos = std::string_view::npos;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The end of the string that opens at `at`, or npos when it does not close or holds a bad
// escape, a control character or a lone surrogate.
std::size_t string_end(std::string_view t, std::size_t at) {
  std::size_t i = at + 1;
  auto hex4 = [&](std::size_t from, unsigned& out) {
    if (from + 4 > t.size()) return false;
    out = 0;
    for (std::size_t k = from; k < from + 4; ++k) {
      const int d = hex_value(t[k]);
      if (d < 0) return false;
      out = out * 16 + static_cast<unsigned>(d);
    }
    return true;
  };
  while (i < t.size()) {
    const unsigned char c = static_cast<unsigned char>(t[i]);
    if (c == '"') return i + 1;
    if (c < 0x20) return npos;
    if (c != '\\') {
      ++i;
      continue;
    }
    if (i + 1 >= t.size()) return npos;
    const char e = t[i + 1];
    if (e != 'u') {
      if (std::string_view("\"\\/bfnrt").find(e) == npos) return npos;
      i += 2;
      continue;
    }
    unsigned unit = 0;
    if (!hex4(i + 2, unit)) return npos;
    i += 6;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return npos;  // a low surrogate first
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      unsigned low = 0;
      if (i + 1 >= t.size() || t[i] != '\\' || t[i + 1] != 'u' || !hex4(i + 2, low) || low < 0xDC00 || low > 0xDFFF) {
        return npos;
      }
      i += 6;
    }
  }
  return npos;
}

// The end of the number at `at`, or npos when it has not the JSON form.
std::size_t number_end(std::string_view t, std::size_t at) {
  std::size_t i = at;
  if (i < t.size() && t[i] == '-') ++i;
  if (i >= t.size() || !is_digit(t[i])) return npos;
  if (t[i] == '0') {
    ++i;
  } else {
    while (i < t.size() && is_digit(t[i])) ++i;
  }
  if (i < t.size() && t[i] == '.') {
    if (++i >= t.size() || !is_digit(t[i])) return npos;
    while (i < t.size() && is_digit(t[i])) ++i;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (i >= t.size() || !is_digit(t[i])) return npos;
    while (i < t.size() && is_digit(t[i])) ++i;
  }
  return i;
}

// The end of the word value at `at` (true, false, null, NaN, Infinity, -Infinity), or npos.
std::size_t word_end(std::string_view t, std::size_t at) {
  for (std::string_view word : {"true", "false", "null", "NaN", "Infinity", "-Infinity"}) {
    if (t.substr(at, word.size()) != word) continue;
    const std::size_t end = at + word.size();
    const char next = end < t.size() ? static_cast<char>(t[end] | 0x20) : ' ';
    const bool joined = is_digit(next) || (next >= 'a' && next <= 'z');
    return joined ? npos : end;
  }
  return npos;
}

JsonFault fault_at(std::string_view t, std::size_t offset, std::string path) {
  JsonFault f;
  f.path = std::move(path);
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset && i < t.size(); ++i) {
    if (t[i] == '\n') {
      ++f.line;
      line_start = i + 1;
    }
  }
  // Characters, not bytes: every byte but a UTF-8 continuation byte starts one.
  for (std::size_t i = line_start; i < offset && i < t.size(); ++i) {
    if ((static_cast<unsigned char>(t[i]) & 0xC0) != 0x80) ++f.column;
  }
  return f;
}

}  // namespace

std::optional<JsonFault> find_json_fault(std::string_view t) {
  enum class At : std::uint8_t { ObjectFirst, ObjectKey, ObjectNext, ArrayFirst, ArrayNext };
  struct Frame {
    At at;
    std::size_t base;  // the path's length outside this container
    std::size_t index;
  };
  std::vector<Frame> stack;
  std::string path;
  std::size_t i = 0;
  bool need_value = true;
  auto skip_space = [&] {
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
  };
  auto item_path = [&](Frame& f) {
    path.resize(f.base);
    path += '[';
    path += std::to_string(f.index);
    path += ']';
  };
  while (true) {
    skip_space();
    if (need_value) {
      need_value = false;
      if (i >= t.size()) return fault_at(t, i, path);
      const char c = t[i];
      if (c == '{' || c == '[') {
        stack.push_back(Frame{c == '{' ? At::ObjectFirst : At::ArrayFirst, path.size(), 0});
        ++i;
        continue;
      }
      const std::size_t end = c == '"' ? string_end(t, i) : (c == '-' || is_digit(c)) && word_end(t, i) == npos
                                                                ? number_end(t, i)
                                                                : word_end(t, i);
      if (end == npos) return fault_at(t, i, path);
      i = end;
    } else if (stack.empty()) {
      if (i != t.size()) return fault_at(t, i, path);
      return std::nullopt;
    } else {
      Frame& f = stack.back();
      const char c = i < t.size() ? t[i] : '\0';
      const bool object = f.at == At::ObjectFirst || f.at == At::ObjectKey || f.at == At::ObjectNext;
      // A container closes where its first member or a next one may come, not after a comma.
      const bool closes = object ? c == '}' && f.at != At::ObjectKey : c == ']';
      if (i < t.size() && closes) {
        path.resize(f.base);
        stack.pop_back();
        ++i;
      } else if (f.at == At::ObjectNext || f.at == At::ArrayNext) {
        if (c != ',') return fault_at(t, i, path);
        ++i;
        if (f.at == At::ArrayNext) {
          ++f.index;
          item_path(f);
          need_value = true;
          continue;
        }
        f.at = At::ObjectKey;
        continue;
      } else if (f.at == At::ArrayFirst) {
        item_path(f);
        need_value = true;
        continue;
      } else {  // a key, then ':'
        if (c != '"') return fault_at(t, i, path);
        const std::size_t end = string_end(t, i);
        if (end == npos) return fault_at(t, i, path);
        path.resize(f.base);
        if (!path.empty()) path += '.';
        path.append(t.substr(i + 1, end - i - 2));
        i = end;
        skip_space();
        if (i >= t.size() || t[i] != ':') return fault_at(t, i, path);
        ++i;
        need_value = true;
        continue;
      }
    }
    // A value ended (a scalar, or a container just closed): its container goes on.
    if (!stack.empty()) {
      Frame& f = stack.back();
      f.at = (f.at == At::ObjectFirst || f.at == At::ObjectKey || f.at == At::ObjectNext) ? At::ObjectNext
                                                                                         : At::ArrayNext;
    }
  }
}

}  // namespace zelk
