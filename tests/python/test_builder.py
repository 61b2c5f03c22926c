"""ZelkBuilder: value texts, the written source byte for byte, what compiles back, the
checks that keep every value inside its entry, the two-tier rule and pickling."""

import copy
import json
import math
import pickle

import pytest

from tallowcrest.zelk import ZelkBuilder, ZelkDatabase, ZelkError


def data_text(*lines):
    return "@DATA(\n" + "".join(f"  {line}\n" for line in lines) + ")"


# One flat setter each: the stored value text, and what the compiled value reads back as
# (type name and JSON text).
FLAT = [
    (lambda b: b.set_string("x", 'a\\b"c\nd\te\rf'), r'"a\\b\"c\nd\te\rf"', "string", r'"a\\b\"c\nd\te\rf"'),
    (lambda b: b.set_string("x", "café ✓"), '"café ✓"', "string", '"café ✓"'),
    (lambda b: b.set_int("x", 2147483647), "2147483647", "int", "2147483647"),
    (lambda b: b.set_int("x", -2147483648), "-2147483648", "int", "-2147483648"),
    (lambda b: b.set_int("x", True), "1", "int", "1"),
    (lambda b: b.set_long("x", 5), "5L", "long", "5"),
    (lambda b: b.set_long("x", -2**63), "-9223372036854775808L", "long", "-9223372036854775808"),
    (lambda b: b.set_float("x", 1.0), "1f", "float", "1.0"),
    (lambda b: b.set_float("x", 0.1), "0.1f", "float", "0.1"),
    # A double always has a decimal point, so it reads back as a Double, not an Int.
    (lambda b: b.set_double("x", 1.0), "1.0", "double", "1.0"),
    (lambda b: b.set_double("x", 2.5), "2.5", "double", "2.5"),
    (lambda b: b.set_double("x", 1e20), "100000000000000000000.0", "double", "1e20"),
    (lambda b: b.set_double("x", 1e-7), "0.0000001", "double", "1e-7"),
    (lambda b: b.set_double("x", -0.0), "-0.0", "double", "-0.0"),
    (lambda b: b.set_double("x", 3), "3.0", "double", "3.0"),
    (lambda b: b.set_bool("x", False), "false", "bool", "false"),
    (lambda b: b.set_date("x", "2024-02-29"), "2024-02-29", "date", '"2024-02-29"'),
    (lambda b: b.set_timestamp("x", "2024-01-15T10:30:00Z"), "2024-01-15T10:30:00Z", "timestamp", None),
    (lambda b: b.set_hex_color("x", "#FF8800"), "#FF8800", "hex_color", '"#FF8800"'),
    (lambda b: b.set_blob("x", "aGk="), 'b:("aGk=")', "blob", '"aGk="'),
    (lambda b: b.set_regex("x", r'a\d+"'), r'r:("a\\d+\"")', "regex", r'"a\\d+\""'),
    (lambda b: b.set_array("x", [1, 2, 3]), "[1, 2, 3]", "array", "[1,2,3]"),
    # Mixed item types are the compiler's to refuse; the text is still written.
    (lambda b: b.set_array("x", [True, 2, 2.5, "x"]), '[true, 2, 2.5, "x"]', None, None),
    (lambda b: b.set_array("x", [2.0, 1e20]), "[2.0, 100000000000000000000.0]", "array", "[2.0,1e20]"),
    (lambda b: b.set_array("x", [2**63 - 1, -2**63]), "[9223372036854775807, -9223372036854775808]", "array",
     "[9223372036854775807,-9223372036854775808]"),
    (lambda b: b.set_array("x", []), "[]", "array", "[]"),
    (lambda b: b.set_tuple("x", [1, "a"]), 't:(1, "a")', "tuple", None),
    (lambda b: b.set_tuple("x", []), "t:()", None, None),
    (lambda b: b.set_object("x", {"host": "localhost", "port": 8080}), '{ host = "localhost", port = 8080 }',
     "object", '{"host":"localhost","port":8080}'),
    (lambda b: b.set_object("x", {}), "{  }", "object", "{}"),
]


