// The SECURITY section parser: blocks `encryption -> { mode = "password", kdf_memory = 65536 }`
// into a list of security entries. Block names, field names and values are not checked
// against their meaning here (the SECURITY analysis does that), and missing settings are
// filled in by `SecurityUtilities::ensure_security_section`.
//
/// Borrows the section's tokens and the settings; one parser per section and thread.
#pragma once

#include <optional>
#include <span>

#include "Compiler/AST/qel_script.h"
#include "Compiler/Core/SectionParsers/section_parser_framework.h"

namespace zelk {

class SecuritySectionParser : private SectionParserBase {
 public:
  using SectionParserBase::first_error;
  using SectionParserBase::had_error;
  /// Reports to the process-wide ErrorManager.
  SecuritySectionParser(std::span<const Token> tokens, const ErrorManagerSettings& settings);
  SecuritySectionParser(std::span<const Token> tokens, const ErrorManagerSettings& settings,
                        SharedErrorManager error_manager);

  /// The blocks in source order; nothing when the parse gave up (Halt mode).
  std::optional<SecuritySection> parse();

 private:
  bool parse_block(std::vector<SecurityEntry>& entries);
  /// Reads the fields up to (not including) the block's '}'. False: give up.
  bool parse_fields(SecurityEntry& entry);
  bool block_recovery();
  bool field_recovery();
};

}  // namespace zelk
