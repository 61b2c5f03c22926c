/*
 * Formats floating-point numbers by taking the shortest round-trip digits from `std::to_chars` and
 * rearranging them into positional, decimal or exponent form. NaN and infinities are written by
 * `append_special` before any digit work, since the later steps rely on finding an 'e' in the
 * text. The float overloads keep the float width throughout, because widening to double first
 * would give longer digits.
 */
#include "Common/number_text.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace zelk {
namespace {

// Enough for the shortest exponent form of any double ("-2.2250738585072014e-308").
constexpr std::size_t kMaxScientificChars = 32;

template <class F>
bool append_special(std::string& out, F value) {
  if (std::isnan(value)) {
    out += "NaN";
    return true;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return true;
  }
  return false;
}

// The shortest round-trip digits come from the exponent form; writing them out positionally
// (padding with zeros) keeps them shortest. Fixed-format to_chars would instead print the
// exact binary expansion of large values (1e30 as 1000000000000000019884624838656).
template <class F>
void append_plain(std::string& out, F value) {
  if (append_special(out, value)) return;
  char buf[kMaxScientificChars];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  auto e = text.find('e');
  std::string_view mantissa = text.substr(0, e);
  int exponent = 0;
  // from_chars accepts a '-' but no '+', so a plus sign is stepped over first.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(), exponent);
  char digits[kMaxScientificChars];
  std::size_t n = 0;
  for (char c : mantissa)
    if (c != '.') digits[n++] = c;
  // `point` digits stand before the decimal point.
  long point = static_cast<long>(exponent) + 1;
  // 1.5e-07 has the digits 15 and point -6: "0.", six zeros, then 15.
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out.append(digits, n);
  } else if (static_cast<std::size_t>(point) >= n) {
    // 1e+20 has one digit and point 21, so 20 zeros follow it.
    out.append(digits, n);
    out.append(static_cast<std::size_t>(point) - n, '0');
  } else {
    // 1.2345e+02 has point 3 and splits into 123 and 45.
    out.append(digits, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits + point, n - static_cast<std::size_t>(point));
  }
}

template <class F>
void append_decimal(std::string& out, F value) {
  append_plain(out, value);
  // An infinity equals its own truncation, so without the finite test it would come out as
  // "inf.0".
  if (std::isfinite(value) && value == std::trunc(value)) out += ".0";
}

}  // namespace

void append_plain_number(std::string& out, double value) { append_plain(out, value); }
void append_plain_number(std::string& out, float value) { append_plain(out, value); }

void append_decimal_number(std::string& out, double value) { append_decimal(out, value); }
void append_decimal_number(std::string& out, float value) { append_decimal(out, value); }

std::string plain_number(double value) {
  std::string s;
  append_plain(s, value);
  return s;
}

std::string plain_number(float value) {
  std::string s;
  append_plain(s, value);
  return s;
}

void append_scientific_number(std::string& out, double value) {
  if (append_special(out, value)) return;
  char buf[kMaxScientificChars];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  // to_chars writes "1.5e+03"; the system's form is "1.5e3".
  std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  auto e = text.find('e');
  out.append(text.substr(0, e + 1));
  std::string_view exp = text.substr(e + 1);
  bool negative = exp.front() == '-';
  // to_chars writes a sign before every exponent, so one character can be dropped unseen. The loop
  // that strips zeros leaves the last digit, which is how zero gives "0e0".
  exp.remove_prefix(1);
  while (exp.size() > 1 && exp.front() == '0') exp.remove_prefix(1);
  if (negative) out += '-';
  out.append(exp);
}

void append_index(std::string& out, std::size_t index) {
  // A 64-bit index has at most 20 digits, so both brackets fit.
  char buf[24];
  buf[0] = '[';
  // The end bound passed here holds back one byte for the closing bracket.
  char* end = std::to_chars(buf + 1, buf + sizeof buf - 1, index).ptr;
  *end++ = ']';
  out.append(buf, static_cast<std::size_t>(end - buf));
}

}  // namespace zelk
