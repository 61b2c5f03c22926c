#include "equality_buckets.h"

#include <cstdint>

#include "error.h"

namespace zelk::py {
namespace {

/// Nesting followed when a list, dict or tuple is hashed from its members. Query items are
/// records a few levels deep; anything deeper (or a list that holds itself) gets no key and
/// is compared with every kept object instead. Bounds the recursion.
constexpr int kMaxKeyDepth = 32;

/// Members visited to hash one object. A structure that shares one inner list many times over
/// would otherwise be walked once per path to it; past this it gets no key, as above.
constexpr std::size_t kMaxKeyNodes = 100'000;

std::uint64_t mix(std::uint64_t h) {
  // The finaliser of splitmix64: spreads every input bit over the word.
  h ^= h >> 30;
  h *= 0xbf58476d1ce4e5b9ULL;
  h ^= h >> 27;
  h *= 0x94d049bb133111ebULL;
  return h ^ (h >> 31);
}

enum class KeyOutcome { Key, NoKey, Error };

struct KeyWalk {
  std::size_t nodes = 0;

  // The key of `obj` in `out`; NoKey when it has none, Error with the Python error set.
  KeyOutcome key_of(PyObject* obj, int depth, std::uint64_t& out) {
    if (++nodes > kMaxKeyNodes || depth > kMaxKeyDepth) return KeyOutcome::NoKey;
    if (PyList_CheckExact(obj)) return sequence_key(obj, depth, 0x6c697374ULL, out);
    if (PyDict_CheckExact(obj)) return dict_key(obj, depth, out);
    // A subclass of list or dict may define its own hash while comparing equal to a plain
    // list or dict, whose key is computed from members: it gets no key.
    if (PyList_Check(obj) || PyDict_Check(obj)) return KeyOutcome::NoKey;
    const Py_hash_t h = PyObject_Hash(obj);
    if (h != -1) {
      out = static_cast<std::uint64_t>(h);
      return KeyOutcome::Key;
    }
    // An object whose hash fails with an ordinary error has no key; KeyboardInterrupt,
    // MemoryError and the like stop the method.
    if (!drop_ordinary_error()) return KeyOutcome::Error;
    // A plain tuple holding a list or dict: from its members, like a list (a tuple never
    // equals a list, so the seed only keeps the two apart).
    if (PyTuple_CheckExact(obj)) return sequence_key(obj, depth, 0x7475706cULL, out);
    return KeyOutcome::NoKey;
  }

  // Members in order, as list and tuple equality reads them.
  KeyOutcome sequence_key(PyObject* seq, int depth, std::uint64_t seed, std::uint64_t& out) {
    const bool is_list = PyList_CheckExact(seq);
    const Py_ssize_t size = is_list ? PyList_Size(seq) : PyTuple_Size(seq);
    std::uint64_t h = mix(seed ^ static_cast<std::uint64_t>(size));
    for (Py_ssize_t i = 0; i < size; ++i) {
      // A list may shrink while its members are hashed (a member's __hash__ can run code).
      if (is_list && i >= PyList_Size(seq)) return KeyOutcome::NoKey;
      PyRef member = PyRef::borrow(is_list ? PyList_GetItem(seq, i) : PyTuple_GetItem(seq, i));
      if (!member) return KeyOutcome::Error;
      std::uint64_t mh = 0;
      const KeyOutcome o = key_of(member.get(), depth + 1, mh);
      if (o != KeyOutcome::Key) return o;
      h = mix(h ^ mh) + 0x9e3779b97f4a7c15ULL;
    }
    out = h;
    return KeyOutcome::Key;
  }

  // Entries in any order, as dict equality reads them: a sum of per-entry hashes.
  KeyOutcome dict_key(PyObject* dict, int depth, std::uint64_t& out) {
    // A snapshot of the entries: hashing a value can run code that changes the dict.
    PyRef items = PyRef::steal(PyDict_Items(dict));
    if (!items) return KeyOutcome::Error;
    const Py_ssize_t size = PyList_Size(items.get());
    std::uint64_t h = mix(0x64696374ULL ^ static_cast<std::uint64_t>(size));
    for (Py_ssize_t i = 0; i < size; ++i) {
      PyObject* pair = PyList_GetItem(items.get(), i);
      std::uint64_t kh = 0;
      std::uint64_t vh = 0;
      KeyOutcome o = key_of(PyTuple_GetItem(pair, 0), depth + 1, kh);
      if (o != KeyOutcome::Key) return o;
      o = key_of(PyTuple_GetItem(pair, 1), depth + 1, vh);
      if (o != KeyOutcome::Key) return o;
      h += mix(kh ^ mix(vh));
    }
    out = h;
    return KeyOutcome::Key;
  }
};

// Python truth of `a == b`: 1, 0, or -1 with the error set.
int equal(PyObject* a, PyObject* b) {
  PyRef r = PyRef::steal(PyObject_RichCompare(a, b, Py_EQ));
  if (!r) return -1;
  return PyObject_IsTrue(r.get());
}

// Compares `x` with the kept objects at the positions `next()` gives, in turn, until one is
// equal (its position goes to `found`) or none is left. False with the error set.
template <class Next>
bool first_equal(PyObject* x, const std::vector<PyObject*>& kept, std::optional<std::size_t>& found, Next next) {
  for (std::optional<std::size_t> i = next(); i; i = next()) {
    const int e = equal(x, kept[*i]);
    if (e < 0) return false;
    if (e > 0) {
      found = i;
      return true;
    }
  }
  return true;
}

}  // namespace

bool EqualityBuckets::find(PyObject* x, std::optional<std::size_t>& found) {
  found.reset();
  last_key_.reset();
  std::uint64_t key = 0;
  KeyWalk walk;
  switch (walk.key_of(x, 0, key)) {
    case KeyOutcome::Error: return false;
    case KeyOutcome::Key: last_key_ = static_cast<Py_hash_t>(key); break;
    case KeyOutcome::NoKey: break;
  }
  // Without a key: every kept object, in order.
  if (!last_key_) {
    std::size_t k = 0;
    return first_equal(x, kept_, found, [&]() -> std::optional<std::size_t> {
      if (k == kept_.size()) return std::nullopt;
      return k++;
    });
  }
  // With a key: the kept objects of its bucket and those without a key, merged in the order
  // they were kept, so the comparisons made are those of a walk over every kept object less
  // the ones that cannot be equal.
  static const std::vector<std::size_t> kNone;
  auto bucket = buckets_.find(*last_key_);
  const std::vector<std::size_t>& same = bucket == buckets_.end() ? kNone : bucket->second;
  std::size_t a = 0;
  std::size_t b = 0;
  return first_equal(x, kept_, found, [&]() -> std::optional<std::size_t> {
    if (a == same.size() && b == keyless_.size()) return std::nullopt;
    const bool from_same = b == keyless_.size() || (a < same.size() && same[a] < keyless_[b]);
    return from_same ? same[a++] : keyless_[b++];
  });
}

void EqualityBuckets::keep(PyObject* x) {
  const std::size_t position = kept_.size();
  kept_.push_back(x);
  if (last_key_) {
    buckets_[*last_key_].push_back(position);
  } else {
    keyless_.push_back(position);
  }
  last_key_.reset();
}

}  // namespace zelk::py
