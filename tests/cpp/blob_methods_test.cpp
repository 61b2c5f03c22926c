// The Blob methods, through the instance dispatch, and the Base64 codec under them.
#include <gtest/gtest.h>

#include <string>

#include "Builtins/Resolver/argument_checks.h"
#include "Common/base64.h"
#include "builtin_test_support.h"

namespace zelk {
namespace {

using namespace testing_support;

// Takes Base64 text, not raw bytes. Malformed text such as "AA=A" can be wrapped too, which is how
// the rows below get a blob that fails only when a method decodes it.
QelValue Bl(std::string text) { return QelValue::make_blob(std::move(text)); }

// Twelve characters make three groups of three bytes, less one for the single '=', so size()
// expects 8.
QelValue png() { return Bl("iVBORw0KGgo="); }    // the eight PNG signature bytes
// The slice rows read against these bytes: "AgM=" is 02 03, "AQI=" is 01 02 and "AgME" is 02 03
// 04.
QelValue four() { return Bl("AQIDBA=="); }       // 01 02 03 04

// Every method but isValid decodes the text first and fails when it does not decode.
TEST(BlobMethods, Table) {
  // In "AA=A" a data character follows the '=' at offset 2. Five methods report this same text
  // after their own prefix, while isValid turns the failure into false.
  const char* bad_text = "Failed to decode blob: padding '=' inside the data at offset 2";
  // Slice ends are exclusive and clamped: start -2 becomes 0 rather than counting from the end,
  // and end 100 becomes 4. A start equal to the size gives an empty blob, but 5 is an error. The
  // WebP rows need twelve bytes, because RIFF alone does not decide the type and the mark at
  // offset 8 must match as well. Seven of the eight PNG signature bytes are not enough and fall
  // back to application/octet-stream.
  const OutcomeCase cases[] = {
      {"size", call(png(), "size"), "Int: 8"},
      {"size of the empty blob", call(Bl(""), "size"), "Int: 0"},
      {"toHex", call(png(), "toHex"), R"(String: "89504e470d0a1a0a")"},
      {"toHex of the empty blob", call(Bl(""), "toHex"), R"(String: "")"},
      {"toBytes", call(Bl("AP8="), "toBytes"), "Array: [0, 255]"},
      {"toBytes of the empty blob", call(Bl(""), "toBytes"), "Array: []"},
      {"isValid", call(png(), "isValid"), "Bool: true"},
      {"isValid: padding in the middle", call(Bl("AA=A"), "isValid"), "Bool: false"},
      {"isValid: unused bits set", call(Bl("AB=="), "isValid"), "Bool: false"},
      {"png", call(png(), "mimeType"), R"(String: "image/png")"},
      {"jpeg", call(Bl("/9j/"), "mimeType"), R"(String: "image/jpeg")"},
      {"pdf", call(Bl("JVBERg=="), "mimeType"), R"(String: "application/pdf")"},
      {"zip", call(Bl("UEsDBA=="), "mimeType"), R"(String: "application/zip")"},
      {"gif", call(Bl("R0lGOA=="), "mimeType"), R"(String: "image/gif")"},
      {"webp", call(Bl("UklGRgAAAABXRUJQ"), "mimeType"), R"(String: "image/webp")"},
      {"RIFF without WEBP", call(Bl("UklGRgAAAABXQVZF"), "mimeType"),
       R"(String: "application/octet-stream")"},
      {"bmp", call(Bl("Qk0="), "mimeType"), R"(String: "image/bmp")"},
      {"icon", call(Bl("AAABAA=="), "mimeType"), R"(String: "image/x-icon")"},
      {"png signature cut short", call(Bl("iVBORw0KGg=="), "mimeType"),
       R"(String: "application/octet-stream")"},
      {"empty data", call(Bl(""), "mimeType"), R"(String: "application/octet-stream")"},
      {"slice middle", call(four(), "slice", I(1), I(3)), "Blob: b:(AgM=)"},
      {"slice: negative start", call(four(), "slice", I(-2), I(2)), "Blob: b:(AQI=)"},
      {"slice: end past the data", call(four(), "slice", I(1), D(100)), "Blob: b:(AgME)"},
      {"slice: empty", call(four(), "slice", I(4), I(4)), "Blob: b:()"},
      {"slice: start past the data", call(four(), "slice", I(5), I(6)),
       "error: Error calling Blob.slice: Start index 5 out of bounds (size: 4)"},
      {"slice: start after end", call(four(), "slice", I(3), I(1)),
       "error: Error calling Blob.slice: Start index 3 cannot be greater than end index 1"},
      {"slice: String start", call(four(), "slice", S("1"), I(2)),
       "error: Error calling Blob.slice: slice() requires numeric start and end indices"},
      {"slice: wrong count", call(four(), "slice", I(1)),
       "error: Error calling Blob.slice: Invalid arguments for method slice"},
      {"size of bad text", call(Bl("AA=A"), "size"),
       std::string("error: Error calling Blob.size: ") + bad_text},
      {"toHex of bad text", call(Bl("AA=A"), "toHex"),
       std::string("error: Error calling Blob.toHex: ") + bad_text},
      {"mimeType of bad text", call(Bl("AA=A"), "mimeType"),
       std::string("error: Error calling Blob.mimeType: ") + bad_text},
      {"toBytes of bad text", call(Bl("AA=A"), "toBytes"),
       std::string("error: Error calling Blob.toBytes: ") + bad_text},
      {"slice of bad text", call(Bl("AA=A"), "slice", I(0), I(1)),
       std::string("error: Error calling Blob.slice: ") + bad_text},
  };
  check_outcomes(cases);
}

// Called without the dispatch, each method names a receiver that is not a Blob.
TEST(BlobMethods, ReceiverMessages) {
  struct Case {
    const char* method;
    // The receiver is the first element and the method's own arguments follow it, so slice gets
    // three entries.
    QelList args;
    const char* expected;
  };
  // The second size row carries the Blob type over a string payload: it passes the type check and
  // fails later, at the conversion to bytes, hence the different message. isValid answers false
  // for a String receiver instead of failing.
  Case cases[] = {
      {"size", make_qel_list(S("AA==")), "error: size() requires a blob, got String"},
      {"mimeType", make_qel_list(I(1)), "error: mimeType() requires a blob, got Int"},
      {"toHex", make_qel_list(N()), "error: toHex() requires a blob, got Null"},
      {"toBytes", make_qel_list(A()), "error: toBytes() requires a blob, got Array"},
      {"slice", make_qel_list(S("AA=="), I(0), I(1)), "error: slice() requires a blob, got String"},
      {"size", make_qel_list(QelValue(QelValueData::make_string("AA=="), QelType::Blob)),
       "error: Cannot convert Blob to byte array"},
      {"isValid", make_qel_list(S("AA==")), "Bool: false"},
  };
  for (Case& c : cases) {
    // Fetching the descriptor and calling it directly leaves out the "Error calling Blob.size: "
    // prefix that the dispatched calls in the table above carry.
    const MethodDescriptor* m = InstanceMethodRegistry::get_method(QelType::Blob, c.method);
    ASSERT_NE(m, nullptr) << c.method;
    EXPECT_EQ(describe(m->call(c.args)), c.expected) << c.method;
  }
}

TEST(BlobMethods, Signatures) {
  struct Signature {
    const char* name;
    // Counts the receiver as well, so slice has 3: the blob, the start and the end.
    std::int32_t params;
    QelType result;
  };
  const Signature signatures[] = {
      {"size", 1, QelType::Int},      {"mimeType", 1, QelType::String},
      {"toHex", 1, QelType::String},  {"isValid", 1, QelType::Bool},
      {"slice", 3, QelType::Blob},    {"toBytes", 1, QelType::Array},
  };
  const MethodMap* map = InstanceMethodRegistry::methods_of(QelType::Blob);
  ASSERT_NE(map, nullptr);
  // Adding or removing a Blob method, or a universal one, changes this total and must be matched
  // here.
  EXPECT_EQ(map->size(), 21u);  // 6 own, 15 universal (size and toBytes are the family's)
  for (const Signature& s : signatures) {
    const MethodDescriptor* m = map->find(s.name);
    ASSERT_NE(m, nullptr) << s.name;
    EXPECT_EQ(m->param_count(), s.params) << s.name;
    EXPECT_EQ(m->return_type(), s.result) << s.name;
  }
  // The family's own toBytes, not the universal byte form of the text.
  EXPECT_EQ(describe(call(four(), "toBytes")), "Array: [1, 2, 3, 4]");
}

// A blob whose hex text or byte array would outgrow the shared bounds fails before it is
// built; one byte less fits.
TEST(BlobMethods, ResultBounds) {
  // "AAAA" is three zero bytes.
  auto zeros = [](std::size_t triples) {
    std::string text;
    // Each group is four characters of text for three decoded bytes; reserving up front avoids
    // regrowing a string of many megabytes.
    text.reserve(triples * 4);
    for (std::size_t i = 0; i < triples; ++i) text += "AAAA";
    return Bl(std::move(text));
  };
  // For an even limit, a remainder of 1 makes half the limit plus one divisible by 3. With a limit
  // of 10, 10 / 2 + 1 = 6 bytes is exactly two triples, whose 12 hex digits pass the limit. If the
  // constant changes, this stops the test before the sizes below lose their meaning.
  ASSERT_EQ(MAX_BUILT_STRING_BYTES % 3, 1u);  // (limit / 2 + 1) bytes is a whole number of triples
  const std::size_t hex_over = (MAX_BUILT_STRING_BYTES / 2 + 1) / 3;
  EXPECT_EQ(describe(call(zeros(hex_over), "toHex")),
            fmt::format("error: Error calling Blob.toHex: Result too large (limit {} bytes)",
                        MAX_BUILT_STRING_BYTES));
  auto fits = call(zeros(hex_over - 1), "toHex");
  ASSERT_TRUE(fits);
  // Each triple gives three bytes and so six hex digits.
  EXPECT_EQ(fits->value.as_string()->size(), (hex_over - 1) * 6);

  // The division rounds down, so one more triple always passes the limit: for a limit of 10, 10 /
  // 3 + 1 = 4 triples, or 12 bytes.
  const std::size_t items_over = MAX_BUILT_RESULT_SIZE / 3 + 1;  // 10,000,002 bytes
  EXPECT_EQ(describe(call(zeros(items_over), "toBytes")),
            fmt::format("error: Error calling Blob.toBytes: Result too large (limit {})",
                        MAX_BUILT_RESULT_SIZE));
}

// Decoding is strict and its faults say where; encoding round-trips every length.
TEST(Base64, Faults) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // A final group must leave its spare bits zero. In "AB==" one byte uses all of 'A' and the top
  // two bits of 'B' (000001), leaving 0001 over; in "AAB=" the last two bits are 01. A character
  // that does not print, such as the newline, is reported by its hex value.
  const Case cases[] = {
      {"AAA", "length 3 is not a multiple of 4"},
      {"AA!A", "invalid character '!' at offset 2"},
      {"AA\nA", "invalid character byte 0x0a at offset 2"},
      {"A===", "padding '=' inside the data at offset 1"},
      {"AB==", "the last character at offset 1 has unused bits set"},
      {"AAB=", "the last character at offset 2 has unused bits set"},
  };
  for (const Case& c : cases) {
    auto decoded = base64_decode(c.text);
    ASSERT_FALSE(decoded.ok()) << c.text;
    EXPECT_EQ(decoded.error(), c.expected) << c.text;
  }
  std::vector<std::uint8_t> bytes;
  // At step n the array holds n bytes, since it grows only after the check. Lengths 0 to 7 cover
  // empty input and endings with no, one and two padding characters.
  for (int n = 0; n < 8; ++n) {
    auto back = base64_decode(base64_encode(bytes));
    ASSERT_TRUE(back.ok()) << n;
    EXPECT_EQ(*back, bytes) << n;
    bytes.push_back(static_cast<std::uint8_t>(0xF0 + n));
  }
  // A fixed, well-known pair: the round trip alone would still pass if encoder and decoder shared
  // the same wrong alphabet.
  EXPECT_EQ(base64_encode(std::vector<std::uint8_t>{'M', 'a', 'n'}), "TWFu");
}

}  // namespace
}  // namespace zelk
