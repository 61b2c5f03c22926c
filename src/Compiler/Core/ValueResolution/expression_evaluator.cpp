// Expressions: the dispatch over expression kinds, and the kinds evaluated here (member,
// index and CONFIG access, static and imported calls, dotted names, conditionals).
#include <fmt/format.h>

#include "Builtins/Resolver/argument_checks.h"
#include "Builtins/Static/enum_object.h"
#include "Builtins/Static/static_object_registry.h"
#include "Common/numeric_cast.h"
#include "Common/utf8.h"
#include "Compiler/Core/ValueResolution/function_interpreter.h"
#include "Compiler/Core/ValueResolution/identifier_resolution.h"
#include "Compiler/Core/ValueResolution/operators.h"

namespace zelk {
namespace {

using Error = InterpreterError;

// The kind's name is copied into the error, so the result does not depend on the text the caller
// passed in.
EvalResult<QelValue> unsupported(std::string_view kind, Position position) {
  return Err(Error{Error::UnsupportedExpression{std::string(kind), position}});
}

EvalResult<QelValue> invalid(Position position, std::string message) {
  return Err(Error{Error::InvalidOperation{std::move(message), position}});
}

// "`Math` has no member `PI` — did you mean `Math.pi()`?"
EvalResult<QelValue> static_member_error(std::string_view object, std::string_view member, Position position) {
  // The two names and the hint are joined into one InvalidOperation message; both spellings of a
  // member read, the dotted name and the property link, end here and so read the same to the user.
  return invalid(position,
                 fmt::format("`{}` has no member `{}` — {}", object, member, static_member_hint(object, member)));
}

// An index as a 32-bit signed integer: the same reading as the value's `to_i32`.
std::int32_t index_reading(const QelValue& index) { return index.to_i32(); }

// The byte range of the character at `index` in UTF-8 `text`, or nullopt when the text has
// no such character. Invalid bytes count as one character each.
std::optional<std::pair<std::size_t, std::size_t>> character_at(std::string_view text, std::size_t index) {
  // Characters have varying widths, so the walk starts at byte 0 each time and costs time in
  // proportion to the index. In "aéb" the bytes are a at 0, é at 1 and 2, b at 3: index 1 gives
  // (1, 2), index 2 gives (3, 1), and index 3 runs off the end and gives nullopt.
  std::size_t pos = 0;
  std::size_t count = 0;
  while (pos < text.size()) {
    char32_t cp = 0;
    std::size_t len = decode_utf8(text, pos, cp);
    // A length of 0 would leave `pos` where it is and the loop would never end; one byte is
    // stepped over instead.
    if (len == 0) len = 1;
    if (count == index) return std::make_pair(pos, len);
    pos += len;
    ++count;
  }
  return std::nullopt;
}

// The number of characters of UTF-8 `text`, counted as `character_at` counts them.
std::size_t character_count(std::string_view text) {
  // Must step exactly as `character_at` does: `evaluate_index` builds the "indexes run 0 to N"
  // text from this count, and a different step would name indexes that the lookup refuses.
  std::size_t pos = 0;
  std::size_t count = 0;
  while (pos < text.size()) {
    char32_t cp = 0;
    const std::size_t len = decode_utf8(text, pos, cp);
    pos += len == 0 ? 1 : len;
    ++count;
  }
  return count;
}

}  // namespace

// Dispatches on the position of the alternative inside the node's variant, so the case numbers and
// `kValueNode` must follow the order in which Expression declares its kinds. Inserting or moving a
// kind there means renumbering here, since each case dereferences `as<...>()` without a null
// check.
EvalResult<QelValue> FunctionInterpreter::evaluate(const Expression& expression, Frame frame) {
  // Every node evaluated is a step (a literal counts its own in `evaluate_value`): work
  // written as one long expression, or as operators on literals, counts as any other.
  constexpr std::size_t kValueNode = 20;
  // The step is taken before the dispatch, so a node refused by the budget does no work and
  // evaluates none of its operands.
  if (expression.node.index() != kValueNode && !take_step()) {
    return Err(budget_exhausted(frame.context.function_name(), expression.position()));
  }
  switch (expression.node.index()) {
    case 0: {
      const auto& e = *expression.as<Expression::Identifier>();
      return resolve_identifier(e.name, e.position, frame);
    }
    case 1: return evaluate_qualified(*expression.as<Expression::QualifiedIdentifier>(), frame);
    case 2: return unsupported("FunctionCall", expression.position());
    case 3: {
      const auto& e = *expression.as<Expression::QuickFuncCall>();
      // `call_function` tries a variable holding a lambda before any declared function, so `f(x)`
      // may end in either.
      return call_function(e.name, e.arguments, e.position, frame);
    }
    case 4: return unsupported("QelFunctionCall", expression.position());
    case 5: {
      const auto& e = *expression.as<Expression::StaticMethodCall>();
      return evaluate_static_call(e.object_name, e.method_name, e.arguments, e.position, frame);
    }
    // A kind sent to `evaluate_chain` must be one `chain_operand` can open. Otherwise the chain's
    // foot would be this same expression, and the two methods would call each other without end.
    case 6: return evaluate_chain(expression, frame);
    case 7: return unsupported("BuiltinFunction", expression.position());
    case 8: return unsupported("StaticFunction", expression.position());
    case 9: return evaluate_imported_call(*expression.as<Expression::ImportedFunctionCall>(), frame);
    case 10:
    case 11:
    case 12:
    case 13: return evaluate_chain(expression, frame);
    case 14: {
      const auto& e = *expression.as<Expression::UnaryOp>();
      return evaluate_unary(e.operator_, *e.operand, e.position, frame);
    }
    case 15: {
      const auto& e = *expression.as<Expression::ConfigAccess>();
      // A missing symbol table and a missing key end in the same ConfigKeyNotFound error; an entry
      // that exists comes back as a string value.
      if (symbols_) {
        auto it = symbols_->config_entries.find(e.key);
        if (it != symbols_->config_entries.end()) return QelValue::make_string(it->second);
      }
      return Err(Error{Error::ConfigKeyNotFound{e.key, e.position}});
    }
    case 16: {
      const auto& e = *expression.as<Expression::EnumAccess>();
      return evaluate_enum_access(e.namespace_name, e.enum_name, e.value, e.position, frame.ns);
    }
    case 17: return unsupported("ObjectAccess", expression.position());
    case 18:
    case 19: return evaluate_chain(expression, frame);
    case kValueNode: return evaluate_value(expression.as<Expression::Value>()->value, frame);
    // Parentheses are a node of their own: `(a)` takes one step for the pair and another for the
    // name inside.
    case 21: return evaluate(*expression.as<Expression::Parenthesized>()->expression, frame);
    case 22: {
      const auto& e = *expression.as<Expression::Conditional>();
      // Only the chosen side is evaluated, so an error or a costly call in the other one has no
      // effect. A condition that fails is returned as the result of the whole expression.
      auto condition = evaluate(*e.condition, frame);
      if (!condition) return condition;
      return evaluate(value_is_truthy(*condition) ? *e.true_value : *e.false_value, frame);
    }
    // Catches whatever index has no case above, so a kind added at the end of the variant would be
    // reported as a TypeCast until it gets its own case.
    default: return unsupported("TypeCast", expression.position());
  }
}

// Resolves a dotted name by its shape. Without an argument list it is a read (`a.b.c`). With one,
// a single part is a call by name, two parts are a static call or a method on a variable, and
// three or more read the receiver first and then call the last part on it.
EvalResult<QelValue> FunctionInterpreter::evaluate_qualified(const Expression::QualifiedIdentifier& e, Frame frame) {
  const auto& parts = e.parts;
  if (parts.empty()) return QelValue::make_null();
  if (!e.arguments) {
    // `Math.PI`: a built-in object has methods, no members to read.
    if (parts.size() > 1 && is_static_object(parts[0]) && frame.context.find(parts[0]) == nullptr) {
      // Reached only when no variable has the built-in object's name, so a variable called `Math`
      // can still be read member by member. The error names the first member alone: `Math.PI.x`
      // complains about `PI`.
      return static_member_error(parts[0], parts[1], e.position);
    }
    // A dotted read: a.b.c.
    auto current = resolve_identifier(parts[0], e.position, frame);
    if (!current) return current;
    QelValue value = std::move(current).value();
    for (std::size_t i = 1; i < parts.size(); ++i) {
      // The tag and the payload must both say object; anything else leaves the pointer null and
      // ends the read with an error naming the part that could not be reached.
      const ObjectMap* object = value.qel_type == QelType::Object ? value.value.as_object() : nullptr;
      if (!object) return invalid(e.position, fmt::format("Cannot access property '{}' on {}", parts[i], value.qel_type));
      const QelValue* property = object->find(parts[i]);
      if (!property) return Err(Error{Error::PropertyNotFound{parts[i], e.position}});
      // `property` points into the map that `value` owns. The copy is finished in `next` before
      // `value` is replaced, because the assignment may release that map.
      QelValue next = property->clone();
      value = std::move(next);
    }
    return value;
  }
  // An empty list still means a call: `a.b()` arrives here, while `a.b` has no list at all and was
  // handled above.
  const std::vector<Expression>& arguments = *e.arguments;
  if (parts.size() == 1) return call_function(parts[0], arguments, e.position, frame);
  if (parts.size() == 2) {
    if (is_static_object(parts[0])) return evaluate_static_call(parts[0], parts[1], arguments, e.position, frame);
    // The receiver is read as a name node of its own would be, its step taken, without
    // building one for every call.
    if (!take_step()) return Err(budget_exhausted(frame.context.function_name(), e.position));
    auto receiver = resolve_identifier(parts[0], e.position, frame);
    if (!receiver) return receiver;
    // Decides between calling a lambda value, calling a lambda stored under that name in an
    // object, and running a built-in method.
    return call_method_on(*receiver, parts[1], arguments, e.position, frame);
  }
  // a.b.m(args): read the receiver through the middle parts, then call its method.
  auto current = resolve_identifier(parts[0], e.position, frame);
  if (!current) return current;
  QelValue receiver = std::move(current).value();
  // Stops one short of the end because the last part is the method. For `a.b.c.m(x)` there are
  // four parts: i takes 1 and 2 and reads `b` and `c`, leaving `m` for the call.
  for (std::size_t i = 1; i + 1 < parts.size(); ++i) {
    const ObjectMap* object = receiver.qel_type == QelType::Object ? receiver.value.as_object() : nullptr;
    if (!object) return invalid(e.position, fmt::format("Cannot access '{}' on {}", parts[i], receiver.qel_type));
    const QelValue* property = object->find(parts[i]);
    if (!property) return Err(Error{Error::PropertyNotFound{parts[i], e.position}});
    QelValue next = property->clone();
    receiver = std::move(next);
  }
  const std::string& method = parts.back();
  if (LambdaHandle lambda = lambda_for_reference(receiver)) {
    if (debug_) {
      debug_log(fmt::format("[QualifiedIdentifier chain] Lambda ref '{}' invoked via {}()", *receiver.value.as_string(),
                            method));
    }
    return invoke_lambda_handle(lambda, arguments, e.position, frame);
  }
  return call_builtin_method(receiver, method, arguments, e.position, frame);
}

// Inside an imported file only that file's own imports count; there is no fallback to the loaded
// source's aliases. A null `current` stands for the loaded source, and null comes back when the
// alias is unknown or there is no symbol table.
const NamespaceInfo* FunctionInterpreter::find_import(std::string_view alias, const NamespaceInfo* current) const {
  if (current) return current->own_import(alias);
  return symbols_ ? symbols_->find_namespace(alias) : nullptr;
}

// Evaluates the arguments from left to right, refuses functions where values are needed, charges
// the work budget, and only then runs the built-in. The null receiver handed to the helpers is
// what tells them the call is static, and selects the static rows of their tables.
EvalResult<QelValue> FunctionInterpreter::evaluate_static_call(std::string_view object, std::string_view method,
                                                               std::span<const Expression> arguments,
                                                               Position position, Frame frame) {
  if (trace_) debug_log(fmt::format("[StaticMethodCall] {}.{} with {} args", object, method, arguments.size()));
  std::vector<QelValue> values;
  values.reserve(arguments.size());
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    auto value = evaluate(arguments[i], frame);
    // The argument's own error is passed on unchanged, unlike `bind_call_arguments`, which wraps
    // it with the argument's number.
    if (!value) return value;
    if (trace_) {
      std::string text;
      value->fmt(text);
      debug_log(fmt::format("[StaticMethodCall] Arg[{}]: {} = {}", i, qel_type_lower_name(value->qel_type), text));
    }
    // Moved only after the trace above has read it.
    values.push_back(std::move(value).value());
  }
  // An enum named by text inside an imported file's function is that file's enum first.
  std::optional<EnumObject::FileEnums> file_enums;
  // Set after the arguments are evaluated, so calls nested in them do not run under it, and kept
  // in a function-level optional so that it lasts through the registry call below.
  if (frame.ns && object == "Enum") file_enums.emplace(frame.ns->enums);
  if (auto refused = function_argument(object, method, nullptr, values, arguments, position)) {
    return Err(std::move(*refused));
  }
  // Charged before the call, so work beyond the budget is never started. A list of 500 items given
  // to a method outside the cheap tables costs 500 values here, while `Array.of(a, b, c)` costs 3.
  if (!charge_builtin_reads(object, method, nullptr, values)) {
    return Err(budget_exhausted(fmt::format("{}.{}", object, method), position));
  }
  // The arguments go along a second time because `finish_builtin` uses them to explain a refusal;
  // it also charges the result.
  return finish_builtin(StaticObjectRegistry::call_method(object, method, values), object, method, position, nullptr,
                        values);
}

