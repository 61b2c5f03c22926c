// The load cache of a `QelLoader`: the data of earlier file loads, keyed by the path text
// exactly as given and the options the load reads (compile mode, whether a DATA section is
// required), and valid for one version of the file (modification time and size). A hit is
// what a load with the same options of the same file version would have returned, checks
// included.
//
// A hit hands out a copy, never the stored data; the cache is emptied wholesale when an
// insertion finds it full. The cache has its own lock, held only for one lookup or one
// store, never while compiling.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "Runtime/qel_data.h"
#include "Runtime/qel_loader.h"
#include "Runtime/source_file.h"

namespace zelk {

class LoadCache {
 public:
  /// An insertion that finds this many entries empties the cache first, so a long-lived
  /// loader that loads many distinct paths never grows without bound.
  static constexpr std::size_t kMaxEntries = 256;

  /// What an entry is stored under.
  struct Key {
    std::string path;
    CompatibilityMode mode = CompatibilityMode::Strict;
    bool data_required = false;
    friend bool operator==(const Key&, const Key&) = default;
  };
  /// The key of a load of `path` with `options`.
  static Key key_for(const std::string& path, const QelLoadOptions& options);

  /// A copy of the data stored under `key` when it was stored for exactly `stamp`.
  std::optional<QelData> lookup(const Key& key, const FileStamp& stamp) const;
  /// Stores a copy of `data` under `key` for `stamp`, replacing an entry under `key`.
  void store(Key key, const FileStamp& stamp, const QelData& data);
  std::size_t size() const;

 private:
  struct KeyHash {
    std::size_t operator()(const Key& key) const noexcept;
  };
  struct Entry {
    FileStamp stamp;
    QelData data;
  };
  mutable std::mutex mutex_;
  std::unordered_map<Key, Entry, KeyHash> entries_;
};

}  // namespace zelk
