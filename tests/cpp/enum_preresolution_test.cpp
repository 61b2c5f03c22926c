#include "Compiler/Core/ValueResolution/enum_preresolution.h"

#include <gtest/gtest.h>

#include <string>

#include "parser_test_support.h"

namespace zelk {
namespace {

using testing_support::compile;

// The script's own enum Color and, under the alias pal, an imported Color whose fields are
// not in value order (two share a value).
SymbolTable symbols() {
  SymbolTable table;
  table.insert_enum("Color", EnumValueMap{{"RED", 1}});
  NamespaceInfo pal;
  pal.name = "pal";
  pal.enums["Color"] = EnumValueMap{{"RED", 2}, {"BLUE", -1}, {"GREEN", 2}};
  table.namespaces.emplace("pal", std::move(pal));
  return table;
}

struct Outcome {
  std::string text;  // "local/imported merged" or the error
  QelScript script;
};

Outcome run(const std::string& data, const char* enums = "") {
  auto c = compile(std::string(enums) + "@DATA(\n" + data + "\n)");
  EXPECT_TRUE(c->script) << c->errors;
  QelScript script = std::move(*c->script);
  const SymbolTable table = symbols();
  EnumPreResolution r = pre_resolve_enums(script, table);
  std::string text = r.error ? *r.error : fmt::format("{}/{} {}", r.local, r.imported, r.merged);
  return {std::move(text), std::move(script)};
}

// Enum values are checked against the enum they name; a miss stops with the reference and
// the part that is missing.
TEST(EnumPreResolutionTest, ChecksEveryEnumValue) {
  struct Case {
    const char* data;
    const char* expected;
  };
  const Case cases[] = {
      {"x = Color.RED", "1/0 0"},
      {"x = Color.PINK", "Invalid enum access at Color.PINK: Enum field 'PINK' not found"},
      {"x = pal.Color.RED\ny = [pal.Color.BLUE]", "0/2 1"},
      {"x = pal.Color.PINK", "Invalid enum access at pal.Color.PINK: Field 'PINK' not found"},
      {"x = pal.Shade.RED", "Invalid enum access at pal.Shade.RED: Enum 'Shade' not found"},
      {"x = nope.Color.RED", "Invalid enum access at nope.Color.RED: Namespace 'nope' not found"},
      {"x = { a = [Color.RED, pal.Color.RED] }", "1/1 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.data).text, c.expected) << c.data;
}

// An imported enum DATA names is appended to ENUMS once, fields sorted by value (equal
// values keep the enum's order), so the store numbers it the same on every run; a
// declaration of that name already in ENUMS is kept.
TEST(EnumPreResolutionTest, MergesImportedEnumsOnceInValueOrder) {
  Outcome merged = run("x = pal.Color.RED\ny = pal.Color.GREEN", "@ENUMS(Local { A })\n");
  EXPECT_EQ(merged.text, "0/2 1");
  ASSERT_TRUE(merged.script.enums);
  ASSERT_EQ(merged.script.enums->entries.size(), 2u);
  const EnumDeclaration& pal = merged.script.enums->entries[1];
  EXPECT_EQ(pal.name, "pal.Color");
  std::string fields;
  for (const EnumField& f : pal.fields) fields += fmt::format("{}={} ", f.name, *f.value);
  EXPECT_EQ(fields, "BLUE=-1 RED=2 GREEN=2 ");

  // Run again over the merged script: the declaration is there, nothing is added.
  const SymbolTable table = symbols();
  EnumPreResolution again = pre_resolve_enums(merged.script, table);
  EXPECT_FALSE(again.error);
  EXPECT_EQ(again.merged, 0u);
  EXPECT_EQ(merged.script.enums->entries.size(), 2u);

  // Only imported enums are merged; without any, ENUMS is not created.
  EXPECT_FALSE(run("x = Color.RED").script.enums);
}

// An enum read inside a call's arguments becomes its number there; the call stays.
TEST(EnumPreResolutionTest, EnumAccessInArgumentsBecomesItsNumber) {
  Outcome r = run("x = f(Color.RED, pal.Color.BLUE)");
  EXPECT_EQ(r.text, "1/1 0");
  const auto* entry = r.script.data->entries[0].as<DataEntry::SimpleProperty>();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->value.to_string(), "f(1, -1)");
}

}  // namespace
}  // namespace zelk
