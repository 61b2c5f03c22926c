"""Bounds on the work one load does that counting calls and statements does not see: the
values and text that copies and built-in calls touch, the values a built-in copies from the
items nested in its arguments, and what compiling a pattern may take.

Every attack runs in a child under a 30 s time bound and a 4 GiB address-space bound: a
regression hangs or exhausts memory, and must fail its test, not the run."""

import json
import subprocess
import sys
import textwrap

import pytest

from test_evaluation_budgets import function, load_in_child

VALUES_BUDGET = "the copies and built-in calls of one load may touch at most 30000000 values"
TEXT_BUDGET = "the copies and built-in calls of one load may touch at most 2147483648 bytes of text"


def run(source, read=()):
    return load_in_child(source, read=read, timeout=30)


def doubling(leaf, levels, parameter="s<any>"):
    """Functions g0 .. g{levels}: g0 is `leaf`, each other calls the one below twice."""
    calls = [f"~g0<int>({parameter}) => global {{ return {leaf} }}"]
    calls += [f"~g{i}<int>({parameter}) => global {{ return g{i - 1}(s) + g{i - 1}(s) }}" for i in range(1, levels + 1)]
    return "\n".join(calls)


def with_functions(functions, body, data="x = f(1)"):
    return f"@QUICKFUNCS(\n{functions}\n~f<int>(n<int>) => global {{\n{body}\n}}\n)\n@DATA({data})"


# ---- the work inside built-in calls -----------------------------------------------------

# Each takes few calls and statements, and without a bound on what the calls do, seconds to
# hours: 2^14 searches of a 16 MiB text, a hundred sorts of 1,280,000 items, a distinct of
# ten million.
SIXTEEN_MIB = "".join(['let mut s = "abcdefgh"\n'] + [" s = s + s\n"] * 21)
WORK_ATTACKS = {
    "searches of a 16 MiB text": (
        with_functions(doubling('s.indexOf("b")', 14, "s<string>"), SIXTEEN_MIB + " return g14(s)"),
        TEXT_BUDGET, "String.indexOf"),
    "sorts of a large array": (
        with_functions("", " let a = Array.range(0, 1280000)\n return a.sort().length() + n",
                       "  ".join(f"x{i} = f({i})" for i in range(100))),
        VALUES_BUDGET, "Array.sort"),
    # One call: ten seconds and 3.8 GB for the loose-equality set before it gave up.
    "one distinct of ten million items": (
        with_functions("", " return Array.range(0, 9999999).distinct().length()"), VALUES_BUDGET, "Array.distinct"),
}


@pytest.mark.parametrize("source, budget, where", WORK_ATTACKS.values(), ids=WORK_ATTACKS.keys())
def test_work_inside_calls_ends_the_load_naming_the_budget(source, budget, where):
    outcome = run(source)
    assert f"Evaluation budget exhausted in '{where}': {budget}" in outcome["error"]
    assert outcome["seconds"] < 20


DOOR_CHILD = textwrap.dedent("""
    import json, os, resource, sys
    resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))
    from tallowcrest.zelk import ZelkDatabase, ZelkError, ZelkMerger
    door, folder, source = sys.argv[1], sys.argv[2], sys.stdin.read()
    path = os.path.join(folder, "s.zelk")
    try:
        if door == "load_str":
            ZelkDatabase.load_str(source)
        elif door == "merge_strings":
            ZelkMerger().merge_strings([("a", "@DATA(y = 1)", 1.0), ("b", source, 1.0)])
        else:
            with open(path, "w") as file:
                file.write(("@DLM(DEncryptor.aes256)\\n" if door == "encrypted build" else "") + source)
            ZelkDatabase.load(path)
        print(json.dumps({"error": None}))
    except ZelkError as error:
        print(json.dumps({"error": str(error)}))
""")


@pytest.mark.parametrize("door", ["load_str", "load", "merge_strings", "encrypted build"])
def test_the_work_budget_holds_through_every_entry(tmp_path, door):
    source, budget, where = WORK_ATTACKS["searches of a 16 MiB text"]
    done = subprocess.run([sys.executable, "-c", DOOR_CHILD, door, str(tmp_path)], input=source,
                          capture_output=True, text=True, timeout=30)
    assert done.returncode == 0, done.stderr[-2000:]
    assert f"Evaluation budget exhausted in '{where}': {budget}" in json.loads(done.stdout)["error"]


