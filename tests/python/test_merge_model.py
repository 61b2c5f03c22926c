"""Random sources that meet at shared paths in every spelling, merged through every way into
a merge, in every order of the list, under every strategy and array strategy: each gives
what the model of the merge (merge_model.py) says, a store or the paths that collided."""

import dataclasses
import itertools
import re
import tempfile
from pathlib import Path

from hypothesis import HealthCheck, given, settings, strategies as st

from merge_doors import ARRAY_STRATEGIES, DOORS, STRATEGIES, outcome
from merge_model import NAMES, SUBNAMES, Source, Stamp, Write, instant_of, model_merge, stamps_in
from store_routes import stored

from tallowcrest.zelk import ZelkDatabase

VALUES = [1, 2, "s", ("list", (1, 2)), ("list", (80, 443)), ("list", ("a", "b")), ("tuple", (1, 2))]
GROUPS = [(1, 2), (2, 3), (1, 2, 3), (3,)]
ENUMS = [None, ("A", "B"), ("C",), ("B", "A")]
# One instant in four spellings (one without an offset, which is UTC), and another; each also
# read through a reference (`s0` names the first text, and so on), which reads back as the text
# it names, also inside a list that is itself read through a reference (`l0`).
STAMP_TEXTS = ["2024-01-02T03:04:05+02:00", "2024-01-02T01:04:05Z", "2024-01-02T01:04:05.000Z",
               "2024-01-03T00:00:00Z", "2024-01-02T01:04:05"]
PLAIN = [Stamp(t) for t in STAMP_TEXTS]
REFS = [Stamp(t, f"s{i}") for i, t in enumerate(STAMP_TEXTS)]
STAMPS = PLAIN + REFS
LIST_REF = ("list", (PLAIN[0], REFS[3]), "l0")
STAMP_VALUES = STAMPS + [("list", (REFS[0], PLAIN[3])), ("list", (PLAIN[1], PLAIN[3])),
                         ("list", (PLAIN[4], PLAIN[3])), LIST_REF]
# Group arrays of timestamps stand under their own name, apart from those of numbers (a merge
# refuses to combine the two).
STAMP_NAME = "t"
STAMP_GROUPS = [(REFS[0], PLAIN[3]), (PLAIN[2],), (REFS[2], PLAIN[1]), (PLAIN[4],)]


# A word reserved in DATA, which names objects, tables and group arrays but no flat entry.
KEYWORD = "if"


def related(p, q):
    return p[:len(q)] == q or q[:len(p)] == p


@st.composite
def source(draw, enums=ENUMS):
    enum = draw(st.sampled_from(enums))
    writes = []
    for _ in range(draw(st.integers(1, 4))):
        depth = draw(st.integers(1, 3))
        path = (draw(st.sampled_from(NAMES * 2 + [STAMP_NAME, KEYWORD])),) + tuple(
            draw(st.sampled_from(SUBNAMES)) for _ in range(depth - 1))
        kind = draw(st.sampled_from(["value", "value", "value", "group", "empty", "line"]))
        if path == (KEYWORD,) and kind == "value":
            continue  # no flat entry may carry the name: its values lie below it
        # A source writes no path twice and nothing at or below another write, but for table
        # lines at or below the path of its own group array (never a value written over it).
        groups_above = [len(w.path) for w in writes
                        if w.kind == "group" and len(w.path) < depth and path[:len(w.path)] == w.path]
        under_group = kind not in ("group", "line") and groups_above

        def beside(w):
            return under_group and w.kind == "group" and len(w.path) < depth

        if any(related(w.path, path) and not beside(w) for w in writes):
            continue
        level = draw(st.integers(max(groups_above) if under_group else 0, depth - 1))
        if kind == "line":
            level = depth
        writes.append(Write(path, kind, None, level))
        if kind == "value":
            writes[-1].value = draw(st.sampled_from(VALUES + STAMP_VALUES + [("enum", f) for f in enum or ()]))
        elif kind == "group":
            writes[-1].value = draw(st.sampled_from(STAMP_GROUPS if path[0] == STAMP_NAME else GROUPS))
    # Members below a value of the same source, by a table line through the value's path
    # (`a = 5` then `a: x = 6`): its load keeps both.
    for w in list(writes):
        alone = not any(v is not w and related(v.path, w.path) for v in writes)
        if w.kind == "value" and len(w.path) < 3 and alone and draw(st.booleans()):
            for name in draw(st.lists(st.sampled_from(SUBNAMES), min_size=1, max_size=2, unique=True)):
                writes.append(Write(w.path + (name,), "value", draw(st.sampled_from(VALUES)), len(w.path)))
    # A list beside a group array of the same items, written before it: the array replaces it
    # in the source's own load.
    for w in list(writes):
        alone = not any(v is not w and related(v.path, w.path) for v in writes)
        if w.kind == "group" and alone and w.path != (KEYWORD,) and draw(st.booleans()):
            writes.insert(writes.index(w), Write(w.path, "value", ("list", w.value), w.level, shadowed=True))
    # The names the references read, each written once, first.
    if any(w.value == LIST_REF and len(w.value) == 3 for w in writes):
        writes[:0] = [Write((LIST_REF[2],), "value", LIST_REF[:2])]
    named = {s.ref: s.text for w in writes for s in stamps_in(w.value) if s.ref}
    writes[:0] = [Write((name,), "value", Stamp(text)) for name, text in sorted(named.items())]
    return Source(writes, enum, draw(st.sampled_from([None, "x", "y"])), draw(st.booleans()))


