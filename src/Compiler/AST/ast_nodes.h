// The syntax-tree nodes that carry values and computations, and the statements of
// QuickFunction bodies.
//
// `AstValue` is a value as written (DATA entries, constructor arguments, array and object
// elements, literals); `Expression` is a computation; `Statement` is one step of a function
// body. They refer to each other, so they share this header. The script root and the
// section records are in qel_script.h.
//
// Shape: each family is a `std::variant` (`node`) of small structs, one per variant, in
// the language's variant order (so `node.index()` is the variant number), with the fields
// in order and `position` (of the token that opened the node) last. Where a field name is a
// C++ keyword it takes a trailing underscore (`template_`, `operator_`).
//
// Ownership: strict tree. Every child has one parent; an owned child (`std::unique_ptr`) is
// never null in a well-formed tree. Nodes are move-only: a deep copy is always explicit
// (`clone`, `clone_*_vec`) and independent of its source.
//
// Not thread-safe for mutation; concurrent reads of a tree are fine.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "Compiler/AST/data_type.h"
#include "ErrorManager/position.h"

namespace zelk {

/// The deepest tree any builder (parser, converter, rewriter) may produce, counting every
/// nested value, expression and statement as one level, except the links of a chain
/// (`chain_operand`), which every walk follows in a loop and which count none. Cloning, display, equality and
/// destruction recurse once per level, so every builder must keep its trees within this
/// bound (reject deeper input with an error). At this depth the hungriest walk (clone)
/// needs under 1 MB of stack unoptimised and under 512 KB optimised.
inline constexpr std::size_t kMaxAstDepth = 256;

class Expression;
struct Statement;
struct ObjectProperty;
struct ElifClause;

/// `std::unique_ptr` from a node value: `boxed(Expression{...})`.
template <class T>
std::unique_ptr<std::decay_t<T>> boxed(T&& node) {
  return std::make_unique<std::decay_t<T>>(std::forward<T>(node));
}

/// A list of move-only nodes (a braced list would have to copy them):
/// `node_list<AstValue>(AstValue::Integer{1}, AstValue::Integer{2})`.
template <class T, class... Args>
std::vector<T> node_list(Args&&... items) {
  std::vector<T> list;
  list.reserve(sizeof...(items));
  (list.emplace_back(std::forward<Args>(items)), ...);
  return list;
}

namespace ast_detail {
template <class T, class Variant>
struct is_alternative;
template <class T, class... Ts>
struct is_alternative<T, std::variant<Ts...>> : std::bool_constant<(std::is_same_v<T, Ts> || ...)> {};

/// A node variant holding `T` built from its fields, in order. Where the compiler builds an
/// aggregate from parentheses, `T` is built in the variant's own place; elsewhere (clang
/// before 16, which builds the fuzzing harnesses) it is built from braces and moved in once.
template <class Variant, class T, class... Fields>
Variant node_in_place(Fields&&... fields) {
#if defined(__cpp_aggregate_paren_init)
  return Variant(std::in_place_type<T>, std::forward<Fields>(fields)...);
#else
  return Variant(std::in_place_type<T>, T{std::forward<Fields>(fields)...});
#endif
}
}  // namespace ast_detail

/// The outcome of the compatibility check on an element the parser did not recognise.
/// Carries no position.
class CompatibilityResult {
 public:
  struct Compatible {};
  struct CompatibleWithWarnings {
    std::vector<std::string> warnings;
  };
  struct Incompatible {
    std::string reason;
    std::optional<std::string> required_version;
  };
  struct Deprecated {
    std::string message;
    std::optional<std::string> suggested_alternative;
  };
  using Node = std::variant<Compatible, CompatibleWithWarnings, Incompatible, Deprecated>;
  Node node;

  CompatibilityResult() = default;
  template <class T>
    requires ast_detail::is_alternative<std::decay_t<T>, Node>::value
  CompatibilityResult(T&& alt) : node(std::forward<T>(alt)) {}  // NOLINT: implicit by design

