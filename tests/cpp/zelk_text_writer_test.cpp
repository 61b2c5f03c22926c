// The flat-data-to-tree conversion and the .zelk text writer, checked against whole texts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Runtime/converter.h"
#include "Runtime/data_to_script.h"
#include "Runtime/qel_loader.h"
#include "Runtime/zelk_text_writer.h"

namespace zelk {
namespace {

// Values are move-only, so the fixtures are built by these variadic helpers instead of
// initializer lists (which copy).
DataObject::Member member(std::string name, DataValue value) { return {std::move(name), std::move(value)}; }

template <class... M>
DataObject members(M&&... m) {
  DataObject out;
  (out.insert(std::forward<M>(m)), ...);
  return out;
}

template <class... V>
DataList items(V&&... v) {
  DataList out;
  (out.push_back(std::forward<V>(v)), ...);
  return out;
}

std::string write(const DataObject& map, TextWriterOptions options = TextWriterOptions::for_export()) {
  Result<QelScript> script = data_to_script(options, map);
  EXPECT_TRUE(script.ok()) << script.error();
  Result<std::string> text = to_zelk_string(options, *script);
  EXPECT_TRUE(text.ok()) << text.error();
  return text.ok() ? *text : "";
}

std::string write_error(const DataObject& map) {
  Result<QelScript> script = data_to_script(TextWriterOptions::for_export(), map);
  Result<std::string> text = to_zelk_string(TextWriterOptions::for_export(), *script);
  return text.ok() ? "(no error)" : text.error();
}

const std::string kConfig = "@CONFIG(\n    version -> \"1.0.0\"\n)\n\n";

TEST(ZelkTextWriter, EmptyDataIsConfigAndAnEmptySection) {
  EXPECT_EQ(write(DataObject{}), kConfig + "@DATA(\n)");
}

// Scalars first in byte order, then tables, then group arrays; no comma before a table or
// group-array line, since the grammar has none there.
TEST(ZelkTextWriter, LayoutOfTheDataSection) {
  DataObject map = members(
      member("b", DataValue::make_string("x")),
      member("a", DataValue::make_int(1)),
      member("h", DataValue::make_array(items(DataValue::make_int(3)))),
      member("g", DataValue::make_array(items(DataValue::make_int(1), DataValue::make_int(2)))),
      member("srv", DataValue::make_object(members(member("port", DataValue::make_int(80)), member("host", DataValue::make_string("h"))))),
      member("e", DataValue::make_array({}))
  );
  EXPECT_EQ(write(map), kConfig +
                            "@DATA(\n"
                            "    a = 1,\n"
                            "    b = \"x\"\n"
                            "\n"
                            "    srv: host = \"h\", port = 80\n"
                            "    e:: \n"
                            "    g:: 1, 2\n"
                            "    h:: 3\n"
                            ")");
}

TEST(ZelkTextWriter, LiteralsOfEveryKind) {
  struct Case {
    DataValue value;
    std::string text;
  };
  std::vector<Case> cases;
  cases.push_back({DataValue::make_double(5), "5.0"});
  cases.push_back({DataValue::make_double(-3), "-3.0"});
  cases.push_back({DataValue::make_double(0.1), "0.1"});
  cases.push_back({DataValue::make_float(2), "2f"});
  cases.push_back({DataValue::make_float(0.1f), "0.1f"});
  cases.push_back({DataValue::make_long(7), "7L"});
  cases.push_back({DataValue::make_null(), "null"});
  cases.push_back({DataValue::make_bool(false), "false"});
  cases.push_back({DataValue::make_date("2024-01-02"), "2024-01-02"});
  cases.push_back({DataValue::make_hex_color("#ff00aa"), "#ff00aa"});
  cases.push_back({DataValue::make_blob("aGk="), "b:(\"aGk=\")"});
  cases.push_back({DataValue::make_regex("\\d+\"x\""), "r:(\"\\\\d+\\\"x\\\"\")"});
  cases.push_back({DataValue::make_tuple(items(DataValue::make_int(1), DataValue::make_string("a"))),
                   "t:(1, \"a\")"});
  cases.push_back({DataValue::make_string(std::string_view("q\" b\\ n\n r\r t\t z\0.", 18)),
                   "\"q\\\" b\\\\ n\\n r\\r t\\t z\\0.\""});
  cases.push_back({DataValue::make_object({}), "{}"});
  for (Case& c : cases) {
    DataObject map = members(member("v", std::move(c.value)));
    // With only simple properties the closing parenthesis follows the last value.
    EXPECT_EQ(write(map), kConfig + "@DATA(\n    v = " + c.text + ")") << c.text;
  }
}

TEST(ZelkTextWriter, ObjectsInsideArraysAreInlineAndEnumsAreDeclared) {
  DataObject map = members(
      member("g", DataValue::make_array(items(DataValue::make_object(members(member("k", DataValue::make_int(1))))))),
      member("c", DataValue::make_enum("Color", "Red", 0)),
      member("d", DataValue::make_enum("Color", "Blue", -1))
  );
  TextWriterOptions two = TextWriterOptions::for_import();
  EXPECT_EQ(write(map, two),
            "@CONFIG(\n  version -> \"1.0.0\"\n)\n\n"
            "@ENUMS(\n  Color {\n    Blue = -1,\n    Red = 0\n  }\n)\n\n"
            "@DATA(\n  c = Color.Red,\n  d = Color.Blue\n\n  g:: {k = 1}\n)");
  TextWriterOptions flat = two;
  flat.flatten_enums = true;
  EXPECT_EQ(write(map, flat), "@CONFIG(\n  version -> \"1.0.0\"\n)\n\n@DATA(\n  c = 0,\n  d = -1\n\n  g:: {k = 1}\n)");
}

TEST(ZelkTextWriter, DottedEnumNamesGetFreeSubstitutes) {
  DataObject map = members(
      member("a", DataValue::make_enum("ns.Color", "Red", 1)),
      member("b", DataValue::make_enum("ns_Color", "Blue", 2))
  );
  std::string text = write(map);
  EXPECT_NE(text.find("    ns_Color_2 {\n"), std::string::npos) << text;
  EXPECT_NE(text.find("a = ns_Color_2.Red"), std::string::npos) << text;
  EXPECT_NE(text.find("b = ns_Color.Blue"), std::string::npos) << text;
}

// An object gets a table line only for members written as values; one holding only arrays
// and objects is made by the lines below it, as the data store creates every missing level
// above a table or group-array path. An empty object is a value, so it does not vanish.
TEST(ZelkTextWriter, ObjectsHoldingOnlyContainersAreMadeByTheLinesBelowThem) {
  DataObject map = members(
      member("t", DataValue::make_object(members(
                member("u", DataValue::make_int(2)),
                member("v", DataValue::make_object(members(member("w", DataValue::make_array(items(DataValue::make_int(1))))))),
                member("x", DataValue::make_object(members(member("y", DataValue::make_bool(true))))),
                member("e", DataValue::make_object({}))
            ))),
      member("only", DataValue::make_object(members(member("list", DataValue::make_array(items(DataValue::make_int(4)))))))
  );
  EXPECT_EQ(write(map), kConfig +
                            "@DATA(\n"
                            "    t: e = {}, u = 2\n"
                            "    t.x: y = true\n"
                            "    only.list:: 4\n"
                            "    t.v.w:: 1\n"
                            ")");
}

// Paths take type words and keywords as names, and table lines take them as member names
// too: every word but true and false.
TEST(ZelkTextWriter, TypeWordsAndKeywordsAreWrittenWhereTheGrammarTakesThem) {
  DataObject map = members(
      member("blob", DataValue::make_array(items(DataValue::make_int(2)))),
      member("o", DataValue::make_object(members(member("if", DataValue::make_int(1))))),
      member("k", DataValue::make_object(members(member("n", DataValue::make_int(1)),
                                                 member("int", DataValue::make_array(items(DataValue::make_int(3)))))))
  );
  EXPECT_EQ(write(map), kConfig +
                            "@DATA(\n"
                            "    k: n = 1\n"
                            "    o: if = 1\n"
                            "    blob:: 2\n"
                            "    k.int:: 3\n"
                            ")");
}

// An infinity is written as a number too large for its width, which reads back as that
// infinity; NaN has no literal that reads back as a number.
TEST(ZelkTextWriter, InfinitiesAreWrittenAndNaNIsRefusedWithItsPath) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(write_error(members(member("x", DataValue::make_double(std::nan(""))))),
            "non-finite number at 'x' cannot be written as .zelk");
  EXPECT_EQ(write_error(members(member("g", DataValue::make_array(items(DataValue::make_int(1), DataValue::make_double(std::nan(""))))))),
            "non-finite number at 'g[1]' cannot be written as .zelk");
  // A member of a table line, under a path of more than one name.
  DataValue table = DataValue::make_object(members(member("y", DataValue::make_double(std::nan("")))));
  EXPECT_EQ(write_error(members(member("a", DataValue::make_object(members(member("b", std::move(table))))))),
            "non-finite number at 'a.b.y' cannot be written as .zelk");
  // Deep inside a value written whole (a member named by a keyword keeps it a value), after
  // siblings written before it.
  const DataValue nan_item = DataValue::make_object(members(member("y", DataValue::make_int(1)),
                                                            member("z", DataValue::make_double(std::nan("")))));
  EXPECT_EQ(write_error(members(member(
                "o", DataValue::make_object(members(
                         member("if", DataValue::make_array(items(DataValue::make_int(1), DataValue::make_int(2)))),
                         member("l", DataValue::make_array(items(
                                         DataValue::make_object(members(member("y", DataValue::make_int(0)))),
                                         nan_item.clone())))))))),
            "non-finite number at 'o.l[1].z' cannot be written as .zelk");
  std::string text = write(members(member("x", DataValue::make_float(-std::numeric_limits<float>::infinity())),
                                   member("t", DataValue::make_object(members(member("y", DataValue::make_double(inf)))))));
  EXPECT_NE(text.find("x = -1e999f"), std::string::npos) << text;
  EXPECT_NE(text.find("t: y = 1e999"), std::string::npos) << text;
}

TEST(ZelkTextWriter, CompactAndUnindentedLayouts) {
  DataObject map = members(
      member("a", DataValue::make_int(1)),
      member("t", DataValue::make_object(members(member("x", DataValue::make_string("s p"))))),
      member("g", DataValue::make_array(items(DataValue::make_int(1), DataValue::make_int(2))))
  );
  TextWriterOptions compact = TextWriterOptions::for_export();
  compact.compact = true;
  EXPECT_EQ(write(map, compact), "@CONFIG(version->\"1.0.0\") @DATA(a=1 t: x=\"s p\" g:: 1,2)");
  TextWriterOptions plain = TextWriterOptions::for_export();
  plain.indent = false;
  plain.write_config = false;
  EXPECT_EQ(write(map, plain), "@DATA(\na = 1\n\nt: x = \"s p\"\ng:: 1, 2\n)\n");
}

// The texts above are what the loader reads: each layout compiles back to the same data.
TEST(ZelkTextWriter, EveryLayoutCompilesBackToTheSameData) {
  DataObject map = members(
      member("a", DataValue::make_int(1)),
      member("s", DataValue::make_string(std::string_view("a\"b\\c\n\0", 7))),
      member("t", DataValue::make_object(members(member("x", DataValue::make_string("s p")), member("e", DataValue::make_object({}))))),
      member("g", DataValue::make_array(items(DataValue::make_int(1), DataValue::make_int(2)))),
      member("h", DataValue::make_array(items(DataValue::make_int(3))))
  );
  TextWriterOptions compact = TextWriterOptions::for_export();
  compact.compact = true;
  TextWriterOptions plain = TextWriterOptions::for_export();
  plain.indent = false;
  TextWriterOptions tabs = TextWriterOptions::for_export();
  tabs.use_tabs = true;
  std::string expected;
  for (const TextWriterOptions& options : {TextWriterOptions::for_export(), compact, plain, tabs}) {
    QelLoader loader;
    Result<QelData> data = loader.load_from_str(write(map, options));
    ASSERT_TRUE(data.ok()) << data.error();
    std::string dump = dump_flat_map(data->data);
    if (expected.empty()) expected = dump;
    EXPECT_EQ(dump, expected);
  }
  EXPECT_NE(expected.find("s = \"a\\\"b\\\\c\\n\\0\""), std::string::npos) << expected;
}

TEST(DataToScript, KeysUnderAnotherKeyArePartOfItsValue) {
  FlatMap map;
  map.insert("a", DataValue::make_array(items(DataValue::make_int(1), DataValue::make_int(2))));
  map.insert("a[0]", DataValue::make_int(1));
  map.insert("a[1]", DataValue::make_int(2));
  map.insert("t", DataValue::make_object(members(member("u", DataValue::make_int(2)))));
  map.insert("t.u", DataValue::make_int(2));
  map.insert("t.v.w", DataValue::make_int(5));  // not in t's object: placed there, not lost
  map.insert("z", DataValue::make_bool(true));
  Result<QelScript> script = data_to_script(TextWriterOptions::for_export(), map);
  ASSERT_TRUE(script.ok());
  Result<std::string> text = to_zelk_string(TextWriterOptions::for_export(), *script);
  EXPECT_EQ(*text, kConfig + "@DATA(\n    z = true\n\n    t: u = 2\n    t.v: w = 5\n    a:: 1, 2\n)");
}

// A key under a scalar or an array is kept beside it and written after it, as a member of a
// table at its parent path: the table leaves the value at that path as it is.
TEST(DataToScript, KeysUnderAScalarOrAnArrayAreWrittenAfterIt) {
  FlatMap map;
  map.insert("p", DataValue::make_int(5));
  map.insert("p.m", DataValue::make_object(members(member("x", DataValue::make_int(1)))));
  map.insert("p.m.x", DataValue::make_int(1));
  map.insert("a", DataValue::make_array(items(DataValue::make_int(1))));
  map.insert("a[0]", DataValue::make_int(1));
  map.insert("a.x", DataValue::make_int(2));
  Result<QelScript> script = data_to_script(TextWriterOptions::for_export(), map);
  ASSERT_TRUE(script.ok());
  Result<std::string> text = to_zelk_string(TextWriterOptions::for_export(), *script);
  // The array is written as a value: a group-array line would replace the key below it.
  EXPECT_EQ(*text, kConfig + "@DATA(\n    a = [1],\n    p = 5\n\n    a: x = 2\n    p.m: x = 1\n)");
  QelLoader loader;
  Result<QelData> data = loader.load_from_str(*text);
  ASSERT_TRUE(data.ok()) << data.error();
  EXPECT_EQ(dump_flat_map(data->data), dump_flat_map(map));
}

// to_json reads the values of its document from the store along the layout of the store's
// tree; that must give the members the whole tree gives, in the same order. A store with a
// key its roots do not hold has no layout (the whole tree places that key).
TEST(DataToScript, TheLayoutGivesTheMembersOfTheWholeTree) {
  const char* sources[] = {
      "@DATA(\n  a = 1\n  e = {}\n  t = t:(1, \"a\")\n"
      "  svc: host = \"h\", port = 2, tags = [\"x\", \"y\"], limits = { cpu = 2 }\n"
      "  svc.db: host = \"d\"\n  svc.db.replicas:: { w = 1 }, { w = 2 }\n)\n",
      "@DATA(\n  o = { if = 1, l = [[1], [2, 3]] }\n  m = [{ a = { b = [true] } }]\n)\n",
      "@DATA(\n  p = 5\n  p.m: x = 1\n)\n",
  };
  for (const char* source : sources) {
    QelLoader loader;
    Result<QelData> data = loader.load_from_str(source);
    ASSERT_TRUE(data.ok()) << data.error();
    Result<QelScript> whole = data_to_script(TextWriterOptions::for_import(), data->data);
    ASSERT_TRUE(whole.ok());
    const DataObject expected = script_json_members(*whole, data->data);
    std::optional<Result<QelScript>> layout = data_to_script_layout(TextWriterOptions::for_import(), data->data);
    if (!layout) {
      EXPECT_NE(dump_flat_map(data->data).find("p.m"), std::string::npos) << source;
      continue;
    }
    ASSERT_TRUE(layout->ok());
    bool complete = true;
    const DataObject members = script_json_members(**layout, data->data, &complete);
    EXPECT_TRUE(complete) << source;
    ASSERT_EQ(members.size(), expected.size()) << source;
    for (auto m = members.begin(), e = expected.begin(); m != members.end(); ++m, ++e) {
      EXPECT_EQ(m->first, e->first) << source;
      EXPECT_TRUE(m->second == e->second) << source << " at " << m->first.view();
    }
  }
}

}  // namespace
}  // namespace zelk
