"""Mistakes whose shape used to cost more than their own entry: a name written with dots or a
type left open, a list left open, a ')' inside a list, and keywords in the path of a grouped
entry. Each faulty line goes into a source that loads cleanly (that of test_error_recovery),
at the first, a middle and the last flat entry and inside tables. "continue" and "recover"
keep every entry of the clean source and report on the faulty line alone; "halt" fails, naming
the faulty line (or, where the fault only shows at the next token, the line after it)."""

import contextlib
import io
import re

import pytest

from tallowcrest.zelk import ZelkDatabase, ZelkError, ZelkMerger
from test_error_recovery import CLEAN, FLAT, RECOVERED, TABLE, leaves, load, with_fault

PLACES = {**FLAT, **TABLE}

# (faulty line, the names its entry may leave, where Halt names it: 0 the line itself, 1 the
# line after)
SHAPES = [
    # A dotted name as TOML writes it, an annotation never closed: the entry goes whole, and
    # its tail (`port = 5`, `int = 1`) is no entry of its own. In a table the annotation's
    # name stays, reported.
    ("server.port = 5", set(), 0),
    ("bad<int = 1", {"bad"}, 0),
    ("o = { x = 1, s.p = 5, c = 2 }", {"o"}, 0),
    # A list left open ends where the next entry begins; the entries after it stay.
    ("b = [1, 2", {"b"}, 1),
    ("b = [1,", {"b"}, 1),
    ("b = t:(1, 2", {"b"}, 1),
    ("t = t:(1, 2]", {"t"}, 0),
    # A ')' inside a list closes neither the list nor the section.
    ("ports = [1, 2),", {"ports"}, 0),
    ("ports = [1, 2) c = 3", {"ports", "c"}, 0),
    ("o = {a = [1, 2)}", {"o"}, 0),
]

CASES = [pytest.param(fault, names, offset, after, id=f"{fault}@{place}")
         for fault, names, offset in SHAPES for place, after in PLACES.items()]


def check_recovered(got, reported, error, names, line):
    assert error is None
    # Every entry of the clean source is there with its value; what the faulty line adds
    # (`b = [1, 2]`) is named on that line.
    assert {path: got.get(path, "<lost>") for path in CLEAN} == CLEAN
    assert all(set(re.split(r"[.\[\]]", path)) & names for path in got.keys() - CLEAN.keys())
    assert reported and set(reported) == {line}


def check_halted(got, error, line, offset):
    assert got is None and error.startswith("[zelk:load_str] Parse failed: ")
    first = int(re.search(r"\(line (\d+), column \d+\)$", error.splitlines()[0]).group(1))
    assert first == line + offset


@pytest.mark.parametrize("mode", ["continue", "recover"])
@pytest.mark.parametrize("fault, names, offset, after", CASES)
def test_a_faulty_entry_costs_only_itself(mode, fault, names, offset, after):
    body, line = with_fault(fault, after)
    check_recovered(*load(mode, body), names, line)


@pytest.mark.parametrize("fault, names, offset, after", CASES)
def test_halt_names_the_faulty_line(fault, names, offset, after):
    body, line = with_fault(fault, after)
    got, _, error = load("halt", body)
    check_halted(got, error, line, offset)


# The last round's mistakes, which its own table checks in "continue" and "recover".
@pytest.mark.parametrize("fault, after", [p for p in RECOVERED if p.values[1] in FLAT.values()])
def test_halt_names_the_line_of_earlier_shapes(fault, after):
    body, line = with_fault(fault, after)
    got, _, error = load("halt", body)
    first = int(re.search(r"\(line (\d+), column \d+\)$", error.splitlines()[0]).group(1))
    assert got is None and first in (line, line + 1)


def quiet(call):
    with contextlib.redirect_stderr(io.StringIO()):
        return call()


def by_load_str(text):
    return leaves(quiet(lambda: ZelkDatabase.load_str(text)).to_table())


def by_load(tmp_path, text):
    path = tmp_path / "src.zelk"
    path.write_bytes(text.encode())  # line ends as written
    return leaves(quiet(lambda: ZelkDatabase.load(str(path))).to_table())


def by_merge(text):
    merged = quiet(lambda: ZelkMerger().merge_strings([("a", text, 1.0)]))
    return leaves(merged.to_table())


DOORS = {
    "load_str": lambda tmp_path, text: by_load_str(text),
    "load": by_load,
    "merge_strings": lambda tmp_path, text: by_merge(text),
}


