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

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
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

/// Per lower-case first byte: bit n set when some reserved word of any set starts with it
/// and is n bytes long. Most property names share no first letter and length with a
/// reserved word, and are answered by this one read instead of the searches.
struct FirstByteLengths {
  std::uint32_t v[256];
  template <std::size_t N>
  constexpr void add(const std::array<std::string_view, N>& set) {
    for (std::string_view word : set) v[static_cast<unsigned char>(word[0])] |= std::uint32_t{1} << word.size();
  }
  constexpr FirstByteLengths() : v{} {
    add(kCommon);
    add(kQuickFuncs);
    add(kConfigKeys);
    add(kConfigValues);
    add(kSecurity);
    add(kDlm);
  }
};
static_assert(kLongestReserved < 32, "a length is a bit of one word");
constexpr FirstByteLengths kFirstByteLengths{};

}  // namespace

bool is_reserved_in_section(std::string_view word, std::string_view section) {
  if (word.empty() || word.size() > kLongestReserved) return false;
  const auto first = static_cast<unsigned char>(ascii_lower(word[0]));
  if ((kFirstByteLengths.v[first] & (std::uint32_t{1} << word.size())) == 0) return false;
  char buffer[kLongestReserved];
  for (std::size_t i = 0; i < word.size(); ++i) buffer[i] = ascii_lower(word[i]);
  const std::string_view w(buffer, word.size());
  if (contains(kCommon, w)) return true;
  // The section's name compared without regard to case, without a copy: this runs for
  // every property name of a load.
  if (contains(kQuickFuncs, w)) return ascii_iequal(section, "QUICKFUNCS");
  if (ascii_iequal(section, "DLM")) return contains(kDlm, w);
  if (ascii_iequal(section, "CONFIG")) return contains(kConfigKeys, w) || contains(kConfigValues, w);
  if (ascii_iequal(section, "SECURITY")) return contains(kSecurity, w);
  return false;
}

std::string reserved_word_message(std::string_view word, std::string_view section) {
  const std::string w = lower(word);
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

}  // namespace zelk
