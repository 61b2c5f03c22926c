#include "Compiler/Core/SectionParsers/data_section_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "Compiler/Core/SectionParsers/data_parser.h"
#include "Compiler/Core/Tokenizer/lexer.h"

namespace zelk {
namespace {

using data_parsing::kMaxCallDepth;
using data_parsing::kMaxNestingDepth;

// ---------------------------------------------------------------------------------------------
// Canonical texts

// One entry per line, values in their source-like display text:
//   "a<int> = 5", "obj o = {k = 1}", "table db.main: user = \"a\", n = 1", "group l:: 1, 2".
std::string dump_entry(const DataEntry& entry) {
  std::string out;
  auto typed = [&out](const std::string& name, const std::optional<DataType>& type) {
    out += name;
    if (type) {
      out += '<';
      type->fmt(out);
      out += '>';
    }
  };
  auto join = [&out](const std::vector<std::string>& parts) {
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "." : "") + parts[i];
  };
  if (auto* s = entry.as<DataEntry::SimpleProperty>()) {
    typed(s->name, s->declared_type);
    out += " = ";
    s->value.fmt(out);
  } else if (auto* o = entry.as<DataEntry::ObjectProperty>()) {
    out += "obj ";
    typed(o->name, o->declared_type);
    out += " = ";
    o->value->fmt(out);
  } else if (auto* t = entry.as<DataEntry::TableProperty>()) {
    out += "table ";
    join(t->path);
    out += ':';
    for (std::size_t i = 0; i < t->properties.size(); ++i) {
      out += i ? ", " : " ";
      typed(t->properties[i].name, t->properties[i].declared_type);
      out += " = ";
      t->properties[i].value.fmt(out);
    }
  } else if (auto* g = entry.as<DataEntry::GroupArray>()) {
    out += "group ";
    join(g->path);
    out += "::";
    for (std::size_t i = 0; i < g->items.size(); ++i) {
      out += i ? ", " : " ";
      g->items[i].fmt(out);
    }
  }
  return out;
}

std::string dump(const std::optional<DataSection>& section) {
  if (!section) return "<none>";
  std::string out;
  for (const auto& e : section->entries) {
    if (!out.empty()) out += '\n';
    out += dump_entry(e);
  }
  return out;
}

// "QL000L1C5 first line of the message | ..."
std::string dump_errors(const ErrorManager& em) {
  std::string out;
  for (const auto& e : em.parser_errors()) {
    if (!out.empty()) out += " | ";
    out += e.code + ' ' + e.message.substr(0, e.message.find('\n'));
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Running the parser

SharedErrorManager quiet_manager(ErrorHandlingMode mode, DebugMode debug = DebugMode::Off,
                                 std::vector<std::string>* log = nullptr) {
  auto em = ErrorManager::new_shared();
  ErrorManagerSettings settings;
  settings.error_handling = mode;
  settings.debug_mode = debug;
  em->configure(settings);
  em->set_log_sink([log](std::string_view line) {
    if (log) log->emplace_back(line);
  });
  return em;
}

// The section's own token list, as the general parser hands it over: the tokens after the
// `@DATA` marker, comments dropped, ending in EndOfFile.
struct Lexed {
  TokenizeResult result;
  std::vector<Token> tokens;
};

Lexed lex_section(const std::string& source) {
  auto em = quiet_manager(ErrorHandlingMode::Continue);
  // The result owns the source: its tokens view it.
  Lexer lexer(std::make_shared<const std::string>(source), em->settings(), em);
  Lexed out{std::move(lexer).tokenize(), {}};
  const auto& all = out.result.tokens;
  std::size_t start = !all.empty() && all[0].kind() == TokenKind::SectionData ? 1 : 0;
  for (std::size_t i = start; i < all.size(); ++i) {
    if (all[i].kind() != TokenKind::Comment) out.tokens.push_back(all[i]);
  }
  return out;
}

struct Parsed {
  std::optional<DataSection> section;
  std::string tree;
  std::string errors;
  SharedErrorManager em;
};

Parsed parse_with(const std::string& body, ErrorHandlingMode mode, ErrorHandlingMode parser_mode,
                  DebugMode debug = DebugMode::Off, std::vector<std::string>* log = nullptr) {
  const std::string source = "@DATA" + body;
  Lexed lexed = lex_section(source);
  auto em = quiet_manager(mode, debug, log);
  const ReportSourceScope report_source(em, source);
  ErrorManagerSettings settings;
  settings.error_handling = parser_mode;
  settings.debug_mode = debug;
  DataSectionParser parser(lexed.tokens, settings, em);
  Parsed out;
  out.section = parser.parse();
  out.tree = dump(out.section);
  out.errors = dump_errors(*em);
  out.em = em;
  return out;
}

Parsed parse(const std::string& body, ErrorHandlingMode mode = ErrorHandlingMode::Continue) {
  return parse_with(body, mode, mode);
}

// ---------------------------------------------------------------------------------------------
// Grammar: every row parses without a report.

struct GrammarCase {
  const char* source;
  const char* tree;
};

TEST(DataSectionParser, GrammarForms) {
  const GrammarCase cases[] = {
      // Empty section.
      {"()", ""},
      // Flat properties; commas between entries are optional.
      {"(a = 1 b = 2)", "a = 1\nb = 2"},
      {"(a = 1, b = 2,)", "a = 1\nb = 2"},
      // Every literal kind.
      {"(i = 5, l = 5L, f = 1.5f, d = 2.5, s = 1e5, h = #FF00AA, dt = 2024-01-02, ts = 2024-01-02T10:00:00Z, "
       "b = true, q = 'x', n = null, str = \"x\")",
       "i = 5\nl = 5L\nf = 1.5f\nd = 2.5\ns = 1e5\nh = #FF00AA\ndt = 2024-01-02\nts = 2024-01-02T10:00:00Z\n"
       "b = true\nq = \"x\"\nn = null\nstr = \"x\""},
      // A keyword is accepted as a property name.
      {"(string = \"x\", null = 1)", "string = \"x\"\nnull = 1"},
      // Type annotations. The lexer makes single tokens of ">=", ">>" and ">>=", so a closing
      // bracket may close two levels and supply the '=' as well.
      {"(port<int> = 80)", "port<int> = 80"},
      {"(tags<array<string>> = [\"a\", \"b\"])", "tags<array<string>> = [\"a\", \"b\"]"},
      {"(price<float>= 9.5)", "price<float> = 9.5"},
      {"(cfg<object>= { k = 1 })", "obj cfg<object> = {k = 1}"},
      {"(x<tuple<int,bool>>= t:(1, true))", "x<tuple<int,bool>> = t:(1, true)"},
      {"(x<array<int>>= [1])", "x<array<int>> = [1]"},
      {"(x<array<int> > = [1])", "x<array<int>> = [1]"},
      {"(a<array> = [], t<tuple> = t:())", "a<array> = []\nt<tuple> = t:()"},
      // A nested element list is read past: array<array<int>> is an array of arrays.
      {"(n<array<array<int>>> = [[1]])", "n<array<array>> = [[1]]"},
      // Seven tuple element types keep six.
      {"(t<tuple<int,int,int,int,int,int,bool>> = t:())", "t<tuple<int,int,int,int,int,int>> = t:()"},
      // Object properties and literals; objects and arrays nest.
      {"(server = { host = \"x\", port = 80, tags = [1, [2, {z = null}]] })",
       "obj server = {host = \"x\", port = 80, tags = [1, [2, {z = null}]]}"},
      {"(o = { k<int> = 1, }, a = [1, 2,])", "obj o = {k = 1}\na = [1, 2]"},
      {"(e = {}, a = [])", "obj e = {}\na = []"},
      // Prefixed constructors.
      {"(b = b:(\"aGk=\"), r = r:(\"^a+$\"), t = t:(1, \"a\", [2]), e = t:())",
       "b = b:(\"aGk=\")\nr = r:(\"^a+$\")\nt = t:(1, \"a\", [2])\ne = t:()"},
      // Identifiers, enum values and calls in value position.
      {"(a = x, b = E.V, c = ns.E.V, d = g.f)", "a = x\nb = E.V\nc = ns.E.V\nd = g.f"},
      {"(a = f(), b = f(1, \"x\"), c = ns.f(2))", "a = f()\nb = f(1, \"x\")\nc = ns.f(2)"},
      {"(a = f(E.V, ns.E.V, x, g(1), ns.h(2), (3), [1], {k = 1}, b:(\"x\"), t:(1), true, null, 1L, #FFF))",
       "a = f(E.V, ns.E.V, x, g(1), ns.h(2), 3, [1], {k = 1}, b:(\"x\"), t:(1), true, null, 1L, #FFF)"},
      // Table properties: a dotted or single-part path, ':' and assignments with optional commas.
      {"(db.main: user = \"a\", timeout<int> = 30)", "table db.main: user = \"a\", timeout<int> = 30"},
      {"(a: b = 1 c = 2)", "table a: b = 1, c = 2"},
      {"(t.x: a = 1, )", "table t.x: a = 1"},
      // A flat-looking assignment after a table assignment joins the table.
      {"(t.x: a = 1\n n = 2)", "table t.x: a = 1, n = 2"},
      {"(t.x: a = 1 p<int>= 2)", "table t.x: a = 1, p<int> = 2"},
      // A table ends where the next grouped entry starts.
      {"(t.x: a = 1 u.y: b = 2 g:: 1)", "table t.x: a = 1\ntable u.y: b = 2\ngroup g:: 1"},
      // Group arrays: "::" or two ':' tokens; commas between items optional.
      {"(servers.list:: \"a\", \"b\", { id = 1 })", "group servers.list:: \"a\", \"b\", {id = 1}"},
      {"(a:: 1, 2)", "group a:: 1, 2"},
      {"(a : : 1)", "group a:: 1"},
      {"(list:: 1 2 3)", "group list:: 1, 2, 3"},
      {"(l:: x, E.V, f(1), ns.f(2), ns.E.V, [1] {k = 2} b:(\"x\") 'q' 2024-01-02)",
       "group l:: x, E.V, f(1), ns.f(2), ns.E.V, [1], {k = 2}, b:(\"x\"), \"q\", 2024-01-02"},
      {"(a:: 1 b.c:: 2 t.x: k = 1)", "group a:: 1\ngroup b.c:: 2\ntable t.x: k = 1"},
      // Flat entries first, grouped after: an object property after grouped data is accepted.
      {"(a = 1, o = {k = 1}, t.x: y = 2)", "a = 1\nobj o = {k = 1}\ntable t.x: y = 2"},
  };
  for (const auto& c : cases) {
    Parsed p = parse(c.source);
    EXPECT_EQ(p.tree, c.tree) << c.source;
    EXPECT_EQ(p.errors, "") << c.source;
  }
}

TEST(DataSectionParser, NodeKindsAndPositions) {
  Parsed p = parse("(\n  a = ns.E.V,\n  b = f(ns.E.V, E.V, ns.g(1), h(2))\n)");
  ASSERT_TRUE(p.section);
  EXPECT_EQ(p.section->position, (Position{1, 6}));  // the '(' after @DATA
  const auto& entries = p.section->entries;
  ASSERT_EQ(entries.size(), 2u);

  const auto* a = entries[0].as<DataEntry::SimpleProperty>();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->position, (Position{2, 3}));
  const auto* enum_value = a->value.as<AstValue::EnumValue>();
  ASSERT_TRUE(enum_value);
  EXPECT_EQ(enum_value->enum_name, "ns.E");
  EXPECT_EQ(enum_value->value, "V");
  EXPECT_EQ(enum_value->position, (Position{2, 7}));

  const auto* b = entries[1].as<DataEntry::SimpleProperty>();
  ASSERT_TRUE(b);
  const auto* call = b->value.as<AstValue::QuickFuncCall>();
  ASSERT_TRUE(call);
  EXPECT_EQ(call->function_name, "f");
  ASSERT_EQ(call->arguments.size(), 4u);
  const auto* imported_enum = call->arguments[0].as<Expression::EnumAccess>();
  ASSERT_TRUE(imported_enum);
  EXPECT_EQ(imported_enum->namespace_name, std::optional<std::string>("ns"));
  EXPECT_EQ(imported_enum->enum_name, "E");
  const auto* local_enum = call->arguments[1].as<Expression::EnumAccess>();
  ASSERT_TRUE(local_enum);
  EXPECT_EQ(local_enum->namespace_name, std::nullopt);
  const auto* imported_call = call->arguments[2].as<Expression::ImportedFunctionCall>();
  ASSERT_TRUE(imported_call);
  EXPECT_EQ(imported_call->namespace_name, "ns");
  EXPECT_EQ(imported_call->function_name, "g");
  const auto* local_call = call->arguments[3].as<Expression::QuickFuncCall>();
  ASSERT_TRUE(local_call);
  EXPECT_EQ(local_call->position, (Position{3, 31}));
  // A literal argument is a Value at its first token.
  const auto* inner = local_call->arguments[0].as<Expression::Value>();
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->position, (Position{3, 33}));
}

// ---------------------------------------------------------------------------------------------
// Errors: code, message and what remains, mode Continue unless the row says otherwise.

struct ErrorCase {
  ErrorHandlingMode mode;
  const char* source;
  const char* tree;
  const char* errors;
};

constexpr auto kContinue = ErrorHandlingMode::Continue;
constexpr auto kRecover = ErrorHandlingMode::Recover;
constexpr auto kHalt = ErrorHandlingMode::Halt;

TEST(DataSectionParser, ErrorReports) {
  const ErrorCase cases[] = {
      // Section frame.
      {kContinue, " a = 1)", "a = 1", "QL001L1C7 Expected '(' to start DATA section"},
      {kContinue, "(a = 1", "a = 1", "QL001L1C11 Expected ')' to close DATA section"},
      // A second comma starts a new pass, which cannot classify it.
      {kContinue, "(a = 1,, b = 2)", "a = 1\nb = 2",
       "QL000L1C13 Unable to determine data entry type from ','"},
      // Classification: a dotted name is a table or group array only when its ':' or '::'
      // follows the name itself; otherwise it is unknown, and the entry goes whole: its tail
      // is no entry of its own (a later table's ':' does not make it one).
      // The message shows the table to write.
      {kContinue, "(a.b = 5)", "",
       "QL000L1C7 A dotted name is not a flat property: write the table `a: b = 5` (a table's entries follow its path "
       "and a ':')"},
      {kContinue, "(a.b = 5, t.x: y = 1)", "table t.x: y = 1",
       "QL000L1C7 A dotted name is not a flat property: write the table `a: b = 5` (a table's entries follow its path "
       "and a ':')"},
      // An annotation that never closes leaves the entry unknown.
      {kContinue, "(x<int = 1)", "", "QL000L1C7 Unable to determine data entry type from the name 'x'"},
      // Outside Halt an entry, a member or a group-array item that is not whole goes whole: no
      // null stands in for a missing value, no list or call is kept in part.
      // A group in parentheses is skipped whole: its ')' never ends the section.
      {kContinue, "(a = (1))", "",
       "QL000L1C11 Expected property value after '=' in property 'a'"},
      {kContinue, "(a = =)", "",
       "QL000L1C11 Expected property value after '=' in property 'a'"},
      {kContinue, "(o = { k = }, p = 1)", "obj o = {}\np = 1",
       "QL000L1C17 Expected property value after '=' for key 'k'"},
      {kContinue, "(o = , p = 1)", "p = 1", "QL000L1C11 Expected property value after '=' in property 'o'"},
      // Object literal syntax. A failed member goes whole, and is reported once.
      {kContinue, "(a = { k: 1 })", "obj a = {}",
       "QL013L1C14 WRONG SYNTAX: Property 'k' uses ':' but DATA section requires '='."},
      {kContinue, "(a = { x = 1, s.p = 5, c = 2 })", "obj a = {x = 1, c = 2}",
       "QL001L1C21 Expected '=' after property key 's' in object literal"
       "; a member's name holds no '.': nest a table (`path.name: key = value`) or an object (`name = { key = value }`)"},
      {kContinue, "(a = { k:: 1, j = 2 })", "obj a = {j = 2}",
       "QL013L1C14 NESTED GROUP ARRAY: Property 'k' uses '::' inside an object."},
      {kContinue, "(a = { k 1 })", "obj a = {}", "QL001L1C15 Expected '=' after property key 'k' in object literal"},
      {kContinue, "(a = { k = 1", "",
       "QL001L1C18 Expected '}' to close object literal | QL001L1C17 Expected ')' to close DATA section"},
      {kContinue, "(a = [1 2])", "", "QL000L1C14 Expected ',' or ']' in array literal"},
      {kContinue, "(a = [1, =, 2])", "", "QL000L1C15 Failed to parse array value"},
      // A literal left open ends at the section's own ')', which still closes the section.
      {kContinue, "(a = [1, 2)", "", "QL001L1C16 Expected ']' to close array literal"},
      // A list that nothing closes ends where a line begins the next entry; an array also at
      // a ')' that closes no '(' (taken for its ']'). The entry that holds it goes.
      {kContinue, "(a = [1, 2\n b = 3)", "b = 3", "QL001L1C15 Expected ']' to close array literal"},
      {kContinue, "(a = t:(1,\n t.x: b = 3)", "table t.x: b = 3",
       "QL001L1C15 Expected ')' to close tuple constructor"},
      {kContinue, "(a = [1, 2),\n b = 3)", "b = 3", "QL001L1C16 Expected ']' to close array literal"},
      {kContinue, "(o = { a = [1) }, b = 3)", "obj o = {}\nb = 3",
       "QL001L1C19 Expected ']' to close array literal"},
      // A line that begins an entry ends a list left open: a ']' further on closes nothing,
      // and the entry it follows goes as a tail of its own.
      {kContinue, "(a = [1, 2\n b = 3])", "",
       "QL001L1C15 Expected ']' to close array literal | QL000L2C7 Unexpected token in DATA section: ']'"},
      {kContinue, "(a = [1, 2\n b = 3\n c = 4])", "b = 3",
       "QL001L1C15 Expected ']' to close array literal | QL000L3C7 Unexpected token in DATA section: ']'"},
      // Type annotations.
      {kContinue, "(x<any> = 1)", "",
       "QL000L1C9 Expected data type in type annotation | "
       "QL001L1C9 Expected '>' to close type annotation | "
       "QL001L1C9 Expected '=' after property name 'x' | "
       "QL000L1C9 Expected property value after '=' in property 'x'"},
      {kContinue, "(x<array<foo>> = [])", "",
       "QL000L1C15 Unknown element type 'foo' in typed collection annotation; valid types: int, long, float, double, string, bool, hex, blob, regex, object, date, timestamp, enum, any, array, tuple"},
      {kContinue, "(x<array<>> = [])", "",
       "QL000L1C15 Expected element type keyword (int, string, bool, …) in typed collection annotation"},
      // Constructors.
      {kContinue, "(a = b:('x'))", "",
       "QL000L1C14 Expected string value in blob constructor | "
       "QL001L1C14 Expected ')' to close blob constructor | "
       "QL000L1C14 Unexpected token in DATA section: the text 'x'"},
      {kContinue, "(a = t:(1 2))", "", "QL000L1C16 Expected ',' or ')' in tuple constructor"},
      {kContinue, "(a = t:(1, 2", "",
       "QL001L1C18 Expected ')' to close tuple constructor | "
       "QL001L1C17 Expected ')' to close DATA section"},
      // A tuple element that fails at a ',' is reported, not dropped silently.
      {kContinue, "(a = t:(, 1))", "", "QL000L1C14 Expected value before ',' in tuple constructor"},
      // Identifiers and calls. Table syntax in value position: only the name is consumed.
      {kContinue, "(a = t.x: b = 1)", "",
       "QL013L1C12 Table/group array syntax 't:' or 't::' is not valid as a value | "
       "QL000L1C12 Unexpected token in DATA section: '.'"},
      // A prefix letter not followed by '(' is no constructor.
      {kContinue, "(a = r:\"x\")", "",
       "QL013L1C12 Table/group array syntax 'r:' or 'r::' is not valid as a value | "
       "QL000L1C12 Unexpected token in DATA section: ':'"},
      // No arithmetic in DATA: between arguments the separator refuses the operator, at the
      // start of an argument the argument does.
      {kContinue, "(a = f(1 + 2))", "",
       "QL000L1C15 Expected ',' or ')' in function arguments for 'f', found +"},
      {kContinue, "(a = f(+, 2))", "",
       "QL013L1C13 Arithmetic operations ('+') are not allowed in DATA section"},
      {kContinue, "(a = f('x'))", "", "QL000L1C13 Failed to parse argument in QuickFunc call 'f'"},
      {kContinue, "(a = ns.f(1 2))", "",
       "QL000L1C18 Expected ',' or ')' in function arguments for 'ns.f'"},
      {kContinue, "(a = ns.f(=))", "",
       "QL000L1C16 Failed to parse argument in imported function call 'ns.f'"},
      {kContinue, "(a = f(g(1 2)))", "", "QL000L1C17 Expected ',' or ')' in function arguments for 'g'"},
      {kContinue, "(a = f(ns.g(=)))", "",
       "QL000L1C18 Failed to parse argument in imported function 'ns.g'"},
      {kContinue, "(a = f((1)", "",
       "QL001L1C16 Expected ')' to close function call 'f' | "
       "QL001L1C15 Expected ')' to close DATA section"},
      {kContinue, "(a = f((1, 2))", "",
       "QL001L1C15 Expected ')' to close parenthesized expression"},
      // A keyword or type word names a grouped entry as an identifier does, also after a
      // group array or a table.
      {kHalt, "(g:: 1\n adr.object:: 2\n string:: 3\n t.float: a = 1\n u: int = 2)",
       "group g:: 1\ngroup adr.object:: 2\ngroup string:: 3\ntable t.float: a = 1\ntable u: int = 2", ""},
      // Group arrays: trailing commas and tokens that cannot follow an item.
      {kContinue, "(list:: 1, 2, )", "group list:: 1, 2",
       "QL013L1C20 TRAILING COMMA: Found comma before ')' in group array. Remove the trailing comma."},
      {kContinue, "(list:: 1, 2, next:: 3)", "group list:: 1, 2\ngroup next:: 3",
       "QL013L1C20 TRAILING COMMA: Found comma before next data entry. Remove the trailing comma after the last "
       "array item."},
      {kContinue, "(list:: 1 1e5)", "group list:: 1",
       "QL000L1C16 Expected array item, ',', or ')' in group array, found: 1e5"},
      {kContinue, "(list:: 1, =, 2)", "group list:: 1, 2",
       "QL000L1C17 Failed to parse item in group array. Expected value or object, found: ="},
      {kContinue, "(list 1)", "", "QL000L1C7 Unable to determine data entry type from the name 'list'"},
      // A flat property right after a group-array item is that item's tail, refused with it; on a
      // line of its own it ends the group array and is refused whole.
      {kContinue, "(g:: 1 x = 3)", "group g:: 1",
       "QL000L1C15 Expected array item, ',', or ')' in group array, found: ="},
      {kContinue, "(g:: 1\n x = 3\n h:: 4)", "group g:: 1\ngroup h:: 4",
       "QL013L2C2 TWO-TIER VIOLATION: Flat property 'x' cannot appear after grouped data."},
      // A dotted name in a table is a failed assignment, and the table goes on after it.
      {kContinue, "(t.x: a = 1 s.p = 5 c = 2)", "table t.x: a = 1, c = 2",
       "QL001L1C19 Expected '=' after assignment name 's'"
       "; a member's name holds no '.': nest a table (`path.name: key = value`) or an object (`name = { key = value }`)"},
      // A stray token after an assignment is its tail: the assignment goes, and the assignments
      // after it on its line stay in the table.
      {kContinue, "(t.x: a = 1 5 z = 3)", "table t.x: z = 3",
       "QL000L1C18 Unexpected token in DATA section: the number 5"},
      {kContinue, "(t.x: a = 1 5 o = { k = 1 })", "table t.x: o = {k = 1}",
       "QL000L1C18 Unexpected token in DATA section: the number 5"},
      {kContinue, "(t.x: a = 1; 5 (x) z = 3, w = 4)", "table t.x: z = 3, w = 4",
       "QL000L1C17 Unexpected token in DATA section: ';'"},
      // After a failed entry both modes skip what is left of it, up to a ',' or the end of its
      // line; an entry that began as `name =` also up to an entry that follows a finished value
      // (commas are optional).
      {kRecover, "(a = 1, 5 6 7 b = 2)", "a = 1",
       "QL000L1C14 Unable to determine data entry type from the number 5"},
      {kContinue, "(a = 1, 5 6 7 b = 2)", "a = 1",
       "QL000L1C14 Unable to determine data entry type from the number 5"},
      // Over several lines a fault costs its own line: a table goes on after a faulty line
      // or a remark, a value missing at the end of a line costs its entry, reported there.
      {kContinue, "(t.x:\n a = 1 (note)\n Color.Green,\n b = 2)", "table t.x: b = 2",
       "QL000L2C8 Unexpected token in DATA section: '(' | "
       "QL001L3C7 Expected '=' after assignment name 'Color'"
       "; a member's name holds no '.': nest a table (`path.name: key = value`) or an object (`name = { key = value }`)"},
      {kRecover, "(a =\n t.x: b =\n c = 1)", "table t.x: c = 1",
       "QL000L1C9 Expected property value after '=' in property 'a' | "
       "QL000L2C9 Expected value after '=' in assignment 'b'"},
      // An object literal that no '}' closes, with lines after it that would fit into it.
      {kContinue, "(a = 1\n o = { k = 1,\n b = 2)", "",
       "QL001L2C6 Expected '}' to close object literal"},
      // Halt mode: the first error gives up the section.
      {kHalt, "(a = 1, b = { k: 1 })", "<none>",
       "QL013L1C21 WRONG SYNTAX: Property 'k' uses ':' but DATA section requires '='."},
      {kHalt, "(a = 1,, b = 2)", "<none>", "QL000L1C13 Unable to determine data entry type from ','"},
      {kHalt, " a = 1)", "<none>", "QL001L1C7 Expected '(' to start DATA section"},
      {kHalt, "(a = 1", "<none>", "QL001L1C11 Expected ')' to close DATA section"},
      // An entry that succeeds with an error inside it still gives up the section.
      {kHalt, "(x<array<>> = [], y = 2)", "<none>",
       "QL000L1C15 Expected element type keyword (int, string, bool, …) in typed collection annotation"},
      {kHalt, "(a = f(1 + 2))", "<none>", "QL000L1C15 Expected ',' or ')' in function arguments for 'f', found +"},
      {kHalt, "(a = t:(, 1))", "<none>", "QL000L1C14 Expected value before ',' in tuple constructor"},
      {kHalt, "(list:: 1, 2, )", "<none>",
       "QL013L1C20 TRAILING COMMA: Found comma before ')' in group array. Remove the trailing comma."},
  };
  for (const auto& c : cases) {
    Parsed p = parse(c.source, c.mode);
    EXPECT_EQ(p.tree, c.tree) << to_string(c.mode) << ' ' << c.source;
    EXPECT_EQ(p.errors, c.errors) << to_string(c.mode) << ' ' << c.source;
  }
}

// The halt decision is the manager's; what the parser returns then depends on its own mode.
TEST(DataSectionParser, HaltExitFollowsParserMode) {
  std::vector<std::string> log;
  Parsed p = parse_with("(a = 1,, b = 2)", kHalt, kContinue, DebugMode::Off, &log);
  ASSERT_TRUE(p.section);
  EXPECT_TRUE(p.section->entries.empty());
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& l) {
    return l.find("DATA section parsing completed with errors — returning empty section") != std::string::npos;
  }));

  // The parser in Halt mode under a manager that does not halt reads on, best effort.
  Parsed q = parse_with("(a = 1,, b = 2)", kContinue, kHalt);
  EXPECT_EQ(q.tree, "a = 1\nb = 2");
}

