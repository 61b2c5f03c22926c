/*
 * Implements a Python query object over a fixed vector of owned items. Filtering, ordering and
 * slicing build a new query that adds its own references to the same objects, while projections
 * and terminal methods return plain Python values. Methods with parameters bind and check them
 * first, then pin the vector, then walk it, calling back into Python for keys and predicates.
 * Sorting works on positions and grouping on separate lists, so the stored vector is not touched.
 * Failures travel up as null, -1, false or Order::Failed with the Python error set.
 */
#include "query.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "boundary.h"
#include "class_docs.h"
#include "equality_buckets.h"
#include "error.h"
#include "fast_args.h"
#include "py_types.h"

namespace zelk::py {
namespace {

using Items = std::vector<PyRef>;

// The items live in a shared, never-changed vector: every method pins it for its whole
// length, so a callback that clears the query (the cycle collector's tp_clear) cannot pull
// the items from under a loop. Only the query's own pointer is reported to the collector;
// a pin is a local of the running call.
struct QueryObject {
  // The object header has to come first, since as_query casts a PyObject pointer straight to this
  // struct.
  PyObject_HEAD
  std::shared_ptr<const Items> items;
};

QueryObject* as_query(PyObject* self) { return reinterpret_cast<QueryObject*>(self); }

// Filled by query_type on first use; the reference is not given up afterwards.
PyObject* g_query_type = nullptr;

// One empty vector shared by all cleared queries, so callers of pinned can dereference the result
// without a null test.
const std::shared_ptr<const Items>& no_items() {
  static const std::shared_ptr<const Items> empty = std::make_shared<const Items>();
  return empty;
}

// The copy raises the use count for as long as the caller keeps it. After query_clear the member
// is null, and the query then behaves like one that has no items.
std::shared_ptr<const Items> pinned(PyObject* self) {
  std::shared_ptr<const Items> items = as_query(self)->items;
  return items ? items : no_items();
}

// ---- errors and calls ----------------------------------------------------------------------

// Errors a method may drop (a comparison that fails counts as "equal", a subscription that
// fails leaves an item out, an item that does not convert is skipped) are dropped through
// `drop_ordinary_error`: KeyboardInterrupt, SystemExit and MemoryError stop the method.

PyRef call_with(PyObject* callable, PyObject* item) {
  // The trailing nullptr ends the variadic argument list. An exception raised by the callable is
  // left set for the caller to judge.
  return PyRef::steal(PyObject_CallFunctionObjArgs(callable, item, nullptr));
}

// predicate(item) as a strict bool: 1, 0, or -1 with the error set.
int test(PyObject* predicate, PyObject* item, const char* what) {
  // An exception from the predicate is passed on whatever its kind; it is not dropped here.
  PyRef verdict = call_with(predicate, item);
  if (!verdict) return -1;
  return strict_truth(verdict.get(), what);
}

// Python truth of `a op b`: 1, 0, or -1 with the error set.
int rich_truth(PyObject* a, PyObject* b, int op) {
  // A rich comparison may return an object that is not a bool, so its truth is asked for in a
  // second step, which can raise as well.
  PyRef r = PyRef::steal(PyObject_RichCompare(a, b, op));
  if (!r) return -1;
  return PyObject_IsTrue(r.get());
}

enum class Order { Less, Equal, Greater, Failed };

// compare(a, b): equal when a == b, else less when a < b, else greater when a > b, else
// (incomparable) equal. A comparison that raises an ordinary error also counts as equal;
// Failed leaves a graver one set.
Order compare(PyObject* a, PyObject* b) {
  // Equality is tried first. For 1 against 2, == is false and < is true, so the answer is Less
  // after two calls. Two NaN keys fail all three tests and come out as Equal.
  constexpr std::pair<int, Order> kSteps[] = {{Py_EQ, Order::Equal}, {Py_LT, Order::Less}, {Py_GT, Order::Greater}};
  for (const auto& [op, order] : kSteps) {
    int truth = rich_truth(a, b, op);
    // The first operator that raises settles the result; the remaining ones are not tried.
    if (truth < 0) return drop_ordinary_error() ? Order::Equal : Order::Failed;
    if (truth > 0) return order;
  }
  return Order::Equal;
}

// key(item) for every item, in item order.
bool keys_of(const Items& items, PyObject* key, Items& keys) {
  // keys[i] belongs to items[i], which lets the sort address both by the same position. After a
  // failure keys holds only the part computed so far, and the caller must discard it.
  keys.reserve(items.size());
  for (const PyRef& item : items) {
    PyRef k = call_with(key, item.get());
    if (!k) return false;
    keys.push_back(std::move(k));
  }
  return true;
}

// Stable bottom-up merge sort of `order`: `before(x, y)` tells whether x must come before
// y (1), not (0), or failed (-1, which ends the sort). The merge only moves between the two
// halves it was given, so whatever `before` answers, even inconsistently, every position
// stays in range and the result is a permutation of the input.
template <class Before>
bool merge_sort(std::vector<std::size_t>& order, Before before) {
  // Each pass doubles the length of the sorted runs: five positions take passes of width 1, 2 and
  // 4. With zero or one position no pass runs and the input is already the result.
  const std::size_t n = order.size();
  std::vector<std::size_t> merged(n);
  for (std::size_t width = 1; width < n; width *= 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      // Both bounds are clamped to n for the last, shorter run. With n = 5, width = 2 and lo = 4,
      // mid and hi are both 5: the right half is empty and position 4 is just copied.
      const std::size_t mid = std::min(lo + width, n);
      const std::size_t hi = std::min(lo + 2 * width, n);
      std::size_t i = lo;
      std::size_t j = mid;
      std::size_t out = lo;
      while (i < mid && j < hi) {
        // The right one goes first only when it must: ties keep the input order.
        int r = before(order[j], order[i]);
        // order changes only at the swap after a full pass, so a failure leaves it as the last
        // finished pass made it: a permutation, though not fully sorted.
        if (r < 0) return false;
        merged[out++] = r > 0 ? order[j++] : order[i++];
      }
      while (i < mid) merged[out++] = order[i++];
      while (j < hi) merged[out++] = order[j++];
    }
    // The pass has written every slot of merged, so it becomes the input of the next pass and the
    // old buffer is free to be overwritten.
    order.swap(merged);
  }
  return true;
}

// ---- arguments -----------------------------------------------------------------------------

// An unsigned integer argument: any object with __index__; a negative or too large value
// is an OverflowError, anything else a TypeError naming the parameter.
bool unsigned_argument(const char* function, const char* parameter, PyObject* obj, std::uint64_t& out) {
  // A bool has __index__ through int, so True is accepted as 1; a float or a str is refused here.
  if (!PyIndex_Check(obj)) return argument_type_error(function, parameter, "int", obj);
  // This can run the object's own __index__, whose exception is passed on unchanged.
  PyRef index = PyRef::steal(PyNumber_Index(obj));
  if (!index) return false;
  int overflow = 0;
  long long small = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
  // The value -1, an overflow and an error all return -1; only the error leaves an exception set.
  if (small == -1 && PyErr_Occurred()) return false;
  // overflow is -1 below the signed range and 1 above it. So -5 is caught by small < 0, and
  // -(2^70) by overflow < 0.
  if (overflow < 0 || (overflow == 0 && small < 0)) {
    PyErr_Format(PyExc_OverflowError, "%s() argument '%s' must not be negative", function, parameter);
    return false;
  }
  if (overflow == 0) {
    out = static_cast<std::uint64_t>(small);
    return true;
  }
  // Only values above 2^63 - 1 get this far. 2^63 still fits the unsigned type and is accepted,
  // while 2^64 fails.
  unsigned long long big = PyLong_AsUnsignedLongLong(index.get());
  if (big == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    // The conversion's own error is replaced by one that names the function and the parameter.
    PyErr_Clear();
    PyErr_Format(PyExc_OverflowError, "%s() argument '%s' is too large", function, parameter);
    return false;
  }
  out = big;
  return true;
}

// One argument of a one-parameter method.
bool one_argument(const char* function, const char* parameter, PyObject* const* args, Py_ssize_t nargs,
                  PyObject* kwnames, PyObject*& out) {
  return bind_arguments(function, args, nargs, kwnames, {parameter}, 1, &out);
}

// Conversion is tried only after binding has succeeded, so a call with the wrong arguments is
// reported before any __index__ runs.
bool count_argument(const char* function, const char* parameter, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames, std::uint64_t& out) {
  PyObject* arg = nullptr;
  return one_argument(function, parameter, args, nargs, kwnames, arg) &&
         unsigned_argument(function, parameter, arg, out);
}

// ---- construction --------------------------------------------------------------------------

PyObject* new_query(Items items) {
  // The items are taken by value, so their references are released on the failure paths too and
  // callers have nothing to undo.
  auto* type = reinterpret_cast<PyTypeObject*>(query_type());
  if (type == nullptr) return nullptr;
  // Made before the object is allocated: make_shared can throw, and at this point there is no
  // object yet whose member is still unconstructed.
  auto holder = std::make_shared<const Items>(std::move(items));
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  PyObject* obj = alloc(type, 0);
  if (obj == nullptr) return nullptr;
  // The allocator returns raw memory and runs no C++ constructor, so the member is built in place;
  // query_dealloc calls the matching destructor. Moving a shared_ptr cannot throw, so the object
  // is complete once it has been allocated.
  new (&as_query(obj)->items) std::shared_ptr<const Items>(std::move(holder));
  return obj;
}

// The items at positions [from, to) of `items`, as a new query.
PyObject* query_of_range(const Items& items, std::size_t from, std::size_t to) {
  // Requires from <= to <= items.size(): a larger from would wrap the unsigned difference in
  // reserve. skip and take clamp their argument to guarantee it.
  Items out;
  out.reserve(to - from);
  for (std::size_t i = from; i < to; ++i) out.push_back(PyRef::borrow(items[i].get()));
  return new_query(std::move(out));
}

// The type argument can be ignored because the class allows no subclasses: new_query builds the
// one type there is.
PyObject* query_tp_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  PyObject* source = nullptr;
  if (!parse_arguments("ZelkQuery", args, kwargs, {"items"}, &source)) return nullptr;
  // A str passes PySequence_Check, so it is refused separately; otherwise "abc" would become three
  // one-letter items. Sets, dicts and generators fail the sequence check.
  if (PyUnicode_Check(source) || !PySequence_Check(source)) {
    argument_type_error("ZelkQuery", "items", "a sequence other than str", source);
    return nullptr;
  }
  Items items;
  // The size only sets the reserve. If __len__ raises an ordinary error, the items are still read
  // through the iterator, which alone decides how many there are.
  Py_ssize_t size = PySequence_Size(source);
  if (size >= 0) {
    items.reserve(static_cast<std::size_t>(size));
  } else if (!drop_ordinary_error()) {
    return nullptr;
  }
  PyRef iter = PyRef::steal(PyObject_GetIter(source));
  if (!iter) return nullptr;
  while (PyRef item = PyRef::steal(PyIter_Next(iter.get()))) items.push_back(std::move(item));
  // PyIter_Next returns null both at the end and on failure, so only a pending error shows that
  // the sequence was cut short.
  if (PyErr_Occurred()) return nullptr;
  return new_query(std::move(items));
}

