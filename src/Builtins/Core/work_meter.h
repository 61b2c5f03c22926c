// WorkMeter: the work that value copies and built-in calls do for the evaluation running on
// this thread, counted in the values and the bytes of text they touch.
//
// A step budget counts calls, statements and expression nodes, but one step may copy a
// 16 MiB text, sort a million items or run a regex scan of millions of steps; the meter lets
// the evaluator bound that work too. Copies count themselves (`QelValueData::clone`: one
// value and the bytes of a text; a container is shared, so it costs one value however much
// it holds), built-in calls are counted by whoever calls them, regex scans and compiles by
// the engine. Nothing is counted while no meter is installed (conversions, the binding,
// tests of single methods).
//
// Thread-safety: the installed meter is per thread; a meter belongs to one evaluation.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace zelk {

struct WorkMeter {
  /// Values copied, built, compared or walked (and regex work, in the same unit).
  std::uint64_t values = 0;
  /// Bytes of text copied, built or searched.
  std::uint64_t text_bytes = 0;
  /// The most of each the evaluation allows.
  std::uint64_t value_limit = UINT64_MAX;
  std::uint64_t byte_limit = UINT64_MAX;

  bool within_limits() const noexcept { return values <= value_limit && text_bytes <= byte_limit; }

  /// The patterns this evaluation compiled most recently (hashes of their texts, the most
  /// recent first), as many as the regex cache keeps. A pattern is charged its compile when
  /// it is not among them: what the evaluation would compile with a cache of its own. The
  /// process-wide cache may have it from another load, or have lost it to another thread,
  /// but the charge never depends on that, so a source costs the same on every run.
  static constexpr std::size_t kRecentPatterns = 32;
  std::array<std::uint64_t, kRecentPatterns> recent_patterns{};
  std::size_t recent_pattern_count = 0;

  /// True when `pattern_hash` is among the recent patterns; either way it becomes the most
  /// recent one (the least recent leaving when the list is full).
  bool recall_pattern(std::uint64_t pattern_hash) noexcept {
    auto* begin = recent_patterns.data();
    auto* end = begin + recent_pattern_count;
    auto* found = std::find(begin, end, pattern_hash);
    const bool known = found != end;
    if (!known) {
      if (recent_pattern_count < kRecentPatterns) ++recent_pattern_count;
      found = begin + recent_pattern_count - 1;
    }
    std::rotate(begin, found, found + 1);
    *begin = pattern_hash;
    return known;
  }
};

namespace detail {
inline thread_local WorkMeter* installed_work_meter = nullptr;
}  // namespace detail

/// Adds work to the meter installed on this thread, if any. Cheap enough for every copy.
/// False when the meter is then past its limits: a built-in about to do that much work
/// gives up at once instead (its caller reports the spent budget).
inline bool charge_work(std::uint64_t values, std::uint64_t text_bytes) noexcept {
  WorkMeter* meter = detail::installed_work_meter;
  if (meter == nullptr) return true;
  meter->values += values;
  meter->text_bytes += text_bytes;
  return meter->within_limits();
}

/// What a byte of text written out (printed, or logged by a program) costs in bytes of work.
/// Such text is copied into the output queue, held there until the call ends, decoded into
/// the host's string and written by its stream: several passes over it and memory for the
/// whole call, where a copy is one pass and soon dropped. At 16, the text budget lets one
/// load write at most 128 MiB, a sixteenth of its bytes, reached within a few seconds.
inline constexpr std::uint64_t kWrittenByteCharge = 16;

/// Charges `bytes` of text about to be written out; false when the budget cannot pay for
/// them (the caller then writes nothing, and fails with kWorkBudgetSpent).
inline bool charge_written(std::uint64_t bytes) noexcept { return charge_work(1, bytes * kWrittenByteCharge); }

/// What an evaluation spent of its budgets: steps (counted by the interpreter) and work.
struct BudgetSpending {
  std::uint64_t steps = 0;
  std::uint64_t values = 0;
  std::uint64_t text_bytes = 0;
};

/// The meter installed on this thread, or null.
inline WorkMeter* installed_work_meter() noexcept { return detail::installed_work_meter; }

/// The failure text of a built-in that gave up because the work budget is spent.
inline constexpr const char* kWorkBudgetSpent = "the evaluation's work budget is spent";

/// Installs `meter` on this thread for its lifetime, then puts back the one it replaced.
class WorkMeterScope {
 public:
  explicit WorkMeterScope(WorkMeter* meter) noexcept : previous_(detail::installed_work_meter) {
    detail::installed_work_meter = meter;
  }
  ~WorkMeterScope() { detail::installed_work_meter = previous_; }
  WorkMeterScope(const WorkMeterScope&) = delete;
  WorkMeterScope& operator=(const WorkMeterScope&) = delete;

 private:
  WorkMeter* previous_;
};

}  // namespace zelk
