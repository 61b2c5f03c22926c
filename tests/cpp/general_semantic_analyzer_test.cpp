/*
 * Checks the semantic analysis of a whole script: which sections get analysed, in what order
 * findings appear and where each error-handling mode stops. Scripts come from source text through
 * analyse, or as hand-built QelScript values through run, which prepares settings, an error
 * manager and a fresh analyzer for one pass. Results are flattened to short strings by codes,
 * sections and dump, so one comparison covers both content and order. The enum registry is shared
 * by the process and outlives an analysis, so a test can register an enum beforehand and see
 * whether the run replaced it.
 */
#include "Compiler/Core/SectionAnalyzers/general_semantic_analyzer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Builtins/Static/enum_object.h"
#include "builtin_test_support.h"
#include "semantic_test_support.h"

namespace zelk {
namespace {

using namespace testing_support;
using Options = GeneralSemanticAnalyzer::Options;

const ErrorHandlingMode kModes[] = {ErrorHandlingMode::Halt, ErrorHandlingMode::Continue, ErrorHandlingMode::Recover};

// Building blocks of hand-made scripts (for states the parser refuses to produce).
DataSection flat_data() {
  // A single well-formed property. In the mode tests it serves as clean DATA, so an error in the
  // expected list must come from another section.
  DataSection d;
  d.entries.emplace_back(DataEntry::SimpleProperty{"x", std::nullopt, AstValue::Integer{1}, {1, 1}});
  return d;
}
// A flat property after a table: an ordering violation.
DataSection bad_data() {
  DataSection d;
  DataEntry::TableProperty t{{"t"}, {}, {2, 1}};
  t.properties.push_back(PropertyAssignment{"a", std::nullopt, AstValue::Integer{1}, {2, 4}});
  d.entries.emplace_back(std::move(t));
  d.entries.emplace_back(DataEntry::SimpleProperty{"x", std::nullopt, AstValue::Integer{1}, {3, 1}});
  return d;
}
// Both enums are called E but hold different fields, so the clash is on the enum name alone
// (ENUM001), not on a field name (ENUM003).
EnumsSection dup_enums() {
  return EnumsSection{{EnumDeclaration{"E", {EnumField{"A", {}, {1, 3}}}, {1, 1}},
                       EnumDeclaration{"E", {EnumField{"B", {}, {2, 3}}}, {2, 1}}},
                      {}};
}
DLMSection dlm(std::vector<DLMModule> modules) { return DLMSection{std::move(modules), {}}; }

// Keeps the settings and the error manager alive next to the result, so that a test can still
// search the log after the analysis. It is handed out by pointer, so its members stay at the same
// address.
struct Run {
  ErrorManagerSettings settings;
  QuietManager quiet;
  SemanticAnalysisResult result;
};

// Without explicit options the analyzer gets those derived from the settings, as the pipeline
// would. Import resolution is skipped by default, which lets hand-made declarations name files
// such as x.zelk; a test of the resolution step has to pass false.
std::unique_ptr<Run> run(const QelScript& script, ErrorHandlingMode mode, std::optional<Options> options = std::nullopt,
                         bool skip_resolution = true) {
  silence_process_manager();
  auto r = std::make_unique<Run>();
  r->settings.error_handling = mode;
  r->settings.skip_import_resolution = skip_resolution;
  // The mode and the skip flag must be set before this call, so that the manager and the analyzer
  // work from the same settings.
  r->quiet.manager->configure(r->settings);
  GeneralSemanticAnalyzer analyzer(script, r->settings, r->quiet.manager,
                                   options.value_or(GeneralSemanticAnalyzer::pipeline_options(r->settings)));
  r->result = std::move(analyzer).analyze();
  return r;
}

// Joins the error codes in the order they were reported. Warnings are left out, and a result
// without errors gives an empty string.
std::string codes(const SemanticAnalysisResult& r) {
  std::vector<std::string> out;
  for (const auto& d : r.errors) out.push_back(d.code);
  return fmt::format("{}", fmt::join(out, " "));
}

// Writes "+" or "-" after each section that has a result, e.g. "DATA+ ENUMS+". The order is that
// of the result container and not of the steps: DATA is listed before ENUMS although ENUMS is
// analysed first. A section the run did not reach is simply absent.
std::string sections(const SemanticAnalysisResult& r) {
  std::vector<std::string> out;
  for (const auto& [key, s] : r.section_results) out.push_back(key + (s.success ? "+" : "-"));
  return fmt::format("{}", fmt::join(out, " "));
}

TEST(GeneralSemanticAnalyzer, DataOnlyScriptFromSource) {
  // Left over on purpose from "another script". The source below has no ENUMS section, so the last
  // check shows that even such a script clears the registry.
  EnumObject::register_enum("Previous", {{"A", 0}});
  auto a = analyse("@DATA(x = 1, name = \"n\")");
  EXPECT_TRUE(a.result.success) << dump(a.result.errors);
  EXPECT_EQ(sections(a.result), "DATA+");
  ASSERT_TRUE(a.result.symbol_table);
  EXPECT_EQ(a.result.symbol_table->static_objects(),
            (std::vector<std::string>{"Qel", "Math", "DateTime", "Array", "Random", "Enum", "Guid", "IpAddress"}));
  EXPECT_EQ(a.result.symbol_table->builtin_functions().size(), 3u);
  EXPECT_EQ(a.result.symbol_table->builtin_functions().at("logEvent").parameter_types, std::vector<std::string>{"string"});
  // A flat DATA property becomes a variable of the symbol table under its own name.
  EXPECT_EQ(a.result.symbol_table->variables.count("x"), 1u);
  // The registry now holds exactly this script's enums: none.
  EXPECT_EQ(describe(call_static("Enum", "exists", S("Previous"))), "Bool: false");
}

TEST(GeneralSemanticAnalyzer, EnumsFromSourceReachTheRegistry) {
  auto a = analyse("@ENUMS(Color { Red, Green = -1 })\n@DATA(c = Color.Red)");
  EXPECT_TRUE(a.result.success) << dump(a.result.errors);
  EXPECT_EQ(sections(a.result), "DATA+ ENUMS+");
  // Asks through the static dispatch instead of reading the result, which proves that the enum was
  // registered and that the explicit value -1 kept its sign.
  EXPECT_EQ(describe(call_static("Enum", "getValue", S("Color"), S("Green"))), "Int: -1");
}

// A representative source: every section that has a finding reports it, in step order.
TEST(GeneralSemanticAnalyzer, RepresentativeSourceYieldsEveryFindingInStepOrder) {
  // Continue mode is needed here, since Halt would end the run at an early finding. The auditor
  // subtype is reported by two steps, as SEM_VERSION and again as DLM003, both at 2:42.
  auto a = analyse(R"(@CONFIG(error_handling -> "continue")
@DLM(DCompressor.gzip, DCompressor.gzip, DAuditor.xor)
@ENUMS(Color { Red, red }, Empty {})
@DATA(
  x = 1
  x = 2
)
@SECURITY(encryption -> { mode = "keyfile", algorithm = "xor" })
)");
  EXPECT_FALSE(a.result.success);
  // A duplicate is placed at its second occurrence: gzip at 2:24, x at 6:3. Enum field names clash
  // regardless of case, so "red" at 3:21 repeats "Red".
  EXPECT_EQ(dump(a.result.errors),
            "SEM_VERSION DLM: Invalid DLM module: DAuditor.Xor (line 2, column 42) — DAuditor takes diy, enhanced @2:42 | "
            "ENUM003 Field 'red' is defined multiple times in enum 'Color' @3:21 | "
            "DLM001 Module 'DCompressor.Gzip' is defined multiple times @2:24 | "
            "DLM003 Subtype 'Xor' is not valid for module type 'DAuditor' @2:42 | "
            "DATA1797 Flat property 'x' is defined more than once in @DATA. Each flat property name must be unique. "
            "@6:3 | "
            "SEC001 @SECURITY asks for encryption (line 8) but @DLM (line 2) names no DEncryptor: add DEncryptor.xor "
            "to @DLM, or the data would be written unencrypted @8:11");
  // Warnings are collected apart from the errors. The one on the algorithm carries no position,
  // and it is given even though the missing encryptor is already an error.
  EXPECT_EQ(dump(a.result.warnings),
            "ENUM_WARN001 Enum 'Empty' has no fields defined @3:28 | "
            "SEC_WARN004 Algorithm 'xor' provides LOW security - obfuscation only");
  EXPECT_EQ(sections(a.result), "DATA- DLM- ENUMS- SECURITY-");
}

TEST(GeneralSemanticAnalyzer, WarningsAloneSucceed) {
  auto a = analyse("@ENUMS(Empty {})\n@DATA(x = 1)");
  EXPECT_TRUE(a.result.success);
  EXPECT_EQ(a.result.warnings.size(), 1u);
}

// A disabled feature is reported per step: in Continue the IMPORTS gate speaks twice (checks
// and resolution), in Halt once and the run stops there.
TEST(GeneralSemanticAnalyzer, FeatureGates) {
  QelScript script;
  script.imports = ImportsSection{{ImportDeclaration{"lib", "lib.zelk", {}, {1, 1}, false}}, {}};
  // An ENUMS or QUICKFUNCS section is gated by its presence alone, even with no entries, whereas
  // IMPORTS needs at least one declaration.
  script.enums = EnumsSection{};
  script.quickfuncs = QuickFuncsSection{};
  script.data = flat_data();
  Options off;
  off.imports_enabled = off.enums_enabled = off.quickfuncs_enabled = false;
  auto cont = run(script, ErrorHandlingMode::Continue, off, false);
  EXPECT_EQ(codes(cont->result), "SEM_FEATURE SEM_FEATURE SEM_FEATURE SEM_FEATURE");
  // The first two errors both belong to IMPORTS, so ENUMS follows at index 2 and QUICKFUNCS at
  // index 3.
  EXPECT_EQ(cont->result.errors[0].message, "IMPORTS section requires 'imports' feature or advanced mode");
  EXPECT_EQ(cont->result.errors[2].message, "ENUMS section requires 'enums' feature or advanced mode");
  EXPECT_EQ(cont->result.errors[3].suggestion, "Add 'quickfuncs' to features in CONFIG or enable advanced mode");
  // A gated section leaves an error but no section result; DATA has no gate among these options
  // and is analysed as usual.
  EXPECT_EQ(sections(cont->result), "DATA+");
  auto halt = run(script, ErrorHandlingMode::Halt, off, false);
  EXPECT_EQ(codes(halt->result), "SEM_FEATURE");
  EXPECT_EQ(sections(halt->result), "");
  EXPECT_FALSE(halt->result.success);
  // An IMPORTS section without declarations is neither gated nor analysed.
  QelScript empty_imports;
  empty_imports.imports = ImportsSection{};
  EXPECT_TRUE(run(empty_imports, ErrorHandlingMode::Halt, off)->result.success);
}

// Which errors a user sees first, and where each mode stops.
TEST(GeneralSemanticAnalyzer, StopChecksPerMode) {
  // The Halt run is checked for codes and sections. The continue_codes apply to Continue and
  // Recover alike, which must report the same list.
  struct Case {
    const char* name;
    std::function<QelScript()> build;
    const char* halt_codes;
    const char* halt_sections;
    const char* continue_codes;
  };
  const std::vector<Case> cases = {
      {"version error stops Halt",
       [] {
         // DATA is clean, so the only finding after the version error is the duplicate enum, which
         // Halt does not reach.
         QelScript s;
         s.config = ConfigSection{{ConfigEntry{"version", ConfigValue::String{"9.9"}, {}}}, {}};
         s.enums = dup_enums();
         s.data = flat_data();
         return s;
       },
       "SEM_VERSION", "", "SEM_VERSION ENUM001"},
      {"enums error stops Halt before DATA",
       [] {
         QelScript s;
         s.enums = dup_enums();
         s.data = bad_data();
         return s;
       },
       "ENUM001", "ENUMS-", "ENUM001 DATA1390"},
      {"DLM errors never stop",
       [] {
         // Two identical auditors give DLM001, yet even Halt goes on to DATA and stops there. That
         // is why the SECURITY section present here has no entry in the Halt list.
         QelScript s;
         s.dlm = dlm({DLMModule{DLMModuleType::DAuditor, DLMSubtype::Diy, {1, 1}},
                      DLMModule{DLMModuleType::DAuditor, DLMSubtype::Diy, {1, 9}}});
         s.data = bad_data();
         s.security = SecuritySection{};
         return s;
       },
       "DLM001 DATA1390", "DATA- DLM-", "DLM001 DATA1390"},
      {"data error stops before SECURITY",
       [] {
         // The encryptor without a SECURITY section is worth a SEM0002, but only the modes that go
         // on past the DATA error get to report it.
         QelScript s;
         s.dlm = dlm({DLMModule{DLMModuleType::DEncryptor, DLMSubtype::Aes256, {1, 1}}});
         s.data = bad_data();
         return s;
       },
       "DATA1390", "DATA- DLM+", "DATA1390 SEM0002"},
      {"missing SECURITY in every mode",
       [] {
         // There is no DATA section to stop at, so Halt carries on from the duplicate module to
         // the SECURITY check and lists both errors.
         QelScript s;
         s.dlm = dlm({DLMModule{DLMModuleType::DEncryptor, DLMSubtype::Aes256, {1, 1}},
                      DLMModule{DLMModuleType::DEncryptor, DLMSubtype::Aes256, {1, 9}}});
         return s;
       },
       "DLM001 SEM0002", "DLM-", "DLM001 SEM0002"},
      {"a function error stops Halt before DATA",
       [] {
         // Only the name is filled in, and this bare function is enough for QFUNC003. Halt then
         // has no DATA entry although the section is clean.
         QelScript s;
         s.quickfuncs = QuickFuncsSection{};
         QuickFunctionDecl f;
         f.name = "f";
         s.quickfuncs->entries.push_back(std::move(f));
         s.data = flat_data();
         return s;
       },
       "QFUNC003", "QUICKFUNCS-", "QFUNC003"},
  };
  for (const auto& c : cases) {
    QelScript script = c.build();
    auto halt = run(script, ErrorHandlingMode::Halt);
    EXPECT_EQ(codes(halt->result), c.halt_codes) << c.name;
    EXPECT_EQ(sections(halt->result), c.halt_sections) << c.name;
    EXPECT_FALSE(halt->result.success) << c.name;
    for (auto mode : {ErrorHandlingMode::Continue, ErrorHandlingMode::Recover}) {
      auto other = run(script, mode);
      EXPECT_EQ(codes(other->result), c.continue_codes) << c.name;
      EXPECT_FALSE(other->result.success) << c.name;
      // A failed analysis in these modes still hands over a symbol table.
      EXPECT_TRUE(other->result.symbol_table.has_value());
    }
  }
}

TEST(GeneralSemanticAnalyzer, EmptyQuickfuncsSectionPasses) {
  QelScript s;
  // Present but empty is valid, and the section still gets its own result entry.
  s.quickfuncs = QuickFuncsSection{};
  auto r = run(s, ErrorHandlingMode::Halt);
  EXPECT_TRUE(r->result.success);
  EXPECT_EQ(sections(r->result), "QUICKFUNCS+");
}

// A failed ENUMS step under Halt stops before registration: the registry keeps the last
// successful script's enums.
TEST(GeneralSemanticAnalyzer, HaltedEnumsLeaveTheRegistryAlone) {
  EnumObject::register_enum("Kept", {{"A", 0}});
  QelScript s;
  s.enums = dup_enums();
  run(s, ErrorHandlingMode::Halt);
  EXPECT_EQ(describe(call_static("Enum", "exists", S("Kept"))), "Bool: true");
  // This run must come second: Continue passes the same ENUM001 and registers the script's enums,
  // which removes "Kept".
  run(s, ErrorHandlingMode::Continue);
  EXPECT_EQ(describe(call_static("Enum", "exists", S("Kept"))), "Bool: false");
}

// Malformed declarations fail the IMPORTS checks instead of passing silently.
TEST(GeneralSemanticAnalyzer, MalformedImportsFailTheImportsStep) {
  QelScript s;
  // The files differ and only the alias is shared, so the alias alone makes the second declaration
  // a duplicate.
  s.imports = ImportsSection{{ImportDeclaration{"a", "x.zelk", {}, {1, 1}, false},
                              ImportDeclaration{"a", "y.zelk", {}, {1, 20}, false}},
                             {}};
  s.data = flat_data();
  for (auto mode : kModes) {
    auto r = run(s, mode);
    EXPECT_EQ(codes(r->result), "SEM_IMPORTS_SEM");
    EXPECT_EQ(r->result.errors[0].message, "IMPORTS section semantic validation failed");
    EXPECT_FALSE(r->result.success);
    EXPECT_EQ(sections(r->result), mode == ErrorHandlingMode::Halt ? "IMPORTS_SEMANTIC-" : "DATA+ IMPORTS_SEMANTIC-");
    // The result carries just the general SEM_IMPORTS_SEM error; which alias clashed is told by
    // the manager's log.
    EXPECT_TRUE(r->quiet.logged("Error", "Duplicate import alias 'a'"));
  }
  // Well-formed declarations pass; a manager already holding errors fails the step without a
  // diagnostic of its own.
  QelScript ok;
  ok.imports = ImportsSection{{ImportDeclaration{"a", "x.zelk", {}, {1, 1}, false}}, {}};
  EXPECT_TRUE(run(ok, ErrorHandlingMode::Halt)->result.success);
  silence_process_manager();
  ErrorManagerSettings settings;
  settings.skip_import_resolution = true;
  QuietManager q;
  // Has to be reported before the analysis starts. The helper run makes a new manager each time,
  // so the analyzer is set up by hand here.
  q.manager->report_semantic_error(SemanticErrorKind::InvalidReference, "earlier", 1, 1);
  GeneralSemanticAnalyzer analyzer(ok, settings, q.manager, GeneralSemanticAnalyzer::pipeline_options(settings));
  auto r = std::move(analyzer).analyze();
  // Overall success and the section flag part ways: the step is marked failed, but no error was
  // added to the result.
  EXPECT_TRUE(r.success);
  ASSERT_NE(r.section("IMPORTS_SEMANTIC"), nullptr);
  EXPECT_FALSE(r.section("IMPORTS_SEMANTIC")->success);
}

TEST(GeneralSemanticAnalyzer, DebugLines) {
  // The source sets only debug_mode, so the Halt shown in the settings line is the default mode.
  auto a = analyse("@CONFIG(debug_mode -> \"regular\")\n@DATA(x = 1)");
  EXPECT_TRUE(a.compiled->quiet.logged("Info", "Starting General Semantic Analysis v1.0.0"));
  EXPECT_TRUE(a.compiled->quiet.logged("Debug", "Error Handling: Halt | Compat: Strict | Advanced: true | Propagate EM: true"));
  EXPECT_TRUE(a.compiled->quiet.logged("Info", "Semantic analysis complete: SUCCESS — errors: 0, warnings: 0"));
}

}  // namespace
}  // namespace zelk
