// The DLM section parser: `DCompressor.gzip, DEncryptor.aes256, DAuditor.enhanced` into a
// list of modules. It only reads names; whether a subtype suits its module type is decided
// by the DLM analysis. Names it does not know become ParseError kinds and stay in the list.
//
/// Borrows the section's tokens and the settings; one parser per section and thread.
#pragma once

#include <optional>
#include <span>

#include "Compiler/AST/qel_script.h"
#include "Compiler/Core/SectionParsers/section_parser_framework.h"

namespace zelk {

class DLMSectionParser : private SectionParserBase {
 public:
  using SectionParserBase::first_error;
  using SectionParserBase::had_error;
  /// Reports to the process-wide ErrorManager.
  DLMSectionParser(std::span<const Token> tokens, const ErrorManagerSettings& settings);
  DLMSectionParser(std::span<const Token> tokens, const ErrorManagerSettings& settings,
                   SharedErrorManager error_manager);

  /// The modules in source order; nothing when the parse gave up (Halt mode).
  std::optional<DLMSection> parse();

 private:
  bool parse_module(std::vector<DLMModule>& modules);
};

}  // namespace zelk
