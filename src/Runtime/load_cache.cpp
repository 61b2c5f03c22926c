#include "Runtime/load_cache.h"

namespace zelk {

std::optional<QelData> LoadCache::lookup(const std::string& path, FileTime modified) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(path);
  if (it == entries_.end() || !(it->second.modified == modified)) return std::nullopt;
  return it->second.data.clone();
}

void LoadCache::store(const std::string& path, FileTime modified, const QelData& data) {
  // Copy outside the lock: the copy is the expensive part, and nothing else needs the lock
  // while it is made.
  Entry entry{modified, data.clone()};
  std::lock_guard lock(mutex_);
  if (entries_.size() >= kMaxEntries) entries_.clear();
  entries_.insert_or_assign(path, std::move(entry));
}

std::size_t LoadCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace zelk
