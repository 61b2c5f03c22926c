"""QuickFunction forms that must load and give their value: method calls on objects holding
lambdas, defaults of other types, long flat chains, names, tuple slots, escaped braces, and
defaults that call functions."""

import subprocess
import sys

import pytest

from tallowcrest.zelk import ZelkDatabase, ZelkError


def source(functions, data="x = f(1)", mode="halt"):
    return (
        f'@CONFIG(version -> "1.0.0", error_handling -> "{mode}")\n'
        f"@QUICKFUNCS(\n{functions}\n)\n"
        f"@DATA(\n  {data}\n)\n"
    )


def load(functions, data="x = f(1)", mode="halt"):
    return ZelkDatabase.load_str(source(functions, data, mode))


# A dotted call on a local variable holding an Object calls the lambda in the property of that
# name, however the variable was declared.
@pytest.mark.parametrize(
    "declaration",
    [
        "let o = {h: (a) => a + 1}",
        "let o<object> = {h: (a) => a + 1}",
        "let o<any> = {h: (a) => a + 1}",
        "let mut o = {h: (a) => a + 1}",
    ],
)
def test_method_call_on_object_property_lambda(declaration):
    db = load(f"~f<int>(n<int>) {{ {declaration}; return o.h(n) }}")
    assert db.get_int("x") == 2


def test_method_call_on_object_parameter_lambda():
    db = load(
        "~g<int>(o<object>, n<int>) { return o.h(n) }\n~f<int>(n<int>) { return g({h: (a) => a * 10}, n) }",
    )
    assert db.get_int("x") == 10


def test_missing_method_of_a_literal_receiver_is_still_refused():
    with pytest.raises(ZelkError, match="Type 'Int' has no instance method 'nosuch'"):
        load("~f<int>(n<int>) { return (n).nosuch() }")


# A string parameter takes a default of any type in the version check; the function checks
# report the mismatch themselves, so the user sees their finding and not the version check's.
@pytest.mark.parametrize("mode", ["halt", "continue"])
def test_string_parameter_default_of_another_type_is_judged_by_the_function_checks(mode):
    with pytest.raises(ZelkError) as info:
        load("~f<int>(p<string> = true) { return 1 }", data="x = 1", mode=mode)
    message = str(info.value)
    assert "Default value type (Bool) does not match parameter type (String) for 'p' in function 'f'" in message
    assert "cannot convert to declared type" not in message


@pytest.mark.parametrize("default", ['"a"', "$\"v{1}\""])
def test_string_parameter_with_a_string_default_loads(default):
    db = load(f"~f<string>(n<int>, p<string> = {default}) {{ return p }}")
    assert db.get_string("x") in ("a", "v1")


# A default runs as part of every call, so its calls belong to the function's calls.
@pytest.mark.parametrize(
    "functions, message",
    [
        ("~f<int>(n<int>, p<int> = f(1)) { return p }", "Circular function call detected: f → f"),
        (
            "~f<int>(n<int>, p<int> = g(1)) { return p }\n~g<int>(n<int>) { return f(n) }",
            "Circular function call detected: f → g → f",
        ),
        ("~f<int>(n<int>, p<int> = nope(1)) { return p }", "Function 'f' calls undefined function 'nope'"),
    ],
)
def test_calls_in_defaults_are_checked_like_calls_in_bodies(functions, message):
    with pytest.raises(ZelkError) as info:
        load(functions, mode="continue")
    assert "Semantic analysis failed" in str(info.value)
    assert message in str(info.value)


def test_default_calling_a_defined_function_loads():
    db = load("~g<int>(n<int>) { return n + 40 }\n~f<int>(n<int>, p<int> = g(2)) { return p + n }")
    assert db.get_int("x") == 43


