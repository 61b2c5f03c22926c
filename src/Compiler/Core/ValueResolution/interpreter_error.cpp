/*
 * Turns an InterpreterError into text: the sentence a user reads, and two debug forms, one on a
 * single line and one indented. Both debug forms take the same path, from describe through
 * Describer to a DebugStruct tree that render or render_pretty walks, while fmt skips the tree and
 * words each variant itself. set_file records the imported file and the chain of calls, which fmt
 * appends after the message. Everything here reads the state behind node_, so a moved-from error
 * must not reach any of these methods.
 */
#include "Compiler/Core/ValueResolution/interpreter_error.h"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "Builtins/Static/static_object_registry.h"
#include "Common/debug_text.h"

namespace zelk {
namespace {

// The debug form as a small tree, so that the compact and the pretty rendering share one
// description of every variant's fields.
struct DebugStruct {
  std::string name;
  struct Field {
    std::string name;
    std::string leaf;                      // used when `nested` is null
    // The pointer lets the type contain itself. It also makes DebugStruct move-only, which is why
    // child moves its argument into the new allocation.
    std::unique_ptr<DebugStruct> nested;
  };
  std::vector<Field> fields;

  // Quoting and escaping happen here, so the renderers can copy a leaf as it stands. Fields print
  // in the order they were added, which makes the order of the chained calls part of the output.
  DebugStruct& text(std::string field, std::string_view value) {
    std::string quoted;
    append_debug_quoted(quoted, value);
    fields.push_back({std::move(field), std::move(quoted), nullptr});
    return *this;
  }
  template <class N>
  DebugStruct& number(std::string field, N value) {
    fields.push_back({std::move(field), fmt::format("{}", value), nullptr});
    return *this;
  }
  DebugStruct& child(std::string field, DebugStruct value) {
    fields.push_back({std::move(field), {}, std::make_unique<DebugStruct>(std::move(value))});
    return *this;
  }
  DebugStruct& position(const Position& p) {
    DebugStruct pos{"Position", {}};
    pos.number("line", p.line).number("column", p.column);
    return child("position", std::move(pos));
  }

  // Appends to out without clearing it, so a nested struct continues on the line where its field
  // name was written.
  void render(std::string& out) const {
    out += name;
    out += " { ";
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) out += ", ";
      out += fields[i].name;
      out += ": ";
      if (fields[i].nested) fields[i].nested->render(out);
      else out += fields[i].leaf;
    }
    out += " }";
  }
  // indent belongs to the line that holds the name, not to the fields. The caller has already
  // written the start of that line, so only the fields and the closing brace are padded. From
  // indent 0 the fields stand after 4 spaces, and a nested struct is given 4, so its closing brace
  // lines up with the field that holds it.
  void render_pretty(std::string& out, std::size_t indent) const {
    out += name;
    out += " {\n";
    const std::string pad(indent + 4, ' ');
    for (const auto& f : fields) {
      out += pad;
      out += f.name;
      out += ": ";
      if (f.nested) f.nested->render_pretty(out, indent + 4);
      else out += f.leaf;
      out += ",\n";
    }
    out += std::string(indent, ' ');
    out += "}";
  }
};

// Declared ahead because Describer calls it for a wrapped error, while its definition needs
// Describer to be complete.
DebugStruct describe(const InterpreterError& error);

