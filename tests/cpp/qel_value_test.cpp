// The language's run-time value: its texts, equality, copies, arithmetic and conversions,
// and that values nested a million levels deep never exhaust the stack.
#include "Builtins/Core/qel_value.h"
#include "Builtins/Core/work_meter.h"

#include "Common/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace zelk {
namespace {

using V = QelValue;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

V I(std::int32_t v) { return V::make_int(v); }
V L(std::int64_t v) { return V::make_long(v); }
V F(float v) { return V::make_float(v); }
V D(double v) { return V::make_double(v); }
V S(std::string v) { return V::make_string(std::move(v)); }
V B(bool v) { return V::make_bool(v); }
V N() { return V::make_null(); }
// The same payload under another tag: values the factories never build.
V as(QelType tag, V v) { return V(std::move(v.value), tag); }
template <class... A>
V A_(A&&... items) {
  return V::make_array(make_qel_list(std::forward<A>(items)...));
}
template <class... A>
V T_(A&&... items) {
  return V::make_tuple(make_qel_list(std::forward<A>(items)...));
}

// Builds an Object value entry by entry: Obj().add("k", I(1)).value().
struct Obj {
  ObjectMap map;
  Obj&& add(std::string key, V v) && {
    map.insert(std::move(key), std::move(v));
    return std::move(*this);
  }
  V value() && { return V::make_object(std::move(map)); }
};

QelDateTime civil(int y, unsigned m, unsigned d, unsigned hh = 0, unsigned mm = 0,
                  unsigned ss = 0, std::uint32_t ns = 0) {
  auto t = QelDateTime::from_civil(y, m, d, hh, mm, ss, ns);
  EXPECT_TRUE(t.has_value()) << y << "-" << m << "-" << d;
  return t.value_or(QelDateTime{});
}

std::string full(const V& v) {
  std::string out;
  v.fmt(out);
  return out;
}

std::string debug(const V& v) {
  std::string out;
  v.fmt_debug(out);
  return out;
}

// One canonical line for an operation's outcome: "<tag> <full text>" or "error: <text>".
std::string outcome(const Result<V>& r) {
  if (!r.ok()) return "error: " + r.error();
  return to_string(r.value().qel_type) + " " + full(r.value());
}

// ---------------------------------------------------------------------------------------
// Tags and kinds

// Every tag prints its own name; the names double as the texts of error messages.
TEST(QelTypeNames, EveryTagByName) {
  const std::pair<QelType, const char*> cases[] = {
      {QelType::Int, "Int"},       {QelType::Long, "Long"},   {QelType::Float, "Float"},
      {QelType::Double, "Double"}, {QelType::String, "String"}, {QelType::Bool, "Bool"},
      {QelType::Array, "Array"},   {QelType::Tuple, "Tuple"}, {QelType::Object, "Object"},
      {QelType::Hex, "Hex"},       {QelType::Blob, "Blob"},   {QelType::Regex, "Regex"},
      {QelType::Date, "Date"},     {QelType::Timestamp, "Timestamp"},
      {QelType::Enum, "Enum"},     {QelType::Null, "Null"},   {QelType::Void, "Void"},
      {QelType::Any, "Any"},
  };
  for (const auto& [type, name] : cases) {
    std::string out;
    fmt(type, out);
    EXPECT_EQ(out, name);
    EXPECT_EQ(fmt::format("{}", type), name);
  }
  EXPECT_EQ(to_string(static_cast<QelType>(16)), "Void");
  EXPECT_EQ(to_string(static_cast<QelType>(17)), "Any");
}

// Tag and payload codes agree up to Object and differ after it, so the pairing goes by name.
TEST(QelTypeNames, PairingIsByNameNotByNumber) {
  for (int code = 0; code <= 14; ++code) {
    auto kind = static_cast<PayloadKind>(code);
    QelType tag = qel_type_of(kind);
    EXPECT_EQ(qel_type_name(tag), payload_kind_name(kind));
    EXPECT_EQ(payload_kind_of(tag), kind);
  }
  EXPECT_EQ(qel_type_of(PayloadKind::Date), QelType::Date);
  EXPECT_EQ(static_cast<int>(QelType::Date), 12);
  EXPECT_EQ(static_cast<int>(PayloadKind::Date), 9);
  EXPECT_EQ(payload_kind_of(QelType::Hex), PayloadKind::Hex);
  for (QelType t : {QelType::Enum, QelType::Void, QelType::Any}) {
    EXPECT_FALSE(payload_kind_of(t).has_value());
  }
}

TEST(QelValueFactories, EachPairsPayloadWithTagOfSameName) {
  std::vector<V> values;
  values.push_back(I(1));
  values.push_back(L(1));
  values.push_back(F(1));
  values.push_back(D(1));
  values.push_back(S("s"));
  values.push_back(B(true));
  values.push_back(A_());
  values.push_back(T_());
  values.push_back(Obj().value());
  values.push_back(V::make_date({}));
  values.push_back(V::make_timestamp({}));
  values.push_back(V::make_regex("r"));
  values.push_back(V::make_blob("b"));
  values.push_back(V::make_hex("#fff"));
  values.push_back(N());
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(values[i].kind()), i);
    EXPECT_EQ(payload_kind_of(values[i].qel_type), values[i].kind());
  }
}

// A value stays small: the containers sit behind one pointer.
TEST(QelValueFactories, ValueIsSmall) { EXPECT_LE(sizeof(QelValue), 48u); }

// ---------------------------------------------------------------------------------------
// Texts

struct TextCase {
  const char* name;
  V value;
  std::string short_text;
  std::string full_text;
};

