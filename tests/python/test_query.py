"""Queries: ZelkDatabase.query / query_many, and the ZelkQuery methods over Python objects."""

import gc
import json
import time
import weakref
from decimal import Decimal
from fractions import Fraction

import pytest

from tallowcrest.zelk import ZelkDatabase, ZelkError, ZelkQuery

SOURCE = """@ENUMS(Color { Red = 1, Green = 2 })
@DATA(
  name = "svc"
  port = 8080
  ratio = 0.5
  f = 0.1f
  inf = 1e400
  color = Color.Green
  pair = t:(1, "x")
  empty = []
  tags = ["a", "b", "c"]
  ints = [1, -2147483648]
  longs = [5000000000L, -9223372036854775808L]
  doubles = [2.5, 1e400, -0.0]
  floats = [0.1f, 1e13f]
  texts = ["x", "tab\t\u00e9"]
  flags = [true, false]
  days = [2024-01-02]
  hexes = [#FF8800]
  pairs = [t:(1, 2), t:()]
  nested = [[3], [4, 5]]
  objs = [{ k = "v", n = { m = [1] } }]
  colors = [Color.Red, Color.Green]
  tasks:: { title = "a", priority = 3 }, { title = "b", priority = 1 }, { title = "c", priority = 3 }
  server: host = "localhost", port = 80
  servers.web: status = "up", port = 1
  servers.db: status = "down", port = 2
)
"""


@pytest.fixture(scope="module")
def db():
    return ZelkDatabase.load_str(SOURCE)


def as_json(value):
    # Equal texts mean equal values of equal types (1 is not 1.0) with members in equal order.
    return json.dumps(value)


# ---- ZelkDatabase.query ---------------------------------------------------------------------

# The items are the objects json.loads gives for the array's JSON text, built without it.
ARRAYS = ["empty", "tags", "ints", "longs", "doubles", "floats", "texts", "flags", "days", "hexes", "pairs",
          "nested", "objs", "colors", "tasks"]


@pytest.mark.parametrize("path", ARRAYS)
def test_query_items_are_what_the_json_text_reads_back_as(db, path):
    items = db.query(path).to_list()
    assert as_json(items) == as_json(json.loads(db.get_json(path)))


@pytest.mark.parametrize(
    "path, expected",
    [
        ("ints", [1, -2147483648]),
        ("longs", [5000000000, -9223372036854775808]),
        ("doubles", [2.5, float("inf"), -0.0]),
        ("floats", [0.1, 1e13]),  # the float's own shortest digits, not its widened value
        ("texts", ["x", "tab\t\u00e9"]),
        ("flags", [True, False]),
        ("days", ["2024-01-02"]),
        ("hexes", ["#FF8800"]),
        ("pairs", [[1, 2], []]),
        ("nested", [[3], [4, 5]]),
        ("objs", [{"k": "v", "n": {"m": [1]}}]),
        ("colors", [{"enum_name": "Color", "field_name": "Red", "value": 1},
                    {"enum_name": "Color", "field_name": "Green", "value": 2}]),
        ("tasks", [{"title": "a", "priority": 3}, {"title": "b", "priority": 1}, {"title": "c", "priority": 3}]),
    ],
)
def test_query_converts_each_kind(db, path, expected):
    assert as_json(db.query(path).to_list()) == as_json(expected)


@pytest.mark.parametrize("path", ["absent", "port", "server", "pair", "name", "tasks[0]"])
def test_query_of_a_missing_path_or_a_value_that_is_no_array_is_none(db, path):
    assert db.query(path) is None


def test_query_of_an_empty_array_is_an_empty_query(db):
    q = db.query("empty")
    assert type(q) is ZelkQuery and q.count() == 0


def test_query_of_a_database_without_entries_is_none():
    empty = ZelkDatabase.load_str("@DATA()")
    assert empty.entry_count == 0
    assert empty.query("anything") is None
    assert empty.query_many("*").count() == 0