// Reports each reference the object owns: the items, and the type, because an instance of a heap
// type holds a reference to it. A cleared query has a null pointer and reports the type alone.
int query_traverse(PyObject* self, visitproc visit, void* arg) {
  if (const Items* items = as_query(self)->items.get()) {
    for (const PyRef& item : *items) Py_VISIT(item.get());
  }
  Py_VISIT(reinterpret_cast<PyObject*>(Py_TYPE(self)));
  return 0;
}

// Empties the member before the items are released: releasing one can run any code.
int query_clear(PyObject* self) {
  // If a running method still holds a pin, the reset only lowers the use count, and the items are
  // released when that method lets go.
  std::shared_ptr<const Items> dropped = std::move(as_query(self)->items);
  dropped.reset();
  return 0;
}

// Untracking comes first: releasing items can run Python code and start a collection, which must
// not visit an object being torn down. The explicit destructor pairs with the placement new in
// new_query and has to run before free_instance gives the memory back.
void query_dealloc(PyObject* self) {
  PyObject_GC_UnTrack(self);
  query_clear(self);
  as_query(self)->items.~shared_ptr();
  free_instance(self);
}

// ---- filtering and ordering ----------------------------------------------------------------

PyObject* where_(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* predicate = nullptr;
  if (!one_argument("where_", "predicate", args, nargs, kwnames, predicate)) return nullptr;
  std::shared_ptr<const Items> items = pinned(self);
  Items kept;
  for (const PyRef& item : *items) {
    // The verdict must be a bool. A predicate that returns 1 instead of True ends the whole call
    // with a TypeError rather than keeping the item.
    int keep = test(predicate, item.get(), "where_() predicate");
    if (keep < 0) return nullptr;
    if (keep > 0) kept.push_back(PyRef::borrow(item.get()));
  }
  return new_query(std::move(kept));
}

