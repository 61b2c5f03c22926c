// Compiling and matching the patterns of Regex values, with Unicode classes and bounded time.
//
// The pattern language is RE2's (regex_translate.h). RE2 checks every pattern, and its error
// texts are the ones users see. A pattern without word boundaries is matched by RE2, with
// its Perl classes rewritten to Unicode classes: linear time, nothing to bound. RE2's word
// boundaries stay ASCII whatever the classes say, so a pattern with `\b` or `\B` is matched
// by ICU's engine instead, the boundaries written as look-arounds over the same Unicode `\w`.
// ICU backtracks, so such a scan carries a work budget (`REGEX_WORK_BASE_TICKS` and
// `REGEX_WORK_BYTES_PER_TICK`) shared by all its searches, and a scan that spends it fails
// instead of running on.
//
// Thread-safety: a `CompiledRegex` is immutable and may be shared between threads; a
// `RegexScanner` belongs to one call on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Common/result.h"

namespace zelk {

/// The work one ICU scan may do, counted in the engine's ticks of 10,000 steps: a base
/// (2,000,000 steps) plus one tick per `REGEX_WORK_BYTES_PER_TICK` bytes of text (50 steps
/// a byte). Linear patterns take one to five steps a byte, so every sane pattern stays far
/// below it, while one that backtracks catastrophically gives up after a fraction of a
/// second on a 100 KB text instead of running for ages.
inline constexpr long long REGEX_WORK_BASE_TICKS = 200;
inline constexpr long long REGEX_WORK_BYTES_PER_TICK = 200;
/// Steps in one tick of the engine's work counter.
inline constexpr long long REGEX_STEPS_PER_TICK = 10'000;
/// ICU steps charged to the evaluation's work meter as one value (work_meter.h): a step
/// took about 35 ns against about 80 ns for a value copied, so a scan that backtracks costs
/// the budget what the same time spent copying would, and a fan-out of such scans ends with
/// the budget's message instead of running for minutes.
inline constexpr long long REGEX_STEPS_PER_WORK_VALUE = 2;
/// The work of compiling a pattern, in values of the work meter: the compile's size (the
/// pattern's bytes plus the instructions of the programs the engines built from it, see
/// `CompiledRegex::compile_size`) times this weight. A compile may take half a second (large
/// Unicode classes, long alternations), and its time follows its size: a unit took 100 to
/// 650 ns on the machine that set the weight (bench/evaluation_steps.py), up to 8 times the
/// 80 ns a value copy takes. A size, unlike a time, is the same on every machine and under
/// any load, so one source gets one answer wherever it loads.
inline constexpr std::uint64_t REGEX_COMPILE_WORK_PER_SIZE_UNIT = 8;
/// The size a pattern compiled by ICU (one with a word boundary) adds for the engine's own
/// set-up, whatever the pattern: such a compile took 0.7 to 1.4 ms however short the pattern.
inline constexpr std::uint64_t REGEX_ICU_COMPILE_SIZE = 1500;

/// The memory RE2 may use for a pattern too large for its default budget (8 MiB). A Unicode
/// class compiles to some hundreds of instructions where an ASCII one took a few, so
/// `\w{1000}`, which compiled when `\w` was ASCII, now needs about 22 MiB; only such
/// patterns are compiled again with this budget.
inline constexpr int64_t REGEX_LARGE_PATTERN_MEMORY = 32 << 20;

/// The longest pattern compiled, in bytes. A pattern is written by hand or joined from a
/// few hundred alternatives; 64 KiB holds any such one many times over, while the memory
/// RE2 and ICU take to parse and compile grows with the text (ICU's compiled program has no
/// budget of its own). Longer ones fail with "pattern too long: {} bytes (limit {} bytes)".
inline constexpr std::size_t REGEX_MAX_PATTERN_BYTES = 64 * 1024;
/// The most capture slots a match may have to keep in flight: the program's instructions
/// times its groups (the whole match counted). RE2 keeps a copy of every group's bounds for
/// each instruction a search is at, outside its memory budget: 5,000 groups of `(a|b)*`
/// (20,003 instructions, 100 million slots) took 789 MB for one search, and 100,000 of them
/// gigabytes. At this bound a search stays near 32 MB; a pattern of 50 groups may still
/// compile to 80,000 instructions, far beyond any written by hand. Larger ones
/// fail with "pattern too large: {} capture groups in a program of {} instructions (limit {}
/// for the two multiplied)".
inline constexpr std::int64_t REGEX_MAX_CAPTURE_SLOTS = 4'000'000;

/// A pattern compiled once; `ok()` false carries the reason.
class CompiledRegex {
 public:
  explicit CompiledRegex(std::string_view pattern);
  ~CompiledRegex();
  CompiledRegex(const CompiledRegex&) = delete;
  CompiledRegex& operator=(const CompiledRegex&) = delete;

  bool ok() const { return compiled_ != nullptr; }
  /// Why the pattern does not compile (the engine's description).
  const std::string& error() const { return error_; }
  /// Capture groups, numbered from 1 by their opening parentheses.
  int group_count() const { return group_count_; }
  /// Group numbers by name, for the groups written (?P<name>...).
  const std::map<std::string, int>& named_groups() const { return named_groups_; }
  /// What compiling took, as a measure that does not depend on the machine: the bytes of the
  /// pattern and of the engine's rewriting of it, plus the instructions of the programs
  /// built for it (the check's and RE2's), plus REGEX_ICU_COMPILE_SIZE for ICU. Set for a
  /// pattern that failed too, by what was built before it failed.
  std::uint64_t compile_size() const { return compile_size_; }

 private:
  friend class RegexScanner;
  struct Compiled;  // the RE2 or ICU pattern object
  std::unique_ptr<Compiled> compiled_;
  std::string error_;
  int group_count_ = 0;
  std::map<std::string, int> named_groups_;
  std::uint64_t compile_size_ = 0;
};

/// The whole match, then every group: a view into the text, or a view with a null data
/// pointer for a group that took no part.
using RegexGroups = std::vector<std::string_view>;

/// The successive matches of one compiled pattern in one text, left to right, sharing one
/// work budget. Matches never overlap; after an empty match the search resumes one
/// character further, so a pattern that matches the empty text cannot loop. The text must
/// outlive the scanner.
class RegexScanner {
 public:
  RegexScanner(const CompiledRegex& regex, std::string_view text);
  ~RegexScanner();
  RegexScanner(const RegexScanner&) = delete;
  RegexScanner& operator=(const RegexScanner&) = delete;

  /// The next match: true with `groups` filled, false when there is none left, or an error
  /// when the budget runs out or the engine fails. A scan that the evaluation's work meter
  /// stopped fails with `kWorkBudgetSpent`.
  Result<bool> next(RegexGroups& groups);

 private:
  struct State;  // where the next search starts, or ICU's matcher and the budget spent
  std::string_view text_;
  int group_count_ = 0;
  std::unique_ptr<State> state_;
};

}  // namespace zelk
