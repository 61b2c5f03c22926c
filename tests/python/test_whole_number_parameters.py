"""A built-in parameter that takes a whole number (an index, a count, a length, a date part, a
number of digits) refuses a number with a fraction, naming the method and the parameter,
instead of truncating it in silence; a whole-valued Float or Double is taken wherever the
method takes numbers other than Int."""

import json

import pytest

from tallowcrest.zelk import ZelkDatabase, ZelkError, ZelkMerger

SETUP = ('let ts = DateTime.parse("2024-01-15T10:00:00Z")\n let d = 2.5\n let fl = 2.5f\n let tp = t:(1, 2, 3)\n')

# (the call with {n} where the whole number goes, "Owner.method" as the failure names it, the
# parameter): every built-in that takes a whole number, each such parameter once.
WHOLE_NUMBER_PARAMETERS = [
    ("Array.range({n}, 4)", "Array.range", "start"),
    ("Array.range(1, {n})", "Array.range", "end"),
    ("Array.fill(0, {n})", "Array.fill", "count"),
    ("Array.repeat([1], {n})", "Array.repeat", "times"),
    ("Array.slice([1, 2, 3], {n}, 2)", "Array.slice", "start"),
    ("Array.slice([1, 2, 3], 0, {n})", "Array.slice", "end"),
    ("[1, 2, 3].get({n})", "Array.get", "index"),
    ("[1, 2, 3].set({n}, 9)", "Array.set", "index"),
    ("[1, 2, 3].slice({n}, 2)", "Array.slice", "start"),
    ("[1, 2, 3].slice(0, {n})", "Array.slice", "end"),
    ("[1, 2, 3].swap({n}, 0)", "Array.swap", "i"),
    ('b:("aGVsbG8=").slice({n}, 2)', "Blob.slice", "start"),
    ('b:("aGVsbG8=").slice(0, {n})', "Blob.slice", "end"),
    ("DateTime.addMonths(ts, {n})", "DateTime.addMonths", "months"),
    ("DateTime.addYears(ts, {n})", "DateTime.addYears", "years"),
    ("DateTime.create({n}, 1, 2)", "DateTime.create", "year"),
    ("DateTime.create(2024, {n}, 2)", "DateTime.create", "month"),
    ("DateTime.create(2024, 1, {n})", "DateTime.create", "day"),
    ("DateTime.createTime({n}, 1, 2, 3, 4, 5)", "DateTime.createTime", "year"),
    ("DateTime.createTime(2024, {n}, 2, 3, 4, 5)", "DateTime.createTime", "month"),
    ("DateTime.createTime(2024, 1, {n}, 3, 4, 5)", "DateTime.createTime", "day"),
    ("DateTime.createTime(2024, 1, 2, {n}, 4, 5)", "DateTime.createTime", "hour"),
    ("DateTime.createTime(2024, 1, 2, 3, {n}, 5)", "DateTime.createTime", "minute"),
    ("DateTime.createTime(2024, 1, 2, 3, 4, {n})", "DateTime.createTime", "second"),
    ("DateTime.daysInMonth({n}, 2)", "DateTime.daysInMonth", "year"),
    ("DateTime.daysInMonth(2024, {n})", "DateTime.daysInMonth", "month"),
    ("DateTime.fromUnixTime({n})", "DateTime.fromUnixTime", "seconds"),
    ("DateTime.isLeapYear({n})", "DateTime.isLeapYear", "year"),
    ("d.round({n})", "Double.round", "digits"),
    ("fl.round({n})", "Float.round", "digits"),
    ('Enum.contains("Color", {n})', "Enum.contains", "value"),
    ('Enum.getName("Color", {n})', "Enum.getName", "value"),
    ("Random.alphanumeric({n})", "Random.alphanumeric", "length"),
    ("Random.bytes({n})", "Random.bytes", "count"),
    ("Random.choices([1, 2], {n})", "Random.choices", "count"),
    ("Random.longRange({n}, 9)", "Random.longRange", "min"),
    ("Random.longRange(0, {n})", "Random.longRange", "max"),
    ('Random.randomString({n}, "ab")', "Random.randomString", "length"),
    ("Random.range({n}, 9)", "Random.range", "min"),
    ("Random.range(0, {n})", "Random.range", "max"),
    ("Random.sample([1, 2, 3], {n})", "Random.sample", "count"),
    ('"abcdef".charAt({n})', "String.charAt", "index"),
    ('"ab".padLeft({n}, "x")', "String.padLeft", "width"),
    ('"ab".padRight({n}, "x")', "String.padRight", "width"),
    ('"abcdef".substring({n}, 2)', "String.substring", "start"),
    ('"abcdef".substring(0, {n})', "String.substring", "length"),
    ("ts.addMilliseconds({n})", "Timestamp.addMilliseconds", "milliseconds"),
    ("tp.get({n})", "Tuple.get", "index"),
    ("tp.swap({n}, 0)", "Tuple.swap", "i"),
    ("tp.swap(0, {n})", "Tuple.swap", "j"),
]


def program(call):
    return (f"@ENUMS(Color {{ Red = 1, Blue = 2 }})\n@QUICKFUNCS(\n~f<any>() {{ {SETUP} return {call} }}\n)\n"
            "@DATA(\nv = f()\n)\n")


