#include "Runtime/load_cache.h"

#include <functional>

namespace zelk {

LoadCache::Key LoadCache::key_for(const std::string& path, const QelLoadOptions& options) {
  return Key{path, compile_mode_to_compatibility(options.compile_mode), options.throw_on_missing_sections};
}

std::size_t LoadCache::KeyHash::operator()(const Key& key) const noexcept {
  const std::size_t options = static_cast<std::size_t>(key.mode) * 2 + (key.data_required ? 1 : 0);
  return std::hash<std::string>{}(key.path) ^ (options * 0x9E3779B97F4A7C15ull);
}

std::optional<QelData> LoadCache::lookup(const Key& key, const FileStamp& stamp) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end() || !(it->second.stamp == stamp)) return std::nullopt;
  return it->second.data.clone();
}

void LoadCache::store(Key key, const FileStamp& stamp, const QelData& data) {
  // Copy outside the lock: the copy is the expensive part, and nothing else needs the lock
  // while it is made.
  Entry entry{stamp, data.clone()};
  std::lock_guard lock(mutex_);
  if (entries_.size() >= kMaxEntries) entries_.clear();
  entries_.insert_or_assign(std::move(key), std::move(entry));
}

std::size_t LoadCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace zelk