@pytest.mark.parametrize("call, text, type_name, json_text", FLAT)
def test_flat_value_texts_and_what_they_compile_to(call, text, type_name, json_text):
    b = ZelkBuilder()
    assert call(b) is b
    assert b.serialize() == data_text(f"x = {text}")
    if type_name is None:
        return
    db = b.to_database()
    assert db.get_type("x") == type_name
    if json_text is not None:
        assert json.loads(db.get_json("x")) == json.loads(json_text)


def test_enum_reference_compiles_to_the_enum():
    b = ZelkBuilder().add_enum("Level", ["Low", ("High", 5)]).set_enum("level", "Level", "High")
    assert b.serialize() == "@ENUMS(\n  Level { Low, High = 5 }\n)\n\n" + data_text("level = Level.High")
    db = b.to_database()
    assert (db.get_enum_field("level"), db.get_int("level")) == ("High", 5)


FULL = (
    '@CONFIG(\n  version -> "1.0.0"\n)\n\n'
    "@ENUMS(\n  LogLevel { DEBUG, INFO }\n)\n\n"
    '@DATA(\n  port = 8080\n\n  server: host = "localhost", port = 8080\n  tags:: "a", "b"\n)'
)

# Whole sources: sections in fixed order, flat before tables before group arrays, one empty
# line between sections and between the tiers, no trailing white space.
SOURCES = [
    (lambda b: b, ""),
    (lambda b: b.set_config("version", "1.0.0"), '@CONFIG(\n  version -> "1.0.0"\n)'),
    (lambda b: b.set_config("note", 'say "hi"'), '@CONFIG(\n  note -> "say \\"hi\\""\n)'),
    (lambda b: b.add_enum("E", ["A"]).add_enum("F", [("B", -1)]), "@ENUMS(\n  E { A }\n  F { B = -1 }\n)"),
    (lambda b: b.set_config("version", "1.0.0").add_enum("LogLevel", ["DEBUG", "INFO"]).set_int("port", 8080)
     .with_group_array("tags", ["a", "b"]).with_table_properties("server", {"host": "localhost"}, port=8080), FULL),
    (lambda b: b.with_group_array("servers", [{"host": "a"}, {"host": "b", "port": 2}]),
     '@DATA(\n  servers::\n    { host = "a" },\n    { host = "b", port = 2 }\n)'),
    (lambda b: b.with_group_array("mixed", [1, {"a": 1}]), "@DATA(\n  mixed::\n    1,\n    { a = 1 }\n)"),
    (lambda b: b.with_group_array("tags", []), "@DATA(\n  tags:: \n)"),
    (lambda b: b.with_table_properties("t", a=1).with_table_properties("t", b=2),
     "@DATA(\n  t: a = 1\n  t: b = 2\n)"),
    (lambda b: b.with_table_properties(path="t", props={"a": 1}, b=2, props2=3), "@DATA(\n  t: a = 1, b = 2, props2 = 3\n)"),
    (lambda b: b._with_raw_table_properties("t", [("data", 'b:("aGk=")'), ("n", "5L")]),
     '@DATA(\n  t: data = b:("aGk="), n = 5L\n)'),
]


@pytest.mark.parametrize("calls, text", SOURCES)
def test_serialized_sources(calls, text):
    assert calls(ZelkBuilder()).serialize() == text


def test_a_full_builder_compiles_back():
    b = SOURCES[4][0](ZelkBuilder())
    db = b.to_database()
    assert db.get_int("port") == 8080
    assert (db.get_string("server.host"), db.get_int("server.port")) == ("localhost", 8080)
    assert db.get_json("tags") == '["a","b"]'
    servers = SOURCES[5][0](ZelkBuilder()).to_database()
    assert servers.get_json("servers") == '[{"host":"a"},{"host":"b","port":2}]'
    raw = SOURCES[-1][0](ZelkBuilder()).to_database()
    assert (raw.get_type("t.data"), raw.get_long("t.n")) == ("blob", 5)
    assert b.serialize() == FULL  # compiling changes nothing


