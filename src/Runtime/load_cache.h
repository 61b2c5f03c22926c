// The load cache of a `QelLoader`: the data of earlier file loads, keyed by the path text
// exactly as given and the file's modification time.
//
// A hit hands out a copy, never the stored data; the cache is emptied wholesale when an
// insertion finds it full. The cache has its own lock, held only for one lookup or one
// store, never while compiling.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

#include "Runtime/qel_data.h"
#include "Runtime/qel_loader.h"

namespace zelk {

class LoadCache {
 public:
  /// An insertion that finds this many entries empties the cache first, so a long-lived
  /// loader that loads many distinct paths never grows without bound.
  static constexpr std::size_t kMaxEntries = 256;

  /// A copy of the data stored for `path` when it was stored with exactly `modified`.
  std::optional<QelData> lookup(const std::string& path, FileTime modified) const;
  /// Stores a copy of `data` for `path` and `modified`, replacing an entry for `path`.
  void store(const std::string& path, FileTime modified, const QelData& data);
  std::size_t size() const;

 private:
  struct Entry {
    FileTime modified;
    QelData data;
  };
  mutable std::mutex mutex_;
  TextMap<Entry> entries_;
};

}  // namespace zelk