def test_query_items_are_independent_of_the_database_and_outlive_it():
    db = ZelkDatabase.load_str(SOURCE)
    q = db.query(path="tasks")
    q.first()["title"] = "changed"
    assert db.query("tasks").first()["title"] == "a"
    assert json.loads(db.get_json("tasks[0]"))["title"] == "a"
    db.close()
    del db
    gc.collect()
    assert q.select_field("priority") == [3, 1, 3]
    assert q.first()["title"] == "changed"


# The data stays pinned while the items are built: a collection that runs in the middle (and
# could close the database from a callback or a finaliser) does not free it under the walk.
@pytest.mark.parametrize("method, argument", [("query", "rows"), ("query_many", "rows[7].*"), ("query_many", "*")])
def test_closing_the_database_while_items_are_built_is_safe(method, argument):
    rows = ", ".join(f"{{ n = {i}, tags = [\"t{i}\"] }}" for i in range(300))
    db = ZelkDatabase.load_str(f"@DATA(\n  rows = [{rows}]\n)\n")
    expected = getattr(db, method)(argument).to_list()

    def close(phase, info):
        db.close()

    bound = getattr(db, method)
    old = gc.get_threshold()
    gc.callbacks.append(close)
    gc.set_threshold(5)
    try:
        got = bound(argument)
    finally:
        gc.set_threshold(*old)
        gc.callbacks.remove(close)
    assert db.is_valid is False
    assert got.to_list() == expected


# ---- ZelkDatabase.query_many ----------------------------------------------------------------

@pytest.mark.parametrize(
    "pattern, expected",
    [
        ("servers.*.status", ["up", "down"]),
        ("servers.web.*", ["up", 1]),
        ("*.status", []),  # the status keys have three segments
        ("tasks[1].*", ["b", 1]),
        ("*.port", [80]),  # server.port only: servers.web.port has three segments
        ("*.*.port", [1, 2]),
        ("servers.*", [{"status": "up", "port": 1}, {"status": "down", "port": 2}]),
        ("se*", []),  # no prefix globs
        ("tags[*]", []),  # brackets are plain text
        ("a..b", []),
        ("color", [{"enum_name": "Color", "field_name": "Green", "value": 2}]),
        ("inf", [float("inf")]),
        ("f", [0.1]),
    ],
)
def test_query_many_matches_whole_segments(db, pattern, expected):
    q = db.query_many(pattern)
    assert type(q) is ZelkQuery
    assert as_json(q.to_list()) == as_json(expected)


def test_query_many_follows_the_order_the_source_gives():
    keys = ["k9", "k1", "k5", "k0", "k7", "k3", "k8", "k2", "k6", "k4"]
    source = "@DATA(\n" + "".join(f"  {k} = {k[1:]}\n" for k in keys) + ")\n"
    db = ZelkDatabase.load_str(source)
    assert db.query_many("*").to_list() == [int(k[1:]) for k in keys]


def test_query_many_of_every_top_level_key_reads_each_value_as_its_json_text(db):
    values = db.query_many(pattern="*").to_list()
    assert as_json(values) == as_json([json.loads(db.get_json(k)) for k in db.get_keys()])


# ---- argument checks of both ----------------------------------------------------------------

@pytest.mark.parametrize("method, parameter", [("query", "path"), ("query_many", "pattern")])
def test_query_methods_check_their_argument(db, method, parameter):
    freed = ZelkDatabase.load_str(SOURCE)
    freed.close()
    # The empty-argument check comes before the freed check.
    for target in (db, freed):
        with pytest.raises(ZelkError) as info:
            getattr(target, method)("")
        assert str(info.value) == "[zelk] Path is null or empty: ''"
    with pytest.raises(ZelkError) as info:
        getattr(freed, method)("tags")
    assert str(info.value) == "[zelk] ZelkDatabase has been freed and cannot be used."
    with pytest.raises(TypeError) as info:
        getattr(db, method)(1)
    assert str(info.value) == f"{method}() argument '{parameter}' must be str, not int"
    with pytest.raises(TypeError):
        getattr(db, method)()


