"""A load gives the same outcome on any thread Python can start, however small its stack: the
deepest nesting the parser accepts loads, and one level more fails with the nesting message,
on the main thread and on threads of 64 KiB and 256 KiB alike. The loads run in a child
process with a time limit, so that a stack overflow fails the test instead of the run."""

import json
import resource
import subprocess
import sys
import textwrap

import pytest

CHILD_TIME_LIMIT = 120
NESTING = "Maximum nesting depth (64) exceeded"
# A function may build deeper than a stored value may nest: parsed and evaluated in full, then
# refused at its DATA path.
STORED_DEPTH = "a DATA value may be nested at most 12 levels"

CHILD = """
    import json, sys, threading
    from tallowcrest.zelk import ZelkDatabase, ZelkError, ZelkMerger

    def attempt(source):
        # Through a load and through a merge, which compile the same way: one outcome.
        outcomes = []
        for door in (ZelkDatabase.load_str, lambda text: ZelkMerger().merge_strings([("s", text, 1.0)])):
            try:
                with door(source) as db:
                    outcomes.append(db.get_json("x"))
            except ZelkError as error:
                outcomes.append("error: " + str(error).replace("[zelk:merge]", "[zelk:load_str]"))
        return outcomes[0] if outcomes[0] == outcomes[1] else outcomes

    def on_thread(source, stack_size):
        out = []
        threading.stack_size(stack_size)
        worker = threading.Thread(target=lambda: out.append(attempt(source)))
        worker.start()
        worker.join()
        threading.stack_size(0)
        return out[0] if out else "no outcome"

    results = []
    for source in json.loads(sys.argv[1]):
        results.append([attempt(source), on_thread(source, 64 * 1024), on_thread(source, 256 * 1024)])
    print(json.dumps(results))
"""


def function(body, data="x = f()"):
    return f"@QUICKFUNCS(\n~f<any>() {{ {body} }}\n)\n@DATA({data})\n"


def parens(depth):
    return function("return " + "(" * depth + "1" + ")" * depth)


def arrays(depth):
    return function("return " + "[" * depth + "1" + "]" * depth)


def objects(depth):
    return function("return " + "{k: " * depth + "1" + "}" * depth)


def sums(depth):
    # Each right operand in parentheses nests one level more.
    return function("return " + "1 + (" * depth + "1" + ")" * depth)


def ifs(depth):
    return function("if: true { " * depth + "return 1" + " }" * depth + " return 0")


def data_arrays(depth):
    return "@DATA(x = " + "[" * depth + "1" + "]" * depth + ")\n"


def recursion(depth):
    # A lambda calling itself: each call nests the evaluation one level deeper.
    return function(f"let f = (n) => n <= 0 ? 0 : 1 + f(n - 1)\n return f({depth})")


def branches_around(statements, parens):
    # Nested statements with a nested expression at their innermost point.
    return function("if: true { " * statements + "return " + "(" * parens + "1" + ")" * parens +
                    " }" * statements + " return 0")


def elifs(count):
    branches = " ".join(f"elif: n == {i} {{ return {i} }}" for i in range(1, count))
    return f"@QUICKFUNCS(\n~f<int>(n<int>) {{ if: n == 0 {{ return 0 }} {branches} return -1 }}\n)\n@DATA(x = f({count - 1}))\n"


# source -> the value x loads to, or a part of the error; the same on every thread.
CASES = [
    (parens(25), 1),
    # The deepest nesting of each kind the parser accepts, and one past it.
    (parens(31), 1),
    (parens(32), NESTING),
    (parens(200), NESTING),
    (arrays(31), STORED_DEPTH),
    (arrays(200), NESTING),
    (objects(31), STORED_DEPTH),
    (sums(21), 22),
    (ifs(50), 1),
    (branches_around(40, 20), 1),
    (data_arrays(12), None),
    (data_arrays(200), NESTING),
    (recursion(900), 900),
    (elifs(2000), 1999),
]


def limit_main_stack(size):
    """Before the child starts: its main thread's stack limited to `size` bytes (None: as
    inherited)."""
    if size is None:
        return None
    return lambda: resource.setrlimit(resource.RLIMIT_STACK, (size, resource.getrlimit(resource.RLIMIT_STACK)[1]))


# The main thread's stack as the system gives it, and limited below what the deepest sources
# take: the room left on the main thread is worked out from the limit, and work that would
# not fit must move to a stack of its own there too.
@pytest.mark.parametrize("main_stack", [None, 160 * 1024], ids=["inherited", "160KiB"])
def test_every_load_has_one_outcome_on_every_thread(main_stack):
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(CHILD), json.dumps([s for s, _ in CASES])],
                          capture_output=True, text=True, timeout=CHILD_TIME_LIMIT,
                          preexec_fn=limit_main_stack(main_stack))
    assert done.returncode == 0, done.stderr[-2000:]
    results = json.loads(done.stdout.strip().splitlines()[-1])
    for (source, expected), (main, small, medium) in zip(CASES, results):
        assert small == main and medium == main, (source[:60], main, small, medium)
        if isinstance(expected, str):
            assert expected in main, (source[:60], main)
        elif expected is not None:
            assert json.loads(main) == expected, (source[:60], main)
        else:
            assert not main.startswith("error"), (source[:60], main)


LIMIT_LOWERED_CHILD = """
    import json, resource, sys
    from tallowcrest.zelk import ZelkDatabase

    if sys.argv[2] == "after a load":
        ZelkDatabase.load_str("@DATA(x = 1)\\n").close()
    # The stack as far as it has grown, and a page more: a load that needs more than that must
    # move to a stack of its own, since the system refuses the main stack any further growth.
    grown = next(int(line.split()[1]) for line in open("/proc/self/status") if line.startswith("VmStk:"))
    hard = resource.getrlimit(resource.RLIMIT_STACK)[1]
    resource.setrlimit(resource.RLIMIT_STACK, ((grown + 4) * 1024, hard))
    with ZelkDatabase.load_str(sys.argv[1]) as db:
        print(db.get_json("x"))
"""


# A program may lower its own stack limit while it runs (a sandbox, a test harness): the room a
# load sees on the main thread is the one the limit leaves when it loads, not when the module
# was imported or a load first read it.
@pytest.mark.parametrize("lowered", ["after the import", "after a load"])
def test_a_stack_limit_lowered_while_running_is_kept(lowered):
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(LIMIT_LOWERED_CHILD), branches_around(33, 31), lowered],
                          capture_output=True, text=True, timeout=CHILD_TIME_LIMIT)
    assert done.returncode == 0, (done.returncode, done.stderr[-2000:])
    assert json.loads(done.stdout.strip().splitlines()[-1]) == 1
