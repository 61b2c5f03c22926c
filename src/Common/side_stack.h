// SideStack: a native stack of its own for work that may recurse deeper than the caller's
// thread stack allows.
//
// The caller's stack is not ours to size: Python runs us on its main thread or on worker
// threads whose stack size the program chose. Work whose depth the input decides (nested
// QuickFunction calls) runs here instead, on a stack sized for its own limits, so the same
// input succeeds or fails the same way on every thread.
//
// The work runs on the calling thread (the stack is switched, not the thread), so
// thread-local state, locks held by the caller and the caller's identity stay as they are.
// The address space is reserved once and committed only as deep as the work reaches; a
// guard page below it turns an overflow into a fault at a known place rather than a write
// into a neighbouring mapping.
//
// Not thread-safe and not re-entrant: one `run` at a time, from one thread.
#pragma once

#include <cstddef>
#include <memory>

namespace zelk {

/// Whether this build runs under AddressSanitizer, which keeps shadow state per stack.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kUnderAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kUnderAddressSanitizer = true;
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif

/// How much larger native frames are in this build than in a regular one. AddressSanitizer
/// pads every frame with redzones: a level of a QuickFunction call chain takes about 14 KiB
/// under it against under 6 KiB unoptimised. Stacks sized for a depth grow by this much, so
/// a sanitized build stops at the same limits, not at a smaller stack.
inline constexpr std::size_t kStackFrameScale = kUnderAddressSanitizer ? 4 : 1;

class SideStack {
 public:
  /// Reserves `bytes` (rounded up to whole pages) plus a guard page. When the reservation
  /// fails (an address-space limit), `usable()` is false and nothing is held.
  explicit SideStack(std::size_t bytes) noexcept;
  ~SideStack();
  SideStack(const SideStack&) = delete;
  SideStack& operator=(const SideStack&) = delete;

  bool usable() const noexcept { return base_ != nullptr; }
  /// Usable bytes, guard page excluded.
  std::size_t size() const noexcept { return size_; }

  /// Gives back the pages below the top `kept` bytes: a later run starts as on a fresh stack
  /// there, with only what it reaches committed again.
  void release_below(std::size_t kept) noexcept;

  /// Runs `work()` on this stack and returns once it ends. An exception thrown by `work` is
  /// carried back and thrown again here, on the caller's stack. Requires `usable()`.
  template <class Work>
  void run(Work& work) {
    run_raw([](void* w) { (*static_cast<Work*>(w))(); }, const_cast<void*>(static_cast<const void*>(&work)));
  }

 private:
  /// Switches to this stack, runs `entry(arg)` and switches back; rethrows what it threw.
  void run_raw(void (*entry)(void*), void* arg);

  void* mapping_ = nullptr;  // guard page included
  std::size_t mapping_bytes_ = 0;
  char* base_ = nullptr;  // lowest usable byte
  std::size_t size_ = 0;
};

/// A side stack of `bytes` lent from a process-wide pool for the holder's life, or one of its
/// own when the pool holds none free of that size (always under AddressSanitizer, which would
/// take the last run's poisoned frames on a reused stack for overflows). Reserving and releasing the address
/// space (and faulting its top pages in again) took longer than a small load; a stack given
/// back keeps its top kKeptStackBytes committed and gives the pages below back, so a deep
/// run does not stay resident. Thread-safe; one holder uses a stack at a time.
class PooledSideStack {
 public:
  explicit PooledSideStack(std::size_t bytes);
  ~PooledSideStack();
  PooledSideStack(const PooledSideStack&) = delete;
  PooledSideStack& operator=(const PooledSideStack&) = delete;

  SideStack& get() noexcept { return *stack_; }

  /// What a stack keeps committed between holders: the frames a typical run reaches.
  static constexpr std::size_t kKeptStackBytes = 256 * 1024;
  /// Stacks the pool keeps: loads run one at a time, and a thread that loads while another
  /// holds the pooled stack gets a fresh one.
  static constexpr std::size_t kMaxPooledStacks = 2;

 private:
  std::unique_ptr<SideStack> stack_;
};

/// Bytes of native stack left below the caller on the stack it runs on: the thread's own
/// stack, or the side stack a `SideStack::run` put it on. SIZE_MAX when the thread's bounds
/// cannot be read.
std::size_t stack_room_left() noexcept;

/// Runs `work()` where it has at least `room` bytes of stack: in place when the caller has
/// that much left, else on a fresh side stack of `bytes` (released when the work ends). When
/// no side stack can be reserved, the work runs in place.
template <class Work>
void run_with_stack_room(std::size_t room, std::size_t bytes, Work& work) {
  if (stack_room_left() >= room) return work();
  SideStack stack(bytes);
  if (!stack.usable()) return work();
  stack.run(work);
}

}  // namespace zelk
