/*
 * Builds QelScript values by hand, runs VersionConstraints::check over them and compares every
 * reported message, joined into one text, with the expected text. Because the whole list is
 * compared, an extra, missing or reordered message fails a test just as a changed wording does.
 * The small builders below make CONFIG entries and parameters, and a section that a test does not
 * assign keeps its default. The check normally runs with its own idea of the version; one test
 * hands it a VersionManager with features taken away.
 */
#include "Compiler/VersionControl/version_constraints.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace zelk {
namespace {

// An empty error list gives "", which is how the case tables below spell a script without
// findings.
std::string joined(const VersionCheckResult& r) { return fmt::format("{}", fmt::join(r.errors, " | ")); }

ConfigSection config(std::vector<ConfigEntry> entries) { return ConfigSection{std::move(entries), {}}; }

ConfigEntry entry(std::string key, ConfigValue value) { return ConfigEntry{std::move(key), std::move(value), {}}; }

// Builds the list form of the features value. The text form, such as "enums, imports", is a
// ConfigValue::String and is refused with a different message.
ConfigValue features(std::vector<std::string> items) { return ConfigValue::Features{std::move(items)}; }

// The CONFIG entries version, features and debug_mode are checked against the version; every
// finding carries the "CONFIG: " prefix.
TEST(VersionConstraints, ConfigEntries) {
  struct Case {
    const char* name;
    std::vector<ConfigEntry> entries;
    // The whole joined text, not a part of it; "" also means that is_compatible must be true.
    const char* expected;
  };
  std::vector<Case> cases;
  cases.push_back({"good version", {entry("version", ConfigValue::String{"1.0.0"})}, ""});
  // The key is matched ignoring case, as with DEBUG_MODE further down, while the version text
  // itself must match exactly.
  cases.push_back({"unsupported", {entry("Version", ConfigValue::String{"2.0.0"})},
                   "CONFIG: Unsupported version: 2.0.0; the versions this build reads are 1.0.0"});
  cases.push_back({"blank matters", {entry("version", ConfigValue::String{"1.0.0 "})},
                   "CONFIG: Unsupported version: 1.0.0 ; the versions this build reads are 1.0.0"});
  cases.push_back({"not a string", {entry("version", ConfigValue::Integer{1})}, "CONFIG: Version must be a string value"});
  cases.push_back({"feature text", {entry("features", ConfigValue::String{" Enums , DLM"})}, ""});
  // "BASIC" is accepted as the whole text, in any case, although it is not one of the section
  // words that can be listed.
  cases.push_back({"basic text", {entry("features", ConfigValue::String{"BASIC"})}, ""});
  // One unknown word refuses the whole text, and the message quotes the text in full, not just
  // "config".
  cases.push_back({"bad text", {entry("features", ConfigValue::String{"enums,config"})},
                   "CONFIG: Invalid feature control value: enums,config"});
  // In a list, "advanced" has to stand alone: beside "enums" it is refused, while the single
  // "Advanced" below passes.
  cases.push_back({"advanced in a list", {entry("features", features({"advanced", "enums"}))},
                   "CONFIG: Invalid feature list"});
  cases.push_back({"list", {entry("features", features({"enums", "imports"}))}, ""});
  cases.push_back({"one advanced", {entry("features", features({"Advanced"}))}, ""});
  cases.push_back({"empty list", {entry("features", features({}))}, "CONFIG: Invalid feature list"});
  cases.push_back({"features bool", {entry("features", ConfigValue::Boolean{true})},
                   "CONFIG: Features must be a string or feature value"});
  cases.push_back({"debug value", {entry("debug_mode", ConfigValue::DebugMode{DebugMode::Verbose})}, ""});
  cases.push_back({"debug text", {entry("debug_mode", ConfigValue::String{"Regular"})}, ""});
  cases.push_back({"debug loud", {entry("DEBUG_MODE", ConfigValue::String{"loud"})}, "CONFIG: Invalid debug mode: loud"});
  cases.push_back({"debug int", {entry("debug_mode", ConfigValue::Integer{2})},
                   "CONFIG: Debug mode must be a string or DebugValue"});
  // A key the check does not know is passed over whatever its value type, so an integer author
  // gives no finding.
  cases.push_back({"other keys", {entry("author", ConfigValue::Integer{2})}, ""});
  for (auto& c : cases) {
    QelScript script;
    // Moves the entries out of the case, which is why the loop takes c by non-const reference;
    // name and expected stay usable for the assertions.
    script.config = config(std::move(c.entries));
    VersionCheckResult r = VersionConstraints::check(script);
    EXPECT_EQ(joined(r), c.expected) << c.name;
    EXPECT_EQ(r.is_compatible, std::string(c.expected).empty()) << c.name;
  }
}

TEST(VersionConstraints, FeatureGatesFollowTheScriptFeatures) {
  // The three gated sections are present but empty, so the gates are seen to depend on a section
  // being there and not on what it holds.
  auto with_features = [](ConfigValue value) {
    QelScript script;
    script.config = config({entry("features", std::move(value))});
    script.imports = ImportsSection{};
    script.enums = EnumsSection{};
    script.quickfuncs = QuickFuncsSection{};
    return script;
  };
  EXPECT_EQ(joined(VersionConstraints::check(with_features(ConfigValue::String{"basic"}))),
            "IMPORTS section requires advanced mode or the 'imports' feature | "
            "ENUMS section requires advanced mode or the 'enums' feature | "
            "QUICKFUNCS section requires advanced mode or the 'quickfuncs' feature");
  EXPECT_EQ(joined(VersionConstraints::check(with_features(ConfigValue::String{"enums, imports"}))),
            "QUICKFUNCS section requires advanced mode or the 'quickfuncs' feature");
  // The list is refused, yet no gate message follows, even for QUICKFUNCS, which the list does not
  // name: "advanced" in it still opens the gates.
  EXPECT_EQ(joined(VersionConstraints::check(with_features(features({"advanced", "enums"})))),
            "CONFIG: Invalid feature list");
  // Without CONFIG the script counts as advanced.
  QelScript bare;
  bare.imports = ImportsSection{};
  bare.enums = EnumsSection{};
  EXPECT_TRUE(VersionConstraints::check(bare).is_compatible);
}

TEST(VersionConstraints, SectionSupportComesFromTheVersion) {
  // The manager is a local object passed to check, so erasing features here leaves the active
  // version used by other tests alone. Its version text stays "1.0.0"; support follows the feature
  // set.
  VersionManager manager = VersionManager::init_default();
  manager.features.erase("imports_section");
  manager.features.erase("dlm_section");
  manager.features.erase("feature_control");
  QelScript script;
  script.config = config({entry("features", ConfigValue::String{"advanced"})});
  script.imports = ImportsSection{};
  // DEncryptor without a subtype passes in the DlmPairs test, so the finding here comes from the
  // missing dlm_section and carries no hint about subtypes.
  script.dlm = DLMSection{{DLMModule{DLMModuleType::DEncryptor, std::nullopt, {}}}, {}};
  EXPECT_EQ(joined(VersionConstraints::check(manager, script)),
            "CONFIG: Invalid feature control value: advanced | IMPORTS section is not supported in the current version | "
            "DLM: Invalid DLM module: DEncryptor");
}

TEST(VersionConstraints, DlmPairs) {
  QelScript script;
  // Five modules give two findings. Xor does not go with DCompressor, so the message lists what
  // DCompressor takes. A missing subtype, DAuditor with Enhanced, and ParseError paired with
  // ParseError give none; ParseError with Gzip does, and lists every module.
  script.dlm = DLMSection{{DLMModule{DLMModuleType::DCompressor, DLMSubtype::Xor, {}},
                           DLMModule{DLMModuleType::DEncryptor, std::nullopt, {}},
                           DLMModule{DLMModuleType::DAuditor, DLMSubtype::Enhanced, {}},
                           DLMModule{DLMModuleType::ParseError, DLMSubtype::ParseError, {}},
                           DLMModule{DLMModuleType::ParseError, DLMSubtype::Gzip, {}}},
                          {}};
  EXPECT_EQ(joined(VersionConstraints::check(script)),
            "DLM: Invalid DLM module: DCompressor.Xor — DCompressor takes bzip2, gzip, lzma | "
            "DLM: Invalid DLM module: ParseError.Gzip — the modules are DCompressor.gzip, .bzip2, .lzma; "
            "DEncryptor.aes128, .aes256, .chacha20, .xor; DAuditor.diy, .enhanced");
}

QuickFunctionParam param(std::string name, DataType type, AstValue value) {
  QuickFunctionParam p;
  p.name = std::move(name);
  p.param_type = type;
  // The default is wrapped as a plain value expression, so its type can be read off the literal.
  p.default_value = Expression(Expression::Value{std::move(value), {}});
  return p;
}

// A default fits its declared type by the rule the QuickFunction checks use (types_compatible),
// so `p<any> = 5` and `p<array<int>> = [1, 2]` are valid programs, and a declared string fits
// every default.
TEST(VersionConstraints, ParameterDefaultsUseTheSharedTypeRule) {
  struct Case {
    DataType declared;
    AstValue value;
    const char* expected;
  };
  std::vector<Case> cases;
  cases.push_back({DataType::Any, AstValue::Integer{5}, ""});
  cases.push_back({DataType::typed_array(ElementType::Int),
                   AstValue::Array{node_list<AstValue>(AstValue::Integer{1}, AstValue::Integer{2}), {}}, ""});
  cases.push_back({DataType::Int, AstValue::Long{5}, ""});
  cases.push_back({DataType::Double, AstValue::Integer{5}, ""});
  cases.push_back({DataType::Date, AstValue::Timestamp{"2024-01-01T00:00:00Z"}, ""});
  cases.push_back({DataType::Regex, AstValue::PrefixedConstructor{"r", {}, {}}, ""});
  // A prefixed constructor is accepted for Int, whereas the plain string "x" below is refused.
  cases.push_back({DataType::Int, AstValue::PrefixedConstructor{"x", {}, {}}, ""});
  // A declared string takes every default here; the QuickFunction checks judge the pair.
  cases.push_back({DataType::String, AstValue::Boolean{true}, ""});
  cases.push_back({DataType::String, AstValue::Array{node_list<AstValue>(AstValue::Integer{1}), {}}, ""});
  cases.push_back({DataType::Int, AstValue::String{"x"},
                   "QUICKFUNCS: Parameter 'p' default value type String cannot convert to declared type Int"});
  // A single value is not lifted into an array, so 1 does not fit an array of Int.
  cases.push_back({DataType::typed_array(ElementType::Int), AstValue::Integer{1},
                   "QUICKFUNCS: Parameter 'p' default value type Int cannot convert to declared type TypedArray(Int)"});
  for (auto& c : cases) {
    // No CONFIG is set, so the script counts as advanced and the QUICKFUNCS gate adds no message
    // of its own to the type finding.
    QelScript script;
    QuickFunctionDecl decl;
    decl.name = "f";
    decl.parameters.push_back(param("p", c.declared, std::move(c.value)));
    script.quickfuncs = QuickFuncsSection{};
    script.quickfuncs->entries.push_back(std::move(decl));
    EXPECT_EQ(joined(VersionConstraints::check(script)), c.expected) << c.declared.to_debug_string();
  }
}

TEST(VersionConstraints, QuickFunctionCallsInDataNeedTheFeature) {
  auto call = [] { return AstValue(AstValue::QuickFuncCall{"f", {}, {}}); };
  // Six entries: calls in a simple property, inside an array, in a table and in a group array,
  // then a table and a group array without a path. Only the feature text varies between uses.
  auto build = [&](const char* feature_text) {
    QelScript script;
    script.config = config({entry("features", ConfigValue::String{feature_text})});
    script.data = DataSection{};
    auto& e = script.data->entries;
    e.emplace_back(DataEntry::SimpleProperty{"x", std::nullopt, call(), {}});
    // This call sits one level down, inside an array value, and the expected texts hold no finding
    // for y.
    e.emplace_back(DataEntry::SimpleProperty{"y", std::nullopt,
                                             AstValue::Array{node_list<AstValue>(call()), {}}, {}});
    // The reported name is the table path plus the property: {"srv", "a"} and port give
    // srv.a.port.
    DataEntry::TableProperty table{{"srv", "a"}, {}, {}};
    table.properties.push_back(PropertyAssignment{"port", std::nullopt, call(), {}});
    e.emplace_back(std::move(table));
    e.emplace_back(DataEntry::GroupArray{{"list"}, node_list<AstValue>(call()), {}});
    // The two empty paths are reported with either feature text, since a valid path does not
    // depend on a feature.
    e.emplace_back(DataEntry::TableProperty{{}, {}, {}});
    e.emplace_back(DataEntry::GroupArray{{}, {}, {}});
    return script;
  };
  EXPECT_EQ(joined(VersionConstraints::check(build("dlm"))),
            "DATA: QuickFunction calls in DATA require 'advanced' or 'quickfuncs' feature (property: x) | "
            "DATA: QuickFunction calls in DATA require 'advanced' or 'quickfuncs' feature (property: srv.a.port) | "
            "DATA: QuickFunction calls in DATA require 'advanced' or 'quickfuncs' feature (group array: list) | "
            "DATA: Table property must have a valid path | DATA: Group array must have a valid path");
  EXPECT_EQ(joined(VersionConstraints::check(build("quickfuncs"))),
            "DATA: Table property must have a valid path | DATA: Group array must have a valid path");
}

// Texts follow the check order whatever the order of the sections.
TEST(VersionConstraints, OrderIsConfigImportsDlmEnumsQuickfuncsData) {
  QelScript script;
  script.data = DataSection{};
  script.data->entries.emplace_back(DataEntry::GroupArray{{}, {}, {}});
  script.enums = EnumsSection{};
  script.dlm = DLMSection{{DLMModule{DLMModuleType::DAuditor, DLMSubtype::Gzip, {}}}, {}};
  script.imports = ImportsSection{};
  // Version 9 is refused, but the later checks still run, and IMPORTS is reported as needing a
  // feature, not as unsupported. Only "dlm" is enabled, so the DLM section passes its gate and its
  // module pair is judged. The version entry stands second to show that a valid features entry
  // before it adds nothing.
  script.config = config({entry("features", ConfigValue::String{"dlm"}), entry("version", ConfigValue::String{"9"})});
  EXPECT_EQ(joined(VersionConstraints::check(script)),
            "CONFIG: Unsupported version: 9; the versions this build reads are 1.0.0 | IMPORTS section requires advanced mode or the 'imports' feature | "
            "DLM: Invalid DLM module: DAuditor.Gzip — DAuditor takes diy, enhanced | "
            "ENUMS section requires advanced mode or the 'enums' feature | "
            "DATA: Group array must have a valid path");
}

}  // namespace
}  // namespace zelk
