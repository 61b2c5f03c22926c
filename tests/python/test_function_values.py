"""A function written as a lambda is a value of its own kind: a text is never taken for it,
whatever its bytes (written, read from DATA or computed), and it never turns into a text. A text
equal to a lambda's key reaches every string method as any text does and is stored as written;
a lambda stays callable by its variable, as a parameter, as an object's member and as an item
of a list, and is refused naming where it stands when it would become part of a text, an
argument of a built-in or a DATA value."""

import json
import pickle
import subprocess
import sys

import pytest

from tallowcrest.zelk import ZelkDatabase, ZelkError, ZelkMerger

# A function that makes a lambda first, so that the key "__lam_0" is taken in the load.
MAKER = "  ~mk<int>() => global { let g = (x) => 12345\n    return g(0) }\n"


def functions(*bodies):
    return "@QUICKFUNCS(\n" + MAKER + "".join(bodies) + ")\n"


# The reproduction: the text "__lam_0" given to a function is a text.
def test_a_text_equal_to_a_lambda_key_is_a_text():
    db = ZelkDatabase.load_str(functions('  ~look<int>(s<string>) => global { return s.indexOf("l") }\n')
                               + '@DATA(\n  a = mk()\n  b = look("__lam_0")\n)\n')
    assert (db.get_int("a"), db.get_int("b")) == (12345, 2)


# Every method a text has, on a text equal to a key made before, written, read from DATA or
# computed (the methods' own results agree with Python's).
TEXT_SOURCES = ['"__lam_0"', "k", '"__lam_" + "0"', '"__LAM_0".toLower()', '$"__lam_{0}"']


@pytest.mark.parametrize("source", TEXT_SOURCES)
@pytest.mark.parametrize("method, expected", [
    ("s.toUpper()", "__LAM_0"), ("s.length()", 7), ('s.indexOf("l")', 2), ('s.replace("lam", "x")', "__x_0"),
    ('s.split("_").length()', 4), ('s.contains("lam")', True), ('s + "!"', "__lam_0!"), ('$"<{s}>"', "<__lam_0>"),
    ('s == "__lam_0"', True), ("[s, s].length()", 2), ('s.padLeft(9, "*")', "**__lam_0")])
def test_every_method_reads_a_text_equal_to_a_lambda_key_as_a_text(source, method, expected):
    kind = {str: "string", int: "int", bool: "bool"}[type(expected)]
    text = (functions(f"  ~t<{kind}>(k<string>) => global {{ let f = (y) => y\n    let s = {source}\n"
                      f"    return {method} }}\n")
            + '@DATA(\n  a = mk()\n  k = "__lam_0"\n  r = t(k)\n)\n')
    db = ZelkDatabase.load_str(text)
    assert json.loads(db.to_json())["r"] == expected


# A function that returns such a text stores it, in every spelling of the DATA value.
@pytest.mark.parametrize("data, path", [
    ("v = name()", "v"), ("t: v = name()", "t.v"), ("t.u: v = name()", "t.u.v"), ("g:: { v = name() }", "g[0].v"),
    ("o = { v = name() }", "o.v"), ('l = [name(), "x"]', "l[0]")])
def test_a_function_returning_a_text_equal_to_a_lambda_key_stores_the_text(data, path):
    text = functions('  ~name<string>() => global { let f = (y) => y\n    return "__lam_" + "0" }\n') + f"@DATA(\n  a = mk()\n  {data}\n)\n"
    db = ZelkDatabase.load_str(text)
    assert db.get_string(path) == "__lam_0"
    assert pickle.loads(pickle.dumps(db)).get_string(path) == "__lam_0"


# Through every door a text of that form loads as a text.
def test_a_text_equal_to_a_lambda_key_is_a_text_through_every_door(tmp_path):
    source = functions('  ~look<int>(s<string>) => global { return s.length() }\n') + '@DATA(\n  a = mk()\n  b = look("__lam_1")\n  c = "__lam_0"\n)\n'
    path = tmp_path / "s.zelk"
    path.write_text(source)
    merged = ZelkMerger().merge_strings([("a", source, 1.0), ("b", "@DATA(z = 1)", 1.0)])
    built = tmp_path / "built.zelk"
    built.write_text("@DLM(DEncryptor.aes256)\n" + source)
    ZelkDatabase.load(str(built))
    for db in [ZelkDatabase.load_str(source), ZelkDatabase.load(str(path)), merged,
               ZelkDatabase.from_json(json.dumps({"a": 12345, "b": 7, "c": "__lam_0"})),
               ZelkDatabase.load_encrypted(str(tmp_path / "built.zelk.enc"))]:
        assert (db.get_int("b"), db.get_string("c")) == (7, "__lam_0")


