"""A dotted name has a bounded number of parts. The long cases run in a child process with a
time limit, so that a stack overflow fails the test instead of the run."""

import json
import subprocess
import sys
import textwrap

import pytest

from tallowcrest.zelk import ZelkDatabase, ZelkError

CHILD_TIME_LIMIT = 120


def run_child(script, *args):
    done = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(script), *map(str, args)],
        capture_output=True,
        text=True,
        timeout=CHILD_TIME_LIMIT,
    )
    assert done.returncode == 0, done.stderr[-2000:]
    return json.loads(done.stdout.strip().splitlines()[-1])


# ---- dotted names -------------------------------------------------------------------------

def nested_read(parts):
    """A function reading a local object nested parts - 1 deep through a dotted name."""
    depth = parts - 1
    lets = "let o0 = 1 " + " ".join(f"let o{i} = {{b: o{i - 1}}}" for i in range(1, depth + 1))
    return f"@QUICKFUNCS(~f<any>() {{ {lets} return o{depth}{'.b' * depth} }})\n@DATA(x = f())\n"


def test_a_dotted_name_has_at_most_64_parts():
    assert ZelkDatabase.load_str(nested_read(64)).get_int("x") == 1
    with pytest.raises(ZelkError, match=r"Parse failed: A dotted name may have at most 64 parts \(line 1, column"):
        ZelkDatabase.load_str(nested_read(65))


LONG_NAME_CHILD = """
    import json, sys
    from tallowcrest.zelk import ZelkDatabase, ZelkError

    name = "zz" + ".b" * (int(sys.argv[1]) - 1)
    bodies = [f"return {name}", f"return {name}()", f"let g = () => {name} return g()", f'return $"{{{name}}}"']
    outcomes = []
    for body in bodies:
        try:
            ZelkDatabase.load_str(f"@QUICKFUNCS(~f<any>() {{ {body} }})\\n@DATA(x = f())\\n")
            outcomes.append("loaded")
        except ZelkError as error:
            outcomes.append(str(error))
    print(json.dumps(outcomes))
"""


def test_a_name_of_100000_parts_is_refused_where_it_is_parsed():
    # It once became a member access per part, evaluated (and released) recursively.
    for outcome in run_child(LONG_NAME_CHILD, 100_000):
        assert "Parse failed: A dotted name may have at most 64 parts" in outcome
