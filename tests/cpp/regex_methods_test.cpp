// The Regex methods, through the instance dispatch, and the pattern cache behind them.
#include <gtest/gtest.h>

#include <string>

#include "Builtins/Core/work_meter.h"
#include "Builtins/Instance/regex_cache.h"
#include "Builtins/Resolver/argument_checks.h"
#include "builtin_test_support.h"

namespace zelk {
namespace {

using namespace testing_support;

QelValue R(std::string pattern) { return QelValue::make_regex(std::move(pattern)); }

// Matches never overlap; after an empty match the search moves on by one whole character.
// "$" in a replacement takes the longest name after it ("${1}x" ends a reference early).
TEST(RegexMethods, Table) {
  const char* invalid_open = "error: Error calling Regex.test: Invalid regex pattern: missing ): (";
  const OutcomeCase cases[] = {
      {"test", call(R(R"((\d+)-(\d+)?)"), "test", S("a 12- b")), "Bool: true"},
      {"test is not anchored", call(R("b"), "test", S("abc")), "Bool: true"},
      {"test: no match", call(R("^b"), "test", S("abc")), "Bool: false"},
      {"test: dot stops at a line feed", call(R("a.b"), "test", S("a\nb")), "Bool: false"},
      {"test: $ is the end of the text", call(R("a$"), "test", S("a\nb")), "Bool: false"},
      {"test with an Int", call(R("a"), "test", I(1)),
       "error: Error calling Regex.test: Invalid arguments for method test"},
      {"test: bad pattern", call(R("("), "test", S("x")), invalid_open},
      {"match with a group that took no part", call(R(R"((\d+)-(\d+)?)"), "match", S("a 12- b")),
       R"(Array: ["12-", "12", null])"},
      {"match: none", call(R("x"), "match", S("abc")), "Array: []"},
      {"match: named group", call(R(R"((?P<year>\d{4}))"), "match", S("in 2024")),
       R"(Array: ["2024", "2024"])"},
      {"match: bad pattern", call(R("a**"), "match", S("x")),
       "error: Error calling Regex.match: Invalid regex pattern: bad repetition operator: **"},
      {"matchAll", call(R(R"((\d+)-(\d+)?)"), "matchAll", S("1-2 3-")),
       R"(Array: [["1-2", "1", "2"], ["3-", "3", null]])"},
      {"matchAll: none", call(R("z"), "matchAll", S("abc")), "Array: []"},
      {"matchAll: empty matches step a character", call(R("x*"), "matchAll", S("a\xC3\xA9x")),
       "Array: [[\"\"], [\"\"], [\"x\"], [\"\"]]"},
      {"matchAll: one empty match on empty text", call(R(""), "matchAll", S("")),
       R"(Array: [[""]])"},
      {"replace with groups", call(R(R"((\w+)=(\w+))"), "replace", S("key=value"), S("$2 is $1")),
       R"(String: "value is key")"},
      {"replace: $$", call(R(R"((\w+)=(\w+))"), "replace", S("key=value"), S("$$1")),
       R"(String: "$1")"},
      {"replace: braces end a name", call(R(R"((\w+)=(\w+))"), "replace", S("key=value"),
                                          S("${1}_x")),
       R"(String: "key_x")"},
      {"replace: $1_x names a missing group", call(R(R"((\w+)=(\w+))"), "replace",
                                                   S("key=value"), S("$1_x")),
       R"(String: "")"},
      {"replace: named and whole match", call(R(R"((?P<k>\w+)=)"), "replace", S("a=1"),
                                              S("<$k|${0}>")),
       R"(String: "<a|a=>1")"},
      {"replace: group that took no part", call(R("(a)|b"), "replace", S("b"), S("[$1]")),
       R"(String: "[]")"},
      {"replace: huge group number", call(R("(a)"), "replace", S("a"), S("$99999999999")),
       R"(String: "")"},
      {"replace: lone dollar signs stay", call(R("a"), "replace", S("a"), S("$ ${ $")),
       R"(String: "$ ${ $")"},
      {"replace every match", call(R("o"), "replace", S("foo boo"), S("0")),
       R"(String: "f00 b00")"},
      {"replace: no match", call(R("z"), "replace", S("abc"), S("y")), R"(String: "abc")"},
      {"replace: empty matches", call(R("x*"), "replace", S("ab"), S("-")), R"(String: "-a-b-")"},
      {"replace with an Int", call(R("a"), "replace", S("a"), I(1)),
       "error: Error calling Regex.replace: Invalid arguments for method replace"},
      {"split", call(R(","), "split", S("a,,b,")), R"(Array: ["a", "", "b", ""])"},
      {"split: no match", call(R(","), "split", S("abc")), R"(Array: ["abc"])"},
      {"split: leading match", call(R(",+"), "split", S(",a")), R"(Array: ["", "a"])"},
      {"split: bad pattern", call(R("["), "split", S("a")),
       "error: Error calling Regex.split: Invalid regex pattern: missing ]: ["},
      // Classes and word boundaries are Unicode-aware.
      {"match: \\w over accented letters", call(R(R"(\w+)"), "match", S("h\xC3\xA9llo w\xC3\xB6rld")),
       "Array: [\"h\xC3\xA9llo\"]"},
      {"test: no-break space is \\s", call(R(R"(^\s$)"), "test", S("\xC2\xA0")), "Bool: true"},
      {"test: multi-line anchor and boundary on empty text", call(R(R"((?m)^\b.*$)"), "test", S("")),
       "Bool: false"},
      {"test: no boundary inside a word", call(R(R"(a\b)"), "test", S("a\xC3\xA9")), "Bool: false"},
      {"isValid", call(R("a+"), "isValid"), "Bool: true"},
      {"isValid: bad pattern", call(R("("), "isValid"), "Bool: false"},
      {"isValid takes no argument", call(R("a"), "isValid", S("a")),
       "error: Error calling Regex.isValid: Invalid arguments for method isValid"},
  };
  check_outcomes(cases);
}

TEST(RegexMethods, Signatures) {
  struct Signature {
    const char* name;
    std::int32_t params;
    QelType result;
  };
  const Signature signatures[] = {
      {"test", 2, QelType::Bool},     {"match", 2, QelType::Array},
      {"matchAll", 2, QelType::Array}, {"replace", 3, QelType::String},
      {"split", 2, QelType::Array},   {"isValid", 1, QelType::Bool},
  };
  const MethodMap* map = InstanceMethodRegistry::methods_of(QelType::Regex);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->size(), 23u);  // 6 own, 17 universal
  for (const Signature& s : signatures) {
    const MethodDescriptor* m = map->find(s.name);
    ASSERT_NE(m, nullptr) << s.name;
    EXPECT_EQ(m->param_count(), s.params) << s.name;
    EXPECT_EQ(m->return_type(), s.result) << s.name;
  }
}

// One pattern text compiles once; the cache forgets the least recently used pattern when
// it is full, and a bad pattern is remembered with its error.
TEST(RegexCache, CompilesOncePerPattern) {
  auto first = compiled_regex("ab+c");
  EXPECT_EQ(compiled_regex("ab+c").get(), first.get());
  auto bad = compiled_regex("(");
  EXPECT_FALSE(bad->ok());
  EXPECT_EQ(compiled_regex("(").get(), bad.get());

  for (std::size_t i = 0; i < REGEX_CACHE_CAPACITY; ++i) {
    (void)compiled_regex("p" + std::to_string(i));
  }
  EXPECT_NE(compiled_regex("ab+c").get(), first.get());  // pushed out, compiled afresh
}

// Results that would outgrow the bounds are refused before they are built: a replacement
// that multiplies the text, and matches that would make too many items.
TEST(RegexMethods, ResultBounds) {
  std::string groups;
  for (int i = 0; i < 100; ++i) groups += "()";
  // 100001 empty matches of 101 texts each, in an array each.
  EXPECT_EQ(describe(call(R(groups), "matchAll", S(std::string(100000, 'a')))),
            "error: Error calling Regex.matchAll: Result too large (limit 10000000)");

  QelValue text = S(std::string(1 << 20, 'a'));
  QelValue replacement = S(std::string(32, 'b'));
  EXPECT_EQ(describe(call(R("a"), "replace", std::move(text), std::move(replacement))),
            "error: Error calling Regex.replace: Result too large (limit 16777216 bytes)");
}

// Without word boundaries a pattern runs in linear time however it is written. With them it
// is matched by backtracking, so one that backtracks catastrophically gives up after its work
// budget, as an error, instead of running for ages; a linear one is not held back.
TEST(RegexMethods, WorkBudget) {
  const std::string text = std::string(100000, 'a') + "!";
  EXPECT_EQ(describe(call(R("^(a|aa)+$"), "test", S(text))), "Bool: false");
  EXPECT_EQ(describe(call(R("\\b(a|aa)+$"), "test", S(text))).rfind(
                "error: Error calling Regex.test: Regex matching gave up after ", 0),
            0u);
  EXPECT_EQ(describe(call(R("\\ba+!"), "test", S(text))), "Bool: true");
  EXPECT_EQ(describe(call(R("a+\\b"), "replace", S(text), S("b"))), R"(String: "b!")");
}

// A compile is charged by its size, the same on every run, and only when the evaluation has
// not compiled the pattern among its most recent ones, whatever the process-wide cache holds.
TEST(RegexCompileCharge, BySizeOncePerRecentPattern) {
  const std::string pattern = "(\\w{20}|compile-charge)+y";
  const std::uint64_t size = compiled_regex(pattern)->compile_size();  // no meter: cached, not charged
  EXPECT_GT(size, pattern.size());
  EXPECT_EQ(CompiledRegex(pattern).compile_size(), size);
  const std::uint64_t charge = size * REGEX_COMPILE_WORK_PER_SIZE_UNIT;
  WorkMeter meter;
  const WorkMeterScope metered(&meter);
  compiled_regex(pattern);  // in the process's cache, but new to this evaluation
  EXPECT_EQ(meter.values, charge);
  compiled_regex(pattern);
  EXPECT_EQ(meter.values, charge);
  for (std::size_t i = 0; i < WorkMeter::kRecentPatterns; ++i) compiled_regex("x" + std::to_string(i));
  const std::uint64_t before = meter.values;
  compiled_regex(pattern);  // no longer among the evaluation's recent patterns
  EXPECT_EQ(meter.values - before, charge);
}

}  // namespace
}  // namespace zelk
