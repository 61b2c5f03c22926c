// The Qel static object, through the static dispatch: the value text, Format and Join,
// the log methods (read back through the process-wide manager's sink) and Print (read
// back through the print sink and from standard output).
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Builtins/Resolver/argument_checks.h"
#include "Builtins/Static/print_output.h"
#include "Builtins/Static/qel_object.h"
#include "ErrorManager/error_manager.h"
#include "builtin_test_support.h"

namespace zelk {
namespace {

using namespace testing_support;

// Collects the process-wide log as "[Level] message" lines while it lives; with
// `debug` the manager writes Debug lines too. Restores the default settings afterwards.
struct ProcessLog {
  // Shared with the sink's lambda, which holds its own copy of the pointer, so the vector stays
  // valid however long the manager keeps that sink.
  std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
  explicit ProcessLog(bool debug = false) {
    auto sink = lines;
    ERROR_MANAGER()->set_log_sink([sink](std::string_view line) {
      // Drops whatever comes before the level: a line shaped `[x] [Info] msg` matches at the first
      // `] [`, and skipping two characters leaves `[Info] msg`. Taking the first match matters for
      // texts such as `[Debug] [TRACE] step`, which hold the same three characters again. A line
      // without a match is kept whole.
      auto level = line.find("] [");
      std::string tail(level == std::string::npos ? line : line.substr(level + 2));
      // Cuts from the last escape character onward, so a colour reset at the end of the line does
      // not reach the comparison. This has to come before the newline trimming, since a newline
      // may stand in front of that reset.
      if (auto esc = tail.rfind('\x1b'); esc != std::string::npos) tail.erase(esc);
      while (!tail.empty() && tail.back() == '\n') tail.pop_back();
      sink->push_back(tail);
    });
    // Only a debug log touches the settings here; otherwise the manager is expected to be at its
    // defaults already, which the destructor of each earlier ProcessLog sees to.
    if (debug) {
      ErrorManagerSettings settings = ErrorManagerSettings::default_settings();
      settings.debug_mode = DebugMode::Regular;
      ERROR_MANAGER()->configure(settings);
    }
  }
  ~ProcessLog() {
    ERROR_MANAGER()->configure(ErrorManagerSettings::default_settings());
    // A silent sink goes in, not the one that was set before, so later tests in this process log
    // nothing until they set a sink of their own.
    ERROR_MANAGER()->set_log_sink([](std::string_view) {});
  }
};

// An Array of the Ints 1 to `count`; a count of 0 gives an empty Array. Callers pick 10, 11 and 12
// to stand at and just past the ten-item display limit.
QelValue numbers(int count) {
  QelList items;
  for (int i = 1; i <= count; ++i) items.push_back(I(i));
  return QelValue::make_array(std::move(items));
}

TEST(QelValueText, ByTypeTag) {
  const double inf = std::numeric_limits<double>::infinity();
  ObjectMap eleven;
  // Keys k0 to k10 make eleven entries, one past the limit, so the expected text ends at k9 with
  // `1 more`.
  for (int i = 0; i < 11; ++i) (void)eleven.insert(fmt::format("k{}", i), I(i));
  struct Case {
    const char* label;
    QelValue value;
    const char* expected;
  };
  // Several rows pair a type tag with a payload of another kind, to pin which of the two decides
  // the text. The Timestamp rows fix two conversions: 12,345,678 nanoseconds are cut to `.012`,
  // and 07:08:09 at +01:00 is shown as 06:08:09 in UTC.
  const Case cases[] = {
      {"Int", I(-42), "-42"},
      {"Long", L(5'000'000'000), "5000000000"},
      {"Float integral", F(2.0f), "2"},
      {"Float shortest", F(0.1f), "0.1"},
      {"Double without exponent", D(1e21), "1000000000000000000000"},
      {"Double small", D(1e-7), "0.0000001"},
      {"Double infinity", D(-inf), "-inf"},
      {"Bool", B(false), "false"},
      {"Null", N(), "null"},
      {"String as is", S("a \"b\""), "a \"b\""},
      {"empty Array", A(), "[]"},
      {"ten items in full", numbers(10), "[1, 2, 3, 4, 5, 6, 7, 8, 9, 10]"},
      {"eleven items", numbers(11), "[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, ... (1 more)]"},
      {"twelve items", numbers(12), "[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, ... (2 more)]"},
      {"nested", A(A(I(1), S("x")), T(), O()), "[[1, x], t:(), {}]"},
      {"Tuple has no limit", QelValue::make_tuple(clone_qel_value_slice(*numbers(12).value.as_list())),
       "t:(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12)"},
      {"Object", O("a", I(1), "b", A(B(true))), "{ a: 1, b: [true] }"},
      {"Object of eleven",
       QelValue::make_object(std::move(eleven)),
       "{ k0: 0, k1: 1, k2: 2, k3: 3, k4: 4, k5: 5, k6: 6, k7: 7, k8: 8, k9: 9, ... (1 more) }"},
      {"Blob counts its text", QelValue::make_blob("AAEC"), "b:(<4 bytes>)"},
      {"Blob tag on a String", QelValue(QelValueData::make_string("x"), QelType::Blob), "b:(<invalid>)"},
      {"Regex", QelValue::make_regex("a+"), "r:(a+)"},
      {"Date", QelValue::make_date(*QelDateTime::from_civil(2024, 3, 5)), "2024-03-05"},
      {"Timestamp", TS(2024, 3, 5, 7, 8, 9, 12'345'678), "2024-03-05T07:08:09.012Z"},
      {"Timestamp from a text with an offset",
       QelValue(QelValueData::make_string("2024-03-05 07:08:09 +01:00"), QelType::Timestamp),
       "2024-03-05T06:08:09.000Z"},
      // A date-time that does not read is shown as such, never as the current time.
      {"Date tag on a text that is no date",
       QelValue(QelValueData::make_string("soon"), QelType::Date), "<invalid date>"},
      {"Timestamp tag on a number", QelValue(QelValueData::make_int(3), QelType::Timestamp),
       "<invalid date>"},
      {"Int tag on a number text", QelValue(QelValueData::make_string("17"), QelType::Int), "17"},
      {"Array tag on a String payload", QelValue(QelValueData::make_string("s"), QelType::Array), "s"},
  };
  for (const Case& c : cases) {
    // Joining a single value uses no separator, so the result is exactly that value's text, seen
    // through the same dispatch that scripts use.
    EXPECT_EQ(text_of(call_static("Qel", "Join", S(""), c.value.clone())), c.expected) << c.label;
  }
}

TEST(QelValueText, DeepNestingNeedsNoStack) {
  QelValue deep = A();
  // Each round moves the previous array into a new one, so building takes no deep copies. With the
  // innermost empty array there are 100,001 levels, and each adds one `[` and one `]`, hence
  // 200,002 characters.
  for (int i = 0; i < 100'000; ++i) deep = A(std::move(deep));
  std::string text = qel_value_to_text(deep);
  EXPECT_EQ(text.size(), 2u * 100'001u);
  EXPECT_EQ(text.substr(0, 3), "[[[");
}

TEST(QelObject, FormatAndJoin) {
  // The calls run while this table is built; each row then holds a finished outcome beside its
  // description, either `Type: text` or `error: message`.
  const OutcomeCase cases[] = {
      {"one value", call_static("Qel", "Format", S("Value: {0}"), I(42)), R"(String: "Value: 42")"},
      {"repeat and unmatched", call_static("Qel", "Format", S("{0}{0}-{1}"), S("a")),
       R"(String: "aa-{1}")"},
      {"template alone", call_static("Qel", "Format", S("x {0}")), R"(String: "x {0}")"},
      // One left-to-right pass: a value that holds a placeholder is not expanded again.
      {"replacements are not rescanned", call_static("Qel", "Format", S("{0} {1}"), S("{1}"), S("b")),
       R"(String: "{1} b")"},
      {"leading zero is no placeholder", call_static("Qel", "Format", S("{01}|{1}"), S("a"), S("b")),
       R"(String: "{01}|b")"},
      {"braces around a placeholder", call_static("Qel", "Format", S("{{0}}{}{x}"), I(7)),
       R"(String: "{7}{}{x}")"},
      {"huge index", call_static("Qel", "Format", S("{99999999999999999999}"), I(7)),
       R"(String: "{99999999999999999999}")"},
      {"template is display text", call_static("Qel", "Format", D(2.5)), R"(String: "2.5")"},
      {"values are value texts", call_static("Qel", "Format", S("{0} {1}"), F(2.0f), numbers(11)),
       R"(String: "2 [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, ... (1 more)]")"},
      {"no template", call_static("Qel", "Format"),
       "error: Error calling Qel.Format: Invalid arguments for method Format"},
      {"join", call_static("Qel", "Join", S(", "), I(1), I(2), I(3)), R"(String: "1, 2, 3")"},
      {"join without values", call_static("Qel", "Join", S("-")), R"(String: "")"},
      {"an array is one value", call_static("Qel", "Join", S(""), A(I(1), I(2))),
       R"(String: "[1, 2]")"},
      {"no separator", call_static("Qel", "Join"),
       "error: Error calling Qel.Join: Invalid arguments for method Join"},
  };
  check_outcomes(cases);
}

// Results larger than the shared bound fail instead of exhausting memory.
TEST(QelObject, ResultSizeBound) {
  // Two copies come to the limit plus 2 when the limit is even, so a single repeat is enough to
  // cross it.
  std::string big(MAX_BUILT_RESULT_SIZE / 2 + 1, 'x');
  // The doubled braces survive this first formatting as a plain `{}`, which the checks below fill
  // with the method name. That second template is only known at run time, hence `fmt::runtime`.
  const std::string expected =
      fmt::format("error: Error calling Qel.{{}}: Result too large (limit {})", MAX_BUILT_RESULT_SIZE);
  EXPECT_EQ(describe(call_static("Qel", "Format", S("{0}{0}"), S(big))),
            fmt::format(fmt::runtime(expected), "Format"));
  EXPECT_EQ(describe(call_static("Qel", "Join", S(""), S(big), S(big))),
            fmt::format(fmt::runtime(expected), "Join"));
  // Half plus 1 and half minus 1 add up to exactly the limit, which must still be accepted. The
  // sum relies on the limit being even.
  auto just_fits = call_static("Qel", "Join", S(""), S(big), S(std::string(MAX_BUILT_RESULT_SIZE / 2 - 1, 'y')));
  ASSERT_TRUE(just_fits);
  EXPECT_EQ(just_fits->value.as_string()->size(), MAX_BUILT_RESULT_SIZE);
}

TEST(QelObject, LogLevels) {
  {
    // Each ProcessLog gets its own block because the destructor resets the shared settings and
    // sink; the first must be gone before the second sets up debug output.
    ProcessLog log;
    for (const char* method : {"Log", "LogInfo", "LogWarning", "LogError"}) {
      EXPECT_EQ(describe(call_static("Qel", method, A(I(1)))), "Null: null") << method;
    }
    // Debug lines are dropped at the default level; the calls still succeed.
    EXPECT_EQ(describe(call_static("Qel", "LogDebug", S("d"))), "Null: null");
    EXPECT_EQ(describe(call_static("Qel", "LogVerbose", S("v"))), "Null: null");
    EXPECT_EQ(describe(call_static("Qel", "Trace", S("t"), S(""))), "Null: null");
    // Exact equality also proves that the three debug-level calls above added no line.
    EXPECT_EQ(*log.lines, (std::vector<std::string>{"[Info] [1]", "[Info] [1]", "[Warning] [1]",
                                                    "[Error] [1]"}));
  }
  {
    ProcessLog log(/*debug=*/true);
    (void)call_static("Qel", "LogDebug", S("d"));
    (void)call_static("Qel", "LogVerbose", S("v"));
    (void)call_static("Qel", "Trace", S("step"), S(""));
    (void)call_static("Qel", "Trace", S("step"), I(3));
    // The second Trace argument becomes part of the tag: an empty text leaves `[TRACE]`, while 3
    // gives `[TRACE:3]`.
    EXPECT_EQ(*log.lines, (std::vector<std::string>{"[Debug] d", "[Debug] [VERBOSE] v",
                                                    "[Debug] [TRACE] step", "[Debug] [TRACE:3] step"}));
  }
  // An empty second argument is accepted, but leaving it out is an argument error.
  EXPECT_EQ(describe(call_static("Qel", "Trace", S("step"))),
            "error: Error calling Qel.Trace: Invalid arguments for method Trace");
}

TEST(QelObject, Assert) {
  ProcessLog log;
  EXPECT_EQ(describe(call_static("Qel", "Assert", I(1), S("fine"))), "Null: null");
  EXPECT_TRUE(log.lines->empty());
  EXPECT_EQ(describe(call_static("Qel", "Assert", I(0), S("boom"))),
            "error: Error calling Qel.Assert: Assertion failed: boom");
  // A failed assertion is reported twice, as the call's error and as one Error line with the same
  // message.
  EXPECT_EQ(*log.lines, std::vector<std::string>{"[Error] Assertion failed: boom"});

  // The payload decides: empty texts and arrays, zero, false and null fail; a tuple, an
  // object and a date always pass.
  struct Case {
    const char* label;
    QelValue condition;
    bool passes;
  };
  // Near misses sit side by side: 0.0 fails but NaN passes, an empty array fails but `[0]` passes
  // because only its length counts, and the 1970 epoch passes although its time value is zero.
  const Case cases[] = {
      {"empty array", A(), false},   {"empty string", S(""), false}, {"0.0", D(0.0), false},
      {"false", B(false), false},    {"null", N(), false},           {"empty tuple", T(), true},
      {"empty object", O(), true},   {"date", TS(1970, 1, 1), true}, {"NaN", D(std::nan("")), true},
      {"array", A(I(0)), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call_static("Qel", "Assert", c.condition.clone(), S("m")).ok(), c.passes) << c.label;
  }
}

TEST(QelObject, PrintGoesThroughTheSink) {
  auto printed = std::make_shared<std::string>();
  set_print_sink([printed](std::string_view text) { *printed += text; });
  EXPECT_EQ(describe(call_static("Qel", "Print", S("a"))), "Null: null");
  EXPECT_EQ(describe(call_static("Qel", "PrintLine", A(I(1), I(2)))), "Null: null");
  // Clearing the sink sends output back to standard output; without this the capture below would
  // stay empty and `printed` would grow.
  set_print_sink(nullptr);
  // Print and PrintLine both end their text with a newline.
  EXPECT_EQ(*printed, "a\n[1, 2]\n");

  // Without a sink the text goes to standard output.
  ::testing::internal::CaptureStdout();
  (void)call_static("Qel", "Print", S("plain"));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "plain\n");
  EXPECT_EQ(*printed, "a\n[1, 2]\n");
}

TEST(QelObject, Registered) {
  auto format = StaticObjectRegistry::get_method_info("Qel", "Format");
  ASSERT_TRUE(format);
  // The count is open-ended, so `min_args` is what rejects a call without a template.
  EXPECT_EQ(format->param_count, VARIADIC_PARAM_COUNT);
  EXPECT_EQ(format->min_args, 1);
  // Declared Void, although a call through the dispatch yields a Null value, as the print test
  // shows.
  EXPECT_EQ(StaticObjectRegistry::get_method_info("Qel", "Print")->return_type, QelType::Void);
  // Format, Join, Assert, Print, PrintLine, Trace and the six Log methods. Adding or removing a
  // method means changing this number.
  EXPECT_EQ(StaticObjectRegistry::get_object("Qel")->method_count(), 12u);
}

}  // namespace
}  // namespace zelk
