"""Messages a user can act on: each says where the fault is (line and column, or the key's
path) and what the text should have been."""

import contextlib
import io
import json

import pytest

from tallowcrest.zelk import ZelkDatabase, ZelkError


def refusal(call):
    with contextlib.redirect_stderr(io.StringIO()), pytest.raises(ZelkError) as e:
        call()
    return str(e.value)


# A JSON document that does not read gives the line and column of the fault, as TOML does.
@pytest.mark.parametrize("document, line, column", [
    ('{\n  "a": 1,\n  "b": [1,\n   2,]\n}', 4, 6),
    ('{\n  "a": tru\n}', 2, 8),
    ('{"a": 1,\n "b" 2}', 2, 6),
    ('{"a": "x}', 1, 7),
    ('{"a": 1}\n\n  x', 3, 3),
    ('{\n  "a": "\\ud800"\n}', 2, 8),
])
def test_json_that_does_not_read_names_its_line_and_column(document, line, column):
    text = refusal(lambda: ZelkDatabase.from_json(document))
    assert text.startswith("[zelk:from_json] JSON parse failed: "), text
    assert text.endswith(f"(line {line}, column {column})"), text


# A lone surrogate in a str of a dict has no UTF-8 form: the key that holds it is named.
def test_a_lone_surrogate_in_a_table_names_its_key():
    text = refusal(lambda: ZelkDatabase.from_table({"b": {"c": ["ok", "\ud800"]}}))
    assert "'b.c[1]'" in text, text


# A document nested deeper than a store holds is refused by its path, whichever way the depth
# is written, with the message TOML gives.
@pytest.mark.parametrize("make", [
    lambda: ZelkDatabase.from_json(json.dumps(nested_objects(80))),
    lambda: ZelkDatabase.from_json(json.dumps({".".join(["a"] * 80): 1})),
    lambda: ZelkDatabase.from_table(nested_objects(80)),
    lambda: ZelkDatabase.from_toml("a" + ".a" * 79 + " = 1"),
])
def test_a_document_too_deep_says_how_deep_a_store_goes(make):
    text = refusal(make)
    assert "levels deep; QelScript holds at most 76 levels" in text, text
    assert "'a.a.a" in text and "Nesting depth exceeds" not in text, text


def nested_objects(levels):
    doc = {"v": 1}
    for _ in range(levels):
        doc = {"a": doc}
    return doc


# The plain source handed to load_encrypted is no encrypted build, whatever key lies beside it.
def test_load_encrypted_of_a_plain_source_says_it_is_no_build(tmp_path):
    source = tmp_path / "secrets.zelk"
    source.write_text("@DLM(\n  DEncryptor.aes256\n)\n@DATA(\n  a = 1\n)\n")
    with contextlib.redirect_stderr(io.StringIO()):
        ZelkDatabase.load(str(source))
    text = refusal(lambda: ZelkDatabase.load_encrypted(str(source)))
    assert f"{source} is not an encrypted build" in text, text
    assert f"{source}.enc" in text and "does not match" not in text, text


# A timestamp literal's form is told once, by the form it should have had.
@pytest.mark.parametrize("literal, complaint", [
    ("2026-12-01T02:00:00+0100", "Invalid timestamp 2026-12-01T02:00:00+0100 in property 'a': expected an offset "
                                 "as +HH:MM"),
    ("2026-12-01 02:00:00+01:00", "a timestamp joins its date and time with 'T' (2026-12-01T02:00:00+01:00)"),
])
def test_a_timestamp_of_another_form_is_told_once(literal, complaint):
    err = io.StringIO()
    with contextlib.redirect_stderr(err), pytest.raises(ZelkError) as e:
        ZelkDatabase.load_str(f"@DATA(\n  a = {literal}\n)")
    assert complaint in str(e.value), str(e.value)
    assert "line 2, column 7" in str(e.value), str(e.value)
    assert "offset hour" not in str(e.value) + err.getvalue()
    assert "Unexpected token" not in str(e.value)
