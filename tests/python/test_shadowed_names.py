"""One name, one meaning, wherever a function body writes a value: a variable in scope (a
local, a parameter, a lambda's parameter) hides an enum, an import alias or a function of the
same name, and a DATA value is read by its dotted name, in an expression, an array item, an
object member at any depth, a `chk:` label, a lambda body, a parameter default, an
interpolation and as a method's receiver alike."""

import json

import pytest

from source_files import write
from tallowcrest.zelk import ZelkDatabase, ZelkError, ZelkMerger

# The imported file the main file reaches as `e`.
LIB = "@ENUMS(Lvl { Lo, Hi = 5 })\n@QUICKFUNCS(~w<int>() => global { return 40 })\n"

# name -> the member path read under it, and the value it reads when nothing hides the name.
OUTER = {
    "Color": ("Red", 6),  # an enum of the main file
    "e": ("Lvl.Hi", 5),  # an import alias
    "loc": ("Red", None),  # a function of the main file
    "srv": ("port", None),  # nothing at all (a DATA table where the binder is DATA)
}

# place -> (statements before the result, the result, the result for a name reading `val`).
# `{v}` is the dotted name; `{val}` the value it reads.
PLACES = {
    "expression": ("", "{v} + 0", lambda val: val),
    "array_item": ("", "[{v}].first()", lambda val: val),
    "object_1": ("let o1 = {{k: {v}}}", "o1.k", lambda val: val),
    "object_2": ("let o2 = {{a: {{k: {v}}}, z: 1}}", "o2.a.k", lambda val: val),
    "object_3": ("let o3 = {{a: {{b: {{k: {v}}}}}}}", "o3.a.b.k", lambda val: val),
    "chk_label": ("let mut r = 0\n chk: {val} {{ -> {v} {{ r = 1 }} }}", "r", lambda val: 1),
    "lambda_body": ("let lam = () => {v}", "lam()", lambda val: val),
    "interpolation": ("", '$"<{{{v}}}>"', lambda val: f"<{val}>"),
    "method_receiver": ("", "{v}.toString()", lambda val: str(val)),
}

HIDDEN = 9  # what a binder's member holds: never the enum's value


def held_object(path, value, sep=":"):
    """`{Lvl: {Hi: 9}}` for the path Lvl.Hi (DATA writes `=` for the `:` of a body)."""
    text = str(value)
    for part in reversed(path.split(".")):
        text = f"{{{part}{sep} {text}}}"
    return text


def data_table(name, path, value):
    *tables, member = path.split(".")
    return f"{'.'.join([name, *tables])}: {member} = {value}\n"


def program(binder, name, setup, result, default=False):
    """The main file whose DATA `x` is the function's result. `binder` makes `name` a variable
    of the body holding an object (or a DATA table) in which the member path reads 9; "none"
    leaves the name its outer meaning."""
    path, _ = OUTER[name]
    v = f"{name}.{path}"
    obj = held_object(path, HIDDEN)
    body = f"{setup}\n return {result}"
    data, call = "", "t()"
    if default:
        # The value is written as a parameter's default, which sees the parameters before it
        # (a call leaving a parameter out is one written in DATA).
        funcs = f"~t<any>(p<any> = {v}) {{ return p }}"
        if binder == "parameter":
            funcs = f"~t<any>({name}<any>, p<any> = {v}) {{ return p }}"
            call = f"t({held_object(path, HIDDEN, '=')})"
    elif binder == "local":
        funcs = f"~t<any>() {{ let {name} = {obj}\n {body} }}"
    elif binder == "parameter":
        funcs = f"~g<any>({name}<any>) {{ {body} }}\n~t<any>() {{ return g({obj}) }}"
    elif binder == "lambda_parameter":
        funcs = f"~t<any>() {{ let h = ({name}) => {{ {body} }}\n return h({obj}) }}"
    else:
        funcs = f"~t<any>() {{ {body} }}"
    if binder == "data":
        data = data_table(name, path, HIDDEN)
    return ('@IMPORTS(e from "lib.zelk")\n@ENUMS(Color { Red = 6, Blue = 9 })\n'
            f"@QUICKFUNCS(\n~loc<int>() {{ return 30 }}\n{funcs}\n)\n@DATA(\nx = {call}\n{data})\n")