std::vector<TextCase> text_cases() {
  std::vector<TextCase> c;
  c.push_back({"int", I(5), "5", "5"});
  c.push_back({"negative int", I(-2147483647 - 1), "-2147483648", "-2147483648"});
  c.push_back({"long", L(5), "5", "5L"});
  c.push_back({"long min", L(INT64_MIN), "-9223372036854775808", "-9223372036854775808L"});
  c.push_back({"whole double", D(3.0), "3", "3"});
  c.push_back({"float half", F(0.5f), "0.5", "0.5"});
  c.push_back({"float tenth in its own width", F(0.1f), "0.1", "0.1"});
  c.push_back({"big double", D(1e20), "100000000000000000000", "100000000000000000000"});
  c.push_back({"small double", D(1.5e-7), "0.00000015", "0.00000015"});
  c.push_back({"negative zero", D(-0.0), "-0", "-0"});
  c.push_back({"nan", D(kNaN), "NaN", "NaN"});
  c.push_back({"infinities", A_(D(kInf), F(-std::numeric_limits<float>::infinity())), "[...]",
               "[inf, -inf]"});
  c.push_back({"string with quote", S("say \"hi\"\n"), "say \"hi\"\n", "\"say \"hi\"\n\""});
  c.push_back({"bools", A_(B(true), B(false)), "[...]", "[true, false]"});
  c.push_back({"nested array", A_(S("a"), I(1), A_(N(), N())), "[...]",
               "[\"a\", 1, [null, null]]"});
  c.push_back({"mixed array", A_(I(1), S("a"), L(2)), "[...]", "[1, \"a\", 2L]"});
  c.push_back({"empty array", A_(), "[...]", "[]"});
  c.push_back({"empty tuple", T_(), "t:(...)", "t:()"});
  c.push_back({"tuple", T_(I(1), S("x"), T_(B(false))), "t:(...)", "t:(1, \"x\", t:(false))"});
  c.push_back({"empty object", Obj().value(), "{...}", "{}"});
  c.push_back({"object in insertion order",
               Obj().add("b", I(1)).add("a", S("x")).add("c", Obj().add("k", A_()).value()).value(),
               "{...}", "{b: 1, a: \"x\", c: {k: []}}"});
  c.push_back({"date hides its time", V::make_date(civil(2024, 3, 5, 7, 8, 9)), "2024-03-05",
               "2024-03-05"});
  c.push_back({"timestamp truncates to milliseconds",
               V::make_timestamp(civil(2024, 3, 5, 7, 8, 9, 12'999'999)),
               "2024-03-05T07:08:09.012Z", "2024-03-05T07:08:09.012Z"});
  c.push_back({"regex", V::make_regex("a+\\d"), "a+\\d", "r:(a+\\d)"});
  c.push_back({"blob", V::make_blob("SGVsbG8="), "SGVsbG8=", "b:(SGVsbG8=)"});
  c.push_back({"hex", V::make_hex("#ff00aa"), "#ff00aa", "#ff00aa"});
  c.push_back({"null", N(), "null", "null"});
  // Both texts go by the payload, whatever the tag says.
  c.push_back({"array tag over a tuple list", as(QelType::Array, T_(I(1))),
               "t:(...)", "t:(1)"});
  c.push_back({"enum tag over an int", as(QelType::Enum, I(2)), "2", "2"});
  return c;
}

TEST(QelValueText, ShortAndFullTexts) {
  for (const auto& c : text_cases()) {
    EXPECT_EQ(c.value.to_display_string(), c.short_text) << c.name;
    EXPECT_EQ(full(c.value), c.full_text) << c.name;
  }
}

// The full text appends to what the sink already holds.
TEST(QelValueText, AppendsToSink) {
  std::string out = "x=";
  A_(I(1)).fmt(out);
  EXPECT_EQ(out, "x=[1]");
}

TEST(QelValueText, DebugForm) {
  std::vector<std::pair<V, std::string>> cases;
  cases.emplace_back(I(5), "QelValue { value: Int(5), qel_type: Int }");
  cases.emplace_back(L(-5), "QelValue { value: Long(-5), qel_type: Long }");
  cases.emplace_back(D(2.5), "QelValue { value: Double(2.5), qel_type: Double }");
  cases.emplace_back(N(), "QelValue { value: Null, qel_type: Null }");
  cases.emplace_back(S("a\"b\\c\nd\x01"),
                     "QelValue { value: String(\"a\\\"b\\\\c\\nd\\u{1}\"), qel_type: String }");
  cases.emplace_back(V::make_regex("x"), "QelValue { value: Regex(\"x\"), qel_type: Regex }");
  cases.emplace_back(V::make_date(civil(2024, 3, 5, 7, 8, 9, 1)),
                     "QelValue { value: Date(2024-03-05T07:08:09.000000001Z), qel_type: Date }");
  cases.emplace_back(A_(I(1), T_()),
                     "QelValue { value: Array([QelValue { value: Int(1), qel_type: Int }, "
                     "QelValue { value: Tuple([]), qel_type: Tuple }]), qel_type: Array }");
  cases.emplace_back(Obj().add("k\"", B(true)).value(),
                     "QelValue { value: Object({\"k\\\"\": QelValue { value: Bool(true), "
                     "qel_type: Bool }}), qel_type: Object }");
  cases.emplace_back(as(QelType::Any, I(1)),
                     "QelValue { value: Int(1), qel_type: Any }");
  for (const auto& [value, text] : cases) EXPECT_EQ(debug(value), text);
}

// ---------------------------------------------------------------------------------------
// Date-times

std::string date_text(const QelDateTime& t) {
  std::string out;
  t.fmt_date(out);
  return out;
}