ERRORS = [
    (lambda b: b.set_int("a", 2**31), OverflowError, None),
    (lambda b: b.set_long("a", 2**63), OverflowError, None),
    (lambda b: b.set_int("a", 1.5), TypeError, None),
    (lambda b: b.set_bool("a", 1), TypeError, None),
    (lambda b: b.set_string("a", 5), TypeError, None),
    (lambda b: b.set_array("a", (1,)), TypeError, None),
    (lambda b: b.set_object("a", {1: 2}), TypeError, None),
    (lambda b: b.set_array("a", [None]), ZelkError, "Cannot format Python value as .zelk scalar: None"),
    (lambda b: b.set_array("a", [[1]]), ZelkError, "Cannot format Python value as .zelk scalar: [1]"),
    (lambda b: b.set_tuple("a", list(range(7))), ZelkError, "[zelk] Tuples may have at most 6 elements"),
    (lambda b: b.set_hex_color("c", ""), ZelkError, "[zelk] Hex color must start with '#'"),
    (lambda b: b.set_hex_color("c", "fff"), ZelkError, "[zelk] Hex color must start with '#'"),
    (lambda b: b.set_config("", "x"), ZelkError, "[zelk] Config key cannot be empty"),
    (lambda b: b.add_enum("", []), ZelkError, "[zelk] Enum name cannot be empty"),
    (lambda b: b.add_enum("E", []), ZelkError, "[zelk] Enum must have at least one field"),
    (lambda b: b.add_enum("E", ["A", 1]), ZelkError, "[zelk] Enum fields must be strings or (name, int) tuples"),
    (lambda b: b.add_enum("E", [("A", 1, 2)]), ZelkError, "[zelk] Enum field tuple must be (name, value)"),
    (lambda b: b.add_enum("E", [("A", 2**31)]), OverflowError, None),
    (lambda b: b.add_enum("E", ("A",)), TypeError, None),
    (lambda b: b.with_table_properties("", {"a": 1}), ZelkError, "[zelk] Table path cannot be empty"),
    (lambda b: b.with_table_properties("t"), ZelkError, "[zelk] with_table_properties requires at least one property"),
    (lambda b: b.with_table_properties("t", {}), ZelkError,
     "[zelk] with_table_properties requires at least one property"),
    (lambda b: b.with_table_properties("t", {"a": [1]}), ZelkError, "Cannot format Python value as .zelk scalar: [1]"),
    (lambda b: b.with_table_properties("t", [("a", 1)]), TypeError, None),
    (lambda b: b.with_group_array("", [None]), ZelkError, "[zelk] Group array path cannot be empty"),
    (lambda b: b._with_raw_table_properties("", [("a", "1")]), ZelkError, "[zelk] Table path cannot be empty"),
    (lambda b: b._with_raw_table_properties("t", []), ZelkError, "[zelk] raw_props cannot be empty"),
    (lambda b: b._with_raw_table_properties("t", "ab"), TypeError, None),
    # Names are identifiers (table and group-array paths dotted identifiers): nothing
    # unquoted can leave its place, and a flat property, which the grammar gives one name,
    # never gets a dotted path it could not be read back with.
    (lambda b: b.set_int("", 1), ZelkError, "[zelk] Invalid identifier ''"),
    (lambda b: b.set_string("a b", "x"), ZelkError, "[zelk] Invalid identifier 'a b'"),
    (lambda b: b.set_int("a = 1\n@IMPORTS(", 1), ZelkError, "[zelk] Invalid identifier 'a = 1\n@IMPORTS('"),
    (lambda b: b.set_int("a..b", 1), ZelkError, "[zelk] Invalid identifier 'a..b'"),
    (lambda b: b.set_int("server.port", 1), ZelkError, "[zelk] Invalid identifier 'server.port'"),
    (lambda b: b.set_enum("a.b", "Level", "High"), ZelkError, "[zelk] Invalid identifier 'a.b'"),
    (lambda b: b.set_config("v -> \"x\"\n)", "1"), ZelkError, "[zelk] Invalid identifier 'v -> \"x\"\n)'"),
    (lambda b: b.add_enum("E }", ["A"]), ZelkError, "[zelk] Invalid identifier 'E }'"),
    (lambda b: b.add_enum("E", ["A }"]), ZelkError, "[zelk] Invalid identifier 'A }'"),
    (lambda b: b.add_enum("E", [("A=", 1)]), ZelkError, "[zelk] Invalid identifier 'A='"),
    (lambda b: b.set_enum("e", "Level", "High\n)"), ZelkError, "[zelk] Invalid identifier 'High\n)'"),
    (lambda b: b.set_enum("e", "", "High"), ZelkError, "[zelk] Invalid identifier ''"),
    (lambda b: b.set_object("o", {"a = 1, b": 2}), ZelkError, "[zelk] Invalid identifier 'a = 1, b'"),
    (lambda b: b.with_table_properties("t", **{"a b": 1}), ZelkError, "[zelk] Invalid identifier 'a b'"),
    (lambda b: b.with_group_array("g:: 1\n", []), ZelkError, "[zelk] Invalid identifier 'g:: 1\n'"),
    (lambda b: b._with_raw_table_properties("t", [("a,", "1")]), ZelkError, "[zelk] Invalid identifier 'a,'"),
    # A name the source refuses is refused at the call that gives it, with the reason: a
    # word reserved in DATA for a flat property (in any case; a table member takes it), a reserved
    # keyword or a '-' in an enum or field name.
    (lambda b: b.set_int("null", 1), ZelkError,
     "[zelk] Invalid identifier 'null' ('null' is a reserved keyword and cannot be used as an identifier)"),
    (lambda b: b.set_string("if", "x"), ZelkError,
     "[zelk] Invalid identifier 'if' ('if' is a reserved keyword and cannot be used as an identifier)"),
    (lambda b: b.set_bool("True", True), ZelkError,
     "[zelk] Invalid identifier 'True' ('True' is a reserved keyword and cannot be used as an identifier)"),
    (lambda b: b.set_enum("FALSE", "E", "A"), ZelkError,
     "[zelk] Invalid identifier 'FALSE' ('FALSE' is a reserved keyword and cannot be used as an identifier)"),
    (lambda b: b.add_enum("if", ["A"]), ZelkError,
     "[zelk] Invalid identifier 'if' ('if' is a reserved keyword and cannot be used as an identifier)"),
    (lambda b: b.add_enum("E", ["null"]), ZelkError,
     "[zelk] Invalid identifier 'null' ('null' is a reserved keyword and cannot be used as an identifier)"),
    (lambda b: b.add_enum("My-Enum", ["A"]), ZelkError,
     "[zelk] Invalid identifier 'My-Enum' (an enum or field name is a letter or '_', then letters, digits and '_')"),
    (lambda b: b.add_enum("E", [("My-A", 1)]), ZelkError,
     "[zelk] Invalid identifier 'My-A' (an enum or field name is a letter or '_', then letters, digits and '_')"),
    # Unquoted literals keep to their forms.
    (lambda b: b.set_date("d", "2024-01-15\n)\n@IMPORTS("), ZelkError,
     "[zelk] Invalid date '2024-01-15\n)\n@IMPORTS(': expected a date as YYYY-MM-DD"),
    (lambda b: b.set_date("d", "2023-02-29"), ZelkError,
     "[zelk] Invalid date '2023-02-29': day 29 is not in February 2023"),
    (lambda b: b.set_timestamp("t", "now"), ZelkError, "[zelk] Invalid timestamp 'now': expected a date as YYYY-MM-DD"),
    (lambda b: b.set_timestamp("t", "2024-01-15t10:30:00z"), ZelkError,
     "[zelk] Invalid timestamp '2024-01-15t10:30:00z': expected 'T' between the date and the time, "
     "and 'Z' in upper case"),
    (lambda b: b.set_hex_color("c", "#fff\n)"), ZelkError,
     "[zelk] Invalid hex color '#fff\n)': expected '#' and at most 8 hex digits"),
    (lambda b: b.set_blob("b", 'aGk=")\n@IMPORTS('), ZelkError, None),
    (lambda b: b.set_blob("b", "aGk"), ZelkError, None),
    (lambda b: b._with_raw_table_properties("t", [("a", '1 ) @IMPORTS( x = "y"')]), ZelkError,
     "[zelk] Raw property value for 'a' is not a single value: 1 ) @IMPORTS( x = \"y\""),
    (lambda b: b._with_raw_table_properties("t", [("a", "1, b = 2")]), ZelkError, None),
    # Numbers that have no .zelk text.
    (lambda b: b.set_double("x", math.nan), ZelkError, "[zelk] Non-finite float cannot be written to .zelk"),
    (lambda b: b.set_double("x", -math.inf), ZelkError, "[zelk] Non-finite float cannot be written to .zelk"),
    (lambda b: b.set_float("x", math.inf), ZelkError, "[zelk] Non-finite float cannot be written to .zelk"),
    (lambda b: b.set_float("x", 1e39), ZelkError, "[zelk] Non-finite float cannot be written to .zelk"),
    (lambda b: b.set_array("x", [math.nan]), ZelkError, "[zelk] Non-finite float cannot be written to .zelk"),
    (lambda b: b.with_table_properties("t", a=math.inf), ZelkError,
     "[zelk] Non-finite float cannot be written to .zelk"),
    # An int no Long holds is refused where it is given, by its place and digits, as the
    # other doors refuse it: written in the float form it would keep only the nearest double.
    (lambda b: b.set_array("v", [1, 10**20 + 1]), ZelkError, "[zelk] Integer 100000000000000000001 at 'v[1]' "
     "exceeds QelScript's Long range (i64::MAX = 9223372036854775807); pass it as a str, or as a float for the "
     "nearest double"),
    (lambda b: b.set_tuple("t", [2**64 + 1]), ZelkError, "[zelk] Integer 18446744073709551617 at 't[0]' "
     "exceeds QelScript's Long range (i64::MAX = 9223372036854775807); pass it as a str, or as a float for the "
     "nearest double"),
    (lambda b: b.set_object("o", {"k": -(2**63) - 3}), ZelkError, "[zelk] Integer -9223372036854775811 at 'o.k' "
     "exceeds QelScript's Long range (i64::MIN = -9223372036854775808); pass it as a str, or as a float for the "
     "nearest double"),
    (lambda b: b.with_table_properties("t.u", {"a": 1}, b=2**63), ZelkError, "[zelk] Integer 9223372036854775808 "
     "at 't.u.b' exceeds QelScript's Long range (i64::MAX = 9223372036854775807); pass it as a str, or as a float "
     "for the nearest double"),
    (lambda b: b.with_group_array("g", [1, {"k": 2**70}]), ZelkError, "[zelk] Integer 1180591620717411303424 "
     "at 'g[1].k' exceeds QelScript's Long range (i64::MAX = 9223372036854775807); pass it as a str, or as a float "
     "for the nearest double"),
    (lambda b: b.with_group_array("g", [-(2**64)]), ZelkError, "[zelk] Integer -18446744073709551616 at 'g[0]' "
     "exceeds QelScript's Long range (i64::MIN = -9223372036854775808); pass it as a str, or as a float for the "
     "nearest double"),
]


