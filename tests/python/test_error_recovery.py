"""Error handling "continue" and "recover": a syntax error costs the entries it touches and no
others. Each faulty line, put into a source that loads cleanly, must leave every entry of that
source as it was, and every report must name the faulty line; where the damage cannot be
bounded the load fails instead, naming the line of the cause. "halt" fails at the first error."""

import contextlib
import io
import re

import pytest

from tallowcrest.zelk import ZelkDatabase, ZelkError

# The code of a lexer or parser report holds its line: [QLL002L5C7], [QL000L8C3].
REPORT = re.compile(r"\[QLL?\d{3}L(\d+)C\d+\]")
RECOVERING = ["continue", "recover"]

# Flat entries, a table over several lines, a one-line table and two group arrays. The
# number is where a faulty line goes in: after that many lines of the section's body.
BODY = [
    "  first = 1",
    '  name = "svc"',
    '  server = { host = "a", port = 80 }',
    "  tags = [1, 2]",
    "  limits = {",
    "    cpu = 2,",
    "    mem = 4",
    "  }",
    "  last = true",
    "  db.main:",
    '    user = "u"',
    "    port = 5432",
    "  db.extra: pool = 4",
    "  pts:: 1, 2, 3",
    "  hosts::",
    '    "h1",',
    '    "h2"',
]
FLAT = {"first": 0, "middle": 2, "last": 9}
OBJECT = {"object": 6}
TABLE = {"inside": 11, "end": 12, "one-line": 13}


def source(mode, body):
    return f"@CONFIG(error_handling -> {mode})\n@DATA(\n" + "\n".join(body) + "\n)"


def load(mode, body):
    """(leaves of the store or None, lines named by the reports, error text or None)."""
    text = io.StringIO()
    with contextlib.redirect_stderr(text):
        try:
            table = ZelkDatabase.load_str(source(mode, body)).to_table()
            outcome, error = leaves(table), None
        except ZelkError as err:
            outcome, error = None, str(err)
    return outcome, [int(line) for line in REPORT.findall(text.getvalue())], error


def leaves(table):
    """Dotted path -> value of every leaf (array items are listed by the store itself)."""
    out, stack = {}, list(table.items())
    while stack:
        path, value = stack.pop()
        if isinstance(value, dict) and value:
            stack.extend((f"{path}.{key}", item) for key, item in value.items())
        else:
            out[path] = value
    return out


def with_fault(fault, after):
    return BODY[:after] + ["  " + fault] + BODY[after:], after + 3  # the line number in the source


CLEAN = leaves(ZelkDatabase.load_str(source("halt", BODY)).to_table())


def cases(faults, places):
    return [pytest.param(fault, after, id=f"{fault}@{place}")
            for fault, names in faults for place, after in places.items() if place in names]


ALL_FLAT = tuple(FLAT)
ALL_TABLE = tuple(TABLE)
RECOVERED = cases([
    # Lexical errors: the scan goes on after them (the string ends with its line), and the
    # entry they are in goes whole.
    ("e = 1e", ALL_FLAT),
    ('s2 = "abc', ALL_FLAT),
    # A remark in parentheses: its ')' never ends the section.
    ("timeout = 30 (seconds),", ALL_FLAT),
    ("(draft)", ALL_FLAT + ALL_TABLE),
    ('host = "h" (main)', ALL_FLAT + ALL_TABLE),
    # A dotted name without ':' is no table that takes the entries after it.
    ("app.name", ALL_FLAT + ALL_TABLE),
    ("Color.Green,", ALL_FLAT + ALL_TABLE),
    # A value missing at the end of its line costs its entry; the next line keeps its own.
    ("max =", ALL_FLAT + ALL_TABLE + ("object",)),
    ("on =", ALL_FLAT + ALL_TABLE + ("object",)),
], {**FLAT, **OBJECT, **TABLE}) + [
    pytest.param("pts2:: 1, 2 (x), 3", 14, id="group array"),
    pytest.param("(draft)", 16, id="(draft)@group items"),
]


