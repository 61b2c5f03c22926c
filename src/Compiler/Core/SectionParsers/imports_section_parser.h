// The IMPORTS section parser: `util from "lib/util.zelk"`, `net from_cloud "https://…/x.zelk"
// verify "sha256:…"` into a list of import declarations, with the alias and the form of the
// path checked. Loading, downloading and hash checks belong to imports resolution.
//
/// Borrows the section's tokens and the settings; one parser per section and thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <unordered_set>

#include "Compiler/AST/qel_script.h"
#include "Compiler/Core/SectionParsers/section_parser_framework.h"

namespace zelk {

class ImportsSectionParser : private SectionParserBase {
 public:
  /// Reports to the process-wide ErrorManager.
  ImportsSectionParser(std::span<const Token> tokens, const ErrorManagerSettings& settings);
  ImportsSectionParser(std::span<const Token> tokens, const ErrorManagerSettings& settings,
                       SharedErrorManager error_manager);

  /// The declarations in source order; nothing when the parse gave up (Halt mode).
  std::optional<ImportsSection> parse();

 private:
  bool parse_declaration(std::vector<ImportDeclaration>& declarations);
  /// The path checks; reports the first failing one. False when it reported.
  bool check_path(const ImportDeclaration& decl);
  /// How many tokens after the cursor the declaration under way still holds: up to the
  /// section's close, the end, or the next declaration (a name followed by `from` or
  /// `from_cloud`), without the one ',' that separates it from what follows.
  std::size_t tail_length() const;
  /// Reads the `tail` tokens after a declaration's path into `decl`'s pin: none, or exactly
  /// one `verify` clause with its hash string. Anything else is reported and gives false
  /// (the declaration is then left out, never imported unchecked) with the cursor past the
  /// tail.
  bool read_pin(ImportDeclaration& decl, std::size_t tail);

  /// The aliases of the declarations kept so far, so that the duplicate check does not scan
  /// every earlier declaration.
  std::unordered_set<std::string> aliases_;
};

}  // namespace zelk
