"""JSON text of single values (get_json): each kind's text, and valid JSON for every stored value."""

import json
import math

import pytest

from tallowcrest.zelk import ZelkDatabase, ZelkError

SOURCE = """@ENUMS(Color { Red = 1, Green = 2 })
@DATA(
  i = 3
  neg = -2147483648
  l = -9223372036854775808L
  d = 3.0
  nz = -0.0
  big = 1e16
  e15 = 1e15
  small = 1e-5
  tiny = 1e-6
  inf = 1e400
  ninf = -1e400
  f = 0.1f
  ftiny = 1e-6f
  fbig = 1e13f
  yes = true
  none = null
  text = "tab\tq\\"b\\\\s/\x01\x1b\u00e9"
  day = 2024-01-02
  ts = 2024-01-15T10:30:00Z
  hex = #FF8800
  blob = b:("aGk=")
  re = r:("^a+$")
  color = Color.Red
  empty_pair = t:()
  pair = t:(1, "x")
  empty_list = []
  empty_obj = {}
  doubles = [1.0, 1e400]
  nested = { a = [ { b = [1, 2] } ], c = { d = "x" } }
  deep = [[[[[[[[[[[1]]]]]]]]]]]
)
"""


@pytest.fixture(scope="module")
def db():
    return ZelkDatabase.load_str(SOURCE)


# Numbers use the shortest digits of their own width (a float is never widened first), plain
# notation for moderate exponents; an infinity is a number too large for a double (1e999),
# which reads back as that infinity. Texts of the typed literals are
# JSON strings of the stored text; an enum is an object of three members in a fixed order.
CASES = [
    ("i", "3"),
    ("neg", "-2147483648"),
    ("l", "-9223372036854775808"),
    ("d", "3.0"),
    ("nz", "-0.0"),
    ("big", "1e+16"),
    ("e15", "1000000000000000.0"),
    ("small", "0.00001"),
    ("tiny", "1e-6"),
    ("inf", "1e999"),
    ("ninf", "-1e999"),
    ("f", "0.1"),
    ("ftiny", "0.000001"),
    ("fbig", "1e+13"),
    ("yes", "true"),
    ("none", "null"),
    ("text", '"tab\\tq\\"b\\\\s/\\u0001\\u001b\u00e9"'),
    ("day", '"2024-01-02"'),
    ("ts", '"2024-01-15T10:30:00Z"'),
    ("hex", '"#FF8800"'),
    ("blob", '"aGk="'),
    ("re", '"^a+$"'),
    ("color", '{"enum_name":"Color","field_name":"Red","value":1}'),
    ("empty_pair", "[]"),
    ("pair", '[1,"x"]'),
    ("empty_list", "[]"),
    ("empty_obj", "{}"),
    ("doubles", "[1.0,1e999]"),
    ("nested", '{"a":[{"b":[1,2]}],"c":{"d":"x"}}'),
    ("nested.a[0].b", "[1,2]"),
    ("deep", "[" * 11 + "1" + "]" * 11),
]


@pytest.mark.parametrize("path, text", CASES)
def test_value_text(db, path, text):
    assert db.get_json(path) == text
    assert db.try_get_json(path).value == text


def test_every_stored_value_is_valid_json(db):
    for key in db.get_keys() + ["nested.a", "nested.a[0]", "nested.c.d", "doubles[1]"]:
        text = db.get_json(key)
        assert isinstance(json.loads(text), (int, float, str, bool, list, dict, type(None))), key
    assert json.loads(db.get_json("text")) == "tab\tq\"b\\s/\x01\x1b\u00e9"
    assert json.loads(db.get_json("f")) == 0.1
    assert json.loads(db.get_json("l")) == -(2**63)
    assert not math.isnan(json.loads(db.get_json("small")))


def test_get_json_failures(db):
    with pytest.raises(ZelkError) as info:
        db.get_json("absent")
    assert str(info.value) == "[zelk:get_json] path not found: 'absent'"
    assert db.try_get_json("absent").error == "ZelkError: [zelk:get_json] path not found: 'absent'"
    with pytest.raises(ZelkError) as info:
        db.get_json("")
    assert str(info.value) == "[zelk] Path is null or empty: ''"
