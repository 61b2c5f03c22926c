"""A value meets what its code declares, through every door: a function's declared result type
holds the value it gives (converted where nothing is lost, refused otherwise), an operator means
one thing in every spelling, a lambda's body is checked and called as a function's, and what a
built-in makes is a value the store can hold and write back. Each case loads from a text, from a
file, through a merge and through an import, and what loads survives pickling and `to_zelk`."""

import json
import pickle

import pytest

from tallowcrest.zelk import ZelkDatabase, ZelkError, ZelkMerger

# (function, expected JSON of x = f(), or the text a refusal holds)
CASES = [
    # A declared result type holds for every kind.
    ("~f<float>() { return 16777217 }", ("refused", "<float> cannot hold exactly")),
    ("~f<float>() { return 9007199254740993L }", ("refused", "<float> cannot hold exactly")),
    ("~f<timestamp>() { return 2024-01-01 }", ("value", "2024-01-01T00:00:00.000Z")),
    ("~f<date>() { return 2024-01-01T10:30:00Z }", ("refused", "<date> cannot hold exactly")),
    ("~f<array<long>>() { return [1, 2] }", ("value", [1, 2])),
    ("~f<array<double>>() { return [1, 2] }", ("value", [1.0, 2.0])),
    ('~f<tuple<int, string>>() { return t:("a", 1) }', ("refused", "<tuple<int,string>> cannot hold exactly")),
    ('~f<tuple<int, string>>() { return t:(1, "a", 2) }', ("refused", "<tuple<int,string>> cannot hold exactly")),
    ("~f<string>() { return (() => 5)() }", ("refused", "<string> cannot hold exactly")),
    ("~f<any>() { let mut x<int> = 1\n  let v<any> = 2.5\n  x = v\n  return x }",
     ("refused", "Variable 'x' is declared <int> but was given 2.5")),
    ("~f<any>() { let mut x<int> = 1\n  x /= 2\n  return x }", ("refused", "Variable 'x' is declared <int> but was given 0.5")),
    ("~f<any>() { let mut x<long> = 1\n  x += 2\n  let y<double> = x\n  return y }", ("value", 3.0)),
    # One operator, every spelling.
    ("~f<any>() { let mut r<any> = 5.0\n  r %= 0.0\n  return r > 1 }", ("refused", "Division by zero")),
    ("~f<any>() { let mut r<any> = 5\n  r %= 0\n  return r }", ("refused", "Division by zero")),
    ('~f<any>() { let mut r<any> = 7\n  let s<any> = "aaa"\n  r %= s\n  return r }',
     ("refused", "Cannot take the remainder of Int by String")),
    ("~f<any>() { let mut r<any> = 6L\n  r **= 2\n  r <<= 1\n  return r }", ("value", 72)),
    ("~f<any>() { let g = (i) => 2.5 ^ i\n  return g(1) }", ("refused", "Left operand of '^' must be int or long")),
    ('~f<any>() { let g = () => "abc"\n  return g.toUpper() }', ("refused", "has no method 'toUpper'")),
    ("~f<string>() { return (() => 5).toString() }", ("refused", "has no method 'toString'")),
    # What a built-in makes, the store holds and writes back.
    ("~f<any>() { return Array.range(1, 9).swap(0, 8) }", ("refused", "a tuple holds at most 6")),
    ("~f<any>() { return Array.range(1, 5).swap(0, 4) }", ("value", [5, 2, 3, 4, 1])),
    ("~f<any>() { return [1e999, -1e999].json() + {a = -1e999}.json() + 1e999.json() }",
     ("value", '[1e999,-1e999]{"a":-1e999}1e999')),
    ('~f<any>() { let g = (x) => x * 2\n  return Array.fill(g, 2)[1](4) + [{}.set("k", g).get("k")][0](1) + [{}.add("k", g).get("k")][0](2) }',
     ("value", 14)),
    # A leap second is one instant, with the fields of its own day.
    ('~f<any>() { let t = 2016-12-31T23:59:60Z\n  return $"{t.year()} {t.day()} {t.hour()} {t.second()} '
     '{t.dayOfYear()} " + t.format("%Y-%m-%d %H:%M:%S") }', ("value", "2016 31 23 60 366 2016-12-31 23:59:60")),
    ("~f<any>() { let a = 2016-12-31T23:59:60Z\n  let b = 2017-01-01T00:00:00Z\n"
     "  return [DateTime.compare(a, b), [a, b].distinct().length(), a == b ? 1 : 0, a.toUnixTime() - b.toUnixTime()] }",
     ("value", [-1, 2, 0, 0])),
    ("~f<any>() { let t = 9999-12-31T23:59:60Z\n  return [t.addSeconds(0), t.addMilliseconds(0), DateTime.addDays(t, 0)] }",
     ("value", ["9999-12-31T23:59:60.000Z"] * 3)),
    # Valid input read as written.
    ("~f<any>() { return 9999-12-31T22:00:00-01:00.addMinutes(59) }", ("value", "9999-12-31T23:59:00.000Z")),
    ("~f<any>() { return [2024-01-01T10:30:00.5Z.second(), 2024-01-01T10:30:00+02:00.hour()] }", ("value", [0, 8])),
    ("~f<any>() { return { enum: 2, blob: 3, if: 4 } }", ("value", {"enum": 2, "blob": 3, "if": 4})),
    ('~cat<any>(v<any>) { return "a" + v }\n  ~f<any>() { return cat((y) => y) }',
     ("refused", "A function (a lambda) cannot become part of a text")),
    # A variable declared with a type keeps it inside a lambda that assigns to it.
    ("~f<any>() { let mut w<int> = 1\n  let g = (v) => { w = v\n    return w }\n  return g(2.5) }",
     ("refused", "Variable 'w' is declared <int> but was given 2.5")),
    ("~f<any>() { let mut w<int> = 1\n  let g = (v) => { w += v\n    return w }\n  return g(0.5) }",
     ("refused", "Variable 'w' is declared <int> but was given 1.5")),
    ("~f<any>() { let mut w<long> = 1L\n  let g = (v) => { w += v\n    return w }\n  return g(2) }", ("value", 3)),
    # An array computed with items of several kinds is refused as its literal twin is (a tuple
    # given to a function by name arrives as an array); numbers of several kinds are one kind,
    # widened, where nothing else is beside them.
    ('~g<any>(p<any>) { return p }\n  ~f<any>() { return g(t:(1, "a")) }', ("refused", "contains mixed types: Int and String")),
    ('~g<any>(p<any>) { return [p, p] }\n  ~f<any>() { return g(t:(1, [2])) }',
     ("refused", "holds, at DATA.x[0], an array that contains mixed types: Int and Array")),
    ('~g<any>(p<any>) { return p }\n  ~f<any>() { return g(t:(1, 2)) }', ("value", [1, 2])),
    ('~f<any>() { return [1].push("a") }', ("refused", "contains mixed types: Int and String")),
    ('~f<any>() { return { a: t:(1, "a").toArray() } }', ("refused", "at DATA.x.a, an array that contains mixed types")),
    ("~f<any>() { let v<any> = 2024-01-01T10:00:00Z\n  return [2024-01-01, v] }",
     ("refused", "contains mixed types: Date and Timestamp")),
    ("~f<any>() { let v<any> = 2.5\n  return [1, v] }", ("value", [1.0, 2.5])),
    ("~f<any>() { let v<any> = 2.5\n  return [1, v, null] }", ("refused", "contains mixed types: Int and Double")),
    ('~f<any>() { let v<any> = 2.5\n  let s<any> = "a"\n  return [1, v, s] }',
     ("refused", "contains mixed types: Int and String")),
]


