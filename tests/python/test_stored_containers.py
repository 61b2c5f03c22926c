"""A stored array or object reads what its members' entries hold: through every door a
document comes in by, every path of it (the containers whole, their items and members) reads
as a plain-Python walk of the document says, and so do the copies of the store (pickling,
merge_with, a load the cache answers) once the store they came from is gone."""

import contextlib
import gc
import io
import json
import pickle

from hypothesis import HealthCheck, given, settings, strategies as st

from tallowcrest.zelk import ZelkDatabase, ZelkMerger

from store_routes import load_whole_road

PROPERTY = settings(max_examples=25, deadline=None, suppress_health_check=[HealthCheck.too_slow,
                                                                          HealthCheck.function_scoped_fixture])

names = st.sampled_from(["a", "b", "host", "port", "name_1", "x"])
scalars = st.one_of(st.integers(-5, 5), st.sampled_from(["", "s", "a longer text than a value holds"]),
                    st.booleans())
members = st.dictionaries(names, st.one_of(scalars, st.lists(st.integers(0, 3), max_size=3)), max_size=4)
objects = st.recursive(members, lambda inner: st.dictionaries(names, st.one_of(scalars, inner), max_size=4),
                       max_leaves=8)
arrays = st.one_of(st.lists(st.integers(-3, 3), max_size=4), st.lists(st.text("ab", max_size=3), max_size=3),
                   st.lists(members, min_size=1, max_size=3))


def depth(v):
    """How many containers deep `v` nests (a scalar 0)."""
    if isinstance(v, dict):
        return 1 + max(map(depth, v.values()), default=0)
    if isinstance(v, list):
        return 1 + max(map(depth, v), default=0)
    return 0


# The encrypted build holds values nested at most five containers deep.
documents = st.dictionaries(names, st.one_of(scalars, arrays, objects), min_size=1, max_size=4).filter(
    lambda doc: all(depth(v) <= 5 for v in doc.values()))


def literal(v):
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, str):
        return json.dumps(v)
    if isinstance(v, list):
        return "[" + ", ".join(literal(x) for x in v) + "]"
    if isinstance(v, dict):
        return "{ " + ", ".join(f"{k} = {literal(x)}" for k, x in v.items()) + " }" if v else "{}"
    return str(v)


def inline_source(doc):
    """Every entry a value written whole."""
    return "@DATA(\n" + "".join(f"  {k} = {literal(v)}\n" for k, v in doc.items()) + ")\n"


def table_lines(path, obj, out):
    """An object as table lines: its scalars and arrays on one, each non-empty object member
    on lines of its own."""
    own = [f"{k} = {literal(x)}" for k, x in obj.items() if not (isinstance(x, dict) and x)]
    if own:
        out.append(f"{path}: " + ", ".join(own))
    for k, x in obj.items():
        if isinstance(x, dict) and x:
            table_lines(f"{path}.{k}", x, out)


def table_source(doc):
    """Objects as tables, arrays of objects as group arrays, the rest flat (flat entries first)."""
    flat, lines = [], []
    for k, v in doc.items():
        if isinstance(v, dict) and v:
            table_lines(k, v, lines)
        elif isinstance(v, list) and v and all(isinstance(x, dict) for x in v):
            lines.append(f"{k}:: " + ", ".join(literal(x) for x in v))
        else:
            flat.append(f"{k} = {literal(v)}")
    return "@DATA(\n" + "".join(f"  {e}\n" for e in flat + lines) + ")\n"


def paths(doc):
    """Every path of the document with its value: members joined by ".", items by "[i]"."""
    out, todo = {}, list(doc.items())
    while todo:
        path, v = todo.pop()
        out[path] = v
        if isinstance(v, dict):
            todo.extend((f"{path}.{k}", x) for k, x in v.items())
        elif isinstance(v, list):
            todo.extend((f"{path}[{i}]", x) for i, x in enumerate(v))
    return out


def assert_reads(db, doc, where):
    table = db.to_table()
    assert {k: table[k] for k in doc} == doc, where
    for path, v in paths(doc).items():
        assert json.loads(db.get_json(path)) == v, (where, path)
        if isinstance(v, list):
            assert db.get_array_length(path) == len(v), (where, path)
            assert db.query(path).to_list() == v, (where, path)