def test_the_work_budget_is_the_loads_not_each_values():
    # Each value sorts a million items, a good part of the budget: the first resolves, a later
    # one spends what is left, and every value after it is left unresolved, named in one line.
    source = with_functions("", " let a = Array.range(0, 999999)\n return a.sort().length() + n",
                            "  ".join(f"x{i} = f({i})" for i in range(6)))
    errors = run(source)["error"]
    failed = [i for i in range(6) if f"Execution of 'f' at DATA.x{i} failed" in errors]
    assert len(failed) == 1 and 0 < failed[0] < 5
    assert errors.count(VALUES_BUDGET) == 1
    left = [f"DATA.x{i}" for i in range(failed[0] + 1, 6)]
    entries = f"{len(left)} entr{'y' if len(left) == 1 else 'ies'}"
    assert f"Left unresolved once the evaluation budget was spent ({entries}): {', '.join(left)}" in errors


def test_a_large_argument_is_passed_without_a_copy():
    # 2^20 calls each passing a million items: shared, so each pass costs what passing a
    # number does.
    source = with_functions(doubling("1", 19), " let a = Array.range(0, 999999)\n return g19(a)")
    assert run(source, read=["x"])["values"] == {"x": str(2**19)}


def test_real_work_fits_the_budget():
    # Sorting 100,000 items five times and passing a 1 MiB text through 200 calls.
    functions = doubling("s.length()", 7, "s<string>")
    body = (' let a = Array.range(0, 99999)\n'
            ' let t = "".padLeft(1048576, "x")\n'
            " return a.sort().length() + a.sort().length() + a.sort().length() + a.sort().length()"
            " + a.sort().length() + g7(t)")
    outcome = run(with_functions(functions, body), read=["x"])
    assert outcome["values"] == {"x": str(5 * 100000 + 128 * 1048576)}


# ---- values nested in what a built-in copies ----------------------------------------------

# `d` holds 5,202,601 values, `[d]` one item that is `d`: every built-in that puts two of
# them into one new value would build more than ten million, and one that counted only the
# top level would see two items. `t` is 10 MB of text: two of them pass the 16 MiB text bound.
D = " let d = Array.fill(Array.fill(1, 2000), 2600)\n"
T = ' let t = "".padLeft(10000000, "a")\n'
DOUBLED = {
    "concat": D + " return [d].concat([d]).length()",
    "push": D + " return [d].push(d).length()",
    "unshift": D + " return [d].unshift(d).length()",
    "set": D + " return [d, [[1]]].set(1, d).length()",
    "+": D + " return g([d]).length()",  # g(a) is a + a, on values of any type
    "Object.set": D + ' return {"k": d}.set("j", d).count()',
    "Object.add": D + ' return {"k": d}.add("j", d).count()',
    "Object.merge": D + ' return {"j": d}.merge({"k": d}).count()',
    "concat of texts": T + " return [t].concat([t]).length()",
    "push of a text": T + " return [t].push(t).length()",
    "Object.set of a text": T + ' return {"k": t}.set("j", t).count()',
    # Texts written from a whole value: 5.2 million numbers take over 20 MB.
    "json": D.replace("(1,", "(1.5,") + " return d.json().length()",
    "debug": D.replace("(1,", "(1.5,") + " return d.debug().length()",
}


@pytest.mark.parametrize("body", DOUBLED.values(), ids=DOUBLED.keys())
def test_builders_count_the_values_nested_in_their_items(body):
    outcome = run(function(body))
    assert ("Result too large (limit 10000000)" in outcome["error"]
            or "Result too large (limit 16777216 bytes)" in outcome["error"])


def test_the_concat_of_doubled_lists_stops_at_the_bound():
    # Twelve doublings of a list of one 10,000-item list: 41 million values without the bound.
    body = (" let d0 = Array.fill(1, 10000)\n let b0 = [d0]\n"
            + "".join(f" let b{i + 1} = b{i}.concat(b{i})\n" for i in range(12)) + " return b12.length()")
    error = run(function(body))["error"]
    assert "Array.concat" in error
    assert "Result too large (limit 10000000)" in error or VALUES_BUDGET in error


