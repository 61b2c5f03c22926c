#include "Compiler/Core/Tokenizer/section_markers.h"

#include <gtest/gtest.h>

#include <string_view>

namespace zelk {
namespace {

// A marker is '@' and a section's name in any case with no letter after it, as the lexer
// reads one; its text counts wherever it stands.
TEST(SectionMarkersTest, ReadsAMarkerAsTheLexerDoes) {
  static constexpr std::string_view kConfig[] = {"CONFIG"};
  const struct {
    std::string_view source;
    bool shows;
  } cases[] = {
      {"@CONFIG(", true},
      {"@config(", true},
      {"@Config (", true},
      {"@DATA(\n  a = \"@cOnFiG\"\n)", true},
      {"// @config\n@DATA(", true},
      {"@CONFIG", true},
      {"@CONFIGS(", false},
      {"@CONFIG_(", true},
      {"@ CONFIG(", false},
      {"@CONF(", false},
      {"@DATA(\n  a = 1\n)", false},
      {"", false},
      {"@", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shows_section_marker(c.source, kConfig), c.shows) << c.source;
}

}  // namespace
}  // namespace zelk
