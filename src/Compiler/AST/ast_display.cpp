// Source-like display texts of values and expressions, as they stand in logs and messages.
#include <fmt/format.h>

#include <cassert>
#include <cmath>

#include "Common/number_text.h"
#include "Compiler/AST/ast_nodes.h"
#include "Compiler/AST/node_fields.h"

namespace zelk {
namespace {

// Renders values and expressions as readable text, appending to a string the caller passes in, so
// text already there is kept. `AstValue::fmt` and `Expression::fmt` visit the node variant, and
// overload resolution picks the printer for the concrete kind. Nested children go back through
// `fmt`, so values and expressions can print one another. Expressions take a longer path: chain
// links are split off first, the foot is printed, and the links' remaining text follows in a loop,
// so a long operator or member chain does not deepen the recursion.
template <class T>
void fmt_joined(std::string& out, const std::vector<T>& items, std::string_view separator) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The separator goes in front of each item but the first, so an empty list adds nothing: a, b,
    // c with "." gives `a.b.c`.
    if (i > 0) out += separator;
    // `std::string` has no `fmt` member, so the choice must be made at compile time; any other
    // element type has to offer `fmt(std::string&)`.
    if constexpr (std::is_same_v<T, std::string>) {
      out += items[i];
    } else {
      items[i].fmt(out);
    }
  }
}

/// "(" + items joined by ", " + ")".
void fmt_arguments(std::string& out, const std::vector<Expression>& arguments) {
  out += '(';
  fmt_joined(out, arguments, ", ");
  out += ')';
}

/// An owned child; never null in a well-formed tree.
template <class T>
void fmt_child(std::string& out, const std::unique_ptr<T>& child) {
  assert(child && "owned syntax-tree child is null");
  // With asserts compiled out, a null child prints nothing and the punctuation around it still
  // appears.
  if (child) child->fmt(out);
}

void fmt_value(std::string& out, const AstValue::Integer& v) { fmt::format_to(std::back_inserter(out), "{}", v.value); }
// The suffix tells the kinds apart in the text: 5 prints as `5` for an Integer and `5L` here.
void fmt_value(std::string& out, const AstValue::Long& v) { fmt::format_to(std::back_inserter(out), "{}L", v.value); }
void fmt_value(std::string& out, const AstValue::Float& v) {
  append_plain_number(out, v.value);
  out += 'f';
}
void fmt_value(std::string& out, const AstValue::Double& v) {
  // A whole number keeps one decimal so that it still reads as a double.
  append_decimal_number(out, v.value);
}
void fmt_value(std::string& out, const AstValue::ScientificNotation& v) { append_scientific_number(out, v.value); }
void fmt_value(std::string& out, const AstValue::String& v) {
  out += '"';
  // Appended as stored, with nothing escaped: the text is meant for reading.
  out += v.value;
  out += '"';
}
void fmt_value(std::string& out, const AstValue::Boolean& v) { out += v.value ? "true" : "false"; }
void fmt_value(std::string& out, const AstValue::InterpolatedString& v) {
  out += "$\"";
  // Prints the stored template text and does not consult `expressions`, so a pass that rewrites an
  // embedded expression does not change this output.
  out += v.template_;
  out += '"';
}
void fmt_value(std::string& out, const AstValue::HexColor& v) { out += v.value; }
void fmt_value(std::string& out, const AstValue::Date& v) { out += v.value; }
void fmt_value(std::string& out, const AstValue::Timestamp& v) { out += v.value; }
void fmt_value(std::string& out, const AstValue::Null&) { out += "null"; }
void fmt_value(std::string& out, const AstValue::Array& v) {
  out += '[';
  fmt_joined(out, v.values, ", ");
  out += ']';
}
void fmt_value(std::string& out, const AstValue::NestedArray& v) {
  // Same text as a plain array; `level` is not shown here, though the debug text has it.
  out += '[';
  fmt_joined(out, v.values, ", ");
  out += ']';
}
void fmt_value(std::string& out, const AstValue::Object& v) {
  out += '{';
  // Properties keep their stored order, as in `{a = 1, b = 2}`; an object without any prints `{}`.
  for (std::size_t i = 0; i < v.properties.size(); ++i) {
    if (i > 0) out += ", ";
    out += v.properties[i].key;
    out += " = ";
    v.properties[i].value.fmt(out);
  }
  out += '}';
}
void fmt_value(std::string& out, const AstValue::PrefixedConstructor& v) {
  out += v.prefix;
  out += ":(";
  fmt_joined(out, v.arguments, ", ");
  out += ')';
}
void fmt_value(std::string& out, const AstValue::EnumValue& v) {
  out += v.enum_name;
  out += '.';
  out += v.value;
}
void fmt_value(std::string& out, const AstValue::Identifier& v) { out += v.value; }
void fmt_value(std::string& out, const AstValue::QuickFuncCall& v) {
  out += v.function_name;
  fmt_arguments(out, v.arguments);
}
void fmt_value(std::string& out, const AstValue::Expression& v) {
  // The marker shows that the value is still an expression, for example `<ToEvaluate: (a + 1)>`.
  out += "<ToEvaluate: ";
  fmt_child(out, v.expr);
  out += '>';
}
void fmt_value(std::string& out, const AstValue::Range& v) {
  fmt_child(out, v.start);
  out += "..";
  fmt_child(out, v.end);
}
void fmt_value(std::string& out, const AstValue::Lambda& v) {
  out += '(';
  fmt_joined(out, v.parameters, ", ");
  out += ") => ";
  fmt_child(out, v.body);
}
void fmt_value(std::string& out, const AstValue::ParseError& v) {
  out += "ParseError: ";
  out += v.message;
}
void fmt_value(std::string& out, const AstValue::Error& v) {
  out += "Error: ";
  out += v.message;
}
void fmt_value(std::string& out, const AstValue::Unknown& v) {
  out += "Unknown ";
  // `element` is dereferenced directly, so an Unknown must own its element by the time it is
  // printed.
  out += v.element->element_type;
  out += ": ";
  out += v.element->element_name;
  out += " (Compatibility: ";
  v.element->compatibility_result.fmt_debug(out);
  out += ')';
}

