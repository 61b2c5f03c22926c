// Interruption: the host's request that the work running on this thread stop (an interactive
// user's Ctrl-C), asked for where stopping is cheap: between entries of a long read, while
// waiting on the network.
//
// The host installs a check for the length of a call (`InterruptScope`); the core asks
// `interrupt_requested()` at its natural steps and, once it answered yes, fails the operation
// with `kInterruptedText`, releasing what it holds as on any failure. After a yes every later
// ask answers yes without asking the host again, so the work unwinds however many steps it
// passes on the way out. Without an installed check nothing is ever interrupted.
//
// Thread-safety: the check is per thread; only the thread that installed it asks it (the
// host's check may call into the host, which only that thread may).
#pragma once

#include <cstddef>
#include <string_view>

namespace zelk {

/// The host's check: true when the work is to stop. `context` is the one installed with it.
using InterruptCheck = bool (*)(void* context);

/// The failure text of an interrupted operation.
inline constexpr std::string_view kInterruptedText = "Interrupted";

/// Installs `check` on this thread for its lifetime (the one installed before comes back
/// after it).
class InterruptScope {
 public:
  InterruptScope(InterruptCheck check, void* context) noexcept;
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

  /// Whether the check answered yes during this scope.
  bool interrupted() const noexcept { return interrupted_; }

 private:
  friend bool interrupt_requested() noexcept;
  InterruptCheck check_;
  void* context_;
  bool interrupted_ = false;
  InterruptScope* outer_;
};

/// Asks the check installed on this thread; false when none is.
bool interrupt_requested() noexcept;

/// Asks only every `kInterruptStride`-th time it is called for one count: for loops over
/// entries, where asking each time would cost more than the step. True once interrupted.
inline constexpr std::size_t kInterruptStride = 4096;
inline bool interrupt_requested_every(std::size_t count) noexcept {
  return count % kInterruptStride == 0 && interrupt_requested();
}

/// The same for work whose steps come one or many at a time (an entry, or a table's members
/// at once) and whose loops, nested, all end at the first yes: `step(n)` counts `n` more
/// steps, asks once at least `kInterruptStride` were counted since it last asked, and
/// answers yes from the first yes on without asking again.
class InterruptSteps {
 public:
  bool step(std::size_t steps = 1) noexcept {
    if (stopped_) return true;
    count_ += steps;
    if (count_ < kInterruptStride) return false;
    count_ = 0;
    stopped_ = interrupt_requested();
    return stopped_;
  }

  /// Whether a yes was heard.
  bool stopped() const noexcept { return stopped_; }

 private:
  std::size_t count_ = 0;
  bool stopped_ = false;
};

}  // namespace zelk
