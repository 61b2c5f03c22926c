// QelData: the runtime data store a load returns, and the flattening that builds it.
//
// A resolved `QelScript` is flattened into one map from path text to `DataValue`: object
// members joined by "." (server.port), array items by their index in brackets
// (servers[1].host). Every array and object is stored whole at its own path and again item
// by item and member by member; a tuple is stored only whole. Beside the map the store keeps
// a key index (prefix -> the names that follow it), the CONFIG entries as texts, the enum
// tables, the SECURITY blocks and a few facts about the load. Readers look paths up in the
// map directly; nothing is rebuilt to answer a get.
//
// Whole containers share their contents with the per-member entries (see data_value.h), so
// storing a subtree at every level costs one handle per path, not a deep copy per path.
//
// Not here: compiling (the compile pipeline), files, caching, conversions to JSON or TOML.
//
/// Ownership: a QelData owns everything it holds; it is move-only and `clone()` copies it.
/// Never changed after it is built; concurrent reads are fine.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tsl/ordered_set.h>

#include "Builtins/Core/qel_value.h"
#include "Common/result.h"
#include "Compiler/AST/qel_script.h"
#include "Runtime/data_value.h"

namespace zelk {

/// Path text -> value; iterates in insertion order.
using FlatMap = TextMap<DataValue>;
/// A set of names, in insertion order.
using KeySet = tsl::ordered_set<std::string, TextKeyHash, std::equal_to<>, std::allocator<std::string>,
                                std::vector<std::string>>;
/// Prefix -> the names that follow it directly ("" -> the first segments).
using KeyIndex = TextMap<KeySet>;
/// Enum name -> its fields.
using EnumMaps = TextMap<EnumValueMap>;

/// At most this many unresolved DATA values are listed in the flattening's error text; a
/// source full of unresolved calls would otherwise give a message as large as itself.
inline constexpr std::size_t kMaxUnresolvedListed = 50;

struct QelData {
  /// "1.0.0" for text loads; an encrypted load's key-file version.
  std::string version;
  /// The DLM modules the load executed.
  std::vector<std::string> modules;
  /// The module type names of the DLM section in source order; absent without a DLM section.
  std::optional<std::vector<std::string>> dlm_modules;
  /// The flat map.
  FlatMap data;
  /// CONFIG key -> value as text; absent without a CONFIG section.
  std::optional<TextMap<std::string>> config;
  /// Absent without an ENUMS section.
  std::optional<EnumMaps> enums;
  /// SECURITY block name -> Object of its fields; absent without a SECURITY section.
  std::optional<TextMap<DataValue>> security;
  QelDateTime loaded_at;
  bool encrypted = false;
  bool compressed = false;

  QelData() = default;
  QelData(QelData&&) noexcept = default;
  QelData& operator=(QelData&&) noexcept = default;
  QelData(const QelData&) = delete;
  QelData& operator=(const QelData&) = delete;

  /// Flattens a resolved script (consumed). Fails only when a DATA value is still an
  /// identifier, call, expression, range or lambda, since storing the rest would silently
  /// lose it: "Value resolution failed: [\"Unresolved reference 'a' at DATA.b\", ...]".
  static Result<QelData> from_script(QelScript script, std::string version, QelDateTime loaded_at,
                                     bool encrypted, bool compressed, std::vector<std::string> modules);

  /// An independent copy of every field.
  QelData clone() const;

  /// The value stored at exactly `path`, or nullptr.
  const DataValue* find(std::string_view path) const;
  /// The names directly under `prefix` ("" for the top level), or nullptr when none.
  const KeySet* keys_under(std::string_view prefix) const;
  /// The whole key index (prefix -> the names that follow it). Built from `data` on first use
  /// and then kept: listing keys is its only use and most loads never ask, while the index
  /// costs several times the source size. Safe to call from several threads.
  const KeyIndex& key_index() const;

 private:
  struct LazyKeyIndex {
    std::once_flag built;
    KeyIndex index;
  };
  std::unique_ptr<LazyKeyIndex> key_index_ = std::make_unique<LazyKeyIndex>();
};

/// A value node to a stored value, or nullopt when the node has no stored form (identifiers,
/// calls, expressions, ranges, lambdas, error nodes, unknown constructors). Array items and
/// object members without a stored form are left out. An enum reference takes its number
/// from `enums` (0 when absent).
std::optional<DataValue> ast_value_to_data_value(const AstValue& node, const EnumMaps* enums = nullptr);

/// Stores `value` at `path`, then every array item and object member below it at its own
/// path, replacing what was there. Tuples and enums are stored whole only.
void flatten_into_paths(std::string_view path, const DataValue& value, FlatMap& map);

/// The segments joined by "."; "" for none.
std::string join_dotted_path(const std::vector<std::string>& segments);

/// Fills `index` from the keys of `map`: for every key, each prefix ending before a "." maps
/// to the segment after it, and "" maps to the first segment (items[0] is one segment).
void build_key_index(const FlatMap& map, KeyIndex& index);

/// An independent copy.
FlatMap flat_map_clone(const FlatMap& map);
/// Inserts or replaces; returns the replaced value.
std::optional<DataValue> flat_map_insert(FlatMap& map, std::string key, DataValue value);

/// "path = value" per line (value display of data_value.h), keys in byte order. For tests
/// and debug logs.
std::string dump_flat_map(const FlatMap& map);

}  // namespace zelk
