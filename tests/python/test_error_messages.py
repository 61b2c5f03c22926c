"""What a failure's exception says beyond the system's own text: every refused character by
code point and name, the first report first, the place of a bad byte, the whole token at its
own place, and a syntax error in an imported file named in that file."""
import contextlib
import io

import pytest

from tallowcrest.zelk import ZelkDatabase, ZelkError, ZelkMerger


def failure(call):
    with contextlib.redirect_stderr(io.StringIO()):
        with pytest.raises(ZelkError) as caught:
            call()
    return str(caught.value)


def write(folder, name, data):
    path = folder / name
    path.write_bytes(data.encode() if isinstance(data, str) else data)
    return path


# A character the lexer refuses is named wherever it stands, past the quoted part of a long
# line included.
@pytest.mark.parametrize("character, name", [
    ("\x0c", "U+000C FORM FEED"),
    ("\x01", "U+0001 START OF HEADING"),
    ("\x1b", "U+001B ESCAPE"),
    ("\x7f", "U+007F DELETE"),
    ("\u00a0", "U+00A0 NO-BREAK SPACE"),
])
@pytest.mark.parametrize("padding", [0, 1100], ids=["short line", "past the quoted part"])
def test_a_refused_character_is_named(character, name, padding):
    value = '"' + "x" * padding + '"' if padding else "2"
    source = f"@DATA(\n  a = 1,\n  b = {value} {character}\n)"
    column = len(f"  b = {value} ") + 1
    text = failure(lambda: ZelkDatabase.load_str(source))
    assert text.startswith("[zelk:load_str] Parse failed: Unexpected character"), text
    assert f"line 3, column {column}" in text
    assert f"character {name} is not allowed here" in text, text


@pytest.mark.parametrize("mode", ["continue", "recover"])
def test_a_syntax_error_before_a_resolution_failure_comes_first(mode):
    source = f'@CONFIG(error_handling -> {mode})\n@DATA(\n  bad = ab"c,\n  c = 3\n)'
    text = failure(lambda: ZelkDatabase.load_str(source))
    assert text.startswith("[zelk:load_str] Value resolution failed: [\"Unresolved reference 'ab' at DATA.bad\"]")
    detail = text.split("\n", 1)[1]
    assert detail.startswith("  in the source, line 3, column 11\n  Unterminated string literal"), text
    assert "more report" in detail


def test_a_file_that_is_not_utf8_names_the_first_bad_byte(tmp_path):
    bad = write(tmp_path, "latin.zelk", b'@DATA(\n  a = "ok"\n  b = "caf\xe9"\n)')
    where = "stream did not contain valid UTF-8 (line 3, column 11: byte 0xE9)"
    main = write(tmp_path, "main.zelk", '@IMPORTS(\n  l from "latin.zelk"\n)\n@DATA(q = 1)\n')
    for call in (lambda: ZelkDatabase.load(str(bad)),
                 lambda: ZelkMerger().merge_files([str(bad)]),
                 lambda: ZelkDatabase.load(str(main))):
        text = failure(call)
        assert where in text, text


@pytest.mark.parametrize("value", ["8080", "80801234", "enabled"])
def test_an_unclosed_section_quotes_the_whole_last_token(value):
    text = failure(lambda: ZelkDatabase.load_str(f"@DATA(\n  port = {value}"))
    assert "Expected ')' to close DATA section (line 2, column 10)" in text, text
    assert f"read there: `{value}`" in text


def test_an_unclosed_section_of_another_kind_stands_at_its_last_token():
    text = failure(lambda: ZelkDatabase.load_str("@ENUMS(\n  A { B }"))
    assert "Expected ')' to close ENUMS section (line 2, column 9)" in text, text


# (text of the imported file, the place of its fault)
IMPORTED_FAULTS = [
    pytest.param("@DATA(\n  z = 1,\n  y = 1e\n)", (3, 7), "Invalid numeric format", id="bad number"),
    pytest.param('@DATA(\n  z = 1,\n  y = "abc\n)', (3, 7), "Unterminated string literal", id="unterminated string"),
    pytest.param("@DATA(\n  z = 1,\n  y = = 2\n)", (3, 7), "Expected property value", id="parse error"),
]


@pytest.mark.parametrize("imported, place, reason", IMPORTED_FAULTS)
def test_a_syntax_error_in_an_imported_file_is_named_in_that_file(tmp_path, imported, place, reason):
    bad = write(tmp_path, "bad.zelk", imported)
    main = write(tmp_path, "main.zelk", '@IMPORTS(\n  b from "bad.zelk"\n)\n@DATA(\n  a = 1\n)\n')
    text = failure(lambda: ZelkDatabase.load(str(main)))
    assert reason in text
    assert f"\n  in {bad}, line {place[0]}, column {place[1]}\n  imported by {main}, line 2" in text, text
    # One level further down, the importing file is the one in between.
    top = write(tmp_path, "top.zelk", '@IMPORTS(\n  m from "main.zelk"\n)\n@DATA(\n  q = 1\n)\n')
    text = failure(lambda: ZelkDatabase.load(str(top)))
    assert f"\n  in {bad}, line {place[0]}, column {place[1]}\n  imported by {main}, line 2" in text, text
    text = failure(lambda: ZelkMerger().merge_files([str(main)]))
    assert f"line {place[0]}, column {place[1]}\n  imported by {main}, line 2" in text, text
