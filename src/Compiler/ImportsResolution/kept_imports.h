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
#include <cstdint>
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
    found->second.used = ++clock_;
    return found->second.product;
  }

  /// Keeps `product` under `key` (replacing what was there), counted as `bytes`; a product
  /// larger than the whole bound is not kept.
  void keep(const std::string& key, std::shared_ptr<const Product> product, std::size_t bytes) {
    if (bytes > max_bytes_ || max_entries_ == 0) return;
    std::lock_guard lock(mutex_);
    if (auto old = entries_.find(key); old != entries_.end()) {
      bytes_ -= old->second.bytes;
      entries_.erase(old);
    }
    while (!entries_.empty() && (entries_.size() >= max_entries_ || bytes_ + bytes > max_bytes_)) {
      auto oldest = entries_.begin();
      for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->second.used < oldest->second.used) oldest = it;
      }
      bytes_ -= oldest->second.bytes;
      entries_.erase(oldest);
    }
    entries_.emplace(key, Entry{std::move(product), bytes, ++clock_});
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
    bytes_ = 0;
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  struct Entry {
    std::shared_ptr<const Product> product;
    std::size_t bytes = 0;
    std::uint64_t used = 0;
  };
  const std::size_t max_entries_;
  const std::size_t max_bytes_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  std::size_t bytes_ = 0;
  std::uint64_t clock_ = 0;
};

/// The bounds of each store of kept imports. A configuration imports a handful of helper
/// files of a few kilobytes, so a few dozen files and 256 KB of their source text cover any
/// one program's; what is kept for them (texts, token lists, trees, namespaces) is up to
/// about a hundred times the text over the three stores (a 246 KB helper keeps 23 MB), so
/// together they stay within 25 MB or so however many files a process imports. A larger
/// file is read anew on each load, as any file was before.
inline constexpr std::size_t kMaxKeptImports = 64;
inline constexpr std::size_t kMaxKeptImportBytes = 256u << 10;

/// The process's one store of products of type `Product`, within the bounds above.
template <class Product>
KeptImports<Product>& kept_store() {
  static KeptImports<Product> kept(kMaxKeptImports, kMaxKeptImportBytes);
  return kept;
}

}  // namespace zelk
