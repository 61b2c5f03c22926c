// Which members of tables apart, flat entries and group arrays a load computes without the tree:
// calls with literal arguments of the source's own functions that read no DATA value by name
// (nor call one that does) and give a plain value, wherever a value stands in them, where no
// value left to the tree names the member.
// Everything else stays in the tree, which the whole road's stages then compute.
#include "Runtime/mixed_calls.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Runtime/mixed_road.h"
#include "parser_test_support.h"

namespace zelk {
namespace {

constexpr std::string_view kFunctions =
    "~twice<int>(n<int>) => global { return n * 2 }\n"
    "~shout<string>(s<string>) => global { return s.toUpper() }\n"
    "~next<int>(n<int>) => global { return twice(n) + Level.High }\n"
    "~big<double>(x<double>) => global { return Math.max(x, 1.0) }\n"
    "~reads<int>(n<int>) => global { return n + port }\n"
    "~via<int>(n<int>) => global { return reads(n) }\n"
    "~pair<any>(n<int>) => global { return [n, n] }\n"
    "~other<int>(n<int>) => global { return elsewhere(n) }\n";

struct Taken {
  std::string members;  // the members taken, as "table.member", joined by spaces
  std::size_t tree_entries = 0;
};

Taken taken(const std::string& data, const std::string& before = "") {
  const testing_support::SourceTokens read_source = testing_support::tokens_without_comments(
      before + "@ENUMS(\n  Level { Low, High }\n)\n@QUICKFUNCS(\n" + std::string(kFunctions) + ")\n@DATA(\n" + data +
      ")\n");
  const std::vector<Token>& tokens = read_source.tokens;
  const std::size_t data_begin = read_source.data_begin;
  const std::span<const Token> all(tokens);
  const std::span<const Token> others = all.first(data_begin);
  const std::span<const Token> section = all.subspan(data_begin, tokens.size() - 1 - data_begin);
  std::optional<MixedLiteralData> read = read_mixed_literal_data(section, tokens.back());
  if (!read) return {"<not read>", 0};
  const std::optional<BoundNames> bound = bound_names_in(others, ErrorManagerSettings::default_settings());
  if (!bound) return {"<no bound names>", 0};
  read->leave_readers(others, &*bound, functions_computed_apart(others, *bound));
  std::vector<MixedLiteralData::TreeEntry> left = read->tree_entries();
  auto member_tokens = [section](const MixedLiteralData::TreeEntry&, MixedLiteralData::TokenRange range) {
    return section.subspan(range.begin, range.end - range.begin);
  };
  MixedCalls calls(member_tokens, others, *bound, read->names_read(), left);
  Taken out;
  out.tree_entries = left.size();
  for (std::size_t c = 0; c < calls.size(); ++c) {
    const LiteralCall call = calls.call(c);
    if (!out.members.empty()) out.members += ' ';
    out.members += std::string(call.function) + "/" + std::to_string(call.argument_count);
  }
  return out;
}

// The same, read from the text: with the functions first, the entries and members that are
// calls are read as the read meets them and their tokens are not kept.
Taken taken_from_text(const std::string& data) {
  const std::string source = "@ENUMS(\n  Level { Low, High }\n)\n@QUICKFUNCS(\n" + std::string(kFunctions) +
                             ")\n@DATA(\n" + data + ")\n";
  SharedErrorManager scratch = ErrorManager::new_shared();
  scratch->set_log_sink([](std::string_view) {});
  std::optional<StreamedMixedData> read =
      read_streamed_mixed_data(source, ErrorManagerSettings::default_settings(), scratch);
  if (!read) return {"<not read>", 0};
  std::vector<Token> others = read->before;
  others.insert(others.end(), read->after.begin(), read->after.end());
  const std::optional<BoundNames> bound = bound_names_in(others, ErrorManagerSettings::default_settings());
  if (!bound) return {"<no bound names>", 0};
  MixedLiteralData& mixed = read->data;
  if (mixed.call_shapes() == nullptr) return {"<not read as the text comes>", 0};
  mixed.leave_readers(others, &*bound, functions_computed_apart(others, *bound));
  std::vector<MixedLiteralData::TreeEntry> left = mixed.tree_entries();
  auto member_tokens = [&mixed](const MixedLiteralData::TreeEntry& entry, MixedLiteralData::TokenRange range) {
    return mixed.tokens(entry, range).value_or(std::span<const Token>());
  };
  MixedCalls calls(member_tokens, others, *bound, mixed.names_read(), left, mixed.call_shapes());
  if (mixed.failed()) return {"<lexed again in vain>", 0};
  Taken out;
  out.tree_entries = left.size();
  for (std::size_t c = 0; c < calls.size(); ++c) {
    const LiteralCall call = calls.call(c);
    if (!out.members.empty()) out.members += ' ';
    out.members += std::string(call.function) + "/" + std::to_string(call.argument_count);
  }
  // The entries left are had again, whole or in part, for the tree.
  for (const MixedLiteralData::TreeEntry& entry : left) {
    if (!mixed.tokens(entry, entry.tokens)) return {"<an entry left is not had again>", 0};
  }
  return out;
}

struct Case {
  const char* what;
  const char* data;
  const char* taken;
  std::size_t tree_entries;
};

TEST(MixedCallsTest, OnlyCallsThatCannotReadDataAreTakenFromTheTree) {
  const Case cases[] = {
      {"calls of plain functions", "  t: a = 1, b = twice(2), c = shout(\"x\")\n", "twice/1 shout/1", 0},
      {"a function calling another, an enum, a static object",
       "  t: a = 1, b = next(2), c = big(0.5)\n", "next/1 big/1", 0},
      {"no arguments, two, every literal kind",
       "  t: a = 1, b = twice(), c = twice(1, 2), d = twice(7L), e = twice(1.5f), f = twice(1e3), g = twice(true), "
       "h = twice(null)\n",
       "twice/0 twice/2 twice/1 twice/1 twice/1 twice/1 twice/1", 0},
      {"a function reading DATA, or calling one that does", "  port = 5\n  t: a = 1, b = reads(1), c = via(2)\n", "",
       2},
      {"a value of any type, a name called that is no function",
       "  t: a = 1, b = pair(1), c = other(2)\n", "", 1},
      {"arguments that are not literals",
       "  t: a = 1, b = twice(a), c = twice(twice(1)), d = twice(-1)\n", "", 1},
      {"arguments of every literal kind: enum values, objects, arrays, tuples, nested",
       "  t: a = 1, b = twice(Level.High), c = twice({ a = 1, b = [1, 2] }), "
       "d = twice([1, t:(1, \"x\")], 2024-01-15T10:30:00+02:00), e = twice(#FF8800, { k = [Level.Low] })\n",
       "twice/1 twice/1 twice/2 twice/2", 0},
      {"arguments a literal does not write: a name inside, a key twice, an empty tuple, a longer path",
       "  t: a = 1, b = twice({ k = a }), c = twice({ a = 1, a = 2 }), d = twice(t:()), e = twice(Level.High.x)\n",
       "", 1},
      {"a call as an array's item or an inline object's member", "  t: a = 1, b = [twice(1)], c = { k = twice(1) }\n",
       "twice/1 twice/1", 0},
      {"calls in tuples inside arrays, in a tuple as a member, in objects of a group array",
       "  a = [t:(1, twice(1)), t:(2, 3)]\n  t: a = 1, b = t:(1, twice(2))\n  g:: { a = twice(3) }, { a = 1 }\n",
       "twice/1 twice/1 twice/1", 0},
      {"array items of the calls' declared types, or of another (an array inside one agrees as an array)",
       "  a = [1, twice(1)]\n  b = [\"s\", twice(1)]\n  c = [shout(\"x\"), \"y\"]\n  d = [[twice(1), 1L]]\n  e = [[twice(1)], [1L]]\n",
       "twice/1 shout/1 twice/1", 2},
      {"a call in an object that is a tuple's element: the tuple alone, in an array, a member, a group array's item",
       "  p = t:({ a = twice(1) }, 2)\n  q = [t:(1, { b = twice(2) })]\n  t: a = 1, b = t:({ c = shout(\"x\") })\n"
       "  g:: t:(1, { d = twice(3) }), t:(2, { d = 4 })\n",
       "twice/1 twice/1 shout/1 twice/1", 0},
      {"a flat entry and a group array are taken whole", "  x = twice(1)\n  g:: twice(1), 2\n", "twice/1 twice/1", 0},
      {"inline objects holding calls, nested too", "  o = { a = 1, b = twice(2), c = { d = shout(\"x\") } }\n",
       "twice/1 shout/1", 0},
      {"an inline object with a call inside an array, or read by a key",
       "  o = { a = [twice(1)] }\n  p = { k = twice(2) }\n  y = k\n", "twice/1", 2},
      {"a group array of items of two types, or a call reading a value",
       "  g:: twice(1), 2.5\n  h:: twice(2), twice(x)\n", "", 2},
      {"a flat entry read elsewhere, or sharing its name", "  x = twice(1)\n  y = x\n  z = twice(2)\n  z.k: a = 1\n",
       "", 4},
      {"tables of one first name whose calls are all taken",
       "  t: a = 1, b = twice(2)\n  t.u: c = shout(\"x\")\n  t.v: d = 2\n", "twice/1 shout/1", 0},
      {"tables of one first name, one call not taken", "  t: a = 1, b = twice(2)\n  t.u: c = twice(a)\n", "", 2},
      {"tables of one first name beside a flat property of it", "  t = 1\n  t.u: c = twice(1)\n  t.v: d = twice(2)\n",
       "", 3},
      {"a member read by its name elsewhere", "  x = b\n  t: a = 1, b = twice(2), c = twice(3)\n", "twice/1", 2},
      {"a member read by its path elsewhere", "  x = t.c\n  t: a = 1, b = twice(2), c = twice(3)\n", "twice/1", 2},
      {"taken from one table, left in another", "  t: a = 1, b = twice(2)\n  u: a = 1, b = reads(2)\n", "twice/1",
       1},
      {"an unknown function", "  t: a = 1, b = nosuch(2)\n", "", 1},
  };
  for (const Case& c : cases) {
    const Taken found = taken(c.data);
    EXPECT_EQ(found.members, c.taken) << c.what;
    EXPECT_EQ(found.tree_entries, c.tree_entries) << c.what;
    const Taken from_text = taken_from_text(c.data);
    EXPECT_EQ(from_text.members, c.taken) << c.what << ", read from the text";
    EXPECT_EQ(from_text.tree_entries, c.tree_entries) << c.what << ", read from the text";
  }
}

TEST(MixedCallsTest, ASourceWithImportsTakesNone) {
  EXPECT_EQ(taken("  t: a = 1, b = twice(2)\n", "@IMPORTS(\n  h from \"h.zelk\"\n)\n").members, "");
}

// Whether a mixed read gives the section to the whole road: the read from the text (the
// functions first, or none) and the read of the token list (as with a CONFIG section first).
struct GivenWay {
  bool from_text = false;
  bool from_list = false;
};

enum class Functions { First, After, None };

GivenWay gives_way(const std::string& data, Functions functions = Functions::First) {
  const std::string head = functions != Functions::None
                               ? "@ENUMS(\n  Level { Low, High }\n)\n@QUICKFUNCS(\n" + std::string(kFunctions) + ")\n"
                               : "";
  const std::string source = functions == Functions::After ? "@DATA(\n" + data + ")\n" + head
                                                           : head + "@DATA(\n" + data + ")\n";
  SharedErrorManager scratch = ErrorManager::new_shared();
  scratch->set_log_sink([](std::string_view) {});
  GivenWay out;
  read_streamed_mixed_data(source, ErrorManagerSettings::default_settings(), scratch, &out.from_text);
  const testing_support::SourceTokens read_source = testing_support::tokens_without_comments(source);
  const std::span<const Token> all(read_source.tokens);
  std::size_t data_end = read_source.data_begin + 1;  // the section after DATA, or the EndOfFile
  while (data_end + 1 < all.size() && !all[data_end].token_type.is_section()) ++data_end;
  const std::span<const Token> section = all.subspan(read_source.data_begin, data_end - read_source.data_begin);
  // The token list is read with every other section at hand: the functions whose calls may
  // be computed where they stand are known before it.
  std::vector<Token> others(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(read_source.data_begin));
  others.insert(others.end(), all.begin() + static_cast<std::ptrdiff_t>(data_end), all.end());
  std::optional<std::vector<std::string_view>> apart;
  if (const std::optional<BoundNames> bound = bound_names_in(others, ErrorManagerSettings::default_settings())) {
    apart = functions_computed_apart(others, *bound);
  }
  out.from_list = !read_mixed_literal_data(section, read_source.tokens.back(), false, std::move(apart));
  return out;
}

// An entry left to the tree takes there the literal entries it reads by name: a source most of
// whose entries go to the tree that way is given to the whole road, by either read, whatever
// reads the names and wherever they stand; one whose few computed entries read a few literal
// ones, or whose calls are computed where they stand, is not.
TEST(MixedCallsTest, EntriesReadByNameCountAmongThoseLeftToTheTree) {
  struct WayCase {
    const char* what;
    const char* entries;  // the entries of a number, written '#'
    bool given;
    bool without_functions = false;  // tried too with no functions before the section
  };
  const WayCase cases[] = {
      {"a call with a name as argument", "  x# = #\n  k# = twice(x#)\n", true},
      {"a name read from the root", "  x# = #\n  k# = DATA.x#\n", true, true},
      {"a reference", "  x# = #\n  k# = x#\n", true, true},
      {"a reference before the entry it reads", "  k# = x#\n  x# = #\n", true, true},
      {"a name in an array", "  x# = #\n  k# = [1, x#]\n", true, true},
      {"a name in an inline object", "  x# = #\n  k# = { a = x# }\n", true, true},
      {"a name as a table's member", "  x#: v = #\n  t#: a = 1, b = x#\n", true, true},
      {"a table's member read by its path", "  t#: a = #\n  k# = [t#.a]\n", true, true},
      // An entry left to the tree costs the road more than a literal one saves it: past one
      // entry in three for the tree, the read gives way.
      {"one entry in four a reference, so two in four for the tree",
       "  x# = #\n  y# = \"v\"\n  z# = [1, 2]\n  k# = x#\n", true, true},
      {"one entry in six a reference, so two in six for the tree",
       "  x# = #\n  y# = \"v\"\n  z# = [1, 2]\n  u# = 2\n  v# = true\n  k# = x#\n", false, true},
      {"calls with literal arguments", "  x# = #\n  k# = twice(#)\n", false, true},
      {"an enum's value: no call, so never computed where it stands", "  k# = Level.High\n", true, true},
      {"a table's member an enum's value", "  t#: a = 1, b = Level.High\n", true, true},
      {"one entry in three an enum's value", "  x# = #\n  y# = \"v\"\n  k# = Level.High\n", false, true},
      {"one entry in two an enum's value", "  x# = #\n  k# = Level.High\n", true, true},
      {"two entries in five an enum's value", "  x# = #\n  y# = 1\n  z# = 2\n  k# = Level.High\n  m# = Level.Low\n",
       true, true},
      // A call's arguments are literals wherever it is computed where it stands: a call
      // standing as another's argument sends its entry (or member) to the tree.
      {"a call as a call's argument", "  k# = twice(twice(#))\n", true, true},
      {"a call as an argument inside an array", "  k# = [1, twice(twice(#))]\n", true, true},
      {"a table's member a call of a call", "  t#: a = 1, b = twice(twice(#))\n", true, true},
      // An entry computed where it stands saves the whole road its call besides, and weighs
      // as three entries stored: calls of literals beside as many left to the tree, or two
      // beside a reference, are read; one beside a reference is not.
      {"calls of literals beside calls of a call", "  k# = twice(#)\n  m# = twice(twice(#))\n", false, true},
      {"two calls of literals beside a reference", "  x# = #\n  c# = twice(#)\n  d# = twice(#)\n  k# = x#\n",
       false, true},
      {"a call of literals beside a reference", "  x# = #\n  c# = twice(#)\n  k# = x#\n", true, true},
      {"three calls of literals to two enum values",
       "  c# = twice(#)\n  d# = twice(1)\n  f# = twice(2)\n  e# = Level.High\n  g# = Level.Low\n", false, true},
      {"tables of calls of literals beside a reference", "  x# = #\n  t#: a = twice(#), b = 1\n  u#: a = twice(2)\n  r# = x#\n",
       false, true},
      {"three calls of literals to one of a call",
       "  k# = twice(#)\n  l# = twice(1)\n  n# = shout(\"a\")\n  m# = twice(twice(#))\n", false, true},
      // A function that reads a DATA name, or calls one that does, is never computed apart:
      // both reads know it before the section, the functions coming first.
      {"calls of a function reading a DATA name", "  k# = reads(#)\n", true},
      {"calls of a function calling one that does", "  x# = #\n  k# = via(#)\n", true},
      {"a method's calls", "  k# = [1, Math.max(#, 2)]\n", true},
      {"calls beside literal entries no entry reads", "  k# = twice(2)\n  y# = [1, 2]\n  z# = shout(\"a\")\n",
       false, true},
  };
  for (const WayCase& c : cases) {
    std::string data;
    for (int i = 0; i < 200; ++i) {
      for (const char* at = c.entries; *at != '\0'; ++at) data += *at == '#' ? std::to_string(i) : std::string(1, *at);
    }
    const GivenWay found = gives_way(data);
    EXPECT_EQ(found.from_text, c.given) << c.what << ", read from the text";
    EXPECT_EQ(found.from_list, c.given) << c.what << ", read from the token list";
    // With the functions after the section, the read from the text finds them before it.
    EXPECT_EQ(gives_way(data, Functions::After).from_text, c.given) << c.what << ", functions after";
    // Without functions, the read does not know which calls are computed where they stand:
    // only the entries that read literal ones count.
    if (c.without_functions) {
      EXPECT_EQ(gives_way(data, Functions::None).from_text, c.given) << c.what << ", without functions";
    }
  }
}

// A few entries reading others at the head of a section (a name, then a host made of it) say
// nothing of the rest: a section whose other entries are literal or calls of literals is read,
// not given to the whole road, however short it is and by either read.
TEST(MixedCallsTest, AFewEntriesReadingOthersAtTheHeadKeepTheRead) {
  const std::pair<const char*, const char*> heads[] = {
      {"four references", "  a0 = 0\n  b0 = a0\n  a1 = 1\n  b1 = a1\n  a2 = 2\n  b2 = a2\n  a3 = 3\n  b3 = a3\n"},
      {"ten enum values", "  e0 = Level.High\n  e1 = Level.Low\n  e2 = [Level.High]\n  e3 = Level.High\n  e4 = Level.Low\n"
                          "  e5 = Level.High\n  e6 = Level.Low\n  e7 = Level.High\n  e8 = Level.Low\n  e9 = Level.High\n"},
      {"six names in arrays and calls", "  n = 1\n  a = [n]\n  b = twice(n)\n  c = { v = n }\n  d = [1, n]\n  f = twice(twice(2))\n"},
  };
  const std::pair<const char*, const char*> rests[] = {
      {"literal entries", "  k# = { host = \"h#\", port = #, on = true }\n"},
      {"calls of literals", "  k# = twice(#)\n"},
      {"calls of literals among literal entries", "  k# = twice(#)\n  s# = \"v#\"\n"},
  };
  for (const auto& [head_name, head] : heads) {
    for (const auto& [rest_name, rest] : rests) {
      for (const int entries : {60, 150, 400, 1500}) {
        std::string data = head;
        for (int i = 0; i < entries; ++i) {
          for (const char* at = rest; *at != '\0'; ++at) data += *at == '#' ? std::to_string(i) : std::string(1, *at);
        }
        const std::string what = std::string(head_name) + ", then " + std::to_string(entries) + " of " + rest_name;
        const GivenWay found = gives_way(data);
        EXPECT_FALSE(found.from_text) << what << ", read from the text";
        EXPECT_FALSE(found.from_list) << what << ", read from the token list";
        EXPECT_FALSE(gives_way(data, Functions::After).from_text) << what << ", functions after";
      }
    }
  }
}

// Every entry left to the tree adds the names it reads to those each literal entry is tried
// against: a name that many entries read is one name there, by either read, so that the
// tries grow with the names and not with the square of the entries.
// The functions written after the section are found before it is read in every spelling of
// their marker the lexer reads (an enum section after them too), so that calls of literals
// computed where they stand keep the read from giving way.
TEST(MixedCallsTest, FunctionsAfterTheSectionAreFoundInEverySpelling) {
  std::string data;
  for (int i = 0; i < 200; ++i) data += "  x" + std::to_string(i) + " = 1\n  k" + std::to_string(i) + " = twice(2)\n";
  for (const char* marker : {"@QUICKFUNCS(", "@quickfuncs(", "@QuickFuncs (", "@QUICKFUNCS\n("}) {
    const std::string source = "@DATA(\n" + data + ")\n" + marker + "\n" + std::string(kFunctions) +
                               ")\n@ENUMS(\n  Level { Low, High }\n)\n";
    SharedErrorManager scratch = ErrorManager::new_shared();
    scratch->set_log_sink([](std::string_view) {});
    bool gave_way = false;
    EXPECT_TRUE(read_streamed_mixed_data(source, ErrorManagerSettings::default_settings(), scratch, &gave_way))
        << marker;
    EXPECT_FALSE(gave_way) << marker;
  }
}

TEST(MixedCallsTest, ANameManyEntriesReadIsLookedForOnce) {
  std::string data;
  for (int i = 0; i < 300; ++i) {
    const std::string n = std::to_string(i);
    // Two entries in seven for the tree, which the read keeps to (past one in three, it gives way).
    data += "  x" + n + " = " + n + "\n  y" + n + " = 1\n  z" + n + " = 2\n  a" + n + " = 3\n  b" + n +
            " = 4\n  k" + n + " = Level.High\n  m" + n + " = [Level.Low, t.a]\n";
  }
  data += "  t: a = 1\n";
  auto names_of = [](const MixedLiteralData& read) {
    std::vector<std::string> out;
    for (const auto& name : read.names_read()) {
      std::string joined;
      for (std::string_view segment : name) joined += (joined.empty() ? "" : ".") + std::string(segment);
      out.push_back(std::move(joined));
    }
    return out;
  };
  const std::vector<std::string> once = {"Level.High", "Level.Low", "t.a"};
  const std::string source = "@ENUMS(\n  Level { Low, High }\n)\n@DATA(\n" + data + ")\n";
  const testing_support::SourceTokens listed = testing_support::tokens_without_comments(source);
  const std::span<const Token> all(listed.tokens);
  std::optional<MixedLiteralData> from_list = read_mixed_literal_data(
      all.subspan(listed.data_begin, listed.tokens.size() - 1 - listed.data_begin), listed.tokens.back());
  ASSERT_TRUE(from_list);
  from_list->leave_readers({});
  EXPECT_EQ(names_of(*from_list), once) << "read from the token list";

  SharedErrorManager scratch = ErrorManager::new_shared();
  scratch->set_log_sink([](std::string_view) {});
  std::optional<StreamedMixedData> streamed =
      read_streamed_mixed_data(source, ErrorManagerSettings::default_settings(), scratch);
  ASSERT_TRUE(streamed);
  streamed->data.leave_readers({});
  EXPECT_EQ(names_of(streamed->data), once) << "read from the text";
}

}  // namespace
}  // namespace zelk
