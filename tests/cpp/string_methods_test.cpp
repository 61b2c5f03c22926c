// The String methods, through the instance dispatch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Builtins/Resolver/argument_checks.h"
#include "builtin_test_support.h"

namespace zelk {
namespace {

using namespace testing_support;

// Five characters, six bytes: positions in bytes and in characters differ after the "h".
QelValue hello() { return S("héllo"); }

// The text expected when the argument check refuses a call for its count or types, or for a charAt
// index outside the receiver's bytes. Compare failed(), which is for calls whose arguments passed
// that check.
std::string invalid(const char* method) {
  return fmt::format("error: Error calling String.{}: Invalid arguments for method {}", method,
                     method);
}

// The text expected when the method itself gives up, with `inner` as its reason. Both helpers
// spell out the whole outcome, "error: " included, because the cases compare complete texts.
std::string failed(const char* method, const char* inner) {
  return fmt::format("error: Error calling String.{}: {}", method, inner);
}

// Every call is made while its row is built, and check_outcomes then gets all the rows together. A
// successful outcome reads as the result's type, a colon and the value, with a String's text in
// quotes, hence the raw literals.
TEST(StringMethods, CaseMapping) {
  std::vector<OutcomeCase> cases;
  cases.push_back({"toUpper", call(S("abc é"), "toUpper"), R"(String: "ABC É")"});
  // Full mappings: one letter can become several.
  cases.push_back({"sharp s", call(S("straße"), "toUpper"), R"(String: "STRASSE")"});
  cases.push_back({"toLower", call(S("ÀB"), "toLower"), R"(String: "àb")"});
  // A capital sigma lower-cases to the final form only at the end of a word.
  cases.push_back({"final sigma", call(S("ΟΔΟΣ"), "toLower"), R"(String: "οδος")"});
  cases.push_back({"sigma inside and at the end", call(S("ΣΑΣ ΣΑ."), "toLower"),
                   R"(String: "σας σα.")"});
  // The root mapping, whatever the process locale: the dotted capital I keeps its dot.
  cases.push_back({"no locale tailoring", call(S("İI"), "toLower"), "String: \"i\xCC\x87i\""});
  cases.push_back({"empty", call(S(""), "toUpper"), R"(String: "")"});
  // The byte FF can't occur in UTF-8, yet it is copied as it is and the letters on both sides are
  // still mapped. The literal is cut after \xFF because a following "b" would be read as one more
  // hex digit of the escape.
  cases.push_back({"ill-formed bytes pass through", call(S("a\xFF" "b"), "toUpper"),
                   "String: \"A\xFF" "B\""});
  cases.push_back({"toUpper takes nothing", call(S("a"), "toUpper", S("b")), invalid("toUpper")});
  check_outcomes(cases);
}

// Upper-casing can triple a text's bytes; the result stays under the byte cap.
TEST(StringMethods, CaseMappingIsBounded) {
  // U+0390 (2 bytes) upper-cases to three characters of 2 bytes each.
  std::string text;
  // A quarter of the cap in two-byte letters makes a text of half the cap, 8388608 bytes.
  // Upper-casing gives six bytes per letter, 25165824 in all, which is past the limit of 16777216
  // although the input is well below it.
  for (std::size_t i = 0; i < MAX_BUILT_STRING_BYTES / 4; ++i) text += "ΐ";
  EXPECT_EQ(describe(call(S(text), "toUpper")),
            failed("toUpper", "Result too large (limit 16777216 bytes)"));
  // The same text is already in lower case, so its size doesn't change and the call succeeds. This
  // shows that the refusal above comes from the size of the result and not from that of the input.
  auto lower = call(S(text), "toLower");
  ASSERT_TRUE(lower.ok());
  EXPECT_EQ(lower->to_display_string(), text);
}

TEST(StringMethods, WhiteSpaceAndEmptiness) {
  std::vector<OutcomeCase> cases;
  cases.push_back({"trim ASCII white space", call(S(" \t\n x y\r\n\v\f"), "trim"),
                   R"(String: "x y")"});
  // The white space here takes two or three bytes per character and stands on both sides of the x,
  // so the trim has to decode whole characters backwards from the end as well as forwards.
  cases.push_back({"trim Unicode white space",
                   call(S("\u00A0\u3000\u2028x\u0085\u202F\u205F\u1680\u2000\u200A"), "trim"),
                   R"(String: "x")"});
  // U+200B (zero width space) and U+FEFF are not White_Space.
  cases.push_back({"not white space", call(S("\u200Bx\uFEFF"), "trim"),
                   "String: \"\u200Bx\uFEFF\""});
  // The space after FF is removed, then the trim meets a byte that is no character and stops
  // there, keeping it. The leading space goes as usual.
  cases.push_back({"ill-formed byte at the end stops the trim", call(S(" x\xFF "), "trim"),
                   "String: \"x\xFF\""});
  // 80 is a byte that can only continue a character. Walking back from the end finds no lead byte
  // before it, and it must stay in the result rather than be dropped or read past the start.
  cases.push_back({"a lone continuation byte", call(S("\x80 "), "trim"), "String: \"\x80\""});
  cases.push_back({"all white space", call(S(" \u00A0 "), "trim"), R"(String: "")"});
  // isEmpty looks at the length alone, while isBlank also accepts a text made up of white space,
  // the no-break space included. An empty text is both.
  cases.push_back({"isEmpty of a space", call(S(" "), "isEmpty"), "Bool: false"});
  cases.push_back({"isEmpty of empty", call(S(""), "isEmpty"), "Bool: true"});
  cases.push_back({"isBlank of a space", call(S(" "), "isBlank"), "Bool: true"});
  cases.push_back({"isBlank of no-break spaces", call(S(" \u00A0\u00A0"), "isBlank"),
                   "Bool: true"});
  cases.push_back({"isBlank of empty", call(S(""), "isBlank"), "Bool: true"});
  cases.push_back({"isBlank of text", call(S(" a "), "isBlank"), "Bool: false"});
  check_outcomes(cases);
}

TEST(StringMethods, PositionsAndSearch) {
  std::vector<OutcomeCase> cases;
  // length, indexOf and lastIndexOf count bytes.
  cases.push_back({"length counts bytes", call(hello(), "length"), "Int: 6"});
  // The é takes bytes 1 and 2, so the first "l" is at byte 3, though it is character 2. An index
  // from here can't be passed to substring or charAt unchanged once the text has characters of
  // several bytes.
  cases.push_back({"indexOf counts bytes", call(hello(), "indexOf", S("l")), "Int: 3"});
  cases.push_back({"indexOf missing", call(S("abc"), "indexOf", S("z")), "Int: -1"});
  cases.push_back({"indexOf empty", call(S("abc"), "indexOf", S("")), "Int: 0"});
  cases.push_back({"lastIndexOf", call(S("abcabc"), "lastIndexOf", S("bc")), "Int: 4"});
  // An empty needle is found at the very end when searching backwards, so the answer is the
  // length, 3, where indexOf gives 0.
  cases.push_back({"lastIndexOf empty", call(S("abc"), "lastIndexOf", S("")), "Int: 3"});
  cases.push_back({"lastIndexOf missing", call(S("abc"), "lastIndexOf", S("abcd")), "Int: -1"});
  cases.push_back({"contains", call(S("abc"), "contains", S("bc")), "Bool: true"});
  cases.push_back({"contains empty", call(S(""), "contains", S("")), "Bool: true"});
  cases.push_back({"contains missing", call(S("abc"), "contains", S("bd")), "Bool: false"});
  cases.push_back({"startsWith", call(S("abc"), "startsWith", S("ab")), "Bool: true"});
  cases.push_back({"startsWith longer", call(S("ab"), "startsWith", S("abc")), "Bool: false"});
  cases.push_back({"startsWith empty", call(S("ab"), "startsWith", S("")), "Bool: true"});
  cases.push_back({"endsWith", call(S("abc"), "endsWith", S("bc")), "Bool: true"});
  cases.push_back({"endsWith other", call(S("abc"), "endsWith", S("ab")), "Bool: false"});
  // substring and charAt count characters.
  cases.push_back({"substring of characters", call(hello(), "substring", I(1), I(3)),
                   R"(String: "éll")"});
  // Two characters are three bytes here. Counting bytes would cut the é in half and return
  // ill-formed text.
  cases.push_back({"substring never splits a character", call(hello(), "substring", I(0), I(2)),
                   R"(String: "hé")"});
  // A negative start is moved to 0 and the length is left as it is: the result has two characters.
  // Taking the three missing positions off the length would give an empty text instead.
  cases.push_back({"substring negative start", call(S("abc"), "substring", I(-3), I(2)),
                   R"(String: "ab")"});
  cases.push_back({"substring negative length", call(S("abc"), "substring", I(1), I(-1)),
                   R"(String: "")"});
  // A start equal to the number of characters is allowed and gives an empty text, as does a
  // negative length. Neither is an error, unlike an index outside the text in charAt.
  cases.push_back({"substring at the end", call(S("abc"), "substring", I(3), I(1)),
                   R"(String: "")"});
  cases.push_back({"substring past the characters", call(hello(), "substring", I(5), I(1)),
                   R"(String: "")"});
  cases.push_back({"substring long length", call(S("abc"), "substring", I(1), I(100)),
                   R"(String: "bc")"});
  // substring takes a Long or a Float for its numbers as long as the value is whole. A fraction is
  // refused, not rounded, and the message names the parameter. charAt is stricter and refuses even
  // a Long.
  cases.push_back({"substring whole Float start", call(S("abc"), "substring", D(1.0), L(1)),
                   R"(String: "b")"});
  cases.push_back({"substring refuses a fraction", call(S("abc"), "substring", D(1.9), L(1)),
                   "error: Error calling String.substring: Invalid arguments for method substring: parameter 'start' takes a whole number, got 1.9; write a whole number, or round the value first (Math.round, Math.floor)"});
  // A byte that belongs to no character counts as one position, so it can be cut out alone and the
  // "b" after it stays at position 2.
  cases.push_back({"substring ill-formed byte", call(S("a\xFF" "b"), "substring", I(1), I(1)),
                   "String: \"\xFF\""});
  cases.push_back({"charAt", call(hello(), "charAt", I(1)), R"(String: "é")"});
  // Inside the bytes but past the characters: the check passes, the method refuses.
  cases.push_back({"charAt past the characters", call(hello(), "charAt", I(5)),
                   failed("charAt", "Index is out of range")});
  // The argument check compares the index with the six bytes: 6 fails it, while 5 passes and is
  // refused by the method, which knows there are five characters. That is why the two rows expect
  // different texts.
  cases.push_back({"charAt past the bytes", call(hello(), "charAt", I(6)), invalid("charAt")});
  cases.push_back({"charAt -1", call(S("abc"), "charAt", I(-1)), invalid("charAt")});
  cases.push_back({"charAt Long index", call(S("abc"), "charAt", L(1)), invalid("charAt")});
  cases.push_back({"substring one argument", call(S("abc"), "substring", I(1)),
                   invalid("substring")});
  cases.push_back({"substring String start", call(S("abc"), "substring", S("1"), I(1)),
                   invalid("substring")});
  cases.push_back({"contains Int", call(S("a1"), "contains", I(1)), invalid("contains")});
  cases.push_back({"startsWith Null", call(S("a"), "startsWith", N()), invalid("startsWith")});
  cases.push_back({"endsWith no argument", call(S("a"), "endsWith"), invalid("endsWith")});
  cases.push_back({"indexOf Int", call(S("a"), "indexOf", I(1)), invalid("indexOf")});
  cases.push_back({"lastIndexOf Int", call(S("a"), "lastIndexOf", I(1)), invalid("lastIndexOf")});
  // The tag says String but the payload is a number. length must work on the payload's text,
  // "-12", and so gives 3.
  cases.push_back({"length of a String over an Int payload",
                   call(QelValue(QelValueData::make_int(-12), QelType::String), "length"),
                   "Int: 3"});
  check_outcomes(cases);
}

// Long needles take the Boyer-Moore path; the answers must equal the plain scan's.
TEST(StringMethods, LongNeedles) {
  // The needle has 22 bytes. It is found at byte 22, after "ab" and twenty x, then again after a
  // single "x", then once more directly behind that: 22 + 22 + 1 + 22 = 67 is the last start.
  const std::string needle = "needle-long-enough-123";
  const std::string text = "ab" + std::string(20, 'x') + needle + "x" + needle + needle + "yz";
  const std::size_t first = 22, last = 22 + needle.size() + 1 + needle.size();
  std::vector<OutcomeCase> cases;
  cases.push_back({"indexOf", call(S(text), "indexOf", S(needle)), fmt::format("Int: {}", first)});
  cases.push_back({"lastIndexOf", call(S(text), "lastIndexOf", S(needle)),
                   fmt::format("Int: {}", last)});
  cases.push_back({"contains", call(S(text), "contains", S(needle)), "Bool: true"});
  cases.push_back({"indexOf missing", call(S(text), "indexOf", S(needle + "!")), "Int: -1"});
  cases.push_back({"lastIndexOf missing", call(S(text), "lastIndexOf", S("!" + needle)),
                   "Int: -1"});
  cases.push_back({"needle longer than the text", call(S("short"), "lastIndexOf", S(needle)),
                   "Int: -1"});
  cases.push_back({"needle longer than the text, forward", call(S("short"), "indexOf", S(needle)),
                   "Int: -1"});
  cases.push_back({"replace", call(S(text), "replace", S(needle), S("N")),
                   R"(String: "abxxxxxxxxxxxxxxxxxxxxNxNNyz")"});
  // Two needles side by side have nothing between them, and the split keeps that as an empty item.
  cases.push_back({"split", call(S(text), "split", S(needle)),
                   R"(Array: ["abxxxxxxxxxxxxxxxxxxxx", "x", "", "yz"])"});
  // Self-overlapping needle: matches are taken from the left without overlap.
  const std::string a17(17, 'a');
  // In forty a's, needles of 17 start at 0 and 17, and the six letters left are too few for a
  // third.
  cases.push_back({"overlapping matches", call(S(std::string(40, 'a')), "replace", S(a17), S("-")),
                   R"(String: "--aaaaaa")"});
  // Searching from the right is not tied to the matches replace would take: the last start is 40 -
  // 17 = 23, which lies inside the second of those matches.
  cases.push_back({"lastIndexOf overlapping", call(S(std::string(40, 'a')), "lastIndexOf", S(a17)),
                   "Int: 23"});
  check_outcomes(cases);
}

TEST(StringMethods, ReplaceAndSplit) {
  std::vector<OutcomeCase> cases;
  cases.push_back({"replace from the left", call(S("aaa"), "replace", S("aa"), S("b")),
                   R"(String: "ba")"});
  // An empty old text matches before each character and once at the end, so three characters give
  // four insertions. The next rows show that the places are counted in characters, not bytes, and
  // that an empty text still has one.
  cases.push_back({"replace empty old", call(S("abc"), "replace", S(""), S("-")),
                   R"(String: "-a-b-c-")"});
  cases.push_back({"replace empty old between characters", call(hello(), "replace", S(""), S(".")),
                   R"(String: ".h.é.l.l.o.")"});
  cases.push_back({"replace empty old in empty", call(S(""), "replace", S(""), S("-")),
                   R"(String: "-")"});
  cases.push_back({"replace by nothing", call(S("a-b-c"), "replace", S("-"), S("")),
                   R"(String: "abc")"});
  cases.push_back({"replace missing", call(S("abc"), "replace", S("x"), S("y")),
                   R"(String: "abc")"});
  cases.push_back({"replace Int", call(S("a1"), "replace", S("1"), I(2)), invalid("replace")});
  cases.push_back({"split", call(S("a,,b"), "split", S(",")), R"(Array: ["a", "", "b"])"});
  cases.push_back({"split ends", call(S(",a,"), "split", S(",")), R"(Array: ["", "a", ""])"});
  cases.push_back({"split empty", call(S(""), "split", S(",")), R"(Array: [""])"});
  // An empty text split by an empty separator gives one item, not the two that the rule for other
  // texts would give: n characters split by nothing make n + 2 items, with an empty one at each
  // end.
  cases.push_back({"split empty by empty", call(S(""), "split", S("")), R"(Array: [""])"});
  cases.push_back({"split without separator", call(S("abc"), "split", S(",")),
                   R"(Array: ["abc"])"});
  cases.push_back({"split by empty", call(S("ab"), "split", S("")),
                   R"(Array: ["", "a", "b", ""])"});
  cases.push_back({"split by empty keeps characters whole", call(S("é"), "split", S("")),
                   R"(Array: ["", "é", ""])"});
  cases.push_back({"split by a word", call(S("a::b"), "split", S("::")), R"(Array: ["a", "b"])"});
  cases.push_back({"split Int", call(S("a1"), "split", I(1)), invalid("split")});
  check_outcomes(cases);
}

TEST(StringMethods, Padding) {
  std::vector<OutcomeCase> cases;
  cases.push_back({"padLeft", call(S("7"), "padLeft", I(3), S("0")), R"(String: "007")"});
  cases.push_back({"padRight uses the first character", call(S("abc"), "padRight", I(5), S("xy")),
                   R"(String: "abcxx")"});
  cases.push_back({"narrower width", call(S("abc"), "padLeft", I(2), S("0")), R"(String: "abc")"});
  cases.push_back({"negative width", call(S("abc"), "padLeft", I(-4), S("0")),
                   R"(String: "abc")"});
  // The width counts the receiver's bytes; the padding character is never split.
  cases.push_back({"width counts bytes", call(S("é"), "padLeft", I(3), S("*")),
                   R"(String: "*é")"});
  // The receiver has one byte, so two padding characters are added. Each counts as one towards the
  // width whatever its size, and the result has five bytes for a width of 3.
  cases.push_back({"multi-byte padding", call(S("x"), "padRight", I(3), S("éa")),
                   R"(String: "xéé")"});
  cases.push_back({"empty padding", call(S("x"), "padLeft", I(3), S("")),
                   failed("padLeft", "Padding character cannot be empty")});
  // The padding is checked before the width: it is refused even where nothing would have to be
  // added.
  cases.push_back({"empty padding, narrow width", call(S("x"), "padRight", I(0), S("")),
                   failed("padRight", "Padding character cannot be empty")});
  cases.push_back({"Int padding", call(S("x"), "padLeft", I(3), I(0)), invalid("padLeft")});
  cases.push_back({"Long width", call(S("x"), "padRight", L(3), S("0")), invalid("padRight")});
  check_outcomes(cases);
}

// Results built from small inputs are bounded before anything is allocated: a width, a
// replacement or a split that would build a huge value fails with the limit instead.
TEST(StringMethods, BuiltResultsAreBounded) {
  const std::string items_limit = "Result too large (limit 10000000)";
  const std::string bytes_limit = "Result too large (limit 16777216 bytes)";
  std::vector<OutcomeCase> cases;
  // The width is a valid Int, but it asks for 2147483646 repeats. The count of repeats has its own
  // limit, apart from the limit on bytes.
  cases.push_back({"padLeft to 2^31 - 1", call(S("x"), "padLeft", I(2147483647), S("0")),
                   failed("padLeft", items_limit.c_str())});
  cases.push_back({"padRight to 2^31 - 1", call(S("x"), "padRight", I(2147483647), S("0")),
                   failed("padRight", items_limit.c_str())});
  // Five million four-byte characters: few enough repeats, too many bytes.
  cases.push_back({"padRight by wide characters", call(S("x"), "padRight", I(5000001), S("😀")),
                   failed("padRight", bytes_limit.c_str())});
  // Each of the 17408 letters becomes 1024 bytes, 17825792 in all, just past the 16777216 allowed.
  // The row with an empty old text inserts one copy more and keeps the letters too.
  const std::string kib(1024, 'k');
  cases.push_back({"replace growing past the cap",
                   call(S(std::string(17 * 1024, 'a')), "replace", S("a"), S(kib)),
                   failed("replace", bytes_limit.c_str())});
  cases.push_back({"replace of empty old growing past the cap",
                   call(S(std::string(17 * 1024, 'a')), "replace", S(""), S(kib)),
                   failed("replace", bytes_limit.c_str())});
  // Split by nothing, the text gives two items more than it has characters, so a text exactly as
  // long as the limit is already too much.
  cases.push_back({"split into too many items",
                   call(S(std::string(MAX_BUILT_RESULT_SIZE, 'a')), "split", S("")),
                   failed("split", items_limit.c_str())});
  check_outcomes(cases);

  // Right at the limits the results are built.
  auto padded = call(S("x"), "padLeft", I(static_cast<std::int32_t>(MAX_BUILT_RESULT_SIZE) + 1),
                     S("0"));
  // The receiver fills one byte of the width, which leaves exactly MAX_BUILT_RESULT_SIZE repeats.
  // The limit itself is therefore allowed.
  ASSERT_TRUE(padded.ok());
  EXPECT_EQ(padded->to_display_string().size(), MAX_BUILT_RESULT_SIZE + 1);
  // The input is as large as a built text may be, and each pair of letters becomes one, so the
  // result is half the cap. A replacement that shrinks the text must not be refused for the size
  // of its input.
  auto shrunk = call(S(std::string(MAX_BUILT_STRING_BYTES, 'a')), "replace", S("aa"), S("b"));
  ASSERT_TRUE(shrunk.ok());
  EXPECT_EQ(shrunk->to_display_string().size(), MAX_BUILT_STRING_BYTES / 2);
}

// The checks of the family refuse a receiver that is not a String, even past the dispatch.
TEST(StringMethods, ReceiverTagIsChecked) {
  struct Row {
    const char* method;
    // A function rather than a stored list, so that each of the two tags below gets fresh values:
    // the loop moves them out of the list it is given.
    QelList (*args)();  // valid arguments after the receiver
  };
  const Row rows[] = {
      {"substring", [] { return make_qel_list(I(0), I(1)); }},
      {"contains", [] { return make_qel_list(S("a")); }},
      {"replace", [] { return make_qel_list(S("a"), S("b")); }},
      {"charAt", [] { return make_qel_list(I(0)); }},
      {"padLeft", [] { return make_qel_list(I(5), S("x")); }},
  };
  for (const Row& row : rows) {
    const MethodDescriptor* method =
        InstanceMethodRegistry::get_method(QelType::String, row.method);
    ASSERT_NE(method, nullptr) << row.method;
    // Both rounds use the same payload and arguments and differ in the tag alone. The String round
    // proves that the arguments are valid, so the refusal in the Hex round can only come from the
    // receiver.
    for (QelType tag : {QelType::String, QelType::Hex}) {
      QelList args;
      args.push_back(QelValue(QelValueData::make_string("abc"), tag));
      for (QelValue& v : row.args()) args.push_back(std::move(v));
      EXPECT_EQ(method->validate_args(args), tag == QelType::String) << row.method;
    }
  }
  // Pins the size of the String table: adding or removing a method means changing this number.
  EXPECT_EQ(InstanceMethodRegistry::methods_of(QelType::String)->size(), 33u);
  EXPECT_EQ(InstanceMethodRegistry::get_method(QelType::String, "isEmpty")->description(),
            "Checks if the string is null or empty");
}

}  // namespace
}  // namespace zelk
