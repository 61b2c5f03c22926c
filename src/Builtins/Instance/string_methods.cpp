// The methods of String values.
//
// Texts are UTF-8. Two units are in use and the difference is deliberate: `length`,
// `indexOf`, `lastIndexOf` and the padding width count bytes; `substring` and `charAt` count
// characters. Character stepping never splits a valid UTF-8 sequence; a byte that starts no
// valid sequence counts as one character of its own, so malformed text is handled, never
// rejected. Results that can grow beyond the receiver (padding, replacing, case mapping,
// splitting) are checked against the built-result bounds before they are built.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/utypes.h>

#include "Builtins/Core/work_meter.h"
#include "Builtins/Instance/instance_method_families.h"
#include "Builtins/Resolver/argument_checks.h"
#include "Common/text_finder.h"
#include "Common/utf8.h"

namespace zelk {

namespace {

using Args = std::span<const QelValue>;

// The text of an argument: a view of a String payload, or the value's short text.
class Text {
 public:
  explicit Text(const QelValue& value) {
    if (const auto s = value.value.as_string()) {
      view_ = *s;
    } else {
      owned_ = value.to_display_string();
      view_ = owned_;
    }
  }
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;

  std::string_view view() const { return view_; }

 private:
  std::string owned_;
  std::string_view view_;
};

// ---------------------------------------------------------------------------------------
// Characters

// Bytes of the character at `i` (< s.size()).
std::size_t char_length(std::string_view s, std::size_t i) {
  char32_t cp;
  std::size_t n = decode_utf8(s, i, cp);
  return n == 0 ? 1 : n;
}

// The byte position `count` characters after `from`, or the end of the text.
std::size_t skip_chars(std::string_view s, std::size_t from, std::size_t count) {
  std::size_t i = from;
  for (; count > 0 && i < s.size(); --count) i += char_length(s, i);
  return i;
}

std::size_t count_chars(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); i += char_length(s, i)) ++count;
  return count;
}

// ---------------------------------------------------------------------------------------
// Searching

// How many non-overlapping occurrences, scanning from the left.
std::size_t count_occurrences(std::string_view text, const Finder& finder, std::size_t width) {
  std::size_t count = 0;
  for (std::size_t pos = finder.find(text, 0); pos != std::string_view::npos;
       pos = finder.find(text, pos + width)) {
    ++count;
  }
  return count;
}

// ---------------------------------------------------------------------------------------
// Argument checks

bool is_string(const QelValue& v) { return v.qel_type == QelType::String; }

bool substring_args(Args a) {
  return a.size() >= 3 && is_string(a[0]) && a[1].is_numeric() && a[2].is_numeric();
}

// contains, startsWith, endsWith, split, indexOf, lastIndexOf.
bool string_and_string_args(Args a) { return a.size() >= 2 && is_string(a[0]) && is_string(a[1]); }

bool replace_args(Args a) {
  return a.size() >= 3 && is_string(a[0]) && is_string(a[1]) && is_string(a[2]);
}

// The index must lie inside the text's bytes; a character index beyond the characters but
// inside the bytes passes here and is refused by the method.
bool char_at_args(Args a) {
  if (a.size() < 2 || !is_string(a[0]) || a[1].qel_type != QelType::Int) return false;
  std::int32_t index = a[1].to_i32();
  return index >= 0 && static_cast<std::size_t>(index) < Text(a[0]).view().size();
}

bool pad_args(Args a) {
  return a.size() >= 3 && is_string(a[0]) && a[1].qel_type == QelType::Int && is_string(a[2]);
}

// ---------------------------------------------------------------------------------------
// Methods

QelValue str(std::string_view s) { return QelValue::make_string(std::string(s)); }
QelValue int_of(std::size_t n) { return QelValue::make_int(static_cast<std::int32_t>(n)); }

// The byte-cap failure, for a size already known to be past the cap.
std::string text_too_large() { return check_string_size(MAX_BUILT_STRING_BYTES + 1).error(); }

