/*
 * Drives the enum section analyzer from short literal tables and compares text dumps of what comes
 * out. Most tests go through build, which turns a table into a section with predictable positions,
 * and run, which analyses it with a fresh context and symbol table. The outcome joins three views
 * of one run (result, symbols, the manager's reports), so a test can check that they agree. The
 * registration test instead fills a symbol table by hand and looks at the static registry, which
 * lies outside the analyzer's arguments and so has to be seeded and checked by name.
 */
#include "Compiler/Core/SectionAnalyzers/enums_section_analyzer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Builtins/Static/enum_object.h"
#include "Builtins/Static/static_object_registry.h"
#include "builtin_test_support.h"
#include "semantic_test_support.h"

namespace zelk {
namespace {

using namespace testing_support;

// An empty value means the script wrote none, so the field takes the running counter.
struct Fld {
  const char* name;
  std::optional<std::int32_t> value;
};
struct Decl {
  const char* name;
  std::vector<Fld> fields;
};

// Declarations on line i+1, fields at column j+1, so positions in dumps say which one.
EnumsSection build(const std::vector<Decl>& decls) {
  EnumsSection s;
  for (std::size_t i = 0; i < decls.size(); ++i) {
    EnumDeclaration d{decls[i].name, {}, Position{i + 1, 1}};
    for (std::size_t j = 0; j < decls[i].fields.size(); ++j) {
      // Column 1 belongs to the enum itself, so the first field sits at column 2 and the second at
      // 3. An error "@1:3" therefore points at the second field of the first enum.
      d.fields.push_back(EnumField{decls[i].fields[j].name, decls[i].fields[j].value, Position{i + 1, j + 2}});
    }
    s.entries.push_back(std::move(d));
  }
  return s;
}

// Owns all it holds, so it stays usable after the context that produced it is gone.
struct Outcome {
  SectionAnalysisResult result;
  SymbolTable symbols;
  std::vector<SemanticErrorRecord> reports;
};

Outcome run(const std::vector<Decl>& decls, ErrorHandlingMode mode = ErrorHandlingMode::Continue) {
  silence_process_manager();
  TestContext t(mode);
  Outcome r;
  r.result = EnumsSectionAnalyzer::analyze(t.ctx(), build(decls), r.symbols);
  // Must be read before returning, because the manager belongs to the local context.
  r.reports = t.quiet.manager->semantic_errors();
  return r;
}

// The largest value a field can state, as Fld holds 32 bits; going past it takes an implicit
// value.
constexpr std::int32_t kMax = 2147483647;

// Each check, in Continue mode: the diagnostics and what reaches the symbol table.
TEST(EnumsSectionAnalyzer, ChecksTable) {
  // Both strings are dumps: errors are joined by " | " and end in "@line:column", and an empty
  // enums string means that nothing reached the symbol table.
  struct Case {
    std::vector<Decl> decls;
    const char* errors;
    const char* enums;
  };
  // An explicit value resets the counter, so B=5 makes C 6. A badly named field is left out yet
  // still uses up a number: after 'x-y' takes 0, B gets 1, and after kMax 'bad-name' uses
  // 2147483648, so B's message says 2147483649. Enums whose names clash, ignoring case, are all
  // left out, while a duplicate value is reported but still populated. Dumps list names with
  // capitals before '_' before small letters.
  const std::vector<Case> cases = {
      {{{"Color", {{"A", {}}, {"B", 5}, {"C", {}}}}}, "", "Color{A=0,B=5,C=6}"},
      {{{"Color", {{"R", {}}}}, {"color", {{"G", {}}}}},
       "ENUM001 Enum 'color' is defined multiple times @2:1", ""},
      {{{"E", {}}, {"E", {}}, {"e", {}}},
       "ENUM001 Enum 'E' is defined multiple times @2:1 | ENUM001 Enum 'e' is defined multiple times @3:1", ""},
      {{{"1E", {{"A", {}}}}, {"Ok", {{"A", {}}}}}, "ENUM002 Enum name '1E' is not a valid identifier @1:1", "Ok{A=0}"},
      // Names differing only in case are duplicates: neither takes part in the value test,
      // both are populated with their counter values.
      {{{"E", {{"A", {}}, {"a", {}}, {"B", {}}}}}, "ENUM003 Field 'a' is defined multiple times in enum 'E' @1:3",
       "E{A=0,B=2,a=1}"},
      {{{"E", {{"x-y", {}}, {"B", {}}}}}, "ENUM004 Field name 'x-y' in enum 'E' is not a valid identifier @1:2",
       "E{B=1}"},
      {{{"E", {{"A", 1}, {"B", 1}}}}, "ENUM005 Field 'B' has value 1 which is already used by 'A' in enum 'E' @1:3",
       "E{A=1,B=1}"},
      {{{"E", {{"A", 1}, {"B", {}}, {"C", 2}, {"D", {}}}}},
       "ENUM005 Field 'C' has value 2 which is already used by 'B' in enum 'E' @1:4", "E{A=1,B=2,C=2,D=3}"},
      {{{"E", {{"_x2", -1}, {"Y", {}}}}}, "", "E{Y=0,_x2=-1}"},
      // The largest value is fine; an implicit value past it is reported at the first field
      // that would need it, and an explicit value after it is still taken.
      {{{"E", {{"A", kMax}}}}, "", "E{A=2147483647}"},
      {{{"E", {{"A", kMax}, {"B", {}}, {"C", {}}, {"D", 7}, {"F", {}}}}},
       "ENUM006 Field 'B' in enum 'E' would take the implicit value 2147483648, which exceeds the maximum enum "
       "value 2147483647 @1:3",
       "E{A=2147483647,D=7,F=8}"},
      {{{"E", {{"A", kMax}, {"bad-name", {}}, {"B", {}}}}},
       "ENUM004 Field name 'bad-name' in enum 'E' is not a valid identifier @1:3 | "
       "ENUM006 Field 'B' in enum 'E' would take the implicit value 2147483649, which exceeds the maximum enum "
       "value 2147483647 @1:4",
       "E{A=2147483647}"},
  };
  for (const auto& c : cases) {
    Outcome r = run(c.decls);
    EXPECT_EQ(dump(r.result.errors), c.errors);
    // The expected errors are printed on failure to show which row it was.
    EXPECT_EQ(dump_enums(r.symbols.enums), c.enums) << c.errors;
    EXPECT_EQ(r.result.success, r.result.errors.empty());
    EXPECT_EQ(r.reports.size(), r.result.errors.size());
  }
}

// Every ENUMS error is reported to the manager with a kind that fits the code.
TEST(EnumsSectionAnalyzer, ReportsCarryAFittingKind) {
  // Four declarations give three reports: both 'E' entries are duplicates, so the faulty fields of
  // the first one are not looked at.
  Outcome r = run({{"E", {{"A", 1}, {"a", {}}, {"B", 1}, {"x-y", {}}}},
               {"E", {}},
               {"9", {}},
               {"M", {{"A", kMax}, {"B", {}}}}});
  ASSERT_EQ(r.reports.size(), 3u);
  // Messages are matched by a part, so the numbers in the overflow text need not be repeated here.
  const std::pair<SemanticErrorKind, const char*> expected[] = {
      {SemanticErrorKind::DuplicateDefinition, "Enum 'E' is defined multiple times"},
      {SemanticErrorKind::InvalidLiteral, "Enum name '9' is not a valid identifier"},
      {SemanticErrorKind::InvalidEnumValue, "Field 'B' in enum 'M' would take"},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(r.reports[i].kind, expected[i].first) << i;
    EXPECT_NE(r.reports[i].message.find(expected[i].second), std::string::npos) << r.reports[i].message;
    EXPECT_EQ(r.reports[i].section, "ENUMS");
  }
  // With a single 'E' the fields are checked. A and 'a' clash by name and leave the value test, so
  // B may hold 1, and C is the one that collides with it.
  Outcome fields = run({{"E", {{"A", 1}, {"a", {}}, {"B", 1}, {"x-y", {}}, {"C", 1}}}});
  std::vector<SemanticErrorKind> kinds;
  for (const auto& rep : fields.reports) kinds.push_back(rep.kind);
  EXPECT_EQ(kinds, (std::vector<SemanticErrorKind>{SemanticErrorKind::DuplicateDefinition,
                                                   SemanticErrorKind::InvalidLiteral,
                                                   SemanticErrorKind::InvalidEnumValue}));
  EXPECT_EQ(fields.reports[0].code, "QLSEM001L1C3");
}

TEST(EnumsSectionAnalyzer, EmptyEnumWarnsAndIsStillDeclared) {
  Outcome r = run({{"E", {}}});
  EXPECT_TRUE(r.result.success);
  EXPECT_EQ(dump(r.result.warnings), "ENUM_WARN001 Enum 'E' has no fields defined @1:1");
  EXPECT_EQ(dump_enums(r.symbols.enums), "E{}");
  // A section without declarations gives no warning either; the warning belongs to an enum without
  // fields.
  Outcome empty = run({});
  EXPECT_TRUE(empty.result.success);
  EXPECT_TRUE(empty.result.errors.empty());
  EXPECT_TRUE(empty.result.warnings.empty());
}

// Under Halt the first error ends the section: nothing is populated and success stays false.
TEST(EnumsSectionAnalyzer, HaltStopsAtTheFirstError) {
  // The badly named '1b' would add an ENUM002 if the analysis went on after the duplicate.
  Outcome dup = run({{"A", {{"X", {}}}}, {"a", {{"Y", {}}}}, {"1b", {}}}, ErrorHandlingMode::Halt);
  EXPECT_EQ(dump(dup.result.errors), "ENUM001 Enum 'a' is defined multiple times @2:1");
  EXPECT_FALSE(dup.result.success);
  EXPECT_TRUE(dup.symbols.enums.empty());
  // In Continue mode 'A' would still be populated despite the repeated value; here the table stays
  // empty.
  Outcome field = run({{"A", {{"X", 1}, {"Y", 1}}}, {"2b", {}}}, ErrorHandlingMode::Halt);
  EXPECT_EQ(dump(field.result.errors), "ENUM005 Field 'Y' has value 1 which is already used by 'X' in enum 'A' @1:3");
  EXPECT_TRUE(field.symbols.enums.empty());
}

TEST(EnumsSectionAnalyzer, DebugLinesSummariseTheRun) {
  silence_process_manager();
  TestContext t(ErrorHandlingMode::Continue, DebugMode::Verbose);
  SymbolTable symbols;
  // 'C' and 'c' are the two skipped enums and make one error together. The single warning is for
  // the empty 'Ok', since the equally empty 'c' is not validated.
  auto result = EnumsSectionAnalyzer::analyze(t.ctx(), build({{"C", {{"A", {}}}}, {"c", {}}, {"Ok", {}}}), symbols);
  EXPECT_TRUE(t.quiet.logged("Info", "Analyzing ENUMS section with 3 enum definitions"));
  EXPECT_TRUE(t.quiet.logged("Warning", "Skipping validation of duplicate enum 'C'"));
  EXPECT_TRUE(t.quiet.logged("Info", "Populated symbol table with 1 enums (2 skipped)"));
  EXPECT_TRUE(t.quiet.logged("Info", "ENUMS analysis complete: FAILURE — valid: 2, errors: 1, warnings: 1"));
}

// Registration replaces the registry's content with the script's enums and its namespaces'
// enums, these under "namespace.Enum".
TEST(EnumsSectionAnalyzer, RegistrationPublishesLocalAndImportedEnums) {
  // Registered beforehand so that its absence at the end proves the old content was replaced.
  EnumObject::register_enum("Stale", {{"X", 1}});
  SymbolTable symbols;
  symbols.insert_enum("Color", {{"Red", 0}, {"Back", -1}});
  NamespaceInfo ns;
  ns.name = "lib";
  ns.enums["Mode"] = {{"On", 1}};
  symbols.namespaces.emplace("lib", std::move(ns));
  auto [local, imported] = EnumsSectionAnalyzer::register_enums(symbols);
  EXPECT_EQ(local, 1u);
  EXPECT_EQ(imported, 1u);
  // Asks through the static method Enum.exists, so the check covers what that call sees and not
  // just the returned counts.
  auto has = [](const char* name) { return describe(call_static("Enum", "exists", S(name))) == "Bool: true"; };
  EXPECT_TRUE(has("Color"));
  EXPECT_TRUE(has("lib.Mode"));
  EXPECT_FALSE(has("Stale"));
}

}  // namespace
}  // namespace zelk