// The calendar is proleptic Gregorian across the whole 32-bit day range.
TEST(QelDateTimeTest, CivilDatesRoundTrip) {
  struct Case {
    int y;
    unsigned m, d;
    std::int32_t days;
    const char* text;
  };
  const Case cases[] = {
      {1970, 1, 1, 0, "1970-01-01"},     {1969, 12, 31, -1, "1969-12-31"},
      {2024, 3, 5, 19787, "2024-03-05"}, {2000, 2, 29, 11016, "2000-02-29"},
      {1600, 3, 1, -135080, "1600-03-01"}, {0, 1, 1, -719528, "0000-01-01"},
      {-1, 12, 31, -719529, "-0001-12-31"}, {12345, 6, 7, 3789548, "12345-06-07"},
      {-40000, 1, 1, -15329228, "-40000-01-01"}, {-40001, 3, 1, -15329534, "-40001-03-01"},
  };
  for (const auto& c : cases) {
    QelDateTime t = civil(c.y, c.m, c.d);
    EXPECT_EQ(t.days, c.days) << c.text;
    EXPECT_EQ(date_text(t), c.text);
  }
  // The ends of the day range still print a date.
  EXPECT_EQ(date_text({INT32_MAX, 0, 0}), "5881580-07-11");
  EXPECT_EQ(date_text({INT32_MIN, 0, 0}), "-5877641-06-23");
}