@pytest.mark.parametrize("call, error, message", ERRORS)
def test_refused_calls_change_nothing(call, error, message):
    b = ZelkBuilder().set_int("keep", 1)
    before = b.__getstate__()
    with pytest.raises(error) as info:
        call(b)
    if message is not None:
        assert str(info.value) == message
    assert b.__getstate__() == before


def test_largest_float_below_overflow_is_kept():
    assert ZelkBuilder().set_float("x", 3.4028235e38).serialize() == data_text("x = 340282350000000000000000000000000000000f")


def test_a_string_cannot_escape_its_literal():
    evil = '")\n@IMPORTS(\n  evil = "x.zelk"\n)\n@DATA(\n  y = "'
    pattern = '"\n\\)@IMPORTS\\('
    db = ZelkBuilder().set_string("s", evil).set_regex("r", pattern).to_database()
    assert db.get_string("s") == evil and json.loads(db.get_json("r")) == pattern
    assert sorted(db.get_keys("")) == ["r", "s"]


def test_two_tier_rule():
    b = ZelkBuilder().set_string("a", "x").with_group_array("g", [])
    with pytest.raises(ZelkError) as info:
        b.set_string("late", "y")
    assert str(info.value) == ("[zelk] Cannot add flat property 'late' after table properties or group arrays. "
                               "Flat properties must come first (two-tier rule).")
    # The rule comes after argument conversion and before the setter's own checks.
    with pytest.raises(TypeError):
        b.set_int("late", "1")
    with pytest.raises(ZelkError, match="two-tier rule"):
        b.set_hex_color("c", "red")
    b.set_config("k", "v").add_enum("E", ["A"]).with_table_properties("t", a=1)
    assert b.reset_grouped() is None
    b.set_string("late", "y")
    assert "a = \"x\"" in b.serialize() and "late" in b.serialize() and "g::" not in b.serialize()
    assert b.reset() is None and b.serialize() == ""


