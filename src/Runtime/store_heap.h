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
// A slab whose blocks are all free gives its pages back to the system, beyond a few kept for
// the next load.
//
// Not here: the store's flat map and its key texts, which are few large blocks.
//
/// Thread-safety: any thread may allocate and free (values sharing bodies die on any thread);
/// a spin lock guards the slabs, held for a few instructions per call.
#pragma once

#include <cstddef>

namespace zelk::store_heap {

/// The largest block the heap pools.
inline constexpr std::size_t kMaxPooledBytes = 512;

/// A block of at least `bytes` bytes, aligned to 16; throws std::bad_alloc when the system
/// has no memory left.
void* allocate(std::size_t bytes);
/// Frees a block `allocate(bytes)` gave, with the same `bytes`.
void deallocate(void* block, std::size_t bytes) noexcept;

/// What the pooled slabs hold, for tests and measurements: the bytes of live blocks, and the
/// slabs whose pages are in use (not given back).
struct Usage {
  std::size_t live_bytes = 0;
  std::size_t slabs_in_use = 0;
  std::size_t slab_bytes = 0;
};
Usage usage() noexcept;

}  // namespace zelk::store_heap
