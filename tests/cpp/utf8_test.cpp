#include "Common/utf8.h"

#include <gtest/gtest.h>

#include <string_view>

namespace zelk {
namespace {

// A cut never splits a character: it backs off to the start of the sequence the limit lands
// in; a text that fits is returned whole, and bytes that start no sequence are cut like ASCII.
TEST(Utf8, PrefixNeverSplitsACharacter) {
  struct Case {
    std::string_view text;
    std::size_t limit;
    std::string_view prefix;
  };
  const Case cases[] = {
      {"abc", 5, "abc"},
      {"abc", 3, "abc"},
      {"abc", 2, "ab"},
      {"abc", 0, ""},
      {"a\u00e9b", 2, "a"},              // inside a two-byte character
      {"a\u00e9b", 3, "a\u00e9"},        // right after it
      {"\u20ac\u20ac", 5, "\u20ac"},     // inside the second three-byte character
      {"x\U0001F600", 4, "x"},           // inside a four-byte character
      {"\U0001F600", 0, ""},
      {"\x80\x80\x80", 2, ""},           // continuation bytes alone back off to nothing
      {"ab\xff\xfe", 3, "ab\xff"},       // bytes that are never UTF-8 count as characters
  };
  for (const Case& c : cases) EXPECT_EQ(utf8_prefix(c.text, c.limit), c.prefix) << c.text << " / " << c.limit;
}

// White space is the Unicode property, at both ends; other characters, and bytes that are
// not UTF-8 (a lone lead byte, a stray continuation byte), end the trim.
TEST(Utf8, TrimUnicodeSpace) {
  struct Case {
    std::string_view text;
    std::string_view trimmed;
    std::string_view trailing_trimmed;
  };
  const Case cases[] = {
      {"", "", ""},
      {" \t\n", "", ""},
      {" a b ", "a b", " a b"},
      {"\u3000x\u00a0\u2029", "x", "\u3000x"},
      {"\u00e9 ", "\u00e9", "\u00e9"},
      {"a\xc2", "a\xc2", "a\xc2"},              // a lone lead byte
      {"a\xc2\xa0 ", "a", "a"},                 // no-break space, then a space
      {"a\x80 ", "a\x80", "a\x80"},             // a stray continuation byte
      {"a\xa0\xa0\xa0\xa0 ", "a\xa0\xa0\xa0\xa0", "a\xa0\xa0\xa0\xa0"},
      {" \U0001F600 ", "\U0001F600", " \U0001F600"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trim_unicode_space(c.text), c.trimmed) << c.text;
    EXPECT_EQ(trim_trailing_unicode_space(c.text), c.trailing_trimmed) << c.text;
  }
}

}  // namespace
}  // namespace zelk
