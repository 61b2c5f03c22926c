"""A mistake inside an entry costs that entry's member at most: junk after a member's value, a
list left open inside an object, a stray backtick, a stray character in an enum field, a stray
'(' that leaves its section open. Each case is a faulty source and its twin without the touched
member (or, for an element of a list value, without the list's entry: a list is not stored in
part); in "continue" and "recover" the store is the twin's, and every report names the faulty
line."""

import contextlib
import io
import re

import pytest

from tallowcrest.zelk import ZelkDatabase, ZelkError
from test_error_recovery import leaves
from test_recovery_shapes import DOORS

MODES = ["continue", "recover"]
# The code of a lexer or parser report holds its line: [QLL002L5C7], [QL000L8C3].
REPORT = re.compile(r"\[QLL?\d{3}L(\d+)C\d+\]")
FIRST_BODY_LINE = 3  # after "@CONFIG(...)" and "@DATA("


def run(mode, body, after=""):
    """(leaves of the store or None, lines named by the reports, error text or None)."""
    return run_text(f"@CONFIG(error_handling -> {mode})\n@DATA(\n{body}\n)\n{after}")


def run_text(text):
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
    # Nothing of the touched member stays, in part or under another name.
    assert got == want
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
    """The faulty body, its twin without the touched member, and the faulty line. An element
    of a list value (an array, a tuple) is no member: its twin goes without the list's entry."""
    before, between, after, keyed = shape

    def member(i, value):
        return f"k{i} = {value}" if keyed else str(value)

    def body(values):
        return "\n".join([HEAD, before + between.join(values) + after, TAIL])

    faulty = [member(i, fault if i == fault_at else i) for i in range(3)]
    clean = body([member(i, i) for i in range(3) if i != fault_at])
    if shape in VALUE_LISTS.values():
        clean = "\n".join([HEAD, TAIL])
    line = FIRST_BODY_LINE + 1 + before.count("\n") + (between.count("\n") * fault_at)
    return body(faulty), clean, line


def cases(faults, shapes):
    return [pytest.param(shapes[name], at, fault, id=f"{fault}@{name}@{place}")
            for fault in faults for name in shapes for place, at in PLACES.items()]


# Junk after a member's value is reported and skipped to the next member: the member goes whole
# (`port = 8x0` is no `port = 8`), and the members after it on its line stay where they were
# written, in a table as in an object or among flat entries. A group-array item goes alone; an
# element of an array or a tuple takes the list's entry along.
KEYED = {name: shape for name, shape in {**ONE_LINE, **MULTI_LINE}.items() if shape[3]}
BARE = {name: shape for name, shape in {**ONE_LINE, **MULTI_LINE}.items() if not shape[3]}
VALUE_LISTS = {name: shape for name, shape in BARE.items() if "group" not in name}


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("shape, at, fault", cases(["80;", "1.2.3", "8x0", "80$", "80 (note) 9"], KEYED)
                         + cases(["80;", "80$", "80 (note)"], BARE))
def test_junk_after_a_value_costs_only_its_member(mode, shape, at, fault):
    check_costs_only_its_member(mode, *sources(shape, at, fault))


# A list left open inside an object ends at the '}' that closes the object, or where a line
# begins the object's next member; the member goes whole, the object and the entries after it
# stay.
OBJECTS = {name: shape for name, shape in {**ONE_LINE, **MULTI_LINE}.items() if "object" in name}


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("shape, at, fault", cases(["[1", "[1, 2", "t:(1", "t:(1, 2"], OBJECTS))
def test_a_list_left_open_in_an_object_ends_with_the_object(mode, shape, at, fault):
    check_costs_only_its_member(mode, *sources(shape, at, fault))


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("body, expected", [
    ("  o = { q = [1 }\n  z = 9", {"o": {}, "z": 9}),
    ("  o = { q = [1\n  }\n  z = 9", {"o": {}, "z": 9}),
    ("  o = { p = [1, 2\n  q = 3 }\n  z = 9", {"o.q": 3, "z": 9}),
    ("  o = { p = t:(1, 2\n  q = 3 }\n  z = 9", {"o.q": 3, "z": 9}),
    ("  t: o = { q = [1 }, r = 2", {"t.o": {}, "t.r": 2}),
])
def test_what_a_list_left_open_in_an_object_keeps(mode, body, expected):
    got, reported, error = run(mode, body)
    assert error is None
    assert got == expected
    assert set(reported) == {FIRST_BODY_LINE}