PyObject* where_field_eq(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* argv[2] = {nullptr, nullptr};
  if (!bind_arguments("where_field_eq", args, nargs, kwnames, {"field", "value"}, 2, argv)) return nullptr;
  std::string_view unused;
  // Only the check matters here: the lookup below passes the str object itself, not the view.
  if (!str_argument("where_field_eq", "field", argv[0], unused)) return nullptr;
  std::shared_ptr<const Items> items = pinned(self);
  Items kept;
  for (const PyRef& item : *items) {
    PyRef v = PyRef::steal(PyObject_GetItem(item.get(), argv[0]));
    if (!v) {
      if (!drop_ordinary_error()) return nullptr;
      continue;  // not subscriptable, or no such field: left out
    }
    int equal = rich_truth(v.get(), argv[1], Py_EQ);
    // Only the lookup may fail quietly. An exception from the == itself ends the method, unlike in
    // compare, where an ordinary one counts as equal.
    if (equal < 0) return nullptr;
    if (equal > 0) kept.push_back(PyRef::borrow(item.get()));
  }
  return new_query(std::move(kept));
}

PyObject* skip(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::uint64_t n = 0;
  if (!count_argument("skip", "n", args, nargs, kwnames, n)) return nullptr;
  std::shared_ptr<const Items> items = pinned(self);
  // The clamp keeps the range valid: skip(10) on three items gives [3, 3), an empty query, and
  // skip(1) gives [1, 3).
  return query_of_range(*items, n < items->size() ? n : items->size(), items->size());
}