# ---- ZelkQuery: construction and slots ------------------------------------------------------

@pytest.mark.parametrize("source, items", [([1, 2], [1, 2]), ((1, 2), [1, 2]), (range(3), [0, 1, 2]), ([], [])])
def test_constructor_takes_any_sequence_but_str(source, items):
    assert ZelkQuery(source).to_list() == items
    assert ZelkQuery(items=source).to_list() == items


@pytest.mark.parametrize(
    "source, type_name",
    [("abc", "str"), ({"a": 1}, "dict"), ({1}, "set"), ((x for x in []), "generator"), (5, "int"), (None, "NoneType")],
)
def test_constructor_refuses_str_and_non_sequences(source, type_name):
    with pytest.raises(TypeError) as info:
        ZelkQuery(source)
    assert str(info.value) == f"ZelkQuery() argument 'items' must be a sequence other than str, not {type_name}"


def test_constructor_passes_on_an_error_while_iterating():
    class Broken:
        def __len__(self):
            return 2

        def __getitem__(self, i):
            raise KeyError("boom")

    with pytest.raises(KeyError):
        ZelkQuery(Broken())


def test_empty_query_answers():
    q = ZelkQuery([])
    assert (q.count(), len(q), bool(q), q.is_empty, repr(q)) == (0, 0, False, True, "ZelkQuery(count=0)")
    assert q.first() is None and q.last() is None and q.nth(0) is None
    assert q.min_by_key(lambda v: v) is None and q.max_by_key(lambda v: v) is None
    assert q.avg_float() is None
    assert q.any(lambda v: True) is False and q.all(lambda v: False) is True
    assert q.sum_int() == 0 and type(q.sum_int()) is int
    assert str(q.sum_float()) == "-0.0"
    assert q.first_or("d") == "d"
    assert q.to_list() == [] and q.select(len) == [] and q.group_by(len) == []
    # A callable is never called on an empty query, so not even a non-callable fails.
    assert q.where_(None).count() == 0 and q.order_by(None).count() == 0


def test_slots_of_a_query_with_items():
    q = ZelkQuery(["a", "b", "c"])
    assert (len(q), bool(q), q.is_empty, repr(q)) == (3, True, False, "ZelkQuery(count=3)")
    assert (q[0], q[2], q[True]) == ("a", "c", "b")


@pytest.mark.parametrize(
    "key, error, message",
    [
        (3, IndexError, "ZelkQuery index out of range"),
        (2**70, OverflowError, "__getitem__() argument 'index' is too large"),
        (-1, OverflowError, "__getitem__() argument 'index' must not be negative"),
        (slice(0, 1), TypeError, "ZelkQuery indices must be integers, not slice"),
        ("0", TypeError, "ZelkQuery indices must be integers, not str"),
        (1.0, TypeError, "ZelkQuery indices must be integers, not float"),
    ],
)
def test_subscription_refuses_what_is_no_index_in_range(key, error, message):
    with pytest.raises(error) as info:
        ZelkQuery(["a", "b", "c"])[key]
    assert str(info.value) == message


def test_a_query_is_not_iterable_and_cannot_be_subclassed():
    with pytest.raises(TypeError):
        iter(ZelkQuery([1]))
    with pytest.raises(TypeError):
        type("Sub", (ZelkQuery,), {})


def test_to_list_gives_a_new_list_each_time():
    q = ZelkQuery([1, 2])
    first = q.to_list()
    first.append(3)
    assert q.to_list() == [1, 2] and q.to_list() is not q.to_list()


def test_queries_share_their_items():
    record = {"a": 1}
    q = ZelkQuery([record])
    derived = q.where_(lambda v: True)
    assert derived.first() is record and q.select(lambda v: v)[0] is record


