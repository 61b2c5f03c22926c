"""A backslash before a character that is no escape is dropped, as the language reads it
("D:\\data" reads "D:data"), but never in silence: the lexer warns, in every mode and at the
default log level, naming the file, the line and the column of the backslash and the fix.
Known escapes, and text that a writer of this package escaped, load without a word."""

import contextlib
import io
import pickle

import pytest

from source_files import write
from tallowcrest.zelk import ZelkDatabase, ZelkError, ZelkMerger

FIX = "write '\\\\' for a backslash, or put the text in a raw string between backticks"


def warnings_of(call):
    """(the call's result, the warning lines it logged)."""
    buffer = io.StringIO()
    with contextlib.redirect_stderr(buffer):
        result = call()
    return result, [line for line in buffer.getvalue().splitlines() if "[Warning]" in line]


def escape_warning(place, line, column, char):
    return (f"{place}, line {line}, column {column}: unknown escape '\\{char}' in a string: the backslash is "
            f"dropped, so it reads '{char}'; {FIX}")


# (source, the value read, the warnings as (line, column, character)): every spelling a
# string may stand in, and a QuickFunction's interpolated string.
CASES = [
    ('@DATA(data_root = "D:\\datasets\\imagenet")', ("data_root", "D:datasetsimagenet"),
     [(1, 22, "d"), (1, 31, "i")]),
    ('@DATA(\n  z = "\\u0000"\n)', ("z", "u0000"), [(2, 8, "u")]),
    ("@DATA(\n  t: p = 'C:\\x', q = 1\n)", ("t.p", "C:x"), [(2, 13, "x")]),
    ('@DATA(\n  g:: "a\\b", "c"\n)', ("g[0]", "ab"), [(2, 9, "b")]),
    ('@DATA(\n  o = {k = ["\\w"]}\n)', ("o.k[0]", "w"), [(2, 14, "w")]),
    ('@QUICKFUNCS(\n~f<string>() { return $"a\\d{1}" }\n)\n@DATA(v = f())', ("v", "ad1"), [(2, 26, "d")]),
]


@pytest.mark.parametrize("mode", ["halt", "continue", "recover"])
@pytest.mark.parametrize("source,value,expected", CASES)
def test_an_unknown_escape_keeps_its_reading_and_warns_once(source, value, expected, mode):
    text = f'@CONFIG(version -> "1.0.0", error_handling -> "{mode}")\n{source}'
    db, lines = warnings_of(lambda: ZelkDatabase.load_str(text))
    path, read = value
    assert db.get_string(path) == read
    # One line per escape, though the text is scanned more than once (the CONFIG section).
    wanted = [escape_warning("the source", line + 1, column, char) for line, column, char in expected]
    assert [line.split("] ", 2)[-1].rstrip("\x1b[0m") for line in lines] == wanted


def test_the_warning_names_the_file_of_a_load_an_import_and_a_merge(tmp_path):
    lib = '@QUICKFUNCS(\n~p<string>() => global { return "C:\\qemu" }\n)\n'
    main = '@IMPORTS(l from "lib.zelk")\n@DATA(\n  a = "x\\y"\n  b = l.p()\n)\n'
    path = write(tmp_path, {"lib.zelk": lib, "main.zelk": main})
    db, lines = warnings_of(lambda: ZelkDatabase.load(path))
    assert (db.get_string("a"), db.get_string("b")) == ("xy", "C:qemu")
    assert any(escape_warning(path, 3, 9, "y") in line for line in lines), lines
    assert any(escape_warning(str(tmp_path / "lib.zelk"), 2, 36, "q") in line for line in lines), lines

    merged, lines = warnings_of(lambda: ZelkMerger().merge_strings(
        [("first", '@DATA(a = "1\\q")', 1.0), ("second", "@DATA(b = 2)", 0.5)]))
    assert merged.get_string("a") == "1q"
    assert any(escape_warning("first", 1, 13, "q") in line for line in lines), lines


# Known escapes, raw strings and what this package writes back (pickling goes through the
# `.zelk` text) say nothing.
def test_known_escapes_and_written_text_load_without_a_word():
    source = '@DATA(\n  a = "n\\n t\\t q\\" s\\\' b\\\\ r\\r z\\0 {\\{\\}}"\n  r = `D:\\raw\\path`\n)'
    db, lines = warnings_of(lambda: ZelkDatabase.load_str(source))
    assert lines == []
    assert db.get_string("r") == "D:\\raw\\path"
    copied, lines = warnings_of(lambda: pickle.loads(pickle.dumps(db)))
    assert lines == []
    assert (copied.get_string("a"), copied.get_string("r")) == (db.get_string("a"), db.get_string("r"))


def test_a_string_left_open_reports_that_and_warns_of_nothing():
    with pytest.raises(ZelkError, match="Unterminated string"):
        lines = warnings_of(lambda: ZelkDatabase.load_str('@DATA(\n  a = "D:\\x\n)'))[1]
        assert not any("unknown escape" in line for line in lines)
