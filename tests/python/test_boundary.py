"""A C++ exception inside a call becomes a Python exception at the call's boundary instead of
aborting the interpreter. Each case runs in a child process, so a regression fails the test
rather than killing the test run."""

import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

# The loader sizes its buffer from the file's size; a sparse file of 1 GiB costs no disk but
# asks for 1 GiB, which an address-space limit a little above the child's current size makes
# fail inside the core: the load fails as a load, saying so.
CHILD = textwrap.dedent("""
    import os, resource, sys
    from tallowcrest.zelk import ZelkDatabase, ZelkError

    path = sys.argv[1]
    with open("/proc/self/statm") as statm:
        size = int(statm.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
    resource.setrlimit(resource.RLIMIT_AS, (size + (256 << 20), resource.RLIM_INFINITY))
    try:
        ZelkDatabase.load(path)
        print("loaded")
    except ZelkError as error:
        print("Out of memory" in str(error) and "(1073741824 bytes)" in str(error))
    print(ZelkDatabase.try_load(path).error.startswith("ZelkError: [zelk:load] Out of memory"))
    print(ZelkDatabase.load_str("@DATA(\\n  a = 1\\n)").get_int("a"))  # the process goes on
""")


@pytest.mark.footprint
@pytest.mark.skipif(not os.path.exists("/proc/self/statm"), reason="needs /proc")
def test_out_of_memory_in_the_core_fails_the_load(tmp_path):
    big = tmp_path / "big.zelk"
    with open(big, "wb") as f:
        f.truncate(1 << 30)
    child = subprocess.run([sys.executable, "-c", CHILD, str(big)], capture_output=True, text=True, timeout=120)
    assert child.returncode == 0, child.stderr
    assert child.stdout.split() == ["True", "True", "1"]


# No real input makes the core throw every kind of exception, so a module built for the tests
# alone throws them through the same boundary.
PROBE_CHILD = textwrap.dedent("""
    import contextlib, io, sys
    sys.path.insert(0, sys.argv[1])
    import _boundary_probe as probe

    for name in ("length_error", "bad_alloc", "not_an_exception", "log_then_fail"):
        captured = io.StringIO()
        try:
            with contextlib.redirect_stderr(captured):
                getattr(probe, name)()
        except BaseException as err:
            print(f"{name}|{type(err).__name__}|{err}|{'logged before the fault' in captured.getvalue()}")
""")

BUILD = Path(__file__).resolve().parents[2] / "build"


def test_every_escaping_exception_becomes_a_python_exception():
    if not list(BUILD.glob("_boundary_probe*.so")):
        pytest.skip("the test module is built with the C++ tests")
    child = subprocess.run([sys.executable, "-c", PROBE_CHILD, str(BUILD)], capture_output=True, text=True,
                           timeout=60)
    assert child.returncode == 0, child.stderr
    assert child.stdout.splitlines() == [
        "length_error|ZelkError|[zelk] Internal error: vector too long|False",
        "bad_alloc|MemoryError||False",
        "not_an_exception|ZelkError|[zelk] Internal error: unknown exception|False",
        # the call's log lines are still written, before the exception reaches the caller
        "log_then_fail|ZelkError|[zelk] Internal error: fault after logging|True",
    ]