PyObject* take(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::uint64_t n = 0;
  if (!count_argument("take", "n", args, nargs, kwnames, n)) return nullptr;
  std::shared_ptr<const Items> items = pinned(self);
  // take(2) on five items copies [0, 2); take(10) on three copies all of them.
  return query_of_range(*items, 0, n < items->size() ? n : items->size());
}

// Items need not be hashable: those that are (or are lists and dicts of such) are compared
// only with kept items they may equal, the others with every kept item.
PyObject* distinct(PyObject* self, PyObject*) {
  std::shared_ptr<const Items> items = pinned(self);
  Items kept;
  EqualityBuckets index;
  for (const PyRef& x : *items) {
    std::optional<std::size_t> seen;
    // The search may call the items' own Python comparison code, so it can fail; that ends the
    // method instead of treating the item as new.
    if (!index.find(x.get(), seen)) return nullptr;
    if (!seen) {
      kept.push_back(PyRef::borrow(x.get()));
      // kept already owns a reference at this point, so the object handed to the index stays alive
      // while later items are matched against it.
      index.keep(x.get());
    }
  }
  return new_query(std::move(kept));
}

// key(item) once per item, then a stable sort of the positions by key.
PyObject* sort_by_key(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, const char* name,
                      bool descending) {
  PyObject* key = nullptr;
  if (!one_argument(name, "key", args, nargs, kwnames, key)) return nullptr;
  std::shared_ptr<const Items> items = pinned(self);
  Items keys;
  // All keys exist before the first comparison, so an exception from key ends the method before
  // any sorting starts.
  if (!keys_of(*items, key, keys)) return nullptr;
  // Positions are sorted in place of the items, which leaves items and keys untouched and still
  // matched. Keys 3, 1, 2 in ascending order end as positions 1, 2, 0.
  std::vector<std::size_t> order(items->size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Descending changes the verdict looked for, not the operands, so equal keys keep their input
  // order in both directions.
  const Order first = descending ? Order::Greater : Order::Less;
  bool sorted = merge_sort(order, [&](std::size_t x, std::size_t y) {
    Order o = compare(keys[x].get(), keys[y].get());
    // Keys that cannot be compared reach this line as Equal and give 0, so the merge takes the
    // left one first.
    return o == Order::Failed ? -1 : o == first ? 1 : 0;
  });
  if (!sorted) return nullptr;
  Items out;
  out.reserve(order.size());
  for (std::size_t i : order) out.push_back(PyRef::borrow((*items)[i].get()));
  return new_query(std::move(out));
}

PyObject* order_by(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return sort_by_key(self, args, nargs, kwnames, "order_by", false);
}

PyObject* order_by_desc(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return sort_by_key(self, args, nargs, kwnames, "order_by_desc", true);
}

// ---- projections ---------------------------------------------------------------------------

PyObject* select(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* map = nullptr;
  if (!one_argument("select", "map", args, nargs, kwnames, map)) return nullptr;
  std::shared_ptr<const Items> items = pinned(self);
  // The list grows by appending, so it has no unset slots while map runs Python code.
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return nullptr;
  for (const PyRef& item : *items) {
    PyRef mapped = call_with(map, item.get());
    // An exception from map ends the method; there is no None entry as in select_field. The append
    // takes its own reference, and mapped gives up the other.
    if (!mapped || PyList_Append(list.get(), mapped.get()) < 0) return nullptr;
  }
  return list.release();
}

PyObject* select_field(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* name = nullptr;
  std::string_view unused;
  if (!one_argument("select_field", "name", args, nargs, kwnames, name) ||
      !str_argument("select_field", "name", name, unused)) {
    return nullptr;
  }
  std::shared_ptr<const Items> items = pinned(self);
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return nullptr;
  for (const PyRef& item : *items) {
    PyRef v = PyRef::steal(PyObject_GetItem(item.get(), name));
    if (!v) {
      if (!drop_ordinary_error()) return nullptr;
      // Each item still yields one entry, so position i of the list belongs to item i of the
      // query.
      v = PyRef::borrow(Py_None);  // not subscriptable, or no such field
    }
    if (PyList_Append(list.get(), v.get()) < 0) return nullptr;
  }
  return list.release();
}

// Keys need not be hashable; they are matched as `distinct` matches items.
PyObject* group_by(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* key = nullptr;
  if (!one_argument("group_by", "key", args, nargs, kwnames, key)) return nullptr;
  std::shared_ptr<const Items> items = pinned(self);
  struct Group {
    PyRef key;
    PyRef members;  // a list
  };
  // groups and the index grow in step, so a position found by the index is also a subscript into
  // groups. With keys a, b, a the third item finds 0 and joins the first group.
  std::vector<Group> groups;
  EqualityBuckets index;
  for (const PyRef& item : *items) {
    PyRef k = call_with(key, item.get());
    if (!k) return nullptr;
    std::optional<std::size_t> home;
    if (!index.find(k.get(), home)) return nullptr;
    if (!home) {
      PyRef members = PyRef::steal(PyList_New(0));
      if (!members) return nullptr;
      // Has to come before the std::move in the next line, which leaves k null.
      index.keep(k.get());  // the group holds the key for the index's life
      groups.push_back({std::move(k), std::move(members)});
      home = groups.size() - 1;
    }
    if (PyList_Append(groups[*home].members.get(), item.get()) < 0) return nullptr;
  }
  PyRef out = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(groups.size())));
  if (!out) return nullptr;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    // The tuple takes its own references to the key and the list; those held by groups go when the
    // method returns.
    PyObject* pair = PyTuple_Pack(2, groups[i].key.get(), groups[i].members.get());
    // PyList_SetItem takes over pair even when it fails, so there is nothing to release on that
    // path.
    if (pair == nullptr || PyList_SetItem(out.get(), static_cast<Py_ssize_t>(i), pair) < 0) return nullptr;
  }
  return out.release();
}

