"""Every kind of unit ends the same way, and every section guards its own end.

A flat entry, a table member on its own line or on the header's line, an object's member, a
group-array item and the members of a group-array object each end where the same reading says:
a list that lost its '[' runs to the ']' that closes nothing (no element of it stands in for
the whole), an object that lost its '{' runs to the '}' that closes nothing (its members are no
members of the table or array around it). A comment left open that takes lines after its
section's end fails the load whichever section it is in: the sections it swallowed are not
read, so the load cannot tell what it lost. Each row is a faulty source and what stays of it;
it loads alike through load_str, load and merge_strings and on every road in "continue" and
"recover", the reports name lines of the faulty unit, and "halt" fails naming one of them."""

import contextlib
import io
import re

import pytest

from tallowcrest.zelk import ZelkDatabase, ZelkError
from test_recovery_shapes import DOORS
from test_recovery_whole_entries import every_road, reported_lines

MODES = ["continue", "recover"]
HEAD, TAIL = "  head = 1", "  tail:: 7"
AROUND = {"head": 1, "tail": [7], "tail[0]": 7}
FIRST_BODY_LINE = 4  # after "@CONFIG(...)", "@DATA(" and the head entry

# (the faulty unit's lines, what of them stays, the lines of them the reports name: None for
# any of them)
LOST_OPENERS = [
    # A list that lost its '[' goes whole, in every kind of unit: no first element stays.
    (["ports = 8080, 8443, 9000]"], {}, None),
    (["t.x:", "    k = 0", "    n = 1, 2, 3]"], {"t.x.k": 0}, {3}),
    (["t.x: k = 0, n = 1, 2, 3]"], {"t.x.k": 0}, None),
    (["t.x: n = 1, 2, 3], k = 0"], {"t.x.k": 0}, None),
    (["o = { a = 1, b = 4, 5], c = 3 }"], {"o.a": 1, "o.c": 3}, None),
    (["g:: { a = 1, b = 4, 5], c = 3 }"], {"g": [{"a": 1, "c": 3}], "g[0].a": 1, "g[0].c": 3}, None),
    (["g::", "    { a = 1, b = 4, 5], c = 3 },", "    { a = 2 }"],
     {"g": [{"a": 1, "c": 3}, {"a": 2}], "g[0].a": 1, "g[0].c": 3, "g[1].a": 2}, {2}),
    # An object that lost its '{' goes with its members, as a flat entry's does.
    (["t.x:", "    m =", "      a = 1,", "      b = 2", "    }", "    k = 2"], {"t.x.k": 2}, {2, 3, 4, 5}),
    (["f0 =", "    a = 1", "    b = 2", "  }"], {}, None),
    # A group-array item that lost its '{' goes alone; the items after it stay.
    (["g::", "    { k = 1 },", "    k = 2 },", "    { k = 3 }"],
     {"g": [{"k": 1}, {"k": 3}], "g[0].k": 1, "g[1].k": 3}, {3}),
    (["g::", "    { k = 1 },", "    k = 2, j = 4 },", "    { k = 3 }"],
     {"g": [{"k": 1}, {"k": 3}], "g[0].k": 1, "g[1].k": 3}, {3}),
]
HEADERS = [
    # A broken header's member lines go with it whatever stands before it: a comment does not
    # move its depth, and a tab indents as deep as the spaces it stands for.
    (["/* c */ g0.t..:", "    a = 5"], {}, None),
    (["g0.t..:", "\ta = 5"], {}, None),
    (["/* c */ g0.t..:", "\ta = 5", "    b = 6"], {}, None),
    # A line at the header's depth or left of it is read as written.
    (["/* c */ g0.t..:", "z = 5"], {"z": 5}, {1}),
]
STRAYS = [
    # A ']' that closes nothing does not stop the skip of the entry that failed before it.
    (["srv x ] y = 2"], {"y": 2}, None),
    (["srv x ] y = 2, z = 3"], {"y": 2, "z": 3}, None),
]
ROWS = [pytest.param(lines, kept, named, id=" / ".join(lines)) for lines, kept, named in LOST_OPENERS + HEADERS + STRAYS]


def source(mode, lines):
    config = f"@CONFIG(error_handling -> {mode})\n" if mode != "halt" else "@CONFIG(version -> \"1.0.0\")\n"
    indented = (line if line.startswith("\t") else "  " + line for line in lines)
    return config + "@DATA(\n" + "\n".join([HEAD, *indented, TAIL]) + "\n)\n"


@pytest.mark.parametrize("door", DOORS)
@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("lines, kept, named", ROWS)
def test_every_unit_ends_alike(door, mode, lines, kept, named, tmp_path):
    text = source(mode, lines)
    assert DOORS[door](tmp_path, text) == {**AROUND, **kept}
    if door == "load_str":
        unit = range(FIRST_BODY_LINE, FIRST_BODY_LINE + len(lines))
        allowed = set(unit) if named is None else {FIRST_BODY_LINE - 1 + n for n in named}
        reported = reported_lines(text)
        assert reported and reported <= allowed, reported


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("lines, kept, named", ROWS)
def test_every_road_ends_units_alike(mode, lines, kept, named):
    roads = every_road(source(mode, lines))
    assert roads == {road: {**AROUND, **kept} for road in roads}


@pytest.mark.parametrize("lines, kept, named", ROWS)
def test_halt_names_the_unit(lines, kept, named):
    with contextlib.redirect_stderr(io.StringIO()), pytest.raises(ZelkError) as e:
        ZelkDatabase.load_str(source("halt", lines))
    first = int(re.search(r"\(line (\d+), column \d+\)", str(e.value).splitlines()[0]).group(1))
    assert first in range(FIRST_BODY_LINE, FIRST_BODY_LINE + len(lines)), str(e.value)


