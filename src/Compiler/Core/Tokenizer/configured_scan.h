// The front of every compile: the scan of a source and the reading of its CONFIG section,
// which chooses how the rest of the source is treated (among others, whether a lexical error
// stops the scan). CONFIG decides wherever it stands, also after a lexical error: the scan
// that finds it goes on past such errors, and the errors themselves are reported as the
// mode CONFIG chose would report them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Compiler/Core/Tokenizer/config_token_splitter.h"
#include "Compiler/Core/Tokenizer/lexer.h"
#include "ErrorManager/error_manager.h"

namespace zelk {

/// A scanned source with its CONFIG section read. The tokens view the buffers held here
/// (and the source text), so the whole value must outlive them.
struct ConfiguredScan {
  /// The CONFIG run and the other tokens, the latter from a scan in the source's own mode.
  SplitTokens split;
  /// The CONFIG section read from the whole source; `settings.source_path` is the scan's.
  ConfigExtraction config;
  /// Whether the source has a CONFIG marker, and whether `split.other` may hold comments.
  bool has_config_section = false;
  bool has_comments = false;
  /// Whether the source holds a lexical error (reported into the manager by now).
  bool lexical_errors = false;
  /// Owners of the texts the tokens view.
  TokenizeResult first_scan;
  std::optional<TokenizeResult> second_scan;
};

/// Scans `source` with `lexer_settings` (its source path included) and reads its CONFIG
/// section into `manager`, which is then configured by it. The first scan reports into
/// `scratch`, never stopping at an error; its reports are handed on to `manager` once CONFIG
/// has chosen a mode that goes on past errors, and a source in Halt is scanned once more into
/// `manager`, stopping at its first error. `scratch` must hold no records. `imported_file`
/// names an imported source in the warnings about its CONFIG keys. `unwritten`, when given,
/// are the settings of every key the source's CONFIG section does not write, all of them when
/// it has none (an imported file is read as its importer reads, but for what it sets itself);
/// the defaults otherwise.
ConfiguredScan scan_configured(std::string_view source, ErrorManagerSettings lexer_settings,
                               const SharedErrorManager& manager, const SharedErrorManager& scratch,
                               std::string_view imported_file = {},
                               const ErrorManagerSettings* unwritten = nullptr);

/// The file a source's CONFIG messages name: `imported_file` when given, else the file the
/// source was read from (`source_path`); none for a source handed over as a string.
std::string_view config_file_name(const std::optional<std::string>& source_path, std::string_view imported_file = {});

}  // namespace zelk
