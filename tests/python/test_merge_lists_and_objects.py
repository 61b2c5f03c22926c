"""What a merge makes of lists, group arrays, objects and enums, the same through every way
into a merge: source texts, files, loaded databases (also after a pickle round trip), under
every strategy and array strategy."""

import itertools
import json
import pickle

import pytest

from merge_doors import ARRAY_STRATEGIES, DOORS, STRATEGIES, outcome, own, winner
from store_routes import stored

from tallowcrest.zelk import ZelkDatabase, ZelkMerger

# Two sources per case; the doors that weigh as the caller says give source 1 the heavier weight.
WEIGHTS = [0.3, 0.7]


def data(text):
    return f"@DATA(\n  {text}\n)"


def run(door, strategy, array_strategy, first, second, tmp_path):
    texts = [data(first), data(second)]
    return outcome(door, texts, strategy, array_strategy, tmp_path, WEIGHTS), door.weights(2, WEIGHTS)


# A list is one value: the winner's list is taken whole, whatever the array strategy, and
# throw_on_conflict names its path. So is what an object without members meets at its path.
# {first, second, the path}
WHOLE = [
    ("ports = [80, 443]", "ports = [8080]", "ports"),
    ('b = ["a", "b"]', "b = [1, 2]", "b"),
    ("a: y = 1", 'a = ["a", "b"]', "a"),
    ('a = ["a", "b"]', "a: y = 1", "a"),
    ("t: ports = [80, 443]", "t = { ports = [8080] }", "t.ports"),
    ("g = [1, 2]", "g:: 3", "g"),
    ("g:: 3", "g = [1, 2]", "g"),
    ("k = {}", "k = 5", "k"),
    ("k = 5", "k = {}", "k"),
    ("k = {}", "k = [1]", "k"),
    # A list equal to a group array still meets the members written beside the array, in
    # either line order of the array's source: the path goes whole to the winner.
    ("a = [1, 2]", "a:: 1, 2\n  a: y = 1.5", "a"),
    ("a:: 1, 2\n  a: y = 1.5", "a = [1, 2]", "a"),
    ("a = [1, 2]", "a: y = 1.5\n  a:: 1, 2", "a"),
    ("a: y = 1.5\n  a:: 1, 2", "a = [1, 2]", "a"),
    ("b:: 1\n  b: x = 1, y = 2", "b = [1]", "b"),
    ("b = [1]", "b:: 1\n  b: x = { z = 1 }", "b"),
]


@pytest.mark.parametrize("door", DOORS, ids=repr)
@pytest.mark.parametrize("strategy", STRATEGIES)
@pytest.mark.parametrize("array_strategy", ARRAY_STRATEGIES)
@pytest.mark.parametrize("first, second, path", WHOLE)
def test_a_list_is_taken_whole(door, strategy, array_strategy, first, second, path, tmp_path):
    got, weights = run(door, strategy, array_strategy, f"keep0 = 0\n  {first}", f"keep1 = 1\n  {second}", tmp_path)
    if strategy == "throw_on_conflict":
        assert got == ("conflict", [f"DATA.{path}"])
        return
    top = path.split(".")[0]
    won = own(data([first, second][winner(strategy, weights)]))
    kind, merged = got
    assert {k: v for k, v in merged.items() if k.split(".")[0].split("[")[0] == top} == won
    assert (merged["keep0"], merged["keep1"]) == (("int", 0), ("int", 1))


# A group array and a list of the same items agree; a third source writing below their path
# meets the list whichever of the two came first, so no order of the sources lets
# throw_on_conflict pass it.
@pytest.mark.parametrize("door", [d for d in DOORS if d.takes(3)], ids=repr)
@pytest.mark.parametrize("third", ["a: y = 1.5", "a = { y = 1.5 }", "a.y: z = 1"])
def test_a_list_beside_an_equal_group_array_meets_a_third_source(door, third, tmp_path):
    for order in itertools.permutations(["a:: 1, 2", "a = [1, 2]", third]):
        got = outcome(door, [data(t) for t in order], "throw_on_conflict", "concat", tmp_path)
        assert got == ("conflict", ["DATA.a"]), order


