"""A group array and a table that share a path: one source keeps everything it writes
whatever the order of its entries."""

import copy
import json
import pickle

import pytest

from tallowcrest.zelk import ZelkDatabase, ZelkMerger


def stored(db):
    """Every stored path with its value (an object's members in any order)."""
    out, todo = {}, [""]
    while todo:
        prefix = todo.pop()
        for name in db.get_keys(prefix):
            key = f"{prefix}.{name}" if prefix else name
            if key not in out:
                out[key] = (db.get_type(key), json.loads(db.get_json(key)))
                todo.append(key)
    return out


def routes(source, tmp_path):
    """Every way the same source text reaches a store."""
    path = tmp_path / "app.zelk"
    path.write_text(source)
    db = ZelkDatabase.load_str(source)
    return {
        "load_str": db,
        "load": ZelkDatabase.load(str(path)),
        "merge_strings": ZelkMerger().merge_strings([("only", source, 1.0)]),
        "merge_with": db.merge_with(db)[0],
        "pickle": pickle.loads(pickle.dumps(db)),
        "deepcopy": copy.deepcopy(db),
        "to_zelk": ZelkDatabase.load_str(db.to_zelk()),
    }


# Each pair is one table (or dotted name) and one group array at or above its path; the
# store holds both entries' keys, the same in either order.
PAIRS = [
    ("a.b: k = 1", "a.b:: 3"),
    ("t: a = 1", "t:: 2"),
    ("a.b.c: k = 1", "a.b:: 3"),
    ("a.b: k = { z = 1 }", "a.b:: { y = 2 }, { y = 3 }"),
]


@pytest.mark.parametrize("table, group", PAIRS)
def test_a_group_array_keeps_the_table_at_its_path_in_either_order(table, group, tmp_path):
    first = f"@DATA(keep = 0\n  {table}\n  {group}\n)\n"
    second = f"@DATA(keep = 0\n  {group}\n  {table}\n)\n"
    expected = stored(ZelkDatabase.load_str(second))
    assert set(stored(ZelkDatabase.load_str(f"@DATA({table})"))) <= set(expected)
    for source in (first, second):
        for route, db in routes(source, tmp_path).items():
            assert stored(db) == expected, route


# A group array written where a whole value (not a table) stood still replaces it and every
# item or member of it.
@pytest.mark.parametrize("source, expected", [
    ("x = [1, 2]\n x:: 3", {"x": [3], "x[0]": 3}),
    ("t: k = [1, 2]\n t.k:: 3", {"t": {"k": [3]}, "t.k": [3], "t.k[0]": 3}),
    ("o = { a = { b = 1 } }\n o.a:: 2", {"o": {"a": [2]}, "o.a": [2], "o.a[0]": 2}),
])
def test_a_group_array_replaces_a_whole_value_at_its_path(source, expected):
    assert {k: v for k, (_, v) in stored(ZelkDatabase.load_str(f"@DATA({source})")).items()} == expected
