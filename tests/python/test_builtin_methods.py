"""The built-in methods and static objects as a load meets them: a DATA value calls a
QuickFunction whose body uses one built-in, and the load stores its result or fails with its
message."""

import contextlib
import io
import json
import os
import subprocess
import sys

import pytest

from tallowcrest.zelk import ZelkDatabase, ZelkError, ZelkMerger


def load(body, result_type, params="", args=""):
    """Loads a source whose value x is f(args), f returning `body`."""
    return ZelkDatabase.load_str(
        f"@QUICKFUNCS(\n~f<{result_type}>({params}) => global {{ return {body} }}\n)\n@DATA(\n  x = f({args})\n)\n"
    )


def stored(body, result_type, params="", args=""):
    return json.loads(load(body, result_type, params, args).to_json())["x"]


# {function body, its result type, parameters, DATA arguments, the value stored}, by family.
@pytest.mark.parametrize(
    "body, result_type, params, args, expected",
    [
        # String methods: full case mapping, bytes for padding widths, characters for charAt.
        ("s.toUpper()", "string", "s<string>", '"straße"', "STRASSE"),
        ("s.toLower()", "string", "s<string>", '"ΟΔΟΣ"', "\u03bf\u03b4\u03bf\u03c2"),
        ('s.padLeft(3, "0")', "string", "s<string>", '"7"', "007"),
        ("s.charAt(1)", "string", "s<string>", '"héllo"', "é"),
        ('s.split(",")', "array", "s<string>", '"a,,b"', ["a", "", "b"]),
        # Number methods: round keeps a finite receiver when the factor is not finite.
        ("d.round(2)", "double", "d<double>", "3.14159", 3.14),
        ("d.round(400)", "double", "d<double>", "3.14159", 3.14159),
        ("d.toInt()", "int", "d<double>", "3e9", 2147483647),
        ("n.toLong()", "long", "n<int>", "-5", -5),
        # Array methods: a negative slice end gives nothing, never items before the start.
        ("a.slice(0, -1)", "array", "a<array>", "[1, 2, 3]", []),
        ("a.sort()", "array", "a<array>", "[10, 9, 2, 100]", [10, 100, 2, 9]),
        ("a.distinct()", "array", "a<array>", "[3, 1, 3, 2, 1]", [3, 1, 2]),
        ("a.sum()", "double", "a<array>", "[1, 2.5]", 3.5),
        # Regex and Blob methods.
        ('r.replace("key=value", "$2 is $1")', "string", "r<regex>", 'r:("([a-z]+)=([a-z]+)")', "value is key"),
        ('r.split("a,,b,")', "array", "r<regex>", 'r:(",")', ["a", "", "b", ""]),
        ("b.mimeType()", "string", "b<blob>", 'b:("iVBORw0KGgo=")', "image/png"),
        ("b.toHex()", "string", "b<blob>", 'b:("iVBORw0KGgo=")', "89504e470d0a1a0a"),
        # The Math and Array objects.
        ("Math.round(-2.5)", "int", "", "", -3),
        ("Math.clamp(-3, 0, 10)", "double", "", "", 0.0),
        ("Math.remainder(-7, 3)", "double", "", "", -1.0),
        ("Array.range(1, 5)", "array", "", "", [1, 2, 3, 4, 5]),
        ("Array.slice(a, -2, 4)", "array", "a<array>", '["a", "b", "c", "d"]', ["c", "d"]),
        ("Array.flatten(a)", "array", "a<array>", "[1, [2, [3, []]]]", [1, 2, 3]),
        # Timestamp and Date methods: a Date shifted stays a Date.
        ('t.addDays(1.5).format("%Y-%m-%dT%H:%M:%S")', "string", "t<timestamp>", "2024-01-31T10:00:00Z",
         "2024-02-01T22:00:00"),
        ("d.addDays(1)", "date", "d<date>", "2024-02-28", "2024-02-29"),
        ("d.dayOfWeek()", "int", "d<date>", "2024-01-07", 0),
        ("t.toUnixMillis()", "long", "t<timestamp>", "1970-01-01T00:00:01Z", 1000),
        # The DateTime object: parse converts to UTC, format takes the listed specifiers.
        ('DateTime.format(DateTime.parse("2024-03-10T12:00:00+02:00"), "%Y-%m-%d %H:%M %Z")', "string", "", "",
         "2024-03-10 10:00 UTC"),
        ("DateTime.addMonths(DateTime.create(2024, 1, 31), 1)", "date", "", "", "2024-02-29"),
        ('DateTime.subtract(DateTime.createTime(2024, 1, 2, 12, 0, 0), DateTime.create(2024, 1, 1))', "double",
         "", "", 1.5),
        # The Qel object: one pass over the template, value texts as the log writes them.
        ('Qel.Format("{0} {1}", "{1}", "b")', "string", "", "", "{1} b"),
        ('Qel.Join(", ", 1, 2.0, [1, 2])', "string", "", "", "1, 2, [1, 2]"),
        # Guid and IpAddress.
        ('Guid.parse("{6F9619FF-8B86-D011-B42D-00CF4FC964FF}")', "string", "", "",
         "6f9619ff-8b86-d011-b42d-00cf4fc964ff"),
        ('Guid.format(Guid.empty(), "X")', "string", "", "",
         "{0x00000000,0x0000,0x0000,{0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00}}"),
        ('IpAddress.parse("2001:0DB8:0000:0000:0000:0000:0000:0001")', "string", "", "", "2001:db8::1"),
        ('IpAddress.parse("::ffff:192.168.0.1")', "string", "", "", "::ffff:192.168.0.1"),
        # Only the IPv4-mapped form keeps a dotted tail; the IPv4-compatible one is hexadecimal.
        ('IpAddress.parse("::1.2.3.4")', "string", "", "", "::102:304"),
        ("IpAddress.fromBytes([0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4])", "string", "", "", "::102:304"),
        ('IpAddress.parse("64:ff9b::1.2.3.4")', "string", "", "", "64:ff9b::102:304"),
        ('IpAddress.isPrivate("fd00::1")', "bool", "", "", True),
        ('IpAddress.inRange("10.0.0.10", "10.0.0.1", "10.0.0.10")', "bool", "", "", True),
    ],
)
def test_a_built_in_computes_the_stored_value(body, result_type, params, args, expected):
    assert stored(body, result_type, params, args) == expected


