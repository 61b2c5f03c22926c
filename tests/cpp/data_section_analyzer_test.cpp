/*
 * Runs the DATA section analyzer over small sources or hand-built trees and compares what comes
 * back with exact text: diagnostics, index paths, inferred types and registered variables. A
 * source is wrapped in a DATA block, compiled, and its tree is handed to the analyzer together
 * with a fixed symbol table; the hand-built route skips the parser to reach shapes it does not
 * produce. Both routes leave their outcome in one Analysis object, whose symbols must be filled
 * before the run because the analyzer reads them for lookups and adds variables to them. Later
 * tests call the type compatibility rule and the type inference visitor directly, and the last
 * ones set up the error manager themselves to observe halting and logging.
 */
#include "Compiler/Core/SectionAnalyzers/data_section_analyzer.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "Compiler/AST/Visitors/type_inference_visitor.h"
#include "Compiler/Core/SectionAnalyzers/data_value_validation.h"
#include "parser_test_support.h"

namespace zelk {
namespace {

using testing_support::compile;
using testing_support::QuietManager;

// ---------------------------------------------------------------------------------------------
// Harness: source -> lexer -> general parser -> DATA analysis

/// The symbols a test source may refer to: a local enum Color {Green, Blue}, a QuickFunction
/// `count` returning int and `tags` returning array<string>, and an imported namespace `lib`
/// with enum Color {Red = 0, Blue = 1} and a function `f` returning string.
SymbolTable sample_symbols() {
  // The two Color enums differ on purpose in what they hold: Green exists only in the local one
  // and Red only in lib's. A lookup that picked the wrong enum would therefore turn a passing case
  // into an error or the reverse. Blue is in both and cannot tell them apart.
  SymbolTable symbols;
  symbols.insert_enum("Color", {{"Green", 0}, {"Blue", 1}});
  FunctionSignature count;
  count.name = "count";
  count.return_type = DataType::Int;
  symbols.functions.emplace("count", std::move(count));
  FunctionSignature tags;
  tags.name = "tags";
  tags.return_type = DataType::typed_array(ElementType::String);
  symbols.functions.emplace("tags", std::move(tags));
  NamespaceInfo lib;
  lib.name = "lib";
  lib.enums.emplace("Color", EnumValueMap{{"Red", 0}, {"Blue", 1}});
  QuickFunctionDecl f;
  f.name = "f";
  f.return_type = DataType::String;
  lib.functions.emplace("f", std::move(f));
  symbols.namespaces.emplace("lib", std::move(lib));
  return symbols;
}

// Holds everything one run reads and writes. The analyzer gets symbols and indexes by reference
// and fills them in place, while result is returned and has to be assigned by the caller. The
// quiet manager lives here too, so a test can still inspect its log and flags after the run.
struct Analysis {
  QuietManager quiet;
  SectionAnalysisResult result;
  SymbolTable symbols;
  DataIndexes indexes;

  /// "CODE message" per error, then "W:CODE message" per warning, one per line.
  std::string diagnostics() const {
    // Errors are printed before warnings whatever order they were found in, so this text shows the
    // order within each group but not between them. A string that starts with "W:" therefore means
    // there were no errors, which run_cases relies on.
    std::string out;
    for (const auto& e : result.errors) out += e.code + " " + e.message + "\n";
    for (const auto& w : result.warnings) out += "W:" + w.code + " " + w.message + "\n";
    return out;
  }
  std::string types(const std::string& path) const {
    auto it = indexes.type_index.find(path);
    return it == indexes.type_index.end() ? "<none>" : it->second.to_debug_string();
  }
  // One short name can stand for several places, so the stored paths are joined with spaces in
  // index order. For example "port" can give "DATA.cfg.port DATA.net.srv.port", and a change in
  // indexing order would fail the comparison.
  std::string paths(const std::string& key) const {
    auto it = indexes.short_name_index.find(key);
    if (it == indexes.short_name_index.end()) return "<none>";
    std::string out;
    for (const auto& p : it->second) out += (out.empty() ? "" : " ") + p;
    return out;
  }
};

// Derives the two debug flags from one setting: Off gives false and false, Verbose gives true and
// true, and another mode gives true and false. It does not configure the manager, so a test that
// depends on the manager's own settings must call configure first.
SectionAnalysisResult run(const DataSection& data, Analysis& a, ErrorManagerSettings settings) {
  SectionAnalyzerContext ctx{settings, a.quiet.manager, settings.debug_mode != DebugMode::Off,
                             settings.debug_mode == DebugMode::Verbose};
  return DataSectionAnalyzer::analyze(ctx, data, a.symbols, a.indexes);
}

/// Parses `body` as the inside of a DATA section (the parse must succeed) and analyses it.
std::unique_ptr<Analysis> analyze_source(std::string_view body,
                                         ErrorManagerSettings settings = ErrorManagerSettings::default_settings()) {
  auto compiled = compile(fmt::format("@DATA(\n{}\n)", body));
  // A fatal gtest assertion needs a function returning void, so this one only records the failure.
  // The check further down then returns an Analysis that was never run, which keeps the null
  // script or section from being dereferenced.
  EXPECT_TRUE(compiled->script && compiled->script->data) << body << ": " << compiled->failure.value_or("")
                                                          << compiled->errors;
  auto a = std::make_unique<Analysis>();
  a->symbols = sample_symbols();
  if (!compiled->script || !compiled->script->data) return a;
  a->result = run(*compiled->script->data, *a, settings);
  return a;
}

/// Analyses a hand-built section (for trees the DATA parser never builds).
std::unique_ptr<Analysis> analyze_entries(std::vector<DataEntry> entries) {
  // The section is a local that is destroyed on return, while callers go on reading the result,
  // indexes and symbols. Whatever the analyzer stores in those must therefore own its data and not
  // point into the tree.
  DataSection data{std::move(entries), {}};
  auto a = std::make_unique<Analysis>();
  a->symbols = sample_symbols();
  a->result = run(data, *a, ErrorManagerSettings::default_settings());
  return a;
}

// Builds an entry without a declared type, so no annotation check can apply to it. The entry
// position is fixed at 1:1; a test that cares about positions gives the value its own position or
// builds the entry in full.
DataEntry simple(std::string name, AstValue value) {
  return DataEntry::SimpleProperty{std::move(name), std::nullopt, std::move(value), {1, 1}};
}

// ---------------------------------------------------------------------------------------------
// Codes

// A DATA code is "DATA" and the byte sum of the kind name; the warning's is "DATAW" and the
// byte sum of its message.
TEST(DataDiagnosticCodes, AreByteSumsOfTheKindName) {
  using namespace data_analysis;
  // The sum can be checked by hand: the kind logged as ENUM_NOT_FOUND adds up to 1120, hence
  // "DATA1120". Renaming a kind changes its public code, and since a sum ignores order, two names
  // made of the same letters would collide. The table pins each code against both.
  const std::pair<std::string_view, std::string_view> table[] = {
      {kOrderingViolation, "DATA1390"},          {kDuplicateTablePath, "DATA1518"},
      {kDuplicateGroupArrayPath, "DATA2033"},    {kReservedKeyword, "DATA1252"},
      {kDuplicateFlatProperty, "DATA1797"},      {kDuplicateTablePropertyName, "DATA2246"},
      {kTypeMismatch, "DATA1015"},               {kArrayNotHomogeneous, "DATA1655"},
      {kNestingTooDeep, "DATA1254"},             {kInvalidExpression, "DATA1398"},
      {kFunctionNotFound, "DATA1425"},           {kDuplicateProperty, "DATA1407"},
      {kTupleTooLarge, "DATA1189"},              {kInvalidBlobContent, "DATA1535"},
      {kInvalidRegexPattern, "DATA1630"},        {kEnumNotFound, "DATA1120"},
      {kEnumValueNotFound, "DATA1596"},
  };
  for (const auto& [kind, code] : table) EXPECT_EQ(data_code(kind), code) << kind;
  // 'A' is 65 and 'B' is 66, which gives 131. Because a warning is summed over its whole message,
  // names inside the text count too: "Group array 'p' is empty" gives 2165, and the same warning
  // for a group with another name generally has another code.
  EXPECT_EQ(data_warning_code("AB"), "DATAW131");
}

// ---------------------------------------------------------------------------------------------
// Each check, over parsed sources: {source, diagnostics}

struct Case {
  std::string_view source;
  std::string_view expected;  // "CODE message\n" per diagnostic, in order; "" for none
};

// Checks three things for each case: the exact diagnostics, the success flag and the section name.
// Warnings do not make a run fail, so success is expected for an empty string and for text
// beginning with "W:", where no error line can precede the warning.
void run_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    auto a = analyze_source(c.source);
    EXPECT_EQ(a->diagnostics(), c.expected) << c.source;
    EXPECT_EQ(a->result.success, c.expected.empty() || c.expected.starts_with("W:")) << c.source;
    EXPECT_EQ(a->result.section, "DATA");
  }
}

