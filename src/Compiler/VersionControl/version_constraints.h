// The version check that opens every semantic analysis: the CONFIG entries "version",
// "features" and "debug_mode" against the active version, the section gates of the script's
// own feature list, the DLM type/subtype pairs, the types of QuickFunction parameter
// defaults, and QuickFunction calls in DATA without the feature that allows them.
//
// The check only reads the script and the process-wide version manager (one short read lock
// at a time); it keeps no state, logs nothing and never fails: every finding is a text.
#pragma once

#include <string>
#include <vector>

#include "Compiler/AST/qel_script.h"
#include "Compiler/VersionControl/version_manager.h"

namespace zelk {

struct VersionCheckResult {
  /// Final texts ("CONFIG: ...", "DLM: ...", ...), in the order of the checks.
  std::vector<std::string> errors;
  /// Where the finding of the same index stands in the source, for those with a place (a
  /// DLM module); shorter than `errors` or Position{} where there is none.
  std::vector<Position> places;
  /// True exactly when `errors` is empty.
  bool is_compatible = true;
};

class VersionConstraints {
 public:
  /// Checks `script` against the process-wide version manager.
  static VersionCheckResult check(const QelScript& script);
  /// Checks `script` against `manager` (a caller-owned manager, no lock taken).
  static VersionCheckResult check(const VersionManager& manager, const QelScript& script);
};

}  // namespace zelk
