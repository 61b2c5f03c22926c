/*
 * Checks the syntax tree nodes for values, expressions and statements: their display text, debug
 * text, equality, type inspection, deep copying and behaviour on very deep trees. Small builder
 * functions assemble nodes, and the text tests collect them into tables of expected text and node
 * that one loop compares at the end. The copy tests follow a fixed order: clone, check equality,
 * edit the copy, then check that the source kept its content. The depth tests build trees in loops
 * and run the same operations on them, once at kMaxAstDepth and once far beyond it for chains.
 */
#include "Compiler/AST/ast_nodes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace zelk {

// Failure messages show the debug text instead of raw bytes.
void PrintTo(const AstValue& v, std::ostream* os) { *os << v.to_debug_string(); }
// GoogleTest finds PrintTo by argument-dependent lookup, so the overloads stand directly in zelk.
// Inside the unnamed namespace below, that lookup would not see them and failures would fall back
// to the default printing.
void PrintTo(const Expression& e, std::ostream* os) { *os << e.to_debug_string(); }
void PrintTo(const Statement& s, std::ostream* os) { *os << s.to_debug_string(); }

namespace {

Expression id(std::string name) { return Expression::Identifier{std::move(name)}; }
Expression lit(AstValue v) { return Expression::Value{std::move(v)}; }
// Op can be any node whose first three fields are left operand, operator text and right operand.
// The operator is not checked against the node kind, which the equality test uses to build a
// BitwiseOp with "+".
template <class Op>
Expression binary(Expression left, std::string op, Expression right) {
  return Op{boxed(std::move(left)), std::move(op), boxed(std::move(right))};
}
Expression add(Expression left, Expression right) {
  return binary<Expression::ArithmeticOp>(std::move(left), "+", std::move(right));
}

// The expected text comes first and also labels the row when a comparison fails.
struct ValueCase {
  std::string text;
  AstValue value;
};

struct ExprCase {
  std::string text;
  Expression expr;
};

// Every value variant has a source-like display text; numbers use the shortest digits of
// their own width, texts are not escaped, and the parts that are not source (expression
// lists of interpolations, nesting levels, lambda statements, unknown data) are not shown.
TEST(AstValueDisplay, Variants) {
  // NaN can be tested here because only texts are compared; as a number it would be unequal even
  // to itself.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<ValueCase> cases;
  // Rows are moved in one at a time, because a braced initializer list would only let the vector
  // copy its elements.
  auto row = [&cases](std::string text, AstValue v) { cases.push_back({std::move(text), std::move(v)}); };

  row("5", AstValue::Integer{5});
  row("-2147483648", AstValue::Integer{std::numeric_limits<std::int32_t>::min()});
  row("5L", AstValue::Long{5});
  // The limit comes from numeric_limits because 9223372036854775808 does not fit a signed 64-bit
  // integer, so the minimum cannot be written as a minus sign before a plain literal.
  row("-9223372036854775808L", AstValue::Long{std::numeric_limits<std::int64_t>::min()});
  row("5f", AstValue::Float{5.0f});
  row("1.5f", AstValue::Float{1.5f});
  // 0.1f widened to double is about 0.10000000149, so this row fails if the digits are taken at
  // double width.
  row("0.1f", AstValue::Float{0.1f});
  // A whole double keeps ".0", which tells it apart from the Integer "5", the Long "5L" and the
  // Float "5f".
  row("5.0", AstValue::Double{5.0});
  row("0.25", AstValue::Double{0.25});
  row("-0.0", AstValue::Double{-0.0});
  row("0.1", AstValue::Double{0.1});
  // A large Double is written out in full; only ScientificNotation rows use an exponent.
  row("100000000000000000000.0", AstValue::Double{1e20});
  row("NaN", AstValue::Double{nan});
  row("inf", AstValue::Double{inf});
  // The exponent form is worked out from the number, not from source text: 1500.0 becomes 1.5
  // times ten to the 3. Zero has no leading digit to scale by and is fixed as "0e0".
  row("1.5e3", AstValue::ScientificNotation{1500.0});
  row("1e-7", AstValue::ScientificNotation{1e-7});
  row("0e0", AstValue::ScientificNotation{0.0});
  row("\"say \"hi\"\n\"", AstValue::String{"say \"hi\"\n"});
  row("true", AstValue::Boolean{true});
  row("false", AstValue::Boolean{false});
  row("$\"Hi {name}\"", AstValue::InterpolatedString{"Hi {name}", node_list<Expression>(id("name"))});
  row("#FF8800", AstValue::HexColor{"#FF8800"});
  row("2024-01-15", AstValue::Date{"2024-01-15"});
  row("2024-01-15T10:30:00Z", AstValue::Timestamp{"2024-01-15T10:30:00Z"});
  row("null", AstValue::Null{});
  row("[]", AstValue::Array{});
  row("[1, \"x\", null]",
      AstValue::Array{node_list<AstValue>(AstValue::Integer{1}, AstValue::String{"x"}, AstValue::Null{})});
  row("[[1, 2], [3]]",
      AstValue::NestedArray{
          node_list<AstValue>(AstValue::Array{node_list<AstValue>(AstValue::Integer{1}, AstValue::Integer{2})},
                              AstValue::Array{node_list<AstValue>(AstValue::Integer{3})}),
          2});
  row("{}", AstValue::Object{});
  row("{a = 1, b = \"x\"}",
      AstValue::Object{node_list<ObjectProperty>(ObjectProperty{"a", AstValue::Integer{1}},
                                                 ObjectProperty{"b", AstValue::String{"x"}})});
  row("t:(1, 2)", AstValue::PrefixedConstructor{"t", node_list<AstValue>(AstValue::Integer{1}, AstValue::Integer{2})});
  row("b:()", AstValue::PrefixedConstructor{"b", {}});
  row("Color.RED", AstValue::EnumValue{"Color", "RED"});
  row("base_url", AstValue::Identifier{"base_url"});
  row("f()", AstValue::QuickFuncCall{"f", {}});
  row("f(1, x)", AstValue::QuickFuncCall{"f", node_list<Expression>(lit(AstValue::Integer{1}), id("x"))});
  // The inner expression is printed, not run, and the marker keeps it distinct from the plain call
  // "f()" above.
  row("<ToEvaluate: f()>", AstValue::Expression{boxed(Expression(Expression::QuickFuncCall{"f", {}}))});
  row("1..10", AstValue::Range{boxed(AstValue(AstValue::Integer{1})), boxed(AstValue(AstValue::Integer{10}))});
  row("(x, y) => (x + y)",
      AstValue::Lambda{{"x", "y"},
                       boxed(add(id("x"), id("y"))),
                       node_list<Statement>(Statement::Log{id("x")})});
  row("() => 1", AstValue::Lambda{{}, boxed(lit(AstValue::Integer{1})), {}});
  row("ParseError: unexpected ']'", AstValue::ParseError{"unexpected ']'"});
  row("Error: division by zero", AstValue::Error{"division by zero"});
  row("Unknown table: foo (Compatibility: Compatible)",
      AstValue::Unknown{"table", "foo", "{x = 1}", CompatibilityResult::Compatible{}});
  // The compatibility part uses the debug style even inside display text: the quotes within the
  // reason are escaped and the optional version appears as Some("2.0"). The empty element data
  // leaves no trace in the text.
  row("Unknown table: foo (Compatibility: Incompatible { reason: \"needs \\\"2.0\\\"\", required_version: "
      "Some(\"2.0\") })",
      AstValue::Unknown{"table", "foo", "", CompatibilityResult::Incompatible{"needs \"2.0\"", "2.0"}});

  for (const auto& c : cases) EXPECT_EQ(c.value.to_string(), c.text) << c.text;
}

// Binary operators are always parenthesised, so nesting stays visible; argument lists are
// joined by ", " and an empty list still shows "()".
TEST(ExpressionDisplay, Variants) {
  std::vector<ExprCase> cases;
  auto row = [&cases](std::string text, Expression e) { cases.push_back({std::move(text), std::move(e)}); };
  // Called with nothing, this gives a list that is present but empty. Nodes with optional
  // arguments treat that differently from std::nullopt: "util.now()" against "app.db.host", and
  // "x.len()" against "x.len".
  auto args = [](auto&&... items) { return node_list<Expression>(std::forward<decltype(items)>(items)...); };

  row("x", id("x"));
  row("app.db.host", Expression::QualifiedIdentifier{{"app", "db", "host"}, std::nullopt});
  row("util.fmt(1)", Expression::QualifiedIdentifier{{"util", "fmt"}, args(lit(AstValue::Integer{1}))});
  row("util.now()", Expression::QualifiedIdentifier{{"util", "now"}, args()});
  row("f()", Expression::FunctionCall{"f", {}});
  row("f(1, 2)", Expression::FunctionCall{"f", args(lit(AstValue::Integer{1}), lit(AstValue::Integer{2}))});
  row("g(x)", Expression::QuickFuncCall{"g", args(id("x"))});
  // The node holds only the name "now"; the "Qel." prefix is added by the display code.
  row("Qel.now()", Expression::QelFunctionCall{"now", {}});
  row("Math.max(1, x)", Expression::StaticMethodCall{"Math", "max", args(lit(AstValue::Integer{1}), id("x"))});
  row("name.upper()", Expression::InstanceMethodCall{boxed(id("name")), "upper", {}});
  row("x.len", Expression::BuiltinFunction{boxed(id("x")), "len", std::nullopt});
  row("x.len()", Expression::BuiltinFunction{boxed(id("x")), "len", args()});
  row("DateTime.now()", Expression::StaticFunction{"DateTime", "now", {}});
  row("lib.area(2, 3)",
      Expression::ImportedFunctionCall{"lib", "area", args(lit(AstValue::Integer{2}), lit(AstValue::Integer{3}))});
  row("((a + b) * c)",
      binary<Expression::ArithmeticOp>(add(id("a"), id("b")), "*", id("c")));
  // The nested operator is the right operand here and the left one in the row before, so both
  // sides are shown to keep their own parentheses.
  row("(a | (b & c))",
      binary<Expression::BitwiseOp>(id("a"), "|", binary<Expression::BitwiseOp>(id("b"), "&", id("c"))));
  row("(a >= 2)", binary<Expression::ComparisonOp>(id("a"), ">=", lit(AstValue::Integer{2})));
  row("(ok && (n != 0))",
      binary<Expression::LogicalOp>(id("ok"), "&&",
                                    binary<Expression::ComparisonOp>(id("n"), "!=", lit(AstValue::Integer{0}))));
  row("-x", Expression::UnaryOp{"-", boxed(id("x"))});
  // The parentheses belong to the operand. The unary node adds none, as "-x" shows.
  row("!(a + b)", Expression::UnaryOp{"!", boxed(add(id("a"), id("b")))});
  row("config.version", Expression::ConfigAccess{"version"});
  row("Color.RED", Expression::EnumAccess{std::nullopt, "Color", "RED"});
  row("n.Color.RED", Expression::EnumAccess{"n", "Color", "RED"});
  row("server.tls.port", Expression::ObjectAccess{{"server", "tls", "port"}});
  // Member chains nest to the left: the outermost node is the last link, "city", and its object is
  // the whole of "user.address".
  row("user.address.city",
      Expression::PropertyAccess{boxed(Expression(Expression::PropertyAccess{boxed(id("user")), "address"})), "city"});
  row("items[(i + 1)]", Expression::IndexAccess{boxed(id("items")), boxed(add(id("i"), lit(AstValue::Integer{1})))});
  row("5.0", lit(AstValue::Double{5.0}));
  row("\"s\"", lit(AstValue::String{"s"}));
  row("(x)", Expression::Parenthesized{boxed(id("x"))});
  // The parentheses around ok come from the Parenthesized node. The conditional adds none itself,
  // so a bare condition c prints as "c ? ...".
  row("(ok) ? 1 : \"no\"",
      Expression::Conditional{boxed(Expression(Expression::Parenthesized{boxed(id("ok"))})),
                              boxed(lit(AstValue::Integer{1})), boxed(lit(AstValue::String{"no"}))});
  row("x as<int>", Expression::TypeCast{boxed(id("x")), DataType::Int});
  // The type prints in source form, array<string>, while the debug form of the same type is
  // TypedArray(String).
  row("(a + b) as<array<string>>",
      Expression::TypeCast{boxed(add(id("a"), id("b"))), DataType::typed_array(ElementType::String)});

  for (const auto& c : cases) EXPECT_EQ(c.expr.to_string(), c.text) << c.text;
}

// The debug form names the variant and every field (keyword-clashing fields by their
// language name), quotes and escapes texts, and shows owned children and positions.
TEST(AstDebugText, FieldByField) {
  // Both fields are strings, so values and expressions can share one table. Each node is turned
  // into text when its row is added and is not kept.
  struct Case {
    std::string text;
    std::string debug;
  };
  std::vector<Case> cases;
  auto value = [&cases](std::string debug, AstValue v) { cases.push_back({v.to_debug_string(), std::move(debug)}); };
  auto expr = [&cases](std::string debug, Expression e) { cases.push_back({e.to_debug_string(), std::move(debug)}); };

  value("Integer { value: 5, position: Position { line: 1, column: 2 } }", AstValue::Integer{5, {1, 2}});
  value("Double { value: 2.0, position: Position { line: 0, column: 0 } }", AstValue::Double{2.0});
  value("Float { value: 0.1, position: Position { line: 0, column: 0 } }", AstValue::Float{0.1f});
  value("String { value: \"a\\\"b\\\\c\\n\\u{1}\", position: Position { line: 0, column: 0 } }",
        AstValue::String{"a\"b\\c\n\x01"});
  value("Null { position: Position { line: 4, column: 9 } }", AstValue::Null{{4, 9}});
  value("InterpolatedString { template: \"{x}\", expressions: [Identifier { name: \"x\", position: Position { "
        "line: 1, column: 3 } }], position: Position { line: 1, column: 1 } }",
        AstValue::InterpolatedString{"{x}", node_list<Expression>(Expression::Identifier{"x", {1, 3}}), {1, 1}});
  value("NestedArray { values: [], level: 3, position: Position { line: 0, column: 0 } }",
        AstValue::NestedArray{{}, 3});
  // The details of an unknown element sit in a nested UnknownElement, while the position stays on
  // the outer node.
  value("Unknown { element: UnknownElement { element_type: \"table\", element_name: \"t\", element_data: \"\", "
        "compatibility_result: CompatibleWithWarnings { warnings: [\"old\", \"slow\"] } }, position: Position { "
        "line: 0, column: 0 } }",
        AstValue::Unknown{"table", "t", "", CompatibilityResult::CompatibleWithWarnings{{"old", "slow"}}});
  // The C++ member operator_ prints as "operator", and boxed operands print as their content with
  // no sign of the box. The right operand shows two positions, the literal's and that of the Value
  // node around it.
  expr("ArithmeticOp { left: Identifier { name: \"a\", position: Position { line: 0, column: 0 } }, operator: "
       "\"+\", right: Value { value: Long { value: 7, position: Position { line: 0, column: 0 } }, position: "
       "Position { line: 0, column: 0 } }, position: Position { line: 0, column: 0 } }",
       add(id("a"), lit(AstValue::Long{7})));
  expr("EnumAccess { namespace_name: None, enum_name: \"Color\", value: \"RED\", position: Position { line: 0, "
       "column: 0 } }",
       Expression::EnumAccess{std::nullopt, "Color", "RED"});
  // An empty argument list prints as Some([]), so the debug text keeps it apart from a missing
  // list, which prints as None.
  expr("BuiltinFunction { target: Identifier { name: \"x\", position: Position { line: 0, column: 0 } }, "
       "method: \"len\", arguments: Some([]), position: Position { line: 0, column: 0 } }",
       Expression::BuiltinFunction{boxed(id("x")), "len", node_list<Expression>()});
  expr("TypeCast { expression: Identifier { name: \"x\", position: Position { line: 0, column: 0 } }, "
       "target_type: TypedArray(String), position: Position { line: 0, column: 0 } }",
       Expression::TypeCast{boxed(id("x")), DataType::typed_array(ElementType::String)});

  // Here text is the actual output and debug the expected one.
  for (const auto& c : cases) EXPECT_EQ(c.text, c.debug);

  // An alternative without fields prints as its bare name, with no braces.
  EXPECT_EQ(CompatibilityResult(CompatibilityResult::Compatible{}).to_debug_string(), "Compatible");
  EXPECT_EQ(CompatibilityResult(CompatibilityResult::Deprecated{"use v2", std::nullopt}).to_debug_string(),
            "Deprecated { message: \"use v2\", suggested_alternative: None }");

  Statement decl = Statement::VariableDeclaration{VariableKind::Const, false, "n", DataType::Int,
                                                  lit(AstValue::Integer{1}), {2, 5}};
  EXPECT_EQ(decl.to_debug_string(),
            "VariableDeclaration { declaration_type: Const, is_mutable: false, variable_name: \"n\", data_type: "
            "Some(Int), value: Value { value: Integer { value: 1, position: Position { line: 0, column: 0 } }, "
            "position: Position { line: 0, column: 0 } }, position: Position { line: 2, column: 5 } }");
  // fmt_debug writes into a string supplied by the caller instead of returning one, so the test
  // starts with an empty string.
  std::string property;
  ObjectProperty{"k", AstValue::Boolean{true}, {1, 1}}.fmt_debug(property);
  EXPECT_EQ(property,
            "ObjectProperty { key: \"k\", value: Boolean { value: true, position: Position { line: 0, column: 0 } "
            "}, position: Position { line: 1, column: 1 } }");
  EXPECT_EQ(to_string(VariableKind::Let), "Let");
}

// Equality compares every field, the position included, and children by content.
TEST(AstEquality, FieldByField) {
  // The explicit AstValue wrapper matters: the macros deduce their argument types without
  // converting, so bare Integer operands would test the alternative's comparison and not that of
  // AstValue.
  EXPECT_EQ(AstValue(AstValue::Integer{1, {1, 1}}), AstValue(AstValue::Integer{1, {1, 1}}));
  EXPECT_NE(AstValue(AstValue::Integer{1, {1, 1}}), AstValue(AstValue::Integer{1, {1, 2}}));
  EXPECT_NE(AstValue(AstValue::Integer{1}), AstValue(AstValue::Long{1}));
  EXPECT_NE(AstValue(AstValue::Identifier{"a"}), AstValue(AstValue::String{"a"}));
  // Two distinct boxes with equal contents are equal.
  EXPECT_EQ(add(id("a"), id("b")), add(id("a"), id("b")));
  EXPECT_NE(add(id("a"), id("b")), add(id("a"), id("c")));
  // Both operands and the operator text are the same, so only the node kind can make these differ.
  EXPECT_NE(add(id("a"), id("b")), binary<Expression::BitwiseOp>(id("a"), "+", id("b")));
  // A missing argument list and an empty one are different values, matching the display forms
  // "x.len" and "x.len()".
  EXPECT_NE(Expression(Expression::BuiltinFunction{boxed(id("x")), "len", std::nullopt}),
            Expression(Expression::BuiltinFunction{boxed(id("x")), "len", node_list<Expression>()}));
  EXPECT_NE(AstValue(AstValue::Unknown{"t", "n", "", CompatibilityResult::Compatible{}}),
            AstValue(AstValue::Unknown{"t", "n", "", CompatibilityResult::Incompatible{"r", std::nullopt}}));
}

// is and as look at the kind held at run time, and as returns a null pointer on a mismatch.
// position() gives the position of whichever kind is held.
TEST(AstInspection, IsAsAndPosition) {
  AstValue v = AstValue::Array{node_list<AstValue>(AstValue::Integer{1}), {3, 4}};
  EXPECT_TRUE(v.is<AstValue::Array>());
  EXPECT_FALSE(v.is<AstValue::Object>());
  ASSERT_NE(v.as<AstValue::Array>(), nullptr);
  EXPECT_EQ(v.as<AstValue::Object>(), nullptr);
  // The index fixes the place of Array among the alternatives. Adding, removing or moving an
  // alternative ahead of it changes this number, and the same goes for the TypeCast and
  // VariableDeclaration checks below.
  EXPECT_EQ(v.node.index(), 12u);
  EXPECT_EQ(v.position(), (Position{3, 4}));
  Expression e = Expression::TypeCast{boxed(id("x")), DataType::Int, {7, 1}};
  EXPECT_EQ(e.node.index(), 23u);
  EXPECT_EQ(e.position(), (Position{7, 1}));
  Statement s = Statement::VariableDeclaration{VariableKind::Let, true, "x", std::nullopt, id("y"), {2, 2}};
  EXPECT_EQ(s.node.index(), 8u);
  EXPECT_EQ(s.position(), (Position{2, 2}));
}

// A copy is complete and shares nothing: changing the copy leaves the source as it was.
TEST(AstClone, LambdaStatementsAreIndependent) {
  // The lambda carries statements as well as a body, because the display text leaves the
  // statements out and a copy that lost them would still print the same.
  AstValue source = AstValue::Lambda{
      {"x", "y"},
      boxed(add(id("x"), id("y"))),
      node_list<Statement>(Statement::Assignment{"t", add(id("x"), lit(AstValue::Integer{1}))},
                           Statement::Return{id("t")}),
      {1, 1}};
  // Taken before the copy exists. The debug text includes the statements and positions, so
  // comparing it later reveals a change that to_string would hide.
  const std::string source_debug = source.to_debug_string();

  AstValue copy = source.clone();
  EXPECT_EQ(copy, source);
  auto& lambda = *copy.as<AstValue::Lambda>();
  // Equal content is not enough: the two bodies must live at different addresses, or the edits
  // below would reach the source.
  EXPECT_NE(lambda.body.get(), source.as<AstValue::Lambda>()->body.get());

  // The edits cover different levels of ownership: an operator inside a statement's expression,
  // the length of the statement list, a parameter name, and the content of the body box.
  lambda.statements[0].as<Statement::Assignment>()->value.as<Expression::ArithmeticOp>()->operator_ = "-";
  lambda.statements.push_back(Statement::Log{id("t")});
  lambda.parameters[0] = "z";
  *lambda.body = id("z");

  EXPECT_NE(copy, source);
  EXPECT_EQ(source.to_debug_string(), source_debug);
  EXPECT_EQ(source.to_string(), "(x, y) => (x + y)");
}

TEST(AstClone, ValuesAndExpressionsAreDeep) {
  // The elements own their children in different ways: a list of properties, two boxes, a boxed
  // expression with arguments, a list of expressions, and a separately held element.
  std::vector<AstValue> values = node_list<AstValue>(
      AstValue::Object{node_list<ObjectProperty>(
          ObjectProperty{"inner", AstValue::Array{node_list<AstValue>(AstValue::Integer{1})}})},
      AstValue::Range{boxed(AstValue(AstValue::Integer{1})), boxed(AstValue(AstValue::Integer{9}))},
      AstValue::Expression{boxed(Expression(Expression::InstanceMethodCall{
          boxed(id("s")), "pad", node_list<Expression>(lit(AstValue::Integer{2}))}))},
      AstValue::InterpolatedString{"{a}", node_list<Expression>(id("a"))},
      AstValue::Unknown{"t", "n", "d", CompatibilityResult::Deprecated{"m", "alt"}});

  std::vector<AstValue> copy = clone_ast_value_vec(values);
  // A fatal check, since the edits below index into the copy and dereference what as returns.
  ASSERT_EQ(copy, values);

  // Changes an array two levels down, inside a property of the object, where a copy of only the
  // outer level would still share it.
  copy[0].as<AstValue::Object>()->properties[0].value.as<AstValue::Array>()->values.push_back(AstValue::Null{});
  *copy[1].as<AstValue::Range>()->end = AstValue::Integer{10};
  copy[2].as<AstValue::Expression>()->expr->as<Expression::InstanceMethodCall>()->arguments.clear();
  copy[3].as<AstValue::InterpolatedString>()->expressions[0] = id("b");
  copy[4].as<AstValue::Unknown>()->element->compatibility_result = CompatibilityResult::Compatible{};

  // With shared storage an edit would show on both sides and the pair would stay equal. Each
  // inequality therefore proves that the edit happened and that it stayed in the copy.
  for (std::size_t i = 0; i < values.size(); ++i) EXPECT_NE(copy[i], values[i]) << i;
  EXPECT_EQ(values[0].to_string(), "{inner = [1]}");
  EXPECT_EQ(values[1].to_string(), "1..9");
  EXPECT_EQ(values[2].to_string(), "<ToEvaluate: s.pad(2)>");

  std::vector<ObjectProperty> props = node_list<ObjectProperty>(ObjectProperty{"a", AstValue::Integer{1}, {1, 1}});
  std::vector<ObjectProperty> props_copy = clone_object_property_vec(props);
  EXPECT_EQ(props_copy, props);
  props_copy[0].value = AstValue::Integer{2};
  EXPECT_EQ(props[0].value, AstValue(AstValue::Integer{1}));

  // The edit that follows replaces an operand two boxes below the root, so the copy must be deep
  // through the conditional and the addition: b becomes z in the copy only.
  Expression cond = Expression::Conditional{boxed(id("c")), boxed(add(id("a"), id("b"))), boxed(id("d"))};
  Expression cond_copy = cond.clone();
  EXPECT_EQ(cond_copy, cond);
  *cond_copy.as<Expression::Conditional>()->true_value->as<Expression::ArithmeticOp>()->right = id("z");
  EXPECT_EQ(cond.to_string(), "c ? (a + b) : d");
  EXPECT_EQ(cond_copy.to_string(), "c ? (a + z) : d");
}

TEST(AstClone, StatementListsKeepBranchesAndCases) {
  // The default case is an ordinary SwitchCase with Null as its case value. The else branch is
  // optional, so its presence has to survive the copy along with its statements.
  std::vector<Statement> body = node_list<Statement>(
      Statement::If{binary<Expression::ComparisonOp>(id("x"), ">", lit(AstValue::Integer{0})),
                    node_list<Statement>(Statement::Return{lit(AstValue::String{"pos"})}),
                    {},
                    node_list<Statement>(Statement::ArithmeticAssignment{"x", "+=", lit(AstValue::Integer{1})})},
      Statement::Switch{id("x"),
                        node_list<SwitchCase>(SwitchCase{AstValue::Integer{1},
                                                         node_list<Statement>(Statement::Log{id("x")})}),
                        SwitchCase{AstValue::Null{}, node_list<Statement>(Statement::ExpressionStatement{id("y")})}},
      Statement::ObjectCreation{"o", AstValue::Object{}});

  std::vector<Statement> copy = clone_statement_vec(body);
  ASSERT_EQ(copy, body);
  // Clearing empties the list but leaves the optional engaged, so the source check below can
  // compare sizes, 1 against 0.
  copy[0].as<Statement::If>()->else_branch->clear();
  copy[1].as<Statement::Switch>()->default_case->statements.clear();
  copy[1].as<Statement::Switch>()->cases[0].case_value = AstValue::Integer{2};

  // One differing statement is enough to make the lists unequal, so the source is then checked
  // separately for each of the three edits.
  EXPECT_NE(copy, body);
  EXPECT_EQ(body[0].as<Statement::If>()->else_branch->size(), 1u);
  EXPECT_EQ(body[1].as<Statement::Switch>()->default_case->statements.size(), 1u);
  EXPECT_EQ(body[1].as<Statement::Switch>()->cases[0].case_value, AstValue(AstValue::Integer{1}));
}

// Builders keep trees within kMaxAstDepth; at that depth every recursive operation
// (clone, display, debug text, equality, destruction) still runs within the stack.
TEST(AstDepth, TreesAtTheLimitAreHandled) {
  Expression chain = id("x0");
  // Counting starts at 1 because the identifier is already the first level; the loop adds
  // kMaxAstDepth - 1 operators and ends exactly at the limit.
  for (std::size_t i = 1; i < kMaxAstDepth; ++i) {
    chain = add(std::move(chain), id("x"));
  }
  Expression chain_copy = chain.clone();
  EXPECT_EQ(chain_copy, chain);
  std::string text = chain.to_string();
  // The operators nest to the left, so all their opening parentheses come first, followed by the x
  // of "x0".
  EXPECT_EQ(text.substr(0, kMaxAstDepth), std::string(kMaxAstDepth - 1, '(') + "x");
  // Each operator adds six characters, "(" and " + x)", around the two of "x0". With three levels,
  // "((x0 + x) + x)" has 2 * 6 + 2 = 14.
  EXPECT_EQ(text.size(), (kMaxAstDepth - 1) * 6 + 2);
  EXPECT_FALSE(chain.to_debug_string().empty());

  AstValue nested = AstValue::Array{};
  for (std::size_t i = 1; i < kMaxAstDepth; ++i) {
    // The old tree is moved into the new list before the assignment replaces it, so building does
    // not copy the tree at each level. Three levels would print as "[[[]]]".
    nested = AstValue::Array{node_list<AstValue>(std::move(nested))};
  }
  AstValue nested_copy = nested.clone();
  EXPECT_EQ(nested_copy, nested);
  EXPECT_EQ(nested.to_string(), std::string(kMaxAstDepth, '[') + std::string(kMaxAstDepth, ']'));
  EXPECT_FALSE(nested.to_debug_string().empty());

  Statement ifs = Statement::Return{id("x")};
  for (std::size_t i = 1; i < kMaxAstDepth; ++i) {
    // Nesting goes through the first statement list of If, which covers recursion through
    // statement lists as well as through boxes.
    ifs = Statement::If{id("c"), node_list<Statement>(std::move(ifs)), {}, std::nullopt};
  }
  Statement ifs_copy = ifs.clone();
  EXPECT_EQ(ifs_copy, ifs);
  EXPECT_FALSE(ifs.to_debug_string().empty());
}

// Chains the parser builds in a loop (operator runs, member, index and method-call links) have
// no depth bound of their own: every operation walks them link by link, so a chain far longer
// than kMaxAstDepth is copied, compared, printed and destroyed without deep recursion, with
// the same results as the recursive forms give a short chain.
TEST(AstDepth, LongChainsAreWalkedInALoop) {
  // A multiple of four, which gives 25000 links of each kind and makes the last one, i = 99999
  // with remainder 3, a method call. The checks below rely on both facts.
  constexpr std::size_t kLinks = 100000;
  Expression chain = id("x");
  for (std::size_t i = 0; i < kLinks; ++i) {
    switch (i % 4) {
      case 0: chain = add(std::move(chain), lit(AstValue::Integer{1})); break;
      case 1: chain = Expression::IndexAccess{boxed(std::move(chain)), boxed(lit(AstValue::Integer{0}))}; break;
      case 2: chain = Expression::PropertyAccess{boxed(std::move(chain)), "p"}; break;
      default:
        chain = Expression::InstanceMethodCall{boxed(std::move(chain)), "m", node_list<Expression>(id("y"))};
        break;
    }
  }
  // The trees are destroyed when the test ends, so destruction at this length is exercised too,
  // without a check of its own.
  Expression copy = chain.clone();
  EXPECT_EQ(copy, chain);
  // Only the outermost link can be reached directly; as would return null here if the loop ended
  // on another kind. One changed name must be enough to make the chains unequal.
  copy.as<Expression::InstanceMethodCall>()->method_name = "n";
  EXPECT_NE(copy, chain);

  const std::string text = chain.to_string();
  // Of the four link kinds only the addition writes at the front of the text, so there is one
  // opening parenthesis for every four links.
  EXPECT_EQ(text.substr(0, kLinks / 4 + 1), std::string(kLinks / 4, '(') + "x");
  // The last 15 characters are the final round of four links in build order: addition, index,
  // property, method call.
  EXPECT_EQ(text.substr(text.size() - 15), " + 1)[0].p.m(y)");
  const std::string debug = chain.to_debug_string();
  // Searching backwards from position 0 can match only at the start, so this is a prefix test that
  // does not scan the very long text. The prefix lists the links from the outermost inwards.
  EXPECT_EQ(debug.rfind("InstanceMethodCall { instance: PropertyAccess { object: IndexAccess { object: ArithmeticOp "
                        "{ left: InstanceMethodCall { instance: ",
                        0),
            0u);
  EXPECT_EQ(debug.substr(debug.size() - 4), " } }");

  std::string canonical;
  // The form is appended to a string owned by the caller, so each chain gets its own empty one.
  // The chain and its clone must give the same text.
  append_canonical_form(canonical, chain);
  std::string canonical_copy;
  append_canonical_form(canonical_copy, chain.clone());
  EXPECT_EQ(canonical, canonical_copy);

  // A short chain prints as the recursive forms did.
  Expression short_chain = Expression::IndexAccess{boxed(add(add(id("a"), id("b")), id("c"))), boxed(id("i"))};
  // The index link adds only "[i]"; both pairs of parentheses come from the additions in its base.
  EXPECT_EQ(short_chain.to_string(), "((a + b) + c)[i]");
  EXPECT_EQ(short_chain.clone(), short_chain);
}

}  // namespace
}  // namespace zelk