@pytest.mark.parametrize("fraction", ["1.5", "1.5f", "-0.25"])
@pytest.mark.parametrize("call,method,parameter", WHOLE_NUMBER_PARAMETERS)
def test_a_fraction_is_refused_naming_the_method_and_the_parameter(call, method, parameter, fraction):
    with pytest.raises(ZelkError) as failure:
        ZelkDatabase.load_str(program(call.format(n=fraction)))
    text = str(failure.value)
    assert f"Error calling {method}: " in text
    assert f"parameter '{parameter}' takes a whole number, got {fraction.rstrip('f')}" in text
    assert "write a whole number" in text


# The same call with a whole number loads (the issue was the fraction, not the call).
@pytest.mark.parametrize("call,method,parameter", WHOLE_NUMBER_PARAMETERS)
def test_the_same_call_with_a_whole_number_loads(call, method, parameter):
    with ZelkDatabase.load_str(program(call.format(n="1"))):
        pass


# Where a method takes numbers other than Int, a whole Float or Double is taken as its number,
# and a number beyond the width the method reads is refused rather than wrapped.
@pytest.mark.parametrize("call,expected", [
    ("Array.range(1.0, 3.0)", [1, 2, 3]),
    ('"abcdef".substring(1.0, 2.0f)', "bc"),
    ("tp.get(2.0)", 3),
    ('"abcdef".substring(4294967297L, 1)', "from -2147483648 to 2147483647, got 4294967297"),
    ("Array.range(0, 1e10)", "from -2147483648 to 2147483647, got 10000000000"),
    # Each end of the range, as a Double: the last number inside it is taken, the first one past
    # it is refused naming the parameter and the range.
    ("Array.range(-2147483648.0, -2147483647)", [-2147483648, -2147483647]),
    ("Array.range(2147483646, 2147483647.0)", [2147483646, 2147483647]),
    ("[1, 2, 3].get(2147483648.0)", "from -2147483648 to 2147483647, got 2147483648"),
    ("[1, 2, 3].get(-2147483649.0)", "from -2147483648 to 2147483647, got -2147483649"),
    ("DateTime.fromUnixTime(9223372036854775808.0)",
     "from -9223372036854775808 to 9223372036854775807, got 9.223372036854776e\\+18"),
])
def test_whole_numbers_of_any_kind_and_their_range(call, expected):
    text = program(call)
    if isinstance(expected, str) and expected.startswith("from"):
        with pytest.raises(ZelkError, match=f"parameter '[a-z]+' takes a whole number {expected}"):
            ZelkDatabase.load_str(text)
    else:
        with ZelkDatabase.load_str(text) as db:
            assert json.loads(db.get_json("v")) == expected


# The bytes of an address or a GUID are whole numbers too.
@pytest.mark.parametrize("call", ["IpAddress.fromBytes([192, 168, 0, 1.5])",
                                  "Guid.fromBytes([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16.5])"])
def test_a_byte_with_a_fraction_is_refused(call):
    with pytest.raises(ZelkError, match="Byte value must be a whole number 0-255, got (1|16)\\.5"):
        ZelkDatabase.load_str(program(call))


# Through the other doors, the fraction written in DATA and handed to the function.
@pytest.mark.parametrize("door", ["load", "merge_strings", "merge_with"])
def test_the_refusal_holds_through_every_door(door, tmp_path):
    text = "@QUICKFUNCS(~g<any>(n<any>) { return Array.range(n, 4) })\n@DATA(\nv = g(0.001)\n)\n"
    other = "@DATA(\nw = 1\n)\n"
    with pytest.raises(ZelkError, match="Error calling Array.range: .*parameter 'start' takes a whole number, got 0.001"):
        if door == "load":
            (tmp_path / "main.zelk").write_text(text)
            ZelkDatabase.load(str(tmp_path / "main.zelk"))
        elif door == "merge_strings":
            ZelkMerger().merge_strings([("a", text, 1.0), ("b", other, 0.5)])
        else:
            ZelkDatabase.load_str(other).merge_with(ZelkDatabase.load_str(text))


# The index operator takes a position as `get` does: a fraction, or a number past the 32-bit
# positions, is refused, never truncated to another item; a whole number of any kind is taken.
# An object's key is the index's text, so there a fraction is a key like any other.
@pytest.mark.parametrize("indexed", ["[10, 20, 30]", "xs", '"abcdef"', "tp", "[10, 20, 30].push(40)"])
@pytest.mark.parametrize("index, refusal", [
    ("1.5", "a whole number, got 1.5"),
    ("-0.5", "a whole number, got -0.5"),
    ("2.9f", "a whole number, got 2.9"),
    ("d", "a whole number, got 2.5"),
    ("4294967297L", "a whole number from -2147483648 to 2147483647, got 4294967297"),
    ("1.0", None),
    ("1L", None),
])
def test_an_index_takes_a_whole_number(indexed, index, refusal):
    text = program(f"({indexed})[{index}]").replace("let d = 2.5", "let xs = [10, 20, 30]\n let d = 2.5")
    if refusal is None:
        with ZelkDatabase.load_str(text) as db:
            assert json.loads(db.get_json("v")) in (20, "b", 2)
        return
    with pytest.raises(ZelkError) as failure:
        ZelkDatabase.load_str(text)
    assert f"An index takes {refusal}; write a whole number" in str(failure.value)


def test_an_objects_key_may_be_a_fraction():
    with ZelkDatabase.load_str(program('{"1.5": 7}[1.5]')) as db:
        assert db.get_int("v") == 7
