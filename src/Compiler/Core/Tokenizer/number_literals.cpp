#include "Compiler/Core/Tokenizer/number_literals.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "Common/hex_digit.h"

namespace zelk {

namespace {

inline bool is_digit(int c) { return c >= '0' && c <= '9'; }
inline bool is_ident_byte(int c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// True when the decimal text names a magnitude of at least 1 (its leading significant digit
// sits at a non-negative power of ten). Used only after the converter reported the value out
// of range, to tell overflow (which becomes an infinity) from underflow (which becomes zero).
bool magnitude_at_least_one(std::string_view t) {
  std::size_t i = (!t.empty() && t[0] == '-') ? 1 : 0;
  std::int64_t e10 = 0;
  bool found = false;
  for (; i < t.size() && is_digit(t[i]); ++i) {
    if (found || t[i] != '0') {
      if (found) ++e10;
      found = true;
    }
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    std::int64_t zeros = 0;
    for (; i < t.size() && is_digit(t[i]); ++i) {
      if (!found) {
        if (t[i] == '0') {
          ++zeros;
        } else {
          found = true;
          e10 = -(zeros + 1);
        }
      }
    }
  }
  if (!found) return false;
  std::int64_t exp = 0;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool neg = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
    // Saturate: any exponent beyond a billion decides the answer alone.
    constexpr std::int64_t kExponentCap = 1'000'000'000;
    for (; i < t.size() && is_digit(t[i]); ++i) exp = std::min(exp * 10 + (t[i] - '0'), kExponentCap);
    if (neg) exp = -exp;
  }
  return e10 + exp >= 0;
}

// Decimal text to a float of width F, rounding to nearest; a value too large for F becomes an
// infinity and a value too small becomes zero (the converter reports both as out of range).
template <class F>
bool convert_float(std::string_view text, F& out) {
  const char* first = text.data();
  const char* last = first + text.size();
  F value{};
  auto r = std::from_chars(first, last, value);
  if (r.ptr != last) return false;
  if (r.ec == std::errc()) {
    out = value;
    return true;
  }
  if (r.ec != std::errc::result_out_of_range) return false;
  const bool negative = text[0] == '-';
  if constexpr (std::is_same_v<F, float>) {
    // Values between the float and double ranges: round through double.
    double wide = 0;
    auto r2 = std::from_chars(first, last, wide);
    if (r2.ptr == last && r2.ec == std::errc()) {
      // From 2^128 - 2^103 on, rounding to nearest gives infinity.
      constexpr double kFloatOverflow = 0x1.ffffffp+127;
      if (std::fabs(wide) >= kFloatOverflow) {
        out = negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
      } else {
        out = static_cast<float>(wide);
      }
      return true;
    }
  }
  if (magnitude_at_least_one(text)) {
    out = negative ? -std::numeric_limits<F>::infinity() : std::numeric_limits<F>::infinity();
  } else {
    out = negative ? -F(0) : F(0);
  }
  return true;
}

template <class I>
bool convert_int(std::string_view text, I& out, int base = 10) {
  const char* last = text.data() + text.size();
  auto r = std::from_chars(text.data(), last, out, base);
  return r.ec == std::errc() && r.ptr == last && !text.empty();
}

// Digits of a hex or binary literal, underscores removed.
std::string_view strip_underscores(std::string_view raw, bool had_underscore, std::string& scratch,
                                   bool& in_scratch) {
  if (!had_underscore) return raw;
  scratch.clear();
  for (char c : raw) {
    if (c != '_') scratch += c;
  }
  in_scratch = true;
  return scratch;
}

// After the digits of a hex or binary literal: an 'L' or 'l' is a suffix unless an identifier
// byte follows it (then the literal ends before it, as in 0x10Lx).
bool take_suffix(std::string_view src, std::size_t& p) {
  const std::size_t n = src.size();
  if (p < n && (src[p] == 'L' || src[p] == 'l')) {
    int after = p + 1 < n ? static_cast<unsigned char>(src[p + 1]) : -1;
    if (!is_ident_byte(after)) {
      ++p;
      return true;
    }
  }
  return false;
}

NumberScan finish_radix(std::string_view digits, bool suffix, int base, bool in_scratch, std::size_t end) {
  NumberScan out;
  out.end = end;
  out.text = digits;
  out.text_in_scratch = in_scratch;
  const NumberError empty = base == 16 ? NumberError::EmptyHex : NumberError::EmptyBinary;
  const NumberError invalid = base == 16 ? NumberError::InvalidHex : NumberError::InvalidBinary;
  if (digits.empty()) {
    out.error = empty;
    return out;
  }
  if (!suffix) {
    std::int32_t small = 0;
    if (convert_int(digits, small, base)) {
      out.token = TokenType::integer(small);
      return out;
    }
  }
  std::int64_t wide = 0;
  if (convert_int(digits, wide, base)) {
    out.token = TokenType::long_(wide);
    return out;
  }
  out.error = invalid;
  return out;
}

// A "0x" or "0b" literal at `start`: the digits `is_radix_digit` accepts, with '_' between
// them, then an optional suffix.
template <class IsRadixDigit>
NumberScan scan_radix(std::string_view src, std::size_t start, std::string& scratch, int base,
                      IsRadixDigit is_radix_digit) {
  std::size_t p = start + 2;
  const std::size_t n = src.size();
  bool had_underscore = false;
  while (p < n && (is_radix_digit(src[p]) || src[p] == '_')) {
    had_underscore |= src[p] == '_';
    ++p;
  }
  std::string_view raw = src.substr(start + 2, p - start - 2);
  bool suffix = take_suffix(src, p);
  bool in_scratch = false;
  std::string_view digits = strip_underscores(raw, had_underscore, scratch, in_scratch);
  return finish_radix(digits, suffix, base, in_scratch, p);
}

NumberScan scan_hex(std::string_view src, std::size_t start, std::string& scratch) {
  return scan_radix(src, start, scratch, 16, [](char c) { return is_hex_digit(c); });
}

NumberScan scan_binary(std::string_view src, std::size_t start, std::string& scratch) {
  return scan_radix(src, start, scratch, 2, [](char c) { return c == '0' || c == '1'; });
}

// In code, a dash after digits is subtraction unless the literal has the full date shape:
// digits '-' digits '-' digit (the scan then reads the rest as usual).
bool date_shape_ahead(std::string_view src, std::size_t dash) {
  const std::size_t n = src.size();
  std::size_t p = dash + 1;
  std::size_t digits = 0;
  while (p < n && is_digit(src[p])) ++p, ++digits;
  if (digits == 0 || p >= n || src[p] != '-') return false;
  return p + 1 < n && is_digit(src[p + 1]);
}

}  // namespace

NumberScan scan_number(std::string_view src, std::size_t start, bool expression_context, std::string& scratch) {
  const std::size_t n = src.size();
  auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(src[i]) : -1; };