EvalResult<QelValue> FunctionInterpreter::evaluate_imported_call(const Expression::ImportedFunctionCall& e,
                                                                 Frame frame) {
  if (debug_) debug_log(fmt::format("[ImportedCall] {}.{}", e.namespace_name, e.function_name));
  // Arguments first: a failing argument is reported even when the namespace is missing.
  auto values = bind_arguments_as_literals(e.arguments, frame);
  if (!values) return Err(std::move(values).error());
  return call_imported(e.namespace_name, e.function_name, std::move(values).value(), e.position, frame);
}

// Shared by call expressions and by `call_function`, which sends `alias.name` here when it finds
// it as a plain name. The values arrive already evaluated, and are moved into the callee.
EvalResult<QelValue> FunctionInterpreter::call_imported(std::string_view alias, std::string_view function,
                                                        std::vector<QelValue> values, Position position,
                                                        Frame frame) {
  const NamespaceInfo* ns = find_import(alias, frame.ns);
  if (!ns) return Err(Error{Error::NamespaceNotFound{std::string(alias), position}});
  auto it = ns->functions.find(std::string(function));
  if (it == ns->functions.end()) {
    return Err(Error{Error::FunctionNotInNamespace{std::string(alias), std::string(function), position}});
  }
  // The fresh context has no parent, so the function sees its parameters and none of the caller's
  // variables. The dotted name is the one budget errors raised by `evaluate` inside the body will
  // show.
  ExecutionContext callee(fmt::format("{}.{}", alias, function));
  // Passing `ns` makes the body run as part of its own file: its calls and import aliases are then
  // looked up there, not in the caller's file.
  auto result = call_quick_function_with_values(it->second, std::move(values), callee, frame.scope, ns);
  if (!result) {
    InterpreterError error = std::move(result).error();
    name_file(error, ns, frame.ns, position);
    return Err(std::move(error));
  }
  return result;
}