void fmt_expr(std::string& out, const Expression::Identifier& e) { out += e.name; }
void fmt_expr(std::string& out, const Expression::QualifiedIdentifier& e) {
  fmt_joined(out, e.parts, ".");
  // Absent and empty arguments differ: `a.b` has none, while `a.b()` has an empty list.
  if (e.arguments) fmt_arguments(out, *e.arguments);
}
void fmt_expr(std::string& out, const Expression::FunctionCall& e) {
  out += e.name;
  fmt_arguments(out, e.arguments);
}
void fmt_expr(std::string& out, const Expression::QuickFuncCall& e) {
  out += e.name;
  fmt_arguments(out, e.arguments);
}
void fmt_expr(std::string& out, const Expression::QelFunctionCall& e) {
  out += "Qel.";
  out += e.function_name;
  fmt_arguments(out, e.arguments);
}
void fmt_expr(std::string& out, const Expression::StaticMethodCall& e) {
  out += e.object_name;
  out += '.';
  out += e.method_name;
  fmt_arguments(out, e.arguments);
}
void fmt_expr(std::string& out, const Expression::BuiltinFunction& e) {
  // Not a chain link although it starts with a child, so a target prints by recursion.
  fmt_child(out, e.target);
  out += '.';
  out += e.method;
  if (e.arguments) fmt_arguments(out, *e.arguments);
}
void fmt_expr(std::string& out, const Expression::StaticFunction& e) {
  out += e.class_name;
  out += '.';
  out += e.method;
  fmt_arguments(out, e.arguments);
}
void fmt_expr(std::string& out, const Expression::ImportedFunctionCall& e) {
  out += e.namespace_name;
  out += '.';
  out += e.function_name;
  fmt_arguments(out, e.arguments);
}