def doors(tmp_path, function):
    """Each way a function's value reaches a store: (name, a callable giving the store)."""
    own = f"@QUICKFUNCS(\n  {function}\n)\n@DATA(\n  x = f()\n)\n"
    (tmp_path / "own.zelk").write_text(own)
    (tmp_path / "lib.zelk").write_text(f"@QUICKFUNCS(\n  {function}\n)\n")
    (tmp_path / "main.zelk").write_text('@IMPORTS(lib from "lib.zelk")\n@DATA(\n  x = lib.f()\n)\n')
    return [
        ("load_str", lambda: ZelkDatabase.load_str(own)),
        ("load", lambda: ZelkDatabase.load(str(tmp_path / "own.zelk"))),
        ("merge_strings", lambda: ZelkMerger().merge_strings([("a", own, 1.0), ("b", "@DATA(\n  y = 1\n)\n", 0.5)])),
        ("import", lambda: ZelkDatabase.load(str(tmp_path / "main.zelk"))),
    ]


@pytest.mark.parametrize("function, expected", CASES)
def test_a_value_meets_its_declaration_through_every_door(tmp_path, function, expected):
    outcome, said = expected
    for door, load in doors(tmp_path, function):
        if outcome == "refused":
            with pytest.raises(ZelkError) as error:
                load()
            assert said in str(error.value), (door, str(error.value))
            continue
        db = load()
        for copy in (db, pickle.loads(pickle.dumps(db)), ZelkDatabase.load_str(db.to_zelk())):
            got = json.loads(copy.get_json("x"))
            assert got == said and type(got) is type(said), (door, got)
            if isinstance(said, list):
                assert [type(g) for g in got] == [type(s) for s in said], (door, got)