def test_a_query_in_a_reference_cycle_is_collected():
    class Holder:
        pass

    holder = Holder()
    holder.query = ZelkQuery([holder])
    ref = weakref.ref(holder)
    del holder
    gc.collect()
    assert ref() is None


# ---- filtering and ordering -----------------------------------------------------------------

def test_where_keeps_the_items_the_predicate_accepts():
    q = ZelkQuery([1, 2, 3, 4])
    assert q.where_(lambda v: v % 2 == 0).to_list() == [2, 4]
    assert q.where_(predicate=lambda v: v > 9).to_list() == []
    assert q.count() == 4  # the receiver is unchanged


# Predicates must return a bool: an int, None or a str is refused, not read as a truth value.
@pytest.mark.parametrize("method", ["where_", "any", "all"])
@pytest.mark.parametrize("answer", [1, 0, None, "yes", 1.0])
def test_predicates_must_return_a_bool(method, answer):
    with pytest.raises(TypeError) as info:
        getattr(ZelkQuery([1]), method)(lambda v: answer)
    assert str(info.value) == f"{method}() predicate must return a bool"


def numpy_like_bool(type_name):
    # A stand-in with the full type name of NumPy's boolean scalar: numpy.bool_ in NumPy 1,
    # numpy.bool in NumPy 2. Its own truth decides.
    return type(type_name, (), {"__module__": "numpy", "__bool__": lambda self: self.value})


@pytest.mark.parametrize("type_name", ["bool_", "bool"])
def test_predicates_may_return_numpy_booleans(type_name):
    cls = numpy_like_bool(type_name)

    def answer(value):
        b = cls()
        b.value = value
        return b

    q = ZelkQuery([1, 2, 3])
    assert q.where_(lambda v: answer(v != 2)).to_list() == [1, 3]
    assert q.any(lambda v: answer(v == 3)) is True
    assert q.all(lambda v: answer(v < 3)) is False


def test_predicates_may_return_real_numpy_booleans():
    np = pytest.importorskip("numpy")
    q = ZelkQuery([1, 2, 3])
    assert q.where_(lambda v: np.int64(v) > 1).to_list() == [2, 3]
    assert q.all(lambda v: np.bool_(True)) is True


def test_where_field_eq_leaves_out_what_has_no_such_field():
    items = [{"a": 1, "n": 0}, {"a": 2}, {"b": 1}, [1], 5, None, "a", {"a": 1.0, "n": 1}]
    assert ZelkQuery(items).where_field_eq("a", 1).to_list() == [{"a": 1, "n": 0}, {"a": 1.0, "n": 1}]
    assert ZelkQuery(items).where_field_eq(field="a", value=3).to_list() == []


def test_where_field_eq_compares_with_the_field_on_the_left():
    seen = []

    class Probe:
        def __eq__(self, other):
            seen.append(other)
            return True

    assert ZelkQuery([{"a": Probe()}]).where_field_eq("a", "x").count() == 1
    assert seen == ["x"]


def test_where_field_eq_passes_on_an_error_of_the_comparison():
    class Bad:
        def __eq__(self, other):
            raise ValueError("no")

    with pytest.raises(ValueError):
        ZelkQuery([{"a": Bad()}]).where_field_eq("a", 1)


@pytest.mark.parametrize("method", ["skip", "take", "nth"])
@pytest.mark.parametrize(
    "argument, error, message",
    [
        (-1, OverflowError, "{}() argument '{}' must not be negative"),
        (-(2**70), OverflowError, "{}() argument '{}' must not be negative"),
        (2**64, OverflowError, "{}() argument '{}' is too large"),
        ("1", TypeError, "{}() argument '{}' must be int, not str"),
        (1.0, TypeError, "{}() argument '{}' must be int, not float"),
        (None, TypeError, "{}() argument '{}' must be int, not NoneType"),
    ],
)
def test_counts_and_indexes_are_unsigned_ints(method, argument, error, message):
    parameter = "index" if method == "nth" else "n"
    with pytest.raises(error) as info:
        getattr(ZelkQuery([1, 2, 3]), method)(argument)
    assert str(info.value) == message.format(method, parameter)