// Appends what ICU writes until the byte cap is passed, then only notes the overflow, so a
// case mapping never allocates beyond the cap however much the text expands.
class CappedSink final : public icu::ByteSink {
 public:
  explicit CappedSink(std::string& out) : out_(out) {}
  void Append(const char* bytes, std::int32_t n) override {
    if (overflow_ || out_.size() + static_cast<std::size_t>(n) > MAX_BUILT_STRING_BYTES) {
      overflow_ = true;
      return;
    }
    out_.append(bytes, static_cast<std::size_t>(n));
  }
  bool overflowed() const { return overflow_; }

 private:
  std::string& out_;
  bool overflow_ = false;
};

// Full Unicode case mapping in the root locale: special casing such as the sharp s to "SS"
// and, when lower-casing, the final sigma at the end of a word. Ill-formed bytes pass
// through unchanged.
/// Bytes of text work charged for each byte a case mapping reads.
constexpr std::uint64_t kCaseMappingWorkPerByte = 8;

template <bool Upper>
Result<QelValue> change_case(Args a) {
  Text text(a[0]);
  std::string_view s = text.view();
  // ICU takes 32-bit lengths; so large a text cannot map within the cap anyway (a character
  // shrinks to no less than a third of its bytes).
  if (s.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    return Err(text_too_large());
  }
  // Mapping a byte takes 4 to 12 ns where copying one takes well under one: charged as
  // that many bytes of text, before the mapping (the result is charged again as built).
  if (!charge_work(0, s.size() * kCaseMappingWorkPerByte)) return Err(std::string(kWorkBudgetSpent));
  std::string out;
  out.reserve(std::min(s.size(), MAX_BUILT_STRING_BYTES));
  CappedSink sink(out);
  UErrorCode status = U_ZERO_ERROR;
  icu::StringPiece piece(s.data(), static_cast<std::int32_t>(s.size()));
  if constexpr (Upper) {
    icu::CaseMap::utf8ToUpper("", 0, piece, sink, nullptr, status);
  } else {
    icu::CaseMap::utf8ToLower("", 0, piece, sink, nullptr, status);
  }
  if (U_FAILURE(status)) return Err(fmt::format("Case mapping failed: {}", u_errorName(status)));
  if (sink.overflowed()) return Err(text_too_large());
  return QelValue::make_string(std::move(out));
}

Result<QelValue> trim(Args a) { return str(trim_unicode_space(Text(a[0]).view())); }

Result<QelValue> length(Args a) { return int_of(Text(a[0]).view().size()); }

// Start and length count characters, but a start at or past the byte length gives "".
Result<QelValue> substring(Args a) {
  Text text(a[0]);
  std::string_view s = text.view();
  std::int32_t start = std::max(a[1].to_i32(), 0);
  std::int32_t count = std::max(a[2].to_i32(), 0);
  if (static_cast<std::size_t>(start) >= s.size()) return str("");
  std::size_t begin = skip_chars(s, 0, static_cast<std::size_t>(start));
  std::size_t end = skip_chars(s, begin, static_cast<std::size_t>(count));
  // The characters stepped over are the work, not the whole text (the piece taken is
  // charged as the result).
  if (!charge_work(0, begin)) return Err(std::string(kWorkBudgetSpent));
  return str(s.substr(begin, end - begin));
}

Result<QelValue> contains(Args a) {
  Text text(a[0]), needle(a[1]);
  if (needle.view().empty()) return QelValue::make_bool(true);
  return QelValue::make_bool(Finder(needle.view()).find(text.view(), 0) != std::string_view::npos);
}

Result<QelValue> starts_with(Args a) {
  return QelValue::make_bool(Text(a[0]).view().starts_with(Text(a[1]).view()));
}

Result<QelValue> ends_with(Args a) {
  return QelValue::make_bool(Text(a[0]).view().ends_with(Text(a[1]).view()));
}

