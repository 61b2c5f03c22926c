// Merging several `.zelk` sources into one data store.
//
// Each source compiles on its own into a resolved syntax tree; `ZelkMerger::merge_all`
// combines the trees section by section (CONFIG, IMPORTS, DLM, ENUMS, QUICKFUNCS, DATA,
// SECURITY) and the result is flattened into a `QelData`. Entries are matched by key (the
// CONFIG key, the import alias, the enum or function name, the SECURITY block name; in DATA
// the full path of each value written, whatever spells it); two entries under one key that
// are equal are one entry (standing, under `WeightedPriority`, with the heavier of the
// sources that gave it), two that differ are a collision, decided by the merger's
// `MergeStrategy` and recorded. DATA decides each path from every source's writes at once,
// so that no order of the sources or of their lines shows (merge_data.cpp). Enums and
// security blocks are merged member by member; colliding group arrays are combined by the
// `ArrayMergeStrategy`. A CONFIG value the compile supplied as a default never collides.
//
// Equality is structural throughout: two values, entries or function bodies are equal when
// they say the same thing, wherever they stand in their sources (positions are ignored)
// with floating-point numbers compared by bit pattern and timestamps as instants, so merging
// a source with a copy of itself records no collision under any strategy, and neither the
// offset a timestamp was written with nor the road a source took decides a collision. Member lookups and `ConcatDedup` go
// through hash maps (of the canonical form of a value), so a merge is linear in its input.
//
// Output order is that of first appearance: a key keeps the place where it was first seen,
// also when a later source's entry replaces it, so the result is the same in every run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Common/result.h"
#include "Compiler/AST/qel_script.h"
#include "Runtime/exported_enum_names.h"
#include "Runtime/qel_data.h"

namespace zelk {

class QelLoader;

/// How a collision between two sources is decided. Every byte above 2 acts as
/// `ThrowOnConflict`.
enum class MergeStrategy : std::uint8_t {
  /// The higher weight wins; on equal weights the earlier source.
  WeightedPriority = 0,
  /// The earlier source wins.
  PrimaryWins = 1,
  /// The later source wins.
  SecondaryWins = 2,
  /// The collision is an error; the held entry stays and the merge goes on to report all.
  ThrowOnConflict = 3,
};

/// How two colliding group arrays combine. Every byte above 1 acts as `ConcatDedup`.
enum class ArrayMergeStrategy : std::uint8_t {
  /// The winner's items.
  Replace = 0,
  /// The winner's items, then the other list's.
  Concat = 1,
  /// The winner's items (its own repeats kept), then each item of the other list that is
  /// not already in the result.
  ConcatDedup = 2,
};

/// One source of a merge.
struct ZelkMergeInput {
  QelScript script;
  /// What conflict messages call the source (the path, or the caller's label for a text).
  std::optional<std::string> label;
  /// In [0.0, 1.0].
  double weight = 1.0;
  /// Top-level names whose group-array lines stand for list values: a store's list under a
  /// name no flat entry may carry (`global`) has that one spelling in text, and merges as the
  /// list it is (see `MergeTextSource::list_roots`).
  std::vector<std::string> list_roots = {};
};

/// One recorded collision.
struct MergeConflict {
  /// Such as "CONFIG.version", "DATA.port", "DATA.a.b.k".
  std::string path;
  /// The label of the source named by `source_index`.
  std::optional<std::string> label;
  /// The winner; under `ThrowOnConflict` the later of the two sources.
  std::size_t source_index = 0;

  friend bool operator==(const MergeConflict&, const MergeConflict&) = default;
};

struct ZelkMergeResult {
  QelScript script;
  std::vector<MergeConflict> conflicts;
  /// The `ThrowOnConflict` messages, in the order met.
  std::vector<std::string> errors;
  bool success = true;