@pytest.mark.parametrize(
    "method, n, expected",
    [
        ("skip", 0, [1, 2, 3]),
        ("skip", 2, [3]),
        ("skip", 3, []),
        ("skip", 10, []),
        ("skip", 2**64 - 1, []),
        ("take", 0, []),
        ("take", 2, [1, 2]),
        ("take", 10, [1, 2, 3]),
        ("take", True, [1]),
    ],
)
def test_skip_and_take(method, n, expected):
    assert getattr(ZelkQuery([1, 2, 3]), method)(n).to_list() == expected


def test_distinct_keeps_the_first_of_equal_items():
    assert ZelkQuery([1, 1.0, True, 2]).distinct().to_list() == [1, 2]
    assert [type(v) for v in ZelkQuery([1, 1.0, True, 2]).distinct().to_list()] == [int, int]
    assert ZelkQuery([{"a": 1}, {"a": 1}, [1], [1]]).distinct().to_list() == [{"a": 1}, [1]]


# None and tuples are items like any other; tuples are not subscriptable by a field name.
@pytest.mark.parametrize(
    "call, expected",
    [
        (lambda q: q.distinct().to_list(), [None, (1, 2), (1,)]),
        (lambda q: q.group_by(lambda v: v), [(None, [None, None]), ((1, 2), [(1, 2), (1, 2)]), ((1,), [(1,)])]),
        (lambda q: q.select_field("a"), [None] * 5),
        (lambda q: q.where_field_eq("a", None).count(), 0),
        (lambda q: q.where_(lambda v: v is None).count(), 2),
        (lambda q: q.order_by(lambda v: v is None).to_list(), [(1, 2), (1, 2), (1,), None, None]),
    ],
)
def test_none_and_tuple_items(call, expected):
    assert call(ZelkQuery([None, (1, 2), None, (1, 2), (1,)])) == expected


def test_distinct_compares_the_new_item_on_the_left_and_passes_on_errors():
    order = []

    class Tracked:
        def __init__(self, name):
            self.name = name

        def __eq__(self, other):
            order.append((self.name, other.name))
            return False

    ZelkQuery([Tracked("x"), Tracked("y"), Tracked("z")]).distinct()
    assert order == [("y", "x"), ("z", "x"), ("z", "y")]

    class Bad:
        def __eq__(self, other):
            raise ValueError("no")

    with pytest.raises(ValueError):
        ZelkQuery([Bad(), Bad()]).distinct()


def reference_distinct(items):
    """distinct() as its rule reads: each item against every kept item, in order."""
    kept = []
    for x in items:
        if not any(x == y for y in kept):
            kept.append(x)
    return kept


def reference_group_by(items, key):
    groups = []
    for item in items:
        k = key(item)
        home = next((g for g in groups if k == g[0]), None)
        if home is None:
            groups.append((k, [item]))
        else:
            home[1].append(item)
    return groups


class EqualsAnything:
    __hash__ = None

    def __eq__(self, other):
        return True


class HashedList(list):
    def __hash__(self):
        return 5


NAN = float("nan")
SELF_LIST = []
SELF_LIST.append(SELF_LIST)
DEEP_A, DEEP_B = [1], [1.0]
for _ in range(60):
    DEEP_A, DEEP_B = [DEEP_A], [DEEP_B]

