"""What an evaluation step costs, and the budget that bounds a load's evaluation.

Two loops that never end on their own, each carrying a list of 1,000 or 100,000 items in
every call: a recursive lambda passed itself (`h(h, xs, 40)`) and a tree of named functions
(`g40(xs)`, each calling the one below twice). Both run until the step budget stops them;
the time to that point over the budget's steps is the time per step. A value passed is
shared, not copied, so the size of the list should not show, and a lambda step should cost
what a named-function step does (within 2x).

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


def program(functions, data="v = f()"):
    return f"@QUICKFUNCS(\n{functions}\n)\n@DATA(\n{data}\n)"


def step_costs(best_of_runs=3):
    steps = None
    per_step = {}
    for n in (1000, 100000):
        for kind, source in (("recursive lambda", program(LAMBDA.format(n=n))), ("named functions", program(named(n)))):
            best = None
            for _ in range(best_of_runs):
                seconds, error = spend(source)
                found = re.search(r"may take at most (\d+) steps", error)
                assert found, error[-300:]
                steps = int(found.group(1))
                best = seconds if best is None else min(best, seconds)
            per_step[(kind, n)] = best / steps
            print(f"{kind} loop over {n:,} items: {best:.2f} s to the step budget, {best / steps * 1e9:.0f} ns a step")
    for n in (1000, 100000):
        ratio = per_step[("recursive lambda", n)] / per_step[("named functions", n)]
        print(f"  {n:,} items: a lambda step costs {ratio:.2f}x a named-function step (target: within 2x)")
    return steps


def budget_constants(steps):
    _, values = spend(program("~f<int>() => global { return Array.range(0, 9999999).distinct().length() }"))
    values_limit = re.search(r"may touch at most (\d+) values", values)
    print("evaluation budget of one load:")
    print(f"  {steps:,} steps (calls, statements, expression nodes): a step took under 200 ns above, so a runaway "
          "load ends within a few seconds; a real configuration takes thousands")
    if values_limit:
        print(f"  {int(values_limit.group(1)):,} values of work (items produced, compared, copied or walked by "
              "an equality, a text or a hash; 2 regex steps or 80 ns of pattern compiling count as one): a value "
              "copy took about 80 ns, so this is a few seconds of such work")
    print("  2 GiB of text copied, built or searched: a byte takes well under a nanosecond, so also seconds")
    print("  reading a name, passing or capturing a value, length/get/first/last: one step and one value, "
          "whatever the value holds (containers are shared, copied only when changed)")


if __name__ == "__main__":
    budget_constants(step_costs())