def doors(doc, folder):
    """Each door's store of `doc`, by name."""
    inline, tables = inline_source(doc), table_source(doc)
    (folder / "inline.zelk").write_text(inline)
    (folder / "tables.zelk").write_text(tables)
    yield "load_str inline", ZelkDatabase.load_str(inline)
    yield "load_str tables", ZelkDatabase.load_str(tables)
    yield "load", ZelkDatabase.load(str(folder / "tables.zelk"))
    yield "merge_strings", ZelkMerger().merge_strings([("a", inline, 1.0)])
    yield "merge_files", ZelkMerger().merge_files([str(folder / "inline.zelk"), str(folder / "tables.zelk")])
    yield "from_json", ZelkDatabase.from_json(json.dumps(doc))
    yield "from_table", ZelkDatabase.from_table(doc)
    enc = folder / "enc.zelk"
    enc.write_text(inline.replace("@DATA(", "@DLM(DEncryptor.aes256)\n@DATA(", 1))
    ZelkDatabase.load(str(enc))
    yield "encrypted build", ZelkDatabase.load_encrypted(str(enc) + ".enc")


def later_copies(db, folder):
    """Copies of `db` read once `db` is gone: pickled, merged with itself, and a second load
    of a file the cache answers from the first load's store."""
    pickled = pickle.dumps(db)
    merged = db.merge_with(db)[0]
    path = folder / "again.zelk"
    path.write_text(db.to_zelk())
    first = ZelkDatabase.load(str(path))
    cached = ZelkDatabase.load(str(path))
    del first
    gc.collect()
    return {"pickle": pickle.loads(pickled), "merge_with": merged, "cached load": cached}


def copies_after_reads(db, doc, where, folder):
    """`db` reads as `doc`; returns its later copies, to be read once the caller drops `db`."""
    assert_reads(db, doc, where)
    return later_copies(db, folder)


def assert_copies_read(kept, doc, where):
    gc.collect()
    for route, again in kept.items():
        assert_reads(again, doc, (where, route))


@PROPERTY
@given(documents)
def test_every_doors_containers_read_as_the_document(tmp_path_factory, doc):
    folder = tmp_path_factory.mktemp("doc")
    with contextlib.redirect_stderr(io.StringIO()):
        for door, db in doors(doc, folder):
            kept = copies_after_reads(db, doc, door, folder)
            del db
            assert_copies_read(kept, doc, door)


def test_a_store_of_nested_containers_reads_after_its_source_store_is_gone(tmp_path):
    # A fixed document deep and wide enough for every container to be held by its members'
    # entries, large objects (found by name through the store's index) among them.
    doc = {"svc": {f"m{i}": {"host": f"h{i}", "ports": [i, i + 1], "deep": {"x": [{"y": i}]}} for i in range(12)},
           "list": [{"a": i, "b": [i]} for i in range(10)], "flat": 1}
    db = ZelkDatabase.load_str(inline_source(doc))
    kept = copies_after_reads(db, doc, "load_str", tmp_path)
    del db
    assert_copies_read(kept, doc, "load_str")


BIG = {f"m{i}": i for i in range(12)}  # more members than a view looks through one by one
BIG_INLINE = ", ".join(f"m{i} = {i}" for i in range(12))
HELPERS = ("@QUICKFUNCS(\n~tw<int>(v<int>) => global { return v * 2 }\n"
           "~same<any>(x<any>) => global { return x }\n)\n")