def place_program(binder, name, place, val):
    setup, result, _ = PLACES[place]
    v = f"{name}.{OUTER[name][0]}"
    return program(binder, name, setup.format(v=v, val=val), result.format(v=v))


def result_of(tmp_path, text):
    with ZelkDatabase.load(write(tmp_path, {"lib.zelk": LIB, "main.zelk": text})) as db:
        return json.loads(db.to_json())["x"]


# (binder, name): a variable named like an enum, an alias or a function; a DATA table.
BOUND = [(b, n) for b in ("local", "parameter", "lambda_parameter") for n in ("Color", "e", "loc")]
BOUND += [("data", "srv"), ("data", "loc")]


@pytest.mark.parametrize("place", PLACES)
@pytest.mark.parametrize("binder,name", BOUND)
def test_a_variable_or_data_value_is_read_wherever_a_value_is_written(tmp_path, binder, name, place):
    expected = PLACES[place][2](HIDDEN)
    assert result_of(tmp_path, place_program(binder, name, place, HIDDEN)) == expected


# Nothing hides the name: the enum value, also as a method's receiver (`Color.Red.toString()`).
@pytest.mark.parametrize("place", PLACES)
@pytest.mark.parametrize("name", ["Color", "e"])
def test_an_enum_value_is_read_wherever_a_value_is_written(tmp_path, name, place):
    val = OUTER[name][1]
    assert result_of(tmp_path, place_program("none", name, place, val)) == PLACES[place][2](val)


@pytest.mark.parametrize("binder,name,expected", [
    ("parameter", "Color", HIDDEN), ("parameter", "e", HIDDEN), ("parameter", "loc", HIDDEN),
    ("data", "srv", HIDDEN), ("none", "Color", 6), ("none", "e", 5),
])
def test_a_parameter_default_reads_as_the_body_does(tmp_path, binder, name, expected):
    assert result_of(tmp_path, program(binder, name, "", "", default=True)) == expected


# A method on an enum value written directly, through every method form.
@pytest.mark.parametrize("expression,expected", [
    ("Color.Red.toString()", "6"),
    ("Color.Blue.isOdd()", True),
    ("e.Lvl.Hi.isOdd()", True),
    ("e.Lvl.Lo.toString().length()", 1),
    ("Color.Red.toString() + e.Lvl.Hi.toString()", "65"),
])
def test_a_method_on_an_enum_value(tmp_path, expression, expected):
    assert result_of(tmp_path, program("none", "Color", "", expression)) == expected


# The same function in an imported file: its own enum and alias are hidden the same way.
@pytest.mark.parametrize("place", ["object_1", "chk_label", "method_receiver"])
def test_a_local_hides_an_enum_inside_an_imported_function(tmp_path, place):
    inner = place_program("local", "Color", place, HIDDEN)
    lib = inner.replace("@DATA(\nx = t()\n)\n", "").replace("~t<any>()", "~t<any>() => global")
    files = {"lib.zelk": LIB, "b.zelk": lib, "main.zelk": '@IMPORTS(b from "b.zelk")\n@DATA(x = b.t())\n'}
    with ZelkDatabase.load(write(tmp_path, files)) as db:
        assert json.loads(db.to_json())["x"] == PLACES[place][2](HIDDEN)


def opened(door, text):
    if door == "load_str":
        return ZelkDatabase.load_str(text)
    if door == "merge_strings":
        return ZelkMerger().merge_strings([("a", text, 1.0), ("b", "@DATA(\nother = 1\n)\n", 1.0)])
    return ZelkDatabase.load_str("@DATA(\nother = 1\n)\n").merge_with(ZelkDatabase.load_str(text))[0]