STAMP_TEXT = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:\d\d)?")


def instants(value):
    """The store with every timestamp as its instant: an encrypted build keeps instants, in UTC."""
    if isinstance(value, str) and STAMP_TEXT.fullmatch(value):
        return instant_of(value).timestamp()
    if isinstance(value, (list, tuple)):
        return type(value)(instants(v) for v in value)
    if isinstance(value, dict):
        return {k: instants(v) for k, v in value.items()}
    return value


def expected(sources, strategy, array_strategy, weights, door):
    model = model_merge(sources, strategy, array_strategy, weights, with_config=door.most is None)
    if model.conflicts:
        return "conflict", sorted(model.conflicts)
    return "store", stored(ZelkDatabase.load_str(model.text()))


@settings(max_examples=200, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(sources=st.lists(source(), min_size=2, max_size=3), strategy=st.sampled_from(STRATEGIES),
       array_strategy=st.sampled_from(ARRAY_STRATEGIES),
       weights=st.lists(st.sampled_from([0.1, 0.25, 0.5]), min_size=3, max_size=3), data=st.data())
def test_every_door_merges_as_the_model_says(sources, strategy, array_strategy, weights, data):
    # Every order of the list through the source texts; one of them through every door.
    orders = list(itertools.permutations(range(len(sources))))
    every_door = data.draw(st.sampled_from(orders))
    with tempfile.TemporaryDirectory() as folder:
        for order in orders:
            ordered = [sources[i] for i in order]
            texts = [s.text() for s in ordered]
            for door in DOORS if order == every_door else DOORS[:1]:
                if not door.takes(len(ordered)):
                    continue
                door_weights = door.weights(len(ordered), weights[:len(ordered)])
                want = expected(ordered, strategy, array_strategy, door_weights, door)
                got = outcome(door, texts, strategy, array_strategy, Path(folder), weights[:len(ordered)])
                if door.name == "merge_with of encrypted builds":
                    got, want = instants(got), instants(want)
                assert got == want, (door, texts)


def every_arrangement(sources):
    """Each order of the list, with the group-array lines after the other lines and before
    them (where that leaves each source's own load as it was)."""
    for order in itertools.permutations(range(len(sources))):
        for groups_first in (False, True):
            yield order, [dataclasses.replace(sources[i], groups_first=groups_first) for i in order]


# Where the strategy does not name the order as the decider (weighted_priority with weights
# that differ, and throw_on_conflict), no order of the sources and no order of a source's
# lines decides what a merge keeps or whether it succeeds. Timestamps are compared as the
# instants they name: two sources may agree on one in two spellings, and the spelling kept is
# that of the source taken first.
@settings(max_examples=200, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(sources=st.lists(source(enums=[None]), min_size=2, max_size=4),
       strategy=st.sampled_from(["weighted_priority", "throw_on_conflict"]),
       array_strategy=st.sampled_from(ARRAY_STRATEGIES), weights=st.permutations([0.1, 0.25, 0.5, 0.9]))
def test_no_order_of_sources_or_lines_decides(sources, strategy, array_strategy, weights):
    first = None
    with tempfile.TemporaryDirectory() as folder:
        for order, arranged in every_arrangement(sources):
            texts = [s.text() for s in arranged]
            got = instants(outcome(DOORS[0], texts, strategy, array_strategy, Path(folder),
                                   [weights[i] for i in order]))
            if first is None:
                first = got, texts
            assert got == first[0], (texts, first[1])


# Three to five sources whose group arrays agree in part: each group array meeting only
# standing group arrays is combined into them, however many agreed before it.
AGREEING = [(1,), (1,), (1, 2), (2,), (2, 3), (3,)]


@st.composite
def grouped_source(draw):
    writes = [Write(("b",), "group", draw(st.sampled_from(AGREEING)), 0)]
    if draw(st.booleans()):
        writes.append(Write(("a",), "value", draw(st.sampled_from([1, 2])), 0))
    return Source(writes)


@settings(max_examples=100, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(sources=st.lists(grouped_source(), min_size=3, max_size=5),
       strategy=st.sampled_from(["weighted_priority", "primary_wins", "secondary_wins"]),
       array_strategy=st.sampled_from(ARRAY_STRATEGIES),
       weights=st.lists(st.sampled_from([0.1, 0.25, 0.5, 0.9]), min_size=5, max_size=5))
def test_group_arrays_agreeing_in_part_combine_as_the_model_says(sources, strategy, array_strategy, weights):
    texts = [s.text() for s in sources]
    weights = weights[:len(sources)]
    with tempfile.TemporaryDirectory() as folder:
        for door in DOORS[:3]:
            want = expected(sources, strategy, array_strategy, door.weights(len(sources), weights), door)
            got = outcome(door, texts, strategy, array_strategy, Path(folder), weights)
            assert got == want, (door, texts)
