#include "Compiler/Core/SectionEnhancers/ast_enhancer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "semantic_test_support.h"

namespace zelk {
namespace {

using testing_support::analyse;

// Each typed parameter without a default gets its type's literal; a Date or Timestamp gets
// none (a default read from the clock would change from run to run).
TEST(AstEnhancerTest, SyntheticDefaultsByType) {
  struct Case {
    DataType type;
    const char* expected;  // display text, or "-" for none
  };
  const Case cases[] = {
      {DataType::Int, "0"},
      {DataType::Long, "0L"},
      {DataType::Bool, "false"},
      {DataType::String, "\"\""},
      {DataType::Array, "[]"},
      {DataType::typed_array(ElementType::Int), "[]"},
      {DataType::Tuple, "t:()"},
      {DataType::Hex, "#000000"},
      {DataType::Blob, "b:(\"\")"},
      {DataType::Regex, "r:(\".*\")"},
      {DataType::Object, "{}"},
      {DataType::Any, "null"},
      {DataType::Enum, "null"},
      {DataType::Date, "-"},
      {DataType::Timestamp, "-"},
  };
  for (const Case& c : cases) {
    std::optional<AstValue> literal = synthetic_default(c.type, {2, 3});
    EXPECT_EQ(literal ? literal->to_string() : "-", c.expected) << c.type.to_string();
    if (literal) EXPECT_EQ(literal->position(), (Position{2, 3}));
  }
}

// Only typed parameters without a default change; the input tree is left as it was.
TEST(AstEnhancerTest, DefaultsOnlyForTypedParametersWithoutOne) {
  auto a = analyse(
      "@QUICKFUNCS(\n~f<int>(a<int>, c<string>, d<date>, b<int> = 4) => global { return a }\n)\n@DATA(x = 1)");
  ASSERT_TRUE(a.result.success) << testing_support::dump(a.result.errors);
  EnhancementResult r = AstEnhancer(a.compiled->config.settings, a.compiled->quiet.manager, false, false, true)
                            .enhance(*a.compiled->script, a.result);
  ASSERT_TRUE(r.success);
  EXPECT_EQ(r.enhancements_applied, 2u);
  ASSERT_EQ(r.sections.count("QUICKFUNCS"), 1u);
  EXPECT_EQ(r.sections.at("QUICKFUNCS").parameter_defaults, 2u);
  std::string defaults;
  for (const QuickFunctionParam& p : r.script.quickfuncs->entries[0].parameters) {
    defaults += p.name + "=" + (p.default_value ? p.default_value->to_string() : "-") + " ";
  }
  EXPECT_EQ(defaults, "a=0 c=\"\" d=- b=4 ");
  for (const QuickFunctionParam& p : a.compiled->script->quickfuncs->entries[0].parameters) {
    if (p.name != "b") EXPECT_FALSE(p.default_value) << p.name;
  }

  auto plain = analyse("@DATA(x = 1)");
  EnhancementResult none = AstEnhancer(plain.compiled->config.settings, plain.compiled->quiet.manager, false, false,
                                       true)
                               .enhance(*plain.compiled->script, plain.result);
  EXPECT_TRUE(none.success);
  EXPECT_EQ(none.enhancements_applied, 0u);
  EXPECT_TRUE(none.sections.empty());
  EXPECT_EQ(none.script, *plain.compiled->script);
}

Expression qualified(std::vector<std::string> parts, bool called) {
  std::optional<std::vector<Expression>> arguments;
  if (called) arguments = node_list<Expression>(Expression::Value{AstValue::Integer{1, {}}, {}});
  return Expression::QualifiedIdentifier{std::move(parts), std::move(arguments), {4, 5}};
}

// A dotted name becomes the node its classification calls for; an unclassified one gets
// the fallback node (static call on a static object, else instance call, property chain
// without arguments, a call by the joined name for three parts or more).
TEST(AstEnhancerTest, QualifiedIdentifiersBecomeTypedNodes) {
  struct Case {
    std::vector<std::string> parts;
    bool called;
    std::optional<ReferenceKind> kind;  // none: not classified
    const char* expected;               // debug text up to the first brace
    const char* label = "";
  };
  const std::vector<Case> cases = {
      {{"Color", "Red"}, false, ReferenceKind::LocalEnumAccess, "EnumAccess"},
      {{"lib", "Color", "Red"}, false, ReferenceKind::ImportedEnumAccess, "EnumAccess"},
      {{"lib", "f"}, true, ReferenceKind::ImportedFunctionCall, "ImportedFunctionCall"},
      {{"Math", "max"}, true, ReferenceKind::StaticObjectAccess, "StaticMethodCall"},
      {{"user", "name"}, false, ReferenceKind::ObjectPropertyAccess, "PropertyAccess"},
      {{"user", "name", "upper"}, true, ReferenceKind::ObjectPropertyAccess, "InstanceMethodCall"},
      {{"lib", "Color"}, false, ReferenceKind::NamespaceEnumReference, "ObjectAccess"},
      // a name that is no variable reads the DATA path it spells, as one name
      {{"srv", "port"}, false, ReferenceKind::ObjectPropertyAccess, "Identifier", "data"},
      {{"srv", "db", "port"}, false, ReferenceKind::ObjectPropertyAccess, "Identifier", "unknown"},
      {{"srv", "port"}, false, ReferenceKind::ObjectPropertyAccess, "PropertyAccess", "local"},
      // a method of an enum value
      {{"Color", "Red", "toString"}, true, ReferenceKind::LocalEnumAccess, "InstanceMethodCall"},
      {{"lib", "Color", "Red", "isOdd"}, true, ReferenceKind::ImportedEnumAccess, "InstanceMethodCall"},
      // a classification that needs more parts than the name has keeps the fallback
      {{"Color"}, false, ReferenceKind::LocalEnumAccess, "Identifier"},
      {{"Math", "max"}, true, std::nullopt, "StaticMethodCall"},
      {{"s", "trim"}, true, std::nullopt, "InstanceMethodCall"},
      {{"user", "name", "upper"}, true, std::nullopt, "QuickFuncCall"},
      {{"config", "port"}, false, std::nullopt, "PropertyAccess"},
  };
  for (const Case& c : cases) {
    std::unordered_map<std::string, QualifiedIdentifierResolution> resolutions;
    if (c.kind) {
      resolutions.emplace(resolution_key(c.parts, {4, 5}, c.called),
                          QualifiedIdentifierResolution{c.parts, *c.kind, c.label});
    }
    QualifiedIdentifierResolver resolver(resolutions, ErrorManager::new_shared(), false);
    const Expression input = qualified(c.parts, c.called);
    const Expression out = resolver.resolve(input);
    const std::string debug = out.to_debug_string();
    EXPECT_EQ(debug.substr(0, debug.find(' ')), c.expected) << fmt::format("{}", fmt::join(c.parts, "."));
    EXPECT_EQ(out.position(), (Position{4, 5}));
    EXPECT_TRUE(input.is<Expression::QualifiedIdentifier>());  // the input is never changed
  }

  // Classified at another place: not this occurrence.
  std::unordered_map<std::string, QualifiedIdentifierResolution> elsewhere;
  elsewhere.emplace(resolution_key({"Color", "Red"}, {9, 9}, false),
                    QualifiedIdentifierResolution{{"Color", "Red"}, ReferenceKind::LocalEnumAccess, ""});
  QualifiedIdentifierResolver resolver(elsewhere, ErrorManager::new_shared(), false);
  EXPECT_TRUE(resolver.resolve(qualified({"Color", "Red"}, false)).is<Expression::PropertyAccess>());

  // A dotted identifier inside a literal of a body is an enum value.
  AstValue list = AstValue::Array{node_list<AstValue>(AstValue::Identifier{"Color.Red", {1, 1}}), {}};
  EXPECT_EQ(resolver.resolve_value(list).to_string(), "[Color.Red]");
  EXPECT_TRUE(resolver.resolve_value(list).as<AstValue::Array>()->values[0].is<AstValue::EnumValue>());

  // Classified as a variable's member, the same dotted identifier reads that member.
  std::unordered_map<std::string, QualifiedIdentifierResolution> local;
  local.emplace(resolution_key({"Color", "Red"}, {1, 1}, false),
                QualifiedIdentifierResolution{{"Color", "Red"}, ReferenceKind::ObjectPropertyAccess, "local"});
  QualifiedIdentifierResolver shadowed(local, ErrorManager::new_shared(), false);
  const AstValue item = shadowed.resolve_value(list).as<AstValue::Array>()->values[0].clone();
  ASSERT_TRUE(item.is<AstValue::Expression>());
  EXPECT_TRUE(item.as<AstValue::Expression>()->expr->is<Expression::PropertyAccess>());
}

}  // namespace
}  // namespace zelk
