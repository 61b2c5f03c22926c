"""What importing the package and a first load cost a fresh process that never asks for
more: no HTTP client library mapped (it is opened by the first cloud import only) and no
worker threads started. Each case runs in a child interpreter of its own, so nothing an
earlier test did counts."""

import json
import subprocess
import sys
import textwrap

import pytest

CHILD_TIME_LIMIT = 60

CHILD = """
    import json, os, sys
    from tallowcrest.zelk import ZelkDatabase
    exec(sys.argv[1])
    with open("/proc/self/maps") as maps:
        curl = any("libcurl" in line for line in maps)
    print(json.dumps({"curl": curl, "threads": len(os.listdir("/proc/self/task"))}))
"""

# A source of 3,000 service tables (about 280 KB), written by the child.
SERVICES = ("'@DATA(\\n' + ''.join(f'  svc_{i}: host = \"h{i}.internal\", port = {8000 + i}, "
            "tags = [\"a\", \"b\"], limits = {{ cpu = 2 }}\\n' for i in range(3000)) + ')\\n'")

# What the child does after the import -> (libcurl mapped, threads running).
CASES = [
    ("import only", "pass", (False, 1)),
    ("small literal load", "ZelkDatabase.load_str('@DATA(\\n  a = 1\\n)\\n')", (False, 1)),
    ("large literal load", f"ZelkDatabase.load_str({SERVICES})", (False, 1)),
    ("load with functions and enums",
     "ZelkDatabase.load_str('@ENUMS(\\n  Mode { A, B }\\n)\\n@QUICKFUNCS(\\n~f<int>() { return 2 }\\n)\\n"
     "@DATA(\\n  x = f()\\n  m = Mode.A\\n)\\n')",
     (False, 1)),
    ("from_json", "ZelkDatabase.from_json('{\"a\": {\"b\": [1, 2]}}')", (False, 1)),
]


@pytest.mark.footprint
@pytest.mark.parametrize("code, expected", [(c, e) for _, c, e in CASES], ids=[n for n, _, _ in CASES])
def test_a_fresh_process_maps_and_starts_only_what_it_uses(code, expected):
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(CHILD), code], capture_output=True, text=True,
                          timeout=CHILD_TIME_LIMIT)
    assert done.returncode == 0, done.stderr[-2000:]
    seen = json.loads(done.stdout.strip().splitlines()[-1])
    assert (seen["curl"], seen["threads"]) == expected
