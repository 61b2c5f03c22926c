"""Where the skip after a faulty unit starts and where it stops, in "continue" and "recover".

A unit (an entry, a table member, an object member) with a fault is dropped whole, and nothing
else is: the skip after it ends at the next ',' or at a line that begins a unit, whatever the
faulty unit began with. A '}' or ']' that closes nothing is a fault of its own and costs
nothing else, unless an entry before it lost the '{' it closes (the lines between are that
entry's members, and go with it) or the values before it lost their '[' (on its line, or on
lines that end in a ','; a ')' alike, after a tuple's values that lost their `t:(`). No part
of a value stands for the whole: not the first item of a list that lost its '[', not a raw
string with a tail after its last line. Every kind of unit ends so alike: a flat entry, a
table member on the header's line or its own, an object's member, a group-array item and the
members of a group-array object; a broken header takes its member lines whatever stands
before it (a comment, a tab). Each row loads alike through load_str, load and merge_strings
and on the literal, the mixed and the whole road, every report names a line of the faulty
unit, and "halt" fails naming one."""

import contextlib
import io
import re

import pytest

from tallowcrest.zelk import ZelkDatabase, ZelkError
from test_recovery_shapes import DOORS
from test_recovery_whole_entries import AROUND, every_road, reported_lines

MODES = ["continue", "recover"]
FIRST_BODY_LINE = 4  # after "@CONFIG(...)", "@DATA(" and the head entry
HEAD, TAIL = "  head = 1", "  tail:: 7"  # the entries AROUND stands for
HOST = {"host": "db", "port": 5432}

