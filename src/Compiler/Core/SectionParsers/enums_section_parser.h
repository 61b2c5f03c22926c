// The ENUMS section parser: `Color { Red, Green = 5, Blue }` declarations, one after
// another without separators, into a list of enum declarations. Implicit values, duplicate
// names and value clashes are left to the ENUMS analysis.
//
/// Borrows the section's tokens and the settings; one parser per section and thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Compiler/AST/qel_script.h"
#include "Compiler/Core/SectionParsers/section_parser_framework.h"

namespace zelk {

class EnumsSectionParser : private SectionParserBase {
 public:
  /// Reports to the process-wide ErrorManager.
  EnumsSectionParser(std::span<const Token> tokens, const ErrorManagerSettings& settings);
  EnumsSectionParser(std::span<const Token> tokens, const ErrorManagerSettings& settings,
                     SharedErrorManager error_manager);

  /// The declarations in source order; nothing when the parse gave up (Halt mode).
  std::optional<EnumsSection> parse();

 private:
  bool parse_declaration(std::vector<EnumDeclaration>& declarations);
  /// An Identifier, or a Keyword not reserved for ENUMS; consumed. Otherwise reported.
  std::optional<std::string> read_name(std::string_view wrong_token, std::string_view reserved);
  bool body_recovery();
};

}  // namespace zelk
