// The active language version and the named features it enables, plus the tests of a CONFIG
// section's own feature list.
//
// The version manager is process-wide: created on first use (exactly once, also under
// concurrent first use) with the version "1.0.0" and its 72 features, kept for the process,
// and guarded by a reader-writer lock. Readers (the lexer, the general parser, the version
// checks) take the shared lock through `read_version_manager()`; the CONFIG step is the one
// writer, through `set_active_version`. The free functions touch no shared state.
#pragma once

#include <cstddef>
#include <functional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace zelk {

/// Hash and equality that let a set of std::string be searched with a string_view without
/// building a string.
struct FeatureNameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
/// Feature names: views of the names in the version tables, which live as long as the
/// process, kept in order (by length, then text) and searched by halves. The set is made on a process's first load,
/// where a hash set's node per name cost more than a small load's own work.
class FeatureSet {
 public:
  FeatureSet() = default;
  /// The names, put in order once; repeats are kept once.
  explicit FeatureSet(std::vector<std::string_view> names);

  bool contains(std::string_view name) const;
  std::size_t count(std::string_view name) const { return contains(name) ? 1 : 0; }
  std::size_t size() const noexcept { return names_.size(); }
  bool empty() const noexcept { return names_.empty(); }
  /// Removes the name; returns how many were removed (0 or 1).
  std::size_t erase(std::string_view name);

 private:
  std::vector<std::string_view> names_;
};

/// The feature names of a version: the language's 72 names for exactly "1.0.0", none for any
/// other text. Never fails.
FeatureSet features_for_version(std::string_view version);

/// The 72 feature names of "1.0.0", in their table order.
const std::vector<std::string_view>& version_1_0_0_feature_names();

struct VersionManager {
  /// The active version text.
  std::string version;
  /// Feature names of the active version; membership is exact, case-sensitive.
  FeatureSet features;
  /// The version texts a CONFIG "version" entry may name.
  std::unordered_set<std::string, FeatureNameHash, std::equal_to<>> supported_versions;

  /// Version "1.0.0" with its features; supported versions {"1.0.0"}.
  static VersionManager init_default();

  bool has(std::string_view feature) const { return features.contains(feature); }
};

/// Shared (read) access to the process-wide manager; holds the read lock while it lives.
class VersionManagerReader {
 public:
  const VersionManager& operator*() const { return manager_; }
  const VersionManager* operator->() const { return &manager_; }

 private:
  friend VersionManagerReader read_version_manager();
  VersionManagerReader(std::shared_mutex& mutex, const VersionManager& manager) : lock_(mutex), manager_(manager) {}
  std::shared_lock<std::shared_mutex> lock_;
  const VersionManager& manager_;
};

/// Creates the manager on first use and takes its read lock. Do not hold it while calling into
/// code that may write the manager.
VersionManagerReader read_version_manager();

/// Under the write lock: when the stored version differs from `version`, replaces it and its
/// feature set (`features_for_version`); otherwise changes nothing. Returns whether it changed.
bool set_active_version(std::string_view version);

/// The active version text (a copy, read under the lock).
std::string active_version();

/// True when the active version enables `feature` (read under the lock).
bool active_version_has_feature(std::string_view feature);

/// True when the list holds "advanced", ignoring ASCII case.
bool has_advanced_feature(const std::vector<std::string>& features);

/// The feature test of a CONFIG feature list: "advanced" (any ASCII case) allows everything;
/// otherwise "basic" allows nothing; otherwise true when an entry equals `name` ignoring ASCII
/// case. Entries are not trimmed. An empty list gives false.
bool has_feature(const std::vector<std::string>& features, std::string_view name);

/// True when `text` is a non-empty comma-separated list whose items, trimmed of white space
/// and lower-cased, are each empty or one of quickfuncs, enums, imports, dlm, data, security.
bool parse_feature_list(std::string_view text);

/// Writes the keys joined by "." (nothing for an empty list).
void format_key_path(std::string& out, const std::vector<std::string>& keys);

}  // namespace zelk
