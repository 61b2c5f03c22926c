// CONFIG extraction: cutting the CONFIG section out of a source's tokens, and reading its
// `key -> value` pairs into entries and operational settings.
//
// Extraction never fails: syntax problems become messages (also logged as Warnings), invalid
// values become warnings on standard error and keep their default, and a missing or empty
// CONFIG section yields the defaults. An unclosed `@CONFIG(` ends before the next section
// keyword and is reported as a parser error, so later sections are never swallowed.
//
/// Use: `auto [config, other] = split_config_tokens(std::move(tokens));`
///      `ConfigExtractor ex(manager); ConfigExtraction c = ex.extract_from_tokens(config);`
/// Tokens view the buffers of their `TokenizeResult`, which must outlive them.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "Compiler/Core/Config/config_schema.h"
#include "Compiler/Core/Tokenizer/token.h"
#include "ErrorManager/error_manager.h"

namespace zelk {

struct SplitTokens {
  /// The CONFIG run: `@CONFIG`, '(', the entries and the closing ')' (no ')' when unclosed).
  std::vector<Token> config;
  /// Every other token, in source order.
  std::vector<Token> other;
};

/// Cuts the first CONFIG section out of `tokens`. The run ends at the ')' that closes its
/// '(', or before the next section keyword or EndOfFile when it is left open.
SplitTokens split_config_tokens(std::vector<Token> tokens);

/// The context of one extraction. Not shared between threads.
class ConfigExtractor {
 public:
  explicit ConfigExtractor(SharedErrorManager manager) : error_manager(std::move(manager)) {}

  /// Reads the CONFIG run, validates it, builds the entries (source order of first
  /// appearance, then the defaults not given) and runs `configure_error_manager`.
  ConfigExtraction extract_from_tokens(std::span<const Token> config_tokens);

  /// Where the settings, the syntax warnings and an unclosed-section report go.
  SharedErrorManager error_manager;
  /// The imported file the CONFIG section belongs to, named with the line and column in the
  /// warnings about its keys; empty for the source being loaded.
  std::string imported_file;
  /// The settings of the keys the CONFIG section does not write (an imported file's are its
  /// importer's); the defaults when null.
  const ErrorManagerSettings* unwritten = nullptr;
  /// Set by the configure step: debug mode is not Off / is Verbose.
  bool debug = false;
  bool verbose = false;
};

}  // namespace zelk