# (the faulty unit's lines, what of them stays, the lines of them the reports may name:
# None for every one of them)
CLOSERS = [
    # A closer alone on its line closes nothing and costs nothing else, at column 1 or not.
    (['  host = "db"', "  port = 5432", "}"], HOST, {3}),
    (['  host = "db"', "  port = 5432", "]"], HOST, {3}),
    (['  host = "db"', "  port = 5432", "  }"], HOST, {3}),
    # An entry failed before it, but lost no '{' there: the closer still costs nothing else.
    (["  x = 1 $", '  host = "db"', "  port = 5432", "}"], HOST, {1, 4}),
    # The entry before it lost its '{': the lines up to the closer were its members.
    (["  f0 =", "    a = 1", "    b = 2", "  }"], {}, None),
    (['  f0 = "{', "    a = 1", "    b = 2", "  }"], {}, None),
    # The entry before it has an empty object, whose '}' came early: the lines up to the
    # closer were its members.
    (["  f0 = {}", "    a = 1", "  }"], {}, None),
    (['  f0 = {} a = `x', 'y`, b = 1 }'], {}, None),
    # The values before it on its line lost their '['.
    (["  ports = 8080, 8443, 9000]"], {}, None),
    (["  ports = 8080, 8443, 9000}"], {}, None),
    (["  a = 1, ports = 8080, 8443, 9000]"], {"a": 1}, None),
    # Right after a value it is that entry's tail alone.
    (["  a = 1, b = 2]"], {"a": 1}, None),
]
SKIPS = [
    # The skip after a faulty member or entry stops at the next ','.
    (['  srv: host = "h", port 80, on = true'], {"srv.host": "h", "srv.on": True}, None),
    (["  a 1, b = 2"], {"b": 2}, None),
    (["  s: a 1, b = 2"], {"s.b": 2}, None),
    (["  t.x: m%z = 5, n = 2"], {"t.x.n": 2}, None),
    (["  t.x: n = 2, m%z = 5, k = 3"], {"t.x.n": 2, "t.x.k": 3}, None),
    (["  t.x: n = 2, m $ = 5, k = 3"], {"t.x.n": 2, "t.x.k": 3}, None),
    (["  o = { n = 2, m%z = 5, k = 3 }"], {"o.n": 2, "o.k": 3}, None),
    # ... or at a name that begins an assignment after a faulty value.
    (["  a = 1 ; b = 2"], {"b": 2}, None),
    (["  a = 1 5 b = 2"], {"b": 2}, None),
    (["  s: a = 1 ; b = 2"], {"s.b": 2}, None),
    # A header that lost its ':', or whose path or marker a fault broke, takes its members
    # along (no `b` at the root, no table `t`).
    (["  g.t a = 0, b = 0"], {}, None),
    (["  g.,t: a = 0, b = 0"], {}, None),
    (["  g.t = 1: a = 0, b = 0"], {}, None),
    (["  g.t = 1:", "    a = 0"], {}, None),
    (["  g.t:( a = 0, b = 0"], {}, None),
]
RAW = [
    # A raw string over two lines with a tail on its last line is no whole value.
    (["  a = `C:\\dir", 'more` + "y"'], {}, None),
    (["  s: a = `C:\\dir", 'more` + "y", b = 1'], {"s.b": 1}, None),
    (["  o = { a = `C:\\dir", 'more` + "y", b = 1 }'], {"o.b": 1}, None),
    # Whole, it stays; what follows it on the next line is no tail of it.
    (["  a = `C:\\dir", "more`", "  b = 1"], {"a": "C:\\dir\nmore", "b": 1}, set()),
]
LOST_OPENERS = [
    # A list that lost its '[' goes whole, in every kind of unit: no first element stays.
    (["  ports = 8080, 8443, 9000]"], {}, None),
    (["  ports = 1, t:(1), [2]]"], {}, None),
    (["  a = 1, ports = 1, t:(1)], b = 2"], {"a": 1, "b": 2}, None),
    (["  t.x:", "      k = 0", "      n = 1, 2, 3]"], {"t.x.k": 0}, {3}),
    (["  t.x: k = 0, n = 1, 2, 3]"], {"t.x.k": 0}, None),
    (["  t.x: n = 1, 2, 3], k = 0"], {"t.x.k": 0}, None),
    (["  o = { a = 1, b = 4, 5], c = 3 }"], {"o.a": 1, "o.c": 3}, None),
    (["  g:: { a = 1, b = 4, 5], c = 3 }"], {"g": [{"a": 1, "c": 3}], "g[0].a": 1, "g[0].c": 3}, None),
    (["  g::", "      { a = 1, b = 4, 5], c = 3 },", "      { a = 2 }"],
     {"g": [{"a": 1, "c": 3}, {"a": 2}], "g[0].a": 1, "g[0].c": 3, "g[1].a": 2}, {2}),
    # ... written over lines, its closer perhaps alone on its line.
    (["  ports = 8080,", "      8443", "  ]"], {}, None),
    (["  ports =", "      8080,", "      8443", "  ]"], {}, None),
    (["  t.x:", "      k = 0", "      n = 1,", "        2", "      ]"], {"t.x.k": 0}, None),
    (["  o = { a = 1, b = 4,", "        5", "      ], c = 3 }"], {"o.a": 1, "o.c": 3}, None),
    (["  g::", "      { a = 1, b = 4,", "        5], c = 3 },", "      { a = 2 }"],
     {"g": [{"a": 1, "c": 3}, {"a": 2}], "g[0].a": 1, "g[0].c": 3, "g[1].a": 2}, {2, 3}),
    # A tuple that lost its `t:(` goes as whole as a list does.
    (["  a = 1, ports = 1, 2), b = 2"], {"a": 1, "b": 2}, None),
    (["  t.x: k = 0, n = 1, 2), j = 1"], {"t.x.k": 0, "t.x.j": 1}, None),
    (["  o = { a = 1, b = 4, 5), c = 3 }"], {"o.a": 1, "o.c": 3}, None),
    # An object that lost its '{' goes with its members, as a flat entry's does.
    (["  t.x:", "      m =", "        a = 1,", "        b = 2", "      }", "      k = 2"], {"t.x.k": 2}, {2, 3, 4, 5}),
    (["  f0 =", "      a = 1", "      b = 2", "    }"], {}, None),
    # ... and as a member of an object written over lines, whose own '}' then closes nothing:
    # the object around it keeps the members after it. A '}' taken so is spent: a second
    # member that lost its '{' finds none left, and fails alone.
    (["  o = {", "    k0 = 1,", "    u =", "      a = 1,", "      b = 2", "    },", "    k9 = 2", "  }"],
     {"o.k0": 1, "o.k9": 2}, {3, 4, 5, 6}),
    (["  t.x:", "    o = {", "      k0 = 1,", "      u =", "        a = 1", "      },", "      k9 = 2", "    }"],
     {"t.x.o.k0": 1, "t.x.o.k9": 2}, {4, 5, 6}),
    (["  g::", "    {", "      k0 = 1,", "      u =", "        a = 1", "      },", "      k9 = 2", "    },",
      "    { k0 = 3 }"],
     {"g": [{"k0": 1, "k9": 2}, {"k0": 3}], "g[0].k0": 1, "g[0].k9": 2, "g[1].k0": 3}, {4, 5, 6}),
    (["  o = {", "    u =", "      a = 1", "    },", "    v =", "    k9 = 2", "  }"], {"o.k9": 2}, {2, 3, 4, 5}),
    # A group-array item that lost its '{' goes alone; the items after it stay.
    (["  g::", "      { k = 1 },", "      k = 2 },", "      { k = 3 }"],
     {"g": [{"k": 1}, {"k": 3}], "g[0].k": 1, "g[1].k": 3}, {3}),
    (["  g::", "      { k = 1 },", "      k = 2, j = 4 },", "      { k = 3 }"],
     {"g": [{"k": 1}, {"k": 3}], "g[0].k": 1, "g[1].k": 3}, {3}),
]
HEADERS = [
    # A broken header's member lines go with it whatever stands before it: a comment does not
    # move its depth, and a tab indents as deep as the spaces it stands for.
    (["  /* c */ g0.t..:", "      a = 5"], {}, None),
    (["  g0.t..:", "\ta = 5"], {}, None),
    (["  /* c */ g0.t..:", "\ta = 5", "      b = 6"], {}, None),
    # A line at the header's depth or left of it is read as written.
    (["  /* c */ g0.t..:", "  z = 5"], {"z": 5}, {1}),
]
STRAYS = [
    # A ']' that closes nothing does not stop the skip of the entry that failed before it.
    (["  srv x ] y = 2"], {"y": 2}, None),
    (["  srv x ] y = 2, z = 3"], {"y": 2, "z": 3}, None),
    # A list left open ends where a line begins a member or an entry, even when a stray ']'
    # further on could close it: the lines between are read as written.
    (["  u = [1, 2", "  z = 4", "  y = 5", "  w = 3]"], {"z": 4, "y": 5}, {1, 4}),
    (["  t.x: k = 0, u = [1, 2", "    z = 4", "    w = 3]"], {"t.x.k": 0, "t.x.z": 4}, {1, 3}),
    (["  u = t:(1, 2", "  z = 4", "  o = { k = 3), j = 1 }"], {"z": 4, "o.j": 1}, {1, 3}),
]
ROWS = [pytest.param(lines, kept, named, id=" / ".join(lines))
        for lines, kept, named in CLOSERS + SKIPS + RAW + LOST_OPENERS + HEADERS + STRAYS]


