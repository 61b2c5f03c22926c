// The files a source on the mixed road imports, read before its DATA is split.
//
// An imported file's functions run against the importing source's DATA: a bare name in one of
// their bodies that none of their variables binds may read a DATA value, as one in the
// source's own functions may. So the names those bodies read join the source's own in
// deciding which literal entries go to the general road. Every file the source imports,
// directly or through another, is read here once, at the path the imports resolution reads
// it at, and its text is kept for that resolution (ImportTexts), which then reads no file
// again: the bodies looked at for names are the bodies that run.
//
// Conservative: where anything is in doubt nothing is returned, and the source is compiled
// whole, which reports whatever there is to report: a cloud import (downloads and the cache
// belong to the resolution alone), a file that cannot be read, a text with a lexical error or
// whose IMPORTS section does not read cleanly, an import chain that comes back to a file on
// it or runs deeper than the resolution goes. A file reached twice is read once.
//
/// `read_imported_functions` may run on any thread.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "Compiler/Core/Functions/bound_names.h"
#include "Compiler/Core/Tokenizer/configured_scan.h"
#include "Compiler/Core/Tokenizer/token.h"
#include "Compiler/ImportsResolution/import_keys.h"
#include "ErrorManager/error_settings.h"

namespace zelk {

struct ImportedFunctions {
  /// The texts read, for the imports resolution.
  ImportTexts texts;
  /// One imported file's QUICKFUNCS sections (each from its marker on, comments taken out)
  /// and the names their bodies bind, nullopt where a section does not read cleanly. The
  /// tokens view `scan` and `text`, the file's text as read at `path`. Kept between loads
  /// (kept_imports.h) and taken again for a file whose text at that path is the same.
  struct File {
    std::string path;
    std::string text;
    ConfiguredScan scan;
    std::vector<Token> functions;
    std::optional<BoundNames> bound;
    /// Whether later loads may take this read again: its scan wrote nothing outside it.
    bool keepable = true;
  };
  std::vector<std::shared_ptr<const File>> files;
};

/// Reads every file the IMPORTS sections among `tokens` (a source's tokens, comments taken
/// out) import, and the files those import in turn; `settings` are the source's (its path
/// is where relative imports start). Nullopt where the source is to be compiled whole.
std::optional<ImportedFunctions> read_imported_functions(std::span<const Token> tokens,
                                                         const ErrorManagerSettings& settings);

/// Forgets every imported file kept between loads, here and in the imports resolution: the
/// next load reads, parses and analyses each anew. Any thread.
void forget_kept_imports();

}  // namespace zelk
