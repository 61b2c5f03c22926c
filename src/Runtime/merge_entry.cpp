// The entries of a merge: compile every source (a file, or a text held in memory) through
// one loader, merge the trees, flatten the result. The first failure ends the call and
// nothing is returned but its text; no source is written anywhere.
#include <fmt/format.h>

#include <cmath>
#include <utility>

#include "Compiler/Core/Tokenizer/lexer.h"
#include "ErrorManager/failure_detail.h"
#include "Runtime/merge.h"
#include "Runtime/qel_loader.h"
#include "Runtime/source_file.h"
#include "Runtime/store_heap.h"

namespace zelk {
namespace {

/// Source name of a text source: imports resolve as for a string load.
constexpr const char* kStringSourceName = "<string_input>";

// A weight outside 0..1 is taken as the nearer bound, and said: 70 meant as a percentage
// would otherwise lose every tie it was meant to win, without a word.
double clamp_weight(const QelLoader& loader, double weight, std::string_view label) {
  const double clamped = weight < 0.0 ? 0.0 : weight > 1.0 ? 1.0 : weight;
  if (clamped != weight) {
    loader.error_manager()->log_warning(fmt::format(
        "Merge weight {} of {} is outside 0..1 and is taken as {} (weights are fractions: 0.7, not 70)", weight,
        label, clamped));
  }
  return clamped;
}

// `original_enum_names` are put back per source, before merging: two sources may have given
// one substitute to different enums.
Result<ZelkMergeInput> compile_text(QelLoader& loader, std::string_view text, std::string source_name,
                                    std::string label, double weight, const EnumRenames& original_enum_names = {}) {
  auto script = loader.compile_source(text, std::move(source_name), CompatibilityMode::Strict);
  if (!script) return Err(std::move(script).error());
  Status restored = restore_enum_names(script.value(), original_enum_names);
  if (!restored) return Err(std::move(restored).error());
  const double clamped = clamp_weight(loader, weight, label);
  return ZelkMergeInput{std::move(script).value(), std::move(label), clamped};
}

// A failed source's text, followed by which source it was and what its reports say.
std::string with_detail(const QelLoader& loader, std::string text, std::string_view source) {
  text += failure_detail(*loader.error_manager(), text, source);
  return text;
}

// Merges the compiled inputs (one input is used as it is) and flattens the result.
Result<QelData> merge_and_flatten(const ZelkMerger& merger, std::vector<ZelkMergeInput> inputs) {
  QelScript merged;
  if (inputs.size() == 1) {
    merged = std::move(inputs.front().script);
  } else {
    auto result = merger.merge_all(inputs).into_result();
    if (!result) return Err(std::move(result).error());
    merged = std::move(result).value();
  }
  inputs.clear();
  return data_from_compiled_script(std::move(merged));
}

}  // namespace

Result<ZelkMergeInput> compile_to_resolved_ast(QelLoader& loader, const std::string& path, double weight) {
  loader.error_manager()->clear();
  loader.error_manager()->log_info(fmt::format("compile_to_resolved_ast: {}", path));
  // Refused before the file is read: a weight that is not a number decides nothing.
  if (!std::isfinite(weight)) return Err(std::string(kWeightNotFinite));
  if (!file_stamp(path)) return Err(fmt::format("File not found: {}", path));
  auto text = read_source_file(path);
  if (!text) return Err(fmt::format("Failed to read {}: {}", path, text.error()));
  if (is_blank_source(text.value())) return Err(empty_source_message(path));
  // The merge holding it (or a caller's) trims once every source is compiled and merged.
  store_heap::TrimOnExit trim(text.value().size());
  return compile_text(loader, text.value(), path, path, weight);
}

Result<QelData> ZelkMerger::merge_files_weighted(const std::vector<MergeFileSource>& sources) const {
  if (sources.empty()) return Err("merge_files_weighted: no paths provided");
  store_heap::TrimOnExit trim;
  QelLoader loader;
  std::vector<ZelkMergeInput> inputs;
  inputs.reserve(sources.size());
  for (const MergeFileSource& source : sources) {
    auto input = compile_to_resolved_ast(loader, source.path, source.weight);
    if (!input) return Err(with_detail(loader, std::move(input).error(), source.path));
    inputs.push_back(std::move(input).value());
  }
  return merge_and_flatten(*this, std::move(inputs));
}

Result<QelData> ZelkMerger::merge_texts(const std::vector<MergeTextSource>& sources) const {
  if (sources.empty()) return Err("merge_strings: no sources provided");
  store_heap::TrimOnExit trim;
  for (const MergeTextSource& source : sources) trim.add(source.text.size());
  QelLoader loader;
  std::vector<ZelkMergeInput> inputs;
  inputs.reserve(sources.size());
  for (const MergeTextSource& source : sources) {
    loader.error_manager()->clear();
    loader.error_manager()->log_info(fmt::format("compile_to_resolved_ast: {}", source.label));
    if (!std::isfinite(source.weight)) return Err(std::string(kWeightNotFinite));
    // As a string load refuses it: a text of white space only is no source.
    if (is_blank_source(source.text)) return Err(with_detail(loader, "Source string is empty", source.label));
    // A string source is named by its label where the lexer warns.
    const LexerWarnings lexer_warnings(loader.error_manager(), source.label);
    auto input = compile_text(loader, source.text, kStringSourceName, source.label, source.weight,
                              source.original_enum_names);
    if (!input) return Err(with_detail(loader, std::move(input).error(), source.label));
    input.value().list_roots = source.list_roots;
    inputs.push_back(std::move(input).value());
  }
  return merge_and_flatten(*this, std::move(inputs));
}

Result<QelData> ZelkMerger::merge_files(const std::vector<std::string>& paths) const {
  if (paths.empty()) return Err("merge_files: no file paths provided");
  std::vector<MergeFileSource> sources;
  sources.reserve(paths.size());
  const double last = static_cast<double>(paths.size() - 1);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const double weight = paths.size() == 1 ? 1.0 : 1.0 - static_cast<double>(i) / last;
    sources.push_back(MergeFileSource{paths[i], weight});
  }
  return merge_files_weighted(sources);
}

}  // namespace zelk
