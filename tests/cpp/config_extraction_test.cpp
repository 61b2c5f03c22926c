// CONFIG extraction: the split of the token list, the reading and validation of the
// entries, and the settings derived from them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Compiler/Core/Config/config_schema.h"
#include "Compiler/VersionControl/version_manager.h"
#include "parser_test_support.h"

namespace zelk {
namespace {

using testing_support::QuietManager;

// Joins the lexemes with single spaces, so one string compare checks both the content and the
// order of a token run. A string token shows its text without quotes: `"1.0.0"` in the source
// appears as `1.0.0` in the expected values.
std::string lexemes(const std::vector<Token>& tokens) {
  std::string out;
  for (const auto& t : tokens) {
    if (!out.empty()) out += ' ';
    out += t.token_type.lexeme();
  }
  return out;
}

// Everything one run of extract() leaves behind, kept together so a test can look at any step. The
// manager sits in the same object as the results, so records and log lines can still be read after
// the lexer and the extractor are gone.
struct Extracted {
  QuietManager quiet;
  TokenizeResult lexed;
  SplitTokens split;
  ConfigExtraction config;
  std::string warnings_block;  // what went to standard error
  bool debug = false;
  bool verbose = false;
};

// Runs the same steps for each test: lex the source, split the tokens, then extract from the
// CONFIG part only. Lexer and extractor share one manager, so its records cover both. The result
// lives on the heap, and pointers from find() into it stay valid as long as the caller holds the
// returned owner; keep it in a named variable when such a pointer is used later.
std::unique_ptr<Extracted> extract(std::string_view source) {
  auto e = std::make_unique<Extracted>();
  Lexer lexer(source, ErrorManagerSettings::default_settings(), e->quiet.manager);
  e->lexed = std::move(lexer).tokenize();
  e->split = split_config_tokens(e->lexed.tokens);
  ConfigExtractor extractor(e->quiet.manager);
  // The capture surrounds the extraction alone, so warnings_block holds nothing the lexer may have
  // printed. GoogleTest allows one stderr capture at a time, so this start must be paired with the
  // GetCapturedStderr call below before extract() runs again.
  testing::internal::CaptureStderr();
  e->config = extractor.extract_from_tokens(e->split.config);
  e->warnings_block = testing::internal::GetCapturedStderr();
  // Both flags are members of the local extractor and have to be copied out before it is destroyed
  // on return.
  e->debug = extractor.debug;
  e->verbose = extractor.verbose;
  return e;
}

/// "key=value@line:col" of every entry but "created", in entry order.
std::string entries(const ConfigSection& config) {
  std::string out;
  for (const auto& e : config.entries) {
    // "created" has a default of its own whose text is not fixed here, so tests that care about it
    // look it up with find() instead.
    if (e.key == "created") continue;
    if (!out.empty()) out += ' ';
    // The position tells where an entry came from: defaults print as 0:0, while an entry from the
    // source prints the place of its key, such as 1:9 for the first key after `@CONFIG(`.
    out += fmt::format("{}={}@{}:{}", e.key, e.value.to_string(), e.position.line, e.position.column);
  }
  return out;
}

// Returns a pointer into config.entries, or null when no entry has the key. The compare is exact,
// so pass the key in lower case, the form in which extraction stores it.
const ConfigEntry* find(const ConfigSection& config, std::string_view key) {
  for (const auto& e : config.entries)
    if (e.key == key) return &e;
  return nullptr;
}

// The CONFIG run is cut out whole; an unclosed one ends before the next section keyword.
TEST(SplitConfigTokens, CutsTheConfigRun) {
  struct Case {
    std::string_view source, config, other;
  };
  // The nested case `(x -> (1))` shows that the inner closing parenthesis does not end the run.
  // When CONFIG stands between two sections, the tokens on both sides are joined in source order.
  // The EOF token goes to the other list even when the CONFIG run reaches the end of the source.
  const Case cases[] = {
      {"@DATA(a = 1)", "", "SectionData(@DATA) ( a = 1 ) EOF"},
      {"@CONFIG(version -> \"1.0.0\") @DATA(a = 1)", "SectionConfig(@CONFIG) ( version -> 1.0.0 )",
       "SectionData(@DATA) ( a = 1 ) EOF"},
      {"@DATA(a = 1) @CONFIG(x -> (1)) @ENUMS(E {A})", "SectionConfig(@CONFIG) ( x -> ( 1 ) )",
       "SectionData(@DATA) ( a = 1 ) SectionEnums(@ENUMS) ( E { A } ) EOF"},
      {"@CONFIG(version -> \"1.0.0\" @DATA(a = 1)", "SectionConfig(@CONFIG) ( version -> 1.0.0",
       "SectionData(@DATA) ( a = 1 ) EOF"},
      {"@CONFIG version -> 1 @DATA(a = 1)", "SectionConfig(@CONFIG) version -> 1", "SectionData(@DATA) ( a = 1 ) EOF"},
      {"@CONFIG(version -> 1", "SectionConfig(@CONFIG) ( version -> 1", "EOF"},
  };
  for (const auto& c : cases) {
    auto e = extract(c.source);
    SCOPED_TRACE(c.source);
    EXPECT_EQ(lexemes(e->split.config), c.config);
    EXPECT_EQ(lexemes(e->split.other), c.other);
  }
}

// Without CONFIG tokens the author is "QelScript Compiler", whereas an empty `@CONFIG()` gives
// "Unknown Author". The two sets of defaults are therefore separate, and a change to one does not
// have to show up in the other.
TEST(ConfigExtraction, WithoutConfigTokensTheMinimalConfigurationIsUsed) {
  auto e = extract("@DATA(a = 1)");
  EXPECT_EQ(entries(e->config.config),
            "version=\"1.0.0\"@0:0 encoding=\"utf-8\"@0:0 author=\"QelScript Compiler\"@0:0 features=\"advanced\"@0:0 "
            "debug_mode=\"off\"@0:0 error_handling=\"halt\"@0:0 compatibility_mode=\"strict\"@0:0");
  ASSERT_NE(find(e->config.config, "created"), nullptr);
  EXPECT_TRUE(find(e->config.config, "created")->value.is<ConfigValue::Timestamp>());
  EXPECT_EQ(e->config.messages, std::vector<std::string>{"No CONFIG tokens provided — using cached defaults"});
  EXPECT_EQ(e->config.config.position, (Position{0, 0}));
  // The seven entries in the text above plus "created", which entries() leaves out.
  EXPECT_EQ(e->config.config.entries.size(), 8u);
}

// An empty section still counts as present: its position is that of the `@CONFIG` keyword, 1:1,
// and no message is handed back, unlike a source with no CONFIG at all.
TEST(ConfigExtraction, AnEmptySectionGivesTheDefaults) {
  auto e = extract("@CONFIG()");
  EXPECT_EQ(entries(e->config.config),
            "version=\"1.0.0\"@0:0 encoding=\"utf-8\"@0:0 author=\"Unknown Author\"@0:0 features=\"advanced\"@0:0 "
            "debug_mode=\"off\"@0:0 error_handling=\"halt\"@0:0 compatibility_mode=\"strict\"@0:0");
  const ConfigEntry* created = find(e->config.config, "created");
  // The fatal assertions here and on the kind below stop the test before a null pointer is
  // dereferenced.
  ASSERT_NE(created, nullptr);
  ASSERT_TRUE(created->value.is<ConfigValue::Timestamp>());
  // The default timestamp is put through the validator for user values instead of being compared
  // with a fixed text, so the generated format and the accepted format cannot drift apart.
  EXPECT_TRUE(validate_config_value("created", created->value.as<ConfigValue::Timestamp>()->value).ok());
  EXPECT_TRUE(e->config.messages.empty());
  EXPECT_EQ(e->warnings_block, "");
  EXPECT_EQ(e->config.config.position, (Position{1, 1}));
}

// Entries come in source order (first appearance of a key, last value), then the defaults the
// source did not give; keys are matched and stored in lower case.
TEST(ConfigExtraction, EntriesAreBuiltInADefinedOrderWithKeysMatchedByOneRule) {
  struct Case {
    std::string_view source, entries, warnings;
  };
  // In the second case ERROR_HANDLING stands at column 29 and error_handling at column 57. The
  // entry keeps its slot before "custom" from the first, but takes value and position from the
  // second, hence `recover` at 1:57. Feature lists are stored in lower case without spaces, so
  // "Data, DLM" becomes "data,dlm". A trailing comma leaves an empty last feature, which is why
  // that error text ends after the colon, and "advanced" is refused inside a list although it is
  // valid alone.
  const Case cases[] = {
      {"@CONFIG(author -> \"Ann\", version -> \"2.3.4-beta\")",
       "author=\"Ann\"@1:9 version=\"2.3.4-beta\"@1:26 encoding=\"utf-8\"@0:0 features=\"advanced\"@0:0 "
       "debug_mode=\"off\"@0:0 error_handling=\"halt\"@0:0 compatibility_mode=\"strict\"@0:0",
       ""},
      {"@CONFIG(Version -> \"x_1.5\", ERROR_HANDLING -> continue, error_handling -> recover, custom -> 5)",
       "version=\"x_1.5\"@1:9 error_handling=\"recover\"@1:57 custom=\"5\"@1:84 encoding=\"utf-8\"@0:0 "
       "author=\"Unknown Author\"@0:0 features=\"advanced\"@0:0 debug_mode=\"off\"@0:0 compatibility_mode=\"strict\"@0:0",
       ""},
      // Invalid values keep their source position and take the default.
      {"@CONFIG(version -> abc, debug_mode -> VERBOSE, features -> \"Data, DLM\", compatibility_mode -> 2.0)",
       "version=\"1.0.0\"@1:9 debug_mode=\"verbose\"@1:25 features=\"data,dlm\"@1:48 "
       "compatibility_mode=\"strict\"@1:73 encoding=\"utf-8\"@0:0 author=\"Unknown Author\"@0:0 error_handling=\"halt\"@0:0",
       "Config validation warnings: [\n"
       "    \"Invalid version: 'abc' - using default. Error: Invalid version format: abc\",\n"
       "    \"Invalid compatibility_mode: '2' - using default. Error: Invalid compatibility_mode: 2\",\n"
       "]\n"},
      {"@CONFIG(features -> \"data, dlm,\", encoding -> \"latin\")",
       "features=\"advanced\"@1:9 encoding=\"utf-8\"@1:35 version=\"1.0.0\"@0:0 author=\"Unknown Author\"@0:0 "
       "debug_mode=\"off\"@0:0 error_handling=\"halt\"@0:0 compatibility_mode=\"strict\"@0:0",
       "Config validation warnings: [\n"
       "    \"Invalid features: 'data, dlm,' - using default. Error: Invalid feature: \",\n"
       "    \"Invalid encoding: 'latin' - using default. Error: Invalid encoding: latin\",\n"
       "]\n"},
      {"@CONFIG(features -> \"advanced, data\")",
       "features=\"advanced\"@1:9 version=\"1.0.0\"@0:0 encoding=\"utf-8\"@0:0 author=\"Unknown Author\"@0:0 "
       "debug_mode=\"off\"@0:0 error_handling=\"halt\"@0:0 compatibility_mode=\"strict\"@0:0",
       "Config validation warnings: [\n"
       "    \"Invalid features: 'advanced, data' - using default. Error: Invalid feature: advanced\",\n"
       "]\n"},
      {"@CONFIG(created -> 2024-05-01)",
       "version=\"1.0.0\"@0:0 encoding=\"utf-8\"@0:0 author=\"Unknown Author\"@0:0 features=\"advanced\"@0:0 "
       "debug_mode=\"off\"@0:0 error_handling=\"halt\"@0:0 compatibility_mode=\"strict\"@0:0",
       ""},
  };
  for (const auto& c : cases) {
    auto e = extract(c.source);
    SCOPED_TRACE(c.source);
    EXPECT_EQ(entries(e->config.config), c.entries);
    EXPECT_EQ(e->warnings_block, c.warnings);
  }
  // The last case above expects nothing special in its text, because entries() skips "created". It
  // is extracted again to check the stored value itself.
  auto dated = extract("@CONFIG(created -> 2024-05-01)");
  // A date literal from the source stays a Date, while the generated default is a Timestamp.
  EXPECT_EQ(find(dated->config.config, "created")->value, ConfigValue(ConfigValue::Date{"2024-05-01"}));
  // Entries given in the source precede the defaults, so the only given key comes first.
  EXPECT_EQ(dated->config.config.entries.front().key, "created");
}

// Syntax problems are handed back and also logged as Warnings.
TEST(ConfigExtraction, SyntaxProblemsAreMessagesAndWarnings) {
  struct Case {
    std::string_view source;
    std::vector<std::string> messages;
  };
  // Positions point to where the walk stumbled, not to the key: in the first case `error_handling`
  // starts at column 9, but the message names the `=` at 1:24. The second message follows from
  // resuming at `continue`, where an arrow is expected at the closing parenthesis, 1:34. In
  // `utf-8` the value ends after `utf`, and the tail begins at 1:24.
  const Case cases[] = {
      // The walk resumes at the next identifier, so the value is taken for a key too.
      {"@CONFIG(error_handling = continue)",
       {"Expected '->' after config key 'error_handling' at 1:24, found '=': a CONFIG entry is written "
        "`error_handling -> value`; the setting was not applied",
        "Expected '->' after config key 'continue' at 1:34; the setting was not applied"}},
      {"@CONFIG(features -> data, dlm)", {"Expected '->' after config key 'dlm' at 1:30; the setting was not applied"}},
      {"@CONFIG(a b -> 1)", {"Expected '->' after config key 'a' at 1:11; the setting was not applied"}},
      {"@CONFIG(colour -> #fff)", {"Unexpected value token for config key 'colour' at 1:19 — the colour #fff; the setting was not applied"}},
      {"@CONFIG(encoding -> utf-8)",
       {"Unexpected text after the value of config key 'encoding' at 1:24 — the value read is `utf`"}},
      // A tail after a value is told with the value read, never taken for a key of its own.
      {"@CONFIG(version -> 1.5 x, debug_mode -> off)",
       {"Unexpected text after the value of config key 'version' at 1:24 — the value read is `1.5`"}},
      {"@CONFIG(version -> 1.5ff\"1.0.0\", debug_mode -> off)",
       {"Unexpected text after the value of config key 'version' at 1:24 — the value read is `1.5`"}},
      {"@CONFIG(5)", {"Unexpected token in @CONFIG at 1:9 — the number 5"}},
  };
  for (const auto& c : cases) {
    auto e = extract(c.source);
    SCOPED_TRACE(c.source);
    // The whole list is compared, so one extra follow-up message fails the case just as a missing
    // one does.
    EXPECT_EQ(e->config.messages, c.messages);
    for (const auto& m : c.messages) EXPECT_TRUE(e->quiet.logged("Warning", m)) << m;
  }
  // The unquoted encoding keeps its default after "utf" fails validation.
  auto e = extract("@CONFIG(encoding -> utf-8)");
  EXPECT_EQ(find(e->config.config, "encoding")->value, ConfigValue(ConfigValue::String{"utf-8"}));
  // The rejected value is reported on standard error, separately from the syntax message about the
  // text after `utf`. One wrong entry can therefore show up in both places.
  EXPECT_NE(e->warnings_block.find("Invalid encoding: utf"), std::string::npos);
  // With `=` the mode is not set.
  auto wrong = extract("@CONFIG(error_handling = continue)");
  // Halt is the default. The word `continue` was read as a key without an arrow, so it never
  // became a value.
  EXPECT_EQ(wrong->config.settings.error_handling, ErrorHandlingMode::Halt);
}

TEST(ConfigExtraction, AnUnclosedSectionIsReportedAndLaterSectionsSurvive) {
  auto e = extract("@CONFIG(error_handling -> continue\n@DATA(a = 1)");
  EXPECT_EQ(testing_support::dump_errors(*e->quiet.manager),
            "QL001L1C27 Expected ')' to close CONFIG section before the next section");
  EXPECT_EQ(e->config.settings.error_handling, ErrorHandlingMode::Continue);
  EXPECT_EQ(lexemes(e->split.other), "SectionData(@DATA) ( a = 1 ) EOF");
}

// Follows one configuration through to its three destinations: the returned settings, the
// extractor's flags and the manager. The feature text " imports , DLM" ends as two trimmed,
// lower-case names, and `regular` turns on debug but not verbose.
TEST(ConfigExtraction, SettingsFollowTheEntries) {
  auto e = extract(
      "@CONFIG(version -> \"1.0.0\", features -> \"imports , DLM\", debug_mode -> regular, "
      "error_handling -> recover, compatibility_mode -> best_effort)");
  const ErrorManagerSettings& s = e->config.settings;
  EXPECT_EQ(s.features, (std::vector<std::string>{"imports", "dlm"}));
  EXPECT_EQ(s.version, "1.0.0");
  EXPECT_EQ(s.debug_mode, DebugMode::Regular);
  EXPECT_EQ(s.error_handling, ErrorHandlingMode::Recover);
  EXPECT_EQ(s.compatibility_mode, CompatibilityMode::BestEffort);
  EXPECT_TRUE(e->debug);
  EXPECT_FALSE(e->verbose);
  // The manager must hold the very settings that were returned; otherwise later stages would
  // report errors under another mode than the one the caller sees.
  EXPECT_EQ(e->quiet.manager->settings(), s);
}

// The configure step on its own, with entries the extraction would not build.
TEST(ConfigureErrorManager, DerivesSettingsFromEntries) {
  // Each call gets a fresh manager and extractor, so no settings carry over between the checks.
  // The entries bypass parsing and validation, which makes it possible to pass upper-case keys,
  // duplicates and values of the wrong kind.
  auto run = [](std::vector<ConfigEntry> list) {
    QuietManager quiet;
    ConfigExtractor context(quiet.manager);
    ConfigExtraction extraction;
    extraction.config.entries = std::move(list);
    configure_error_manager(context, extraction);
    return std::make_pair(extraction.settings, context.debug);
  };
  EXPECT_EQ(run({}).first, ErrorManagerSettings::default_settings());
  EXPECT_EQ(run({{"FEATURES", ConfigValue::String{"BaSiC"}, {}}}).first.features, std::vector<std::string>{"basic"});
  EXPECT_EQ(run({{"features", ConfigValue::String{"Advanced"}, {}}}).first.features,
            std::vector<std::string>{"advanced"});
  // Empty items between commas are dropped at this step, although validation refuses an empty
  // feature in a source text. Here " imports ,, DLM " gives two features, not three.
  EXPECT_EQ(run({{"features", ConfigValue::String{" imports ,, DLM "}, {}}}).first.features,
            (std::vector<std::string>{"imports", "dlm"}));
  // A debug mode given as text is not a debug mode.
  auto [plain, debug] = run({{"debug_mode", ConfigValue::String{"verbose"}, {}}});
  EXPECT_EQ(plain.debug_mode, DebugMode::Off);
  EXPECT_FALSE(debug);
  // With duplicate entries the later one wins, so Recover replaces Continue.
  EXPECT_EQ(run({{"error_handling", ConfigValue::ErrorHandling{ErrorHandlingMode::Continue}, {}},
                 {"error_handling", ConfigValue::ErrorHandling{ErrorHandlingMode::Recover}, {}}})
                .first.error_handling,
            ErrorHandlingMode::Recover);
  // Another version is stored as given and leaves the version manager alone.
  const std::string before = active_version();
  EXPECT_EQ(run({{"version", ConfigValue::String{"1.0"}, {}}}).first.version, "1.0");
  // Compared with the version read just before, since the active version outlives a single test
  // and may have been set by another one.
  EXPECT_EQ(active_version(), before);
}

TEST(ConfigureErrorManager, BringsTheVersionManagerToOneZeroZero) {
  // Starts from a different version so that the checks below prove a change. The active version is
  // shared state, and this test leaves it at 1.0.0.
  set_active_version("0.9.0");
  EXPECT_FALSE(active_version_has_feature("data_section"));
  auto e = extract("@CONFIG(version -> \"1.0.0\")");
  EXPECT_EQ(active_version(), "1.0.0");
  EXPECT_TRUE(active_version_has_feature("data_section"));
}

// Versions: "x_" major.minor, or major.minor[.patch][-tag]; timestamps: a date, optionally
// with a time, milliseconds and a zone. Anything else, or a text longer than the cap, fails.
TEST(ConfigValueRules, VersionAndTimestampFormats) {
  // Exactly as long as the cap. Cutting two digits and adding ".1" gives a text of the cap's
  // length, which passes; adding ".1" to all the digits makes it two characters too long, and it
  // fails despite its valid form.
  const std::string long_digits(kMaxConfigCheckedTextLength, '7');
  struct Case {
    std::string key, value;
    bool valid;
  };
  // The near misses mark the edges of each format: a tag may not contain a dot, `x_` needs a minor
  // number, a time needs its seconds, and months need two digits. The escaped pair are
  // Arabic-Indic digits, which shows that only ASCII digits count.
  const Case cases[] = {
      {"version", "2.3", true},
      {"version", "2.3.4", true},
      {"version", "2.3.4-rc1", true},
      {"version", "x_2.0", true},
      {"version", "10.20.30-Beta7", true},
      {"version", "2", false},
      {"version", "2.3.", false},
      {"version", "2.3-", false},
      {"version", "2.3.4-rc.1", false},
      {"version", "x_2", false},
      {"version", "\u0661.\u0662", false},
      {"version", " 2.3", false},
      {"version", long_digits.substr(0, kMaxConfigCheckedTextLength - 2) + ".1", true},
      {"version", long_digits + ".1", false},
      {"created", "2024-05-01", true},
      {"created", "2024-05-01T10:20:30", true},
      {"created", "2024-05-01T10:20:30.123+02:00", true},
      {"created", "2024-5-01", false},
      {"created", "2024-05-01T10:20", false},
      {"created", "2024-05-01 extra", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(validate_config_value(c.key, c.value).ok(), c.valid) << c.key << " -> " << c.value;
  // The error text repeats the rejected value, which the warnings block then quotes.
  EXPECT_EQ(validate_config_value("version", "2").error(), "Invalid version format: 2");
}

// A version text of 100,000 digits once overflowed the stack of a recursive matcher; it is
// checked in a child process so a regression fails here instead of ending the run.
TEST(ConfigValueRulesDeathTest, AHugeVersionTextIsRejectedWithoutCrashing) {
  // In the "threadsafe" style GoogleTest starts the test binary anew for the child instead of only
  // forking, which is the more reliable choice if other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child exits with 0 only if both texts are rejected. An accepted text gives 1, and a stack
  // overflow ends the child by a signal or abnormal exit, so either one fails the expectation.
  // `_Exit` leaves at once without running destructors or exit handlers.
  EXPECT_EXIT(
      {
        const std::string digits(100'000, '1');
        const bool rejected = !validate_config_value("version", digits + "." + digits).ok() &&
                              !validate_config_value("created", digits).ok();
        std::_Exit(rejected ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zelk
