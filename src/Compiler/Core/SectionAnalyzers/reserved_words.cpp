#include "Compiler/Core/SectionAnalyzers/reserved_words.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "Common/utf8.h"

namespace zelk {
namespace {

// Each set is sorted so that membership is a binary search.
constexpr std::array<std::string_view, 20> kCommon = {
    "and", "chk", "const", "elif", "else", "false", "from", "from_cloud", "global", "if",
    "let", "miss", "mut", "not", "null", "or", "return", "then", "true", "verify"};
constexpr std::array<std::string_view, 15> kQuickFuncs = {
    "any", "array", "blob", "bool", "date", "double", "enum", "float",
    "hex", "int", "object", "regex", "string", "timestamp", "tuple"};
constexpr std::array<std::string_view, 8> kConfigKeys = {
    "author", "compatibility_mode", "created", "debug_mode", "encoding", "error_handling", "features", "version"};
constexpr std::array<std::string_view, 15> kConfigValues = {
    "advanced", "basic", "best_effort", "continue", "data", "dlm", "enums", "halt",
    "off", "permissive", "quickfuncs", "recover", "regular", "strict", "verbose"};
constexpr std::array<std::string_view, 5> kSecurity = {"encryption", "keystore", "metadata", "override", "validation"};
constexpr std::array<std::string_view, 12> kDlm = {
    "aes128", "aes256", "bzip2", "chacha20", "dauditor", "dcompressor",
    "dencryptor", "diy", "enhanced", "gzip", "lzma", "xor"};

template <std::size_t N>
constexpr std::size_t longest(const std::array<std::string_view, N>& set) {
  std::size_t n = 0;
  for (std::string_view word : set) n = std::max(n, word.size());
  return n;
}

template <std::size_t N>
constexpr bool sorted(const std::array<std::string_view, N>& set) {
  for (std::size_t i = 1; i < N; ++i)
    if (!(set[i - 1] < set[i])) return false;
  return true;
}
static_assert(sorted(kCommon) && sorted(kQuickFuncs) && sorted(kConfigKeys) && sorted(kConfigValues) &&
              sorted(kSecurity) && sorted(kDlm));

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view lower_word) {
  return std::binary_search(set.begin(), set.end(), lower_word);
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

/// The word with its first character upper-cased. Words that reach this are from the
/// QUICKFUNCS set, which is ASCII, so upper-casing the first byte is the whole rule.
std::string capitalised(std::string_view word) {
  std::string out(word);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

}  // namespace

static_assert(std::max({longest(kCommon), longest(kQuickFuncs), longest(kConfigKeys), longest(kConfigValues),
                        longest(kSecurity), longest(kDlm)}) == 18);

// No reserved word is longer; a longer name is none (every property name of a load is
// checked, so the common case costs no allocation).
constexpr std::size_t kLongestReserved = 18;

namespace {

/// The sets a reserved word belongs to, one bit each.
enum SetBit : std::uint8_t {
  kInCommon = 1,
  kInQuickFuncs = 2,
  kInConfigKeys = 4,
  kInConfigValues = 8,
  kInSecurity = 16,
  kInDlm = 32,
};

constexpr std::size_t kReservedWordCount =
    kCommon.size() + kQuickFuncs.size() + kConfigKeys.size() + kConfigValues.size() + kSecurity.size() + kDlm.size();

/// Every reserved word once, with the sets it is in, grouped by first byte and length: a
/// name is looked up among the few words that share both (most names share them with none),
/// which is one table read and at most a handful of fixed-length compares instead of a
/// binary search per set. Every property name of a load is checked.
struct ReservedIndex {
  struct Word {
    std::string_view text;
    std::uint8_t sets = 0;
  };
  Word words[kReservedWordCount]{};
  std::size_t count = 0;
  /// Per lower-case first byte and length: the first word of that group and how many follow.
  std::uint8_t start[256][kLongestReserved + 1]{};
  std::uint8_t size[256][kLongestReserved + 1]{};

  template <std::size_t N>
  constexpr void add(const std::array<std::string_view, N>& set, std::uint8_t bit) {
    for (std::string_view word : set) {
      bool found = false;
      for (std::size_t i = 0; i < count; ++i) {
        if (words[i].text == word) {
          words[i].sets = static_cast<std::uint8_t>(words[i].sets | bit);
          found = true;
        }
      }
      if (!found) words[count++] = Word{word, bit};
    }
  }

  constexpr ReservedIndex() {
    add(kCommon, kInCommon);
    add(kQuickFuncs, kInQuickFuncs);
    add(kConfigKeys, kInConfigKeys);
    add(kConfigValues, kInConfigValues);
    add(kSecurity, kInSecurity);
    add(kDlm, kInDlm);
    // Order by (first byte, length) so that each group is one run.
    for (std::size_t i = 1; i < count; ++i) {
      for (std::size_t j = i; j > 0 && key(words[j]) < key(words[j - 1]); --j) {
        const Word held = words[j];
        words[j] = words[j - 1];
        words[j - 1] = held;
      }
    }
    for (std::size_t i = count; i-- > 0;) {
      const auto first = static_cast<unsigned char>(words[i].text[0]);
      const std::size_t length = words[i].text.size();
      start[first][length] = static_cast<std::uint8_t>(i);
      ++size[first][length];
    }
  }

  static constexpr std::size_t key(const Word& w) {
    return static_cast<unsigned char>(w.text[0]) * 64 + w.text.size();
  }

  /// The sets `lower_word` (lower case, 1..kLongestReserved bytes) is in; 0 for none.
  std::uint8_t sets_of(std::string_view lower_word) const {
    const auto first = static_cast<unsigned char>(lower_word[0]);
    const std::size_t length = lower_word.size();
    const std::size_t n = size[first][length];
    for (std::size_t i = start[first][length], end = i + n; i < end; ++i) {
      if (std::char_traits<char>::compare(words[i].text.data(), lower_word.data(), length) == 0) return words[i].sets;
    }
    return 0;
  }
};
static_assert(kLongestReserved < 64, "a length fits the ordering key");
static_assert(kReservedWordCount < 256, "a word's place fits a byte");
constexpr ReservedIndex kReservedIndex{};

}  // namespace

bool is_reserved_in_section(std::string_view word, std::string_view section) {
  if (word.empty() || word.size() > kLongestReserved) return false;
  const auto first = static_cast<unsigned char>(ascii_lower(word[0]));
  if (kReservedIndex.size[first][word.size()] == 0) return false;
  char buffer[kLongestReserved];
  for (std::size_t i = 0; i < word.size(); ++i) buffer[i] = ascii_lower(word[i]);
  const std::uint8_t sets = kReservedIndex.sets_of(std::string_view(buffer, word.size()));
  if (sets == 0) return false;
  if (sets & kInCommon) return true;
  // The section's name compared without regard to case, without a copy.
  if (sets & kInQuickFuncs) return ascii_iequal(section, "QUICKFUNCS");
  if (ascii_iequal(section, "DLM")) return (sets & kInDlm) != 0;
  if (ascii_iequal(section, "CONFIG")) return (sets & (kInConfigKeys | kInConfigValues)) != 0;
  if (ascii_iequal(section, "SECURITY")) return (sets & kInSecurity) != 0;
  return false;
}

std::string reserved_word_message(std::string_view word, std::string_view section) {
  const std::string w = ascii_lowered(word);
  if (contains(kCommon, w)) return fmt::format("'{}' is a reserved keyword and cannot be used as an identifier", word);
  if (contains(kQuickFuncs, w)) {
    if (section == "QUICKFUNCS")
      return fmt::format(
          "'{}' is a data type keyword and cannot be used as a variable or parameter name. Consider: 'my{}' or "
          "'{}Value'",
          word, capitalised(word), word);
    return fmt::format("'{}' is a data type keyword but can be used as a property name in {}", word, section);
  }
  const std::string s = upper(section);
  if (contains(kConfigKeys, w) && s == "CONFIG")
    return fmt::format("'{}' is a CONFIG section keyword and cannot be used here", word);
  if (contains(kSecurity, w) && s == "SECURITY")
    return fmt::format("'{}' is a SECURITY section keyword and cannot be used here", word);
  if (contains(kDlm, w) && s == "DLM") return fmt::format("'{}' is a DLM keyword and cannot be used here", word);
  return fmt::format("'{}' can be used as an identifier in the {} section", word, section);
}

bool is_value_word(std::string_view word) { return word == "true" || word == "false"; }

std::string value_word_message(std::string_view word) { return fmt::format("'{}' is a value, not a name", word); }

}  // namespace zelk
