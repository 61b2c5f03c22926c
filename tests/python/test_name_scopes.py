"""Which value a name reaches: names inside an imported function resolve in the file that wrote
the function, names inside a table or an object in that table or object first, and a whole
table or group array can be named like the same value written inline."""

import json

import pytest

from source_files import write
from tallowcrest.zelk import ZelkDatabase


def load_files(folder, files):
    return ZelkDatabase.load(write(folder, files))


def load(data, funcs="~dbl<int>(v<int>) { return v * 2 }", enums="Color { Red = 0, Green = 1, Blue = 2 }"):
    return ZelkDatabase.load_str(f"@ENUMS({enums})\n@QUICKFUNCS(\n{funcs}\n)\n@DATA(\n{data}\n)\n")


def as_dict(db):
    return json.loads(db.to_json())


# ---- imported functions resolve in their own file -----------------------------------------

WHICH = {
    "x.zelk": "@QUICKFUNCS(~which<int>() => global { return 1 })\n",
    "y.zelk": "@QUICKFUNCS(~which<int>() => global { return 2 })\n",
    "z.zelk": "@QUICKFUNCS(~which<int>() => global { return 3 })\n",
    "b.zelk": '@IMPORTS(d from "y.zelk")\n@QUICKFUNCS(~bb<int>() => global { return d.which() })\n',
    "c.zelk": '@IMPORTS(d from "z.zelk")\n@QUICKFUNCS(~cc<int>() => global { return d.which() })\n',
}


def test_an_alias_inside_an_imported_function_names_its_own_files_import(tmp_path):
    # main, b and c each import a different file under the alias d.
    files = dict(WHICH, **{"main.zelk": '@IMPORTS(d from "x.zelk", b from "b.zelk", c from "c.zelk")\n'
                                        "@QUICKFUNCS(~mine<int>() { return d.which() })\n"
                                        "@DATA(\n  w = b.bb()\n  v = d.which()\n  m = mine()\n  u = c.cc()\n)\n"})
    with load_files(tmp_path, files) as db:
        assert [db.get_int(k) for k in ("w", "v", "m", "u")] == [2, 1, 1, 3]


def test_two_imports_reach_their_own_file_under_one_alias(tmp_path):
    files = dict(WHICH, **{"main.zelk": '@IMPORTS(b from "b.zelk", c from "c.zelk")\n'
                                        "@DATA(\n  p = b.bb()\n  q = c.cc()\n)\n"})
    with load_files(tmp_path, files) as db:
        assert (db.get_int("p"), db.get_int("q")) == (2, 3)


LIB = """@ENUMS(Tier { Basic, Pro })
@QUICKFUNCS(
~h<int>() => admin { return 7 }
~f<int>() => global { return h() + 1 }
~nm<string>(v<int>) => global { return Enum.getName("Tier", v) }
~has<bool>() => global { return Enum.exists("Tier") }
)
"""


# A scoped function is not exported, yet its own file's functions call it; the importer's
# function or enum of the same name is never reached from inside the library.
@pytest.mark.parametrize("own", ["", "@ENUMS(Tier { Free, Gold })\n@QUICKFUNCS(~h<int>() { return 100 })\n"])
def test_an_imported_function_calls_and_reads_its_own_file(tmp_path, own):
    files = {"lib.zelk": LIB,
             "main.zelk": f'@IMPORTS(l from "lib.zelk")\n{own}@DATA(\n  x = l.f()\n  t = l.nm(1)\n  e = l.has()\n)\n'}
    with load_files(tmp_path, files) as db:
        assert (db.get_int("x"), db.get_string("t"), db.get_bool("e")) == (8, "Pro", True)


# ---- enum values named by a DATA entry --------------------------------------------------

def test_an_enum_entry_reaches_a_function_as_its_value():
    db = load("c = Color.Green\ndirect = tenfold(Color.Green)\nby_name = tenfold(c)",
              funcs="~tenfold<int>(v<int>) { return v * 10 }")
    assert (db.get_int("direct"), db.get_int("by_name")) == (10, 10)


def test_an_imported_enum_entry_reaches_a_function_as_its_value(tmp_path):
    files = {"lib.zelk": "@ENUMS(Shade { Light = 3, Dark = 7 })\n",
             "main.zelk": '@IMPORTS(lib from "lib.zelk")\n@QUICKFUNCS(~tenfold<int>(v<int>) { return v * 10 })\n'
                          "@DATA(\n  c = lib.Shade.Dark\n  by_name = tenfold(c)\n)\n"}
    with load_files(tmp_path, files) as db:
        assert db.get_int("by_name") == 70


