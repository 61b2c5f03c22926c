"""JSON, TOML and Python dicts whose data a store can hold load: two spellings of one path
merge as two tables of one path do, a null stands among an array's items as in the text
form, and a repeated JSON key is the last one alone."""

import json

import pytest
from store_routes import copies

from tallowcrest.zelk import ZelkDatabase, ZelkError


def toml_value(value):
    """`value` written inline as TOML, or None when TOML has no form for it (a null)."""
    if value is None:
        return None
    if isinstance(value, (list, dict)):
        pairs = value.items() if isinstance(value, dict) else enumerate(value)
        parts = {k: toml_value(v) for k, v in pairs}
        if None in parts.values():
            return None
        if isinstance(value, list):
            return "[" + ", ".join(parts.values()) + "]"
        return "{" + ", ".join(f"{json.dumps(k)} = {v}" for k, v in parts.items()) + "}"
    return json.dumps(value)


def imports(doc):
    """The document through each reader that takes it: JSON both ways, Python dicts, and
    TOML (with each top-level member a line of inline tables) unless it holds a null."""
    readers = {
        "from_json": lambda: ZelkDatabase.from_json(json.dumps(doc)),
        "from_table": lambda: ZelkDatabase.from_table(doc),
    }
    values = {k: toml_value(v) for k, v in doc.items()}
    if None not in values.values():
        text = "\n".join(f"{json.dumps(k)} = {v}" for k, v in values.items())
        readers["from_toml"] = lambda: ZelkDatabase.from_toml(text)
    return readers


def loaded(db):
    """What every route back gives, from_table(to_table()) included."""
    return {**copies(db), "from_table": ZelkDatabase.from_table(db.to_table())}


# Two keys spell one path; members that do not collide merge, and an equal value at one
# place is no collision. Each document is written in both orders of its keys, at every level.
MERGING = [
    ({"a": {"b": {"c": 1}}, "a.b": {"d": 2}}, "a.b", {"c": 1, "d": 2}),
    ({"a": {"b.c": 1}, "a.b": {"d": 2}}, "a.b", {"c": 1, "d": 2}),
    ({"o": {"p": {"x": 1}}, "o.p": {"x": 1, "y": 2}}, "o.p", {"x": 1, "y": 2}),
    ({"a": {"b": {"c": {"x": 1}}}, "a.b": {"c": {"y": 2}}, "a.b.c.z": 3}, "a.b.c", {"x": 1, "y": 2, "z": 3}),
    ({"o": {"a.b": {"x": 1}, "a": {"b": {"y": 2}}}}, "o.a.b", {"x": 1, "y": 2}),
    ({"o": {"a.b": 1, "a": {"b": 1.0}}}, "o.a.b", 1),
    ({"a": {"b": {"c": 1}}, "a.b.d": 2}, "a.b", {"c": 1, "d": 2}),
]


def reversed_members(value):
    """`value` with the members of every object in it in the opposite order."""
    if isinstance(value, dict):
        return {k: reversed_members(v) for k, v in reversed(list(value.items()))}
    if isinstance(value, list):
        return [reversed_members(v) for v in value]
    return value


def both_orders(doc):
    return [doc, reversed_members(doc)]


@pytest.mark.parametrize("doc, path, value", MERGING)
def test_two_spellings_of_one_path_merge(doc, path, value):
    for spelled in both_orders(doc):
        for reader, load in imports(spelled).items():
            for route, db in loaded(load()).items():
                assert json.loads(db.get_json(path)) == value, (reader, route, spelled)


@pytest.mark.parametrize("toml, path, value", [
    ('"a.b" = {d = 2}\n[a.b]\nc = 1', "a.b", {"c": 1, "d": 2}),
    ('[a.b]\nc = 1\n[x]\n"a.b" = 0', "a.b", {"c": 1}),
    ('"a.b" = {c = 1}\na = {b = {c = 1, d = 2}}', "a.b", {"c": 1, "d": 2}),
])
def test_toml_spellings_of_one_path_merge(toml, path, value):
    assert json.loads(ZelkDatabase.from_toml(toml).get_json(path)) == value


