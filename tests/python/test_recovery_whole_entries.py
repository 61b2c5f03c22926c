"""An entry, a member or a group-array item whose tokens do not form one whole entry fails
whole: in "continue" and "recover" it is dropped and reported on its own lines. It is never
stored in part (`port = 8` for `port = 8x0`, `[1]` for `[1, blob(-19)]`, a null for a value
that could not be read), and never under a later word of it (`x = 8080` for `srv x = 8080`).
Everything else of the source stays as written, and "halt" fails naming the entry's line."""

import contextlib
import io
import re

import pytest

from tallowcrest.zelk import ZelkDatabase, ZelkError
from test_recovery_shapes import DOORS
from test_recovery_within_entries import REPORT

MODES = ["continue", "recover"]
FIRST_BODY_LINE = 3  # after "@CONFIG(...)" and "@DATA("
HEAD, TAIL = "  head = 1", "  tail:: 7"
AROUND = {"head": 1, "tail": [7], "tail[0]": 7}

# (the faulty entry's lines, what of them stays). Each goes between a flat entry before it
# and a group array after it.
NAMES = [
    # Junk inside a name or between the name and its '=': no word of the tail names an entry.
    (["srv x = 8080"], {}),
    (["a #zz= [34]"], {}),
    (["p1.5ff0 = 16"], {}),
    (["w1 10LL= \"s\""], {}),
    (["5.t: x = 1, b = 2, c = 3"], {}),
    # A table header that is no path: its member lines go with it, and a member named like a
    # flat entry above it is no repeat of that entry.
    (["g0|.t:", "  a = 2", "  b = 3"], {}),
    (["g0|.t:", "  head = 2", "  b = 3"], {}),
]
VALUES = [
    # A member whose value does not end where it should goes; its neighbours stay.
    (['srv: host = "h", port = 8x0, on = true'], {"srv.host": "h", "srv.on": True}),
    (["srv:", '  host = "h"', "  port = 8x0", "  on = true"], {"srv.host": "h", "srv.on": True}),
    (['srv = { host = "h", port = 8x0, on = true }'], {"srv.host": "h", "srv.on": True}),
    (["port = 1.2.3"], {}),
    (["srv: host = \"h\", port = 1.2.3"], {"srv.host": "h"}),
    (["srv = { host = \"h\", port = 1.2.3 }"], {"srv.host": "h"}),
    (['g:: { host = "h", port = 1.2.3 }, { v = 5 }'], {"g": [{"host": "h"}, {"v": 5}], "g[0].host": "h",
                                                        "g[1].v": 5}),
    (['a = "x" + "y"'], {}),
    (["srv: a = \"x\" + \"y\", b = 2"], {"srv.b": 2}),
    # A list one of whose elements failed is not the list written: the member goes whole.
    (["c = [1, blob(-19)]"], {}),
    (["c = t:(1, blob(-19))"], {}),
    (["srv = { c = [1, blob(-19)], d = 2 }"], {"srv.d": 2}),
    # A value that could not be read is no null.
    (["c = blob(-19)"], {}),
    (["srv: c = blob(-19), d = 2"], {"srv.d": 2}),
    (["srv = { c = blob(-19), d = 2 }"], {"srv.d": 2}),
    # A group-array item fails alone.
    (["g:: 1, blob(-19), 3"], {"g": [1, 3], "g[0]": 1, "g[1]": 3}),
    # An item that is a list goes whole when an element of it failed, its neighbours stay.
    (["g:: [1, 2], [3, 8x0], [5]"], {"g": [[1, 2], [5]], "g[0]": [1, 2], "g[1]": [5]}),
    (["g:: 1, [2, blob(-19)], 3"], {"g": [1, 3], "g[0]": 1, "g[1]": 3}),
]
ROWS = [pytest.param(lines, kept, id=" / ".join(lines)) for lines, kept in NAMES + VALUES]


def body(lines):
    return "\n".join([HEAD, *("  " + line for line in lines), TAIL])


def reported_lines(text):
    log = io.StringIO()
    with contextlib.redirect_stderr(log):
        try:
            ZelkDatabase.load_str(text)
        except ZelkError:
            pass
    return {int(line) for line in REPORT.findall(log.getvalue())}


@pytest.mark.parametrize("door", DOORS)
@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("lines, kept", ROWS)
def test_a_failed_entry_is_dropped_whole(door, mode, lines, kept, tmp_path):
    text = f"@CONFIG(error_handling -> {mode})\n@DATA(\n{body(lines)}\n)\n"
    assert DOORS[door](tmp_path, text) == {**AROUND, **kept}
    entry_lines = set(range(FIRST_BODY_LINE + 1, FIRST_BODY_LINE + 1 + len(lines)))
    if door == "load_str":
        reported = reported_lines(text)
        assert reported and reported <= entry_lines


@pytest.mark.parametrize("lines, kept", ROWS)
def test_halt_names_the_failed_entry(lines, kept):
    text = f"@DATA(\n{body(lines)}\n)\n"
    with contextlib.redirect_stderr(io.StringIO()), pytest.raises(ZelkError) as e:
        ZelkDatabase.load_str(text)
    first = int(re.search(r"\(line (\d+), column \d+\)", str(e.value).splitlines()[0]).group(1))
    assert first in range(FIRST_BODY_LINE, FIRST_BODY_LINE + 1 + len(lines)), str(e.value)


def every_road(text):
    """The stored leaves of a literal source by road. A literal source may be stored without the
    whole compilation; a QUICKFUNCS section sends it part of the way through it, and the whole
    compilation is forced by its switch."""
    roads = {road: DOORS["load_str"](None, text + after) for road, after in [("literal", ""), ("mixed", "@QUICKFUNCS()\n")]}
    before = ZelkDatabase._whole_road(True)
    try:
        roads["whole"] = DOORS["load_str"](None, text)
    finally:
        ZelkDatabase._whole_road(before)
    return roads


# Each road gives the same store.
@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("lines, kept", ROWS)
def test_every_road_drops_the_same(mode, lines, kept):
    roads = every_road(f"@CONFIG(error_handling -> {mode})\n@DATA(\n{body(lines)}\n)\n")
    assert roads == {road: {**AROUND, **kept} for road in roads}


# A keyword cannot begin a table's path where a name can; whichever way its line is taken, no
# member of it lands at the root.
@pytest.mark.parametrize("door", DOORS)
@pytest.mark.parametrize("mode", MODES)
def test_a_keyword_path_leaves_nothing_at_the_root(door, mode, tmp_path):
    text = f"@CONFIG(error_handling -> {mode})\n@DATA(\n{body(['true.t: x = 1, b = 2, c = 3'])}\n)\n"
    got = DOORS[door](tmp_path, text)
    assert {path for path in got if not path.startswith("true.")} == set(AROUND)


# A table whose header cannot be read takes its member lines with it, and each member dropped
# so is told on its own line, naming the header: a reader sees why a value written below a
# header is missing, not only that the header was bad.
@pytest.mark.parametrize("mode", MODES)
def test_each_member_dropped_with_its_table_is_told(mode):
    text = f"@CONFIG(error_handling -> {mode})\n@DATA(\n{body(['g0|.t:', '  a = 2', '  b = 3'])}\n)\n"
    log = io.StringIO()
    with contextlib.redirect_stderr(log):
        ZelkDatabase.load_str(text)
    header = FIRST_BODY_LINE + 1
    for member in "ab":
        told = f"Member '{member}' is dropped with its table, whose header on line {header} could not be read"
        assert told in log.getvalue()
    assert {header + 1, header + 2} <= reported_lines(text)