# An alias of an enum entry holds the enum's value wherever the alias is written.
@pytest.mark.parametrize("data, path", [
    ("d = c", "d"),
    ("arr = [c]", "arr[0]"),
    ("o = {k = c}", "o.k"),
    ("g:: c", "g[0]"),
    ("t: k = c", "t.k"),
])
def test_an_alias_of_an_enum_entry_holds_its_value(data, path):
    db = load(f"c = C.B\n{data}", enums="C { A, B = 5 }")
    assert db.get_int(path) == 5


# ---- dotted enum names in object values, case labels and defaults --------------------------

@pytest.mark.parametrize("funcs, data, expected", [
    ("~f<any>(a<any>) { return {c: Color.Green} }", "x = f(1)", {"c": 1}),
    ("~f<int>(a<int>) { chk: a { -> Color.Blue { return 20 } -> miss { return 0 } } }", "x = f(2)", 20),
    ("~f<int>(c<int> = Color.Green) { return c * 10 }", "x = f()", 10),
])
def test_a_dotted_enum_name_needs_no_other_dotted_name(funcs, data, expected):
    assert as_dict(load(data, funcs=funcs))["x"] == expected


def test_a_default_may_call_an_imported_function(tmp_path):
    files = {"one.zelk": "@ENUMS(Level { Low = 4 })\n@QUICKFUNCS(~one<int>() => global { return 1 })\n",
             "main.zelk": '@IMPORTS(x from "one.zelk")\n'
                          "@QUICKFUNCS(~f<int>(a<int> = x.one(), b<int> = x.Level.Low) { return a + b })\n"
                          "@DATA(v = f())\n"}
    with load_files(tmp_path, files) as db:
        assert db.get_int("v") == 5


def test_an_imported_functions_default_reads_its_own_file(tmp_path):
    files = {"lib.zelk": "@ENUMS(Color { Red = 6 })\n"
                         "@QUICKFUNCS(~f<int>(c<int> = Color.Red) => global { return c })\n",
             "main.zelk": '@IMPORTS(lib from "lib.zelk")\n@ENUMS(Color { Red = 1 })\n@DATA(v = lib.f())\n'}
    with load_files(tmp_path, files) as db:
        assert db.get_int("v") == 6


# ---- names inside a table or an object ---------------------------------------------------

GETP = "~dbl<int>(v<int>) { return v * 2 }\n~getp<int>() { return port }"


# A bare name inside a table, an object or a group item is its own key first; the root
# entry of the same name is reached only where no own key exists.
@pytest.mark.parametrize("data, path, expected", [
    ("a = 9\nsrv: a = 1, b = dbl(a)", "srv.b", 2),
    ("a = 9\nsrv: a = 1, b = a", "srv.b", 1),
    ("a = 9\no = {a = 1, b = dbl(a)}", "o.b", 2),
    ("a = 9\no = {a = 1, b = a}", "o.b", 1),
    ("a = 9\ng:: {a = 1, b = dbl(a)}", "g[0].b", 2),
    ("port = 1\nsrv: port = 5, x = getp(), y = dbl(port)", "srv.x", 5),
    ("port = 1\nsrv: port = 5, x = getp(), y = dbl(port)", "srv.y", 10),
    ("a = 9\nsrv: a = a", "srv.a", 9),  # a value never names itself
    ("g = 5\nt: g = [1, g]", "t.g[1]", 5),  # nor the value holding it
    ("g = 5\nt: g = {k = g}", "t.g.k", 5),
    ("a = 9\nsrv: b = a", "srv.b", 9),
    ("a = 9\nsrv: o = {a = 1}, b = a", "srv.b", 9),  # an object's keys stay inside it
])
def test_a_name_in_a_table_or_object_reads_its_own_scope_first(data, path, expected):
    assert load(data, funcs=GETP).get_int(path) == expected


# ---- whole tables and group arrays -----------------------------------------------------

WHOLE = "~len<int>(a<array>) { return a.length() }\n~ka<int>(o<object>) { return o.a }\n~sum<int>() { return g[0] + g[1] }"


# Simple entries come before tables and group arrays in DATA, so the readers are written first.
@pytest.mark.parametrize("data, path, expected", [
    ("p = g\ng:: 4, 3", "p", [4, 3]),
    ("n = len(g)\ng:: 4, 3", "n", 2),
    ("s = sum()\ng:: 4, 3", "s", 7),
    ("k = ka(srv)\nsrv: a = 7", "k", 7),
    ("c = srv\nsrv: a = 7, b = len(g)\ng:: 1, 2", "c", {"a": 7, "b": 2}),
    ("k = ka(db)\nsrv.db: a = 2", "k", 2),
    ("s = srv\nsrv.db: a = 2", "s", {"db": {"a": 2}}),
])
def test_a_group_array_or_table_can_be_named_whole(data, path, expected):
    assert as_dict(load(data, funcs=WHOLE))[path] == expected
