// Slabs of one block size each, taken from the system a region at a time.
#include "Runtime/store_heap.h"

#include <sys/mman.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cassert>
#include <cstdint>
#include <limits>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

// Under the address sanitizer (which clang tells of through __has_feature only) every block
// goes to the general heap, which checks its use.
#if defined(__SANITIZE_ADDRESS__)
#define ZELK_STORE_HEAP_GENERAL 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZELK_STORE_HEAP_GENERAL 1
#endif
#endif

namespace zelk::store_heap {

namespace {

// A block of the general heap given back; with its size where the compiler offers sized
// deallocation (clang does only when asked).
void general_delete(void* block, [[maybe_unused]] std::size_t bytes) noexcept {
#if defined(__cpp_sized_deallocation)
  ::operator delete(block, bytes);
#else
  ::operator delete(block);
#endif
}

}  // namespace

#if defined(ZELK_STORE_HEAP_GENERAL)

void* allocate(std::size_t bytes) { return ::operator new(bytes); }
void prepare() noexcept {}
void deallocate(void* block, std::size_t bytes) noexcept { general_delete(block, bytes); }
void* allocate_list(std::size_t bytes) { return ::operator new(bytes); }
void deallocate_list(void* block, std::size_t bytes) noexcept { general_delete(block, bytes); }
Usage usage() noexcept { return {}; }
void trim() noexcept {}
void trim_beyond(std::size_t) noexcept {}
void trim_general_heap(std::size_t) noexcept {}

#else

namespace {

/// Block sizes are multiples of this: the alignment of every block.
constexpr std::size_t kGrain = 16;
constexpr std::size_t kClasses = kMaxPooledBytes / kGrain;
/// Slabs reserved from the system at a time (address space only; pages come when touched).
constexpr std::size_t kSlabsPerRegion = 16;
/// Empty slabs kept with their pages for the next blocks (see kKeptEmptyBytes), and after
/// `trim`.
constexpr std::size_t kKeptEmptySlabs = kKeptEmptyBytes / kSlabBytes;
constexpr std::size_t kKeptAfterTrim = 4;
constexpr std::size_t kPageBytes = 4096;
constexpr std::uint32_t kSlabMark = 0x5354'4F52u;

struct FreeBlock {
  FreeBlock* next;
};

// The header at the start of every slab; its blocks follow it.
struct Slab {
  std::uint32_t mark;
  std::uint32_t block_bytes;
  std::uint32_t live;
  std::uint32_t size_class;
  /// In its class's list of slabs with free blocks, or in a list of empty slabs.
  bool listed;
  Slab* prev;
  Slab* next;
  FreeBlock* free;
  char* bump;

  char* end() noexcept { return reinterpret_cast<char*>(this) + kSlabBytes; }
  bool has_room() const noexcept { return free != nullptr || bump + block_bytes <= const_cast<Slab*>(this)->end(); }
};
constexpr std::size_t kHeaderBytes = 64;
static_assert(sizeof(Slab) <= kHeaderBytes && kHeaderBytes % kGrain == 0);

// Held for a few instructions by threads that rarely meet: a spin that yields when it waits.
class SpinLock {
 public:
  void lock() noexcept {
    while (held_.exchange(true, std::memory_order_acquire)) {
      for (int spins = 0; held_.load(std::memory_order_relaxed); ++spins) {
        if (spins > 64) std::this_thread::yield();
      }
    }
  }
  void unlock() noexcept { held_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> held_{false};
};

// A doubly linked list of slabs through their headers.
struct SlabList {
  Slab* head = nullptr;

