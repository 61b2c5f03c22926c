// InterpreterError: why evaluating a QuickFunction call failed.
//
// Every evaluation operation of the interpreter returns a value or one of these; nothing is
// thrown. Each variant carries its own fields and the position it concerns last. `fmt` is
// the user-facing text where the variant has one; the others show their debug form, the
// variant name and its fields in braces.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "Common/result.h"
#include "ErrorManager/position.h"

namespace zelk {

class InterpreterError {
 public:
  struct RecursionLimitExceeded { std::string function_name; Position position; std::uint32_t depth = 0; std::uint32_t limit = 0; };
  struct UndefinedVariable {
    std::string name; std::string function_name; Position position; std::string checked_scopes;
    std::string hint;  // what the name may have meant, made where it failed to resolve (" — did you mean ...?")
  };
  struct UndefinedFunction { std::string name; Position position; };
  struct NamespaceNotFound { std::string name; Position position; };
  struct FunctionNotInNamespace { std::string namespace_name; std::string function; Position position; };
  struct ParameterCountMismatch { std::size_t expected = 0; std::size_t got = 0; std::size_t required = 0; Position position; };
  struct ParameterEvalFailed {
    std::size_t index = 0;
    std::string param_name;
    std::unique_ptr<InterpreterError> inner;  // never null
    Position position;
  };
  struct DivisionByZero { Position position; };
  struct PropertyNotFound { std::string property; Position position; };
  struct IndexOutOfBounds { std::int64_t index = 0; std::size_t length = 0; Position position; };
  struct InvalidOperation { std::string message; Position position; };
  struct UnsupportedStatement { std::string variant; Position position; };
  struct UnsupportedExpression { std::string variant; Position position; };
  struct BuiltinCallFailed { std::string object; std::string method; std::string message; Position position; };
  struct InvalidEnumAccess { std::string location; Position position; };
  struct LambdaParamMismatch { std::size_t expected = 0; std::size_t got = 0; Position position; };
  struct ConfigKeyNotFound { std::string key; Position position; };
  struct ScopeMappingMismatch { std::string variable; std::string mapped_path; Position position; };

  using Node = std::variant<RecursionLimitExceeded, UndefinedVariable, UndefinedFunction, NamespaceNotFound,
                            FunctionNotInNamespace, ParameterCountMismatch, ParameterEvalFailed, DivisionByZero,
                            PropertyNotFound, IndexOutOfBounds, InvalidOperation, UnsupportedStatement,
                            UnsupportedExpression, BuiltinCallFailed, InvalidEnumAccess, LambdaParamMismatch,
                            ConfigKeyNotFound, ScopeMappingMismatch>;
  /// Kept behind a pointer: errors are rare, and every evaluation result would otherwise be
  /// as large as the largest variant, which costs native stack at every level of a call.
  InterpreterError() : node_(std::make_unique<Held>(Held{InvalidOperation{}, {}, {}})) {}
  template <class T>
    requires(!std::is_same_v<std::decay_t<T>, InterpreterError> && std::is_constructible_v<Node, T &&>)
  InterpreterError(T&& alt)  // NOLINT: implicit by design
      : node_(std::make_unique<Held>(Held{Node(std::forward<T>(alt)), {}, {}})) {}
  InterpreterError(InterpreterError&&) noexcept = default;
  InterpreterError& operator=(InterpreterError&&) noexcept = default;
  InterpreterError(const InterpreterError&) = delete;
  InterpreterError& operator=(const InterpreterError&) = delete;

  const Node& node() const { return node_->node; }
  template <class T> bool is() const { return std::holds_alternative<T>(node_->node); }
  template <class T> const T* as() const { return std::get_if<T>(&node_->node); }

  /// The file whose text the error's position is in, when that is an imported file (a
  /// function of an import failed); empty for the loaded source's own functions.
  const std::string& file() const { return node_->file; }
  /// Names the imported `file` the position belongs to, and where the failed call into it was
  /// made ("app.zelk, line 3, column 9"). Once named, the file stays: a failure deep in a chain
  /// of imports keeps the file of the innermost one, where its position is, and each call
  /// further out adds its own place ("...; called from main.zelk, line 5, column 7").
  void set_file(std::string file, std::string called_from);

  /// The variant's name: "DivisionByZero", ...
  std::string_view variant_name() const;
  /// The user-facing text ("Division by zero at Line 1, Column 5"), or the debug form for
  /// the variants without one; then, when the position is in an imported file, " in {file}
  /// (called from {place})".
  void fmt(std::string& out) const;
  std::string to_string() const;
  /// `DivisionByZero { position: Position { line: 1, column: 5 } }`; texts quoted with
  /// escapes, a nested error in the same form.
  void fmt_debug(std::string& out) const;
  std::string to_debug_string() const;
  /// The debug form with one field per line, indented, each followed by a comma.
  std::string to_pretty_debug_string() const;

 private:
  struct Held {
    Node node;
    std::string file;
    std::string called_from;
  };
  std::unique_ptr<Held> node_;  // never null, except when moved from
};

/// A ParameterEvalFailed wrapping `inner`.
InterpreterError parameter_eval_failed(std::size_t index, std::string param_name, InterpreterError inner,
                                       Position position);

template <class T>
using EvalResult = Result<T, InterpreterError>;

}  // namespace zelk
