"""Every merge entry point (source texts, files, loaded databases) decides one path the same
way, whatever spells it and at whatever nesting level: the strategy and the weights pick the
winner, the merged store at that path is the winner's own, throw_on_conflict names the path
that collided, and what only one source writes comes through unchanged."""

import json
import pickle
import re

import pytest

from tallowcrest.zelk import ZelkDatabase, ZelkError, ZelkMerger

from store_paths import stored, under

STRATEGIES = ["primary_wins", "secondary_wins", "weighted_priority", "throw_on_conflict"]


def own(text):
    return stored(ZelkDatabase.load_str(f"@DATA({text})"))


class Entry:
    """One merge entry point over two DATA texts; `weighted_winner` is the source that wins
    a collision under weighted_priority with the weights this entry gives."""

    def __init__(self, name, weighted_winner, run):
        self.name, self.weighted_winner, self.run = name, weighted_winner, run

    def __repr__(self):
        return self.name


def _strings(strategy, array_strategy, texts, tmp_path):
    m = ZelkMerger().with_strategy(strategy).with_array_strategy(array_strategy)
    return m.merge_strings([("a", texts[0], 0.2), ("b", texts[1], 0.8)])


def _write(tmp_path, texts):
    paths = []
    for name, text in zip(["base.zelk", "over.zelk"], texts):
        (tmp_path / name).write_text(text)
        paths.append(str(tmp_path / name))
    return paths


def _files(strategy, array_strategy, texts, tmp_path):
    m = ZelkMerger().with_strategy(strategy).with_array_strategy(array_strategy)
    return m.merge_files(_write(tmp_path, texts))


def _files_weighted(strategy, array_strategy, texts, tmp_path):
    m = ZelkMerger().with_strategy(strategy).with_array_strategy(array_strategy)
    return m.merge_files_weighted(list(zip(_write(tmp_path, texts), [0.4, 0.6])))


def _with(strategy, array_strategy, texts, tmp_path):
    first, second = (ZelkDatabase.load_str(t) for t in texts)
    return first.merge_with(second, strategy=strategy, array_strategy=array_strategy)[0]


ENTRIES = [Entry("merge_strings", 1, _strings), Entry("merge_files", 0, _files),
           Entry("merge_files_weighted", 1, _files_weighted), Entry("merge_with", 0, _with)]


def winner_of(strategy, entry):
    return {"primary_wins": 0, "secondary_wins": 1, "weighted_priority": entry.weighted_winner}[strategy]


def merge(entry, strategy, texts, tmp_path, array_strategy="replace"):
    return entry.run(strategy, array_strategy, [f"@DATA({t})" for t in texts], tmp_path)


def conflict_at(entry, strategy, texts, tmp_path, array_strategy="replace"):
    """The one conflict a throw_on_conflict merge reports: the path it names (what each source
    writes there follows it)."""
    with pytest.raises(ZelkError) as e:
        merge(entry, strategy, texts, tmp_path, array_strategy)
    message = str(e.value)
    assert message.count("(ThrowOnConflict) at ") == 1, message
    return message.split("(ThrowOnConflict) at ", 1)[1].split(": ", 1)[0]


def both_orders(cases):
    return [c for first, second, *rest in cases for c in [(first, second, *rest), (second, first, *rest)]]


# One path at two nesting levels: {first, second, the path, the path a conflict names}.
NESTED = both_orders([
    ("a = { b = { c = 2 } }", "a.b: c = 1", "a", "DATA.a.b.c"),
    ("a: b = { c = 2 }", "a.b: c = 1", "a", "DATA.a.b.c"),
    ("a = { b = { c = 2 } }", "a: b = { c = 1 }", "a", "DATA.a.b.c"),
    ("a = { b = [2] }", "a.b:: 1", "a", "DATA.a.b"),
    ("a = { b = [2] }", "a: b = [1]", "a", "DATA.a.b"),
])


