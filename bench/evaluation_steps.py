"""What an evaluation step costs, and the budget that bounds a load's evaluation.

Two loops that never end on their own, each carrying a list of 1,000 or 100,000 items in
every call: a recursive lambda passed itself (`h(h, xs, 40)`) and a tree of named functions
(`g40(xs)`, each calling the one below twice). Both run until the step budget stops them;
the time to that point over the budget's steps is the time per step. A value passed is
shared, not copied, so the size of the list should not show, and a lambda step should cost
what a named-function step does (within 2x).

Then pattern compiles: a load that compiles forty patterns of one shape in turn (more than
the cache keeps, so every one compiles) until the work budget stops it. A compile is charged
by its size (the pattern's bytes and the instructions of its programs) times a weight set on
this machine, so the time to the budget over its values is what a charged value costs in
compiling; the weight aims it at the 80 ns a value copy takes, and it should land within a
few times that either way whatever the shape (RE2 with Unicode classes, ICU for word
boundaries, plain ASCII). The charge is the same on every machine; only the time differs.
When the weight was set (a busy 8-core machine): 79 ns a value for RE2 with Unicode
classes, 112 ns for ICU, 46 ns for plain ASCII, against about 80 ns for a copy.

Then the rows charged for texts and output (log lines, printed text, replacing, a text's
toString, Array.of): each runs on a 1 MB text until a budget ends it, and the time over the
budget's limit is the time per unit charged; the same for a large list written as text and a
date written with a long pattern; and a text built by appending lines and a list built by
push, whose time per line or item stays the same from ten thousand to a hundred thousand.

Then the budget's constants, read back from the messages of loads that spend them, each
with the reason for its number."""

import re
import time

from tallowcrest.zelk import ZelkDatabase, ZelkError

LAMBDA = ("~f<int>() => global {{\n let xs = Array.range(1, {n})\n"
          " let h = (g, ys, k) => k <= 0 ? ys.length() : g(g, ys, k - 1) + g(g, ys, k - 1)\n"
          " return h(h, xs, 40)\n}}")


def named(n):
    calls = ["~g0<int>(ys<array>) => global { return ys.length() }"]
    calls += [f"~g{i}<int>(ys<array>) => global {{ return g{i - 1}(ys) + g{i - 1}(ys) }}" for i in range(1, 41)]
    return "\n".join(calls) + f"\n~f<int>() => global {{ return g40(Array.range(1, {n})) }}"


def spend(source):
    """Seconds until the load fails, and its error text."""
    started = time.perf_counter()
    try:
        ZelkDatabase.load_str(source)
    except ZelkError as error:
        return time.perf_counter() - started, str(error)
    raise AssertionError("the loop ended on its own")


def best_spend(source, limit_pattern, runs):
    """The fastest of `runs` loads of `source` to its budget, and the budget's number that
    `limit_pattern` reads from the message."""
    best, limit = None, None
    for _ in range(runs):
        seconds, error = spend(source)
        found = re.search(limit_pattern, error)
        assert found, error[-300:]
        limit = int(found.group(1))
        best = seconds if best is None else min(best, seconds)
    return best, limit


def program(functions, data="v = f()"):
    return f"@QUICKFUNCS(\n{functions}\n)\n@DATA(\n{data}\n)"


def step_costs(best_of_runs=3):
    steps = None
    per_step = {}
    for n in (1000, 100000):
        for kind, source in (("recursive lambda", program(LAMBDA.format(n=n))), ("named functions", program(named(n)))):
            best, steps = best_spend(source, r"may take at most (\d+) steps", best_of_runs)
            per_step[(kind, n)] = best / steps
            print(f"{kind} loop over {n:,} items: {best:.2f} s to the step budget, {best / steps * 1e9:.0f} ns a step")
    for n in (1000, 100000):
        ratio = per_step[("recursive lambda", n)] / per_step[("named functions", n)]
        print(f"  {n:,} items: a lambda step costs {ratio:.2f}x a named-function step (target: within 2x)")
    return steps


COMPILE_SHAPES = {
    "RE2, Unicode classes": "(\\\\w{{20}}|x{i})+y",
    "ICU, a word boundary": "\\\\b(\\\\w+|x{i})c",
    "RE2, plain ASCII": "(abc|de|x{i})+y",
}