  /// "Compatible", "Incompatible { reason: \"r\", required_version: Some(\"2.0\") }", ...
  void fmt_debug(std::string& out) const;
  std::string to_debug_string() const;

  friend bool operator==(const CompatibilityResult&, const CompatibilityResult&);
};

class AstValue {
 public:
  struct Integer { std::int32_t value = 0; Position position{}; };
  struct Long { std::int64_t value = 0; Position position{}; };
  struct Float { float value = 0; Position position{}; };
  struct Double { double value = 0; Position position{}; };
  struct ScientificNotation { double value = 0; Position position{}; };
  struct String { std::string value; Position position{}; };
  struct Boolean { bool value = false; Position position{}; };
  struct InterpolatedString {
    std::string template_;
    std::vector<zelk::Expression> expressions;
    Position position{};
  };
  struct HexColor { std::string value; Position position{}; };
  /// The date as written.
  struct Date { std::string value; Position position{}; };
  /// The timestamp as written.
  struct Timestamp { std::string value; Position position{}; };
  struct Null { Position position{}; };
  struct Array { std::vector<AstValue> values; Position position{}; };
  struct NestedArray { std::vector<AstValue> values; std::uint64_t level = 0; Position position{}; };
  struct Object { std::vector<zelk::ObjectProperty> properties; Position position{}; };
  /// `prefix` is the constructor letter (b, t, r, ...).
  struct PrefixedConstructor { std::string prefix; std::vector<AstValue> arguments; Position position{}; };
  /// `value` is the member name.
  struct EnumValue { std::string enum_name; std::string value; Position position{}; };
  struct Identifier { std::string value; Position position{}; };
  struct QuickFuncCall {
    std::string function_name;
    std::vector<zelk::Expression> arguments;
    Position position{};
  };
  struct Expression { std::unique_ptr<zelk::Expression> expr; Position position{}; };
  struct Range { std::unique_ptr<AstValue> start; std::unique_ptr<AstValue> end; Position position{}; };
  struct Lambda {
    std::vector<std::string> parameters;
    std::unique_ptr<zelk::Expression> body;
    std::vector<zelk::Statement> statements;
    Position position{};
  };
  struct ParseError { std::string message; Position position{}; };
  struct Error { std::string message; Position position{}; };
  /// An element of a kind the parser does not recognise, with its compatibility verdict.
  /// What an Unknown value holds. Every AstValue is as large as its largest variant, and this
  /// rare one would otherwise double the size of all of them, so it lives behind a pointer.
  struct UnknownElement {
    std::string element_type;
    std::string element_name;
    std::string element_data;
    CompatibilityResult compatibility_result;
  };
  struct Unknown {
    std::unique_ptr<UnknownElement> element;  // never null
    Position position{};

    Unknown() : element(std::make_unique<UnknownElement>()) {}
    explicit Unknown(std::unique_ptr<UnknownElement> e, Position p = {}) : element(std::move(e)), position(p) {}
    Unknown(std::string type, std::string name, std::string data, CompatibilityResult compatibility,
            Position p = {})
        : element(std::make_unique<UnknownElement>(
              UnknownElement{std::move(type), std::move(name), std::move(data), std::move(compatibility)})),
          position(p) {}
  };

  using Node = std::variant<Integer, Long, Float, Double, ScientificNotation, String, Boolean,
                            InterpolatedString, HexColor, Date, Timestamp, Null, Array, NestedArray,
                            Object, PrefixedConstructor, EnumValue, Identifier, QuickFuncCall,
                            Expression, Range, Lambda, ParseError, Error, Unknown>;
  Node node;

