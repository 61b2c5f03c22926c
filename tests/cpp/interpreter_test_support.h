// Shared by the interpreter tests and the interpreter benchmark: QUICKFUNCS source text in,
// an interpreter over its functions out, and one canonical text for an evaluation's outcome.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Compiler/Core/SectionParsers/quickfuncs_section_parser.h"
#include "Compiler/Core/Tokenizer/lexer.h"
#include "Compiler/Core/ValueResolution/function_interpreter.h"

namespace zelk::testing_support {

/// The functions of `@QUICKFUNCS(<source>)`, or nullopt with the parser's reports in `errors`.
inline std::optional<std::vector<QuickFunctionDecl>> parse_functions(const std::string& source, std::string* errors = nullptr) {
  auto em = ErrorManager::new_shared();
  em->set_log_sink([](std::string_view) {});
  ErrorManagerSettings settings;
  settings.error_handling = ErrorHandlingMode::Halt;
  em->configure(settings);
  Lexer lexer(std::make_shared<const std::string>("@QUICKFUNCS(" + source + ")"), settings, em);
  TokenizeResult lexed = std::move(lexer).tokenize();
  std::vector<Token> tokens;
  for (std::size_t i = 1; i < lexed.tokens.size(); ++i) {
    if (lexed.tokens[i].kind() != TokenKind::Comment) tokens.push_back(lexed.tokens[i]);
  }
  auto section = QuickFuncsSectionParser(tokens, settings, em).parse();
  if (!section || !em->parser_errors().empty() || !em->lexer_errors().empty()) {
    if (errors) {
      for (const auto& e : em->lexer_errors()) *errors += e.message + "; ";
      for (const auto& e : em->parser_errors()) *errors += e.message + "; ";
    }
    return std::nullopt;
  }
  return std::move(section->entries);
}

/// "Tag: display text" of a value, or "error: <text form>".
inline std::string describe(const EvalResult<QelValue>& result) {
  if (!result) return "error: " + result.error().to_string();
  std::string text;
  result->fmt(text);
  return fmt::format("{}: {}", result->qel_type, text);
}

/// An interpreter over the functions of a source, with its own quiet diagnostics manager.
struct Script {
  SymbolTable symbols;
  std::shared_ptr<SharedValues> shared = std::make_shared<SharedValues>();
  SharedErrorManager manager = ErrorManager::new_shared();
  std::unique_ptr<FunctionInterpreter> interpreter;
  ScopeContext scope;
  std::string parse_errors;

  explicit Script(const std::string& source, FunctionInterpreter::Options options = {}) {
    manager->set_log_sink([](std::string_view) {});
    auto functions = parse_functions(source, &parse_errors);
    interpreter = std::make_unique<FunctionInterpreter>(functions ? std::move(*functions) : std::vector<QuickFunctionDecl>{},
                                                        &symbols, shared, manager, options);
  }

  /// Calls `name` with argument values.
  EvalResult<QelValue> call(std::string_view name, QelList arguments = {}) {
    const QuickFunctionDecl* declaration = interpreter->find_function(name);
    if (!declaration) return Err(InterpreterError{InterpreterError::UndefinedFunction{std::string(name), {}}});
    ExecutionContext context{std::string(name)};
    return interpreter->call_quick_function_with_values(*declaration, std::move(arguments), context, scope, nullptr);
  }
};

}  // namespace zelk::testing_support