PyObject* list_of(const Items& items) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // PyList_SetItem consumes a reference, so the list is given a new one and the query keeps its
    // own.
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), Py_NewRef(items[i].get()));
  }
  return list.release();
}

// The temporary pin lives to the end of the full expression, so the vector outlasts the call to
// list_of. Other one-line methods here rely on the same rule.
PyObject* to_list(PyObject* self, PyObject*) { return list_of(*pinned(self)); }

// ---- terminal methods ----------------------------------------------------------------------

// any: stops at the first True; all: stops at the first False.
PyObject* quantifier(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, const char* name,
                     const char* what, bool stop_on) {
  PyObject* predicate = nullptr;
  if (!one_argument(name, "predicate", args, nargs, kwnames, predicate)) return nullptr;
  std::shared_ptr<const Items> items = pinned(self);
  for (const PyRef& item : *items) {
    int truth = test(predicate, item.get(), what);
    if (truth < 0) return nullptr;
    // any passes true for stop_on and all passes false, so the verdict that ends the loop is also
    // the answer.
    if ((truth > 0) == stop_on) return PyBool_FromLong(stop_on);
  }
  // Reached when no item ended the loop, an empty query included: any gives False and all gives
  // True.
  return PyBool_FromLong(!stop_on);
}

PyObject* any(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return quantifier(self, args, nargs, kwnames, "any", "any() predicate", true);
}

PyObject* all(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return quantifier(self, args, nargs, kwnames, "all", "all() predicate", false);
}

PyObject* count(PyObject* self, PyObject*) { return PyLong_FromSize_t(pinned(self)->size()); }

PyObject* get_is_empty(PyObject* self, void*) { return PyBool_FromLong(pinned(self)->empty()); }

// The bound is tested on the full 64-bit index before subscripting, so a huge value simply selects
// the fallback. Either object is returned as a new reference.
PyObject* item_or(const Items& items, std::uint64_t at, PyObject* fallback) {
  return Py_NewRef(at < items.size() ? items[at].get() : fallback);
}

PyObject* first(PyObject* self, PyObject*) { return item_or(*pinned(self), 0, Py_None); }

PyObject* last(PyObject* self, PyObject*) {
  std::shared_ptr<const Items> items = pinned(self);
  // Calling back() on an empty vector is undefined, so the empty case is decided first.
  return items->empty() ? Py_NewRef(Py_None) : Py_NewRef(items->back().get());
}

PyObject* first_or(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* fallback = nullptr;
  if (!one_argument("first_or", "default", args, nargs, kwnames, fallback)) return nullptr;
  return item_or(*pinned(self), 0, fallback);
}

PyObject* nth(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::uint64_t index = 0;
  if (!count_argument("nth", "index", args, nargs, kwnames, index)) return nullptr;
  return item_or(*pinned(self), index, Py_None);
}