def test_a_failed_tier_two_call_keeps_tier_one():
    b = ZelkBuilder()
    for call in (lambda: b.with_table_properties("", a=1), lambda: b.with_table_properties("t"),
                 lambda: b.with_table_properties("t", a=None), lambda: b.with_group_array("g", [object()])):
        with pytest.raises(ZelkError):
            call()
    b.set_int("x", 1)
    assert b.serialize() == data_text("x = 1")


def test_repr_counts_data_entries():
    assert repr(ZelkBuilder()) == "ZelkBuilder(flat=0, tables=0, arrays=0)"
    b = ZelkBuilder().set_config("k", "v").set_int("a", 1).set_int("a", 2).with_table_properties("t", a=1)
    assert repr(b.with_group_array("g", [])) == "ZelkBuilder(flat=2, tables=1, arrays=1)"


def test_to_database_failures():
    with pytest.raises(ZelkError) as info:
        ZelkBuilder().to_database()
    assert str(info.value) == "[zelk:to_database] Source string is empty"
    r = ZelkBuilder().try_to_database()
    assert r.is_failure and r.error == "ZelkError: [zelk:to_database] Source string is empty"
    ok = ZelkBuilder().set_int("a", 1).try_to_database()
    assert ok.is_success and ok.value.get_int("a") == 1
    # An enum reference is judged by the compiler.
    bad = ZelkBuilder().set_enum("e", "Missing", "X").try_to_database()
    assert bad.is_failure and bad.error.startswith("ZelkError: [zelk:to_database] ")