// Adds to an error the file it arose in and the place it was called from. A null namespace on
// either side stands for the loaded source.
void FunctionInterpreter::name_file(InterpreterError& error, const NamespaceInfo* callee, const NamespaceInfo* caller,
                                    Position position) const {
  if (callee == caller) return;
  // A source without a path is named as a failure's detail names it.
  const std::string source = error_manager_->settings().source_path.value_or(std::string());
  const std::string key = callee != nullptr ? callee->path : source.empty() ? std::string("the source") : source;
  // Compares paths as well as pointers, since two namespace records may describe one file; naming
  // it would then tell the user nothing. A callee without a path is left unnamed.
  if (key.empty() || (caller != nullptr && caller->path == key)) return;
  // An imported file is named as its @IMPORTS wrote it, which is how the user knows it.
  const auto shown = [](const NamespaceInfo& ns) { return ns.written_path.empty() ? ns.path : ns.written_path; };
  const std::string file = callee != nullptr ? shown(*callee) : key;
  std::string from = caller != nullptr ? shown(*caller) : source;
  if (position.line > 0) {
    if (!from.empty()) from += ", ";
    from += fmt::format("line {}, column {}", position.line, position.column);
  }
  error.set_file(file, std::move(from));
}

// Flattens left-nested operators, member reads, indexes and method calls into a loop, so a long
// run does not use a native stack frame per link. The walk goes from the outermost link to the
// foot, and evaluation goes back out: for `a + 1 - 2` the links are minus, then plus, the foot is
// `a`, and plus is applied first.
EvalResult<QelValue> FunctionInterpreter::evaluate_chain(const Expression& expression, Frame frame) {
  // Most chains are a link or two (`a + 1`, `o.x[0]`): their links stay on the stack, and
  // only a longer run takes a list from the heap.
  constexpr std::size_t kInlineLinks = 8;
  const Expression* inline_links[kInlineLinks];
  std::vector<const Expression*> more;
  std::size_t count = 0;
  const Expression* foot = &expression;
  while (const Expression* next = chain_operand(*foot)) {
    if (count < kInlineLinks) {
      inline_links[count] = foot;
    } else {
      // The ninth link moves the first eight over before it is added, so `more` holds the whole
      // run in order, not only the overflow.
      if (more.empty()) more.assign(inline_links, inline_links + kInlineLinks);
      more.push_back(foot);
    }
    ++count;
    foot = next;
  }
  // Taken once the walk is over, because adding to `more` may move its storage.
  const Expression* const* links = count <= kInlineLinks ? inline_links : more.data();
  // `Math.PI` as a member read: a built-in object has methods, no members to read.
  if (count > 0) {
    // The last link collected is the one applied to the foot first, which is where a member read
    // on a bare name would be.
    const auto* object = foot->as<Expression::Identifier>();
    const auto* member = links[count - 1]->as<Expression::PropertyAccess>();
    if (object != nullptr && member != nullptr && is_static_object(object->name) &&
        frame.context.find(object->name) == nullptr) {
      return static_member_error(object->name, member->property, member->position);
    }
  }
  auto value = evaluate(*foot, frame);
  // An operator link: the value so far is its left side.
  using Fi = FunctionInterpreter;
  // The right side is handed over as an expression, not a value, so each operator's evaluator
  // decides when to evaluate it.
  auto operation = [&](const auto& e, auto evaluate_op) {
    return (this->*evaluate_op)(*value, e.operator_, *e.right, e.position, frame);
  };
  // Success is tested before each link, so after a failure no later link runs and its arguments
  // are never evaluated. With two links the body sees k as 1, then 0; a lone foot skips the loop.
  for (std::size_t k = count; value && k-- > 0;) {
    const Expression& link = *links[k];
    switch (link.node.index()) {
      case 6: {
        const auto& e = *link.as<Expression::InstanceMethodCall>();
        // The receiver is borrowed from `value`, which is overwritten only after the call has
        // returned.
        value = call_method_on(*value, e.method_name, e.arguments, e.position, frame);
        break;
      }
      case 10: value = operation(*link.as<Expression::ArithmeticOp>(), &Fi::evaluate_arithmetic); break;
      case 11: value = operation(*link.as<Expression::BitwiseOp>(), &Fi::evaluate_bitwise); break;
      case 12: value = operation(*link.as<Expression::ComparisonOp>(), &Fi::evaluate_comparison); break;
      case 13: value = operation(*link.as<Expression::LogicalOp>(), &Fi::evaluate_logical); break;
      case 18: value = evaluate_property(*link.as<Expression::PropertyAccess>(), *value); break;
      // Stands for IndexAccess alone. A new kind that `chain_operand` learns to open needs its own
      // case, or this line would dereference a null pointer.
      default: value = evaluate_index(*link.as<Expression::IndexAccess>(), *value, frame); break;
    }
  }
  return value;
}