// A report quotes its line as written (quotes, comments and spacing kept), one space in, so
// that the marker line (one space per column, then "^--") points at the column.
TEST(DataSectionParser, ReportCarriesSourceLine) {
  Parsed p = parse("(\n  a = \"x\",, b = 2 // note\n)");
  auto errors = p.em->parser_errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].source_line, std::optional<std::string>("   a = \"x\",, b = 2 // note"));
  EXPECT_EQ(errors[0].caret_line, std::optional<std::string>("           ^--"));

  // A line is quoted up to the cap; past it, the report carries no source line at all.
  const std::string long_tail(2 * kMaxSourceExcerptBytes, 'x');
  Parsed q = parse("(a = 1,, b = \"" + long_tail + "\")");
  errors = q.em->parser_errors();
  ASSERT_EQ(errors.size(), 1u);
  ASSERT_TRUE(errors[0].source_line);
  EXPECT_EQ(errors[0].source_line->size(), kMaxSourceExcerptBytes);
  std::string long_line(kMaxSourceExcerptBytes, ' ');
  Parsed r = parse("(a = 1" + long_line + ",, b = 2)");
  errors = r.em->parser_errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].source_line, std::nullopt);
  EXPECT_EQ(errors[0].caret_line, std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// Limits

std::string nested(std::size_t depth, const std::string& open, const std::string& core, const std::string& close) {
  std::string s;
  for (std::size_t i = 0; i < depth; ++i) s += open;
  s += core;
  for (std::size_t i = 0; i < depth; ++i) s += close;
  return s;
}

std::size_t value_depth(const AstValue& v);
std::size_t expression_depth(const Expression& e) {
  std::size_t deepest = 0;
  if (auto* c = e.as<Expression::QuickFuncCall>()) {
    for (const auto& a : c->arguments) deepest = std::max(deepest, expression_depth(a));
  } else if (auto* c = e.as<Expression::ImportedFunctionCall>()) {
    for (const auto& a : c->arguments) deepest = std::max(deepest, expression_depth(a));
  } else if (auto* v = e.as<Expression::Value>()) {
    deepest = value_depth(v->value);
  }
  return 1 + deepest;
}
std::size_t value_depth(const AstValue& v) {
  std::size_t deepest = 0;
  if (auto* a = v.as<AstValue::Array>()) {
    for (const auto& x : a->values) deepest = std::max(deepest, value_depth(x));
  } else if (auto* o = v.as<AstValue::Object>()) {
    for (const auto& p : o->properties) deepest = std::max(deepest, value_depth(p.value));
  } else if (auto* c = v.as<AstValue::PrefixedConstructor>()) {
    for (const auto& x : c->arguments) deepest = std::max(deepest, value_depth(x));
  } else if (auto* c = v.as<AstValue::QuickFuncCall>()) {
    for (const auto& x : c->arguments) deepest = std::max(deepest, expression_depth(x));
  }
  return 1 + deepest;
}
std::size_t section_depth(const std::optional<DataSection>& section) {
  std::size_t deepest = 0;
  if (!section) return 0;
  for (const auto& e : section->entries) {
    if (auto* s = e.as<DataEntry::SimpleProperty>()) deepest = std::max(deepest, value_depth(s->value));
    if (auto* o = e.as<DataEntry::ObjectProperty>()) deepest = std::max(deepest, value_depth(*o->value));
    if (auto* t = e.as<DataEntry::TableProperty>())
      for (const auto& p : t->properties) deepest = std::max(deepest, value_depth(p.value));
    if (auto* g = e.as<DataEntry::GroupArray>())
      for (const auto& x : g->items) deepest = std::max(deepest, value_depth(x));
  }
  return 1 + deepest;
}

// Object and array literals nest at most 64 deep, counted together.
TEST(DataSectionParser, LiteralNestingLimit) {
  const std::string limit_message = "Maximum nesting depth (64) exceeded. Consider flattening your data structure.";
  Parsed ok = parse("(a = " + nested(kMaxNestingDepth, "[", "1", "]") + ")");
  EXPECT_EQ(ok.errors, "");
  EXPECT_EQ(section_depth(ok.section), kMaxNestingDepth + 2);

  Parsed mixed = parse("(a = " + nested(kMaxNestingDepth / 2, "[{k = ", "1", "}]") + ")");
  EXPECT_EQ(mixed.errors, "");
  // Tuples are a level like the others.
  Parsed tuples = parse("(a = " + nested(kMaxNestingDepth / 2, "[t:(", "1", ")]") + ")");
  EXPECT_EQ(tuples.errors, "");

  for (auto mode : {kHalt, kContinue, kRecover}) {
    Parsed deep = parse("(a = " + nested(kMaxNestingDepth + 1, "[", "1", "]") + ")", mode);
    EXPECT_NE(deep.errors.find(limit_message), std::string::npos) << to_string(mode);
    Parsed deep_obj = parse("(o = " + nested(kMaxNestingDepth + 1, "{k = ", "1", "}") + ")", mode);
    EXPECT_NE(deep_obj.errors.find(limit_message), std::string::npos) << to_string(mode);
    Parsed deep_tuple = parse("(t = " + nested(kMaxNestingDepth / 2 + 1, "[t:(", "1", ")]") + ")", mode);
    EXPECT_NE(deep_tuple.errors.find(limit_message), std::string::npos) << to_string(mode);
  }
}

// A table or group-array path has at most 64 names; a longer one is one error, read past in
// one step (every later stage keeps each prefix of a path, so a long one cost its square).
TEST(DataSectionParser, PathSegmentLimit) {
  auto path = [](std::size_t segments) {
    std::string out = "p";
    for (std::size_t i = 1; i < segments; ++i) out += ".p";
    return out;
  };
  const std::string limit_message = "Path 'p' has more than 64 segments";
  Parsed table_ok = parse("(" + path(data_parsing::kMaxPathSegments) + ": k = 1)");
  EXPECT_EQ(table_ok.errors, "");
  Parsed group_ok = parse("(" + path(data_parsing::kMaxPathSegments) + ":: 1, 2)");
  EXPECT_EQ(group_ok.errors, "");

  for (std::size_t segments : {data_parsing::kMaxPathSegments + 1, std::size_t{100000}}) {
    for (const std::string& marker : {": k = 1", ":: 1, 2"}) {
      for (auto mode : {kHalt, kContinue, kRecover}) {
        Parsed p = parse("(" + path(segments) + marker + ")", mode);
        EXPECT_NE(p.errors.find(limit_message), std::string::npos) << segments << marker << to_string(mode);
        EXPECT_EQ(p.tree.find("p.p"), std::string::npos) << segments << marker << to_string(mode);
      }
    }
  }
}

// Deep tuples once overflowed the stack; a child process parses them so that a regression
// fails this test instead of ending the run.
TEST(DataSectionParserDeathTest, DeepTuplesEndInAnErrorNotACrash) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::size_t huge = 20000;
  const std::string inputs[] = {
      "(x = " + nested(huge, "t:(", "1", ")") + ")",
      "(x = " + nested(huge, "[t:(", "1", ")]") + ")",
      "(g:: " + nested(huge, "t:(", "1", ")") + ")",
  };
  for (const auto& input : inputs) {
    EXPECT_EXIT(
        {
          Parsed p = parse(input, kHalt);
          const bool limited = !p.section && p.errors.find("Maximum nesting depth (64)") != std::string::npos;
          std::_Exit(limited ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << input.substr(0, 20);
  }
}

// Calls in value position count through literals, at most 10; calls written as arguments and
// parenthesised arguments count toward the nesting limit. Deep input of any kind gives an error,
// never a stack overflow, and every tree stays within kMaxAstDepth.
TEST(DataSectionParser, CallAndArgumentNestingLimits) {
  Parsed direct = parse("(a = f(g(h(1))))");
  EXPECT_EQ(direct.tree, "a = f(g(h(1)))");
  EXPECT_EQ(direct.errors, "");

  Parsed ten = parse("(a = " + nested(kMaxCallDepth, "f([", "1", "])") + ")");
  EXPECT_EQ(ten.errors, "");
  Parsed eleven = parse("(a = " + nested(kMaxCallDepth + 1, "f([", "1", "])") + ")", kHalt);
  EXPECT_EQ(eleven.tree, "<none>");
  EXPECT_NE(eleven.errors.find("Maximum function call nesting depth (10) exceeded. Function: f"), std::string::npos);

  Parsed args_ok = parse("(a = " + nested(kMaxNestingDepth, "f(", "1", ")") + ")");
  EXPECT_EQ(args_ok.errors, "");
  Parsed parens_ok = parse("(a = f(" + nested(kMaxNestingDepth, "(", "1", ")") + "))");
  EXPECT_EQ(parens_ok.tree, "a = f(1)");
  EXPECT_EQ(parens_ok.errors, "");

  const std::size_t huge = 100000;
  const std::string inputs[] = {
      "(a = " + nested(huge, "f(", "1", ")") + ")",
      "(a = " + nested(huge, "ns.f(", "1", ")") + ")",
      "(a = f(" + nested(huge, "(", "1", ")") + "))",
      "(a = " + nested(huge, "[", "1", "]") + ")",
      "(a = " + nested(huge, "f([", "1", "])") + ")",
      "(a = " + nested(huge, "f(t:(g({k = [", "1", "]}))))") + ")",
      "(g:: " + nested(huge, "f(", "1", ")") + ")",
  };
  for (auto mode : {kHalt, kContinue, kRecover}) {
    for (const auto& full : inputs) {
      // Halt stops at the limit; the other modes read on through the rest, one report per
      // stray token, so they get a shorter (still far too deep) input.
      const std::string input = mode == kHalt ? full : full.substr(0, 20000) + ")";
      Parsed p = parse(input, mode);
      EXPECT_NE(p.errors.find("Maximum"), std::string::npos) << to_string(mode) << ' ' << input.substr(0, 20);
      EXPECT_LE(section_depth(p.section), kMaxAstDepth) << input.substr(0, 20);
      if (mode == kHalt) EXPECT_FALSE(p.section);
    }
  }
}

// The loop budget grows with the input: a section far larger than any fixed cap parses whole.
TEST(DataSectionParser, LargeSectionIsNotCut) {
  std::string body = "(";
  const std::size_t entries = 200000;  // 800,000 tokens.
  for (std::size_t i = 0; i < entries; ++i) body += "a = 1,";
  body += ")";
  Parsed p = parse(body, kHalt);
  ASSERT_TRUE(p.section);
  EXPECT_EQ(p.section->entries.size(), entries);
  EXPECT_EQ(p.errors, "");
}

// Every loop pass of a parse draws on one budget of three passes per token; when it is spent
// the loops end and the parse reports it once (a silent stop would lose the rest of the input).
TEST(DataSectionParser, IterationBudgetIsReportedOnce) {
  const std::vector<Token> tokens = {
      Token(TokenType::symbol('('), 1, 1, SectionKind::Data),
      Token(TokenType::identifier("a"), 1, 2, SectionKind::Data),
      Token(TokenType::symbol(')'), 1, 3, SectionKind::Data),
      Token(TokenType::bare(TokenKind::EndOfFile), 1, 4, SectionKind::NoSection),
  };
  auto em = quiet_manager(kContinue);
  data_parsing::DataParser parser(tokens, kContinue, DebugMode::Off, em);
  // Parked on EndOfFile, where no pass can move the cursor, every call spends one pass.
  for (int i = 0; i < 3; ++i) parser.advance();
  const std::size_t budget = tokens.size() * data_parsing::kIterationsPerToken;
  for (std::size_t i = 0; i < budget; ++i) parser.loop_guard({});
  EXPECT_EQ(parser.report_count(), 0u);
  EXPECT_EQ(parser.loop_guard({}), data_parsing::Pass::Stop);
  EXPECT_EQ(parser.loop_guard({}), data_parsing::Pass::Stop);
  EXPECT_EQ(dump_errors(*em), "QL013L1C4 Maximum iterations (12) exceeded — emergency loop termination (token-based: 12)");
}

// ---------------------------------------------------------------------------------------------
// Logs

TEST(DataSectionParser, DebugAndVerboseLines) {
  std::vector<std::string> log;
  Parsed p = parse_with("(a<int> = 1, o = {k = [f(E.V)]}, t.x: y = ns.g(1), l:: 1 2, 'q')", kContinue, kContinue,
                        DebugMode::Verbose, &log);
  EXPECT_EQ(p.errors, "");
  auto has = [&log](std::string_view text) {
    return std::any_of(log.begin(), log.end(), [text](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(has("DATA section parser: 44 tokens, strategy: Continue, max_iter: 132"));
  EXPECT_TRUE(has("Starting DATA section parse"));
  EXPECT_TRUE(has("Determined data entry type: ObjectProperty"));
  EXPECT_TRUE(has("[IdentifierPatternAnalyzer] [DATA] Analyzing pattern: E"));
  EXPECT_TRUE(has("Parsing QuickFunc call: f (depth 1/10)"));
  EXPECT_TRUE(has("Parsed imported function call: ns.g with 1 arguments"));
  EXPECT_TRUE(has("Created group array AST node with 3 items"));
  EXPECT_TRUE(has("DATA section parsed successfully with 4 entries"));

  // Without debug output nothing but reports reaches the log.
  log.clear();
  parse_with("(a = E.V, b = f(1))", kContinue, kContinue, DebugMode::Off, &log);
  EXPECT_TRUE(log.empty());
}

// ---------------------------------------------------------------------------------------------
// Robustness: random token soups never crash, every tree stays within the depth bound, and a
// Halt-mode parse hands back a section only when nothing was reported.

std::vector<Token> random_soup(std::mt19937& rng, std::size_t length) {
  static const TokenType vocabulary[] = {
      TokenType::symbol('('),         TokenType::symbol(')'),       TokenType::symbol('['),
      TokenType::symbol(']'),         TokenType::symbol('{'),       TokenType::symbol('}'),
      TokenType::symbol(','),         TokenType::symbol('.'),       TokenType::symbol(':'),
      TokenType::symbol('='),         TokenType::symbol('<'),       TokenType::symbol('>'),
      TokenType::comparison_op(">="), TokenType::bitwise_op(">>"),  TokenType::bitwise_op(">>="),
      TokenType::arithmetic_op("+"),  TokenType::bare(TokenKind::DoubleColon),
      TokenType::identifier("a"),     TokenType::identifier("b"),   TokenType::identifier("ns"),
      TokenType::keyword("int"),      TokenType::keyword("array"),  TokenType::keyword("tuple"),
      TokenType::keyword("null"),     TokenType::keyword("any"),    TokenType::integer(1),
      TokenType::long_(2),            TokenType::double_(1.5),      TokenType::scientific(1e5),
      TokenType::string("s"),         TokenType::string_single("q"), TokenType::boolean(true),
      TokenType::hex_color("#FFF"),   TokenType::interpolated_string("x"),
      TokenType::blob_constructor(),  TokenType::tuple_constructor(), TokenType::regex_constructor(),
      TokenType::bare(TokenKind::EndOfFile),
  };
  constexpr std::size_t kCount = sizeof(vocabulary) / sizeof(vocabulary[0]);
  // Mostly well-formed-looking tokens; EndOfFile in the middle only now and then.
  std::uniform_int_distribution<std::size_t> pick(0, kCount - 2);
  std::uniform_int_distribution<int> rare(0, 200);
  std::vector<Token> tokens;
  tokens.emplace_back(TokenType::symbol('('), 1, 1, SectionKind::Data);
  for (std::size_t i = 0; i < length; ++i) {
    TokenType type = rare(rng) == 0 ? vocabulary[kCount - 1] : vocabulary[pick(rng)];
    tokens.emplace_back(type, 1 + static_cast<std::uint32_t>(i / 8), 1 + static_cast<std::uint32_t>(i % 8) * 3,
                        SectionKind::Data);
  }
  if (rng() % 2) tokens.emplace_back(TokenType::symbol(')'), 1000, 1, SectionKind::Data);
  if (rng() % 4) tokens.emplace_back(TokenType::bare(TokenKind::EndOfFile), 1000, 2, SectionKind::NoSection);
  return tokens;
}

TEST(DataSectionParser, RandomTokenSoupsNeverCrash) {
  std::mt19937 rng(20240601);
  for (int round = 0; round < 3000; ++round) {
    const std::size_t length = rng() % (round % 10 == 0 ? 2000 : 60);
    std::vector<Token> tokens = random_soup(rng, length);
    for (auto mode : {kHalt, kContinue, kRecover}) {
      auto em = quiet_manager(mode);
      ErrorManagerSettings settings;
      settings.error_handling = mode;
      DataSectionParser parser(tokens, settings, em);
      std::optional<DataSection> section = parser.parse();
      ASSERT_LE(section_depth(section), kMaxAstDepth);
      if (mode == kHalt) {
        ASSERT_EQ(section.has_value(), !em->has_errors()) << "round " << round;
      }
    }
  }
}

// Random source text through the lexer, the way a user's mistakes arrive.
TEST(DataSectionParser, RandomSourcesNeverCrash) {
  const std::string pieces[] = {"a", " = ", "1", ",", "{", "}", "[", "]", "(", ")", ".", ":", "::", "<", ">",
                                ">=", ">>", "int", "array", "tuple", "b:", "t:", "r:", "\"s\"", "'q'", "E.V",
                                "f(", "ns.", "+", "\n", "null", "1L", "#FFF", "2024-01-02", "$\"x\""};
  std::mt19937 rng(77);
  for (int round = 0; round < 1500; ++round) {
    std::string body = "(";
    const std::size_t length = rng() % 80;
    for (std::size_t i = 0; i < length; ++i) body += pieces[rng() % std::size(pieces)];
    body += ")";
    for (auto mode : {kHalt, kContinue, kRecover}) {
      Parsed p = parse(body, mode);
      ASSERT_LE(section_depth(p.section), kMaxAstDepth);
      if (mode == kHalt) ASSERT_EQ(p.section.has_value(), !p.em->has_errors()) << body;
    }
  }
}

}  // namespace
}  // namespace zelk
