/*
 * Checks the script syntax tree's value types: the display and debug texts they print, how they
 * compare, and whether their copies stand alone. The text tests set built values against literal
 * strings. The clone tests build a tree, copy it, compare the two, then change the copy and look
 * at the source again. Two builders supply the larger trees, and the whole-script tests at the end
 * reuse both, so a change to a builder reaches several tests that address its nodes by index.
 */
#include "Compiler/AST/qel_script.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace zelk {

// GoogleTest finds PrintTo by argument-dependent lookup, which searches the namespace of the
// printed type. These overloads therefore sit directly in zelk; inside the unnamed namespace below
// they would not be found, and a failed comparison would not use these debug texts.
void PrintTo(const DataType& t, std::ostream* os) { *os << t.to_debug_string(); }
void PrintTo(const QuickFunctionDecl& d, std::ostream* os) {
  std::string s;
  d.fmt_debug(s);
  *os << s;
}
void PrintTo(const DataEntry& e, std::ostream* os) { *os << e.to_debug_string(); }

namespace {

// Takes the name by value and moves it into the node, so a temporary string is not copied on the
// way.
Expression id(std::string name) { return Expression::Identifier{std::move(name)}; }
Expression lit(AstValue v) { return Expression::Value{std::move(v)}; }

TEST(DataTypeText, DisplayNames) {
  // Each row pairs a type with its source spelling. Bare kinds such as DataType::Int convert to
  // DataType here, so plain and typed forms share one table.
  const std::pair<DataType, const char*> cases[] = {
      {DataType::Int, "int"},
      {DataType::Long, "long"},
      {DataType::Float, "float"},
      {DataType::Double, "double"},
      {DataType::String, "string"},
      {DataType::Bool, "bool"},
      {DataType::Array, "array"},
      {DataType::Tuple, "tuple"},
      {DataType::Hex, "hex"},
      {DataType::Blob, "blob"},
      {DataType::Regex, "regex"},
      {DataType::Object, "object"},
      {DataType::Timestamp, "timestamp"},
      {DataType::Date, "date"},
      {DataType::Enum, "enum"},
      {DataType::Any, "any"},
      {DataType::Function, "function"},
      {DataType::Range, "range"},
      {DataType::typed_array(ElementType::String), "array<string>"},
      {DataType::typed_array(ElementType::Tuple), "array<tuple>"},
      {DataType::typed_tuple({ElementType::Int, ElementType::Bool}), "tuple<int,bool>"},
      {DataType::typed_tuple({}), "tuple<>"},
      // Only occupied slots are shown, in slot order.
      {DataType::typed_tuple({ElementType::Int, std::nullopt, ElementType::Timestamp}), "tuple<int,timestamp>"},
      {DataType::typed_tuple({ElementType::Int, ElementType::Long, ElementType::Float, ElementType::Double,
                              ElementType::Hex, ElementType::Any}),
       "tuple<int,long,float,double,hex,any>"},
  };
  // The streamed text names the failing row, since every row fails on this same line.
  for (const auto& [type, text] : cases) EXPECT_EQ(type.to_string(), text) << text;
}

TEST(DataTypeText, DebugForms) {
  EXPECT_EQ(DataType(DataType::Timestamp).to_debug_string(), "Timestamp");
  EXPECT_EQ(DataType(DataType::Function).to_debug_string(), "Function");
  EXPECT_EQ(DataType::typed_array(ElementType::Regex).to_debug_string(), "TypedArray(Regex)");
  // The debug form prints all six tuple slots, empty ones included: two given elements leave four
  // None. The display form of the same type drops the empty slots and reads "tuple<int,bool>".
  EXPECT_EQ(DataType::typed_tuple({ElementType::Int, ElementType::Bool}).to_debug_string(),
            "TypedTuple([Some(Int), Some(Bool), None, None, None, None])");
}

TEST(DataTypeEquality, ComparesKindAndElements) {
  EXPECT_EQ(DataType::typed_array(ElementType::Int), DataType::typed_array(ElementType::Int));
  EXPECT_NE(DataType::typed_array(ElementType::Int), DataType::typed_array(ElementType::String));
  // An array with a known element type is a different type from the plain array kind, so code that
  // accepts both has to test for both.
  EXPECT_NE(DataType::typed_array(ElementType::Int), DataType(DataType::Array));
  // A tuple's filled slots count as well: one Int slot differs from two, although the first slot
  // is the same.
  EXPECT_NE(DataType::typed_tuple({ElementType::Int}), DataType::typed_tuple({ElementType::Int, ElementType::Int}));
  EXPECT_NE(DataType(DataType::Int), DataType(DataType::Long));
}

// The element type codes 0 to 15 of the parsers map to the variants in order.
TEST(ElementTypeCodes, RoundTripAndNames) {
  // Indexed by code, so the order is part of the check: code 10 must give "date" and code 11
  // "timestamp". The table needs an entry for each code below kCodeCount, because the loop uses
  // the code as its index without another bound.
  const char* names[] = {"int",  "long",   "float", "double", "string", "bool",      "hex",  "blob",
                         "regex", "object", "date",  "timestamp", "enum", "any", "array", "tuple"};
  for (std::uint8_t code = 0; code < ElementType::kCodeCount; ++code) {
    auto element = ElementType::from_code(code);
    // ASSERT rather than EXPECT, because the next lines dereference the optional. The code is
    // streamed as an int, since a std::uint8_t would print as a character.
    ASSERT_TRUE(element.has_value()) << int(code);
    EXPECT_EQ(element->code(), code);
    EXPECT_EQ(element->to_string(), names[code]);
  }
  // 16 is the first value past the sixteen codes and 255 the largest a byte can hold; both give an
  // empty optional instead of some default type.
  EXPECT_EQ(ElementType::from_code(16), std::nullopt);
  EXPECT_EQ(ElementType::from_code(255), std::nullopt);
  EXPECT_EQ(ElementType::from_code(10), ElementType(ElementType::Date));
  std::string debug;
  ElementType(ElementType::Timestamp).fmt_debug(debug);
  EXPECT_EQ(debug, "Timestamp");
}

TEST(ConfigValueText, Display) {
  // Display quotes strings but does not escape what is inside, so a"b prints as "a"b". A whole
  // float loses its point (2.0 gives 2), dates and timestamps print bare, and a feature list
  // becomes one quoted string joined by commas.
  const std::pair<ConfigValue, const char*> cases[] = {
      {ConfigValue::String{"1.0.0"}, "\"1.0.0\""},
      {ConfigValue::String{"a\"b"}, "\"a\"b\""},
      {ConfigValue::Integer{-5}, "-5"},
      {ConfigValue::Float{1.5f}, "1.5"},
      {ConfigValue::Float{2.0f}, "2"},
      {ConfigValue::Float{0.1f}, "0.1"},
      {ConfigValue::Boolean{true}, "true"},
      {ConfigValue::Date{"2024-01-15"}, "2024-01-15"},
      {ConfigValue::Timestamp{"2024-01-15T10:30:00Z"}, "2024-01-15T10:30:00Z"},
      {ConfigValue::Features{{"imports", "enums"}}, "\"imports,enums\""},
      {ConfigValue::Features{{}}, "\"\""},
      {ConfigValue::ErrorHandling{ErrorHandlingMode::Recover}, "\"recover\""},
      {ConfigValue::Compatibility{CompatibilityMode::BestEffort}, "\"best_effort\""},
      {ConfigValue::DebugMode{DebugMode::Regular}, "\"regular\""},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(value.to_string(), text) << text;
}

TEST(ConfigValueText, Debug) {
  auto debug = [](const ConfigValue& v) {
    std::string s;
    v.fmt_debug(s);
    return s;
  };
  // Unlike the display text, the debug text escapes an inner quote, and it keeps the point of a
  // whole float: 2.0f gives "2" in one and "2.0" in the other.
  EXPECT_EQ(debug(ConfigValue::String{"a\"b"}), "String(\"a\\\"b\")");
  EXPECT_EQ(debug(ConfigValue::Float{2.0f}), "Float(2.0)");
  EXPECT_EQ(debug(ConfigValue::Features{{"a", "b"}}), "Features([\"a\", \"b\"])");
  EXPECT_EQ(debug(ConfigValue::ErrorHandling{ErrorHandlingMode::Halt}), "ErrorHandling(Halt)");
  EXPECT_EQ(debug(ConfigValue::DebugMode{DebugMode::Verbose}), "DebugMode(Verbose)");

  std::string entry;
  ConfigEntry{"version", ConfigValue::String{"1.0.0"}, {1, 9}}.fmt_debug(entry);
  EXPECT_EQ(entry,
            "ConfigEntry { key: \"version\", value: String(\"1.0.0\"), position: Position { line: 1, column: 9 } }");
}

TEST(DLMModuleText, DisplayAndDebug) {
  // The extra parentheses are needed: the preprocessor splits macro arguments at commas that only
  // braces enclose, so without them the initializer would be read as several arguments.
  EXPECT_EQ((DLMModule{DLMModuleType::DCompressor, DLMSubtype::Gzip}.to_string()), "DCompressor.gzip");
  EXPECT_EQ((DLMModule{DLMModuleType::DAuditor, std::nullopt}.to_string()), "DAuditor");
  EXPECT_EQ((DLMModule{DLMModuleType::DEncryptor, DLMSubtype::Chacha20, {4, 2}}.to_string()), "DEncryptor.chacha20");
  // ParseError is an ordinary enumerator for both the module type and the subtype, so a module
  // with unrecognised names still has a text.
  EXPECT_EQ((DLMModule{DLMModuleType::ParseError, DLMSubtype::ParseError}.to_string()), "ParseError.ParseError");

  std::string debug;
  DLMModule{DLMModuleType::DCompressor, DLMSubtype::Aes128, {3, 5}}.fmt_debug(debug);
  EXPECT_EQ(debug,
            "DLMModule { module_type: DCompressor, subtype: Some(Aes128), position: Position { line: 3, column: 5 }, "
            "written: \"\" }");
  // The same string serves three calls. Emptying it before each one makes the comparison see only
  // that call's text, even if fmt_debug appends.
  debug.clear();
  DLMModule{DLMModuleType::DAuditor, std::nullopt}.fmt_debug(debug);
  EXPECT_EQ(debug, "DLMModule { module_type: DAuditor, subtype: None, position: Position { line: 0, column: 0 }, "
                   "written: \"\" }");
  debug.clear();
  // An unknown name keeps the source's spelling for messages.
  DLMModule{DLMModuleType::DEncryptor, DLMSubtype::ParseError, {2, 3}, "DEncryptor.chacha21"}.fmt_debug(debug);
  EXPECT_EQ(debug, "DLMModule { module_type: DEncryptor, subtype: Some(ParseError), position: Position { line: 2, "
                   "column: 3 }, written: \"DEncryptor.chacha21\" }");
}

// Builds a fresh tree on every call, so two results are equal but separate. Tests rely on its
// layout: body[0] is the If, body[1] the Switch, parameters[1] has a default value, and the else
// branch, default case and scopes are all present.
QuickFunctionDecl make_classify() {
  std::vector<QuickFunctionParam> params;
  // push_back moves each parameter in; a braced list for the vector would have to copy its
  // elements, because an initializer list gives only const access to them.
  params.push_back({"n", DataType::Int, std::nullopt, {1, 20}});
  params.push_back({"label", DataType::String, lit(AstValue::String{"none"}), {1, 28}});

  // The else branch holds two statements on purpose: removing the last one in the clone test
  // leaves a branch that is still present but shorter, a different case from a missing branch.
  Statement branch = Statement::If{
      Expression::ComparisonOp{boxed(id("n")), ">", boxed(lit(AstValue::Integer{0})), {2, 6}},
      node_list<Statement>(Statement::Return{lit(AstValue::String{"positive"}), {3, 5}}),
      {},
      node_list<Statement>(
          Statement::VariableDeclaration{VariableKind::Let, true, "m", DataType::Int, id("n"), {5, 5}},
          Statement::ArithmeticAssignment{"m", "*=", lit(AstValue::Integer{-1}), {6, 5}}),
      {2, 3}};
  // The default case is also a SwitchCase, kept in its own field outside the case list, with Null
  // filling its value.
  Statement choice = Statement::Switch{
      id("n"),
      node_list<SwitchCase>(
          SwitchCase{AstValue::Integer{1}, node_list<Statement>(Statement::Return{lit(AstValue::String{"one"})}),
                     {9, 5}}),
      SwitchCase{AstValue::Null{}, node_list<Statement>(Statement::Log{id("label")}, Statement::Return{id("label")}),
                 {11, 5}},
      {8, 3}};
  return QuickFunctionDecl{"classify",
                           DataType::String,
                           std::move(params),
                           std::vector<std::string>{"app.rules"},
                           node_list<Statement>(std::move(branch), std::move(choice)),
                           {1, 1}};
}

// A copied function compares equal field by field, and changing any part of the copy (a
// branch, a case, the default case, a parameter default) leaves the source unchanged.
TEST(QuickFunctionDeclClone, DeepAndIndependent) {
  const QuickFunctionDecl source = make_classify();
  std::string source_debug;
  // The debug text is taken before any change, as a record of the source that does not depend on
  // operator==.
  source.fmt_debug(source_debug);

  QuickFunctionDecl copy = source.clone();
  // Stops the test on a mismatch, because the lines below index into the copy and dereference its
  // optionals.
  ASSERT_EQ(copy, source);
  std::string copy_debug;
  copy.fmt_debug(copy_debug);
  EXPECT_EQ(copy_debug, source_debug);

  auto& branch = *copy.body[0].as<Statement::If>();
  // Compares the addresses of the two condition members, which shows that the copied body has an
  // If node of its own rather than sharing the source's.
  EXPECT_NE(&branch.condition, &source.body[0].as<Statement::If>()->condition);
  branch.then_branch.clear();
  branch.else_branch->pop_back();
  auto& choice = *copy.body[1].as<Statement::Switch>();
  choice.cases[0].statements.clear();
  // Replaces a whole statement two levels down, inside an optional case, so a copy that was
  // shallow at either level would show up in the source's text.
  choice.default_case->statements[0] = Statement::Log{id("other")};
  copy.parameters[1].default_value = std::nullopt;
  copy.scopes->push_back("more");

  EXPECT_NE(copy, source);
  std::string after;
  source.fmt_debug(after);
  EXPECT_EQ(after, source_debug);

  std::vector<QuickFunctionParam> params = clone_quick_function_param_vec(source.parameters);
  EXPECT_EQ(params, source.parameters);
  // Only the literal inside the default value changes, so the lists can differ here only if
  // equality looks through the optional and into the expression.
  params[1].default_value->as<Expression::Value>()->value = AstValue::String{"changed"};
  EXPECT_NE(params, source.parameters);
}

// Equality notices a missing else branch or default case, not only a different one.
TEST(QuickFunctionDeclEquality, OptionalPartsCount) {
  QuickFunctionDecl a = make_classify();
  QuickFunctionDecl b = make_classify();
  EXPECT_EQ(a, b);
  // reset() leaves the optional empty, which is not the same as a branch that is present with no
  // statements.
  b.body[0].as<Statement::If>()->else_branch.reset();
  EXPECT_NE(a, b);
  QuickFunctionDecl c = make_classify();
  c.body[1].as<Statement::Switch>()->default_case.reset();
  EXPECT_NE(a, c);
  QuickFunctionDecl d = make_classify();
  d.scopes.reset();
  EXPECT_NE(a, d);
}

// One entry for each DataEntry variant exercised here, in the order of the variant's alternatives.
// The clone test compares each entry's variant index with its place in this list, and the
// whole-script test expects four entries, so keep both in step when adding one.
std::vector<DataEntry> make_data_entries() {
  return node_list<DataEntry>(
      DataEntry::SimpleProperty{"port", DataType::Int, AstValue::Integer{8080}, {2, 3}},
      DataEntry::TableProperty{{"server", "tls"},
                               node_list<PropertyAssignment>(
                                   PropertyAssignment{"enabled", std::nullopt, AstValue::Boolean{true}, {4, 5}}),
                               {3, 3}},
      DataEntry::GroupArray{{"users"},
                            node_list<AstValue>(AstValue::Object{node_list<ObjectProperty>(
                                ObjectProperty{"name", AstValue::String{"ann"}})}),
                            {6, 3}},
      DataEntry::ObjectProperty{"db",
                                std::nullopt,
                                boxed(AstValue(AstValue::Object{node_list<ObjectProperty>(
                                    ObjectProperty{"host", AstValue::String{"localhost"}})})),
                                {8, 3}});
}

TEST(DataEntryClone, EveryVariantIsDeep) {
  const std::vector<DataEntry> source = make_data_entries();
  std::vector<DataEntry> copy = clone_data_entry_vec(source);
  ASSERT_EQ(copy, source);
  for (std::size_t i = 0; i < source.size(); ++i) {
    // The copy must hold the same alternative as its place in the list: the SimpleProperty at 0,
    // the TableProperty at 1, the GroupArray at 2 and the ObjectProperty at 3.
    EXPECT_EQ(copy[i].node.index(), i);
    EXPECT_EQ(copy[i].position(), source[i].position());
  }

  // The object entry gets a new owned value, not the source's.
  EXPECT_NE(copy[3].as<DataEntry::ObjectProperty>()->value.get(), source[3].as<DataEntry::ObjectProperty>()->value.get());

  // Each entry gets one change suited to its variant: a declared type, a nested property value,
  // the item list, and a key inside the owned object. The loop after them then expects all four
  // pairs to differ.
  copy[0].as<DataEntry::SimpleProperty>()->declared_type = DataType::Long;
  copy[1].as<DataEntry::TableProperty>()->properties[0].value = AstValue::Boolean{false};
  copy[2].as<DataEntry::GroupArray>()->items.clear();
  copy[3].as<DataEntry::ObjectProperty>()->value->as<AstValue::Object>()->properties[0].key = "port";
  for (std::size_t i = 0; i < source.size(); ++i) EXPECT_NE(copy[i], source[i]) << i;
  // The copy's key was changed from host to port; the source still printing host shows that the
  // edit went to a separate object.
  EXPECT_EQ(source[3].as<DataEntry::ObjectProperty>()->value->to_string(), "{host = \"localhost\"}");

  DataEntry single = source[1].clone();
  EXPECT_EQ(single, source[1]);
  std::vector<PropertyAssignment> props = clone_property_assignment_vec(source[1].as<DataEntry::TableProperty>()->properties);
  EXPECT_EQ(props, source[1].as<DataEntry::TableProperty>()->properties);
}

TEST(DataEntryText, Debug) {
  DataEntry entry = DataEntry::SimpleProperty{"tags", DataType::typed_array(ElementType::String),
                                              AstValue::Array{}, {2, 3}};
  EXPECT_EQ(entry.to_debug_string(),
            "SimpleProperty { name: \"tags\", declared_type: Some(TypedArray(String)), value: Array { values: [], "
            "position: Position { line: 0, column: 0 } }, position: Position { line: 2, column: 3 } }");
}

TEST(SecurityEntryClone, FieldsAreIndependent) {
  std::vector<SecurityEntry> source;
  source.push_back({"encryption",
                    node_list<ObjectProperty>(ObjectProperty{"algorithm", AstValue::String{"aes256"}, {2, 5}},
                                              ObjectProperty{"rounds", AstValue::Integer{3}, {3, 5}}),
                    {1, 3}});
  std::vector<SecurityEntry> copy = SecurityEntry::clone_vec(source);
  ASSERT_EQ(copy, source);
  // Changes the second field from 3 to 4 in the copy; the source must then still hold 3.
  copy[0].fields[1].value = AstValue::Integer{4};
  EXPECT_NE(copy, source);
  EXPECT_EQ(source[0].fields[1].value, AstValue(AstValue::Integer{3}));
}

TEST(FlatRecordClone, ConfigAndEnumLists) {
  std::vector<ConfigEntry> entries{{"features", ConfigValue::Features{{"advanced"}}, {1, 2}},
                                   {"debug_mode", ConfigValue::DebugMode{DebugMode::Off}, {}}};
  std::vector<ConfigEntry> entries_copy = clone_config_entry_vec(entries);
  EXPECT_EQ(entries_copy, entries);
  // If the feature list were shared, the source would now print "advanced,enums" instead of
  // "advanced".
  entries_copy[0].value.as<ConfigValue::Features>()->value.push_back("enums");
  EXPECT_EQ(entries[0].value.to_string(), "\"advanced\"");
  EXPECT_EQ(entries[1].clone(), entries[1]);

  std::vector<EnumField> fields{{"RED", 1, {2, 3}}, {"GREEN", std::nullopt, {3, 3}}};
  EXPECT_EQ(clone_enum_field_vec(fields), fields);
  // Name and position match fields[0], so only the missing value, against its 1, can make the two
  // differ.
  EXPECT_NE(fields[0], (EnumField{"RED", std::nullopt, {2, 3}}));
}

QelScript make_config_only() {
  // Sets the config section alone and leaves the other optionals empty, giving the smallest script
  // the presence tests start from.
  QelScript script;
  script.config = ConfigSection{{{"version", ConfigValue::String{"1.0.0"}, {1, 10}}}, {1, 1}};
  return script;
}

// Absent sections stay absent, present ones keep their position, and an empty section is
// still present.
TEST(QelScriptClone, KeepsSectionPresence) {
  QelScript script = make_config_only();
  QelScript copy = script.clone();
  ASSERT_TRUE(copy.config.has_value());
  EXPECT_EQ(copy.config->position, (Position{1, 1}));
  // One check covers six sections: each optional tests as true when present, so a single section
  // wrongly created by clone() makes the whole expression true.
  EXPECT_FALSE(copy.imports || copy.dlm || copy.enums || copy.quickfuncs || copy.data || copy.security);
  EXPECT_EQ(copy, script);

  script.data = DataSection{{}, {5, 1}};
  // Assigns over a copy that had no data section, so the assignment has to bring the new section
  // in as well.
  copy = script.clone();
  ASSERT_TRUE(copy.data.has_value());
  EXPECT_TRUE(copy.data->entries.empty());
  EXPECT_FALSE(copy.security.has_value());
  // The data section has no entries, yet its presence alone makes the scripts unequal.
  EXPECT_NE(copy, make_config_only());
}

TEST(QelScriptClone, EverySectionIsCopied) {
  // Starts from the config section and fills the other six, so the comparison after clone() covers
  // all seven.
  QelScript script = make_config_only();
  script.imports = ImportsSection{{ImportDeclaration{"lib", "lib.zelk", "sha256:ab", {2, 3}, false}}, {2, 1}};
  script.dlm = DLMSection{{DLMModule{DLMModuleType::DCompressor, DLMSubtype::Gzip, {3, 3}}}, {3, 1}};
  script.enums = EnumsSection{{EnumDeclaration{"Color", {{"RED", 1, {4, 9}}}, {4, 3}}}, {4, 1}};
  script.quickfuncs = QuickFuncsSection{node_list<QuickFunctionDecl>(make_classify()), {5, 1}};
  script.data = DataSection{make_data_entries(), {20, 1}};
  script.security = SecuritySection{node_list<SecurityEntry>(SecurityEntry{
                                        "keystore", node_list<ObjectProperty>(ObjectProperty{"path", AstValue::String{"k"}}),
                                        {30, 3}}),
                                    {30, 1}};

  QelScript copy = script.clone();
  ASSERT_EQ(copy, script);

  // Edits four sections of the copy at different depths: a function body, the entry list, a
  // field's value and an enum's fields. The checks below read the same four places in the source
  // and expect the original sizes and text.
  copy.quickfuncs->entries[0].body.clear();
  copy.data->entries.pop_back();
  copy.security->entries[0].fields[0].value = AstValue::String{"other"};
  copy.enums->entries[0].fields.clear();
  EXPECT_NE(copy, script);
  EXPECT_EQ(script.quickfuncs->entries[0].body.size(), 2u);
  EXPECT_EQ(script.data->entries.size(), 4u);
  EXPECT_EQ(script.security->entries[0].fields[0].value.to_string(), "\"k\"");
  EXPECT_EQ(script.enums->entries[0].fields.size(), 1u);

  // A second clone, taken after the first was changed, must again equal the source, so cloning
  // does not use the source up.
  QelScript fresh = script.clone();
  EXPECT_EQ(fresh, script);
}

}  // namespace
}  // namespace zelk