@pytest.mark.parametrize("door", ["load_str", "merge_strings", "merge_with"])
def test_the_programs_from_the_report_load_through_every_entry(door):
    enum_then_local = ("@ENUMS(\n  Color { Red = 6 }\n)\n@QUICKFUNCS(\n  ~t<any>() { let Color = {Red: 9}\n"
                       "    let o = {k: Color.Red}\n    return o.k }\n)\n@DATA(\n  x = t()\n)\n")
    dotted_local = "@QUICKFUNCS(~t<any>() { let cfg = {port: 81}  let o = {k: cfg.port}  return o.k })\n@DATA(x = t())"
    data_member = "@QUICKFUNCS(~t<any>() { let o = {k: srv.port}\n return o.k })\n@DATA(\nx = t()\nsrv: port = 82\n)"
    chk_label = ("@ENUMS(Color { Red = 6 })\n@QUICKFUNCS(~t<int>() { let Color = {Red: 9}\n let mut r = 0\n"
                 " chk: 9 { -> Color.Red { r = 1 } }\n return r })\n@DATA(x = t())")
    method = '@ENUMS(Color { Red = 6 })\n@QUICKFUNCS(~t<string>() { return Color.Red.toString() })\n@DATA(x = t())'
    for text, expected in ((enum_then_local, 9), (dotted_local, 81), (data_member, 82), (chk_label, 1),
                           (method, "6")):
        with opened(door, text) as db:
            assert json.loads(db.to_json())["x"] == expected


# A call by name reads the running call's variables before the functions: a lambda held by a
# local, a parameter or a lambda's parameter named like a function of the file is the one
# called, in the loaded file and in an imported one alike.
CALLED_BY_NAME = {
    "local": "let g = (x) => 2\n return g(0)",
    "parameter": "return via((x) => 2)",
    "lambda_parameter": "let h = (g) => g(0)\n return h((x) => 2)",
}


@pytest.mark.parametrize("where", ["main", "imported"])
@pytest.mark.parametrize("binder", CALLED_BY_NAME)
def test_a_variable_holding_a_lambda_is_called_before_a_function_of_its_name(tmp_path, binder, where):
    funcs = ("~g<int>(x<int>) { return 1 }\n~via<int>(g<any>) { return g(0) }\n"
             f"~t<int>() {{ {CALLED_BY_NAME[binder]} }}")
    if where == "main":
        text = f"@QUICKFUNCS(\n{funcs}\n)\n@DATA(\nx = t()\n)\n"
        with ZelkDatabase.load_str(text) as db:
            assert json.loads(db.to_json())["x"] == 2
        return
    lib = f"@QUICKFUNCS(\n{funcs.replace('() {', '() => global {').replace('(g<any>) {', '(g<any>) => global {')}\n)\n"
    files = {"lib.zelk": lib, "main.zelk": '@IMPORTS(l from "lib.zelk")\n@DATA(\nx = l.t()\n)\n'}
    with ZelkDatabase.load(write(tmp_path, files)) as db:
        assert json.loads(db.to_json())["x"] == 2


# ---- a property: hiding a name never changes what the hiding variable reads ----------------

from hypothesis import HealthCheck, given, settings, strategies as st  # noqa: E402

FRESH = "zfresh"
# name -> the member path under it; the DATA table `cfg` gives the name a DATA key's meaning.
SHADOWED = {"Color": "Red", "e": "Lvl.Hi", "loc": "Red", "cfg": "Red", "srv": "port"}
OUTER_DATA = "cfg: Red = 4\n"


def place_code(place, v, i, depth, subject):
    """(statements, result expression) of one place holding the dotted name `v`."""
    if place == "object":
        keys = ["a", "b", "k"][-depth:]
        text = v
        for key in reversed(keys):
            text = f"{{{key}: {text}}}"
        return f"let o{i} = {text}", f"o{i}.{'.'.join(keys)}"
    if place == "chk_label":
        return f"let mut c{i} = 0\n chk: {subject} {{ -> {v} {{ c{i} = 1 }} }}", f"c{i}"
    if place == "lambda_body":
        return f"let lam{i} = () => {v}", f"lam{i}()"
    if place == "nested_lambda":
        return f"let nl{i} = (q) => (w) => {v}\n let nf{i} = nl{i}(1)", f"nf{i}(2)"
    return "", {"expression": "{v} + 0", "array_item": "[{v}].first()", "interpolation": '$"<{{{v}}}>"',
                "method_receiver": "{v}.toString()", "conditional": "({v} > 0) ? {v} : 0",
                "static_argument": "Math.max({v}, 0)"}[place].format(v=v)


