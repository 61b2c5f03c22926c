// Patterns in the language's syntax, rewritten for the matching engine: each row is a
// pattern and the engine's form of it.
#include <gtest/gtest.h>

#include "Builtins/Instance/regex_engine.h"
#include "Builtins/Instance/regex_translate.h"

namespace zelk {
namespace {

TEST(RegexTranslate, Table) {
  struct Case {
    const char* pattern;
    const char* translated;
  };
  const Case cases[] = {
      // Letters and digits stay; other ASCII is written by its code, other text as it is.
      {"ab12", "ab12"},
      {"a.b|c", "a.b|c"},
      {"a b-c#", "a\\x{20}b\\x{2D}c\\x{23}"},
      {"é漢", "é漢"},
      // Perl classes: \w is letters, marks, digits and connector punctuation; \d is the
      // engine's own (Unicode); \s is White_Space; \b and \B are look-arounds over \w.
      {"\\w\\W\\d\\D\\A\\z", "[\\p{L}\\p{M}\\p{Nd}\\p{Pc}][^\\p{L}\\p{M}\\p{Nd}\\p{Pc}]\\d\\D\\A\\z"},
      {"\\s\\S", "\\p{White_Space}\\P{White_Space}"},
      {"\\b", "(?:(?<=[\\p{L}\\p{M}\\p{Nd}\\p{Pc}])(?![\\p{L}\\p{M}\\p{Nd}\\p{Pc}])"
               "|(?<![\\p{L}\\p{M}\\p{Nd}\\p{Pc}])(?=[\\p{L}\\p{M}\\p{Nd}\\p{Pc}]))"},
      {"\\B", "(?:(?<=[\\p{L}\\p{M}\\p{Nd}\\p{Pc}])(?=[\\p{L}\\p{M}\\p{Nd}\\p{Pc}])"
               "|(?<![\\p{L}\\p{M}\\p{Nd}\\p{Pc}])(?![\\p{L}\\p{M}\\p{Nd}\\p{Pc}]))"},
      // "$" is the end of the text unless multi-line mode is on.
      {"a$", "a\\z"},
      {"(?m)^a$", "(?m)(?<![^\\n])a(?![^\\n])"},
      {"(?m:a$)b$", "(?m:a(?![^\\n]))b\\z"},
      {"((?m)a$)^b$", "((?m)a(?![^\\n]))^b\\z"},
      // Named groups are numbered groups; flags other than U pass on.
      {"(?P<year>\\d+)", "(\\d+)"},
      {"(?i-s:a)", "(?i-s:a)"},
      // U swaps greedy and lazy, in its scope only.
      {"(?U)a*b+?c{2,}", "a*?b+c{2,}?"},
      {"(?U:a?)a?", "(?:a?\?)a?"},
      // A repeated assertion holds once, or need not hold; an atom repeated across a flag
      // group, or twice, gets a group of its own.
      {"\\A+a\\z{2,3}\\A*b$?c^{00,2}", "\\Aa\\z(?:)b(?:)c(?:)"},
      {"ab(?i)+c*(?U){2}", "a(?:b)+(?i)(?:c*){2}?"},
      // Braces that start no repetition are literal.
      {"a{2}b{,3}c{x}d}", "a{2}b\\{\\x{2C}3\\x{7D}c\\{x\\x{7D}d\\x{7D}"},
      // Escapes of single characters: octal, hexadecimal, control letters, punctuation.
      {"\\101\\0\\x41\\x{1F600}\\v\\a\\.", "A\\x{0}A\xF0\x9F\x98\x80\\x{B}\\x{7}\\x{2E}"},
      {"\\Qa.*\\Eb", "a\\x{2E}\\x{2A}b"},
      // Unicode properties, one-letter and negated forms.
      {"\\pL\\PN\\p{Greek}\\p{^Han}\\P{^Lu}", "\\p{L}\\P{N}\\p{Greek}\\P{Han}\\p{Lu}"},
      // Classes: members by code point, so "[", "&", "-" and "$" stay literal.
      {"[a-c-]", "[\\x{61}-\\x{63}\\x{2D}]"},
      {"[]a]", "[\\x{5D}\\x{61}]"},
      {"[^[&$]", "[^\\x{5B}\\x{26}\\x{24}]"},
      {"[\\d\\s\\pL.]", "[\\d\\p{White_Space}\\p{L}\\x{2E}]"},
      {"[\\w\\W]", "[\\p{L}\\p{M}\\p{Nd}\\p{Pc}[^\\p{L}\\p{M}\\p{Nd}\\p{Pc}]]"},
      {"[[:digit:]x]", "[\\x{30}-\\x{39}\\x{78}]"},
      {"[[:^space:]]", "[\\x{0}-\\x{8}\\x{E}-\\x{1F}\\x{21}-\\x{10FFFF}]"},
      {"[\\x{41}-\\x{5A}]", "[\\x{41}-\\x{5A}]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(translate_regex_for_icu(c.pattern), c.translated) << c.pattern;
    EXPECT_TRUE(CompiledRegex(c.pattern).ok()) << c.pattern;
  }
}

// Without word boundaries a pattern stays with RE2: only the Perl classes change, in and
// outside classes; escaped text, POSIX classes and everything else stay as written.
TEST(RegexTranslate, PerlClassesForRe2) {
  struct Case {
    const char* pattern;
    const char* rewritten;
  };
  const Case cases[] = {
      {"a\\w+\\W", "a[\\p{L}\\p{M}\\p{Nd}\\p{Pc}]+[^\\p{L}\\p{M}\\p{Nd}\\p{Pc}]"},
      {"\\d\\D", "\\p{Nd}\\P{Nd}"},
      {"\\s", "[\\x{9}-\\x{D}\\x{20}-\\x{20}\\x{85}-\\x{85}\\x{A0}-\\x{A0}\\x{1680}-\\x{1680}\\x{2000}-\\x{200A}"
               "\\x{2028}-\\x{2029}\\x{202F}-\\x{202F}\\x{205F}-\\x{205F}\\x{3000}-\\x{3000}]"},
      {"[\\w-]", "[\\p{L}\\p{M}\\p{Nd}\\p{Pc}-]"},
      {"[]\\d[:alpha:]]\\d", "[]\\p{Nd}[:alpha:]]\\p{Nd}"},
      {"\\Q\\w\\E\\\\w\\.", "\\Q\\w\\E\\\\w\\."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rewrite_perl_classes_for_re2(c.pattern), c.rewritten) << c.pattern;
    EXPECT_FALSE(regex_has_word_boundary(c.pattern)) << c.pattern;
  }
  EXPECT_TRUE(regex_has_word_boundary("a\\b"));
  EXPECT_TRUE(regex_has_word_boundary("\\Qx\\E\\B"));
  EXPECT_FALSE(regex_has_word_boundary("\\Q\\b\\E"));
  // \W in a class lists the code points that are no word characters, the surrogates left out.
  const std::string non_word = rewrite_perl_classes_for_re2("[\\W]");
  EXPECT_EQ(non_word.rfind("[\\x{0}-\\x{2F}\\x{3A}-\\x{40}\\x{5B}-\\x{5E}\\x{60}-\\x{60}", 0), 0u);
  EXPECT_NE(non_word.find("-\\x{D7FF}\\x{E000}-"), std::string::npos);
  EXPECT_TRUE(CompiledRegex("[\\W]").ok());
}

// RE2 judges the syntax, so its messages are the ones users read.
TEST(RegexTranslate, RefusedPatternsCarryTheCheckersMessage) {
  EXPECT_EQ(CompiledRegex("(").error(), "missing ): (");
  EXPECT_EQ(CompiledRegex("a\\1").error(), "invalid escape sequence: \\1");
  EXPECT_EQ(CompiledRegex("(?<=a)").error(), "invalid perl operator: (?<");
}

// Unicode classes make larger programs; a pattern that compiled with ASCII classes still does.
TEST(RegexTranslate, LargeRepetitionsOfClassesCompile) {
  EXPECT_TRUE(CompiledRegex("\\w{1000}").ok());
}

TEST(RegexTranslate, GroupsKeepTheirNumbersAndNames) {
  CompiledRegex re("(a)(?P<mid>b)(?:c)(d)");
  ASSERT_TRUE(re.ok());
  EXPECT_EQ(re.group_count(), 3);
  EXPECT_EQ(re.named_groups().at("mid"), 2);
  RegexScanner scanner(re, "xabcd");
  RegexGroups groups;
  ASSERT_TRUE(scanner.next(groups).value());
  ASSERT_EQ(groups.size(), 4u);
  EXPECT_EQ(groups[0], "abcd");
  EXPECT_EQ(groups[2], "b");
  EXPECT_EQ(groups[3], "d");
  EXPECT_FALSE(scanner.next(groups).value());
}

}  // namespace
}  // namespace zelk
