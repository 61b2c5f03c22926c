/*
 * Checks how the type of an expression is worked out without evaluating it, from the known symbols
 * and the variable types in scope. The fixture fills a symbol table with enums, functions and a
 * data entry, and hands it to a visitor together with the types of a few variables. A table of
 * expressions is then put to one such visitor and each answer is compared as text. A second test
 * changes the visitor's scope between queries and looks for the change in the next answer.
 */
#include "Compiler/AST/Visitors/type_inference_visitor.h"

#include <gtest/gtest.h>

#include "quickfuncs_test_support.h"

namespace zelk {
namespace {

using namespace qf;

// Writes a missing type as none, which keeps it apart from any: none means that no type was
// inferred, while any is a DataType of its own.
std::string show(const std::optional<DataType>& t) { return t ? t->to_string() : "none"; }

// Slots not covered by the codes stay value-initialised and count as empty: {Int, String} fills
// slots 0 and 1 only, which is why third on pair finds no type of its own. There must be no more
// codes than slots.
DataType tuple_of(std::initializer_list<ElementType> codes) {
  DataType::TupleSlots slots{};
  std::size_t i = 0;
  for (ElementType c : codes) slots[i++] = c;
  return DataType::typed_tuple(slots);
}

struct Fixture {
  SymbolTable symbols;
  Fixture() {
    symbols.insert_enum("Color", {{"Red", 0}});
    NamespaceInfo ns;
    ns.enums.emplace("Level", EnumValueMap{{"High", 1}});
    QuickFunctionDecl imported;
    imported.name = "calc";
    imported.return_type = DataType::Double;
    ns.functions.emplace("calc", std::move(imported));
    symbols.namespaces.emplace("ns", std::move(ns));
    FunctionSignature local;
    local.name = "twice";
    local.return_type = DataType::Long;
    symbols.functions.emplace("twice", std::move(local));
    VariableSymbol port;
    // The full dotted path is a single key, so the dotted name and the property chain from server
    // to port must both lead to this one entry.
    port.name = "server.port";
    port.declared_type = DataType::Int;
    symbols.variables.emplace("server.port", port);
  }
  TypeInferenceVisitor visitor() const {
    // The first map gives the type of each variable, the second the item type of an array whose
    // own type does not say it. plain is a bare Array, so it is the second map that makes plain[0]
    // a bool; xs carries int in its type and needs no entry. nope is in neither map and serves as
    // the unknown name.
    return TypeInferenceVisitor(symbols,
                                {{"n", DataType::Int},
                                 {"s", DataType::String},
                                 {"xs", DataType::typed_array(ElementType::Int)},
                                 {"plain", DataType::Array},
                                 {"pair", tuple_of({ElementType::Int, ElementType::String})},
                                 {"same", tuple_of({ElementType::Int, ElementType::Int})},
                                 {"obj", DataType::Object},
                                 {"r", DataType::Regex},
                                 {"a", DataType::Any}},
                                {{"plain", DataType::Bool}});
  }
};

// Every expression kind that has a rule, with the registry-backed method results.
TEST(TypeInference, ExpressionTable) {
  Fixture f;
  const TypeInferenceVisitor v = f.visitor();
  struct Case {
    const char* name;
    Expression e;
    const char* expected;
  };
  // In bool plus int the left side wins because bool does not count as numeric; in unknown plus
  // int the known side decides. pair[1] reads slot 1 and gives string, pair[n] takes slot 0 and
  // gives int, and pair[5] gives none. The shape of the expression matters too: third on pair
  // gives none as a dotted call on the variable, but as a method on an expression it falls back to
  // the items and gives int.
  Case cases[] = {
      // Arithmetic: a text side wins, then the left side when a side is not numeric, else
      // numeric promotion; Any with Any is unknown.
      {"string plus int", arith(str("a"), "+", num(1)), "string"},
      {"int plus long", arith(num(1), "+", lng(2)), "long"},
      {"int plus float", arith(num(1), "+", flt(1)), "float"},
      {"float plus double", arith(flt(1), "+", dbl(1)), "double"},
      {"bool plus int", arith(boolean(true), "+", num(1)), "bool"},
      {"unknown plus int", arith(id("nope"), "+", num(1)), "int"},
      {"any plus any", arith(id("a"), "+", id("a")), "none"},
      {"comparison", cmp(id("nope"), "==", num(1)), "bool"},
      {"not", unary("!", num(1)), "bool"},
      {"negation keeps the operand", unary("-", dbl(1)), "double"},
      {"bitwise", bits(dbl(1), "&", num(1)), "int"},
      {"conditional takes the true branch", cond(boolean(true), str("x"), num(1)), "string"},
      {"conditional falls back to false branch", cond(boolean(true), id("nope"), num(1)), "int"},
      // Indexing.
      {"index typed array", index(id("xs"), num(0)), "int"},
      {"index string", index(id("s"), num(0)), "string"},
      {"index int", index(id("n"), num(0)), "none"},
      {"index plain array uses recorded items", index(id("plain"), num(0)), "bool"},
      // A constant index reads its own slot; an index known only at run time, the first.
      {"index typed tuple", index(id("pair"), num(1)), "string"},
      {"index typed tuple at run time", index(id("pair"), id("n")), "int"},
      {"index typed tuple past its slots", index(id("pair"), num(5)), "none"},
      // Names and calls.
      {"local enum", id("Color"), "enum"},
      {"imported enum value", dotted({"ns", "Level", "High"}), "enum"},
      {"four parts", dotted({"ns", "Level", "High", "x"}), "none"},
      {"data entry", dotted({"server", "port"}), "int"},
      {"data entry by property chain", prop(id("server"), "port"), "int"},
      {"local function", call("twice"), "long"},
      {"imported function", imported("ns", "calc"), "double"},
      {"imported function as dotted call", dotted_call({"ns", "calc"}, {}), "double"},
      {"config access", E::ConfigAccess{"k", {}}, "none"},
      {"type cast", E::TypeCast{boxed(str("1")), DataType::Int, {}}, "int"},
      // Static objects: the Array rules, then the registry's return type.
      {"Array.of same", static_call("Array", "of", args(num(1), num(2), num(3))), "array<int>"},
      {"Array.of mixed", static_call("Array", "of", args(num(1), str("a"))), "array"},
      {"Array.of empty", static_call("Array", "of"), "array"},
      {"Array.range", static_call("Array", "range", args(num(1), num(5))), "array<int>"},
      {"Array.concat", static_call("Array", "concat", args(id("plain"), id("xs"))), "array<int>"},
      {"Random.choice of typed array", static_call("Random", "choice", args(id("xs"))), "int"},
      {"Random.choice unknown items is Any", static_call("Random", "choice", args(id("nope"))), "any"},
      {"Random.range from the registry", static_call("Random", "range", args(num(1), num(2))), "int"},
      {"capitalised dotted call is static", dotted_call({"Random", "nextBool"}, {}), "bool"},
      {"unknown static method", static_call("Math", "nosuch"), "none"},
      // Instance methods.
      {"split", method(id("s"), "split", args(str(","))), "array<string>"},
      {"universal method via registry", method(id("n"), "toString"), "string"},
      {"typed array first", method(id("xs"), "first"), "int"},
      {"typed array keeps its type", method(id("xs"), "sort"), "array<int>"},
      {"array reaches tuple methods", method(id("xs"), "length"), "int"},
      {"tuple accessors", method(id("pair"), "second"), "string"},
      {"empty tuple slot of a variable", dotted_call({"pair", "third"}, {}), "none"},
      {"empty tuple slot of an expression falls back to its items", method(id("pair"), "third"), "int"},
      {"tuple toArray mixed", method(id("pair"), "toArray"), "array"},
      {"tuple toArray same", method(id("same"), "toArray"), "array<int>"},
      {"regex match", method(id("r"), "match", args(str("x"))), "array<string>"},
      {"object keys", method(id("obj"), "keys"), "array<string>"},
      {"object method via registry", method(id("obj"), "has", args(str("k"))), "bool"},
      {"instance method returning Any", method(id("n"), "clone"), "none"},
      {"variable receiver, object count", dotted_call({"obj", "count"}, {}), "int"},
      {"variable receiver, other object method", dotted_call({"obj", "remove"}, args(str("k"))), "none"},
      {"variable receiver, tuple accessor", dotted_call({"pair", "first"}, {}), "int"},
      {"any receiver", method(id("a"), "toString"), "none"},
      {"literal array first", method(val(array(V::String{"a", {}}, V::String{"b", {}})), "first"), "string"},
  };
  // The visitor is const and the queries leave its scope as it was, so rows can be added or moved
  // without changing the others.
  for (auto& c : cases) EXPECT_EQ(show(v.infer_type(c.e)), c.expected) << c.name;
}

// The scope of one body is updated in place: later queries see the new types.
TEST(TypeInference, UpdatedInPlace) {
  Fixture f;
  // Not const, unlike the visitor of the table, since the set calls below change its scope.
  TypeInferenceVisitor v = f.visitor();
  EXPECT_EQ(show(v.infer_type(id("later"))), "none");
  v.set_variable_type("later", DataType::typed_array(ElementType::String));
  EXPECT_EQ(show(v.infer_type(index(id("later"), num(0)))), "string");
  // An empty optional takes the name back to unknown, the same answer as before it was set.
  v.set_variable_type("later", std::nullopt);
  EXPECT_EQ(show(v.infer_type(id("later"))), "none");
  // Replaces the Bool that the fixture recorded for the items of plain. The variable itself is
  // still a bare Array, so last takes its answer from the new entry and gives hex.
  v.set_element_type("plain", DataType::Hex);
  EXPECT_EQ(show(v.infer_type(method(id("plain"), "last"))), "hex");
}

}  // namespace
}  // namespace zelk
