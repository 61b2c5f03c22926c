"""A failure's exception says what the reports on standard error know: the file, the first
specific reason, the line and column, the character at fault. The system's own text comes
first, unchanged."""
import os
import contextlib
import io

import pytest

from failure_text import failure
from tallowcrest.zelk import ZelkDatabase, ZelkMerger


def write(folder, name, text, mode="w"):
    path = folder / name
    with open(path, mode) as f:
        f.write(text)
    return path


# (source of main.zelk, other files, the text the system specifies, what the exception adds)
CASES = [
    pytest.param("@DATA(a = 1)\n@DAT(b = 2)\n", {}, "Parse failed: ",
                 ["{main}", "line 2, column 1", "`@DAT`"], id="misspelt section"),
    pytest.param("@IMPORT(c from \"x.zelk\")\n@DATA(a = 1)\n", {}, "Parse failed: ",
                 ["line 1, column 1", "`@IMPORT`"], id="misspelt imports"),
    pytest.param("@SECRETS(k -> 1)\n", {}, "Parse failed: ", ["`@SECRETS`"], id="unknown section"),
    pytest.param("@IMPORTS(\n  c from \"missing.zelk\"\n)\n@DATA(a = c.x)\n", {},
                 "Failed to read file: No such file or directory",
                 ["import 'c' from \"missing.zelk\"", "line 2, column 3", "{main}"], id="missing import"),
    pytest.param("@IMPORTS(\nc from \"missing.zelk\"\n)\n@DATA(a = c.x)\n", {},
                 "Failed to read file: No such file or directory",
                 ["\n  in {main}, line 2, column 1\n  import 'c' from"], id="missing import at column 1"),
    pytest.param("@IMPORTS(c from \"lib.zelk\" verify \"sha256:abc\")\n@DATA(a = 1)\n", {"lib.zelk": "@DATA(x = 1)"},
                 "IMPORTS section semantic validation failed", ["hash must be 64 hex characters, got 3"],
                 id="malformed verify"),
    pytest.param("@DATA(\n  a = 1\n  straße = 1\n)\n", {}, "Unable to determine data entry type",
                 ["'ß' (U+00DF LATIN SMALL LETTER SHARP S) cannot appear in a name"], id="sharp s in a name"),
    pytest.param("@DATA(\n  名前 = 1\n)\n", {}, "Parse failed: ", ["'名' (U+540D", "cannot appear in a name"],
                 id="CJK name"),
    pytest.param("@DATA(\n  a\u00a0= 1\n)\n", {}, "Parse failed: ",
                 ["U+00A0 NO-BREAK SPACE", "line 2, column 4"], id="no-break space"),
    pytest.param("@DATA(\n  a = \u201chello\u201d\n)\n", {}, "Parse failed: ",
                 ["'\u201c' (U+201C LEFT DOUBLE QUOTATION MARK)"], id="curly quote"),
    # A lexer error that halts the load is one report, placed where the scanner found it (the
    # reports past the first are counted: below).
    pytest.param("@DATA(x = \"abc)\n", {}, "Parse failed: Unterminated string literal",
                 ["\n  in {main}, line 1, column 11"], id="one report"),
    # The later failure's own place first, then the syntax errors the load went past.
    pytest.param("@CONFIG(error_handling -> continue)\n@DATA(x = [2 3], y = [4 5], a = f(1), b = 2)\n", {},
                 "Function 'f' not found",
                 ["\n  in {main}, line 2, column 33\n  past 2 syntax errors, the first at line 2, column 14: "
                  "Expected ',' or ']' in array literal\n  read there: `3`\n  (1 more report on standard error)"],
                 id="syntax errors gone past"),
]


@pytest.mark.parametrize("main, others, specified, details", CASES)
def test_a_failed_load_names_file_reason_and_place(tmp_path, main, others, specified, details):
    path = write(tmp_path, "main.zelk", main)
    for name, text in others.items():
        write(tmp_path, name, text)
    text = failure(lambda: ZelkDatabase.load(str(path)))
    assert text.startswith("[zelk:load] ")
    assert specified in text
    for detail in details:
        assert detail.format(main=path) in text, text
    assert len(text) < 2000


def test_a_string_load_has_the_place_without_a_file():
    text = failure(lambda: ZelkDatabase.load_str("@DATA(a = 1)\n@DAT(b = 2)\n"))
    assert text.startswith("[zelk:load_str] Parse failed: unknown section '@DAT' — did you mean '@DATA'?")
    assert "line 2, column 1" in text and "`@DAT`" in text


def test_a_merge_names_the_source_that_failed(tmp_path):
    good = write(tmp_path, "base.zelk", "@DATA(a = 1)")
    broken = write(tmp_path, "prod.zelk", "@DATA(a = 1\n  b = = 2)")
    text = failure(lambda: ZelkMerger().merge_files([str(good), str(broken)]))
    assert text.startswith("[zelk:merge] Parse failed: ")
    assert f"in {broken}" in text and "line 2" in text
    text = failure(lambda: ZelkMerger().merge_strings([("base", "@DATA(a = 1)", 1.0), ("env", "@DAT(a = 2)", 1.0)]))
    assert "in env" in text


def test_a_conflict_names_the_key():
    text = failure(lambda: ZelkMerger().with_strategy("throw_on_conflict").merge_strings(
        [("base", "@DATA(port = 1, host = \"h\")", 1.0), ("prod", "@DATA(port = 2, host = \"h\")", 1.0)]))
    assert text == ("[zelk:merge] Conflict between source[0] ('base') and source[1] ('prod') (ThrowOnConflict) "
                    "at DATA.port: 1 from source[0] against 2 from source[1]")


def test_a_key_file_of_another_build_is_named(tmp_path):
    source = '@DLM(DEncryptor.aes256)\n@DATA(a = 1)\n'
    first = tmp_path / "one"
    second = tmp_path / "two"
    for folder in (first, second):
        folder.mkdir()
        with contextlib.redirect_stderr(io.StringIO()):
            ZelkDatabase.load(str(write(folder, "s.zelk", source)))
    os.replace(second / "s.zelk.key", first / "s.zelk.key")
    text = failure(lambda: ZelkDatabase.load_encrypted(str(first / "s.zelk.enc")))
    assert "Decryption failed" in text
    assert f"the key file {first / 's.zelk.key'} does not match the data file {first / 's.zelk.enc'}" in text


def test_names_that_are_not_utf8_arrive_as_zelk_error(tmp_path):
    # A cycle through a file whose name is not UTF-8, reached through a link: the text shows
    # the bad byte as its escape instead of failing to become a Python string.
    folder = os.fsencode(tmp_path)
    bad = os.path.join(folder, b"\xff.zelk")
    with open(bad, "w") as f:
        f.write('@IMPORTS(s from "a.zelk")\n@DATA(a = 1)\n')
    os.symlink(bad, os.path.join(folder, b"a.zelk"))
    link = str(tmp_path / "a.zelk")
    text = failure(lambda: ZelkDatabase.load(link))
    assert "\\xff.zelk" in text
    result = ZelkDatabase.try_load(link)
    assert result.is_failure and "\\xff.zelk" in result.error
