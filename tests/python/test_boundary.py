"""A C++ exception inside a call becomes a Python exception at the call's boundary instead of
aborting the interpreter. Each case runs in a child process, so a regression fails the test
rather than killing the test run."""

import os
import subprocess
import sys
import textwrap

import pytest

# The loader sizes its buffer from the file's size; a sparse file of 1 GiB costs no disk but
# asks for 1 GiB, which an address-space limit a little above the child's current size makes
# fail inside the core.
CHILD = textwrap.dedent("""
    import os, resource, sys
    from tallowcrest.zelk import ZelkDatabase

    path = sys.argv[1]
    with open("/proc/self/statm") as statm:
        size = int(statm.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
    resource.setrlimit(resource.RLIMIT_AS, (size + (256 << 20), resource.RLIM_INFINITY))
    for load in (ZelkDatabase.load, ZelkDatabase.try_load):
        try:
            load(path)
            print("loaded")
        except MemoryError:
            print("MemoryError")
    print(ZelkDatabase.load_str("@DATA(\\n  a = 1\\n)").get_int("a"))  # the process goes on
""")


@pytest.mark.skipif(not os.path.exists("/proc/self/statm"), reason="needs /proc")
def test_out_of_memory_in_the_core_raises_memory_error(tmp_path):
    big = tmp_path / "big.zelk"
    with open(big, "wb") as f:
        f.truncate(1 << 30)
    child = subprocess.run([sys.executable, "-c", CHILD, str(big)], capture_output=True, text=True, timeout=120)
    assert child.returncode == 0, child.stderr
    assert child.stdout.split() == ["MemoryError", "MemoryError", "1"]
