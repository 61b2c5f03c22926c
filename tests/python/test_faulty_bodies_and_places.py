"""Faults outside a DATA entry that used to leave part of a value standing, or a message without
its place.

A QuickFunction whose body held a report (in "continue" and "recover" the parser goes on past
it) is not the function written, so it never runs: every entry calling it fails the load as a
call to a function that fails does, naming the body's report; a source that does not call it
loads as it would without it. A comment left open at the end takes the section's ')' along,
never a call's. A CONFIG value with a tail and an enum field the parser dropped are told with
their lines."""

import contextlib
import io
import re

import pytest

from tallowcrest.zelk import ZelkDatabase, ZelkError
from store_routes import load_whole_road
from test_error_recovery import leaves
from test_recovery_property import DOORS as FILE_DOORS
from test_recovery_within_entries import REPORT

MODES = ["continue", "recover"]
DOORS = {**FILE_DOORS, "whole road": load_whole_road}


def outcome(door, text):
    """(leaves of the store or None, error text or None, lines the reports name)."""
    log = io.StringIO()
    with contextlib.redirect_stderr(log):
        try:
            return leaves(DOORS[door](text).to_table()), None, {int(n) for n in REPORT.findall(log.getvalue())}
        except ZelkError as err:
            return None, str(err), {int(n) for n in REPORT.findall(log.getvalue())}


# (a function whose body has a fault on its first line, line 3 of the source; the column of
# the fault; a call of it)
BODIES = [
    ("~f<int>() { return 8000 $ + 80 }", 25, "f()"),
    ("~f<int>() { return $ 8080 }", 20, "f()"),
    ('~f<string>(h<string>) { let u = "https://" @ + h + "/api"\n  return u }', 44, 'f("x")'),
    ('~f<string>(s<string>) { return "hi " + s + }', 44, 'f("x y")'),
    # A string left open over the rest of its line: the lexer's report counts.
    ('~f<string>(s<string>) {\n  let u = "hi \\" + s\n  return u\n}', None, 'f("x")'),
]
# Every spelling of a value that calls it.
CALLERS = ["  a = {call}", "  t: a = {call}", "  o = {{ a = {call} }}", "  g:: {call}", "  l = [{call}]"]


def with_function(mode, function, data):
    return f"@CONFIG(error_handling -> {mode})\n@QUICKFUNCS(\n{function}\n)\n@DATA(\n  c = 1\n{data}\n)\n"


@pytest.mark.parametrize("door", DOORS)
@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("function, column, call", BODIES)
@pytest.mark.parametrize("caller", CALLERS)
def test_a_function_whose_body_held_a_report_never_runs(door, mode, function, column, call, caller):
    got, error, _ = outcome(door, with_function(mode, function, caller.format(call=call)))
    assert got is None, got
    assert "the body of 'f' could not be read" in error
    assert f"(line 3, column {column})" in error if column else "(line 4, column 11)" in error


@pytest.mark.parametrize("door", DOORS)
@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("function, column, call", BODIES)
def test_a_faulty_function_nobody_calls_costs_nothing_else(door, mode, function, column, call):
    got, error, reported = outcome(door, with_function(mode, function, "  d = 2"))
    assert error is None and got == {"c": 1, "d": 2}
    assert reported == {3 if column else 4}


def test_halt_fails_at_the_body_fault():
    with contextlib.redirect_stderr(io.StringIO()), pytest.raises(ZelkError) as e:
        ZelkDatabase.load_str(f"@QUICKFUNCS(\n{BODIES[0][0]}\n)\n@DATA(\n  a = f()\n)\n")
    assert "(line 2, column 25)" in str(e.value).splitlines()[0]


# A comment left open at the end of the source takes the section's ')' along: the call before
# it is closed, and the entry stays as a literal in its place does; the report names the comment.
@pytest.mark.parametrize("door", DOORS)
@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("value, stored", [("rd()", 7), ("2", 2), ("[rd(), 1]", [7, 1])])
def test_a_comment_left_open_takes_only_the_sections_close(door, mode, value, stored):
    text = (f"@CONFIG(error_handling -> {mode})\n@QUICKFUNCS(\n~rd<int>() {{ return 7 }}\n)\n"
            f"@DATA(\n  v = {value}\n/* open\n)\n")
    got, error, reported = outcome(door, text)
    assert error is None and got["v"] == stored
    assert reported == {6, 7}
    log = io.StringIO()
    with contextlib.redirect_stderr(log):
        ZelkDatabase.load_str(text)
    assert "the comment opened at line 7, column 1 runs to the end of the input" in log.getvalue()
    assert "to close function call" not in log.getvalue()


# A version with a tail fails as an unsupported one does, naming its line; a tail is told with
# the text read, and never read as a key of its own.
@pytest.mark.parametrize("door", DOORS)
@pytest.mark.parametrize("mode", ["halt", *MODES])
def test_a_version_with_a_tail_names_its_line(door, mode):
    text = f'@CONFIG(error_handling -> {mode}\n  version -> 1.5ff"1.0.0")\n@DATA(\n  a = 1\n)\n'
    got, error, _ = outcome(door, text)
    assert got is None and "Unsupported version: 1.5 (line 2, column 3)" in error
    log = io.StringIO()
    with contextlib.redirect_stderr(log), pytest.raises(ZelkError):
        ZelkDatabase.load_str(text)
    assert "config key 'version' at 2:18 — the value read is `1.5`" in log.getvalue()
    assert "config key 'f" not in log.getvalue()


# An entry naming an enum field that the ENUMS parser dropped fails, naming the entry's line
# and where the field was dropped.
@pytest.mark.parametrize("door", ["load_str", "load", "merge_strings"])
@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("fields", ["S, M$, L", "S, M = x, L"])
@pytest.mark.parametrize("entry", ["  b = Size.M", "  t: b = Size.M", "  o = { b = Size.M }"])
def test_a_dropped_enum_field_is_named_where_it_was_dropped(door, mode, fields, entry):
    text = f"@CONFIG(error_handling -> {mode})\n@ENUMS(\n  Size {{ {fields} }}\n)\n@DATA(\n  a = Size.L\n{entry}\n)\n"
    got, error, _ = outcome(door, text)
    assert got is None
    assert re.search(r"Enum value 'Size\.M' not found in .*\(line 7, column \d+\): the field was dropped where it "
                     r"is declared, line 3, column 13", error), error


# The same holds for a function of an imported file, called through its namespace.
@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("function, column, call", BODIES[:2])
def test_an_imported_function_whose_body_held_a_report_never_runs(mode, function, column, call, tmp_path):
    (tmp_path / "lib.zelk").write_text(f"@CONFIG(error_handling -> {mode})\n@QUICKFUNCS(\n{function}\n)\n"
                                       "@DATA(\n  x = 1\n)\n")
    main = tmp_path / "main.zelk"
    main.write_text(f'@CONFIG(error_handling -> {mode})\n@IMPORTS(\n  lib from "lib.zelk"\n)\n'
                    f"@DATA(\n  a = lib.{call}\n  b = 2\n)\n")
    with contextlib.redirect_stderr(io.StringIO()), pytest.raises(ZelkError) as e:
        ZelkDatabase.load(str(main))
    assert f"the body of 'f' could not be read: Expected an expression, found $ (line 3, column {column})" in str(e.value)