# Group arrays are combined by the array strategy, the winner's items first.
@pytest.mark.parametrize("door", DOORS, ids=repr)
@pytest.mark.parametrize("strategy", STRATEGIES)
@pytest.mark.parametrize("array_strategy, combined", [
    ("replace", lambda w, o: w), ("concat", lambda w, o: w + o),
    ("concat_dedup", lambda w, o: w + [x for x in o if x not in w]),
])
@pytest.mark.parametrize("beside", ["", "\n  g.k: x = 1", "\n  g: k = 5"])
def test_group_arrays_are_combined(door, strategy, array_strategy, combined, beside, tmp_path):
    got, weights = run(door, strategy, array_strategy, "g:: 1, 2" + beside, "g:: 2, 3", tmp_path)
    if strategy == "throw_on_conflict":
        assert got == ("conflict", ["DATA.g"])
        return
    lists = [[1, 2], [2, 3]]
    w = winner(strategy, weights)
    assert got[1]["g"] == ("array", combined(lists[w], lists[1 - w]))


# A store from JSON, TOML or Python objects holds lists, never group arrays.
@pytest.mark.parametrize("make", [
    lambda v: ZelkDatabase.from_json(json.dumps({"ports": v, "t": {"hosts": v}})),
    lambda v: ZelkDatabase.from_table({"ports": v, "t": {"hosts": v}}),
    lambda v: ZelkDatabase.from_toml(f"ports = {json.dumps(v)}\n[t]\nhosts = {json.dumps(v)}\n"),
])
@pytest.mark.parametrize("strategy, kept", [("primary_wins", 0), ("secondary_wins", 1)])
def test_imported_lists_are_taken_whole(make, strategy, kept):
    lists = [[80, 443], [8080]]
    first, second = make(lists[0]), make(lists[1])
    for a, b in [(first, second), (pickle.loads(pickle.dumps(first)), pickle.loads(pickle.dumps(second)))]:
        merged = a.merge_with(b, strategy=strategy, array_strategy="concat")[0]
        assert json.loads(merged.get_json("ports")) == lists[kept]
        assert json.loads(merged.get_json("t.hosts")) == lists[kept]


# An export writes each array as its source did, so a store that comes back from its text
# keeps lists and group arrays apart.
@pytest.mark.parametrize("source, text", [
    ("ports = [80, 443]\n  g:: 1, 2", "ports = [80, 443]\n\n    g:: 1, 2\n"),
    ("t: ports = [80], k = 1\n  t.g:: 1", "t: k = 1, ports = [80]\n    t.g:: 1\n"),
])
def test_an_export_writes_each_array_as_written(source, text):
    db = ZelkDatabase.load_str(data(source))
    assert db.to_zelk().endswith(f"@DATA(\n    {text})")
    assert stored(ZelkDatabase.load_str(db.to_zelk())) == stored(db)


# An object is its members, decided path by path: an object without members gives only its
# path, so it never collides with members or group arrays that another source writes under
# it, and a group array at an object's path stands beside its members, as beside a table's.
# {first, second, the store both give in either order}
BESIDE = [
    ("k = {}", "k = { j = 1 }", "k: j = 1"),
    ("k = {}", "k: j = 1", "k: j = 1"),
    ("k = {}", "k.g:: 1", "k.g:: 1"),
    ("a = { k = {} }", "a.k: j = 1", "a.k: j = 1"),
    ("t: k = {}", "t = { k = { j = { m = 1 } } }", "t.k.j: m = 1"),
    ("k = {}", "k = {}", "k = {}"),
    ("k = {}", "k:: 1", "k:: 1"),
    ("g:: 1", "g = { y = 2 }", "g: y = 2\n  g:: 1"),
    ("r.x:: 2", "r = { x = { a = 1 } }", "r.x: a = 1\n  r.x:: 2"),
    ("t.x:: 2", "t: x = { a = 1 }", "t.x: a = 1\n  t.x:: 2"),
    ("g:: 1", "g: y = 2", "g: y = 2\n  g:: 1"),
]


@pytest.mark.parametrize("door", DOORS, ids=repr)
@pytest.mark.parametrize("strategy", STRATEGIES)
@pytest.mark.parametrize("first, second, expected", [c for a, b, e in BESIDE for c in [(a, b, e), (b, a, e)]])
def test_an_object_is_its_members(door, strategy, first, second, expected, tmp_path):
    got, _ = run(door, strategy, "concat", first, second, tmp_path)
    assert got == ("store", own(data(expected)))


# An enum's fields without a value are numbered by their place in the merged enum, through
# every door: each store keeps its enums as its source declared them.
ENUM_SOURCES = ["@ENUMS(E { A, B })\n@DATA(x = E.A)", "@ENUMS(E { C })\n@DATA(y = E.C)"]