# A failing built-in fails the load with its own message, under the DATA path.
@pytest.mark.parametrize(
    "body, result_type, params, args, message",
    [
        ("s.padLeft(2147483647, \"0\")", "string", "s<string>", '"x"',
         "Error calling String.padLeft: Result too large (limit 10000000)"),
        ("Array.range(0, 2147483647)", "array", "", "", "Error calling Array.range: Result too large (limit 10000000)"),
        ("Math.sqrt(-1)", "double", "", "", "Error calling Math.sqrt: Invalid arguments for method sqrt"),
        ("d.round(-1)", "double", "d<double>", "1.5", "Error calling Double.round: Decimal places cannot be negative"),
        ("b.slice(5, 6)", "blob", "b<blob>", 'b:("AQIDBA==")',
         "Error calling Blob.slice: Start index 5 out of bounds (size: 4)"),
        ('t.format("%Y %q")', "string", "t<timestamp>", "2024-01-01T00:00:00Z",
         "Error calling Timestamp.format: Invalid format specifier '%q' in '%Y %q'"),
        ("t.addDays(1e8)", "timestamp", "t<timestamp>", "2024-01-01T00:00:00Z",
         "Error calling Timestamp.addDays: Date-time out of range: a date or timestamp lies in the years 0000 to 9999"),
        ('DateTime.parse("2024-03-10T12:00:00")', "timestamp", "", "",
         "Error calling DateTime.parse: Cannot parse '2024-03-10T12:00:00' as a valid date"),
        ('Qel.Assert(0, "boom")', "bool", "", "", "Error calling Qel.Assert: Assertion failed: boom"),
        ('Guid.format(Guid.empty(), "NN")', "string", "", "",
         "Error calling Guid.format: Invalid GUID format specifier: NN. Valid: N, D, B, P, X"),
        ('IpAddress.toBytes("192.168.001.1")', "array", "", "",
         "Error calling IpAddress.toBytes: Invalid IP address: 192.168.001.1"),
    ],
)
def test_a_failing_built_in_fails_the_load_with_its_message(body, result_type, params, args, message):
    with pytest.raises(ZelkError) as info:
        load(body, result_type, params, args)
    text = str(info.value)
    assert "Execution of 'f' at DATA.x failed" in text
    assert message in text


