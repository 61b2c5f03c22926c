/*
 * One cursor moves left to right through date, separator, time, fraction and offset, and the first
 * part that does not fit ends the scan with its own fault, which a second function puts into
 * words.
 */
#include "Common/rfc3339_scan.h"

#include "Common/digit_scan.h"

namespace zelk {

Result<Rfc3339Fields, Rfc3339Fault> scan_rfc3339(std::string_view text, Rfc3339Offset offset) {
  Rfc3339Fields f;
  std::size_t pos = 0;
  if (!read_fixed_digits(text, pos, 4, f.year) || !skip_char(text, pos, '-') ||
      !read_fixed_digits(text, pos, 2, f.month) || !skip_char(text, pos, '-') ||
      !read_fixed_digits(text, pos, 2, f.day)) {
    return Err(Rfc3339Fault::Date);
  }
  if (pos >= text.size() || (text[pos] != 'T' && text[pos] != 't' && text[pos] != ' ')) {
    return Err(Rfc3339Fault::Separator);
  }
  ++pos;
  if (!read_fixed_digits(text, pos, 2, f.hour) || !skip_char(text, pos, ':') ||
      !read_fixed_digits(text, pos, 2, f.minute) || !skip_char(text, pos, ':') ||
      !read_fixed_digits(text, pos, 2, f.second)) {
    return Err(Rfc3339Fault::Time);
  }
  if (skip_char(text, pos, '.')) {
    const std::size_t start = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    if (pos == start) return Err(Rfc3339Fault::Fraction);
    // A view into the caller's text, which must outlive the returned fields.
    f.fraction = text.substr(start, pos - start);
  }
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    // The offset keeps its default 0, just as when it is left out, so the fields do not tell the
    // two apart.
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const bool negative = text[pos++] == '-';
    unsigned oh = 0, om = 0;
    if (!read_fixed_digits(text, pos, 2, oh) || !skip_char(text, pos, ':') || !read_fixed_digits(text, pos, 2, om) ||
        oh > 23 || om > 59) {
      return Err(Rfc3339Fault::Offset);
    }
    // Cast to signed before the sign is applied: "-05:30" gives 5 * 3600 + 30 * 60 = 19800, then
    // -19800.
    f.offset_seconds = (negative ? -1 : 1) * static_cast<std::int64_t>(oh * 3600 + om * 60);
  } else if (offset == Rfc3339Offset::Required || pos != text.size()) {
    // Even when the offset is optional, leftover text lands here: an "x" right after the seconds
    // is NoOffset, since Trailing needs an offset before it.
    return Err(Rfc3339Fault::NoOffset);
  }
  if (pos != text.size()) return Err(Rfc3339Fault::Trailing);
  return f;
}

std::string_view rfc3339_fault_text(Rfc3339Fault fault) {
  switch (fault) {
    case Rfc3339Fault::Date: return "expected a date as YYYY-MM-DD";
    case Rfc3339Fault::Separator: return "expected 'T' after the date";
    case Rfc3339Fault::Time: return "expected a time as HH:MM:SS";
    case Rfc3339Fault::Fraction: return "expected digits after '.'";
    case Rfc3339Fault::NoOffset: return "expected 'Z' or an offset";
    case Rfc3339Fault::Offset: return "expected an offset as +HH:MM";
    case Rfc3339Fault::Trailing: return "unexpected text after the offset";
  }
  // Reached only by a value that is none of the enumerators.
  return "expected a date-time";
}

}  // namespace zelk