# A list left open inside a tuple ends at the tuple's ')': before, the ')' was taken for a
# stray token of the list, and the tuple went on to swallow the next entry (whose names could
# even resolve, so that entry was lost without a report of its own line). The tuple's entry,
# not whole, goes.
@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("body, expected", [
    ('  o = { a = 0 }\n  f = t:(["svc")\n  g.t: a = 0', {"g.t.a": 0, "o.a": 0}),
    ("  f = t:(1, [2, 3)\n  z = 9", {"z": 9}),
    ("  f = t:(t:([1), 2)\n  z = 9", {"z": 9}),
])
def test_a_list_left_open_in_a_tuple_ends_at_its_paren(mode, body, expected):
    got, reported, error = run(mode, body)
    assert error is None
    assert got == expected
    line_of_f = FIRST_BODY_LINE + body.split("\n").index(next(l for l in body.split("\n") if "f =" in l))
    assert set(reported) == {line_of_f}


# A stray '(' leaves the DATA section open in front of the next section: it is reported and
# skipped, and the section ends at its own ')' with every entry it holds.
SECTIONS_AFTER = {
    "security": '@SECURITY(\n  encryption -> { algorithm = "aes256" }\n)\n',
    "quickfuncs": "@QUICKFUNCS(\n  ~f<int>() { return 1 }\n)\n",
    "enums": "@ENUMS(\n  E { A }\n)\n",
    "nothing": "",
}
ENTRIES = ["  k0 = 0", "  g: k1 = 1", "  h:: 2"]


def with_line(lines, at, line):
    return "\n".join(lines[:at] + [line] + lines[at:])


@pytest.mark.parametrize("after", SECTIONS_AFTER.values(), ids=SECTIONS_AFTER.keys())
@pytest.mark.parametrize("at", PLACES.values(), ids=PLACES.keys())
@pytest.mark.parametrize("mode", MODES)
def test_a_stray_paren_before_another_section_costs_nothing_else(mode, at, after):
    body = with_line(ENTRIES, at, "  (")
    check_costs_only_its_member(mode, body, "\n".join(ENTRIES), FIRST_BODY_LINE + at, after)


@pytest.mark.parametrize("after", SECTIONS_AFTER.values(), ids=SECTIONS_AFTER.keys())
def test_halt_names_the_line_of_a_stray_paren(after):
    got, _, error = run("halt", with_line(ENTRIES, 1, "  ("), after)
    assert got is None
    assert re.search(rf"\(line {FIRST_BODY_LINE + 1}, column 3\)$", error.splitlines()[0]), error


@pytest.mark.parametrize("after", SECTIONS_AFTER.values(), ids=SECTIONS_AFTER.keys())
@pytest.mark.parametrize("mode", MODES)
def test_a_paren_doubled_after_the_data_marker(mode, after):
    text = f"@CONFIG(error_handling -> {mode})\n@DATA((\n  first = 1\n  second = 2\n)\n{after}"
    log = io.StringIO()
    with contextlib.redirect_stderr(log):
        table = ZelkDatabase.load_str(text).to_table()
    assert {key: table[key] for key in ("first", "second")} == {"first": 1, "second": 2}
    assert set(REPORT.findall(log.getvalue())) == {"2"}


# A stray backtick opens a raw string that nothing closes: it ends with its line, as a quoted
# string left open does, and the lines after it are read as code.
@pytest.mark.parametrize("mode", MODES)
# (In a group array, whose items need no commas, the raw string is one more item.)
@pytest.mark.parametrize("shape, at, fault", cases(["1 `", "1 `,"], {
    name: shape for name, shape in MULTI_LINE.items() if name != "group lines"})
                         + cases(["`"], {name: shape for name, shape in MULTI_LINE.items() if shape[3]}))
def test_a_stray_backtick_costs_only_its_line(mode, shape, at, fault):
    check_costs_only_its_member(mode, *sources(shape, at, fault))


@pytest.mark.parametrize("mode", MODES)
def test_a_stray_backtick_keeps_the_entries_after_it(mode):
    got, reported, error = run(mode, "  b = 2 `,\n  c = 3\n  d = 4\n  k: v = 1")
    assert error is None and set(reported) == {FIRST_BODY_LINE}
    assert got == {"c": 3, "d": 4, "k.v": 1}


# Inside a one-line object the raw string takes the '}' along: the object is left open, and
# with lines after it that would fit into it the load fails naming its line.
@pytest.mark.parametrize("mode", MODES)
def test_a_stray_backtick_in_a_one_line_object(mode):
    got, _, error = run(mode, "  a = 1\n  o = { p = 1, q = 2 ` }\n  z = 9")
    assert got is None and f"(line {FIRST_BODY_LINE + 1}, column 7)" in error
    got, reported, error = run(mode, "  a = 1\n  o = { p = 1, q = 2 ` }")
    assert error is None and got == {"a": 1} and set(reported) == {FIRST_BODY_LINE + 1}


def test_halt_names_the_line_of_a_stray_backtick():
    got, _, error = run("halt", "  a = 1\n  b = 2 `,\n  c = 3")
    assert got is None
    assert error.splitlines()[0] == (
        f"[zelk:load_str] Parse failed: Unterminated raw string literal (line {FIRST_BODY_LINE + 1}, column 9)")