// Holds one overload for each alternative of InterpreterError::Node. std::visit does not compile
// when one is missing, so a new variant has to be described here as well.
struct Describer {
  DebugStruct operator()(const InterpreterError::RecursionLimitExceeded& e) const {
    DebugStruct d{"RecursionLimitExceeded", {}};
    d.text("function_name", e.function_name).position(e.position).number("depth", e.depth).number("limit", e.limit);
    return d;
  }
  DebugStruct operator()(const InterpreterError::UndefinedVariable& e) const {
    DebugStruct d{"UndefinedVariable", {}};
    d.text("name", e.name).text("function_name", e.function_name).position(e.position);
    // The hint is left out of the debug form; fmt is where it shows.
    d.text("checked_scopes", e.checked_scopes);
    return d;
  }
  DebugStruct operator()(const InterpreterError::UndefinedFunction& e) const {
    DebugStruct d{"UndefinedFunction", {}};
    d.text("name", e.name).position(e.position);
    return d;
  }
  DebugStruct operator()(const InterpreterError::NamespaceNotFound& e) const {
    DebugStruct d{"NamespaceNotFound", {}};
    d.text("name", e.name).position(e.position);
    return d;
  }
  DebugStruct operator()(const InterpreterError::FunctionNotInNamespace& e) const {
    DebugStruct d{"FunctionNotInNamespace", {}};
    d.text("namespace", e.namespace_name).text("function", e.function).position(e.position);
    return d;
  }
  DebugStruct operator()(const InterpreterError::ParameterCountMismatch& e) const {
    DebugStruct d{"ParameterCountMismatch", {}};
    d.number("expected", e.expected).number("got", e.got).number("required", e.required).position(e.position);
    return d;
  }
  DebugStruct operator()(const InterpreterError::ParameterEvalFailed& e) const {
    DebugStruct d{"ParameterEvalFailed", {}};
    // Printed as stored, counted from 0, whereas fmt prints the same argument as index + 1.
    d.number("index", e.index).text("param_name", e.param_name);
    // inner is dereferenced unchecked and relies on never being null. Its own file, when set,
    // appears inside the nested braces.
    d.child("inner", describe(*e.inner));
    d.position(e.position);
    return d;
  }
  DebugStruct operator()(const InterpreterError::DivisionByZero& e) const {
    DebugStruct d{"DivisionByZero", {}};
    d.position(e.position);
    return d;
  }
  DebugStruct operator()(const InterpreterError::PropertyNotFound& e) const {
    DebugStruct d{"PropertyNotFound", {}};
    d.text("property", e.property).position(e.position);
    return d;
  }
  DebugStruct operator()(const InterpreterError::IndexOutOfBounds& e) const {
    DebugStruct d{"IndexOutOfBounds", {}};
    d.number("index", e.index).number("length", e.length).position(e.position);
    return d;
  }
  DebugStruct operator()(const InterpreterError::InvalidOperation& e) const {
    DebugStruct d{"InvalidOperation", {}};
    d.text("message", e.message).position(e.position);
    return d;
  }
  DebugStruct operator()(const InterpreterError::UnsupportedStatement& e) const {
    DebugStruct d{"UnsupportedStatement", {}};
    d.text("variant", e.variant).position(e.position);
    return d;
  }
  DebugStruct operator()(const InterpreterError::UnsupportedExpression& e) const {
    DebugStruct d{"UnsupportedExpression", {}};
    d.text("variant", e.variant).position(e.position);
    return d;
  }
  DebugStruct operator()(const InterpreterError::BuiltinCallFailed& e) const {
    DebugStruct d{"BuiltinCallFailed", {}};
    d.text("object", e.object).text("method", e.method).text("message", e.message).position(e.position);
    return d;
  }
  DebugStruct operator()(const InterpreterError::InvalidEnumAccess& e) const {
    DebugStruct d{"InvalidEnumAccess", {}};
    d.text("location", e.location).position(e.position);
    return d;
  }
  DebugStruct operator()(const InterpreterError::LambdaParamMismatch& e) const {
    DebugStruct d{"LambdaParamMismatch", {}};
    d.number("expected", e.expected).number("got", e.got).position(e.position);
    return d;
  }
  DebugStruct operator()(const InterpreterError::ConfigKeyNotFound& e) const {
    DebugStruct d{"ConfigKeyNotFound", {}};
    d.text("key", e.key).position(e.position);
    return d;
  }
  DebugStruct operator()(const InterpreterError::ScopeMappingMismatch& e) const {
    DebugStruct d{"ScopeMappingMismatch", {}};
    d.text("variable", e.variable).text("mapped_path", e.mapped_path).position(e.position);
    return d;
  }
};

