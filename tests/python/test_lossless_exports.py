"""Nothing is lost on the way out and back: every store a load accepts survives to_zelk,
pickling, copy, merge_with and to_table -> from_table with the same keys, kinds and values, and
every member of to_json and to_table is the whole value get_json gives for its path."""

import copy
import json
import pickle

import pytest
from hypothesis import HealthCheck, assume, example, given, settings, strategies as st

from tallowcrest.zelk import ZelkDatabase, ZelkError


def all_keys(db):
    keys, stack = [], [""]
    while stack:
        prefix = stack.pop()
        for name in db.get_keys(prefix):
            key = f"{prefix}.{name}" if prefix else name
            keys.append(key)
            stack.append(key)
    return sorted(keys)


def snapshot(db):
    """Every key with its kind and its value (an object's members in any order)."""
    return {key: (db.get_type(key), json.loads(db.get_json(key))) for key in all_keys(db)}


def same_store_routes(db):
    return {
        "to_zelk": lambda: ZelkDatabase.load_str(db.to_zelk()),
        "pickle": lambda: pickle.loads(pickle.dumps(db)),
        "deepcopy": lambda: copy.deepcopy(db),
        "merge_with": lambda: db.merge_with(db)[0],
    }


def assert_members_are_whole_values(db):
    for name, value in json.loads(db.to_json()).items():
        assert json.loads(db.get_json(name)) == value, name
    for name, value in db.to_table().items():
        assert json.loads(db.get_json(name)) == value, name


def assert_table_comes_back(db):
    """What the JSON view shows of each member survives to_table -> from_table (JSON itself
    cannot tell a tuple from an array, nor a date from a string)."""
    again = ZelkDatabase.from_table(db.to_table())
    for name, value in db.to_table().items():
        assert json.loads(again.get_json(name)) == value, name


# ---- the member of an object's path holds the whole object -----------------------------------

def test_an_objects_member_keeps_its_lists_and_nested_tables():
    db = ZelkDatabase.from_json('{"a": {"b": 1, "c": [1, 2], "d": {"e": true}}}')
    whole = {"b": 1, "c": [1, 2], "d": {"e": True}}
    assert json.loads(db.to_json())["a"] == whole
    assert db.to_table()["a"] == whole
    assert_members_are_whole_values(db)


# The members follow the lines of the text, not whether a parent happens to hold a scalar:
# every object along a table or group-array path has its member, and so do the lines' own.
@pytest.mark.parametrize("source, members", [
    ("@DATA(a.b: c = 1)", {"a", "a.b", "a.b.c"}),
    ('@DATA(\n  app: name = "x"\n  app.db: host = "h"\n)', {"app", "app.name", "app.db", "app.db.host"}),
    ("@DATA(\n  s.l:: 1, 2\n)", {"s", "s.l", "s.l[0]", "s.l[1]"}),
    ("@DATA(e = {})", {"e"}),
])
def test_members_do_not_depend_on_a_parent_holding_a_scalar(source, members):
    db = ZelkDatabase.load_str(source)
    assert set(db.to_table()) == members
    assert_members_are_whole_values(db)


# ---- stores a load accepts survive their own exports -------------------------------------------

STORES = {
    "key under a scalar": "@DATA(\n  p = 5\n  p.m: x = 1\n)",
    "key under an array": "@DATA(\n  a: x = 1\n  a:: 1, 2\n)",
    "key written under an array": "@DATA(\n  a:: 1, 2\n  a: x = 1\n)",
    "key under a table's array": "@DATA(\n  t: x = 1\n  t.a:: 1, 2\n  t.a: k = 3\n)",
    "list under a scalar": "@DATA(\n  p = 5\n  p.m: x = 1\n  p.m.l:: 1, 2\n)",
    "scalar under a table member": "@DATA(\n  q: a = 5\n  q.a: z = 1\n)",
    "keyword member names": "@DATA(o = { if = 1, null = 2, from = 3, global = 4, chk = 5 })",
    "keyword member in a table": "@DATA(\n  t: o = { if = 1 }, k = 2\n)",
    "type words as names": "@DATA(a = [1], blob = [2], int = [3], string = {x = 1}, tuple = [4], object = [5])",
    "infinities": "@DATA(a = 1e400, b = -1e400, c = [1.5, 1e400], f = 1e39f)",
    "object holding only containers": "@DATA(o = { l = [1, 2], p = { q = [3] } })",
}