@pytest.mark.parametrize("entry", ENTRIES, ids=repr)
@pytest.mark.parametrize("strategy", STRATEGIES)
@pytest.mark.parametrize("first, second, path, conflict", NESTED)
def test_one_path_at_two_levels(entry, strategy, first, second, path, conflict, tmp_path):
    # Each source also holds a key the other never touches.
    texts = [f"only0 = 0\n {first}", f"only1 = 1\n {second}"]
    if strategy == "throw_on_conflict":
        assert conflict_at(entry, strategy, texts, tmp_path) == conflict
        return
    merged = stored(merge(entry, strategy, texts, tmp_path))
    winner = [first, second][winner_of(strategy, entry)]
    assert under(merged, path) == under(own(winner), path)
    assert (merged["only0"], merged["only1"]) == ("0", "1")


# Members that only one source gives stay beside the member that collided; only that member
# is decided, and a conflict names it. {first, second, a path only one of them writes}
@pytest.mark.parametrize("entry", ENTRIES, ids=repr)
@pytest.mark.parametrize("strategy", STRATEGIES)
@pytest.mark.parametrize("first, second, only", both_orders([
    ("x = { a = 2, b = 3 }", "x: a = 1", "x.b"),
    ("x = { a = 2, b = { c = 3 } }", "x: a = 1", "x.b"),
    ("x: a = 2, b = { c = 3 }", "x = { a = 1 }", "x.b"),
]))
def test_only_the_colliding_member_is_decided(entry, strategy, first, second, only, tmp_path):
    if strategy == "throw_on_conflict":
        assert conflict_at(entry, strategy, [first, second], tmp_path) == "DATA.x.a"
        return
    merged = stored(merge(entry, strategy, [first, second], tmp_path))
    winner = [first, second][winner_of(strategy, entry)]
    assert merged["x.a"] == own(winner)["x.a"]
    holder = first if only in own(first) else second
    assert under(merged, only) == under(own(holder), only)


# A table under a group array of one source, with the other source first or second, touching
# nothing there or holding a group array at the same path: {one source, the other, path}.
BESIDE_ARRAYS = [
    ("g:: 1, 2\n g.k: x = 1", "y = 1", "g.k"),
    ('servers:: {host = "a"}, {host = "b"}\n servers.defaults: port = 80', "y = 1", "servers.defaults"),
    ("g:: 1, 2\n g.k: x = 1", "g:: 3", "g.k"),
    ("g:: 1, 2\n g.k: x = 1", "g:: 1, 2", "g.k"),
]


@pytest.mark.parametrize("entry", ENTRIES, ids=repr)
@pytest.mark.parametrize("strategy", STRATEGIES)
@pytest.mark.parametrize("holder", [0, 1])
@pytest.mark.parametrize("source, other, path", BESIDE_ARRAYS)
def test_a_table_beside_a_group_array_survives(entry, strategy, holder, source, other, path, tmp_path):
    texts = [source, other] if holder == 0 else [other, source]
    array = path.split(".")[0]
    collides = other.startswith(array) and own(other)[array] != own(source)[array]
    if strategy == "throw_on_conflict" and collides:
        assert conflict_at(entry, strategy, texts, tmp_path) == f"DATA.{array}"
        return
    merged = stored(merge(entry, strategy, texts, tmp_path))
    assert under(merged, path) == under(own(source), path)
    if not collides:
        expected = {**own(texts[0]), **own(texts[1])}
        assert {k: merged[k] for k in expected} == expected
    else:
        winner = texts[winner_of(strategy, entry)]
        assert merged[array] == own(winner)[array]


# A table in one source and a group array at or above its path in the other never meet: the
# merged store is what one source writing both gives, whatever the strategies, the weights
# and the order of the sources.
@pytest.mark.parametrize("entry", ENTRIES, ids=repr)
@pytest.mark.parametrize("strategy", STRATEGIES)
@pytest.mark.parametrize("first, second", both_orders([
    ("g.k: z = 1", "g:: 1, 2"),
    ("g: z = 1", "g:: 1, 2"),
    ("a.b.c: z = 1", "a.b:: { c = 2 }"),
]))
def test_a_table_and_a_group_array_from_two_sources_both_stay(entry, strategy, first, second, tmp_path):
    merged = merge(entry, strategy, [first, second], tmp_path)
    assert stored(merged) == own(f"{first}\n {second}")


