// A set of values under the language's loose equality (`QelValue::compare`), found by
// hashing so that removing duplicates from n items costs about n lookups, not n^2 / 2
// comparisons.
//
// Loose equality is not an ordinary equivalence: numbers of different types compare by
// value, within 1e-10 when a Float or a Double is involved, and two Longs that round to the
// same double differ from each other while both equal that Double. The set therefore keeps
// numbers in buckets of their double value and compares candidates with the exact rule;
// everything else hashes by tag and contents.
//
// The set holds pointers: every value inserted must outlive it. Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Builtins/Core/qel_value.h"

namespace zelk {

class LooseValueSet {
 public:
  /// Adds `value` unless the set holds a value equal to it; true when it was added.
  bool insert(const QelValue& value);

 private:
  struct NumberEntry {
    double value;
    bool is_float;  // tagged Float or Double
  };
  using Bucket = std::vector<NumberEntry>;

  bool insert_number(const QelValue& value);
  // The buckets that may hold a double within 1e-10 of `x`, or null entries when absent.
  void candidate_buckets(double x, const Bucket* out[5]) const;
  Bucket& bucket_for(double x);

  // Not noexcept on purpose: the standard set then stores each hash with its entry instead
  // of recomputing a deep hash on every rehash.
  struct DeepHash {
    std::size_t operator()(const QelValue* v) const;
  };
  struct LooseEqual {
    bool operator()(const QelValue* a, const QelValue* b) const { return a->compare(*b); }
  };

  // Int and Long values by their 64-bit value (they equal each other exactly).
  std::unordered_set<std::int64_t> integers_;
  // Numbers below NEAR_LIMIT in magnitude by floor(x * 1e10); the others by their bits.
  std::unordered_map<std::int64_t, Bucket> near_;
  std::unordered_map<std::uint64_t, Bucket> far_;
  std::unordered_set<const QelValue*, DeepHash, LooseEqual> others_;
};

}  // namespace zelk