@pytest.mark.parametrize("source", STORES.values(), ids=STORES.keys())
def test_a_loaded_store_survives_every_route(source):
    db = ZelkDatabase.load_str(source)
    expected = snapshot(db)
    for name, route in same_store_routes(db).items():
        assert snapshot(route()) == expected, name
    assert_members_are_whole_values(db)
    assert_table_comes_back(db)


def test_the_key_under_a_scalar_is_kept():
    db = pickle.loads(pickle.dumps(ZelkDatabase.load_str("@DATA(\n  p = 5\n  p.m: x = 1\n)")))
    assert (db.entry_count, db.get_int("p"), db.get_int("p.m.x")) == (3, 5, 1)


# ---- an imported enum keeps its name -----------------------------------------------------------

# A self-contained text cannot declare the dotted name of an imported enum, so to_zelk writes
# it under a substitute (c_Tier, or c_Tier_2 when the source has its own c_Tier); the exports
# that come back as a database give it its name back.
TIERS = "@ENUMS(\n  Tier { Free, Pro = 5, Gold }\n)\n@DATA(\n  unused = 1\n)\n"
IMPORTED_TIERS = "@DATA(\n  tier = c.Tier.Free,\n  lst = [c.Tier.Pro, c.Tier.Gold],\n  obj = { t = c.Tier.Gold, n = 1 }\n)\n"


def load_with_tiers(folder, main):
    (folder / "tiers.zelk").write_text(TIERS)
    (folder / "main.zelk").write_text('@IMPORTS(c from "tiers.zelk")\n' + main)
    return ZelkDatabase.load(str(folder / "main.zelk"))


@pytest.mark.parametrize("own, substitute", [
    ("", "c_Tier"),
    ("@ENUMS(c_Tier { A, B })\n", "c_Tier_2"),
], ids=["imported only", "own c_Tier too"])
def test_an_imported_enum_keeps_its_name_through_exports_that_come_back(tmp_path, own, substitute):
    mine = ", mine = c_Tier.B" if own else ""
    db = load_with_tiers(tmp_path, own + IMPORTED_TIERS.replace("n = 1", "n = 1" + mine))
    expected = snapshot(db)
    enum_paths = ("tier", "lst[1]", "obj.t")
    assert [db.get_enum_name(k) for k in enum_paths] == ["c.Tier"] * 3
    routes = same_store_routes(db)
    del routes["to_zelk"]  # the text itself stays self-contained (below)
    for name, route in routes.items():
        again = route()
        assert [again.get_enum_name(k) for k in enum_paths] == ["c.Tier"] * 3, name
        assert snapshot(again) == expected, name
    text = db.to_zelk()
    assert "c.Tier" not in text
    assert ZelkDatabase.load_str(text).get_enum_name("tier") == substitute


# Each database of merge_with gets its own names back before the two are merged: the same
# substitute may stand for different enums in the two texts.
def test_merge_with_keeps_an_imported_enum_apart_from_an_own_enum_of_its_substitutes_name(tmp_path):
    imported = load_with_tiers(tmp_path, IMPORTED_TIERS)
    own = ZelkDatabase.load_str("@ENUMS(c_Tier { A, B })\n@DATA(mine = c_Tier.B)")
    for merged in (imported.merge_with(own)[0], own.merge_with(imported)[0]):
        assert (merged.get_enum_name("tier"), merged.get_enum_name("mine")) == ("c.Tier", "c_Tier")
        assert json.loads(merged.get_json("mine"))["value"] == 1


def test_a_pickle_that_would_join_two_enums_is_refused(tmp_path):
    db = load_with_tiers(tmp_path, "@ENUMS(c_Tier { A })\n" + IMPORTED_TIERS.replace("n = 1", "n = c_Tier.A"))
    load, (text, names) = db.__reduce__()
    assert names == {"c_Tier_2": "c.Tier"}
    assert pickle.loads(pickle.dumps(db)).get_enum_name("obj.n") == "c_Tier"
    with pytest.raises(ZelkError, match="enum name 'c_Tier' is declared twice"):
        load(text, {"c_Tier_2": "c_Tier"})


# ---- the JSON and TOML imports take what the same writer can hold -----------------------------

