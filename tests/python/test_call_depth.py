"""How deep evaluation may go. A chain of functions, each calling the next, may be as deep as
the called function's limit (1000 calls in progress, 10 more per parameter and one more per 5
statements), and loads the same from the main thread and from worker threads, whatever their
stack size. A dotted name has a bounded number of parts. The deep cases run in a child
process with a time limit, so that a stack overflow fails the test instead of the run."""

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


# Loads each chain on the main thread, on a worker thread of the default stack size and on one
# with a small stack; prints, per chain, the three outcomes (the value or the error's text).
CHAINS_CHILD = """
    import json, sys, threading
    from tallowcrest.zelk import ZelkDatabase, ZelkError

    def chain(length, deep_params):
        # The functions past depth 1000 take deep_params parameters each.
        arity = lambda i: deep_params if i > 1000 else 0
        lines = []
        for i in range(1, length + 1):
            params = ", ".join(f"p{k}<int>" for k in range(arity(i)))
            body = f"f{i + 1}({', '.join(['0'] * arity(i + 1))}) + 1" if i < length else "1"
            lines.append(f"~f{i}<int>({params}) {{ return {body} }}")
        return "@QUICKFUNCS(\\n" + "\\n".join(lines) + "\\n)\\n@DATA(x = f1())\\n"

    def attempt(source):
        try:
            return ZelkDatabase.load_str(source).get_int("x")
        except ZelkError as error:
            return str(error)

    def on_thread(source, stack_size):
        out = []
        threading.stack_size(stack_size)
        worker = threading.Thread(target=lambda: out.append(attempt(source)))
        worker.start()
        worker.join()
        threading.stack_size(0)
        return out[0]

    results = []
    for length, deep_params in json.loads(sys.argv[1]):
        source = chain(length, deep_params)
        results.append([attempt(source), on_thread(source, 0), on_thread(source, 256 * 1024)])
    print(json.dumps(results))
"""


def too_deep(function, depth, limit):
    return f"Recursion limit exceeded in '{function}' at Line {depth + 1}, Column 1 (depth: {depth}, limit: {limit})"


# (chain length, parameters of each function past depth 1000) -> the value, or a part of the
# error.
CHAIN_CASES = [
    ((100, 0), 100),
    ((1000, 0), 1000),
    ((1001, 0), too_deep("f1001", 1001, 1000)),
    # A function's parameters raise its own limit: 1010 with one, 1100 with ten.
    ((1010, 1), 1010),
    ((1011, 1), too_deep("f1011", 1011, 1010)),
    ((1100, 10), 1100),
    # A longer chain stops at the first function past its limit, as cleanly.
    ((5000, 0), too_deep("f1001", 1001, 1000)),
]


def test_a_chain_loads_up_to_its_limit_from_every_thread():
    results = run_child(CHAINS_CHILD, json.dumps([case for case, _ in CHAIN_CASES]))
    for (case, expected), outcomes in zip(CHAIN_CASES, results):
        for where, outcome in zip(("main thread", "worker thread", "small-stack thread"), outcomes):
            if isinstance(expected, int):
                assert outcome == expected, (case, where, outcome)
            else:
                assert expected in outcome, (case, where, outcome)


def test_a_lambda_is_held_to_the_limit_of_its_function():
    source = "@QUICKFUNCS(~g<int>() { let f = (n) => f(n + 1) return f(0) })\n@DATA(x = g())\n"
    with pytest.raises(ZelkError, match=r"Recursion limit exceeded in '<lambda>' .*\(depth: 1001, limit: 1000\)"):
        ZelkDatabase.load_str(source)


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
