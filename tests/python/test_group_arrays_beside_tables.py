"""A group array and a table that share a path, or a group array under a table: one source
keeps everything it writes whatever the order of its entries, and a name for a table or a
root gives the whole value stored there, group arrays included."""

import json

import pytest
from store_routes import copies, stored

from tallowcrest.zelk import ZelkDatabase, ZelkMerger


def routes(source, tmp_path):
    """Every way the same source text reaches a store."""
    path = tmp_path / "app.zelk"
    path.write_text(source)
    packed = tmp_path / "packed.zelk"
    packed.write_text("@DLM(DCompressor.gzip)\n" + source)
    ZelkDatabase.load(str(packed))
    return {
        **copies(ZelkDatabase.load_str(source)),
        "load": ZelkDatabase.load(str(path)),
        "encrypted build": ZelkDatabase.load_encrypted(str(tmp_path / "packed.zelk.enc")),
        "merge_strings": ZelkMerger().merge_strings([("only", source, 1.0)]),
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


# Each source names `l` from some place; the name holds what get_json("l") gives.
NAMED = [
    "x = l\n  l: a = 1\n  l.g:: 1, 2",
    "x = l\n  l.g:: 1, 2\n  l: a = 1",
    "x = l\n  l.g:: 1",
    "x = l\n  l.g:: 1\n  l.h:: { k = 2 }",
    "x = l\n  l: a = 1\n  l.t.g:: 1, 2",
    "x = l\n  l.t.g:: 1, 2",
    "x = l\n  l: a = 1\n  l.t: b = 2\n  l.t.g:: 1",
    # an object at the path, with what is written under it after it
    "l = { a = 1 }\n  x = l\n  l.g:: 1",
    "l = { a = { z = 1 } }\n  x = l\n  l.a: y = 2",
    "l = { a = 1 }\n  x = l\n  l: a = 2",
    "x = t\n  t: o = { a = 1 }\n  t.o.g:: 1, 2",
    # a group array written over an object or an array at its path
    "l = { a = 1 }\n  x = l\n  l:: 5",
    "l = [1, 2]\n  x = l\n  l:: 5",
]

def place(body, where):
    if where == "root":
        return body, "x"
    if where == "table":
        return body.replace("x = ", "h: x = ", 1), "h.x"
    # an object member: the name line becomes `o = { x = ... }`
    lines = body.split("\n")
    named = next(i for i, line in enumerate(lines) if line.strip().startswith("x = "))
    lines[named] = lines[named].replace("x = ", "o = { x = ", 1) + " }"
    return "\n".join(lines), "o.x"


@pytest.mark.parametrize("where", ["root", "table", "object"])
@pytest.mark.parametrize("body", NAMED)
def test_a_name_holds_the_group_arrays_under_its_path(body, where, tmp_path):
    source, at = place(body, where)
    target = body.split("x = ", 1)[1].split("\n", 1)[0].strip()
    for route, db in routes(f"@DATA(\n  {source}\n)\n", tmp_path).items():
        assert json.loads(db.get_json(at)) == json.loads(db.get_json(target)), route
        assert db.get_json(at) != "{}", route


# The name and the inline spelling of the same value give the same store at the name.
def test_a_named_table_with_group_arrays_equals_its_inline_spelling():
    named = ZelkDatabase.load_str("@DATA(\n  x = l\n  l: a = 1\n  l.g:: 1, 2\n)")
    inline = ZelkDatabase.load_str("@DATA(\n  x = l\n  l = { a = 1, g = [1, 2] }\n)")
    assert stored(named) == stored(inline)
