#include "Common/side_stack.h"

#include <pthread.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

// AddressSanitizer keeps shadow state per stack; it must be told when the running stack
// changes, or it reports the other stack's frames as overflows.
#if defined(__SANITIZE_ADDRESS__)
#define ZELK_ASAN_FIBERS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZELK_ASAN_FIBERS 1
#endif
#endif
#ifdef ZELK_ASAN_FIBERS
#include <sanitizer/common_interface_defs.h>
#endif

namespace zelk {
namespace {

std::size_t page_bytes() {
  const long page = sysconf(_SC_PAGESIZE);
  return page > 0 ? static_cast<std::size_t>(page) : 4096;
}

// What the two stacks share during one run.
struct Switch {
  ucontext_t caller;
  ucontext_t callee;
  void (*entry)(void*);
  void* arg;
  std::exception_ptr error;
#ifdef ZELK_ASAN_FIBERS
  void* caller_fake_stack = nullptr;
  const void* caller_bottom = nullptr;
  std::size_t caller_size = 0;
#endif
};

// The bounds of the stack the calling thread runs on: its own, read once per thread, or the
// side stack a run moved it to (set for that run's length).
struct StackBounds {
  std::uintptr_t low = 0;
  std::uintptr_t high = 0;
};
thread_local StackBounds side_bounds;
thread_local StackBounds thread_bounds;
thread_local bool thread_bounds_read = false;
/// Whether the thread is the process's main one, and the stack limit its bounds were read
/// under: the main stack's reach is the limit, which the program may change while it runs.
thread_local bool thread_is_main = false;
thread_local rlim_t thread_bounds_limit = 0;

/// The main thread's stack limit up to which its bounds are worked out from the limit itself
/// (see `main_thread_bounds`): the kernel keeps at least this much free below the stack for
/// it to grow into (the mappings start 128 MiB or the limit and a guard gap below its top).
constexpr rlim_t kMaxComputedStackLimit = 128u << 20;

// The main thread's stack, worked out without asking the C library: glibc reads the whole of
// /proc/self/maps to answer for the main thread, which costs a Python process (hundreds of
// mappings) about half a millisecond, more than a small load takes. The kernel lays the
// program's file name out last at the very top of the stack mapping (a pointer's width below
// its end), and the stack may grow down from that end by its limit. Empty when any of it is
// unknown, or when the limit is so large that other mappings may stand in its way.
StackBounds main_thread_bounds() noexcept {
  StackBounds bounds;
  if (getpid() != gettid()) return bounds;
  const auto* name = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  rlimit limit{};
  if (name == nullptr || getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur > kMaxComputedStackLimit) {
    return bounds;
  }
  const std::uintptr_t page = page_bytes();
  const std::uintptr_t name_end = reinterpret_cast<std::uintptr_t>(name) + std::strlen(name) + 1;
  const std::uintptr_t top = (name_end + sizeof(void*) + page - 1) / page * page;
  const std::uintptr_t reach = static_cast<std::uintptr_t>(limit.rlim_cur) / page * page;
  // One page short of the limit, as a guard: the kernel refuses the last growth at the limit.
  if (reach <= page || top < reach) return bounds;
  bounds.low = top - reach + page;
  bounds.high = top;
  return bounds;
}

StackBounds read_thread_bounds() noexcept {
  StackBounds bounds = main_thread_bounds();
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  if (here > bounds.low && here <= bounds.high) return bounds;
  bounds = {};
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return bounds;
  void* low = nullptr;
  std::size_t size = 0;
  std::size_t guard = 0;
  if (pthread_attr_getstack(&attr, &low, &size) == 0 && low != nullptr) {
    // The guard pages lie inside the range the attributes give, at its low end.
    (void)pthread_attr_getguardsize(&attr, &guard);
    bounds.low = reinterpret_cast<std::uintptr_t>(low) + guard;
    bounds.high = reinterpret_cast<std::uintptr_t>(low) + size;
  }
  pthread_attr_destroy(&attr);
  return bounds;
}

// makecontext passes only int arguments: the pointer travels in two halves.
void trampoline(unsigned int high, unsigned int low) {
  auto* s = reinterpret_cast<Switch*>(
      static_cast<std::uintptr_t>((static_cast<std::uint64_t>(high) << 32) | static_cast<std::uint64_t>(low)));
#ifdef ZELK_ASAN_FIBERS
  __sanitizer_finish_switch_fiber(nullptr, &s->caller_bottom, &s->caller_size);
#endif
  // Nothing may unwind past this frame: there is no caller frame on this stack.
  try {
    s->entry(s->arg);
  } catch (...) {
    s->error = std::current_exception();
  }
#ifdef ZELK_ASAN_FIBERS
  // This stack's frames end here for good.
  __sanitizer_start_switch_fiber(nullptr, s->caller_bottom, s->caller_size);
#endif
  // Returning resumes `caller` through uc_link.
}

}  // namespace

std::size_t stack_room_left() noexcept {
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  if (here > side_bounds.low && here <= side_bounds.high) return here - side_bounds.low;
  // The main thread's stack may grow as far as its limit, which the program may change while
  // it runs: its bounds are read again when the limit is not the one they were read under (one
  // call to the system, where reading them may cost the C library the whole memory map).
  rlimit limit{};
  if (thread_bounds_read && thread_is_main &&
      (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur != thread_bounds_limit)) {
    thread_bounds_read = false;
  }
  if (!thread_bounds_read) {
    thread_is_main = getpid() == gettid();
    thread_bounds_limit = thread_is_main && getrlimit(RLIMIT_STACK, &limit) == 0 ? limit.rlim_cur : 0;
    thread_bounds = read_thread_bounds();
    thread_bounds_read = true;
  }
  if (here > thread_bounds.low && here <= thread_bounds.high) return here - thread_bounds.low;
  return std::numeric_limits<std::size_t>::max();
}

SideStack::SideStack(std::size_t bytes) noexcept {
  const std::size_t page = page_bytes();
  const std::size_t usable = (bytes + page - 1) / page * page;
  // Reserved, not committed: pages cost memory only once the work reaches them.
  void* mapping = mmap(nullptr, usable + page, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (mapping == MAP_FAILED) return;
  // Stacks grow down: the guard page is the lowest one.
  if (mprotect(mapping, page, PROT_NONE) != 0) {
    munmap(mapping, usable + page);
    return;
  }
  mapping_ = mapping;
  mapping_bytes_ = usable + page;
  base_ = static_cast<char*>(mapping) + page;
  size_ = usable;
}

SideStack::~SideStack() {
  if (mapping_) munmap(mapping_, mapping_bytes_);
}

void SideStack::release_below(std::size_t kept) noexcept {
  if (base_ == nullptr || kept >= size_) return;
  const std::size_t page = page_bytes();
  const std::size_t released = (size_ - kept) / page * page;
  if (released > 0) (void)madvise(base_, released, MADV_DONTNEED);
}

namespace {

// The stacks given back, never destroyed: a holder may give its stack back while the
// process's static objects are being destroyed.
struct SideStackPool {
  std::mutex lock;
  std::vector<std::unique_ptr<SideStack>> free;
};

SideStackPool& side_stack_pool() {
  static auto* pool = new SideStackPool;
  return *pool;
}

}  // namespace

PooledSideStack::PooledSideStack(std::size_t bytes) {
  if constexpr (!kUnderAddressSanitizer) {
    const std::size_t page = page_bytes();
    const std::size_t usable = (bytes + page - 1) / page * page;
    SideStackPool& pool = side_stack_pool();
    const std::lock_guard<std::mutex> hold(pool.lock);
    for (auto it = pool.free.begin(); it != pool.free.end(); ++it) {
      if ((*it)->size() != usable) continue;
      stack_ = std::move(*it);
      pool.free.erase(it);
      return;
    }
  }
  stack_ = std::make_unique<SideStack>(bytes);
}

PooledSideStack::~PooledSideStack() {
  if (kUnderAddressSanitizer || !stack_->usable()) return;
  stack_->release_below(kKeptStackBytes);
  SideStackPool& pool = side_stack_pool();
  const std::lock_guard<std::mutex> hold(pool.lock);
  if (pool.free.size() < kMaxPooledStacks) pool.free.push_back(std::move(stack_));
}

void SideStack::run_raw(void (*entry)(void*), void* arg) {
  Switch s{};
  s.entry = entry;
  s.arg = arg;
  if (getcontext(&s.callee) != 0) std::terminate();
  s.callee.uc_stack.ss_sp = base_;
  s.callee.uc_stack.ss_size = size_;
  s.callee.uc_link = &s.caller;
  const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&s));
  makecontext(&s.callee, reinterpret_cast<void (*)()>(&trampoline), 2, static_cast<unsigned int>(address >> 32),
              static_cast<unsigned int>(address & 0xffffffffu));
  const StackBounds outer = side_bounds;
  side_bounds = {reinterpret_cast<std::uintptr_t>(base_), reinterpret_cast<std::uintptr_t>(base_) + size_};
#ifdef ZELK_ASAN_FIBERS
  __sanitizer_start_switch_fiber(&s.caller_fake_stack, base_, size_);
#endif
  if (swapcontext(&s.caller, &s.callee) != 0) std::terminate();
  side_bounds = outer;
#ifdef ZELK_ASAN_FIBERS
  __sanitizer_finish_switch_fiber(s.caller_fake_stack, nullptr, nullptr);
#endif
  if (s.error) std::rethrow_exception(s.error);
}

}  // namespace zelk
