"""QuickFunctions at load time: checked sections load, every compile-time error fails the load."""

import json

import pytest

from tallowcrest.zelk import ZelkDatabase, ZelkError


def source(functions, data="x = 1", mode="halt"):
    return (
        f'@CONFIG(version -> "1.0.0", error_handling -> "{mode}")\n'
        "@ENUMS(Color { Red, Green })\n"
        f"@QUICKFUNCS(\n{functions}\n)\n"
        f"@DATA(\n  {data}\n)\n"
    )


GOOD = """
~add<int>(a<int>, b<int> = 1) => global { return a + b }
~label<string>(n<int>) => global {
  let mut s = "n="
  s += n.toString()
  if: n > add(n, 1) { return s } else { return "none" }
}
~pick<bool>(c<enum>) => user.profile {
  chk: c {
    -> 1 { return true }
    -> miss { return false }
  }
}
"""


def test_functions_with_literal_data_load():
    db = ZelkDatabase.load_str(source(GOOD, 'x = 1\n  name = "svc"'))
    assert db.get_int("x") == 1
    assert db.get_string("name") == "svc"


@pytest.mark.parametrize(
    "functions, message",
    [
        (
            "~a<int>(n<int>) => global { return b(n) }\n~b<int>(n<int>) => global { return a(n) }",
            "Circular function call detected: a → b → a",
        ),
        ("~f<int>(n<int>) => global { return f(n) }", "Circular function call detected: f → f"),
        ("~f<int>(n<int>) => global { return nope(n) }", "Function 'nope' is not defined in @QUICKFUNCS"),
        ('~f<int>(n<int>) => global { return "x" }', "Function 'f' returns String but declared return type is Int"),
        ("~f<int>(n<int>) => global { }", "Function 'f' has an empty body but declares return type Int"),
        ("~f(n<int>) => global { return n }", "Function 'f' must specify a return type"),
        ("~f<int>(n<int>) => global { return 1 }\n~f<int> => global { return 2 }", "Function 'f' is defined multiple times"),
        ("~f<int>(n<int>) => global { if: n > 1 { return 1 } }", "Function 'f' (return type Int) does not return on all code paths"),
        ("~f<int>(n<int>) => global { return Color.Purple }", "Enum 'Color' does not have value 'Purple'"),
        ('~f<int>(n<int>) => global { return n + "a" }', "Cannot concatenate string with Int in function 'f'"),
        ("~f<int>(n<int>) => global { n = 2\n return n }", "Cannot reassign const variable 'n' in function 'f'"),
        ("~f<int>(n<int>) => global { return (n).nosuch() }", "Type 'Int' has no instance method 'nosuch'"),
        ("~f<int>(n<int>) => global { return Random.nosuch(n) }", "Static object 'Random' has no method 'nosuch'"),
    ],
)
@pytest.mark.parametrize("mode", ["halt", "continue"])
def test_compile_time_errors_fail_the_load(functions, message, mode):
    with pytest.raises(ZelkError) as info:
        ZelkDatabase.load_str(source(functions, mode=mode))
    assert "Semantic analysis failed" in str(info.value)
    assert message in str(info.value)


def test_the_same_source_gives_the_same_message():
    functions = "\n".join(f"~f{i}<int>(n<int>) => global {{ return f{(i + 1) % 6}(n) }}" for i in range(6))
    messages = set()
    for _ in range(5):
        with pytest.raises(ZelkError) as info:
            ZelkDatabase.load_str(source(functions, mode="continue"))
        messages.add(str(info.value))
    assert len(messages) == 1
    assert "f0 → f1 → f2 → f3 → f4 → f5 → f0" in messages.pop()


def test_data_calling_a_function_stores_its_result():
    db = ZelkDatabase.load_str(source("~f<int>(n<int>) => global { return n * 2 }", "x = f(21)"))
    assert db.get_int("x") == 42


LIB = """@CONFIG(version -> "1.0.0")
@ENUMS(Level { Low, High })
@QUICKFUNCS(
~calc<double>(x<int>) => global { return x * 1.5 }
)
@DATA(y = 2)
"""


@pytest.mark.parametrize(
    "body, message",
    [
        ("return ns.calc(n)", None),
        ("let l = ns.Level.High\n return 1.0", None),
        ("return ns.calc(n, 2)", "Function 'ns.calc' expects 1 parameter(s) but got 2"),
        ("return ns.nosuch(n)", "Function 'nosuch' not found in namespace 'ns'"),
        ("let l = ns.Level.Mid\n return 1.0", "Enum 'ns.Level' does not have value 'Mid'"),
        ("let l = ns.Level\n return 1.0", "Enum reference 'ns.Level' without a value in function 'f' is not supported"),
    ],
)
def test_imported_functions_and_enums(tmp_path, body, message):
    (tmp_path / "lib.zelk").write_text(LIB)
    main = tmp_path / "main.zelk"
    main.write_text(
        '@CONFIG(version -> "1.0.0")\n@IMPORTS(ns from "lib.zelk")\n'
        f"@QUICKFUNCS(\n~f<double>(n<int>) => global {{ {body} }}\n)\n@DATA(x = 1)\n"
    )
    if message is None:
        assert ZelkDatabase.load(str(main)).get_int("x") == 1
    else:
        with pytest.raises(ZelkError) as info:
            ZelkDatabase.load(str(main))
        assert message in str(info.value)


# `+` joins two arrays, and analysis takes what runs: literals, typed and untyped parameters, and
# arrays of different element types. An array and a number is still refused before it runs.
@pytest.mark.parametrize("params, body, args, joined", [
    ("", "[1] + [2]", "", [1, 2]),
    ("a<array>, b<array>", "a + b", "[1], [2]", [1, 2]),
    ("a<array<int>>, b<array<int>>", "a + b", "[1], [2]", [1, 2]),
    ("a<array<int>>, b<array<long>>", "a + b", "[1], [2L]", [1, 2]),
    ("a<any>, b<array>", "(a + b).length()", "[1], [2, 3]", 3),
])
def test_plus_joins_two_arrays(params, body, args, joined):
    with ZelkDatabase.load_str(source(f"~f<any>({params}) => global {{ return {body} }}", f"x = f({args})")) as db:
        assert json.loads(db.get_json("x")) == joined


def test_an_array_plus_a_number_is_refused_before_it_runs():
    with pytest.raises(ZelkError, match="Left operand of '\\+' must be numeric, got TypedArray\\(Int\\)"):
        ZelkDatabase.load_str(source("~f<any>() => global { return [1] + 1 }", "x = f()"))