// Table and group paths are unique within their own kind.
TEST(DataSectionChecks, Paths) {
  // The first use of a path is accepted and each later one is reported, so three entries for a.b
  // give two errors. A second entry is not merged silently into the first, but its members are
  // still looked at, as the duplicate member cases further down show.
  run_cases({
      {"x = 1\na.b: k = 2\np:: 1", ""},
      {"a.b: k = 1\na.b: j = 2\na.b: i = 3",
       "DATA1518 Table property path 'a.b' is defined multiple times\n"
       "DATA1518 Table property path 'a.b' is defined multiple times\n"},
      {"p.q:: 1\np.q:: 2", "DATA2033 Group array path 'p.q' is defined multiple times\n"},
      {"a.b: k = 1\na.b:: 2", ""},  // a table and a group array may share a path
  });
}

// Flat properties come before table properties and group arrays; a late one is reported and
// still checked. (The parser reads a name after a table as one more member of it, so only other
// producers of trees can break the order.)
TEST(DataSectionChecks, Ordering) {
  // The expected order of errors shows separate passes. The ordering error for 'o', the fifth
  // entry, comes before the unknown enum in 'x', the third entry, so order is checked over the
  // whole section before values are validated. Both kinds of flat entry, simple and object, are
  // covered.
  std::vector<DataEntry> entries;
  entries.push_back(simple("first", AstValue::Integer{1}));
  entries.push_back(DataEntry::TableProperty{{"a", "b"}, {}, {2, 1}});
  entries.push_back(DataEntry::SimpleProperty{"x", std::nullopt, AstValue::EnumValue{"Shade", "A", {3, 5}}, {3, 1}});
  entries.push_back(DataEntry::GroupArray{{"p"}, node_list<AstValue>(AstValue::Integer{1}), {4, 1}});
  entries.push_back(DataEntry::ObjectProperty{"o", std::nullopt, boxed(AstValue(AstValue::Object{})), {5, 1}});
  auto a = analyze_entries(std::move(entries));
  EXPECT_EQ(a->diagnostics(),
            "DATA1390 Flat property 'x' appears after grouped data. All flat properties must come before table "
            "properties and group arrays.\n"
            "DATA1390 Flat property 'o' appears after grouped data. All flat properties must come before table "
            "properties and group arrays.\n"
            "DATA1120 Enum 'Shade' not found in property 'x'\n");
  // The error points at the entry (3:1), not at its value, which sits at 3:5.
  EXPECT_EQ(a->result.errors[0].position, (Position{3, 1}));
  EXPECT_EQ(a->result.errors[0].suggestion,
            "Move this property before any table properties (path:) or group arrays (path::)");
  EXPECT_EQ(a->paths("x"), "DATA.x");  // still indexed
  EXPECT_EQ(a->paths("o"), "DATA.o");
}

