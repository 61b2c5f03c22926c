// Semantic checks of the DATA section.
//
// Three phases over the entries, in order: the two-tier rule (flat properties before table
// properties and group arrays), the uniqueness of table and group-array paths, and the
// per-entry checks: reserved and duplicate names, value validation, declared type against
// value type. The per-entry phase also fills one `VariableSymbol` per DATA name and two
// indexes: short name -> the full paths that end in it, and full path -> type.
//
// Findings are "DATA" errors whose code is "DATA" followed by the decimal byte sum of the
// kind name (ORDERING_VIOLATION is DATA1390), and one warning (an empty group array, code
// "DATAW" and the byte sum of its message). They go to the returned result only: they do
// not set the error manager's has-errors flag.
//
// Cost is linear in the size of the section: names and paths are checked with hash sets,
// values are walked once, nesting is bounded by a depth limit.
#pragma once

#include "Compiler/AST/qel_script.h"
#include "Compiler/Core/SectionAnalyzers/semantic_types.h"

namespace zelk {

class DataSectionAnalyzer {
 public:
  /// Checks `data`, fills `symbols.variables` and `indexes`; returns the "DATA" result
  /// (errors, warnings, success = no errors). Stops early only when the context's error
  /// manager asks to halt between entries. `symbols` supplies the QuickFunctions, enums and
  /// import namespaces that values refer to. Never fails.
  static SectionAnalysisResult analyze(const SectionAnalyzerContext& ctx, const DataSection& data,
                                       SymbolTable& symbols, DataIndexes& indexes);

  /// Whether a value of type `value` may stand where `declared` is written: the same kind
  /// (typed arrays only with equal elements or an Any element), either side Any, Long from
  /// Int, Float or Double from any of Int, Long, Float, Double, Hex from Int or Long, and
  /// each untyped collection with its typed form in either direction.
  static bool is_type_compatible(const DataType& declared, const DataType& value);
};

}  // namespace zelk