// Every non-overlapping occurrence from the left; an empty `old` matches at every character
// boundary, the start and the end included.
Result<QelValue> replace(Args a) {
  Text text(a[0]), old_text(a[1]), new_text(a[2]);
  std::string_view s = text.view(), old = old_text.view(), rep = new_text.view();

  std::size_t count = old.empty() ? count_chars(s) + 1 : 0;
  std::optional<Finder> finder;
  if (!old.empty()) {
    finder.emplace(old);
    count = count_occurrences(s, *finder, old.size());
  }
  if (count == 0) return str(s);
  // Each occurrence is a search resumed and two pieces written, whatever their length: work
  // the bytes alone do not show when every byte is one (replaced by nothing, 1 MB of "a"
  // costs a million of them).
  if (!charge_work(count, 0)) return Err(std::string(kWorkBudgetSpent));
  // The size of the result, bounded before anything is built.
  std::size_t kept = s.size() - count * old.size();
  if (!rep.empty() && count > MAX_BUILT_STRING_BYTES / rep.size()) {
    return Err(text_too_large());
  }
  if (auto st = check_string_size(kept + count * rep.size()); !st) {
    return Err(std::move(st).error());
  }

  std::string out;
  out.reserve(kept + count * rep.size());
  if (old.empty()) {
    out += rep;
    for (std::size_t i = 0; i < s.size();) {
      std::size_t n = char_length(s, i);
      out += s.substr(i, n);
      out += rep;
      i += n;
    }
  } else {
    std::size_t from = 0;
    for (std::size_t pos = finder->find(s, 0); pos != std::string_view::npos;
         pos = finder->find(s, from)) {
      out += s.substr(from, pos - from);
      out += rep;
      from = pos + old.size();
    }
    out += s.substr(from);
  }
  return QelValue::make_string(std::move(out));
}

// The pieces between non-overlapping separators, empty pieces included; an empty separator
// matches at every character boundary, the start and the end included.
Result<QelValue> split(Args a) {
  Text text(a[0]), sep_text(a[1]);
  std::string_view s = text.view(), sep = sep_text.view();
  QelList items;
  if (s.empty()) {
    items.push_back(str(""));
    return QelValue::make_array(std::move(items));
  }
  if (sep.empty()) {
    std::size_t chars = count_chars(s);
    if (auto st = check_result_size(chars + 2); !st) return Err(std::move(st).error());
    items.reserve(chars + 2);
    items.push_back(str(""));
    for (std::size_t i = 0; i < s.size();) {
      std::size_t n = char_length(s, i);
      items.push_back(str(s.substr(i, n)));
      i += n;
    }
    items.push_back(str(""));
    return QelValue::make_array(std::move(items));
  }
  Finder finder(sep);
  std::size_t pieces = count_occurrences(s, finder, sep.size()) + 1;
  if (auto st = check_result_size(pieces); !st) return Err(std::move(st).error());
  items.reserve(pieces);
  std::size_t from = 0;
  for (std::size_t pos = finder.find(s, 0); pos != std::string_view::npos;
       pos = finder.find(s, from)) {
    items.push_back(str(s.substr(from, pos - from)));
    from = pos + sep.size();
  }
  items.push_back(str(s.substr(from)));
  return QelValue::make_array(std::move(items));
}

// Byte offsets; the empty text is found at 0 and, from the end, at the byte length.
Result<QelValue> index_of(Args a) {
  Text text(a[0]), needle(a[1]);
  if (needle.view().empty()) return QelValue::make_int(0);
  std::size_t pos = Finder(needle.view()).find(text.view(), 0);
  return pos == std::string_view::npos ? QelValue::make_int(-1) : int_of(pos);
}

Result<QelValue> last_index_of(Args a) {
  Text text(a[0]), needle(a[1]);
  if (needle.view().empty()) return int_of(text.view().size());
  std::size_t pos = Finder(needle.view()).rfind(text.view());
  return pos == std::string_view::npos ? QelValue::make_int(-1) : int_of(pos);
}

