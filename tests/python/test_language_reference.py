"""The language reference, docs/language.md: every example in it loads as written and gives
what the page says (or is refused with the message it shows), every program on it runs, and a
user can find the page from the README and from help().

(The built-in tables of the page are checked against the registries by the C++ test
language_reference_test.)"""

import contextlib
import io
import json
import os
import pathlib
import re

import pytest

import tallowcrest.zelk as zelk
from tallowcrest.zelk import ZelkDatabase, ZelkError

ROOT = pathlib.Path(__file__).resolve().parents[2]
PAGE = ROOT / "docs" / "language.md"

# A ```zelk block, then the hidden line that says what it gives: "expect" and what some of its
# paths hold, or "refuses" and a piece of the message its load fails with.
EXAMPLE = re.compile(r"```zelk\n(.*?)```\n(?:<!-- (expect|refuses): (.*?) -->\n)?", re.S)
# A ```python block: a program that runs as written, in a folder of its own; its asserts
# say what it gives.
PROGRAM = re.compile(r"```python\n(.*?)```\n", re.S)


def examples(kind):
    text = PAGE.read_text(encoding="utf-8")
    found = [(m.group(1), json.loads(m.group(3)) if m.group(3) else None)
             for m in EXAMPLE.finditer(text) if m.group(2) == kind or (kind is None and m.group(2) is None)]
    return [pytest.param(source, said, id=f"{kind}-{i + 1}") for i, (source, said) in enumerate(found)]


def programs():
    return [pytest.param(m.group(1), id=f"program-{i + 1}")
            for i, m in enumerate(PROGRAM.finditer(PAGE.read_text(encoding="utf-8")))]


def test_the_page_has_examples_and_each_is_checked():
    assert len(examples("expect")) >= 8 and len(examples("refuses")) >= 4 and len(programs()) >= 3
    assert not examples(None), "every example says what it gives"
    assert all(p.values[1] for p in examples("expect") + examples("refuses"))
    assert all("assert " in p.values[0] for p in programs()), "every program checks what it gives"


@pytest.mark.parametrize("source, expected", examples("expect"))
def test_every_example_loads_as_written(source, expected):
    err = io.StringIO()
    with contextlib.redirect_stderr(err):
        db = ZelkDatabase.load_str(source)
    assert "] [Error] " not in err.getvalue() and "] [Warning] " not in err.getvalue(), err.getvalue()
    for path, value in expected.items():
        assert json.loads(db.get_json(path)) == value, path


# What the page says is refused is refused, with the message it shows.
@pytest.mark.parametrize("source, piece", examples("refuses"))
def test_every_refused_example_is_refused_as_the_page_says(source, piece):
    with contextlib.redirect_stderr(io.StringIO()), pytest.raises(ZelkError) as e:
        ZelkDatabase.load_str(source)
    assert piece in str(e.value), str(e.value)


@pytest.mark.parametrize("code", programs())
def test_every_program_runs_as_written(code, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    environment = dict(os.environ)
    try:
        with contextlib.redirect_stderr(io.StringIO()):
            exec(compile(code, "<a program of docs/language.md>", "exec"), {"__name__": "__language_reference__"})
    finally:
        os.environ.clear()
        os.environ.update(environment)


def test_the_page_is_linked_from_the_readme_first_screen_and_from_help():
    first_screen = "\n".join((ROOT / "README.md").read_text(encoding="utf-8").splitlines()[:24])
    assert "docs/language.md" in first_screen
    assert "docs/language.md" in zelk.__doc__
    installed = pathlib.Path(zelk.__file__).parent / "language.md"
    assert installed.read_text(encoding="utf-8").startswith("# The QelScript language\n")