def test_print_writes_through_sys_stdout_in_order(capfd):
    # A redirected sys.stdout receives the printed lines, between what Python wrote around them;
    # nothing reaches file descriptor 1 behind its back.
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        print("before")
        ZelkDatabase.load_str(
            "@QUICKFUNCS(\n~f<bool>() => global {\n"
            '  Qel.Print(Qel.Format("n={0}", [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]))\n'
            "  return true\n}\n)\n@DATA(\n  x = f()\n)\n"
        )
        print("after")
    assert out.getvalue() == "before\nn=[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, ... (1 more)]\nafter\n"
    assert capfd.readouterr().out == ""


def test_guid_new_is_a_fresh_version_4_guid():
    db = ZelkDatabase.load_str(
        "@QUICKFUNCS(\n~g<string>() => global { return Guid.new() }\n)\n@DATA(\n  a = g()\n  b = g()\n)\n"
    )
    a, b = db.get_string("a"), db.get_string("b")
    assert a != b
    for guid in (a, b):
        assert len(guid) == 36 and guid[14] == "4" and guid[19] in "89ab"


# The method maps and static objects are built on their first lookup in a process. A fresh
# interpreter whose first built-in use is each of these gets what a warm one gets: the Tuple
# methods an array reaches before the Tuple map exists, the universal methods of a tag without
# a family of its own, a family method that shadows a universal one, and a static object.
FIRST_USE_CHILD = """
import json, sys
sys.path.insert(0, sys.argv[1])
from test_builtin_methods import stored
print(json.dumps(stored(*json.loads(sys.argv[2]))))
"""


@pytest.mark.parametrize(
    "case",
    [
        ("a.first()", "any", "a<array>", "[4, 5]"),
        ("b.toString()", "string", "b<bool>", "true"),
        ("s.isEmpty()", "bool", "s<string>", '""'),
        ("a.size()", "int", "a<array>", "[1, 2, 3]"),
        ("Math.round(-2.5)", "int", "", ""),
    ],
)
def test_a_built_in_first_used_in_a_fresh_process_is_the_one_a_warm_process_has(case):
    child = subprocess.run(
        [sys.executable, "-c", FIRST_USE_CHILD, os.path.dirname(__file__), json.dumps(case)],
        capture_output=True, text=True, timeout=60, check=True,
    )
    assert json.loads(child.stdout) == stored(*case)