// Names: reserved words (any case) for simple properties and table members, unique flat
// names, unique members per table path, also across two entries of that path.
TEST(DataSectionChecks, NamesAndDuplicates) {
  // Simple and object entries share one set of flat names, so x = 1 followed by x = { a = 1 } is a
  // duplicate. Member names are kept per table path instead: a in t and a in u do not clash, while
  // a second entry for t continues the set of the first. The rows with eight, nine and more
  // members cross the point where the lookup method changes, and the last row repeats a path with
  // a new member, so only the path is reported.
  run_cases({
      {"string = 1\nlong = 2\nany = 3", ""},  // type words are free in DATA
      {"x = 1\nx = 2",
       "DATA1797 Flat property 'x' is defined more than once in @DATA. Each flat property name must be unique.\n"},
      {"x = 1\nx = { a = 1 }",
       "DATA1797 Flat property 'x' is defined more than once in @DATA. Each flat property name must be unique.\n"},
      {"x = 1\nx: k = 1\nx:: 1", ""},  // flat names and grouped paths do not conflict
      {"t: a = 1, a = 2", "DATA2246 Property 'a' is defined more than once in table path 't'\n"},
      {"t: a = 1\nu: a = 2", ""},
      // Past the first eight members the names are hashed; a repeat is found on either side.
      {"t: a = 1, b = 2, c = 3, d = 4, e = 5, f = 6, g = 7, h = 8, i = 9, a = 10, i = 11",
       "DATA2246 Property 'a' is defined more than once in table path 't'\n"
       "DATA2246 Property 'i' is defined more than once in table path 't'\n"},
      {"t: a = 1, b = 2, c = 3, d = 4, e = 5, f = 6, g = 7, h = 8, h = 9",
       "DATA2246 Property 'h' is defined more than once in table path 't'\n"},
      {"t: a = 1, b = 2, c = 3, d = 4, e = 5, f = 6, g = 7, h = 8, i = 9\nu: a = 1, i = 2", ""},
      {"t: a = 1\nt: a = 2, b = 3",
       "DATA1518 Table property path 't' is defined multiple times\n"
       "DATA2246 Property 'a' is defined more than once in table path 't'\n"},
      {"a: x = 1\nb: x = 1\nc: x = 1\nd: x = 1\ne: x = 1\nf: x = 1\ng: x = 1\nh: x = 1\ni: x = 1\na: y = 2",
       "DATA1518 Table property path 'a' is defined multiple times\n"},
  });
}

TEST(DataSectionChecks, ReservedNames) {
  // The parser reads keyword tokens as names, so these reach the analysis.
  run_cases({
      {"if = 1", "DATA1252 'if' is a reserved keyword and cannot be used as an identifier\n"},
  });
  // A table member's or an object property's name is not tested: a table line takes any name
  // a path takes.
  for (const char* source : {"if = { a = 1 }", "t: null = 1", "t: if = 1, Return = 2"}) {
    EXPECT_EQ(analyze_source(source)->diagnostics(), "") << source;
  }
}

// Declared types against value types, after widening numbers to the declared type.
TEST(DataSectionChecks, DeclaredTypes) {
  // Widening goes one way: the int 5 fits <long>, but 5L does not fit <int>. An empty array
  // literal has no element type and fits array<int>. The call tags() is typed by its signature in
  // sample_symbols, array<string>, which is why it fails against array<int>. A table member is
  // named by its dotted path and has slightly different wording from a flat property.
  run_cases({
      {"n<long> = 5\nf<float> = 2.5\nd<double> = 5\nh<hex> = 5", ""},
      {"s<string> = 5",
       "DATA1015 Property 's' is declared as <string> but the value is <int>. These types are not compatible.\n"},
      {"i<int> = 5L",
       "DATA1015 Property 'i' is declared as <int> but the value is <long>. These types are not compatible.\n"},
      // An array or tuple literal is typed by its items; an item takes what its element type takes.
      {"a<array<int>> = [1, 2]\nb<array<int>> = []\nt<tuple<int,bool>> = t:(1, true)\nl<array<long>> = [1]", ""},
      {"t<tuple<int,bool>> = t:(\"x\")",
       "DATA1015 Property 't' is declared as <tuple<int,bool>> but the value is <tuple<string>>. These types are "
       "not compatible.\n"},
      {"a<array<string>> = [1, 2]",
       "DATA1015 Property 'a' is declared as <array<string>> but the value is <array<int>>. These types are "
       "not compatible.\n"},
      {"a<array<int>> = tags()",
       "DATA1015 Property 'a' is declared as <array<int>> but the value is <array<string>>. These types are "
       "not compatible.\n"},
      {"cfg: port<string> = 80",
       "DATA1015 Property 'cfg.port' declared as <string> but value is <int>. These types are not compatible.\n"},
      {"d<date> = 2024-01-02T03:04:05Z",
       "DATA1015 Property 'd' is declared as <date> but the value is <timestamp>. These types are not "
       "compatible.\n"},
  });
}

// Array elements and group-array items must share the first known type; untyped arrays all
// count as one type.
TEST(DataSectionChecks, Homogeneity) {
  // Null has no type, so it is passed over when the reference type is chosen: [null, 1, "s"]
  // compares Int with String. Numbers are not widened against each other here, so 1 next to 2.5f
  // counts as mixed. Each offending array gives one error, even when more items follow the first
  // mismatch.
  run_cases({
      {"a = [1, \"a\", 2]", "DATA1655 Array in property 'a' contains mixed types: Int and String\n"},
      {"a = [null, 1, \"s\"]", "DATA1655 Array in property 'a' contains mixed types: Int and String\n"},
      {"a = [[1, 2], [\"x\"]]", ""},
      {"a = [t:(1), t:(\"x\")]", ""},  // constructors validate as the untyped tuple
      {"p:: 1, \"a\", 2", "DATA1655 Group array 'p' contains mixed types: Int and String\n"},
      {"p:: null, 1, 2.5f", "DATA1655 Group array 'p' contains mixed types: Int and Float\n"},
      {"p::", "W:DATAW2165 Group array 'p' is empty\n"},
  });
}