def compile_costs(best_of_runs=3):
    """Per shape: seconds until compiles spend the work budget, and the time per value charged."""
    for shape, pattern in COMPILE_SHAPES.items():
        leaf = " || ".join(f'r:("{pattern.format(i=i)}").test("z")' for i in range(40))
        calls = [f"~g0<int>() => global {{ return {leaf} ? 1 : 0 }}"]
        calls += [f"~g{i}<int>() => global {{ return g{i - 1}() + g{i - 1}() }}" for i in range(1, 31)]
        source = program("\n".join(calls) + "\n~f<int>() => global { return g30() }")
        best, values = best_spend(source, r"may touch at most (\d+) values", best_of_runs)
        print(f"pattern compiles, {shape}: {best:.2f} s to the work budget, {best / values * 1e9:.0f} ns a value "
              "charged (a value copy: about 80 ns)")


# The rows of the charge table added for texts and output: each spends a budget on a 1 MB text
# ("x") in 2^levels calls, and the time to that budget over its limit is the time per unit
# charged. A unit is a value (about 80 ns for a copy) or a byte (well under a nanosecond).
CHARGED_ROWS = {
    "log: x": "log: x",
    "Qel.Print(x)": "Qel.Print(x)",
    'Qel.Trace(x, "t")': 'Qel.Trace(x, "t")',
    'x.replace("a", "")': 'let r = x.replace("a", "")',
    'x.replace("a", "b")': 'let r = x.replace("a", "b")',
    'x.replace("a", "bb")': 'let r = x.replace("a", "bb")',
    'r:("a").replace(x, "")': 'let r = r:("a").replace(x, "")',
    'r:("a").replace(x, "b")': 'let r = r:("a").replace(x, "b")',
    'r:("a").replace(x, "bb")': 'let r = r:("a").replace(x, "bb")',
    'r:("a").matchAll(x)': 'let r = r:("a").matchAll(x)',
    'r:("a").split(x)': 'let r = r:("a").split(x)',
    "x.toString()": "let r = x.toString()",
    "Array.of(x)": "let r = Array.of(x)",
}


class _Discard:
    def write(self, text):
        return len(text)

    def flush(self):
        pass


# Rows charged by the items they walk or the fields they write, each on its own receiver
# ("x"): a 100,000-item list written as text (looked through for a function first), and a
# date written with a 1 MB pattern (charged its fields and the bytes they may write).
WALKED_ROWS = {
    "x.toString() of a 100,000-item list": ("array", "Array.range(0, 99999)", "let r = x.toString()"),
    '$"{x}" of a 100,000-item list': ("array", "Array.range(0, 99999)", 'let r = $"{x}"'),
    '[x].join(",") of a 100,000-item list': ("array", "Array.range(0, 99999)", 'let r = [x].join(",")'),
    "DateTime.format with a 1 MB %c pattern": (
        "string", '"".padLeft(500000, "x").replace("x", "%c")', "let r = DateTime.format(DateTime.create(2024, 3, 10), x)"),
    "DateTime.format with a 1 MB %Y pattern": (
        "string", '"".padLeft(500000, "x").replace("x", "%Y")', "let r = DateTime.format(DateTime.create(2024, 3, 10), x)"),
}


def walked_program(kind, receiver, statement, levels):
    calls = [f"~w0<int>(x<{kind}>) => global {{\n {statement}\n return 1\n}}"]
    calls += [f"~w{i}<int>(x<{kind}>) => global {{ return w{i - 1}(x) + w{i - 1}(x) }}" for i in range(1, levels + 1)]
    return program("\n".join(calls) + f'\n~f<int>() => global {{ return w{levels}({receiver}) }}')


def pushed_items(count, inner=250):
    body = (f" let add = (a, j) => j >= {inner} ? a : add(a.push(j), j + 1)\n"
            f" let round = (a, i) => i >= {count // inner} ? a : round(add(a, 0), i + 1)\n"
            " return round([], 0).length()")
    return program(f"~f<int>() => global {{\n{body}\n}}")


def charged_program(statement, levels):
    calls = [f"~w0<int>(x<string>) => global {{\n {statement}\n return 1\n}}"]
    calls += [f"~w{i}<int>(x<string>) => global {{ return w{i - 1}(x) + w{i - 1}(x) }}" for i in range(1, levels + 1)]
    return program("\n".join(calls) + f'\n~f<int>() => global {{ return w{levels}("".padLeft(1000000, "a")) }}')


