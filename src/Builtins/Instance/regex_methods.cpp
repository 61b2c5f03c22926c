// The methods of Regex values: test, match, matchAll, replace, split and isValid.
//
// The pattern is the receiver's text and the subject the first argument's. Compiled
// patterns come from the shared cache. Successive matches never overlap; after an empty
// match the search resumes one character further, so a pattern that matches the empty text
// cannot loop. A scan that runs out of its work budget fails like a pattern that does not
// compile, with the engine's description.
#include <charconv>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "Builtins/Instance/instance_method_families.h"
#include "Builtins/Instance/regex_cache.h"
#include "Builtins/Resolver/argument_checks.h"

namespace zelk {

namespace {

using Args = std::span<const QelValue>;
using Groups = RegexGroups;

bool validate_regex(Args a) { return !a.empty() && a[0].qel_type == QelType::Regex; }

bool validate_regex_and_text(Args a) {
  return a.size() >= 2 && validate_regex(a) && a[1].qel_type == QelType::String;
}

bool validate_regex_replace(Args a) {
  return a.size() >= 3 && validate_regex_and_text(a) && a[2].qel_type == QelType::String;
}

std::string invalid_pattern(std::string_view reason) { return fmt::format("Invalid regex pattern: {}", reason); }

Result<std::shared_ptr<const CompiledRegex>> pattern_of(const QelValue& receiver) {
  auto re = compiled_regex(receiver.to_display_string());
  if (!re->ok()) return Err(invalid_pattern(re->error()));
  return re;
}

std::size_t offset_in(std::string_view text, std::string_view piece) {
  return static_cast<std::size_t>(piece.data() - text.data());
}

// The first match, if any: true with `groups` filled.
Result<bool> first_match(const CompiledRegex& re, std::string_view text, Groups& groups) {
  RegexScanner scanner(re, text);
  auto found = scanner.next(groups);
  // A pattern that compiled is valid: a failure here is the matching's own (its work
  // budget), worded by the scanner.
  if (!found) return Err(std::move(found).error());
  return found;
}

// Calls `on_match(groups)` for every match from left to right; stops early when it fails.
// groups[0] is the whole match, groups[k] group k (a null data pointer when the group took
// no part).
template <class F>
Status for_each_match(const CompiledRegex& re, std::string_view text, F&& on_match) {
  RegexScanner scanner(re, text);
  Groups groups;
  while (true) {
    auto found = scanner.next(groups);
    if (!found) return Err(std::move(found).error());
    if (!found.value()) return {};
    if (auto st = on_match(groups); !st) return st;
  }
}

// Checks that `per_match` items for each match (plus one) stay within the result bound,
// before anything is built. Only a long text can have that many matches (at most one per
// byte, plus one at the end), so shorter texts skip the counting pass.
Status check_match_count(const CompiledRegex& re, std::string_view text, std::size_t per_match) {
  if ((text.size() + 1) * per_match + 1 <= MAX_BUILT_RESULT_SIZE) return {};
  std::size_t items = 1;
  return for_each_match(re, text, [&](const Groups&) {
    items += per_match;
    return check_result_size(items);
  });
}

// The items and text bytes a result has built so far, held to the result bounds (a
// pattern of nested groups copies the same text once per group).
struct Budget {
  std::size_t items = 0;
  std::size_t bytes = 0;
  Status take(std::size_t more_items, std::size_t more_bytes) {
    items += more_items;
    bytes += more_bytes;
    if (auto st = check_result_size(items); !st) return st;
    return check_string_size(bytes);
  }
};

// A match as an Array: the whole match, then every group (Null when it took no part).
Result<QelValue> match_result(const Groups& groups, Budget& budget) {
  std::size_t bytes = 0;
  for (const auto& g : groups) bytes += g.size();
  if (auto st = budget.take(groups.size() + 1, bytes); !st) return Err(std::move(st).error());
  QelList items;
  items.reserve(groups.size());
  for (const auto& g : groups) {
    items.push_back(g.data() == nullptr ? QelValue::make_null()
                                        : QelValue::make_string(std::string(g.data(), g.size())));
  }
  return QelValue::make_array(std::move(items));
}

Result<QelValue> test(Args a) {
  auto re = pattern_of(a[0]);
  if (!re) return Err(std::move(re).error());
  const std::string text = a[1].to_display_string();
  Groups groups;
  auto found = first_match(**re, text, groups);
  if (!found) return Err(std::move(found).error());
  return QelValue::make_bool(found.value());
}

Result<QelValue> match(Args a) {
  auto re = pattern_of(a[0]);
  if (!re) return Err(std::move(re).error());
  const std::string text = a[1].to_display_string();
  Groups groups;
  auto found = first_match(**re, text, groups);
  if (!found) return Err(std::move(found).error());
  if (!found.value()) return QelValue::make_array({});
  Budget budget;
  return match_result(groups, budget);
}

Result<QelValue> match_all(Args a) {
  auto re = pattern_of(a[0]);
  if (!re) return Err(std::move(re).error());
  const std::string text = a[1].to_display_string();
  const CompiledRegex& compiled = **re;
  if (auto st = check_match_count(compiled, text, static_cast<std::size_t>(compiled.group_count()) + 2); !st) {
    return Err(std::move(st).error());
  }
  QelList matches;
  Budget budget;
  auto st = for_each_match(compiled, text, [&](const Groups& groups) -> Status {
    auto one = match_result(groups, budget);
    if (!one) return Err(std::move(one).error());
    matches.push_back(std::move(one).value());
    return {};
  });
  if (!st) return Err(std::move(st).error());
  return QelValue::make_array(std::move(matches));
}

// A replacement text read once into literal runs and group references.
class Replacement {
 public:
  Replacement(std::string_view text, const CompiledRegex& re) {
    std::string literal;
    std::size_t i = 0;
    while (i < text.size()) {
      if (text[i] != '$') {
        literal.push_back(text[i++]);
        continue;
      }
      if (i + 1 < text.size() && text[i + 1] == '$') {
        literal.push_back('$');
        i += 2;
        continue;
      }
      bool braced = i + 1 < text.size() && text[i + 1] == '{';
      std::size_t name_start = i + (braced ? 2 : 1);
      std::size_t name_end = name_start;
      while (name_end < text.size() && is_name_char(text[name_end])) ++name_end;
      bool closed = !braced || (name_end < text.size() && text[name_end] == '}');
      if (name_end == name_start || !closed) {
        literal.push_back('$');  // not a reference: the dollar sign stays as written
        ++i;
        continue;
      }
      pieces_.push_back({std::move(literal), -1});
      literal.clear();
      pieces_.push_back({{}, group_of(text.substr(name_start, name_end - name_start), re)});
      i = name_end + (braced ? 1 : 0);
    }
    pieces_.push_back({std::move(literal), -1});
  }

