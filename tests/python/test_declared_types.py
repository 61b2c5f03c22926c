"""A declared type holds for every value it is given: a DATA entry's annotation checks a literal
as it checks the same value computed by a function that declares its result."""

import contextlib
import json
import io

import pytest

from source_files import write
from tallowcrest.zelk import ZelkDatabase, ZelkError, ZelkMerger


def outcome(call, name):
    """The store's JSON of `name`, or the error's text."""
    with contextlib.redirect_stderr(io.StringIO()):
        try:
            return call().get_json(name)
        except ZelkError as e:
            return str(e)


# (annotation, value, the value's own type, whether the annotation refuses it). An array or
# tuple literal is typed by its items, and an item takes what a value of its element type takes.
ANNOTATED = [
    ("array<string>", "[1, 2]", "array<int>", True),
    ("array<int>", '["a", "b"]', "array<string>", True),
    ("array<bool>", "[1.5]", "array<double>", True),
    ("tuple<int, string>", 't:("a", 1)', "tuple<string,int>", True),
    ("tuple<int, string>", 't:(1, "a", true)', "tuple<int,string,bool>", True),
    ("array<int>", "[1, 2]", "array<int>", False),
    ("array<long>", "[1, 2]", "array<int>", False),
    ("array<double>", "[1, 2]", "array<int>", False),
    ("array<any>", '["a"]', "array<string>", False),
    ("array<string>", "[]", "array", False),
    ("tuple<int, string>", 't:(1, "a")', "tuple<int,string>", False),
    ("tuple<double, string>", 't:(1, "a")', "tuple<int,string>", False),
]


@pytest.mark.parametrize("annotation, value, own_type, refused", ANNOTATED)
def test_an_annotation_checks_a_literal_as_it_checks_a_computed_value(tmp_path, annotation, value, own_type, refused):
    code = f"@QUICKFUNCS(\n  ~f<{own_type}>() {{ return {value} }}\n)\n"
    sources = {
        "literal": f"@DATA(\n  ok = 1\n  x<{annotation}> = {value}\n)\n",
        "table": f"@DATA(\n  ok = 1\n  t: x<{annotation}> = {value}\n)\n",
        "computed": code + f"@DATA(\n  ok = 1\n  x<{annotation}> = f()\n)\n",
    }
    for spelling, source in sources.items():
        name = "t.x" if spelling == "table" else "x"
        doors = {
            "load_str": lambda: ZelkDatabase.load_str(source),
            "load": lambda: ZelkDatabase.load(write(tmp_path / spelling, {"main.zelk": source})),
            "merge_strings": lambda: ZelkMerger().merge_strings([("base", "@DATA(y = 1)", 1.0), ("s", source, 1.0)]),
        }
        for door, call in doors.items():
            got = outcome(call, name)
            if not refused:
                assert not got.startswith("[zelk"), (spelling, door, got)
            else:
                assert f"'{name}'" in got and f"declared as <{annotation.replace(' ', '')}> but" in got, (door, got)
                assert f"value is <{own_type}>" in got, (spelling, door, got)


ENUMS = "@ENUMS(\n  Color { Red = 1, Green = 2 }\n)\n"

# (declared result, returned expression, (kind, JSON) stored, or the refusal's "gave ..." part).
# A function's result is converted to its declared number type where nothing is lost, and a
# value the type cannot hold exactly is refused.
RESULTS = [
    # Already of the declared kind, tag and payload alike.
    ("int", "7", ("int", "7")),
    ("long", "7L", ("long", "7")),
    ("double", "2.5", ("double", "2.5")),
    ("int", "Math.abs(-4)", ("int", "4")),
    ("int", "4.0", ("int", "4")),
    ("int", "Color.Green", ("int", "2")),
    ("int", "-2147483648L", ("int", "-2147483648")),
    ("long", "5", ("long", "5")),
    ("long", "Math.floor(2.5)", ("long", "2")),
    ("double", "5", ("double", "5.0")),
    ("double", "9007199254740992L", ("double", "9007199254740992.0")),
    ("float", "5", ("float", "5.0")),
    ("int", "null", ("null", "null")),
    ("int", "1.5", "gave 1.5 (Double)"),
    ("int", "3000000000L", "gave 3000000000L (Long)"),
    ("int", "2147483648.0", "gave 2147483648 (Double)"),
    ("int", "(1e308 * 10.0) - (1e308 * 10.0)", "gave NaN (Double)"),
    ("long", "2.5", "gave 2.5 (Double)"),
    ("double", "9007199254740993L", "gave 9007199254740993L (Long)"),
    ("float", "1e300", "gave 1e+300 (Double)"),
    ("int", '"7"', 'gave "7" (String)'),
    ("long", "true", "gave true (Bool)"),
]


@pytest.mark.parametrize("declared, expression, expected", RESULTS)
def test_a_function_result_is_held_to_its_declared_type(tmp_path, declared, expression, expected):
    # The value reaches the result through a function of any type, so no analysis of the
    # expression decides for the interpreter.
    code = f"~id<any>(r<any>) {{ return r }}\n  ~f<{declared}>() {{ return id({expression}) }}\n  ~g<any>() {{ return f() }}"
    data = "@DATA(\n  x = {ns}f()\n  l = [{ns}f()]\n  c = {ns}g()\n)\n"
    own = ENUMS + f"@QUICKFUNCS(\n  {code}\n)\n" + data.format(ns="")
    imported = {"lib.zelk": ENUMS + f"@QUICKFUNCS(\n  {code}\n)\n",
                "main.zelk": '@IMPORTS(lib from "lib.zelk")\n' + data.format(ns="lib.")}
    doors = {
        "load_str": lambda: ZelkDatabase.load_str(own),
        "merge_strings": lambda: ZelkMerger().merge_strings([("s", own, 1.0)]),
        "import": lambda: ZelkDatabase.load(write(tmp_path, imported)),
    }
    for door, call in doors.items():
        with contextlib.redirect_stderr(io.StringIO()):
            try:
                db = call()
            except ZelkError as e:
                text = str(e).replace('\\"', '"')
                assert isinstance(expected, str), (door, text)
                assert f"Function 'f' is declared to return <{declared}> but {expected}, which <{declared}> cannot " \
                       "hold exactly" in text, (door, text)
                continue
        assert not isinstance(expected, str), door
        for key in ("x", "l[0]", "c"):
            assert (db.get_type(key), db.get_json(key)) == expected, (door, key)


# A parameter that takes any value takes a default of any kind too, and the default stands in
# where the call leaves the parameter out; a typed parameter still refuses a default its type
# cannot hold.
@pytest.mark.parametrize("default, expected", [("5", 5), ('"five"', "five"), ("[1, 2]", [1, 2]), ("null", None)])
def test_a_parameter_of_any_kind_takes_a_default_of_any_kind(default, expected):
    text = f"@QUICKFUNCS(\n~f<any>(v<int>, w<any> = {default}) {{ return w }}\n)\n@DATA(\nx = f(1)\ny = f(1, 7)\n)\n"
    with contextlib.redirect_stderr(io.StringIO()):
        db = ZelkDatabase.load_str(text)
    assert (json.loads(db.get_json("x")), db.get_int("y")) == (expected, 7)


def test_a_typed_parameter_refuses_a_default_its_type_cannot_hold():
    text = '@QUICKFUNCS(\n~f<int>(w<int> = "x") { return w }\n)\n@DATA(\nx = f()\n)\n'
    with contextlib.redirect_stderr(io.StringIO()), pytest.raises(ZelkError, match="default value type String"):
        ZelkDatabase.load_str(text)