// A ParameterEvalFailed can wrap another; the nesting follows argument expressions, whose
// depth the parser bounds, so the recursion here is bounded too.
DebugStruct describe(const InterpreterError& error) {
  DebugStruct d = std::visit(Describer{}, error.node());
  // The file comes last, after the variant's own fields, and is omitted when unset. called_from
  // does not appear in the debug forms.
  if (!error.file().empty()) d.text("file", error.file());
  return d;
}

}  // namespace

std::string_view InterpreterError::variant_name() const {
  // Read by the variant's index, so the order must match the alternatives of Node: DivisionByZero
  // is at index 7 in both. A name left out or misplaced would shift the names after it or let the
  // last index run past the table.
  static constexpr std::string_view kNames[] = {
      "RecursionLimitExceeded", "UndefinedVariable",     "UndefinedFunction",     "NamespaceNotFound",
      "FunctionNotInNamespace", "ParameterCountMismatch", "ParameterEvalFailed",  "DivisionByZero",
      "PropertyNotFound",       "IndexOutOfBounds",      "InvalidOperation",      "UnsupportedStatement",
      "UnsupportedExpression",  "BuiltinCallFailed",     "InvalidEnumAccess",     "LambdaParamMismatch",
      "ConfigKeyNotFound",      "ScopeMappingMismatch",
  };
  return kNames[node_->node.index()];
}

namespace {

// " at Line 3, Column 5", or nothing where the place is unknown (a value computed apart from
// the text, such as a literal argument of a DATA call): "Unknown Position" tells no one anything.
std::string at(const Position& position) {
  // The non-empty result brings its own leading space, so the messages put its placeholder
  // directly after the preceding word and still read well when nothing is returned.
  if (position.line == 0 && position.column == 0) return {};
  return " at " + position.to_string();
}

}  // namespace