// The character at a character index.
Result<QelValue> char_at(Args a) {
  Text text(a[0]);
  std::string_view s = text.view();
  std::int32_t index = a[1].to_i32();
  std::size_t at = index < 0 ? s.size() : skip_chars(s, 0, static_cast<std::size_t>(index));
  if (at >= s.size()) return Err("Index is out of range");
  if (!charge_work(0, at)) return Err(std::string(kWorkBudgetSpent));  // the characters stepped over
  return str(s.substr(at, char_length(s, at)));
}

Result<QelValue> is_empty(Args a) { return QelValue::make_bool(Text(a[0]).view().empty()); }

Result<QelValue> is_blank(Args a) {
  return QelValue::make_bool(trim_unicode_space(Text(a[0]).view()).empty());
}

// The first character of the padding, repeated up to a width counted in bytes.
template <bool Left>
Result<QelValue> pad(Args a) {
  Text text(a[0]), padding(a[2]);
  std::string_view s = text.view(), p = padding.view();
  std::int32_t width = a[1].to_i32();
  if (p.empty()) return Err("Padding character cannot be empty");
  if (width <= 0 || static_cast<std::size_t>(width) <= s.size()) return str(s);
  std::string_view unit = p.substr(0, char_length(p, 0));
  std::size_t repeats = static_cast<std::size_t>(width) - s.size();
  if (auto st = check_result_size(repeats); !st) return Err(std::move(st).error());
  std::size_t total = s.size() + repeats * unit.size();
  if (auto st = check_string_size(total); !st) return Err(std::move(st).error());
  std::string out;
  out.reserve(total);
  if (!Left) out += s;
  for (std::size_t i = 0; i < repeats; ++i) out += unit;
  if (Left) out += s;
  return QelValue::make_string(std::move(out));
}

}  // namespace

MethodMap build_string_methods() {
  MethodMap map;
  auto add = [&](const char* name, const char* description, std::int32_t params, QelType result,
                 MethodHandler handler, ArgValidator validator) {
    map.insert(make_method(name, description, params, result, handler, validator));
  };
  add("toUpper", "Converts the string to uppercase", 1, QelType::String, change_case<true>,
      nullptr);
  add("toLower", "Converts the string to lowercase", 1, QelType::String, change_case<false>,
      nullptr);
  add("trim", "Removes whitespace from the beginning and end of the string", 1, QelType::String,
      trim, nullptr);
  add("length", "Returns the length of the string", 1, QelType::Int, length, nullptr);
  add("substring", "Returns a substring starting at the specified index with the specified length",
      3, QelType::String, substring, substring_args);
  add("contains", "Checks if the string contains the specified substring", 2, QelType::Bool,
      contains, string_and_string_args);
  add("startsWith", "Checks if the string starts with the specified prefix", 2, QelType::Bool,
      starts_with, string_and_string_args);
  add("endsWith", "Checks if the string ends with the specified suffix", 2, QelType::Bool,
      ends_with, string_and_string_args);
  add("replace", "Replaces all occurrences of the old value with the new value", 3,
      QelType::String, replace, replace_args);
  add("split", "Splits the string into an array using the specified separator", 2,
      QelType::Array, split, string_and_string_args);
  add("indexOf", "Returns the index of the first occurrence of the substring, or -1 if not found",
      2, QelType::Int, index_of, string_and_string_args);
  add("lastIndexOf",
      "Returns the index of the last occurrence of the substring, or -1 if not found", 2,
      QelType::Int, last_index_of, string_and_string_args);
  add("charAt", "Returns the character at the specified index", 2, QelType::String, char_at,
      char_at_args);
  add("isEmpty", "Checks if the string is null or empty", 1, QelType::Bool, is_empty, nullptr);
  add("isBlank", "Checks if the string is null, empty, or contains only whitespace", 1,
      QelType::Bool, is_blank, nullptr);
  add("padLeft",
      "Pads the string on the left with the specified character to reach the total width", 3,
      QelType::String, pad<true>, pad_args);
  add("padRight",
      "Pads the string on the right with the specified character to reach the total width", 3,
      QelType::String, pad<false>, pad_args);
  return map;
}

}  // namespace zelk
