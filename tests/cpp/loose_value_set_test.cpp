// The hashed set behind `distinct` and `Array.unique`: it must keep exactly the items a
// scan with `QelValue::compare` against every kept item would keep.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "Builtins/Core/loose_value_set.h"
#include "builtin_test_support.h"

namespace zelk {
namespace {

using namespace testing_support;

// The items kept by the set, as a display text.
std::string kept_by_set(const QelList& items) {
  LooseValueSet set;
  QelList kept;
  for (const QelValue& item : items) {
    if (set.insert(item)) kept.push_back(item.clone());
  }
  std::string out;
  QelValue::make_array(std::move(kept)).fmt(out);
  return out;
}

// The reference: each item compared with every item kept so far.
std::string kept_by_scan(const QelList& items) {
  QelList kept;
  for (const QelValue& item : items) {
    bool seen = false;
    for (const QelValue& k : kept) seen = seen || k.compare(item);
    if (!seen) kept.push_back(item.clone());
  }
  std::string out;
  QelValue::make_array(std::move(kept)).fmt(out);
  return out;
}

// Loose equality is not transitive: Longs that round to one double differ from each other
// but both equal that Double, and doubles within 1e-10 are equal across bucket edges.
TEST(LooseValueSet, Cases) {
  constexpr std::int64_t two53 = std::int64_t{1} << 53;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* label;
    QelList items;
    const char* expected;
  };
  Case cases[] = {
      {"numbers across types", make_qel_list(I(1), D(1.0), L(1), F(1.0f), S("1")), R"([1, "1"])"},
      {"Longs sharing a double", make_qel_list(L(two53), L(two53 + 1), D(9007199254740992.0)),
       "[9007199254740992L, 9007199254740993L]"},
      {"a Double first takes both Longs",
       make_qel_list(D(9007199254740992.0), L(two53), L(two53 + 1)),
       "[9007199254740992]"},
      {"within 1e-10", make_qel_list(D(0.1), D(0.1 + 5e-11), D(0.1 + 2e-10)),
       "[0.1, 0.10000000020000001]"},
      {"across zero", make_qel_list(D(-4e-11), D(4e-11), I(0)), "[-0.00000000004]"},
      {"+0 and -0", make_qel_list(D(-0.0), D(0.0), O("k", D(0.0)), O("k", D(-0.0))),
       "[-0, {k: 0}]"},
      {"NaN is never a duplicate",
       make_qel_list(D(nan), F(std::numeric_limits<float>::quiet_NaN()), D(nan)),
       "[NaN, NaN, NaN]"},
      {"infinities", make_qel_list(D(inf), F(std::numeric_limits<float>::infinity()), D(-inf)),
       "[inf, -inf]"},
      {"tags count outside numbers", make_qel_list(S("a"), QelValue::make_regex("a"), S("a")),
       R"(["a", r:(a)])"},
      {"containers by contents",
       make_qel_list(A(I(1), D(2)), A(I(1), D(2)), A(I(1), I(2)), T(I(1), D(2))),
       "[[1, 2], [1, 2], t:(1, 2)]"},
      {"objects ignore entry order",
       make_qel_list(O("a", I(1), "b", I(2)), O("b", I(2), "a", I(1))),
       "[{a: 1, b: 2}]"},
  };
  for (Case& c : cases) {
    EXPECT_EQ(kept_by_set(c.items), c.expected) << c.label;
    EXPECT_EQ(kept_by_scan(c.items), c.expected) << c.label;
  }
}

// Random mixes of close numbers of every type, texts and small arrays, against the scan.
TEST(LooseValueSet, AgreesWithScan) {
  std::mt19937_64 rng(12345);
  for (int round = 0; round < 200; ++round) {
    QelList items;
    for (int i = 0; i < 60; ++i) {
      std::int64_t base = static_cast<std::int64_t>(rng() % 7) - 3;
      switch (rng() % 7) {
        case 0: items.push_back(I(static_cast<std::int32_t>(base))); break;
        case 1: items.push_back(L((std::int64_t{1} << 60) + base)); break;
        case 2:
          items.push_back(D(static_cast<double>(base) + static_cast<double>(rng() % 5) * 4e-11));
          break;
        case 3: items.push_back(F(static_cast<float>(base))); break;
        case 4: items.push_back(D(std::ldexp(1.0, 60) + static_cast<double>(base) * 256.0)); break;
        case 5: items.push_back(S(std::to_string(base))); break;
        default: items.push_back(A(I(static_cast<std::int32_t>(base)))); break;
      }
    }
    ASSERT_EQ(kept_by_set(items), kept_by_scan(items)) << "round " << round;
  }
}

// Many distinct Longs that all round to one double stay a linear amount of work.
TEST(LooseValueSet, ManyLongsSharingADouble) {
  QelList items;
  for (std::int64_t i = 0; i < 200000; ++i) items.push_back(L((std::int64_t{1} << 62) + i));
  LooseValueSet set;
  std::size_t kept = 0;
  for (const QelValue& item : items) kept += set.insert(item) ? 1 : 0;
  EXPECT_EQ(kept, items.size());
}

}  // namespace
}  // namespace zelk
