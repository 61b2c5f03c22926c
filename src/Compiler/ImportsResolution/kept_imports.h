// What reading an imported file produced, kept between loads so that a helper file every
// load imports is scanned, parsed and analysed once, not once a load.
//
// A product is only ever a pure function of what its finder checks on each use: the file's
// exact current text (the file is read on every load anyway; its bytes are compared, never
// its size or modification time) and whatever else the product depends on (the path it was
// read at, the importer's settings, the namespaces it was analysed with). A product whose
// making wrote a log line or recorded a report is not kept, so a load served from here
// writes and records what a load without it would. Finding and keeping are the callers';
// this class only holds, bounds and hands out.
//
// Bounded: at most `max_entries` products of at most `max_bytes` source bytes in all; the
// one used longest ago gives way. Products are shared and never changed once kept.
/// Thread-safe: every operation takes the store's mutex.
#pragma once

#include <cstddef>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace zelk {

template <class Product>
class KeptImports {
 public:
  KeptImports(std::size_t max_entries, std::size_t max_bytes) : max_entries_(max_entries), max_bytes_(max_bytes) {}
  KeptImports(const KeptImports&) = delete;
  KeptImports& operator=(const KeptImports&) = delete;

  /// The product kept under `key`, or null. The caller checks that it still applies.
  std::shared_ptr<const Product> find(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(key);
    if (found == entries_.end()) return nullptr;
    order_.splice(order_.end(), order_, found->second);
    return found->second->product;
  }

  /// Keeps `product` under `key` (replacing what was there), counted as `bytes`; a product
  /// larger than the whole bound is not kept. Constant time whatever the store holds.
  void keep(const std::string& key, std::shared_ptr<const Product> product, std::size_t bytes) {
    if (bytes > max_bytes_ || max_entries_ == 0) return;
    std::lock_guard lock(mutex_);
    if (auto old = entries_.find(key); old != entries_.end()) forget(old);
    while (!order_.empty() && (entries_.size() >= max_entries_ || bytes_ + bytes > max_bytes_)) {
      forget(entries_.find(order_.front().key));
    }
    order_.push_back(Entry{key, std::move(product), bytes});
    entries_.emplace(key, std::prev(order_.end()));
    bytes_ += bytes;
  }

  /// Whether a product is kept under `key`; unlike `find`, not a use.
  bool holds(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return entries_.contains(key);
  }

  void clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
    order_.clear();
    bytes_ = 0;
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  struct Entry {
    std::string key;
    std::shared_ptr<const Product> product;
    std::size_t bytes = 0;
  };
  using Order = std::list<Entry>;

  void forget(typename std::unordered_map<std::string, typename Order::iterator>::iterator entry) {
    bytes_ -= entry->second->bytes;
    order_.erase(entry->second);
    entries_.erase(entry);
  }

  const std::size_t max_entries_;
  const std::size_t max_bytes_;
  mutable std::mutex mutex_;
  /// Used longest ago first: the one to give way.
  Order order_;
  std::unordered_map<std::string, typename Order::iterator> entries_;
  std::size_t bytes_ = 0;
};

/// The bounds of each store of kept imports. A configuration imports a handful of helper
/// files of a few kilobytes; a generated one may import a file per service, so a source
/// importing up to 1,024 small files is served from the stores at the same cost per import
/// as one importing a few (about 10-18 µs, against about 35 µs for a file read anew). What
/// is kept for a file (texts, token lists, trees, namespaces) is about 17 KB for a small one
/// over the three stores, and about a hundred times the text for a larger one (a 246 KB
/// helper keeps 23 MB): within 1,024 files and 256 KB of their source text the stores stay
/// within about 25 MB however many files a process imports. Past either bound the files
/// used longest ago give way, and are read anew when imported again; a larger file is read
/// anew on each load.
inline constexpr std::size_t kMaxKeptImports = 1024;
inline constexpr std::size_t kMaxKeptImportBytes = 256u << 10;

/// The process's one store of products of type `Product`, within the bounds above.
template <class Product>
KeptImports<Product>& kept_store() {
  static KeptImports<Product> kept(kMaxKeptImports, kMaxKeptImportBytes);
  return kept;
}

}  // namespace zelk