# Items whose equality crosses types, containers compared member by member, items without a
# hash (compared with everything), and structures too deep to hash.
MIXED_CASES = [
    [1, 1.0, True, 2, 2.0, "2", None, None, 0, False, 0.0, -0.0, "", b""],
    [NAN, NAN, float("nan"), [NAN], [NAN], [float("nan")]],
    [{"a": 1, "b": [1, 2]}, {"b": [1, 2.0], "a": True}, {"a": 1}, {"a": 1, "b": (1, 2)}, [1, {"x": None}],
     [1.0, {"x": None}], (1, [2]), (1.0, [2]), (1, 2), [1, 2], (1, 2.0), {1: "a"}, {1.0: "a", 2: "b"}],
    [{1}, frozenset({1}), {1.0}, frozenset(), set()],
    [1, EqualsAnything(), 2, EqualsAnything()],
    [EqualsAnything(), 1, "x", [1]],
    [[1], HashedList([1]), HashedList([2]), [2]],
    [Fraction(1, 2), 0.5, Decimal(1), 1, Fraction(3), 3.0],
    [SELF_LIST, SELF_LIST, [SELF_LIST]],
    [DEEP_A, DEEP_B, DEEP_A],
    [{"k": [{"k": [1]}]}, {"k": [{"k": [True]}]}, {"k": [{"k": [2]}]}],
]


@pytest.mark.parametrize("items", MIXED_CASES)
def test_distinct_and_group_by_follow_the_equality_rule(items):
    kept = ZelkQuery(items).distinct().to_list()
    expected = reference_distinct(items)
    assert len(kept) == len(expected) and all(a is b for a, b in zip(kept, expected))
    groups = ZelkQuery(items).group_by(lambda v: v)
    expected_groups = reference_group_by(items, lambda v: v)
    assert len(groups) == len(expected_groups)
    for (k, members), (ek, emembers) in zip(groups, expected_groups):
        assert k is ek and len(members) == len(emembers) and all(a is b for a, b in zip(members, emembers))


@pytest.mark.parametrize("items", [
    [{"id": i, "name": f"n{i}", "tags": [i % 7, "x"], "on": i % 2 == 0} for i in range(100_000)],
    [i if i % 2 else float(i) for i in range(100_000)],
], ids=["dicts", "numbers"])
def test_distinct_and_group_by_are_fast_on_large_queries(items):
    q = ZelkQuery(items + items[:1000])
    start = time.perf_counter()
    kept = q.distinct()
    groups = q.group_by(lambda v: v)
    elapsed = time.perf_counter() - start
    assert kept.count() == len(groups) == 100_000
    # About 0.4 s; comparing each item with every kept one would take minutes, so the bound
    # stays far from both on a busy machine.
    assert elapsed < 10.0


def test_order_by_is_stable_in_both_directions():
    items = [("a", 2), ("b", 1), ("c", 2), ("d", 0)]
    q = ZelkQuery(items)
    assert [n for n, _ in q.order_by(lambda v: v[1]).to_list()] == ["d", "b", "a", "c"]
    assert [n for n, _ in q.order_by_desc(key=lambda v: v[1]).to_list()] == ["a", "c", "b", "d"]


def test_order_by_calls_the_key_once_per_item_in_order():
    calls = []
    ZelkQuery([3, 1, 2]).order_by(lambda v: calls.append(v) or v)
    assert calls == [3, 1, 2]


def test_order_by_sorts_a_long_input():
    values = [(i * 7919) % 1009 for i in range(1009)]
    assert ZelkQuery(values).order_by(lambda v: v).to_list() == sorted(values)
    assert ZelkQuery(values).order_by_desc(lambda v: v).to_list() == sorted(values, reverse=True)


class Liar:
    """A key whose comparisons answer at random (or always yes): no consistent order exists."""

    def __init__(self, rng):
        self.rng = rng

    def __eq__(self, other):
        return False

    def __lt__(self, other):
        return self.rng() < 0.5

    def __gt__(self, other):
        return True

    __hash__ = object.__hash__


# Whatever the keys answer, sorting gives back every item exactly once.
@pytest.mark.parametrize("method", ["order_by", "order_by_desc"])
def test_order_by_with_inconsistent_keys_gives_a_permutation(method):
    import random

    rng = random.Random(7).random
    items = list(range(200))
    keys = {i: Liar(rng) for i in items}
    result = getattr(ZelkQuery(items), method)(lambda i: keys[i]).to_list()
    assert sorted(result) == items