@pytest.mark.parametrize("toml, key, value", [
    ("x = inf", "x", float("inf")),
    ("x = -inf", "x", float("-inf")),
    ("[t]\ny = [1.0, inf]", "t.y", [1.0, float("inf")]),
])
def test_toml_infinities_load(toml, key, value):
    db = ZelkDatabase.from_toml(toml)
    assert json.loads(db.get_json(key)) == value
    assert snapshot(pickle.loads(pickle.dumps(db))) == snapshot(db)


# JSON has no infinity: it is written as a number too large for a double (which Python's json
# reads as the infinity), and read back from that or from the words Python's json writes.
@pytest.mark.parametrize("text, value", [
    ('{"a": [1.5, 1e999], "b": -1e999}', {"a": [1.5, float("inf")], "b": float("-inf")}),
    ('{"a": [1.5, Infinity], "b": -Infinity}', {"a": [1.5, float("inf")], "b": float("-inf")}),
])
def test_json_infinities_load_and_are_written_back(text, value):
    db = ZelkDatabase.from_json(text)
    assert db.get_type("a") == "array" and db.to_table()["a"] == value["a"] and db.to_table()["b"] == value["b"]
    assert db.get_json("b") == "-1e999"
    assert snapshot(ZelkDatabase.from_json(db.to_json())) == snapshot(ZelkDatabase.from_table(db.to_table())) \
        == snapshot(db)


@pytest.mark.parametrize("load, message", [
    (lambda: ZelkDatabase.from_toml("[t]\nx = nan"),
     "[zelk:from_toml] TOML value at 't.x' is nan, which QelScript has no value for"),
    (lambda: ZelkDatabase.from_json('{"t": {"x": [1, NaN]}}'),
     "[zelk:from_json] JSON value at 't.x[1]' is NaN, which QelScript has no value for"),
    (lambda: ZelkDatabase.from_table({"t": {"x": float("nan")}}),
     "[zelk:from_table] JSON value at 't.x' is NaN, which QelScript has no value for"),
    # A QuickFunction can compute one (inf - inf): the load refuses it where it arises.
    (lambda: ZelkDatabase.load_str("@QUICKFUNCS(\n~n<double>() => global { return 1e999 - 1e999 }\n)\n"
                                   "@DATA(\n  a = 1\n  t: x = n()\n)"),
     "[zelk:load_str] Value resolution failed: [\"NaN at DATA.t.x, which QelScript has no value for\"]"),
])
def test_nan_is_refused_by_key(load, message):
    with pytest.raises(ZelkError) as info:
        load()
    assert str(info.value) == message


def test_type_words_load_from_json():
    db = ZelkDatabase.from_json('{"a": [1], "blob": [2], "o": {"int": [3], "if": 4}}')
    assert (json.loads(db.get_json("blob")), json.loads(db.get_json("o"))) == ([2], {"int": [3], "if": 4})


# A keyword no flat entry may be named by (`global = [1]` does not load) still names an array
# written as a group array (`global:: 1`), so the imports take such an array: to_zelk writes
# it in the one spelling that loads, and pickling, copying and merging keep the store. The
# same name over a scalar is refused at the door by the name rule.
KEYWORD_ARRAYS = {
    "from_json": lambda: ZelkDatabase.from_json('{"global": [1], "If": [], "null": [{"if": 2}], "k": 3}'),
    "from_table": lambda: ZelkDatabase.from_table({"if": [None, 1], "chk": [[1], [2]], "o": {"from": [4]}}),
    "from_toml": lambda: ZelkDatabase.from_toml('return = [1.5]\nmiss = [{ a = 1 }]\n[t]\nglobal = [5]\n'),
    "load_str": lambda: ZelkDatabase.load_str("\ufeff\n\n@DATA(\n  global:: 1, 2\n  if::\n)"),
}


@pytest.mark.parametrize("door", KEYWORD_ARRAYS)
def test_an_array_named_by_a_keyword_survives_every_route(door):
    db = KEYWORD_ARRAYS[door]()
    expected = snapshot(db)
    for name, route in same_store_routes(db).items():
        assert snapshot(route()) == expected, name


@pytest.mark.parametrize("load, message", [
    (lambda: ZelkDatabase.from_json('{"global": 1}'),
     "[zelk:from_json] key 'global': 'global' is a reserved keyword and cannot be used as an identifier"),
    (lambda: ZelkDatabase.from_table({"if": None}),
     "[zelk:from_table] key 'if': 'if' is a reserved keyword and cannot be used as an identifier"),
    (lambda: ZelkDatabase.from_table({"true": [1]}), "[zelk:from_table] key 'true': 'true' is a value, not a name"),
])
def test_a_keyword_over_a_scalar_is_refused_by_its_door(load, message):
    with pytest.raises(ZelkError) as info:
        load()
    assert str(info.value) == message


