// The Guid static object, through the static dispatch.
#include <gtest/gtest.h>

#include <set>

#include "builtin_test_support.h"

namespace zelk {
namespace {

using namespace testing_support;

// Lower-case digits grouped 8-4-4-4-12, the form parse returns whatever spelling it was given. Its
// first eight bytes all differ, so a swap of bytes within the first three groups would show in the
// byte tests.
constexpr const char* CANONICAL = "6f9619ff-8b86-d011-b42d-00cf4fc964ff";

// Every accepted form gives the canonical text; nothing else is accepted.
TEST(GuidObject, AcceptedForms) {
  struct Case {
    const char* text;
    const char* canonical;  // nullptr: not a GUID
  };
  // Digits may be in either case, but the "urn:uuid:" prefix must be lower case, and braces are
  // taken only around the hyphenated form. Surrounding spaces are not trimmed. Parentheses are
  // refused although format "P" writes them, so that output cannot be parsed back. The entry with
  // the trailing hyphen has the right length of 36 and the right four hyphens, but in the wrong
  // places.
  const Case cases[] = {
      {"{6F9619FF-8B86-D011-B42D-00CF4FC964FF}", CANONICAL},
      {"6F9619FF8B86D011B42D00CF4FC964FF", CANONICAL},
      {"6f9619ff-8b86-d011-b42d-00cf4fc964ff", CANONICAL},
      {"urn:uuid:6f9619ff-8B86-d011-b42d-00cf4fc964ff", CANONICAL},
      {"00000000-0000-0000-0000-000000000000", "00000000-0000-0000-0000-000000000000"},
      {" 6f9619ff-8b86-d011-b42d-00cf4fc964ff", nullptr},
      {"6f9619ff-8b86-d011-b42d-00cf4fc964ff ", nullptr},
      {"(6f9619ff-8b86-d011-b42d-00cf4fc964ff)", nullptr},
      {"URN:UUID:6f9619ff-8b86-d011-b42d-00cf4fc964ff", nullptr},
      {"6f9619ff8b86-d011-b42d-00cf4fc964ff-", nullptr},
      {"6f9619ff-8b86-d011-b42d-00cf4fc964fg", nullptr},
      {"{6f9619ff8b86d011b42d00cf4fc964ff}", nullptr},
      {"abc", nullptr},
      {"", nullptr},
  };
  // The three methods must agree on every text. For a rejected one they differ in how they say so:
  // parse fails with a message quoting the input, tryParse gives Null and validate gives false.
  for (const Case& c : cases) {
    if (c.canonical != nullptr) {
      EXPECT_EQ(text_of(call_static("Guid", "parse", S(c.text))), c.canonical) << c.text;
      EXPECT_EQ(text_of(call_static("Guid", "tryParse", S(c.text))), c.canonical) << c.text;
      EXPECT_EQ(describe(call_static("Guid", "validate", S(c.text))), "Bool: true") << c.text;
    } else {
      EXPECT_EQ(describe(call_static("Guid", "parse", S(c.text))),
                fmt::format("error: Error calling Guid.parse: Invalid GUID format: {}", c.text));
      EXPECT_EQ(describe(call_static("Guid", "tryParse", S(c.text))), "Null: null") << c.text;
      EXPECT_EQ(describe(call_static("Guid", "validate", S(c.text))), "Bool: false") << c.text;
    }
  }
  // Canonical text reads back to itself.
  EXPECT_EQ(text_of(call_static("Guid", "parse", call_static("Guid", "parse", S(CANONICAL)).value())),
            CANONICAL);
}

// Format specifiers are a single letter in either case; "NN" is refused just like the unknown "Z".
TEST(GuidObject, FormatsAndBytes) {
  const char* empty = "00000000-0000-0000-0000-000000000000";
  // Bytes follow the order of the text, with no swapping in the first groups: 6f is 111 and comes
  // first, then 96 is 150. In the lenient case "255", true, 2.0, null and "x" become ff, 01, 02,
  // 00 and 00, hence "ff010200-0000". The range cases hold exactly 16 items, as the length check
  // would otherwise fail instead; with 256 before -1, the error names 256, the first bad item. The
  // number 7 passed to toBytes is quoted as text in the error.
  const OutcomeCase cases[] = {
      {"empty", call_static("Guid", "empty"), R"(String: "00000000-0000-0000-0000-000000000000")"},
      {"N", call_static("Guid", "format", S(empty), S("n")), R"(String: "00000000000000000000000000000000")"},
      {"D", call_static("Guid", "format", S(CANONICAL), S("D")), R"(String: "6f9619ff-8b86-d011-b42d-00cf4fc964ff")"},
      {"B", call_static("Guid", "format", S(empty), S("b")), R"(String: "{00000000-0000-0000-0000-000000000000}")"},
      {"P", call_static("Guid", "format", S(CANONICAL), S("P")), R"x(String: "(6f9619ff-8b86-d011-b42d-00cf4fc964ff)")x"},
      {"X empty", call_static("Guid", "format", S(empty), S("X")),
       R"(String: "{0x00000000,0x0000,0x0000,{0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00}}")"},
      {"X", call_static("Guid", "format", S(CANONICAL), S("x")),
       R"(String: "{0x6f9619ff,0x8b86,0xd011,{0xb4,0x2d,0x00,0xcf,0x4f,0xc9,0x64,0xff}}")"},
      {"unknown specifier", call_static("Guid", "format", S(empty), S("Z")),
       "error: Error calling Guid.format: Invalid GUID format specifier: Z. Valid: N, D, B, P, X"},
      {"two letters", call_static("Guid", "format", S(empty), S("NN")),
       "error: Error calling Guid.format: Invalid GUID format specifier: NN. Valid: N, D, B, P, X"},
      {"format of no GUID", call_static("Guid", "format", S("abc"), S("N")),
       "error: Error calling Guid.format: Invalid GUID: abc"},
      {"toBytes", call_static("Guid", "toBytes", S(CANONICAL)),
       "Array: [111, 150, 25, 255, 139, 134, 208, 17, 180, 45, 0, 207, 79, 201, 100, 255]"},
      {"toBytes of no GUID", call_static("Guid", "toBytes", I(7)),
       "error: Error calling Guid.toBytes: Invalid GUID: 7"},
      {"fromBytes keeps every bit", call_static("Guid", "fromBytes",
           A(I(111), I(150), I(25), I(255), I(139), I(134), I(208), I(17), I(180), I(45), I(0),
             I(207), I(79), I(201), I(100), L(255))),
       R"(String: "6f9619ff-8b86-d011-b42d-00cf4fc964ff")"},
      {"fromBytes reads items leniently",
       call_static("Guid", "fromBytes", T(S("255"), B(true), D(2.0), N(), S("x"), I(0), I(0), I(0),
                                          I(0), I(0), I(0), I(0), I(0), I(0), I(0), I(0))),
       R"(String: "ff010200-0000-0000-0000-000000000000")"},
      {"fromBytes of 15", call_static("Guid", "fromBytes", A(I(0), I(0), I(0), I(0), I(0), I(0), I(0),
                                                             I(0), I(0), I(0), I(0), I(0), I(0), I(0), I(0))),
       "error: Error calling Guid.fromBytes: GUID requires exactly 16 bytes, got 15"},
      {"fromBytes 256", call_static("Guid", "fromBytes", A(I(0), I(0), I(0), I(0), I(0), I(0), I(0),
                                                           I(0), I(0), I(0), I(0), I(0), I(0), I(0), I(256), I(-1))),
       "error: Error calling Guid.fromBytes: Byte value must be 0-255, got 256"},
      {"fromBytes -1", call_static("Guid", "fromBytes", A(I(-1), I(0), I(0), I(0), I(0), I(0), I(0),
                                                          I(0), I(0), I(0), I(0), I(0), I(0), I(0), I(0), I(0))),
       "error: Error calling Guid.fromBytes: Byte value must be 0-255, got -1"},
      {"fromBytes of a String", call_static("Guid", "fromBytes", S("x")),
       "error: Error calling Guid.fromBytes: Cannot convert String to array"},
      {"arity", call_static("Guid", "parse"),
       "error: Error calling Guid.parse: Invalid arguments for method parse"},
  };
  // The calls have already run while the array was being built; here their outcomes are compared,
  // type name included.
  check_outcomes(cases);
}

TEST(GuidObject, NewIsRandomVersion4) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string text = text_of(call_static("Guid", "new"));
    // Stops the test on a wrong length, since the fixed positions below are valid only for 32
    // digits and four hyphens.
    ASSERT_EQ(text.size(), 36u) << text;
    // Equality after parsing shows that new already returns the canonical lower-case form.
    EXPECT_EQ(text_of(call_static("Guid", "parse", S(text))), text);
    // Index 14 is the first digit of the third group (8 + 1 + 4 + 1), which holds the version.
    EXPECT_EQ(text[14], '4') << text;
    // Index 19 opens the fourth group. The variant fixes its top two bits to 10, which leaves the
    // digits 8, 9, a and b.
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
    seen.insert(text);
  }
  // The set drops repeats, so a size of 200 means that all values differed. With 122 random bits
  // in a version 4 GUID, a repeat by chance is not a practical concern.
  EXPECT_EQ(seen.size(), 200u);
}

TEST(IdentifierObjects, Registered) {
  // The eight are the methods called in the tests above: parse, tryParse, validate, empty, format,
  // toBytes, fromBytes and new. Adding or removing a method means changing this number.
  EXPECT_EQ(StaticObjectRegistry::get_object("Guid")->method_count(), 8u);
  EXPECT_EQ(StaticObjectRegistry::get_object("IpAddress")->method_count(), 14u);
}

}  // namespace
}  // namespace zelk
