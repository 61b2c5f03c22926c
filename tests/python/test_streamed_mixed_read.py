"""A source whose DATA holds many computed entries among literal ones is read from its text a
batch of tokens at a time, and the reader looks ahead past the batch it holds while it skips an
entry it leaves to the functions. Long sources of every shape that takes that road (flat
entries, tables, group arrays, members of a table apart, literal entries read again because a
function reads them) load as the whole road loads them. Each load runs in a child process: a
read of memory already let go may crash it rather than give a wrong value. `make
sanitize-python` runs these under AddressSanitizer, where such a read fails at once."""

import json
import subprocess
import sys

import pytest

CHILD = """
import contextlib, io, json, sys
from tallowcrest.zelk import ZelkDatabase, ZelkError
source = sys.stdin.read()
out = {}
for whole in (False, True):
    ZelkDatabase._whole_road(whole)
    with contextlib.redirect_stderr(io.StringIO()):
        try:
            out["whole" if whole else "chosen"] = json.loads(ZelkDatabase.load_str(source).to_json())
        except ZelkError as error:
            out["whole" if whole else "chosen"] = "error: " + str(error)
print(json.dumps(out))
"""

INC = "@QUICKFUNCS(~inc<int>(n<int>) { return n + 1 })\n"


def flat_chain(n):
    # Each entry reads the next: every such entry is left to the functions and skipped whole;
    # a literal one after each keeps the read from giving the source to the whole road.
    entries = [f"a{i} = inc(a{i + 1}),\nl{i} = {i}" for i in range(n - 1)] + [f"a{n - 1} = inc(base)", "base = 0"]
    return (INC + "@DATA(\n" + ",\n".join(entries) + "\n)",
            {f"a{i}": n - i for i in range(n)} | {"base": 0} | {f"l{i}": i for i in range(n - 1)})


def every_entry_kept(n):
    # Every entry reads the next and is kept for the tree: past a sample the read gives the
    # source to the whole road, which loads it as a whole.
    entries = [f"a{i} = inc(a{i + 1})" for i in range(n - 1)] + [f"a{n - 1} = inc(base)", "base = 0"]
    return INC + "@DATA(\n" + ",\n".join(entries) + "\n)", {f"a{i}": n - i for i in range(n)} | {"base": 0}


def tables_reading_names(n):
    # Tables whose one member reads a flat entry written before them.
    entries = [f"a{i} = {i}" for i in range(n)] + [f"t{i}: v = inc(a{i}), w = {i}" for i in range(n)]
    return (INC + "@DATA(\n" + "\n".join(entries) + "\n)",
            {f"a{i}": i for i in range(n)} | {f"t{i}.v": i + 1 for i in range(n)} | {f"t{i}.w": i for i in range(n)})


def split_members(n):
    # Members computed from literal arguments among literal ones: each table stays apart.
    entries = [f"s{i}: x = {i}, y = inc({i}), z = \"k{i}\"" for i in range(n)]
    return INC + "@DATA(\n" + "\n".join(entries) + "\n)", {f"s{i}.{k}": v for i in range(n)
                                                          for k, v in [("x", i), ("y", i + 1), ("z", f"k{i}")]}


def read_again(n):
    # Literal entries read first, then wanted by the computed entries after them: lexed again.
    entries = [f"k{i} = {i}" for i in range(n)] + [f"c{i} = inc(k{i})" for i in range(n)]
    return (INC + "@DATA(\n" + "\n".join(entries) + "\n)",
            {f"k{i}": i for i in range(n)} | {f"c{i}": i + 1 for i in range(n)})


def groups_between(n):
    # Group arrays whose first item calls the function, each beside a literal one.
    entries = [f"g{i}:: {{ v = inc({i}) }}, {{ v = {i} }}\nh{i}:: {i}, 1" for i in range(n)]
    return INC + "@DATA(\n" + "\n".join(entries) + "\n)", {f"g{i}[{k}]": {"v": i + 1 - k} for i in range(n)
                                                          for k in (0, 1)} | {f"h{i}[0]": i for i in range(n)}


SHAPES = [flat_chain, every_entry_kept, tables_reading_names, split_members, read_again, groups_between]


@pytest.mark.parametrize("n", [199, 300, 1200])
@pytest.mark.parametrize("shape", SHAPES, ids=[s.__name__ for s in SHAPES])
def test_long_mixed_sources_read_from_their_text_load_as_the_whole_road_loads_them(shape, n):
    source, expected = shape(n)
    done = subprocess.run([sys.executable, "-c", CHILD], input=source, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr[-3000:]
    out = json.loads(done.stdout)
    assert out["chosen"] == out["whole"]
    assert {path: out["whole"].get(path) for path in expected} == expected
