"""ZelkDatabase conversions: to_json, to_toml, to_zelk, to_table, from_table, pickling, and the
JSON and TOML imports (from_json, from_toml and their try_ twins)."""

import copy
import json
import math
import pickle
import tomllib

import pytest

from tallowcrest.zelk import ZelkDatabase, ZelkError

SOURCE = """@ENUMS(
  Color { Red = 0, Blue = -1 }
)
@DATA(
  name = "svc",
  ratio = 0.1f,
  big = 7L,
  nothing = null,
  color = Color.Blue,
  pattern = r:("\\\\d+"),
  srv: host = "h", port = 80
  srv.tls: on = true
  servers:: {host = "a"}, {host = "b"}
)
"""


@pytest.fixture
def db():
    with ZelkDatabase.load_str(SOURCE) as database:
        yield database


# ---- the .zelk text writer ---------------------------------------------------------------------

def test_to_zelk_of_an_empty_database_is_config_and_an_empty_data_section():
    empty = ZelkDatabase.load_str("@DATA(\n)")
    assert empty.to_zelk() == '@CONFIG(\n    version -> "1.0.0"\n)\n\n@DATA(\n)'


def test_to_zelk_writes_scalars_sorted_then_tables_then_group_arrays_without_commas(db):
    assert db.to_zelk() == (
        '@CONFIG(\n    version -> "1.0.0"\n)\n\n'
        '@ENUMS(\n    Color {\n        Red = 0,\n        Blue = -1\n    }\n)\n\n'
        '@DATA(\n'
        '    big = 7L,\n'
        '    color = Color.Blue,\n'
        '    name = "svc",\n'
        '    nothing = null,\n'
        '    pattern = r:("\\\\d+"),\n'
        '    ratio = 0.1f\n'
        '\n'
        '    srv: host = "h", port = 80\n'
        '    srv.tls: on = true\n'
        '    servers:: {host = "a"}, {host = "b"}\n'
        ')')


# Two group arrays and two tables in a row: the grammar takes no comma before either kind.
def test_several_tables_and_group_arrays_read_back():
    source = "@DATA(\n  a = 1\n  t: x = 1\n  u: y = 2\n  g:: 1, 2\n  h:: 3\n)"
    first = ZelkDatabase.load_str(source)
    again = ZelkDatabase.load_str(first.to_zelk())
    assert again.to_table() == first.to_table()


# Every quoted text goes through the lexer's escaping, so it reads back byte for byte and
# can never close its literal early (and inject entries of its own).
@pytest.mark.parametrize("text", [
    'C:\\temp\\new',
    '", evil = "x',
    'line\nbreak\r\ttab',
    'nul\0byte',
    'quote " and backslash \\ at the end \\',
    'unicode é 😀 \u2028',
    '${not} {interpolated}',
    '',
])
def test_strings_round_trip_through_every_text_route(text):
    source = json.dumps({"s": text, "t": {"u": text}, "g": [text]})
    imported = ZelkDatabase.from_json(source)
    assert imported.get_string("s") == text
    assert imported.get_string("t.u") == text
    assert imported.get_string("g[0]") == text
    assert imported.entry_count == 5  # s, t, t.u, g, g[0]: nothing injected
    reloaded = pickle.loads(pickle.dumps(imported))
    assert reloaded.to_table() == imported.to_table()
    assert ZelkDatabase.load_str(imported.to_zelk()).to_table() == imported.to_table()


def test_blob_and_regex_texts_survive_pickling(db):
    blob_db = ZelkDatabase.load_str('@DATA(\n  b = b:("aGVsbG8="),\n  r = r:("\\\\d+\\\\.\\"x\\"")\n)')
    for database in (db, blob_db):
        copy_ = pickle.loads(pickle.dumps(database))
        assert copy_.to_zelk() == database.to_zelk()
    assert pickle.loads(pickle.dumps(db)).get_json("pattern") == json.dumps("\\d+")
    assert pickle.loads(pickle.dumps(blob_db)).get_json("r") == json.dumps('\\d+\\."x"')


