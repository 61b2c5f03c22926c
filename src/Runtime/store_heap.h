// StoreHeap: the memory of stored values' small heap blocks (text bodies, list and object
// bodies, item arrays, long member names), apart from the rest of the process's heap.
//
// A load makes the store's many small blocks while its syntax tree, its token list and the
// resolution's working maps stand, and frees those afterwards. From the general heap the
// store's blocks would fill the holes between them and end up scattered over every page the
// load touched, so that none of those pages could go back to the system for as long as the
// store lives (a 1 MB source computed entry by entry left 16x its size resident after
// malloc_trim, its store holding 5x). Blocks of this heap lie in slabs of their own, one size
// per slab, filled in order: the pages a load's temporaries took come free whole.
//
// Blocks up to kMaxPooledBytes are pooled; a larger request goes to operator new. The caller
// gives the size back when it frees a block (every owner knows it), which tells the two apart.
// A slab whose blocks are all free gives its pages back to the system, beyond those kept for
// the next load (kKeptEmptySlabs).
//
// Not here: the store's flat map and its key texts, which are few large blocks.
//
/// Thread-safety: any thread may allocate and free (values sharing bodies die on any thread);
/// a spin lock guards the slabs, held for a few instructions per call.
#pragma once

#include <chrono>
#include <cstddef>

namespace zelk::store_heap {

/// The largest block the heap pools.
inline constexpr std::size_t kMaxPooledBytes = 512;
/// The bytes of a slab, whose blocks are all of one size: large enough that its header and
/// its unused end are a small share (at least 127 blocks of the largest size), small enough
/// that a small load touches few pages beyond its blocks (pages are touched as blocks are
/// handed out in order).
inline constexpr std::size_t kSlabBytes = 64 * 1024;
/// Empty slabs keep their pages up to this many bytes until `trim`; the pages of further
/// empty slabs go back to the system, all but the first, which holds the slab's header. A
/// store freed and the next one loaded (a service reloading its configuration, a loop of
/// loads) reuse the same pages, as they would from the general heap, rather than fault every
/// page in again: giving back all but a few slabs cost a 1 MB load 5% of its time.
inline constexpr std::size_t kKeptEmptyBytes = 32 * 1024 * 1024;

/// A block of at least `bytes` bytes, aligned to 16; throws std::bad_alloc when the system
/// has no memory left.
void* allocate(std::size_t bytes);
/// Frees a block `allocate(bytes)` gave, with the same `bytes`.
void deallocate(void* block, std::size_t bytes) noexcept;
/// Reserves the address space of the first slabs, which the first load of a process would
/// (no pages: those come as blocks are handed out). Never throws; without the space, the
/// first `allocate` asks again and fails there.
void prepare() noexcept;
/// Gives back the pages of the empty slabs but a few. A load calls it once its store is
/// built: by then it has reused what a store freed before it left, and the blocks its own
/// work made and freed (containers grown and made anew) need not stay resident.
void trim() noexcept;
/// Gives back the pages of the empty slabs beyond `kept` (and beyond those `trim` keeps): a
/// writer that frees the values it was handed as it stores them gives back what its own
/// freeing emptied, and leaves the slabs a store freed before it kept for reuse.
void trim_beyond(std::size_t kept) noexcept;

/// Gives back to the system the pages the general heap holds free, after a load whose work
/// took about `made` bytes of source, where the heap holds at least as many free. A load
/// that built a tree, token lists or read state frees them once its store is built, and the
/// allocator keeps those pages: a large list freed sits below blocks the store took after it,
/// so the heap cannot shrink from its top, and only an explicit trim hands back the free
/// pages between live blocks. A load that left little free (a literal source) and a small
/// load pay nothing but a comparison; where the allocator offers no trim, nothing happens.
/// A process loading again within `kTrimInterval` of a trim skips it: the next load would
/// fault those pages in afresh (a tenth of a large computed load's time). The skipped trim
/// is owed: the first call past the interval, whatever its own size, gives back what is free
/// by then (at most one load's work stayed meanwhile).
void trim_general_heap(std::size_t made) noexcept;

/// The memory of a large list a load makes for its own work and frees before its store is
/// done (what a read holds of each computed value, until the values are computed): taken
/// from the system apart, so that room reserved and never filled takes no pages, and the
/// pages go back to the system as soon as it is freed, rather than stay free in the general
/// heap beside the store written after it. Below kMappedListBytes, the general heap.
inline constexpr std::size_t kMappedListBytes = 64 * 1024;
void* allocate_list(std::size_t bytes);
void deallocate_list(void* block, std::size_t bytes) noexcept;

/// A standard allocator for such lists.
template <class T>
struct ListAllocator {
  using value_type = T;
  ListAllocator() = default;
  template <class U>
  ListAllocator(const ListAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(allocate_list(n * sizeof(T))); }
  void deallocate(T* block, std::size_t n) noexcept { deallocate_list(block, n * sizeof(T)); }
  template <class U>
  bool operator==(const ListAllocator<U>&) const noexcept {
    return true;
  }
};

/// Held by every call that builds a store, or sets out to (a load of any kind, a merge, a
/// document read into a store): when the outermost one a thread holds ends, by any way out
/// (a store built, an error returned, an exception), `trim_general_heap` runs for the most
/// source any of them read. Nested ones (a document's store loaded beside its settings, a
/// load inside a door that holds one) leave the trim to the outermost, which ends after
/// every tree, list and text of the call is freed.
class TrimOnExit {
 public:
  explicit TrimOnExit(std::size_t made = 0) noexcept;
  ~TrimOnExit();
  TrimOnExit(const TrimOnExit&) = delete;
  TrimOnExit& operator=(const TrimOnExit&) = delete;
  /// Counts `bytes` more of source this call read (a file, known once read; a merge's sources).
  void add(std::size_t bytes) noexcept { made_ += bytes; }

 private:
  std::size_t made_;
};
/// Sources below this size leave too little free to be worth a trim.
inline constexpr std::size_t kTrimmedSourceBytes = 64 * 1024;
inline constexpr std::chrono::milliseconds kTrimInterval{1000};

/// What the pooled slabs hold, for tests and measurements: the bytes of live blocks, and the
/// slabs whose pages are in use (not given back).
struct Usage {
  std::size_t live_bytes = 0;
  std::size_t slabs_in_use = 0;
  std::size_t slab_bytes = 0;
  /// Empty slabs kept with their pages.
  std::size_t empty_slabs = 0;
};
Usage usage() noexcept;

}  // namespace zelk::store_heap
