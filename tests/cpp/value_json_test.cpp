// JSON strings and numbers of the value writer: every output must be text a JSON parser
// accepts and reads back to the same string or number.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Builtins/Core/value_json.h"

namespace zelk {
namespace {

std::string number(double v) {
  std::string out;
  append_json_number(out, v);
  return out;
}

std::string number(float v) {
  std::string out;
  append_json_number(out, v);
  return out;
}

// Doubles are plain for decimal exponents -5..15, floats for -6..12; otherwise d.ddde±N.
TEST(ValueJson, DoubleNumbers) {
  struct Case {
    double value;
    const char* expected;
  };
  const Case cases[] = {
      {0.0, "0.0"},         {-0.0, "-0.0"},     {3.0, "3.0"},
      {100.0, "100.0"},     {123.456, "123.456"}, {-0.025, "-0.025"},
      {1e15, "1000000000000000.0"},             {1e16, "1e+16"},
      {1e-5, "0.00001"},    {1e-6, "1e-6"},     {1.5e-7, "1.5e-7"},
      {5e-324, "5e-324"},   {2.5e100, "2.5e+100"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "1e999"},
      {-std::numeric_limits<double>::infinity(), "-1e999"},
  };
  for (const Case& c : cases) EXPECT_EQ(number(c.value), c.expected) << c.value;
}

TEST(ValueJson, FloatNumbersKeepTheirOwnWidth) {
  struct Case {
    float value;
    const char* expected;
  };
  const Case cases[] = {
      {0.1f, "0.1"},  {1e-6f, "0.000001"}, {1e-7f, "1e-7"},
      {1e12f, "1000000000000.0"},          {1e13f, "1e+13"},
      {std::nanf(""), "null"},
      {-std::numeric_limits<float>::infinity(), "-1e999"},
  };
  for (const Case& c : cases) EXPECT_EQ(number(c.value), c.expected) << c.value;
}

TEST(ValueJson, StringEscapes) {
  std::string out;
  append_json_string(out, "\t\"\\\x01\x1b\b\f\n\r/\x7f\xC3\xA9");
  EXPECT_EQ(out, "\"\\t\\\"\\\\\\u0001\\u001b\\b\\f\\n\\r/\x7f\xC3\xA9\"");
}

}  // namespace
}  // namespace zelk
