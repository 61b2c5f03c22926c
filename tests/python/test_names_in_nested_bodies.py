"""A dotted name means the same wherever a function body holds it: inside a lambda (expression
or block body), as a `chk:` label, as an object literal's value, as a parameter default; for a
local or an imported enum, for a local or an imported function; in the main file and in a
function of an imported file."""

import pytest

from source_files import write
from tallowcrest.zelk import ZelkDatabase, ZelkError

# The imported file every case reaches as `e`: an enum and a function.
LIB = "@ENUMS(Lvl { Lo, Hi = 5 })\n@QUICKFUNCS(~w<int>() => global { return 40 })\n"
# The names the main file (or the importing library file) declares itself.
OWN = "@ENUMS(Color { Red = 6, Blue = 9 })\n"
OWN_FUNC = "~loc<int>() => global { return 30 }\n"

# name written in the body -> the value it stands for
NAMES = [
    ("Color.Red", 6),
    ("e.Lvl.Hi", 5),
    ("e.w()", 40),
    ("loc()", 30),
]

# place -> a function `t` whose result is 100 + the name's value when the name resolves.
PLACES = {
    "lambda": "~t<int>() => global {{ let f = (x) => x + {name}\n return f(100) }}",
    "lambda_block": "~t<int>() => global {{ let f = (x) => {{ let y = x + {name}\n return y }}\n return f(100) }}",
    "lambda_in_lambda": "~t<int>() => global {{ let f = (x) => (y) => x + y + {name}\n let g = f(40)\n return g(60) }}",
    "object_value": "~t<int>() => global {{ let o = {{k: {name}, n: 100}}\n return o.k + o.n }}",
    "default": "~t<int>(p<int> = {name}) => global {{ return p + 100 }}",
}

# Case labels take enum values only.
CHK = ("~t<int>(v<int>) => global {{ chk: v {{ -> {name} {{ return 1 }} -> miss {{ return 0 }} }} }}")


def main_file(function, call):
    return f'@IMPORTS(e from "ya.zelk")\n{OWN}@QUICKFUNCS(\n{OWN_FUNC}{function}\n)\n@DATA(x = {call})\n'


def layouts(function, call):
    """The same function written in the main file, and in an imported library file (which has
    its own enum, function and import) called from a main file that has none of them."""
    yield "main", {"ya.zelk": LIB, "main.zelk": main_file(function, call)}
    lib = f'@IMPORTS(e from "ya.zelk")\n{OWN}@QUICKFUNCS(\n{OWN_FUNC}{function}\n)\n'
    yield "imported", {"ya.zelk": LIB, "b.zelk": lib,
                       "main.zelk": f'@IMPORTS(b from "b.zelk")\n@DATA(x = b.{call})\n'}


CASES = [(place, name, value, where)
         for place in PLACES for name, value in NAMES for where in ("main", "imported")]


@pytest.mark.parametrize("place,name,value,where", CASES)
def test_a_name_resolves_in_every_place_of_a_body(tmp_path, place, name, value, where):
    function = PLACES[place].format(name=name)
    files = dict(layouts(function, "t()"))[where]
    with ZelkDatabase.load(write(tmp_path, files)) as db:
        assert db.get_int("x") == 100 + value


@pytest.mark.parametrize("name,value", [(n, v) for n, v in NAMES if not n.endswith("()")])
@pytest.mark.parametrize("where", ["main", "imported"])
def test_an_enum_name_is_a_case_label(tmp_path, name, value, where):
    function = CHK.format(name=name)
    for subject, expected in ((value, 1), (value + 1, 0)):
        files = dict(layouts(function, f"t({subject})"))[where]
        with ZelkDatabase.load(write(tmp_path, files)) as db:
            assert db.get_int("x") == expected


def test_the_lambda_from_the_issue_loads_from_text():
    src = ("@ENUMS(Color { Red = 6 })\n"
           "@QUICKFUNCS(~t<int>() { let f = (x) => x + Color.Red\n return f(1) })\n@DATA(x = t())")
    with ZelkDatabase.load_str(src) as db:
        assert db.get_int("x") == 7


# A lambda's own parameter and a local of the function keep their meaning when they share a
# first part with nothing else: `o.k` reads the object, not an enum or an import.
@pytest.mark.parametrize("body,expected", [
    ("let o = {k: 3}\n let f = (x) => x + o.k\n return f(1)", 4),
    ("let f = (o) => o.k * 2\n return f({k: 21})", 42),
    # The parameter named like the import hides it inside the lambda.
    ("let f = (e) => e.w\n return f({w: 8})", 8),
    ("let f = (Color) => Color.Red\n return f({Red: 11})", 11),
])
def test_lambda_parameters_and_locals_shadow_other_names(tmp_path, body, expected):
    files = {"ya.zelk": LIB, "main.zelk": main_file(f"~t<int>() => global {{ {body} }}", "t()")}
    with ZelkDatabase.load(write(tmp_path, files)) as db:
        assert db.get_int("x") == expected


# A name that does not exist stays an error; it never becomes another value.
@pytest.mark.parametrize("name", ["Color.Green", "e.Lvl.Mid", "e.nope()"])
def test_a_wrong_name_in_a_lambda_is_an_error(tmp_path, name):
    files = {"ya.zelk": LIB, "main.zelk": main_file(PLACES["lambda"].format(name=name), "t()")}
    with pytest.raises(ZelkError):
        ZelkDatabase.load(write(tmp_path, files))