def test_pickling_keeps_texts_and_tier():
    b = (ZelkBuilder().set_config("version", "1.0.0").add_enum("E", ["A", ("B", 5)]).set_double("d", 1.0)
         .with_table_properties("t", a="x").with_group_array("g", [{"k": 1}]))
    state = b.__getstate__()
    assert state == ([("version", '"1.0.0"')], [("E", [("A", None), ("B", 5)])], [("d", "1.0")],
                     [("t", [("a", '"x"')])], [("g", ["{ k = 1 }"])], True)
    assert b.__reduce__() == (ZelkBuilder, (), state)
    for clone in (pickle.loads(pickle.dumps(b)), copy.deepcopy(b)):
        assert clone is not b and clone.serialize() == b.serialize()
        with pytest.raises(ZelkError, match="two-tier"):
            clone.set_int("x", 1)


def test_setstate_checks_shape_only():
    b = ZelkBuilder().set_int("keep", 1)
    before = b.serialize()
    bad_states = [
        (([], [], [], [], []), ValueError),
        ("state", TypeError),
        (([], [], [("a", 1)], [], [], False), TypeError),
        (([], [], [["a", "b"]], [], [], False), TypeError),
        (([], [], [("a", "b", "c")], [], [], False), ValueError),
        (([], [("E", [("A", 2**31)])], [], [], [], False), OverflowError),
        (([], [], [], [], [], 1), TypeError),
    ]
    for state, error in bad_states:
        with pytest.raises(error):
            b.__setstate__(state)
        assert b.serialize() == before
    # Recorded texts are written as they are, tier flag included.
    b.__setstate__(((), (), [("a b", "@@")], (), (), True))
    assert b.serialize() == data_text("a b = @@")
    with pytest.raises(ZelkError, match="two-tier"):
        b.set_int("x", 1)


