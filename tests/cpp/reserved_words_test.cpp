#include "Compiler/Core/SectionAnalyzers/reserved_words.h"

#include <gtest/gtest.h>

namespace zelk {
namespace {

// The common words are reserved everywhere, in any case; the other sets only in their section.
TEST(ReservedWords, ReservationBySection) {
  struct Case {
    std::string_view word, section;
    bool reserved;
  };
  const Case cases[] = {
      {"if", "DATA", true},       {"IF", "ENUMS", true},          {"If", "QUICKFUNCS", true},
      {"string", "QUICKFUNCS", true}, {"string", "DATA", false},  {"String", "quickfuncs", true},
      {"author", "CONFIG", true}, {"author", "DATA", false},      {"halt", "config", true},
      {"gzip", "DLM", true},      {"gzip", "SECURITY", false},    {"encryption", "SECURITY", true},
      {"encryption", "DLM", false}, {"long", "QUICKFUNCS", false}, {"long", "CONFIG", false},
      // The longest word, the shortest, and names that share a first letter and a length with
      // reserved words without being one, or are longer than any.
      {"Compatibility_Mode", "CONFIG", true}, {"or", "DATA", true}, {"tree", "DATA", false},
      {"iff", "DATA", false}, {"", "DATA", false}, {"compatibility_modes", "CONFIG", false},
      {"FROM_CLOUD", "DATA", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_reserved_in_section(c.word, c.section), c.reserved) << c.word << " " << c.section;
}

TEST(ReservedWords, Messages) {
  struct Case {
    std::string_view word, section, message;
  };
  const Case cases[] = {
      {"If", "DATA", "'If' is a reserved keyword and cannot be used as an identifier"},
      {"string", "QUICKFUNCS",
       "'string' is a data type keyword and cannot be used as a variable or parameter name. Consider: 'myString' or "
       "'stringValue'"},
      // The second case wants the section text exactly.
      {"string", "quickfuncs", "'string' is a data type keyword but can be used as a property name in quickfuncs"},
      {"int", "DATA", "'int' is a data type keyword but can be used as a property name in DATA"},
      {"author", "config", "'author' is a CONFIG section keyword and cannot be used here"},
      {"halt", "CONFIG", "'halt' can be used as an identifier in the CONFIG section"},
      {"keystore", "SECURITY", "'keystore' is a SECURITY section keyword and cannot be used here"},
      {"xor", "DLM", "'xor' is a DLM keyword and cannot be used here"},
      {"long", "ENUMS", "'long' can be used as an identifier in the ENUMS section"},
  };
  for (const auto& c : cases) EXPECT_EQ(reserved_word_message(c.word, c.section), c.message);
}

}  // namespace
}  // namespace zelk