# The sources of the report: each stores exactly what its sound lines hold.
@pytest.mark.parametrize("door", DOORS)
@pytest.mark.parametrize("mode", ["continue", "recover"])
@pytest.mark.parametrize("body, expected", [
    ("  server.port = 5\n  t.x: k = 1", {"t.x.k": 1}),
    ("  port = 80\n  server.port = 5", {"port": 80}),
    ("  a = 1\n  bad<int = 1\n  c = 2", {"a": 1, "c": 2}),
    # A list left open, or closed by a ')', is not stored in part.
    ("  a = 1\n  b = [1, 2\n  c = 3\n  d = 4", {"a": 1, "c": 3, "d": 4}),
    ("  a = 1\n  b = t:(1, 2\n  c = 3\n  d = 4", {"a": 1, "c": 3, "d": 4}),
    ("  ports = [1, 2),\n  c = 3", {"c": 3}),
    # The same slip in every spelling: a member of a table or an object, after a group array
    # or a missing value; the entries around it stay where they were written.
    ("  t.x: a = 1, server.port = 5, c = 2", {"t.x.a": 1, "t.x.c": 2}),
    ("  t.x: a = 1 server.port = 5 c = 2", {"t.x.a": 1, "t.x.c": 2}),
    ("  t.x:\n    a = 1\n    server.port = 5\n    c = 2", {"t.x.a": 1, "t.x.c": 2}),
    ("  o = { a = 1, server.port = 5, c = 2 }", {"o.a": 1, "o.c": 2}),
    ("  o = {\n    a = 1,\n    server.port = 5,\n    c = 2\n  }", {"o.a": 1, "o.c": 2}),
    ("  g:: 1, 2\n  server.port = 5\n  h:: 3", {"g": [1, 2], "g[0]": 1, "g[1]": 2, "h": [3], "h[0]": 3}),
    ("  a =\n  server.port = 5\n  c = 2", {"c": 2}),
    # A flat entry after a group array is refused whole, never taken as an item.
    ("  g:: 1\n  z = 3\n  h:: 4", {"g": [1], "g[0]": 1, "h": [4], "h[0]": 4}),
])
def test_the_reported_sources(door, mode, body, expected, tmp_path):
    text = f"@CONFIG(error_handling -> {mode})\n@DATA(\n{body}\n)"
    assert DOORS[door](tmp_path, text) == expected


def test_a_paren_inside_a_list_is_reported_where_it_stands():
    with contextlib.redirect_stderr(io.StringIO()), pytest.raises(ZelkError) as e:
        ZelkDatabase.load_str("@DATA(\n  ports = [1, 2),\n  c = 3\n)")
    assert str(e.value).splitlines()[0] == (
        "[zelk:load_str] Parse failed: unbalanced ')': the section ends here (line 2, column 16)")


# A keyword or a type word may name a grouped entry, first or after a '.', and the entry
# before it (a group array or a table) ends there as before any other grouped entry.
@pytest.mark.parametrize("door", DOORS)
@pytest.mark.parametrize("first, second", [
    ("g:: 1", "adr.object:: 1"),
    ("g:: 1", "adr.float: a = 1"),
    ("g:: 1", "string:: 3"),
    ("t.x: k = 1", "adr.object:: 1"),
    ("t.x: k = 1", "int.array: a = 2"),
    ("g:: 1, 2", "object:: { v = 1 }"),
])
def test_keywords_in_grouped_paths_load_in_either_order(door, first, second, tmp_path):
    load = DOORS[door]
    alone = {**load(tmp_path, f"@DATA(\n  {first}\n)"), **load(tmp_path, f"@DATA(\n  {second}\n)")}
    for a, b in [(first, second), (second, first)]:
        for separator in ["\n  ", " "]:
            assert load(tmp_path, f"@DATA(\n  {a}{separator}{b}\n)") == alone


# The CONFIG section chooses the error-handling mode wherever it stands: behind a lexical
# error, or with a bad number before its own mode key. (The entry of the bad number goes.)
@pytest.mark.parametrize("door", DOORS)
@pytest.mark.parametrize("mode", ["continue", "recover"])
@pytest.mark.parametrize("layout", [
    "@CONFIG(error_handling -> {mode})\n@DATA(a = 1e, b = 2)",
    "@DATA(a = 1e, b = 2)\n@CONFIG(error_handling -> {mode})",
    "@CONFIG(x -> 1e, error_handling -> {mode})\n@DATA(a = 1e, b = 2)",
    "@DATA(a = 1e, b = 2)\n@CONFIG(x -> 1e, error_handling -> {mode})",
])
def test_config_decides_the_mode_wherever_it_stands(door, mode, layout, tmp_path):
    assert DOORS[door](tmp_path, layout.format(mode=mode)) == {"b": 2}


@pytest.mark.parametrize("text", [
    "@DATA(a = 1e, b = 2)\n@CONFIG(error_handling -> halt)",
    "@DATA(a = 1e, b = 2)\n@CONFIG(version -> \"1.0.0\")",
    "@DATA(a = 1e, b = 2)",
])
def test_halt_stops_at_the_first_lexical_error_wherever_config_stands(text):
    with contextlib.redirect_stderr(io.StringIO()), pytest.raises(ZelkError) as e:
        ZelkDatabase.load_str(text)
    assert str(e.value).splitlines()[0] == (
        "[zelk:load_str] Parse failed: Invalid numeric format: 1e (line 1, column 11)")