def test_incomparable_keys_keep_their_order():
    assert ZelkQuery([{"n": 2}, {"n": 1}]).order_by(lambda v: v).to_list() == [{"n": 2}, {"n": 1}]
    assert ZelkQuery(["b", 1, None]).order_by_desc(lambda v: v).to_list() == ["b", 1, None]


class Raising:
    """A key whose every comparison raises `error`."""

    def __init__(self, error):
        self.error = error

    def __eq__(self, other):
        raise self.error

    __lt__ = __gt__ = __eq__
    __hash__ = object.__hash__


# An ordinary error while comparing counts as "equal"; KeyboardInterrupt, SystemExit and
# MemoryError are not swallowed.
@pytest.mark.parametrize(
    "method, expected",
    [("order_by", ["x", "y"]), ("order_by_desc", ["x", "y"]), ("min_by_key", "x"), ("max_by_key", "y")],
)
def test_comparison_errors_count_as_equal_unless_grave(method, expected):
    ordinary = getattr(ZelkQuery(["x", "y"]), method)(lambda v: Raising(ValueError("no")))
    assert (ordinary.to_list() if isinstance(ordinary, ZelkQuery) else ordinary) == expected
    for grave in (KeyboardInterrupt, SystemExit, MemoryError):
        with pytest.raises(grave):
            getattr(ZelkQuery(["x", "y"]), method)(lambda v: Raising(grave()))


# A subscription or a conversion that fails leaves the item out, but not a grave error.
@pytest.mark.parametrize(
    "call",
    [
        lambda q: q.where_field_eq("a", 1),
        lambda q: q.select_field("a"),
        lambda q: q.sum_int(),
        lambda q: q.sum_float(),
        lambda q: q.avg_float(),
    ],
)
@pytest.mark.parametrize("grave", [KeyboardInterrupt, SystemExit, MemoryError])
def test_grave_errors_are_never_swallowed(call, grave):
    class Hostile:
        def __getitem__(self, key):
            raise grave()

        def __index__(self):
            raise grave()

        def __float__(self):
            raise grave()

    with pytest.raises(grave):
        call(ZelkQuery([Hostile()]))


# ---- projections ----------------------------------------------------------------------------

def test_select_projects_each_item():
    assert ZelkQuery([1, 2]).select(lambda v: v * 10) == [10, 20]
    assert ZelkQuery([1, 2]).select(map=str) == ["1", "2"]


def test_select_field_gives_none_where_there_is_no_field():
    assert ZelkQuery([{"a": 1}, 5, {"b": 2}, [1], None]).select_field("a") == [1, None, None, None, None]
    assert ZelkQuery([{"a": 1}]).select_field(name="a") == [1]


@pytest.mark.parametrize("method, args", [("select_field", (1,)), ("where_field_eq", (1, 1))])
def test_field_names_must_be_str(method, args):
    parameter = "name" if method == "select_field" else "field"
    with pytest.raises(TypeError) as info:
        getattr(ZelkQuery([{"a": 1}]), method)(*args)
    assert str(info.value) == f"{method}() argument '{parameter}' must be str, not int"


def test_group_by_keeps_first_seen_key_order():
    assert ZelkQuery([1, 2, 3]).group_by(lambda v: v % 2) == [(1, [1, 3]), (0, [2])]
    # Keys need not be hashable; the group keeps its first item's key.
    groups = ZelkQuery([{"k": [1]}, {"k": [2]}, {"k": [1]}]).group_by(key=lambda v: v["k"])
    assert groups == [([1], [{"k": [1]}, {"k": [1]}]), ([2], [{"k": [2]}])]
    assert type(groups[0]) is tuple


def test_group_by_compares_the_new_key_on_the_left():
    order = []

    class K:
        def __init__(self, name):
            self.name = name

        def __eq__(self, other):
            order.append((self.name, other.name))
            return False

    ZelkQuery(["x", "y"]).group_by(K)
    assert order == [("y", "x")]


# ---- terminal methods -----------------------------------------------------------------------