void InterpreterError::fmt(std::string& out) const {
  // A back_inserter holds the string and not a place in it, so it stays usable after inner->fmt or
  // += has written to the same out.
  auto it = std::back_inserter(out);
  if (auto* e = as<RecursionLimitExceeded>()) {
    fmt::format_to(it, "Recursion limit exceeded in '{}'{} (depth: {}, limit: {})", e->function_name,
                   at(e->position), e->depth, e->limit);
  } else if (auto* e = as<UndefinedVariable>()) {
    // The hint follows the closing parenthesis directly, so it has to bring its own separator.
    fmt::format_to(it, "Undefined variable '{}' in function '{}'{} (checked: {}){}", e->name, e->function_name,
                   at(e->position), e->checked_scopes, e->hint);
  } else if (auto* e = as<NamespaceNotFound>()) {
    // Read by a value of DATA (a call's argument): a built-in object does not run there.
    fmt::format_to(it, "Namespace '{}' not found{}", e->name, at(e->position));
    if (std::string builtin = builtin_object_outside_function_hint(e->name, {}); !builtin.empty()) {
      fmt::format_to(it, ": {}", builtin);
    }
  } else if (auto* e = as<ParameterEvalFailed>()) {
    // The failure itself first, then which argument it stopped: nested calls read inside out.
    // The place is the argument's own (a default's: its parameter's), not the call's.
    e->inner->fmt(out);
    // For a division by zero in the second argument of a call that is itself the first argument of
    // another, the text reads "Division by zero ... (in argument 2 ...) (in argument 1 ...)".
    fmt::format_to(it, " (in argument {}{})", e->index + 1, at(e->position));
  } else if (auto* e = as<BuiltinCallFailed>()) {
    // The message stands alone here; object and method are seen in the debug forms.
    fmt::format_to(it, "{}{}", e->message, at(e->position));
  } else if (auto* e = as<LambdaParamMismatch>()) {
    fmt::format_to(it, "A lambda taking {} argument{} was called with {}{}", e->expected,
                   e->expected == 1 ? "" : "s", e->got, at(e->position));
  } else if (auto* e = as<UndefinedFunction>()) {
    fmt::format_to(it, "Undefined function '{}'{}", e->name, at(e->position));
  } else if (auto* e = as<ParameterCountMismatch>()) {
    fmt::format_to(it, "Parameter count mismatch{}: expected {}, got {} (required: {})", at(e->position),
                   e->expected, e->got, e->required);
  } else if (auto* e = as<DivisionByZero>()) {
    fmt::format_to(it, "Division by zero{}", at(e->position));
  } else if (auto* e = as<InvalidOperation>()) {
    fmt::format_to(it, "Invalid operation{}: {}", at(e->position), e->message);
  } else if (auto* e = as<PropertyNotFound>()) {
    fmt::format_to(it, "The value read has no member '{}'{}", e->property, at(e->position));
  } else if (auto* e = as<IndexOutOfBounds>()) {
    fmt::format_to(it, "Index {} is outside the list of {} item{}{}", e->index, e->length,
                   e->length == 1 ? "" : "s", at(e->position));
    // length is unsigned, so length - 1 would wrap to a huge number for an empty list; that case
    // gets its own wording. A list of 3 items prints "indexes run 0 to 2".
    if (e->length == 0) {
      out += ": the list is empty";
    } else {
      fmt::format_to(it, ": indexes run 0 to {}", e->length - 1);
    }
    // Added after either ending above, so index -1 on an empty list gets both remarks.
    if (e->index < 0) out += " (a negative index does not count from the end: write list.length() - 1 for the last)";
  } else if (auto* e = as<FunctionNotInNamespace>()) {
    fmt::format_to(it, "Function '{}' not found in namespace '{}'{}", e->function, e->namespace_name,
                   at(e->position));
  } else if (auto* e = as<UnsupportedStatement>()) {
    fmt::format_to(it, "The statement '{}' cannot run{}", e->variant, at(e->position));
  } else if (auto* e = as<UnsupportedExpression>()) {
    fmt::format_to(it, "The expression '{}' cannot be computed{}", e->variant, at(e->position));
  } else if (auto* e = as<InvalidEnumAccess>()) {
    fmt::format_to(it, "Invalid enum access '{}'{}", e->location, at(e->position));
  } else if (auto* e = as<ConfigKeyNotFound>()) {
    fmt::format_to(it, "CONFIG has no key '{}'{}", e->key, at(e->position));
  } else {
    // The branches above have tried the other alternatives, so this is the one that remains. An
    // alternative added to Node without a branch would arrive here with m null and contribute no
    // message.
    const auto* m = as<ScopeMappingMismatch>();
    if (m != nullptr) {
      fmt::format_to(it, "The variable '{}' stands for '{}', which holds no value{}", m->variable, m->mapped_path,
                     at(m->position));
    }
  }
  if (!file().empty()) {
    fmt::format_to(it, " in {}", file());
    if (!node_->called_from.empty()) fmt::format_to(it, " (called from {})", node_->called_from);
  }
}

void InterpreterError::set_file(std::string file, std::string called_from) {
  if (node_->file.empty()) {
    node_->file = std::move(file);
    node_->called_from = std::move(called_from);
    return;
  }
  // A call further out, on the way back from the innermost: each call of the chain is named,
  // the innermost first, so that the line a user wrote the outermost call on shows too.
  if (called_from.empty()) return;
  node_->called_from += node_->called_from.empty() ? called_from : "; called from " + called_from;
}

std::string InterpreterError::to_string() const {
  std::string out;
  fmt(out);
  return out;
}

void InterpreterError::fmt_debug(std::string& out) const { describe(*this).render(out); }

std::string InterpreterError::to_debug_string() const {
  std::string out;
  fmt_debug(out);
  return out;
}

std::string InterpreterError::to_pretty_debug_string() const {
  std::string out;
  describe(*this).render_pretty(out, 0);
  return out;
}

InterpreterError parameter_eval_failed(std::size_t index, std::string param_name, InterpreterError inner,
                                       Position position) {
  // Errors cannot be copied, so inner is moved into an allocation of its own. The alternative
  // becomes an InterpreterError on return through the implicit constructor; that outer error
  // starts without a file, while inner keeps the one it had.
  return InterpreterError::ParameterEvalFailed{index, std::move(param_name),
                                                std::make_unique<InterpreterError>(std::move(inner)), position};
}

}  // namespace zelk