// A Python int of a 128-bit total (exact: each term is within 64 bits, and no list holds
// the 2^64 items it would take to leave 128).
PyObject* int_of(__int128 total) {
  if (total >= INT64_MIN && total <= INT64_MAX) return PyLong_FromLongLong(static_cast<long long>(total));
  // Splits the total into high * 2^64 + low, where the shift keeps the sign and low is never
  // negative. 2^64 + 5 gives high 1 and low 5; -(2^63) - 1 gives high -1 and low 2^63 - 1.
  PyRef high = PyRef::steal(PyLong_FromLongLong(static_cast<long long>(total >> 64)));
  PyRef low = PyRef::steal(PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(total)));
  PyRef shift = PyRef::steal(PyLong_FromLong(64));
  if (!high || !low || !shift) return nullptr;
  // The shift and the addition are done on Python ints, which have no upper limit, so the parts
  // join without loss.
  PyRef shifted = PyRef::steal(PyNumber_Lshift(high.get(), shift.get()));
  if (!shifted) return nullptr;
  return PyNumber_Add(shifted.get(), low.get());
}

// The items that convert to a 64-bit signed integer, summed exactly: the total is a Python
// int of any size, never wrapped.
PyObject* sum_int(PyObject* self, PyObject*) {
  std::shared_ptr<const Items> items = pinned(self);
  __int128 total = 0;
  for (const PyRef& item : *items) {
    // Accepts only objects with __index__: True adds 1, while 2.5 and "3" are skipped instead of
    // being rounded or parsed.
    PyRef index = PyRef::steal(PyNumber_Index(item.get()));
    if (!index) {
      if (!drop_ordinary_error()) return nullptr;
      continue;
    }
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
    if (v == -1 && PyErr_Occurred()) {
      if (!drop_ordinary_error()) return nullptr;
      continue;
    }
    // On overflow v is -1 with no error set, so without this test such an item would lower the
    // total by one.
    if (overflow != 0) continue;  // beyond 64 bits: not a 64-bit integer, skipped
    total += v;
  }
  return int_of(total);
}

// Calls `add(value)` for every item that converts with float(); false with a grave error.
template <class Add>
bool for_each_float(const Items& items, Add add) {
  for (const PyRef& item : items) {
    // Takes floats and objects with __float__ or __index__, so ints and bools count; a str does
    // not convert and is skipped.
    double v = PyFloat_AsDouble(item.get());
    // -1.0 is also an ordinary value, so the pending error decides whether the conversion failed.
    if (v == -1.0 && PyErr_Occurred()) {
      if (!drop_ordinary_error()) return false;
      continue;
    }
    add(v);
  }
  return true;
}

PyObject* sum_float(PyObject* self, PyObject*) {
  // Negative zero leaves each first addend as it is: -0.0 + 0.0 is 0.0 and -0.0 + -0.0 stays -0.0,
  // a sign that a start at 0.0 would lose.
  double total = -0.0;  // so that a sum of nothing is -0.0
  if (!for_each_float(*pinned(self), [&](double v) { total += v; })) return nullptr;
  return PyFloat_FromDouble(total);
}

PyObject* avg_float(PyObject* self, PyObject*) {
  double total = 0.0;
  // Counts converted items only, so skipped ones do not pull the mean down: 1, "x", 3 gives 4 / 2
  // = 2.0.
  std::size_t n = 0;
  if (!for_each_float(*pinned(self), [&](double v) {
        total += v;
        ++n;
      })) {
    return nullptr;
  }
  // No item converted, so there is no mean, and the division by zero below is avoided.
  if (n == 0) Py_RETURN_NONE;
  return PyFloat_FromDouble(total / static_cast<double>(n));
}

// One pass, key(item) once per item. min: a later item wins only when strictly less, so the
// first of equal keys stays; max: a later item wins unless strictly less, so the last does.
PyObject* extreme_by_key(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                         const char* name, bool minimum) {
  PyObject* key = nullptr;
  if (!one_argument(name, "key", args, nargs, kwnames, key)) return nullptr;
  std::shared_ptr<const Items> items = pinned(self);
  // Answered before key is called; the code below relies on item 0 being there.
  if (items->empty()) Py_RETURN_NONE;
  std::size_t best = 0;
  PyRef best_key = call_with(key, (*items)[0].get());
  if (!best_key) return nullptr;
  for (std::size_t i = 1; i < items->size(); ++i) {
    PyRef k = call_with(key, (*items)[i].get());
    if (!k) return nullptr;
    Order o = compare(k.get(), best_key.get());
    if (o == Order::Failed) return nullptr;
    // For max, Equal also replaces, and so does a key that cannot be compared. Keys 2, 1, 1 give
    // position 1 for min; keys 1, 2, 2 give position 2 for max.
    if ((o == Order::Less) == minimum) {
      best = i;
      // best and best_key must change together, or later keys would be compared with the key of
      // another item.
      best_key = std::move(k);
    }
  }
  return Py_NewRef((*items)[best].get());
}

