"""The language reference, docs/language.md: every example in it loads as written and gives
what the page says, and a user can find the page from the README and from help().

(The built-in tables of the page are checked against the registries by the C++ test
language_reference_test.)"""

import contextlib
import io
import json
import pathlib
import re

import pytest

import tallowcrest.zelk as zelk
from tallowcrest.zelk import ZelkDatabase

ROOT = pathlib.Path(__file__).resolve().parents[2]
PAGE = ROOT / "docs" / "language.md"

# A ```zelk block, then optionally the hidden line that says what some of its paths hold.
EXAMPLE = re.compile(r"```zelk\n(.*?)```\n(?:<!-- expect: (\{.*?\}) -->\n)?", re.S)


def examples():
    text = PAGE.read_text(encoding="utf-8")
    found = [(m.group(1), json.loads(m.group(2)) if m.group(2) else {}) for m in EXAMPLE.finditer(text)]
    return [pytest.param(source, expected, id=f"example-{i + 1}") for i, (source, expected) in enumerate(found)]


def test_the_page_has_examples_and_each_is_checked():
    found = examples()
    assert len(found) >= 8
    assert all(p.values[1] for p in found), "every example says what it gives"


@pytest.mark.parametrize("source, expected", examples())
def test_every_example_loads_as_written(source, expected):
    err = io.StringIO()
    with contextlib.redirect_stderr(err):
        db = ZelkDatabase.load_str(source)
    assert "] [Error] " not in err.getvalue() and "] [Warning] " not in err.getvalue(), err.getvalue()
    for path, value in expected.items():
        assert json.loads(db.get_json(path)) == value, path


def test_the_page_is_linked_from_the_readme_first_screen_and_from_help():
    first_screen = "\n".join((ROOT / "README.md").read_text(encoding="utf-8").splitlines()[:24])
    assert "docs/language.md" in first_screen
    assert "docs/language.md" in zelk.__doc__
    installed = pathlib.Path(zelk.__file__).parent / "language.md"
    assert installed.read_text(encoding="utf-8").startswith("# The QelScript language\n")