def test_a_conversion_that_calls_back_into_the_builder_is_refused():
    b = ZelkBuilder()

    class Sneaky:
        def __index__(self):
            b.set_int("inner", 1)
            return 5

    class Peeking:
        def __repr__(self):
            return repr(b)  # a read while the failing call holds the builder

    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        b.set_int("outer", Sneaky())
    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        b.set_array("outer", [Peeking()])
    assert b.serialize() == ""


class Mutating:
    """A value whose conversion changes the dict being read."""

    def __init__(self, change):
        self.change = change

    def __float__(self):
        self.change()
        return 1.0


def swap_key(d, old, new):
    def change():
        d.pop(old)
        d[new] = 1
    return change


# A dict whose keys change while it is read ends the call, whichever entry's conversion
# changes it and whether or not its size changes.
@pytest.mark.parametrize("make, message", [
    # The last entry swaps its own key for another (same size).
    (lambda d: d.update(a=Mutating(swap_key(d, "a", "b"))), "dictionary keys changed during iteration"),
    # An earlier entry replaces a later key (same size).
    (lambda d: d.update(a=Mutating(swap_key(d, "c", "e")), c=2), "dictionary keys changed during iteration"),
    # An earlier entry replaces a key already written (same size).
    (lambda d: d.update(z=3, a=Mutating(swap_key(d, "z", "y"))), "dictionary keys changed during iteration"),
    # The last entry adds a key.
    (lambda d: d.update(a=Mutating(lambda: d.update(b=1))), "dictionary changed size during iteration"),
])
@pytest.mark.parametrize("call", [
    lambda b, d: b.set_object("o", d),
    lambda b, d: b.with_group_array("g", [1, d]),
])
def test_a_dict_changed_while_read_is_refused(make, message, call):
    d = {}
    make(d)
    b = ZelkBuilder().set_int("keep", 1)
    before = b.__getstate__()
    with pytest.raises(RuntimeError) as info:
        call(b, d)
    assert str(info.value) == message
    assert b.__getstate__() == before


def test_a_dict_value_that_leaves_the_keys_alone_is_written():
    d = {"a": Mutating(lambda: None), "b": 2}
    assert ZelkBuilder().set_object("o", d).serialize() == data_text("o = { a = 1.0, b = 2 }")


def test_constructor_takes_no_arguments():
    with pytest.raises(TypeError):
        ZelkBuilder(1)
    assert ZelkBuilder.__text_signature__ == "()"


