#include "Builtins/Instance/regex_translate.h"

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "Builtins/Instance/regex_code_ranges.h"
#include "Common/hex_digit.h"
#include "Common/utf8.h"

namespace zelk {

namespace {

// What the flags of the enclosing groups say about the syntax that is rewritten.
struct Flags {
  bool multi_line = false;  // m: "$" is the end of a line, not only of the text
  bool ungreedy = false;    // U: a quantifier is lazy unless followed by "?"
  std::size_t out_start = 0;  // where the group's text begins in the output
};

using Range = CodeRange;

// Multi-line "^" and "$" as RE2 reads them: at either end of the text or next to a line
// feed, the end of the text after a final line feed included. Written as look-arounds, not
// as ICU's own multi-line anchors, whose search misreads "^\b" at the end of such a text.
constexpr const char* kLineStart = "(?<![^\\n])";
constexpr const char* kLineEnd = "(?![^\\n])";

// A word character, as the patterns RE2 matches read `\w` (regex_unicode_classes.cpp), and
// the word boundaries built from it with look-arounds: ICU's own `\w` is a slightly larger
// set, and its `\b` misjudges the end of the text after a look-behind.
constexpr const char* kWordMembers = ZELK_REGEX_WORD_MEMBERS;
constexpr const char* kWord = "[" ZELK_REGEX_WORD_MEMBERS "]";
constexpr const char* kNonWord = "[^" ZELK_REGEX_WORD_MEMBERS "]";
constexpr const char* kWordBoundary =
    "(?:(?<=[" ZELK_REGEX_WORD_MEMBERS "])(?![" ZELK_REGEX_WORD_MEMBERS "])"
    "|(?<![" ZELK_REGEX_WORD_MEMBERS "])(?=[" ZELK_REGEX_WORD_MEMBERS "]))";
constexpr const char* kNotWordBoundary =
    "(?:(?<=[" ZELK_REGEX_WORD_MEMBERS "])(?=[" ZELK_REGEX_WORD_MEMBERS "])"
    "|(?<![" ZELK_REGEX_WORD_MEMBERS "])(?![" ZELK_REGEX_WORD_MEMBERS "]))";

struct PosixClass {
  std::string_view name;
  std::vector<Range> ranges;  // ascending, disjoint
};

// RE2's POSIX classes, which are ASCII whatever the other classes mean.
const std::array<PosixClass, 14>& posix_classes() {
  static const std::array<PosixClass, 14> classes = {{
      {"alnum", {{'0', '9'}, {'A', 'Z'}, {'a', 'z'}}},
      {"alpha", {{'A', 'Z'}, {'a', 'z'}}},
      {"ascii", {{0x00, 0x7F}}},
      {"blank", {{'\t', '\t'}, {' ', ' '}}},
      {"cntrl", {{0x00, 0x1F}, {0x7F, 0x7F}}},
      {"digit", {{'0', '9'}}},
      {"graph", {{'!', '~'}}},
      {"lower", {{'a', 'z'}}},
      {"print", {{' ', '~'}}},
      {"punct", {{'!', '/'}, {':', '@'}, {'[', '`'}, {'{', '~'}}},
      {"space", {{'\t', '\r'}, {' ', ' '}}},
      {"upper", {{'A', 'Z'}}},
      {"word", {{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}}},
      {"xdigit", {{'0', '9'}, {'A', 'F'}, {'a', 'f'}}},
  }};
  return classes;
}

const PosixClass* find_posix_class(std::string_view name) {
  for (const PosixClass& c : posix_classes()) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

bool is_ascii_alnum(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

class Translator {
 public:
  explicit Translator(std::string_view pattern) : p_(pattern) { flags_.emplace_back(); }

  std::string run() {
    out_.reserve(p_.size() * 2);
    while (i_ < p_.size()) {
      const char c = p_[i_];
      switch (c) {
        case '\\': escape(); break;
        case '(': open_group(); break;
        case ')': {
          ++i_;
          const std::size_t start = flags_.back().out_start;
          if (flags_.size() > 1) flags_.pop_back();
          out_ += ')';
          atom_from(start, false);
          break;
        }
        case '[': {
          const std::size_t start = out_.size();
          char_class();
          atom_from(start, false);
          break;
        }
        case '$':
          ++i_;
          atom(flags_.back().multi_line ? kLineEnd : "\\z", true);
          break;
        case '*':
        case '+':
        case '?':
          ++i_;
          quantifier(std::string_view(&p_[i_ - 1], 1));
          break;
        case '{':
          if (std::optional<std::string_view> rep = repetition()) {
            quantifier(*rep);
          } else {
            ++i_;
            atom("\\{", false);  // not a repetition: RE2 reads the brace literally
          }
          break;
        case '^':
          ++i_;
          atom(flags_.back().multi_line ? kLineStart : "^", true);
          break;
        case '.':
          ++i_;
          atom(".", false);
          break;
        case '|':
          ++i_;
          out_ += c;
          atom_.reset();
          break;
        default: literal(next_code_point()); break;
      }
    }
    return std::move(out_);
  }

 private:
  bool at(char c) const { return i_ < p_.size() && p_[i_] == c; }
  bool at(std::string_view s) const { return p_.substr(i_).substr(0, s.size()) == s; }

  char32_t next_code_point() {
    char32_t cp = 0;
    std::size_t n = decode_utf8(p_, i_, cp);
    if (n == 0) {  // RE2 refuses such a pattern; kept byte for byte all the same
      cp = static_cast<unsigned char>(p_[i_]);
      n = 1;
    }
    i_ += n;
    return cp;
  }

  void code_point(char32_t cp) { fmt::format_to(std::back_inserter(out_), "\\x{{{:X}}}", static_cast<std::uint32_t>(cp)); }

  // One literal character outside a class: letters and digits as they are, other ASCII
  // characters by their code (none is then special to ICU), other text as UTF-8.
  void literal(char32_t cp) {
    const std::size_t start = out_.size();
    if (is_ascii_alnum(cp)) {
      out_ += static_cast<char>(cp);
    } else if (cp < 0x80) {
      code_point(cp);
    } else {
      append_utf8(out_, cp);
    }
    atom_from(start, false);
  }

  // The text from `start` to the end of the output is the last atom, the one a quantifier
  // that follows applies to; an assertion cannot take a quantifier in ICU's syntax.
  void atom_from(std::size_t start, bool assertion) { atom_ = Atom{start, out_.size(), assertion, false}; }

  // Writes `text` as the last atom.
  void atom(std::string_view text, bool assertion) {
    const std::size_t start = out_.size();
    out_ += text;
    atom_from(start, assertion);
  }

  // "*", "+", "?" or a repetition, then its "?" for lazy; the U flag swaps the two. RE2
  // also repeats an assertion, and the atom before a "(?flags)" group, even one already
  // repeated; ICU takes none of these: the assertion is kept or dropped, and the atom is put
  // in a group of its own, ahead of the flags.
  void quantifier(std::string_view q) {
    bool lazy = at('?');
    if (lazy) ++i_;
    if (flags_.back().ungreedy) lazy = !lazy;
    std::string written(q);
    if (lazy) written += '?';
    if (!atom_) {  // RE2 refuses a pattern with nothing to repeat; kept as written
      out_ += written;
      return;
    }
    if (atom_->assertion) {
      // An assertion consumes nothing, so repeating it changes nothing but whether it must
      // hold: once when the quantifier asks for one at least, not at all when it allows none.
      // (A repeated empty atom is also what ICU's backtracking handles worst.)
      const bool optional =
          q[0] == '*' || q[0] == '?' || (q[0] == '{' && q.find_first_not_of('0', 1) == q.find_first_of(",}"));
      if (optional) {
        out_.replace(atom_->start, atom_->end - atom_->start, "(?:)");
        atom_->end = atom_->start + 4;
      }
    } else if (atom_->repeated || atom_->end != out_.size()) {
      // Grouped in place: what follows the atom (a flags group) stays where it is.
      out_.insert(atom_->end, ")" + written);
      out_.insert(atom_->start, "(?:");
      atom_->end += 4 + written.size();
    } else {
      out_ += written;
      atom_->end = out_.size();
    }
    atom_->assertion = false;
    atom_->repeated = true;
  }

  // "{n}", "{n,}" or "{n,m}" at the position, consumed; nothing when the brace starts none.
  std::optional<std::string_view> repetition() {
    std::size_t j = i_ + 1;
    auto digits = [&] {
      const std::size_t from = j;
      while (j < p_.size() && p_[j] >= '0' && p_[j] <= '9') ++j;
      return j > from;
    };
    if (!digits()) return std::nullopt;
    if (j < p_.size() && p_[j] == ',') {
      ++j;
      digits();
    }
    if (j >= p_.size() || p_[j] != '}') return std::nullopt;
    std::string_view rep = p_.substr(i_, j + 1 - i_);
    i_ = j + 1;
    return rep;
  }

  // A backslash sequence outside a class.
  void escape() {
    const char c = i_ + 1 < p_.size() ? p_[i_ + 1] : '\\';
    switch (c) {
      case 'Q': {
        i_ += 2;
        while (i_ < p_.size() && !at("\\E")) literal(next_code_point());
        if (at("\\E")) i_ += 2;
        return;
      }
      case 'E': i_ += 2; return;  // an \E without \Q ends nothing
      case 'w':
      case 'W':
        i_ += 2;
        atom(c == 'w' ? kWord : kNonWord, false);
        return;
      case 'b':
      case 'B':
        i_ += 2;
        atom(c == 'b' ? kWordBoundary : kNotWordBoundary, true);
        return;
      case 'd':
      case 'D':
      case 'A':
      case 'z': {
        i_ += 2;
        atom(std::string{'\\', c}, c == 'A' || c == 'z');
        return;
      }
      case 'C': {
        i_ += 2;
        atom("(?s:.)", false);  // any one character: the engine matches characters, not bytes
        return;
      }
      case 's':
      case 'S':
      case 'p':
      case 'P': {
        const std::size_t start = out_.size();
        class_escape();
        atom_from(start, false);
        return;
      }
      default: literal(escaped_character()); return;
    }
  }

  // \s, \S, \pX, \p{X}, \PX, \P{X} (negated with "^" too), in or outside a class.
  void class_escape() {
    const char c = p_[i_ + 1];
    i_ += 2;
    if (c == 's' || c == 'S') {
      out_ += c == 's' ? "\\p{White_Space}" : "\\P{White_Space}";
      return;
    }
    bool negated = c == 'P';
    std::string_view name;
    if (at('{')) {
      const std::size_t close = p_.find('}', i_);
      const std::size_t end = close == std::string_view::npos ? p_.size() : close;
      name = p_.substr(i_ + 1, end - i_ - 1);
      i_ = end == p_.size() ? end : end + 1;
      if (!name.empty() && name.front() == '^') {
        negated = !negated;
        name.remove_prefix(1);
      }
    } else {
      name = p_.substr(i_, 1);
      ++i_;
    }
    out_ += negated ? "\\P{" : "\\p{";
    out_ += name;
    out_ += '}';
  }

  // The character a one-character escape names: octal, hexadecimal, a control letter, or a
  // punctuation character taken literally.
  char32_t escaped_character() {
    const char c = i_ + 1 < p_.size() ? p_[i_ + 1] : '\\';
    i_ += 2;
    if (c >= '0' && c <= '7') {
      char32_t code = static_cast<char32_t>(c - '0');
      for (int k = 0; k < 2 && i_ < p_.size() && p_[i_] >= '0' && p_[i_] <= '7'; ++k) {
        code = code * 8 + static_cast<char32_t>(p_[i_++] - '0');
      }
      return code;
    }
    switch (c) {
      case 'x': {
        char32_t code = 0;
        if (at('{')) {
          ++i_;
          while (i_ < p_.size() && p_[i_] != '}') {
            const int v = hex_value(p_[i_++]);
            if (v >= 0 && code <= kMaxCodePoint) code = code * 16 + static_cast<char32_t>(v);
          }
          if (at('}')) ++i_;
        } else {
          for (int k = 0; k < 2 && i_ < p_.size() && hex_value(p_[i_]) >= 0; ++k) {
            code = code * 16 + static_cast<char32_t>(hex_value(p_[i_++]));
          }
        }
        return code > kMaxCodePoint ? kMaxCodePoint : code;
      }
      case 'a': return 0x07;
      case 'f': return 0x0C;
      case 't': return 0x09;
      case 'n': return 0x0A;
      case 'r': return 0x0D;
      case 'v': return 0x0B;
      default: --i_; return next_code_point();  // punctuation, taken as it is
    }
  }

  // "(", "(?:", "(?P<name>" and the flag groups "(?flags)" and "(?flags:".
  void open_group() {
    if (at("(?P<")) {
      const std::size_t close = p_.find('>', i_);
      i_ = close == std::string_view::npos ? p_.size() : close + 1;
      push_group(flags_.back());
      out_ += '(';  // numbered as before; the names are looked up apart
      return;
    }
    if (!at("(?")) {
      ++i_;
      push_group(flags_.back());
      out_ += '(';
      return;
    }
    std::size_t j = i_ + 2;
    Flags flags = flags_.back();
    std::string on;
    std::string off;
    bool negated = false;
    for (; j < p_.size(); ++j) {
      const char f = p_[j];
      if (f == '-') {
        negated = true;
        continue;
      }
      if (f != 'i' && f != 'm' && f != 's' && f != 'U') break;
      if (f == 'm') flags.multi_line = !negated;
      if (f == 'U') {
        flags.ungreedy = !negated;
        continue;  // applied here, to each quantifier; ICU has no such flag
      }
      (negated ? off : on) += f;
    }
    const bool scoped = j < p_.size() && p_[j] == ':';
    i_ = j < p_.size() ? j + 1 : j;
    std::string written = on;
    if (!off.empty()) written += "-" + off;
    if (scoped) {
      push_group(flags);
      out_ += "(?" + written + ":";
    } else {
      flags_.back() = flags;
      if (!written.empty()) out_ += "(?" + written + ")";
    }
  }

  void push_group(Flags flags) {
    flags.out_start = out_.size();
    flags_.push_back(flags);
    atom_.reset();
  }

  void range(char32_t lo, char32_t hi) {
    code_point(lo);
    if (hi != lo) {
      out_ += '-';
      code_point(hi);
    }
  }

  void posix_class(const PosixClass& c, bool negated) {
    for (const Range& r : negated ? complement(c.ranges) : c.ranges) range(r.first, r.second);
  }

  // "[...]": every member written as a code point, range or property, so ICU's own set
  // syntax (nested sets, "&&", "-" between sets) never comes into play.
  void char_class() {
    ++i_;
    out_ += '[';
    if (at('^')) {
      ++i_;
      out_ += '^';
    }
    bool first = true;
    while (i_ < p_.size() && (first || !at(']'))) {
      first = false;
      if (at("[:")) {
        const std::size_t close = p_.find(":]", i_ + 2);
        if (close != std::string_view::npos) {
          std::string_view name = p_.substr(i_ + 2, close - i_ - 2);
          const bool negated = !name.empty() && name.front() == '^';
          if (negated) name.remove_prefix(1);
          if (const PosixClass* c = find_posix_class(name)) {
            posix_class(*c, negated);
            i_ = close + 2;
            continue;
          }
        }
      }
      if (at('\\') && i_ + 1 < p_.size()) {
        const char c = p_[i_ + 1];
        if (c == 'w' || c == 'W') {
          i_ += 2;
          out_ += c == 'w' ? kWordMembers : kNonWord;
          continue;
        }
        if (c == 'd' || c == 'D') {
          i_ += 2;
          out_ += '\\';
          out_ += c;
          continue;
        }
        if (c == 's' || c == 'S' || c == 'p' || c == 'P') {
          class_escape();
          continue;
        }
      }
      const char32_t lo = member_character();
      if (at('-') && i_ + 1 < p_.size() && p_[i_ + 1] != ']') {
        ++i_;
        range(lo, member_character());
      } else {
        range(lo, lo);
      }
    }
    if (at(']')) ++i_;
    out_ += ']';
  }

  char32_t member_character() { return at('\\') ? escaped_character() : next_code_point(); }

  std::string_view p_;
  std::size_t i_ = 0;
  std::string out_;
  std::vector<Flags> flags_;  // one per open group; the outermost first

  struct Atom {
    std::size_t start;
    std::size_t end;
    bool assertion;
    bool repeated;  // already carries a quantifier
  };
  std::optional<Atom> atom_;  // the last atom written, if a quantifier may follow it
};

}  // namespace

std::string translate_regex_for_icu(std::string_view pattern) { return Translator(pattern).run(); }

}  // namespace zelk
