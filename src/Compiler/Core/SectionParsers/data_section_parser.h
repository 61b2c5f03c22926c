// The DATA section parser: the tokens of one `@DATA(` section to a `DataSection`.
//
// A DATA section holds flat properties (`port = 8080`, `server = { ... }`), then grouped data:
// table properties (`db.main: user = "a", timeout = 30`) and group arrays
// (`servers.list:: "a", "b"`). Values are literals, typed constructors, array and object
// literals, enum values and QuickFunction calls; nothing is evaluated here.
//
// Not here: cutting a source into sections (the general parser), checking what the values mean
// (DATA analysis), evaluating calls (value resolution).
//
/// Errors are reported to the ErrorManager, never thrown. After each report the parser asks the
/// manager's `should_halt`; when it holds the section is given up. Otherwise a faulty construct
/// is replaced (a null value, an empty object) or skipped, and parsing goes on; in Recover mode
/// a failed entry is followed by a bounded skip to the next likely entry start.
///
/// Ownership and threads: the parser borrows the token list, which must outlive it. One parser
/// per section, used on one thread; several parsers may share one ErrorManager.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "Compiler/AST/qel_script.h"
#include "Compiler/Core/Tokenizer/token.h"
#include "ErrorManager/error_manager.h"
#include "ErrorManager/error_settings.h"

namespace zelk {

class DataSectionParser {
 public:
  /// `tokens` is the section's own list: '(' first, then the body, ')' and an EndOfFile token.
  /// Reports to ERROR_MANAGER().
  DataSectionParser(std::span<const Token> tokens, const ErrorManagerSettings& settings);
  DataSectionParser(std::span<const Token> tokens, const ErrorManagerSettings& settings,
                    SharedErrorManager error_manager);

  /// The section, or nullopt when it halts in Halt mode (the parser's own mode and the
  /// manager's decision both Halt). When the manager halts but the parser's mode is Continue or
  /// Recover, the result is an empty section. A section is never returned in Halt mode once an
  /// error was reported during the parse.
  std::optional<DataSection> parse();

  /// The input ends before the section's ')': a ')' ending the list closes a bracket of the
  /// body (`v = rd()` before a comment left open), not the section.
  void ends_unclosed() { ends_unclosed_ = true; }

  /// After `parse`, outside Halt: the report of a fault whose damage has no bound the parser
  /// can find (an object literal no '}' closes, which every later line would fit into), with
  /// its line and column. The section parsed is not to be used then: the load fails.
  const std::optional<std::string>& unbounded_damage() const { return unbounded_damage_; }

 private:
  std::span<const Token> tokens_;
  ErrorHandlingMode mode_;
  DebugMode debug_mode_;
  SharedErrorManager error_manager_;
  std::optional<std::string> unbounded_damage_;
  bool ends_unclosed_ = false;
};

}  // namespace zelk