  if (src[start] == '0') {
    int next = at(start + 1);
    if (next == 'x' || next == 'X') return scan_hex(src, start, scratch);
    if (next == 'b' || next == 'B') return scan_binary(src, start, scratch);
  }

  bool negative = false, has_dot = false, has_exp = false, date_mode = false, time_mode = false;
  bool zone_sign = false, had_underscore = false;
  int dash_count = 0, colon_count = 0;

  std::size_t p = start;
  if (src[p] == '-') {
    negative = true;
    ++p;
  }
  while (p < n) {
    const char c = src[p];
    if (is_digit(c)) {
      ++p;
      continue;
    }
    if (c == '_' && !date_mode && !time_mode) {
      had_underscore = true;
      ++p;
      continue;
    }
    if (c == '.' && !has_dot && !has_exp && !date_mode) {
      if (!is_digit(at(p + 1))) break;
      has_dot = true;
      ++p;
      continue;
    }
    if (c == 'e' || c == 'E') {
      if (has_exp || date_mode) break;
      ++p;
      if (at(p) == '+' || at(p) == '-') ++p;
      has_exp = true;
      date_mode = false;
      continue;
    }
    if (c == '-' && dash_count < 2 && !negative) {
      if (expression_context && dash_count == 0 &&
          (has_dot || has_exp || had_underscore || !date_shape_ahead(src, p))) {
        break;
      }
      ++dash_count;
      date_mode = true;
      ++p;
      continue;
    }
    if (c == 'T') {
      if (!date_mode) break;
      time_mode = true;
      ++p;
      continue;
    }
    if (c == ':') {
      if (!time_mode) break;
      if (zone_sign && colon_count == 2) {
        ++p;
        continue;
      }
      if (colon_count < 2) {
        ++colon_count;
        ++p;
        continue;
      }
      break;
    }
    if (c == '.') {
      // A fraction of the second is digits after the seconds; a '.' after the offset, or
      // before a name, is a method call on the timestamp (`...-01:00.addMinutes(59)`).
      if (!time_mode || zone_sign || !is_digit(at(p + 1))) break;
      ++p;
      continue;
    }
    if (c == 'Z') {
      if (time_mode) ++p;
      break;
    }
    if ((c == '+' || c == '-') && time_mode) {
      zone_sign = true;
      ++p;
      continue;
    }
    break;
  }

  NumberScan out;
  std::string_view text = src.substr(start, p - start);
  if (had_underscore) {
    scratch.clear();
    for (char ch : text) {
      if (ch != '_') scratch += ch;
    }
    text = scratch;
    out.text_in_scratch = true;
  }
  out.text = text;

  if (time_mode || date_mode) {
    out.token = time_mode ? TokenType::timestamp(text) : TokenType::date(text);
    out.end = p;
    return out;
  }

  auto invalid = [&](std::size_t end) {
    out.error = NumberError::InvalidDecimal;
    out.end = end;
    return out;
  };

  const int next = at(p);
  if (next == 'f' || next == 'F') {
    float f = 0;
    if (!convert_float(text, f)) return invalid(p + 1);
    out.token = TokenType::float_(f);
    out.end = p + 1;
    return out;
  }
  if ((next == 'l' || next == 'L') && !has_exp && !has_dot && !is_ident_byte(at(p + 1))) {
    std::int64_t v = 0;
    if (!convert_int(text, v)) {
      // The messages quote the literal with its suffix.
      if (!out.text_in_scratch) scratch.assign(text);
      scratch += 'L';
      out.text = scratch;
      out.text_in_scratch = true;
      return invalid(p + 1);
    }
    out.token = TokenType::long_(v);
    out.end = p + 1;
    return out;
  }
  if (has_exp || has_dot) {
    double d = 0;
    if (!convert_float(text, d)) return invalid(p);
    out.token = has_exp ? TokenType::scientific(d) : TokenType::double_(d);
    out.end = p;
    return out;
  }
  std::int32_t small = 0;
  if (convert_int(text, small)) {
    out.token = TokenType::integer(small);
    out.end = p;
    return out;
  }
  std::int64_t wide = 0;
  if (convert_int(text, wide)) {
    out.token = TokenType::long_(wide);
    out.end = p;
    return out;
  }
  return invalid(p);
}

}  // namespace zelk