@pytest.mark.parametrize("door", DOORS, ids=repr)
@pytest.mark.parametrize("strategy", STRATEGIES)
@pytest.mark.parametrize("order", [0, 1])
def test_implicit_enum_fields_are_numbered_by_place(door, strategy, order, tmp_path):
    texts = ENUM_SOURCES if order == 0 else ENUM_SOURCES[::-1]
    got = outcome(door, texts, strategy, "concat_dedup", tmp_path, WEIGHTS)
    if strategy == "throw_on_conflict":
        assert got == ("conflict", ["ENUMS.E"])
        return
    # The merged enum lists the first source's fields, then the other's.
    fields = ["A", "B", "C"] if order == 0 else ["C", "A", "B"]
    assert got[1]["x"] == ("enum", {"enum_name": "E", "field_name": "A", "value": fields.index("A")})
    assert got[1]["y"] == ("enum", {"enum_name": "E", "field_name": "C", "value": fields.index("C")})


# A value two sources agree on counts with the heavier of their weights, whatever the order
# of the list: a lighter source that comes first does not lend the value its weight.
# {agreeing text, other text, the path, what the agreeing sources give there}
AGREED = [
    ('name = "a b"', 'name = ""', "name", "a b"),
    ("s: p = 1", "s: p = 2", "s.p", 1),
    ("g:: 3, 1, 2", "g:: 1, 2, 3", "g", [3, 1, 2]),
]


@pytest.mark.parametrize("door", [d for d in DOORS if d.fixed_weights is None], ids=repr)
@pytest.mark.parametrize("array_strategy", ["replace", "concat_dedup"])
@pytest.mark.parametrize("agreed, other, path, value", AGREED)
def test_agreeing_sources_count_with_the_heavier_weight(door, array_strategy, agreed, other, path, value, tmp_path):
    sources = [(data(agreed), 0.1), (data(agreed), 0.25), (data(other), 0.15)]
    for order in itertools.permutations(sources):
        texts, weights = [t for t, _ in order], [w for _, w in order]
        got = outcome(door, texts, "weighted_priority", array_strategy, tmp_path, weights)
        assert got[1][path][1] == value, order


# Two sources agree on a member; the one the path stands with then writes a group array at
# the object's path. That array replaces only what its own source wrote there as a whole
# value: the member stays, given by the other source or by its own table line, whichever
# source is heavier and whichever comes first.
# {one source, the other, the store both give}
AGREED_BESIDE_A_GROUP = [
    ("b = { x = 1 }", "b: x = 1\n  b:: 1, 2", "b: x = 1\n  b:: 1, 2"),
    ("b = { x = [1, 2] }", "b: x = [1, 2]\n  b:: 1, 2", "b: x = [1, 2]\n  b:: 1, 2"),
    ("b: x = 1", "b = { x = 1 }\n  b:: 1, 2", "b: x = 1\n  b:: 1, 2"),
    ("b = { x = 1 }", "b = { x = 1 }\n  b:: 1, 2", "b: x = 1\n  b:: 1, 2"),
]


@pytest.mark.parametrize("door", DOORS, ids=repr)
@pytest.mark.parametrize("strategy", ["weighted_priority", "primary_wins", "secondary_wins"])
@pytest.mark.parametrize("weights", [[0.1, 0.25], [0.25, 0.1]])
@pytest.mark.parametrize("one, other, expected", [c for a, b, e in AGREED_BESIDE_A_GROUP for c in [(a, b, e), (b, a, e)]])
def test_an_agreed_member_stays_beside_a_group_array(door, strategy, weights, one, other, expected, tmp_path):
    got = outcome(door, [data(one), data(other)], strategy, "replace", tmp_path, weights)
    assert got == ("store", own(data(expected)))


def test_agreeing_enum_fields_count_with_the_heavier_weight():
    sources = [("@ENUMS(E { A = 1 })\n@DATA(x = E.A)", 0.1), ("@ENUMS(E { A = 1 })\n@DATA(x = E.A)", 0.25),
               ("@ENUMS(E { A = 2 })\n@DATA(y = E.A)", 0.15)]
    for order in itertools.permutations(sources):
        db = ZelkMerger().merge_strings([(f"s{i}", t, w) for i, (t, w) in enumerate(order)])
        assert json.loads(db.get_json("x"))["value"] == 1, order
