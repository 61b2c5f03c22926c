"""Every example of the README works as shown: each ```zelk block loads, and each ```python
block runs (a zelk block whose first line is `// name.zelk` is saved under that name first,
and `examples/` is reachable as from the checkout)."""

import re
import time
from pathlib import Path

import pytest

from tallowcrest.zelk import ZelkDatabase

REPO = Path(__file__).resolve().parents[2]
BLOCKS = re.findall(r"^```(\w+)\n(.*?)^```$", (REPO / "README.md").read_text(), re.MULTILINE | re.DOTALL)
ZELK = [text for lang, text in BLOCKS if lang == "zelk"]
PYTHON = [text for lang, text in BLOCKS if lang == "python"]


def test_the_readme_has_examples_of_both_kinds():
    assert ZELK and PYTHON


@pytest.mark.parametrize("source", ZELK)
def test_zelk_examples_load(source):
    ZelkDatabase.load_str(source)


@pytest.mark.parametrize("code", PYTHON)
def test_python_examples_run(code, tmp_path, monkeypatch):
    for source in ZELK:
        name = re.match(r"// (\S+\.zelk)\n", source)
        if name:
            (tmp_path / name.group(1)).write_text(source)
    (tmp_path / "examples").symlink_to(REPO / "examples")
    if "ZelkWatcher" in code:
        time.sleep(0.3)  # a link made just now is a version a watcher holds until it has stood
    monkeypatch.chdir(tmp_path)
    exec(compile(code, "README.md", "exec"), {"__name__": "readme_example"})
