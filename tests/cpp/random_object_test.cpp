// The Random static object. Draws are never checked exactly: only ranges, membership and
// loose distributions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <thread>

#include "Builtins/Static/thread_random.h"
#include "builtin_test_support.h"

namespace zelk {
namespace {

using namespace testing_support;

// A row pairs a finished call result with its full expected text, prefix and method name included,
// so rewording a message breaks its row. The calls run while the table is built; check_outcomes
// only sees their results.
TEST(RandomObject, Errors) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The span rows use finite bounds whose difference is not: 1e308 - (-1e308) is 2e308, above the
  // double maximum of about 1.8e308, and 3e38 - (-3e38) is 6e38, above the float maximum of about
  // 3.4e38. NaN needs its own row because min > max is false for it. Asking for 0 items from an
  // empty array still fails, so a zero count does not skip the empty check. 10001 is the first
  // count past the limit.
  const OutcomeCase cases[] = {
      {"range min above max", call_static("Random", "range", I(6), I(1)),
       "error: Error calling Random.range: Min value cannot be greater than max value"},
      {"range with a String", call_static("Random", "range", I(1), S("2")),
       "error: Error calling Random.range: Invalid arguments for method range"},
      {"longRange min above max", call_static("Random", "longRange", L(2), L(1)),
       "error: Error calling Random.longRange: Min value cannot be greater than max value"},
      {"doubleRange min above max", call_static("Random", "doubleRange", D(2), D(1)),
       "error: Error calling Random.doubleRange: Min value cannot be greater than max value"},
      {"doubleRange NaN", call_static("Random", "doubleRange", D(nan), D(1)),
       "error: Error calling Random.doubleRange: Range bounds cannot be NaN"},
      {"doubleRange overflowing span", call_static("Random", "doubleRange", D(-1e308), D(1e308)),
       "error: Error calling Random.doubleRange: Range is too large"},
      {"floatRange overflowing span", call_static("Random", "floatRange", F(-3e38f), F(3e38f)),
       "error: Error calling Random.floatRange: Range is too large"},
      {"floatRange beyond float", call_static("Random", "floatRange", I(0), D(1e300)),
       "error: Error calling Random.floatRange: Range is too large"},
      {"choice of []", call_static("Random", "choice", A()),
       "error: Error calling Random.choice: Cannot choose from empty array"},
      {"choice of a tuple", call_static("Random", "choice", T(I(1))),
       "error: Error calling Random.choice: Invalid arguments for method choice"},
      {"choices of [] and 0", call_static("Random", "choices", A(), I(0)),
       "error: Error calling Random.choices: Cannot choose from empty array"},
      {"choices 10001", call_static("Random", "choices", A(I(1)), I(10001)),
       "error: Error calling Random.choices: Count cannot exceed 10000"},
      {"choices -1", call_static("Random", "choices", A(I(1)), I(-1)),
       "error: Error calling Random.choices: Count cannot be negative"},
      {"choices Long count", call_static("Random", "choices", A(I(1)), L(1)),
       "error: Error calling Random.choices: Invalid arguments for method choices"},
      {"sample too many", call_static("Random", "sample", A(I(1), I(2), I(3)), I(4)),
       "error: Error calling Random.sample: Cannot sample 4 items from array of 3 elements"},
      {"sample of []", call_static("Random", "sample", A(), I(0)),
       "error: Error calling Random.sample: Cannot sample from empty array"},
      {"sample -1", call_static("Random", "sample", A(I(1)), I(-1)),
       "error: Error calling Random.sample: Count cannot be negative"},
      {"bytes -1", call_static("Random", "bytes", I(-1)),
       "error: Error calling Random.bytes: Count cannot be negative"},
      {"bytes 10001", call_static("Random", "bytes", I(10001)),
       "error: Error calling Random.bytes: Count cannot exceed 10000"},
      {"randomString empty set", call_static("Random", "randomString", I(3), S("")),
       "error: Error calling Random.randomString: Character set cannot be empty"},
      {"randomString -1", call_static("Random", "randomString", I(-1), S("a")),
       "error: Error calling Random.randomString: Length cannot be negative"},
      {"randomString Float length", call_static("Random", "randomString", F(3), S("a")),
       "error: Error calling Random.randomString: Invalid arguments for method randomString"},
      {"alphanumeric 10001", call_static("Random", "alphanumeric", I(10001)),
       "error: Error calling Random.alphanumeric: Length cannot exceed 10000"},
      {"weighted empty values", call_static("Random", "weighted", A(), A()),
       "error: Error calling Random.weighted: Values array cannot be empty"},
      {"weighted lengths", call_static("Random", "weighted", A(S("a"), S("b")), A(I(1))),
       "error: Error calling Random.weighted: Values and weights arrays must have the same "
       "length"},
      {"weighted zero total", call_static("Random", "weighted", A(S("a"), S("b")), A(I(0), I(0))),
       "error: Error calling Random.weighted: Total weight cannot be zero"},
      {"weighted negative", call_static("Random", "weighted", A(S("a"), S("b")), A(I(1), I(-1))),
       "error: Error calling Random.weighted: Weights cannot be negative"},
      {"weighted String weight", call_static("Random", "weighted", A(S("a")), A(S("1"))),
       "error: Error calling Random.weighted: All weights must be numeric"},
      {"weighted NaN weight", call_static("Random", "weighted", A(S("a")), A(D(nan))),
       "error: Error calling Random.weighted: Weights must be finite numbers"},
      {"weighted infinite total",
       call_static("Random", "weighted", A(S("a"), S("b")), A(D(1e308), D(1e308))),
       "error: Error calling Random.weighted: Total weight is too large"},
      {"weighted not arrays", call_static("Random", "weighted", A(S("a")), T(I(1))),
       "error: Error calling Random.weighted: Invalid arguments for method weighted"},
  };
  check_outcomes(cases);
}

TEST(RandomObject, FixedOutcomes) {
  // These inputs leave one possible result, so exact text can be compared: equal bounds, a single
  // candidate, or a count of zero. The 4L rows show that picked elements stay Long, and
  // floatRange(1, 1) shows that Int bounds still give a Float.
  const OutcomeCase cases[] = {
      {"range(5, 5)", call_static("Random", "range", I(5), I(5)), "Int: 5"},
      {"floatRange(1, 1)", call_static("Random", "floatRange", I(1), I(1)), "Float: 1"},
      {"choices([1], 0)", call_static("Random", "choices", A(I(1)), I(0)), "Array: []"},
      {"choices keep tags", call_static("Random", "choices", A(L(4)), I(2)), "Array: [4L, 4L]"},
      {"choice keeps the tag", call_static("Random", "choice", A(L(4))), "Long: 4L"},
      {"bytes(0)", call_static("Random", "bytes", I(0)), "Array: []"},
      {"randomString one char", call_static("Random", "randomString", I(3), S("x")),
       R"(String: "xxx")"},
      {"shuffle of []", call_static("Random", "shuffle", A()), "Array: []"},
  };
  check_outcomes(cases);
}

// Reads Int and Long results alike through to_i64. A failed call is recorded with EXPECT, since
// ASSERT can't be used in a function that returns a value, and 0 comes back. That 0 lies outside 1
// to 6, so the first loop below stops on it as well.
std::int64_t draw_long(const char* method, QelValue low, QelValue high) {
  auto r = call_static("Random", method, std::move(low), std::move(high));
  EXPECT_TRUE(r.ok());
  return r.ok() ? r->to_i64() : 0;
}

TEST(RandomObject, RangesStayInsideAndSpread) {
  std::map<std::int64_t, int> counts;
  for (int i = 0; i < 6000; ++i) {
    std::int64_t v = draw_long("range", I(1), I(6));
    ASSERT_TRUE(v >= 1 && v <= 6) << v;
    ++counts[v];
  }
  // 6000 draws over six values average 1000 each with a standard deviation of about 29, so a fair
  // generator stays within 200 of that almost without exception.
  for (const auto& [value, count] : counts) EXPECT_TRUE(count > 800 && count < 1200) << value;
  // The loop above visits only values that were drawn, so a value that never came up is caught
  // here.
  EXPECT_EQ(counts.size(), 6u);

  // The full widths are allowed and reach both signs.
  bool negative = false, positive = false;
  // These spans hold 2^32 and 2^64 values. Neither count fits the bounds' own type, and the second
  // does not even fit an unsigned 64-bit integer, so a plain max - min + 1 would overflow.
  for (int i = 0; i < 64; ++i) {
    std::int64_t v = draw_long("range", I(INT32_MIN), I(INT32_MAX));
    negative |= v < 0;
    positive |= v > 0;
    std::int64_t w = draw_long("longRange", L(INT64_MIN), L(INT64_MAX));
    negative |= w < 0;
  }
  EXPECT_TRUE(negative && positive);

  // The two range methods may return their upper bound, while nextFloat and nextDouble must stay
  // strictly below 1. The bounds -2.5 and -2.0 are exact in both float and double, so widening the
  // result can't push it outside.
  for (int i = 0; i < 2000; ++i) {
    double d = call_static("Random", "doubleRange", I(0), I(1))->to_f64();
    ASSERT_TRUE(d >= 0.0 && d <= 1.0) << d;
    double f = call_static("Random", "floatRange", D(-2.5), F(-2.0f))->to_f64();
    ASSERT_TRUE(f >= -2.5 && f <= -2.0) << f;
    double nf = call_static("Random", "nextFloat")->to_f64();
    ASSERT_TRUE(nf >= 0.0 && nf < 1.0) << nf;
    double nd = call_static("Random", "nextDouble")->to_f64();
    ASSERT_TRUE(nd >= 0.0 && nd < 1.0) << nd;
  }
  // to_f64 hides which numeric type came back, so the tag is checked separately.
  EXPECT_EQ(call_static("Random", "nextFloat")->qel_type, QelType::Float);
}

TEST(RandomObject, BoolsAndBytes) {
  int trues = 0;
  // Adds 1 for a true and 0 for a false. About 500 are expected with a standard deviation near 16,
  // so the limits of 400 and 600 are more than six deviations away.
  for (int i = 0; i < 1000; ++i) trues += call_static("Random", "nextBool")->to_i32();
  EXPECT_TRUE(trues > 400 && trues < 600) << trues;
  auto bytes = call_static("Random", "bytes", D(64.0));  // a whole Double is taken
  ASSERT_TRUE(bytes.ok());
  ASSERT_EQ(bytes->value.as_list()->size(), 64u);
  std::set<int> distinct;
  for (const QelValue& b : *bytes->value.as_list()) {
    ASSERT_EQ(b.qel_type, QelType::Int);
    ASSERT_TRUE(b.to_i32() >= 0 && b.to_i32() <= 255);
    distinct.insert(b.to_i32());
  }
  // 64 draws from 256 values give about 57 distinct ones on average, so 20 is a loose floor that
  // still catches a generator stuck on a few values.
  EXPECT_GT(distinct.size(), 20u);
}

// A failed call gives an empty vector rather than a failure here, so it shows up in the caller's
// size or equality check. A successful result must hold an array, because the list is dereferenced
// unchecked.
std::vector<std::int32_t> ints_of(const Result<QelValue>& r) {
  std::vector<std::int32_t> out;
  if (r.ok()) {
    for (const QelValue& v : *r->value.as_list()) out.push_back(v.to_i32());
  }
  return out;
}

TEST(RandomObject, SamplesAndShufflesArePermutations) {
  for (int i = 0; i < 50; ++i) {
    // Sorting removes the random order, so the comparison checks only that no element was lost,
    // repeated or invented.
    auto s = ints_of(call_static("Random", "sample", A(I(1), I(2), I(3)), I(3)));
    std::sort(s.begin(), s.end());
    ASSERT_EQ(s, (std::vector<std::int32_t>{1, 2, 3}));
    auto two = ints_of(call_static("Random", "sample", A(I(1), I(2), I(3)), I(2)));
    ASSERT_EQ(two.size(), 2u);
    // The inputs are distinct, so two equal results would mean one element had been drawn twice.
    ASSERT_NE(two[0], two[1]);
    auto sh = ints_of(call_static("Random", "shuffle", A(I(1), I(2), I(3), I(4))));
    std::sort(sh.begin(), sh.end());
    ASSERT_EQ(sh, (std::vector<std::int32_t>{1, 2, 3, 4}));
  }
  // Every order of three items shows up.
  std::set<std::vector<std::int32_t>> orders;
  // Three items have 3! = 6 orders. The chance that a given one is missing after 300 fair shuffles
  // is (5/6)^300, about 10^-24. A failed call would add an empty vector and push the size past 6.
  for (int i = 0; i < 300; ++i) {
    orders.insert(ints_of(call_static("Random", "shuffle", A(I(1), I(2), I(3)))));
  }
  EXPECT_EQ(orders.size(), 6u);
}

TEST(RandomObject, Strings) {
  // The set is five bytes long but holds only two characters, so picking by byte would produce
  // broken fragments.
  auto multi = call_static("Random", "randomString", I(3), S("\xC3\xA9\xE2\x82\xAC"));
  ASSERT_TRUE(multi.ok());
  std::string text = multi->to_display_string();
  // Three characters, each two or three bytes: whole characters only.
  EXPECT_GE(text.size(), 6u);
  EXPECT_LE(text.size(), 9u);
  // The header has no increment because the body steps by the length of the character it matched.
  // A cut-off character at the end also fails, since compare then sees fewer bytes than it
  // expects.
  for (std::size_t i = 0; i < text.size();) {
    if (text.compare(i, 2, "\xC3\xA9") == 0) {
      i += 2;
    } else {
      ASSERT_EQ(text.compare(i, 3, "\xE2\x82\xAC"), 0);
      i += 3;
    }
  }
  auto alnum = call_static("Random", "alphanumeric", I(200));
  ASSERT_TRUE(alnum.ok());
  std::string a = alnum->to_display_string();
  // size counts bytes, so this also requires each of the 200 characters to take a single byte.
  ASSERT_EQ(a.size(), 200u);
  EXPECT_TRUE(std::all_of(a.begin(), a.end(), [](char c) { return std::isalnum(c) != 0; }));
}

// A zero weight is never picked, not even when it comes first.
TEST(RandomObject, WeightedNeverPicksZeroWeights) {
  int first = 0;
  for (int i = 0; i < 2000; ++i) {
    // The running weight totals are 0 and then 1, so a draw of exactly 0 must still pass over "a".
    auto zero_first = call_static("Random", "weighted", A(S("a"), S("b")), A(I(0), I(1)));
    ASSERT_EQ(describe(zero_first), R"(String: "b")");
    // Mixes Double, Long and Int weights that add up to 4.
    auto zero_last = call_static("Random", "weighted", A(S("a"), S("b"), S("c")),
                                 A(D(1), L(3), I(0)));
    ASSERT_TRUE(zero_last.ok());
    ASSERT_NE(zero_last->to_display_string(), "c");
    first += zero_last->to_display_string() == "a";
  }
  // "a" has weight 1 of 4, so about 500 of 2000 picks are expected with a standard deviation near
  // 19; the limits lie more than seven deviations away.
  EXPECT_TRUE(first > 350 && first < 650) << first;
}

TEST(ThreadRandom, HelpersAndThreads) {
  // random_below excludes its bound, while random_between includes both of its bounds and accepts
  // negative ones.
  for (int i = 0; i < 1000; ++i) {
    ASSERT_LT(random_below(7), 7u);
    std::int64_t v = random_between(-3, 3);
    ASSERT_TRUE(v >= -3 && v <= 3);
  }
  // A one-value range at the very top of the type: computing high + 1 in signed arithmetic would
  // overflow here.
  EXPECT_EQ(random_between(INT64_MAX, INT64_MAX), INT64_MAX);
  // Each thread has its own stream.
  std::uint64_t a = 0, b = 0;
  std::thread ta([&] { a = random_u64(); });
  std::thread tb([&] { b = random_u64(); });
  // Both joins must come before a and b are read: they make the threads' writes visible, and
  // destroying a thread that is still joinable ends the program. Two independent 64-bit draws
  // match by chance only once in 2^64.
  ta.join();
  tb.join();
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace zelk