# One path, two different values: refused by the key that would overwrite, never dropped.
@pytest.mark.parametrize("doc, key", [
    ({"o": {"a.b": 1, "a": {"b": 2}}}, "o.a.b"),
    ({"o": {"p": {"x": 1}}, "o.p": {"x": 2}}, "o.p"),
    ({"a": {"b": {"c": 1}}, "a.b": {"c": [1]}}, "a.b"),
    ({"a": {"b": 1}, "a.b": {"c": 2}}, "a.b"),
])
def test_different_values_at_one_path_are_refused(doc, key):
    for spelled in both_orders(doc):
        for reader, load in imports(spelled).items():
            with pytest.raises(ZelkError) as e:
                load()
            message = f"key '{key}' collides with a different value that another key gives at the same path"
            assert message in str(e.value), (reader, spelled)


# A null is no other kind of item: the list is the Array the text form gives, whatever its
# length, and every route back keeps it.
@pytest.mark.parametrize("items", [
    [20, 21, None, 23, 24, 25, 26],
    [None, 1],
    [None, None, None, None, None, None, None],
    ["a", None, "b", "c", "d", "e", "f", "g"],
    [[1], None, [2], [3], [4], [5], [6]],
    [1.5, None, 2.5, 3.5, 4.5, 5.5, 6.5],
])
def test_a_list_with_nulls_is_an_array(items):
    text_form = ZelkDatabase.load_str("@DATA(l = %s)" % json.dumps(items))
    assert text_form.get_type("l") == "array"
    for reader, load in {**imports({"l": items}), "text": lambda: text_form}.items():
        db = load()
        assert db.get_type("l") == "array", reader
        for route, again in loaded(db).items():
            assert again.get_type("l") == "array", (reader, route)
            assert json.loads(again.get_json("l")) == items, (reader, route)
            assert again.get_json("l[1]") == json.dumps(items[1]).replace(" ", ""), (reader, route)


def test_a_list_of_mixed_kinds_beside_nulls_stays_a_tuple_or_is_refused():
    assert ZelkDatabase.from_json('{"l": [1, null, "a"]}').get_type("l") == "tuple"
    with pytest.raises(ZelkError, match="mixes value types and has more than 6 items"):
        ZelkDatabase.from_json('{"l": [1, null, "a", 4, 5, 6, 7]}')


# A repeated key: the last one wins, and what it replaced is never read, so nothing in it
# can refuse the document.
@pytest.mark.parametrize("text, expected", [
    ('{"a": 18446744073709551616, "a": 1}', {"a": 1}),
    ('{"a": -18446744073709551616, "a": 1}', {"a": 1}),
    ('{"a": {"": 1}, "a": 2}', {"a": 2}),
    ('{"a": [1, 99999999999999999999999], "a": [2]}', {"a": [2]}),
    ('{"o": {"a": {"bad key": 1}, "a": 2}}', {"o": {"a": 2}}),
    ('{"a": NaN, "a": 3}', {"a": 3}),
    ('{"a": [1, "x", 3, 4, 5, 6, 7], "a": 0}', {"a": 0}),
])
def test_a_repeated_json_key_keeps_only_the_last(text, expected):
    db = ZelkDatabase.from_json(text)
    for key, value in expected.items():
        assert json.loads(db.get_json(key)) == value


# The last one is still read: its faults are reported.
@pytest.mark.parametrize("text, message", [
    ('{"a": 1, "a": 18446744073709551616}', "JSON number 18446744073709551616 exceeds QelScript's Long range"),
    ('{"x": {"a": 1, "a": 99999999999999999999}}', "JSON number 99999999999999999999 exceeds QelScript's Long range"),
    ('{"a": 18446744073709551616}', "JSON number 18446744073709551616 exceeds QelScript's Long range"),
    ('{"a": 2, "a": {"": 1}}', "is not a valid QelScript name"),
    ('{"": 1, "": 2}', "is not a valid QelScript name"),
])
def test_the_last_of_repeated_keys_is_checked(text, message):
    with pytest.raises(ZelkError, match=message):
        ZelkDatabase.from_json(text)
