"""DATA values computed at load: names, QuickFunction calls, enums, imports, and the errors."""

import json

import pytest

from tallowcrest.zelk import ZelkDatabase, ZelkError

FUNCS = """
~add<int>(a<int>, b<int> = a + 1) => global { return a + b }
~half<double>(n<int>) => global { return n / 2 }
~div<double>(n<int>, d<int>) => global { return n / d }
~up<int>(l<int>) => global { return Level.High + l }
~greet<string>(name<string>) => global { return $"hi {name}!" }
~same<int>(n<int>) => global { return n }
~dec<int>(n<int>) => global { return n - 1 }
~pair<array>(n<int>) => global { return [n, n * 1.5] }
~when<timestamp>(t<timestamp>) => global { return t }
~scaled<int>() => global { return base * 2 }
~sign<int>(n<int>) => global { if: n > 0 { return 1 } return 2 }
~joined<string>(a<string>, b<string>) => global { return $"{a}-{b}" }
"""


def load(data, funcs=FUNCS):
    return ZelkDatabase.load_str(f"@ENUMS(Level {{ Low, High = 5 }})\n@QUICKFUNCS(\n{funcs}\n)\n@DATA(\n{data}\n)\n")


def as_dict(db):
    return json.loads(db.to_json())


# A value is computed from literal arguments, from other DATA values (in any order), from
# defaults that read earlier parameters, from enums, and through interpolation.
@pytest.mark.parametrize(
    "data, path, expected",
    [
        ("x = add(2, 3)", "x", 5),
        ("x = add(2)", "x", 5),  # b defaults to a + 1
        ("y = add(x, 1)\nx = add(2, 3)", "y", 6),  # written before what it reads
        ("a = 5\nb = a", "b", 5),
        ("c = b\nb = a\na = 7", "c", 7),  # an alias chain in reverse order
        ("s: port = 8080, url = port\n", "s.url", 8080),  # the entry's own table variable
        ("x = up(1)", "x", 6),  # enum arithmetic in the body
        ("x = greet(\"bob\")", "x", "hi bob!"),
        ("n = \"ann\"\nx = greet(n)", "x", "hi ann!"),
        ("x = half(3)", "x", 1.5),
        ("x = same(Level.High)", "x", 5),
        ("xs = [add(1, 1), same(3)]", "xs", [2, 3]),
        ("o = { v = add(1, 2), w = 4 }\nr = same(w)", "r", 4),
        ("x = scaled()\nbase = add(1, 1)", "x", 4),  # the body reads a value computed later
        ("x = sign(5)", "x", 1),  # a return inside a branch ends the call
        ("x = sign(-5)", "x", 2),
        ("x = joined(\"{1}\", \"B\")", "x", "{1}-B"),  # text from a value is not scanned again
    ],
)
def test_values_are_computed(data, path, expected):
    assert as_dict(load(data))[path] == expected


# The resolver indexes the DATA paths for names only once some value reads a name. Calls
# that read none come first here; the name read afterwards must still find what was written
# before it, after it, later in its own table, and by its last segment alone.
@pytest.mark.parametrize(
    "data, expected",
    [
        ("a = add(1, 1)\nb = add(2, 2)\nc = same(late)\nlate = add(b, 0)", {"a": 2, "b": 4, "c": 4, "late": 4}),
        ("x = add(1, 1)\nt: c = same(d), d = add(x, 0)", {"x": 2, "t.c": 2, "t.d": 2}),
        ("x = add(1, 1)\ny = same(inner)\ng: inner = add(5, 0)", {"x": 2, "g.inner": 5, "y": 5}),
        ("x = add(1, 1)\ny = same(x)\nz = add(y, y)", {"x": 2, "y": 2, "z": 4}),
    ],
)
def test_names_read_after_calls_that_read_none(data, expected):
    values = as_dict(load(data))
    assert {path: values[path] for path in expected} == expected


def test_a_name_reads_the_value_without_any_function():
    db = ZelkDatabase.load_str("@DATA(a = 5, b = a, c = [a, b])")
    assert db.get_int("b") == 5
    assert as_dict(db)["c"] == [5, 5]


def test_an_array_a_function_returns_is_widened_without_loss():
    # Int beside Double widens to Double; the stored value keeps every digit.
    assert as_dict(load("x = pair(3)"))["x"] == [3.0, 4.5]