  void push(Slab* s) noexcept {
    s->prev = nullptr;
    s->next = head;
    if (head != nullptr) head->prev = s;
    head = s;
    s->listed = true;
  }
  void remove(Slab* s) noexcept {
    if (s->prev != nullptr) s->prev->next = s->next;
    if (s->next != nullptr) s->next->prev = s->prev;
    if (head == s) head = s->next;
    s->prev = s->next = nullptr;
    s->listed = false;
  }
  Slab* pop() noexcept {
    Slab* s = head;
    if (s != nullptr) remove(s);
    return s;
  }
};

struct SizeClass {
  /// The slab blocks are handed out from; it stays while its blocks are freed.
  Slab* current = nullptr;
  /// The other slabs with free blocks.
  SlabList partial;
};

class Heap {
 public:
  void* allocate(std::size_t size_class) {
    std::lock_guard<SpinLock> hold(lock_);
    SizeClass& c = classes_[size_class];
    Slab* s = c.current;
    if (s == nullptr || !s->has_room()) {
      s = c.partial.pop();
      if (s == nullptr) s = fresh_slab(size_class);
      c.current = s;
    }
    void* block;
    if (s->free != nullptr) {
      block = s->free;
      s->free = s->free->next;
    } else {
      block = s->bump;
      s->bump += s->block_bytes;
    }
    ++s->live;
    live_bytes_ += s->block_bytes;
    return block;
  }

  void deallocate(void* block, std::size_t size_class) noexcept {
    Slab* s = reinterpret_cast<Slab*>(reinterpret_cast<std::uintptr_t>(block) & ~(kSlabBytes - 1));
    assert(s->mark == kSlabMark && s->size_class == size_class);
    std::lock_guard<SpinLock> hold(lock_);
    auto* freed = static_cast<FreeBlock*>(block);
    freed->next = s->free;
    s->free = freed;
    --s->live;
    live_bytes_ -= s->block_bytes;
    SizeClass& c = classes_[size_class];
    if (s == c.current) return;
    if (s->live == 0) {
      if (s->listed) c.partial.remove(s);
      retire(s);
    } else if (!s->listed) {
      c.partial.push(s);
    }
  }

  void prepare() noexcept {
    std::lock_guard<SpinLock> hold(lock_);
    if (region_left_ > 0 || kept_.head != nullptr || released_.head != nullptr) return;
    try {
      reserve_region();
    } catch (const std::bad_alloc&) {
    }
  }

  void trim(std::size_t kept = 0) noexcept {
    std::lock_guard<SpinLock> hold(lock_);
    while (kept_count_ > std::max(kept, kKeptAfterTrim)) {
      release(kept_.pop());
      --kept_count_;
    }
  }

  Usage usage() noexcept {
    std::lock_guard<SpinLock> hold(lock_);
    return {live_bytes_, slabs_in_use_, slabs_in_use_ * kSlabBytes, kept_count_};
  }

 private:
  Slab* fresh_slab(std::size_t size_class) {
    Slab* s = kept_.pop();
    if (s != nullptr) {
      --kept_count_;
    } else if ((s = released_.pop()) != nullptr) {
      ++slabs_in_use_;
    } else {
      if (region_left_ == 0) reserve_region();
      s = reinterpret_cast<Slab*>(region_next_);
      region_next_ += kSlabBytes;
      --region_left_;
      ++slabs_in_use_;
    }
    s->mark = kSlabMark;
    s->block_bytes = static_cast<std::uint32_t>((size_class + 1) * kGrain);
    s->live = 0;
    s->size_class = static_cast<std::uint32_t>(size_class);
    s->listed = false;
    s->prev = s->next = nullptr;
    s->free = nullptr;
    s->bump = reinterpret_cast<char*>(s) + kHeaderBytes;
    return s;
  }

  // A slab whose blocks are all free: kept whole for the next blocks of any size, or its
  // pages past the header given back.
  void retire(Slab* s) noexcept {
    if (kept_count_ < kKeptEmptySlabs) {
      kept_.push(s);
      ++kept_count_;
    } else {
      release(s);
    }
  }

  void release(Slab* s) noexcept {
    (void)madvise(reinterpret_cast<char*>(s) + kPageBytes, kSlabBytes - kPageBytes, MADV_DONTNEED);
    --slabs_in_use_;
    released_.push(s);
  }


