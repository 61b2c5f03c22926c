"""Sources whose computed values read many names, or whose functions call each other in long
chains, load in time that grows with the source: each is loaded in a child process with a time
bound far above what it takes, and below what a pass over every pair of its parts takes (seconds
on these sizes). The stores and failures are the whole road's."""

import json
import subprocess
import sys

import pytest

CHILD = """
import contextlib, io, json, sys, time
from tallowcrest.zelk import ZelkDatabase, ZelkError
source = sys.stdin.read()
out = {}
for whole in (False, True):
    ZelkDatabase._whole_road(whole)
    started = time.monotonic()
    with contextlib.redirect_stderr(io.StringIO()):
        try:
            result = ZelkDatabase.load_str(source).to_json()
        except ZelkError as error:
            result = "error: " + str(error)
    out["whole" if whole else "chosen"] = [result, time.monotonic() - started]
print(json.dumps(out))
"""


def many_names(entries, computed):
    # Each computed value reads a key of its own: as many names read as computed values.
    return ("@QUICKFUNCS(\n~twice<int>(n<int>) => global { return n * 2 }\n)\n@DATA(\n"
            + "".join(f"  k{i} = {i}\n" for i in range(entries))
            + "".join(f"  c{i} = twice(k{i})\n" for i in range(computed)) + ")\n")


def call_chain(functions):
    # Each function calls the next; the last reads DATA, which refuses every one before it.
    chain = "".join(f"~f{i}<int>(n<int>) => global {{ return f{i + 1}(n) }}\n" for i in range(functions))
    return (f"@QUICKFUNCS(\n{chain}~f{functions}<int>(n<int>) => global {{ return n + port }}\n)\n"
            "@DATA(\n  port = 1\n  t: a = f0(1), b = 2\n)\n")


@pytest.mark.parametrize("source", [many_names(160_000, 32_000), call_chain(24_000)], ids=["many names", "call chain"])
def test_large_mixed_sources_load_in_time_that_grows_with_them(source):
    done = subprocess.run([sys.executable, "-c", CHILD], input=source, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
    out = json.loads(done.stdout)
    assert out["chosen"][0] == out["whole"][0]
    assert out["chosen"][1] < 8, out