# `long` is a type word only inside angle brackets; everywhere else it is a name.
@pytest.mark.parametrize(
    "functions",
    [
        "~f<int>(long<int>) { return long + 1 }",
        "~f<int>(n<int>) { let long = n; return long + 1 }",
        "~f<int>(n<int>) { let mut long = 0; long = n + 1; return long }",
        "~f<int>(n<int>) { let long = {v: n + 1}; return long.v }",
    ],
)
def test_long_is_a_name(functions):
    assert load(functions).get_int("x") == 2


# A tuple indexed by a constant has the type of that slot; an index known only at run time
# takes the first slot's.
def test_constant_tuple_index_takes_its_slots_type():
    db = load(
        '~g<int>(a<tuple<string, int>>) { return a[1] }\n~h<string>(a<tuple<string, int>>) { return a[0] }\n'
        '~f<int>(n<int>) { return g(t:("s", n + 1)) }',
        data='x = f(1)\n  y = h(t:("s", 1))',
    )
    assert db.get_int("x") == 2
    assert db.get_string("y") == "s"


@pytest.mark.parametrize(
    "functions, message",
    [
        ("~f<string>(a<tuple<string, int>>) { return a[1] }", "returns Int but declared return type is String"),
        ("~f<int>(a<tuple<string, int>>) { return a[0] }", "returns String but declared return type is Int"),
    ],
)
def test_constant_tuple_index_of_the_wrong_slot_is_refused(functions, message):
    with pytest.raises(ZelkError, match=message):
        load(functions, data="x = 1")


# An escaped brace is text: it takes no part in the numbering of the placeholders.
@pytest.mark.parametrize(
    "template, expected",
    [
        (r'$"\{0\} and {5}"', "{0} and 5"),
        (r'$"{1} \{0\}"', "1 {0}"),
        (r'$"\{{n}\}"', "{1}"),
        (r'$"a\\{n}"', "a\\1"),
        (r'$"{n}{}{n}"', "1{}1"),
    ],
)
def test_escaped_braces_in_templates_stay_text(template, expected):
    assert load(f"~f<string>(n<int>) {{ return {template} }}").get_string("x") == expected


# `elif:` clauses and runs of operators are flat as written: they count no nesting level, and
# every stage walks them in a loop, so their length has no limit of its own.
def elif_chain(clauses):
    lines = ["~f<int>(n<int>) {", "  if: n == 0 { return 0 }"]
    lines += [f"  elif: n == {i} {{ return {i * 10} }}" for i in range(1, clauses + 1)]
    lines += ["  else { return -1 }", "}"]
    return "\n".join(lines)


