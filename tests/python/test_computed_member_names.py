"""An object a function computes enters DATA only with member names the text form can write,
so that every road (to_zelk, pickling, copying, merging) reads it back. A name it cannot
write is refused where the value enters DATA, naming the path and the name, as from_json
refuses it; a dotted name given to `set` is one name, refused the same way, never a path."""

import copy
import json
import pickle

import pytest

from tallowcrest.zelk import ZelkDatabase, ZelkError, ZelkMerger

OTHER = "@DATA(\nw = 1\n)\n"


def program(body, data="v = f()"):
    return f"@QUICKFUNCS(\n~f<any>() => global {{ {body} }}\n)\n@DATA(\n{data}\n)\n"


def opened(door, text, tmp_path):
    if door == "load_str":
        return ZelkDatabase.load_str(text)
    if door == "load":
        (tmp_path / "main.zelk").write_text(text)
        return ZelkDatabase.load(str(tmp_path / "main.zelk"))
    if door == "merge_strings":
        return ZelkMerger().merge_strings([("a", text, 1.0), ("b", OTHER, 0.5)])
    assert door == "merge_with"
    return ZelkDatabase.load_str(OTHER).merge_with(ZelkDatabase.load_str(text))[0]


DOORS = ["load_str", "load", "merge_strings", "merge_with"]

# Names no `.zelk` text can write as a member: each would load, then fail every road back.
BAD_NAMES = ["a b", "", "true", 'x\\"y', "[0]", "a.b", "1x", "é"]


# (how the object is made, with {name}; the DATA spelling; the path of the object holding it)
MAKERS = [
    ('return {{ seed = 1 }}.set("{name}", 1)', "v = f()", "DATA.v"),
    ('return {{ "{name}": 1 }}', "v = f()", "DATA.v"),
    ('return {{ k: {{ seed = 1 }}.set("{name}", 1) }}', "v = f()", "DATA.v.k"),
    ('return [{{ seed = 1 }}, {{ seed = 1 }}.set("{name}", 2)]', "v = f()", "DATA.v[1]"),
    ('return {{ seed = 1 }}.merge({{ seed = 2 }}.set("{name}", 1))', "t: v = f()", "DATA.t.v"),
]


@pytest.mark.parametrize("door", DOORS)
@pytest.mark.parametrize("name", BAD_NAMES)
@pytest.mark.parametrize("maker,data,holder", MAKERS)
def test_a_member_name_no_text_can_write_is_refused_where_it_enters_data(door, name, maker, data, holder,
                                                                         tmp_path):
    with pytest.raises(ZelkError) as failure:
        opened(door, program(maker.format(name=name), data), tmp_path)
    text = str(failure.value)
    # (The failure lists its messages with their quotation marks escaped, as the name is here.)
    assert f"has at {holder} a member named '{name}', which is not a valid QelScript name" in text
    assert "Line " in text and "Column " in text
    if "." in name:
        assert "a dotted name is one name, not a path" in text


# The report's second program: `set("a.b", 1)` made a member a.b beside a member a holding b,
# and a later `set("a", 5)` put a key under a scalar. Both are refused at the dotted name.
def test_a_dotted_name_never_makes_a_path():
    for body in ('return { seed = 1 }.set("a.b", 1)', 'return { seed = 1 }.set("a.b", 1).set("a", 5)'):
        with pytest.raises(ZelkError, match="member named 'a.b'"):
            ZelkDatabase.load_str(program(body))


# Any name the text can write (a keyword, a type word, a hyphenated name) is kept, and every
# road gives it back.
@pytest.mark.parametrize("name", ["k", "max-width", "null", "int", "return", "True", "_x1"])
def test_a_writable_member_name_survives_every_road(name):
    db = ZelkDatabase.load_str(program(f'return {{ seed = 1 }}.set("{name}", 7)'))
    expected = {"seed": 1, name: 7}
    assert json.loads(db.get_json("v")) == expected
    assert sorted(db.get_keys("v")) == sorted(expected)
    for copied in (pickle.loads(pickle.dumps(db)), copy.deepcopy(db), ZelkDatabase.load_str(db.to_zelk()),
                   db.merge_with(ZelkDatabase.load_str(OTHER))[0]):
        assert json.loads(copied.get_json("v")) == expected