# A repeated key: the last member wins, as in a map and in Python's own json.loads.
@pytest.mark.parametrize("text, key, value", [
    ('{"a": 1, "a": 2}', "a", 2),
    ('{"o": {"a": 1, "b": 0, "a": [2]}}', "o", {"a": [2], "b": 0}),
    ('{"o": {"a.b": 1, "a.b": 3}}', "o", {"a": {"b": 3}}),
])
def test_json_repeated_keys_keep_the_last(text, key, value):
    assert json.loads(ZelkDatabase.from_json(text).get_json(key)) == value


# Every valid JSON document loads: lists whose items are lists of both kinds become tuples,
# one level further than the item-class rule; alike items stay an array.
@pytest.mark.parametrize("doc, kinds", [
    ({"a": [[1, "x"], [2]]}, {"a": "tuple"}),
    ({"o": {"a": [[1, "x"], [2]]}}, {"o.a": "tuple"}),
    ({"a": [[1, None], [2]]}, {"a": "array", "a[0]": "array"}),
    ({"a": [[1, 2], [3, "x"]]}, {"a": "tuple"}),
    ({"a": [[1], ["x"]]}, {"a": "array", "a[1]": "array"}),
    ({"a": [1, 2.5]}, {"a": "array"}),
    ({"a": [1, "a"]}, {"a": "tuple"}),
])
def test_lists_of_mixed_lists_load(doc, kinds):
    db = ZelkDatabase.from_json(json.dumps(doc))
    for key, kind in kinds.items():
        assert db.get_type(key) == kind, key
    for key, value in doc.items():
        assert json.loads(db.get_json(key)) == value


def test_a_store_of_tuples_in_an_array_comes_back_from_its_table():
    db = ZelkDatabase.load_str('@DATA(a = [t:(1, 2), t:(3, "x")])')
    again = ZelkDatabase.from_table(db.to_table())
    assert json.loads(again.get_json("a")) == [[1, 2], [3, "x"]]


# A dotted key inside an object is a path there, as it is at the top level.
@pytest.mark.parametrize("load", [
    lambda: ZelkDatabase.from_json('{"o": {"a.b": 1, "c": 2}}'),
    lambda: ZelkDatabase.from_toml('[o]\n"a.b" = 1\nc = 2'),
])
def test_dotted_keys_inside_objects_are_paths(load):
    db = load()
    assert db.get_int("o.a.b") == 1
    assert json.loads(db.get_json("o")) == {"a": {"b": 1}, "c": 2}


# ---- generated stores ------------------------------------------------------------------------

PROPERTY = settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.too_slow])

# Few names, so that paths meet: tables under scalars and arrays, group arrays under tables.
# Type words and names close to keywords are among them.
NAMES = ["a", "b", "p", "blob", "int", "iff", "nulls", "from_", "x-y"]
MEMBER_NAMES = NAMES + ["if", "null", "from", "global", "chk"]
names = st.sampled_from(NAMES)
line_names = st.sampled_from([n for n in NAMES if n not in ("blob", "int")])
paths = st.lists(line_names, min_size=1, max_size=3).map(".".join)

scalar_literals = st.one_of(
    st.integers(-(2**31), 2**31 - 1).map(str),
    st.integers(-(2**63), 2**63 - 1).map(lambda n: f"{n}L"),
    st.sampled_from(["1.5", "-0.25", "1e400", "-1e400", "2.5f", "1e39f", "0.1"]),
    st.sampled_from(['"x"', '"a b"', "true", "null", "2024-01-15", "#ff8800",
                     "2024-05-01T12:30:45.75+02:00", "2024-05-01T12:30:45Z", 'b:("aGk=")', "t:(1, \"x\")"]),
)


