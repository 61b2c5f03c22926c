"""A value written at a path replaces whatever lay at and below it, and nothing it replaced
comes back when a group array is written at that path later: the array keeps only what
still lies below its path when it comes. A table without members stores no key, yet the
names above it are made whatever else the section writes."""

import pytest
from hypothesis import HealthCheck, assume, given, settings, strategies as st
from store_routes import stored

from tallowcrest.zelk import ZelkDatabase, ZelkError, ZelkMerger
from test_group_arrays_beside_tables import routes


def load_roads(source):
    """The literal road of a load and what its store gives back as text and merged with
    itself, the general road (which any QUICKFUNCS section forces), a merge of the source
    alone and a merge beside a source it shares no path with."""
    literal = ZelkDatabase.load_str(source)
    return {
        "literal": literal,
        "to_zelk": ZelkDatabase.load_str(literal.to_zelk()),
        "merge_with": literal.merge_with(literal)[0],
        "general": ZelkDatabase.load_str("@QUICKFUNCS()\n" + source),
        "merge_strings": ZelkMerger().merge_strings([("only", source, 1.0)]),
        "merge beside": ZelkMerger().merge_strings([("only", source, 1.0), ("other", "@DATA(zz = 0)", 1.0)]),
    }


def without_other(found, route):
    if route == "merge beside":
        assert found.pop("zz") == ("int", 0)
    return found


MANY = ", ".join(f"k{i} = {i}" for i in range(40))  # more paths of one name than are compared pair by pair

# Each source writes something below a path, then a value over the path (a table member, an
# object member, an array, a scalar; one or two levels up), then a group array or a table at
# the path or below it. `kept` is every key the store holds.
CASES = [
    ("d.x: x = 1, z = 1\n d: x = 1\n d.x:: { x = 1 }", {"d", "d.x", "d.x[0]", "d.x[0].x"}),
    ("d.x: z = 1\n d: x = 5\n d.x:: 2", {"d", "d.x", "d.x[0]"}),
    ("d.x: z = 1\n d: x = [1]\n d.x:: 2", {"d", "d.x", "d.x[0]"}),
    ("d.x: z = 1\n d: x = { y = 1 }\n d.x:: 2", {"d", "d.x", "d.x[0]"}),
    ("d.x.y: z = 1\n d: x = 1\n d.x:: 2", {"d", "d.x", "d.x[0]"}),
    ("d.x.y: z = 1\n d: x = { w = 1 }\n d.x.y:: 2", {"d", "d.x", "d.x.w", "d.x.y", "d.x.y[0]"}),
    ("d.x.y: z = 1\n d: x = 1\n d.x.y:: 2", {"d", "d.x", "d.x.y", "d.x.y[0]"}),
    ("d.x: z = 1\n d:: 1\n d: x = 1\n d.x:: 2", {"d", "d[0]", "d.x", "d.x[0]"}),
    ("d.x: z = 1\n d: x = 1\n d.x.y:: 2", {"d", "d.x", "d.x.y", "d.x.y[0]"}),
    # a root value over the path, then a table and a group array under it
    ("d = { x = { z = 1 } }\n d.x.y: k = 1\n d.x:: 2", {"d", "d.x", "d.x[0]", "d.x.y", "d.x.y.k"}),
    ("d = 5\n d.x: z = 1\n d:: 2", {"d", "d[0]", "d.x", "d.x.z"}),
    # what a group array must keep: what was written below it and not replaced since
    ("d: x = 1\n d.x.y: z = 1\n d.x:: 2", {"d", "d.x", "d.x[0]", "d.x.y", "d.x.y.z"}),
    ("d.x:: 2\n d: x = 1", {"d", "d.x"}),
    (f"d.x: {MANY}\n d: x = 1\n d.x:: 2", {"d", "d.x", "d.x[0]"}),
    (f"d.x: {MANY}\n d.x:: 2", {"d", "d.x", "d.x[0]"} | {f"d.x.k{i}" for i in range(40)}),
    # written again after a group array replaced it, then under a value written after that
    ("a = { a = { a = 0 } }\n a:: 0\n a: a = 0\n a.a: a = 0", {"a", "a[0]", "a.a", "a.a.a"}),
]


@pytest.mark.parametrize("body, kept", CASES)
def test_a_later_group_array_brings_back_nothing_a_value_replaced(body, kept, tmp_path):
    source = f"@DATA(\n {body}\n)\n"
    for route, db in {**routes(source, tmp_path), **load_roads(source)}.items():
        assert set(without_other(stored(db), route)) == kept, route