  /// The merged script, or every error joined by "; ".
  Result<QelScript> into_result() &&;
};

/// A source given as text rather than as a file: compiled from memory, with imports resolved
/// as for a string load (against the current folder).
struct MergeTextSource {
  std::string label;
  std::string text;
  double weight = 1.0;
  /// For text an export wrote: the writer's enum substitutes -> the original names, put back
  /// into the compiled tree before it is merged (exported_enum_names.h).
  EnumRenames original_enum_names = {};
  /// For text an export wrote: the top-level names whose group-array lines the writer gave
  /// lists, since no flat entry may carry such a name (`global:: 1, 2` for the list [1, 2]).
  /// They merge as the lists the store held, not as group arrays.
  std::vector<std::string> list_roots = {};
};

/// A file source: its path (also its label) and weight.
struct MergeFileSource {
  std::string path;
  double weight = 1.0;
};

/// "weight must be a finite number": a NaN or infinite weight would decide collisions by
/// comparisons that are never true, so it is refused rather than clamped.
inline constexpr std::string_view kWeightNotFinite = "weight must be a finite number";

struct ZelkMerger {
  MergeStrategy strategy = MergeStrategy::WeightedPriority;
  ArrayMergeStrategy array_strategy = ArrayMergeStrategy::ConcatDedup;

  /// Merges the inputs (read only; every kept entry is copied). No input: the error
  /// "merge_all: no sources provided". One input: its script unchanged.
  ZelkMergeResult merge_all(const std::vector<ZelkMergeInput>& inputs) const;

  /// Compiles every file in order (the first failure ends the call), merges and flattens.
  /// Errors: "merge_files_weighted: no paths provided", "File not found: {}", "Failed to read
  /// {}: {}", `kWeightNotFinite`, a compile error, or the joined conflict messages.
  Result<QelData> merge_files_weighted(const std::vector<MergeFileSource>& sources) const;
  /// The same for sources given as text: each compiles from memory under its label.
  /// Errors: "merge_strings: no sources provided", `kWeightNotFinite`, a compile error, or
  /// the joined conflict messages.
  Result<QelData> merge_texts(const std::vector<MergeTextSource>& sources) const;
  /// `merge_files_weighted` with weights by position: 1.0 for the first path, 0.0 for the
  /// last, evenly spaced between (a single path gets 1.0). Error for no paths:
  /// "merge_files: no file paths provided".
  Result<QelData> merge_files(const std::vector<std::string>& paths) const;
};

/// Decides one collision between the entry of source `current` and the held entry of source
/// `held` under `strategy`, and records it. Returns the winner, or nullopt when not resolved
/// (`ThrowOnConflict`, whose message goes to `errors`).
std::optional<std::size_t> resolve_merge_conflict(MergeStrategy strategy, std::string path, std::size_t current,
                                                  std::size_t held, const std::vector<ZelkMergeInput>& inputs,
                                                  std::vector<MergeConflict>& conflicts,
                                                  std::vector<std::string>& errors);

/// Structural equality of two values: positions ignored, floating-point numbers by bit
/// pattern, timestamps as the instants they name (whatever offset spells them, UTC without
/// one, to every fraction digit written), every kind compared by content.
bool ast_values_equal(const AstValue& a, const AstValue& b);

/// Compiles one file into a merge input: the weight clamped into [0.0, 1.0]. Errors: "File
/// not found: {}", "Failed to read {}: {}", `kWeightNotFinite`, the compile error.
Result<ZelkMergeInput> compile_to_resolved_ast(QelLoader& loader, const std::string& path, double weight);

/// The merged DATA section, or nullopt (no source has one, nothing merged, or an error has
/// been recorded).
std::optional<DataSection> merge_data_section(ArrayMergeStrategy array_strategy, MergeStrategy strategy,
                                              const std::vector<ZelkMergeInput>& inputs,
                                              std::vector<MergeConflict>& conflicts,
                                              std::vector<std::string>& errors);
/// The merged SECURITY section, or nullopt, on the same terms.
std::optional<SecuritySection> merge_security_section(MergeStrategy strategy,
                                                      const std::vector<ZelkMergeInput>& inputs,
                                                      std::vector<MergeConflict>& conflicts,
                                                      std::vector<std::string>& errors);

}  // namespace zelk