// Constructors: tuple size, blob Base64, regex syntax.
TEST(DataValueChecks, Constructors) {
  // With one '=' at the end, the last Base64 character carries four data bits and two spare bits
  // that must be zero. '8' has the value 60 (111100) and passes; '9' has the value 61 (111101) and
  // is refused. Leaving out the padding is refused too. In the tuple cases the limit is reported
  // once, and the index in 't'[6] counts from zero, so it names the seventh element.
  run_cases({
      {"t = t:(1, 2, 3, 4, 5, 6)", ""},
      {"t = t:(1, 2, 3, 4, 5, 6, 7)", "DATA1189 Tuple in property 't' has 7 elements (maximum is 6)\n"},
      // Elements past the sixth are still validated.
      {"t = t:(1, 2, 3, 4, 5, 6, [1, \"x\"])",
       "DATA1189 Tuple in property 't' has 7 elements (maximum is 6)\n"
       "DATA1655 Array in property 't'[6] contains mixed types: Int and String\n"},
      {"b = b:(\"aGVsbG8=\")\nc = b:(\"\")\nd = b:(\"aGk+/w==\")", ""},
      {"b = b:(\"aGVsbG8\")", "DATA1535 Invalid base64 content in blob at property 'b'\n"},
      {"b = b:(\"aGVsbG9=\")", "DATA1535 Invalid base64 content in blob at property 'b'\n"},  // stray bits
      {"b = b:(\"aGV*bG8=\")", "DATA1535 Invalid base64 content in blob at property 'b'\n"},
      {"b = b:(\"a===\")", "DATA1535 Invalid base64 content in blob at property 'b'\n"},
      {"r = r:(\"^[a-z]+\\\\d*$\")", ""},
      {"r = r:(\"(\")", "DATA1630 Invalid regex pattern in property 'r'\n"},
      {"t: r = r:(\"[\")", "DATA1630 Invalid regex pattern in table property 't.r'\n"},
  });
}

// Enum values and QuickFunction calls must name something the symbol table knows.
TEST(DataValueChecks, EnumsAndCalls) {
  // A name is resolved from left to right and the first part that fails decides the message:
  // namespace, then enum, then value. A missing namespace takes the code of whatever was being
  // looked up, DATA1120 for an enum and DATA1425 for a call. Items of a group array are named by
  // their index, as in 'p[0]'.
  run_cases({
      {"a = Color.Green\nb = lib.Color.Red\nc = count()\nd = lib.f()", ""},
      {"x = Shade.Red", "DATA1120 Enum 'Shade' not found in property 'x'\n"},
      {"x = Color.Red", "DATA1596 Enum value 'Color.Red' not found in property 'x'\n"},
      {"x = other.Color.Red",
       "DATA1120 Namespace 'other' not found — import it with @IMPORTS in property 'x'\n"},
      {"x = lib.Shade.Red", "DATA1120 Enum 'Shade' not found in namespace 'lib' in property 'x'\n"},
      {"x = lib.Color.Green", "DATA1596 Enum value 'lib.Color.Green' not found in property 'x'\n"},
      {"x = g()", "DATA1425 Function 'g' not found in property 'x'\n"},
      {"x = other.f()", "DATA1425 Namespace 'other' not found — import it with @IMPORTS in property 'x'\n"},
      {"x = lib.g()", "DATA1425 Function 'lib.g' not found in property 'x'\n"},
      {"p:: g()", "DATA1425 Function 'g' not found in group array 'p[0]'\n"},
  });
}

TEST(DataValueChecks, Suggestions) {
  struct S {
    std::string_view source, suggestion;
  };
  // The hint depends on where the enum lives: for a local one it only names the enum, for an
  // imported one it lists the values. "Red, Blue" follows the order given in sample_symbols, not
  // the alphabet, so the container behind the enum must keep that order.
  const S cases[] = {
      {"x = Color.Red", "Check available values in enum 'Color'"},
      {"x = lib.Color.Green", "Valid values: Red, Blue"},
      {"x = other.Color.Red", "Add: other from \"path/to/file.zelk\" in @IMPORTS"},
      {"x = lib.g()", "Check that 'lib' exports function 'g'"},
      {"if = 1", "Choose a different name for property 'if'"},
      {"s<string> = 5", "Either change the type annotation to <int> or provide a value of type <string>."},
      {"x = 1\nx = 2",
       "Remove or rename the duplicate 'x' property. Note: table properties (path:) and group arrays (path::) may "
       "share this name."},
      {"t = t:(1, 2, 3, 4, 5, 6, 7)", "Use an array or object for more than 6 elements"},
  };
  for (const auto& c : cases) {
    auto a = analyze_source(c.source);
    // This has to be fatal, because the next lines read errors[0]. The exact count also shows that
    // one mistake gives one error and no follow-up errors.
    ASSERT_EQ(a->result.errors.size(), 1u) << c.source;
    EXPECT_EQ(a->result.errors[0].suggestion, c.suggestion) << c.source;
    EXPECT_EQ(a->result.errors[0].section, "DATA");
  }
}

// Object literals: duplicate keys are reported and both values still validated.
TEST(DataValueChecks, ObjectLiterals) {
  // The duplicate key is reported before the errors inside the values, and the second value is
  // still validated, which is how Color.Red under the repeated a is found. Context grows outside
  // the quotes as the check goes down: 'o' becomes 'o'.a for a key and 'l'[0] for an array item.
  // The long object repeats a key after nine distinct ones.
  run_cases({
      {"o = { a = 1, a = 2 }", "DATA1407 Duplicate property 'a' in object at object property 'o'\n"},
      {"o = { a = 1, a = Color.Red }",
       "DATA1407 Duplicate property 'a' in object at object property 'o'\n"
       "DATA1596 Enum value 'Color.Red' not found in object property 'o'.a\n"},
      {"l = [{ a = 1, a = 2 }]", "DATA1407 Duplicate property 'a' in object at property 'l'[0]\n"},
      {"o = { a = 1, b = 2, c = 3, d = 4, e = 5, f = 6, g = 7, h = 8, i = 9, b = 10 }",
       "DATA1407 Duplicate property 'b' in object at object property 'o'\n"},
      {"t: o = { a = [1, \"x\"] }", "DATA1655 Array in table property 't.o'.a contains mixed types: Int and String\n"},
  });
}