  template <class T>
    requires ast_detail::is_alternative<std::decay_t<T>, Node>::value
  AstValue(T&& alt) : node(std::forward<T>(alt)) {}  // NOLINT: implicit by design
  explicit AstValue(Node n);
  /// Builds variant `T` in its place from its fields, in order:
  /// `AstValue(std::in_place_type<AstValue::Array>, std::move(values), position)`.
  template <class T, class... Fields>
    requires ast_detail::is_alternative<T, Node>::value
  explicit AstValue(std::in_place_type_t<T>, Fields&&... fields)
      : node(ast_detail::node_in_place<Node, T>(std::forward<Fields>(fields)...)) {}
  // Defined below Statement: they move and destroy nodes that hold statement lists.
  AstValue(AstValue&&) noexcept;
  AstValue& operator=(AstValue&&) noexcept;
  AstValue(const AstValue&) = delete;
  AstValue& operator=(const AstValue&) = delete;
  ~AstValue();

  template <class T> bool is() const { return std::holds_alternative<T>(node); }
  template <class T> T* as() { return std::get_if<T>(&node); }
  template <class T> const T* as() const { return std::get_if<T>(&node); }
  Position position() const;

  /// A deep, independent copy.
  AstValue clone() const;

  /// The source-like display text (`1.5f`, `[1, 2]`, `{a = 1}`, `t:(1, 2)`, ...).
  void fmt(std::string& out) const;
  std::string to_string() const;
  /// The field-by-field debug text: `Integer { value: 5, position: Position { ... } }`.
  void fmt_debug(std::string& out) const;
  std::string to_debug_string() const;

  /// Field by field, children by content; floats compare with `==` (a NaN never matches).
  friend bool operator==(const AstValue&, const AstValue&);
};

class Expression {
 public:
  struct Identifier { std::string name; Position position{}; };
  /// `arguments` is present when the dotted name is called.
  struct QualifiedIdentifier {
    std::vector<std::string> parts;
    std::optional<std::vector<Expression>> arguments;
    Position position{};
  };
  struct FunctionCall { std::string name; std::vector<Expression> arguments; Position position{}; };
  struct QuickFuncCall { std::string name; std::vector<Expression> arguments; Position position{}; };
  struct QelFunctionCall { std::string function_name; std::vector<Expression> arguments; Position position{}; };
  struct StaticMethodCall {
    std::string object_name;
    std::string method_name;
    std::vector<Expression> arguments;
    Position position{};
  };
  struct InstanceMethodCall {
    std::unique_ptr<Expression> instance;
    std::string method_name;
    std::vector<Expression> arguments;
    Position position{};
  };
  struct BuiltinFunction {
    std::unique_ptr<Expression> target;
    std::string method;
    std::optional<std::vector<Expression>> arguments;
    Position position{};
  };
  struct StaticFunction {
    std::string class_name;
    std::string method;
    std::vector<Expression> arguments;
    Position position{};
  };
  struct ImportedFunctionCall {
    std::string namespace_name;
    std::string function_name;
    std::vector<Expression> arguments;
    Position position{};
  };
  /// The operator is stored as written; the node kind gives its class.
  struct ArithmeticOp {
    std::unique_ptr<Expression> left;
    std::string operator_;
    std::unique_ptr<Expression> right;
    Position position{};
  };
  struct BitwiseOp {
    std::unique_ptr<Expression> left;
    std::string operator_;
    std::unique_ptr<Expression> right;
    Position position{};
  };
  struct ComparisonOp {
    std::unique_ptr<Expression> left;
    std::string operator_;
    std::unique_ptr<Expression> right;
    Position position{};
  };
  struct LogicalOp {
    std::unique_ptr<Expression> left;
    std::string operator_;
    std::unique_ptr<Expression> right;
    Position position{};
  };
  struct UnaryOp { std::string operator_; std::unique_ptr<Expression> operand; Position position{}; };
  struct ConfigAccess { std::string key; Position position{}; };
  struct EnumAccess {
    std::optional<std::string> namespace_name;
    std::string enum_name;
    std::string value;
    Position position{};
  };
  struct ObjectAccess { std::vector<std::string> path; Position position{}; };
  struct PropertyAccess { std::unique_ptr<Expression> object; std::string property; Position position{}; };
  struct IndexAccess { std::unique_ptr<Expression> object; std::unique_ptr<Expression> index; Position position{}; };
  struct Value { AstValue value; Position position{}; };
  struct Parenthesized { std::unique_ptr<Expression> expression; Position position{}; };
  struct Conditional {
    std::unique_ptr<Expression> condition;
    std::unique_ptr<Expression> true_value;
    std::unique_ptr<Expression> false_value;
    Position position{};
  };
  struct TypeCast { std::unique_ptr<Expression> expression; DataType target_type; Position position{}; };