# A table without members stores no key of its own, but the names above it are made as for
# any other table, whatever else the section writes: a group array over a value written
# before it makes the store rebuild every container, from its keys.
@pytest.mark.parametrize("body, kept", [
    ("a.b:", {"a"}),
    ("a.b.c:", {"a", "a.b"}),
    ("x = [1, 2]\n x:: 3\n a.b:", {"x", "x[0]", "a"}),
    ("x = [1, 2]\n a.b.c:\n x:: 3", {"x", "x[0]", "a", "a.b"}),
    ("a.b:\n a.c:: 1", {"a", "a.c", "a.c[0]"}),
])
def test_a_table_without_members_makes_the_names_above_it(body, kept, tmp_path):
    source = f"@DATA(\n {body}\n)\n"
    for route, db in {**routes(source, tmp_path), **load_roads(source)}.items():
        found = without_other(stored(db), route)
        assert set(found) == kept, route
        assert found["a"][0] == "object" and db.exists("a"), route


# The model: a value written at a path drops every key at and below it; a group array drops
# the keys at and below its path that a write at or above the path stored, and keeps the
# rest; a table writes each member as a value and gives its path an object if nothing is
# there. Each key remembers the length of the path its write stored at.
def flat(path, value):
    yield path, value
    if isinstance(value, list):
        for i, item in enumerate(value):
            yield from flat(f"{path}[{i}]", item)
    elif isinstance(value, dict):
        for name, member in value.items():
            yield from flat(f"{path}.{name}", member)


def at_or_below(key, path):
    return key == path or key.startswith((path + ".", path + "["))


def model(roots, entries):
    keys = {}  # key -> (length of its write's path, value)

    def write(path, value, group):
        for key in [k for k, (reach, _) in keys.items() if at_or_below(k, path)]:
            if not group or keys[key][0] <= len(path):
                del keys[key]
        keys.update((k, (len(path), v)) for k, v in flat(path, value))

    for name, value in roots:
        write(name, value, False)
    for kind, path, body in entries:
        if kind == "group":
            write(path, body, True)
            continue
        for name, value in body:
            write(f"{path}.{name}", value, False)
        keys.setdefault(path, (len(path) + 1, {}))
    return keys


def kind(value):
    return "array" if isinstance(value, list) else "object" if isinstance(value, dict) else "int"


def text(value):
    if isinstance(value, list):
        return "[" + ", ".join(map(text, value)) + "]"
    if isinstance(value, dict):
        return "{ " + ", ".join(f"{k} = {text(v)}" for k, v in value.items()) + " }"
    return str(value)


NAMES = st.sampled_from(["a", "b"])
SCALAR = st.integers(0, 9)
VALUE = st.recursive(
    SCALAR | st.just([]) | st.just({}),
    lambda inner: st.lists(SCALAR, min_size=1, max_size=2) | st.dictionaries(NAMES, inner, min_size=1, max_size=2),
    max_leaves=4,
)
PATH = st.lists(NAMES, min_size=1, max_size=3).map(".".join)
TABLE = st.tuples(st.just("table"), PATH, st.dictionaries(NAMES, VALUE, min_size=1, max_size=2).map(lambda d: list(d.items())))
GROUP = st.tuples(
    st.just("group"),
    PATH,
    st.lists(SCALAR, min_size=1, max_size=2) | st.lists(st.dictionaries(NAMES, VALUE, min_size=1), min_size=1, max_size=2),
)


@st.composite
def sources(draw):
    roots = draw(st.dictionaries(NAMES, VALUE, max_size=2)).items()
    entries = draw(st.lists(TABLE | GROUP, min_size=1, max_size=5, unique_by=lambda e: (e[0], e[1])))
    lines = [f"{name} = {text(value)}" for name, value in roots]
    for kind_, path, body in entries:
        if kind_ == "group":
            lines.append(f"{path}:: " + ", ".join(map(text, body)))
        else:
            lines.append(f"{path}: " + ", ".join(f"{n} = {text(v)}" for n, v in body))
    return "@DATA(\n " + "\n ".join(lines) + "\n)\n", model(roots, entries)


@settings(max_examples=200, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(sources())
def test_the_store_holds_what_the_last_writes_left(drawn):
    source, keys = drawn
    try:
        roads = load_roads(source)
    except ZelkError as e:
        # one source may not write a root value and a table or group array at its name
        assume("Semantic analysis failed" not in str(e))
        raise
    ancestors = {key[:i] for key in keys for i, c in enumerate(key) if c in ".["}
    for route, db in roads.items():
        found = without_other(stored(db), route)
        assert set(found) == set(keys) | ancestors, route
        for key, (_, value) in keys.items():
            assert found[key][0] == kind(value), (route, key)
            if kind(value) == "int":
                assert found[key][1] == value, (route, key)
