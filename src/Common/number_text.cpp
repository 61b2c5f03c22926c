#include "Common/number_text.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace zelk {
namespace {

// The longest fixed text of a double is about 330 characters (the smallest subnormal);
// 400 leaves room for the sign.
constexpr std::size_t kMaxFixedChars = 400;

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

template <class F>
void append_plain(std::string& out, F value) {
  if (append_special(out, value)) return;
  char buf[kMaxFixedChars];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  out.append(buf, res.ptr);
}

}  // namespace

void append_plain_number(std::string& out, double value) { append_plain(out, value); }
void append_plain_number(std::string& out, float value) { append_plain(out, value); }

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
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  // to_chars writes "1.5e+03"; the system's form is "1.5e3".
  std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  auto e = text.find('e');
  out.append(text.substr(0, e + 1));
  std::string_view exp = text.substr(e + 1);
  bool negative = exp.front() == '-';
  exp.remove_prefix(1);
  while (exp.size() > 1 && exp.front() == '0') exp.remove_prefix(1);
  if (negative) out += '-';
  out.append(exp);
}

}  // namespace zelk