// Chain links (see `chain_operand`) print as the text before their operand and the text
// after it, so that a chain prints in a loop: `(a + b)`, `x.name`, `x[i]`, `x.f(1)`.
// The four binary operator kinds share one form, always parenthesised.
template <class Binary>
void fmt_binary_after(std::string& out, const Binary& e) {
  out += ' ';
  out += e.operator_;
  out += ' ';
  fmt_child(out, e.right);
  // Closes the parenthesis that `Expression::fmt` wrote before the foot. The kinds sent here must
  // stay the same four it tests for, or the parentheses no longer pair up.
  out += ')';
}
void fmt_link_after(std::string& out, const Expression::ArithmeticOp& e) { fmt_binary_after(out, e); }
void fmt_link_after(std::string& out, const Expression::BitwiseOp& e) { fmt_binary_after(out, e); }
void fmt_link_after(std::string& out, const Expression::ComparisonOp& e) { fmt_binary_after(out, e); }
void fmt_link_after(std::string& out, const Expression::LogicalOp& e) { fmt_binary_after(out, e); }
void fmt_link_after(std::string& out, const Expression::InstanceMethodCall& e) {
  out += '.';
  out += e.method_name;
  fmt_arguments(out, e.arguments);
}
void fmt_link_after(std::string& out, const Expression::PropertyAccess& e) {
  out += '.';
  out += e.property;
}
void fmt_link_after(std::string& out, const Expression::IndexAccess& e) {
  out += '[';
  fmt_child(out, e.index);
  out += ']';
}
// Lets the visit in `Expression::fmt` compile for kinds that are not links; the exact overloads
// above win over this template. A new link kind without its own overload would land here and lose
// its text silently.
template <class T>
void fmt_link_after(std::string&, const T&) {}
void fmt_expr(std::string& out, const Expression::UnaryOp& e) {
  out += e.operator_;
  fmt_child(out, e.operand);
}
void fmt_expr(std::string& out, const Expression::ConfigAccess& e) {
  out += "config.";
  out += e.key;
}
void fmt_expr(std::string& out, const Expression::EnumAccess& e) {
  if (e.namespace_name) {
    out += *e.namespace_name;
    out += '.';
  }
  out += e.enum_name;
  out += '.';
  out += e.value;
}
void fmt_expr(std::string& out, const Expression::ObjectAccess& e) { fmt_joined(out, e.path, "."); }
void fmt_expr(std::string& out, const Expression::Value& e) { e.value.fmt(out); }
void fmt_expr(std::string& out, const Expression::Parenthesized& e) {
  // A binary operator brings its own parentheses, so one wrapped in this node prints two pairs:
  // `((a + b))`.
  out += '(';
  fmt_child(out, e.expression);
  out += ')';
}
void fmt_expr(std::string& out, const Expression::Conditional& e) {
  // Adds no parentheses of its own; a comparison as the condition still has its pair, as in `(a >
  // 0) ? b : c`.
  fmt_child(out, e.condition);
  out += " ? ";
  fmt_child(out, e.true_value);
  out += " : ";
  fmt_child(out, e.false_value);
}
void fmt_expr(std::string& out, const Expression::TypeCast& e) {
  fmt_child(out, e.expression);
  out += " as<";
  e.target_type.fmt(out);
  out += '>';
}

}  // namespace

void AstValue::fmt(std::string& out) const {
  // There is no fallback overload, so a new value kind does not compile until it has a
  // `fmt_value`.
  std::visit([&out](const auto& v) { fmt_value(out, v); }, node);
}

std::string AstValue::to_string() const {
  std::string s;
  fmt(s);
  return s;
}

void Expression::fmt(std::string& out) const {
  const auto [links, foot] = ast_detail::chain_links(*this);
  // Opening parentheses all come before the foot, outermost link first. For `(a + b).c * d` the
  // links are `*`, `.c`, `+` and the foot is `a`: this loop writes `((`, the visit writes `a`, and
  // the last loop adds ` + b)`, `.c` and ` * d)`, giving `((a + b).c * d)`.
  for (const Expression* link : links) {
    if (link->is<ArithmeticOp>() || link->is<BitwiseOp>() || link->is<ComparisonOp>() || link->is<LogicalOp>()) {
      out += '(';
    }
  }
  std::visit(
      [&out](const auto& e) {
        // The link kinds have no `fmt_expr`, and the check keeps the visit compiling for them. It
        // also means that a new non-link kind without an overload prints nothing instead of
        // failing to build.
        if constexpr (requires { fmt_expr(out, e); }) fmt_expr(out, e);
      },
      foot->node);
  // Backwards, from the link next to the foot up to this node, because the innermost link's text
  // comes first in the source.
  for (auto it = links.rbegin(); it != links.rend(); ++it) {
    std::visit([&out](const auto& e) { fmt_link_after(out, e); }, (*it)->node);
  }
}

std::string Expression::to_string() const {
  std::string s;
  fmt(s);
  return s;
}

}  // namespace zelk
