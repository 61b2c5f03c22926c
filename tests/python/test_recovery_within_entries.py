"""A mistake inside an entry costs that entry's member at most: junk after a member's value, a
list left open inside an object, a stray backtick, a stray character in an enum field, a stray
'(' that leaves its section open. Each case is a faulty source and its twin without the touched
member; in "continue" and "recover" every path of the twin is kept with its value, and every
report names the faulty line."""

import contextlib
import io
import re

import pytest

from tallowcrest.zelk import ZelkDatabase, ZelkError
from test_error_recovery import leaves

MODES = ["continue", "recover"]
# The code of a lexer or parser report holds its line: [QLL002L5C7], [QL000L8C3].
REPORT = re.compile(r"\[QLL?\d{3}L(\d+)C\d+\]")
FIRST_BODY_LINE = 3  # after "@CONFIG(...)" and "@DATA("


def run(mode, body, after=""):
    """(leaves of the store or None, lines named by the reports, error text or None)."""
    text = f"@CONFIG(error_handling -> {mode})\n@DATA(\n{body}\n)\n{after}"
    log = io.StringIO()
    with contextlib.redirect_stderr(log):
        try:
            got, error = leaves(ZelkDatabase.load_str(text).to_table()), None
        except ZelkError as err:
            got, error = None, str(err)
    return got, [int(line) for line in REPORT.findall(log.getvalue())], error


def holds(got, want):
    """`got` keeps all of `want`: the members of an object, the items of a list in their order
    (a touched member or item may stay beside them), any other value equal."""
    if isinstance(want, dict):
        return isinstance(got, dict) and all(key in got and holds(got[key], value) for key, value in want.items())
    if isinstance(want, list):
        rest = iter(got) if isinstance(got, list) else iter(())
        return all(any(holds(other, item) for other in rest) for item in want)
    return got == want


def lost_paths(got, clean):
    """The paths of `clean` that `got` does not hold (items by index are left to their list;
    an object the twin leaves empty is held when `got` holds it or any member of it)."""
    lost = {}
    for path, value in clean.items():
        if "[" in path:
            continue
        if value == {}:
            if path not in got and not any(key.startswith(path + ".") for key in got):
                lost[path] = value
        elif not holds(got.get(path, "<lost>"), value):
            lost[path] = (value, got.get(path, "<lost>"))
    return lost


def check_costs_only_its_member(mode, faulty, clean, line, after=""):
    want, _, clean_error = run(mode, clean, after)
    assert clean_error is None, clean_error
    got, reported, error = run(mode, faulty, after)
    assert error is None, error
    assert lost_paths(got, want) == {}
    assert reported and set(reported) == {line}


# Containers of members, each between a flat entry before it and a grouped entry after it:
# (text before the members, between them, after them, whether members are `name = value`).
HEAD, TAIL = "  head = 1", "  tail:: 7"
ONE_LINE = {
    "flat": ("  ", ", ", "", True),
    "table": ("  srv: ", ", ", "", True),
    "object": ("  srv = { ", ", ", " }", True),
    "object in a group item": ("  g:: { ", ", ", " }, { v = 5 }", True),
    "object in a tuple": ("  tp = t:({ ", ", ", " }, 5)", True),
    "array": ("  arr = [", ", ", "]", False),
    "group": ("  g:: ", ", ", "", False),
    "tuple": ("  tp = t:(", ", ", ")", False),
}
MULTI_LINE = {
    "flat lines": ("  q = 0\n  ", "\n  ", "\n  r = 4", True),
    "table lines": ("  srv:\n    ", "\n    ", "", True),
    "object lines": ("  srv = {\n    ", ",\n    ", "\n  }", True),
    "group lines": ("  g::\n    ", ",\n    ", "", False),
    "tuple lines": ("  tp = t:(\n    ", ",\n    ", "\n  )", False),
}
PLACES = {"first": 0, "middle": 1, "last": 2}


def sources(shape, fault_at, fault):
    """The faulty body, its twin without the touched member, and the faulty line."""
    before, between, after, keyed = shape

    def member(i, value):
        return f"k{i} = {value}" if keyed else str(value)

    def body(values):
        return "\n".join([HEAD, before + between.join(values) + after, TAIL])

    faulty = [member(i, fault if i == fault_at else i) for i in range(3)]
    clean = [member(i, i) for i in range(3) if i != fault_at]
    line = FIRST_BODY_LINE + 1 + before.count("\n") + (between.count("\n") * fault_at)
    return body(faulty), body(clean), line


def cases(faults, shapes):
    return [pytest.param(shapes[name], at, fault, id=f"{fault}@{name}@{place}")
            for fault in faults for name in shapes for place, at in PLACES.items()]


# Junk after a member's value is reported and skipped to the next member: the members after it
# on its line stay where they were written, in a table as in an object or among flat entries.
KEYED = {name: shape for name, shape in {**ONE_LINE, **MULTI_LINE}.items() if shape[3]}
BARE = {name: shape for name, shape in {**ONE_LINE, **MULTI_LINE}.items() if not shape[3]}


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("shape, at, fault", cases(["80;", "1.2.3", "8x0", "80$", "80 (note) 9"], KEYED)
                         + cases(["80;", "80$", "80 (note)"], BARE))
def test_junk_after_a_value_costs_only_its_member(mode, shape, at, fault):
    check_costs_only_its_member(mode, *sources(shape, at, fault))


# A list left open inside an object ends at the '}' that closes the object, or where a line
# begins the object's next member; the object and the entries after it stay.
OBJECTS = {name: shape for name, shape in {**ONE_LINE, **MULTI_LINE}.items() if "object" in name}


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("shape, at, fault", cases(["[1", "[1, 2", "t:(1", "t:(1, 2"], OBJECTS))
def test_a_list_left_open_in_an_object_ends_with_the_object(mode, shape, at, fault):
    check_costs_only_its_member(mode, *sources(shape, at, fault))


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("body, expected", [
    ("  o = { q = [1 }\n  z = 9", {"o.q": [1], "z": 9}),
    ("  o = { q = [1\n  }\n  z = 9", {"o.q": [1], "z": 9}),
    ("  o = { p = [1, 2\n  q = 3 }\n  z = 9", {"o.p": [1, 2], "o.q": 3, "z": 9}),
    ("  o = { p = t:(1, 2\n  q = 3 }\n  z = 9", {"o.p": [1, 2], "o.q": 3, "z": 9}),
    ("  t: o = { q = [1 }, r = 2", {"t.o.q": [1], "t.r": 2}),
])
def test_what_a_list_left_open_in_an_object_keeps(mode, body, expected):
    got, reported, error = run(mode, body)
    assert error is None
    assert {path: got.get(path) for path in expected} == expected
    assert set(reported) == {FIRST_BODY_LINE}