PyObject* min_by_key(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return extreme_by_key(self, args, nargs, kwnames, "min_by_key", true);
}

PyObject* max_by_key(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return extreme_by_key(self, args, nargs, kwnames, "max_by_key", false);
}

// ---- slots ---------------------------------------------------------------------------------

Py_ssize_t query_length(PyObject* self) { return static_cast<Py_ssize_t>(pinned(self)->size()); }

// q[i]: no negative indexes and no slices.
PyObject* query_subscript(PyObject* self, PyObject* key) {
  // A slice has no __index__, so q[0:2] ends here with the TypeError.
  if (!PyIndex_Check(key)) {
    PyRef type_name = PyRef::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(key)), "__name__"));
    // If the type's name cannot be read, the error from that lookup stays set and is the one
    // raised.
    if (type_name) PyErr_Format(PyExc_TypeError, "ZelkQuery indices must be integers, not %U", type_name.get());
    return nullptr;
  }
  std::uint64_t index = 0;
  // q[-1] raises OverflowError here; it does not count from the end.
  if (!unsigned_argument("__getitem__", "index", key, index)) return nullptr;
  std::shared_ptr<const Items> items = pinned(self);
  if (index >= items->size()) {
    PyErr_SetString(PyExc_IndexError, "ZelkQuery index out of range");
    return nullptr;
  }
  return Py_NewRef((*items)[index].get());
}

int query_bool(PyObject* self) { return pinned(self)->empty() ? 0 : 1; }

PyObject* query_repr(PyObject* self) { return PyUnicode_FromFormat("ZelkQuery(count=%zu)", pinned(self)->size()); }

// Under this convention args holds the positional values, counted by nargs, followed by the values
// of the keywords named in kwnames.
constexpr int kFast = METH_FASTCALL | METH_KEYWORDS;

