// The Int, Long, Float and Double methods, through the instance dispatch.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "builtin_test_support.h"

namespace zelk {
namespace {

using namespace testing_support;

// These two are doubles. The float tests take their NaN and infinity from numeric_limits<float>
// instead, so no narrowing comes between the value and the method under test.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();
// For integer types min() is the most negative value. For floating types it is the smallest
// positive normal one, so this pattern doesn't carry over to a float or double constant.
constexpr std::int32_t INT_MIN32 = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t INT_MIN64 = std::numeric_limits<std::int64_t>::min();

// Each row holds a label, the outcome of one call and the text expected for it. That text names
// the result's type as well as its value ("Int: 1" against "Long: -1L"), so a method returning the
// right number under the wrong type fails too.
TEST(NumberMethods, IntFamily) {
  std::vector<OutcomeCase> cases;
  cases.push_back({"abs", call(I(-5), "abs"), "Int: 5"});
  // Two's-complement negation: the most negative value has no positive twin.
  cases.push_back({"abs of the minimum", call(I(INT_MIN32), "abs"), "Int: -2147483648"});
  cases.push_back({"toString", call(I(-42), "toString"), R"(String: "-42")"});
  // 16777217 is 2^24 + 1, one bit more than a float's 24-bit significand holds. It lies halfway
  // between 16777216 and 16777218, and the tie goes to the even significand, 16777216.
  cases.push_back({"toFloat rounds to even", call(I(16777217), "toFloat"), "Float: 16777216"});
  cases.push_back({"toDouble", call(I(INT_MIN32), "toDouble"), "Double: -2147483648"});
  // Widening has to extend the sign: taking the 32 bits as unsigned would give 4294967295.
  cases.push_back({"toLong", call(I(-1), "toLong"), "Long: -1L"});
  cases.push_back({"sign -", call(I(-9), "sign"), "Int: -1"});
  cases.push_back({"sign 0", call(I(0), "sign"), "Int: 0"});
  cases.push_back({"sign +", call(I(3), "sign"), "Int: 1"});
  cases.push_back({"isEven 0", call(I(0), "isEven"), "Bool: true"});
  cases.push_back({"isEven -3", call(I(-3), "isEven"), "Bool: false"});
  // In C++ -3 % 2 is -1, so an odd test written as "remainder equals 1" would pass for 3 and fail
  // here.
  cases.push_back({"isOdd -3", call(I(-3), "isOdd"), "Bool: true"});
  // Zero is neither positive nor negative, so both comparisons have to be strict.
  cases.push_back({"isPositive 0", call(I(0), "isPositive"), "Bool: false"});
  cases.push_back({"isNegative 0", call(I(0), "isNegative"), "Bool: false"});
  cases.push_back({"isNegative -1", call(I(-1), "isNegative"), "Bool: true"});
  // The part up to "Int.abs:" is added around the method's own message. ReceiverTagIsChecked calls
  // the method directly and expects the inner message alone.
  cases.push_back({"an argument too many", call(I(1), "abs", I(1)),
                   "error: Error calling Int.abs: Invalid arguments for method abs"});
  // This fails at the lookup of the name, hence a different message from the one for a known
  // method given wrong arguments.
  cases.push_back({"no round on Int", call(I(1), "round", I(0)),
                   "error: Error calling Int.round: Type Int has no method: round"});
  // A declared Int over another payload is read as an Int.
  cases.push_back({"Int tag over a Double payload",
                   call(QelValue(QelValueData::make_double(-2.7), QelType::Int), "abs"),
                   "Int: 2"});
  check_outcomes(cases);
}

TEST(NumberMethods, LongFamily) {
  std::vector<OutcomeCase> cases;
  // The 64-bit twin of the Int case: 9223372036854775808 is one past the largest Long, so the
  // negation wraps back to the minimum.
  cases.push_back({"abs of the minimum", call(L(INT_MIN64), "abs"),
                   "Long: -9223372036854775808L"});
  cases.push_back({"abs", call(L(-7), "abs"), "Long: 7L"});
  // The L suffix belongs to the way a Long outcome is described; the string that toString returns
  // has none.
  cases.push_back({"toString", call(L(INT_MIN64), "toString"),
                   R"(String: "-9223372036854775808")"});
  // toInt keeps the low 32 bits.
  cases.push_back({"toInt wraps 2^32 + 2", call(L(4294967298LL), "toInt"), "Int: 2"});
  // 2^31 has only bit 31 set, which is the sign bit of an Int, so the kept bits read as the
  // minimum.
  cases.push_back({"toInt wraps 2^31", call(L(2147483648LL), "toInt"), "Int: -2147483648"});
  cases.push_back({"toFloat", call(L(16777217), "toFloat"), "Float: 16777216"});
  // 2^53 + 1 lies halfway between two doubles, 9007199254740992 and 9007199254740994, and the tie
  // goes to the even significand.
  cases.push_back({"toDouble rounds to even", call(L(9007199254740993LL), "toDouble"),
                   "Double: 9007199254740992"});
  cases.push_back({"sign", call(L(-1), "sign"), "Int: -1"});
  cases.push_back({"isEven", call(L(INT_MIN64), "isEven"), "Bool: true"});
  cases.push_back({"isOdd", call(L(-3), "isOdd"), "Bool: true"});
  cases.push_back({"isPositive", call(L(1), "isPositive"), "Bool: true"});
  cases.push_back({"isNegative", call(L(0), "isNegative"), "Bool: false"});
  // Both limits are inclusive, so each is tried together with its neighbour just outside. Where
  // the answer is false, toInt would change the value.
  cases.push_back({"fitsInInt at the top", call(L(2147483647), "fitsInInt"), "Bool: true"});
  cases.push_back({"fitsInInt past the top", call(L(2147483648LL), "fitsInInt"), "Bool: false"});
  cases.push_back({"fitsInInt at the bottom", call(L(-2147483648LL), "fitsInInt"), "Bool: true"});
  cases.push_back({"fitsInInt past the bottom", call(L(-2147483649LL), "fitsInInt"),
                   "Bool: false"});
  cases.push_back({"no toLong on Long", call(L(1), "toLong"),
                   "error: Error calling Long.toLong: Type Long has no method: toLong"});
  check_outcomes(cases);
}

TEST(NumberMethods, FloatFamily) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<OutcomeCase> cases;
  // A plain "x < 0 ? -x : x" would hand back -0, because -0 < 0 is false; the sign has to be
  // cleared.
  cases.push_back({"abs of -0", call(F(-0.0f), "abs"), "Float: 0"});
  cases.push_back({"abs", call(F(-1.5f), "abs"), "Float: 1.5"});
  // The 32-bit value's own shortest text, not its widened digits.
  cases.push_back({"toString 0.1", call(F(0.1f), "toString"), R"(String: "0.1")"});
  cases.push_back({"toString NaN", call(F(nan), "toString"), R"(String: "NaN")"});
  // 3e9 is above 2147483647, and a bare C++ cast of an out-of-range float is undefined, so the
  // limits must be applied before the cast. Long.toInt differs: it wraps.
  cases.push_back({"toInt saturates", call(F(3e9f), "toInt"), "Int: 2147483647"});
  cases.push_back({"toInt NaN", call(F(nan), "toInt"), "Int: 0"});
  cases.push_back({"toLong truncates", call(F(-1.5f), "toLong"), "Long: -1L"});
  cases.push_back({"toLong saturates", call(F(-1e30f), "toLong"),
                   "Long: -9223372036854775808L"});
  // Widening adds no rounding, so the digits show the float nearest to 0.1, which toString
  // shortens to "0.1".
  cases.push_back({"toDouble is exact", call(F(0.1f), "toDouble"),
                   "Double: 0.10000000149011612"});
  // A tie goes away from zero; rounding to even would give 2 here.
  cases.push_back({"round half away", call(F(2.5f), "round", I(0)), "Float: 3"});
  // 1.2345 * 100 is about 123.45, which rounds to 123 and is divided back to 1.23. The count may
  // be a Long as well as an Int.
  cases.push_back({"round 2 places", call(F(1.2345f), "round", L(2)), "Float: 1.23"});
  // Scaling past the float range would give an infinity: the receiver comes back instead.
  cases.push_back({"round, factor overflows", call(F(1.5f), "round", I(39)), "Float: 1.5"});
  // Here the factor 10 is fine but 3e38 * 10 exceeds the largest float, about 3.4e38, so checking
  // the factor alone would not be enough.
  cases.push_back({"round, product overflows", call(F(3e38f), "round", I(1)),
                   "Float: 300000000000000000000000000000000000000"});
  cases.push_back({"round negative places", call(F(1.5f), "round", I(-1)),
                   "error: Error calling Float.round: Decimal places cannot be negative"});
  // A Double count is refused by its type, even when its value is whole.
  cases.push_back({"round with a Double count", call(F(1.5f), "round", D(1)),
                   "error: Error calling Float.round: Invalid arguments for method round"});
  cases.push_back({"floor", call(F(-1.5f), "floor"), "Int: -2"});
  cases.push_back({"ceil", call(F(-1.5f), "ceil"), "Int: -1"});
  // Every ordered comparison with NaN is false, so neither the positive nor the negative answer
  // applies and 0 is left.
  cases.push_back({"sign NaN", call(F(nan), "sign"), "Int: 0"});
  cases.push_back({"sign -0", call(F(-0.0f), "sign"), "Int: 0"});
  cases.push_back({"sign", call(F(-2.0f), "sign"), "Int: -1"});
  cases.push_back({"isNaN", call(F(nan), "isNaN"), "Bool: true"});
  cases.push_back({"isInfinity", call(F(-std::numeric_limits<float>::infinity()), "isInfinity"),
                   "Bool: true"});
  // NaN is neither finite nor infinite, so isFinite can't be written as the negation of
  // isInfinity.
  cases.push_back({"isFinite NaN", call(F(nan), "isFinite"), "Bool: false"});
  cases.push_back({"isFinite", call(F(1), "isFinite"), "Bool: true"});
  check_outcomes(cases);
}

TEST(NumberMethods, DoubleFamily) {
  std::vector<OutcomeCase> cases;
  cases.push_back({"abs of -0", call(D(-0.0), "abs"), "Double: 0"});
  cases.push_back({"abs of NaN", call(D(NaN), "abs"), "Double: NaN"});
  cases.push_back({"toString 1", call(D(1.0), "toString"), R"(String: "1")"});
  cases.push_back({"toString 0.1", call(D(0.1), "toString"), R"(String: "0.1")"});
  // Large and small magnitudes are written out in plain decimal, without an exponent.
  cases.push_back({"toString 1e21", call(D(1e21), "toString"),
                   R"(String: "1000000000000000000000")"});
  cases.push_back({"toString 1e-7", call(D(1e-7), "toString"), R"(String: "0.0000001")"});
  cases.push_back({"toString -0", call(D(-0.0), "toString"), R"(String: "-0")"});
  cases.push_back({"toString -inf", call(D(-INF), "toString"), R"(String: "-inf")"});
  // Float-to-integer conversions saturate; NaN gives 0.
  cases.push_back({"toInt 3e9", call(D(3e9), "toInt"), "Int: 2147483647"});
  cases.push_back({"toInt -3e9", call(D(-3e9), "toInt"), "Int: -2147483648"});
  cases.push_back({"toInt NaN", call(D(NaN), "toInt"), "Int: 0"});
  cases.push_back({"toInt truncates", call(D(-1.9), "toInt"), "Int: -1"});
  cases.push_back({"toLong 1e19", call(D(1e19), "toLong"), "Long: 9223372036854775807L"});
  cases.push_back({"toLong inf", call(D(-INF), "toLong"), "Long: -9223372036854775808L"});
  cases.push_back({"toFloat 0.1", call(D(0.1), "toFloat"), "Float: 0.1"});
  // Narrowing to Float overflows to an infinity, unlike the integer conversions, which stop at the
  // limit.
  cases.push_back({"toFloat past the float range", call(D(-1e300), "toFloat"), "Float: -inf"});
  cases.push_back({"toDouble", call(D(2.5), "toDouble"), "Double: 2.5"});
  cases.push_back({"floor", call(D(-1.5), "floor"), "Int: -2"});
  cases.push_back({"ceil", call(D(-1.5), "ceil"), "Int: -1"});
  // floor and ceil return an Int even for a Double, so they need the same saturation as toInt.
  cases.push_back({"floor saturates", call(D(1e10), "floor"), "Int: 2147483647"});
  cases.push_back({"ceil saturates", call(D(-INF), "ceil"), "Int: -2147483648"});
  cases.push_back({"ceil NaN", call(D(NaN), "ceil"), "Int: 0"});
  cases.push_back({"round 2.5", call(D(2.5), "round", I(0)), "Double: 3"});
  // Rounding by floor(x + 0.5) would give -2; ties go away from zero on both sides.
  cases.push_back({"round -2.5", call(D(-2.5), "round", I(0)), "Double: -3"});
  cases.push_back({"round 2 places", call(D(3.14159), "round", I(2)), "Double: 3.14"});
  cases.push_back({"round with a Long count", call(D(3.14159), "round", L(3)), "Double: 3.142"});
  // A count whose factor overflows, or a product that does, leaves a finite receiver as it is
  // instead of turning it into NaN or an infinity.
  cases.push_back({"round, factor overflows", call(D(3.14159), "round", I(400)),
                   "Double: 3.14159"});
  cases.push_back({"round, huge count", call(D(2.5), "round", I(2147483647)), "Double: 2.5"});
  // The text is the shortest digits padded with zeros, not the exact expansion of the stored
  // double. The string is a named local so that the pointer from c_str() stays valid until
  // check_outcomes has run.
  const std::string unchanged_1e300 = "Double: 1" + std::string(300, '0');
  cases.push_back({"round, product overflows", call(D(1e300), "round", I(10)),
                   unchanged_1e300.c_str()});
  cases.push_back({"round NaN", call(D(NaN), "round", I(2)), "Double: NaN"});
  cases.push_back({"round negative places", call(D(1.5), "round", I(-1)),
                   "error: Error calling Double.round: Decimal places cannot be negative"});
  // The low 32 bits of -1L are all ones, which is -1 as an Int, so the check for negative places
  // still catches it.
  cases.push_back({"round Long -1 keeps its low bits", call(D(1.5), "round", L(-1)),
                   "error: Error calling Double.round: Decimal places cannot be negative"});
  cases.push_back({"round with a Double count", call(D(1.5), "round", D(1)),
                   "error: Error calling Double.round: Invalid arguments for method round"});
  // The count has no default: leaving it out is an error, not a round to 0 places.
  cases.push_back({"round without a count", call(D(1.5), "round"),
                   "error: Error calling Double.round: Invalid arguments for method round"});
  cases.push_back({"sign -0", call(D(-0.0), "sign"), "Int: 0"});
  cases.push_back({"sign NaN", call(D(NaN), "sign"), "Int: 0"});
  cases.push_back({"sign", call(D(0.5), "sign"), "Int: 1"});
  cases.push_back({"isNaN", call(D(1), "isNaN"), "Bool: false"});
  cases.push_back({"isInfinity", call(D(INF), "isInfinity"), "Bool: true"});
  cases.push_back({"isFinite", call(D(INF), "isFinite"), "Bool: false"});
  check_outcomes(cases);
}

// The argument checks require the family's own tag on the receiver, so a handler never sees
// another family's value even when called past the dispatch.
TEST(NumberMethods, ReceiverTagIsChecked) {
  // The method is looked up under family, while the receiver passed to it carries wrong_tag.
  struct Row {
    QelType family;
    const char* method;
    QelType wrong_tag;
  };
  const Row rows[] = {{QelType::Int, "abs", QelType::Long},
                      {QelType::Long, "toInt", QelType::Int},
                      {QelType::Float, "floor", QelType::Double},
                      {QelType::Double, "round", QelType::Float}};
  for (const Row& row : rows) {
    const MethodDescriptor* method = InstanceMethodRegistry::get_method(row.family, row.method);
    // An ASSERT rather than an EXPECT, since the pointer is dereferenced below.
    ASSERT_NE(method, nullptr) << row.method;
    QelList args = make_qel_list(QelValue(QelValueData::make_int(1), row.wrong_tag), I(0));
    // The receiver is the first element of the list. Cutting the list to the method's own
    // parameter count drops the spare I(0) where it isn't wanted, so that the tag is what is wrong
    // and not the number of arguments.
    args.resize(static_cast<std::size_t>(method->param_count()));
    EXPECT_EQ(describe(method->call(args)),
              std::string("error: Invalid arguments for method ") + row.method);
  }
}

TEST(NumberMethods, FamilySizesWithTheUniversalMethods) {
  // These totals include the universal methods, so adding one of those shifts all four numbers,
  // while adding a family method shifts only its own.
  EXPECT_EQ(InstanceMethodRegistry::methods_of(QelType::Int)->size(), 26u);
  EXPECT_EQ(InstanceMethodRegistry::methods_of(QelType::Long)->size(), 27u);
  EXPECT_EQ(InstanceMethodRegistry::methods_of(QelType::Float)->size(), 28u);
  EXPECT_EQ(InstanceMethodRegistry::methods_of(QelType::Double)->size(), 29u);
  // The family's toString shadows the universal one.
  EXPECT_EQ(InstanceMethodRegistry::get_method(QelType::Double, "toString")->description(),
            "Converts the double to a string representation");
  // round keeps the receiver's type, while floor and ceil give an Int.
  EXPECT_EQ(InstanceMethodRegistry::get_method(QelType::Float, "round")->return_type(),
            QelType::Float);
}

}  // namespace
}  // namespace zelk