// Dates and times that do not exist are refused, not normalised.
TEST(QelDateTimeTest, ImpossibleDatesRefused) {
  EXPECT_FALSE(QelDateTime::from_civil(2023, 2, 29).has_value());
  EXPECT_FALSE(QelDateTime::from_civil(1900, 2, 29).has_value());
  EXPECT_TRUE(QelDateTime::from_civil(2400, 2, 29).has_value());
  EXPECT_FALSE(QelDateTime::from_civil(2024, 13, 1).has_value());
  EXPECT_FALSE(QelDateTime::from_civil(2024, 4, 31).has_value());
  EXPECT_FALSE(QelDateTime::from_civil(2024, 1, 1, 24).has_value());
  EXPECT_FALSE(QelDateTime::from_civil(2024, 1, 1, 0, 60).has_value());
  EXPECT_FALSE(QelDateTime::from_civil(2024, 1, 1, 0, 0, 60).has_value());
  EXPECT_FALSE(QelDateTime::from_civil(2024, 1, 1, 0, 0, 0, 1'000'000'000).has_value());
  EXPECT_FALSE(QelDateTime::from_civil(6'000'000, 1, 1).has_value());  // beyond 32-bit days
}

// A time of day past its end carries into the next day rather than printing "24:00:00".
TEST(QelDateTimeTest, OverlongTimeOfDayCarries) {
  std::string out;
  QelDateTime{0, 86'400, 1'500'000'000}.fmt_timestamp(out);
  EXPECT_EQ(out, "1970-01-02T00:00:01.500Z");
}

// ---------------------------------------------------------------------------------------
// Equality

struct EqualityCase {
  const char* name;
  V a;
  V b;
  bool equal;
};

std::vector<EqualityCase> equality_cases() {
  std::vector<EqualityCase> c;
  // Two numeric tags compare by number, within 1e-10 once a float is involved.
  c.push_back({"int and long", I(1), L(1), true});
  c.push_back({"int and long differ", I(2), L(3), false});
  c.push_back({"within 1e-10", I(1), D(1.00000000001), true});
  c.push_back({"float tenth is not double tenth", F(0.1f), D(0.1), false});
  c.push_back({"nan never equal", D(kNaN), D(kNaN), false});
  c.push_back({"equal infinities", D(kInf), F(std::numeric_limits<float>::infinity()), true});
  c.push_back({"opposite infinities", D(kInf), D(-kInf), false});
  c.push_back({"zero signs", D(0.0), D(-0.0), true});
  c.push_back({"long max exactly", L(INT64_MAX), L(INT64_MAX), true});
  c.push_back({"long max minus one", L(INT64_MAX), L(INT64_MAX - 1), false});
  c.push_back({"number read from odd payload", as(QelType::Int, S("5")), I(5), true});
  c.push_back({"bool payload under int tag", as(QelType::Long, B(true)), I(1), true});
  // Otherwise the tags must match and the payloads be equal.
  c.push_back({"int and bool", I(1), B(true), false});
  c.push_back({"int and numeric string", I(1), S("1"), false});
  c.push_back({"strings", S("ab"), S("ab"), true});
  c.push_back({"string and regex", S("a"), V::make_regex("a"), false});
  c.push_back({"same tag, payload kinds differ", as(QelType::String, V::make_regex("a")),
               S("a"), false});
  c.push_back({"enum tag is not numeric", as(QelType::Enum, I(1)), I(1), false});
  c.push_back({"nulls", N(), N(), true});
  c.push_back({"bools", B(false), B(false), true});
  c.push_back({"equal arrays", A_(I(1), S("x")), A_(I(1), S("x")), true});
  c.push_back({"array and tuple", A_(I(1)), T_(I(1)), false});
  c.push_back({"arrays of different length", A_(I(1)), A_(I(1), I(1)), false});
  // Items compare strictly: an Int 1 item is not a Long 1 item.
  c.push_back({"items by kind and tag", A_(I(1)), A_(L(1)), false});
  c.push_back({"items nan", A_(D(kNaN)), A_(D(kNaN)), false});
  c.push_back({"objects ignore order", Obj().add("a", I(1)).add("b", A_(N())).value(),
               Obj().add("b", A_(N())).add("a", I(1)).value(), true});
  c.push_back({"object value differs", Obj().add("a", I(1)).value(), Obj().add("a", I(2)).value(),
               false});
  c.push_back({"object key differs", Obj().add("a", I(1)).value(), Obj().add("b", I(1)).value(),
               false});
  c.push_back({"object sizes differ", Obj().add("a", I(1)).value(),
               Obj().add("a", I(1)).add("b", I(1)).value(), false});
  c.push_back({"dates by day", V::make_date(civil(2024, 3, 5)), V::make_date(civil(2024, 3, 5)),
               true});
  c.push_back({"dates that print alike", V::make_date(civil(2024, 3, 5, 1)),
               V::make_date(civil(2024, 3, 5, 2)), false});
  c.push_back({"date and timestamp", V::make_date(civil(2024, 3, 5)),
               V::make_timestamp(civil(2024, 3, 5)), false});
  return c;
}

TEST(QelValueEquality, Compare) {
  for (const auto& c : equality_cases()) {
    EXPECT_EQ(c.a.compare(c.b), c.equal) << c.name;
    EXPECT_EQ(c.b.compare(c.a), c.equal) << c.name << " (swapped)";
  }
}

// strict_equals looks at payloads only: kinds must match, tags are not consulted.
TEST(QelValueEquality, StrictEqualsIgnoresTagsButNotKinds) {
  EXPECT_TRUE(I(1).strict_equals(as(QelType::Any, I(1))));
  EXPECT_FALSE(I(1).strict_equals(L(1)));
  EXPECT_TRUE(D(0.0).strict_equals(D(-0.0)));
  EXPECT_FALSE(D(kNaN).strict_equals(D(kNaN)));
  EXPECT_FALSE(V::make_hex("a").strict_equals(V::make_blob("a")));
  // Items still need equal tags.
  EXPECT_FALSE(A_(I(1)).strict_equals(A_(as(QelType::Enum, I(1)))));
}

// ---------------------------------------------------------------------------------------
// Copies, moves and the object map

// A copy shares the containers until one side takes them to change: then that side gets
// contents of its own, one level at a time, and the other holder never sees the change.
TEST(QelValueClone, SharedUntilChanged) {
  V original = A_(S("a"), Obj().add("z", T_(I(1))).add("y", N()).value(), L(3));
  V copy = original.clone();
  EXPECT_TRUE(copy.strict_equals(original));
  EXPECT_EQ(copy.value.as_list()->data(), original.value.as_list()->data());
  EXPECT_TRUE(original.value.is_shared());
  EXPECT_EQ(full(copy), "[\"a\", {z: t:(1), y: null}, 3L]");
  copy.value.mutable_list()->at(1).value.mutable_object()->insert("z", N());
  EXPECT_NE(copy.value.as_list()->data(), original.value.as_list()->data());
  EXPECT_FALSE(original.value.is_shared());
  EXPECT_EQ(full(original), "[\"a\", {z: t:(1), y: null}, 3L]");
  EXPECT_EQ(full(copy), "[\"a\", {z: null, y: null}, 3L]");
  // The untouched item is still shared by both.
  EXPECT_TRUE((*copy.value.as_list())[0].strict_equals((*original.value.as_list())[0]));
}

// A String's copy shares its text, whatever its length, and costs one unit of work however
// long the text; a shared text's holders see it unchanged when one of them is dropped.
// Appending writes past a text's end when no other text reaches further, and is charged the
// bytes appended; a second append to the same text copies it (charged the whole), and every
// text keeps reading as it was made.
TEST(QelValueText, AppendingCostsTheBytesAppended) {
  WorkMeter meter;
  const WorkMeterScope metered(&meter);
  V base = S(std::string(1000, 'a'));
  QelValueData grown = base.value.extended("bc");  // copied into a buffer with room
  EXPECT_EQ(meter.text_bytes, 1002u);
  QelValueData longer = grown.extended("de");  // in place
  EXPECT_EQ(meter.text_bytes, 1004u);
  EXPECT_EQ(longer.as_string()->data(), grown.as_string()->data());
  QelValueData fork = grown.extended("xy");  // `longer` took the room: a copy
  EXPECT_EQ(meter.text_bytes, 2008u);
  EXPECT_NE(fork.as_string()->data(), grown.as_string()->data());
  QelValueData tail = longer.extended("f");  // in place again
  EXPECT_EQ(meter.text_bytes, 2009u);
  QelValueData doubled = tail.extended(*tail.as_string());  // past the room: a copy
  EXPECT_EQ(meter.text_bytes, 2009u + 2 * 1005u);
  EXPECT_EQ(*grown.as_string(), std::string(1000, 'a') + "bc");
  EXPECT_EQ(*longer.as_string(), std::string(1000, 'a') + "bcde");
  EXPECT_EQ(*fork.as_string(), std::string(1000, 'a') + "bcxy");
  EXPECT_EQ(*tail.as_string(), std::string(1000, 'a') + "bcdef");
  EXPECT_EQ(*doubled.as_string(), std::string(*tail.as_string()) + std::string(*tail.as_string()));
  EXPECT_EQ(*base.value.as_string(), std::string(1000, 'a'));
}

TEST(QelValueClone, TextsAreShared) {
  WorkMeter meter;
  const WorkMeterScope metered(&meter);
  V original = S(std::string(1 << 20, 'a'));
  std::optional<V> copy(original.clone());
  EXPECT_EQ(copy->value.as_string()->data(), original.value.as_string()->data());
  EXPECT_TRUE(original.value.is_shared());
  EXPECT_EQ(meter.values, 1u);
  EXPECT_EQ(meter.text_bytes, 0u);
  copy.reset();
  EXPECT_FALSE(original.value.is_shared());
  EXPECT_EQ(original.value.as_string()->size(), std::size_t{1} << 20);
  // Other texts are still copies, charged by their bytes.
  V blob = V::make_blob("abcd");
  V blob_copy = blob.clone();
  EXPECT_NE(blob_copy.value.as_blob(), blob.value.as_blob());
  EXPECT_EQ(meter.text_bytes, 4u);
}

// Comparing two texts of one length reads them: their bytes are charged; texts of
// different lengths differ at once.
TEST(QelValueEquality, TextComparisonsChargeTheirBytes) {
  WorkMeter meter;
  const WorkMeterScope metered(&meter);
  EXPECT_FALSE(S("abcd").compare(S("abc")));
  EXPECT_EQ(meter.text_bytes, 0u);
  EXPECT_TRUE(A_(S("abcd"), S("xy")).compare(A_(S("abcd"), S("xy"))));
  EXPECT_EQ(meter.text_bytes, 6u);
}

// A note kept with shared contents stands while they do, and goes when a holder changes them.
TEST(QelValueClone, ContentsNoteLastsUntilAChange) {
  V original = A_(I(1));
  original.value.set_contents_note(7);
  V copy = original.clone();
  EXPECT_EQ(copy.value.contents_note().note, 7u);
  copy.value.mutable_list()->push_back(I(2));
  EXPECT_EQ(copy.value.contents_note().note, 0u);
  EXPECT_EQ(original.value.contents_note().note, 7u);
  original.value.mutable_list();
  EXPECT_EQ(original.value.contents_note().note, 0u);
  EXPECT_EQ(I(1).value.contents_note().note, 0u);
}

TEST(QelValueClone, KeepsOddTags) {
  V odd(QelValueData::make_tuple(make_qel_list(I(1))), QelType::Array);
  V copy = odd.clone();
  EXPECT_EQ(copy.qel_type, QelType::Array);
  EXPECT_EQ(copy.kind(), PayloadKind::Tuple);
  EXPECT_EQ(as(QelType::Enum, I(2)).clone().qel_type, QelType::Enum);
}

TEST(QelValueClone, Slice) {
  QelList items = make_qel_list(I(1), A_(S("x")));
  QelList copy = clone_qel_value_slice(items);
  ASSERT_EQ(copy.size(), 2u);
  EXPECT_EQ(full(V::make_array(std::move(copy))), "[1, [\"x\"]]");
  EXPECT_EQ(items.size(), 2u);
}

TEST(QelValueMove, MovedFromIsNull) {
  V a = A_(I(1));
  V b = std::move(a);
  EXPECT_EQ(a.kind(), PayloadKind::Null);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(a.qel_type, QelType::Null);
  EXPECT_EQ(full(b), "[1]");
}

// Every kind moves whole into a new value and over a value of every kind, and the value moved
// from is null: numbers, bools and null are moved by their bits, the rest by their kind.
TEST(QelValueMove, EveryKindOverEveryKind) {
  const auto every_kind = [] {
    std::vector<V> values;
    values.push_back(I(-7));
    values.push_back(L(1LL << 40));
    values.push_back(F(2.5f));
    values.push_back(D(kNaN));
    values.push_back(D(-0.0));
    values.push_back(B(true));
    values.push_back(N());
    values.push_back(S("text"));
    values.push_back(A_(I(1), S("x")));
    values.push_back(T_(I(1)));
    values.push_back(Obj().add("k", I(1)).value());
    values.push_back(V::make_date(civil(2024, 3, 5)));
    values.push_back(V::make_timestamp(civil(2024, 3, 5, 7, 8, 9)));
    values.push_back(V::make_regex("r+"));
    values.push_back(V::make_blob("b"));
    values.push_back(V::make_hex("#fff"));
    values.push_back(as(QelType::Enum, I(2)));
    return values;
  };
  const std::vector<V> expected = every_kind();
  auto same = [](const V& a, const V& b) {
    return a.kind() == b.kind() && a.qel_type == b.qel_type && full(a) == full(b);
  };
  auto moved_from = [](const V& v) { return v.kind() == PayloadKind::Null && v.qel_type == QelType::Null; };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    std::vector<V> sources = every_kind();
    V made(std::move(sources[i]));
    EXPECT_TRUE(same(made, expected[i])) << full(expected[i]);
    EXPECT_TRUE(moved_from(sources[i])) << full(expected[i]);  // NOLINT(bugprone-use-after-move)
    for (std::size_t j = 0; j < expected.size(); ++j) {
      std::vector<V> from = every_kind();
      std::vector<V> over = every_kind();
      over[j] = std::move(from[i]);
      EXPECT_TRUE(same(over[j], expected[i])) << full(expected[i]) << " over " << full(expected[j]);
      EXPECT_TRUE(moved_from(from[i])) << full(expected[i]);  // NOLINT(bugprone-use-after-move)
    }
  }
}

// A value can take the place of its own container (v = v[0]); the child must be moved out
// before the parent is released.
TEST(QelValueMove, ReplaceByOwnChild) {
  V v = A_(Obj().add("k", A_(S("deep"))).value(), I(2));
  v = std::move(v.value.mutable_list()->at(0));
  EXPECT_EQ(full(v), "{k: [\"deep\"]}");
  v = std::move(*v.value.mutable_object()->find("k"));
  EXPECT_EQ(v.qel_type, QelType::Array);
  EXPECT_EQ(full(v), "[\"deep\"]");
}

// Insertion order is kept; a replaced value keeps its key's place; removal keeps the rest.
TEST(ObjectMapTest, InsertReplaceErase) {
  ObjectMap m;
  EXPECT_FALSE(m.insert("b", I(1)).has_value());
  EXPECT_FALSE(m.insert("a", I(2)).has_value());
  EXPECT_FALSE(m.insert("c", I(3)).has_value());
  std::optional<V> old = m.insert("b", S("new"));
  ASSERT_TRUE(old.has_value());
  EXPECT_EQ(full(*old), "1");
  ASSERT_NE(m.find("a"), nullptr);
  EXPECT_EQ(full(*m.find("a")), "2");
  EXPECT_EQ(m.find("zz"), nullptr);
  EXPECT_TRUE(m.contains("c"));

  ObjectMap copy = m.clone();
  EXPECT_EQ(full(V::make_object(std::move(m))), "{b: \"new\", a: 2, c: 3}");

  std::optional<V> erased = copy.erase("b");
  ASSERT_TRUE(erased.has_value());
  EXPECT_EQ(full(*erased), "\"new\"");
  EXPECT_FALSE(copy.erase("b").has_value());
  EXPECT_EQ(copy.size(), 2u);
  std::string keys;
  for (const auto& [key, value] : copy) keys += key;
  EXPECT_EQ(keys, "ac");
}

// ---------------------------------------------------------------------------------------
// Arithmetic

struct OpCase {
  V left;
  char op;
  V right;
  std::string expected;
};

Result<V> apply(const OpCase& c) {
  switch (c.op) {
    case '+': return c.left.add(c.right);
    case '-': return c.left.subtract(c.right);
    case '*': return c.left.multiply(c.right);
    default: return c.left.divide(c.right);
  }
}

std::vector<OpCase> op_cases() {
  std::vector<OpCase> c;
  // Integers wrap at their own width.
  c.push_back({I(INT32_MAX), '+', I(1), "Int -2147483648"});
  c.push_back({I(INT32_MIN), '-', I(1), "Int 2147483647"});
  c.push_back({I(65536), '*', I(65536), "Int 0"});
  c.push_back({L(INT64_MAX), '+', I(1), "Long -9223372036854775808L"});
  c.push_back({L(INT64_MIN), '*', I(-1), "Long -9223372036854775808L"});
  // Promotion goes by tag: Double, then Float, then Long, then Int.
  c.push_back({L(5), '+', I(2), "Long 7L"});
  c.push_back({I(6), '*', L(7), "Long 42L"});
  c.push_back({I(1), '+', F(0.5f), "Float 1.5"});
  c.push_back({L(1), '+', F(0.5f), "Float 1.5"});
  c.push_back({F(0.5f), '+', D(0.25), "Double 0.75"});
  c.push_back({I(10), '-', D(0.5), "Double 9.5"});
  c.push_back({F(16777216.0f), '+', I(1), "Float 16777216"});  // computed at float width
  c.push_back({D(1e308), '*', D(10), "Double inf"});
  // The payload decides how an operand is read, not its tag.
  c.push_back({as(QelType::Int, S("41")), '+', I(1), "Int 42"});
  c.push_back({as(QelType::Float, S("0.1")), '+', F(0), "Float 0.1"});
  c.push_back({as(QelType::Float, S("1e50")), '+', F(0), "Float inf"});
  c.push_back({as(QelType::Float, D(1e300)), '+', F(0), "Float inf"});
  c.push_back({as(QelType::Int, B(true)), '+', I(1), "Int 2"});
  c.push_back({as(QelType::Double, B(true)), '+', D(1), "Double 1"});
  c.push_back({as(QelType::Long, D(kNaN)), '+', L(1), "Long 1L"});
  // A Bool is not a number by its tag.
  c.push_back({I(1), '+', B(true), "error: Cannot add Int and Bool"});
  c.push_back({B(true), '+', I(1), "error: Cannot add Bool and Int"});
  // A String on either side joins the short texts.
  c.push_back({S("x"), '+', N(), "String \"xnull\""});
  c.push_back({D(2.0), '+', S(""), "String \"2\""});
  c.push_back({D(1.5), '+', S("x"), "String \"1.5x\""});
  c.push_back({S("n="), '+', A_(I(1)), "String \"n=[...]\""});
  c.push_back({L(5), '+', S("a"), "String \"5a\""});
  c.push_back({S("a"), '+', S("b"), "String \"ab\""});
  // Two Arrays join; any Tuple among them fails.
  c.push_back({A_(I(1)), '+', A_(I(2), I(3)), "Array [1, 2, 3]"});
  c.push_back({A_(), '+', A_(), "Array []"});
  c.push_back({A_(I(1)), '+', T_(I(2)), "error: Cannot add Array and Tuple"});
  c.push_back({T_(I(1)), '+', T_(I(2)), "error: Cannot add Tuple and Tuple"});
  c.push_back({as(QelType::Array, T_(I(1))), '+', A_(I(2)),
               "Array [1, 2]"});
  c.push_back({as(QelType::Array, I(1)), '+', A_(I(2)),
               "error: Cannot convert Array to array"});
  c.push_back({A_(), '+', as(QelType::Array, N()),
               "error: Cannot convert Array to array"});
  c.push_back({Obj().value(), '+', Obj().value(), "error: Cannot add Object and Object"});
  // Subtraction names the right operand first.
  c.push_back({S("a"), '-', I(1), "error: Cannot subtract Int from String"});
  c.push_back({I(1), '-', S("a"), "error: Cannot subtract String from Int"});
  c.push_back({N(), '*', I(1), "error: Cannot multiply Null and Int"});
  c.push_back({S("a"), '*', I(2), "error: Cannot multiply String and Int"});
  // Division always gives a Double.
  c.push_back({I(7), '/', I(2), "Double 3.5"});
  c.push_back({I(0), '/', I(5), "Double 0"});
  c.push_back({L(1), '/', F(4), "Double 0.25"});
  c.push_back({I(1), '/', D(kNaN), "Double NaN"});
  c.push_back({I(7), '/', I(0), "error: Division by zero"});
  c.push_back({D(1.0), '/', D(-0.0), "error: Division by zero"});
  c.push_back({S("4"), '/', I(2), "error: Cannot divide String by Int"});
  c.push_back({I(4), '/', B(true), "error: Cannot divide Int by Bool"});
  // The divisor must be a number in its own payload.
  c.push_back({I(8), '/', as(QelType::Int, S("4")), "Double 2"});
  c.push_back({I(8), '/', as(QelType::Int, S("x")), "error: Division by zero"});
  c.push_back({I(8), '/', as(QelType::Int, B(true)), "error: Division by zero"});
  c.push_back({as(QelType::Int, B(true)), '/', I(2), "Double 0"});
  return c;
}

TEST(QelValueArithmetic, Operations) {
  for (const auto& c : op_cases()) {
    std::string name = full(c.left) + " " + c.op + " " + full(c.right);
    EXPECT_EQ(outcome(apply(c)), c.expected) << name;
  }
}

// Narrowing a Double payload to a Float result rounds like IEEE: past the largest float by
// half a step or more is an infinity, less than that is the largest float.
TEST(QelValueArithmetic, NarrowingToFloatAtTheTop) {
  const float kMax = std::numeric_limits<float>::max();
  auto narrowed = [](double d) {
    Result<V> r = as(QelType::Float, D(d)).add(F(0));
    return *r.value().value.as_float();
  };
  EXPECT_EQ(narrowed(3.4028235e38), kMax);
  EXPECT_EQ(narrowed(3.40282356e38), kMax);
  EXPECT_EQ(narrowed(3.40282357e38), std::numeric_limits<float>::infinity());
  EXPECT_EQ(narrowed(-1e300), -std::numeric_limits<float>::infinity());
  EXPECT_EQ(narrowed(1e-50), 0.0f);
}

// Operands are read, never changed: a joined array holds copies.
TEST(QelValueArithmetic, OperandsUnchanged) {
  V left = A_(I(1), A_(S("x")));
  V right = A_(I(2));
  Result<V> sum = left.add(right);
  ASSERT_TRUE(sum.ok());
  EXPECT_EQ(full(left), "[1, [\"x\"]]");
  EXPECT_EQ(full(right), "[2]");
  sum.value().value.mutable_list()->at(1).value.mutable_list()->clear();
  EXPECT_EQ(full(left), "[1, [\"x\"]]");
}

// ---------------------------------------------------------------------------------------
// Conversions

struct ConversionCase {
  const char* name;
  V value;
  std::int32_t i32;
  std::int64_t i64;
  std::string f64;  // as its plain number text
};

std::vector<ConversionCase> conversion_cases() {
  std::vector<ConversionCase> c;
  c.push_back({"int", I(-7), -7, -7, "-7"});
  c.push_back({"long keeps low 32 bits", L(4294967297), 1, 4294967297, "4294967297"});
  c.push_back({"long wraps negative", L(2147483648), INT32_MIN, 2147483648, "2147483648"});
  // Floats truncate toward zero and saturate; NaN gives 0.
  c.push_back({"double truncates", D(-2.9), -2, -2, "-2.9"});
  c.push_back({"float truncates", F(3.9f), 3, 3, "3.9000000953674316"});
  c.push_back({"double saturates at 32 bits", D(1e12), INT32_MAX, 1000000000000, "1000000000000"});
  c.push_back({"double saturates low", D(-0x1p80), INT32_MIN, INT64_MIN,
               "-1208925819614629200000000"});
  c.push_back({"2^63 saturates", D(9223372036854775808.0), INT32_MAX, INT64_MAX,
               "9223372036854776000"});
  c.push_back({"infinity saturates", F(std::numeric_limits<float>::infinity()), INT32_MAX,
               INT64_MAX, "inf"});
  c.push_back({"nan", D(kNaN), 0, 0, "NaN"});
  // Bool is 1 or 0 as an integer but 0 as a float.
  c.push_back({"bool", B(true), 1, 1, "0"});
  c.push_back({"null", N(), 0, 0, "0"});
  c.push_back({"array", A_(I(5)), 0, 0, "0"});
  c.push_back({"date", V::make_date(civil(2024, 1, 1)), 0, 0, "0"});
  // A string must be a number text in full: no white space.
  c.push_back({"leading space", S(" 42"), 0, 0, "0"});
  c.push_back({"trailing space", S("42 "), 0, 0, "0"});
  c.push_back({"plus sign", S("+42"), 42, 42, "42"});
  c.push_back({"minus sign", S("-42"), -42, -42, "-42"});
  c.push_back({"empty", S(""), 0, 0, "0"});
  c.push_back({"lone sign", S("+"), 0, 0, "0"});
  c.push_back({"two signs", S("+-5"), 0, 0, "0"});
  c.push_back({"leading zeros", S("007"), 7, 7, "7"});
  c.push_back({"fraction is not an integer", S("4.5"), 0, 0, "4.5"});
  c.push_back({"exponent is not an integer", S("1e3"), 0, 0, "1000"});
  c.push_back({"over 32 bits", S("2147483648"), 0, 2147483648, "2147483648"});
  c.push_back({"32-bit minimum", S("-2147483648"), INT32_MIN, -2147483648, "-2147483648"});
  c.push_back({"over 64 bits", S("9223372036854775808"), 0, 0, "9223372036854776000"});
  c.push_back({"64-bit minimum", S("-9223372036854775808"), 0, INT64_MIN, "-9223372036854776000"});
  // Float texts: digits on at least one side of the point, optional exponent, or the words.
  c.push_back({"point after digits", S("1."), 0, 0, "1"});
  c.push_back({"point before digits", S(".5"), 0, 0, "0.5"});
  c.push_back({"lone point", S("."), 0, 0, "0"});
  c.push_back({"signed point", S("-.5e1"), 0, 0, "-5"});
  c.push_back({"point then exponent", S("1.e2"), 0, 0, "100"});
  c.push_back({"exponent sign", S("25E-1"), 0, 0, "2.5"});
  c.push_back({"exponent without digits", S("1e"), 0, 0, "0"});
  c.push_back({"exponent sign without digits", S("1e+"), 0, 0, "0"});
  c.push_back({"exponent alone", S("e5"), 0, 0, "0"});
  c.push_back({"hex float", S("0x1p3"), 0, 0, "0"});
  c.push_back({"separator", S("1_000"), 0, 0, "0"});
  c.push_back({"inf", S("INF"), 0, 0, "inf"});
  c.push_back({"infinity", S("-Infinity"), 0, 0, "-inf"});
  c.push_back({"nan word", S("nAn"), 0, 0, "NaN"});
  c.push_back({"nan payload", S("nan(1)"), 0, 0, "0"});
  c.push_back({"partial word", S("infinit"), 0, 0, "0"});
  c.push_back({"overflow rounds to infinity", S("1e400"), 0, 0, "inf"});
  c.push_back({"negative overflow", S("-123.4e99999999999999999999"), 0, 0, "-inf"});
  c.push_back({"underflow rounds to zero", S("1e-400"), 0, 0, "0"});
  c.push_back({"underflow despite many digits", S("0.000123e-400"), 0, 0, "0"});
  c.push_back({"negative underflow", S("-1e-400"), 0, 0, "-0"});
  c.push_back({"zero with huge exponent", S("0e99999"), 0, 0, "0"});
  return c;
}

TEST(QelValueConversion, ToNumbers) {
  for (const auto& c : conversion_cases()) {
    EXPECT_EQ(c.value.to_i32(), c.i32) << c.name;
    EXPECT_EQ(c.value.to_i64(), c.i64) << c.name;
    EXPECT_EQ(plain_number(c.value.to_f64()), c.f64) << c.name;
  }
}

// ---------------------------------------------------------------------------------------
// Depth: the interpreter can nest values arbitrarily deep, so nothing may recurse per level.

// Deep enough that one stack frame per level would overflow a default 8 MB stack.
constexpr int kDeep = 1'000'000;

V nested_arrays(int depth, V leaf) {
  V v = std::move(leaf);
  for (int i = 0; i < depth; ++i) v = V::make_array(make_qel_list(std::move(v)));
  return v;
}

V nested_objects(int depth, V leaf) {
  V v = std::move(leaf);
  for (int i = 0; i < depth; ++i) {
    ObjectMap m;
    m.insert("k", std::move(v));
    v = V::make_object(std::move(m));
  }
  return v;
}

// The innermost value, found by walking down the first item or entry of every level (each
// level made the value's own on the way, as a change needs).
V& innermost(V& v) {
  V* p = &v;
  while (true) {
    if (QelList* list = p->value.mutable_list()) {
      p = &list->front();
    } else if (ObjectMap* map = p->value.mutable_object()) {
      p = map->find("k");
    } else {
      return *p;
    }
  }
}

TEST(QelValueDeep, NestedArrays) {
  V v = nested_arrays(kDeep, I(1));
  V copy = v.clone();
  EXPECT_TRUE(v.strict_equals(copy));
  EXPECT_TRUE(v.compare(copy));
  innermost(copy) = I(2);  // now they differ only at the bottom
  EXPECT_FALSE(v.strict_equals(copy));
  EXPECT_EQ(full(innermost(v)), "1");

  std::string text;
  v.fmt(text);
  EXPECT_EQ(text.size(), 2u * kDeep + 1);
  EXPECT_EQ(text.substr(kDeep - 2, 5), "[[1]]");

  std::string dbg;
  v.fmt_debug(dbg);
  EXPECT_TRUE(dbg.starts_with("QelValue { value: Array([QelValue { value: Array(["));
  EXPECT_NE(dbg.find("Int(1), qel_type: Int }]), qel_type: Array }"), std::string::npos);
  EXPECT_EQ(v.to_display_string(), "[...]");
  copy = N();  // released by assignment; `v` by its destructor
}

TEST(QelValueDeep, NestedObjects) {
  V v = nested_objects(kDeep, S("leaf"));
  V copy = v.clone();
  EXPECT_TRUE(copy.strict_equals(v));
  innermost(copy) = S("leaf2");
  EXPECT_FALSE(v.strict_equals(copy));

  std::string text;
  v.fmt(text);
  EXPECT_EQ(text.size(), 5u * kDeep + 6);
  EXPECT_EQ(text.substr(4u * kDeep - 4, 12), "{k: \"leaf\"}}");
  std::string dbg;
  copy.fmt_debug(dbg);
  EXPECT_NE(dbg.find("String(\"leaf2\")"), std::string::npos);
}

// Deep values also go away safely inside lists and maps, and through their map alone.
TEST(QelValueDeep, ReleasedFromContainers) {
  {
    QelList list;
    list.push_back(nested_arrays(kDeep, N()));
    QelList copy = clone_qel_value_slice(list);
    EXPECT_EQ(copy.size(), 1u);
  }
  {
    ObjectMap map;
    map.insert("k", nested_arrays(kDeep, N()));
    ObjectMap copy = map.clone();
    EXPECT_EQ(copy.size(), 1u);
  }
  // Mixed nesting: arrays of objects of tuples.
  V mixed = I(0);
  for (int i = 0; i < kDeep / 3; ++i) {
    mixed = T_(std::move(mixed));
    mixed = Obj().add("x", std::move(mixed)).value();
    mixed = A_(std::move(mixed), I(i));
  }
  V copy = mixed.clone();
  EXPECT_TRUE(copy.compare(mixed));
}

}  // namespace
}  // namespace zelk