def test_any_and_all_stop_at_the_first_decisive_item():
    seen = []

    def check(v):
        seen.append(v)
        return v == 2

    assert ZelkQuery([1, 2, 3]).any(check) is True and seen == [1, 2]
    seen.clear()
    assert ZelkQuery([1, 2, 3]).all(predicate=check) is False and seen == [1]


def test_positional_access():
    q = ZelkQuery(["a", "b", "c"])
    assert (q.first(), q.last(), q.nth(1), q.nth(index=3), q.first_or(default="d")) == ("a", "c", "b", None, "a")


@pytest.mark.parametrize(
    "items, sum_int, sum_float, avg_float",
    [
        ([1, 2.5, "3", True], 2, 4.5, 1.5),
        ([], 0, -0.0, None),
        (["x", None, [1]], 0, -0.0, None),
        ([-0.0], 0, -0.0, -0.0),
        ([2**63 - 1, 2**63 - 1, 2], 2**64, float(2**64), float(2**64) / 3),
        ([-(2**63), -(2**63), -1], -(2**64) - 1, -float(2**64) - 1, (-float(2**64) - 1) / 3),
        ([2**64, 5], 5, float(2**64) + 5, (float(2**64) + 5) / 2),  # beyond 64 bits: no int
        ([10**400, 1.5], 0, 1.5, 1.5),  # too large even for a float
    ],
)
def test_sums_and_average(items, sum_int, sum_float, avg_float):
    q = ZelkQuery(items)
    assert type(q.sum_int()) is int and q.sum_int() == sum_int
    assert repr(q.sum_float()) == repr(sum_float)
    assert q.avg_float() == avg_float


def test_sum_int_is_exact_past_64_bits():
    big = 2**63 - 1
    assert ZelkQuery([big] * 1000).sum_int() == big * 1000
    assert ZelkQuery([big, big, -big, -big, 7]).sum_int() == 7


@pytest.mark.parametrize(
    "keys, minimum, maximum",
    [
        ([3, 1, 1], 1, 0),  # the first of equal minimums
        ([5, 5], 0, 1),  # the last of equal maximums
        ([1], 0, 0),
        ([2, "a", 1], 2, 2),  # an incomparable key replaces the maximum, never the minimum
    ],
)
def test_min_and_max_by_key(keys, minimum, maximum):
    q = ZelkQuery(list(range(len(keys))))
    assert q.min_by_key(lambda i: keys[i]) == minimum
    assert q.max_by_key(key=lambda i: keys[i]) == maximum


# ---- callables ------------------------------------------------------------------------------

@pytest.mark.parametrize(
    "call",
    [
        lambda q, f: q.where_(f),
        lambda q, f: q.any(f),
        lambda q, f: q.all(f),
        lambda q, f: q.order_by(f),
        lambda q, f: q.order_by_desc(f),
        lambda q, f: q.select(f),
        lambda q, f: q.group_by(f),
        lambda q, f: q.min_by_key(f),
        lambda q, f: q.max_by_key(f),
    ],
)
def test_an_error_of_a_callable_propagates(call):
    def boom(v):
        raise LookupError("boom")

    with pytest.raises(LookupError):
        call(ZelkQuery([1, 2]), boom)
    with pytest.raises(TypeError):
        call(ZelkQuery([1, 2]), "not callable")


def test_method_docstrings_carry_their_signatures():
    assert ZelkQuery.__text_signature__ == "(items)"
    assert ZelkQuery.where_.__text_signature__ == "($self, predicate)"
    assert ZelkQuery.where_field_eq.__text_signature__ == "($self, field, value)"
    assert ZelkQuery.first_or.__text_signature__ == "($self, default)"
    assert ZelkQuery.count.__doc__ == "Return the number of items."
    assert ZelkDatabase.query.__doc__.startswith("Query the array at `path` as a chainable `ZelkQuery`")
    assert ZelkDatabase.query_many.__text_signature__ == "($self, pattern)"
