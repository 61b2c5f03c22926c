"""Table paths as deep as the parser takes (64 names): every level's object, every member's
value and the order in which each level lists its names come out the same from every way to a
store, and a deep path costs memory in proportion to its text."""

import json
import pickle

import pytest

from store_routes import copies, load_whole_road, stored

from tallowcrest.zelk import ZelkDatabase, ZelkMerger

DEEP = "e" + ".a" * 63  # 64 names
ABOVE = "e" + ".a" * 62
SOURCE = f"""@DATA(
  top = 1
  {DEEP}: x = 1, y = "deep", z = [1, 2]
  e.a.b: w = 2
  e.c: k = true
  {"f" + ".b" * 39}: v = 3.5
  {ABOVE}.q:: 7, 8
)
"""


OTHER = "@DATA(\n  zz = 0\n)\n"


def levels(db, root, names):
    """The names each prefix of `root` lists, in order, from the root down `names` levels."""
    out, prefix = [], root
    for _ in range(names):
        out.append((prefix, db.get_keys(prefix)))
        prefix += ".a"
    return out


@pytest.fixture(scope="module")
def deep():
    return ZelkDatabase.load_str(SOURCE)


def test_a_deep_table_holds_every_level(deep):
    assert deep.get_int(f"{DEEP}.x") == 1 and deep.get_string(f"{DEEP}.y") == "deep"
    assert deep.get_int(f"{DEEP}.z[1]") == 2 and deep.get_int(f"{ABOVE}.q[0]") == 7
    assert deep.get_int("e.a.b.w") == 2 and deep.get_double("f" + ".b" * 39 + ".v") == 3.5
    assert deep.get_keys("") == ["top", "e", "f"]
    assert deep.get_keys("e") == ["a", "c"]
    assert deep.get_keys("e.a") == ["a", "b"]
    assert deep.get_keys(ABOVE) == ["a", "q", "q[0]", "q[1]"] and deep.get_keys(DEEP) == ["x", "y", "z", "z[0]", "z[1]"]
    # Each implied level is an object holding the next one.
    level = deep.to_table()["e"]
    assert set(level) == {"a", "c"} and set(level["a"]) == {"a", "b"}
    level = level["a"]
    for _ in range(60):
        level = level["a"]
        assert set(level) == {"a"}
    assert level["a"] == {"a": {"x": 1, "y": "deep", "z": [1, 2]}, "q": [7, 8]}


def test_every_way_to_a_store_keeps_the_deep_levels_and_their_order(deep, tmp_path):
    path = tmp_path / "deep.zelk"
    path.write_text("@DLM(DCompressor.gzip)\n" + SOURCE)
    ZelkDatabase.load(str(path))
    ways = copies(deep)
    ways["merge_strings"] = ZelkMerger().merge_strings([("deep", SOURCE, 1.0), ("other", OTHER, 0.5)])
    ways["encrypted build"] = ZelkDatabase.load_encrypted(f"{path}.enc")
    ways["pickled twice"] = pickle.loads(pickle.dumps(ways["pickle"]))
    expected_store = stored(deep)
    expected_levels = levels(deep, "e", 64)
    for name, db in ways.items():
        got = stored(db)
        got.pop("zz", None)
        assert got == expected_store, name
        assert levels(db, "e", 64) == expected_levels, name
        assert db.get_keys(ABOVE) == ["a", "q", "q[0]", "q[1]"] and db.get_keys(DEEP) == ["x", "y", "z", "z[0]", "z[1]"], name


