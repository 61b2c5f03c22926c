"""Every section guards its own end, and a function body that could not be read costs only
its calls.

A comment left open that takes lines after its section's end fails the load whichever section
it is in (CONFIG, ENUMS, IMPORTS, DATA, QUICKFUNCS): the sections it swallowed are not read, so
the load cannot tell what it lost; one that takes only its section's ')' costs nothing. A body
whose read failed, wherever in it (a placeholder too), never runs: uncalled it costs nothing,
and each call of it fails leading with the read error. (Where each kind of unit ends is held
by test_recovery_unit_bounds.py.) Through load_str, load and merge_strings in "continue" and
"recover"; "halt" fails naming the line."""

import contextlib
import io
import re

import pytest

from tallowcrest.zelk import ZelkDatabase, ZelkError
from test_recovery_shapes import DOORS

MODES = ["continue", "recover"]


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