// Nesting: twelve levels are looked into, the thirteenth is reported once, with the context of
// the innermost value; the values beside it are still checked.
TEST(DataValueChecks, NestingDepthLimit) {
  // Wraps the inner text in the given number of arrays, so nested(2, "1") is "[[1]]".
  auto nested = [](int levels, std::string_view inner) {
    return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
  };
  auto ok = analyze_source("a = " + nested(12, "1"));
  EXPECT_EQ(ok->diagnostics(), "");
  auto deep = analyze_source("a = " + nested(13, "1") + "\nb = [1, \"x\"]");
  // The outermost array is at "property 'a'", and each step inward adds one "[0]". The thirteenth
  // array is therefore at twelve of them, and the value inside it, which the error names, is at
  // thirteen. The case also shows that b is still checked after a went too deep.
  std::string context = "property 'a'";
  for (int i = 0; i < 13; ++i) context += "[0]";
  EXPECT_EQ(deep->diagnostics(), "DATA1254 Nesting depth exceeds maximum of 12 levels in " + context +
                                     "\nDATA1655 Array in property 'b' contains mixed types: Int and String\n");
  // Objects count as levels too.
  std::string objects = "o = ";
  for (int i = 0; i < 13; ++i) objects += "{ k = ";
  objects += "1";
  for (int i = 0; i < 13; ++i) objects += " }";
  auto deep_objects = analyze_source(objects);
  ASSERT_EQ(deep_objects->result.errors.size(), 1u);
  EXPECT_EQ(deep_objects->result.errors[0].code, "DATA1254");
  // So do tuples, alone or mixed with arrays.
  auto tuples = [](int levels) {
    std::string out;
    for (int i = 0; i < levels; ++i) out += "t:(";
    return out + "1" + std::string(levels, ')');
  };
  EXPECT_EQ(analyze_source("t = " + tuples(12))->diagnostics(), "");
  // The second value is one array around twelve tuples, thirteen levels in all. It fails only if
  // arrays and tuples share one depth counter; separate counters would see one and twelve and
  // accept it.
  for (const std::string& value : {tuples(13), "[" + tuples(12) + "]"}) {
    auto deep_tuples = analyze_source("t = " + value);
    ASSERT_EQ(deep_tuples->result.errors.size(), 1u) << value;
    EXPECT_EQ(deep_tuples->result.errors[0].code, "DATA1254");
  }
}

// Values the parser never builds in DATA, checked on hand-built trees.
TEST(DataValueChecks, HandBuiltValues) {
  std::vector<DataEntry> entries;
  entries.push_back(simple("e", AstValue::Expression{boxed(Expression(Expression::ArithmeticOp{
                                    boxed(Expression(Expression::Identifier{"a"})), "+",
                                    boxed(Expression(Expression::Value{AstValue::Integer{1}})), {}})),
                                {2, 5}}));
  entries.push_back(simple("b1", AstValue::PrefixedConstructor{"b", node_list<AstValue>(AstValue::Integer{1, {3, 9}}), {3, 5}}));
  entries.push_back(simple("b2", AstValue::PrefixedConstructor{
                                     "b", node_list<AstValue>(AstValue::String{"aA=="}, AstValue::String{"aA=="}), {4, 5}}));
  entries.push_back(simple("r1", AstValue::PrefixedConstructor{"r", {}, {5, 5}}));
  // The capital R is deliberate: the expected message still calls this a regex constructor, so the
  // letter is matched without regard to case.
  entries.push_back(simple("r2", AstValue::PrefixedConstructor{"R", node_list<AstValue>(AstValue::Boolean{true}), {6, 5}}));
  entries.push_back(simple("x", AstValue::PrefixedConstructor{"x", {}, {7, 5}}));
  // A name with four parts fits neither a local enum nor one in a namespace, so the whole text is
  // reported as an enum that was not found, without a namespace message.
  entries.push_back(simple("e3", AstValue::EnumValue{"a.b.c.d", "V", {8, 5}}));
  // When the enum name itself holds three parts, the value comes from the last of them, Blue, and
  // the separate value field is not consulted. That is why "ignored", which lib.Color does not
  // have, produces no diagnostic.
  entries.push_back(simple("e2", AstValue::EnumValue{"lib.Color.Blue", "ignored", {9, 5}}));
  auto a = analyze_entries(std::move(entries));
  EXPECT_EQ(a->diagnostics(),
            "DATA1398 Expression values not allowed in DATA section at property 'e'\n"
            "DATA1535 Blob constructor in property 'b1' requires a string literal\n"
            "DATA1535 Blob constructor in property 'b2' must have exactly 1 argument (base64 string)\n"
            "DATA1630 Regex constructor in property 'r1' must have exactly 1 argument (pattern string)\n"
            "DATA1630 Regex constructor in property 'r2' requires a string literal\n"
            "DATA1120 Enum 'a.b.c.d' not found in property 'e3'\n");
  // Positions: the expression's, the argument's for a wrong argument, the constructor's for a
  // wrong count.
  EXPECT_EQ(a->result.errors[0].position, (Position{2, 5}));
  EXPECT_EQ(a->result.errors[1].position, (Position{3, 9}));
  EXPECT_EQ(a->result.errors[2].position, (Position{4, 5}));
  EXPECT_EQ(a->result.errors[1].suggestion, "Use format: b:(\"base64EncodedData\")");
  EXPECT_EQ(a->result.errors[3].suggestion, "Use format: r:(\"pattern\")");
  // An unknown constructor letter gives Any; a failed constructor still its own type.
  EXPECT_EQ(a->types("DATA.x"), "Any");
  EXPECT_EQ(a->types("DATA.b1"), "Blob");
  // An expression is rejected and has no type to record, so its path is absent from the type
  // index, unlike the failed blob above, whose type follows from its letter.
  EXPECT_EQ(a->types("DATA.e"), "<none>");
}