@pytest.mark.parametrize("clauses", [49, 50, 61, 62, 150, 500])
@pytest.mark.parametrize("picked", [1, "middle", "last", "none"])
def test_long_elif_chain_loads(clauses, picked):
    n = {1: 1, "middle": clauses // 2 + 1, "last": clauses, "none": clauses + 1}[picked]
    db = load(elif_chain(clauses), data=f"x = f({n})")
    assert db.get_int("x") == (-1 if picked == "none" else n * 10)


# Every clause of a long chain is still checked: its condition's type, and whether it returns.
@pytest.mark.parametrize(
    "change, message",
    [
        (("elif: n == 300 {", "elif: n + 300 {"), "If statement condition must be boolean, got Int"),
        (("  else { return -1 }\n", ""), "does not return on all code paths"),
        (("{ return 2500 }", "{ let q = 1 }"), "does not return on all code paths"),
    ],
    ids=["condition-type", "no-else", "clause-without-return"],
)
def test_long_elif_chain_is_checked_clause_by_clause(change, message):
    functions = elif_chain(500).replace(*change)
    with pytest.raises(ZelkError, match=message):
        load(functions, data="x = f(1)")


# Operator runs and index chains are written flat, however long: each row a body of `f(n)`
# with n = 2 and the value it returns.
@pytest.mark.parametrize(
    "body, expected",
    [
        (" + ".join(["n"] * 120), 240),
        (" + ".join(["n"] * 1000), 2000),
        (" + ".join(str(i) for i in range(1000)) + " - n", 499498),
        (" - ".join(["n"] * 1000), 2 - 999 * 2),
        ("1" + " * n" * 30 + " + n" * 1000, 2**30 + 2000),
        (" and ".join(["n > 1"] * 1000) + " and n < 0 or true", True),
        ('"abc"' + "[0]" * 1000 + ' + "bc"[1]', "ac"),
        ("[[n, 5], [7, 8]]" + "[0]" * 2 + " + n" * 999, 2000),
    ],
    ids=["sum-120", "sum-1000", "constants", "difference", "mixed-precedence", "logical", "index", "index-then-sum"],
)
def test_long_flat_chains_load(body, expected):
    kind = {bool: "bool", str: "string"}.get(type(expected), "int")
    db = load(f"~f<{kind}>(n<int>) {{ return {body} }}", data="x = f(2)")
    assert getattr(db, f"get_{kind}")("x") == expected


# Parentheses nest, however flat what they hold: past the parser's limit they are refused with
# its message, inside a function body and in a default alike.
@pytest.mark.parametrize(
    "functions",
    [
        "~f<int>(n<int>) { return " + "(" * 40 + "n" + ")" * 40 + " }",
        "~f<int>(n<int>) { return " + "(" * 40 + " + ".join(["n"] * 500) + ")" * 40 + " }",
        "~f<int>(n<int> = " + "(" * 40 + "1" + ")" * 40 + ") { return n }",
    ],
    ids=["body", "around-a-long-sum", "default"],
)
def test_deep_parentheses_are_still_refused(functions):
    with pytest.raises(ZelkError, match=r"Maximum nesting depth \(64\) exceeded\. Consider flattening this expression\."):
        load(functions)


# Chains far longer than any nesting limit load on a thread with a small stack: no stage walks a
# chain by recursion. In a child process, so that a stack overflow fails the test and not the run.
CHAINS_CHILD = r"""
import threading
from tallowcrest.zelk import ZelkDatabase

n = 20000
functions = [
    "~s<int>(n<int>) { return " + " + ".join(["n"] * n) + " }",
    "~i<string>(t<string>) { return t" + "[0]" * n + " }",
    "~e<int>(n<int>) {\n if: n == 0 { return 0 }\n"
    + "".join(f" elif: n == {k} {{ return {k} }}\n" for k in range(1, n + 1))
    + " else { return -1 }\n}",
]
source = "@QUICKFUNCS(\n" + "\n".join(functions) + "\n)\n@DATA(\n a = s(2)\n b = i(\"xyz\")\n c = e(19999)\n)\n"
result = {}

def run():
    db = ZelkDatabase.load_str(source)
    result["values"] = (db.get_int("a"), db.get_string("b"), db.get_int("c"), len(db.to_zelk()) > 0)

threading.stack_size(1 << 20)
worker = threading.Thread(target=run)
worker.start()
worker.join()
print(result.get("values"))
"""


def test_very_long_chains_load_on_a_small_stack():
    child = subprocess.run([sys.executable, "-c", CHAINS_CHILD], capture_output=True, text=True, timeout=120)
    assert child.returncode == 0, child.stderr[-2000:]
    assert child.stdout.strip() == "(40000, 'x', 19999, True)"


def test_expression_inside_nested_ifs_has_the_full_expression_depth():
    expression = "(" * 31 + "n" + ")" * 31
    body = "return " + expression
    for _ in range(5):
        body = f"if: n > 0 {{ {body} }}"
    db = load(f"~f<int>(n<int>) {{ {body}\n return 0 }}", data="x = f(3)")
    assert db.get_int("x") == 3


def test_else_holding_only_an_if_is_checked_as_a_chain():
    body = "return 1"
    for i in range(60):
        body = f"if: n == {i} {{ return {i} }} else {{ {body} }}"
    assert load(f"~f<int>(n<int>) {{ {body} }}", data="x = f(59)").get_int("x") == 59