  // Address space for kSlabsPerRegion slabs, aligned to a slab so that a block's slab is its
  // address rounded down. The unaligned ends stay mapped and untouched (address space, no
  // pages), which spares two calls to the system.
  void reserve_region() {
    const std::size_t wanted = (kSlabsPerRegion + 1) * kSlabBytes;
    void* mapped = mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    region_next_ = reinterpret_cast<char*>((start + kSlabBytes - 1) & ~(kSlabBytes - 1));
    region_left_ = kSlabsPerRegion;
  }

  SpinLock lock_;
  SizeClass classes_[kClasses];
  /// Empty slabs with their pages, and those whose pages were given back.
  SlabList kept_;
  std::size_t kept_count_ = 0;
  SlabList released_;
  std::size_t slabs_in_use_ = 0;
  std::size_t live_bytes_ = 0;
  char* region_next_ = nullptr;
  std::size_t region_left_ = 0;
};

// Never destroyed: values may die during the process's exit, after static destructors ran.
constinit Heap heap;

std::size_t class_of(std::size_t bytes) noexcept { return bytes == 0 ? 0 : (bytes - 1) / kGrain; }

}  // namespace

void* allocate(std::size_t bytes) {
  if (bytes > kMaxPooledBytes) return ::operator new(bytes);
  return heap.allocate(class_of(bytes));
}

void deallocate(void* block, std::size_t bytes) noexcept {
  if (bytes > kMaxPooledBytes) {
    general_delete(block, bytes);
    return;
  }
  heap.deallocate(block, class_of(bytes));
}

Usage usage() noexcept { return heap.usage(); }

void* allocate_list(std::size_t bytes) {
  if (bytes < kMappedListBytes) return ::operator new(bytes);
  void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  return mapped;
}

void deallocate_list(void* block, std::size_t bytes) noexcept {
  if (bytes < kMappedListBytes) return general_delete(block, bytes);
  (void)munmap(block, bytes);
}
void prepare() noexcept { heap.prepare(); }

void trim() noexcept { heap.trim(); }
void trim_beyond(std::size_t kept) noexcept { heap.trim(kept); }

void trim_general_heap([[maybe_unused]] std::size_t made) noexcept {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
  // The most source of a load whose trim the interval put off since the last trim.
  static std::atomic<std::size_t> owed{0};
  const std::size_t due = std::max(made, owed.load(std::memory_order_relaxed));
  if (due < kTrimmedSourceBytes) return;
  static std::atomic<std::int64_t> last_trim{std::numeric_limits<std::int64_t>::min() / 2};
  const std::int64_t now = std::chrono::steady_clock::now().time_since_epoch() / std::chrono::milliseconds(1);
  std::int64_t last = last_trim.load(std::memory_order_relaxed);
  if (now - last < kTrimInterval.count()) {
    for (std::size_t held = owed.load(std::memory_order_relaxed);
         made > held && !owed.compare_exchange_weak(held, made, std::memory_order_relaxed);) {
    }
    return;
  }
  // Counting the free bytes walks every free chunk (tens of milliseconds in a process whose
  // heap is fragmented), so it is asked only once the interval allows a trim at all. Less
  // free than owed: later work took those pages again, and nothing is owed any more.
  const bool worth_it = mallinfo2().fordblks >= due;
  owed.store(0, std::memory_order_relaxed);
  if (!worth_it) return;
  // One thread of several finishing loads at once trims; the others find it done.
  if (last_trim.compare_exchange_strong(last, now, std::memory_order_relaxed)) malloc_trim(0);
#endif
}

#endif

namespace {

// The calls a thread is inside that hold a TrimOnExit, and the most source any of those that
// ended read.
thread_local std::size_t trim_depth = 0;
thread_local std::size_t nested_made = 0;

}  // namespace

TrimOnExit::TrimOnExit(std::size_t made) noexcept : made_(made) { ++trim_depth; }

TrimOnExit::~TrimOnExit() {
  nested_made = std::max(nested_made, made_);
  if (--trim_depth > 0) return;
  const std::size_t made = std::exchange(nested_made, 0);
  trim_general_heap(made);
}

}  // namespace zelk::store_heap