// ---------------------------------------------------------------------------------------------
// Products: indexes and symbols

TEST(DataSectionProducts, IndexPathsByEntryKind) {
  // The same short names appear on purpose in a flat entry, an object, a table and a group array,
  // so that the different path forms can be compared side by side.
  auto a = analyze_source(
      "x = 1\n"
      "n<long> = 5\n"
      "cfg = { port = 1, inner = { deep = true } }\n"
      "lit = [{ a = 1 }]\n"
      "net.srv: k = \"v\", n<long> = 5, cfg = { port = 2 }\n"
      "p:: { k = 1 }, { k = 2 }\n");
  EXPECT_EQ(a->diagnostics(), "");
  EXPECT_EQ(a->paths("x"), "DATA.x");
  // Object entry keys go under the entry's name, also from nested objects; a table member's
  // object literal under the table's path; an object inside an array has no place of its own.
  EXPECT_EQ(a->paths("port"), "DATA.cfg.port DATA.net.srv.port");
  // Nested objects are flattened: deep sits inside inner, yet inner does not appear in the path.
  // Two keys of the same name at different depths of one object therefore get the same path form.
  EXPECT_EQ(a->paths("deep"), "DATA.cfg.deep");
  EXPECT_EQ(a->paths("a"), "<none>");
  // Flat entries carry the "DATA." prefix and table members do not. Keys of an object literal in a
  // table member do carry it, and the member's own name is dropped, which gives
  // "DATA.net.srv.port" and not "net.srv.cfg.port".
  EXPECT_EQ(a->paths("n"), "DATA.n net.srv.n");
  EXPECT_EQ(a->paths("k"), "net.srv.k p[0].k p[1].k");
  EXPECT_EQ(a->paths("cfg"), "DATA.cfg net.srv.cfg");

  EXPECT_EQ(a->types("DATA.x"), "Int");
  EXPECT_EQ(a->types("DATA.n"), "Long");  // widened to the declared type
  EXPECT_EQ(a->types("net.srv.n"), "Int");  // table members keep the value's type
  EXPECT_EQ(a->types("DATA.cfg"), "Object");
  EXPECT_EQ(a->types("DATA.cfg.port"), "Int");
  EXPECT_EQ(a->types("DATA.lit"), "Array");
  EXPECT_EQ(a->types("DATA.net.srv.port"), "Int");
}

// Puts one variable on one line, so that a mismatch shows every field at once. A dash stands for a
// type that is absent, which is different from the type Any.
std::string dump(const VariableSymbol& v) {
  auto type = [](const std::optional<DataType>& t) { return t ? t->to_string() : std::string("-"); };
  return fmt::format("{} scope={} @{}:{} declared={} inferred={}{}", v.name, v.scope, v.line, v.column,
                     type(v.declared_type), type(v.inferred_type), v.untyped ? " untyped" : "");
}

TEST(DataSectionProducts, Symbols) {
  auto a = analyze_source(
      "x<long> = 1\n"
      "o = { a = 1 }\n"
      "u = Color.Green\n"
      "t.u: m<string> = \"s\"\n"
      "p:: 1\n"
      "q::\n");
  const auto& vars = a->symbols.variables;
  // Five entries are expected: x, o, u, t.u.m and p. The exact count makes sure that object keys,
  // such as a in o, do not become variables of their own.
  ASSERT_EQ(vars.size(), 5u);
  // The inferred type here is that of the literal, int, while the type index records the widened
  // type for an entry declared long. Code that needs the effective type has to look at the
  // declared one first.
  EXPECT_EQ(dump(vars.at("x")), "x scope=global @2:1 declared=long inferred=int");
  // An object entry gets object as its declared type even without an annotation, and is still
  // marked untyped. A declared type being present therefore does not prove that the source had
  // one; the flag tells the two apart.
  EXPECT_EQ(dump(vars.at("o")), "o scope=global @3:1 declared=object inferred=object untyped");
  EXPECT_EQ(dump(vars.at("u")), "u scope=global @4:1 declared=- inferred=enum untyped");
  // A table member is stored under its full dotted path with the table path as scope, and its
  // position is that of the member: m is at column 6 of its line, after "t.u: ".
  EXPECT_EQ(dump(vars.at("t.u.m")), "t.u.m scope=t.u @5:6 declared=string inferred=string");
  EXPECT_EQ(dump(vars.at("p")), "p scope=global @6:1 declared=array inferred=array");
  EXPECT_FALSE(vars.contains("q"));  // an empty group array is not registered
}

// Entries that fail their name checks are neither validated, indexed nor registered.
TEST(DataSectionProducts, FailedNamesAreSkipped) {
  // Three errors are the name errors alone: the second x, the reserved if and the second y. The
  // repeated entries carry an unknown enum and an unknown function on purpose; if their values
  // were validated as well, the count would be five.
  auto a = analyze_source("x = 1\nx = Shade.Red\nif = 2\nt: y = 1, y = g()");
  EXPECT_EQ(a->result.errors.size(), 3u);
  EXPECT_EQ(a->paths("x"), "DATA.x");
  EXPECT_EQ(a->types("DATA.x"), "Int");
  EXPECT_FALSE(a->symbols.variables.contains("if"));
  EXPECT_EQ(a->paths("y"), "t.y");
}

// ---------------------------------------------------------------------------------------------
// Type rules