# An empty object has no table to stand for it; it is written as a value instead of vanishing.
def test_empty_objects_are_kept():
    imported = ZelkDatabase.from_json('{"a": {}, "t": {"x": {}, "y": 1}, "g": [{}]}')
    table = imported.to_table()
    assert table["a"] == {} and table["t"] == {"x": {}, "y": 1} and table["g"] == [{}]
    assert ZelkDatabase.load_str(imported.to_zelk()).to_table() == table


# An infinity is written as a number too large for a double, which reads back as that
# infinity; QelScript has no NaN, so a TOML nan is refused by its key.
@pytest.mark.parametrize("literal, value", [("inf", math.inf), ("-inf", -math.inf)])
def test_toml_infinities_go_through_the_text_route(literal, value):
    assert ZelkDatabase.from_toml(f"a = 1\nt.x = {literal}").get_double("t.x") == value


def test_toml_nan_is_refused_by_its_key():
    with pytest.raises(ZelkError) as info:
        ZelkDatabase.from_toml("a = 1\nt.x = nan")
    assert str(info.value) == "[zelk:from_toml] TOML value at 't.x' is nan, which QelScript has no value for"


# A literal beyond the double range is stored as an infinity: to_zelk and pickling keep it.
def test_stored_infinities_survive_to_zelk_and_pickling():
    stored = ZelkDatabase.load_str("@DATA(\n  a = 1\n  t: x = -1e400\n)")
    assert "t: x = -1e999" in stored.to_zelk()
    for again in (pickle.loads(pickle.dumps(stored)), copy.deepcopy(stored)):
        assert again.get_double("t.x") == -math.inf and again.get_type("t.x") == "double"


# A long table path over objects with no member of their own: the text written for it loads
# again (writing the whole chain as one value would pass the language's nesting limit).
def test_long_table_paths_survive_to_zelk_and_pickling():
    stored = ZelkDatabase.load_str("@DATA(\n  x." + ".".join(["a"] * 40) + ": z = 1\n  x.b:: 1\n)")
    for again in (ZelkDatabase.load_str(stored.to_zelk()), pickle.loads(pickle.dumps(stored)),
                  ZelkDatabase.from_json(stored.to_json()), ZelkDatabase.from_toml(stored.to_toml())):
        assert again.get_json("x") == stored.get_json("x") and again.entry_count == stored.entry_count


# The deepest value a store holds: a table path of the most names the parser takes (64) with a
# literal of the deepest nesting the analysis takes (12) inside it; every export handles it.
def test_the_deepest_store_converts_through_every_route():
    path = ".".join(f"s{i}" for i in range(64))
    stored = ZelkDatabase.load_str("@DATA(\n  " + path + ":: " + "[" * 12 + "1" + "]" * 12 + "\n)")
    for again in (ZelkDatabase.load_str(stored.to_zelk()), pickle.loads(pickle.dumps(stored)),
                  ZelkDatabase.from_json(stored.to_json()), ZelkDatabase.from_toml(stored.to_toml())):
        assert again.get_json("s0") == stored.get_json("s0") and again.entry_count == stored.entry_count


def test_typed_literals_survive_to_zelk():
    source = """@DATA(
  i = -2147483648, l = -9223372036854775808L, f = 3.4028235e38f, tiny = 1.0e-45f,
  d = 5.0e-324, neg = -0.0, big = 1.0e300, dt = 2024-02-29, ts = 2024-01-02T03:04:05Z,
  hex = #ff00aa, tup = t:(1, "a", null), arr = [[1, 2], [3]], obj = {k = [1.5, 2.5]}
)"""
    first = ZelkDatabase.load_str(source)
    again = ZelkDatabase.load_str(first.to_zelk())
    for path in ["i", "l", "f", "tiny", "d", "neg", "big", "dt", "ts", "hex", "tup", "arr", "obj"]:
        assert again.get_type(path) == first.get_type(path), path
        assert again.get_json(path) == first.get_json(path), path


# ---- to_json, to_table, to_toml ----------------------------------------------------------------

