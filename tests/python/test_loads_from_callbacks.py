"""A load started from Python code that a load calls (a `sys.stdout` whose `write` loads,
reached by `Qel.Print`) runs: the printed text reaches the stream once the outer call
ends, never while it holds the compile lock. Each case runs in a child under a time bound:
a regression deadlocks, and must fail its test, not hang the run."""

import json
import subprocess
import sys
import textwrap

import pytest

CHILD = textwrap.dedent("""
    import json, os, sys
    from tallowcrest.zelk import ZelkDatabase, ZelkMerger
    door, folder = sys.argv[1], sys.argv[2]
    inner = []

    class Loading:
        def write(self, text):
            inner.append(ZelkDatabase.load_str("@DATA(\\n a = 1\\n)").get_int("a"))
            sys.__stdout__.write(text)
        def flush(self):
            pass

    source = '@QUICKFUNCS(\\n~p<int>() => global { Qel.Print("x")\\n return 1 }\\n)\\n@DATA(\\n v = p()\\n)'
    sys.stdout = Loading()
    if door == "load_str":
        value = ZelkDatabase.load_str(source).get_int("v")
    elif door == "load":
        path = os.path.join(folder, "p.zelk")
        with open(path, "w") as file:
            file.write(source)
        value = ZelkDatabase.load(path).get_int("v")
    else:
        value = ZelkMerger().merge_strings([("a", "@DATA(\\n w = 2\\n)", 1.0), ("b", source, 1.0)]).get_int("v")
    sys.stdout = sys.__stdout__
    print(json.dumps({"value": value, "inner": inner}))
""")


@pytest.mark.parametrize("door", ["load_str", "load", "merge_strings"])
def test_a_load_from_a_print_callback_runs(tmp_path, door):
    done = subprocess.run([sys.executable, "-c", CHILD, door, str(tmp_path)], capture_output=True, text=True,
                          timeout=30)
    assert done.returncode == 0, done.stderr[-2000:]
    lines = done.stdout.splitlines()
    assert lines[0] == "x"
    assert json.loads(lines[-1]) == {"value": 1, "inner": [1]}