def source(mode, lines):
    config = f"@CONFIG(error_handling -> {mode})\n" if mode != "halt" else "@CONFIG(version -> \"1.0.0\")\n"
    return config + "@DATA(\n" + "\n".join([HEAD, *lines, TAIL]) + "\n)\n"


@pytest.mark.parametrize("door", DOORS)
@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("lines, kept, named", ROWS)
def test_a_faulty_unit_costs_itself_alone(door, mode, lines, kept, named, tmp_path):
    text = source(mode, lines)
    assert DOORS[door](tmp_path, text) == {**AROUND, **kept}
    if door == "load_str":
        unit = range(FIRST_BODY_LINE, FIRST_BODY_LINE + len(lines))
        allowed = set(unit) if named is None else {FIRST_BODY_LINE - 1 + n for n in named}
        reported = reported_lines(text)
        assert reported <= allowed
        assert bool(reported) == bool(allowed)


# The literal, the mixed and the whole road give the same store.
@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("lines, kept, named", ROWS)
def test_every_road_keeps_the_same(mode, lines, kept, named):
    roads = every_road(source(mode, lines))
    assert roads == {road: {**AROUND, **kept} for road in roads}


@pytest.mark.parametrize("lines, kept, named", [row for row in ROWS if row.values[2] != set()])
def test_halt_names_the_faulty_unit(lines, kept, named):
    with contextlib.redirect_stderr(io.StringIO()), pytest.raises(ZelkError) as e:
        ZelkDatabase.load_str(source("halt", lines))
    first = int(re.search(r"\(line (\d+), column \d+\)", str(e.value).splitlines()[0]).group(1))
    assert first in range(FIRST_BODY_LINE, FIRST_BODY_LINE + len(lines)), str(e.value)


# A ']' or '}' typed for the section's own ')' closes nothing either: the entries before it
# stay, at the end of the source or before the next section, on every road.
@pytest.mark.parametrize("door", DOORS)
@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("closer", ["]", "}"])
@pytest.mark.parametrize("after", ["", "@QUICKFUNCS(\n~f<int>() { return 1 }\n)\n"])
def test_a_closer_typed_for_the_sections_own(door, mode, closer, after, tmp_path):
    text = f'@CONFIG(error_handling -> {mode})\n@DATA(\n  host = "db"\n  port = 5432\n{closer}\n{after}'
    assert DOORS[door](tmp_path, text) == HOST
    assert reported_lines(text) == {5}
    if not after:
        assert every_road(text) == {road: HOST for road in ("literal", "mixed", "whole")}