# Writes that meet a container written before them (a table under an inline object, a table's
# member replacing an object's, a table at an object's path adding members to it, computed
# members, JSON keys written twice or before their parents): the store rebuilds those
# containers, and each must read as the document says, in the store and in its copies.
OVERLAPPING = [
    ("o = { a = 1, b = { c = 2 } }\n  o.b: d = 3", {"o": {"a": 1, "b": {"c": 2, "d": 3}}}),
    ("o = { a = 1, b = { c = 2 } }\n  o: b = 5", {"o": {"a": 1, "b": 5}}),
    ("o = { a = { b = 1 } }\n  o.a: c = 2\n  o: d = [1]", {"o": {"a": {"b": 1, "c": 2}, "d": [1]}}),
    (f"o = {{ {BIG_INLINE} }}\n  o: m40 = 1, m3 = 9", {"o": {**BIG, "m40": 1, "m3": 9}}),
    (f"t: {BIG_INLINE}\n  t.m12: z = [{{ x = 1 }}, {{ y = 2 }}]", {"t": {**BIG, "m12": {"z": [{"x": 1}, {"y": 2}]}}}),
    ("t: a = tw(1), b = same({ c = tw(2), d = [tw(3)] })\n  t.b: e = 1", {"t": {"a": 2, "b": {"c": 4, "d": [6], "e": 1}}}),
    ("g:: { a = tw(1), b = { c = 1 } }, { a = 1, b = same({ c = [tw(2)] }) }",
     {"g": [{"a": 2, "b": {"c": 1}}, {"a": 1, "b": {"c": [4]}}]}),
    # Tables under the table written just before them (which takes the first at once), a
    # deeper one, and a group array and a table after one that holds containers of its own.
    ("t: a = 1\n  t.b: c = 2\n  t.d: e = [1]\n  t.b.f: g = 3\n  u: v = 1",
     {"t": {"a": 1, "b": {"c": 2, "f": {"g": 3}}, "d": {"e": [1]}}, "u": {"v": 1}}),
    ("t: a = { b = [{ c = 2 }] }\n  t.g:: 1, 2\n  t.h: x = { y = 1 }\n  t.h.i: z = 1",
     {"t": {"a": {"b": [{"c": 2}]}, "g": [1, 2], "h": {"x": {"y": 1}, "i": {"z": 1}}}}),
    (f"t: {BIG_INLINE}\n  t.n: a = 1\n  t.m: b = 2",
     {"t": {**BIG, "n": {"a": 1}, "m": {"b": 2}}}),
]
OVERLAPPING_JSON = [
    ('{"a": {"c": 2}, "a.b": 1}', {"a": {"c": 2, "b": 1}}),
    ('{"a.b.c": 1, "a.b": {"d": 2}, "a": {"e": 3}}', {"a": {"e": 3, "b": {"c": 1, "d": 2}}}),
    ('{"a": {"b": {"c": 1}}, "a.b": {"d": 1}}', {"a": {"b": {"c": 1, "d": 1}}}),
    (json.dumps({"o.m40": {"x": 1}, "o": BIG, "o.m41": 2}), {"o": {**BIG, "m40": {"x": 1}, "m41": 2}}),
    ('{"o": {"a": 1}, "o": {"b": [{"c": 2}]}}', {"o": {"b": [{"c": 2}]}}),
]


def test_containers_the_store_rebuilds_read_as_the_document(tmp_path):
    cases = [(source, doc, lambda s: ZelkDatabase.load_str(HELPERS + f"@DATA(\n  {s}\n)\n"))
             for source, doc in OVERLAPPING]
    cases += [(text, doc, ZelkDatabase.from_json) for text, doc in OVERLAPPING_JSON]
    for source, doc, door in cases:
        db = door(source)
        kept = copies_after_reads(db, doc, source, tmp_path)
        del db
        assert_copies_read(kept, doc, source)


# A table's members come first, in their order, then the tables and group arrays under it in
# the order they were written, those written before the table too (a merge writes a
# source's group arrays before its tables).
MEMBER_ORDER = [
    ("t.c: x = 1\n  t: a = 1\n  t.b: y = 1", {"t": {"a": 1, "c": {"x": 1}, "b": {"y": 1}}}),
    ("t.d:: { x = 1 }\n  t: a = 2\n  t.b: y = 1", {"t": {"a": 2, "d": [{"x": 1}], "b": {"y": 1}}}),
    ("t: a = 2\n  t.d:: { x = 1 }\n  t.b: y = 1", {"t": {"a": 2, "d": [{"x": 1}], "b": {"y": 1}}}),
    ("t.c.e: x = 1\n  t.c: y = 1\n  t.c.f: z = 1", {"t": {"c": {"y": 1, "e": {"x": 1}, "f": {"z": 1}}}}),
    ("t.c.e: x = 1\n  t: a = 1\n  t.b: y = 1", {"t": {"a": 1, "b": {"y": 1}, "c": {"e": {"x": 1}}}}),
    ("t: a = 1\n  t.b: c = 2\n  t.d: e = [1]\n  t.b.f: g = 3",
     {"t": {"a": 1, "b": {"c": 2, "f": {"g": 3}}, "d": {"e": [1]}}}),
]


def test_tables_under_a_table_keep_the_order_they_were_written_in():
    def in_order(db):
        return {p: json.dumps(json.loads(db.get_json(p))) for p in ("t", "t.c") if db.exists(p)}

    for source, doc in MEMBER_ORDER:
        text = f"@DATA(\n  {source}\n)\n"
        expected = {p: json.dumps(v) for p, v in (("t", doc["t"]), ("t.c", doc["t"].get("c"))) if v is not None}
        dbs = {"load_str": ZelkDatabase.load_str(text), "whole road": load_whole_road(text),
               "merge_strings": ZelkMerger().merge_strings([("a", text, 1.0), ("b", "@DATA(\n  z = 1\n)\n", 0.5)])}
        for door, db in dbs.items():
            assert in_order(db) == expected, (source, door)