def test_to_json_holds_nested_and_flattened_members(db):
    table = json.loads(db.to_json())
    assert table["srv"] == {"host": "h", "port": 80, "tls": {"on": True}}
    assert table["srv.host"] == "h" and table["srv.port"] == 80
    assert table["srv.tls"] == {"on": True} and table["srv.tls.on"] is True
    assert table["servers"] == [{"host": "a"}, {"host": "b"}]
    assert table["servers[0]"] == {"host": "a"} and table["servers[1]"] == {"host": "b"}
    assert table["color"] == {"enum_name": "Color", "field_name": "Blue", "value": -1}
    assert table["nothing"] is None and table["ratio"] == 0.1
    assert db.to_table() == table


def test_to_json_layouts_and_argument(db):
    assert db.to_json() == db.to_json(True) == db.to_json(indented=True)
    assert db.to_json().startswith('{\n  "big": 7,\n')
    assert db.to_json(False) == json.dumps(json.loads(db.to_json()), separators=(",", ":"), ensure_ascii=False)
    with pytest.raises(TypeError):
        db.to_json(1)
    # A NumPy boolean (told by its type's full name, numpy.bool in NumPy 2) counts as a bool.
    numpy_false = type("bool", (), {"__module__": "numpy", "__bool__": lambda self: False})()
    assert db.to_json(numpy_false) == db.to_json(False)


def test_outputs_are_the_same_in_every_call():
    source = json.dumps({f"k{i}": {"b": i, "a": [i, {"z": 1, "y": 2}]} for i in range(50)})
    outputs = {(d.to_json(), d.to_toml(), d.to_zelk()) for d in (ZelkDatabase.from_json(source) for _ in range(3))}
    assert len(outputs) == 1


def test_to_toml_reads_back_with_tomllib(db):
    parsed = tomllib.loads(db.to_toml())
    assert parsed == {
        "big": 7, "color": -1, "name": "svc", "pattern": "\\d+", "ratio": 0.1,
        "srv": {"host": "h", "port": 80, "tls": {"on": True}},
        "servers": [{"host": "a"}, {"host": "b"}],
    }
    assert "nothing" not in db.to_toml()  # TOML has no null
    assert "ratio = 0.1\n" in db.to_toml()  # the Float's own digits, not its widened ones


def test_empty_database_exports():
    empty = ZelkDatabase.load_str("@DATA(\n)")
    assert empty.to_json() == "{}" and empty.to_json(False) == "{}"
    assert empty.to_toml() == "" and empty.to_table() == {}


def test_conversion_docstrings():
    assert ZelkDatabase.to_json.__text_signature__ == "($self, indented=True)"
    for method in ("to_toml", "to_zelk", "to_table", "__reduce__"):
        assert getattr(ZelkDatabase, method).__text_signature__ == "($self)"
    assert ZelkDatabase.from_table.__text_signature__ == "(table)"
    for method in ("to_json", "to_toml", "to_zelk", "__reduce__"):
        assert getattr(ZelkDatabase, method).__doc__  # a body after the text signature
    assert ZelkDatabase.to_table.__doc__.startswith("Convert the *entire* database into a native Python dict/list\n"
                                                    "structure")
    assert ZelkDatabase.to_table.__doc__.endswith("\n\nPairs with `ZelkDatabase.from_table(table)` for a full "
                                                  "round trip.")
    assert ZelkDatabase.from_table.__doc__.startswith(
        "Build a database directly from a dict/list structure \u2014 the reverse\nof to_table(). Routes through "
        "json.dumps() + from_json() rather\nthan a hand-rolled dict walker, for the same reason to_table()\n"
        "routes through json.loads(): one well-tested conversion path\ninstead of two that have to agree with "
        "each other.\n\n```python\n")
    assert '{"app_name": "MyGame", "port": 8080}' in ZelkDatabase.from_table.__doc__


def test_freed_database_refuses_every_conversion(db):
    db.close()
    for action in (db.to_json, db.to_toml, db.to_zelk, db.to_table, lambda: pickle.dumps(db)):
        with pytest.raises(ZelkError, match=r"^\[zelk\] ZelkDatabase has been freed and cannot be used\.$"):
            action()


# ---- from_table and pickling ---------------------------------------------------------------------