def test_an_enum_value_in_data_is_stored_with_its_number():
    db = load("lvl = Level.High")
    assert json.loads(db.get_json("lvl")) == {"enum_name": "Level", "field_name": "High", "value": 5}


# Every failure names the DATA path it concerns, under "Value resolution failed".
@pytest.mark.parametrize(
    "data, messages",
    [
        ("x = div(1, 0)", ["Execution of 'div' at DATA.x failed: Division by zero"]),
        ("x = div(1, 0)\ny = same(x)", ["Skipped DATA.y: it depends on DATA.x, which failed"]),
        ("x = same(y)\ny = same(x)", ["Circular dependency: 2 calls unresolvable: DATA.x -> DATA.y -> DATA.x"]),
        ("a = b\nb = a", ["Circular dependency: 2 calls unresolvable: DATA.a -> DATA.b -> DATA.a"]),
        ("x = missing", ["Unresolved reference 'missing' at DATA.x"]),
        (
            "x = same(port)\ns: port = 1\nt: port = 2",
            ["Ambiguous reference 'port' at DATA.x: it matches [DATA.s.port, DATA.t.port]"],
        ),
        # A parameter holds the value it is given as its declared type, before the body runs.
        ("x = dec(\"a\")", ["Execution of 'dec' at DATA.x failed: Invalid operation",
                            "Parameter 'n' of function 'dec' is declared <int> but was given", "cannot hold exactly"]),
        ("x = when()", ["Parameter count mismatch", "expected 1, got 0"]),
        # A date-time that names no instant a timestamp holds fails the call; it never becomes
        # the current time. (One that is no calendar date does not load at all.)
        ("x = when(9999-12-31T23:00:00-05:00)",
         ["Execution of 'when' at DATA.x failed", "Invalid timestamp 9999-12-31T23:00:00-05:00: in UTC it falls in"]),
    ],
)
def test_failures_name_their_path(data, messages):
    with pytest.raises(ZelkError) as info:
        load(data)
    text = str(info.value)
    assert "Value resolution failed" in text
    for message in messages:
        assert message in text


def test_recursion_is_refused_before_anything_runs():
    with pytest.raises(ZelkError) as info:
        load("x = f(1)", "~f<int>(n<int>) => global { return f(n) }")
    assert "Semantic analysis failed" in str(info.value)
    assert "Circular function call detected: f → f" in str(info.value)


def test_the_same_source_gives_the_same_result():
    data = "\n".join(f"v{i} = add(v{i + 1}, {i})" for i in range(50)) + "\nv50 = 1\nobj = { b = add(1, 1), a = 2 }"
    outputs = {load(data).to_json() for _ in range(3)}
    assert len(outputs) == 1


LIB = """@CONFIG(version -> "1.0.0")
@ENUMS(Color { Red, Green = 5, Blue })
@QUICKFUNCS(
~f<int>(x<int>, y<int> = x * 2) => global { return x + y + Color.Blue }
~g<int>(n<int>) => global { return n + 1 }
)
@DATA(z = 1)
"""


def test_functions_and_enums_of_a_local_import(tmp_path):
    (tmp_path / "lib.zelk").write_text(LIB)
    main = tmp_path / "main.zelk"
    main.write_text(
        '@IMPORTS(ns from "lib.zelk")\n'
        "@DATA(a = ns.f(1), c = ns.Color.Green, d = [ns.Color.Red, ns.Color.Blue], e = a, g = ns.g())\n"
    )
    data = as_dict(ZelkDatabase.load(str(main)))
    assert data["a"] == 9  # 1 + the default 2 + Blue (6)
    assert data["e"] == 9
    assert data["c"] == {"enum_name": "ns.Color", "field_name": "Green", "value": 5}
    assert [item["value"] for item in data["d"]] == [0, 6]
    assert data["g"] == 1  # the imported file's typed parameter got its default, 0


def test_an_unknown_function_of_an_import_is_refused_by_the_analysis(tmp_path):
    (tmp_path / "lib.zelk").write_text(LIB)
    main = tmp_path / "main.zelk"
    main.write_text('@IMPORTS(ns from "lib.zelk")\n@DATA(a = ns.nope(1))\n')
    with pytest.raises(ZelkError, match=r"Function 'ns\.nope' not found in property 'a'"):
        ZelkDatabase.load(str(main))