def generated(binder, name, places, default, outer_use, where, inner):
    """The files of one drawing, with the variable `inner` holding what `name` would otherwise
    mean: `inner == name` hides the name, another `inner` hides nothing. `where` is "main"
    for a function of the loaded file, "imported" for one of a file it imports (which has the
    enum, the alias and the function `loc` itself)."""
    path = SHADOWED[name]
    v, outer_v = f"{inner}.{path}", f"{name}.{path}"
    lines, results = [], []
    for i, (place, depth, subject) in enumerate(places):
        setup, result = place_code(place, v, i, depth, subject)
        if setup:
            lines.append(setup)
        lines.append(f"let res{i} = {result}")
        results.append(f"k{i}: res{i}")
    if default:
        results.append("kp: p")
    body = "\n ".join(lines) + f"\n return {{{', '.join(results)}}}"
    before = f"let before = {outer_v}\n " if outer_use else ""
    param_default = f"p<any> = {v}" if default else ""
    obj = held_object(path, HIDDEN)
    data, call, params = OUTER_DATA, "t()", param_default
    if binder == "local":
        body = f"{before}let {inner} = {obj}\n {body}"
    elif binder == "parameter":
        params = ", ".join(filter(None, [f"{inner}<any>", param_default]))
        call = f"t({held_object(path, HIDDEN, '=')})"
    elif binder == "lambda_parameter":
        outer = "before" if outer_use else "0"
        body = f"{before}let h = ({inner}) => {{ {body} }}\n return {{o: {outer}, i: h({obj})}}"
    else:  # a DATA table of that name, read by a function hiding nothing
        data = data_table(inner, path, HIDDEN)
    scope = " => global" if where == "imported" else ""
    head = ('@IMPORTS(e from "lib.zelk")\n@ENUMS(Color { Red = 6, Blue = 9 })\n'
            f"@QUICKFUNCS(\n~loc<int>(){scope} {{ return 30 }}\n~t<any>({params}){scope} {{ {body} }}\n)\n")
    if where == "main":
        return {"lib.zelk": LIB, "main.zelk": f"{head}@DATA(\nx = {call}\n{data})\n"}
    return {"lib.zelk": LIB, "b.zelk": head,
            "main.zelk": f'@IMPORTS(b from "b.zelk")\n@DATA(\nx = b.{call}\n{data})\n'}


@st.composite
def drawings(draw):
    binder = draw(st.sampled_from(["local", "parameter", "lambda_parameter", "data"]))
    names = ["srv", "loc"] if binder == "data" else ["Color", "e", "loc", "cfg"]
    name = draw(st.sampled_from(names))
    place = st.tuples(st.sampled_from(["expression", "array_item", "object", "chk_label", "lambda_body",
                                       "nested_lambda", "interpolation", "method_receiver", "conditional",
                                       "static_argument"]),
                      st.integers(1, 3), st.sampled_from([9, 6, 5, 4]))
    places = draw(st.lists(place, min_size=1, max_size=4))
    default = binder in ("parameter", "data") and draw(st.booleans())
    outer_use = binder in ("local", "lambda_parameter") and name != "loc" and draw(st.booleans())
    where = draw(st.sampled_from(["main", "imported"]))
    return binder, name, places, default, outer_use, where


def outcome(tmp_path, files):
    try:
        with ZelkDatabase.load(write(tmp_path, files)) as db:
            return "value", json.loads(db.to_json())["x"]
    except ZelkError as e:
        return "error", str(e)


@settings(max_examples=40, deadline=None, suppress_health_check=[HealthCheck.too_slow,
                                                                 HealthCheck.function_scoped_fixture])
@given(drawings())
def test_hiding_a_name_reads_as_a_fresh_name_does(tmp_path, drawing):
    # A DATA table hides nothing: it is renamed with its readers, and reads the same.
    hidden = generated(*drawing, inner=drawing[1])
    fresh = generated(*drawing, inner=FRESH)
    expected = outcome(tmp_path, fresh)
    assert expected[0] == "value", (expected, fresh)
    assert outcome(tmp_path, hidden) == expected, hidden