def test_from_table_and_to_table_round_trip():
    built = ZelkDatabase.from_table({"app_name": "MyGame", "port": 8080})
    assert built.get_string("app_name") == "MyGame" and built.get_int("port") == 8080
    assert built.entry_count == 2
    assert ZelkDatabase.from_table(table=built.to_table()).to_table() == built.to_table()


def test_from_table_failures():
    with pytest.raises(ZelkError) as info:
        ZelkDatabase.from_table({1, 2})
    assert str(info.value).startswith("[zelk:from_table] json.dumps failed: TypeError: Object of type set")
    with pytest.raises(ZelkError, match=r"^\[zelk:from_table\] Expected a JSON object at the top level, got: \[1\]$"):
        ZelkDatabase.from_table([1])


def test_pickle_and_copies_give_independent_equal_databases(db):
    assert db.__reduce__() == (ZelkDatabase.load_str, (db.to_zelk(),))
    for clone in (pickle.loads(pickle.dumps(db)), copy.copy(db), copy.deepcopy(db)):
        assert clone is not db and clone.entry_count == db.entry_count
        assert clone.to_json() == db.to_json()
        clone.close()
        assert db.is_valid


# ---- from_json ---------------------------------------------------------------------------------

# Each document loads with the given type at "x", or fails with the given message.
JSON_VALUES = [
    ('2147483647', "int"), ('2147483648', "long"), ('-2147483648', "int"), ('-2147483649', "long"),
    ('9223372036854775807', "long"), ('-9223372036854775808', "long"),
    ('5', "int"), ('5.0', "double"), ('1e3', "double"), ('1.5e-300', "double"),
    ('[1, 2.5]', "array"), ('[1, 3000000000]', "array"), ('[1, "a"]', "tuple"), ('[null, 1]', "array"), ('[[1], [2]]', "array"),
    ('[[1], {}]', "tuple"), ('[]', "array"), ('[7]', "array"), ('"\\ud83d\\ude00 \\u00e9 \\n"', "string"),
    ('true', "bool"), ('null', "null"), ('{"y": 1}', "object"),
    ('1.7976931348623157e308', "double"), ('5e-324', "double"), ('-0.0', "double"),
    ('"\\/\\b\\f\\u0000\\u001f"', "string"),
]


@pytest.mark.parametrize("value, kind", JSON_VALUES)
def test_from_json_value_kinds(value, kind):
    imported = ZelkDatabase.from_json('{"x": %s}' % value)
    assert imported.get_type("x") == kind
    assert json.loads(imported.get_json("x")) == json.loads(value)


RANGE_TAIL = ("f64 cannot represent it exactly "
              "(2^53 = 9007199254740992 is the largest exactly-representable integer in f64). Store this value as a "
              "JSON string and parse it in your application code.")
RANGE = "exceeds QelScript's Long range (i64::MAX = 9223372036854775807). " + RANGE_TAIL
RANGE_BELOW = "exceeds QelScript's Long range (i64::MIN = -9223372036854775808). " + RANGE_TAIL

