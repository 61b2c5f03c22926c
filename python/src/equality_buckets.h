// Finding an equal among the objects kept so far, for `distinct` and `group_by`, without
// comparing with every one of them.
//
// The rule stays Python's `==`, with the new object as the left operand, tried against the
// kept objects in the order they were kept until one is true. Objects are put in buckets by a
// key that equal objects always share: numbers, strings, None and other hashable objects by
// their hash (Python's own hash already makes 1, 1.0 and True meet), and exact lists, dicts
// and tuples of such objects by a hash computed from their members the way their equality
// reads them (dicts in any order). A new object is compared only with the kept objects of its
// bucket and with those that have no key (not hashable, a list or dict subclass, too large or
// too deep to hash), so objects that cannot be equal are never compared and the common case
// is linear. An object without a key is compared with every kept object, as before.
#pragma once

#include <cstddef>
#include <optional>
#include <unordered_map>
#include <vector>

#include "py_ref.h"

namespace zelk::py {

class EqualityBuckets {
 public:
  /// Looks for a kept object equal to `x`. Sets `found` to its position in the order of
  /// `keep` calls, or to nothing. False with the Python error set when a comparison, a truth
  /// test or a hash raises an error that must not be dropped.
  bool find(PyObject* x, std::optional<std::size_t>& found);

  /// Keeps `x` (borrowed: the caller holds it for the index's life) as the next position.
  /// Must follow a `find` of the same object, which computed its key.
  void keep(PyObject* x);

 private:
  std::vector<PyObject*> kept_;
  std::unordered_map<Py_hash_t, std::vector<std::size_t>> buckets_;
  std::vector<std::size_t> keyless_;  // positions of kept objects without a key
  std::optional<Py_hash_t> last_key_;  // the key `find` computed for the object it was given
};

}  // namespace zelk::py