# A lambda stays callable where the language lets it be held.
@pytest.mark.parametrize("body, expected", [
    ("let g = (x) => x + 1\n    return g(1)", 2),
    ("let g = (x) => x + 1\n    return twice(g, 1)", 3),
    ("let g = (x) => x + 1\n    let o = { h = g }\n    return o.h(4)", 5),
    ("let g = (x) => x + 1\n    let h = g\n    return h(6)", 7),
    ("let g = (x) => x + 1\n    return [g][0](2)", 3),
    ("let g = (x) => x + 1\n    if: g == g { return 1 }\n    return 0", 1),
    ('let g = (x) => x + 1\n    if: g == "__lam_0" { return 1 }\n    return 0', 0),
    ("let g = (x) => x + 1\n    let f = (y) => y * 2\n    if: g == f { return 1 }\n    return 0", 0),
])
def test_a_lambda_is_called_where_it_is_held(body, expected):
    text = ("@QUICKFUNCS(\n  ~twice<int>(p<any>, n<int>) => global { return p(p(n)) }\n"
            f"  ~run<int>() => global {{ {body} }}\n)\n@DATA(r = run())\n")
    assert ZelkDatabase.load_str(text).get_int("r") == expected


# A lambda never becomes a text or an argument of a built-in: the load fails
# naming the place, in every mode (where the types tell it before the function runs, the
# analysis names it).
@pytest.mark.parametrize("mode", ["halt", "continue", "recover"])
@pytest.mark.parametrize("expression, needle", [
    ('$"handler {g}"', "cannot become part of a text"),
    ('"handler " + g', "Cannot concatenate string with Function"),
    ('o.h + "x"', "cannot become part of a text"),
    ('$"{o}"', "cannot become part of a text"),
    ('$"{[g, g]}"', "cannot become part of a text"),
    ('"abc".indexOf(g)', "argument 1 is a function (a lambda), but indexOf takes values, never a function"),
    ('"abc".replace("a", g)', "cannot be passed to String.replace (argument 2)"),
    ("Math.max(g, 1)", "cannot be passed to Math.max (argument 1)"),
    ("[1].contains(g)", "argument 1 is a function (a lambda), but contains takes values, never a function"),
    ('[g, g].join(",")', "cannot become part of a text: call it and use what it returns (Array.join)"),
    ("o.toString()", "(Object.toString)"),
    ("o.json()", "(Object.json)"),
    ('[[g]].toString()', "(Array.toString)"),
    # A method of a function would run it in the method's place.
    ("g.anything(8)", "A function (a lambda) has no method 'anything'"),
    ("g.toString()", "has no method 'toString'"),
])
def test_a_lambda_never_becomes_a_text_nor_a_built_in_argument(mode, expression, needle):
    text = (f"@CONFIG(error_handling -> {mode})\n@QUICKFUNCS(\n"
            f"  ~run<any>() => global {{ let g = (x) => x + 1\n    let o = {{ h = g }}\n    return {expression} }}\n"
            ")\n@DATA(r = run())\n")
    with pytest.raises(ZelkError) as info:
        ZelkDatabase.load_str(text)
    assert needle in str(info.value)
    assert "line 5" in str(info.value).lower(), str(info.value)


# DATA holds no function, as before; a text of a key's form it holds.
def test_data_refuses_a_lambda_and_keeps_a_text_of_its_form():
    with pytest.raises(ZelkError, match="a function \\(a lambda\\)"):
        ZelkDatabase.load_str("@QUICKFUNCS(\n  ~f<any>() => global { return (x) => x }\n)\n@DATA(v = f())\n")
    db = ZelkDatabase.load_str('@QUICKFUNCS(\n  ~f<any>() => global { let g = (x) => x\n    return "__lam_0" }\n)\n'
                               "@DATA(v = f())\n")
    assert db.get_string("v") == "__lam_0"


# Looking for a function in what becomes a text visits contents shared by many holders once: a
# list holding the one before twice, sixty times over, is written at once.
@pytest.mark.parametrize("expression", ['$"{a60}"', 'a60.join(",")', '"x" + { t = a60 }.get("t")', '$"{[a60, a59]}"'])
def test_looking_for_a_function_in_a_shared_tree_ends_at_once(expression):
    lists = " let a0 = [1.5]\n" + "".join(f" let a{i} = [a{i - 1}, a{i - 1}]\n" for i in range(1, 61))
    text = "@QUICKFUNCS(\n~f<string>() => global {\n" + lists + f" return {expression}\n}}\n)\n@DATA(v = f())\n"
    child = "import sys\nfrom tallowcrest.zelk import ZelkDatabase\nprint(ZelkDatabase.load_str(sys.stdin.read()).get_string('v'))"
    done = subprocess.run([sys.executable, "-c", child], input=text, capture_output=True, text=True, timeout=20)
    assert done.returncode == 0, done.stderr[-2000:]