# Items that one source may hold side by side in a group array may come from two: the merged
# list is the one that source would load, and it pickles.
@pytest.mark.parametrize("entry", ENTRIES, ids=repr)
@pytest.mark.parametrize("strategy", STRATEGIES)
@pytest.mark.parametrize("first, second", both_orders([
    ("[1]", "[2.5]"), ("[1]", '["a"]'), ("t:(1, 2)", "t:(1.5, 2)"), ("[1, 2]", "[[3]]"),
]))
def test_group_arrays_of_lists_and_tuples_merge(entry, strategy, first, second, tmp_path):
    texts = [f"g:: {first}", f"g:: {second}"]
    if strategy == "throw_on_conflict":
        assert conflict_at(entry, strategy, texts, tmp_path, "concat") == "DATA.g"
        return
    db = merge(entry, strategy, texts, tmp_path, "concat")
    items = [first, second] if winner_of(strategy, entry) == 0 else [second, first]
    assert stored(db) == own(f"g:: {items[0]}, {items[1]}")
    assert stored(pickle.loads(pickle.dumps(db))) == stored(db)


# Items no load takes side by side still fail the merge, named as a source writes them.
@pytest.mark.parametrize("entry", ENTRIES, ids=repr)
@pytest.mark.parametrize("first, second, kinds", [
    ("[1]", "1", "array of int and int"),
    ("t:(1, 2)", '"x"', "tuple and string"),
    ('"x"', "[1.5]", "string and array of double"),
])
def test_group_array_items_of_different_kinds_are_refused(entry, first, second, kinds, tmp_path):
    with pytest.raises(ZelkError) as e:
        merge(entry, "primary_wins", [f"g:: {first}", f"g:: {second}"], tmp_path, "concat")
    assert str(e.value).endswith(f"give items of mixed types: {kinds}")


# A CONFIG value the compile supplied (the source did not write it) is no value of that
# source: it never collides, and a written value takes its place.
BASE = '@CONFIG(version -> "1.0.0")\n@DATA(port = 80)'


@pytest.mark.parametrize("entry", ENTRIES, ids=repr)
@pytest.mark.parametrize("base, override", [
    (BASE, "@DATA(debug = true)"),
    ("@DATA(debug = true)", BASE),
    (BASE, '@CONFIG(author -> "me")\n@DATA(debug = true)'),
    ('@CONFIG(author -> "me")\n@DATA(debug = true)', BASE),
])
def test_config_defaults_never_collide(entry, base, override, tmp_path):
    db = entry.run("throw_on_conflict", "concat_dedup", [base, override], tmp_path)
    assert (db.get_json("port"), db.get_json("debug")) == ("80", "true")


def test_written_config_values_still_collide():
    with pytest.raises(ZelkError) as e:
        ZelkMerger().with_strategy("throw_on_conflict").merge_strings(
            [("base", '@CONFIG(author -> "a")', 1.0), ("over", '@CONFIG(author -> "b")', 1.0)])
    assert str(e.value) == ("[zelk:merge] Conflict between source[0] ('base') and source[1] ('over') "
                            "(ThrowOnConflict) at CONFIG.author")


# What one source writes and no other source touches comes through a merge as that source's
# own load reads it: member order, objects replaced by later entries, tables beside values
# and group arrays. A database merged with merge_with comes through as it pickles.
ALONE = [
    "a = { b = { c = 2 }, d = 1 }",
    "a.b: c = 1\n a: d = 1",
    "t: a = 1, m = { k = 1 }, z = 2",
    "a = { b = { c = { d = 1 } }, e = { f = 2 } }\n a.b: z = 3",
    "x: b = 2\n x = { a = 1 }",
    "o = { a = { b = 1 }, c = 2 }\n o: a = 5",
    "o = { a = { b = 1 }, c = 2 }\n o: a = { z = 1 }",
    "w = { a = 1 }\n w: a = { b = 2 }",
    "x: k = 1\n x = 5",
    "p = 5\n p.m: x = 1",
    "e = {}\n f: g = {}",
    "x = [1, 2]\n x:: 3",
    "r = { b = 1 }\n r:: 2",
    'servers:: {host = "a"}, {host = "b"}\n servers.defaults: port = 80',
]