JSON_FAILURES = [
    ('{"x": 9223372036854775808}', "JSON number 9223372036854775808 " + RANGE),
    ('{"x": 18446744073709551616}', "JSON number 18446744073709551616 " + RANGE),
    ('{"x": [1, 123456789012345678901234567890]}', "JSON number 123456789012345678901234567890 " + RANGE),
    ('{"x": -9223372036854775809}', "JSON number -9223372036854775809 " + RANGE_BELOW),
    # The number named is the one past the range, not the bound written before it.
    ('{"x": [9223372036854775807, 9223372036854775808]}', "JSON number 9223372036854775808 " + RANGE),
    ('{"a": -9223372036854775808, "b": -9223372036854775809}', "JSON number -9223372036854775809 " + RANGE_BELOW),
    ('{"x": [1, "a", 2, 3, 4, 5, 6]}',
     "JSON array 'x' mixes value types and has more than 6 items; QelScript cannot hold it"),
    ('{"x": [0.5, 9007199254740993]}', "JSON array 'x' mixes fractions with the integer 9007199254740993"),
    ('{"a b": 1}', "key 'a b' is not a valid QelScript name"),
    ('{"x": {"9": 1}}', "key 'x.9' is not a valid QelScript name"),
    ('{"x": [{"true": 1}]}', "key 'x[0].true': 'true' is a value, not a name"),
    # The path of a later sibling, after an earlier one was read whole.
    ('{"x": [{"a": [1, {"b": 2}]}, {"c": 3, "false": 1}]}', "key 'x[1].false': 'false' is a value, not a name"),
    ('{"a": {"b": [1], "c": {"d": [2, NaN]}}}', "JSON value at 'a.c.d[1]' is NaN"),
    ('{"null": 1}', "key 'null': 'null' is a reserved keyword and cannot be used as an identifier"),
    ('{"": 1}', "key '' is not a valid QelScript name"),
    ('{"a.": 1}', "key 'a.' is not a valid QelScript name"),
    ('{"a[x]": 1}', "key 'a[x]' is not a valid QelScript name"),
    ('{"a": [1, 2], "a[]": 1}', "key 'a[]' is not a valid QelScript name"),
    # A key under another key must agree with what that key holds there.
    ('{"a": {"b": 2}, "a.b": 1}', "key 'a.b' collides with a different value that another key gives"),
    ('{"o": {"a": 1, "a.b": 1}}', "key 'o.a.b' collides with a different value that another key gives"),
    # An array item comes with its array, never on its own.
    ('{"g": [1], "g[1]": 2}', "key 'g[1]' names an array item that no other key gives"),
    ('{"g[0]": 1}', "key 'g[0]' names an array item that no other key gives"),
    ('{"g": {"x": 1}, "g[0]": 1}', "key 'g[0]' names an array item that no other key gives"),
    ('[1, 2]', "Expected a JSON object at the top level, got: [1,2]"),
    ('"text"', 'Expected a JSON object at the top level, got: "text"'),
    ('{} {}', "JSON parse failed: "),
    ('{"a": 1,}', "JSON parse failed: "),
    ('{Infinity: 1}', "JSON parse failed: "),  # the word is read as a value only
    ('{"a": [1, NaN]}', "JSON value at 'a[1]' is NaN, which QelScript has no value for"),
    ('{"a": "\\ud800"}', "JSON parse failed: "),
    ('{"x": ' + "[" * 129 + "]" * 129 + "}", "JSON parse failed: recursion limit exceeded (more than 128 levels"),
]


@pytest.mark.parametrize("document, message", JSON_FAILURES)
def test_from_json_refuses_what_it_cannot_hold(document, message):
    with pytest.raises(ZelkError) as info:
        ZelkDatabase.from_json(document)
    assert str(info.value).startswith("[zelk:from_json] ") and message in str(info.value)
    result = ZelkDatabase.try_from_json(document)
    assert result.is_failure and result.error == "ZelkError: " + str(info.value)
    # The same document as Python values, where Python reads it.
    try:
        table = json.loads(document)
    except ValueError:
        return
    with pytest.raises(ZelkError) as info:
        ZelkDatabase.from_table(table)
    assert str(info.value).startswith("[zelk:from_table] ") and message in str(info.value)


def test_from_json_places_dotted_and_indexed_keys_at_their_paths():
    imported = ZelkDatabase.from_json('{"a.b": 1, "g": [{"h": 1}], "g[0].h": 1, "srv": {"x": 1}, "srv.y": 2}')
    assert imported.to_table()["a"] == {"b": 1}
    assert imported.get_int("a.b") == 1 and imported.get_int("srv.y") == 2 and imported.get_int("g[0].h") == 1


# A key under a scalar or an array is kept beside it, as a load of `p = 5` then `p.m: x = 1`
# keeps both.
def test_from_json_keeps_keys_under_scalars_and_arrays():
    imported = ZelkDatabase.from_json('{"p": 5, "p.m": {"x": 1}, "a": [1, 2], "a.x": 3}')
    assert (imported.get_int("p"), imported.get_int("p.m.x"), imported.get_int("a.x")) == (5, 1, 3)
    assert json.loads(imported.get_json("a")) == [1, 2] and imported.entry_count == 7


