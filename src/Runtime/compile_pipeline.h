// The compile pipeline: QelScript source text to a resolved syntax tree.
//
// The one compile entry of every load: lexer, CONFIG split and extraction, ErrorManager
// configuration, general parser, semantic analysis (with the imports resolution), AST
// enhancement, value resolution (only when the script has functions or enums to resolve)
// and array homogenisation, in this order. It reads no file, consults no cache and runs no
// DLM module; flattening the tree into a `QelData` is the caller's business.
//
// A load that builds a store compiles through `compile_source_for_store`: a source whose DATA
// is literal data (literal_road.h) has that DATA read from its tokens straight into the
// store, and the stages after the parser then run on a tree without DATA, so that their log
// lines and outcome are those of the whole source. Any other source is compiled as above.
//
// Failures are the texts "Parser init failed: {}", "Parse failed: {}", "Semantic analysis
// failed: [...]", "Value resolution failed: [...]" and "Resolution succeeded but AST is
// None", lists written in the notation of `append_list_notation`. No partial tree is
// returned on failure.
//
/// Threads: the stages from semantic analysis to the end touch process-wide registries, so
/// they run under one process-wide compile lock (`compile_lock`), taken per compile and
/// released on every path. Lexing and parsing of two compiles may overlap.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Common/debug_text.h"
#include "Common/side_stack.h"
#include "Common/result.h"
#include "Compiler/AST/qel_script.h"
#include "Runtime/qel_data.h"
#include "ErrorManager/error_manager.h"
#include "ErrorManager/error_settings.h"

namespace zelk {

struct CompileStages;  // resolution_stages.h

/// Native stack a compile may need below its caller: the parser, the analyses and the
/// resolver recurse once per nesting level of the source, each within its nesting limit. The
/// deepest sources they accept take under 128 KiB in an optimised build; this leaves room for
/// an unoptimised one, whose frames are several times larger. A caller with less left (a
/// thread started with a small stack) compiles on a stack of kCompileStackBytes instead, so a
/// load never overflows the thread it runs on.
inline constexpr std::size_t kCompileStackRoom = 1024 * 1024 * kStackFrameScale;
/// The stack a compile moves to when its caller has less than kCompileStackRoom left.
/// Address space only: pages are committed as deep as the compile reaches.
inline constexpr std::size_t kCompileStackBytes = 8 * 1024 * 1024 * kStackFrameScale;

/// Compiles `source` into a resolved tree. `error_manager` receives every log line and
/// diagnostic and is reconfigured from the source's CONFIG section; its records are not
/// cleared here (callers clear them first). `source_name` is the file path or
/// "<string_input>"; `mode` is the lexer's compatibility mode. Only the lexer and parser
/// records this compile adds count as its syntax errors.
Result<QelScript> compile_source(const SharedErrorManager& error_manager, std::string_view source,
                                 std::string source_name, CompatibilityMode mode);
/// The same with the enhancement and resolution stages given (tests drive every outcome of
/// those stages through it).
Result<QelScript> compile_source(const SharedErrorManager& error_manager, std::string_view source,
                                 std::string source_name, CompatibilityMode mode, const CompileStages& stages);

/// A compiled source: the resolved tree and, when the literal route took its DATA
/// (literal_road.h), that DATA's settled flat map; the tree then holds no DATA section.
struct CompiledSource {
  QelScript script;
  std::optional<FlatMap> store;
};

/// `compile_source` with the standard stages for a load that builds a store: a source whose
/// DATA is literal data has it read from the tokens straight into the store, with the same
/// store, log lines and outcome as the tree would give; any other source is compiled whole.
/// `entries_apart`: a DATA whose literal entries stand beside computed ones may have them
/// read into the store while only the rest goes through the tree; off for a caller that
/// rewrites the tree's DATA values before the store is made of them.
Result<CompiledSource> compile_source_for_store(const SharedErrorManager& error_manager, std::string_view source,
                                                std::string source_name, CompatibilityMode mode,
                                                bool entries_apart = true);

/// The error of `compile_source_with_store` when the literal route would not have taken the
/// DATA: the caller builds the store from the DATA's text instead.
inline constexpr std::string_view kPreparedStoreRefused = "the prepared store was not taken";

/// `compile_source_for_store` for a source without a DATA section (CONFIG and ENUMS), whose
/// DATA's settled store `store` was built elsewhere from the same values the literal route
/// would read: the stages run, log and fail as for the whole text on that route. Error:
/// kPreparedStoreRefused when that route would not run (a setting asks for debugging, the
/// source holds more than its sections, something was reported), or the compile's error.
Result<CompiledSource> compile_source_with_store(const SharedErrorManager& error_manager, std::string_view source,
                                                 std::string source_name, CompatibilityMode mode, FlatMap store);

/// With `on`, every compile from now on takes the whole road: the literal and mixed roads
/// (and a prepared store) are refused, as a source they cannot take refuses them. For the
/// tests that hold each road to the whole one; returns the setting before. Any thread.
bool force_whole_road(bool on);

/// The process-wide compile lock (not re-entrant; guards no data).
std::mutex& compile_lock();

/// Appends `items` as a list: "[" then each text in double quotes with quotes, backslashes
/// and control characters escaped, separated by ", ", then "]".

}  // namespace zelk