// The flags must agree with the function's parameters: kFast for those taking args, nargs and
// kwnames, METH_NOARGS for those taking only self and an unused pointer. The part of each text
// before the "--" line is what Python exposes as the signature. The null entry ends the table.
PyMethodDef g_methods[] = {
    {"where_", ZELK_METHOD(where_), kFast,
     "where_($self, predicate)\n--\n\nKeep only elements matching `predicate(item) -> bool`. (LINQ `Where`)"},
    {"where_field_eq", ZELK_METHOD(where_field_eq), kFast,
     "where_field_eq($self, field, value)\n--\n\n"
     "Keep only elements whose `field` equals `value`. Shorthand for\n"
     "`.where_(lambda v: v.get(field) == value)` \xE2\x80\x94 items that aren't\n"
     "subscriptable, or don't have `field`, are simply excluded rather\n"
     "than raising."},
    {"skip", ZELK_METHOD(skip), kFast, "skip($self, n)\n--\n\nDiscard the first `n` elements. (LINQ `Skip`)"},
    {"take", ZELK_METHOD(take), kFast, "take($self, n)\n--\n\nKeep only the first `n` elements. (LINQ `Take`)"},
    {"distinct", ZELK_METHOD(distinct), METH_NOARGS,
     "distinct($self)\n--\n\n"
     "Remove duplicate elements (by Python `==`), preserving first-seen\n"
     "order. O(n^2) \xE2\x80\x94 matches the core's own documented tradeoff: fine\n"
     "for the config-sized arrays QelScript targets, not huge datasets."},
    {"order_by", ZELK_METHOD(order_by), kFast,
     "order_by($self, key)\n--\n\nSort ascending by `key(item)`. (LINQ `OrderBy`) Stable."},
    {"order_by_desc", ZELK_METHOD(order_by_desc), kFast,
     "order_by_desc($self, key)\n--\n\nSort descending by `key(item)`. (LINQ `OrderByDescending`) Stable."},
    {"select", ZELK_METHOD(select), kFast,
     "select($self, map)\n--\n\nProject each element through `map(item) -> Any`. (LINQ `Select`)"},
    {"select_field", ZELK_METHOD(select_field), kFast,
     "select_field($self, name)\n--\n\n"
     "Project each element through a named field/key. `None` where the\n"
     "element isn't subscriptable or lacks the field \xE2\x80\x94 shorthand for\n"
     "`.select(lambda v: v.get(name))`."},
    {"group_by", ZELK_METHOD(group_by), kFast,
     "group_by($self, key)\n--\n\n"
     "Group elements by `key(item)`, preserving first-seen key order.\n"
     "Returns a list of `(key, items)` pairs \xE2\x80\x94 O(n^2) grouping (Python\n"
     "keys aren't assumed hashable), same config-sized-data tradeoff as\n"
     "`distinct()`. (LINQ `GroupBy`)"},
    {"to_list", ZELK_METHOD(to_list), METH_NOARGS,
     "to_list($self)\n--\n\n"
     "Consume the query, returning the current result set as a plain\n"
     "`list`."},
    {"any", ZELK_METHOD(any), kFast, "any($self, predicate)\n--\n\n"
     "Return True when `predicate(item)` is true for some item (False when empty)."},
    {"all", ZELK_METHOD(all), kFast, "all($self, predicate)\n--\n\n"
     "Return True when `predicate(item)` is true for every item (True when empty)."},
    {"count", ZELK_METHOD(count), METH_NOARGS, "count($self)\n--\n\n"
     "Return the number of items."},
    {"first", ZELK_METHOD(first), METH_NOARGS, "first($self)\n--\n\n"
     "Return the first item, or None when there is none."},
    {"first_or", ZELK_METHOD(first_or), kFast, "first_or($self, default)\n--\n\n"
     "Return the first item, or `default` when there is none."},
    {"last", ZELK_METHOD(last), METH_NOARGS, "last($self)\n--\n\n"
     "Return the last item, or None when there is none."},
    {"nth", ZELK_METHOD(nth), kFast, "nth($self, index)\n--\n\n"
     "Return the item at `index` (0-based), or None past the end. A negative\n"
     "index raises OverflowError."},
    {"sum_int", ZELK_METHOD(sum_int), METH_NOARGS,
     "sum_int($self)\n--\n\n"
     "Sum of every element's numeric value, widened to `int`.\n"
     "Non-numeric elements contribute nothing (an element whose integer\n"
     "conversion fails is skipped, not raised). The sum is exact: it\n"
     "never wraps around."},
    {"sum_float", ZELK_METHOD(sum_float), METH_NOARGS,
     "sum_float($self)\n--\n\nSum of every element's numeric value, widened to `float`."},
    {"avg_float", ZELK_METHOD(avg_float), METH_NOARGS,
     "avg_float($self)\n--\n\n"
     "Average of every numeric element's `float` value. `None` on an\n"
     "empty query or one with no numeric elements."},
    {"min_by_key", ZELK_METHOD(min_by_key), kFast,
     "min_by_key($self, key)\n--\n\n"
     "Element with the minimum `key(item)`. On ties, the *first* such\n"
     "element wins (a later one must compare strictly less to replace it)."},
    {"max_by_key", ZELK_METHOD(max_by_key), kFast,
     "max_by_key($self, key)\n--\n\n"
     "Element with the maximum `key(item)`. On ties, the *last* such\n"
     "element wins (a later one replaces it unless strictly less)."},
    {nullptr, nullptr, 0, nullptr},
};

// The null setter makes the property read-only.
PyGetSetDef g_getset[] = {
    {"is_empty", guarded<get_is_empty>, nullptr, const_cast<char*>("True when the query holds no item."), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Length and subscription use the mapping slots, which pass the key as the object itself. A
// sequence item slot would get a C integer with the length already added to a negative index, so
// unsigned_argument could not refuse it.
PyType_Slot g_slots[] = {
    {Py_tp_new, ZELK_SLOT(query_tp_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(query_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(query_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(query_clear)},
    {Py_tp_doc, const_cast<char*>(kQueryDoc)},
    {Py_tp_methods, g_methods},
    {Py_tp_getset, g_getset},
    {Py_mp_length, ZELK_SLOT(query_length)},
    {Py_mp_subscript, ZELK_SLOT(query_subscript)},
    {Py_nb_bool, ZELK_SLOT(query_bool)},
    {Py_tp_repr, ZELK_SLOT(query_repr)},
    {0, nullptr},
};

// The size covers the header and the shared_ptr member. Py_TPFLAGS_HAVE_GC obliges the type to
// supply the traverse slot above, and leaving out Py_TPFLAGS_BASETYPE is what prevents subclasses.
PyType_Spec g_spec = {
    "tallowcrest.zelk.ZelkQuery",
    sizeof(QueryObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,
    g_slots,
};

}  // namespace

PyObject* query_type() {
  // If building fails the pointer stays null and the error is set, so a later call tries again.
  if (g_query_type == nullptr) g_query_type = make_type(&g_spec);
  return g_query_type;
}

// Takes over the references in items, so a caller that passes its vector with std::move adds no
// extra counts.
PyObject* query_new(std::vector<PyRef> items) { return new_query(std::move(items)); }

}  // namespace zelk::py