  std::size_t expanded_size(const Groups& groups) const {
    std::size_t n = 0;
    for (const Piece& p : pieces_) n += p.group < 0 ? p.literal.size() : groups[p.group].size();
    return n;
  }

  void append_to(std::string& out, const Groups& groups) const {
    for (const Piece& p : pieces_) {
      if (p.group < 0) {
        out += p.literal;
      } else if (groups[p.group].data() != nullptr) {
        out.append(groups[p.group].data(), groups[p.group].size());
      }
    }
  }

 private:
  struct Piece {
    std::string literal;
    int group;  // -1: the literal; otherwise the group whose text goes here
  };

  static bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  }

  // The group a reference names, or -1 (a group that does not exist gives the empty text,
  // which a literal run of nothing stands for).
  static int group_of(std::string_view name, const CompiledRegex& re) {
    int number = 0;
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), number);
    if (ec == std::errc() && end == name.data() + name.size()) {
      return number <= re.group_count() ? number : -1;
    }
    if (ec == std::errc::result_out_of_range &&
        name.find_first_not_of("0123456789") == std::string_view::npos) {
      return -1;
    }
    const auto& named = re.named_groups();
    auto it = named.find(std::string(name));
    return it == named.end() ? -1 : it->second;
  }

  std::vector<Piece> pieces_;
};

Result<QelValue> replace(Args a) {
  auto re = pattern_of(a[0]);
  if (!re) return Err(std::move(re).error());
  const std::string text = a[1].to_display_string();
  const Replacement replacement(a[2].to_display_string(), **re);
  std::string out;
  std::size_t copied = 0;  // text before this offset is already in `out`
  auto st = for_each_match(**re, text, [&](const Groups& groups) -> Status {
    std::size_t start = offset_in(text, groups[0]);
    std::size_t grown = out.size() + (start - copied) + replacement.expanded_size(groups);
    if (auto size_ok = check_string_size(grown); !size_ok) return size_ok;
    out.append(text, copied, start - copied);
    replacement.append_to(out, groups);
    copied = start + groups[0].size();
    return {};
  });
  if (!st) return Err(std::move(st).error());
  if (auto size_ok = check_string_size(out.size() + text.size() - copied); !size_ok) {
    return Err(std::move(size_ok).error());
  }
  out.append(text, copied);
  return QelValue::make_string(std::move(out));
}

// The pieces between matches; a match at either end leaves an empty piece there.
Result<QelValue> split(Args a) {
  auto re = pattern_of(a[0]);
  if (!re) return Err(std::move(re).error());
  const std::string text = a[1].to_display_string();
  if (auto st = check_match_count(**re, text, 1); !st) return Err(std::move(st).error());
  QelList pieces;
  std::size_t piece_start = 0;
  auto st = for_each_match(**re, text, [&](const Groups& groups) -> Status {
    std::size_t start = offset_in(text, groups[0]);
    pieces.push_back(QelValue::make_string(text.substr(piece_start, start - piece_start)));
    piece_start = start + groups[0].size();
    return {};
  });
  if (!st) return Err(std::move(st).error());
  pieces.push_back(QelValue::make_string(text.substr(piece_start)));
  return QelValue::make_array(std::move(pieces));
}

Result<QelValue> is_valid(Args a) {
  return QelValue::make_bool(compiled_regex(a[0].to_display_string())->ok());
}

}  // namespace

MethodMap build_regex_methods() {
  MethodMap map;
  auto add = [&](const char* name, const char* description, std::int32_t params, QelType result,
                 MethodHandler handler, ArgValidator validator) {
    map.insert(make_method(name, description, params, result, handler, validator));
  };
  add("test", "Tests if the regex pattern matches the given string", 2, QelType::Bool, test,
      validate_regex_and_text);
  add("match", "Returns the first match and capture groups as an array", 2, QelType::Array,
      match, validate_regex_and_text);
  add("matchAll", "Returns all matches as an array of arrays (each with capture groups)", 2,
      QelType::Array, match_all, validate_regex_and_text);
  add("replace", "Replaces all matches with the replacement string", 3, QelType::String, replace,
      validate_regex_replace);
  add("split", "Splits the string by the regex pattern", 2, QelType::Array, split,
      validate_regex_and_text);
  add("isValid", "Checks if the regex pattern is valid", 1, QelType::Bool, is_valid,
      validate_regex);
  return map;
}

}  // namespace zelk