TEST(DataTypeRules, Compatibility) {
  using D = DataType;
  auto arr = [](ElementType e) { return D::typed_array(e); };
  D::TupleSlots s1{};
  s1[0] = ElementType::Int;
  D::TupleSlots s2{};
  s2[0] = ElementType::String;
  // Gives three shapes to compare: s1 is (int), s2 is (string) and s12 is (int, string). Slots
  // that are not set stay empty and mark the end of the tuple.
  D::TupleSlots s12 = s1;
  s12[1] = ElementType::String;
  // The order matters, since the rule is not symmetric: Long accepts an Int value, but Int does
  // not accept a Long one.
  struct Row {
    D declared, value;
    bool ok;
  };
  // A tuple value may be shorter than its declaration but not longer: (int, string) accepts (int),
  // and (int) refuses (int, string). An untyped Array or Tuple fits its typed form in both
  // directions, as nothing is known that could conflict. Hex accepts Int and Long values, while
  // Int refuses a Hex one.
  const Row rows[] = {
      {D::Int, D::Int, true},        {D::Int, D::Long, false},        {D::Long, D::Int, true},
      {D::Float, D::Double, true},   {D::Double, D::Long, true},      {D::Hex, D::Int, true},
      {D::Hex, D::Long, true},       {D::Hex, D::String, false},      {D::Int, D::Hex, false},
      {D::String, D::Any, true},     {D::Any, D::Blob, true},         {D::Array, arr(ElementType::Int), true},
      {arr(ElementType::Int), D::Array, true},                        {arr(ElementType::Int), arr(ElementType::String), false},
      {arr(ElementType::Any), arr(ElementType::String), true},        {D::typed_tuple(s1), D::typed_tuple(s2), false},
      {arr(ElementType::Long), arr(ElementType::Int), true},          {arr(ElementType::Int), arr(ElementType::Long), false},
      {D::typed_tuple(s2), D::typed_tuple(s2), true},                 {D::typed_tuple(s1), D::typed_tuple(s12), false},
      {D::typed_tuple(s12), D::typed_tuple(s1), true},
      {D::Tuple, D::typed_tuple(s1), true},                           {D::typed_tuple(s1), D::Tuple, true},
      {D::Date, D::Timestamp, false}, {D::Int, D::Enum, false},       {D::Object, D::Array, false},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(DataSectionAnalyzer::is_type_compatible(r.declared, r.value), r.ok)
        << r.declared.to_string() << " <- " << r.value.to_string();
  }
}

TEST(TypeInference, ValueTypes) {
  SymbolTable symbols = sample_symbols();
  TypeInferenceVisitor visitor(symbols);
  // Infers the type straight from the parsed value, without the analyzer, so nothing is validated
  // on the way. An object literal arrives as an ObjectProperty and the other values as a
  // SimpleProperty, hence the two attempts to find the value.
  auto type_of = [&](std::string_view body) {
    auto compiled = compile(fmt::format("@DATA(\nv = {}\n)", body));
    if (!compiled->script || !compiled->script->data) return std::string("<parse failed>");
    const auto& entry = compiled->script->data->entries.at(0);
    const AstValue* value = nullptr;
    if (auto* s = entry.as<DataEntry::SimpleProperty>()) value = &s->value;
    if (auto* o = entry.as<DataEntry::ObjectProperty>()) value = o->value.get();
    auto t = visitor.infer_value_type(*value);
    return t ? t->to_debug_string() : std::string("<none>");
  };
  // Inference does not report problems, it falls back to a less exact type: mixed items give plain
  // Array, and a seventh tuple element is dropped from the type. Unlike the homogeneity check, it
  // does not skip null, so [null, 1] is also a plain Array. Nested arrays keep only one level:
  // [[1], [2]] is an array of Array.
  const std::pair<std::string_view, std::string_view> table[] = {
      {"1", "Int"},
      {"1L", "Long"},
      {"1.5f", "Float"},
      {"1.5", "Double"},
      {"1.5e3", "Double"},
      {"\"s\"", "String"},
      {"2024-01-02", "Date"},
      {"2024-01-02T10:00:00Z", "Timestamp"},
      {"true", "Bool"},
      {"#ff0000", "Hex"},
      {"null", "<none>"},
      {"[]", "Array"},
      {"[1, 2]", "TypedArray(Int)"},
      {"[1, \"a\"]", "Array"},
      {"[null, 1]", "Array"},
      {"[[1], [2]]", "TypedArray(Array)"},
      {"{ a = 1 }", "Object"},
      {"b:(\"aA==\")", "Blob"},
      {"r:(\"x\")", "Regex"},
      {"t:()", "Tuple"},
      {"t:(null)", "Tuple"},
      {"t:(1, \"a\")", "TypedTuple([Some(Int), Some(String), None, None, None, None])"},
      {"t:(1, 2, 3, 4, 5, 6, true)", "TypedTuple([Some(Int), Some(Int), Some(Int), Some(Int), Some(Int), Some(Int)])"},
      {"Color.Green", "Enum"},
      {"Color", "Enum"},  // an identifier naming a local enum
      {"unknown_name", "<none>"},
      {"count()", "Int"},
      {"missing()", "<none>"},
  };
  for (const auto& [body, expected] : table) EXPECT_EQ(type_of(body), expected) << body;
}