# The sources of the report, through every way a source is read.
@pytest.mark.parametrize("door", DOORS)
@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("text, expected", [
    ('@DATA(\n  srv: host = "h", port = 80; on = true, w = 3\n)', {"srv.host": "h", "srv.on": True, "srv.w": 3}),
    ("@DATA(\n  o = { q = [1 }\n  z = 9\n)", {"o": {}, "z": 9}),
    ("@DATA(\n  o = { p = [1, 2\n  q = 3 }\n)", {"o.q": 3}),
    ("@DATA(\n  b = 2 `,\n  c = 3\n  d = 4\n  k: v = 1\n)", {"c": 3, "d": 4, "k.v": 1}),
    ('@DATA((\n  first = 1\n)\n@SECURITY(\n  encryption -> { algorithm = "aes256" }\n)', {"first": 1}),
])
def test_the_reported_sources_through_every_door(door, mode, text, expected, tmp_path):
    got = DOORS[door](tmp_path, f"@CONFIG(error_handling -> {mode})\n{text}")
    assert got == expected


# A stray character in an enum field's name fails that field alone: it is dropped, and the
# fields after it keep the numbers the source gives them, with every DATA value that names
# them. A comma left out keeps both fields.
def enum_source(mode, fields, multiline, refs):
    body = ("{\n    " + ",\n    ".join(fields) + "\n  }") if multiline else "{ " + ", ".join(fields) + " }"
    data = "\n".join(f"  {name.lower()} = Color.{name}" for name in refs) + "\n  s = Size.M"
    return (f"@CONFIG(error_handling -> {mode})\n@ENUMS(\n  Color {body}\n  Size {{ S, M }}\n)\n"
            f"@DATA(\n{data}\n)\n")


@pytest.mark.parametrize("multiline", [False, True], ids=["one line", "lines"])
@pytest.mark.parametrize("at", PLACES.values(), ids=PLACES.keys())
@pytest.mark.parametrize("stray", ["$", ";", "!", "?", ".", "@", "(", "= x", "= 1.5", " 2"])
@pytest.mark.parametrize("mode", MODES)
def test_a_stray_character_in_an_enum_field_costs_that_field(mode, stray, at, multiline):
    names = ["Red", "Green", "Blue", "Cyan"]
    faulty = list(names)
    faulty[at] = names[at][:2] + stray + names[at][2:]
    kept = [name for i, name in enumerate(names) if i != at]
    want, _, clean_error = run_text(enum_source(mode, names, multiline, kept))
    assert clean_error is None, clean_error
    got, reported, error = run_text(enum_source(mode, faulty, multiline, kept))
    assert error is None, error
    assert got == want
    assert reported and set(reported) == {3 + (1 + at if multiline else 0)}


@pytest.mark.parametrize("mode", MODES)
def test_a_comma_left_out_between_enum_fields_keeps_both(mode):
    got, reported, error = run_text(enum_source(mode, ["Red Green", "Blue"], False, ["Red", "Green", "Blue"]))
    assert error is None and set(reported) == {3}
    assert [got[f"{name}.value"] for name in ("red", "green", "blue")] == [0, 1, 2]


# A stray ')' closes nothing: it is reported and skipped where it stands, and neither the
# section nor the entries after it end there. (Inside an object inside a tuple it is taken for
# the tuple's: the object is left open, and the load fails naming the line.)
@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("shape, at, fault", cases(["1)", "1 )", "(1))"], {
    name: shape for name, shape in KEYED.items() if name != "object in a tuple"}))
def test_a_stray_closing_paren_costs_only_its_member(mode, shape, at, fault):
    check_costs_only_its_member(mode, *sources(shape, at, fault), after="@ENUMS(\n  E { A }\n)\n")


# Shapes the generated mistakes found: a call, a blob or a list left open before the next
# entry or the section's ')', an element that fails inside a list left open, and a ':'
# slipped into a flat entry's name, which makes no table of the lines after it.
@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("body, expected", [
    ("  f0 = twice(4\n  f1 = 0", {"f1": 0}),
    ("  f1 = 0\n  f0 = twice(4", {"f1": 0}),
    ('  f0 = b:("aGk="\n  f1 = 0', {"f1": 0}),
    ('  f1 = 0\n  f0 = b:("aGk="', {"f1": 0}),
    ("  f0 = [-`100]\n  g0.t: a = 0", {"g0.t.a": 0}),
    ("  f:0 = 0\n  f1 = 0\n  t: a = 1", {"f1": 0, "t.a": 1}),
])
def test_shapes_the_generated_mistakes_found(mode, body, expected):
    got, reported, error = run(mode, body, "@QUICKFUNCS(\n  ~twice<int>(n<int>) { return n * 2 }\n)\n")
    assert error is None, error
    assert {path: got.get(path) for path in expected} == expected
    faulty = next(i for i, line in enumerate(body.split("\n")) if line.lstrip().startswith(("f0", "f:0")))
    assert set(reported) == {FIRST_BODY_LINE + faulty}