# The built-ins that compare their arguments with values never call a function: a lambda given
# to one would equal no item, and the call would answer as for any other value ([1, 2, 3]
# back from filter, [] from Array.filter). It is refused, naming the method and what it does;
# an array's refusal says how to keep items by a condition. (method call, "Owner.method",
# the argument's place, a piece of the method's description.)
LAMBDA_WHERE_A_VALUE_IS_COMPARED = [
    ("[1, 2, 3].filter(p)", "Array.filter", 1, "NOT equal to the filter value"),
    ("Array.filter([1, 2, 3], p)", "Array.filter", 2, "include only matching values"),
    ("[1, 2, 3].contains(p)", "Array.contains", 1, "contains the specified element"),
    ("Array.contains([1, 2, 3], p)", "Array.contains", 2, "contains the specified value"),
    ("[1, 2, 3].indexOf(p)", "Array.indexOf", 1, "first occurrence"),
    ("Array.indexOf([1, 2, 3], p)", "Array.indexOf", 2, "first occurrence"),
    ("[1, 2, 3].lastIndexOf(p)", "Array.lastIndexOf", 1, "last occurrence"),
    ("Array.lastIndexOf([1, 2, 3], p)", "Array.lastIndexOf", 2, "last occurrence"),
    ("[1, 2, 3].count(p)", "Array.count", 1, "number of occurrences"),
    ("t:(1, 2).contains(p)", "Tuple.contains", 1, "contains the specified value"),
    ("{a: 1}.containsValue(p)", "Object.containsValue", 1, "contains the specified value"),
    ('"abc".contains(p)', "String.contains", 1, ""),
    ("1.equals(p)", "Int.equals", 1, "equals another value"),
]


def refusal_of(body):
    source = f"@QUICKFUNCS(\n~f<any>() {{ let p = (x) => x > 1\n return {body} }}\n)\n@DATA(\n  x = f()\n)\n"
    with contextlib.redirect_stderr(io.StringIO()), pytest.raises(ZelkError) as e:
        ZelkDatabase.load_str(source)
    return str(e.value)


@pytest.mark.parametrize("call, method, place, does", LAMBDA_WHERE_A_VALUE_IS_COMPARED)
def test_a_lambda_where_a_value_is_compared_is_refused(call, method, place, does):
    # Held in a variable, and written in place.
    for body in (call, call.replace("p)", "(x) => x > 1)")):
        text = refusal_of(body)
        assert f"Error calling {method}: argument {place} is a function (a lambda), but {method.split('.')[1]} " \
               "takes values, never a function" in text, text
        assert does in text
        assert ("to keep the items that meet a condition" in text) == method.startswith("Array")


# A function may still be kept as an item and called from there.
def test_a_lambda_kept_as_an_item_is_called():
    with ZelkDatabase.load_str("@QUICKFUNCS(\n~f<any>() { let fs = [].push((x) => x * 2).unshift((x) => x + 1)\n"
                               " return fs[1](fs[0](4)) }\n)\n@DATA(\n  x = f()\n)\n") as db:
        assert db.get_int("x") == 10


# The same rules through the other doors: a file, a merge, and a function of an imported file.
@pytest.mark.parametrize("door", ["load", "merge_strings", "import"])
@pytest.mark.parametrize("body, outcome", [
    ("[1, 2, 3].filter((x) => x > 1)", "Error calling Array.filter: argument 1 is a function (a lambda)"),
    ("[10, 20, 30][1.5]", "An index takes a whole number, got 1.5"),
    ("[1] + [2]", [1, 2]),
])
def test_the_rules_hold_through_every_door(tmp_path, door, body, outcome):
    code = f"@QUICKFUNCS(\n~f<any>() {{ return {body} }}\n)\n"
    files = {"main.zelk": code + "@DATA(\n  x = f()\n)\n"}
    if door == "import":
        files = {"lib/l.zelk": code, "main.zelk": '@IMPORTS(l from "lib/l.zelk")\n@DATA(\n  x = l.f()\n)\n'}
    for name, text in files.items():
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / name).write_text(text)
    main = str(tmp_path / "main.zelk")
    run = {"load": lambda: ZelkDatabase.load(main), "import": lambda: ZelkDatabase.load(main),
           "merge_strings": lambda: ZelkMerger().merge_strings([("a", "@DATA(y = 1)", 1.0), ("b", files["main.zelk"], 1.0)])}
    with contextlib.redirect_stderr(io.StringIO()):
        try:
            got = json.loads(run[door]().get_json("x"))
        except ZelkError as e:
            got = str(e)
    if isinstance(outcome, str):
        assert outcome in got, got
    else:
        assert got == outcome