def test_random_values_compile_back_unchanged():
    """Many values of each kind, in one source: each reads back with its type and value."""
    import random
    import struct

    rng = random.Random(20)
    alphabet = 'ab "\\\n\r\t\0\x07{}()[],=:@/*#$\'é✓😀\u0301\u2028'
    b = ZelkBuilder()
    expected = {}
    for i in range(150):
        text = "".join(rng.choice(alphabet) for _ in range(rng.randrange(0, 12)))
        bits = rng.getrandbits(64)
        double = struct.unpack("<d", bits.to_bytes(8, "little"))[0]
        if not math.isfinite(double):
            double = float(i)
        single = struct.unpack("<f", rng.getrandbits(32).to_bytes(4, "little"))[0]
        if not math.isfinite(single):
            single = 0.5
        b.set_string(f"s{i}", text).set_double(f"d{i}", double).set_float(f"f{i}", single)
        b.set_long(f"l{i}", rng.randrange(-2**63, 2**63)).set_int(f"i{i}", rng.randrange(-2**31, 2**31))
        expected[i] = (text, double, single)
    db = b.to_database()
    for i, (text, double, single) in expected.items():
        assert db.get_string(f"s{i}") == text
        assert db.get_type(f"d{i}") == "double" and db.get_double(f"d{i}") == double
        assert db.get_type(f"f{i}") == "float" and db.get_float(f"f{i}") == single
        assert db.get_type(f"l{i}") == "long" and db.get_type(f"i{i}") == "int"


# Every name the builder takes loads, and what the calls write is what the same entries give
# in the order of the calls: names the source takes where a reserved word may stand (paths,
# object keys, type words), and a table beside a group array it does not meet.
@pytest.mark.parametrize("calls, expected", [
    (lambda b: b.set_int("string", 1).set_int("max-width", 2), {"string": 1, "max-width": 2}),
    (lambda b: b.with_table_properties("x.if", string=1), {"x": {"if": {"string": 1}}}),
    (lambda b: b.with_group_array("null.if", [1]), {"null": {"if": [1]}}),
    (lambda b: b.set_object("o", {"if": 1, "null": 2}), {"o": {"if": 1, "null": 2}}),
    (lambda b: b.add_enum("True", ["string", ("Any", 2)]).set_enum("e", "True", "Any"),
     {"e": {"enum_name": "True", "field_name": "Any", "value": 2}}),
    (lambda b: b.with_group_array("a.b", [1, 2]).with_table_properties("a", c=5), {"a": {"b": [1, 2], "c": 5}}),
    (lambda b: b.with_table_properties("a", b=5).with_group_array("a.b", [1, 2]), {"a": {"b": [1, 2]}}),
])
def test_names_the_builder_takes_load_as_written(calls, expected):
    db = calls(ZelkBuilder()).to_database()
    assert {key: json.loads(db.get_json(key)) for key in expected} == expected


# The source lists every table before every group array: a table that writes where a group
# array added before it stands would lose to it, the reverse of the calls' order, so it is
# refused at the call and the builder keeps what it had.
@pytest.mark.parametrize("array, table", [
    ("a.b", lambda b: b.with_table_properties("a", b=5)),
    ("a", lambda b: b.with_table_properties("a.x", b=5)),
    ("a", lambda b: b.with_table_properties("a", b=5)),
    ("a.b.c", lambda b: b.with_table_properties("a", b=5)),
    ("a.b", lambda b: b._with_raw_table_properties("a", [("b", "5")])),
])
def test_a_table_meeting_an_earlier_group_array_is_refused(array, table):
    b = ZelkBuilder().with_group_array(array, [1, 2])
    before = b.__getstate__()
    with pytest.raises(ZelkError) as info:
        table(b)
    assert str(info.value).startswith(f"[zelk] Table '") and f"group array '{array}' added before it" in str(info.value)
    assert b.__getstate__() == before
    assert (str(info.value).endswith("tables are written before group arrays, so add the table first or use "
                                     "another path"))
