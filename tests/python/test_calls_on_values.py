"""A call applies to whatever value the expression before it gives (a call's result, an item,
a member, a parenthesised lambda), and a name called resolves like any other name: a variable
of the running call's own scopes first, then the functions. A function value never becomes
DATA: storing one is refused, naming where."""

import json
import pickle

import pytest

from source_files import write
from tallowcrest.zelk import ZelkDatabase, ZelkError, ZelkMerger


def program(body, data="v = f()", extra=""):
    return f"@QUICKFUNCS(\n{extra}\n~f<any>() => global {{ {body} }}\n)\n@DATA(\n{data}\n)\n"


def through(door, text, tmp_path):
    if door == "load_str":
        return ZelkDatabase.load_str(text)
    if door == "load":
        return ZelkDatabase.load(write(tmp_path, {"main.zelk": text}))
    if door == "merge_strings":
        return ZelkMerger().merge_strings([("a", text, 1.0), ("b", "@DATA(\nother = 1\n)\n", 0.5)])
    if door == "merge_with":
        return ZelkDatabase.load_str("@DATA(\nother = 1\n)\n").merge_with(ZelkDatabase.load_str(text))[0]
    assert door == "pickled"
    return pickle.loads(pickle.dumps(ZelkDatabase.load_str(text)))


DOORS = ["load_str", "load", "merge_strings", "merge_with", "pickled"]


def value_of(text, door="load_str", tmp_path=None, path="v"):
    with through(door, text, tmp_path) as db:
        return json.loads(db.get_json(path))


CURRY = "let add = (x) => (y) => x * 10 + y\n "

# (statements and result, the value): every callee, every place a call's result is used.
CALLEES = [
    (CURRY + "return add(1)(2)", 12),
    (CURRY + "let r = add(1)(2)\n return r", 12),
    (CURRY + "return [add(1)(2), 0]", [12, 0]),
    (CURRY + "return Math.max(add(1)(2), 3)", 12),
    (CURRY + "return {k: add(1)(2)}", {"k": 12}),
    (CURRY + "return add(1)(2) + add(3)(4)", 46),
    ("let add3 = (a) => (b) => (c) => a + b + c\n return add3(1)(2)(3)", 6),
    ("return g()(5)", 50),
    ('let o = {k: (n) => n + 1}\n return o.get("k")(1)', 2),
    ("let g = (n) => n * 3\n return [g][0](1)", 3),
    ("return ((n) => n - 1)(10)", 9),
    ("let pick = (b) => b ? (n) => n : (n) => -n\n return pick(false)(4)", -4),
]
G = "~g<any>() => global { return (n) => n * 10 }"


@pytest.mark.parametrize("body,expected", CALLEES)
def test_a_call_applies_to_any_callee_value(body, expected):
    assert value_of(program(body, extra=G)) == expected


@pytest.mark.parametrize("door", DOORS)
def test_a_call_on_a_call_result_through_every_door(door, tmp_path):
    assert value_of(program(CURRY + "return add(1)(2)"), door, tmp_path) == 12


# A value that is not a function cannot be called, and says so.
@pytest.mark.parametrize("body,kind", [
    ("return (1 + 1)(2)", "Int"),
    ('let o = {k: 1}\n return o.get("k")(1)', "Int"),
    ('return ["x"][0](1)', "String"),
])
def test_calling_a_value_that_is_no_function_fails(body, kind):
    with pytest.raises(ZelkError, match=f"A {kind} value cannot be called"):
        ZelkDatabase.load_str(program(body))


# (the function's result, the DATA spelling, the path named): inline, in a table, in a group
# array, nested in an object or an array.
STORED_FUNCTIONS = [
    ("return (x) => x", "v = f()", "DATA.v"),
    ("return (x) => x", "t: v = f()", "DATA.t.v"),
    ("return (x) => x", "g:: f(), f()", "DATA.g[0]"),
    ("return {a: 1, h: (x) => x}", "v = f()", "DATA.v.h"),
    ("return [{k: 1}, {k: (x) => x}]", "v = f()", "DATA.v[1].k"),
    (CURRY + "return add(1)", "v = f()", "DATA.v"),
]


@pytest.mark.parametrize("door", ["load_str", "load", "merge_strings"])
@pytest.mark.parametrize("body,data,where", STORED_FUNCTIONS)
def test_a_function_value_never_reaches_data(door, body, data, where, tmp_path):
    with pytest.raises(ZelkError) as failure:
        through(door, program(body, data), tmp_path)
    text = str(failure.value)
    assert "a function (a lambda), which DATA cannot hold" in text
    assert where in text and "__lam_" not in text
    assert "Line " in text and "Column " in text
    if door == "load":
        assert "main.zelk" in text


# ---- a variable holding a lambda belongs to its own call -----------------------------------

APP = "~app<int>(f<any>, v<int>) => global { return f(v) }"


def functions(*lines, data):
    return "@QUICKFUNCS(\n" + "\n".join((APP,) + lines) + "\n)\n@DATA(\n" + data + "\n)\n"


A = "~a<int>() => global { let f = (k) => k + 1000\n return f(0) }"
B = "~b<int>() => global { return app((k) => k + 1, 0) }"


# Both orders: whichever call runs first, neither call's variable answers for the other's
# parameter.
@pytest.mark.parametrize("door", DOORS)
@pytest.mark.parametrize("data", ["x = a()\ny = b()", "y = b()\nx = a()"])
def test_a_lambda_variable_does_not_answer_for_a_later_call(door, data, tmp_path):
    with through(door, functions(A, B, data=data), tmp_path) as db:
        assert (db.get_int("x"), db.get_int("y")) == (1000, 1)


@pytest.mark.parametrize("body,expected", [
    # Inside one call: the parameter f of app is app's own, not the caller's f.
    ("let f = (k) => k + 1000\n let g = (k) => k + 1\n return f(0) * 10 + app(g, 0)", 10001),
    # A variable is called by its name while it is in scope, also from a lambda made later.
    ("let f = (k) => k + 1\n let h = () => f(1)\n return h()", 2),
    # A variable written directly as a lambda sees itself: it may recurse.
    ("let fact = (n) => n <= 1 ? 1 : n * fact(n - 1)\n return fact(5)", 120),
    ("let mut down = (n) => 0\n down = (n) => n <= 0 ? 0 : 1 + down(n - 1)\n return down(4)", 4),
    # A parameter of that name still hides the lambda itself.
    ("let f = (f) => f * 2\n return f(4)", 8),
])
def test_a_call_by_name_reads_the_scopes_of_its_own_call(body, expected):
    text = functions(f"~t<int>() => global {{ {body} }}", data="x = t()")
    with ZelkDatabase.load_str(text) as db:
        assert db.get_int("x") == expected


def test_an_imported_function_calls_its_own_function_whatever_the_importer_holds(tmp_path):
    lib = ("@QUICKFUNCS(\n~dbl<int>(k<int>) => global { return k * 2 }\n"
           "~use<int>() => global { return dbl(5) }\n)\n")
    main = ('@IMPORTS(l from "lib.zelk")\n@QUICKFUNCS(\n'
            "~m<int>() { let dbl = (k) => k * 100\n return dbl(1) + l.use() }\n)\n@DATA(\nx = m()\ny = l.use()\n)\n")
    with ZelkDatabase.load(write(tmp_path, {"lib.zelk": lib, "main.zelk": main})) as db:
        assert (db.get_int("x"), db.get_int("y")) == (110, 10)