def test_from_toml_places_quoted_dotted_keys_at_their_paths():
    imported = ZelkDatabase.from_toml('"a.b" = 1\n"t.u" = 2\n[t]\nv = 3')
    assert imported.get_int("a.b") == 1 and imported.get_int("t.u") == 2 and imported.get_int("t.v") == 3
    assert imported.to_table()["t"] == {"v": 3, "u": 2}


def test_from_json_reads_back_to_json_output(db):
    # Only JSON's own kinds (no enums, floats, regexes) keep their kind through JSON text.
    plain = ZelkDatabase.load_str('@DATA(\n  a = 1, s = "x"\n  t: u = 2\n  t.v: w = [1, 2]\n  g:: {k = 1}\n)')
    again = ZelkDatabase.from_json(plain.to_json())
    assert again.to_table() == plain.to_table()
    assert again.entry_count == plain.entry_count


def test_from_json_accepts_trailing_white_space_and_reports_success():
    assert ZelkDatabase.from_json('{"a": 1}  \n\t\r\n').get_int("a") == 1
    result = ZelkDatabase.try_from_json(json='{"a": 1}')
    assert result.is_success and result.value.get_int("a") == 1


# ---- from_toml ---------------------------------------------------------------------------------

TOML_DOCUMENT = """
title = "t"
small = 2147483647
large = 2147483648
neg = -9223372036854775808
pi = 3.5
on = true
odt = 1979-05-27T07:32:00Z
odt_offset = 1979-05-27T00:32:00.999999-07:00
ldt = 1979-05-27T07:32:00
ld = 1979-05-27
lt = 07:32:00
mixed = [1, "a"]
nested = [[1, 2], ["a"]]
dotted.key.here = 1
"quoted" = "\\u00e9\\t\\"q\\""

[server]
host = "h"
ports = [80, 443]

[server.tls]
on = false

[[products]]
name = "a"

[[products]]
name = "b"
sku = 7
"""


def test_from_toml_loads_every_kind():
    imported = ZelkDatabase.from_toml(TOML_DOCUMENT)
    types = {p: imported.get_type(p) for p in ["small", "large", "neg", "pi", "on", "odt", "ld", "lt", "mixed",
                                               "nested"]}
    assert types == {"small": "int", "large": "long", "neg": "long", "pi": "double", "on": "bool", "odt": "string",
                     "ld": "string", "lt": "string", "mixed": "tuple", "nested": "array"}
    table = imported.to_table()
    assert table["odt"] == "1979-05-27T07:32:00Z"
    assert table["odt_offset"].startswith("1979-05-27T00:32:00.999999")
    assert table["ldt"] == "1979-05-27T07:32:00" and table["ld"] == "1979-05-27" and table["lt"] == "07:32:00"
    assert table["dotted"] == {"key": {"here": 1}} and imported.get_int("dotted.key.here") == 1
    assert table["quoted"] == 'é\t"q"'
    # the object's member holds it whole; its nested containers are members of their own too
    assert table["server"] == {"host": "h", "ports": [80, 443], "tls": {"on": False}}
    assert table["server.ports"] == [80, 443] and table["server.tls"] == {"on": False}
    assert imported.get_json("server.ports") == "[80,443]" and imported.get_bool("server.tls.on") is False
    assert table["products"] == [{"name": "a"}, {"name": "b", "sku": 7}]


# TOML's number forms: each loads with the given type and value at "x".
TOML_VALUES = [
    ("0xDEADBEEF", "long", 3735928559), ("0o755", "int", 493), ("0b11", "int", 3), ("1_000_000", "int", 1000000),
    ("6.626e-34", "double", 6.626e-34), ("1.7976931348623157e308", "double", 1.7976931348623157e308),
    ("5e-324", "double", 5e-324), ("-0.0", "double", -0.0), ("+7", "int", 7),
    ("'C:\\temp'", "string", "C:\\temp"), ('"""\\\n  a \\\n  b"""', "string", "a b"),
]


@pytest.mark.parametrize("value, kind, expected", TOML_VALUES)
def test_from_toml_value_kinds(value, kind, expected):
    imported = ZelkDatabase.from_toml(f"x = {value}")
    assert imported.get_type("x") == kind
    assert repr(json.loads(imported.get_json("x"))) == repr(expected)


