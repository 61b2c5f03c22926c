#include "Common/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace zelk {
namespace {

// Plain texts are the shortest digits that read back to the same number, never an exponent.
TEST(NumberText, PlainDouble) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {1.0, "1"},
      {2.5, "2.5"},
      {1e20, "100000000000000000000"},
      {1.5e-7, "0.00000015"},
      {-0.0, "-0"},
      {0.1, "0.1"},
      {-3.25, "-3.25"},
      // Large values that are not exact keep their shortest digits, padded with zeros.
      {-1e30, "-1000000000000000000000000000000"},
      {123456789012345680000.0, "123456789012345680000"},
      {1e-5, "0.00001"},
      {0.0, "0"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(plain_number(c.value), c.text) << c.text;
}

TEST(NumberText, PlainFloatUsesItsOwnWidth) {
  EXPECT_EQ(plain_number(0.1f), "0.1");
  EXPECT_EQ(plain_number(16777216.0f), "16777216");
  EXPECT_EQ(plain_number(-1.5f), "-1.5");
  EXPECT_EQ(plain_number(std::numeric_limits<float>::max()), "340282350000000000000000000000000000000");
}

TEST(NumberText, LongestDoubleFits) {
  std::string text = plain_number(std::numeric_limits<double>::denorm_min());
  EXPECT_EQ(text.substr(0, 4), "0.00");
  EXPECT_EQ(std::strtod(text.c_str(), nullptr), std::numeric_limits<double>::denorm_min());
  EXPECT_EQ(plain_number(-std::numeric_limits<double>::max()).size(), 310u);
  EXPECT_EQ(plain_number(-std::numeric_limits<double>::max()).substr(0, 18), "-17976931348623157");
}

TEST(NumberText, Scientific) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {1500.0, "1.5e3"}, {1e-7, "1e-7"}, {0.0, "0e0"},      {-2.5e-300, "-2.5e-300"},
      {1e100, "1e100"},  {12.0, "1.2e1"}, {std::nan(""), "NaN"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_scientific_number(out, c.value);
    EXPECT_EQ(out, c.text);
  }
}

// Appended after what the text already holds, up to the largest index.
TEST(NumberText, Index) {
  std::string out = "items";
  append_index(out, 0);
  append_index(out, 42);
  append_index(out, SIZE_MAX);
  EXPECT_EQ(out, "items[0][42][18446744073709551615]");
}

}  // namespace
}  // namespace zelk