# The levels a dotted path implies are made beside what else is written under them: the
# members each lists, in order, and each level's object, whichever entry came first. A store
# made from the text to_zelk writes (a pickle's, a deep copy's, merge_with's) lays the tables out in that
# text's order, so it lists the same names in its own order.
IMPLIED = [
    ("a table without members", "@DATA(\n  top = 1\n  a.b.c:\n)\n",
     {"": ["top", "a"], "a": ["b"], "a.b": []}, {"a": {"b": {}}}),
    ("paths sharing their first levels", "@DATA(\n  x.y.z: k = 1\n  x.w: k = 2\n  x.y.v: k = 3\n)\n",
     {"": ["x"], "x": ["y", "w"], "x.y": ["z", "v"]},
     {"x": {"y": {"z": {"k": 1}, "v": {"k": 3}}, "w": {"k": 2}}}),
    ("a table written later at an implied level", "@DATA(\n  p.q.r: k = 1\n  p.q: m = 2\n)\n",
     {"": ["p"], "p": ["q"], "p.q": ["r", "m"]}, {"p": {"q": {"m": 2, "r": {"k": 1}}}}),
    ("a group array under implied levels", "@DATA(\n  g.j: m = 1\n  g.h.i:: { k = 1 }, { k = 2 }\n)\n",
     {"": ["g"], "g": ["j", "h"], "g.h": ["i", "i[0]", "i[1]"]},
     {"g": {"j": {"m": 1}, "h": {"i": [{"k": 1}, {"k": 2}]}}}),
    ("runs of tables under implied levels, leaving one and coming back",
     "@DATA(\n  s.t.members.m0: k = 0\n  s.t.members.m1: k = 1\n  s.u.members.m0: k = 2\n  s.t.members.m2: k = 3\n)\n",
     {"": ["s"], "s": ["t", "u"], "s.t": ["members"], "s.t.members": ["m0", "m1", "m2"], "s.u.members": ["m0"]},
     {"s": {"t": {"members": {"m0": {"k": 0}, "m1": {"k": 1}, "m2": {"k": 3}}}, "u": {"members": {"m0": {"k": 2}}}}}),
    ("a table written at an implied level between tables under it",
     "@DATA(\n  p.q.r: k = 1\n  p.q: m = 2\n  p.q.s: k = 3\n)\n",
     {"": ["p"], "p": ["q"], "p.q": ["r", "m", "s"]}, {"p": {"q": {"m": 2, "r": {"k": 1}, "s": {"k": 3}}}}),
    ("paths sharing text but not a level", "@DATA(\n  a.b.d: k = 1\n  a.bc.d: k = 2\n  ab.c.d: k = 3\n  a.b.e: k = 4\n)\n",
     {"": ["a", "ab"], "a": ["b", "bc"], "a.b": ["d", "e"], "a.bc": ["d"], "ab": ["c"], "ab.c": ["d"]},
     {"a": {"b": {"d": {"k": 1}, "e": {"k": 4}}, "bc": {"d": {"k": 2}}}, "ab": {"c": {"d": {"k": 3}}}}),
    ("a deep path and a shallow one beside it", f"@DATA(\n  {DEEP}: x = 1\n  e.b: y = 2\n)\n",
     {"": ["e"], "e": ["a", "b"], ABOVE: ["a"], DEEP: ["x"]}, None),
]


@pytest.mark.parametrize("source, keys, objects", [c[1:] for c in IMPLIED], ids=[c[0] for c in IMPLIED])
def test_implied_levels_hold_what_is_written_under_them(source, keys, objects):
    db = ZelkDatabase.load_str(source)
    ways = copies(db)
    ways["merge_strings"] = ZelkMerger().merge_strings([("one", source, 1.0), ("other", OTHER, 0.5)])
    ways["whole road"] = load_whole_road(source)
    expected = stored(db)
    for name, way in ways.items():
        for prefix, names in keys.items():
            listed = [k for k in way.get_keys(prefix) if k != "zz"]
            in_order = name in ("db", "merge_strings", "whole road")
            assert (listed == names) if in_order else (sorted(listed) == sorted(names)), (name, prefix)
        got = stored(way)
        got.pop("zz", None)
        assert got == expected, name
    for path, value in (objects or {}).items():
        assert json.loads(db.get_json(path)) == value
    if objects is None:
        level = json.loads(db.get_json("e"))
        assert set(level) == {"a", "b"} and level["b"] == {"y": 2}
        for _ in range(62):
            level = level["a"]
            assert set(level) == {"a"}
        assert level["a"] == {"x": 1}


# Tables that share their parents are linked into each parent once: the text written back
# names each table once, each level lists each name once, and the document holds each member
# once (a parent linked twice writes `a.b.c` twice and doubles the work of every later copy).
SHARED_PARENTS = """@DATA(
  top = 1
  a.b.c.d: x = 1
  a.b.c.e: y = 2
  a.b.c.f:: 3, 4
  a.b.g: z = 5
)
"""


def test_tables_sharing_parents_are_written_once():
    db = ZelkDatabase.load_str(SHARED_PARENTS)
    body = db.to_zelk().split("@DATA(", 1)[1]
    headers = [line.strip().split(":")[0] for line in body.splitlines() if ":" in line]
    assert sorted(headers) == ["a.b.c.d", "a.b.c.e", "a.b.c.f", "a.b.g"]
    assert [db.get_keys(p) for p in ("a", "a.b", "a.b.c")] == [["b"], ["c", "g"], ["d", "e", "f", "f[0]", "f[1]"]]
    assert json.loads(db.get_json("a")) == {"b": {"c": {"d": {"x": 1}, "e": {"y": 2}, "f": [3, 4]}, "g": {"z": 5}}}
    assert stored(ZelkDatabase.load_str(db.to_zelk())) == stored(db)
