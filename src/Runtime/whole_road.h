// The whole road of a compile: the source's tokens parsed into one tree, and the stages from the
// semantic analysis to the end run on it. The literal and mixed roads end with the same stages
// (`finish_compile`) on the part they leave to them, so every road logs and fails as this one
// does.
//
/// Internal to the compile pipeline (compile_pipeline.h). The stages from the analysis on run
/// under the process-wide compile lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

#include "Common/result.h"
#include "Compiler/AST/qel_script.h"
#include "Compiler/Core/Config/config_schema.h"
#include "Compiler/Core/Tokenizer/token.h"
#include "Compiler/ImportsResolution/import_keys.h"
#include "ErrorManager/error_manager.h"
#include "ErrorManager/error_settings.h"
#include "Runtime/compile_pipeline.h"

namespace zelk {

// How many lexer and parser records a manager held before this compile.
struct SyntaxRecordCounts {
  std::size_t lexer = 0;
  std::size_t parser = 0;
};

inline SyntaxRecordCounts syntax_record_counts(const ErrorManager& manager) {
  return {manager.lexer_errors().size(), manager.parser_errors().size()};
}


// The stages from the semantic analysis to the end, on a parsed tree (or, on the literal
// route, on a tree whose DATA is stored already and that holds no DATA section: the
// analysis, the enhancement and the choice to skip resolution then run, and log, as for the
// rest of any source).
/// `import_texts`: the imported files' texts already read (the mixed road reads them first).
Result<QelScript> finish_compile(QelScript script, const SharedErrorManager& error_manager,
                                 const ErrorManagerSettings& settings, const CompileStages& stages,
                                 std::chrono::steady_clock::time_point started,
                                 const ImportTexts* import_texts = nullptr);

/// Parses `tokens` (the source's tokens past its CONFIG section) into the tree, with
/// `config_section` as its CONFIG, and runs `finish_compile` on it. In Halt mode a lexer or
/// parser error recorded since `records_before` fails the compile ("Parse failed: ...").
Result<CompiledSource> compile_whole(std::vector<Token> tokens, ConfigSection config_section,
                                     const ConfigExtraction& config, const SharedErrorManager& error_manager,
                                     const CompileStages& stages, std::chrono::steady_clock::time_point started,
                                     SyntaxRecordCounts records_before, bool may_hold_comments);

}  // namespace zelk