def test_to_toml_and_from_toml_round_trip():
    imported = ZelkDatabase.from_toml(TOML_DOCUMENT)
    again = ZelkDatabase.from_toml(imported.to_toml())
    assert again.to_table() == imported.to_table()
    assert tomllib.loads(imported.to_toml())["server"] == tomllib.loads(TOML_DOCUMENT)["server"]


TOML_FAILURES = [
    ("a = = 1", "[zelk:from_toml] TOML parse failed: "),
    ("a = 1\na = 2", "[zelk:from_toml] TOML parse failed: "),
    ("a = 9223372036854775808", "[zelk:from_toml] TOML parse failed: "),
    ('"a b" = 1', "[zelk:from_toml] key 'a b' is not a valid QelScript name"),
    ("[t]\ntrue = 1", "[zelk:from_toml] key 't.true': 'true' is a value, not a name"),
    # The key names the place after siblings that were read before it.
    ("x = [{a = [1]}, {b = 1, true = 1}]", "[zelk:from_toml] key 'x[1].true': 'true' is a value, not a name"),
    ("t = {a = {b = 1}, c = [1.0, nan]}",
     "[zelk:from_toml] TOML value at 't.c[1]' is nan, which QelScript has no value for"),
    ("x = [1, 'a', 2, 3, 4, 5, 6]",
     "[zelk:from_toml] TOML array 'x' mixes value types and has more than 6 items; QelScript cannot hold it"),
    ("x = " + "[" * 200 + "]" * 200, "[zelk:from_toml] TOML value at 'x[0][0]"),
    ("a = " + "[" * 300 + "]" * 300, "[zelk:from_toml] TOML parse failed: "),
    # A quoted key is a path too, and must agree with what the other keys give there.
    ('"a.b" = 1\na = {b = 2}', "[zelk:from_toml] key 'a.b' collides with a different value that another key"),
    ('"g[0]" = 1', "[zelk:from_toml] key 'g[0]' names an array item that no other key gives"),
    # Beyond ASCII where white space or a key may stand (U+021C once reached undefined
    # behaviour inside the TOML library).
    ("a = 1\n\u021cb = 2", "[zelk:from_toml] TOML parse failed: "),
    ("a = 1 \u021c", "[zelk:from_toml] TOML parse failed: "),
    ("a = \"x\n\u00e9 = 1", "[zelk:from_toml] TOML parse failed: "),
]


def test_from_toml_keeps_text_beyond_ascii_in_strings_and_comments():
    db = ZelkDatabase.from_toml('# caf\u00e9\na = "\u021c\u00e9"\nb = \'\u2603\'\nc = """x\n\u00e9"""  # \u00e9\n')
    assert db.get_string("a") == "\u021c\u00e9" and db.get_string("b") == "\u2603"
    assert db.get_string("c") == "x\n\u00e9"


@pytest.mark.parametrize("document, message", TOML_FAILURES)
def test_from_toml_failures(document, message):
    with pytest.raises(ZelkError) as info:
        ZelkDatabase.from_toml(document)
    assert str(info.value).startswith(message)
    assert ZelkDatabase.try_from_toml(document).error == "ZelkError: " + str(info.value)


def test_imports_check_their_argument():
    for call in (ZelkDatabase.from_json, ZelkDatabase.from_toml, ZelkDatabase.try_from_json):
        with pytest.raises(TypeError):
            call(b"{}")
    assert math.isclose(ZelkDatabase.from_toml("x = 0.1").get_double("x"), 0.1)


# to_table and from_table hand the text to Python's own json module; its failures come back
# as ZelkError with the Python error's type and text.
def test_json_module_failures_are_reported(db, monkeypatch):
    def boom(*args):
        raise ValueError("boom")

    monkeypatch.setattr(json, "loads", boom)
    with pytest.raises(ZelkError, match=r"^\[zelk:to_table\] json\.loads failed: ValueError: boom$"):
        db.to_table()
    monkeypatch.setattr(json, "dumps", lambda table: 5)
    with pytest.raises(ZelkError, match=r"^\[zelk:from_table\] json\.dumps did not return a string: "):
        ZelkDatabase.from_table({})
