"""QuickFunction forms that must load and give their value: method calls on objects holding
lambdas, defaults of other types, long flat chains, names, tuple slots, escaped braces, and
defaults that call functions."""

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


# `elif:` clauses and runs of operators are flat as written: they count no nesting level.
def elif_chain(clauses):
    lines = ["~f<int>(n<int>) {", "  if: n == 0 { return 0 }"]
    lines += [f"  elif: n == {i} {{ return {i * 10} }}" for i in range(1, clauses + 1)]
    lines += ["  else { return -1 }", "}"]
    return "\n".join(lines)


@pytest.mark.parametrize("clauses", [49, 50, 61, 62, 150])
@pytest.mark.parametrize("picked", [1, "last", "none"])
def test_long_elif_chain_loads(clauses, picked):
    n = {1: 1, "last": clauses, "none": clauses + 1}[picked]
    db = load(elif_chain(clauses), data=f"x = f({n})")
    assert db.get_int("x") == (-1 if picked == "none" else n * 10)


@pytest.mark.parametrize("terms", [120, 180])
def test_long_sum_loads(terms):
    body = " + ".join(["n"] * terms)
    assert load(f"~f<int>(n<int>) {{ return {body} }}", data="x = f(2)").get_int("x") == 2 * terms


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