def value_literals():
    return st.recursive(
        scalar_literals,
        lambda inner: st.one_of(
            st.sampled_from([st.integers(-9, 9).map(str), st.sampled_from(["1.5", "1e400", "-1e400", "0.1"]),
                             st.sampled_from(['"x"', '"y z"']),
                             st.sampled_from(["2024-05-01T12:30:45.75+02:00", "2024-05-01T12:30:45Z"])])
            .flatmap(lambda items: st.lists(items, max_size=3)).map(lambda xs: "[" + ", ".join(xs) + "]"),
            st.dictionaries(st.sampled_from(MEMBER_NAMES), inner, max_size=3)
            .map(lambda d: "{" + ", ".join(f"{k} = {v}" for k, v in d.items()) + "}"),
        ),
        max_leaves=6)


simple_entries = st.tuples(names, value_literals()).map(lambda e: f"{e[0]} = {e[1]}")
table_entries = st.tuples(paths, st.dictionaries(line_names, value_literals(), min_size=1, max_size=3)).map(
    lambda e: f"{e[0]}: " + ", ".join(f"{k} = {v}" for k, v in e[1].items()))
group_entries = st.tuples(paths, st.lists(st.integers(-9, 9).map(str), max_size=3)).map(
    lambda e: f"{e[0]}:: " + ", ".join(e[1]))
sources = st.tuples(st.lists(simple_entries, max_size=4, unique_by=lambda e: e.split(" ")[0]),
                    st.lists(st.one_of(table_entries, group_entries), max_size=4)).map(
    lambda e: "@DATA(\n" + ",\n".join(e[0]) + "\n" + "\n".join(e[1]) + "\n)")


@PROPERTY
@given(sources)
def test_generated_sources_survive_every_route(source):
    try:
        db = ZelkDatabase.load_str(source)
    except ZelkError:
        assume(False)
    expected = snapshot(db)
    for name, route in same_store_routes(db).items():
        assert snapshot(route()) == expected, name
    assert_members_are_whole_values(db)
    assert_table_comes_back(db)


json_keys = st.one_of(st.sampled_from(MEMBER_NAMES), st.sampled_from(["a.b", "p.a"]))
json_scalars = st.one_of(st.none(), st.booleans(), st.integers(-(2**63), 2**63 - 1), st.floats(allow_nan=False),
                         st.text(max_size=4))
json_values = st.recursive(json_scalars, lambda inner: st.one_of(
    st.lists(inner, max_size=4), st.dictionaries(json_keys, inner, max_size=3)), max_leaves=10)
json_documents = st.dictionaries(st.sampled_from(NAMES + ["a.b", "p.a", "a.x-y"]), json_values, max_size=5)


def merged(present, value):
    """Two objects that two names give at one path, merged member by member; any other two
    values there are equal (or the load refused them)."""
    if not (isinstance(present, dict) and isinstance(value, dict)):
        return value
    out = dict(present)
    for name, member in value.items():
        out[name] = merged(out[name], member) if name in out else member
    return out


def dotted_names_as_paths(value):
    """The value with each dotted member name inside an object read as a path there."""
    if isinstance(value, list):
        return [dotted_names_as_paths(v) for v in value]
    if not isinstance(value, dict):
        return value
    out = {}
    for name, member in sorted(value.items(), key=lambda m: "." in m[0]):
        *parents, last = name.split(".")
        at = out
        for parent in parents:
            at = at.setdefault(parent, {})
        member = dotted_names_as_paths(member)
        at[last] = merged(at[last], member) if last in at else member
    return out


@PROPERTY
@given(json_documents)
# A dotted name and a nested one give objects at one path: they merge.
@example({"a": {"p": {"a.b": None}, "p.a": {}}})
def test_generated_json_documents_load_and_survive_every_route(doc):
    try:
        db = ZelkDatabase.from_json(json.dumps(doc))
    except ZelkError as error:
        # Refused by name: a top-level keyword, two spellings of one path with two values, or
        # numbers a double cannot hold exactly among fractions.
        assert any(m in str(error) for m in ("collides", "is not a valid QelScript name", "is a reserved keyword",
                                             "mixes")), str(error)
        return
    for key, value in doc.items():
        if "." not in key and not any(other.startswith(key + ".") for other in doc):
            assert json.loads(db.get_json(key)) == dotted_names_as_paths(value), key
    expected = snapshot(db)
    routes = same_store_routes(db) | {"to_table": lambda: ZelkDatabase.from_table(db.to_table()),
                                      "to_json": lambda: ZelkDatabase.from_json(db.to_json())}
    for name, route in routes.items():
        assert snapshot(route()) == expected, name
    assert_members_are_whole_values(db)