# An enum value is its number inside a function: a call declared <enum> gives an Int, and an
# array holding it beside an enum value is refused as its literal twin is, never stored mixed.
@pytest.mark.parametrize("items, expected", [
    ("Lv.Mid, lv(1)", "contains mixed types: Enum and Int"),
    ("Lv.Mid, 5", "contains mixed types: Enum and Int"),
    ("lv(1), lv(5)", [1, 1]),
])
def test_a_call_declared_enum_keeps_its_kind_in_an_array(tmp_path, items, expected):
    source = ("@ENUMS(\n  Lv { Low = 1, Mid = 5 }\n)\n@QUICKFUNCS(\n  ~lv<enum>(i<int>) { return Lv.Low }\n)\n"
              f"@DATA(\n  v = [{items}]\n)\n")
    (tmp_path / "own.zelk").write_text(source)
    loads = [lambda: ZelkDatabase.load_str(source), lambda: ZelkDatabase.load(str(tmp_path / "own.zelk")),
             lambda: ZelkMerger().merge_strings([("a", source, 1.0), ("b", "@DATA(\n  y = 1\n)\n", 0.5)])]
    for load in loads:
        if isinstance(expected, str):
            with pytest.raises(ZelkError, match=expected):
                load()
            continue
        db = load()
        for copy in (db, pickle.loads(pickle.dumps(db)), ZelkDatabase.load_str(db.to_zelk())):
            assert json.loads(copy.get_json("v")) == expected


# A DATA entry declared with a type holds the value computed for it as a function's result is
# held: kept, converted where nothing is lost, refused otherwise. A whole number stays a whole
# number under <hex>, as when it is written. An array or group array whose items are computed
# one by one holds items of one kind, as its literal twin must.
@pytest.mark.parametrize("entry, expected", [
    ("x<int> = f(2.5)", ("refused", "DATA.x is declared <int> but the value computed for it")),
    ('x<int> = f("5")', ("refused", "which <int> cannot hold exactly")),
    ("x<date> = f(2024-01-01T10:30:00Z)", ("refused", "which <date> cannot hold exactly")),
    ("x<long> = f(5)", ("long", 5)),
    ("x<float> = f(2.5)", ("float", 2.5)),
    ("x<double> = f(5)", ("double", 5.0)),
    ("x<timestamp> = f(2024-01-01)", ("timestamp", "2024-01-01T00:00:00.000Z")),
    ("x<array<long>> = f([1, 2])", ("array", [1, 2])),
    ("x<hex> = f(255)", ("int", 255)),
    ("x<int> = f(null)", ("null", None)),
    ("t: x<string> = f(5)", ("refused", "DATA.t.x is declared <string>")),
    ("t: x<long> = f(5), y = 1", ("long", 5)),
    ('x = [f("a"), f(1)]', ("refused", "The array at DATA.x contains mixed types: String and Int")),
    ('x:: f(2024-01-01), f(2024-01-01T10:00:00Z)', ("refused", "DATA.x contains mixed types: Date and Timestamp")),
    ('x = { a = [f(1), f("a")] }', ("refused", "The array at DATA.x.a contains mixed types: Int and String")),
    ("x:: f(2.5), f(1), null", ("refused", "contains mixed types: Double and Int")),
    ("x:: f(2.5), f(1)", ("array", [2.5, 1.0])),
    ('x = [[f(1)], [f("a")]]', ("array", [[1], ["a"]])),
    ('x = t:(f(1), f("a"))', ("tuple", [1, "a"])),
])
def test_a_data_entry_holds_its_computed_values(tmp_path, entry, expected):
    function = "~f<any>(v<any>) { return v }"
    key = "t.x" if entry.startswith("t:") else "x"
    own = f"@QUICKFUNCS(\n  {function}\n)\n@DATA(\n  {entry}\n)\n"
    (tmp_path / "own.zelk").write_text(own)
    (tmp_path / "lib.zelk").write_text(f"@QUICKFUNCS(\n  {function}\n)\n")
    imported = entry.replace("f(", "lib.f(")
    (tmp_path / "main.zelk").write_text(f'@IMPORTS(lib from "lib.zelk")\n@DATA(\n  {imported}\n)\n')
    loads = [lambda: ZelkDatabase.load_str(own), lambda: ZelkDatabase.load(str(tmp_path / "own.zelk")),
             lambda: ZelkMerger().merge_strings([("a", own, 1.0), ("b", "@DATA(\n  z = 1\n)\n", 0.5)]),
             lambda: ZelkDatabase.load(str(tmp_path / "main.zelk"))]
    kind, said = expected
    for load in loads:
        if kind == "refused":
            with pytest.raises(ZelkError) as error:
                load()
            assert said in str(error.value), str(error.value)
            continue
        db = load()
        for copy in (db, pickle.loads(pickle.dumps(db)), ZelkDatabase.load_str(db.to_zelk())):
            assert (copy.get_type(key), json.loads(copy.get_json(key))) == (kind, said)