// Returns a copy because `evaluate_chain` stores the result over the very object it was read from.
// A property that is absent is an error; one that is present is returned whatever it holds.
EvalResult<QelValue> FunctionInterpreter::evaluate_property(const Expression::PropertyAccess& e,
                                                            const QelValue& object) {
  const ObjectMap* map = object.qel_type == QelType::Object ? object.value.as_object() : nullptr;
  if (!map) {
    return invalid(e.position, fmt::format("Cannot access property '{}' on non-object type {}", e.property,
                                           qel_type_lower_name(object.qel_type)));
  }
  const QelValue* property = map->find(e.property);
  if (!property) return Err(Error{Error::PropertyNotFound{e.property, e.position}});
  return property->clone();
}

EvalResult<QelValue> FunctionInterpreter::evaluate_index(const Expression::IndexAccess& e, const QelValue& object,
                                                         Frame frame) {
  // The index comes first, so its own failure is reported even when the value cannot be indexed at
  // all.
  auto index_value = evaluate(*e.index, frame);
  if (!index_value) return index_value;
  // A position is a whole number, as `get` takes it: a fraction is refused, never truncated.
  // (An object's key is the index's text, whatever it is.)
  if (object.qel_type != QelType::Object) {
    if (auto fault = whole_number_fault(*index_value, /*wide=*/false)) {
      return invalid(e.position, fmt::format("An index takes {}; write a whole number, or round the value first "
                                             "(Math.round, Math.floor)",
                                             *fault));
    }
  }
  // Read for objects too, though their branch ignores it and uses the index's text.
  const std::int32_t index = index_reading(*index_value);
  switch (object.qel_type) {
    case QelType::Array:
    case QelType::Tuple: {
      const auto items = object.value.as_list();
      const std::size_t length = items ? items->size() : 0;
      // There is no counting from the end: with 3 items, 0 to 2 are accepted, and both 3 and -1
      // are out of bounds. A missing list has length 0, so it refuses every index.
      if (index < 0 || static_cast<std::size_t>(index) >= length) {
        return Err(Error{Error::IndexOutOfBounds{index, length, e.position}});
      }
      return (*items)[static_cast<std::size_t>(index)].clone();
    }
    case QelType::Object: {
      const ObjectMap* map = object.value.as_object();
      std::string key = index_value->to_display_string();
      const QelValue* property = map ? map->find(key) : nullptr;
      // An object without a map is treated as one lacking the key. The key is moved into the
      // error, as nothing reads it afterwards.
      if (!property) return Err(Error{Error::PropertyNotFound{std::move(key), e.position}});
      return property->clone();
    }
    case QelType::String: {
      // By characters: a multi-byte character is never split.
      const auto text = object.value.as_text();
      // The view borrows from `text`, which must stay in scope until the character is copied out
      // below.
      std::string_view view = text ? std::string_view(*text) : std::string_view();
      // A negative index is turned away before the cast, which would make it a huge position and
      // walk the whole text for nothing.
      auto range = index >= 0 ? character_at(view, static_cast<std::size_t>(index)) : std::nullopt;
      if (!range) {
        // Counted only on failure, since it walks the text again. For "aé" and index 2 the message
        // says 2 characters and indexes 0 to 1. An empty text gets no range, as 0 - 1 would wrap
        // around.
        const std::size_t characters = character_count(view);
        return invalid(e.position, fmt::format("Index {} is outside the text of {} character{}{}", index, characters,
                                               characters == 1 ? "" : "s",
                                               characters == 0 ? "" : fmt::format(": indexes run 0 to {}", characters - 1)));
      }
      return QelValue::make_string(std::string(view.substr(range->first, range->second)));
    }
    default:
      return invalid(e.position, fmt::format("Cannot index type {}", qel_type_lower_name(object.qel_type)));
  }
}

}  // namespace zelk