  using Node = std::variant<Identifier, QualifiedIdentifier, FunctionCall, QuickFuncCall,
                            QelFunctionCall, StaticMethodCall, InstanceMethodCall, BuiltinFunction,
                            StaticFunction, ImportedFunctionCall, ArithmeticOp, BitwiseOp,
                            ComparisonOp, LogicalOp, UnaryOp, ConfigAccess, EnumAccess, ObjectAccess,
                            PropertyAccess, IndexAccess, Value, Parenthesized, Conditional, TypeCast>;
  Node node;

  template <class T>
    requires ast_detail::is_alternative<std::decay_t<T>, Node>::value
  Expression(T&& alt) : node(std::forward<T>(alt)) {}  // NOLINT: implicit by design
  explicit Expression(Node n);
  /// Builds variant `T` in its place from its fields, in order (as `AstValue`'s).
  template <class T, class... Fields>
    requires ast_detail::is_alternative<T, Node>::value
  explicit Expression(std::in_place_type_t<T>, Fields&&... fields)
      : node(ast_detail::node_in_place<Node, T>(std::forward<Fields>(fields)...)) {}
  // Defined below Statement: they move and destroy nodes that hold statement lists.
  Expression(Expression&&) noexcept;
  Expression& operator=(Expression&&) noexcept;
  Expression(const Expression&) = delete;
  Expression& operator=(const Expression&) = delete;
  ~Expression();

  template <class T> bool is() const { return std::holds_alternative<T>(node); }
  template <class T> T* as() { return std::get_if<T>(&node); }
  template <class T> const T* as() const { return std::get_if<T>(&node); }
  Position position() const;
  /// Where the expression's text begins: its leftmost operand's place (`10 / a` begins at
  /// `10`, while its own position is the operator's).
  Position start_position() const;

  /// A deep, independent copy.
  Expression clone() const;

  /// The source-like display text (`((a + b) * c)`, `x.len()`, `x as<int>`, ...).
  void fmt(std::string& out) const;
  std::string to_string() const;
  void fmt_debug(std::string& out) const;
  std::string to_debug_string() const;

  /// Field by field, children by content.
  friend bool operator==(const Expression&, const Expression&);
};

/// The operand through which a chain continues: the left operand of a binary operator, the
/// receiver of a member access, an index access or a method call. The parser builds such
/// chains in a loop (`a + b + c`, `x[0][1]`, `s.trim().len()`): they are flat in the source,
/// so no nesting limit bounds their length, and every walk of the tree follows them with a
/// loop instead of recursing once per link. Null for every other node.
const Expression* chain_operand(const Expression& e);
Expression* chain_operand(Expression& e);

/// One property of an object literal, or one field of a SECURITY block.
struct ObjectProperty {
  std::string key;
  AstValue value;
  Position position{};

  ObjectProperty clone() const;
  void fmt_debug(std::string& out) const;
  friend bool operator==(const ObjectProperty&, const ObjectProperty&);
};

enum class VariableKind : std::uint8_t { Let, Const };

/// "Let" or "Const".
std::string_view to_string(VariableKind kind);

/// One `elif:` clause of an `If`: its condition and its block.
struct ElifClause {
  Expression condition;
  std::vector<Statement> block;
  Position position{};

  ElifClause clone() const;
  void fmt_debug(std::string& out) const;
  friend bool operator==(const ElifClause&, const ElifClause&);
};

/// One case of a `Switch`; the default case is a `SwitchCase` too.
struct SwitchCase {
  AstValue case_value;
  std::vector<Statement> statements;
  Position position{};

