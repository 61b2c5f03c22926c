// The QUICKFUNCS section parser: the tokens of one `@QUICKFUNCS(` section to a
// `QuickFuncsSection` of `QuickFunctionDecl`s.
//
// A declaration is '~', the name, an optional return type in angle brackets, an optional
// parameter list, an optional scope list after "=>" and a body in braces:
//   ~total<int>(a<int>, b<int> = 1) => global { return a + b }
// Bodies hold statements (return, if/elif/else, chk switches, let/const, log:, assignments)
// over expressions (operators by precedence, calls, member and index chains, lambdas,
// literals, interpolated strings).
//
// Not here: what the functions mean (names, types, calls: QUICKFUNCS analysis) and running
// them (the interpreter). The parser only checks form.
//
/// Errors are reported to the ErrorManager, never thrown. In Halt mode the first report ends
/// the parse with no section. Otherwise a faulty construct is replaced by a placeholder (a null
/// value, an empty list) or skipped and parsing goes on; a function nested deeper than the
/// nesting limit is reported once and dropped, and parsing resumes at the next '~'.
///
/// Ownership and threads: the parser borrows the token list, which must outlive it. One parser
/// per section, used on one thread; several parsers may share one ErrorManager.
#pragma once

#include <optional>
#include <span>

#include "Compiler/AST/qel_script.h"
#include "Compiler/Core/Tokenizer/token.h"
#include "ErrorManager/error_manager.h"
#include "ErrorManager/error_settings.h"

namespace zelk {

class QuickFuncsSectionParser {
 public:
  /// `tokens` is the section's own list: '(' first, then the body, ')' and an EndOfFile token.
  /// Reports to ERROR_MANAGER().
  QuickFuncsSectionParser(std::span<const Token> tokens, const ErrorManagerSettings& settings);
  QuickFuncsSectionParser(std::span<const Token> tokens, const ErrorManagerSettings& settings,
                          SharedErrorManager error_manager);

  /// The declarations in source order with the position of the section's first token, or
  /// nullopt in Halt mode once an error was reported.
  std::optional<QuickFuncsSection> parse();

 private:
  std::span<const Token> tokens_;
  ErrorHandlingMode mode_;
  DebugMode debug_mode_;
  SharedErrorManager error_manager_;
};

}  // namespace zelk