# An imported file is read in the modes of its own CONFIG section: a mistake it recovers from
# when loaded on its own does not fail its import, whatever the importer's mode, and its
# reports are told under the file's name.
LIBRARY_BODY = ("@ENUMS(T { A, B }, U { C })\n"
                "@QUICKFUNCS(\n  ~twice<int>(n<int>) { return n * 2 }\n)\n")


@pytest.mark.parametrize("importer_mode", ["halt", "continue", "recover"])
@pytest.mark.parametrize("library", [
    "@CONFIG(error_handling -> continue)\n" + LIBRARY_BODY,
    "@CONFIG(error_handling -> recover)\n" + LIBRARY_BODY,
    LIBRARY_BODY + "@DATA(a = 1e)\n@CONFIG(error_handling -> continue)\n",
])
def test_an_imported_file_recovers_in_its_own_mode(importer_mode, library, tmp_path):
    lib = tmp_path / "lib.zelk"
    lib.write_text(library)
    assert quiet(lambda: ZelkDatabase.load(str(lib))).to_table() is not None  # loads on its own
    main = tmp_path / "main.zelk"
    main.write_text(f"@CONFIG(error_handling -> {importer_mode})\n"
                    '@IMPORTS(\n  lib from "lib.zelk"\n)\n@DATA(\n  x = lib.twice(4)\n  y = lib.U.C\n)\n')
    log = io.StringIO()
    with contextlib.redirect_stderr(log):
        table = ZelkDatabase.load(str(main)).to_table()
    assert table["x"] == 8 and table["y"]["field_name"] == "C"
    line = library.splitlines().index("@ENUMS(T { A, B }, U { C })") + 1
    assert f"{lib}:{line}:18: Commas are not allowed between enum declarations" in log.getvalue()


# Its own CONFIG asks for Halt; without one it is read in its importer's mode, as its text
# pasted into the importer would be.
@pytest.mark.parametrize("importer_mode", ["halt", "continue"])
def test_an_imported_file_in_halt_fails_its_import(importer_mode, tmp_path):
    (tmp_path / "lib.zelk").write_text("@CONFIG(error_handling -> halt)\n" + LIBRARY_BODY)
    main = tmp_path / "main.zelk"
    main.write_text(f"@CONFIG(error_handling -> {importer_mode})\n"
                    '@IMPORTS(\n  lib from "lib.zelk"\n)\n@DATA(\n  x = lib.twice(4)\n)\n')
    with contextlib.redirect_stderr(io.StringIO()), pytest.raises(ZelkError) as e:
        ZelkDatabase.load(str(main))
    assert "Parse errors in imported file: Commas are not allowed between enum declarations" in str(e.value)


# A CONFIG key that no rule reads is told, with the known key it is likely a slip of; the
# load goes on without it.
@pytest.mark.parametrize("key, warning", [
    ("error_handlng", "unknown CONFIG key 'error_handlng' (did you mean 'error_handling'?)"),
    ("Debug_Mod", "unknown CONFIG key 'Debug_Mod' (did you mean 'debug_mode'?)"),
    ("verison", "unknown CONFIG key 'verison' (did you mean 'version'?)"),
    ("compatibility", "unknown CONFIG key 'compatibility' (did you mean 'compatibility_mode'?)"),
    ("colour", "unknown CONFIG key 'colour'"),
    ("Error_Handling", None),
    ("author", None),
    ("created", None),
])
def test_unknown_config_keys_are_told(key, warning):
    log = io.StringIO()
    with contextlib.redirect_stderr(log):
        db = ZelkDatabase.load_str(f'@CONFIG({key} -> "x")\n@DATA(a = 1)')
    assert leaves(db.to_table()) == {"a": 1}
    told = re.findall(r"\[Warning\] (unknown CONFIG key .*?)\x1b", log.getvalue())
    assert told == ([warning] if warning else [])


def test_a_misspelt_mode_key_leaves_the_mode_at_halt():
    log = io.StringIO()
    with contextlib.redirect_stderr(log), pytest.raises(ZelkError, match="Invalid numeric format: 1e"):
        ZelkDatabase.load_str("@CONFIG(error_handlng -> continue)\n@DATA(a = 1e, b = 2)")
    assert "did you mean 'error_handling'?" in log.getvalue()


# A line ends at CR LF as at LF: a string left open ends with its line, and its entry goes
# whole; the entry on the next line stays.
@pytest.mark.parametrize("door", DOORS)
@pytest.mark.parametrize("mode", ["continue", "recover"])
@pytest.mark.parametrize("quote", ["'", '"'])
def test_a_string_left_open_ends_before_cr_lf(door, mode, quote, tmp_path):
    text = f"@CONFIG(error_handling -> {mode})\r\n@DATA(\r\n  a = {quote}x,\r\n  b = 2\r\n)\r\n"
    assert DOORS[door](tmp_path, text) == {"b": 2}