@pytest.mark.parametrize("mode", RECOVERING)
@pytest.mark.parametrize("fault, after", RECOVERED)
def test_a_faulty_line_costs_only_its_own_entries(mode, fault, after):
    body, line = with_fault(fault, after)
    got, reported, error = load(mode, body)
    assert error is None
    # Every entry of the clean source is there with its value, and the faulty line adds
    # nothing of its own.
    assert {path: got.get(path, "<lost>") for path in CLEAN} == CLEAN
    names = set(re.findall(r"[A-Za-z_]\w*", fault))
    assert all(set(re.split(r"[.\[\]]", path)) & names for path in got.keys() - CLEAN.keys())
    assert reported and set(reported) == {line}


# No value stands in for one that could not be read: a null for a missing value or a bad
# number is a value the source did not write, and a string left open holds what its line had
# left. The entry is dropped.
@pytest.mark.parametrize("fault", ["max =", "e = 1e", 's2 = "abc'])
def test_the_faulty_line_stores_nothing_of_its_entry(fault):
    body, _ = with_fault(fault, FLAT["last"])
    got, _, _ = load("continue", body)
    assert got == CLEAN


@pytest.mark.parametrize("mode", RECOVERING)
@pytest.mark.parametrize("after", [FLAT["first"], FLAT["middle"], TABLE["inside"]])
def test_an_object_left_open_fails_the_load_at_its_line(mode, after):
    # Every later line would fit into the object: where its damage ends cannot be told.
    body, line = with_fault("bad = { p = 1,", after)
    got, _, error = load(mode, body)
    assert got is None
    assert f"Expected '}}' to close object literal (line {line}, column 9)" in error


@pytest.mark.parametrize("mode", RECOVERING)
def test_an_object_left_open_on_the_last_line_costs_only_its_entry(mode):
    body, line = with_fault("bad = { p = 1,", 4)
    got, reported, error = load(mode, body[:5])
    assert error is None and set(reported) == {line}
    assert got == load(mode, BODY[:4])[0]


@pytest.mark.parametrize("fault", ["e = 1e", 's2 = "abc', "(draft)", "app.name", "max =", "bad = { p = 1,"])
def test_halt_fails_with_the_first_error(fault):
    body, line = with_fault(fault, FLAT["middle"])
    got, reported, error = load("halt", body)
    assert got is None and error.startswith("[zelk:load_str] Parse failed: ")
    first = int(re.search(r"\(line (\d+), column \d+\)$", error.splitlines()[0]).group(1))
    assert first == reported[0] and first >= line


# The sources of the report, written as a user would.
@pytest.mark.parametrize("mode", RECOVERING)
@pytest.mark.parametrize("text, expected", [
    ("@DATA(a = 1e, b = 2)", {"b": 2}),
    ('@DATA(a = "abc\n, b = 2)', {"b": 2}),
    # Two unclosed '(' in a function body end with the function's section: the DATA section
    # that follows on its own line is read.
    ("@QUICKFUNCS(~f<int>() { return ((1 })\n@DATA(x = 1, y = 2)", {"x": 1, "y": 2}),
    ("@QUICKFUNCS(\n  ~f<int>() { return ((1 }\n)\n@DATA(x = 1, y = 2)", {"x": 1, "y": 2}),
    ("@DATA(\n  a = 1 (draft\n  b = 2\n)\n@QUICKFUNCS(~f<int>() { return 1 })", {"b": 2}),
])
def test_the_rest_of_the_source_survives(mode, text, expected):
    with contextlib.redirect_stderr(io.StringIO()):
        db = ZelkDatabase.load_str(f"@CONFIG(error_handling -> {mode})\n" + text)
    assert leaves(db.to_table()) == expected


@pytest.mark.parametrize("text, message", [
    ("@DATA(a = 1e, b = 2)", "Invalid numeric format: 1e (line 1, column 11)"),
    ('@DATA(a = "abc\n, b = 2)', "Unterminated string literal (line 1, column 11)"),
])
def test_halt_stops_the_scan_at_a_lexical_error(text, message):
    with contextlib.redirect_stderr(io.StringIO()), pytest.raises(ZelkError, match=re.escape(message)):
        ZelkDatabase.load_str(text)