TEST(TypeInference, Expressions) {
  SymbolTable symbols = sample_symbols();
  // The variable is stored under its dotted name, so that the two-part identifier cfg.port at the
  // end of this test can be found by joining its parts.
  symbols.variables.emplace("cfg.port", VariableSymbol{"cfg.port", "cfg", 1, 1, std::nullopt, DataType::Int, true});
  // The second argument supplies types for plain names that are not in the symbol table, here xs
  // and s.
  TypeInferenceVisitor visitor(symbols, {{"xs", DataType::typed_array(ElementType::Int)}, {"s", DataType::String}});
  using E = Expression;
  // These helpers box each operand because an expression node owns its children. Operands are
  // passed in by move and a fresh literal is built for each use.
  auto lit = [](AstValue v) { return boxed(E(E::Value{std::move(v)})); };
  auto arith = [](std::unique_ptr<E> l, std::unique_ptr<E> r) {
    return E(E::ArithmeticOp{std::move(l), "+", std::move(r)});
  };
  auto show = [&](const E& e) {
    auto t = visitor.infer_type(e);
    return t ? t->to_string() : std::string("<none>");
  };
  // These rows fix the order of preference for "+": a string operand makes the result a string,
  // and between numbers the wider one wins, from int through long and float to double. An operand
  // of unknown type is left out, so nope + 1 is int.
  EXPECT_EQ(show(arith(lit(AstValue::String{"a"}), lit(AstValue::Integer{1}))), "string");
  EXPECT_EQ(show(arith(lit(AstValue::Integer{1}), lit(AstValue::Long{1}))), "long");
  EXPECT_EQ(show(arith(lit(AstValue::Integer{1}), lit(AstValue::Float{1}))), "float");
  EXPECT_EQ(show(arith(lit(AstValue::Float{1}), lit(AstValue::Double{1}))), "double");
  EXPECT_EQ(show(arith(lit(AstValue::Boolean{true}), lit(AstValue::Integer{1}))), "bool");
  EXPECT_EQ(show(arith(boxed(E(E::Identifier{"nope"})), lit(AstValue::Integer{1}))), "int");
  EXPECT_EQ(show(E(E::IndexAccess{boxed(E(E::Identifier{"xs"})), lit(AstValue::Integer{0})})), "int");
  EXPECT_EQ(show(E(E::IndexAccess{boxed(E(E::Identifier{"s"})), lit(AstValue::Integer{0})})), "string");
  EXPECT_EQ(show(E(E::ComparisonOp{lit(AstValue::Integer{1}), "<", lit(AstValue::Integer{2})})), "bool");
  EXPECT_EQ(show(E(E::ConfigAccess{"version"})), "<none>");
  EXPECT_EQ(show(E(E::TypeCast{lit(AstValue::String{"1"}), DataType::Int})), "int");
  // The number of parts decides the reading: three are taken as namespace, enum and value, four
  // match nothing, and two can name a stored variable such as cfg.port.
  EXPECT_EQ(show(E(E::QualifiedIdentifier{{"lib", "Color", "Red"}, std::nullopt})), "enum");
  EXPECT_EQ(show(E(E::QualifiedIdentifier{{"lib", "Color", "Red", "x"}, std::nullopt})), "<none>");
  EXPECT_EQ(show(E(E::QualifiedIdentifier{{"cfg", "port"}, std::nullopt})), "int");
  EXPECT_EQ(show(E(E::ImportedFunctionCall{"lib", "f", {}})), "string");
  EXPECT_EQ(show(E(E::QuickFuncCall{"count", {}})), "int");
}

// ---------------------------------------------------------------------------------------------
// Driver behaviour

// DATA findings do not set the manager's has-errors flag; an error reported elsewhere stops
// the entry phase in Halt mode only.
TEST(DataSectionDriver, HaltStopsBetweenEntriesOnlyWhenTheManagerHalts) {
  // Without an error from elsewhere both entries are analysed, and the manager's flag stays down
  // although the result holds two errors. The analyzer's own findings can therefore not trigger
  // the halt tested below.
  auto a = analyze_source("x = Shade.A\ny = Shade.B");
  EXPECT_EQ(a->result.errors.size(), 2u);
  EXPECT_FALSE(a->quiet.manager->has_errors());

  for (ErrorHandlingMode mode : {ErrorHandlingMode::Halt, ErrorHandlingMode::Continue}) {
    auto compiled = compile("@DATA(\nx = Shade.A\ny = Shade.B\n)");
    ASSERT_TRUE(compiled->script && compiled->script->data);
    // The manager has to be configured and must already hold an error when the run starts, so this
    // test fills its own Analysis and does not go through analyze_source.
    Analysis b;
    b.symbols = sample_symbols();
    ErrorManagerSettings settings;
    settings.error_handling = mode;
    b.quiet.manager->configure(settings);
    b.quiet.manager->report_semantic_error(SemanticErrorKind::DuplicateDefinition, "elsewhere", 1, 1);
    b.result = run(*compiled->script->data, b, settings);
    // Halt gives one error and not zero, so the flag is tested after an entry has been handled,
    // not before the first. In Continue mode the flag is ignored and both unknown enums are found.
    EXPECT_EQ(b.result.errors.size(), mode == ErrorHandlingMode::Halt ? 1u : 2u);
    EXPECT_FALSE(b.result.success);
  }
}

TEST(DataSectionDriver, DebugLogging) {
  ErrorManagerSettings settings;
  // Verbose turns on both debug flags in run, so the general lines and the detailed "Indexed"
  // lines are logged.
  settings.debug_mode = DebugMode::Verbose;
  Analysis a;
  a.symbols = sample_symbols();
  a.quiet.manager->configure(settings);
  auto compiled = compile("@DATA(\nx = Shade.A\ncfg = { port = 1 }\np::\n)");
  ASSERT_TRUE(compiled->script && compiled->script->data);
  a.result = run(*compiled->script->data, a, settings);
  EXPECT_TRUE(a.quiet.logged("Info", "Analyzing DATA section with 3 entries"));
  // The log shows the kind name in brackets, while the diagnostic itself carries the numeric code,
  // DATA1120 for this one.
  EXPECT_TRUE(a.quiet.logged("Error", "  [ENUM_NOT_FOUND] Enum 'Shade' not found in property 'x'"));
  EXPECT_TRUE(a.quiet.logged("Error", "    Suggestion: Check @ENUMS section for available enums"));
  EXPECT_TRUE(a.quiet.logged("Warning", "Group array 'p' is empty"));
  EXPECT_TRUE(a.quiet.logged("Debug", "    Indexed: port -> DATA.cfg.port (Some(Int))"));
  // The three short names are x, cfg and port. An entry with a failed value is still indexed, so x
  // counts, while the empty group array adds no name. The warning is counted separately from the
  // error that makes the run fail.
  EXPECT_TRUE(a.quiet.logged("Info", "DATA analysis FAILED: 3 entries, 3 short names, 3 types, 1 errors, 1 warnings"));
  EXPECT_FALSE(a.quiet.manager->has_errors());
}

TEST(DataSectionDriver, EmptySectionSucceeds) {
  auto a = analyze_entries({});
  // No entries means success, with no warning needed. The symbol table still holds the sample
  // enums and functions, so only its variables are expected to be empty.
  EXPECT_TRUE(a->result.success);
  EXPECT_TRUE(a->indexes.short_name_index.empty());
  EXPECT_TRUE(a->symbols.variables.empty());
}

}  // namespace
}  // namespace zelk