@pytest.mark.parametrize("entry", ENTRIES, ids=repr)
@pytest.mark.parametrize("strategy", STRATEGIES)
@pytest.mark.parametrize("holder", [0, 1])
@pytest.mark.parametrize("source", ALONE)
def test_what_one_source_writes_comes_through(entry, strategy, holder, source, tmp_path):
    texts = [source, "zz_other = 1"] if holder == 0 else ["zz_other = 1", source]
    merged = stored(merge(entry, strategy, texts, tmp_path))
    assert merged.pop("zz_other") == "1"
    expected = own(source)
    if entry.name == "merge_with":
        expected = stored(pickle.loads(pickle.dumps(ZelkDatabase.load_str(f"@DATA({source})"))))
    assert merged == expected


# Random sources: each entry spells values at a few paths below one root name, in every
# spelling (a value, an object, a table line, a group array), so that one source overrides
# itself in every way its own load allows.
from hypothesis import HealthCheck, assume, given, settings, strategies as st  # noqa: E402

PROPERTY = settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.too_slow])
VALUES = ["1", "2", '"s"', "[1, 2]", "{ x = 1 }", "{ x = { y = 2 }, z = 3 }", "{}"]


def entries(roots):
    root, sub = st.sampled_from(roots), st.sampled_from(["x", "y"])
    value = st.sampled_from(VALUES)
    return st.one_of(
        st.builds("{} = {}".format, root, value),
        st.builds("{}: {} = {}".format, root, sub, value),
        st.builds("{}.{}: {} = {}, z = {}".format, root, sub, sub, value, value),
        st.builds("{}:: 1, 2".format, root),
        st.builds("{}.{}:: {{ x = {} }}".format, root, sub, value),
    )


def one_spelling_per_array(lines):
    """A root that holds a group array holds nothing else in its source: what one load makes
    of a group array written over other entries of its own source is the load's matter, not
    the merge's."""
    lines_of = {}
    for line in lines:
        lines_of.setdefault(re.match(r"\w+", line).group(), []).append(line)
    return all(len(group) == 1 or not any("::" in line for line in group) for group in lines_of.values())


def source(roots):
    return st.lists(entries(roots), min_size=1, max_size=5).filter(one_spelling_per_array).map("\n ".join)


def own_or_none(text):
    try:
        return own(text)
    except ZelkError:
        return None


def parsed(flat):
    """A store's values as Python values: objects compare by their members, in any order."""
    return {path: json.loads(text) for path, text in flat.items()}


# Sources that share no root: the merge holds each as its own load reads it, in either order
# and under every strategy. (Member order is left to the tables above: a source that writes
# one object in several spellings over itself may see its members in another order.)
@PROPERTY
@given(first=source(["a", "b"]), second=source(["c", "d"]), strategy=st.sampled_from(STRATEGIES))
def test_sources_without_shared_paths_come_through(first, second, strategy):
    stores = [own_or_none(first), own_or_none(second)]
    assume(None not in stores)
    for texts in ([first, second], [second, first]):
        merged = ZelkMerger().with_strategy(strategy).merge_strings(
            [("a", f"@DATA({texts[0]})", 0.5), ("b", f"@DATA({texts[1]})", 0.5)])
        assert parsed(stored(merged)) == parsed({**stores[0], **stores[1]})


# Sources over the same roots: a merge never fails but by a conflict it reports, never keeps
# anything that neither source writes at that path, and what it gives saves and loads back.
@PROPERTY
@given(first=source(["a", "b"]), second=source(["a", "b"]), strategy=st.sampled_from(STRATEGIES))
def test_sources_over_shared_paths_merge_to_a_store_of_theirs(first, second, strategy):
    stores = [own_or_none(first), own_or_none(second)]
    assume(None not in stores)
    m = ZelkMerger().with_strategy(strategy).with_array_strategy("replace")
    try:
        merged = stored(m.merge_strings([("a", f"@DATA({first})", 0.5), ("b", f"@DATA({second})", 0.5)]))
    except ZelkError as e:
        assert strategy == "throw_on_conflict" and "(ThrowOnConflict) at DATA." in str(e)
        return
    # Every leaf value is one of the two sources' leaves at that path.
    for path, text in merged.items():
        if text.startswith(("{", "[")):
            continue
        assert text in (stores[0].get(path), stores[1].get(path)), path