def appended_lines(steps, inner=250, prepend=False):
    piece = '"host-" + (base + j).toString() + ".example.org\\n"'
    grown = f"{piece} + s" if prepend else f"s + {piece}"
    body = (f" let add = (s, base, j) => j >= {inner} ? s : add({grown}, base, j + 1)\n"
            f" let round = (s, i) => i >= {steps // inner} ? s : round(add(s, i * {inner}, 0), i + 1)\n"
            ' return round("", 0).length()')
    return program(f"~f<int>() => global {{\n{body}\n}}")


def charge_costs(best_of_runs=3):
    """Per new row: the time per unit charged, to the budget that ends it."""
    import sys
    budgets = (r"may touch at most (\d+) (values|bytes)", r"may take at most (\d+) (steps)")
    for row, statement in CHARGED_ROWS.items():
        source = charged_program(statement, 24)
        best, unit, limit = None, None, None
        real, sys.stdout = sys.stdout, _Discard()  # what Qel.Print writes
        try:
            for _ in range(best_of_runs):
                seconds, error = spend(source)
                found = next(m for m in (re.search(b, error) for b in budgets) if m)
                limit, unit = int(found.group(1)), found.group(2)
                best = seconds if best is None else min(best, seconds)
        finally:
            sys.stdout = real
        print(f"charged row {row} on a 1 MB text: {best:.2f} s to the {unit} budget, "
              f"{best / limit * 1e9:.2f} ns a {unit[:-1]} charged")
    for row, (kind, receiver, statement) in WALKED_ROWS.items():
        source = walked_program(kind, receiver, statement, 24)
        best, unit, limit = None, None, None
        for _ in range(best_of_runs):
            seconds, error = spend(source)
            found = next(m for m in (re.search(b, error) for b in budgets) if m)
            limit, unit = int(found.group(1)), found.group(2)
            best = seconds if best is None else min(best, seconds)
        print(f"charged row {row}: {best:.2f} s to the {unit} budget, {best / limit * 1e9:.2f} ns a {unit[:-1]} charged")
    # A list built by push appends in place: each item pushed is charged once.
    for count in (10000, 100000):
        best = min(_timed_load(pushed_items(count)) for _ in range(best_of_runs))
        print(f"list built by {count:,} pushes: {best:.3f} s, {best / count * 1e6:.2f} us an item pushed "
              "(each item charged once, when appended: the same at every size)")
    # Prepending copies the text at every line: refused, charged each copy.
    best, limit = best_spend(appended_lines(40000, prepend=True), r"may touch at most (\d+) bytes", best_of_runs)
    print(f"text built by prepending 40,000 lines: {best:.2f} s to the bytes budget, "
          f"{best / limit * 1e9:.2f} ns a byte charged")
    for steps in (10000, 40000, 100000):
        best = min(_timed_load(appended_lines(steps)) for _ in range(best_of_runs))
        appended = sum(len(f"host-{n}.example.org\n") for n in range(steps))
        print(f"text built by appending {steps:,} lines ({appended / 1e6:.1f} MB): {best:.3f} s, "
              f"{best / steps * 1e6:.2f} us a line (each byte charged once, when appended: the same at every size)")


def _timed_load(source):
    started = time.perf_counter()
    ZelkDatabase.load_str(source)
    return time.perf_counter() - started


def budget_constants(steps):
    _, values = spend(program("~f<int>() => global { return Array.range(0, 9999999).distinct().length() }"))
    values_limit = re.search(r"may touch at most (\d+) values", values)
    print("evaluation budget of one load:")
    print(f"  {steps:,} steps (calls, statements, expression nodes): a step took under 200 ns above, so a runaway "
          "load ends within a few seconds; a real configuration takes thousands")
    if values_limit:
        print(f"  {int(values_limit.group(1)):,} values of work (items produced, compared, copied or walked by "
              "an equality, a text or a hash; 2 regex steps count as one, a match 4, a compile 8 for each unit of "
              "its size): a value "
              "copy took about 80 ns, so this is a few seconds of such work")
    print("  2 GiB of text copied, built or searched: a byte takes well under a nanosecond, so also seconds")
    print("  reading a name, passing or capturing a value, length/get/first/last: one step and one value, "
          "whatever the value holds (containers and texts are shared, containers copied only when changed)")
    print("  a call that reads a few items (a slice, a search that finds its item early) is charged what it "
          "visits and builds, not the receiver's size; equality, hashes and JSON charge the text bytes they read")


if __name__ == "__main__":
    steps = step_costs()
    compile_costs()
    charge_costs()
    budget_constants(steps)
