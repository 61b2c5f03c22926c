/*
 * Holds the process's active version with its feature set, and tests feature lists written in
 * scripts. The names sit in a constant table that is sorted at compile time; a version's set is a
 * vector of views into that table, searched by halves. Readers and the writer reach the shared
 * record through one function-local static and its lock, and a version change replaces the text
 * and the set under the same exclusive lock, so no reader sees one without the other. The list
 * tests work on their arguments alone.
 */
#include "Compiler/VersionControl/version_manager.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <mutex>
#include <utility>

#include "Common/utf8.h"

namespace zelk {

namespace {

constexpr std::string_view kVersion100 = "1.0.0";

// Keeps the lock beside the data it guards, so that one static builds both and the manager cannot
// be reached before its mutex exists.
struct GlobalVersionManager {
  std::shared_mutex mutex;
  VersionManager manager = VersionManager::init_default();
};

GlobalVersionManager& global() {
  // Function-local static: built exactly once, also when several threads arrive first.
  static GlobalVersionManager instance;
  return instance;
}

// One item of a feature list: trimmed of Unicode white space and lower-cased, then matched
// against the six section words. Only ASCII letters and the Kelvin sign (whose lower case is
// the ASCII 'k') can lower-case into those words, so nothing else needs folding.
enum class ItemVerdict { Empty, Known, Unknown };

// Works on code points rather than bytes, because Unicode white space can take several bytes and
// must be trimmed whole.
ItemVerdict classify_item(std::string_view item) {
  std::u32string cps;
  for (std::size_t i = 0; i < item.size();) {
    char32_t cp = 0;
    std::size_t len = decode_utf8(item, i, cp);
    // A length of 0 would leave `i` where it is and the loop would never end, so such an item is
    // rejected here.
    if (len == 0) return ItemVerdict::Unknown;
    cps.push_back(cp);
    i += len;
  }
  std::size_t b = 0, e = cps.size();
  while (b < e && is_unicode_space(cps[b])) ++b;
  while (e > b && is_unicode_space(cps[e - 1])) --e;
  // Kept apart from Unknown so that the caller accepts blank items, as in "dlm,,data".
  if (b == e) return ItemVerdict::Empty;
  std::string lowered;
  for (std::size_t i = b; i < e; ++i) {
    char32_t c = cps[i];
    // Must come before the test against 0x80, which would otherwise reject the sign. After that
    // test the cast to char loses nothing.
    if (c == 0x212A) c = U'k';
    if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
    if (c >= 0x80) return ItemVerdict::Unknown;
    lowered += static_cast<char>(c);
  }
  static constexpr std::string_view kKnown[] = {"quickfuncs", "enums", "imports", "dlm", "data", "security"};
  for (auto k : kKnown) {
    if (lowered == k) return ItemVerdict::Known;
  }
  return ItemVerdict::Unknown;
}

}  // namespace

namespace {

// The feature names of "1.0.0" in their table order.
constexpr std::string_view kVersion100Names[] = {
      "basic_types",
      "enhanced_types",
      "data_types_with_annotations",
      "config_section",
      "imports_section",
      "dlm_section",
      "enums_section",
      "quickfuncs_section",
      "data_section",
      "security_section",
      "feature_control",
      "debug_modes",
      "config_constants",
      "imports_local",
      "imports_cloud",
      "imports_verification",
      "imports_namespaces",
      "imports_nested",
      "imports_cycle_detection",
      "dlm_dcompressor",
      "dlm_dauditor",
      "dlm_dencryptor",
      "table_group_syntax",
      "group_arrays",
      "simple_properties",
      "object_properties",
      "property_type_annotations",
      "quickfunctions",
      "function_scoping",
      "function_type_annotations",
      "function_parameters",
      "quickfunc_calls_in_data",
      "parameter_defaults",
      "imported_function_calls",
      "expressions_full",
      "conditional_expressions",
      "property_access",
      "index_access",
      "method_chaining",
      "static_object_registry",
      "instance_method_registry",
      "qel_function_calls",
      "if_elif_else",
      "switch_statements",
      "return_statements",
      "interpolated_strings",
      "single_quoted_strings",
      "double_quoted_strings",
      "array_literals",
      "object_literals",
      "prefixed_constructors",
      "hex_colors",
      "hex_literals",
      "scientific_notation",
      "date_literals",
      "timestamp_literals",
      "config_access",
      "enum_access",
      "imported_enum_access",
      "qualified_identifiers",
      "dual_parser_system",
      "section_routing",
      "context_aware_tokenization",
      "forward_compatibility",
      "version_constraints",
      "compatibility_modes",
      "zelk_extension",
      "single_file_format",
      "semantic_analysis",
      "type_checking",
      "scope_validation",
      "built_in_validation",
};

// The order a FeatureSet keeps: by length, then by text, so that most steps of a search
// compare two lengths only.
constexpr bool shorter_or_before(std::string_view a, std::string_view b) {
  // For example "hex_colors" (10 bytes) comes before "basic_types" (11), which comes before
  // "dlm_section" (also 11, so the text decides). Sorting and every search must use this same
  // order.
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// The same names in that order, worked out by the compiler: a process's first load copies
// them instead of sorting or hashing 72 names.
constexpr auto kVersion100Sorted = [] {
  std::array<std::string_view, std::size(kVersion100Names)> sorted{};
  std::copy(std::begin(kVersion100Names), std::end(kVersion100Names), sorted.begin());
  std::sort(sorted.begin(), sorted.end(), shorter_or_before);
  return sorted;
}();

}  // namespace

const std::vector<std::string_view>& version_1_0_0_feature_names() {
  static const std::vector<std::string_view> names(std::begin(kVersion100Names), std::end(kVersion100Names));
  return names;
}

// Stores views, not text, so the characters behind `names` must outlive the set. Input already in
// order, such as the compile-time table, costs one pass and no sort.
FeatureSet::FeatureSet(std::vector<std::string_view> names) : names_(std::move(names)) {
  if (!std::is_sorted(names_.begin(), names_.end(), shorter_or_before)) {
    std::sort(names_.begin(), names_.end(), shorter_or_before);
  }
  // `unique` drops only neighbouring repeats, so it relies on the order set up above.
  names_.erase(std::unique(names_.begin(), names_.end()), names_.end());
}

bool FeatureSet::contains(std::string_view name) const {
  return std::binary_search(names_.begin(), names_.end(), name, shorter_or_before);
}

std::size_t FeatureSet::erase(std::string_view name) {
  const auto at = std::lower_bound(names_.begin(), names_.end(), name, shorter_or_before);
  // The search yields the first name not before `name`, which may be the end or a different name;
  // both must be ruled out. Removing one entry is enough because the constructor left no repeats,
  // and the rest stay in order.
  if (at == names_.end() || *at != name) return 0;
  names_.erase(at);
  return 1;
}

FeatureSet features_for_version(std::string_view version) {
  if (version != kVersion100) return FeatureSet();
  return FeatureSet(std::vector<std::string_view>(kVersion100Sorted.begin(), kVersion100Sorted.end()));
}

VersionManager VersionManager::init_default() {
  VersionManager m;
  m.version = std::string(kVersion100);
  m.features = features_for_version(kVersion100);
  m.supported_versions.emplace(kVersion100);
  return m;
}

VersionManagerReader read_version_manager() {
  auto& g = global();
  return VersionManagerReader(g.mutex, g.manager);
}

bool set_active_version(std::string_view version) {
  auto& g = global();
  std::unique_lock lock(g.mutex);
  // Compared under the exclusive lock, so the answer still holds when the fields are replaced.
  // Setting "2.0" over "1.0.0" stores the text, empties the feature set and returns true; setting
  // it again returns false.
  if (g.manager.version == version) return false;
  g.manager.version = std::string(version);
  g.manager.features = features_for_version(version);
  return true;
}

// The temporary reader lives until the return value has been built, so the text is copied while
// the lock is still held.
std::string active_version() { return read_version_manager()->version; }

bool active_version_has_feature(std::string_view feature) { return read_version_manager()->has(feature); }

bool has_advanced_feature(const std::vector<std::string>& features) {
  for (const auto& f : features) {
    if (ascii_iequal(f, "advanced")) return true;
  }
  return false;
}

// "basic" is looked for in the whole list before any name is matched, so order does not matter:
// {"dlm", "basic"} refuses "dlm", while {"basic", "advanced"} allows it.
bool has_feature(const std::vector<std::string>& features, std::string_view name) {
  if (has_advanced_feature(features)) return true;
  for (const auto& f : features) {
    if (ascii_iequal(f, "basic")) return false;
  }
  for (const auto& f : features) {
    if (ascii_iequal(f, name)) return true;
  }
  return false;
}

// "dlm, Data," splits into "dlm", " Data" and "", and passes; "dlm;data" is one unknown item and
// fails. Only a text of no length is refused as empty: "," passes.
bool parse_feature_list(std::string_view text) {
  if (text.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t comma = text.find(',', start);
    std::string_view item = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (classify_item(item) == ItemVerdict::Unknown) return false;
    if (comma == std::string_view::npos) return true;
    // After a trailing comma this equals the text's size, which `substr` allows; it yields one
    // last empty item.
    start = comma + 1;
  }
}

// Appends to `out` without clearing it, so a caller can put a prefix there first; {"a", "b"} adds
// "a.b".
void format_key_path(std::string& out, const std::vector<std::string>& keys) {
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i) out += '.';
    out += keys[i];
  }
}

}  // namespace zelk
