"""What a failure's exception says beyond the system's own text: every refused character by
code point and name, the first report first, the place of a bad byte, the whole token at its
own place, and a syntax error in an imported file named in that file."""
import contextlib
import io

import pytest

from failure_text import failure
from settled_watch import settled_check
from tallowcrest.zelk import ZelkDatabase, ZelkMerger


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


# A load that goes on past a syntax error (Continue, Recover) and then fails later names the
# later failure's own place first, then the syntax error it went past (which the later failure
# is often only a consequence of).
@pytest.mark.parametrize("mode", ["continue", "recover"])
@pytest.mark.parametrize("data, summary, first", [
    ('  x = 1 "c,\n  bad = ab',
     "Value resolution failed: [\"Unresolved reference 'ab' at DATA.bad (line 4, column 9)\"]",
     "  past 2 syntax errors, the first at line 3, column 9: Unterminated string literal"),
    ("  a = 1\n  b = 1 \x0c\n  a = 2", "Semantic analysis failed: [\"Flat property 'a' is defined more than once",
     "  in the source, line 5, column 3\n  first defined at line 3, column 3\n"
     "  past 2 syntax errors, the first at line 4, column 9: Unexpected character\n  character U+000C FORM FEED"),
], ids=["resolution", "analysis"])
def test_a_syntax_error_before_a_later_failure_is_told_after_it(mode, data, summary, first):
    source = f"@CONFIG(error_handling -> {mode})\n@DATA(\n{data}\n)"
    text = failure(lambda: ZelkDatabase.load_str(source))
    assert text.startswith("[zelk:load_str] " + summary), text
    detail = text.split("\n", 1)[1]
    assert detail.startswith(first), text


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


def test_a_long_name_is_quoted_as_a_bounded_prefix(tmp_path):
    name = "n" * 5000
    path = write(tmp_path, "long.zelk", f"@DATA(\n  {name} 1\n)")
    for call in (lambda: ZelkDatabase.load_str(f"@DATA(\n  {name} 1\n)"),
                 lambda: ZelkDatabase.load(str(path)),
                 lambda: ZelkDatabase.load_str(f"@DATA(\n  {name} = 1,\n  {name} = 2\n)"),
                 lambda: ZelkMerger().merge_strings([("base", f"@DATA(\n  a = {name}\n)", 1.0)])):
        text = failure(call)
        assert "n" * 120 + "\u2026" in text and "n" * 121 not in text, text[:300]
        assert len(text) < 1000


def test_a_toml_key_of_many_parts_loads_or_names_the_key():
    key = ".".join(f"k{i}" for i in range(65))
    db = ZelkDatabase.from_toml(f"a = 1\n\n[t]\nx = 1\n{key} = 3\n")
    assert db.get_int("t." + key) == 3
    # Deeper than a store holds: refused by the key and its line in the document, never by a
    # place in the text the conversion writes.
    deep = ".".join(f"k{i}" for i in range(100))
    text = failure(lambda: ZelkDatabase.from_toml(f"a = 1\n\n[t]\nx = 1\n{deep} = 3\n"))
    assert "TOML value at 't.k0.k1.k2" in text and "(line 5, column " in text, text[:300]
    assert "levels deep; QelScript holds at most 76 levels" in text
    table = ".".join(f"k{i}" for i in range(77))
    text = failure(lambda: ZelkDatabase.from_toml(f"a = 1\n\n[{table}]\nv = 1\n"))
    assert f"TOML value at '{table}' (line 3, column 1) is nested 77 levels deep" in text, text[:300]
    assert ZelkDatabase.from_toml(f"[{table[:table.rindex('.')]}]\nv = 1\n").get_int(table[:table.rindex('.')] + ".v") == 1


# The name rule a converted key must meet, stated as the check applies it; each failure is
# labelled with the method called.
@pytest.mark.parametrize("key, valid", [
    ("max-width", True), ("_a1", True), ("k-1", False), ("1a", False), ("a-", False), ("true", False),
    ("a b", False),
])
@pytest.mark.parametrize("method", ["from_table", "from_json"])
def test_converted_keys_follow_the_stated_rule(method, key, valid):
    import json
    call = (lambda: ZelkDatabase.from_table({key: 1})) if method == "from_table" else \
        (lambda: ZelkDatabase.from_json(json.dumps({key: 1})))
    if valid:
        assert call().get_int(key) == 1
        return
    text = failure(call)
    if key == "true":  # a value, said so as the DATA reader and the builder say it
        assert text == f"[zelk:{method}] key 'true': 'true' is a value, not a name"
        return
    assert text == (f"[zelk:{method}] key '{key}' is not a valid QelScript name (a letter or '_', then letters, "
                    "digits and '_'; a '-' only between two such words, as in max-width; not true or false)")


def test_a_missing_key_file_names_the_folder_searched(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    with contextlib.redirect_stderr(io.StringIO()):
        ZelkDatabase.load(str(write(tmp_path, "secrets.zelk", "@DLM(DEncryptor.aes256)\n@DATA(a = 1)\n")))
    (tmp_path / "secrets.zelk.key").unlink()
    text = failure(lambda: ZelkDatabase.load_encrypted("secrets.zelk.enc"))
    assert f"Key file 'secrets.zelk.key' not found. Searched in: {tmp_path}" in text, text


def test_every_watcher_error_names_the_watched_file(tmp_path):
    from tallowcrest.zelk import ZelkWatcher
    path = write(tmp_path, "w.zelk", '@DATA(\n  a = 1\n  b = "x\n)')
    watcher = ZelkWatcher(str(path))
    for method, call in (("check", lambda: settled_check(watcher)), ("force_reload", watcher.force_reload)):
        text = failure(call)
        assert text.startswith(f"[zelk:watch.{method}] Parse failed: Unterminated string literal (line 3, column 7)")
        assert f"\n  in {path}, line 3, column 7" in text
    path.unlink()
    for method, call in (("check", watcher.check), ("has_changed", watcher.has_changed)):
        assert str(path) in failure(call)


@pytest.mark.parametrize("arguments, number", [("cpu_cont", 1), ("1, cpu_cont", 2)])
def test_an_undefined_name_passed_to_a_function_is_said_in_words(arguments, number):
    params = "n<int>" if number == 1 else "a<int>, n<int>"
    source = (f"@QUICKFUNCS(\n  ~pool<int>({params}) => global {{ return n + 1 }}\n)\n"
              f"@DATA(\n  cpu_count = 8\n  db_pool = pool({arguments})\n)")
    text = failure(lambda: ZelkDatabase.load_str(source))
    assert f"Undefined variable 'cpu_cont' in function '<data>'" in text and f"(in argument {number}" in text
    assert (f"\n  undefined name 'cpu_cont' in argument {number} of pool(), at DATA.db_pool, line 6") in text, text