# A comment left open that takes lines after its own section's end: every section's end is
# guarded alike, and the load fails naming the comment (the comment's line is 3 in each).
OPEN_COMMENTS = {
    "QUICKFUNCS": "@QUICKFUNCS(\n  ~f<int>(n<int>) { return n } /* x\n)\n@DATA(\n  a = 1\n)\n",
    "ENUMS": "@ENUMS(\n  Size { S, M } /* x\n)\n@DATA(\n  a = 1\n)\n",
    "DATA": "@DATA(\n  a = 1 /* x\n)\n@ENUMS(\n  Size { S, M }\n)\n",
    "DATA before DATA's end": "@DATA(\n  a = 1 /* x\n  b = 2\n)\n",
    "IMPORTS": "@IMPORTS(\n  /* x\n)\n@DATA(\n  a = 1\n)\n",
}


def with_mode(mode, text):
    return f"@CONFIG(error_handling -> {mode})\n{text}" if mode != "halt" else f"@CONFIG(version -> \"1.0.0\")\n{text}"


@pytest.mark.parametrize("door", DOORS)
@pytest.mark.parametrize("mode", MODES + ["halt"])
@pytest.mark.parametrize("section", OPEN_COMMENTS)
def test_a_comment_left_open_past_its_section_fails_the_load(door, mode, section, tmp_path):
    with pytest.raises(ZelkError) as e:
        DOORS[door](tmp_path, with_mode(mode, OPEN_COMMENTS[section]))
    assert "line 3" in str(e.value), str(e.value)


# In CONFIG the comment takes the section's own settings along: the load fails too.
@pytest.mark.parametrize("door", DOORS)
def test_a_comment_left_open_in_config_fails_the_load(door, tmp_path):
    with pytest.raises(ZelkError) as e:
        DOORS[door](tmp_path, "@CONFIG(\n  error_handling -> continue /* x\n)\n@DATA(\n  a = 1\n)\n")
    assert "line 2" in str(e.value), str(e.value)


# Taking only the section's own ')' (and blank lines) it costs nothing written, in any section.
@pytest.mark.parametrize("door", DOORS)
@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("text, kept", [
    ("@DATA(\n  a = 1 /* x\n)\n", {"a": 1}),
    ("@DATA(\n  a = 1\n)\n@ENUMS(\n  Size { S, M } /* x\n)\n", {"a": 1}),
    ("@DATA(\n  a = f()\n)\n@QUICKFUNCS(\n  ~f<int>() { return 2 } /* x\n\n)\n", {"a": 2}),
])
def test_a_comment_that_takes_only_its_sections_end_costs_nothing(door, mode, text, kept, tmp_path):
    assert DOORS[door](tmp_path, with_mode(mode, text)) == kept


# A function body whose read failed never runs: uncalled it costs nothing, called its calls
# fail leading with the read error. Wherever in the body the lexer reports (inside a
# placeholder too), the body is marked; a report on a later function of the same line is not
# the earlier function's.
FUNCTIONS = "@QUICKFUNCS(\n{}\n)\n@DATA(\n  c = 3\n{}\n)\n"
SWALLOWED_RETURN = "  ~g<int>(n<int>) {\n    let t = n *\n    return t\n  }"
BODY_LINES = {"3", "4", "5", "6"}  # the function's lines
BAD_PLACEHOLDERS = ['~f<string>() { return $"v={1e}" }', '~f<string>() { return $"v={"abc}" }',
                    '~f<string>() { return $"v={`x}" }']


@pytest.mark.parametrize("door", DOORS)
@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("function, name", [(SWALLOWED_RETURN, "g")] + [("  " + f, "f") for f in BAD_PLACEHOLDERS])
def test_a_body_that_could_not_be_read_costs_only_its_calls(door, mode, function, name, tmp_path):
    assert DOORS[door](tmp_path, with_mode(mode, FUNCTIONS.format(function, ""))) == {"c": 3}
    with pytest.raises(ZelkError) as e:
        DOORS[door](tmp_path, with_mode(mode, FUNCTIONS.format(function, f"  x = {name}(1)" if name == "g" else
                                                                 f"  x = {name}()")))
    assert f"the body of '{name}' could not be read" in str(e.value), str(e.value)
    assert set(re.findall(r"line (\d+)", str(e.value).split("could not be read", 1)[1])) & BODY_LINES, str(e.value)


@pytest.mark.parametrize("function, name", [(SWALLOWED_RETURN, "g")] + [("  " + f, "f") for f in BAD_PLACEHOLDERS])
def test_halt_names_the_bodys_line(function, name):
    with contextlib.redirect_stderr(io.StringIO()), pytest.raises(ZelkError) as e:
        ZelkDatabase.load_str(with_mode("halt", FUNCTIONS.format(function, "")))
    first = re.search(r"\(line (\d+), column \d+\)", str(e.value).splitlines()[0]).group(1)
    assert first in BODY_LINES, str(e.value)


@pytest.mark.parametrize("door", DOORS)
@pytest.mark.parametrize("mode", MODES)
def test_a_report_on_a_later_function_of_the_line_is_its_own(door, mode, tmp_path):
    line = "  ~f<int>() { return 1 } ~g<int>() { return 9999999999999999999999 }"
    assert DOORS[door](tmp_path, with_mode(mode, FUNCTIONS.format(line, "  a = f()"))) == {"a": 1, "c": 3}
    with pytest.raises(ZelkError) as e:
        DOORS[door](tmp_path, with_mode(mode, FUNCTIONS.format(line, "  a = g()")))
    assert "the body of 'g' could not be read" in str(e.value), str(e.value)