  SwitchCase clone() const;
  void fmt_debug(std::string& out) const;
  friend bool operator==(const SwitchCase&, const SwitchCase&);
};

/// A statement of a QuickFunction body. Expressions and values are held inline; statement
/// lists nest (an `If` inside a `Switch` case), so a body is a tree.
struct Statement {
  struct Return { Expression value; Position position{}; };
  /// `elif_clauses` are tried in order after `condition` fails, before `else_branch`. They are
  /// written one after another, so they stay one flat list however many there are (a chain
  /// nested as else-branches would make every walk of the tree recurse once per clause).
  struct If {
    Expression condition;
    std::vector<Statement> then_branch;
    std::vector<ElifClause> elif_clauses;
    std::optional<std::vector<Statement>> else_branch;
    Position position{};
  };
  struct Switch {
    Expression expression;
    std::vector<SwitchCase> cases;
    std::optional<SwitchCase> default_case;
    Position position{};
  };
  struct Assignment { std::string variable; Expression value; Position position{}; };
  /// `operator_` as written, such as "+=".
  struct ArithmeticAssignment { std::string variable; std::string operator_; Expression value; Position position{}; };
  struct ObjectCreation { std::string variable; AstValue object; Position position{}; };
  struct Log { Expression value; Position position{}; };
  struct ExpressionStatement { Expression expression; Position position{}; };
  struct VariableDeclaration {
    VariableKind declaration_type = VariableKind::Let;
    bool is_mutable = false;
    std::string variable_name;
    std::optional<DataType> data_type;
    Expression value;
    Position position{};
  };

  using Node = std::variant<Return, If, Switch, Assignment, ArithmeticAssignment, ObjectCreation,
                            Log, ExpressionStatement, VariableDeclaration>;
  Node node;

  template <class T>
    requires ast_detail::is_alternative<std::decay_t<T>, Node>::value
  Statement(T&& alt) : node(std::forward<T>(alt)) {}  // NOLINT: implicit by design
  explicit Statement(Node n) : node(std::move(n)) {}
  Statement(Statement&&) noexcept = default;
  Statement& operator=(Statement&&) noexcept = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() = default;

  template <class T> bool is() const { return std::holds_alternative<T>(node); }
  template <class T> T* as() { return std::get_if<T>(&node); }
  template <class T> const T* as() const { return std::get_if<T>(&node); }
  Position position() const;

  /// A deep, independent copy (branches, cases and the default case included).
  Statement clone() const;
  void fmt_debug(std::string& out) const;
  std::string to_debug_string() const;
  friend bool operator==(const Statement&, const Statement&);
};

// Out of line, where every node type is complete (some compilers instantiate a defaulted
// member of a variant of incomplete types at its first declaration).
inline AstValue::AstValue(Node n) : node(std::move(n)) {}
inline AstValue::AstValue(AstValue&&) noexcept = default;
inline AstValue& AstValue::operator=(AstValue&&) noexcept = default;
inline AstValue::~AstValue() = default;
inline Expression::Expression(Node n) : node(std::move(n)) {}
inline Expression::Expression(Expression&&) noexcept = default;
inline Expression& Expression::operator=(Expression&&) noexcept = default;

/// Appends the node's canonical form: equal for two nodes exactly when they are equal
/// field by field with every source position ignored and floating-point numbers compared by
/// bit pattern (a NaN matches the same NaN; 0.0 and -0.0 differ). Fit for hashing: a value
/// written twice in different places has one form.
void append_canonical_form(std::string& out, const AstValue& value);
void append_canonical_form(std::string& out, const Expression& expression);
void append_canonical_form(std::string& out, const Statement& statement);

/// Deep copies of node lists, element by element.
std::vector<AstValue> clone_ast_value_vec(const std::vector<AstValue>& values);
std::vector<Expression> clone_expression_vec(const std::vector<Expression>& expressions);
std::vector<ObjectProperty> clone_object_property_vec(const std::vector<ObjectProperty>& properties);
std::vector<Statement> clone_statement_vec(const std::vector<Statement>& statements);

}  // namespace zelk