FITS = {
    "concat": ("[Array.fill(1, 1000)].concat([Array.fill(2, 1000)])", ["x[0][999]", "x[1][999]"]),
    "push": ("[Array.fill(1, 1000)].push(Array.fill(2, 1000))", ["x[0][999]", "x[1][999]"]),
    "Object.merge": ('{"a": Array.fill(1, 1000)}.merge({"b": Array.fill(2, 1000)})', ["x.a[999]", "x.b[999]"]),
}


@pytest.mark.parametrize("built, read", FITS.values(), ids=FITS.keys())
def test_builders_within_the_bounds_build(built, read):
    source = f"@QUICKFUNCS(\n~f<any>(n<int>) => global {{ return {built} }}\n)\n@DATA(x = f(1))"
    assert run(source, read=read)["values"] == dict(zip(read, ["1", "2"]))


# ---- compiling a pattern -------------------------------------------------------------------

def pattern_test(pattern, text="ab"):
    return f'@QUICKFUNCS(\n~f<bool>(n<int>) => global {{ return r:("{pattern}").test("{text}") }}\n)\n@DATA(x = f(1))'


# RE2 keeps every group's bounds for each instruction a search is at, outside its memory
# budget: 100,000 groups of `(a|b)*` took 5.7 GB and failed without a message.
PATTERNS = {
    "600 KB of groups": ("(a|b)*" * 100000, "pattern too long: 600000 bytes (limit 65536 bytes)"),
    "5,000 groups": ("(a|b)*" * 5000,
                     "pattern too large: 5000 capture groups in a program of 20003 instructions "
                     "(limit 4000000 for the two multiplied)"),
    "5,000 groups with a word boundary": ("\\\\b" + "(a|b)*" * 5000, "pattern too large: 5000 capture groups"),
    "a long pattern without groups": ("a?" * 40000, "pattern too long: 80000 bytes (limit 65536 bytes)"),
    "one byte past the length limit": ("b|" + "a" * 65535, "pattern too long: 65537 bytes (limit 65536 bytes)"),
}


@pytest.mark.parametrize("pattern, message", PATTERNS.values(), ids=PATTERNS.keys())
def test_large_patterns_fail_naming_the_limit(pattern, message):
    outcome = run(pattern_test(pattern))
    assert f"Invalid regex pattern: {message}" in outcome["error"]
    assert outcome["seconds"] < 10


PATTERNS_THAT_FIT = {
    "500 groups": ("(a|b)*" * 500, "ab", "true"),
    "a 56 KB alternation": ("|".join(f"w{i:05}" for i in range(8000)), "w07999", "true"),
    "Unicode classes in groups": ("(\\\\w+)-(\\\\d+)" * 20, "é-1" * 20, "true"),
    "a pattern of the longest length": ("b|" + "a" * 65534, "xb", "true"),
}


@pytest.mark.parametrize("pattern, text, expected", PATTERNS_THAT_FIT.values(), ids=PATTERNS_THAT_FIT.keys())
def test_patterns_within_the_limits_match(pattern, text, expected):
    assert run(pattern_test(pattern, text), read=["x"])["values"] == {"x": expected}


# A pattern written as a DATA value is checked by the same engine, under the same limit.
@pytest.mark.parametrize("length, loads", [(65536, True), (65537, False)])
def test_a_pattern_in_data_meets_the_same_length_limit(length, loads):
    outcome = run(f'@DATA(x = r:("b|{"a" * (length - 2)}"))')
    assert ("error" not in outcome) is loads
    if not loads:
        assert "Invalid regex pattern in property 'x'" in outcome["error"]


@pytest.mark.parametrize("call", ['test("ab")', 'match("ab")', 'matchAll("ab")', 'replace("ab", "x")', 'split("ab")'])
def test_every_pattern_method_refuses_a_large_pattern(call):
    source = (f'@QUICKFUNCS(\n~f<any>(n<int>) => global {{ return r:("{"(a|b)*" * 5000}").{call} }}\n)\n'
              "@DATA(x = f(1))")
    assert "Invalid regex pattern: pattern too large: 5000 capture groups" in run(source)["error"]
